// The pointer as the shell hands it to the frames: changes that arrive between two frames
// reach them one frame at a time, so that no click merges into another and each press is seen
// where it was made.
#include <string>
#include <vector>

#include "gui/shell/key_state.hpp"
#include "gui_support.hpp"

namespace zembrix::testing {
namespace {

using gui::shell::PointerTrail;
using Point = PointerTrail::Point;

struct Change {
    bool move;
    Point at;
    bool pressed;  // of the primary button, when not a move
};

Change move(float x, float y) {
    return {true, {x, y}, false};
}
Change press() {
    return {false, {}, true};
}
Change release() {
    return {false, {}, false};
}

// What one frame sees: "x,y down" or "x,y up".
std::string seen(const PointerTrail& trail) {
    const Point at = trail.position();
    return std::to_string(static_cast<int>(at.x)) + "," + std::to_string(static_cast<int>(at.y)) +
           (trail.down(0) ? " down" : " up");
}

TEST(PointerTrail, ChangesBetweenTwoFramesReachTheFramesInTurn) {
    struct Case {
        std::string what;
        std::vector<Change> changes;      // all before the first frame
        std::vector<std::string> frames;  // what each frame sees until nothing waits
    };
    const std::vector<Case> cases = {
        {"a move alone", {move(10, 10), move(20, 30)}, {"20,30 up"}},
        {"a click", {move(10, 10), press(), release()}, {"10,10 down", "10,10 up"}},
        {"a click, then a move away",
         {move(10, 10), press(), release(), move(50, 50)},
         {"10,10 down", "10,10 up", "50,50 up"}},
        {"two clicks in two places",
         {move(10, 10), press(), release(), move(50, 50), press(), release()},
         {"10,10 down", "10,10 up", "50,50 down", "50,50 up"}},
        {"a press, a drag and its release",
         {move(10, 10), press(), move(30, 10), move(40, 10), release()},
         {"10,10 down", "40,10 up"}},
        {"a release, then a press again before a frame",
         {move(10, 10), press(), release(), press()},
         {"10,10 down", "10,10 up", "10,10 down"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointerTrail trail;
        for (const Change& change : c.changes) {
            if (change.move)
                trail.move(change.at);
            else
                trail.button(0, change.pressed);
        }
        std::vector<std::string> frames{seen(trail)};
        while (trail.frame_done()) frames.push_back(seen(trail));
        EXPECT_EQ(frames, c.frames);
    }
}

TEST(PointerTrail, AButtonHeldOverFramesIsLetGoAtOnce) {
    PointerTrail trail;
    trail.move({10, 10});
    trail.button(0, true);
    EXPECT_FALSE(trail.frame_done());
    EXPECT_FALSE(trail.frame_done());
    trail.button(0, false);  // a frame has seen the press: nothing waits
    EXPECT_FALSE(trail.down(0));
    EXPECT_FALSE(trail.frame_done());
}

const WidgetRecord* field(const Harness& h, std::string_view name) {
    for (const WidgetRecord& w : h.drawn().widgets)
        if (w.kind == WidgetKind::TextEdit && w.name == name) return &w;
    return nullptr;
}

// A click on a tile and one into a field come faster than the window draws (a busy machine):
// a frame sees the tile pressed, and the tile's release and the whole click into the field
// arrive before the next. The second click still starts the field's editing: held down over
// both frames, it would read as the first press dragged there.
TEST(PointerTrail, TheSecondOfTwoQuickClicksReachesItsWidget) {
    Harness h;
    h.frames(2);
    const WidgetRecord* tile = h.find(WidgetKind::Button, "⤓  Comprimir");
    const WidgetRecord* input = field(h, "Entrada");
    ASSERT_TRUE(tile != nullptr && input != nullptr);
    const ImVec2 on_tile = tile->rect.GetCenter();
    const ImVec2 on_field = input->rect.GetCenter();

    PointerTrail trail;
    ImGuiIO& io = ImGui::GetIO();
    const auto apply = [&] {
        io.MousePos = ImVec2(trail.position().x, trail.position().y);
        io.MouseDown[0] = trail.down(0);
    };
    trail.move({on_tile.x, on_tile.y});
    trail.button(0, true);
    apply();
    h.frame();
    trail.frame_done();
    trail.button(0, false);
    trail.move({on_field.x, on_field.y});
    trail.button(0, true);
    trail.button(0, false);
    apply();
    h.frame();
    for (int i = 0; i < 8 && trail.frame_done(); ++i) {
        apply();
        h.frame();
    }
    h.frame();
    input = field(h, "Entrada");
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->selected) << "the field is not being edited";
}

}  // namespace
}  // namespace zembrix::testing
