// Protocol errors on our own connections are recorded, never fatal; the errors
// of other connections still reach the handler that their owner installed.
#include <gtest/gtest.h>  // before Xlib, whose None macro breaks gtest's templates

#include <X11/Xlib.h>

#include "platform/x11/x11.capture.h"
#include "platform/x11/x11.connection.h"
#include "support/xvfb.h"

#undef None

namespace orvanta {
namespace {

int foreign_errors = 0;
int foreign_handler(Display*, XErrorEvent*) {
  ++foreign_errors;
  return 0;
}

void provoke_error(Display* display) {
  XDestroyWindow(display, 0x7fffff);  // BadWindow: no such window
}

TEST(X11Errors, OursAreTrappedTheirsGoToTheirHandler) {
  std::string error;
  const auto xvfb = testing::Xvfb::start({"640x480x24", true}, error);
  ASSERT_TRUE(xvfb) << error;
  auto ours = x11::Connection::open(xvfb->display_name().c_str());
  ASSERT_TRUE(ours);
  Display* theirs = XOpenDisplay(xvfb->display_name().c_str());
  ASSERT_NE(theirs, nullptr);

  // A toolkit installs its handler after ours, as Qt does at start-up.
  XSetErrorHandler(foreign_handler);
  for (int round = 0; round < 2; ++round) {
    provoke_error(ours->display());
    EXPECT_FALSE(ours->sync_ok()) << "round " << round;
    EXPECT_TRUE(ours->sync_ok()) << "an error is reported once";
    provoke_error(theirs);
    XSync(theirs, False);
    EXPECT_EQ(foreign_errors, round + 1);
    XSetErrorHandler(foreign_handler);  // and again, later
  }
  XCloseDisplay(theirs);
}

TEST(X11Errors, AFailedCaptureIsReportedAndTheNextOneWorks) {
  std::string error;
  const auto xvfb = testing::Xvfb::start({"640x480x24", true}, error);
  ASSERT_TRUE(xvfb) << error;
  for (const bool shared : {true, false}) {
    auto source = x11::create_display_source(xvfb->display_name().c_str(), {shared});
    ASSERT_TRUE(source);
    const auto displays = source->enumerate();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].width, 640);
    EXPECT_EQ(displays[0].height, 480);
    capture::DisplayInfo gone = displays[0];
    gone.x = 600;  // reaches past the screen's edge, as after a display was removed
    EXPECT_FALSE(source->capture(gone)) << (shared ? "shared memory" : "plain read");
    const auto picture = source->capture(displays[0]);
    ASSERT_TRUE(picture) << (shared ? "shared memory" : "plain read");
    EXPECT_EQ(picture->width, 640);
    EXPECT_EQ(picture->height, 480);
  }
}

}  // namespace
}  // namespace orvanta
