#include "shell/qt.page.h"

#include <QDesktopServices>
#include <QTimer>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>

#include "shell/policy.h"
#include "shell/qt.window.h"

namespace orvanta::shell {

bool is_own_origin(const QUrl& url) {
  return is_own_origin(url.scheme().toStdString(), url.host().toStdString(), url.port());
}

AppPage::AppPage(QWebEngineProfile* profile, MainWindow* window) : QWebEnginePage(profile, window) {
  QWebEngineSettings* s = settings();
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows,
                  true);  // window.open reaches the new-window handler
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
  s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);  // getDisplayMedia
  s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture,
                  false);  // remote streams start by themselves
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled,
                  false);  // a dropped file must not replace the app
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);

  connect(this, &QWebEnginePage::featurePermissionRequested, this, &AppPage::on_permission_requested);

  connect(this, &QWebEnginePage::fullScreenRequested, this, [window](QWebEngineFullScreenRequest request) {
    if (!is_own_origin(request.origin())) {
      request.reject();
      return;
    }
    request.accept();
    window->set_page_fullscreen(request.toggleOn());
  });

  // target="_blank" links and window.open: never a second window of the app.
  connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    if (url.isValid() && is_external_scheme(url.scheme().toStdString())) QDesktopServices::openUrl(url);
  });

  connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
          [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
  connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });

  // A crashed renderer would leave an empty frameless window that cannot even be
  // closed; start the page again instead.
  connect(this, &QWebEnginePage::renderProcessTerminated, this,
          [this](RenderProcessTerminationStatus status, int) {
            if (status != NormalTerminationStatus)
              QTimer::singleShot(0, this, [this] { triggerAction(Reload); });
          });
}

void AppPage::on_permission_requested(const QUrl& origin, Feature feature) {
  const bool media = feature == MediaAudioCapture || feature == MediaVideoCapture ||
                     feature == MediaAudioVideoCapture || feature == DesktopVideoCapture ||
                     feature == DesktopAudioVideoCapture;
  setFeaturePermission(origin, feature,
                       media && is_own_origin(origin) ? PermissionGrantedByUser : PermissionDeniedByUser);
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (is_own_origin(url)) return true;
  const QString scheme = url.scheme().toLower();
  // mailto: and tel: arrive here on their way to the system's handler, which Qt
  // calls when this returns true (after a user gesture only).
  if (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel")) return true;
  if (!is_main_frame) {
    // Frames inside the page may show web content, never local files or other programs.
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("about") || scheme == QLatin1String("blob") ||
           scheme == QLatin1String("data");
  }
  // The main frame stays on the app's origin: the bridge and the page's storage
  // belong to it, and a foreign page in a frameless window could not even be left.
  // A clicked web link opens in the system's browser instead.
  if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
      type == NavigationTypeLinkClicked) {
    QDesktopServices::openUrl(url);
  }
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) {
  return nullptr;
}

}  // namespace orvanta::shell
