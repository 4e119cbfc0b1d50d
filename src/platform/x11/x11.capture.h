#pragma once
// Screen capture on an X display: RandR monitors, MIT-SHM image reads (plain
// GetImage where shared memory is unavailable).
#include <memory>

#include "capture/display_source.h"

namespace orvanta::x11 {

struct CaptureOptions {
  bool use_shared_memory = true;  // false: always the plain image read
};

// nullptr (the DISPLAY variable) or an explicit display name; nullptr when the
// display cannot be opened.
std::unique_ptr<capture::DisplaySource> create_display_source(const char* display_name,
                                                              CaptureOptions options = {});

}  // namespace orvanta::x11
