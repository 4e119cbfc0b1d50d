#include "shell/shell.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QStandardPaths>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>

#if defined(Q_OS_UNIX)
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "shell/policy.h"
#include "shell/qt.bridge.h"
#include "shell/qt.instance.h"
#include "shell/qt.notifier.h"
#include "shell/qt.page.h"
#include "shell/qt.scheme.h"
#include "shell/qt.window.h"
#include "shell/qt.window_state.h"

namespace orvanta::shell {
namespace {

QString read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) fatal("Cannot read the resource " + path.toStdString());
  return QString::fromUtf8(file.readAll());
}

// The bridge as an inline script element: qwebchannel.js and the bridge's scripts
// share one closure, so the page sees window.nativeBridge and nothing of the
// machinery behind it; the element removes itself once it has run. Served as the
// first element of every document's head, it runs before any script of the page.
// `settings_json` is escaped so that it cannot end the element.
QByteArray bridge_script_element(const std::string& settings_json) {
  const QString source =
      QStringLiteral("(function () {\nconst runtimeSettings = ") + QString::fromStdString(settings_json) +
      QStringLiteral(";\n") + read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
      QStringLiteral("\n;\n") + read_resource(QStringLiteral(":/orvanta/bridge_core.js")) +
      QStringLiteral("\n;\n") + read_resource(QStringLiteral(":/orvanta/native_bridge.js")) +
      QStringLiteral("\n})();\ndocument.currentScript && document.currentScript.remove();\n");
  if (source.contains(QStringLiteral("</script"), Qt::CaseInsensitive))
    fatal("The bridge script cannot be inlined");
  return QByteArray("<script>") + source.toUtf8() + QByteArray("</script>");
}

// Where the page's downloads go. The user picks the place in a save dialog, in the
// Downloads folder (Videos for a video); a recording's chat log that follows its video
// goes beside it without a second question. With an unattended folder set, every
// download goes straight there under a name not yet taken.
class Downloads {
 public:
  Downloads(QString unattended_dir, QWidget* parent)
      : unattended_dir_(std::move(unattended_dir)), parent_(parent) {}

  void save(QWebEngineDownloadRequest* download) {
    if (download->isSavePageDownload() || !download->page() || !is_own_origin(download->page()->url())) {
      download->cancel();
      return;
    }
    const std::string suggested = sanitize_file_name(download->downloadFileName().toStdString());
    if (const auto beside = pairing_.place_chat_log(suggested, ChatLogPairing::Clock::now(), file_exists)) {
      accept(download, QString::fromStdString(beside->folder), QString::fromStdString(beside->name));
      return;
    }
    const bool video = is_video_download(download->mimeType().toStdString(), suggested);
    const QString path =
        unattended_dir_.isEmpty() ? ask(suggested, video) : free_path(QDir(unattended_dir_), suggested);
    if (path.isEmpty()) {
      download->cancel();
      return;
    }
    const QFileInfo target(path);
    accept(download, target.absolutePath(), target.fileName());
    if (video)
      pairing_.video_saved(suggested,
                           SavedFile{target.absolutePath().toStdString(), target.fileName().toStdString()},
                           ChatLogPairing::Clock::now());
  }

 private:
  static bool file_exists(const std::string& folder, const std::string& name) {
    return QDir(QString::fromStdString(folder)).exists(QString::fromStdString(name));
  }

  QString ask(const std::string& suggested, bool video) const {
    QString folder = video ? QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) : QString();
    if (folder.isEmpty() || !QDir(folder).exists())
      folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    return QFileDialog::getSaveFileName(parent_, QStringLiteral("Save File"),
                                        QDir(folder).filePath(QString::fromStdString(suggested)));
  }

  // `name` in `folder` (created when missing) under a name not yet taken.
  static QString free_path(const QDir& folder, const std::string& name) {
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath())) return {};
    const std::string free = free_file_name(folder.absolutePath().toStdString(), name, file_exists);
    return free.empty() ? QString() : folder.absoluteFilePath(QString::fromStdString(free));
  }

  static void accept(QWebEngineDownloadRequest* download, const QString& folder, const QString& name) {
    download->setDownloadDirectory(folder);
    download->setDownloadFileName(name);
    download->accept();
  }

  QString unattended_dir_;
  QWidget* parent_;
  ChatLogPairing pairing_;
};

// The profile folder as an absolute path (Chromium wants absolute storage paths;
// ORVANTA_PROFILE_DIR may be relative), created when missing.
QString make_profile_dir(const Context& context) {
  const QString dir = QFileInfo(QString::fromStdString(context.profile_dir)).absoluteFilePath();
  if (!QDir().mkpath(dir)) fatal("Cannot create the data folder " + context.profile_dir);
  return dir;
}

QWebEngineProfile* create_profile(const Context& context, const QString& dir, QObject* parent) {
  auto* profile = new QWebEngineProfile(QString::fromStdString(context.identity.identifier), parent);
  profile->setPersistentStoragePath(QDir(dir).filePath(QStringLiteral("webengine")));
  profile->setCachePath(QDir(dir).filePath(QStringLiteral("cache")));
  profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  profile->setSpellCheckEnabled(false);
  profile->installUrlSchemeHandler(
      QByteArray(kAppScheme.data(), kAppScheme.size()),
      new AssetSchemeHandler(bridge_script_element(context.page_settings_json), profile));
  return profile;
}

