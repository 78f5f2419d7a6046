// The tracker layout and boards documents: the built-in texts and the texts a run uses.
#pragma once

#include <string>
#include <string_view>

namespace kv::tools {

/// The built-in layout document (JSON text with static storage).
[[nodiscard]] std::string_view builtin_tracker_layout();
/// The built-in boards document (JSON text with static storage).
[[nodiscard]] std::string_view builtin_tracker_boards();

/// The layout text for a run: the whole file named by KV_TRACKER_LAYOUT when that is set (a full pack's
/// document), else the built-in one; false with "cannot read " + the file when the file cannot be read.
bool tracker_layout_text(std::string& text, std::string& error);
/// The boards text for a run: the file named by KV_TRACKER_BOARDS when set, else the built-in one.
bool tracker_boards_text(std::string& text, std::string& error);

}  // namespace kv::tools
