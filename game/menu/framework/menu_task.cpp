// The menu task root and the widget base: construction into the active widget list, the per-frame step with
// its ordering-table link, child reports, the pad dispatch to the button slots and the menu sound.
#include "game/menu/framework/menu_task.h"

#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/window_list.h"
#include "psyq/frame_buffers.h"
#include "psyq/sound_driver.h"
#include "runtime/host/runtime.h"

namespace kv::game::menu {

namespace {

// Bound of a walk over one frame's ordering-table chain (a menu frame holds far fewer packets).
constexpr int kChainWalkLimit = 1 << 20;

MenuSoundListener& sound_listener() {
  static MenuSoundListener listener = nullptr;
  return listener;
}

// The page runtime's draw record, or null outside a running menu.
WidgetDraw* runtime_draw() {
  MenuRuntime* rt = menu_context().runtime;
  return rt != nullptr ? rt->draw.get() : nullptr;
}

// Word i (0-7) of the header block's button map; 0 without a header block.
std::uint32_t button_map(int i) {
  const std::uint8_t* header = menu_context().header;
  if (header == nullptr || i < 0 || i > 7) return 0;
  return static_cast<std::uint32_t>(header[2 * i]) | (static_cast<std::uint32_t>(header[2 * i + 1]) << 8);
}

}  // namespace

psyq::GpuPacket* ot_splice(psyq::GpuPacket* table, int cells, psyq::GpuPacket& at) {
  psyq::GpuPacket* continuation = at.next;
  if (table == nullptr || cells < 1) return continuation;
  // The end of the last cell's chain (its head when the cell is empty): relinking the head itself would drop
  // the packets that cell holds.
  psyq::GpuPacket* tail = &table[cells - 1];
  for (int steps = 0; tail->next != nullptr && steps < kChainWalkLimit; ++steps) tail = tail->next;
  tail->next = continuation;
  at.next = table;
  return continuation;
}

void ot_unsplice(psyq::GpuPacket* from, const psyq::GpuPacket* stop, const psyq::GpuPacket* table,
                 psyq::GpuPacket* continuation) {
  psyq::GpuPacket* p = from;
  for (int steps = 0; p != nullptr && p != stop && steps < kChainWalkLimit; ++steps) {
    // Packet pools freed when the menu's runtime stopped: nothing draws that chain any more.
    if (!psyq::packet_memory_contains(p, sizeof(psyq::GpuPacket))) return;
    if (p->next == table) {
      p->next = continuation;
      return;
    }
    p = p->next;
  }
}

// ---- MenuTask ----

void MenuTask::request_close() { detach(); }

bool MenuTask::detach() { return false; }

// ---- Active list ----

WindowList* active_widget_list() {
  MenuRuntime* rt = menu_context().runtime;
  return rt != nullptr ? rt->window_list.get() : nullptr;
}

Widget* focused_widget() {
  WindowList* list = active_widget_list();
  if (list == nullptr) return nullptr;
  return dynamic_cast<Widget*>(list->focus());
}

void set_menu_sound_listener(MenuSoundListener listener) { sound_listener() = listener; }

void play_menu_sound(int code) {
  if (code == 0) return;
  if (MenuSoundListener listener = sound_listener()) listener(code);
  psyq::snd_play_sfx(menu_runtime_sound(), static_cast<std::uint32_t>(code), kMenuSoundPan, kMenuSoundVolume);
}

// ---- Widget: construction and destruction ----

Widget::Widget() {
  WindowList* list = active_widget_list();
  opener = focused_widget();
  if (list != nullptr) list->add(this, kWindowGroupWidget);

  draw = std::make_unique<WidgetDraw>();
  if (WidgetDraw* rd = runtime_draw()) draw->pool = rd->pool;
  psyq::ot_slot_claim_into(draw->ot_slot, kWidgetOtCells);

  children = std::make_unique<WindowList>();
  // The cursor attaches itself to the focused widget, which is this widget now that it joined the list.
  if (list != nullptr) cursor = new Cursor();
}

Widget::~Widget() {
  // Hand this widget's close to any parent that still waits for it and has not read it yet.
  if (WindowList* list = active_widget_list()) {
    for (std::size_t i = 0; i < list->entries().size(); ++i) {
      const WindowEntry entry = list->entries()[i];
      if ((entry.flags & kWindowDead) != 0 || entry.task == this || entry.task == nullptr) continue;
      auto* parent = dynamic_cast<Widget*>(entry.task);
      if (parent == nullptr || parent->waiting_child != this) continue;
      parent->waiting_child = nullptr;
      parent->child_close_kind = close_kind;
      parent->child_result = result;
    }
  }
  unlink_from_frame();
  // The children go first: boxes and cursors keep pointers to this widget and its draw record. Their detach
  // reaches the list through `children`, so the list is emptied while it is still installed.
  if (children) {
    children->detach_all();
    children->reap();
    children->compact();
  }
  children.reset();
  cursor = nullptr;
  if (draw && draw->ot_slot >= 0) psyq::ot_slot_release(draw->ot_slot);
  draw.reset();
}

void Widget::unlink_from_frame() {
  // A widget deleted by the list's sweep has already linked its table into this frame's runtime table; the
  // slot's table is freed below, so the link is taken out first (the frame is drawn after the sweep).
  if (!draw || draw->ot == nullptr) return;
  WidgetDraw* rd = runtime_draw();
  if (rd == nullptr || rd->ot == nullptr) return;
  ot_unsplice(rd->ot, nullptr, draw->ot, frame_continuation_);
  frame_continuation_ = nullptr;
  draw->ot = nullptr;
}

// ---- Widget: slots 2 to 5 ----

int Widget::kind() const { return kKindWidget; }

bool Widget::detach() {
  WindowList* list = active_widget_list();
  if (list == nullptr) return false;
  // A widget takes the panels and dialogs it opened with it.
  for (std::size_t i = 0; i < list->entries().size(); ++i) {
    const WindowEntry entry = list->entries()[i];
    if ((entry.flags & kWindowLive) == 0 || entry.task == nullptr || entry.task == this) continue;
    if ((entry.task->kind() & kKindFollowsOpener) == 0) continue;
    auto* follower = dynamic_cast<Widget*>(entry.task);
    if (follower != nullptr && follower->opener == this) follower->detach();
  }
  return list->remove(this);
}

void Widget::run() { frame(); }

// ---- Widget: slots 6 to 20 ----

void Widget::frame() {
  WindowList* list = active_widget_list();
  layer = static_cast<std::uint16_t>(list != nullptr ? list->position_of(this) : 0);
  draw->ot = draw->ot_slot >= 0 ? psyq::ot_clear(draw->ot_slot) : nullptr;

  if (closing != 0) {
    if (pending_result != -1) {
      apply_close(pending_result);
      request_close();
      pending_result = -1;
    }
    flags |= kWidgetInputBlocked;
  }

  tick();

  // Link the widget's table into the runtime's table at cell `layer`: drawn after what lower layers drew.
  WidgetDraw* rd = runtime_draw();
  if (draw->ot == nullptr || rd == nullptr || rd->ot == nullptr) return;
  int cell = layer;
  if (cell >= kWidgetOtCells) {
    // More live tasks than the runtime's table has cells: the console wrote past its table here.
    runtime::runtime_instance().warn_once("menu_layer",
                                          "menu: more widgets than drawing layers; the topmost share "
                                          "the last layer");
    cell = kWidgetOtCells - 1;
  }
  frame_continuation_ = ot_splice(draw->ot, kWidgetOtCells, rd->ot[cell]);
}

void Widget::draw_rows(TextBox& box) { box.draw_ring_rows(); }

void Widget::render_row(TextBox&, int, int) {}

void Widget::tick() {
  if (wait_tag != -1) {
    int kind_seen = child_close_kind;
    int result_seen = child_result;
    if (waiting_child != nullptr) {
      kind_seen = waiting_child->close_kind;
      result_seen = waiting_child->result;
    }
    if (kind_seen == kCloseCancelled || kind_seen == kCloseChosen) {
      const int tag = wait_tag;
      wait_tag = -1;
      child_closed(tag, kind_seen, result_seen);
    }
  }
  pad_repeat = 0;
  pad_pressed = 0;
  if (has_focus()) input();
  if (children) children->run();
  if (sound != 0) {
    play_menu_sound(sound);
    sound = 0;
  }
}

void Widget::child_closed(int, int, int) {}

void Widget::input() {
  if (MenuSession* session = menu_context().session) session->guide_bits = guide_bits;
  if ((flags & (kWidgetInputOff | kWidgetInputBlocked)) != 0) return;

  MenuRuntime* rt = menu_context().runtime;
  const std::uint32_t held = rt != nullptr ? rt->held : 0;
  pad_repeat = rt != nullptr ? rt->repeat : 0;
  pad_pressed = rt != nullptr ? rt->pressed : 0;

  if (input_delay != 0) {
    --input_delay;
    return;
  }
  if (cursor == nullptr || (cursor->cursor_flags & kCursorSliding) != 0) return;

  const int value = cursor->current_group + 1;
  if ((cursor->cursor_flags & kCursorMoved) != 0) {
    cursor->cursor_flags = static_cast<std::uint16_t>(cursor->cursor_flags & ~kCursorMoved);
    cursor_moved(value);
  }

  // The four buttons, first match only; each starts from sound 7, which the handler may change.
  const std::uint32_t pressed = pad_pressed;
  if ((pressed & button_map(kButtonConfirm)) != 0) {
    sound = kSoundButton;
    on_confirm(value);
    return;
  }
  if ((pressed & button_map(kButtonCancel)) != 0) {
    sound = kSoundButton;
    on_cancel(value);
    return;
  }
  if ((pressed & button_map(kButtonThird)) != 0) {
    sound = kSoundButton;
    on_third_button(value);
    return;
  }
  if ((pressed & button_map(kButtonFourth)) != 0) {
    sound = kSoundButton;
    on_fourth_button(value);
    return;
  }

  if (held != 0) on_held(held);
  if (pressed != 0) on_pressed(pressed);

  // Side inputs on the repeat word, first match only; each also ignores input for the next 4 frames.
  const std::uint32_t repeat = pad_repeat;
  int side_slot = 0;
  int side_value = 0;
  if ((repeat & kPadLeft) != 0) {
    side_slot = 19, side_value = 1;
  } else if ((repeat & kPadRight) != 0) {
    side_slot = 19, side_value = 2;
  } else if ((repeat & button_map(kButtonPagePrev)) != 0) {
    side_slot = 20, side_value = 1;
  } else if ((repeat & button_map(kButtonPageNext)) != 0) {
    side_slot = 20, side_value = 2;
  }
  if (side_slot == 0) return;
  sound = kSoundButton;
  input_delay = kSideInputDelay;
  if (side_slot == 19) {
    on_left_right(side_value);
  } else {
    on_page_button(side_value);
  }
}

void Widget::cursor_moved(int) {}

void Widget::on_confirm(int) { sound = kSoundConfirm; }

void Widget::on_cancel(int value) {
  sound = kSoundCancel;
  if (value >= 0) close_cancel();
}

void Widget::on_third_button(int value) { sound = value < 0 ? kSoundConfirm : 0; }

void Widget::on_fourth_button(int value) { sound = value < 0 ? kSoundFourth : 0; }

void Widget::on_held(std::uint32_t) {}

void Widget::on_pressed(std::uint32_t) {}

void Widget::on_left_right(int direction) { on_side_input(direction); }

void Widget::on_page_button(int which) { on_side_input(which); }

// ---- Widget: non-virtual operations ----

void Widget::apply_close(int value) {
  if (value == kCancelValue) {
    close_kind = kCloseCancelled;
  } else {
    result = static_cast<std::int16_t>(value);
    close_kind = kCloseChosen;
  }
}

void Widget::close_with(int value) {
  if (closing != 0) return;
  pending_result = static_cast<std::int16_t>(value);
  closing = 1;
  apply_close(value);
  request_close();
  pending_result = -1;
}

void Widget::close_cancel() { close_with(kCancelValue); }

void Widget::on_side_input(int value) { sound = value < 0 ? kSoundMove : 0; }

void Widget::wait_for(Widget* child, int tag) {
  waiting_child = child;
  wait_tag = static_cast<std::int16_t>(tag);
}

bool Widget::has_focus() const {
  WindowList* list = active_widget_list();
  return list != nullptr && list->focus() == this;
}

}  // namespace kv::game::menu
