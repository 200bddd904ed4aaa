// Placement: regions, nested scopes, frames, panels and the centred window.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "gui/ui/ui.hpp"

namespace zembrix::gui::ui {
namespace {

constexpr float kUnbounded = 1e7f;

ImRect shrink(const ImRect& r, const Margin& m) {
    return ImRect(r.Min.x + m.left, r.Min.y + m.top, r.Max.x - m.right, r.Max.y - m.bottom);
}

ImRect grow(const ImRect& r, const Margin& m) {
    return ImRect(r.Min.x - m.left, r.Min.y - m.top, r.Max.x + m.right, r.Max.y + m.bottom);
}

// Paints a shadow behind `rect`, fading outwards over its blur.
void paint_shadow(ImDrawList* painter, const ImRect& rect, float rounding, const Shadow& shadow) {
    if (shadow.color.a == 0) return;
    const ImRect base(
        rect.Min.x + shadow.offset.x - shadow.spread, rect.Min.y + shadow.offset.y - shadow.spread,
        rect.Max.x + shadow.offset.x + shadow.spread, rect.Max.y + shadow.offset.y + shadow.spread);
    if (shadow.blur <= 0) {
        painter->AddRectFilled(base.Min, base.Max, to_u32(shadow.color), rounding);
        return;
    }
    // A blur fades over the blur's width around the edge: full strength from half of it
    // inside, nothing from half of it outside. Drawn as one fill and rings of falling alpha,
    // each pixel once, instead of stacked rectangles that blend over and over.
    const int rings = std::clamp(static_cast<int>(shadow.blur / 2), 2, 10);
    const float half = shadow.blur * 0.5f;
    const float step = shadow.blur / static_cast<float>(rings);
    const ImRect inner(base.Min.x + half, base.Min.y + half, base.Max.x - half, base.Max.y - half);
    if (inner.GetWidth() > 0 && inner.GetHeight() > 0)
        painter->AddRectFilled(inner.Min, inner.Max, to_u32(shadow.color),
                               std::max(0.0f, rounding - half));
    for (int i = 0; i < rings; ++i) {
        const float middle = -half + step * (static_cast<float>(i) + 0.5f);
        Color ring = shadow.color;
        ring.a = static_cast<std::uint8_t>(
            static_cast<float>(shadow.color.a) *
            (1.0f - (static_cast<float>(i) + 0.5f) / static_cast<float>(rings)));
        if (ring.a == 0) continue;
        const ImRect r(base.Min.x - middle, base.Min.y - middle, base.Max.x + middle,
                       base.Max.y + middle);
        if (r.GetWidth() <= 0 || r.GetHeight() <= 0) continue;
        painter->AddRect(r.Min, r.Max, to_u32(ring), std::max(0.0f, rounding + middle), 0, step);
    }
}

void paint_frame_background(ImDrawList* painter, const ImRect& rect, const Frame& frame) {
    paint_shadow(painter, rect, frame.rounding, frame.shadow);
    if (frame.fill.a > 0)
        painter->AddRectFilled(rect.Min, rect.Max, to_u32(frame.fill), frame.rounding);
    if (frame.stroke.visible()) {
        painter->AddRect(rect.Min, rect.Max, to_u32(frame.stroke.color), frame.rounding, 0,
                         frame.stroke.width);
    }
}

void record_frame(Context& ctx, const Frame& frame, const ImRect& rect) {
    WidgetRecord r;
    r.kind = WidgetKind::Frame;
    r.text = frame.name;
    r.rect = rect;
    r.fill = frame.fill;
    r.stroke = frame.stroke;
    r.shadow = frame.shadow;
    r.rounding = frame.rounding;
    r.margin = frame.inner_margin;
    ctx.record().widgets.push_back(std::move(r));
}

}  // namespace

FontFamily Text::family() const {
    if (style == TextStyle::Monospace) return FontFamily::Monospace;
    return strong ? FontFamily::ProportionalBold : FontFamily::Proportional;
}

const Response& Response::on_hover_text(std::string_view text) const {
    if (hovered) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        const ImFont* font = ImGui::GetFont();
        ImGui::EndTooltip();
        WidgetRecord r;
        r.kind = WidgetKind::Tooltip;
        r.text = std::string(text);
        r.rect = rect;
        r.id = id;
        r.font = font;
        // The tooltip belongs to the widget under the pointer: the current frame's record.
        if (auto* ctx = static_cast<Context*>(ImGui::GetIO().UserData)) {
            ctx->note_text(font, text);
            ctx->record().widgets.push_back(std::move(r));
        }
    }
    return *this;
}

