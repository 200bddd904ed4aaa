// The widgets: placed by the region, drawn with the visuals, answered through ImGui's item
// and button logic (hover, press, keyboard navigation, disabled scopes).
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "gui/ui/ui.hpp"

#include <imgui_stdlib.h>

namespace zembrix::gui::ui {
namespace {

// Reads ImGui's disabled item flag for the items being submitted, so it answers for the enclosing
// scope, not for any one item.
bool current_item_enabled() {
    return (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
}

// Disabled comes first, then held, then hovered; a held widget keeps the active look even when the
// pointer has left it.
const WidgetVisuals& state_visuals(const Visuals& v, bool enabled, bool hovered, bool held) {
    if (!enabled) return v.widgets.noninteractive;
    if (held) return v.widgets.active;
    if (hovered) return v.widgets.hovered;
    return v.widgets.inactive;
}

// Nothing is drawn for a zero-width or fully transparent stroke.
void paint_stroke(ImDrawList* painter, const ImRect& rect, const Stroke& stroke, float rounding) {
    if (stroke.visible())
        painter->AddRect(rect.Min, rect.Max, to_u32(stroke.color), rounding, 0, stroke.width);
}

// A button-like widget's background in its state: grown by the state's expansion.
void paint_widget_shape(ImDrawList* painter, const ImRect& rect, const WidgetVisuals& state,
                        Color fill, const Stroke& stroke) {
    // The expansion grows every side: with expansion 1 a 56x22 rect is painted as 58x24, outline
    // included, while the allocated rect is unchanged.
    ImRect drawn = rect;
    drawn.Expand(state.expansion);
    painter->AddRectFilled(drawn.Min, drawn.Max, to_u32(fill), state.rounding);
    paint_stroke(painter, drawn, stroke, state.rounding);
}

// The font that draws `text`; what it lacks of the text is added for the next frame.
ImFont* font_for(Context& ctx, const Text& text) {
    // Picks the font by the text's family and point size, then hands the text to the context so
    // that glyphs the font lacks can be added for the next frame.
    ImFont* font = ctx.font(text.family(), text.points());
    ctx.note_text(font, text.text);
    return font;
}

// `text` in `font` (its own), in whole points.
ImVec2 measure(ImFont* font, const Text& text, float wrap_width) {
    // A wrap width of 0 tells ImGui not to wrap, so -1 means unwrapped here.
    const ImVec2 size =
        font->CalcTextSizeA(text.points(), FLT_MAX, wrap_width > 0 ? wrap_width : 0.0f,
                            text.text.data(), text.text.data() + text.text.size());
    // Rounding up keeps allocated rects on whole points: a 37.2 x 14.6 text takes 38 x 15.
    return ImVec2(std::ceil(size.x), std::ceil(size.y));
}

// Draws `text`, measured as `size` in `font`, with `pivot` of it at `pos`.
void paint_measured(ImDrawList* painter, ImFont* font, const Text& text, ImVec2 size, ImVec2 pos,
                    Color color, ImVec2 pivot) {
    // The pivot is a fraction of the text's size: pos.x 100, width 37 and pivot 0.5 give
    // floor(81.5) = 81, snapping the text to a whole pixel.
    const ImVec2 at(std::floor(pos.x - size.x * pivot.x), std::floor(pos.y - size.y * pivot.y));
    painter->AddText(font, text.points(), at, to_u32(color), text.text.data(),
                     text.text.data() + text.text.size());
}

}  // namespace

// A button-like widget between its placing and its painting.
struct Ui::Press {
    Text text;  // in the button style unless sized
    ImFont* font;
    ImVec2 text_size;
    Response response;
    // Points at one of the states inside the context's visuals, picked after this frame's
    // interaction.
    const WidgetVisuals* state;
    WidgetRecord record;
};

ImVec2 Ui::text_size(const Text& text, float wrap_width) const {
    return measure(font_for(*ctx_, text), text, wrap_width);
}

void Ui::paint_text(const Text& text, ImVec2 pos, Color color, ImVec2 pivot) const {
    ImFont* font = font_for(*ctx_, text);
    // Measured unwrapped, so the pivot applies to the text's single-line size.
    paint_measured(painter(), font, text, measure(font, text, -1), pos, color, pivot);
}

// ImGui's cursor is moved to our rect first, so ItemAdd registers the item exactly where this
// region placed it; that registration is what IsItemHovered and the navigation code read
// afterwards.
void Ui::add_item(const ImRect& rect, ImGuiID id) const {
    sync_imgui_cursor(rect);
    ImGui::ItemAdd(rect, id);
}

// Disabled widgets are neither tab stops nor focus takers. take_tab_focus is tried first and
// clears the Tab target when it matches, so only one widget per frame takes it; take_focus is not
// consulted when Tab already gave the focus.
void Ui::offer_focus(ImGuiID id, bool enabled) const {
    if (!enabled) return;
    ctx_->add_tab_stop(id, ImGui::GetCurrentWindow()->RootWindow);
    if (ctx_->take_tab_focus(id) || ctx_->take_focus()) give_focus(id);
}

// SetFocusID moves ImGui's navigation focus; clearing NavDisableHighlight shows the ring, and
// NavDisableMouseHover keeps the pointer from hovering something else over it. ScrollToItem acts
// on the last item, so this must follow the item's ItemAdd.
void Ui::give_focus(ImGuiID id) const {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGui::SetFocusID(id, g.CurrentWindow);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    ImGui::ScrollToItem();
}

// The item is added before anything else because ButtonBehavior and the disabled check both work
// on the item just submitted.
Response Ui::interact(const ImRect& rect, ImGuiID id) {
    add_item(rect, id);
    Response response{rect, id};
    response.enabled = current_item_enabled();
    offer_focus(id, response.enabled);
    // ImGui lets Space and Return press a disabled widget that kept the keyboard focus (a
    // button whose job has just started); a disabled widget answers nothing.
    if (response.enabled)
        response.clicked = ImGui::ButtonBehavior(rect, id, &response.hovered, &response.held);
    // A press from the keyboard makes the widget active as a navigation source.
    response.by_keyboard =
        response.clicked && ImGui::GetCurrentContext()->ActiveIdSource == ImGuiInputSource_Nav;
    // Disabled widgets come back with hovered, held and clicked all false.
    return response;
}

// Labels are registered with id 0: they can be hovered but are never pressed, focused or tab
// stops.
Response Ui::label(const Text& text) {
    ImFont* font = font_for(*ctx_, text);
    const bool wrap = text.wrap.value_or(!layout_.horizontal());  // columns wrap, rows do not
    // Wrapping uses the room left, at least one point, because a width of 0 would turn wrapping
    // off in both the measuring and the drawing.
    const float wrap_width = wrap ? std::max(1.0f, available_width()) : -1.0f;
    const ImRect rect = allocate(measure(font, text, wrap_width));
    // An explicit colour wins; otherwise strong text takes the strong label colour and plain text
    // the style's text colour.
    const Color color =
        text.color.value_or(text.strong ? visuals().strong_label_color() : visuals().text_color());
    // Drawn with the same wrap width it was measured with, so the lines fill the allocated height
    // exactly.
    painter()->AddText(font, text.points(), rect.Min, to_u32(color), text.text.data(),
                       text.text.data() + text.text.size(), wrap ? wrap_width : 0.0f);
    add_item(rect, 0);

    WidgetRecord r;
    r.kind = WidgetKind::Label;
    r.text = text.text;
    r.rect = rect;
    r.color = color;
    r.font_size = text.points();
    r.font = font;
    r.strong = text.strong;
    record(std::move(r));
    // Labels always report enabled and never clicked or held.
    return Response{rect, 0, ImGui::IsItemHovered(), false, false, true};
}

// Sized around the text (at least `min_size`), placed, named by the text and answering input;
// the caller paints the background in `state` and adds its own parts to the record.
Ui::Press Ui::press(const Text& text, ImVec2 min_size, WidgetKind kind) {
    // Every field starts empty and the font, size, response and state are filled in below in that
    // order.
    Press p{text, nullptr, {}, {}, nullptr, {}};
    // Text given an explicit size keeps its own style; any other text takes the button style.
    if (!p.text.size) p.text.style = TextStyle::Button;
    p.font = font_for(*ctx_, p.text);
    p.text_size = measure(p.font, p.text, -1);
    // Padding is added around the text and the height never falls under kInteractHeight: text
    // 40x14 with no minimum gives 56x22.
    const ImVec2 size(
        std::max(min_size.x, p.text_size.x + 2 * kButtonPadding.x),
        std::max({min_size.y, p.text_size.y + 2 * kButtonPadding.y, kInteractHeight}));
    const ImRect rect = allocate(size);
    // The id is hashed from the caption in the current scope, so two buttons with the same caption
    // in one scope share one id unless an id_scope separates them.
    const ImGuiID id = make_id(p.text.text);
    p.response = interact(rect, id);
    // The state is chosen from this frame's response, so a press shows in the same frame it
    // happens.
    p.state = &state_visuals(visuals(), p.response.enabled, p.response.hovered, p.response.held);
    p.record.kind = kind;
    p.record.font = p.font;
    p.record.text = p.text.text;
    p.record.rect = rect;
    p.record.id = id;
    p.record.enabled = p.response.enabled;
    return p;
}

// The text over the background, the keyboard focus mark, and the record.
Response Ui::finish_press(Press& p, Color text_color) {
    // The record is moved out, so every field the caller wants in it must be set before this call.
    const ImRect& rect = p.response.rect;
    paint_measured(painter(), p.font, p.text, p.text_size, rect.GetCenter(), text_color,
                   ImVec2(0.5f, 0.5f));
    // ImGui draws the focus ring only when this id holds the navigation focus with the highlight
    // shown.
    ImGui::RenderNavHighlight(rect, p.response.id);
    p.record.color = text_color;
    record(std::move(p.record));
    return p.response;
}

// The background and outline come from the button when it sets them, otherwise from the current
// state.
Response Ui::button(const Button& button) {
    Press p = press(button.text, button.min_size, WidgetKind::Button);
    const WidgetVisuals& state = *p.state;
    const Color fill = button.fill.value_or(state.weak_bg_fill);
    const Stroke stroke = button.stroke.value_or(state.bg_stroke);
    if (button.frame) paint_widget_shape(painter(), p.response.rect, state, fill, stroke);
    p.record.strong = p.text.strong;
    p.record.font_size = p.text.points();
    // A frameless button records a transparent fill and an empty stroke, matching what was
    // painted.
    p.record.fill = button.frame ? fill : Color::transparent();
    p.record.stroke = button.frame ? stroke : Stroke{};
    p.record.rounding = state.rounding;
    // Text colour: the button's own, else the strong text colour for strong text, else the state's
    // foreground.
    return finish_press(p, p.text.color.value_or(p.text.strong ? visuals().strong_text_color()
                                                               : state.fg_stroke.color));
}

Response Ui::button_if(bool enabled, const Button& button) {
    Response response;
    enabled_scope(enabled, [&](Ui& inner) { response = inner.button(button); });
    return response;
}

// A selectable paints a background only while selected, hovered or held; selection overrides the
// fill and text colour whatever the hover state, but the outline still follows the state.
Response Ui::selectable(bool selected, const Text& text) {
    Press p = press(text, ImVec2(0, 0), WidgetKind::Selectable);
    const WidgetVisuals& state = *p.state;
    Color fill = state.weak_bg_fill;
    Color color = state.fg_stroke.color;
    if (selected) {
        fill = visuals().selection.bg_fill;
        color = visuals().selection.stroke.color;
    }
    const bool shaped = selected || p.response.hovered || p.response.held;
    if (shaped) paint_widget_shape(painter(), p.response.rect, state, fill, state.bg_stroke);
    p.record.selected = selected;
    p.record.fill = shaped ? fill : Color::transparent();
    return finish_press(p, p.text.color.value_or(color));
}

// The line height is taken as the point size itself, and heights are built from it.
Response Ui::text_edit(std::string& text, const TextEdit& options) {
    const FontFamily family = options.monospace ? FontFamily::Monospace : FontFamily::Proportional;
    const float points = options.font_size.value_or(
        text_style_size(options.monospace ? TextStyle::Monospace : TextStyle::Body));
    ImFont* font = ctx_->font(family, points);
    const float line = points;
    const float width = options.width.value_or(available_width());
    // Single-line default: a 14-point font gives 14 + 8 = 22.
    float height = options.height > 0 ? options.height : line + 2 * kButtonPadding.y;
    if (options.multiline) {
        // Rows are counted as newlines plus one: "a\nb" is 2 rows, and with min_rows 3 and 14
        // points the field is 3 * 14 + 8 = 50 high, growing as lines are typed.
        const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        height =
            static_cast<float>(std::max(options.min_rows, lines)) * line + 2 * kButtonPadding.y;
    }
    const ImRect rect = allocate(ImVec2(width, height));
    const Visuals& v = visuals();

    // ImGui's own input widget is drawn, so its cursor is moved onto the rect this region
    // allocated.
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::PushFont(font);
    // Single-line fields centre their line vertically: height 30 and a 14-point line give 8 above
    // and below.
    const float pad_y = options.multiline ? kButtonPadding.y : std::max(0.0f, (height - line) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, pad_y));
    ImGui::PushStyleColor(
        ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_u32(v.widgets.inactive.fg_stroke.color)));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled,
                          ImGui::ColorConvertU32ToFloat4(to_u32(v.weak_text_color())));
    // The region's id scopes the field, so the same options.id in two regions gives two fields.
    ImGui::PushID(static_cast<int>(id_));
    const std::string label = "##" + options.id;
    const ImGuiID field = ImGui::GetID(label.c_str());
    // appears reports the field's first frame, so the focus is asked for once, not every frame;
    // SetKeyboardFocusHere applies to the widget submitted next.
    if (options.focus_on_appearing && ctx_->appears(field)) ImGui::SetKeyboardFocusHere();
    // Tabbed into, a field starts its editing, as one reached by the arrows does on Return.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // NavActivateInputId makes ImGui start editing the field in this frame; a field already being
    // edited is left alone.
    if (options.interactive && ctx_->tab_target() == field && g.ActiveId != field)
        g.NavActivateInputId = field;
    if (options.multiline) {
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_NoHorizontalScroll;
        if (!options.interactive) flags |= ImGuiInputTextFlags_ReadOnly;
        ImGui::InputTextMultiline(label.c_str(), &text, rect.GetSize(), flags);
    } else {
        ImGui::SetNextItemWidth(width);
        ImGui::InputTextWithHint(label.c_str(), options.hint.c_str(), &text,
                                 options.interactive ? 0 : ImGuiInputTextFlags_ReadOnly);
    }
    // The id ImGui registered for the field, used from here on for focus, escape and the record.
    const ImGuiID id = ImGui::GetItemID();
    // Editing started from the keyboard (Tab, or Return on the focused field) puts the caret
    // after the text with nothing selected, so the next key never replaces what is there; a
    // click places the caret where it falls, as ImGui does.
    if (ImGui::IsItemActivated() && g.ActiveIdSource == ImGuiInputSource_Nav) {
        if (ImGuiInputTextState* state = ImGui::GetInputTextState(id)) {
            // Caret and both selection ends are set to the text's length in ImGui's wide-character
            // count, so nothing is selected.
            state->Stb.cursor = state->Stb.select_start = state->Stb.select_end = state->CurLenW;
            state->CursorFollow = true;
        }
    }
    // The context names the field Escape came from; if that field is still being edited, editing
    // ends here.
    const bool escaped = ctx_->escaped_from() == id;
    if (escaped && ImGui::IsItemActive()) ImGui::ClearActiveID();
    // Offered after the field is submitted, so it is a tab stop in drawing order and give_focus
    // scrolls to it.
    offer_focus(id, current_item_enabled());
    const bool active = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    // After the field took this frame's typing.
    ctx_->note_text(font, text);
    ctx_->note_text(font, options.hint);
    // Pops run in reverse order of the pushes: id, both colours, the padding, the font.
    ImGui::PopID();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    ImGui::PopFont();

    // The outline shows editing first, then hover, then the resting outline.
    const Stroke outline = active    ? v.selection.stroke
                           : hovered ? v.widgets.hovered.bg_stroke
                                     : v.widgets.noninteractive.bg_stroke;
    paint_stroke(painter(), rect, outline, v.widgets.inactive.rounding);

    WidgetRecord r;
    r.kind = WidgetKind::TextEdit;
    r.text = text;
    r.name = options.id;
    r.rect = rect;
    r.id = id;
    r.enabled = current_item_enabled();
    r.font_size = points;
    r.font = font;
    r.fill = v.extreme_bg_color;
    r.selected = active;
    record(std::move(r));
    // held reports that the field is being edited; clicked is always false for fields.
    Response response{rect, id, hovered, active, false, r.enabled};
    response.escaped = escaped;
    return response;
}

