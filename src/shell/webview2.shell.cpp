#include "shell/webview2.shell.h"

#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "assets/assets.h"
#include "base/json_string.h"
#include "bridge/json_reader.h"
#include "shell/policy.h"
#include "shell/webview2.com.h"
#include "shell/webview2.loader.h"
#include "shell/webview2.sdk.h"
#include "base/windows_text.h"
#include "shell/webview2.window.h"

extern const unsigned char orvanta_bridge_core_js[];
extern const std::size_t orvanta_bridge_core_js_size;
extern const unsigned char orvanta_webview2_bridge_js[];
extern const std::size_t orvanta_webview2_bridge_js_size;

namespace orvanta::shell {

namespace {

constexpr wchar_t kOwnOrigin[] = L"orvanta://localhost";
constexpr wchar_t kEntryUrl[] = L"orvanta://localhost/index.html";
constexpr wchar_t kProfileProperty[] = L"Orvanta.Profile";
constexpr int kMaxQueuedFrames = 2;

// Where to get the runtime, for the one-line message when it is missing.
constexpr std::string_view kRuntimeDownload = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

bool is_own_url(std::wstring_view url) {
  const std::wstring_view origin(kOwnOrigin);
  if (url.size() < origin.size() || _wcsnicmp(url.data(), origin.data(), origin.size()) != 0) return false;
  return url.size() == origin.size() || url[origin.size()] == L'/';
}

std::wstring scheme_of(std::wstring_view url) {
  const std::size_t colon = url.find(L':');
  if (colon == std::wstring_view::npos || colon == 0) return {};
  std::wstring scheme(url.substr(0, colon));
  for (wchar_t& c : scheme) {
    if (!iswalnum(c) && c != L'+' && c != L'-' && c != L'.') return {};
    c = static_cast<wchar_t>(towlower(c));
  }
  return scheme;
}

// http, https, mailto and tel addresses go to the system's default handler; a text
// with blanks or control characters is not an address.
bool open_externally(std::wstring_view url) {
  if (!is_external_scheme(narrow(scheme_of(url)))) return false;
  for (const wchar_t c : url) {
    if (c <= L' ' || c == 0x7f) return false;
  }
  const std::wstring text(url);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", text.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

void write_stderr(std::string_view line) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (!err || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  WriteFile(err, "\n", 1, &written, nullptr);
}

// Whether standard error leads somewhere (a console, a file, a pipe). A program
// started from the desktop has none, and only then a message box is shown.
bool stderr_attached() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  return err && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN;
}

void declare_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using SetAwareness = HRESULT(WINAPI*)(int);
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (auto set = webview2::function_of<SetContext>(user32, "SetProcessDpiAwarenessContext")) {
    if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) || set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE))
      return;
    // Already declared by the manifest, which asks for the same.
    if (GetLastError() == ERROR_ACCESS_DENIED) return;
  }
  if (const HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    if (auto set = webview2::function_of<SetAwareness>(shcore, "SetProcessDpiAwareness")) {
      if (SUCCEEDED(set(2 /* PROCESS_PER_MONITOR_DPI_AWARE */))) return;
    }
  }
  SetProcessDPIAware();
}

std::wstring full_path(const std::string& path) {
  const std::wstring wide = widen(path);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring out(size, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), size, out.data(), nullptr);
  out.resize(written);
  return out;
}

// One instance per profile: the profile's storage belongs to one browser process.
class InstanceLock {
 public:
  explicit InstanceLock(const std::wstring& profile) {
    std::wstring key = profile;
    CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a of the folder's path
    for (const wchar_t c : key) hash = (hash ^ static_cast<std::uint64_t>(c)) * 1099511628211ull;
    tag_ = static_cast<std::uintptr_t>(hash | 1);
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\com.velmor.orvanta.%016llx", static_cast<unsigned long long>(hash));
    mutex_ = CreateMutexW(nullptr, TRUE, name);
    first_ = mutex_ && GetLastError() != ERROR_ALREADY_EXISTS;
  }
  ~InstanceLock() {
    if (mutex_) {
      if (first_) ReleaseMutex(mutex_);
      CloseHandle(mutex_);
    }
  }
  bool first() const { return first_; }
  std::uintptr_t tag() const { return tag_; }

