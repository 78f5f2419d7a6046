// Ending the file-dialog program (zenity) that SDL started for setup, when setup quits with a dialog open.
#pragma once

#include <string_view>

namespace kv::setup {

/// The process name of the dialog program SDL runs on Linux when the desktop offers no file chooser portal.
inline constexpr std::string_view kDialogProgramName = "zenity";

/// Ends every child process of this one named `kDialogProgramName`; returns how many it ended, or -1 where child
/// processes cannot be listed (off Linux: there the system dialogs end with the process).
int end_dialog_programs();

}  // namespace kv::setup
