// The update client's settings changed for a scope's lifetime: short time-outs that a held
// server runs out in a moment, or the test's own trusted roots.
#pragma once

#include <utility>

#include "updater/http.hpp"

namespace zembrix::testing {

class ScopedClientSettings {
  public:
    template <class Change>
    explicit ScopedClientSettings(Change change) : old_(updater::client_settings()) {
        updater::ClientSettings settings = old_;
        change(settings);
        updater::set_client_settings(std::move(settings));
    }
    ~ScopedClientSettings() { updater::set_client_settings(old_); }
    ScopedClientSettings(const ScopedClientSettings&) = delete;
    ScopedClientSettings& operator=(const ScopedClientSettings&) = delete;

  private:
    updater::ClientSettings old_;
};

}  // namespace zembrix::testing
