// The application's start_capture: the loop on this platform's display source.
#include "capture/capture_state.h"

#include "capture/capture_loop.h"
#include "capture/display_source.h"

namespace orvanta {

void start_capture(CaptureState& state, FrameEmitter emit) {
  capture::start_capture(state, std::move(emit),
                         capture::LoopServices{.open_source = capture::create_platform_display_source});
}

}  // namespace orvanta
