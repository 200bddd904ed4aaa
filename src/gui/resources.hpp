// Files built into the program: the window's fonts and the application icon.
#pragma once

#include <cstddef>
#include <span>

namespace zembrix::gui::resources {

std::span<const std::byte> icon_file();          // the application icon (ICO of PNG images)
std::span<const std::byte> quicksand_regular();  // the product's typeface
std::span<const std::byte> quicksand_bold();
std::span<const std::byte> toolkit_sans();   // the toolkit's own text and symbol font
std::span<const std::byte> toolkit_serif();  // symbols the sans face lacks (⤒, ⤓)
std::span<const std::byte> toolkit_monospace();
std::span<const std::byte> toolkit_cjk();  // Chinese, Japanese and Korean

}  // namespace zembrix::gui::resources
