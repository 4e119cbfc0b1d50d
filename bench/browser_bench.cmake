# A benchmark driven by node in Chromium against the real signaling server and the
# built front end: a custom target `name` that runs the folder's run.mjs.
function(orvanta_browser_bench name comment)
  if(NOT ORVANTA_BUILD_SERVER)
    message(STATUS "signaling server not part of this build: ${name} is not available")
    return()
  endif()
  find_program(NODE_EXECUTABLE node REQUIRED)
  add_custom_target(${name}
    COMMAND ${CMAKE_COMMAND} -E env
      ORVANTA_SIGNAL_BIN=${ORVANTA_SIGNAL_BIN}
      ORVANTA_UI_DIST=${CMAKE_SOURCE_DIR}/ui/dist
      ${NODE_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/run.mjs
    DEPENDS orvanta-signal
    USES_TERMINAL
    COMMENT "${comment}")
endfunction()