#if defined(Q_OS_UNIX)
int g_signal_pipe[2] = {-1, -1};

void on_termination_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(g_signal_pipe[0], &byte, 1);
}

// A termination request (logout, shutdown, Ctrl+C) closes the application the
// orderly way, as closing its windows would: each page ends its sessions first and
// its storage is written out. The windows' own wait is bounded; the fallback quit
// covers a window that never finishes closing.
void quit_on_termination_signals(QObject* parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[1], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char byte = 0;
    [[maybe_unused]] const auto got = ::read(g_signal_pipe[1], &byte, 1);
    bool closing = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      closing = true;
      window->close();
    }
    if (!closing) {
      QApplication::quit();
      return;
    }
    QTimer::singleShot(2 * MainWindow::kLeaveWaitMs, qApp, &QApplication::quit);
  });
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
#endif

}  // namespace

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

bool App::set_icon(MainWindow& window, const QImage& rgba) {
  if (rgba.isNull()) return false;
  const QPixmap pixmap = QPixmap::fromImage(rgba);
  if (pixmap.isNull()) return false;
  window.setWindowIcon(QIcon(pixmap));
  return !window.windowIcon().isNull();
}

bool EventEmitter::emit_frame(std::string text) const {
  if (!sink_) return false;
  // The frame is a Base64 text of several megabytes: converted once, here on the
  // capture thread; the main thread only hands it on.
  QString payload = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  std::string().swap(text);
  return sink_->emit_event(QString::fromUtf8(bridge::kFrameCapturedEvent.data(),
                                             static_cast<qsizetype>(bridge::kFrameCapturedEvent.size())),
                           QVariant(std::move(payload)), true);
}

bool EventEmitter::emit_event(std::string_view name) const {
  if (!sink_) return false;
  return sink_->emit_event(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), QVariant(),
                           false);
}

Result<void> App::grab_keyboard(MainWindow& window, bool grab) {
  QWindow* handle = window.windowHandle();
  if (!handle) return Error{"the window is not shown"};
  if (!handle->setKeyboardGrabEnabled(grab) && grab)
    return Error{"the window system refused the keyboard grab"};
  return {};
}

Result<void> App::request_attention(MainWindow& window, const std::string& title, const std::string& body) {
  QApplication::alert(&window);
  notify_desktop(QString::fromStdString(title), QString::fromStdString(body));
  return {};
}

Builder::Builder(const char* program) {
  register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  argv_[0] = const_cast<char*>(program);
  app_ = std::make_unique<QApplication>(argc_, argv_);
  sink_ = std::make_shared<EventSink>(app_.get());
}

Builder::~Builder() = default;

int Builder::run(const Context& context) {
  QApplication::setApplicationName(QString::fromStdString(context.identity.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(context.identity.version));
  QGuiApplication::setDesktopFileName(QString::fromStdString(context.identity.identifier));

  const QString profile_dir = make_profile_dir(context);
  // One running application per profile: a second start shows the first window.
  InstanceGuard::Outcome outcome = InstanceGuard::Outcome::Primary;
  QString instance_error;
  auto instance = InstanceGuard::acquire(profile_dir, outcome, instance_error);
  if (!instance) fatal(instance_error.toStdString());
  if (outcome == InstanceGuard::Outcome::Activated) {
    std::fputs("Orvanta is already running with this profile: its window was brought to the front\n", stderr);
    return EXIT_SUCCESS;
  }

  auto* profile = create_profile(context, profile_dir, nullptr);

  App app;
  std::vector<std::unique_ptr<MainWindow>> windows;
  for (const WindowConfig& config : context.windows) {
    auto window = std::make_unique<MainWindow>(config, profile);
    AppPage* page = window->page();
    auto* channel = new QWebChannel(page);
    auto* bridge = new BridgeObject(handler_, window.get(), page, channel);
    channel->registerObject(QStringLiteral("nativeBridge"), bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    sink_->add(bridge);
    app.windows_[config.label] = window.get();
    page->load(QUrl(QStringLiteral("orvanta://localhost/index.html")));
    windows.push_back(std::move(window));
  }
  QWidget* dialog_parent = windows.empty() ? nullptr : windows.front().get();
  auto downloads = std::make_shared<Downloads>(QString::fromStdString(context.download_dir), dialog_parent);
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                   [downloads](QWebEngineDownloadRequest* download) { downloads->save(download); });

  if (setup_) {
    if (const auto done = setup_(app); !done) fatal(done.error().message);
  }

  for (const auto& window : windows) {
    if (restore_window_state(*window, profile_dir)) {
      window->showMaximized();
    } else {
      window->show();
    }
    window->raise();
    window->activateWindow();
  }
  if (!windows.empty()) {
    instance->on_activate([window = windows.front().get()] {
      window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
      window->show();
      window->raise();
      window->activateWindow();
    });
  }

#if defined(Q_OS_UNIX)
  quit_on_termination_signals(app_.get());
#endif
  const int status = QApplication::exec();
  for (const auto& window : windows) save_window_state(*window, profile_dir);

  // Orderly teardown of the web side so that local storage and IndexedDB reach the
  // disk: events stop, pages go before their profile, and the application object
  // goes last: its destruction shuts the web engine down, which completes the
  // storage writes that deleting the profile only schedules.
  sink_->close();
  instance.reset();
  windows.clear();
  delete profile;
  app_.reset();
  return status;
}

}  // namespace orvanta::shell
