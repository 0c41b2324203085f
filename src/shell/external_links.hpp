#pragma once
// Pages of the app's windows: a link to a web address (an http or https link the user
// clicked, or one that opens a new window, such as the phone remote's address) opens in
// the system's browser instead of doing nothing or replacing the app's page.
#include <QWebEnginePage>

namespace lumivane::shell {

// True for the addresses handed to the system browser.
bool opens_externally(const QUrl& url);

class ShellPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

} // namespace lumivane::shell
