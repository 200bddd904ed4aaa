// Text in every script: what the window draws gets its own glyphs from the faces it carries,
// the atlas grows between frames and only where text was drawn, and a character no face has
// stays the fallback without building the atlas again and again.
#include <set>

#include "gui/pages/parts.hpp"
#include "gui/ui/ui.hpp"
#include "gui_support.hpp"

namespace zembrix::testing {
namespace {

using gui::HomeSection;
using gui::ui::FontFamily;
using gui::ui::WidgetKind;
using gui::ui::WidgetRecord;

// One name in each of ten scripts.
const std::vector<std::string> kNames = {
    "Ærøskøbing ŁódźŠ.txt",            // Latin Extended
    "Ελληνικά αρχεία.txt",             // Greek
    "Привет, мир.txt",                 // Cyrillic
    "Tiếng Việt ở đây.txt",            // Vietnamese
    "中文文件夹说明.txt",              // Chinese
    "日本語のファイル・カタカナ.txt",  // Japanese: kanji, hiragana, katakana
    "한국어 파일 이름.txt",            // Korean
    "ملف عربي.txt",                    // Arabic (drawn in stored order)
    "קובץ עברי.txt",                   // Hebrew (likewise)
    "Հայերեն ֆայլ.txt",                // Armenian
};
// Thai: none of the window's faces has it.
constexpr std::string_view kNoFaceName = "ไฟล์.txt";

std::vector<ImWchar> characters(std::string_view text) {
    std::vector<ImWchar> out;
    const char* at = text.data();
    const char* end = at + text.size();
    while (at < end) {
        unsigned int c = 0;
        at += ImTextCharFromUtf8(&c, at, end);
        if (c >= 0x20) out.push_back(static_cast<ImWchar>(c));
    }
    return out;
}

// The characters of `text` that `font` would draw with its fallback glyph.
std::string missing_in(const ImFont* font, std::string_view text) {
    std::string missing;
    for (const ImWchar c : characters(text)) {
        if (font->FindGlyphNoFallback(c) != nullptr) continue;
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, c);
        missing += utf8;
    }
    return missing;
}

// Frames until one asks for no other (sizes settled, the atlas holding what was drawn).
void settle(Harness& h) {
    for (int i = 0; i < 20; ++i) {
        h.frame();
        if (!h.ctx.repaint_requested()) return;
    }
    ADD_FAILURE() << "the window kept asking for frames";
}

// Every widget of the last frame whose text holds `text`.
std::vector<const WidgetRecord*> drawn_with(const Harness& h, std::string_view text) {
    std::vector<const WidgetRecord*> found;
    for (const WidgetRecord& w : h.drawn().widgets)
        if (w.font != nullptr && w.text.find(text) != std::string::npos) found.push_back(&w);
    return found;
}

TEST(Glyphs, ArchiveToolsDrawsNamesInEveryScriptWithTheirOwnGlyphs) {
    TempDir dir;
    for (const std::string& name : kNames) write_file(dir / "Документы" / name, "x");
    write_file(dir / "Документы" / std::string(kNoFaceName), "x");
    const fs::path archive = dir / "Документы 文件.zorv";
    pack(dir / "Документы", archive);

    Harness h({980, 1400});
    h.app.home_section = HomeSection::ArchiveTools;
    h.app.tools_archive = archive.string();
    h.frames(2);
    h.click(WidgetKind::Button, "i  Info", false);
    ASSERT_TRUE(h.until_job_done());
    ASSERT_EQ(h.app.info_entries.size(), kNames.size() + 1) << h.app.status;
    settle(h);

    const WidgetRecord* field = h.drawn().named(WidgetKind::TextEdit, "Archivo");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(missing_in(field->font, field->text), "");
    // The table draws only the rows in view: look, scroll it to its end, look again.
    std::set<std::string> in_table;
    const auto look = [&] {
        for (const std::string& name : kNames) {
            const auto widgets = drawn_with(h, name);
            EXPECT_FALSE(widgets.empty()) << name;  // the summary box at least
            for (const WidgetRecord* w : widgets) {
                EXPECT_EQ(missing_in(w->font, name), "") << name;
                if (w->kind == WidgetKind::Label) in_table.insert(name);
            }
        }
    };
    look();
    const WidgetRecord* header = h.find(WidgetKind::Label, "Path");
    ASSERT_NE(header, nullptr);
    h.move_to(ImVec2(header->rect.Min.x + 4, header->rect.Max.y + 20));
    ImGui::GetIO().MouseWheel = -20;
    settle(h);
    look();
    EXPECT_EQ(in_table.size(), kNames.size());
    const auto thai = drawn_with(h, kNoFaceName);
    ASSERT_FALSE(thai.empty());
    for (const WidgetRecord* w : thai) EXPECT_EQ(missing_in(w->font, kNoFaceName), "ไฟล์");

    // What no face has asks for nothing more.
    h.ctx.take_fonts_rebuilt();
    h.frames(3);
    EXPECT_FALSE(h.ctx.take_fonts_rebuilt());
    EXPECT_FALSE(h.ctx.repaint_requested());
}

TEST(Glyphs, StatusLineAndTypedTextGetTheirGlyphs) {
    Harness h;
    h.app.home_section = HomeSection::ArchiveTools;
    h.frames(2);
    const WidgetRecord* empty = h.drawn().named(WidgetKind::TextEdit, "Archivo");
    ASSERT_NE(empty, nullptr);
    h.click_at(empty->rect.GetCenter());
    h.type("/нет/不存在/없음.zorv");
    settle(h);
    const WidgetRecord* field = h.drawn().named(WidgetKind::TextEdit, "Archivo");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text, "/нет/不存在/없음.zorv");
    EXPECT_EQ(missing_in(field->font, field->text), "");

