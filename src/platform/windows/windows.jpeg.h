#pragma once
// The frame encoder on Windows: baseline JFIF JPEG at quality 75 by the Windows
// Imaging Component, which every Windows has (no codec to ship).
#include <memory>

#include "capture/frame_encoder.h"

namespace orvanta::windows {

inline constexpr float kJpegQuality = 0.75f;  // WIC's scale of 0 to 1

// An encoder for the calling thread (it joins the thread's COM apartment), or
// nullptr when the imaging component is unavailable.
std::unique_ptr<capture::FrameEncoder> make_jpeg_encoder();

}  // namespace orvanta::windows
