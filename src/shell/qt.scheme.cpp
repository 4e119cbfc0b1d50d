/*
 * Serves the front end's embedded files under the app's own scheme. A request passes the method
 * and host checks, then its path is resolved to an asset, which is decompressed, typed and, for
 * HTML, given the extra head element before the reply.
 */
#include "shell/qt.scheme.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <algorithm>

#include "assets/assets.h"
#include "shell/html_inject.h"
#include "shell/policy.h"

namespace orvanta::shell {

// Has to run before the application object is created, because Qt WebEngine takes custom schemes
// only at that early point.
void register_app_scheme() {
  QWebEngineUrlScheme scheme(QByteArray(kAppScheme.data(), kAppScheme.size()));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // CorsEnabled: module scripts and fetch() of the page's own files go through CORS
  // checks, which a scheme without it fails outright.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QByteArray method = job->requestMethod();
  if (method != "GET" && method != "HEAD") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kAppHost.data(), kAppHost.size())) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Decoded first, so a path with "%20" is looked up with a real blank.
  const QByteArray path = url.path(QUrl::FullyDecoded).toUtf8();
  const auto entry = assets::resolve(std::string_view(path.constData(), path.size()));
  if (!entry) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Left unfilled because decompress() writes into it; on failure the buffer is dropped without
  // being sent.
  QByteArray bytes(static_cast<qsizetype>(entry->original_size), Qt::Uninitialized);
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  if (!assets::decompress(*entry, std::span(data, entry->original_size))) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  // Judged by the key and at most the first 16 bytes; a 5-byte file passes just 5.
  const auto type = assets::content_type(
      entry->key, std::span<const unsigned char>(data, std::min<std::size_t>(16, bytes.size())));
  if (type == "text/html" && !head_element_.isEmpty()) {
    bytes = QByteArray::fromStdString(insert_into_head(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
        std::string_view(head_element_.constData(), static_cast<std::size_t>(head_element_.size()))));
  }

  // The job reads from the buffer after this method has returned, so it cannot be a local; it is
  // deleted once the job is destroyed.
  auto* buffer = new QBuffer;
  buffer->setData(std::move(bytes));
  buffer->open(QIODevice::ReadOnly);
  connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
  job->reply(QByteArray(type.data(), static_cast<qsizetype>(type.size())), buffer);
}

}  // namespace orvanta::shell
