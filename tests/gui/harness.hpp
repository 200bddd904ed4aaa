// Drives the window headless: a real toolkit context with the window's fonts, frames run one
// by one, the pointer moved and clicked, and what each frame drew read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "gui/app.hpp"
#include "gui/state.hpp"
#include "gui/ui/context.hpp"
#include "gui/ui/record.hpp"
#include "patience.hpp"
#include "scoped_env.hpp"

namespace zembrix::testing {

// Textures exist only as numbers here.
class FakeTextures final : public gui::ui::TextureLoader {
  public:
    ImTextureID load(const std::string&, const gui::ui::ColorImage&) override {
        return reinterpret_cast<ImTextureID>(++count);
    }
    std::intptr_t count = 0;
};

class Harness {
  public:
    explicit Harness(ImVec2 size = {980, 700}) : size_(size) {
        ctx.set_fonts(gui::window_fonts());
        ctx.set_texture_loader(&textures);
    }

    // A window state with the initial values (no start-up work, no job).
    gui::GuiApp app;
    gui::ui::Context ctx;
    FakeTextures textures;

    void resize(ImVec2 size) { size_ = size; }

    // One frame of `draw` (the whole window by default).
    void frame(const std::function<void(gui::ui::Context&)>& draw = {}) {
        now_ += 1.0 / 60.0;
        ctx.begin_frame(size_, now_);
        if (draw)
            draw(ctx);
        else
            app.on_frame(ctx);
        ctx.end_frame();
        ImGuiIO& io = ImGui::GetIO();
        io.MouseWheel = 0;
        io.MouseWheelH = 0;
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) frame();
    }

    const gui::ui::FrameRecord& drawn() const { return ctx.record(); }
    const gui::ui::WidgetRecord* find(gui::ui::WidgetKind kind, std::string_view text) const {
        return ctx.record().find(kind, text);
    }

    void move_to(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }

    // Hover, press, release over the widget of the last frame with that caption, then one
    // more frame so the click's effects are drawn (without it, a job the click started has
    // not been looked at yet). Fails the test when it is not there.
    void click(gui::ui::WidgetKind kind, std::string_view text, bool settle = true) {
        const gui::ui::WidgetRecord* widget = find(kind, text);
        ASSERT_NE(widget, nullptr) << "no widget " << text;
        click_at(widget->rect.GetCenter(), settle);
    }
    void click_at(ImVec2 pos, bool settle = true) {
        ImGuiIO& io = ImGui::GetIO();
        move_to(pos);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        move_to(ImVec2(-FLT_MAX, -FLT_MAX));
        if (settle) frame();
    }

    // Presses and releases `key` over two frames (Ctrl held through both when `ctrl`, let go
    // in a third), then one more frame: a focus move shows in the frame after the key.
    void key(ImGuiKey key, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeysDown[io.KeyMap[key]] = true;
        frame();
        io.KeysDown[io.KeyMap[key]] = false;
        frame();
        if (ctrl) {
            io.KeyCtrl = false;
            frame();
        }
        frame();
    }
    void keys(ImGuiKey key, int times) {
        for (int i = 0; i < times; ++i) this->key(key);
    }

    // The widget of the last frame that holds the keyboard focus with its ring shown, or null.
    const gui::ui::WidgetRecord* focused() const {
        for (const gui::ui::WidgetRecord& w : ctx.record().widgets)
            if (w.focused) return &w;
        return nullptr;
    }

    // Types text into the focused field.
    void type(std::string_view text) {
        ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
        frame();
        frame();
    }

    // Frames until `done` holds (jobs run on threads of their own), or until patience runs out.
    bool frames_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    bool until_job_done() {
        return frames_until([this] { return !app.job.has_value(); });
    }

  private:
    ImVec2 size_;
    double now_ = 0;
};

}  // namespace zembrix::testing
