#include "app/app.h"

#include <QImage>
#include <QStandardPaths>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/host.h"
#include "app/platform.h"
#include "app/product.h"
#include "assets/assets.h"
#include "bridge/commands.h"
#include "icons/icon.h"
#include "jpeg/jpeg_encoder.h"
#include "shell/clipboard.h"
#include "shell/shell.h"
#include "app/preferences.h"
#include "app/settings.h"

#if defined(__unix__)
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvanta::app {
namespace {

void set_env(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void unset_env(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

#if defined(__GLIBC__)
// glibc serves a large block from its own mapping only until the first such block is
// freed; from then on it raises that threshold and keeps blocks of that size in its
// arenas, which it seldom gives back. A recording's encoder allocates frame buffers of
// megabytes on threads of its own, so every recording left tens of megabytes behind in
// the page's process. A fixed threshold (glibc's starting value) returns them when freed.
constexpr int kMmapThresholdBytes = 128 * 1024;

void limit_retained_memory() {
  // Someone who tunes the allocator themselves keeps their choice.
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("GLIBC_TUNABLES")) return;
  mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  // The web engine's processes read it from the environment they inherit.
  set_env("MALLOC_MMAP_THRESHOLD_", std::to_string(kMmapThresholdBytes));
}
#endif

// Chromium reads these when the web engine starts, so they are set before the
// application object exists.
void configure_web_engine(const Preferences& preferences) {
#if defined(__GLIBC__)
  limit_retained_memory();
#endif
  const char* inherited = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string flags = chromium_flags(inherited ? inherited : "", preferences);
  if (flags.empty())
    unset_env("QTWEBENGINE_CHROMIUM_FLAGS");
  else
    set_env("QTWEBENGINE_CHROMIUM_FLAGS", flags);

  // Remote debugging only when asked for, and only on the loopback interface.
  unset_env("QTWEBENGINE_REMOTE_DEBUGGING");
  const char* port_text = std::getenv("ORVANTA_DEVTOOLS_PORT");
  if (port_text && *port_text) {
    const std::string_view text(port_text);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
      shell::fatal("ORVANTA_DEVTOOLS_PORT must be a port number from 1 to 65535");
    }
    set_env("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(port));
  }
#if defined(__unix__)
  // Chromium will not start as root with its sandbox on.
  if (geteuid() == 0) {
    set_env("QTWEBENGINE_DISABLE_SANDBOX", "1");
    std::fputs("Running as root: the web view's sandbox is turned off\n", stderr);
  }
#endif
}

std::string profile_dir(const shell::Identity& id) {
  if (const char* dir = std::getenv("ORVANTA_PROFILE_DIR"); dir && *dir) return dir;
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) shell::fatal("Cannot find the application data folder");
  return base.toStdString() + "/" + id.identifier;
}

shell::Context application_context(const RuntimeSettings& settings, const std::string& profile) {
  if (!assets::find(assets::kEntryPage)) {
    shell::fatal("The embedded front end has no /index.html (the program was built without the front end)");
  }
  shell::Context context;
  context.identity = identity();
  context.windows = {main_window()};
  context.profile_dir = profile;
  if (const char* dir = std::getenv("ORVANTA_DOWNLOAD_DIR"); dir && *dir) context.download_dir = dir;
  context.page_settings_json = page_settings_json(settings);
  return context;
}

Result<void> set_main_window_icon(shell::App& app) {
  shell::MainWindow* window = app.window(kMainWindow);
  if (!window) return Error{"The configuration has no window \"main\""};
  const auto png = icons::logo_png();
  QImage image;
  if (!image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"))
    return Error{"Failed to load icon"};
  image = image.convertToFormat(QImage::Format_RGBA8888);
  if (image.isNull() || image.width() != icons::kLogoSize || image.height() != icons::kLogoSize) {
    return Error{"Failed to load icon"};
  }
  if (!shell::App::set_icon(*window, image)) return Error{"Failed to set the window icon"};
  return {};
}

}  // namespace

void run(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "orvanta";
  // The command line first: --help and --version need no display.
  const RuntimeSettings settings = runtime_settings(argc, argv);

  // The one input-injection handle of the process.
  auto injector = create_injector();
  if (!injector) shell::fatal(injector.error().message);

  // The profile's own choices, read before the web engine starts: they shape it.
  const std::string profile = profile_dir(identity());
  const std::string preferences_path = preferences_file(profile);
  Preferences preferences = load_preferences(preferences_path);
  const bool accelerated = preferences.hardware_acceleration;

  // The application builder (registers the orvanta:// scheme, then the application
  // object). Link handling for target="_blank", window.open and openUrl is part of
  // every page the shell creates.
  configure_web_engine(preferences);
  shell::Builder builder(program);

  // The native side of the commands; it lives until the process ends (this function
  // never returns, and the process ends with _Exit).
  shell::MainWindow* main_window = nullptr;  // set once the windows exist
  Host host(
      std::move(*injector), jpeg::make_jpeg_encoder,
      {[emitter = builder.emitter()](std::string frame) { return emitter.emit_frame(std::move(frame)); },
       [&main_window](bool grab) -> Result<void> {
         if (!main_window) return Error{"the window is not shown yet"};
         return shell::App::grab_keyboard(*main_window, grab);
       },
       [&preferences, accelerated] {
         return bridge::HardwareAcceleration{.active = accelerated,
                                             .enabled = preferences.hardware_acceleration};
       },
       [&preferences, &preferences_path](bool enabled) -> Result<void> {
         Preferences next = preferences;
         next.hardware_acceleration = enabled;
         if (auto saved = save_preferences(preferences_path, next); !saved) return saved;
         preferences = next;
         return {};
       },
       [&main_window](const std::string& title, const std::string& body) -> Result<void> {
         if (!main_window) return Error{"the window is not shown yet"};
         return shell::App::request_attention(*main_window, title, body);
       },
       [] { return shell::clipboard_text(); },
       [](const std::string& text) { return shell::set_clipboard_text(text); }});
  builder.set_command_handler(
      [&host](std::string_view name, std::string_view args) { return host.invoke(name, args); });

  builder.set_setup_hook([&main_window](shell::App& app) {
    main_window = app.window(kMainWindow);
    return set_main_window_icon(app);
  });

  // The host user's way out, whatever window has the focus. Another instance on the
  // same display may hold it already; this one then runs without it.
  const auto shortcut = platform::watch_stop_shortcut(
      [emitter = builder.emitter()] { emitter.emit_event(bridge::kStopSharingShortcutEvent); });
  if (!shortcut)
    std::fprintf(stderr, "orvanta: no stop-sharing shortcut: %s\n", shortcut.error().message.c_str());

  const auto watching = shell::watch_clipboard(
      [emitter = builder.emitter()] { emitter.emit_event(bridge::kClipboardChangedEvent); });
  if (!watching)
    std::fprintf(stderr, "orvanta: clipboard changes are not seen: %s\n", watching.error().message.c_str());

  const shell::Context context = application_context(settings, profile);
  host.exit(builder.run(context));
}

}  // namespace orvanta::app