// A pill of fixed height 20 whose round ends have radius 10.
void Ui::progress_bar(float fraction, float desired_width, const std::string& text, Color fill) {
    constexpr float kHeight = 20;
    const ImRect rect = allocate(ImVec2(desired_width, kHeight));
    const float radius = kHeight / 2;
    painter()->AddRectFilled(rect.Min, rect.Max, to_u32(visuals().extreme_bg_color), radius);
    const float clamped = std::clamp(fraction, 0.0f, 1.0f);
    // The fill is never narrower than the bar's height, so even at 0 it shows a whole round cap:
    // on a 200-wide bar 0.3 fills 60, but 0.05 fills 20, not 10.
    const float filled = std::max(rect.GetWidth() * clamped, kHeight);
    painter()->AddRectFilled(rect.Min, ImVec2(rect.Min.x + filled, rect.Max.y), to_u32(fill),
                             radius);
    // The caption reads on both sides of the fill's end: over the fill in the colour of text on
    // the accent (the selection's, the bar's fill), over the track in the strong text colour
    // (its few round figures need the deepest ink). The end is round, so its edge is followed
    // row by row.
    const Text caption(text);
    ImFont* caption_font = font_for(*ctx_, caption);
    const ImVec2 size = measure(caption_font, caption, -1);
    // The caption starts two item spacings (12 points) in from the bar's left edge, centred
    // vertically.
    const ImVec2 at(std::floor(rect.Min.x + kItemSpacing.x * 2),
                    std::floor(rect.GetCenter().y - size.y / 2));
    const ImU32 on_fill = to_u32(visuals().selection.stroke.color);
    const ImU32 on_track = to_u32(visuals().strong_text_color());
    const char* begin = caption.text.data();
    const char* end = begin + caption.text.size();
    // The fill's right end is a half-circle centred one radius in from its edge.
    const float end_centre = rect.Min.x + filled - radius;
    for (float y = at.y; y < at.y + size.y; ++y) {
        const float dy = std::abs(y + 0.5f - rect.GetCenter().y);
        // Where the text row meets that circle: radius 10 and a row 6 from the centre give
        // sqrt(100 - 36) = 8 points past the centre.
        const float edge = end_centre + (dy < radius ? std::sqrt(radius * radius - dy * dy) : 0);
        // Each pixel row of the caption is drawn twice, clipped to one row: left of the edge in
        // the on-fill colour, right of it in the track colour.
        const ImVec4 fill_part(rect.Min.x, y, edge, y + 1);
        const ImVec4 track_part(edge, y, rect.Max.x, y + 1);
        painter()->AddText(caption_font, caption.points(), at, on_fill, begin, end, 0, &fill_part);
        painter()->AddText(caption_font, caption.points(), at, on_track, begin, end, 0,
                           &track_part);
    }
    // Registered with id 0, for placement and hover only.
    add_item(rect, 0);

    WidgetRecord r;
    r.kind = WidgetKind::ProgressBar;
    r.text = text;
    r.font = caption_font;
    r.rect = rect;
    r.fill = fill;
    r.value = clamped;
    record(std::move(r));
}

