// Files in progress under a name of their own (a hidden name until they are whole) that SIGINT
// and SIGTERM remove before the process ends with the signal, as it would have without them.
#pragma once

#include <string_view>
#include <utility>

namespace zembrix::platform {

// A name held for removal should the process be ended by SIGINT or SIGTERM. The first hold
// installs the handler of both signals, each only where its disposition is still the default:
// a program that handles or ignores one keeps its own way. The handler removes every name
// held, then ends the process with the signal's default action (the shell sees 130 or 143).
class RemovalOnSignal {
  public:
    RemovalOnSignal() = default;

    // Holds `name` in the folder open as `folder`, which must stay open while it is held.
    // Nothing is held when the name does not fit the table's room for a name or every slot is
    // taken: such a name then stays behind after a signal.
    static RemovalOnSignal hold(int folder, std::string_view name);

    // Lets the name go: it is the caller's again (named over, or removed).
    void release() noexcept;

    RemovalOnSignal(RemovalOnSignal&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}
    RemovalOnSignal& operator=(RemovalOnSignal&& other) noexcept;
    RemovalOnSignal(const RemovalOnSignal&) = delete;
    RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;
    ~RemovalOnSignal() { release(); }

  private:
    explicit RemovalOnSignal(int slot) : slot_(slot) {}
    int slot_ = -1;
};

}  // namespace zembrix::platform
