// Display forms of paths and names, and the cut that bounds them.
#include "core/display_path.hpp"

#include "core/utf8.hpp"

namespace zembrix {

std::string cut_text(std::string_view text, std::size_t most) {
    if (text.size() <= most) return std::string(text);
    static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    if (most < kEllipsis.size()) return std::string();
    std::size_t end = most - kEllipsis.size();
    // Back over the continuation bytes of the character the cut would split (at most three:
    // anything longer is no UTF-8 and is cut where it stands).
    std::size_t start = end;
    while (start > 0 && end - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) end = start;
    std::string out(text.substr(0, end));
    out += kEllipsis;
    return out;
}

std::string display_name(std::string_view name) {
    // Only the bytes that can be shown are converted: replacements never make a text shorter,
    // so one byte beyond the limit is enough to tell that it must be cut.
    return cut_text(utf8_lossy(name.substr(0, kLongestShownName + 1)), kLongestShownName);
}

std::string display_path(const std::filesystem::path& path) {
    return display_name(path.native());
}

std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

}  // namespace zembrix
