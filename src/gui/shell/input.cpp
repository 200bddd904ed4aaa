// Pointer, buttons, scrolling, keys by hardware keycode, modifiers, text, focus, clipboard
// and cursor shapes.
#include "gui/shell/input.hpp"

#include <gdk/gdkkeysyms.h>

#include <optional>
#include <utility>

namespace zembrix::gui::shell {
namespace {

// sizeof stands for the element count of these bool arrays. The build fails if ImGui's MouseDown
// or KeysDown no longer match the 5 buttons PointerTrail keeps or the 512 keycodes
// KeptPresses<512> indexes, since both stores write those arrays by index.
static_assert(sizeof(ImGuiIO::MouseDown) == PointerTrail::kButtons &&
                  sizeof(ImGuiIO::KeysDown) == 512,
              "the kept presses cover ImGui's button and key states");

// GDK numbers the buttons 1 primary, 2 middle and 3 secondary, while ImGui's slots are 0 primary,
// 1 secondary and 2 middle, so 2 and 3 swap here. GDK buttons 8 and 9 take slots 3 and 4. Any
// other button gives -1; button() then changes no button state but still copies the pointer.
int button_index(guint gdk_button) {
    switch (gdk_button) {
        case 1:
            return 0;  // primary
        case 3:
            return 1;  // secondary
        case 2:
            return 2;  // middle
        case 8:
            return 3;
        case 9:
            return 4;
        default:
            return -1;
    }
}

// Takes the first hardware key that produces the keyval on this keymap. It gives -1 when there is
// none, or when the code is 512 or more and so would fall outside KeysDown. g_free releases the
// entries GDK allocated, and it also accepts the null left by a failed lookup.
int keycode_of(GdkKeymap* keymap, guint keyval) {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    int code = -1;
    if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) && count > 0)
        code = static_cast<int>(keys[0].keycode);
    g_free(keys);
    return code < 512 ? code : -1;
}

}  // namespace

void InputAdapter::set_up(ImGuiIO& io, GdkDisplay* display) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    // The keycodes are looked up once, for the layout active at set-up. KeysDown is written by
    // hardware keycode in key(), so KeyMap must give each ImGui key the same kind of index. For
    // example, ImGuiKey_Z gets the keycode of whichever key types z.
    const std::pair<ImGuiKey, guint> keys[] = {
        {ImGuiKey_Tab, GDK_KEY_Tab},
        {ImGuiKey_LeftArrow, GDK_KEY_Left},
        {ImGuiKey_RightArrow, GDK_KEY_Right},
        {ImGuiKey_UpArrow, GDK_KEY_Up},
        {ImGuiKey_DownArrow, GDK_KEY_Down},
        {ImGuiKey_PageUp, GDK_KEY_Page_Up},
        {ImGuiKey_PageDown, GDK_KEY_Page_Down},
        {ImGuiKey_Home, GDK_KEY_Home},
        {ImGuiKey_End, GDK_KEY_End},
        {ImGuiKey_Insert, GDK_KEY_Insert},
        {ImGuiKey_Delete, GDK_KEY_Delete},
        {ImGuiKey_Backspace, GDK_KEY_BackSpace},
        {ImGuiKey_Space, GDK_KEY_space},
        {ImGuiKey_Enter, GDK_KEY_Return},
        {ImGuiKey_Escape, GDK_KEY_Escape},
        {ImGuiKey_KeyPadEnter, GDK_KEY_KP_Enter},
        {ImGuiKey_A, GDK_KEY_a},
        {ImGuiKey_C, GDK_KEY_c},
        {ImGuiKey_V, GDK_KEY_v},
        {ImGuiKey_X, GDK_KEY_x},
        {ImGuiKey_Y, GDK_KEY_y},
        {ImGuiKey_Z, GDK_KEY_z},
    };
    for (const auto& [key, keyval] : keys) io.KeyMap[key] = keycode_of(keymap, keyval);
    // HasMouseCursors tells ImGui its cursor requests are honoured; apply_cursor does that after
    // each frame.
    io.BackendPlatformName = "zembrix-gtk3";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    // The clipboard callbacks are static, so the adapter reaches them through ClipboardUserData.
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = &InputAdapter::clipboard_text;
    io.SetClipboardTextFn = &InputAdapter::set_clipboard_text;
}

