// The widget's cursor sprite and its groups: grids, scrolling grids over a list box, and quarter-row lists,
// each binding a caller's index variable to a layout of choices.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/text_box.h"

namespace kv::game::menu {

class Widget;
struct WidgetDraw;
class CursorGroup;

/// cursor_flags bits.
inline constexpr std::uint16_t kCursorActive = 0x0001;
inline constexpr std::uint16_t kCursorSliding = 0x0002;
inline constexpr std::uint16_t kCursorReplace = 0x0004;
inline constexpr std::uint16_t kCursorScrolledDown = 0x0010;
inline constexpr std::uint16_t kCursorScrolledUp = 0x0020;
inline constexpr std::uint16_t kCursorPageScroll = 0x0040;
inline constexpr std::uint16_t kCursorRenderAll = 0x0080;
inline constexpr std::uint16_t kCursorPrevGroup = 0x0100;
inline constexpr std::uint16_t kCursorNextGroup = 0x0200;
inline constexpr std::uint16_t kCursorMoved = 0x0800;
inline constexpr std::uint16_t kCursorFirstPlace = 0x1000;

/// The sprite that shows a widget's current choice; holds up to eight groups.
class Cursor : public MenuTask {
 public:
  static constexpr int kGroups = 8;

  Widget* owner = nullptr;
  WidgetDraw* draw = nullptr;
  std::array<std::unique_ptr<CursorGroup>, kGroups> groups;
  std::uint16_t cursor_flags = 0x0084;
  std::int16_t anim_step = 0;
  std::int16_t current_group = 0;
  std::array<std::int16_t, 2> sprite_pos{-1, -1};
  std::array<std::int16_t, 2> start_pos{-1, -1};
  std::array<std::int16_t, 2> target_pos{-1, -1};
  std::array<std::array<std::int16_t, 16>, 2> trail{};  // [0] x, [1] y; newest first
  std::int16_t sound_hold = 0;
  std::int16_t pending_sound = 0;
  std::uint16_t sprite_palette = 0x79d0;

  /// Attaches the cursor to the focused widget (a child with tag 2) and copies its draw record.
  Cursor();
  /// Deletes every group; an owner whose cursor this is is left without one.
  ~Cursor() override;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  /// 257.
  int kind() const override;
  /// Calls detach.
  void request_close() override;
  /// Marks the cursor's entry in its owner's children detached; false when not found.
  bool detach() override;
  /// Slot 5: runs the current group, slides, draws the sprite, changes group and plays the cursor sound.
  void run() override;

  /// The sprite with its draw-mode settings into cell 8 of the owner's table.
  void draw_sprite();
  /// Starts a slide from the sprite position to the current target with the given sound.
  void start_slide(int sound);
  /// Stores a group in the first empty slot and returns it; with all eight taken the group is kept aside
  /// (owned, never run) after a one-time report.
  CursorGroup* add_group(std::unique_ptr<CursorGroup> group);

 private:
  std::vector<std::unique_ptr<CursorGroup>> spare_groups_;  // groups made past the eighth
};

/// A caller's index variable bound to a layout of choices.
class CursorGroup {
 public:
  std::int16_t* bound_index = nullptr;
  Cursor* owner = nullptr;
  std::uint32_t group_pad = 0;
  std::int16_t group_index = 0;
  std::uint16_t group_flags = 0;
  std::uint16_t move_state = 0;

  CursorGroup(Cursor* owner, std::int16_t* bound_index);
  virtual ~CursorGroup();
  CursorGroup(const CursorGroup&) = delete;
  CursorGroup& operator=(const CursorGroup&) = delete;

  /// index := *bound.
  virtual void load();
  /// *bound := index.
  virtual void store();
  /// Moves the index by the pad (nothing in the root).
  virtual void move();
  /// Sets the cursor's target for the index (nothing in the root).
  virtual void place();

  /// One frame of the group with this frame's repeat word.
  void step(std::uint32_t pad);

  /// Sets the bits in the cursor's flags, or clears the low 15 bits of the argument when its bit 15 is set.
  static void set_flags(Cursor* cursor, std::uint16_t bits);
  /// Re-place, every group deleted, current group 0.
  static void clear_members(Cursor* cursor);
};

/// grid_options bits.
inline constexpr std::uint16_t kGridWrap = 0x1;
inline constexpr std::uint16_t kGridScroll = 0x2;

/// Choices in columns and rows.
class GridGroup : public CursorGroup {
 public:
  std::uint16_t grid_options = 0;
  TextBox* box = nullptr;
  std::int16_t columns = 1;
  std::int16_t rows = 1;
  std::int16_t origin_x = 0;
  std::int16_t origin_y = 0;
  std::int16_t cell_width = 0;
  std::int16_t cell_height = 0;

  GridGroup(Cursor* owner, std::int16_t* bound_index);
  /// As the root; takes the box's list.
  void load() override;
  /// The d-pad steps (and the page buttons of a scrolling grid).
  void move() override;
  /// The target of the index's cell; a slide with sound 1.
  void place() override;
  /// Steps the index by `step`, wrapping, scrolling or handing over to the neighbouring group at the edges.
  void move_by(int step);

 protected:
  /// The highest scroll of the list in pixels (0 for a grid that does not scroll).
  virtual int scroll_max() const { return 0; }
  /// The box's list as taken at load (null without one).
  ListLayout* list_ = nullptr;
};

/// A grid over a box's scrolling list.
class ScrollGridGroup : public GridGroup {
 public:
  std::int16_t max_scroll = 0;
  std::int16_t scroll_target = 0;

  ScrollGridGroup(Cursor* owner, std::int16_t* bound_index);
  /// index := *bound - (scroll / row height) x columns; clears the scroll bits of the previous frame.
  void load() override;
  /// Moves the list toward the scroll target and writes the index.
  void store() override;
  /// The box's list as taken at the last load.
  ListLayout* layout() const { return list_; }

 protected:
  int scroll_max() const override { return max_scroll; }
};

/// list_flags bits.
inline constexpr std::uint16_t kListScrollUp = 0x1;
inline constexpr std::uint16_t kListScrollDown = 0x2;
inline constexpr std::uint16_t kListRequest = 0x4;

/// A single column that scrolls in quarter-row steps.
class ListGroup : public CursorGroup {
 public:
  std::int16_t view_rows = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t row_step = 0;
  std::int16_t scroll_limit = 0;
  std::int16_t list_scroll = 0;
  std::int16_t* scroll_var = nullptr;
  std::uint16_t list_flags = 0;

  ListGroup(Cursor* owner, std::int16_t* bound_index);
  /// index := *bound - list_scroll / 4; list_scroll := *scroll_var.
  void load() override;
  /// The quarter-row scroll and the index written back.
  void store() override;
  /// Up and down by one row; at the view's edges a scroll request.
  void move() override;
  /// The target of the index's row; a slide with sound 1.
  void place() override;
};

/// Makes a grid group (a ScrollGridGroup when options has 0x2) in the cursor's first empty slot; with a box
/// the origin is relative to it. The group is returned (not stored when all eight slots are taken).
GridGroup* make_grid_cursor_group(Cursor* cursor, std::int16_t* bound_index, int options, int columns, int rows,
                                  int origin_x, int origin_y, int cell_width, int cell_height, TextBox* box);

/// Makes a ListGroup in the cursor's first empty slot (not stored when all eight slots are taken).
ListGroup* make_list_cursor_group(Cursor* cursor, std::int16_t* bound_index, std::int16_t* scroll_var, int count,
                                  int rows, int x, int y, int row_step);

}  // namespace kv::game::menu
