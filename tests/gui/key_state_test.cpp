// Which keys the window's input method sees and which reach the toolkit as keys, that no key
// stays down in the toolkit when editing starts or ends while it is held, that a chord typed
// within one frame reaches that frame with its modifier, and that a key typed twice between two
// frames reaches the frames twice.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/shell/key_state.hpp"

namespace zembrix::gui::shell {
namespace {

// Hardware keycodes of a common PC keyboard; only their being distinct matters.
constexpr std::size_t kReturn = 36;
constexpr std::size_t kA = 38;
constexpr std::size_t kDeadAcute = 48;
constexpr std::size_t kSpace = 65;
constexpr std::size_t kBeyond = 600;  // a code ImGui has no room for

struct Step {
    std::size_t code;
    bool pressed;
    bool editing;
};

struct Case {
    std::string what;
    std::vector<Step> steps;
    std::string toolkit;       // what reached the toolkit, "+code" for a press, "-code" a release
    std::string input_method;  // what the input method was offered
};

// An input method that takes printable and dead keys as text and leaves the others; some
// take the releases of what they took, others let them through.
bool takes(std::size_t code) {
    return code == kA || code == kSpace || code == kDeadAcute;
}

std::string event(std::size_t code, bool pressed) {
    return (pressed ? "+" : "-") + std::to_string(code) + " ";
}

TEST(KeyRouting, KeysReachTheInputMethodOnlyWhileEditingAndReleasesFollowTheirPress) {
    const std::vector<Case> cases = {
        {"Space while not editing is a key",
         {{kSpace, true, false}, {kSpace, false, false}},
         "+65 -65 ",
         ""},
        {"a printable key while editing is text",
         {{kA, true, true}, {kA, false, true}},
         "",
         "+38 -38 "},
        {"Return while editing is a key",
         {{kReturn, true, true}, {kReturn, false, true}},
         "+36 -36 ",
         "+36 -36 "},
        {"pressed while editing, released after it",
         {{kA, true, true}, {kA, false, false}},
         "",
         "+38 -38 "},
        {"pressed before editing (the Return that starts it), released while editing",
         {{kReturn, true, false}, {kReturn, false, true}},
         "+36 -36 ",
         "-36 "},
        {"a dead key and the letter it marks",
         {{kDeadAcute, true, true}, {kDeadAcute, false, true}, {kA, true, true}, {kA, false, true}},
         "",
         "+48 -48 +38 -38 "},
        {"a code beyond ImGui's keys",
         {{kBeyond, true, false}, {kBeyond, false, false}},
         "+600 -600 ",
         ""},
    };
    for (const bool takes_releases : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what + (takes_releases ? "" : ", releases let through"));
            KeyRouting routing;
            KeptPresses<KeyRouting::kKeys> kept;
            bool down[KeyRouting::kKeys] = {};
            std::string toolkit;
            std::string input_method;
            for (const Step& s : c.steps) {
                const bool to_toolkit = routing.route(s.code, s.pressed, s.editing, [&] {
                    input_method += event(s.code, s.pressed);
                    return takes(s.code) && (s.pressed || takes_releases);
                });
                if (to_toolkit) {
                    // A release the toolkit never saw pressed is harmless; only record those
                    // that matter to it.
                    if (s.pressed || s.code >= KeyRouting::kKeys || down[s.code])
                        toolkit += event(s.code, s.pressed);
                    kept.change(down, s.code, s.pressed);
                }
                kept.frame_done(down);  // a frame between any two events
            }
            EXPECT_EQ(toolkit, c.toolkit);
            EXPECT_EQ(input_method, c.input_method);
            for (std::size_t code = 0; code < KeyRouting::kKeys; ++code)
                EXPECT_FALSE(down[code]) << "key " << code << " stuck down";
        }
    }
}

TEST(KeyRouting, LosingTheKeyboardForgetsHeldKeys) {
    KeyRouting routing;
    const auto never = [] { return false; };
    ASSERT_TRUE(routing.route(kA, true, true, never));  // declined by the method: a key
    routing.clear();
    // Its release comes while editing, to a method that takes it: nothing is held any more.
    EXPECT_FALSE(routing.route(kA, false, true, [] { return true; }));
}

TEST(KeptModifiers, AChordTypedWithinOneFrameReachesItWhole) {
    using M = KeptModifiers;
    const M::Held none{};
    const M::Held ctrl{true, false, false, false};
    struct Event {
        std::optional<M::Modifier> own;
        bool pressed;
        M::Held held;
    };
    struct Case {
        std::string what;
        std::vector<Event> before;  // events before the frame
        bool at_frame;              // Ctrl as the frame sees it
        std::vector<Event> after;   // events after it, before the next frame
        bool at_next_frame;
    };
    const std::vector<Case> cases = {
        {"Ctrl+Tab pressed and let go between two frames",
         {{M::Ctrl, true, none},
          {std::nullopt, true, ctrl},
          {std::nullopt, false, ctrl},
          {M::Ctrl, false, ctrl}},
         true,
         {},
         false},
        {"Ctrl held over frames, and a Tab typed with it before it is let go",
         {{M::Ctrl, true, none}},
         true,
         {{std::nullopt, true, ctrl}, {std::nullopt, false, ctrl}, {M::Ctrl, false, ctrl}},
         true},
        {"Ctrl held over frames and let go alone",
         {{M::Ctrl, true, none}},
         true,
         {{M::Ctrl, false, ctrl}},
         false},
        {"Ctrl pressed while another window had the keyboard",
         {{std::nullopt, true, ctrl}},
         true,
         {{std::nullopt, false, ctrl}},
         true},
        {"Ctrl let go while another window had the keyboard",
         {{M::Ctrl, true, none}},
         true,
         {{std::nullopt, true, none}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        M kept;
        for (const Event& e : c.before) kept.key(e.own, e.pressed, e.held);
        EXPECT_EQ(kept.down(M::Ctrl), c.at_frame);
        EXPECT_FALSE(kept.down(M::Shift));
        kept.frame_done();
        for (const Event& e : c.after) kept.key(e.own, e.pressed, e.held);
        EXPECT_EQ(kept.down(M::Ctrl), c.at_next_frame);
        kept.frame_done();
    }
}

TEST(KeptPresses, EachFrameSeesOneChangeOfAKey) {
    struct Case {
        std::string what;
        std::vector<bool> changes;  // presses and releases of one key, all before a frame
        std::string frames;         // the key as each frame sees it until nothing waits
    };
    const std::vector<Case> cases = {
        {"a press", {true}, "down "},
        {"a press and its release", {true, false}, "down up "},
        {"the key typed twice", {true, false, true, false}, "down up down up "},
        {"pressed again while held (a repeat)", {true, true, true}, "down "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeptPresses<1> kept;
        bool down[1] = {false};
        for (const bool pressed : c.changes) kept.change(down, 0, pressed);
        std::string frames = down[0] ? "down " : "up ";
        while (kept.frame_done(down)) frames += down[0] ? "down " : "up ";
        EXPECT_EQ(frames, c.frames);
    }
}

}  // namespace
}  // namespace zembrix::gui::shell
