#pragma once
// The WebView2 runtime as the system has it: which version is installed, and
// creating an environment on it. The SDK's loader (WebView2Loader.dll) finds the
// runtime; MinGW cannot link the loader's static library, so the DLL that ships
// beside the program is loaded by its full path (an MSVC build links it statically).
#include <string>

#include "base/result.h"
#include "shell/webview2.sdk.h"

namespace orvanta::shell::webview2 {

// A function of a loaded DLL by name, as the type it has; nullptr when missing.
template <class Function>
Function function_of(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The installed runtime's version ("131.0.2903.40"), or why there is none.
Result<std::wstring> runtime_version();

HRESULT create_environment(const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace orvanta::shell::webview2
