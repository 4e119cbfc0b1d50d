// Reference for the cold-start figure: the least a Qt WebEngine program does to
// show the application's page. One QWebEngineView with the default profile, the
// front end's built files read from disk as they are (no compression, no bridge,
// no persistent profile) under a secure scheme like the application's, on the same
// Qt and the same display. Usage: orvanta-qt-reference UI_DIST_FOLDER
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineProfile>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

class FolderHandler : public QWebEngineUrlSchemeHandler {
 public:
  explicit FolderHandler(QString root) : root_(std::move(root)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    QString path = job->requestUrl().path();
    if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
    QFile file(root_ + path);
    if (path.contains(QLatin1String("..")) || !file.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = new QBuffer;
    buffer->setData(file.readAll());
    buffer->open(QIODevice::ReadOnly);
    connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
    job->reply(QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8(), buffer);
  }

 private:
  QString root_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !QDir(QString::fromLocal8Bit(argv[1])).exists(QStringLiteral("index.html"))) {
    std::fprintf(stderr, "usage: orvanta-qt-reference UI_DIST_FOLDER (the front end's build output)\n");
    return 2;
  }
  // Driven like the application: devtools on loopback, no sandbox as root.
  if (const char* port = std::getenv("ORVANTA_DEVTOOLS_PORT"); port && *port) {
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray("127.0.0.1:") + port);
  }
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

  QWebEngineUrlScheme scheme("reference");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  FolderHandler handler(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
  QWebEngineProfile::defaultProfile()->installUrlSchemeHandler("reference", &handler);

  QWebEngineView view;
  view.resize(960, 640);
  view.load(QUrl(QStringLiteral("reference://localhost/index.html")));
  view.show();
  return QApplication::exec();
}
