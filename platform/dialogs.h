// File and folder dialogs: zenity as a child process (the system's dialog on Windows), the answer delivered
// through a callback.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

/// One filter of a file dialog: its name and its extensions separated by ';' ("*" for all files).
struct DialogFilter {
  std::string name;
  std::string pattern;
};

/// What to ask: a file or a folder, the window title, the filters, the start folder (empty: none) and the
/// window the dialog belongs to.
struct FileDialogRequest {
  bool folder = false;
  std::string title;
  std::vector<DialogFilter> filters;
  std::filesystem::path start;
  /// The native id of the program's window (the X11 window; the HWND on Windows): the dialog is attached to it
  /// (kept above it, modal to it); 0: none.
  std::uint64_t parent_window = 0;
};

/// The answer: nothing when the dialog could not be shown (then `error` says why), an empty list when the
/// player cancelled, else the chosen paths as UTF-8.
using DialogCallback = std::function<void(std::optional<std::vector<std::string>> paths, const std::string& error)>;

/// The dialog program ("zenity" in PATH), or the empty path when it is not installed (always on Windows, whose
/// own dialog needs no program).
std::filesystem::path find_dialog_program();

/// The arguments given to the dialog program for a request.
std::vector<std::string> dialog_program_arguments(const FileDialogRequest& request);

/// Shows the dialog without blocking: the program runs on a thread of its own and `callback` is called on that
/// thread once, with the answer. Without a program the callback is called at once with an error. A program that
/// refuses the options attaching it to a window (exit code 255) is run again without them. On Windows the
/// system's open dialog runs on that thread instead and `program` is not used.
void show_file_dialog(const FileDialogRequest& request, DialogCallback callback,
                      const std::filesystem::path& program = find_dialog_program());

}  // namespace kv::platform
