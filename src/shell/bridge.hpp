#pragma once
// The page side of the command and event bridge: one object per window, published on
// that window's web channel as "lumivane".
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace lumivane::shell {

class Application;

// Only LumiVane's own pages use the bridge: a window that has been taken to another page
// (a file dropped on it, a link) keeps its web channel, but its calls are refused and it
// hears no answers and no events.
class Bridge : public QObject {
    Q_OBJECT
  public:
    Bridge(Application& app, QString label, QWebEnginePage* page, QObject* parent = nullptr);
    const QString& label() const { return label_; }
    // Whether the window shows one of LumiVane's own pages now.
    bool serves_own_page() const;
    // A call's answer as the page receives it: its JSON text, and whether binary values
    // in it travel as {"$bytes": Base64 text} (see `resolved`). Runs on any thread.
    struct Payload {
        QString text;
        bool bytes_as_text = false;
    };
    static Payload payload(json value);
    // Hand a call's answer, or an event, to the page (when it is one of ours).
    void answer(const QString& callId, bool ok, const Payload& payload);
    void deliver(const QString& name, const QString& payloadJson);

    Q_INVOKABLE void invoke(const QString& callId, const QString& name, const QString& argsJson);
    Q_INVOKABLE void emitEvent(const QString& name, const QString& payloadJson,
                               const QString& target);
    Q_INVOKABLE void closeWindow();
    // One slice of a large byte argument sent ahead of its call to `command`, for its
    // argument `key`. When the command spools that argument, the slices go straight
    // into a spool file; otherwise they gather in memory.
    Q_INVOKABLE void stageBytes(const QString& stageId, double total, const QString& base64,
                                const QString& command, const QString& key);
    // The bytes staged under an id, in memory or in a spool file.
    struct Staged {
        std::string bytes;
        std::shared_ptr<files::SpoolFile> file;
        std::string error;
    };
    // Takes the bytes staged under an id (they are gone afterwards).
    Result<Staged> take_staged(const std::string& stageId);
    // Drops slices whose call never came (the page was reloaded or closed mid-transfer);
    // their spool files go with them.
    void clear_staged() { staged_.clear(); }

  signals:
    // With `bytesAsText`, each {"$bytes": Base64 text} object in the payload stands for a
    // byte string, which the page turns into a Uint8Array (the command's binary values).
    void resolved(const QString& callId, bool ok, const QString& payloadJson, bool bytesAsText);
    void eventEmitted(const QString& name, const QString& payloadJson);

  private:
    std::map<std::string, Staged> staged_;
    Application& app_;
    QString label_;
    QPointer<QWebEnginePage> page_;
};

// The script every page gets before its own scripts run: window.__LUMIVANE__.
QString bridge_bootstrap_script(const QString& label);

} // namespace lumivane::shell
