// The root of every menu object (MenuTask, with its fixed six operations and kind codes) and the interactive
// menu widget (Widget): draw record, child list, pad dispatch to button slots, menu sound and close reports.
#pragma once

#include <cstdint>
#include <memory>

#include "psyq/gpu_library.h"

namespace kv::game::menu {

class WindowList;
class Cursor;
class TextBox;
class Widget;

// ---- Kind codes ----

/// Kind of Widget, WindowList and BgLoadClient.
inline constexpr int kKindWidget = 0;
/// Kind of Panel and every page.
inline constexpr int kKindPanel = 17;
/// Kind of Dialog and every dialog.
inline constexpr int kKindDialog = 18;
/// Kind of Cursor.
inline constexpr int kKindCursor = 257;
/// Kind of TextBox and its variants.
inline constexpr int kKindTextBox = 258;
/// Kind of ItemViewer and CreationViewer.
inline constexpr int kKindItemViewer = 259;
/// Kinds with this value set (panels and dialogs) follow their opener when it detaches.
inline constexpr int kKindFollowsOpener = 16;

/// The root of every menu object. Operations in their fixed order: destructor, deleting destructor, kind,
/// request_close, detach, run.
class MenuTask {
 public:
  MenuTask() = default;
  MenuTask(const MenuTask&) = delete;
  MenuTask& operator=(const MenuTask&) = delete;
  /// Slots 0 and 1.
  virtual ~MenuTask() = default;
  /// Slot 2: the kind code (kKind* above).
  virtual int kind() const = 0;
  /// Slot 3: asks the task to close; the common default calls detach.
  virtual void request_close();
  /// Slot 4: removes the task from the list that holds it (that list's sweep deletes it later); true when
  /// its entry was found. Empty (false) in the root.
  virtual bool detach();
  /// Slot 5: once per frame.
  virtual void run() = 0;
};

// ---- Widget ----

/// A widget's draw record (also the page runtime's): packet pool, ordering-table slot and this frame's table.
struct WidgetDraw {
  std::int32_t pool = -1;         // packet pool number, copied from the page runtime's draw record
  std::int32_t ot_slot = -1;      // ordering-table slot (kWidgetOtCells cells), -1 before it is claimed
  psyq::GpuPacket* ot = nullptr;  // this frame's table of that slot
};

/// Cells of a widget's own ordering table.
inline constexpr int kWidgetOtCells = 15;

/// Links a table of `cells` cells into a chain at `at`, so the table is drawn there. The link goes at the end of
/// the table's last cell, so what that cell holds is drawn too. Returns what `at` led to before: the packet that
/// `ot_unsplice` puts back.
psyq::GpuPacket* ot_splice(psyq::GpuPacket* table, int cells, psyq::GpuPacket& at);
/// Takes a table linked by `ot_splice` out again: on the chain from `from` to `stop` (a bounded walk that also
/// ends at memory no longer registered as packet memory), the packet that leads to the table's first cell leads
/// to `continuation` again. Nothing changes when no packet leads to the table.
void ot_unsplice(psyq::GpuPacket* from, const psyq::GpuPacket* stop, const psyq::GpuPacket* table,
                 psyq::GpuPacket* continuation);

/// Widget flags.
inline constexpr std::uint16_t kWidgetInputOff = 0x0002;
inline constexpr std::uint16_t kWidgetInputBlocked = 0x0008;
inline constexpr std::uint16_t kWidgetHandBackFocus = 0x0100;

/// Close kinds.
inline constexpr std::int16_t kCloseOpen = 0;
inline constexpr std::int16_t kCloseCancelled = 2;
inline constexpr std::int16_t kCloseChosen = 3;
/// The close_with value that means cancelled.
inline constexpr std::int16_t kCancelValue = -2;

/// Words of the header block's button map.
inline constexpr int kButtonConfirm = 0;
inline constexpr int kButtonCancel = 1;
inline constexpr int kButtonThird = 2;
inline constexpr int kButtonFourth = 3;
inline constexpr int kButtonPageUp = 4;
inline constexpr int kButtonPageDown = 5;
inline constexpr int kButtonPagePrev = 6;
inline constexpr int kButtonPageNext = 7;

/// Console pad bits of the d-pad.
inline constexpr std::uint32_t kPadUp = 0x1000;
inline constexpr std::uint32_t kPadRight = 0x2000;
inline constexpr std::uint32_t kPadDown = 0x4000;
inline constexpr std::uint32_t kPadLeft = 0x8000;

/// Menu sound codes shared by all widgets.
inline constexpr std::int16_t kSoundMove = 1;
inline constexpr std::int16_t kSoundConfirm = 2;
inline constexpr std::int16_t kSoundCancel = 6;
inline constexpr std::int16_t kSoundButton = 7;
inline constexpr std::int16_t kSoundFourth = 28;
/// Frames of ignored input after a side input (left, right, page buttons).
inline constexpr std::int16_t kSideInputDelay = 4;
/// Pan and volume word of every menu sound.
inline constexpr int kMenuSoundPan = 0;
inline constexpr int kMenuSoundVolume = 0x7f40;

/// The interactive menu task: pages, dialogs and everything derived from them. Made with `new` by page code;
/// the active widget list (the running menu runtime's window list) owns it from construction on.
class Widget : public MenuTask {
 public:
  /// Defaults, opener := the current focus, joins the active widget list (tag 2) as the focus, claims its
  /// draw record (pool of the page runtime, 15-cell ordering-table slot) and makes its child list and cursor.
  Widget();
  /// Hands this widget's close to a parent still waiting for it, releases the ordering-table slot and
  /// destroys the children (cursor and boxes).
  ~Widget() override;

