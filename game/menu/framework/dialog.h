// The two kinds of widget every menu screen is made of: Dialog (a window over its opener, with its confirm-only
// variants ConfirmDialog and NoticeDialog) and Panel (a full page with fades, header band, member list and an
// optional item viewer with a details box).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "game/field/party/items.h"
#include "game/menu/framework/menu_task.h"

namespace kv::game::menu {

class TextBox;
class HeaderBox;
class MessageBox;
class ItemViewer;

/// Frames a dialog ignores input after it is made (input is accepted from its fifth tick on).
inline constexpr std::int16_t kDialogOpenDelay = 4;
/// Ticks a dialog stays on screen after its close began, before it detaches (in the seventh tick).
inline constexpr std::int16_t kDialogCloseDelay = 6;

/// A window that opens over its opener: blocked for its first ticks, hands the focus back at once when it
/// closes and detaches after a short delay, its boxes and cursor closing with it. Kind 18.
class Dialog : public Widget {
 public:
  /// The widget construction, then input blocked and hand-back-focus set.
  Dialog();
  /// 18.
  int kind() const override;
  /// Slot 3: Dialog::close.
  void request_close() override;
  /// Slot 9: the open and close delays, then the widget tick.
  void tick() override;
  /// Starts the close delay; with hand-back-focus marks the entry closed (focus returns at once); with an
  /// opener, asks the dialog's cursors and boxes to close.
  void close();

  // Fields after the Widget fields.
  std::int16_t opening = 1;
  std::int16_t open_count = kDialogOpenDelay;
  std::int16_t close_pending = 0;
  std::int16_t close_count = 0;
};

/// A dialog that can only be acknowledged: confirm closes it chosen with result 0, cancel does nothing.
class ConfirmDialog : public Dialog {
 public:
  /// Slot 13: sound 2; unless closing, closes chosen with result 0.
  void on_confirm(int value) override;
  /// Slot 14: sound 0 and nothing else.
  void on_cancel(int value) override;
};

/// A notice of the save and load screens: closed with the confirm button only.
class NoticeDialog : public Dialog {
 public:
  /// Slot 13: sound 2; unless closing, closes chosen with result 0.
  void on_confirm(int value) override;
  /// Slot 14: sound 0 and nothing else.
  void on_cancel(int value) override;
};

/// Header pulse and fade constants.
inline constexpr std::int16_t kPanelFadeFrames = 16;
inline constexpr std::int16_t kPanelPulseStep = 128;
inline constexpr std::int16_t kPanelPulseFull = 4096;
/// Guide-word bits that the header reads.
inline constexpr std::uint16_t kGuideMembers = 0x0001;
inline constexpr std::uint16_t kGuideThird = 0x0002;
inline constexpr std::uint16_t kGuideFourth = 0x0004;
inline constexpr std::uint16_t kGuideThirdLabelB = 0x0100;
inline constexpr std::uint16_t kGuideThirdLabelC = 0x0200;
inline constexpr std::uint16_t kGuideFourthLabelB = 0x0400;
inline constexpr std::uint16_t kGuideKeepOutOfAction = 0x1000;

/// A full page: fades in from black and out to black, header band with title and pulsing button guide,
/// member list with the current member's portrait and name, optional item viewer and details box. Kind 17.
class Panel : public Widget {
 public:
  /// The widget construction, then the fields below, input blocked, and the item view filled by
  /// party_refresh_counters with apply set.
  Panel();
  /// Recomputes every present member's derived stats (party_recompute_stats on item_view).
  ~Panel() override;

  /// 17.
  int kind() const override;
  /// Slot 3: Panel::close.
  void request_close() override;
  /// Slot 9: header pulse, fade, frame hook, widget tick, item viewer readiness.
  void tick() override;
  /// Slot 16: cycles details_mode when an item is viewed with a details box, then the fourth-button sound.
  void on_fourth_button(int value) override;
  /// Slot 20: Panel::next_member.
  void on_page_button(int which) override;

  // Added slots 21 to 25.
  /// Slot 21: the current member changed; calls draw_member_header.
  virtual void member_changed();
  /// Slot 22: adds the page's title string (the session's title byte) to header_box.
  virtual void draw_title();
  /// Slot 23: redraws member_box: portrait and name of the current member.
  virtual void draw_member_header();
  /// Slot 24: fills details_box for the viewed item.
  virtual void show_item();
  /// Slot 25: fills member_slots with the party slots the page may show.
  virtual void build_member_list();

