// GDK events to ImGui's input: pointer, buttons, scrolling, keys (through the input method
// while a field is being edited), text, focus, clipboard and cursor shapes.
#pragma once

#include <gtk/gtk.h>
#include <imgui.h>

#include <functional>
#include <string>

#include "gui/shell/key_state.hpp"

namespace zembrix::gui::shell {

class InputAdapter {
  public:
    // Maps ImGui's navigation and editing keys to the keyboard's hardware keycodes.
    void set_up(ImGuiIO& io, GdkDisplay* display);

    void pointer_moved(ImGuiIO& io, double x, double y);
    void pointer_left(ImGuiIO& io);
    void button(ImGuiIO& io, guint gdk_button, bool pressed);
    void scroll(ImGuiIO& io, const GdkEventScroll& event);
    // A key goes to the input method first while a text field is being edited (`editing`);
    // `input_method` hands it over and says whether the method took it.
    void key(ImGuiIO& io, const GdkEventKey& event, bool editing,
             const std::function<bool()>& input_method);
    void text(ImGuiIO& io, const char* utf8);
    void focus(ImGuiIO& io, bool focused);

    // After a frame: presses it has seen may now be released, and what waited for it comes.
    // Whether anything did, for a frame to show it.
    bool frame_done(ImGuiIO& io);

    static const char* clipboard_text(void* self);
    static void set_clipboard_text(void* self, const char* text);

  private:
    void modifiers(ImGuiIO& io, guint state, guint keyval, bool pressed);
    void apply_modifiers(ImGuiIO& io) const;

    void apply_pointer(ImGuiIO& io) const;

    PointerTrail pointer_;   // ImGuiIO::MousePos and MouseDown
    KeptPresses<512> keys_;  // ImGuiIO::KeysDown, by hardware keycode
    KeptModifiers modifiers_;
    KeyRouting routing_;
    std::string clipboard_;
};

// The cursor ImGui asks for, set on `window` when it changes.
void apply_cursor(GdkWindow* window, ImGuiMouseCursor cursor, ImGuiMouseCursor& shown);

}  // namespace zembrix::gui::shell
