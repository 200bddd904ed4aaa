// A region of the window to lay widgets out in, in the words the pages are written in: rows
// and columns that stack, centre or wrap, frames with fill, outline, shadow and margins, weak
// and strong text. ImGui draws and handles input; the placement is ours, so every size the
// pages give holds exactly.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/ui/context.hpp"
#include "gui/ui/fonts.hpp"
#include "gui/ui/style.hpp"

namespace zembrix::gui::ui {

// The smallest height of an interactive row (spacing and padding: style.hpp).
inline constexpr float kInteractHeight = 22;
inline constexpr float kSeparatorSpacing = 6;

enum class Direction : std::uint8_t { TopDown, LeftToRight, RightToLeft };
enum class Align : std::uint8_t { Min, Center };

struct Layout {
    Direction direction = Direction::TopDown;
    Align cross_align = Align::Min;  // across the direction: left/centre for columns
    bool wrap = false;

    static Layout top_down(Align align = Align::Min) { return {Direction::TopDown, align, false}; }
    static Layout left_to_right() { return {Direction::LeftToRight, Align::Center, false}; }
    static Layout right_to_left() { return {Direction::RightToLeft, Align::Center, false}; }
    static Layout wrapped() { return {Direction::LeftToRight, Align::Min, true}; }
    bool horizontal() const { return direction != Direction::TopDown; }
};

// Text with its look; unset parts follow the widget it is drawn in.
struct Text {
    std::string text;
    std::optional<float> size;  // points; else the style's
    TextStyle style = TextStyle::Body;
    bool strong = false;  // bold, and the strong text colour unless a colour is given
    std::optional<Color> color;
    std::optional<bool> wrap;  // default: wrap in columns, not in rows

    Text(std::string t) : text(std::move(t)) {}
    Text(std::string_view t) : text(t) {}
    Text(const char* t) : text(t) {}
    Text& sized(float points) {
        size = points;
        return *this;
    }
    Text& styled(TextStyle s) {
        style = s;
        return *this;
    }
    Text& bold() {
        strong = true;
        return *this;
    }
    Text& colored(Color c) {
        color = c;
        return *this;
    }
    Text& wrapping(bool w) {
        wrap = w;
        return *this;
    }
    float points() const { return size.value_or(text_style_size(style)); }
    FontFamily family() const;
};

// What a widget did this frame.
struct Response {
    ImRect rect;
    ImGuiID id = 0;
    bool hovered = false;
    bool held = false;
    bool clicked = false;
    bool enabled = true;
    bool by_keyboard = false;  // clicked with Space or Return while it had the keyboard focus
    bool escaped = false;      // text fields: Escape was pressed while it had the focus

    // Shows `text` as the pointer's tooltip while the widget is hovered.
    const Response& on_hover_text(std::string_view text) const;
};

class Ui;

// A rectangle drawn behind its content: fill, outline and shadow, with the inner margin
// between its edge and the content and the outer margin around it. In a column it takes the
// column's whole width.
struct Frame {
    Color fill = Color::transparent();
    Stroke stroke;
    Shadow shadow;
    float rounding = 0;
    Margin inner_margin;
    Margin outer_margin;
    std::string name;  // for the frame record

    void show(Ui& ui, const std::function<void(Ui&)>& content) const;
};

struct Button {
    explicit Button(Text caption) : text(std::move(caption)) {}

    Text text;
    std::optional<Color> fill;  // else the state's background
    std::optional<Stroke> stroke;
    ImVec2 min_size{0, 0};
    bool frame = true;  // draw the background at all
};

struct TextEdit {
    std::string id = "field";  // unique within the enclosing id scope
    std::string hint;
    std::optional<float> width;  // exact width; else the whole available width
    float height = 0;            // single-line: exact height; 0 for the standard one
    std::optional<float> font_size;
    bool monospace = false;
    bool multiline = false;
    int min_rows = 1;  // multi-line: at least so many rows, growing with the text
    bool interactive = true;
    // Takes the keyboard focus (and starts editing) in the frame it appears, not after it: the
    // keys and clicks that move the focus elsewhere then do.
    bool focus_on_appearing = false;
};

struct GridSpec {
    std::string id;
    std::vector<float> column_widths;
    ImVec2 spacing{8, 8};
    bool striped = false;
};

class Grid;
struct WindowSpec;

class Ui {
  public:
    Ui(Context& ctx, ImRect max_rect, Layout layout, ImGuiID id_seed);

