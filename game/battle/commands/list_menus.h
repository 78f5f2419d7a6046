// The battle list menus: spells, items and tactics, with the description box. A menu slides down from the top
// of the screen as a strip of two columns and two visible rows, with a pointing cursor, a scroll bar and (spells
// and items) a description box that comes up beside the entry under the cursor once the cursor rests.
#pragma once

#include <cstdint>
#include <vector>

#include "game/battle/hud/battle_windows.h"

namespace kv::game::battle {

class Sprite;

/// Archive entries of the description blocks.
inline constexpr std::int32_t kSpellDescEntry = 2271;
inline constexpr std::int32_t kItemDescEntry = 2272;
/// Bytes of one description block; the glyph images start at kDescGlyphOffset.
inline constexpr std::size_t kDescBlockBytes = 2048;
inline constexpr std::size_t kDescGlyphOffset = 128;

/// The yellow description box of the spell and item menus.
class DescPopup : public BWindow {
 public:
  explicit DescPopup(std::int32_t entry);
  ~DescPopup() override = default;
  /// The popup step: waits, loads the wanted block, lays the box out and slides it in.
  void body() override;

  std::int32_t entry_id = 0;
  std::int32_t wanted_index = 0;
  std::vector<std::uint8_t> block;
  std::int32_t loaded_index = -1;
  std::int32_t anchor_x = 0, anchor_y = 0;
  std::int32_t timer = 0;
  std::int32_t slide = 0;
  std::uint8_t shown = 0;
  std::uint8_t load_phase = 0;  // 0 idle, 1 loaded and settling, 2 ready
  std::uint8_t laid_out = 0;
  std::uint8_t skip_frame = 0;

  /// Asks for description `index` anchored at (ax, ay) unless that request is already running.
  void request(std::int32_t index, std::int32_t ax, std::int32_t ay);
  /// Hides the box (no request).
  void hide();

 private:
  void load();
  void lay_out();
  void draw_box();
};

/// Results of ListMenu::confirm_entry.
inline constexpr int kConfirmRefused = 0;
inline constexpr int kConfirmDone = 1;
inline constexpr int kConfirmHandedOver = 2;

/// The shared list menu: cursor, paging, the move animation, slide-in and -out, scroll bar.
class ListMenu : public BWindow {
 public:
  ListMenu();
  ~ListMenu() override;
  /// The shared per-frame step (the task body).
  void update() override;
  /// Closes the popup when it is open, then the window.
  void close() override;
  /// The scroll bar (3 rows or more).
  void hook() override;

  /// Draws the entries from entry index `first` with the first row at `row_y`.
  virtual void draw_entries(std::int32_t first, std::int32_t row_y) = 0;
  /// Draws the frame.
  virtual void draw_menu_frame() { draw_frame(); }
  /// The pointer position of a cell.
  virtual void cell_position(std::int32_t column, std::int32_t row, std::int32_t& px, std::int32_t& py) = 0;
  /// Confirms the cursor entry: kConfirmRefused, kConfirmDone or kConfirmHandedOver.
  virtual int confirm_entry() = 0;

  Sprite* pointer_sprite = nullptr;
  Sprite* title_sprite = nullptr;
  std::int16_t scroll_offset = 0;
  std::int16_t columns = 2;
  std::int16_t rows = 0;
  std::int16_t move_from_column = 0, move_from_row = 0;
  std::int16_t frame_column = 0, frame_row = 0;
  std::uint16_t scroll_bar_x = 307;
  std::uint8_t phase = 0;  // 0 opening, 1 active, 2 closing
  std::uint8_t move_ticks = 0;
  std::int8_t move_column_step = 0, move_row_step = 0;
  std::uint8_t page_delay = 0;
  std::int16_t column = 0, row = 0;
  std::int16_t first_row = 0;
  std::int32_t count = 0;
  DescPopup* popup = nullptr;

 protected:
  /// Releases the title and pointer sprites, closes the popup if open, closes the window and parks it.
  void shut_and_park();
  /// first_row brought to the cursor row (the cursor row is first_row or first_row + 1).
  void clamp_first_row();
  /// Creates and opens the description box of the archive entry.
  void make_popup(std::int32_t entry);
  /// Whether this is the tactics menu (its confirm runs inside the update).
  virtual bool is_tactics() const { return false; }
};

/// The spell menu of the controlled member.
class SpellMenu : public ListMenu {
 public:
  SpellMenu();
  void draw_entries(std::int32_t first, std::int32_t row_y) override;
  void draw_menu_frame() override;
  void cell_position(std::int32_t column, std::int32_t row, std::int32_t& px, std::int32_t& py) override;
  int confirm_entry() override;
  /// The spell id at entry index (0 when the position is beyond count or not learned).
  std::int32_t spell_at(std::int32_t index) const;
};

/// The item menu (the inventory's 1,024 slots).
class ItemMenu : public ListMenu {
 public:
  ItemMenu();
  void draw_entries(std::int32_t first, std::int32_t row_y) override;
  void cell_position(std::int32_t column, std::int32_t row, std::int32_t& px, std::int32_t& py) override;
  int confirm_entry() override;
};

/// The tactics menu (six entries; its confirm is part of the update).
class TacticsMenu : public ListMenu {
 public:
  TacticsMenu();
  void draw_entries(std::int32_t first, std::int32_t row_y) override;
  void cell_position(std::int32_t column, std::int32_t row, std::int32_t& px, std::int32_t& py) override;
  int confirm_entry() override;

 protected:
  bool is_tactics() const override { return true; }
};

/// Corners of the scroll bar's thumb, relative to the window's top: top, the left and right corners' height,
/// bottom.
struct ScrollThumb {
  std::int32_t top = 0;
  std::int32_t middle = 0;
  std::int32_t bottom = 0;
};
/// The thumb of a list with `rows` rows scrolled to first_row (less scroll_offset pixels) in a window of height.
ScrollThumb list_scroll_thumb(std::int32_t first_row, std::int32_t scroll_offset, std::int32_t rows,
                              std::int32_t height);

/// Creates the spell menu of the controlled member and makes it the open menu.
void open_spell_menu();
/// Creates the item menu and makes it the open menu.
void open_item_menu();
/// Creates the tactics menu of the controlled member and makes it the open menu.
void open_tactics_menu();
/// The open list menu (null when none).
ListMenu* open_list_menu();
/// The closed menus waiting for deletion.
std::vector<ListMenu*>& parked_list_menus();
/// When the menu is the open one there is no open menu any more; the menu joins the parked list once, deleting
/// the menu of its kind (spell, item, tactics) parked before it.
void park_list_menu(ListMenu* menu);
/// Deletes every parked menu and the open menu (destroy_battle_menus).
void delete_list_menus();
/// The spell id chosen in the spell menu.
std::uint8_t battle_menu_selected_spell();
/// The inventory slot chosen in the item menu.
std::uint16_t battle_menu_selected_item();

}  // namespace kv::game::battle