Ui::Ui(Context& ctx, ImRect max_rect, Layout layout, ImGuiID id_seed)
    : ctx_(&ctx), max_rect_(max_rect), layout_(layout), id_(id_seed), memory_id_(id_seed) {
    start_ = layout.direction == Direction::RightToLeft ? ImVec2(max_rect.Max.x, max_rect.Min.y)
                                                        : max_rect.Min;
    cursor_ = start_;
    min_rect_ = ImRect(start_, start_);
}

ImDrawList* Ui::painter() const {
    return ImGui::GetWindowDrawList();
}

ImGuiID Ui::make_id(std::string_view source) const {
    return ImHashStr(source.data(), source.size(), id_);
}

ImRect Ui::min_rect() const {
    return min_rect_;  // the start point until something is placed
}

float Ui::available_width() const {
    switch (layout_.direction) {
        case Direction::TopDown:
            return std::max(0.0f, max_rect_.GetWidth());
        case Direction::LeftToRight:
            return std::max(0.0f, max_rect_.Max.x - cursor_.x);
        case Direction::RightToLeft:
            return std::max(0.0f, cursor_.x - max_rect_.Min.x);
    }
    return 0;
}

float Ui::available_height() const {
    return std::max(0.0f, max_rect_.Max.y - cursor_.y);
}

void Ui::set_min_width(float width) {
    const float left =
        layout_.direction == Direction::RightToLeft ? max_rect_.Max.x - width : max_rect_.Min.x;
    cover(ImRect(left, min_rect_.Min.y, left + width, min_rect_.Max.y));
}

void Ui::set_width(float width) {
    set_min_width(width);
    if (layout_.direction == Direction::RightToLeft)
        max_rect_.Min.x = max_rect_.Max.x - width;
    else
        max_rect_.Max.x = max_rect_.Min.x + width;
    min_rect_.Max.x = std::min(min_rect_.Max.x, max_rect_.Max.x);
}

void Ui::add_space(float points) {
    ImRect gap;
    switch (layout_.direction) {
        case Direction::TopDown:
            gap = ImRect(cursor_.x, cursor_.y, cursor_.x, cursor_.y + points);
            cursor_.y += points;
            break;
        case Direction::LeftToRight:
            gap = ImRect(cursor_.x, cursor_.y, cursor_.x + points, cursor_.y);
            cursor_.x += points;
            break;
        case Direction::RightToLeft:
            gap = ImRect(cursor_.x - points, cursor_.y, cursor_.x, cursor_.y);
            cursor_.x -= points;
            break;
    }
    cover(gap);
}

ImRect Ui::place(ImVec2 size, bool advance) {
    ImRect rect;
    switch (layout_.direction) {
        case Direction::TopDown: {
            float x = max_rect_.Min.x;
            if (layout_.cross_align == Align::Center)
                x = std::floor(max_rect_.GetCenter().x - size.x * 0.5f);
            rect = ImRect(x, cursor_.y, x + size.x, cursor_.y + size.y);
            break;
        }
        case Direction::LeftToRight: {
            bool new_line = false;
            const ImVec2 at = row_origin(size, new_line);
            if (new_line) {
                cursor_ = at;
                line_height_ = 0;
            }
            rect = ImRect(at.x, at.y, at.x + size.x, at.y + size.y);
            break;
        }
        case Direction::RightToLeft: {
            bool new_line = false;
            const ImVec2 at = row_origin(size, new_line);
            rect = ImRect(at.x - size.x, at.y, at.x, at.y + size.y);
            break;
        }
    }
    if (advance) advance_past(rect);
    return rect;
}

// Where an item of `size` goes in a row: at the cursor, centred in the row's height; in a
// wrapped row at the top of the line, or at the start of a new line (`new_line`) when it would
// pass the right edge.
ImVec2 Ui::row_origin(ImVec2 size, bool& new_line) const {
    new_line = false;
    if (layout_.direction == Direction::LeftToRight && layout_.wrap) {
        if (cursor_.x > max_rect_.Min.x + 0.5f && cursor_.x + size.x > max_rect_.Max.x + 0.5f) {
            new_line = true;
            return ImVec2(max_rect_.Min.x, cursor_.y + (line_height_ + kItemSpacing.y));
        }
        return cursor_;
    }
    return ImVec2(cursor_.x,
                  cursor_.y + std::floor((std::max(row_height_, size.y) - size.y) * 0.5f));
}