    Context& ctx() const { return *ctx_; }
    const Visuals& visuals() const { return ctx_->visuals(); }
    ImDrawList* painter() const;
    Layout layout() const { return layout_; }
    ImGuiID id() const { return id_; }
    ImGuiID make_id(std::string_view source) const;

    ImRect max_rect() const { return max_rect_; }
    // What has been placed so far (a point at the start when nothing has).
    ImRect min_rect() const;
    ImVec2 cursor() const { return cursor_; }
    float available_width() const;
    float available_height() const;

    // Keeps at least / exactly this width for the region's content.
    void set_min_width(float width);
    void set_width(float width);
    // Empty room along the layout's direction.
    void add_space(float points);

    // The rectangle for the next item of `size`; moves on past it.
    ImRect allocate(ImVec2 size);

    // Nested regions; each returns what its content covered.
    ImRect scope(Layout layout, const std::function<void(Ui&)>& content);
    ImRect horizontal(const std::function<void(Ui&)>& content) {
        return scope(Layout::left_to_right(), content);
    }
    ImRect horizontal_wrapped(const std::function<void(Ui&)>& content) {
        return scope(Layout::wrapped(), content);
    }
    ImRect vertical(const std::function<void(Ui&)>& content) {
        return scope(Layout::top_down(), content);
    }
    ImRect vertical_centered(const std::function<void(Ui&)>& content) {
        return scope(Layout::top_down(Align::Center), content);
    }
    ImRect right_to_left(const std::function<void(Ui&)>& content) {
        return scope(Layout::right_to_left(), content);
    }
    // A column `width` wide, placed as an item of that width would be.
    ImRect column(float width, Layout layout, const std::function<void(Ui&)>& content);
    // Widgets inside are drawn and answer input only when `enabled`.
    void enabled_scope(bool enabled, const std::function<void(Ui&)>& content);
    // Ids of widgets inside are made unique by `source`.
    void id_scope(std::string_view source, const std::function<void(Ui&)>& content);
    // A region named for Context::request_focus: when the focus was asked for it, the first
    // widget inside that can take the focus gets it.
    void focus_scope(std::string_view name, const std::function<void(Ui&)>& content);

    // Clicks, hover and keyboard focus on a rectangle the caller paints itself.
    Response interact(const ImRect& rect, ImGuiID id);

    // Widgets.
    Response label(const Text& text);
    // A button drawn and answering only when `enabled`.
    Response button_if(bool enabled, const Button& button);
    Response button(const Button& button);
    Response selectable(bool selected, const Text& text);
    Response text_edit(std::string& text, const TextEdit& options);
    void progress_bar(float fraction, float desired_width, const std::string& text, Color fill);
    Response image(const TextureHandle& texture, ImVec2 size);
    void separator();
    // A combo box showing `selected_text`; `items` runs while its list is open and draws it
    // with combo_item.
    void combo_box(std::string_view id_salt, std::string_view selected_text,
                   const std::function<void()>& items);
    bool combo_item(bool selected, const std::string& text);
    // A vertical scroll area filling the rest of the region (or at most `max_height`).
    void scroll_area(std::string_view id, bool horizontal, std::optional<float> max_height,
                     const std::function<void(Ui&)>& content);
    // A vertical scroll area at most `max_height` high for content with nothing to focus of its
    // own (text): while the content does not fit, the area itself takes the keyboard focus, and
    // Up and Down then scroll it until its edge, from where they move the focus on.
    void keyboard_scroll_area(std::string_view id, float max_height,
                              const std::function<void(Ui&)>& content);
    void grid(const GridSpec& spec, const std::function<void(Grid&)>& rows);

