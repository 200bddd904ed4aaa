// What one frame drew, widget by widget: the window's tests read it back instead of pixels.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <vector>

#include "gui/ui/style.hpp"

namespace zembrix::gui::ui {

enum class WidgetKind : std::uint8_t {
    Label,
    Button,
    Selectable,
    TextEdit,
    ComboBox,
    ProgressBar,
    Image,
    Separator,
    Frame,
    Tooltip,
    Custom,
};

struct WidgetRecord {
    WidgetKind kind = WidgetKind::Custom;
    std::string text;  // caption, label, a text field's content, or a frame's name
    std::string name;  // a text field's id within its scope
    ImRect rect;
    ImGuiID id = 0;
    bool enabled = true;
    bool selected = false;
    bool focused = false;  // holds the keyboard focus, with its ring shown
    bool strong = false;
    float font_size = 0;
    const ImFont* font = nullptr;  // what its text was drawn in, valid for this frame
    Color color;                   // text colour
    Color fill;
    Stroke stroke;
    Shadow shadow;
    float rounding = 0;
    Margin margin;    // frames: inner margin
    float value = 0;  // progress bars: the fraction shown
};

struct FrameRecord {
    std::vector<WidgetRecord> widgets;

    // The first widget of `kind` whose text equals `text`, or null.
    const WidgetRecord* find(WidgetKind kind, std::string_view text) const {
        for (const WidgetRecord& w : widgets)
            if (w.kind == kind && w.text == text) return &w;
        return nullptr;
    }
    const WidgetRecord* named(WidgetKind kind, std::string_view name) const {
        for (const WidgetRecord& w : widgets)
            if (w.kind == kind && w.name == name) return &w;
        return nullptr;
    }
    std::vector<const WidgetRecord*> all(WidgetKind kind) const {
        std::vector<const WidgetRecord*> found;
        for (const WidgetRecord& w : widgets)
            if (w.kind == kind) found.push_back(&w);
        return found;
    }
};

}  // namespace zembrix::gui::ui
