// The update offer's dialog: what it shows, and what its two buttons do.
#include "gui/theme.hpp"
#include "gui_support.hpp"
#include "updater/installer.hpp"

namespace zembrix::testing {
namespace {

// The version keeps its trailing space, and the question repeats it as given, which leaves two
// spaces before "esta"/"is". None of the tests using this offer starts the download.
const updater::UpdateManifest kOffer{"0.5.0-rc.1 ", "http://127.0.0.1:9/setup.exe",
                                     "Arreglos varios"};

// The labels of the dialog titled `title`, in order: what its window recorded from its title
// on, whatever page lies beneath it.
std::vector<std::string> dialog_labels(const Harness& h, const std::string& title) {
    // The labels are recorded before the frame titled "window", so the dialog's labels lie just
    // before that frame.
    const auto& widgets = h.drawn().widgets;
    // Starting at size() means that, with no window frame, the search below runs back from the end
    // of the list.
    std::size_t window = widgets.size();
    for (std::size_t i = 0; i < widgets.size(); ++i)
        if (widgets[i].kind == WidgetKind::Frame && widgets[i].text == "window") window = i;
    std::size_t first = window;
    // The walk stops at the nearest label equal to the title before the window, which leaves out
    // the page's own labels recorded earlier.
    while (first > 0 &&
           !(widgets[first - 1].kind == WidgetKind::Label && widgets[first - 1].text == title))
        --first;
    std::vector<std::string> labels;
    // When the walk reaches 0 without finding the title, the range starts at window and is empty,
    // so a missing title shows up as no labels at all.
    for (std::size_t i = first == 0 ? window : first - 1; i < window; ++i)
        if (widgets[i].kind == WidgetKind::Label) labels.push_back(widgets[i].text);
    return labels;
}

// Puts `offer` on the table and lets the dialog settle.
void show_offer(Harness& h, const updater::UpdateManifest& offer = kOffer) {
    h.app.pending_update = offer;
    // The status is set as it would be when an update is found; Later must clear it as well (see
    // LaterRemovesTheOfferAndItsStatus).
    h.app.status = "Actualizacion disponible: " + offer.version;
    h.frames(3);
}

TEST(UpdateDialog, ShowsTheOfferOnWhateverPageIsOpen) {
    for (const Language language : {kSpanish, kEnglish}) {
        for (const gui::Page page : {gui::Page::Home, gui::Page::Settings, gui::Page::Account}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(page)) +
                         (language == kEnglish ? " in English" : " in Spanish"));
            Harness h;
            h.app.language = language;
            h.app.theme = gui::Theme::Light;
            h.app.page = page;
            show_offer(h);
            // Ten more frames show that the dialog stays up and that nothing takes the offer away
            // while no button is pressed.
            h.frames(10);
            ASSERT_TRUE(h.app.pending_update);
            const std::string title =
                text_for(language, "Actualizacion disponible", "Update available");
            // The version exactly as the manifest gives it.
            const std::string asked = text_for(
                language,
                "Zembrix 0.5.0-rc.1  esta disponible. ¿Quieres descargarla e instalarla ahora?",
                "Zembrix 0.5.0-rc.1  is available. Would you like to download and install it "
                "now?");
            const std::string news = text_for(language, "Novedades", "What's new");
            EXPECT_EQ(dialog_labels(h, title),
                      (std::vector<std::string>{title, asked, news, "Arreglos varios"}));
            const WidgetRecord* question = h.find(WidgetKind::Label, asked);
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(question->font_size, 17);
            EXPECT_EQ(question->color, gui::palette(false).text_color());
            const WidgetRecord* heading = h.find(WidgetKind::Label, news);
            ASSERT_NE(heading, nullptr);
            EXPECT_TRUE(heading->strong);
            EXPECT_EQ(heading->color, Color::rgb(173, 73, 0));  // the light accent text
            const WidgetRecord* notes = h.find(WidgetKind::Label, "Arreglos varios");
            ASSERT_NE(notes, nullptr);
            EXPECT_EQ(notes->color, gui::palette(false).weak_text_color());
            EXPECT_NE(
                h.find(WidgetKind::Button, text_for(language, "Actualizar ahora", "Update now")),
                nullptr);
            EXPECT_NE(h.find(WidgetKind::Button, text_for(language, "Mas tarde", "Later")),
                      nullptr);
            // Anchored to the window's centre.
            const WidgetRecord* window = h.find(WidgetKind::Frame, "window");
            ASSERT_NE(window, nullptr);
            EXPECT_NEAR(window->rect.GetCenter().x, 490, 1);
            EXPECT_NEAR(window->rect.GetCenter().y, 350, 1);
            EXPECT_EQ(h.app.page, page);
        }
    }
}

