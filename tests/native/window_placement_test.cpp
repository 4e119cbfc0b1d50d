// Where a window reopens: its last size, and its last position only when it can
// still be grabbed on one of the current screens.
#include "shell/placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvanta::shell {
namespace {

const std::vector<Rect> kOneScreen = {{0, 0, 1920, 1080}};
const std::vector<Rect> kTwoScreens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};

struct PlacementCase {
  Rect saved;
  std::vector<Rect> screens;
  Placement expected;
};

class PlaceWindowTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlaceWindowTest, KeepsWhatStillFits) {
  const Placement got = place_window(GetParam().saved, GetParam().screens, 920, 550);
  const Placement& want = GetParam().expected;
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.has_position, want.has_position);
  if (want.has_position) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PlaceWindowTest,
                         ::testing::Values(
                             // on the screen: size and position back
                             PlacementCase{{200, 150, 1100, 700}, kOneScreen, {1100, 700, true, 200, 150}},
                             // on the second screen while it is there
                             PlacementCase{{2100, 100, 1000, 700}, kTwoScreens, {1000, 700, true, 2100, 100}},
                             // the second screen is gone: the size stays, the system places the window
                             PlacementCase{{2100, 100, 1000, 700}, kOneScreen, {1000, 700, false}},
                             // far off every screen
                             PlacementCase{{-5000, -3000, 960, 640}, kTwoScreens, {960, 640, false}},
                             // only the bottom lies on the screen: the title band cannot be grabbed
                             PlacementCase{{100, -600, 960, 640}, kOneScreen, {960, 640, false}},
                             // mostly off to the left, but enough of the band is on the screen
                             PlacementCase{{-800, 100, 960, 640}, kOneScreen, {960, 640, true, -800, 100}},
                             // never below the minimum, never larger than the largest screen
                             PlacementCase{{10, 10, 300, 200}, kOneScreen, {920, 550, true, 10, 10}},
                             PlacementCase{{0, 0, 4000, 3000}, kOneScreen, {1920, 1080, true, 0, 0}}));

}  // namespace
}  // namespace orvanta::shell