  // Brings the running instance's window to the front.
  void activate_other() const {
    struct Search {
      std::uintptr_t tag;
      HWND found;
    } search{tag_, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          if (reinterpret_cast<std::uintptr_t>(GetPropW(hwnd, kProfileProperty)) != s->tag) return TRUE;
          s->found = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) return;
    if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
    SetForegroundWindow(search.found);
  }

 private:
  HANDLE mutex_ = nullptr;
  bool first_ = false;
  std::uintptr_t tag_ = 0;
};

// ICoreWebView2CustomSchemeRegistration for orvanta://: secure (so that media
// capture, IndexedDB and the clipboard work) and with a host part.
class SchemeRegistration final : public com::Object<ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration() : Object(IID_ICoreWebView2CustomSchemeRegistration) {}
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return com::give(widen(kAppScheme), name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }
};

// The environment's options: extra browser arguments and the custom scheme.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {
    scheme_ = com::Ptr<ICoreWebView2CustomSchemeRegistration>(new SchemeRegistration);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add(); }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.release(this); }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return com::give(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return com::give(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return com::give(ORVANTA_WEBVIEW2_TARGET_VERSION, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE
  GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** out) override {
    auto** list = static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
    if (!list) return E_OUTOFMEMORY;
    list[0] = scheme_.get();
    list[0]->AddRef();
    *count = 1;
    *out = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32,
                                                         ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  com::RefCount refs_;
  std::wstring arguments_;
  com::Ptr<ICoreWebView2CustomSchemeRegistration> scheme_;
};

std::wstring browser_arguments() {
  // Remote streams start by themselves, as in the Qt shell.
  std::wstring arguments = L"--autoplay-policy=no-user-gesture-required";
  if (const char* port = std::getenv("ORVANTA_DEVTOOLS_PORT"); port && *port) {
    char* end = nullptr;
    const long value = std::strtol(port, &end, 10);
    if (*end != '\0' || value < 1 || value > 65535)
      fatal("ORVANTA_DEVTOOLS_PORT must be a port number from 1 to 65535");
    // Chromium listens on 127.0.0.1 only unless told otherwise.
    arguments += L" --remote-debugging-port=" + std::to_wstring(value);
  }
  return arguments;
}

std::wstring known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

bool folder_exists(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

bool file_exists(const std::string& folder, const std::string& name) {
  return GetFileAttributesW(widen(join_path(folder, name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

SavedFile split_path(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return SavedFile{std::string(), narrow(path)};
  return SavedFile{narrow(path.substr(0, slash + 1)), narrow(path.substr(slash + 1))};
}

// Where the save dialog starts: Videos for a video, else (or when there is none) Downloads,
// else the user's home folder.
std::wstring dialog_folder(bool video) {
  if (video) {
    const std::wstring videos = known_folder(FOLDERID_Videos);
    if (!videos.empty() && folder_exists(videos)) return videos;
  }
  const std::wstring downloads = known_folder(FOLDERID_Downloads);
  if (!downloads.empty() && folder_exists(downloads)) return downloads;
  return known_folder(FOLDERID_Profile);
}

// The save dialog for a download, on a posted task (never inside the event).
std::optional<std::wstring> ask_save_path(HWND owner, const std::string& suggested,
                                          const std::wstring& folder) {
  std::wstring buffer = widen(suggested);
  buffer.resize(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = owner;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = L"Save File";
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return std::wstring(buffer.c_str());
}

// `suggested` in the unattended folder (created when missing) under a name not yet taken.
std::optional<std::wstring> unattended_path(const std::string& dir, const std::string& suggested) {
  const std::wstring folder = full_path(dir);
  const int created = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS && created != ERROR_FILE_EXISTS) {
    write_stderr("orvanta: cannot create the download folder " + dir + "; the download was cancelled");
    return std::nullopt;
  }
  const std::string name = free_file_name(narrow(folder), suggested, file_exists);
  if (name.empty()) {
    write_stderr("orvanta: no free name for " + suggested + " in " + dir + "; the download was cancelled");
    return std::nullopt;
  }
  return widen(join_path(narrow(folder), name));
}

std::string mime_type_of(ICoreWebView2DownloadStartingEventArgs* args) {
  com::Ptr<ICoreWebView2DownloadOperation> operation;
  args->get_DownloadOperation(operation.put());
  if (!operation) return {};
  LPWSTR mime = nullptr;
  operation->get_MimeType(&mime);
  return narrow(com::take(mime));
}

}  // namespace

// Delivers native events to the pages; emit_event may be called from any thread.
class EventSink : public std::enable_shared_from_this<EventSink> {
 public:
  void attach(webview2::Window* window, ICoreWebView2* webview) {
    std::lock_guard lock(mutex_);
    window_ = window;
    webview_ = webview;
  }
  void close() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    webview_ = nullptr;
  }

  bool emit_event(std::string_view name, const std::string& payload_json, bool droppable) {
    std::wstring message = widen("{\"event\":" + json_string(name) + ",\"payload\":" + payload_json + "}");
    std::lock_guard lock(mutex_);
    if (!window_) return false;
    if (droppable && queued_ >= kMaxQueuedFrames) return false;
    if (droppable) ++queued_;
    const bool posted = window_->post([self = shared_from_this(), message = std::move(message), droppable] {
      ICoreWebView2* webview = nullptr;
      {
        std::lock_guard inner(self->mutex_);
        if (droppable) --self->queued_;
        webview = self->webview_;
      }
      // The page's bridge parses this as data; nothing in it is ever run.
      if (webview) webview->PostWebMessageAsJson(message.c_str());
    });
    if (!posted && droppable) --queued_;
    return posted;
  }

 private:
  std::mutex mutex_;
  webview2::Window* window_ = nullptr;
  ICoreWebView2* webview_ = nullptr;  // used on the window's thread only
  int queued_ = 0;
};

namespace {

std::string_view embedded(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The bridge's scripts in one closure, so the page sees window.nativeBridge and nothing
// of the machinery behind it, with the run-time settings (a JSON object) in front.
std::wstring bridge_script(const std::string& settings_json) {
  std::string script = "(function () {\nconst runtimeSettings = " + settings_json + ";\n";
  script += embedded(orvanta_bridge_core_js, orvanta_bridge_core_js_size);
  script += "\n;\n";
  script += embedded(orvanta_webview2_bridge_js, orvanta_webview2_bridge_js_size);
  script += "\n})();\n";
  return widen(script);
}

// One window's web view: the page's rules and its side of the command bridge.
class Page {
 public:
  Page(webview2::Window& window, bridge::CommandHandler& handler, std::shared_ptr<EventSink> sink,
       std::wstring bridge_script, std::string download_dir)
      : window_(window),
        handler_(handler),
        sink_(std::move(sink)),
        bridge_script_(std::move(bridge_script)),
        download_dir_(std::move(download_dir)) {}

  void start(ICoreWebView2Environment* environment) {
    environment_ = com::Ptr<ICoreWebView2Environment>(environment);
    environment->AddRef();
    const HRESULT hr = environment->CreateCoreWebView2Controller(
        window_.handle(), com::handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                              IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                              [this](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                                if (FAILED(result) || !controller)
                                  fatal("Cannot create the web view (" + hex(result) + ")");
                                controller_ = com::Ptr<ICoreWebView2Controller>(controller);
                                controller->AddRef();
                                configure();
                                return S_OK;
                              })
                              .get());
    if (FAILED(hr)) fatal("Cannot create the web view (" + hex(hr) + ")");
  }

  void close() {
    sink_->close();
    if (controller_) controller_->Close();
    webview_.reset();
    controller_.reset();
  }

 private:
  // A download whose place is still to be decided; the event waits on the deferral.
  struct PendingDownload {
    com::Ptr<ICoreWebView2DownloadStartingEventArgs> args;
    com::Ptr<ICoreWebView2Deferral> deferral;
  };

  static std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
  }

  template <class Interface, class Function>
  static com::Ptr<Interface> on(REFIID iid, Function function) {
    return com::handler<Interface>(iid, std::move(function));
  }

  void configure() {
    controller_->get_CoreWebView2(webview_.put());
    if (!webview_) fatal("Cannot create the web view");
    controller_->put_Bounds(window_.web_view_bounds());
    window_.on_bounds_changed([this](RECT bounds) {
      if (controller_) controller_->put_Bounds(bounds);
    });
    apply_settings();

    EventRegistrationToken token{};
    // Runs in every document before any script of the page.
    webview_->AddScriptToExecuteOnDocumentCreated(bridge_script_.c_str(), nullptr);

    webview_->AddWebResourceRequestedFilter(L"orvanta://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    webview_->add_WebResourceRequested(
        on<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); })
            .get(),
        &token);

    webview_->add_WebMessageReceived(
        on<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return receive(args); })
            .get(),
        &token);

    webview_->add_PermissionRequested(
        on<ICoreWebView2PermissionRequestedEventHandler>(
            IID_ICoreWebView2PermissionRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              const bool own = is_own_url(com::take(uri));
              COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
              args->get_PermissionKind(&kind);
              // The user pressed "Give Control" or "Talk": microphone and camera for
              // the application's own page without a prompt; nothing for anyone else.
              const bool media = kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE ||
                                 kind == COREWEBVIEW2_PERMISSION_KIND_CAMERA;
              args->put_State(own && media ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                           : COREWEBVIEW2_PERMISSION_STATE_DENY);
              return S_OK;
            })
            .get(),
        &token);

    webview_->add_NewWindowRequested(
        on<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              // Never a second window of the application.
              args->put_Handled(TRUE);
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              open_externally(com::take(uri));
              return S_OK;
            })
            .get(),
        &token);

    webview_->add_NavigationStarting(
        on<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              const std::wstring url = com::take(uri);
              if (is_own_url(url)) return S_OK;
              // The main frame stays on the application's origin: the bridge and the
              // page's storage belong to it. A clicked link leaves for the system.
              args->put_Cancel(TRUE);
              BOOL user = FALSE;
              args->get_IsUserInitiated(&user);
              if (user) open_externally(url);
              return S_OK;
            })
            .get(),
        &token);

    webview_->add_FrameNavigationStarting(
        on<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              // Frames inside the page may show web content, never local files or other programs.
              const std::wstring scheme = scheme_of(com::take(uri));
              const bool allowed = scheme == L"http" || scheme == L"https" || scheme == L"about" ||
                                   scheme == L"blob" || scheme == L"data";
              if (!allowed) args->put_Cancel(TRUE);
              return S_OK;
            })
            .get(),
        &token);

    webview_->add_ContainsFullScreenElementChanged(
        on<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
            IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler,
            [this](ICoreWebView2* sender, IUnknown*) -> HRESULT {
              BOOL full = FALSE;
              sender->get_ContainsFullScreenElement(&full);
              window_.set_fullscreen(full != FALSE);
              return S_OK;
            })
            .get(),
        &token);

    webview_->add_ProcessFailed(
        on<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              args->get_ProcessFailedKind(&kind);
              if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                fatal("The web view's browser process ended");
              }
              // A crashed or hung page would leave an empty frameless window that
              // cannot even be closed: load it again.
              if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                  kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                sender->Reload();
              }
              return S_OK;
            })
            .get(),
        &token);

    if (auto webview4 = webview_.as<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
      webview4->add_DownloadStarting(
          on<ICoreWebView2DownloadStartingEventHandler>(
              IID_ICoreWebView2DownloadStartingEventHandler,
              [this](ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) {
                return download(sender, args);
              })
              .get(),
          &token);
    }

    if (auto webview11 = webview_.as<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
      webview11->add_ContextMenuRequested(
          on<ICoreWebView2ContextMenuRequestedEventHandler>(
              IID_ICoreWebView2ContextMenuRequestedEventHandler,
              [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                return trim_menu(args);
              })
              .get(),
          &token);
    }

    sink_->attach(&window_, webview_.get());
    webview_->Navigate(kEntryUrl);
  }

  void apply_settings() {
    com::Ptr<ICoreWebView2Settings> settings;
    webview_->get_Settings(settings.put());
    if (!settings) return;
    const char* devtools = std::getenv("ORVANTA_DEVTOOLS_PORT");
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings->put_AreDevToolsEnabled(devtools && *devtools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsBuiltInErrorPageEnabled(TRUE);
    // No reload, find, print or zoom shortcuts inside the application.
    if (auto s3 = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    if (auto s4 = settings.as<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
      s4->put_IsPasswordAutosaveEnabled(FALSE);
      s4->put_IsGeneralAutofillEnabled(FALSE);
    }
    if (auto s5 = settings.as<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5))
      s5->put_IsPinchZoomEnabled(FALSE);
    if (auto s6 = settings.as<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
      s6->put_IsSwipeNavigationEnabled(FALSE);
    }
  }

  // orvanta://localhost/<path> from the compiled asset table; GET and HEAD only.
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    com::Ptr<ICoreWebView2WebResourceRequest> request;
    args->get_Request(request.put());
    LPWSTR uri_text = nullptr;
    LPWSTR method_text = nullptr;
    request->get_Uri(&uri_text);
    request->get_Method(&method_text);
    const std::wstring uri = com::take(uri_text);
    const std::wstring method = com::take(method_text);

    com::Ptr<ICoreWebView2WebResourceResponse> response;
    if (method != L"GET" && method != L"HEAD") {
      environment_->CreateWebResourceResponse(nullptr, 405, L"Method Not Allowed", L"", response.put());
    } else if (!is_own_url(uri)) {
      environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    } else {
      std::wstring path = uri.substr(std::wcslen(kOwnOrigin));
      path = path.substr(0, path.find_first_of(L"?#"));
      // Percent-decoded, as a path key of the asset table.
      std::wstring decoded(path.size() + 1, L'\0');
      DWORD length = static_cast<DWORD>(decoded.size());
      if (SUCCEEDED(UrlUnescapeW(path.data(), decoded.data(), &length, 0))) {
        decoded.resize(length);
      } else {
        decoded = path;
      }
      const auto asset = assets::load(narrow(decoded));
      if (!asset) {
        environment_->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error", L"", response.put());
      } else {
        com::Ptr<IStream> body(
            SHCreateMemStream(asset->bytes.data(), static_cast<UINT>(asset->bytes.size())));
        const std::wstring headers =
            L"Content-Type: " + widen(asset->content_type) + L"\r\nCache-Control: no-cache";
        environment_->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(), response.put());
      }
    }
    if (response) args->put_Response(response.get());
    return S_OK;
  }

  // One message of the page's bridge script: {"kind","id",...} as JSON text.
  HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source_text = nullptr;
    args->get_Source(&source_text);
    if (!is_own_url(com::take(source_text))) return S_OK;  // only the application's own page
    LPWSTR message_text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&message_text))) return S_OK;
    const std::string message = narrow(com::take(message_text));
    const auto parsed = json::parse(message);
    if (!parsed || parsed->kind != json::Kind::Object) return S_OK;
    const json::Value* kind = parsed->find("kind");
    const json::Value* id = parsed->find("id");
    if (!kind || kind->kind != json::Kind::String || !id || id->kind != json::Kind::Number ||
        !json::is_integer_literal(id->number) || id->number.size() > 15) {
      return S_OK;
    }
    const std::string& id_text = id->number;
    auto text_of = [&](const char* key) -> std::string {
      const json::Value* value = parsed->find(key);
      return value && value->kind == json::Kind::String ? value->text : std::string();
    };

    if (kind->text == "invoke") {
      const json::Value* command = parsed->find("command");
      if (!command || command->kind != json::Kind::String) {
        return reply(id_text, false, json_string("the command name must be a string"));
      }
      const bridge::Reply result = handler_(command->text, text_of("args"));
      if (result) return reply(id_text, true, json_string(*result));
      return reply(id_text, false, json_string(result.error().message));
    }
    if (kind->text == "window") {
      const std::string operation = text_of("operation");
      if (operation == "minimize") {
        window_.minimize();
      } else if (operation == "toggleMaximize") {
        window_.toggle_maximize();
      } else if (operation == "close") {
        window_.close();
      } else if (operation == "startDragging") {
        const json::Value* clicks = parsed->find("clicks");
        const auto count = clicks && clicks->kind == json::Kind::Number
                               ? json::int32_from_literal(clicks->number)
                               : std::optional<std::int32_t>();
        window_.start_dragging(count ? *count : 0);
      }
      return reply(id_text, true, "null");
    }
    if (kind->text == "openUrl") {
      if (open_externally(widen(text_of("url")))) return reply(id_text, true, "null");
      return reply(
          id_text, false,
          json_string("refused to open the address: only http, https, mailto and tel addresses open"));
    }
    return S_OK;
  }

  HRESULT reply(const std::string& id, bool ok, const std::string& value_json) {
    const std::string message = "{\"reply\":" + id + ",\"ok\":" + (ok ? "true" : "false") + "," +
                                (ok ? "\"json\":" : "\"error\":") + value_json + "}";
    if (webview_) webview_->PostWebMessageAsJson(widen(message).c_str());
    return S_OK;
  }

  // "Save to System": a save dialog with a cleaned-up name that starts in Downloads
  // (Videos for a video); nothing is saved without the user's choice. A recording's chat
  // log that follows its video goes beside it without a second question. With an
  // unattended folder set, every download goes straight there under a free name.
  HRESULT download(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) {
    LPWSTR source = nullptr;
    sender->get_Source(&source);
    if (!is_own_url(com::take(source))) {
      args->put_Cancel(TRUE);
      return S_OK;
    }
    args->put_Handled(TRUE);  // no download bubble of the browser's own
    PendingDownload pending;
    args->GetDeferral(pending.deferral.put());
    pending.args = com::Ptr<ICoreWebView2DownloadStartingEventArgs>(args);
    args->AddRef();
    pending_downloads_.push_back(pending);
    if (!window_.post([this] { decide_downloads(); })) {
      for (const PendingDownload& left : pending_downloads_) finish(left, std::nullopt);
      pending_downloads_.clear();
    }
    return S_OK;
  }

  // One download at a time, in the order they came: the chat log that the page asks for
  // together with its video waits for the answer of the video's save dialog. The dialog's
  // own message loop runs further posted tasks, which find the queue being worked on.
  void decide_downloads() {
    if (deciding_) return;
    deciding_ = true;
    while (!pending_downloads_.empty()) {
      const PendingDownload next = pending_downloads_.front();
      pending_downloads_.pop_front();
      decide(next);
    }
    deciding_ = false;
  }

  void decide(const PendingDownload& download) {
    LPWSTR proposed = nullptr;
    download.args->get_ResultFilePath(&proposed);
    const std::wstring path = com::take(proposed);
    const std::string suggested = sanitize_file_name(split_path(path).name);
    if (const auto beside =
            chat_log_pairing_.place_chat_log(suggested, ChatLogPairing::Clock::now(), file_exists)) {
      finish(download, widen(join_path(beside->folder, beside->name)));
      return;
    }
    const bool video = is_video_download(mime_type_of(download.args.get()), suggested);
    const auto target = download_dir_.empty()
                            ? ask_save_path(window_.handle(), suggested, dialog_folder(video))
                            : unattended_path(download_dir_, suggested);
    finish(download, target);
    if (target && video)
      chat_log_pairing_.video_saved(suggested, split_path(*target), ChatLogPairing::Clock::now());
  }

  // Saves to `target`, or cancels the download without one.
  static void finish(const PendingDownload& download, const std::optional<std::wstring>& target) {
    if (target) {
      download.args->put_ResultFilePath(target->c_str());
    } else {
      download.args->put_Cancel(TRUE);
    }
    if (download.deferral) download.deferral->Complete();
  }

  // Editing and copying only: no reload, back, save, print or inspect.
  static HRESULT trim_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    static constexpr const wchar_t* kKept[] = {L"undo",      L"redo",
                                               L"cut",       L"copy",
                                               L"paste",     L"pasteAndMatchStyle",
                                               L"selectAll", L"copyLinkLocation",
                                               L"copyImage"};
    com::Ptr<ICoreWebView2ContextMenuItemCollection> items;
    args->get_MenuItems(items.put());
    if (!items) return S_OK;
    UINT32 count = 0;
    items->get_Count(&count);
    bool any = false;
    for (UINT32 i = count; i-- > 0;) {
      com::Ptr<ICoreWebView2ContextMenuItem> item;
      items->GetValueAtIndex(i, item.put());
      if (!item) continue;
      COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
      item->get_Kind(&kind);
      if (kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) continue;
      LPWSTR name_text = nullptr;
      item->get_Name(&name_text);
      const std::wstring name = com::take(name_text);
      bool keep = false;
      for (const wchar_t* kept : kKept) keep = keep || name == kept;
      if (keep) {
        any = true;
      } else {
        items->RemoveValueAtIndex(i);
      }
    }
    if (!any) args->put_Handled(TRUE);
    return S_OK;
  }

  webview2::Window& window_;
  bridge::CommandHandler& handler_;
  std::shared_ptr<EventSink> sink_;
  const std::wstring bridge_script_;
  const std::string download_dir_;  // empty: the user is asked
  std::deque<PendingDownload> pending_downloads_;
  bool deciding_ = false;
  ChatLogPairing chat_log_pairing_;
  com::Ptr<ICoreWebView2Environment> environment_;
  com::Ptr<ICoreWebView2Controller> controller_;
  com::Ptr<ICoreWebView2> webview_;
};

}  // namespace

