// Reference for the cold-start figure: the least a Qt WebEngine program does to
// show a page (one QWebEngineView, one small inline page, default profile), on
// the same Qt and the same display as the application.
#include <QApplication>
#include <QWebEngineView>

#include <cstdlib>

#include <unistd.h>

int main(int argc, char** argv) {
  // Driven like the application: devtools on loopback, no sandbox as root.
  if (const char* port = std::getenv("ORVANTA_DEVTOOLS_PORT"); port && *port) {
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray("127.0.0.1:") + port);
  }
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(960, 640);
  view.setHtml(
      QStringLiteral("<!doctype html><title>reference</title><body style=\"background:#1b1f2a;color:#eee\">"
                     "<h1>Reference page</h1></body>"),
      QUrl(QStringLiteral("https://reference.invalid/")));
  view.show();
  return QApplication::exec();
}
