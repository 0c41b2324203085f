#pragma once
// The page side of the command and event bridge: one object per window, published on
// that window's web channel as "lumivane".
#include <QObject>
#include <QString>

#include "core/result.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace lumivane::shell {

class Application;

class Bridge : public QObject {
    Q_OBJECT
  public:
    Bridge(Application& app, QString label, QObject* parent = nullptr);
    const QString& label() const { return label_; }

    Q_INVOKABLE void invoke(const QString& callId, const QString& name, const QString& argsJson);
    Q_INVOKABLE void emitEvent(const QString& name, const QString& payloadJson, const QString& target);
    Q_INVOKABLE void closeWindow();
    // One slice of a large byte argument sent ahead of its call.
    Q_INVOKABLE void stageBytes(const QString& stageId, double total, const QString& base64);
    // Takes the bytes staged under an id (they are gone afterwards).
    Result<std::string> take_staged(const std::string& stageId);
    // Drops slices whose call never came (the page was reloaded or closed mid-transfer).
    void clear_staged() {
        staged_.clear();
        staged_failed_.clear();
    }

  signals:
    void resolved(const QString& callId, bool ok, const QString& payloadJson);
    void eventEmitted(const QString& name, const QString& payloadJson);

  private:
    std::map<std::string, std::string> staged_;
    std::set<std::string> staged_failed_;
    Application& app_;
    QString label_;
};

// The script every page gets before its own scripts run: window.__LUMIVANE__.
QString bridge_bootstrap_script(const QString& label);

} // namespace lumivane::shell
