// Temporary stand-in for the command router, until the real one lands.
#pragma once

#include "framework/command.hpp"

namespace zembrix::desktop {

bool command_router(framework::Invoke& invoke);

}  // namespace zembrix::desktop