Response Ui::image(const TextureHandle& texture, ImVec2 size) {
    const ImRect rect = allocate(size);
    // The texture is stretched over the whole allocated size.
    painter()->AddImage(texture.id, rect.Min, rect.Max);
    add_item(rect, 0);
    WidgetRecord r;
    r.kind = WidgetKind::Image;
    r.rect = rect;
    record(std::move(r));
    return Response{rect, 0, ImGui::IsItemHovered(), false, false, true};
}

void Ui::separator() {
    const Stroke& line = visuals().widgets.noninteractive.bg_stroke;
    ImRect rect;
    if (layout_.horizontal()) {
        // In rows the line's height comes from the row height of the last frame, never under
        // kInteractHeight.
        rect = allocate(ImVec2(kSeparatorSpacing, std::max(row_height_, kInteractHeight)));
        // Placing the line on a half pixel keeps a one-point line on a single pixel column.
        const float x = std::floor(rect.GetCenter().x) + 0.5f;
        painter()->AddLine(ImVec2(x, rect.Min.y), ImVec2(x, rect.Max.y), to_u32(line.color),
                           line.width);
    } else {
        rect = allocate(ImVec2(available_width(), kSeparatorSpacing));
        const float y = std::floor(rect.GetCenter().y) + 0.5f;
        // In columns the line spans the region's full width, not only the allocated rect.
        painter()->AddLine(ImVec2(max_rect_.Min.x, y), ImVec2(max_rect_.Max.x, y),
                           to_u32(line.color), line.width);
    }
    WidgetRecord r;
    r.kind = WidgetKind::Separator;
    r.rect = rect;
    r.stroke = line;
    record(std::move(r));
}