  // Slots 2 to 5.
  /// 0.
  int kind() const override;
  /// Detaches the panels and dialogs whose opener is this widget, then marks this widget's entry detached;
  /// true when the entry was found.
  bool detach() override;
  /// Calls frame.
  void run() override;

  // Slots 6 to 20.
  /// Slot 6: layer, table, delayed close, tick, then links the widget's table into the page runtime's table.
  virtual void frame();
  /// Slot 7: draws a list box's ring of row sprites.
  virtual void draw_rows(TextBox& box);
  /// Slot 8: renders one ring row of a list box for an item index; nothing by default.
  virtual void render_row(TextBox& box, int ring_row, int item);
  /// Slot 9: child reports, pad dispatch when focused, children, pending sound.
  virtual void tick();
  /// Slot 10: a waited-for child closed with (tag, close kind, result); nothing by default.
  virtual void child_closed(int tag, int close_kind, int result);
  /// Slot 11: the input dispatch.
  virtual void input();
  /// Slot 12: the cursor's index moved; nothing by default.
  virtual void cursor_moved(int value);
  /// Slot 13: confirm; sound 2.
  virtual void on_confirm(int value);
  /// Slot 14: cancel; sound 6 and, unless the value is negative, close_cancel.
  virtual void on_cancel(int value);
  /// Slot 15: third button; sound 2 for a negative value, else none.
  virtual void on_third_button(int value);
  /// Slot 16: fourth button; sound 28 for a negative value, else none.
  virtual void on_fourth_button(int value);
  /// Slot 17: a held word; nothing by default.
  virtual void on_held(std::uint32_t held);
  /// Slot 18: a newly-pressed word; nothing by default.
  virtual void on_pressed(std::uint32_t pressed);
  /// Slot 19: left (1) or right (2); on_side_input by default.
  virtual void on_left_right(int direction);
  /// Slot 20: page button 1 or 2; on_side_input by default.
  virtual void on_page_button(int which);

  // Non-virtual operations.
  /// Closes with a result (kCancelValue: cancelled); ignored once a close has begun.
  void close_with(int value);
  /// close_with (kCancelValue).
  void close_cancel();
  /// The default side input: sound 1 for a negative value, else no sound.
  void on_side_input(int value);
  /// Waits for the child's close: it will be reported to child_closed with the tag.
  void wait_for(Widget* child, int tag);
  /// Whether this widget is the focus of the active widget list.
  bool has_focus() const;

  // Fields, in order.
  Widget* opener = nullptr;              // focus when this widget was made (may be null)
  std::unique_ptr<WidgetDraw> draw;      // the draw record
  std::unique_ptr<WindowList> children;  // text boxes, cursor, viewers
  Cursor* cursor = nullptr;              // a child in children; null: no button input
  std::uint32_t colour = 0x01808080;     // read by the widget's text sprites and boxes
  std::uint32_t pad_repeat = 0;          // this frame's repeat word
  std::uint32_t pad_pressed = 0;         // this frame's newly-pressed word
  std::uint16_t flags = 0;               // kWidget* flags
  std::int16_t close_kind = kCloseOpen;  // 0 open, 2 cancelled, 3 chosen
  std::int16_t result = 0;               // the chosen value when close_kind is 3
  std::uint16_t layer = 0;               // place in the active widget list, every frame
  std::int16_t sound = 0;                // pending menu sound, played at the end of tick
  std::int16_t input_delay = 0;          // frames for which input only counts down
  Widget* waiting_child = nullptr;       // the child whose close this widget waits for
  std::int16_t wait_tag = -1;            // -1 when not waiting
  std::uint16_t guide_bits = 0;          // published into the session while focused
  std::int16_t pending_result = -1;      // -1 none; applied at the start of the next frame
  std::uint8_t closing = 0;              // set once a close has begun
  std::int16_t child_close_kind = 0;     // kept from a waited-for child that was destroyed
  std::int16_t child_result = 0;

 private:
  void apply_close(int value);
  void unlink_from_frame();
  psyq::GpuPacket* frame_continuation_ = nullptr;  // what the runtime's cell led to before this frame's link
};

/// The window list that holds the running menu's widgets (the menu runtime's root list), null outside a menu.
WindowList* active_widget_list();

/// The widget that holds the focus of the active widget list, or null (also when the focus is no widget).
Widget* focused_widget();

/// Plays a menu sound with pan 0 and volume 0x7f40 on the menu's sound driver; nothing for code 0.
void play_menu_sound(int code);

/// Called with the code of every menu sound that play_menu_sound plays (sound dumps and tests).
using MenuSoundListener = void (*)(int code);
/// Installs the menu sound listener (null: none).
void set_menu_sound_listener(MenuSoundListener listener);

}  // namespace kv::game::menu
