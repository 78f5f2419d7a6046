// The menus' services the title program calls (the load screen and loading a save without one), as hooks the
// menu library sets when it is installed; unset, each answers 0 (nothing was loaded).
#pragma once

#include <cstdint>
#include <span>

namespace kv::game::title {

class MemcardManager;

/// The menus' services, set by the menu library's install function.
struct TitleHooks {
  /// Runs the load screen over the load data (entries 3024-3026); non-zero when a save was loaded into the
  /// handoff blocks 2, 3, 4 and 6.
  int (*load_game_screen)(MemcardManager* memcard, std::span<std::uint8_t> load_data) = nullptr;
  /// Loads the save at `position` of card `card` (0 or 1) without a screen; non-zero when it was loaded.
  int (*menu_load_slot)(MemcardManager* memcard, int card, int position) = nullptr;
};

/// The one set of hooks.
inline TitleHooks& title_hooks() {
  static TitleHooks hooks;
  return hooks;
}

/// The load screen through its hook; 0 while the menus are not installed.
inline int load_game_screen(MemcardManager* memcard, std::span<std::uint8_t> load_data) {
  const auto hook = title_hooks().load_game_screen;
  return hook != nullptr ? hook(memcard, load_data) : 0;
}

/// Loading a save without a screen through its hook; 0 while the menus are not installed.
inline int menu_load_slot(MemcardManager* memcard, int card, int position) {
  const auto hook = title_hooks().menu_load_slot;
  return hook != nullptr ? hook(memcard, card, position) : 0;
}

}  // namespace kv::game::title