void Ui::combo_box(std::string_view id_salt, std::string_view selected_text,
                   const std::function<void()>& items) {
    const Visuals& v = visuals();
    const Text face{std::string(selected_text)};
    // At least 170 wide; otherwise the preview's width plus 48 for padding and the arrow, so a
    // 150-point preview gives 198.
    const float width = std::max(170.0f, text_size(face).x + 48);
    const ImRect rect = allocate(ImVec2(width, kInteractHeight));
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::SetNextItemWidth(width);
    const auto col = [](Color c) { return ImGui::ColorConvertU32ToFloat4(to_u32(c)); };
    ImGui::PushStyleColor(ImGuiCol_FrameBg, col(v.widgets.inactive.weak_bg_fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, col(v.widgets.hovered.weak_bg_fill));
    ImGui::PushStyleColor(ImGuiCol_Button, col(v.widgets.inactive.weak_bg_fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(v.widgets.hovered.weak_bg_fill));
    ImGui::PushStyleColor(ImGuiCol_Text, col(v.widgets.inactive.fg_stroke.color));
    // ImGui sizes a frame as font height plus twice the vertical padding, so a 14-point font gives
    // exactly kInteractHeight.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, (kInteractHeight - 14) / 2));
    ImGui::PushID(static_cast<int>(id_));
    const std::string label = "##" + std::string(id_salt);
    const std::string preview(selected_text);
    // The preview is drawn in ImGui's current font, which is also the one recorded.
    const ImFont* preview_font = ImGui::GetFont();
    ctx_->note_text(preview_font, preview);
    const bool open = ImGui::BeginCombo(label.c_str(), preview.c_str());
    const ImGuiID id = ImGui::GetItemID();
    // While its list is open the box neither becomes a tab stop nor takes the focus.
    if (!open) offer_focus(id, current_item_enabled());
    ImGui::PopStyleVar();
    // Popped before the list is drawn, so its entries use ImGui's style plus what combo_item
    // pushes.
    ImGui::PopStyleColor(5);
    if (open) {
        items();
        ImGui::EndCombo();
    }
    ImGui::PopID();  // pushed on this window's stack: after the list's own window has ended
    WidgetRecord r;
    r.kind = WidgetKind::ComboBox;
    r.text = preview;
    r.font = preview_font;
    r.rect = rect;
    r.id = id;
    r.enabled = current_item_enabled();
    r.selected = open;
    record(std::move(r));
}

bool Ui::combo_item(bool selected, const std::string& text) {
    const Visuals& v = visuals();
    const Color color = selected ? v.selection.stroke.color : v.widgets.inactive.fg_stroke.color;
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_u32(color)));
    // Counts the colours pushed, so the pop below always matches them.
    int pushed = 1;
    if (selected) {
        // The chosen item keeps the selection fill under the pointer, as selectables do: its
        // text would sink into the dark palette's hover grey.
        const ImVec4 fill = ImGui::ColorConvertU32ToFloat4(to_u32(v.selection.bg_fill));
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, fill);
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, fill);
        pushed = 3;
    }
    ctx_->note_text(ImGui::GetFont(), text);
    const bool clicked = ImGui::Selectable(text.c_str(), selected);
    // A list opened from the keyboard starts on the current value.
    if (selected) ImGui::SetItemDefaultFocus();
    ImGui::PopStyleColor(pushed);
    WidgetRecord r;
    r.kind = WidgetKind::Selectable;
    r.text = text;
    r.font = ImGui::GetFont();
    // ImGui placed this item itself, so its rect is read back from ImGui rather than allocated.
    r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    r.id = ImGui::GetItemID();
    r.selected = selected;
    r.color = color;
    record(std::move(r));
    return clicked;
}