void fatal(std::string_view message) {
  write_stderr(message);
  if (!stderr_attached()) {
    MessageBoxW(nullptr, widen(message).c_str(), L"Orvanta", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
  std::_Exit(EXIT_FAILURE);
}

Result<void> App::request_attention(MainWindow& window, const std::string& title, const std::string& body) {
  if (GetForegroundWindow() == window.handle() && !IsIconic(window.handle())) return {};
  FLASHWINFO flash{};
  flash.cbSize = sizeof(flash);
  flash.hwnd = window.handle();
  flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  FlashWindowEx(&flash);  // returns the previous state, not success
  return window.show_notice(title, body);
}

Result<void> App::set_icon(MainWindow& window, int resource_id) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const UINT dpi = GetDpiForWindow(window.handle());
  const auto load = [&](int metric) {
    const int size = GetSystemMetricsForDpi(metric, dpi ? dpi : USER_DEFAULT_SCREEN_DPI);
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(resource_id), IMAGE_ICON, size, size, 0));
  };
  const HICON big = load(SM_CXICON);
  const HICON small = load(SM_CXSMICON);
  if (!big || !small) return Error{"Failed to load icon"};
  window.set_icons(big, small);
  return {};
}

bool EventEmitter::emit_frame(std::string text) const {
  if (!sink_) return false;
  return sink_->emit_event(bridge::kFrameCapturedEvent, json_string(text), true);
}

