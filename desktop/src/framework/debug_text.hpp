// Texts that describe values inside framework messages: quoted strings and JSON numbers as
// the page's argument and task-failure errors spell them.
#pragma once

#include <string>
#include <string_view>

#include "core/quote.hpp"

namespace zembrix::desktop::framework {

using zembrix::debug_quoted;

// The shortest text that reads back as `value`, in the plain-or-exponent form of argument
// errors: 1.5, 1.0, 0.001, 1e300, 1.5e-7.
std::string float_text(double value);

}  // namespace zembrix::desktop::framework
