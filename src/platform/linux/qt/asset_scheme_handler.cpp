#include "platform/linux/qt/asset_scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "context/asset_request.h"
#include "platform/linux/qt/qt_ownership.h"

namespace velmora::platform::linux_qt {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure, so the page may ask for the microphone; not "local", which would let it read file:
  // addresses of the machine.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(const AssetTable& assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QByteArray path = job->requestUrl().path(QUrl::FullyDecoded).toUtf8();
  auto response = serve_asset(
      assets_, std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
  if (!response) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The buffer belongs to the job and goes with it.
  auto* buffer = make_child<QBuffer>(job);
  buffer->setData(QByteArray(reinterpret_cast<const char*>(response->body.data()),
                             static_cast<qsizetype>(response->body.size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(
      QByteArray(response->mime_type.data(), static_cast<qsizetype>(response->mime_type.size())),
      buffer);
}

}  // namespace velmora::platform::linux_qt
