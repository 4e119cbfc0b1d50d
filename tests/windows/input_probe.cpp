// Moves the pointer through the input adapter, for a check from the X side:
//   orvanta_windows_input_probe X Y
#include <cstdio>
#include <cstdlib>

#include "platform/windows/windows.input.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: orvanta_windows_input_probe X Y\n", stderr);
    return 2;
  }
  auto injector = orvanta::windows::create_injector();
  if (!injector) return 1;
  (*injector)->move_pointer(std::atoi(argv[1]), std::atoi(argv[2]));
  return 0;
}
