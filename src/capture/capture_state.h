#pragma once
// The native screen-capture service behind start_capture / stop_capture.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvanta {

namespace capture {
// The shared `running` flag: the capture thread keeps its own reference while it runs.
struct RunningFlag {
  std::mutex mutex;
  bool running = false;
};
}  // namespace capture

struct CaptureState {
  std::shared_ptr<capture::RunningFlag> running = std::make_shared<capture::RunningFlag>();
};

// Called from the capture thread with one frame's Base64 JPEG text; returns false
// when the shell refused the event (the frame is then dropped).
using FrameEmitter = std::function<bool(std::string frame_text)>;

// Starts the loop on a detached thread unless one runs; does not wait for a frame.
void start_capture(CaptureState& state, FrameEmitter emit);
// Clears the flag; does not wait for the loop to end.
void stop_capture(CaptureState& state);

}  // namespace orvanta
