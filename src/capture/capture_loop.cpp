#include "capture/capture_loop.h"

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "capture/frame_encoder.h"

namespace orvanta::capture {
namespace {

// Call with flag.mutex held.
bool is_current(const RunningFlag& flag, std::uint64_t generation) {
  return flag.running && flag.generation == generation;
}

bool still_current(RunningFlag& flag, std::uint64_t generation) {
  std::lock_guard lock(flag.mutex);
  return is_current(flag, generation);
}

// The rest of one iteration: encoding, Base64, emission. A failed encoding emits nothing.
void encode_and_emit(FrameEncoder& encoder, const Picture& picture, const FrameEmitter& emit) {
  const auto frame = encoder.encode(picture);
  if (frame.empty()) return;
  // A refused event just drops the frame.
  (void)emit(base64_encode(frame));
}

}  // namespace

void launch_detached(std::function<void()> job) {
  // Detached: the process may end while a loop runs, and nothing waits for it.
  std::thread(std::move(job)).detach();
}

void run_capture_loop(std::shared_ptr<RunningFlag> flag, std::uint64_t generation, const FrameEmitter& emit,
                      const LoopServices& services) {
  // A loop from before a quick stop-and-start may still be in its last
  // iteration: wait for it, so that only one loop ever captures.
  {
    std::unique_lock lock(flag->mutex);
    flag->changed.wait(lock, [&] { return !flag->loop_active || !is_current(*flag, generation); });
    if (!is_current(*flag, generation)) return;
    flag->loop_active = true;
  }
  struct SlotRelease {
    RunningFlag& flag;
    ~SlotRelease() {
      {
        std::lock_guard lock(flag.mutex);
        flag.loop_active = false;
      }
      flag.changed.notify_all();
    }
  } release{*flag};

  std::unique_ptr<DisplaySource> source;
  std::vector<DisplayInfo> displays;
  try {
    if (services.open_source) source = services.open_source();
    if (source) displays = source->enumerate();
  } catch (const std::exception&) {
    displays.clear();
  }
  // No display: the thread ends and the flag stays set (the stalled state that
  // only stop_capture leaves).
  if (displays.empty()) return;
  const DisplayInfo display = displays.front();

  std::unique_ptr<FrameEncoder> encoder;
  try {
    if (services.open_encoder) encoder = services.open_encoder();
  } catch (const std::exception&) {
    encoder.reset();
  }
  // Without an encoder the loop still runs (and stops) as usual, emitting nothing.
  while (still_current(*flag, generation)) {
    try {
      if (encoder) {
        if (const auto picture = source->capture(display)) encode_and_emit(*encoder, *picture, emit);
      }
    } catch (const std::exception&) {
      // A failed iteration (out of memory, an emitter that threw) is a dropped frame.
    }
    std::this_thread::sleep_for(services.pause);
  }
}

}  // namespace orvanta::capture

namespace orvanta {

void start_capture(CaptureState& state, FrameEmitter emit) {
  using namespace capture;
  std::shared_ptr<RunningFlag> flag = state.running;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(flag->mutex);
    if (flag->running) return;
    flag->running = true;
    generation = ++flag->generation;
  }
  flag->changed.notify_all();
  try {
    state.services.launch([flag, generation, emit = std::move(emit), services = state.services]() mutable {
      run_capture_loop(std::move(flag), generation, emit, services);
    });
  } catch (const std::exception& error) {
    {
      std::lock_guard lock(flag->mutex);
      if (flag->generation == generation) flag->running = false;
    }
    std::fprintf(stderr, "orvanta: could not start the screen capture thread: %s\n", error.what());
  }
}

void stop_capture(CaptureState& state) {
  {
    std::lock_guard lock(state.running->mutex);
    state.running->running = false;
  }
  state.running->changed.notify_all();
}

}  // namespace orvanta
