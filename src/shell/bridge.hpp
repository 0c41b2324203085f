#pragma once
// The page side of the command and event bridge: one object per window, published on
// that window's web channel as "lumivane".
#include <QObject>
#include <QString>

#include <functional>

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

  signals:
    void resolved(const QString& callId, bool ok, const QString& payloadJson);
    void eventEmitted(const QString& name, const QString& payloadJson);

  private:
    Application& app_;
    QString label_;
};

// The script every page gets before its own scripts run: window.__LUMIVANE__.
QString bridge_bootstrap_script(const QString& label);

} // namespace lumivane::shell
