#include "shell/bridge.hpp"

#include "platform/window_host.hpp"
#include "shell/application.hpp"

#include "core/digest.hpp"

#include "shell_scripts_assets.hpp"

#include <QFile>

namespace lumivane::shell {

Bridge::Bridge(Application& app, QString label, QWebEnginePage* page, QObject* parent)
    : QObject(parent), app_(app), label_(std::move(label)), page_(page) {}

bool Bridge::serves_own_page() const {
    // The origin that may use the camera is LumiVane's own: the embedded frontend, or the
    // development server when started with --dev.
    return page_ && app_.may_capture_media(page_->url());
}

namespace {

// Binary values become {"$bytes": Base64 text}: a third more than the bytes, where the
// array of byte values a JSON text otherwise holds is some four times their size and
// the page's array of numbers many times more.
void bytes_as_text(json& value) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        std::string text = digest::base64(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        value = json::object({{"$bytes", std::move(text)}});
    } else if (value.is_structured()) {
        for (auto& item : value)
            bytes_as_text(item);
    }
}

} // namespace

Bridge::Payload Bridge::payload(json value) {
    bool bytes = jsonio::holds_binary(value);
    if (bytes)
        bytes_as_text(value);
    return {QString::fromStdString(jsonio::compact(value)), bytes};
}

void Bridge::answer(const QString& callId, bool ok, const Payload& payload) {
    if (serves_own_page())
        Q_EMIT resolved(callId, ok, payload.text, payload.bytes_as_text);
}

void Bridge::deliver(const QString& name, const QString& payloadJson) {
    if (serves_own_page())
        Q_EMIT eventEmitted(name, payloadJson);
}

void Bridge::invoke(const QString& callId, const QString& name, const QString& argsJson) {
    if (!serves_own_page()) {
        qWarning("LumiVane: refused the command %s from a page that is not LumiVane's own",
                 qPrintable(name));
        // The refusal is all such a page hears; it names nothing of ours.
        Q_EMIT resolved(callId, false,
                        QStringLiteral("\"Only LumiVane's own pages can use its commands.\""),
                        false);
        return;
    }
    app_.invoke(*this, callId, name, argsJson);
}

void Bridge::emitEvent(const QString& name, const QString& payloadJson, const QString& target) {
    if (!serves_own_page())
        return;
    auto payload = jsonio::parse(payloadJson.toStdString());
    std::optional<std::string> to;
    if (!target.isEmpty())
        to = target.toStdString();
    app_.events().emit(name.toStdString(), payload ? *payload : json(nullptr), to);
}

void Bridge::stageBytes(const QString& stageId, double total, const QString& base64,
                        const QString& command, const QString& key) {
    if (!serves_own_page())
        return;
    auto [it, first] = staged_.try_emplace(stageId.toStdString());
    Staged& staged = it->second;
    if (first) {
        staged.file = app_.open_spool(command.toStdString(), key.toStdString());
        if (!staged.file && total > 0 && total < 16e9)
            staged.bytes.reserve(std::size_t(total));
    }
    if (!staged.error.empty())
        return;
    QByteArray text = base64.toLatin1();
    std::string decoded;
    digest::Base64Decoder decoder;
    std::string& out = staged.file ? decoded : staged.bytes;
    if (!decoder.feed({text.constData(), std::size_t(text.size())}, out) || !decoder.finish()) {
        staged.error = "invalid Base64 byte string";
        return;
    }
    if (staged.file) {
        if (auto w = staged.file->append(decoded); !w)
            staged.error = "could not store the bytes: " + w.error();
    }
}

Result<Bridge::Staged> Bridge::take_staged(const std::string& stageId) {
    auto it = staged_.find(stageId);
    if (it == staged_.end())
        return fail("no staged bytes under " + stageId);
    Staged staged = std::move(it->second);
    staged_.erase(it);
    if (!staged.error.empty())
        return fail(staged.error);
    if (staged.file) {
        if (auto f = staged.file->finish(); !f)
            return fail("could not store the bytes: " + f.error());
    }
    return staged;
}

void Bridge::closeWindow() {
    if (!serves_own_page())
        return;
    (void)app_.windows().close(label_.toStdString());
}

QString bridge_bootstrap_script(const QString& label) {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString channelSource;
    if (channel.open(QIODevice::ReadOnly))
        channelSource = QString::fromUtf8(channel.readAll());
    QString labelJson = QString::fromStdString(json(label.toStdString()).dump());
    // bridge_page.js is one function expression (its formatter ends it with ";", which is
    // dropped here); the label is its argument.
    std::string_view page = shell_scripts::asset("bridge_page.js").value_or(std::string_view());
    while (!page.empty() && (page.back() == '\n' || page.back() == ' ' || page.back() == ';'))
        page.remove_suffix(1);
    return channelSource + "\n" + QString::fromUtf8(page.data(), qsizetype(page.size())) + "(" +
           labelJson + ");\n";
}

} // namespace lumivane::shell
