# Test files run by node's test runner, one ctest entry each: <tier>.<name> for
# <name>.test.mjs.
find_program(NODE_EXECUTABLE node REQUIRED)

# orvanta_node_test(<tier> <file> [WORKING_DIRECTORY <dir>] [TIMEOUT <seconds>]
#                   [ENVIRONMENT <name=value>...] [PROPERTIES <property> <value>...])
# The working directory defaults to the file's folder, the timeout to 600 seconds.
function(orvanta_node_test tier file)
  cmake_parse_arguments(T "" "WORKING_DIRECTORY;TIMEOUT" "ENVIRONMENT;PROPERTIES" ${ARGN})
  get_filename_component(name "${file}" NAME)
  string(REGEX REPLACE "\\.test\\.mjs$" "" name "${name}")
  if(NOT T_WORKING_DIRECTORY)
    get_filename_component(T_WORKING_DIRECTORY "${file}" DIRECTORY)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${tier}.${name}
           COMMAND "${NODE_EXECUTABLE}" --test --test-concurrency=1 "${file}"
           WORKING_DIRECTORY "${T_WORKING_DIRECTORY}")
  set_tests_properties(${tier}.${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENVIRONMENT}" ${T_PROPERTIES})
endfunction()

# orvanta_node_test_files(<variable>): the calling folder's *.test.mjs files, in name order.
function(orvanta_node_test_files out)
  file(GLOB files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.test.mjs")
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# orvanta_node_test_tier(<tier> [options of orvanta_node_test]): every test file of
# the calling folder, all with the same options.
function(orvanta_node_test_tier tier)
  orvanta_node_test_files(files)
  foreach(file IN LISTS files)
    orvanta_node_test(${tier} "${file}" ${ARGN})
  endforeach()
endfunction()