TEST(UpdateDialog, ShowsNoNewsWithoutNotes) {
    for (const std::optional<std::string>& notes :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        Harness h;
        // Without a trailing space in the version, the question has single spaces.
        show_offer(h, {"0.5.0", "http://127.0.0.1:9/setup.exe", notes});
        ASSERT_NE(h.find(WidgetKind::Button, "Mas tarde"), nullptr);
        // The title and the question: no news heading, no empty line.
        EXPECT_EQ(dialog_labels(h, "Actualizacion disponible"),
                  (std::vector<std::string>{"Actualizacion disponible",
                                            "Zembrix 0.5.0 esta disponible. ¿Quieres descargarla "
                                            "e instalarla ahora?"}));
    }
}

// "Update now" is the strong one: black bold text on the accent fill, no outline, and a larger
// minimum width than "Later", which sits to its right.
TEST(UpdateDialog, ButtonsHaveTheirLook) {
    Harness h;
    show_offer(h);
    const WidgetRecord* now = h.find(WidgetKind::Button, "Actualizar ahora");
    const WidgetRecord* later = h.find(WidgetKind::Button, "Mas tarde");
    ASSERT_TRUE(now && later);
    EXPECT_TRUE(now->strong);
    EXPECT_EQ(now->color, Color::rgb(0, 0, 0));
    EXPECT_EQ(now->fill, Color::rgb(255, 140, 66));
    EXPECT_FALSE(now->stroke.visible());
    EXPECT_GE(now->rect.GetWidth(), 150);
    EXPECT_GE(now->rect.GetHeight(), 36);
    EXPECT_GE(later->rect.GetWidth(), 100);
    EXPECT_GE(later->rect.GetHeight(), 36);
    // Side by side.
    EXPECT_GT(later->rect.Min.x, now->rect.Max.x);
}

TEST(UpdateDialog, LaterRemovesTheOfferAndItsStatus) {
    Harness h;
    show_offer(h);
    h.click(WidgetKind::Button, "Mas tarde");
    EXPECT_FALSE(h.app.pending_update);
    EXPECT_EQ(h.app.status, "");
    EXPECT_FALSE(h.app.job);
    // The dialog is no longer drawn once the offer is gone.
    EXPECT_EQ(h.find(WidgetKind::Button, "Mas tarde"), nullptr);
}

