// The default main context driven by a test thread that owns it, as the GTK main thread does.
#pragma once

#include <glib.h>

#include <functional>

#include "patience.hpp"

namespace zembrix::testing {

// Runs the default main context until `done`, or until patience runs out.
inline void spin_until(const std::function<bool()>& done) {
    const gint64 deadline = g_get_monotonic_time() + kPatience.count() * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
}

// Runs what the default main context has ready, a number of times: for a test that looks for
// nothing to happen.
inline void spin_a_while() {
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace zembrix::testing
