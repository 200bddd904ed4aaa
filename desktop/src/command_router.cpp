// Temporary stand-in for the command router: app_version, and pack emitting progress events
// from another thread, enough to exercise the framework until the real router lands.
#include "command_router.hpp"

#include <thread>

namespace zembrix::desktop {

bool command_router(framework::Invoke& invoke) {
    if (invoke.command == "app_version") {
        invoke.reply->resolve("0.4.0");
        return true;
    }
    if (invoke.command == "pack") {
        std::thread([reply = invoke.reply, app = invoke.app, args = invoke.args] {
            auto input = args ? args->value("input", "") : "";
            auto output = args ? args->value("output", "") : "";
            app->emit("operation-progress",
                      {{"current", 0}, {"total", 1}, {"message", "Packing " + input}});
            app->emit("operation-progress",
                      {{"current", 1}, {"total", 1}, {"message", "Packed " + input}});
            reply->resolve("Creado: " + output);
        }).detach();
        return true;
    }
    return false;
}

}  // namespace zembrix::desktop
