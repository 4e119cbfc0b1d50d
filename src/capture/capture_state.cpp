// Placeholder until the X11 capture issue lands.
#include "capture/capture_state.h"

namespace orvanta {
void start_capture(CaptureState&, FrameEmitter) {}
void stop_capture(CaptureState& state) {
  std::lock_guard lock(state.running->mutex);
  state.running->running = false;
}
}  // namespace orvanta
