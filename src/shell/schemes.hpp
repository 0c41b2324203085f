#pragma once
#include <QWebEngineUrlSchemeHandler>

#include <filesystem>

namespace lumivane::shell {

inline constexpr char kAppScheme[] = "lumivane";
inline constexpr char kAssetScheme[] = "asset";

// Registers the custom schemes; must run before the application object exists.
void register_url_schemes();

// The embedded frontend at lumivane://localhost/...
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// Files of the recordings folder at asset://localhost/<encoded absolute path>.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    explicit AssetSchemeHandler(std::filesystem::path root, QObject* parent = nullptr)
        : QWebEngineUrlSchemeHandler(parent), root_(std::move(root)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    std::filesystem::path root_;
};

} // namespace lumivane::shell