// The move goes through the trail. If a button change is still unseen, the move waits there, and
// apply_pointer copies the position the trail shows rather than the new one.
void InputAdapter::pointer_moved(ImGuiIO& io, double x, double y) {
    pointer_.move({static_cast<float>(x), static_cast<float>(y)});
    apply_pointer(io);
}

// An empty Point is -FLT_MAX on both axes, which ImGui reads as no pointer over the window.
void InputAdapter::pointer_left(ImGuiIO& io) {
    pointer_.move({});
    apply_pointer(io);
}

void InputAdapter::button(ImGuiIO& io, guint gdk_button, bool pressed) {
    const int i = button_index(gdk_button);
    if (i >= 0) pointer_.button(static_cast<std::size_t>(i), pressed);
    apply_pointer(io);
}

// Copies the trail's whole current view on every call, so io never holds a change the trail is
// still keeping back.
void InputAdapter::apply_pointer(ImGuiIO& io) const {
    io.MousePos = ImVec2(pointer_.position().x, pointer_.position().y);
    for (std::size_t i = 0; i < PointerTrail::kButtons; ++i) io.MouseDown[i] = pointer_.down(i);
}

// Notches and smooth deltas both accumulate with += until ImGui consumes them. GDK's smooth
// delta_y is positive downward while ImGui's wheel is positive upward, so it is negated: delta_y
// 1.5 gives MouseWheel -1.5.
void InputAdapter::scroll(ImGuiIO& io, const GdkEventScroll& event) {
    // One notch moves ImGui's wheel by one; smooth deltas come in the same unit.
    switch (event.direction) {
        case GDK_SCROLL_UP:
            io.MouseWheel += 1;
            break;
        case GDK_SCROLL_DOWN:
            io.MouseWheel -= 1;
            break;
        case GDK_SCROLL_LEFT:
            io.MouseWheelH += 1;
            break;
        case GDK_SCROLL_RIGHT:
            io.MouseWheelH -= 1;
            break;
        case GDK_SCROLL_SMOOTH:
            io.MouseWheel -= static_cast<float>(event.delta_y);
            io.MouseWheelH -= static_cast<float>(event.delta_x);
            break;
    }
}

