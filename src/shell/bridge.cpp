#include "shell/bridge.hpp"

#include "platform/window_host.hpp"
#include "shell/application.hpp"

#include "core/digest.hpp"

#include "shell_scripts_assets.hpp"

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
    if (!target.isEmpty())
        to = target.toStdString();
    app_.events().emit(name.toStdString(), payload ? *payload : json(nullptr), to);
}

void Bridge::stageBytes(const QString& stageId, double total, const QString& base64,
                        const QString& command, const QString& key) {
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