  // Non-virtual operations.
  /// Starts the fade-out; the last fade step detaches the panel.
  void close();
  /// Page buttons: with more than one member and guide bit 1, steps member_pos (1 back, else forward),
  /// selects that member, member_changed, sound 1; otherwise no sound.
  void next_member(int which);
  /// Makes a new cursor attached to the focused widget, installs it and returns the previous one.
  Cursor* make_cursor();
  /// Detaches the current cursor and installs the given one.
  void set_cursor_group(Cursor* cursor);
  /// Replaces member_box by a new box at (0, 0), width (0 means 104) x 80, frame style 0; then
  /// build_member_list and draw_member_header.
  void make_member_box(int width);
  /// Clears and redraws header_box: pulse, emblem or button guide, title and member arrows.
  void draw_header();
  /// One fade step; draws the darkening rectangle into cell 10 of the panel's table.
  void fade_step();
  /// Item details of class 0: the effect string of list 2 (by record byte 40), the amount (byte 25) in 3
  /// digits and string 23.
  void show_item_summary(int item);
  /// Item details of the equipment classes 1, 2 and 7 to 12: strings 0 and 1 of list 1, each with a row of ten
  /// marks (status protection bits, resistances of bytes 28 to 37), then two stats lines in the 8 x 8 font.
  void show_equipment_details(int item, int item_class);
  /// The details of the viewer's item in details_mode 1 (mode 2 reports once and shows nothing).
  void show_item_details(int item);

  // Fields after the Widget fields.
  ItemViewer* item_viewer = nullptr;
  std::int32_t details_mode = 0;  // 0 the model's own text, 1 item details, 2 item debug figures
  std::int32_t viewed_item = 0;
  std::array<std::int16_t, 12> member_slots{};
  std::int16_t member_pos = 0;
  std::int16_t member_count = 0;
  TextBox* details_box = nullptr;
  TextBox* member_box = nullptr;
  HeaderBox* header_box = nullptr;
  std::int32_t viewer_ready = 0;
  std::int16_t pulse_acc = 0;
  std::int16_t arrow_frame = 0;
  std::int16_t pulse_phase = 0;
  std::int16_t pulse_cycle = 0;
  std::int16_t fade_state = 1;  // 1 fading in, -1 fading out, 0 still
  std::uint16_t fade_count = kPanelFadeFrames;
  field::ItemView item_view;
};

/// The callback every panel's tick calls with the panel's draw record.
using PanelFrameHook = void (*)(WidgetDraw& draw);

/// Makes the panel's HeaderBox at (0, 200), 312 x 16, box flags 0x2004, resets the pulse and draws it.
void make_header_box(Panel& panel);
/// Makes the panel's ItemViewer with the second menu offset table's entry 2 as its view data, and its view
/// at screen offset (x, y) and depth.
void make_item_viewer(Panel& panel, int x, int y, int depth);
/// viewed_item := item; with a viewer selects the item's model, and runs show_item now when it is already
/// loaded (else clears the details box and waits).
void set_item_viewer_model(Panel& panel, int item);
/// Installs (or with null removes) the one callback every panel's tick calls.
void set_panel_frame_hook(PanelFrameHook hook);
/// The installed panel frame hook, or null.
PanelFrameHook panel_frame_hook();
/// Makes the MessageBox of a confirm dialog whose text sprites read the given list and shows the message.
MessageBox* make_confirm_message(Dialog& dialog, int list, int message);

/// Notices for refusals the disc's texts have no line for; their characters go through the current menu's
/// character list. One inventory-full notice serves every page that refuses because an item would not fit.
inline constexpr std::string_view kNoticeInventoryFull = "The inventory is full";
/// A shop notice: the courier has not delivered the last mail order yet.
inline constexpr std::string_view kNoticeOrderPending = "An order is still on its way";
/// A shop notice: a mail order holds at most ten lines.
inline constexpr std::string_view kNoticeTooManyOrders = "Ten kinds of item at most";

/// Makes the MessageBox of a confirm dialog that shows one of the program's own notices.
MessageBox* make_plain_message(Dialog& dialog, std::string_view text);
/// A ConfirmDialog with one of the program's own notices, waited for by `owner` with `tag`; the dialog.
ConfirmDialog* open_plain_notice(Widget& owner, std::string_view text, int tag);

}  // namespace kv::game::menu
