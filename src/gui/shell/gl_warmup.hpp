// Loading the system's OpenGL driver is most of the window's start-up on a software renderer
// (llvmpipe and the LLVM it links: some 60 ms). A thread loads it through a display of its own
// while GTK sets up, so the window's context finds it loaded; nothing depends on it working.
#pragma once

#include <thread>

namespace zembrix::gui::shell {

class GlDriverWarmup {
  public:
    GlDriverWarmup() = default;
    ~GlDriverWarmup() { finish(); }
    GlDriverWarmup(const GlDriverWarmup&) = delete;
    GlDriverWarmup& operator=(const GlDriverWarmup&) = delete;

    void start();
    // Waits for the thread and lets its display go; the driver stays for the window's context.
    void finish();

  private:
    std::thread thread_;
    void* library_ = nullptr;
    void* display_ = nullptr;
};

}  // namespace zembrix::gui::shell