void Ui::cover(const ImRect& rect) {
    if (!placed_any_) min_rect_ = rect;
    min_rect_.Add(rect);
    placed_any_ = true;
}

void Ui::advance_past(const ImRect& rect) {
    cover(rect);
    switch (layout_.direction) {
        case Direction::TopDown:
            cursor_.y = std::max(cursor_.y, rect.Max.y + kItemSpacing.y);
            break;
        case Direction::LeftToRight:
            cursor_.x = rect.Max.x + kItemSpacing.x;
            line_height_ = std::max(line_height_, rect.Max.y - cursor_.y);
            tallest_ = std::max(tallest_, rect.GetHeight());
            break;
        case Direction::RightToLeft:
            cursor_.x = rect.Min.x - kItemSpacing.x;
            line_height_ = std::max(line_height_, rect.Max.y - cursor_.y);
            tallest_ = std::max(tallest_, rect.GetHeight());
            break;
    }
}

ImRect Ui::allocate(ImVec2 size) {
    return place(size, true);
}

ImGuiID Ui::next_memory_id() {
    const int index = children_++;
    return ImHashData(&index, sizeof index, memory_id_);
}

// Where a nested region of about `expected` size starts, and how far it may reach.
ImRect Ui::child_rect(ImVec2 expected) const {
    switch (layout_.direction) {
        case Direction::TopDown:
            return ImRect(max_rect_.Min.x, cursor_.y, max_rect_.Max.x, max_rect_.Max.y);
        case Direction::LeftToRight: {
            bool new_line = false;
            const ImVec2 at = row_origin(expected, new_line);
            return ImRect(at.x, at.y, max_rect_.Max.x, max_rect_.Max.y);
        }
        case Direction::RightToLeft: {
            bool new_line = false;
            const ImVec2 at = row_origin(expected, new_line);
            return ImRect(max_rect_.Min.x, at.y, cursor_.x, max_rect_.Max.y);
        }
    }
    return max_rect_;
}

ImRect Ui::scope(Layout layout, const std::function<void(Ui&)>& content) {
    const ImGuiID memory = next_memory_id();
    const ImVec2 expected = ctx_->memory(memory);
    Ui child(*ctx_, child_rect(expected), layout, id_);
    child.memory_id_ = memory;
    if (layout.horizontal())
        child.row_height_ = std::max(expected.y, layout_.horizontal() ? row_height_ : 0.0f);
    content(child);
    const ImRect used = child.min_rect();
    // A row needs the height of its tallest item, not what its items covered centred in the
    // taller row of the last frame: a row whose content shrank takes its new height at once.
    ImVec2 needed = used.GetSize();
    if (layout.horizontal() && !layout.wrap) needed.y = child.tallest_;
    ctx_->remember(memory, needed);
    advance_past(used);
    return used;
}

ImRect Ui::column(float width, Layout layout, const std::function<void(Ui&)>& content) {
    const ImGuiID memory = next_memory_id();
    const ImVec2 expected = ctx_->memory(memory);
    const ImRect slot = place(ImVec2(width, expected.y), false);
    Ui child(*ctx_, ImRect(slot.Min.x, slot.Min.y, slot.Min.x + width, max_rect_.Max.y), layout,
             id_);
    child.memory_id_ = memory;
    content(child);
    const ImRect used(slot.Min.x, slot.Min.y, slot.Min.x + width,
                      std::max(slot.Min.y, child.min_rect().Max.y));
    ctx_->remember(memory, used.GetSize());
    advance_past(used);
    return used;
}

void Ui::enabled_scope(bool enabled, const std::function<void(Ui&)>& content) {
    ImGui::BeginDisabled(!enabled);
    content(*this);
    ImGui::EndDisabled();
}

void Ui::id_scope(std::string_view source, const std::function<void(Ui&)>& content) {
    const ImGuiID saved = id_;
    id_ = make_id(source);
    content(*this);
    id_ = saved;
}

