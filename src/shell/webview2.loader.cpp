#include "shell/webview2.loader.h"

#include <string>

namespace orvanta::shell::webview2 {
namespace {

#if defined(ORVANTA_WEBVIEW2_STATIC_LOADER)

HRESULT get_version(LPWSTR* version) {
  return GetAvailableCoreWebView2BrowserVersionString(nullptr, version);
}
HRESULT create(PCWSTR folder, ICoreWebView2EnvironmentOptions* options,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, folder, options, handler);
}
Result<void> load() {
  return {};
}

#else

using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
GetVersion g_get_version = nullptr;
Create g_create = nullptr;

Result<void> load() {
  if (g_get_version && g_create) return {};
  // Only the program's own folder: never a DLL of that name from the current
  // folder or the PATH.
  HMODULE loader = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (!loader) return Error{"WebView2Loader.dll is missing beside the program"};
  g_get_version = function_of<GetVersion>(loader, "GetAvailableCoreWebView2BrowserVersionString");
  g_create = function_of<Create>(loader, "CreateCoreWebView2EnvironmentWithOptions");
  if (!g_get_version || !g_create)
    return Error{"WebView2Loader.dll beside the program is not a WebView2 loader"};
  return {};
}
HRESULT get_version(LPWSTR* version) {
  return g_get_version(nullptr, version);
}
HRESULT create(PCWSTR folder, ICoreWebView2EnvironmentOptions* options,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return g_create(nullptr, folder, options, handler);
}

#endif

}  // namespace

Result<std::wstring> runtime_version() {
  if (auto loaded = load(); !loaded) return loaded.error();
  LPWSTR version = nullptr;
  const HRESULT hr = get_version(&version);
  std::wstring text = version ? version : L"";
  if (version) CoTaskMemFree(version);
  if (FAILED(hr) || text.empty()) return Error{"the Microsoft Edge WebView2 Runtime is not installed"};
  return text;
}

HRESULT create_environment(const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!load()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  return create(user_data_folder.c_str(), options, handler);
}

}  // namespace orvanta::shell::webview2
