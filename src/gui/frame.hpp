// The per-frame update's helpers: routing a path into Compress or Extract, free names for
// proposed outputs, and the update texts.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "gui/state.hpp"
#include "gui/ui/ui.hpp"

namespace zembrix::gui {

// Routes a dropped or given path: an archive (extension "zorv", any letter case) to Extract
// and Archive Tools, anything else to Compress, with a proposed output beside it.
void open_path(GuiApp& app, const std::filesystem::path& path);

// `path` when nothing exists there; else the first free "<stem>-<i>[.<ext>]" for i = 1..999
// beside it; else `path` itself.
std::filesystem::path unique_path(const std::filesystem::path& path);

std::string up_to_date_text(Language language);
std::string update_failed_text(Language language, const Error& error);

}  // namespace zembrix::gui
