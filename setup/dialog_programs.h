// Ending the file-dialog program (zenity) that SDL started for setup, when setup quits with a dialog open.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kv::setup {

/// The process name of the dialog program SDL runs on Linux when the desktop offers no file chooser portal.
inline constexpr std::string_view kDialogProgramName = "zenity";

/// The name and parent id of a process from its stat file under /proc ("pid (name) state ppid ..."; the name may
/// hold spaces and brackets, so it runs to the last ')'). False when the file cannot be opened or read to its end
/// (a process that ends between the open and the read makes the read fail) or holds no such line.
bool read_process_stat(const std::filesystem::path& stat_file, std::string& name, long long& parent);

/// Ends every child process of this one named `kDialogProgramName`; returns how many it ended, or -1 where child
/// processes cannot be listed (off Linux: there the system dialogs end with the process).
int end_dialog_programs();

}  // namespace kv::setup
