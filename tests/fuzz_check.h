#pragma once
// What every fuzz target does when the code under test breaks a promise: say
// which, and abort so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

namespace orvanta::fuzz {

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

}  // namespace orvanta::fuzz
