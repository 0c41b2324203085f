// The page side of the command and event bridge: installs window.__LUMIVANE__ in every
// window before the page's own scripts run. The shell sends Qt's qwebchannel.js first,
// then this file, then the call with the window's label: `("main");` (after dropping the
// statement's closing ";"). The file is one function expression so that it defines no
// global of its own.
(function installBridge(label) {
  if (window.__LUMIVANE__) return;
  const pending = new Map();
  const listeners = new Map();
  const queue = [];
  let bridge = null;
  let nextId = 1;
  let nextListener = 1;

  function connect() {
    if (
      typeof qt === "undefined" ||
      !qt.webChannelTransport ||
      typeof QWebChannel === "undefined"
    ) {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.lumivane;
      bridge.resolved.connect(function (id, ok, payload, bytesAsText) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        let value = null;
        try {
          value = JSON.parse(payload);
          if (bytesAsText) value = withBytes(value);
        } catch (e) {
          value = payload;
        }
        if (ok) call.resolve(value);
        else call.reject(value);
      });
      bridge.eventEmitted.connect(function (name, payload) {
        const handlers = listeners.get(name);
        if (!handlers) return;
        let value = null;
        try {
          value = JSON.parse(payload);
        } catch (e) {
          value = null;
        }
        for (const [id, handler] of [...handlers]) {
          try {
            handler({ event: name, id: id, windowLabel: label, payload: value });
          } catch (e) {
            console.error(e);
          }
        }
      });
      for (const send of queue.splice(0)) send();
    });
  }

  // An answer's byte strings arrive as {"$bytes": Base64 text}; the page gets each as a
  // Uint8Array where the command's answer has its array of byte values.
  function withBytes(value) {
    if (!value || typeof value !== "object") return value;
    const keys = Object.keys(value);
    if (!Array.isArray(value) && keys.length === 1 && keys[0] === "$bytes") {
      const binary = atob(value.$bytes);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return bytes;
    }
    for (const key of keys) value[key] = withBytes(value[key]);
    return value;
  }

  function whenReady(send) {
    if (bridge) send();
    else queue.push(send);
  }
  function ready() {
    return new Promise(function (resolve) {
      whenReady(resolve);
    });
  }

  // Messages leave in the order they were made, even when one waits for its bytes to
  // be encoded.
  let outgoing = Promise.resolve();
  function inOrder(task) {
    outgoing = outgoing.then(task).catch(function (e) {
      console.error(e);
    });
  }

  function toBase64(bytes) {
    let binary = "";
    const step = 0x8000;
    for (let i = 0; i < bytes.length; i += step) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
    }
    return btoa(binary);
  }

  // The engine's own encoder (a data: address of a blob) is some thirty times faster
  // than building the text in script, and leaves the page responsive meanwhile.
  function toBase64Natively(bytes) {
    return new Promise(function (resolve, reject) {
      const reader = new FileReader();
      reader.onload = function () {
        const url = String(reader.result);
        resolve(url.slice(url.indexOf(",") + 1));
      };
      reader.onerror = function () {
        reject(reader.error);
      };
      reader.readAsDataURL(new Blob([bytes]));
    });
  }

  // Byte arrays travel as Base64 text instead of a JSON number array. Large ones go
  // ahead of the call in slices, staged by the backend under an id, so that no single
  // channel message (and no single copy of the text) is the size of the whole take.
  const SLICE = 4 * 1024 * 1024;
  const SMALL = 64 * 1024;
  let nextStage = 1;

  async function stage(bytes, name, key) {
    const id = "stage-" + nextStage++;
    const total = bytes.length;
    for (let at = 0; at < bytes.length; at += SLICE) {
      const slice = await toBase64Natively(bytes.subarray(at, at + SLICE));
      await ready();
      bridge.stageBytes(id, total, slice, name, key);
    }
    return { $staged: id };
  }

  async function encodeArgs(name, args) {
    if (!args || typeof args !== "object" || Array.isArray(args)) return args ?? {};
    const out = {};
    for (const [key, value] of Object.entries(args)) {
      let bytes = null;
      if (value instanceof Uint8Array) bytes = value;
      else if (value instanceof ArrayBuffer) bytes = new Uint8Array(value);
      if (!bytes) out[key] = value;
      else if (bytes.length > SLICE) out[key] = await stage(bytes, name, key);
      else if (bytes.length > SMALL) out[key] = await toBase64Natively(bytes);
      else out[key] = toBase64(bytes);
    }
    return out;
  }

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      inOrder(async function () {
        let text;
        try {
          text = JSON.stringify(await encodeArgs(name, args));
        } catch (e) {
          reject(String(e));
          return;
        }
        const id = String(nextId++);
        pending.set(id, { resolve: resolve, reject: reject });
        await ready();
        bridge.invoke(id, String(name), text);
      });
    });
  }

  function listen(name, handler) {
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function () {
      listeners.get(name)?.delete(id);
    });
  }

  function emit(name, payload, target) {
    let text = "null";
    try {
      text = JSON.stringify(payload === undefined ? null : payload);
    } catch (e) {}
    inOrder(async function () {
      await ready();
      bridge.emitEvent(String(name), text, target ? String(target) : "");
    });
    return Promise.resolve();
  }

  function convertFileSrc(path) {
    return "asset://localhost/" + encodeURIComponent(String(path));
  }

  function close() {
    inOrder(async function () {
      await ready();
      bridge.closeWindow();
    });
    return Promise.resolve();
  }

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
});
