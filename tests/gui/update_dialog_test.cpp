// The update offer's dialog: what it shows, and what its two buttons do.
#include "gui_support.hpp"
#include "updater/installer.hpp"

namespace zembrix::testing {
namespace {

const updater::UpdateManifest kOffer{"0.5.0-rc.1 ", "http://127.0.0.1:9/setup.exe",
                                     "Arreglos varios"};

// The labels of the dialog titled `title`, in order: what its window recorded from its title
// on, whatever page lies beneath it.
std::vector<std::string> dialog_labels(const Harness& h, const std::string& title) {
    const auto& widgets = h.drawn().widgets;
    std::size_t window = widgets.size();
    for (std::size_t i = 0; i < widgets.size(); ++i)
        if (widgets[i].kind == WidgetKind::Frame && widgets[i].text == "window") window = i;
    std::size_t first = window;
    while (first > 0 &&
           !(widgets[first - 1].kind == WidgetKind::Label && widgets[first - 1].text == title))
        --first;
    std::vector<std::string> labels;
    for (std::size_t i = first == 0 ? window : first - 1; i < window; ++i)
        if (widgets[i].kind == WidgetKind::Label) labels.push_back(widgets[i].text);
    return labels;
}

// Puts `offer` on the table and lets the dialog settle.
void show_offer(Harness& h, const updater::UpdateManifest& offer = kOffer) {
    h.app.pending_update = offer;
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
            EXPECT_EQ(question->color, Color::gray(80));
            const WidgetRecord* heading = h.find(WidgetKind::Label, news);
            ASSERT_NE(heading, nullptr);
            EXPECT_TRUE(heading->strong);
            EXPECT_EQ(heading->color, Color::rgb(173, 73, 0));  // the light accent text
            const WidgetRecord* notes = h.find(WidgetKind::Label, "Arreglos varios");
            ASSERT_NE(notes, nullptr);
            EXPECT_EQ(notes->color, Color::gray(140));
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
        show_offer(h, {"0.5.0", "http://127.0.0.1:9/setup.exe", notes});
        ASSERT_NE(h.find(WidgetKind::Button, "Mas tarde"), nullptr);
        // The title and the question: no news heading, no empty line.
        EXPECT_EQ(dialog_labels(h, "Actualizacion disponible"),
                  (std::vector<std::string>{"Actualizacion disponible",
                                            "Zembrix 0.5.0 esta disponible. ¿Quieres descargarla "
                                            "e instalarla ahora?"}));
    }
}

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
    EXPECT_EQ(h.find(WidgetKind::Button, "Mas tarde"), nullptr);
}

TEST(UpdateDialog, UpdateNowWhileAnotherJobRunsOnlyRemovesTheOffer) {
    UpdateServer server;
    server.http.set("/setup.exe", {200, "MZ"});
    Harness h;
    show_offer(h, {"0.5.0", server.http.url("/setup.exe"), std::nullopt});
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
    EXPECT_TRUE(server.http.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(server.installer("0.5.0")));
}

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

        const auto refused = updater::launch_installer(server.installer("0.5.0"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(h.app.status, text_for(language, "No se pudo actualizar: ", "Update failed: ") +
                                    refused.error().message());
        EXPECT_TRUE(h.app.status_is_error);
        EXPECT_FALSE(h.app.pending_update);
        h.frames(2);
        EXPECT_FALSE(h.ctx.close_requested());
        EXPECT_EQ(read_file(server.installer("0.5.0")), "MZ but not signed at all");
    }
}

}  // namespace
}  // namespace zembrix::testing