void Ui::focus_scope(std::string_view name, const std::function<void(Ui&)>& content) {
    const bool asked = ctx_->enter_focus_scope(name);
    content(*this);
    // A scope with nothing that takes the focus ends the request all the same.
    if (asked) ctx_->leave_focus_scope();
}

void Ui::sync_imgui_cursor(const ImRect& rect) const {
    // ImGui learns the content's extent (scrolling, window sizes) from the items it saw.
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::ItemSize(rect.GetSize());
}

BackgroundChannel::BackgroundChannel(ImDrawList* painter) : painter_(painter) {
    splitter_.Split(painter_, 2);
    splitter_.SetCurrentChannel(painter_, 1);
}

void BackgroundChannel::paint(const std::function<void()>& background) {
    splitter_.SetCurrentChannel(painter_, 0);
    background();
    splitter_.Merge(painter_);
}

void Ui::record(WidgetRecord record) const {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    record.focused = record.id != 0 && record.id == g.NavId && !g.NavDisableHighlight;
    ctx_->record().widgets.push_back(std::move(record));
}

void Frame::show(Ui& ui, const std::function<void(Ui&)>& content) const {
    const ImGuiID memory = ui.next_memory_id();
    const ImRect outer = shrink(ui.child_rect(ui.ctx().memory(memory)), outer_margin);
    ImRect inner_max = shrink(outer, inner_margin);
    inner_max.Max.y = std::max(inner_max.Max.y, inner_max.Min.y);

    ImDrawList* painter = ui.painter();
    BackgroundChannel background(painter);
    Ui child(ui.ctx(), inner_max, Layout::top_down(), ui.id());
    child.memory_id_ = memory;
    content(child);
    const ImRect used = child.min_rect();

    ImRect rect(outer.Min.x, outer.Min.y, outer.Max.x, used.Max.y + inner_margin.bottom);
    if (ui.layout().horizontal()) rect.Max.x = used.Max.x + inner_margin.right;
    background.paint([&] { paint_frame_background(painter, rect, *this); });
    record_frame(ui.ctx(), *this, rect);

    ui.ctx().remember(memory, rect.GetSize());
    const ImRect taken = grow(rect, outer_margin);
    ui.sync_imgui_cursor(taken);
    ui.advance_past(taken);
}

namespace {

// The line between a panel and the central panel, and under a window's title.
void paint_separator_line(ImDrawList* painter, const Visuals& visuals, float y, float left,
                          float right) {
    const Stroke& line = visuals.widgets.noninteractive.bg_stroke;
    if (line.visible())
        painter->AddLine(ImVec2(left, y), ImVec2(right, y), to_u32(line.color), line.width);
}

// A top or bottom panel from `top` across the free space: its content laid out first over a
// split painter, then its frame painted behind it, `height` high (the content's own height when
// not given), with the separator line on the side towards the central panel. Returns the
// panel's rectangle and the height its content needed.
std::pair<ImRect, float> edge_panel(Context& ctx, ImGuiID key, const Frame& frame, float top,
                                    std::optional<float> height, bool separator_below,
                                    const std::function<void(Ui&)>& content) {
    const ImRect& space = ctx.panel_space();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    BackgroundChannel background(painter);
    const ImRect content_max(space.Min.x + frame.inner_margin.left, top + frame.inner_margin.top,
                             space.Max.x - frame.inner_margin.right, space.Max.y);
    Ui ui(ctx, content_max, Layout::top_down(), key);
    content(ui);
    const float needed = std::max(20.0f, ui.min_rect().Max.y + frame.inner_margin.bottom - top);
    const ImRect rect(space.Min.x, top, space.Max.x, top + height.value_or(needed));
    background.paint([&] { paint_frame_background(painter, rect, frame); });
    paint_separator_line(painter, ctx.visuals(),
                         separator_below ? rect.Max.y - 0.5f : rect.Min.y + 0.5f, rect.Min.x,
                         rect.Max.x);
    record_frame(ctx, frame, rect);
    return {rect, needed};
}

}  // namespace

void top_panel(Context& ctx, std::string_view id, const Frame& frame,
               const std::function<void(Ui&)>& content) {
    const ImGuiID key = ImHashStr(id.data(), id.size());
    const ImRect rect =
        edge_panel(ctx, key, frame, ctx.panel_space().Min.y, std::nullopt, true, content).first;
    ctx.panel_space().Min.y = rect.Max.y;
}