    h.click(WidgetKind::Button, "i  Info", false);
    ASSERT_TRUE(h.until_job_done());
    settle(h);
    ASSERT_TRUE(h.app.status_is_error);
    const auto status = drawn_with(h, "/нет/不存在/없음.zorv");
    ASSERT_GE(status.size(), 2u);  // the field and the status line
    for (const WidgetRecord* w : status) EXPECT_EQ(missing_in(w->font, w->text), "") << w->text;
}

// The atlas changes only between frames: the frame that first draws a character draws the
// fallback and asks for another, which has the glyph; sizes that drew nothing new stay as
// they were, and the atlas is built again only for something a face has.
TEST(Glyphs, GlyphsJoinOnlyTheFontThatDrewThemBeforeTheNextFrame) {
    struct Case {
        std::string text;
        bool rebuilt;
    };
    const std::vector<Case> cases = {
        {"plain Latin, ñ and ✓", false},
        {"文件 and файл", true},
        {"文件 again", false},  // now held
        {"ไทย only", false},    // no face has it
        {"ไทย and ไทย again", false},
        {"broken \xff\xfe bytes", false},       // drawn as the replacement character, always held
        {"beyond 16 bits: \U0001F600", false},  // likewise, as ImGui's characters are 16-bit
        {"Ελλάδα", true},
    };
    Harness h;
    std::string text = "start";
    const auto draw = [&](gui::ui::Context& ctx) {
        gui::ui::central_panel(ctx, gui::ui::Frame{},
                               [&](gui::ui::Ui& ui) { ui.label(gui::ui::Text(text).sized(14)); });
    };
    for (int i = 0; i < 3; ++i) h.frame(draw);
    ImFont* body = h.ctx.font(FontFamily::Proportional, 14);
    ImFont* large = h.ctx.font(FontFamily::Proportional, 46);
    const ImVec2 atlas_before(static_cast<float>(ImGui::GetIO().Fonts->TexWidth),
                              static_cast<float>(ImGui::GetIO().Fonts->TexHeight));
    h.ctx.take_fonts_rebuilt();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        text = c.text;
        h.frame(draw);
        EXPECT_EQ(h.ctx.repaint_requested(), c.rebuilt);
        EXPECT_FALSE(h.ctx.take_fonts_rebuilt());  // not inside the frame that drew it
        h.frame(draw);
        EXPECT_EQ(h.ctx.take_fonts_rebuilt(), c.rebuilt);
        body = h.ctx.font(FontFamily::Proportional, 14);
        large = h.ctx.font(FontFamily::Proportional, 46);
        const std::string missing = missing_in(body, text);
        EXPECT_TRUE(missing.empty() || missing.starts_with("ไ")) << missing;
        EXPECT_FALSE(h.ctx.repaint_requested());
    }
    // The large size drew nothing beyond Latin.
    EXPECT_EQ(missing_in(large, "文件Ελ"), "文件Ελ");
    EXPECT_EQ(missing_in(body, "文件Ελ"), "");
    // A few glyphs at one size: the texture did not grow by more than its next step.
    EXPECT_LE(ImGui::GetIO().Fonts->TexHeight, 2 * static_cast<int>(atlas_before.y));
    EXPECT_EQ(ImGui::GetIO().Fonts->TexWidth, static_cast<int>(atlas_before.x));
}

// Names in other scripts come from other faces than Quicksand (DejaVu's capitals stand about
// a ninth taller at the same size): their letters are scaled to Quicksand's capitals and share
// its baseline, while the marks the pages draw from those faces keep their size.
TEST(Glyphs, OtherScriptsStandAsTallAsQuicksandCapitals) {
    const std::string capitals = "H Н Η";  // Latin, Cyrillic, Greek
    const std::vector<float> sizes = {14, 22, 32, 46};
    Harness h;
    const auto draw = [&](gui::ui::Context& ctx) {
        gui::ui::central_panel(ctx, gui::ui::Frame{}, [&](gui::ui::Ui& ui) {
            for (const float size : sizes) ui.label(gui::ui::Text(capitals + " ●").sized(size));
        });
    };
    for (int i = 0; i < 3; ++i) h.frame(draw);
    gui::ui::Context toolkit;  // DejaVu's own fonts, unscaled
    toolkit.update_fonts();
    for (const float size : sizes) {
        SCOPED_TRACE(size);
        const ImFont* font = h.ctx.font(FontFamily::Proportional, size);
        ASSERT_EQ(missing_in(font, capitals), "");
        const ImFontGlyph* latin = font->FindGlyphNoFallback('H');
        for (const ImWchar c : characters(capitals)) {
            if (c == ' ' || c == 'H') continue;
            const ImFontGlyph* other = font->FindGlyphNoFallback(c);
            EXPECT_NEAR(other->Y1 - other->Y0, latin->Y1 - latin->Y0, 1.0) << c;
            EXPECT_NEAR(other->Y1, latin->Y1, 1.0) << c;  // on the same baseline
        }
        const ImFontGlyph* dot = font->FindGlyphNoFallback(0x25CF);
        const ImFontGlyph* own_dot =
            toolkit.font(FontFamily::Proportional, size)->FindGlyphNoFallback(0x25CF);
        EXPECT_EQ(dot->AdvanceX, own_dot->AdvanceX);
        EXPECT_EQ(dot->Y1 - dot->Y0, own_dot->Y1 - own_dot->Y0);
    }
}

}  // namespace
}  // namespace zembrix::testing
