// Text as the window's rules read it: trimming and case folding with Unicode's own tables.
#pragma once

#include <string>
#include <string_view>

namespace zembrix::gui {

// `text` without leading and trailing Unicode white space.
std::string_view trim_whitespace(std::string_view text);

// Full Unicode lower-casing of UTF-8 text (invalid bytes are kept as they are).
std::string to_lower(std::string_view text);

}  // namespace zembrix::gui