// With a job already running, accepting only drops the offer: the running job, its status and its
// later result are left alone, and nothing is downloaded.
TEST(UpdateDialog, UpdateNowWhileAnotherJobRunsOnlyRemovesTheOffer) {
    UpdateServer server;
    // The server would answer with a body, so a download would have left an installer file; the
    // two checks at the end show none was made.
    server.http.set("/setup.exe", {200, "MZ"});
    Harness h;
    show_offer(h, {"0.5.0", server.http.url("/setup.exe"), std::nullopt});
    // The sender is kept to finish this job later in the test.
    const gui::JobSender sender = install_job(h.app, "Comprimiendo...");
    h.app.status = "Trabajando...";
    h.frame();
    h.click(WidgetKind::Button, "Actualizar ahora");
    EXPECT_FALSE(h.app.pending_update);
    EXPECT_EQ(h.find(WidgetKind::Button, "Actualizar ahora"), nullptr);
    ASSERT_TRUE(h.app.job);
    EXPECT_EQ(h.app.job->title, "Comprimiendo...");
    EXPECT_EQ(h.app.status, "Trabajando...");
    EXPECT_FALSE(h.app.status_is_error);
    // The running job goes on to its end.
    sender.send(gui::job_event::Finished{std::string("Creado: x.zorv")});
    h.frame();
    EXPECT_EQ(h.app.status, "Creado: x.zorv");
    // No request reached the server, so no second job was started behind the running one.
    EXPECT_TRUE(server.http.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(server.installer("0.5.0")));
}