void bottom_panel(Context& ctx, std::string_view id, const Frame& frame,
                  const std::function<void(Ui&)>& content) {
    // Placed from the bottom, so on the height its content needed in the last frame.
    const ImGuiID key = ImHashStr(id.data(), id.size());
    float height = ctx.memory(key).y;
    if (height <= 0) height = frame.inner_margin.top + frame.inner_margin.bottom + kInteractHeight;
    const auto [rect, needed] =
        edge_panel(ctx, key, frame, ctx.panel_space().Max.y - height, height, false, content);
    ctx.remember(key, ImVec2(0, needed));
    ctx.panel_space().Max.y = rect.Min.y;
}

void central_panel(Context& ctx, const Frame& frame, const std::function<void(Ui&)>& content) {
    const ImRect rect = ctx.panel_space();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // The shell clears the window to the panel fill: painting that again would only cost a
    // full-window blend per frame.
    Frame painted = frame;
    if (painted.fill == ctx.visuals().panel_fill) painted.fill = Color::transparent();
    paint_frame_background(painter, rect, painted);
    record_frame(ctx, frame, rect);
    const ImRect content_max = shrink(rect, frame.inner_margin);
    painter->PushClipRect(rect.Min, rect.Max, true);
    Ui ui(ctx, content_max, Layout::top_down(), ImHashStr("central-panel"));
    content(ui);
    painter->PopClipRect();
    ctx.panel_space() = ImRect(rect.Min, rect.Min);
}

void centred_window(Context& ctx, const WindowSpec& spec, const std::function<void(Ui&)>& content) {
    const Visuals& visuals = ctx.visuals();
    const ImRect screen = ctx.screen_rect();
    constexpr float kPadding = 12;
    constexpr float kScreenMargin = 12;  // room left between the window and the screen's edge
    ImGui::SetNextWindowPos(screen.GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadding, kPadding));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    const std::string name = spec.title + "##centred-window";
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar;
    // Appearing, the window takes the keyboard focus, on its first widget with the ring shown,
    // so that Space or Return presses it; but not from a field being typed in, where the next
    // space typed would press it instead.
    const bool typing = ctx.text_input_wanted();
    if (typing) flags |= ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin(name.c_str(), nullptr, flags);
    ImGui::PopStyleVar(2);
    if (ImGui::IsWindowAppearing()) {
        // The first frame only measures (ImGui keeps an auto-sized window hidden for it), and
        // what it lays out is not on screen.
        ctx.request_repaint();
        if (!typing) ImGui::GetCurrentContext()->NavDisableHighlight = false;
    }
    const bool measuring = ImGui::GetCurrentWindowRead()->HiddenFramesCannotSkipItems > 0;
    const std::size_t recorded = ctx.record().widgets.size();

    const ImVec2 window_pos = ImGui::GetWindowPos();
    const ImVec2 window_size = ImGui::GetWindowSize();
    const ImRect window(window_pos,
                        ImVec2(window_pos.x + window_size.x, window_pos.y + window_size.y));
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PushClipRectFullScreen();
    const Frame background{visuals.window_fill,
                           visuals.window_stroke,
                           visuals.window_shadow,
                           visuals.window_rounding,
                           {},
                           {},
                           "window"};
    paint_frame_background(painter, window, background);
    painter->PopClipRect();

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The content's region ends where the window would leave the screen: what may grow beyond
    // that (a scroll area) takes the height left.
    const float room = 2 * (kPadding + kScreenMargin);
    const float width = std::min(spec.default_width, std::max(1.0f, screen.GetWidth() - room));
    const float height = std::max(1.0f, screen.GetHeight() - room);
    Ui ui(ctx, ImRect(origin, ImVec2(origin.x + width, origin.y + height)), Layout::top_down(),
          ImHashStr(name.c_str()));
    const Text title = Text(spec.title).styled(TextStyle::Heading);
    ui.label(title);
    ui.add_space(4);
    paint_separator_line(painter, visuals, ui.cursor().y, window.Min.x, window.Max.x);
    ui.add_space(8);
    content(ui);
    ui.set_min_width(width);
    ui.sync_imgui_cursor(ui.min_rect());
    record_frame(ctx, background, window);
    if (measuring) ctx.record().widgets.resize(recorded);
    ImGui::End();
}

}  // namespace zembrix::gui::ui
