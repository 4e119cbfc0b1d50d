# The windows tier's executables, built by the Windows build. GoogleTest comes from
# Debian's source package (libgtest-dev ships it under /usr/src/googletest).
set(ORVANTA_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest source tree for the Windows build")
if(NOT TARGET gtest)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)  # GoogleTest's Win32 threads
  add_subdirectory("${ORVANTA_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()

# Paths of the build machine, as Wine's Z: drive shows them to the tests.
if(CMAKE_CROSSCOMPILING)
  set(drive "Z:")
else()
  set(drive "")
endif()

# The core's unit tests, the same sources as the native tier's.
set(native "${PROJECT_SOURCE_DIR}/tests/native")
add_executable(orvanta_windows_core_tests
  "${native}/json_reader_test.cpp"
  "${native}/command_decoding_test.cpp"
  "${native}/input_core_test.cpp"
  "${native}/assets_test.cpp"
  "${native}/shell_policy_test.cpp"
  "${native}/icon_test.cpp")
target_link_libraries(orvanta_windows_core_tests PRIVATE orvanta_warnings
  orvanta_bridge orvanta_input orvanta_capture orvanta_assets orvanta_shell_policy orvanta_icon gtest gtest_main)
target_compile_definitions(orvanta_windows_core_tests PRIVATE
  ORVANTA_UI_DIST="${drive}${ORVANTA_UI_DIST}" ORVANTA_WINDOWS_ICON="${drive}${ORVANTA_WINDOWS_ICON}")
add_dependencies(orvanta_windows_core_tests orvanta_windows_icon)

# The adapters on the display: a window of the test's own receives the injected
# input; a picture of the test's own is captured and decoded again.
add_library(orvanta_windows_test_support STATIC support/witness.cpp support/wic_decode.cpp)
target_include_directories(orvanta_windows_test_support PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(orvanta_windows_test_support PUBLIC orvanta_base PRIVATE orvanta_warnings
  windowscodecs ole32 user32 gdi32)

add_executable(orvanta_windows_input_tests input_test.cpp)
target_link_libraries(orvanta_windows_input_tests PRIVATE orvanta_warnings orvanta_platform_windows orvanta_input
  orvanta_windows_test_support gtest gtest_main)

add_executable(orvanta_windows_capture_tests capture_test.cpp)
target_link_libraries(orvanta_windows_capture_tests PRIVATE orvanta_warnings orvanta_platform_windows
  orvanta_capture orvanta_windows_test_support gtest gtest_main)

add_executable(orvanta_windows_notice_tests notice_test.cpp)
target_link_libraries(orvanta_windows_notice_tests PRIVATE orvanta_warnings orvanta_shell_notice gtest gtest_main)

# Moves the pointer through the adapter, for the X side to read back.
add_executable(orvanta_windows_input_probe input_probe.cpp)
target_link_libraries(orvanta_windows_input_probe PRIVATE orvanta_warnings orvanta_platform_windows)

# The clipboard's text against what other programs see; it starts itself again as
# the other program whose change the watcher must see.
add_executable(orvanta_windows_clipboard_tests clipboard_test.cpp)
target_link_libraries(orvanta_windows_clipboard_tests PRIVATE orvanta_warnings orvanta_shell_clipboard user32 gtest)
