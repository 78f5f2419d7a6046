// The widget's cursor sprite and its groups: grids, scrolling grids over a list box, and quarter-row lists.
#include "game/menu/framework/cursor.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/window_list.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/runtime.h"

namespace kv::game::menu {

namespace {

// The cursor sprite: a 16 x 16 cell of the window art with its own palette, into cell 8 of the owner's table.
constexpr int kCursorCell = 8;
constexpr int kCursorU = 208;
constexpr int kCursorV = 16;
constexpr std::uint32_t kSpriteCommand = 0x7C;       // 16 x 16 textured sprite, modulated
constexpr std::uint32_t kSemiTransparentBit = 0x02;  // command bit that makes a primitive semi-transparent

/// Slides last four frames; anim_step counts 1 to 4.
constexpr int kSlideFrames = 4;

/// Word `word` of the header block's button map (0 without a header).
std::uint32_t button_map_word(int word) {
  const std::uint8_t* header = menu_context().header;
  if (header == nullptr) return 0;
  const runtime::ByteSpan bytes(header, GameHeaderBlock::kSize);
  return runtime::load_u16le(bytes, static_cast<std::size_t>(word) * 2).value_or(0);
}

}  // namespace

// ---- Cursor ----

Cursor::Cursor() {
  owner = focused_widget();
  if (owner != nullptr) {
    draw = owner->draw.get();
    if (owner->children != nullptr) owner->children->add(this, kWindowGroupWidget);
  }
}

Cursor::~Cursor() {
  // A dialog's close sweeps its cursor while its boxes still play their closing animation and read the owner's
  // cursor; the owner then has no cursor rather than a pointer to freed memory.
  if (owner != nullptr && owner->cursor == this) owner->cursor = nullptr;
}

int Cursor::kind() const { return kKindCursor; }

void Cursor::request_close() { detach(); }

bool Cursor::detach() {
  if (owner == nullptr || owner->children == nullptr) return false;
  return owner->children->remove(this);
}

void Cursor::start_slide(int sound) {
  anim_step = 1;
  pending_sound = to_i16(sound);
}

CursorGroup* Cursor::add_group(std::unique_ptr<CursorGroup> group) {
  CursorGroup* made = group.get();
  for (auto& slot : groups) {
    if (slot == nullptr) {
      slot = std::move(group);
      return made;
    }
  }
  // The console made the group and dropped it; it is kept here so that the caller's pointer stays valid and
  // nothing leaks, but it never runs.
  runtime::runtime_instance().warn_once("menu_cursor_groups", "menu: a ninth cursor group is made but never runs");
  spare_groups_.push_back(std::move(group));
  return made;
}

void Cursor::run() {
  cursor_flags = static_cast<std::uint16_t>(cursor_flags & ~kCursorSliding);
  if ((cursor_flags & kCursorActive) == 0) return;

  // Only the widget's own cursor reads the pad.
  const std::uint32_t pad = (owner != nullptr && owner->cursor == this) ? owner->pad_repeat : 0;
  if (current_group >= 0 && current_group < kGroups && groups[static_cast<std::size_t>(current_group)] != nullptr) {
    groups[static_cast<std::size_t>(current_group)]->step(pad);
  }

  // The slide: four frames from start_pos toward target_pos, the fourth at the target.
  if (anim_step != 0) {
    cursor_flags |= kCursorSliding;
    for (int axis = 0; axis < 2; ++axis) {
      const int start = start_pos[static_cast<std::size_t>(axis)];
      const int target = target_pos[static_cast<std::size_t>(axis)];
      sprite_pos[static_cast<std::size_t>(axis)] = to_i16(start + (target - start) * anim_step / kSlideFrames);
    }
    if (anim_step >= kSlideFrames) {
      start_pos = target_pos;
      anim_step = 0;
    } else {
      ++anim_step;
    }
  }

  for (int axis = 0; axis < 2; ++axis) {
    auto& t = trail[static_cast<std::size_t>(axis)];
    std::move_backward(t.begin(), t.end() - 1, t.end());
    t[0] = sprite_pos[static_cast<std::size_t>(axis)];
  }

  draw_sprite();

  // Group change: the nearest group below, or (also when none was found below) the nearest above.
  bool changed = false;
  if ((cursor_flags & kCursorPrevGroup) != 0) {
    cursor_flags = static_cast<std::uint16_t>(cursor_flags & ~kCursorPrevGroup);
    for (int g = current_group - 1; g >= 0; --g) {
      if (groups[static_cast<std::size_t>(g)] != nullptr) {
        current_group = to_i16(g);
        changed = true;
        break;
      }
    }
  }
  if (!changed && (cursor_flags & kCursorNextGroup) != 0) {
    cursor_flags = static_cast<std::uint16_t>(cursor_flags & ~kCursorNextGroup);
    for (int g = current_group + 1; g < kGroups; ++g) {
      if (groups[static_cast<std::size_t>(g)] != nullptr) {
        current_group = to_i16(g);
        changed = true;
        break;
      }
    }
  }
  if (changed) cursor_flags |= kCursorReplace;

  // At most one cursor sound every second frame.
  if (sound_hold != 0) {
    --sound_hold;
    pending_sound = 0;
  } else if (changed || pending_sound != 0) {
    if (owner != nullptr) owner->sound = changed ? kSoundMove : pending_sound;
    sound_hold = 1;
    pending_sound = 0;
  }
}

void Cursor::draw_sprite() {
  if (owner == nullptr) return;
  const bool dimmed = !owner->has_focus() || owner->cursor != this;
  const std::uint32_t code = kSpriteCommand | (dimmed ? kSemiTransparentBit : 0u);
  const std::uint32_t words[3] = {(code << 24) | (owner->colour & 0xFFFFFFu),
                                  (static_cast<std::uint32_t>(static_cast<std::uint16_t>(sprite_pos[1])) << 16) |
                                      static_cast<std::uint16_t>(sprite_pos[0]),
                                  (static_cast<std::uint32_t>(sprite_palette) << 16) | (kCursorV << 8) | kCursorU};
  // Packets added last are drawn first: the closing mode goes in first so that it is drawn last.
  menu_emit_mode(draw, kCursorCell, kDefaultDrawPage);
  menu_emit(draw, kCursorCell, words, 3);
  menu_emit_mode(draw, kCursorCell, kWindowArtPage);
}

// ---- CursorGroup ----

CursorGroup::CursorGroup(Cursor* cursor, std::int16_t* bound) : bound_index(bound), owner(cursor) {}

CursorGroup::~CursorGroup() = default;

void CursorGroup::load() {
  if (bound_index != nullptr) group_index = *bound_index;
}

void CursorGroup::store() {
  if (bound_index != nullptr) *bound_index = group_index;
}

void CursorGroup::move() {}

void CursorGroup::place() {}

void CursorGroup::step(std::uint32_t pad) {
  Cursor& cursor = *owner;
  group_flags = cursor.cursor_flags;
  group_pad = pad;
  load();

  const bool still_before = cursor.anim_step == 0;
  if (still_before) {
    const std::int16_t before = group_index;
    move();
    if (group_index != before || (group_flags & kCursorReplace) != 0) {
      group_flags = static_cast<std::uint16_t>(group_flags & ~kCursorReplace);
      place();
    }
  } else if ((group_flags & kCursorReplace) != 0) {
    // While sliding the pad is ignored, but a pending re-place still happens.
    group_flags = static_cast<std::uint16_t>(group_flags & ~kCursorReplace);
    place();
  }

  store();

  // A grid's move is announced once the cursor has rested for two steps.
  if (still_before && cursor.anim_step == 0) {
    if ((move_state & 2) != 0) {
      group_flags |= kCursorMoved;
      move_state = 0;
    } else if ((move_state & 1) != 0) {
      move_state = 2;
    }
  }
  cursor.cursor_flags = group_flags;
}

void CursorGroup::set_flags(Cursor* cursor, std::uint16_t bits) {
  if (cursor == nullptr) return;
  if ((bits & kFlagsClear) != 0) {
    cursor->cursor_flags = static_cast<std::uint16_t>(cursor->cursor_flags & ~(bits & 0x7FFF));
  } else {
    cursor->cursor_flags |= bits;
  }
}

void CursorGroup::clear_members(Cursor* cursor) {
  if (cursor == nullptr) return;
  cursor->cursor_flags |= kCursorReplace;
  for (auto& group : cursor->groups) group.reset();
  cursor->current_group = 0;
}

// ---- GridGroup ----

GridGroup::GridGroup(Cursor* cursor, std::int16_t* bound) : CursorGroup(cursor, bound) {}

void GridGroup::load() {
  CursorGroup::load();
  list_ = box != nullptr ? box->list.get() : nullptr;
}

void GridGroup::move() {
  const std::uint32_t pad = group_pad;
  if ((pad & kPadUp) != 0) {
    move_by(-columns);
  } else if ((pad & kPadDown) != 0) {
    move_by(columns);
  } else if ((pad & kPadLeft) != 0) {
    if (columns != 1) move_by(-1);
  } else if ((pad & kPadRight) != 0) {
    if (columns != 1) move_by(1);
  } else if ((grid_options & kGridScroll) != 0) {
    const std::uint32_t page_down = button_map_word(kButtonPageDown);
    const std::uint32_t page_up = button_map_word(kButtonPageUp);
    if (page_down != 0 && (pad & page_down) != 0) {
      group_flags |= kCursorScrolledDown | kCursorPageScroll;
    } else if (page_up != 0 && (pad & page_up) != 0) {
      group_flags |= kCursorScrolledUp | kCursorPageScroll;
    }
  }
}

void GridGroup::move_by(int step) {
  const int n = columns * rows;
  const int moved = group_index + step;
  const bool wrap = (grid_options & kGridWrap) != 0;
  const bool scrolling = (grid_options & kGridScroll) != 0 && list_ != nullptr;
  if (moved < 0) {
    if (wrap) {
      group_index = to_i16(moved + n);
    } else if (scrolling && list_->scroll > 0) {
      // The list scrolls one row up instead; the cursor stays on its screen row.
      group_flags |= kCursorScrolledUp;
      group_index = to_i16(moved + columns);
    } else {
      group_flags |= kCursorPrevGroup;
    }
  } else if (moved >= n) {
    if (wrap) {
      group_index = to_i16(moved - n);
    } else if (scrolling && list_->scroll < scroll_max()) {
      group_flags |= kCursorScrolledDown;
      group_index = to_i16(moved - columns);
    } else {
      group_flags |= kCursorNextGroup;
    }
  } else {
    group_index = to_i16(moved);
  }
}

void GridGroup::place() {
  Cursor& cursor = *owner;
  // A grid made with no columns would divide by zero; it is laid out as one column.
  const int cols = columns > 0 ? columns : 1;
  cursor.target_pos[0] = to_i16(origin_x + (group_index % cols) * cell_width);
  cursor.target_pos[1] = to_i16(origin_y + (group_index / cols) * cell_height);
  cursor.start_slide(kSoundMove);
  if ((group_flags & kCursorFirstPlace) != 0) {
    // The first placement jumps: the slide frames all show the target.
    group_flags = static_cast<std::uint16_t>(group_flags & ~kCursorFirstPlace);
    cursor.start_pos = cursor.target_pos;
  }
  move_state |= 1;
}

// ---- ScrollGridGroup ----

ScrollGridGroup::ScrollGridGroup(Cursor* cursor, std::int16_t* bound) : GridGroup(cursor, bound) {}

void ScrollGridGroup::load() {
  list_ = box != nullptr ? box->list.get() : nullptr;
  int top_row = 0;
  if (list_ != nullptr && list_->row_height > 0) {
    max_scroll = to_i16(list_->row_height * list_->top_limit);
    top_row = list_->scroll / list_->row_height;
  }
  if (bound_index != nullptr) group_index = to_i16(*bound_index - top_row * columns);
  // The scroll bits of the previous frame become the moved flag.
  const std::uint16_t scrolled = kCursorScrolledDown | kCursorScrolledUp;
  if ((group_flags & scrolled) != 0) group_flags |= kCursorMoved;
  group_flags = static_cast<std::uint16_t>(group_flags & ~(scrolled | kCursorPageScroll));
}

void ScrollGridGroup::store() {
  ListLayout* list = list_;
  if (list == nullptr || list->row_height <= 0) return;
  Cursor& cursor = *owner;
  int amount = 0;
  if ((group_flags & (kCursorScrolledDown | kCursorScrolledUp)) != 0) {
    amount = list->row_height;
    if ((group_flags & kCursorPageScroll) != 0) amount = list->row_height * list->rows;
  }
  const int before = scroll_target;
  int target = scroll_target;
  if ((group_flags & kCursorScrolledDown) != 0) target = std::min(target + amount, static_cast<int>(max_scroll));
  if ((group_flags & kCursorScrolledUp) != 0) target = std::max(target - amount, 0);
  scroll_target = to_i16(target);
  if (target != before) {
    if ((group_flags & kCursorPageScroll) != 0) {
      // A page jumps at once and asks for every visible row.
      list->scroll = to_i16(target);
      group_flags |= kCursorRenderAll;
    }
    cursor.start_slide(kSoundMove);
  }
  // The list follows its target by at most 4 pixels a frame.
  if (list->scroll < scroll_target) {
    list->scroll = to_i16(std::min(list->scroll + 4, static_cast<int>(scroll_target)));
  } else if (list->scroll > scroll_target) {
    list->scroll = to_i16(std::max(list->scroll - 4, static_cast<int>(scroll_target)));
  }
  if (bound_index != nullptr) *bound_index = to_i16((list->scroll / list->row_height) * columns + group_index);
}

// ---- ListGroup ----

ListGroup::ListGroup(Cursor* cursor, std::int16_t* bound) : CursorGroup(cursor, bound) {}

void ListGroup::load() {
  if (bound_index != nullptr) group_index = to_i16(*bound_index - list_scroll / 4);
  if (scroll_var != nullptr) list_scroll = *scroll_var;
}

void ListGroup::move() {
  if ((group_pad & kPadUp) != 0) {
    if (group_index - 1 < 0) {
      group_index = 0;
      list_flags |= kListScrollUp | kListRequest;
    } else {
      --group_index;
    }
  } else if ((group_pad & kPadDown) != 0) {
    if (group_index + 1 >= view_rows) {
      group_index = to_i16(view_rows - 1);
      list_flags |= kListScrollDown | kListRequest;
    } else {
      ++group_index;
    }
  }
}

void ListGroup::place() {
  Cursor& cursor = *owner;
  cursor.target_pos[0] = x;
  cursor.target_pos[1] = to_i16(group_index * row_step + y);
  cursor.start_slide(kSoundMove);
  if ((group_flags & kCursorFirstPlace) != 0) {
    group_flags = static_cast<std::uint16_t>(group_flags & ~kCursorFirstPlace);
    cursor.start_pos = cursor.target_pos;
  }
}

void ListGroup::store() {
  Cursor& cursor = *owner;
  if ((list_flags & kListRequest) != 0) {
    list_flags = static_cast<std::uint16_t>(list_flags & ~kListRequest);
    if ((list_flags & kListScrollDown) != 0 && list_scroll < scroll_limit) {
      cursor.start_slide(kSoundMove);
      list_scroll = to_i16(std::min(list_scroll + 1, static_cast<int>(scroll_limit)));
    }
    if ((list_flags & kListScrollUp) != 0 && list_scroll > 0) {
      cursor.start_slide(kSoundMove);
      list_scroll = to_i16(std::max(list_scroll - 1, 0));
    }
  } else if (cursor.anim_step != 0) {
    // The scroll follows the slide one quarter row a frame.
    if ((list_flags & kListScrollDown) != 0)
      list_scroll = to_i16(std::min(list_scroll + 1, static_cast<int>(scroll_limit)));
    if ((list_flags & kListScrollUp) != 0) list_scroll = to_i16(std::max(list_scroll - 1, 0));
  } else {
    list_flags = static_cast<std::uint16_t>(list_flags & ~(kListScrollUp | kListScrollDown));
  }
  if (bound_index != nullptr) *bound_index = to_i16(group_index + list_scroll / 4);
  if (scroll_var != nullptr) *scroll_var = list_scroll;
}

// ---- Makers ----

namespace {

/// What every maker does after storing its group: a jump into place without a sound.
void arm_first_placement(Cursor* cursor, std::uint16_t flags) {
  cursor->sound_hold = 1;
  cursor->cursor_flags |= flags;
  cursor->sprite_pos = cursor->target_pos;
  cursor->start_pos = cursor->target_pos;
}

}  // namespace

GridGroup* make_grid_cursor_group(Cursor* cursor, std::int16_t* bound_index, int options, int columns, int rows,
                                  int origin_x, int origin_y, int cell_width, int cell_height, TextBox* box) {
  if (cursor == nullptr) return nullptr;
  std::unique_ptr<GridGroup> group;
  if ((options & kGridScroll) != 0) {
    group = std::make_unique<ScrollGridGroup>(cursor, bound_index);
  } else {
    group = std::make_unique<GridGroup>(cursor, bound_index);
  }
  group->grid_options = static_cast<std::uint16_t>(options);
  group->box = box;
  group->columns = to_i16(columns);
  group->rows = to_i16(rows);
  group->origin_x = to_i16(box != nullptr ? origin_x + box->x : origin_x);
  group->origin_y = to_i16(box != nullptr ? origin_y + box->y : origin_y);
  group->cell_width = to_i16(cell_width);
  group->cell_height = to_i16(cell_height);
  auto* made = static_cast<GridGroup*>(cursor->add_group(std::move(group)));
  arm_first_placement(cursor, 0x1081);
  return made;
}

ListGroup* make_list_cursor_group(Cursor* cursor, std::int16_t* bound_index, std::int16_t* scroll_var, int count,
                                  int rows, int x, int y, int row_step) {
  if (cursor == nullptr) return nullptr;
  auto group = std::make_unique<ListGroup>(cursor, bound_index);
  group->view_rows = to_i16(std::min(count, rows));
  group->x = to_i16(x);
  group->y = to_i16(y);
  group->row_step = to_i16(row_step);
  group->scroll_limit = to_i16(count >= rows ? (count - rows) * 4 : 0);
  group->scroll_var = scroll_var;
  // A new group starts from the scroll its caller kept (within this list's limit), and the kept index is brought
  // into the rows that scroll shows. The first load reads the index against the group's own scroll, which would
  // otherwise still be 0: an index kept from a scrolled list (the camp menu's member 8 at scroll 4 rows) would
  // come back as a row below the view and a slot past the list (slot 11 of 8).
  if (scroll_var != nullptr) {
    group->list_scroll = to_i16(std::clamp(static_cast<int>(*scroll_var), 0, static_cast<int>(group->scroll_limit)));
    *scroll_var = group->list_scroll;
  }
  if (bound_index != nullptr) {
    const int top = group->list_scroll / 4;
    *bound_index = to_i16(std::clamp(static_cast<int>(*bound_index), top, top + std::max(group->view_rows - 1, 0)));
  }
  auto* made = static_cast<ListGroup*>(cursor->add_group(std::move(group)));
  arm_first_placement(cursor, 0x1001);
  return made;
}

}  // namespace kv::game::menu
