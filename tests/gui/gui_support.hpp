// Shared pieces of the window's tests: a private local application-data folder, jobs whose
// events the test sends itself, workers run in place, and small real archives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "archive/pack.hpp"
#include "gui/jobs.hpp"
#include "gui/state.hpp"
#include "harness.hpp"
#include "local_http_server.hpp"
#include "temp_dir.hpp"

namespace zembrix::gui {

// Readable failure messages for the settings and colours the tests compare.
inline void PrintTo(const AppSettings& s, std::ostream* os) {
    *os << "{language " << static_cast<int>(s.language) << ", theme " << static_cast<int>(s.theme)
        << "}";
}

namespace ui {
inline void PrintTo(const Color& c, std::ostream* os) {
    *os << "rgba(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}
inline void PrintTo(const Stroke& s, std::ostream* os) {
    *os << "stroke(" << s.width << ", ";
    PrintTo(s.color, os);
    *os << ")";
}
inline void PrintTo(const Margin& m, std::ostream* os) {
    *os << "margin(" << m.left << "," << m.right << "," << m.top << "," << m.bottom << ")";
}
}  // namespace ui
}  // namespace zembrix::gui

namespace zembrix::testing {

namespace fs = std::filesystem;
using gui::Language;
using gui::ui::Color;
using gui::ui::WidgetKind;
using gui::ui::WidgetRecord;

inline constexpr gui::Language kSpanish = gui::Language::SpanishLatam;
inline constexpr gui::Language kEnglish = gui::Language::English;

// The text of a Spanish and English pair for `language`.
inline std::string text_for(gui::Language language, std::string_view spanish,
                            std::string_view english) {
    return std::string(language == kEnglish ? english : spanish);
}

// LOCALAPPDATA pointing at a fresh folder for the object's lifetime.
// Neither LOCALAPPDATA nor either fallback: no application-data folder is known.
struct NoAppData {
    ScopedEnv local{"LOCALAPPDATA", std::nullopt};
    ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv home{"HOME", std::nullopt};
};

struct AppDataDir {
    TempDir dir;
    ScopedEnv env{"LOCALAPPDATA", dir.path().string()};

    std::filesystem::path settings_file() const { return dir / "Zembrix" / "settings.json"; }
};

// A manifest server on 127.0.0.1 named by ZEMBRIX_UPDATE_MANIFEST_URL, and a temporary folder
// of its own for downloaded installers.
struct UpdateServer {
    LocalHttpServer http;
    TempDir downloads;
    ScopedEnv manifest_url{"ZEMBRIX_UPDATE_MANIFEST_URL", http.url("/latest.json")};
    ScopedEnv tmpdir{"TMPDIR", downloads.path().string()};

    // The manifest offers `version` with the installer at /setup.exe.
    void offer(const std::string& version) {
        http.set("/latest.json", {200, R"({"version":")" + version + R"(","installer_url":")" +
                                           http.url("/setup.exe") + R"(","notes":null})"});
    }
    std::filesystem::path installer(const std::string& version) const {
        return downloads / ("Zembrix-Setup-" + version + ".exe");
    }
};

// Installs a running job whose channel the test feeds; returns the sending end.
inline gui::JobSender install_job(gui::GuiApp& app, std::string title = "Job") {
    auto [sender, receiver] = gui::make_channel<gui::JobEvent>();
    app.job =
        gui::Job{std::move(receiver), std::move(title), {}, std::chrono::steady_clock::now(), 0, 0};
    return std::move(sender);
}

// Everything a worker sent, in order, and whether its channel was closed afterwards (both of
// its sending handles gone).
struct WorkerRun {
    std::vector<gui::JobEvent> events;
    bool closed = false;

    // The final event as `Final`: it must be the last event, and every earlier one progress.
    template <class Final>
    const Final& final_event() const {
        static const Final missing{};
        if (events.empty()) {
            ADD_FAILURE() << "the worker sent nothing";
            return missing;
        }
        for (std::size_t i = 0; i + 1 < events.size(); ++i)
            EXPECT_TRUE(std::holds_alternative<gui::job_event::Progress>(events[i]))
                << "event " << i << " of " << events.size() << " is not progress";
        const Final* final = std::get_if<Final>(&events.back());
        if (final == nullptr) {
            ADD_FAILURE() << "the last event is of kind " << events.back().index();
            return missing;
        }
        return *final;
    }

    std::vector<ProgressPayload> progress() const {
        std::vector<ProgressPayload> reports;
        for (const gui::JobEvent& event : events)
            if (const auto* p = std::get_if<gui::job_event::Progress>(&event))
                reports.push_back(p->payload);
        return reports;
    }
};

// The widgets of one kind drawn inside the frame record `frame`, in drawing order.
inline std::vector<const WidgetRecord*> widgets_inside(const Harness& h, const WidgetRecord& frame,
                                                       WidgetKind kind) {
    std::vector<const WidgetRecord*> inside;
    for (const WidgetRecord* w : h.drawn().all(kind))
        if (frame.rect.Contains(w->rect)) inside.push_back(w);
    return inside;
}

// The labels drawn inside the frame record `frame`.
inline std::vector<std::string> labels_inside(const Harness& h, const WidgetRecord& frame) {
    std::vector<std::string> texts;
    for (const WidgetRecord* w : widgets_inside(h, frame, WidgetKind::Label))
        texts.push_back(w->text);
    return texts;
}

// The addresses the frames asked the shell to open since the last look.
inline std::vector<std::string> opened_urls(Harness& h) {
    std::vector<std::string> urls;
    for (const gui::ui::UrlRequest& request : h.ctx.take_opened_urls()) urls.push_back(request.url);
    return urls;
}

// Runs a worker body on the calling thread with a channel of its own.
inline WorkerRun run_worker(const gui::Worker& worker) {
    auto [sender, receiver] = gui::make_channel<gui::JobEvent>();
    {
        gui::JobSender progress = sender;
        worker(std::move(progress), std::move(sender));
    }
    WorkerRun run;
    for (;;) {
        std::optional<gui::JobEvent> event;
        const gui::ReceiveStatus status = receiver.try_receive(event);
        if (status != gui::ReceiveStatus::Received) {
            run.closed = status == gui::ReceiveStatus::Closed;
            break;
        }
        run.events.push_back(std::move(*event));
    }
    return run;
}

// Packs `input` (a file or folder) into `output` with the real operation, silently.
inline void pack(const std::filesystem::path& input, const std::filesystem::path& output) {
    const auto packed = archive::detail::pack_operation(
        input, output, [](ProgressPayload) {}, [](std::string_view) {});
    ASSERT_TRUE(packed) << packed.error().message();
}

// An archive of one file "a.txt" holding "hello", at `dir`/`name`.
inline std::filesystem::path hello_archive(const TempDir& dir, const std::string& name) {
    const std::filesystem::path source = dir / ("source-of-" + name) / "a.txt";
    write_file(source, "hello");
    const std::filesystem::path archive = dir / name;
    pack(source, archive);
    return archive;
}

}  // namespace zembrix::testing