    // Draws text at a point without placing an item (glyph captions inside custom widgets).
    void paint_text(const Text& text, ImVec2 pos, Color color, ImVec2 pivot = {0, 0}) const;
    ImVec2 text_size(const Text& text, float wrap_width = -1) const;

    // Records a drawn widget for the frame record.
    void record(WidgetRecord record) const;

  private:
    friend class Grid;
    friend struct Frame;
    friend void centred_window(Context& ctx, const WindowSpec& spec,
                               const std::function<void(Ui&)>& content);
    struct Press;

    ImRect place(ImVec2 size, bool advance);
    ImVec2 row_origin(ImVec2 size, bool& new_line) const;
    void cover(const ImRect& rect);
    void advance_past(const ImRect& rect);
    ImGuiID next_memory_id();
    ImRect child_rect(ImVec2 expected) const;
    void sync_imgui_cursor(const ImRect& rect) const;
    void add_item(const ImRect& rect, ImGuiID id) const;
    // The widget just added (enabled or not): a stop for Tab when enabled, and it takes the
    // keyboard focus asked for its scope or moved to it by Tab.
    void offer_focus(ImGuiID id, bool enabled) const;
    // The keyboard focus to the widget just added, its ring shown and scrolled into view.
    void give_focus(ImGuiID id) const;
    void scroll_region(std::string_view id, bool horizontal, std::optional<float> max_height,
                       bool keyboard, const std::function<void(Ui&)>& content);
    Press press(const Text& text, ImVec2 min_size, WidgetKind kind);
    Response finish_press(Press& press, Color text_color);

    Context* ctx_;
    ImRect max_rect_;
    Layout layout_;
    ImGuiID id_;
    ImGuiID memory_id_;
    int children_ = 0;
    ImVec2 start_;
    ImVec2 cursor_;
    float line_height_ = 0;  // rows: height of the current line
    float row_height_ = 0;   // rows: the height to centre items in (from the last frame)
    float tallest_ = 0;      // rows: the tallest item placed, the height the row needs
    ImRect min_rect_;
    bool placed_any_ = false;
};

// Rows of cells in fixed columns (see GridSpec); cells are centred vertically in their row.
class Grid {
  public:
    void cell(const std::function<void(Ui&)>& content);
    void end_row();

  private:
    friend class Ui;
    Grid(Ui& parent, const GridSpec& spec);
    void finish();

    Ui& parent_;
    const GridSpec& spec_;
    ImGuiID memory_;
    ImVec2 origin_;
    float total_width_ = 0;
    int row_ = 0;
    int column_ = 0;
    float row_y_ = 0;
    float row_height_ = 0;
    float expected_row_height_ = 0;
    std::vector<ImRect> stripes_;
};

// The three panels that divide the window: top and bottom take the height their content
// needs, the central one the rest. Each draws its frame behind its content.
void top_panel(Context& ctx, std::string_view id, const Frame& frame,
               const std::function<void(Ui&)>& content);
void bottom_panel(Context& ctx, std::string_view id, const Frame& frame,
                  const std::function<void(Ui&)>& content);
void central_panel(Context& ctx, const Frame& frame, const std::function<void(Ui&)>& content);

// A window floating above the panels, centred, sized by its content (`default_width` wide
// inside, less where the screen is narrower), its content's region ending where the window
// would leave the screen.
struct WindowSpec {
    std::string title;
    float default_width = 0;
};
void centred_window(Context& ctx, const WindowSpec& spec, const std::function<void(Ui&)>& content);

// Content drawn from construction on lies in front of what `paint` draws afterwards, so a
// background sized by its content is still behind it.
class BackgroundChannel {
  public:
    explicit BackgroundChannel(ImDrawList* painter);
    BackgroundChannel(const BackgroundChannel&) = delete;
    BackgroundChannel& operator=(const BackgroundChannel&) = delete;
    // Draws `background` behind the content, then joins the two (once).
    void paint(const std::function<void()>& background);

  private:
    ImDrawList* painter_;
    ImDrawListSplitter splitter_;
};

}  // namespace zembrix::gui::ui
