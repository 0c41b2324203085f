#include "shell/external_links.hpp"

#include <QDesktopServices>

namespace lumivane::shell {

bool opens_externally(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

namespace {

// Stands in for the window a link asked for: its first navigation names the address,
// which goes to the system browser; then it goes away without ever being shown.
class ExternalLinkPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (opens_externally(url))
            QDesktopServices::openUrl(url);
        deleteLater();
        return false;
    }
};

} // namespace

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
    // A clicked link that would take the window away from the app's own page to a web
    // address: the address opens in the browser and the page stays.
    if (main_frame && type == NavigationTypeLinkClicked && opens_externally(url) &&
        url.host() != this->url().host()) {
        QDesktopServices::openUrl(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, main_frame);
}

QWebEnginePage* ShellPage::createWindow(WebWindowType) {
    return new ExternalLinkPage(profile(), this);
}

} // namespace lumivane::shell
