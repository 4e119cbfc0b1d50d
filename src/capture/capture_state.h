#pragma once
// The native screen-capture service behind start_capture / stop_capture. The
// platform's display source and the frame encoder come in as factories, so the
// service runs (and is tested) without a window system.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capture/display_source.h"
#include "capture/frame_encoder.h"

namespace orvanta {

namespace capture {

// The shared `running` flag: the capture thread keeps its own reference while it runs.
struct RunningFlag {
  std::mutex mutex;
  bool running = false;
  // Guarded by `mutex`. Every start takes the next number; a loop keeps capturing
  // only while the flag is set and the number is still its own, so a loop left
  // over from before a quick stop-and-start retires instead of running beside
  // the new one.
  std::uint64_t generation = 0;
  // Guarded by `mutex`: set while a capture loop owns the display. A new loop
  // waits until the previous one has finished its last iteration; a loop that is
  // no longer current while it waits leaves at once instead of queueing behind it.
  bool loop_active = false;
  // Notified whenever `running`, `generation` or `loop_active` changes.
  std::condition_variable changed;
};

// The pause after every iteration, whatever its outcome.
inline constexpr std::chrono::milliseconds kFramePause{41};

// Called on the capture thread; nullptr when there is no display to capture.
using DisplaySourceFactory = std::function<std::unique_ptr<DisplaySource>()>;
// Runs the job on a new thread that nobody joins; throws when no thread can be made.
using ThreadLauncher = std::function<void(std::function<void()> job)>;
void launch_detached(std::function<void()> job);

struct LoopServices {
  DisplaySourceFactory open_source;
  FrameEncoderFactory open_encoder;
  ThreadLauncher launch = launch_detached;
  std::chrono::milliseconds pause = kFramePause;
};

}  // namespace capture

// Called from the capture thread with one frame's Base64 JPEG text; returns false
// when the shell refused the event (the frame is then dropped).
using FrameEmitter = std::function<bool(std::string frame_text)>;

struct CaptureState {
  capture::LoopServices services;
  std::shared_ptr<capture::RunningFlag> running = std::make_shared<capture::RunningFlag>();
};

// Starts the loop on a detached thread unless one runs; does not wait for a frame.
// If the thread cannot be created the flag is cleared again (and the reason
// written to standard error), so a later start can succeed.
void start_capture(CaptureState& state, FrameEmitter emit);
// Clears the flag; does not wait for the loop to end.
void stop_capture(CaptureState& state);

}  // namespace orvanta
