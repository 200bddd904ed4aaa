// The table of names to remove on SIGINT or SIGTERM and the handler that removes them. The
// handler may run on any thread at any moment, so it touches only the fixed table, through
// atomics, and calls only async-signal-safe functions (unlinkat, sigaction, raise, pause).
#include "platform/signal_cleanup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace zembrix::platform {
namespace {

// More than the files a process has in progress at once: one per writing thread.
constexpr std::size_t kSlots = 64;
// A name's room, its final NUL included: the longest name a file system takes.
constexpr std::size_t kNameRoom = 256;

enum SlotState : int { Free, Filling, Held, Removing };

struct Slot {
    std::atomic<int> state{Free};
    int folder = -1;
    char name[kNameRoom]{};
};

std::array<Slot, kSlots> slots;
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

std::atomic<bool> handling{false};

void remove_held_names(int signal_number) {
    // A second signal, on another thread, waits for the first to end the process.
    if (handling.exchange(true)) {
        for (;;) ::pause();
    }
    for (Slot& slot : slots) {
        int held = Held;
        if (slot.state.compare_exchange_strong(held, Removing))
            ::unlinkat(slot.folder, slot.name, 0);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    // Blocked while this handler runs, the signal ends the process as soon as it returns.
    ::raise(signal_number);
}

void install_where_default(int signal_number) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = remove_held_names;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

RemovalOnSignal RemovalOnSignal::hold(int folder, std::string_view name) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        install_where_default(SIGINT);
        install_where_default(SIGTERM);
    });
    if (name.empty() || name.size() >= kNameRoom || folder < 0) return {};
    for (std::size_t i = 0; i < kSlots; ++i) {
        int free = Free;
        if (!slots[i].state.compare_exchange_strong(free, Filling)) continue;
        slots[i].folder = folder;
        std::memcpy(slots[i].name, name.data(), name.size());
        slots[i].name[name.size()] = '\0';
        slots[i].state.store(Held, std::memory_order_release);
        return RemovalOnSignal(static_cast<int>(i));
    }
    return {};
}

void RemovalOnSignal::release() noexcept {
    if (slot_ < 0) return;
    int held = Held;
    // A slot the handler took is the handler's: the process is ending.
    slots[static_cast<std::size_t>(slot_)].state.compare_exchange_strong(held, Free);
    slot_ = -1;
}

RemovalOnSignal& RemovalOnSignal::operator=(RemovalOnSignal&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

}  // namespace zembrix::platform
