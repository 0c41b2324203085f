#pragma once
// The page side of the command and event bridge: one object per window, published on
// that window's web channel as "lumivane".
#include <QObject>
#include <QString>

#include "core/files.hpp"
#include "core/result.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace lumivane::shell {

class Application;

class Bridge : public QObject {
    Q_OBJECT
  public:
    Bridge(Application& app, QString label, QObject* parent = nullptr);
    const QString& label() const { return label_; }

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
    void resolved(const QString& callId, bool ok, const QString& payloadJson);
    void eventEmitted(const QString& name, const QString& payloadJson);

  private:
    std::map<std::string, Staged> staged_;
    Application& app_;
    QString label_;
};

// The script every page gets before its own scripts run: window.__LUMIVANE__.
QString bridge_bootstrap_script(const QString& label);

} // namespace lumivane::shell