void Ui::scroll_area(std::string_view id, bool horizontal, std::optional<float> max_height,
                     const std::function<void(Ui&)>& content) {
    scroll_region(id, horizontal, max_height, false, content);
}

void Ui::keyboard_scroll_area(std::string_view id, float max_height,
                              const std::function<void(Ui&)>& content) {
    scroll_region(id, false, max_height, true, content);
}

void Ui::scroll_region(std::string_view id, bool horizontal, std::optional<float> max_height,
                       bool keyboard, const std::function<void(Ui&)>& content) {
    const ImGuiID key = make_id(id);
    // The content size remembered from the last frame, zero before the area has been drawn.
    const ImVec2 content_size = ctx_->memory(key);
    const float width = available_width();
    float height = available_height();
    if (max_height)
        height = content_size.y > 0 ? std::min(*max_height, content_size.y + 1) : *max_height;
    const ImRect rect = allocate(ImVec2(width, height));
    // Focusable only while there is something to scroll to, and never where a window's focus
    // starts: that stays on its first widget that does something.
    const bool focusable = keyboard && content_size.y + 1 > height;
    // Hashed from the area's key, so it differs from the child window's id.
    const ImGuiID focus_id = ImHashStr("keyboard", 0, key);
    if (focusable) {
        ImGui::ItemAdd(rect, focus_id, nullptr, ImGuiItemFlags_NoNavDefaultFocus);
        // A stop for Tab too, but never where a scope's asked-for focus lands.
        ctx_->add_tab_stop(focus_id, ImGui::GetCurrentWindow()->RootWindow);
        if (ctx_->take_tab_focus(focus_id)) give_focus(focus_id);
    }
    ImGui::SetCursorScreenPos(rect.Min);
    // The keyboard focus moves across the area's edge as between any two widgets (up from a
    // page's first widget to the top bar); ImGui would otherwise stop at a child window.
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened;
    if (horizontal) flags |= ImGuiWindowFlags_HorizontalScrollbar;
    ImGui::BeginChild(key, rect.GetSize(), false, flags);
    ImGuiWindow* area = ImGui::GetCurrentWindow();
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // While the area holds the focus, Up and Down scroll it instead of moving the focus; once it
    // is at that edge the move goes ahead.
    if (focusable && g.NavId == focus_id && g.NavMoveSubmitted &&
        (g.NavMoveDir == ImGuiDir_Up || g.NavMoveDir == ImGuiDir_Down)) {
        // The step of a turn of the mouse wheel.
        const float step = std::floor(std::min(5 * ImGui::GetFontSize(), height * 0.67f));
        const bool down = g.NavMoveDir == ImGuiDir_Down;
        // A scroll target set but not yet applied counts, so presses in quick succession add up
        // instead of repeating one step.
        const float scroll = area->ScrollTarget.y < FLT_MAX ? area->ScrollTarget.y : area->Scroll.y;
        if (down ? scroll < area->ScrollMax.y : scroll > 0) {
            ImGui::SetScrollY(area,
                              std::clamp(scroll + (down ? step : -step), 0.0f, area->ScrollMax.y));
            ImGui::NavMoveRequestCancel();
        }
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // A horizontal area gets an effectively unbounded width so content is neither wrapped nor
    // squeezed; the height is unbounded in both cases.
    const float inner_width = horizontal ? 1e7f : ImGui::GetContentRegionAvail().x;
    Ui inner(*ctx_, ImRect(origin, ImVec2(origin.x + inner_width, origin.y + 1e7f)),
             Layout::top_down(), key);
    // Memory ids of content inside are derived from the area's key.
    inner.memory_id_ = key;
    content(inner);
    const ImRect used = inner.min_rect();
    // Remembered for the next frame's height and focusability.
    ctx_->remember(key, used.GetSize());
    // ImGui learns the content's extent from its cursor, and from that the scroll range.
    sync_imgui_cursor(used);
    // Read before EndChild, while the area is still the current window.
    const float scrolled = area->Scroll.y;
    ImGui::EndChild();
    // Plain scroll areas add nothing to the record.
    if (!keyboard) return;
    if (focusable) ImGui::RenderNavHighlight(rect, focus_id);
    WidgetRecord r;
    r.kind = WidgetKind::Custom;
    r.text = std::string(id);
    r.rect = rect;
    r.id = focusable ? focus_id : 0;
    r.value = scrolled;  // how far it is scrolled
    record(std::move(r));
}

Grid::Grid(Ui& parent, const GridSpec& spec)
    : parent_(parent), spec_(spec), memory_(parent.make_id(spec.id)), origin_(parent.cursor()) {
    // Columns start at the region's left edge, not at the cursor's x.
    origin_.x = parent.max_rect().Min.x;
    for (const float w : spec.column_widths) total_width_ += w;
    if (!spec.column_widths.empty())
        total_width_ += spec.spacing.x * static_cast<float>(spec.column_widths.size() - 1);
    row_y_ = origin_.y;
    // Each row's height from the last frame is remembered under its index hashed with the grid's
    // id.
    expected_row_height_ = parent.ctx().memory(ImHashData(&row_, sizeof row_, memory_)).y;
}

void Grid::cell(const std::function<void(Ui&)>& content) {
    // Cells past the last column are dropped without running their content.
    if (column_ >= static_cast<int>(spec_.column_widths.size())) return;
    float x = origin_.x;
    for (int c = 0; c < column_; ++c) x += spec_.column_widths[c] + spec_.spacing.x;
    const float width = spec_.column_widths[column_];
    ++column_;
    // Rows outside the visible area are not drawn; they keep the height they had.
    const ImRect clip(ImGui::GetWindowDrawList()->GetClipRectMin(),
                      ImGui::GetWindowDrawList()->GetClipRectMax());
    // A row known from the last frame and lying wholly outside the clip rect is skipped, but still
    // counts with its remembered height so the rows below keep their places.
    if (expected_row_height_ > 0 &&
        (row_y_ > clip.Max.y || row_y_ + expected_row_height_ < clip.Min.y)) {
        row_height_ = std::max(row_height_, expected_row_height_);
        return;
    }
    // Each cell is a row as wide as its column, unbounded below, sharing the parent's id scope.
    Ui cell(parent_.ctx(), ImRect(x, row_y_, x + width, row_y_ + 1e7f), Layout::left_to_right(),
            parent_.id());
    // The remembered row height is what items in the cell are centred in.
    cell.row_height_ = expected_row_height_;
    content(cell);
    // The row takes the height of its tallest cell, measured from the row's top.
    row_height_ = std::max(row_height_, cell.min_rect().Max.y - row_y_);
}

void Grid::end_row() {
    parent_.ctx().remember(ImHashData(&row_, sizeof row_, memory_), ImVec2(0, row_height_));
    // Odd row indices (the second, fourth and so on) get a stripe reaching half the spacing past
    // the row on every side.
    if (spec_.striped && row_ % 2 == 1) {
        const float half = spec_.spacing.y / 2;
        stripes_.emplace_back(origin_.x - half, row_y_ - half, origin_.x + total_width_ + half,
                              row_y_ + row_height_ + half);
    }
    row_y_ += row_height_ + spec_.spacing.y;
    ++row_;
    column_ = 0;
    row_height_ = 0;
    // Looks up the next row's remembered height, zero if it has none yet.
    expected_row_height_ = parent_.ctx().memory(ImHashData(&row_, sizeof row_, memory_)).y;
}

void Grid::finish() {
    // Closes a row whose cells were given without a final end_row; nothing happens when end_row
    // was the last call.
    if (column_ > 0) end_row();
}

void Ui::grid(const GridSpec& spec, const std::function<void(Grid&)>& rows) {
    ImDrawList* list = painter();
    // Opened before the rows are drawn, so stripes painted after them still lie behind.
    BackgroundChannel background(list);
    Grid grid(*this, spec);
    rows(grid);
    grid.finish();
    background.paint([&] {
        const ImRect clip(list->GetClipRectMin(), list->GetClipRectMax());
        for (const ImRect& stripe : grid.stripes_) {
            // Stripes wholly outside the clip rect are not drawn.
            if (stripe.Max.y < clip.Min.y || stripe.Min.y > clip.Max.y) continue;
            list->AddRectFilled(stripe.Min, stripe.Max, to_u32(visuals().faint_bg_color), 2);
        }
    });
    // The last row's trailing spacing is left out; a grid with no rows has zero height.
    const float bottom = grid.row_ > 0 ? grid.row_y_ - spec.spacing.y : grid.origin_.y;
    const ImRect rect(grid.origin_.x, grid.origin_.y, grid.origin_.x + grid.total_width_, bottom);
    // ImGui's cursor and this region's cursor both move past the whole grid.
    sync_imgui_cursor(rect);
    advance_past(rect);
}

}  // namespace zembrix::gui::ui
