// The application runner on Windows: the WebView2 shell with the command bridge,
// the native state and this platform's adapters.
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/host.h"
#include "app/platform.h"
#include "app/product.h"
#include "assets/assets.h"
#include "base/windows_text.h"
#include "bridge/commands.h"
#include "platform/windows/windows.jpeg.h"
#include "shell/clipboard.h"
#include "shell/webview2.shell.h"

namespace orvanta::app {
namespace {

constexpr int kIconGroup = 32512;  // the executable's icon group (orvanta.rc)

// %LOCALAPPDATA%\com.velmor.orvanta, or ORVANTA_PROFILE_DIR.
std::string profile_dir(const shell::Identity& id) {
  if (const wchar_t* dir = _wgetenv(L"ORVANTA_PROFILE_DIR"); dir && *dir) return narrow(dir);
  PWSTR base = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)))
    folder = narrow(base);
  CoTaskMemFree(base);
  if (folder.empty()) shell::fatal("Cannot find the application data folder");
  return folder + "\\" + id.identifier;
}

shell::Context application_context(const RuntimeSettings& settings) {
  if (!assets::find(assets::kEntryPage)) {
    shell::fatal("The embedded front end has no /index.html (the program was built without the front end)");
  }
  shell::Context context;
  context.identity = identity();
  context.windows = {main_window()};
  context.profile_dir = profile_dir(context.identity);
  if (const wchar_t* dir = _wgetenv(L"ORVANTA_DOWNLOAD_DIR"); dir && *dir) context.download_dir = narrow(dir);
  context.page_settings_json = page_settings_json(settings);
  return context;
}

Result<void> set_main_window_icon(shell::App& app) {
  shell::MainWindow* window = app.window(kMainWindow);
  if (!window) return Error{"The configuration has no window \"main\""};
  return shell::App::set_icon(*window, kIconGroup);
}

}  // namespace

void run(int argc, char** argv) {
  // The command line first: --help and --version need no window.
  const RuntimeSettings settings = runtime_settings(argc, argv);

  // The one input-injection handle of the process.
  auto injector = create_injector();
  if (!injector) shell::fatal(injector.error().message);

  // Declares per-monitor DPI awareness before any window exists.
  shell::Builder builder;

  // The native side of the commands; it lives until the process ends. No keyboard
  // grab in the WebView2 shell yet, nor a hardware-acceleration switch (the page
  // shows it on and fixed).
  shell::MainWindow* main_window = nullptr;  // set once the windows exist
  bridge::ShellHooks hooks;
  hooks.emit_frame = [emitter = builder.emitter()](std::string frame) {
    return emitter.emit_frame(std::move(frame));
  };
  hooks.attention = [&main_window](const std::string& title, const std::string& body) -> Result<void> {
    if (!main_window) return Error{"the window is not shown yet"};
    return shell::App::request_attention(*main_window, title, body);
  };
  hooks.read_clipboard = [] { return shell::clipboard_text(); };
  hooks.write_clipboard = [](const std::string& text) { return shell::set_clipboard_text(text); };
  Host host(std::move(*injector), windows::make_jpeg_encoder, std::move(hooks));
  builder.set_command_handler(
      [&host](std::string_view name, std::string_view args) { return host.invoke(name, args); });

  builder.set_setup_hook([&main_window](shell::App& app) {
    main_window = app.window(kMainWindow);
    return set_main_window_icon(app);
  });

  const auto watching = shell::watch_clipboard(
      [emitter = builder.emitter()] { emitter.emit_event(bridge::kClipboardChangedEvent); });
  if (!watching)
    std::fprintf(stderr, "orvanta: clipboard changes are not seen: %s\n", watching.error().message.c_str());

  const shell::Context context = application_context(settings);
  host.exit(builder.run(context));
}

}  // namespace orvanta::app
