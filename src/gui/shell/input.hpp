// GDK events to ImGui's input. ImGui 1.86 reads input as state, not as a queue, so a press
// and its release that arrive between two frames would be lost: a press is kept down for one
// frame, and the release applied after it.
#pragma once

#include <gtk/gtk.h>
#include <imgui.h>

#include <array>
#include <string>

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

class InputAdapter {
  public:
    // Maps ImGui's navigation and editing keys to the keyboard's hardware keycodes.
    void set_up(ImGuiIO& io, GdkDisplay* display);

    void pointer_moved(ImGuiIO& io, double x, double y);
    void pointer_left(ImGuiIO& io);
    void button(ImGuiIO& io, guint gdk_button, bool pressed);
    void scroll(ImGuiIO& io, const GdkEventScroll& event);
    void key(ImGuiIO& io, const GdkEventKey& event, bool pressed);
    void text(ImGuiIO& io, const char* utf8);
    void focus(ImGuiIO& io, bool focused);

    // After a frame: presses it has seen may now be released.
    void frame_done(ImGuiIO& io);

    static const char* clipboard_text(void* self);
    static void set_clipboard_text(void* self, const char* text);

  private:
    void modifiers(ImGuiIO& io, guint state, guint keyval, bool pressed);

    KeptPresses<5> buttons_;  // ImGuiIO::MouseDown
    KeptPresses<512> keys_;   // ImGuiIO::KeysDown, by hardware keycode
    std::string clipboard_;
};

// The cursor ImGui asks for, set on `window` when it changes.
void apply_cursor(GdkWindow* window, ImGuiMouseCursor cursor, ImGuiMouseCursor& shown);

}  // namespace zembrix::gui::shell
