#include "gui/shell/gl_warmup.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <system_error>

namespace zembrix::gui::shell {

void GlDriverWarmup::start() {
    if (thread_.joinable()) return;
    try {
        thread_ = std::thread([this] {
            // Loaded privately, so that libepoxy, which GTK draws through, never takes EGL for
            // the API in use.
            library_ = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
            if (library_ == nullptr) return;
            auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(
                dlsym(library_, "eglGetPlatformDisplay"));
            auto initialize =
                reinterpret_cast<PFNEGLINITIALIZEPROC>(dlsym(library_, "eglInitialize"));
            if (get_display == nullptr || initialize == nullptr) return;
            // Surfaceless: the driver for the render device (or the software one) without a
            // second connection to the X server.
            EGLDisplay display =
                get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display != EGL_NO_DISPLAY && initialize(display, nullptr, nullptr) == EGL_TRUE)
                display_ = display;
        });
    } catch (const std::system_error&) {
        // Without a thread the window loads the driver itself, as it would anyway.
    }
}

void GlDriverWarmup::finish() {
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) {
        auto terminate = reinterpret_cast<PFNEGLTERMINATEPROC>(dlsym(library_, "eglTerminate"));
        if (terminate != nullptr) terminate(display_);
        display_ = nullptr;
    }
    // libEGL stays loaded: the GL libraries it shares with GTK's context are in use.
}

}  // namespace zembrix::gui::shell
