# libFuzzer targets for the parsers of untrusted input. Each is built by clang
# (the rest of the project may build with g++) with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs for a few seconds in the suite over its
# committed seeds; new finds are kept in the build folder. Each run prints its
# executions (stat::number_of_executed_units).
find_program(CLANGXX_FUZZ NAMES clang++ clang++-14 REQUIRED)

# orvanta_fuzz_target(<test name> <binary name> <seconds> <max input length>
#                     SEEDS <dir> SOURCES <files...> [INCLUDES <dirs...>] [LIBS <flags...>])
function(orvanta_fuzz_target test_name bin_name seconds max_len)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;INCLUDES;LIBS" ${ARGN})
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${bin_name}_fuzzer)
  list(APPEND F_INCLUDES ${CMAKE_SOURCE_DIR}/tests)
  list(TRANSFORM F_INCLUDES PREPEND "-I")
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${CLANGXX_FUZZ} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            ${F_INCLUDES} -MD -MF ${bin}.d ${F_SOURCES} ${F_LIBS} -o ${bin}
    DEPENDS ${F_SOURCES}
    DEPFILE ${bin}.d
    COMMENT "Building the ${bin_name} fuzz target with clang"
    VERBATIM)
  add_custom_target(orvanta_${bin_name}_fuzz ALL DEPENDS ${bin})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus/${bin_name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${test_name}
           COMMAND ${bin} -max_total_time=${seconds} -max_len=${max_len} -timeout=10 -rss_limit_mb=2048
                   -print_final_stats=1 ${corpus} ${F_SEEDS})
  set_tests_properties(${test_name} PROPERTIES TIMEOUT 120)
endfunction()
