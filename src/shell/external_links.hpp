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
    // A page's file picker opens in the folder a file was last chosen from (by any of
    // the app's pages), else the home folder; never the program's working folder
    // (file_chooser.cpp).
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                            const QStringList& accepted_types) override;
};

} // namespace lumivane::shell
