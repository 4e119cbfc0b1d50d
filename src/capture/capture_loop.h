#pragma once
// The body of the capture thread that start_capture launches.
#include <chrono>
#include <cstdint>
#include <memory>

#include "capture/capture_state.h"

namespace orvanta::capture {

// Enumerates once, then captures the first display while the flag is set and
// `generation` is still the current one.
void run_capture_loop(std::shared_ptr<RunningFlag> flag, std::uint64_t generation, const FrameEmitter& emit,
                      const LoopServices& services);

}  // namespace orvanta::capture
