// The user's folders through SDL. SDL gives nothing for the documents or downloads folder where the desktop
// names none (no user-dirs entry); the programs then use the folder of that name in the home folder.
#include "platform/user_folders.h"

#include <SDL3/SDL.h>

#include "runtime/base/text_convert.h"

namespace kv::platform {

namespace {

std::filesystem::path sdl_folder(SDL_Folder folder) {
  const char* text = SDL_GetUserFolder(folder);  // owned by SDL
  if (text == nullptr || *text == '\0') return {};
  return runtime::utf8_to_path(text);
}

std::filesystem::path folder_or_home(SDL_Folder folder, const char* name) {
  std::filesystem::path path = sdl_folder(folder);
  if (!path.empty()) return path;
  const std::filesystem::path home = user_home_folder();
  return home.empty() ? home : home / name;
}

}  // namespace

std::filesystem::path user_home_folder() { return sdl_folder(SDL_FOLDER_HOME); }

std::filesystem::path user_documents_folder() { return folder_or_home(SDL_FOLDER_DOCUMENTS, "Documents"); }

std::filesystem::path user_downloads_folder() { return folder_or_home(SDL_FOLDER_DOWNLOADS, "Downloads"); }

}  // namespace kv::platform
