// Tab and Shift+Tab in reading order: the widgets that could take the keyboard focus in the last
// frame, in the order they were drawn, and the one a Tab moves the focus to in this one.
#include <algorithm>

#include "gui/ui/context.hpp"

namespace zembrix::gui::ui {
namespace {

// Whether the key at `code` goes down in the frame about to begin, or repeats there as ImGui
// would count it (read before ImGui::NewFrame adds this frame's time).
bool pressed_or_repeated(const ImGuiIO& io, int code) {
    if (code < 0 || code >= IM_ARRAYSIZE(io.KeysDown) || !io.KeysDown[code]) return false;
    const float before = io.KeysDownDuration[code];
    if (before < 0) return true;
    return ImGui::CalcTypematicRepeatAmount(before, before + io.DeltaTime, io.KeyRepeatDelay,
                                            io.KeyRepeatRate) > 0;
}

}  // namespace

// Before ImGui reads this frame's keys.
void Context::tab_key() {
    ImGuiContext& g = *imgui_;
    ImGuiIO& io = g.IO;
    last_tab_stops_ = std::exchange(tab_stops_, {});
    tab_target_ = 0;
    const int code = io.KeyMap[ImGuiKey_Tab];
    // Ctrl+Tab stays ImGui's: it goes between the window and the update dialog.
    if (code < 0 || io.KeyCtrl || io.KeyAlt) {
        postponed_tab_ = 0;
        return;
    }
    tab_key_ = std::exchange(io.KeyMap[ImGuiKey_Tab], -1);
    int direction = std::exchange(postponed_tab_, 0);
    if (pressed_or_repeated(io, code)) direction = io.KeyShift ? -1 : 1;
    if (direction == 0) return;
    const bool editing = g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
    // Text typed in the same frame reaches the field being edited before the focus leaves it.
    if (editing && !io.InputQueueCharacters.empty()) {
        postponed_tab_ = direction;
        repaint_ = true;
        return;
    }
    // The window that holds the focus: the update dialog, or the window under everything.
    const ImGuiWindow* window = g.NavWindow != nullptr ? g.NavWindow->RootWindow : nullptr;
    if (window == nullptr && !last_tab_stops_.empty()) window = last_tab_stops_.front().window;
    std::vector<ImGuiID> order;
    for (const TabStop& stop : last_tab_stops_)
        if (stop.window == window) order.push_back(stop.id);
    if (order.empty()) return;
    const auto here = std::find(order.begin(), order.end(), g.NavId);
    std::size_t next = direction > 0 ? 0 : order.size() - 1;
    if (here != order.end() && g.NavDisableHighlight && !editing) {
        // The focus is kept out of sight (the pointer was used, or no key yet): the first Tab
        // shows where it is, as the window's first control on a fresh start.
        next = static_cast<std::size_t>(here - order.begin());
    } else if (here != order.end()) {
        const std::size_t at = static_cast<std::size_t>(here - order.begin());
        next = direction > 0 ? (at + 1) % order.size() : (at + order.size() - 1) % order.size();
    }
    tab_target_ = order[next];
    // The field being edited lets go, keeping what was typed, as when an arrow leaves it.
    if (editing && g.ActiveId != tab_target_) ImGui::ClearActiveID();
}

bool Context::take_tab_focus(ImGuiID id) {
    if (id == 0 || id != tab_target_) return false;
    tab_target_ = 0;
    return true;
}

}  // namespace zembrix::gui::ui
