#include "shell/bridge.hpp"

#include "shell/application.hpp"
#include "platform/window_host.hpp"

#include "core/digest.hpp"

#include <QFile>

namespace lumivane::shell {

Bridge::Bridge(Application& app, QString label, QObject* parent)
    : QObject(parent), app_(app), label_(std::move(label)) {}

void Bridge::invoke(const QString& callId, const QString& name, const QString& argsJson) {
    app_.invoke(*this, callId, name, argsJson);
}

void Bridge::emitEvent(const QString& name, const QString& payloadJson, const QString& target) {
    auto payload = jsonio::parse(payloadJson.toStdString());
    std::optional<std::string> to;
    if (!target.isEmpty()) to = target.toStdString();
    app_.events().emit(name.toStdString(), payload ? *payload : json(nullptr), to);
}

void Bridge::stageBytes(const QString& stageId, double total, const QString& base64) {
    QByteArray text = base64.toLatin1();
    auto decoded = digest::base64_decode({text.constData(), std::size_t(text.size())});
    std::string& staged = staged_[stageId.toStdString()];
    if (staged.empty() && total > 0 && total < 16e9) staged.reserve(std::size_t(total));
    if (!decoded) {
        staged_failed_.insert(stageId.toStdString());
        return;
    }
    staged.append(*decoded);
}

Result<std::string> Bridge::take_staged(const std::string& stageId) {
    auto it = staged_.find(stageId);
    bool failed = staged_failed_.erase(stageId) > 0;
    if (it == staged_.end()) return fail("no staged bytes under " + stageId);
    std::string data = std::move(it->second);
    staged_.erase(it);
    if (failed) return fail("invalid Base64 byte string");
    return data;
}

void Bridge::closeWindow() { (void)app_.windows().close(label_.toStdString()); }

QString bridge_bootstrap_script(const QString& label) {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString channelSource;
    if (channel.open(QIODevice::ReadOnly)) channelSource = QString::fromUtf8(channel.readAll());
    QString labelJson = QString::fromStdString(json(label.toStdString()).dump());
    static const char* bootstrap = R"JS(
(function () {
  if (window.__LUMIVANE__) return;
  const label = %1;
  const pending = new Map();
  const listeners = new Map();
  const queue = [];
  let bridge = null;
  let nextId = 1;
  let nextListener = 1;

  function connect() {
    if (typeof qt === "undefined" || !qt.webChannelTransport || typeof QWebChannel === "undefined") {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.lumivane;
      bridge.resolved.connect(function (id, ok, payload) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        let value = null;
        try { value = JSON.parse(payload); } catch (e) { value = payload; }
        if (ok) call.resolve(value); else call.reject(value);
      });
      bridge.eventEmitted.connect(function (name, payload) {
        const handlers = listeners.get(name);
        if (!handlers) return;
        let value = null;
        try { value = JSON.parse(payload); } catch (e) { value = null; }
        for (const [id, handler] of [...handlers]) {
          try { handler({ event: name, id: id, windowLabel: label, payload: value }); } catch (e) { console.error(e); }
        }
      });
      for (const send of queue.splice(0)) send();
    });
  }

  function whenReady(send) { if (bridge) send(); else queue.push(send); }

  function toBase64(bytes) {
    let binary = "";
    const step = 0x8000;
    for (let i = 0; i < bytes.length; i += step) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
    }
    return btoa(binary);
  }

  // Byte arrays travel as Base64 text instead of a JSON number array. Large ones go
  // ahead of the call in slices, staged by the backend under an id, so that no single
  // channel message (and no single copy of the text) is the size of the whole take.
  const SLICE = 4 * 1024 * 1024;
  let nextStage = 1;

  function stage(bytes) {
    const id = "stage-" + nextStage++;
    for (let at = 0; at < bytes.length; at += SLICE) {
      const slice = toBase64(bytes.subarray(at, at + SLICE));
      const total = bytes.length;
      whenReady(function () { bridge.stageBytes(id, total, slice); });
    }
    return { $staged: id };
  }

  function encodeArgs(args) {
    if (!args || typeof args !== "object" || Array.isArray(args)) return args ?? {};
    const out = {};
    for (const [key, value] of Object.entries(args)) {
      let bytes = null;
      if (value instanceof Uint8Array) bytes = value;
      else if (value instanceof ArrayBuffer) bytes = new Uint8Array(value);
      if (!bytes) out[key] = value;
      else if (bytes.length > SLICE) out[key] = stage(bytes);
      else out[key] = toBase64(bytes);
    }
    return out;
  }

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      let text;
      try { text = JSON.stringify(encodeArgs(args)); } catch (e) { reject(String(e)); return; }
      const id = String(nextId++);
      pending.set(id, { resolve: resolve, reject: reject });
      whenReady(function () { bridge.invoke(id, String(name), text); });
    });
  }

  function listen(name, handler) {
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function () { listeners.get(name)?.delete(id); });
  }

  function emit(name, payload, target) {
    let text = "null";
    try { text = JSON.stringify(payload === undefined ? null : payload); } catch (e) {}
    whenReady(function () { bridge.emitEvent(String(name), text, target ? String(target) : ""); });
    return Promise.resolve();
  }

  function convertFileSrc(path) {
    return "asset://localhost/" + encodeURIComponent(String(path));
  }

  function close() { whenReady(function () { bridge.closeWindow(); }); return Promise.resolve(); }

  const api = {
    label: label,
    invoke: invoke,
    listen: listen,
    emit: emit,
    convertFileSrc: convertFileSrc,
    core: { invoke: invoke, convertFileSrc: convertFileSrc },
    event: { listen: listen, emit: emit },
    window: { label: label, close: close },
  };
  Object.defineProperty(window, "__LUMIVANE__", { value: Object.freeze(api), writable: false });
  connect();
})();
)JS";
    return channelSource + "\n" + QString::fromUtf8(bootstrap).arg(labelJson);
}

} // namespace lumivane::shell
