// The naming screen: the keyboard window with its tabs and character pages, the name box with the typed name,
// and the screen's frame loop that the New Game flow runs after the hero select.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/title/new_game_flow.h"
#include "game/title/window.h"

namespace kv::game {

class NameBoxWindow;

/// Most characters a name holds.
inline constexpr int kNameMaxLength = 7;

/// The keyboard: a row of tabs (character pages and commands) over a grid of ten characters a row. `value` is
/// the character page (0 or 1); row 0 is the tab row, rows 1 and up the character rows.
class NameKeyboardWindow : public Window {
 public:
  /// Page 0 on the tab row, at the layout's opening tab; traces its console routine.
  NameKeyboardWindow();

  /// Cursor, characters of the page and tabs, then the clip and the shade.
  void update() override;

  /// One cursor step (dx, dy one of (-1, 0), (1, 0), (0, -1), (0, 1)) towards a target reached by a three-frame
  /// glide; ignored while a glide runs. `box` tells whether the name is full.
  void move_cursor(const NameBoxWindow& box, int dx, int dy);

  /// Cross on the key under the cursor: 0 nothing more to do, 1 accept the name, 2 go back.
  int press(NameBoxWindow& box);

  /// Character rows of a page (0 or 1) from the title program's table; 0 when it cannot be read.
  [[nodiscard]] static int page_rows(int page);

  std::int32_t column = 0;
  std::int32_t row = 0;
  std::int32_t target_column = 0;
  std::int32_t target_row = 0;
  std::int32_t glide = 0;
};

/// The name box: the typed name with a glowing cursor cell and underscores for the free places, followed by the
/// hero's family name. `value` is the hero (0 or 1).
class NameBoxWindow : public Window {
 public:
  /// A box for hero 0 or 1 holding the hero's default name.
  explicit NameBoxWindow(int hero);

  /// Cursor cell and glow, underscores, the name and the family name, then the clip (no frame, no shade).
  void update() override;

  /// Empties the slots and loads the hero's default name from the title program's letter table.
  void set_default_name();

  /// Appends one console character (up to five bytes, longer ones cut); true when the name is now full.
  /// Nothing is added to a full name.
  bool add_char(std::string_view character);

  /// Removes the last character with sound effect 6; nothing (and no sound) on an empty name.
  void delete_char();

  /// Writes the name (pairs of 0x40 bytes dropped, zero-terminated, cut to fit) to `out`; false for an empty
  /// name. An accepted name that differs from the hero's default name (the title program's letters, not a
  /// fixed text) sets the hero's changed-name flag in the game header.
  bool take_name(std::span<std::uint8_t> out);

  /// The slots joined, as typed (no pairs dropped).
  [[nodiscard]] std::string joined() const;

  std::int32_t length = 0;
  std::int32_t blink = -255;
  std::array<std::array<char, 6>, 8> slots{};
};

}  // namespace kv::game

namespace kv::game::title {

/// Game header bytes set when the hero 1 or hero 2 name was changed.
inline constexpr std::size_t kHeaderHero1NameChanged = 66;
inline constexpr std::size_t kHeaderHero2NameChanged = 67;

/// The default name of hero 0 or 1 built from the title program's default-name letters; empty when the table
/// cannot be read or the hero is neither.
[[nodiscard]] std::string hero_default_name(int hero);

/// The letters of the default name of hero 0 or 1 (two bytes each: a character and its terminator) from the
/// title program's default-name letters; empty when the table cannot be read or the hero is neither.
[[nodiscard]] std::vector<std::array<char, 2>> hero_default_letters(int hero);

/// The name with every pair of 0x40 bytes dropped (a lone 0x40 stays).
[[nodiscard]] std::string drop_mode_pairs(std::string_view name);

/// The naming screen for the hero of the game header (byte 69): queues the hero's prologue music, runs the
/// keyboard and name box until the player accepts a name (written to the flow's name buffer) or backs out
/// (the flow's backed-out flag set and the queued music removed again).
void run_naming_screen(NewGameFlow& flow);

}  // namespace kv::game::title
