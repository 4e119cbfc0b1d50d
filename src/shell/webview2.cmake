# The window shell on WebView2. Its SDK (headers and the loader) is the NuGet package
# Microsoft.Web.WebView2, restored by the .NET SDK into the build folder at configure
# time, or taken from ORVANTA_WEBVIEW2_SDK_DIR (an unpacked package) when set.
set(ORVANTA_WEBVIEW2_VERSION 1.0.2903.40 CACHE STRING "Version of the Microsoft.Web.WebView2 package")
set(ORVANTA_WEBVIEW2_SDK_DIR "" CACHE PATH "An unpacked Microsoft.Web.WebView2 package (default: restored here)")
set(sdk "${ORVANTA_WEBVIEW2_SDK_DIR}")
if(NOT sdk)
  set(packages "${CMAKE_BINARY_DIR}/nuget")
  set(sdk "${packages}/microsoft.web.webview2/${ORVANTA_WEBVIEW2_VERSION}")
  if(NOT EXISTS "${sdk}/build/native/include/WebView2.h")
    find_program(DOTNET dotnet REQUIRED)
    set(project_dir "${CMAKE_BINARY_DIR}/webview2-restore")
    configure_file("${CMAKE_CURRENT_SOURCE_DIR}/webview2-restore.csproj.in" "${project_dir}/restore.csproj" @ONLY)
    message(STATUS "Restoring Microsoft.Web.WebView2 ${ORVANTA_WEBVIEW2_VERSION} from NuGet")
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
              DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 "${DOTNET}" restore "${project_dir}/restore.csproj" --packages "${packages}" --verbosity quiet
      RESULT_VARIABLE restored
      OUTPUT_VARIABLE restore_log ERROR_VARIABLE restore_log)
    if(NOT restored EQUAL 0 OR NOT EXISTS "${sdk}/build/native/include/WebView2.h")
      message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 failed:\n${restore_log}")
    endif()
  endif()
endif()
set(sdk_include "${sdk}/build/native/include")
file(STRINGS "${sdk_include}/WebView2EnvironmentOptions.h" target_line
     REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
string(REGEX MATCH "L\"[0-9.]+\"" target_version "${target_line}")
if(NOT target_version)
  message(FATAL_ERROR "No CORE_WEBVIEW_TARGET_PRODUCT_VERSION in ${sdk_include}")
endif()

# The bridge's scripts, compiled in.
set(bridge_js_sources)
foreach(script IN ITEMS bridge_core webview2.bridge)
  string(REPLACE "." "_" symbol "orvanta_${script}_js")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND orvanta_asset_gen --embed "${CMAKE_CURRENT_SOURCE_DIR}/${script}.js" "${symbol}" "${out}"
    DEPENDS orvanta_asset_gen "${CMAKE_CURRENT_SOURCE_DIR}/${script}.js"
    VERBATIM)
  list(APPEND bridge_js_sources "${out}")
endforeach()

# The clipboard's text and the desktop notification, libraries of their own so that
# the windows tier tests them without a web view.
add_library(orvanta_shell_clipboard STATIC clipboard.h webview2.clipboard.cpp)
target_link_libraries(orvanta_shell_clipboard PUBLIC orvanta_base PRIVATE orvanta_warnings user32)
add_library(orvanta_shell_notice STATIC webview2.notice.h webview2.notice.cpp)
target_link_libraries(orvanta_shell_notice PUBLIC orvanta_base PRIVATE orvanta_warnings shell32 user32)

add_library(orvanta_shell STATIC
  context.h
  builder_base.h webview2.shell.h webview2.shell.cpp
  webview2.window.h webview2.window.cpp
  webview2.loader.h webview2.loader.cpp
  webview2.com.h webview2.sdk.h
  ${bridge_js_sources})
# The SDK's header is not warning-clean: include it as a system header.
target_include_directories(orvanta_shell SYSTEM PRIVATE "${sdk_include}")
target_compile_definitions(orvanta_shell PRIVATE ORVANTA_WEBVIEW2_TARGET_VERSION=${target_version})
target_link_libraries(orvanta_shell
  PUBLIC orvanta_bridge_reply orvanta_shell_clipboard
  PRIVATE orvanta_bridge orvanta_assets orvanta_shell_policy orvanta_shell_notice orvanta_warnings
          ole32 oleaut32 uuid shlwapi shell32 comdlg32 user32 gdi32 shcore)

set(loader_dir "${sdk}/build/native/x64")
if(MSVC)
  # MSVC links the loader into the program.
  target_compile_definitions(orvanta_shell PRIVATE ORVANTA_WEBVIEW2_STATIC_LOADER)
  target_link_libraries(orvanta_shell PRIVATE "${loader_dir}/WebView2LoaderStatic.lib" version)
else()
  # MinGW cannot link the MSVC-built static loader: the loader DLL goes beside the
  # program, which loads it from there only.
  target_include_directories(orvanta_shell SYSTEM PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/compat")
  set(ORVANTA_WEBVIEW2_LOADER_DLL "${loader_dir}/WebView2Loader.dll" CACHE INTERNAL "WebView2 loader beside the program")
endif()