bool EventEmitter::emit_event(std::string_view name) const {
  if (!sink_) return false;
  return sink_->emit_event(name, "null", false);
}

Builder::Builder() {
  sink_ = std::make_shared<EventSink>();
  declare_dpi_awareness();
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) fatal("Cannot start COM on the main thread");
}

Builder::~Builder() {
  CoUninitialize();
}

int Builder::run(const Context& context) {
  const auto version = webview2::runtime_version();
  if (!version) {
    fatal("Orvanta cannot start: " + version.error().message + " (get it from " +
          std::string(kRuntimeDownload) + ")");
  }

  const std::wstring profile = full_path(context.profile_dir);
  InstanceLock lock(profile);
  if (!lock.first()) {
    lock.activate_other();
    write_stderr("Orvanta is already running with this profile; its window was brought to the front");
    return 0;
  }
  const int created = SHCreateDirectoryExW(nullptr, profile.c_str(), nullptr);
  if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS && created != ERROR_FILE_EXISTS) {
    fatal("Cannot create the data folder " + context.profile_dir);
  }

  const std::wstring script = bridge_script(context.page_settings_json);
  const HICON class_icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512));
  App app;
  std::vector<std::unique_ptr<webview2::Window>> windows;
  std::vector<std::unique_ptr<Page>> pages;
  for (const WindowConfig& config : context.windows) {
    auto window = std::make_unique<webview2::Window>(config, class_icon, class_icon);
    if (!window->ok()) fatal("Cannot create the window \"" + config.label + "\"");
    SetPropW(window->handle(), kProfileProperty, reinterpret_cast<HANDLE>(lock.tag()));
    auto page = std::make_unique<Page>(*window, handler_, sink_, script, context.download_dir);
    Page* raw = page.get();
    window->on_close([raw] { raw->close(); });
    app.windows_[config.label] = window.get();
    windows.push_back(std::move(window));
    pages.push_back(std::move(page));
  }

  if (setup_) {
    if (auto done = setup_(app); !done) fatal(done.error().message);
  }

  auto* options = new EnvironmentOptions(browser_arguments());
  const std::wstring user_data = profile + L"\\webview2";
  const HRESULT hr = webview2::create_environment(
      user_data, options,
      com::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [&pages](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(result) || !environment) {
              fatal("Orvanta cannot start: the Microsoft Edge WebView2 Runtime did not start");
            }
            for (const auto& page : pages) page->start(environment);
            return S_OK;
          })
          .get());
  options->Release();
  if (FAILED(hr)) fatal("Orvanta cannot start: the Microsoft Edge WebView2 Runtime did not start");

  for (const auto& window : windows) window->show();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  sink_->close();
  for (const auto& page : pages) page->close();
  return static_cast<int>(message.wParam);
}

}  // namespace orvanta::shell