// The download succeeds but the installer is refused: the status shows the refusal as an error,
// the window stays open and the downloaded file stays on disk.
TEST(UpdateDialog, AnAcceptedUpdateWhoseInstallerIsRefusedLeavesTheWindowOpen) {
    for (const Language language : {kSpanish, kEnglish}) {
        SCOPED_TRACE(language == kEnglish ? "English" : "Spanish");
        UpdateServer server;
        server.http.set("/setup.exe", {200, "MZ but not signed at all"});
        Harness h;
        h.app.language = language;
        show_offer(h, {"0.5.0", server.http.url("/setup.exe"), std::nullopt});
        // Keep the download going until the job has been looked at.
        server.http.hold();
        h.click(WidgetKind::Button, text_for(language, "Actualizar ahora", "Update now"));
        EXPECT_FALSE(h.app.pending_update);
        ASSERT_TRUE(h.app.job);
        EXPECT_EQ(h.app.job->title,
                  text_for(language, "Descargando actualizacion...", "Downloading update..."));
        EXPECT_EQ(h.app.status, text_for(language, "Trabajando...", "Working..."));
        EXPECT_FALSE(h.app.status_is_error);
        server.http.release();
        ASSERT_TRUE(h.until_job_done());

        // Calling launch_installer on the same file gives the error message that the status must
        // end with.
        const auto refused = updater::launch_installer(server.installer("0.5.0"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(h.app.status, text_for(language, "No se pudo actualizar: ", "Update failed: ") +
                                    refused.error().message());
        EXPECT_TRUE(h.app.status_is_error);
        EXPECT_FALSE(h.app.pending_update);
        h.frames(2);
        // A refused installer does not ask the window to close.
        EXPECT_FALSE(h.ctx.close_requested());
        EXPECT_EQ(read_file(server.installer("0.5.0")), "MZ but not signed at all");
    }
}

// Release notes of `lines` lines of about 62 characters.
std::string long_notes(int lines) {
    std::string notes;
    for (int i = 1; i <= lines; ++i)
        notes += "• Change " + std::to_string(i) + ": packing large folders is faster again.\n";
    return notes;
}

// The notes area is recorded as a Custom widget under the text "update-notes"; its id and value
// are read as the scrolling state.
const WidgetRecord* notes_area(const Harness& h) {
    return h.find(WidgetKind::Custom, "update-notes");
}

// At each size and length, the window fits the screen, both buttons lie inside it below the notes,
// and notes that do not fit scroll under the wheel while the buttons stay where they are.
TEST(UpdateDialog, LongNotesScrollWhileBothButtonsStayInTheWindow) {
    struct Case {
        ImVec2 size;
        int lines;
    };
    // About 3,700 and 750 characters, at the smallest size the window takes and larger.
    const std::vector<Case> cases = {
        {{480, 420}, 60}, {{480, 420}, 12}, {{980, 700}, 60}, {{700, 520}, 60}, {{980, 700}, 12}};
    for (const Case& c : cases) {
        for (const Language language : {kSpanish, kEnglish}) {
            SCOPED_TRACE(std::to_string(int(c.size.x)) + "x" + std::to_string(int(c.size.y)) +
                         ", " + std::to_string(c.lines) + " lines" +
                         (language == kEnglish ? ", English" : ", Spanish"));
            Harness h(c.size);
            h.app.language = language;
            const std::string notes = long_notes(c.lines);
            show_offer(h, {"9.1.0", "http://127.0.0.1:9/setup.exe", notes});
            const ImRect screen(0, 0, c.size.x, c.size.y);
            const WidgetRecord* window = h.find(WidgetKind::Frame, "window");
            const WidgetRecord* now =
                h.find(WidgetKind::Button, text_for(language, "Actualizar ahora", "Update now"));
            const WidgetRecord* later =
                h.find(WidgetKind::Button, text_for(language, "Mas tarde", "Later"));
            const WidgetRecord* area = notes_area(h);
            const WidgetRecord* text = h.find(WidgetKind::Label, notes);
            ASSERT_TRUE(window && now && later && area && text);
            EXPECT_TRUE(screen.Contains(window->rect));
            for (const WidgetRecord* button : {now, later}) {
                EXPECT_TRUE(window->rect.Contains(button->rect)) << button->text;
                EXPECT_GE(button->rect.Min.y, area->rect.Max.y) << button->text;
            }
            EXPECT_TRUE(window->rect.Contains(area->rect));
            // The whole text is in the area, beyond its bottom when it does not fit.
            const bool scrolls = text->rect.GetHeight() > area->rect.GetHeight();
            // The area has a non-zero id exactly when the text is taller than it, that is, when it
            // scrolls.
            EXPECT_EQ(area->id != 0, scrolls);
            if (c.lines == 60) {
                EXPECT_TRUE(scrolls);
            }
            if (!scrolls) continue;
            // The wheel over the notes brings their end into view; the buttons stay put.
            const ImRect now_before = now->rect;
            h.move_to(area->rect.GetCenter());
            // Each turn sends the wheel down and runs two frames; it stops once the text's bottom
            // is within a point of the area's bottom, or after 200 turns.
            for (int turn = 0; turn < 200 && text->rect.Max.y > area->rect.Max.y + 1; ++turn) {
                ImGui::GetIO().MouseWheel = -1;
                h.frames(2);
                // Records are found again after each frame, since pointers from the earlier frame
                // are not reused.
                text = h.find(WidgetKind::Label, notes);
                area = notes_area(h);
                ASSERT_TRUE(text && area);
            }
            EXPECT_NEAR(text->rect.Max.y, area->rect.Max.y, 1.5);
            now = h.find(WidgetKind::Button, text_for(language, "Actualizar ahora", "Update now"));
            ASSERT_NE(now, nullptr);
            // now_before was copied before scrolling, so the comparison does not rest on a pointer
            // from an older frame.
            EXPECT_EQ(now->rect.Min.y, now_before.Min.y);
        }
    }
}

// The offer is set without show_offer and the frames are run one at a time, so the first frame
// that shows the button is seen; its position must not change over the next frames.
TEST(UpdateDialog, AppearsAtItsFinalSizeAndPlace) {
    // A click aimed at the first frame that shows a button must land on it.
    for (const int lines : {1, 12, 60}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        Harness h;
        h.app.pending_update = {"9.1.0", "http://127.0.0.1:9/setup.exe", long_notes(lines)};
        std::optional<ImRect> first;
        for (int i = 0; i < 6; ++i) {
            h.frame();
            const WidgetRecord* now = h.find(WidgetKind::Button, "Actualizar ahora");
            if (now == nullptr) continue;
            if (!first) first = now->rect;
            EXPECT_EQ(now->rect.Min.y, first->Min.y) << "frame " << i;
            EXPECT_EQ(now->rect.Min.x, first->Min.x) << "frame " << i;
        }
        EXPECT_TRUE(first.has_value());
    }
}

// Up from the first button moves focus into the notes; inside them, Down scrolls step by step and,
// at the end, moves on to the button, and Up scrolls back.
TEST(UpdateDialog, KeysScrollTheNotesOnTheirWayToTheButtons) {
    Harness h({480, 420});
    const std::string notes = long_notes(60);
    show_offer(h, {"9.1.0", "http://127.0.0.1:9/setup.exe", notes});
    // The focus starts on the first button, in view.
    ASSERT_NE(h.focused(), nullptr);
    EXPECT_EQ(h.focused()->text, "Actualizar ahora");
    h.key(ImGuiKey_UpArrow);
    ASSERT_NE(h.focused(), nullptr);
    EXPECT_EQ(h.focused()->text, "update-notes");
    // Up at the top stays; Down scrolls a step at a time to the end, then reaches the buttons.
    h.key(ImGuiKey_UpArrow);
    ASSERT_NE(h.focused(), nullptr);
    EXPECT_EQ(h.focused()->text, "update-notes");
    // The area's value is its scroll offset: 0 at the top, after an Up that had nothing to scroll.
    EXPECT_EQ(notes_area(h)->value, 0);
    float scrolled = 0;
    int presses = 0;
    // The loop is capped at 100 presses, so notes that never hand focus on stop the test instead
    // of looping for ever.
    while (h.focused() != nullptr && h.focused()->text == "update-notes" && presses < 100) {
        h.key(ImGuiKey_DownArrow);
        ++presses;
        const float now = notes_area(h)->value;
        // The press that moves focus on to the button need not scroll, so growth is checked only
        // while focus stays in the notes.
        if (h.focused() != nullptr && h.focused()->text == "update-notes") {
            EXPECT_GT(now, scrolled) << "press " << presses;
        }
        scrolled = now;
    }
    ASSERT_NE(h.focused(), nullptr);
    EXPECT_EQ(h.focused()->text, "Actualizar ahora");
    // More than three presses shows that Down scrolls in steps rather than jumping to the end.
    EXPECT_GT(presses, 3);
    const WidgetRecord* text = h.find(WidgetKind::Label, notes);
    ASSERT_NE(text, nullptr);
    EXPECT_NEAR(text->rect.Max.y, notes_area(h)->rect.Max.y, 1.5);  // its end in view
    // And back up: the notes scroll towards their start again.
    h.key(ImGuiKey_UpArrow);
    h.key(ImGuiKey_UpArrow);
    EXPECT_LT(notes_area(h)->value, scrolled);
}

// Short notes get an area with id 0, which takes no focus, so Up from the button stays on the
// button.
TEST(UpdateDialog, ShortNotesLookAsBeforeAndTakeNoFocus) {
    Harness h;
    show_offer(h);
    const WidgetRecord* heading = h.find(WidgetKind::Label, "Novedades");
    const WidgetRecord* text = h.find(WidgetKind::Label, "Arreglos varios");
    const WidgetRecord* area = notes_area(h);
    ASSERT_TRUE(heading && text && area);
    EXPECT_EQ(area->id, 0u);
    // Right under the heading, as a plain label would be, and 18 points above the buttons.
    EXPECT_EQ(text->rect.Min.y, heading->rect.Max.y + gui::ui::kItemSpacing.y);
    const WidgetRecord* now = h.find(WidgetKind::Button, "Actualizar ahora");
    ASSERT_NE(now, nullptr);
    // The gap is the item spacing plus 18 points, give or take 1.5.
    EXPECT_NEAR(now->rect.Min.y - text->rect.Max.y, gui::ui::kItemSpacing.y + 18, 1.5);
    h.key(ImGuiKey_UpArrow);
    ASSERT_NE(h.focused(), nullptr);
    EXPECT_EQ(h.focused()->text, "Actualizar ahora");
}

}  // namespace
}  // namespace zembrix::testing