// Left and right variants fold into one modifier; GDK_MOD1_MASK is the Alt bit.
void InputAdapter::modifiers(ImGuiIO& io, guint state, guint keyval, bool pressed) {
    using M = KeptModifiers;
    std::optional<M::Modifier> own;
    switch (keyval) {
        case GDK_KEY_Control_L:
        case GDK_KEY_Control_R:
            own = M::Ctrl;
            break;
        case GDK_KEY_Shift_L:
        case GDK_KEY_Shift_R:
            own = M::Shift;
            break;
        case GDK_KEY_Alt_L:
        case GDK_KEY_Alt_R:
            own = M::Alt;
            break;
        case GDK_KEY_Super_L:
        case GDK_KEY_Super_R:
            own = M::Super;
            break;
        default:
            break;
    }
    // The state GDK reports is the one before this key.
    const M::Held held = {(state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0,
                          (state & GDK_MOD1_MASK) != 0, (state & GDK_SUPER_MASK) != 0};
    modifiers_.key(own, pressed, held);
    apply_modifiers(io);
}

void InputAdapter::apply_modifiers(ImGuiIO& io) const {
    io.KeyCtrl = modifiers_.down(KeptModifiers::Ctrl);
    io.KeyShift = modifiers_.down(KeptModifiers::Shift);
    io.KeyAlt = modifiers_.down(KeptModifiers::Alt);
    io.KeySuper = modifiers_.down(KeptModifiers::Super);
}

void InputAdapter::key(ImGuiIO& io, const GdkEventKey& event, bool editing,
                       const std::function<bool()>& input_method) {
    const bool pressed = event.type == GDK_KEY_PRESS;
    // When routing gives the key to the input method, neither the modifiers nor KeysDown change.
    // The modifiers are updated before the key itself, so a chord's modifier is kept for the same
    // frame as its key.
    if (!routing_.route(event.hardware_keycode, pressed, editing, input_method)) return;
    modifiers(io, event.state, event.keyval, pressed);
    keys_.change(io.KeysDown, event.hardware_keycode, pressed);
}

// Committed text is handed to ImGui directly and does not pass through the kept key states.
void InputAdapter::text(ImGuiIO& io, const char* utf8) {
    io.AddInputCharactersUTF8(utf8);
}

void InputAdapter::focus(ImGuiIO& io, bool focused) {
    io.AddFocusEvent(focused);
    // Releases that happen after focus is lost never arrive, so routing, held keys and modifiers
    // are all dropped. The pointer and its buttons are kept.
    if (!focused) {
        routing_.clear();
        keys_.clear(io.KeysDown);
        modifiers_.clear();
        apply_modifiers(io);
    }
}

// Each store is advanced into its own constant before the results are combined. The || therefore
// never skips a store's frame_done.
bool InputAdapter::frame_done(ImGuiIO& io) {
    const bool pointer = pointer_.frame_done();
    apply_pointer(io);
    const bool keys = keys_.frame_done(io.KeysDown);
    const bool modifiers = modifiers_.frame_done();
    apply_modifiers(io);
    return pointer || keys || modifiers;
}

// gtk_clipboard_wait_for_text blocks in a nested main loop until the owner answers. The copy in
// clipboard_ keeps the returned pointer valid until the next call, and a clipboard with no text
// gives an empty string.
const char* InputAdapter::clipboard_text(void* self) {
    auto* adapter = static_cast<InputAdapter*>(self);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    adapter->clipboard_ = text != nullptr ? text : "";
    g_free(text);
    return adapter->clipboard_.c_str();
}

void InputAdapter::set_clipboard_text(void*, const char* text) {
    // A length of -1 makes GTK take the text up to its terminating NUL.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
}

void apply_cursor(GdkWindow* window, ImGuiMouseCursor cursor, ImGuiMouseCursor& shown) {
    // Shell starts `shown` at ImGuiMouseCursor_COUNT, which matches no real cursor, so the first
    // call always sets one. Afterwards only a change reaches GDK.
    if (window == nullptr || cursor == shown) return;
    shown = cursor;
    const char* name = "default";
    switch (cursor) {
        case ImGuiMouseCursor_TextInput:
            name = "text";
            break;
        case ImGuiMouseCursor_ResizeAll:
            name = "move";
            break;
        case ImGuiMouseCursor_ResizeNS:
            name = "ns-resize";
            break;
        case ImGuiMouseCursor_ResizeEW:
            name = "ew-resize";
            break;
        case ImGuiMouseCursor_ResizeNESW:
            name = "nesw-resize";
            break;
        case ImGuiMouseCursor_ResizeNWSE:
            name = "nwse-resize";
            break;
        case ImGuiMouseCursor_Hand:
            name = "pointer";
            break;
        case ImGuiMouseCursor_NotAllowed:
            name = "not-allowed";
            break;
        // Arrow, and every cursor not listed above, falls back to "default".
        default:
            break;
    }
    // gdk_cursor_new_from_name gives null when the theme lacks the name, and a null cursor makes
    // the window use its parent's cursor. The window takes its own reference, so ours is dropped.
    GdkCursor* gdk_cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), name);
    gdk_window_set_cursor(window, gdk_cursor);
    if (gdk_cursor != nullptr) g_object_unref(gdk_cursor);
}

}  // namespace zembrix::gui::shell
