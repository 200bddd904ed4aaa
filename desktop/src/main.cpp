// Entry of the desktop application Zembrix: builds the context on a thread of its own, then
// hands the command router and the context to the framework, which runs until the end.
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_context.hpp"
#include "command_router.hpp"
#include "core/error.hpp"
#include "embedded_assets.hpp"
#include "first_paint.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"

namespace {

using namespace zembrix::desktop;

// Stack size for the context thread, the 8MiB named in the fatal message below.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
// Exit status used when building the context throws.
constexpr int kPanicExitCode = 101;

// Lets the end-to-end tests drive the window through WebDriver; nothing else turns it on.
constexpr std::string_view kAutomationSwitch = "--automation";

struct ContextJob {
    framework::AssetMap assets;
    std::optional<framework::Context> context;
    std::optional<std::string> panic;
};

// Catches everything so that no exception leaves the thread; an exception not derived from
// std::exception leaves an empty message, which the caller prints without a suffix.
void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = run_context_builder(job->assets);
    } catch (const std::exception& e) {
        job->panic = e.what();
    } catch (...) {
        job->panic = std::string();
    }
    return nullptr;
}

framework::Context build_context_on_large_stack(framework::AssetMap assets) {
    // The job lives on this stack and the thread writes into it; pthread_join below returns only
    // after those writes, before any are read.
    ContextJob job{.assets = assets, .context = std::nullopt, .panic = std::nullopt};
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0 &&
                   pthread_attr_setstacksize(&attributes, kContextStackSize) == 0 &&
                   pthread_create(&thread, &attributes, &build_context_thread, &job) == 0;
    if (!started) zembrix::fatal("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (job.panic || !job.context) {
        std::string line = "the generated application context panicked during its creation";
        if (job.panic && !job.panic->empty()) line += ": " + *job.panic;
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers and does not flush streams, which is why
        // stderr is flushed just before.
        std::_Exit(kPanicExitCode);
    }
    return std::move(*job.context);
}

}  // namespace

int main(int argc, char** argv) {
    framework::Builder builder;
    builder.invoke_handler(&command_router);
    builder.runtime(std::make_unique<framework::AsyncRuntime>());
    // Each argument is compared whole as a string view, so only the exact switch turns automation
    // on.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == kAutomationSwitch) builder.automation(true);
    }
    // The first-paint script and background come from the stored settings, before the context is
    // built.
    const FirstPaint paint = first_paint(commands::load_stored_settings());
    builder.initialization_script(paint.script).window_background(paint.background);

    framework::Context context = build_context_on_large_stack(embedded_assets());
    // Any return from run carries an error, and the program then ends through fatal with that
    // error's message.
    zembrix::Error error = framework::run(std::move(builder), std::move(context));
    zembrix::fatal("failed to run Zembrix: " + error.message());
}
