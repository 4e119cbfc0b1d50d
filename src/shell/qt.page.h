#pragma once
// The app's web page: keeps the main frame on the app's own origin, grants the media
// features to that origin alone, sends outside links to the system's handler.
#include <QWebEnginePage>

namespace orvanta::shell {

class MainWindow;

// True for addresses of the fixed origin orvanta://localhost (the rule is in policy.h).
bool is_own_origin(const QUrl& url);

class AppPage : public QWebEnginePage {
  Q_OBJECT

 public:
  AppPage(QWebEngineProfile* profile, MainWindow* window);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  void on_permission_requested(const QUrl& origin, Feature feature);
};

}  // namespace orvanta::shell
