// What the shell keeps of keys and buttons between events. ImGui 1.86 reads input as state,
// not as a queue, so a press and its release that arrive between two frames would be lost: a
// press (of a key, a button or a modifier) is kept down for one frame, and the release applied
// after it. And the input method gets keys only while a text field is being edited, the
// toolkit every key the method did not take; a release follows its press, so a key pressed
// while editing and released after it (or the other way round) neither stays down in the
// toolkit nor leaves the method half-way.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>

namespace zembrix::gui::shell {

// Down states of N buttons or keys in which a press lasts at least until a frame has seen it.
template <std::size_t N>
class KeptPresses {
  public:
    void change(bool* down, std::size_t i, bool pressed) {
        if (i >= N) return;
        if (pressed) {
            down[i] = true;
            fresh_[i] = true;
            release_pending_[i] = false;
        } else if (fresh_[i]) {
            release_pending_[i] = true;
        } else {
            down[i] = false;
        }
    }
    // After a frame: the presses it saw may now end.
    void frame_done(bool* down) {
        for (std::size_t i = 0; i < N; ++i) {
            fresh_[i] = false;
            if (release_pending_[i]) down[i] = false;
            release_pending_[i] = false;
        }
    }

  private:
    std::array<bool, N> fresh_{};
    std::array<bool, N> release_pending_{};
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
    void frame_done() { kept_.frame_done(down_.data()); }
    void clear() { down_.fill(false); }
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
