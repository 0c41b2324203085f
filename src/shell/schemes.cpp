/*
 * Registers two custom URL schemes with Qt WebEngine and answers their requests. The app scheme
 * serves only GET requests from built-in frontend assets looked up by URL path; the asset scheme
 * serves files that `app::scoped_asset_file` resolves from the path against `root_`.
 * `register_url_schemes` must run before any web engine profile is created, or Qt ignores the
 * registrations.
 */
#include "shell/schemes.hpp"

#include "main/frontend_routes.hpp"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace lumivane::shell {

void register_url_schemes() {
    QWebEngineUrlScheme app(kAppScheme);
    app.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Unlike the asset scheme, the app scheme may also reach local content and run service
    // workers.
    app.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                 QWebEngineUrlScheme::ServiceWorkersAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(app);

    QWebEngineUrlScheme asset(kAssetScheme);
    asset.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    asset.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(asset);
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto asset = app::frontend_asset(job->requestUrl().path(QUrl::FullyEncoded).toStdString());
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Parented to the job, so the buffer is deleted along with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray::fromRawData(asset->data.data(), qsizetype(asset->data.size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(asset->mime), buffer);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    auto file =
        app::scoped_asset_file(job->requestUrl().path(QUrl::FullyEncoded).toStdString(), root_);
    // A path that `scoped_asset_file` refuses is denied; a resolved file that will not open is
    // reported as not found.
    if (!file) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto* device = new QFile(QString::fromStdString(file->string()), job);
    if (!device->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    job->reply(QByteArray::fromStdString(app::mime_type_for(file->string())), device);
}

} // namespace lumivane::shell
