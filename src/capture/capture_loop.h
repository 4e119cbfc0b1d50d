#pragma once
// The capture loop with its display source injected, so that it runs (and is
// tested) without a window system.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/capture_state.h"
#include "capture/display_source.h"

namespace orvanta::capture {

// The pause after every iteration, whatever its outcome.
inline constexpr std::chrono::milliseconds kFramePause{41};

using DisplaySourceFactory = std::function<std::unique_ptr<DisplaySource>()>;
// Runs the job on a new thread that nobody joins; throws when no thread can be made.
using ThreadLauncher = std::function<void(std::function<void()> job)>;
void launch_detached(std::function<void()> job);

struct LoopServices {
  DisplaySourceFactory open_source;  // called on the capture thread
  ThreadLauncher launch = launch_detached;
  std::chrono::milliseconds pause = kFramePause;
};

void start_capture(CaptureState& state, FrameEmitter emit, LoopServices services);

// The body of the capture thread: enumerate once, then capture the first display
// while the flag is set and `generation` is still the current one.
void run_capture_loop(std::shared_ptr<RunningFlag> flag, std::uint64_t generation, const FrameEmitter& emit,
                      const DisplaySourceFactory& open_source, std::chrono::milliseconds pause);

}  // namespace orvanta::capture
