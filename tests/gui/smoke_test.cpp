// The window's first frames, headless.
#include "harness.hpp"

namespace zembrix::testing {
namespace {

// Two frames are drawn before looking, and each of the three named Frame widgets must then be
// found among the recorded widgets.
TEST(WindowFrames, DrawTheThreePanels) {
    Harness h;
    h.frames(2);
    EXPECT_NE(h.find(gui::ui::WidgetKind::Frame, "top-panel"), nullptr);
    EXPECT_NE(h.find(gui::ui::WidgetKind::Frame, "bottom-panel"), nullptr);
    EXPECT_NE(h.find(gui::ui::WidgetKind::Frame, "central-panel"), nullptr);
}

}  // namespace
}  // namespace zembrix::testing
