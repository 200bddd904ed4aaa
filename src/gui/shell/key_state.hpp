// What the shell keeps of keys, buttons and the pointer between events. ImGui 1.86 reads input
// as state, not as a queue, so changes that arrive between two frames would merge: a press and
// its release would be lost, and a release and the next press (two clicks) would read as one
// button held throughout. Each frame sees at most one change of each key and button: a press
// (of a key, a button or a modifier) is kept down for one frame, and what comes after it for
// the same key waits for the frames after; the pointer moves only once a frame has seen the
// buttons change where they were pressed. And the input method gets keys only while a text
// field is being edited, the toolkit every key the method did not take; a release follows its
// press, so a key pressed while editing and released after it (or the other way round) neither
// stays down in the toolkit nor leaves the method half-way.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cfloat>
#include <cstddef>
#include <deque>
#include <optional>

namespace zembrix::gui::shell {

// Down states of N buttons or keys in which a press lasts at least until a frame has seen it,
// and each frame sees at most one change of each.
template <std::size_t N>
class KeptPresses {
  public:
    void change(bool* down, std::size_t i, bool pressed) {
        if (i >= N) return;
        if (waiting_[i] == 0 && !seen_[i]) {
            // A press the state already has still holds it until the frame (a modifier held
            // for a key typed with it).
            if (down[i] != pressed || pressed) seen_[i] = true;
            down[i] = pressed;
            return;
        }
        const bool last = down[i] != (waiting_[i] % 2 == 1);
        if (last != pressed) ++waiting_[i];
    }
    // After a frame: each key and button takes its next change. Whether any did, so that a
    // frame is drawn for it.
    bool frame_done(bool* down) {
        bool changed = false;
        for (std::size_t i = 0; i < N; ++i) {
            seen_[i] = waiting_[i] > 0;
            if (waiting_[i] == 0) continue;
            down[i] = !down[i];
            --waiting_[i];
            changed = true;
        }
        return changed;
    }
    // The window lost the keyboard: nothing is held, nothing waits.
    void clear(bool* down) {
        for (std::size_t i = 0; i < N; ++i) down[i] = false;
        seen_.fill(false);
        waiting_.fill(0);
    }

  private:
    std::array<bool, N> seen_{};         // changed or held for the frame to come
    std::array<unsigned, N> waiting_{};  // changes after it, each the opposite of the one before
};

// The pointer's position and buttons, in the order they changed: a frame sees a press or a
// release where it was made, and a move after it only in the frames after.
class PointerTrail {
  public:
    static constexpr std::size_t kButtons = 5;
    struct Point {
        float x = -FLT_MAX;  // off the window
        float y = -FLT_MAX;
        bool operator==(const Point&) const = default;
    };

    void move(Point at) {
        const Point last = waiting_last_move_.value_or(at_);
        if (at == last) return;
        push({true, at, 0, false});
    }
    void button(std::size_t i, bool pressed) {
        if (i < kButtons) push({false, {}, i, pressed});
    }
    // After a frame: the changes the next one may see. Whether any was taken, so that a frame is
    // drawn for it.
    bool frame_done() {
        changed_.fill(false);
        bool taken = false;
        while (!waiting_.empty() && take(waiting_.front())) {
            waiting_.pop_front();
            taken = true;
        }
        if (waiting_.empty()) waiting_last_move_.reset();
        return taken;
    }
    Point position() const { return at_; }
    bool down(std::size_t i) const { return i < kButtons && down_[i]; }

  private:
    struct Change {
        bool move;
        Point at;
        std::size_t button;
        bool pressed;
    };
    // Applies the change, unless it would hide one the frame to come has yet to see.
    bool take(const Change& c) {
        if (c.move) {
            if (std::find(changed_.begin(), changed_.end(), true) != changed_.end()) return false;
            at_ = c.at;
            return true;
        }
        if (down_[c.button] == c.pressed) return true;
        if (changed_[c.button]) return false;
        down_[c.button] = c.pressed;
        changed_[c.button] = true;
        return true;
    }
    void push(const Change& c) {
        if (waiting_.empty() && take(c)) return;
        waiting_.push_back(c);
        if (c.move) waiting_last_move_ = c.at;
    }

    Point at_;
    std::array<bool, kButtons> down_{};
    std::array<bool, kButtons> changed_{};  // for the frame to come
    std::deque<Change> waiting_;
    std::optional<Point> waiting_last_move_;
};

// The four modifiers, kept like presses: a chord typed within one frame (Ctrl+Tab, pressed and
// let go before the frame) still reaches the frame with its modifier held.
class KeptModifiers {
  public:
    enum Modifier : std::size_t { Ctrl, Shift, Alt, Super, kCount };
    using Held = std::array<bool, kCount>;

    // A key event. `own` is the modifier the key itself is, if any; `held` the modifiers the
    // desktop reports as held before the key.
    void key(std::optional<Modifier> own, bool pressed, const Held& held) {
        if (own) {
            kept_.change(down_.data(), *own, pressed);
        } else if (pressed) {
            // Modifiers pressed while the window had no keyboard, or let go unseen.
            for (std::size_t m = 0; m < kCount; ++m) kept_.change(down_.data(), m, held[m]);
        }
        // A key released after its modifier keeps the modifiers it was pressed with.
    }
    bool frame_done() { return kept_.frame_done(down_.data()); }
    void clear() { kept_.clear(down_.data()); }
    bool down(Modifier m) const { return down_[m]; }

  private:
    Held down_{};
    KeptPresses<kCount> kept_;
};

// Which of the two takers of keys saw each held key.
class KeyRouting {
  public:
    static constexpr std::size_t kKeys = 512;  // hardware keycodes ImGui has room for

    // Routes one key event. `input_method` offers it to the input method and says whether the
    // method took it; it is called only when the method is to see the event. Returns whether
    // the toolkit gets the event as a key.
    template <class Offer>
    bool route(std::size_t code, bool pressed, bool editing, Offer&& input_method) {
        if (code >= kKeys) return !(editing && input_method());
        if (pressed) {
            if (editing && input_method()) {
                input_method_[code] = true;
                return false;
            }
            toolkit_[code] = true;
            return true;
        }
        const bool offered = editing || input_method_[code];
        const bool taken = offered && input_method();
        const bool toolkit_holds = toolkit_[code];
        toolkit_[code] = false;
        input_method_[code] = false;
        // A release the toolkit has no press for changes nothing there.
        return toolkit_holds || !taken;
    }

    // The window lost the keyboard: nothing is held any more.
    void clear() {
        toolkit_.reset();
        input_method_.reset();
    }

  private:
    std::bitset<kKeys> toolkit_;
    std::bitset<kKeys> input_method_;
};

}  // namespace zembrix::gui::shell
