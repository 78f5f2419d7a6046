// Dialogs (open and close delays, confirm-only variants) and panels (fades, header band with pulse and button
// guide, member list and header, item viewer with its details box).
#include "game/menu/framework/dialog.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "game/field/party/party_records.h"
#include "game/menu/camp/item_viewer.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"
#include "game/menu/framework/window_list.h"
#include "psyq/frame_buffers.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"
#include "runtime/host/runtime.h"

namespace kv::game::menu {

namespace {

// Header band geometry and texture words.
constexpr int kHeaderX = 0;
constexpr int kHeaderBandY = 200;
constexpr int kHeaderWidth = 312;
constexpr int kHeaderHeight = 16;
constexpr std::uint16_t kHeaderBoxFlags = 0x2004;
constexpr std::uint16_t kGuideTexturePage = 22;
constexpr std::uint16_t kEmblemPalette = 0x78d0;
constexpr std::uint16_t kGuideIconPalette = 0x7990;
constexpr std::uint16_t kLabelPalette = 0x7b90;
constexpr std::uint16_t kArrowPalette = 0x7850;

// The fade: a semi-transparent rectangle over the 312 x 216 screen in cell 10, subtractive blending.
constexpr int kFadeCell = 10;
constexpr int kFadeTexturePage = 86;
constexpr std::uint32_t kRectSemiCommand = 0x62;

// The pulse rests 121 ticks at phase 0 in cycles 1 and 3: this sub-step reaches 4096 in that many ticks.
constexpr int kPulseRestStep = 34;

// Member box.
constexpr int kMemberBoxWidth = 104;
constexpr int kMemberBoxHeight = 80;
constexpr int kPortraitAnimation = 3;
constexpr int kPortraitFlags = 0x1000;

// The item debug figures are not ported.
constexpr const char* kDebugFiguresKey = "menu:the item debug figures (menu_0ba5 0x800d729c; session +0x1f)";
constexpr const char* kDebugFiguresText =
    "menu: not ported yet: the item debug figures (menu_0ba5 0x800d729c; session +0x1f)";

// Holds the one hook that the setter, the getter and Panel::tick share; null means that no hook
// runs.
PanelFrameHook& frame_hook_slot() {
  static PanelFrameHook hook = nullptr;
  return hook;
}

// These are the session's bits, which draw_header and the pulse read. next_member and
// build_member_list test the panel's own guide_bits instead, so a change to one does not reach the
// other here. Without a session the result is 0 and the header stays on its emblem.
std::uint16_t session_guide() {
  MenuSession* s = session();
  return s != nullptr ? s->guide_bits : 0;
}

// Returns a column number in the icon row, not a pixel: callers multiply it by 16 to get the left
// texture edge, so glyph 3 starts at u 48.
int session_glyph(int button) {
  MenuSession* s = session();
  return s != nullptr ? s->button_glyphs[static_cast<std::size_t>(button)] : 0;
}

// Links one packet of N words at the head of a cell of the record's table; nothing when there is no table or
// no packet memory.
template <std::size_t N>
void emit_words(const WidgetDraw& draw, int cell, const std::array<std::uint32_t, N>& words) {
  // The cell is checked against the table size before the pointer arithmetic below, since a cell
  // out of range would link into foreign memory.
  if (draw.ot == nullptr || draw.pool < 0 || cell < 0 || cell >= kWidgetOtCells) return;
  auto* packet = static_cast<psyq::GpuPacketOf<N>*>(psyq::packet_alloc(draw.pool, sizeof(psyq::GpuPacketOf<N>)));
  if (packet == nullptr) return;
  packet->head.count = static_cast<std::uint32_t>(N);
  packet->words = words;
  psyq::GpuPacket* head = draw.ot + cell;
  // The old head is saved in the new packet before the cell is overwritten; in the other order the
  // rest of the chain would be lost.
  packet->head.next = head->next;
  head->next = &packet->head;
}

// Links at the head of the cell just as emit_words does, so a mode meant to apply to a primitive
// must be emitted after that primitive.
void emit_mode(const WidgetDraw& draw, int cell, int tpage) {
  if (draw.ot == nullptr || draw.pool < 0 || cell < 0 || cell >= kWidgetOtCells) return;
  auto* packet = static_cast<psyq::GpuPacketOf<2>*>(psyq::packet_alloc(draw.pool, sizeof(psyq::GpuPacketOf<2>)));
  if (packet == nullptr) return;
  psyq::make_mode_packet(&packet->head, 0, 0, tpage, nullptr);
  psyq::GpuPacket* head = draw.ot + cell;
  packet->head.next = head->next;
  head->next = &packet->head;
}

// A textured quad template spanning screen x0..x1, y0..y1 (inside the box) over texture u0..u1, v0..v1.
QuadTemplate header_quad(int x0, int x1, int y0, int y1, int u0, int u1, int v0, int v1, std::uint16_t palette) {
  // Corners go top left, top right, bottom left, bottom right. The first corner's extra field
  // carries the palette and the second one's the texture page; the other two hold 0. Texture edges
  // are cut to 8 bits, so a right or bottom edge of 256 would be stored as 0.
  QuadTemplate q;
  q.colour = kQuadColour;
  const auto s16 = [](int v) { return static_cast<std::int16_t>(v); };
  const auto u8 = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
  q.v[0] = {s16(x0), s16(y0), u8(u0), u8(v0), palette};
  q.v[1] = {s16(x1), s16(y0), u8(u1), u8(v0), kGuideTexturePage};
  q.v[2] = {s16(x0), s16(y1), u8(u0), u8(v1), 0};
  q.v[3] = {s16(x1), s16(y1), u8(u1), u8(v1), 0};
  return q;
}

// Equipment details: the marks (texture cells of 16 x 16 in rows v 128 grey or weak, 144 weak, 160 strong), the
// item record fields they show, and the menu texts of the stats lines by console address.
constexpr int kMarkCount = 10;
constexpr int kMarkSize = 16;
constexpr int kMarkOffsetX = 24;
constexpr int kMarkOffsetUp = 2;
constexpr int kMarkRowGrey = 128;
constexpr int kMarkRowWeak = 144;
constexpr int kMarkRowStrong = 160;
constexpr std::uint16_t kMarkGreyPalette = 0x7bd2;
constexpr std::uint16_t kMarkFirstPalette = 0x7812;
constexpr int kItemResistances = 28;
constexpr int kStatsLineStep = 8;
constexpr int kStatsLine1Down = 36;
constexpr int kStatsLine2Down = 52;
constexpr std::uint32_t kStatsWeaponPrefix = 0x800e0dd0u;
constexpr std::uint32_t kStatsNumberFormat = 0x800e0de8u;
constexpr std::uint32_t kStatsSeparator = 0x800e0decu;
constexpr std::uint32_t kStatsArmourPrefix = 0x800e0df0u;
constexpr std::uint32_t kStatsAccessoryPrefix = 0x800e0e08u;
constexpr std::uint32_t kStatsShortSeparator = 0x800e0e20u;
constexpr std::uint32_t kStatsSecondPrefix = 0x800e0e24u;
constexpr std::uint32_t kStatsSmallFormat = 0x800e0e3cu;
// Longest menu text taken for a stats line (the builder holds 255 characters).
constexpr std::size_t kStatsTextMax = 127;

// Colour table of mark i: one row of colour tables further down per mark.
std::uint16_t mark_palette(int i) { return static_cast<std::uint16_t>(kMarkFirstPalette + 64 * i); }

// The menu text at a field console address up to its zero (or the image's end), or the fallback when the
// address is not in a loaded image.
std::string menu_text_or(std::uint32_t address, const char* fallback) {
  const std::span<const std::uint8_t> bytes = menu_table_text_span(address);
  // Only an empty span takes the fallback. A loaded text that starts with a zero byte gives an
  // empty string instead.
  if (bytes.empty()) return fallback;
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < kStatsTextMax && bytes[i] != 0; ++i) {
    text.push_back(static_cast<char>(bytes[i]));
  }
  return text;
}

// Both conditions matter: a model must have been asked for and must have arrived. A null viewer
// counts as not ready, so callers need no check of their own.
bool viewer_has_model(const ItemViewer* viewer) {
  return viewer != nullptr && viewer->requested != 0 && viewer->ready != 0;
}

}  // namespace

// ---- Dialog ----

Dialog::Dialog() { flags |= kWidgetInputBlocked | kWidgetHandBackFocus; }

int Dialog::kind() const { return kKindDialog; }

void Dialog::request_close() { close(); }

// Only starts the closing: tick counts close_count down and then detaches the dialog. Calling it
// again during the countdown starts the delay over.
void Dialog::close() {
  close_pending = 1;
  if ((flags & kWidgetHandBackFocus) != 0) {
    // Marking the entry closed hands the focus to the widget below in this same frame.
    if (WindowList* list = active_widget_list()) list->unfocus(this);
  }
  close_count = kDialogCloseDelay;
  // With an opener, the cursor and the text boxes are told to close now, so that they can play
  // their closing while the delay runs. Without one, this method leaves the children as they are.
  if (opener != nullptr && children) {
    children->close_all(kKindCursor);
    children->close_all(kKindTextBox);
  }
}

// Both delays act on the tick that finds the count already at 0, so a count of 3 is lowered on
// three ticks and takes effect on the fourth. Input stays blocked until the opening delay has run
// out.
void Dialog::tick() {
  if (opening != 0) {
    if (open_count == 0) {
      flags = static_cast<std::uint16_t>(flags & ~kWidgetInputBlocked);
      opening = 0;
    } else {
      --open_count;
    }
  }
  if (close_pending != 0) {
    if (close_count == 0) {
      close_pending = 0;
      // Widget::tick still runs on this object below, so detach must not delete it on the spot.
      detach();
    } else {
      --close_count;
    }
  }
  Widget::tick();
}

// ---- ConfirmDialog and NoticeDialog ----

void ConfirmDialog::on_confirm(int) {
  sound = kSoundConfirm;
  // The sound is set on each press, but the guard keeps a second press during the closing from
  // calling close_with again.
  if (closing == 0) close_with(0);
}

// Cancel is swallowed: it clears the sound and leaves the dialog open, so of these two handlers
// only confirm closes it.
void ConfirmDialog::on_cancel(int) { sound = 0; }

void NoticeDialog::on_confirm(int) {
  sound = kSoundConfirm;
  if (closing == 0) close_with(0);
}

void NoticeDialog::on_cancel(int) { sound = 0; }

MessageBox* make_confirm_message(Dialog&, int list, int message) {
  // The box attaches itself to the focused widget: the dialog that was just made.
  auto* box = new MessageBox();
  box->set_text_attr(list);
  box->set_message(message);
  return box;
}

// The dialog argument is not used to attach the box; the caller must make the dialog directly
// before this call so that it holds the focus.
MessageBox* make_plain_message(Dialog&, std::string_view text) {
  auto* box = new MessageBox();
  box->set_plain_message(text);
  return box;
}

ConfirmDialog* open_plain_notice(Widget& owner, std::string_view text, int tag) {
  runtime::trace(("menu_notice " + std::string(text)).c_str());
  // The order matters: the dialog has to exist before its message box is made, and the owner
  // starts waiting only when the dialog is complete.
  auto* dialog = new ConfirmDialog();
  make_plain_message(*dialog, text);
  owner.wait_for(dialog, tag);
  return dialog;
}

// ---- Panel: construction, slots 2 to 20 ----

Panel::Panel() {
  // Input stays blocked until fade_step finishes the opening fade and clears this flag.
  flags |= kWidgetInputBlocked;
  field::party_refresh_counters(item_view, true);
}

// The stats are recomputed at deletion and not in close, so this runs after the closing fade,
// whichever way the panel ends.
Panel::~Panel() { field::party_recompute_stats(item_view); }

int Panel::kind() const { return kKindPanel; }

void Panel::request_close() { close(); }

// A negative fade_state selects the darkening branch of fade_step, which detaches the panel after
// the count runs out. A second call restarts the fade from its full count.
void Panel::close() {
  fade_state = -1;
  fade_count = kPanelFadeFrames;
}

void Panel::tick() {
  // Header pulse.
  const int step = ((pulse_cycle == 1 || pulse_cycle == 3) && pulse_phase == 0) ? kPulseRestStep : kPanelPulseFull;
  // The header is drawn before the pulse advances, so it shows the phase left by the previous
  // tick.
  draw_header();
  // In cycle 1 at phase 0 the emblem is fully open. With neither button guide to show, the pulse
  // stays there, and holding the accumulator at 0 gives the emblem its full rest once a guide bit
  // appears.
  if (pulse_phase == 0 && pulse_cycle == 1 && (session_guide() & (kGuideThird | kGuideFourth)) == 0) {
    pulse_acc = 0;
  } else {
    // Outside the rests the step equals the full value, so the phase advances on each tick. In a
    // rest the sub-steps have to add up first: 120 x 34 = 4080 is still short and the 121st tick
    // reaches 4114.
    int acc = pulse_acc + step;
    if (acc >= kPanelPulseFull) {
      acc = 0;
      int phase = pulse_phase + kPanelPulseStep;
      if (phase >= kPanelPulseFull) {
        phase = 0;
        // The mask takes the cycle from 3 back to 0: emblem opens, emblem rests and closes, guide
        // opens, guide rests and closes.
        pulse_cycle = static_cast<std::int16_t>((pulse_cycle + 1) & 3);
      }
      pulse_phase = static_cast<std::int16_t>(phase);
    }
    pulse_acc = static_cast<std::int16_t>(acc);
  }

  if (fade_state != 0) fade_step();
  if (PanelFrameHook hook = frame_hook_slot()) hook(*draw);
  Widget::tick();

  // This comes after Widget::tick so that a model which becomes ready during that call is shown in
  // the same frame.
  if (item_viewer != nullptr) {
    const bool ready = viewer_has_model(item_viewer);
    // Acts on the change and not on the state, so the details text is built once per model and not
    // on each tick. Other methods set viewer_ready to 0 to ask for a rebuild here.
    if (viewer_ready == 0 && ready) {
      viewer_ready = 1;
      show_item();
    } else if (viewer_ready == 1 && !ready) {
      viewer_ready = 0;
    }
  }
}

// Runs one frame of the opening or closing fade. The level is the grey that is subtracted from the
// screen: 0 leaves the picture as it is and 255 turns it black.
void Panel::fade_step() {
  int n = fade_count;
  int level = 0;
  if (fade_state > 0) {
    if (n == 0) {
      flags = static_cast<std::uint16_t>(flags & ~kWidgetInputBlocked);
      fade_state = 0;
      level = 0;
    } else {
      n -= 1;
      // Brightens as n falls from 16: n = 15 gives 255 - 15 = 240, n = 8 gives 255 - 127 = 128,
      // and n = 0 gives 0. Input is released one tick later, when the count is found at 0.
      level = (16 - n == 16) ? 0 : 255 - (((16 - n) * 255) >> 4);
    }
  } else {
    if (n == 0) {
      fade_state = 0;
      detach();
      // The frame that detaches the panel is still drawn black; level 0 here would flash the full
      // picture after the fade.
      level = 255;
    } else {
      n -= 1;
      // The reverse ramp: n = 15 gives 255 - 239 = 16, n = 8 gives 128 and n = 0 gives 255.
      level = 255 - ((n * 255) >> 4);
    }
  }
  fade_count = static_cast<std::uint16_t>(n);

  // In one cell the packet linked last is drawn first: the rectangle, then the mode that precedes it.
  const std::uint32_t grey = static_cast<std::uint32_t>(level) * 0x010101u;
  // The three words are command with colour, position 0,0, and size with the height in the upper
  // half.
  emit_words<3>(*draw, kFadeCell, {(kRectSemiCommand << 24) | grey, 0u, (216u << 16) | 312u});
  emit_mode(*draw, kFadeCell, kFadeTexturePage);
}

void Panel::on_fourth_button(int value) {
  // Without a viewed item or a details box there are no modes to step through, so the button gets
  // the plain widget behaviour.
  if (viewed_item == 0 || details_box == nullptr) {
    Widget::on_fourth_button(value);
    return;
  }
  MenuSession* s = session();
  const int last = (s != nullptr && s->debug_figures != 0) ? 2 : 1;
  // Steps 0, 1, 0 in normal use and 0, 1, 2, 0 when the session's debug figures are on.
  details_mode = details_mode >= last ? 0 : details_mode + 1;
  // Makes tick see the model as newly ready, and that calls show_item with the new mode. If the
  // model is still loading, the redraw waits for it.
  viewer_ready = 0;
  // After the negation a negative value means that the argument was positive: 3 becomes -3 and
  // sounds, while 0 stays silent.
  value = -value;
  sound = value < 0 ? kSoundFourth : 0;
}

void Panel::on_page_button(int which) { next_member(which); }

void Panel::next_member(int which) {
  if (member_count <= 1 || (guide_bits & kGuideMembers) == 0) {
    sound = 0;
    return;
  }
  // Both directions wrap. With three members, stepping back from position 0 gives 2 and stepping
  // forward from 2 gives 0.
  if (which == 1) {
    member_pos = static_cast<std::int16_t>(member_pos <= 0 ? member_count - 1 : member_pos - 1);
  } else {
    member_pos = static_cast<std::int16_t>(member_pos + 1 >= member_count ? 0 : member_pos + 1);
  }
  // member_pos counts list entries, not party slots, so it is translated through member_slots. The
  // selection must come before member_changed, because the header is drawn from the currently
  // selected member.
  field::select_member(member_slots[static_cast<std::size_t>(member_pos)]);
  member_changed();
  sound = kSoundMove;
}

// ---- Panel: slots 21 to 25 ----

void Panel::member_changed() { draw_member_header(); }

void Panel::draw_title() {
  MenuSession* s = session();
  if (header_box == nullptr || s == nullptr) return;
  // The page number serves as the string number. The pen and the text attribute must already be
  // set, which draw_header does just before its call.
  header_box->add_string(s->current_page);
}

void Panel::draw_member_header() {
  if (member_box == nullptr) return;
  member_box->clear_text();
  member_box->pen_x = 8;
  member_box->pen_y = 30;
  add_member_graphic(*member_box, field::current_character_id(), kPortraitAnimation, kPortraitFlags);
  member_box->pen_x = 44;
  member_box->pen_y = 44;
  member_box->line_step = 12;
  const field::MemberStats stats = field::current_stats();
  std::string name;
  // Three limits end the name: its field size, the end of the stats record and a zero byte. A name
  // that fills its field therefore needs no terminator.
  for (std::size_t i = 0; i < kStatsNameBytes && stats.fits(kStatsName + i, 1); ++i) {
    const std::uint8_t c = stats.u8(kStatsName + i);
    if (c == 0) break;
    name.push_back(static_cast<char>(c));
  }
  member_box->add_text(name);
}

void Panel::show_item() {
  const std::uint8_t* a = nullptr;
  const std::uint8_t* b = nullptr;
  const std::uint8_t* c = nullptr;
  const bool have_data = item_viewer != nullptr && item_viewer->model_ready(&a, &b, &c);
  if (details_box == nullptr) return;
  // The box is emptied before the later checks, so an item without usable text leaves it blank and
  // does not keep the previous item's text.
  details_box->clear_text();
  details_box->pen_x = 16;
  details_box->pen_y = 8;
  details_box->line_step = 14;
  // The detail modes read the item record and not the model's text, so they are handled before the
  // test for model data.
  if (details_mode != 0) {
    show_item_details(viewed_item);
    return;
  }
  if (!have_data || a == nullptr) return;
  // The model's own text: a string table of one list (its first offset is 4) in block 0's first sub-block.
  const std::vector<std::uint8_t>& block = item_viewer->details;
  // The pointer must lie inside the viewer's block, since the table's length is taken as the
  // distance from it to the block's end.
  if (a < block.data() || a >= block.data() + block.size()) return;
  const std::span<const std::uint8_t> table(a, static_cast<std::size_t>(block.data() + block.size() - a));
  if (table.size() < 4 ||
      (table[0] | table[1] << 8 | table[2] << 16 | static_cast<std::uint32_t>(table[3]) << 24) != 4) {
    return;
  }
  // The span points into the viewer's details block and copies nothing. The detail modes install
  // other tables in this same box, so each mode has to set its own before adding strings.
  details_box->text_sprites().set_tables(MenuGlyphTable{}, table);
  details_box->set_text_attr(0);
  details_box->add_string_value(0, 1);
}

// Lists the party slots that the panel can page through. The field calls read the selected member,
// so each slot is selected in turn and the first selection is put back at the end; an early return
// would leave the wrong member selected.
void Panel::build_member_list() {
  const int remembered = field::current_slot();
  member_count = 0;
  // The limit also keeps member_count within member_slots.
  const int slots = std::min(field::party_slot_count(), static_cast<int>(member_slots.size()));
  for (int slot = 0; slot < slots; ++slot) {
    field::select_member(slot);
    if (field::current_character_id() == 0) continue;
    if ((field::current_status_flags() & field::kOutOfActionMask) != 0 && (guide_bits & kGuideKeepOutOfAction) == 0) {
      continue;
    }
    // Taken before the count rises, so it is the index of the entry written next. With slots 0, 2
    // and 3 filled and slot 2 selected, the list is 0, 2, 3 and member_pos is 1.
    if (slot == remembered) member_pos = member_count;
    member_slots[static_cast<std::size_t>(member_count)] = static_cast<std::int16_t>(slot);
    ++member_count;
  }
  field::select_member(remembered);
}

// ---- Panel: non-virtual operations ----

Cursor* Panel::make_cursor() {
  // The previous cursor is returned without being detached, so the caller can bring it back
  // through set_cursor_group. The new one attaches to whichever widget has the focus, so this
  // panel must hold it.
  Cursor* previous = cursor;
  cursor = new Cursor();
  return previous;
}

void Panel::set_cursor_group(Cursor* replacement) {
  // Detaches the current cursor before the pointer changes. When the old one is deleted later it
  // finds that it is no longer the owner's cursor and leaves the replacement in place; a null
  // replacement leaves the panel without one.
  if (cursor != nullptr) cursor->detach();
  cursor = replacement;
}

void Panel::make_member_box(int width) {
  if (member_box != nullptr) member_box->detach();
  member_box = new TextBox();
  member_box->place(0, 0, width != 0 ? width : kMemberBoxWidth, kMemberBoxHeight, 0);
  // The list restores the member selection when it is done, so the header drawn next shows the
  // member that was selected before.
  build_member_list();
  draw_member_header();
}

// Rebuilds the whole band on each tick: the pulsing emblem or guide, the title, and the member
// arrows. Anything added to this box elsewhere is lost at the next call.
void Panel::draw_header() {
  if (header_box == nullptr) return;
  HeaderBox& box = *header_box;
  box.clear_text();
  box.set_text_attr(2);
  const std::uint16_t guide = session_guide();

  // 1. The pulse.
  const int t = (pulse_cycle == 0 || pulse_cycle == 2) ? pulse_phase : kPanelPulseFull - pulse_phase;
  // t runs from 0 to 4096, so t / 4 covers a quarter turn and the sine goes from 0 to 4096. At 0
  // the quad has top = bottom = 8 and no height; at 4096, a = 16 and b = 8 give rows 0 to 16.
  // Halfway, a sine of 2896 gives rows 3 to 14.
  const int s = psyq::fixed_sin(t / 4);
  const int a = s >> 8;
  const int b = (s < 0 ? s + 255 : s) >> 9;
  const int top = 8 - b;
  const int bottom = 8 + a - b;

  box.pen_x = 0;
  box.pen_y = 0;
  const auto add_quad = [&box](const QuadTemplate& q) {
    // Adding an entry may move the pen down, so its row is put back and quads added one after
    // another share the same origin.
    const std::int16_t keep_y = box.pen_y;
    box.add_entry_at_pen(q);
    box.pen_y = keep_y;
  };

  // The picture changes between cycles 1 and 2 and between 3 and 0, where the quad has no height,
  // so the swap is not seen.
  if (pulse_cycle == 0 || pulse_cycle == 1) {
    // 2. The emblem.
    add_quad(header_quad(164, 164 + 144, top, bottom, 0, 144, 112, 128, kEmblemPalette));
  } else {
    // 3. The button guide.
    int next = 164;
    if ((guide & kGuideThird) != 0) {
      const int u = 16 * session_glyph(kButtonThird);
      add_quad(header_quad(164, 180, top, bottom, u, u + 16, 0, 16, kGuideIconPalette));
      int u0 = 0;
      int u1 = 56;
      // Label B wins when both label bits are set. Both alternatives are 48 texels wide but fill
      // the same 56 pixels as the default label.
      if ((guide & kGuideThirdLabelB) != 0) {
        u0 = 112, u1 = 160;
      } else if ((guide & kGuideThirdLabelC) != 0) {
        u0 = 160, u1 = 208;
      }
      add_quad(header_quad(180, 180 + 56, top, bottom, u0, u1, 96, 112, kLabelPalette));
      // Leaves 2 pixels after the label, which ends at 236. Without the third button the fourth
      // one starts at 164 in its place.
      next = 238;
    }
    if ((guide & kGuideFourth) != 0) {
      const int u = 16 * session_glyph(kButtonFourth);
      add_quad(header_quad(next, next + 16, top, bottom, u, u + 16, 0, 16, kGuideIconPalette));
      int u0 = 56;
      int u1 = 112;
      int v0 = 96;
      if ((guide & kGuideFourthLabelB) != 0) u0 = 0, u1 = 56, v0 = 72;
      add_quad(header_quad(next + 16, next + 16 + 64, top, bottom, u0, u1, v0, v0 + 16, kLabelPalette));
    }
  }

  // 4. The title.
  box.pen_x = 16;
  box.pen_y = 1;
  draw_title();

  // 5. The member arrows, placed on the screen beside the member box.
  if ((guide & kGuideMembers) != 0 && member_count > 1) {
    int row = 48;
    // Each arrow picture lasts four ticks: frames 0 to 3 use row 48, 4 to 7 row 64 and 8 to 11 row
    // 80. At 12 the first row is drawn again and the count continues from 1, so the loop stays 12
    // ticks long.
    if (arrow_frame < 12) {
      row = 48 + 16 * (arrow_frame / 4);
      ++arrow_frame;
    } else {
      arrow_frame = 1;
    }
    const bool low = (guide & kGuideKeepOutOfAction) != 0;
    const int y = low ? 78 : 6;
    const int left = low ? 8 : 4;
    const int icon0 = low ? 16 : 12;
    const int icon1 = low ? 32 : 76;
    const int right = low ? 48 : 92;
    // Subtracting the box's own position turns its coordinates into screen coordinates: with the
    // band at row 200 the pen goes to -200, and y = 6 lands on screen row 6.
    const int dy = -box.layout_rect[1];
    const int dx = -box.layout_rect[0];
    box.pen_x = static_cast<std::int16_t>(dx);
    box.pen_y = static_cast<std::int16_t>(dy);
    add_quad(header_quad(left, left + 8, y, y + 16, 216, 224, row, row + 16, kArrowPalette));
    const int g0 = 16 * session_glyph(kButtonPagePrev);
    const int g1 = 16 * session_glyph(kButtonPageNext);
    add_quad(header_quad(icon0, icon0 + 16, y, y + 16, g0, g0 + 16, 0, 16, kGuideIconPalette));
    add_quad(header_quad(icon1, icon1 + 16, y, y + 16, g1, g1 + 16, 0, 16, kGuideIconPalette));
    add_quad(header_quad(right, right + 8, y, y + 16, 224, 232, row, row + 16, kArrowPalette));
  }
}

void Panel::show_item_details(int item) {
  if (details_mode == 2) {
    runtime::runtime_instance().warn_once(kDebugFiguresKey, kDebugFiguresText);
    return;
  }
  // The item's class decides the layout: 0 gets the summary, while 1, 2 and 7 to 12 get the
  // equipment page. For other classes nothing is added, and the box stays as show_item cleared it.
  const int item_class = field::ReduceGetItemData(item, 42);
  if (item_class == 0) {
    show_item_summary(item);
  } else if (item_class == 1 || item_class == 2 || (item_class >= 7 && item_class <= 12)) {
    show_equipment_details(item, item_class);
  }
}

void Panel::show_item_summary(int item) {
  if (details_box == nullptr) return;
  TextBox& box = *details_box;
  box.text_sprites().set_tables(menu_table2_record(1), menu_table2_record(0));
  box.set_text_attr(2);
  // The start is kept because add_string moves the pen, and the last string is placed from here,
  // 112 pixels to the right on the first line.
  const int start_x = box.pen_x;
  const int start_y = box.pen_y;
  const int effect = field::ReduceGetItemData(item, 40);
  int string = 0;
  if (effect == 1 || effect == 2 || effect == 6) {
    string = 1;
  } else if (effect == 3 || effect == 4) {
    string = 2;
  } else if (effect == 5) {
    string = 3;
  }
  box.add_string(string);
  // String 0 stands for an effect outside 1 to 6, which has no percentage to show.
  if (string == 0) return;
  // The effect percentage in 3 digits, 88 pixels right of and 14 above the pen after that line.
  TextSprites& sprites = box.text_sprites();
  sprites.next_x = static_cast<std::int16_t>(box.pen_x + 88);
  sprites.next_y = static_cast<std::int16_t>(box.pen_y - 14);
  sprites.add_number(field::ReduceGetItemData(item, 25), 3);
  box.pen_x = static_cast<std::int16_t>(start_x + 112);
  box.pen_y = static_cast<std::int16_t>(start_y);
  box.line_step = 8;
  sprites.set_mode(0);
  box.add_string(23);
}

void Panel::show_equipment_details(int item, int item_class) {
  if (details_box == nullptr) return;
  TextBox& box = *details_box;
  box.text_sprites().set_tables(menu_table2_record(1), menu_table2_record(0));
  box.set_text_attr(1);
  box.line_step = 16;
  const int start_x = box.pen_x;
  const int start_y = box.pen_y;

  // A row of ten 16 x 16 marks, 24 pixels right of and 2 pixels above a line's start, 16 pixels apart.
  const auto add_mark = [&box](int line_x, int line_y, int i, int v0, std::uint16_t palette) {
    // The pen is saved and restored around each mark, so the ten marks do not shift the strings
    // that follow.
    const std::int16_t keep_x = box.pen_x;
    const std::int16_t keep_y = box.pen_y;
    // With a line at 16,8, mark 3 goes to x = 16 + 24 + 48 = 88 and y = 6.
    box.pen_x = static_cast<std::int16_t>(line_x + kMarkOffsetX + kMarkSize * i);
    box.pen_y = static_cast<std::int16_t>(line_y - kMarkOffsetUp);
    box.add_entry_at_pen(
        header_quad(0, kMarkSize, 0, kMarkSize, kMarkSize * i, kMarkSize * (i + 1), v0, v0 + kMarkSize, palette));
    box.pen_x = keep_x;
    box.pen_y = keep_y;
  };

  // String 0 and the status protection marks: lit for each set bit of the record's i16 at byte 6.
  const int protection_y = box.pen_y;
  box.add_string(0);
  const int protection = field::ReduceGetItemData(item, kItemProtection);
  for (int i = 0; i < kMarkCount; ++i) {
    // Bit i belongs to mark i, so a value of 5 lights marks 0 and 2. Lit and unlit marks use the
    // same texture row and differ only in palette.
    const bool set = ((protection >> i) & 1) != 0;
    add_mark(start_x, protection_y, i, kMarkRowGrey, set ? mark_palette(i) : kMarkGreyPalette);
  }

  // String 1 and the resistance marks of bytes 28 to 37; a value outside 0 to 4 repeats the previous mark.
  const int resistance_y = box.pen_y;
  box.add_string(1);
  // Row and palette live outside the loop so that they carry over. Values 1, 9, 0 draw mark 0
  // strong, mark 1 in the strong row with mark 0's palette, and mark 2 grey.
  int row = kMarkRowGrey;
  std::uint16_t palette = kMarkGreyPalette;
  for (int i = 0; i < kMarkCount; ++i) {
    const int value = field::ReduceGetItemData(item, kItemResistances + i);
    if (value == 1) {
      row = kMarkRowStrong;
      palette = mark_palette(i);
    } else if (value >= 2 && value <= 4) {
      row = kMarkRowWeak;
      palette = mark_palette(i);
    } else if (value == 0) {
      row = kMarkRowGrey;
      palette = kMarkGreyPalette;
    }
    add_mark(start_x, resistance_y, i, row, palette);
  }

  // The two stats lines, literal text in the 8 x 8 font.
  const std::string number_format = menu_text_or(kStatsNumberFormat, "%4d");
  const std::string separator = menu_text_or(kStatsSeparator, "  ");
  const std::string short_separator = menu_text_or(kStatsShortSeparator, " ");
  std::uint32_t prefix = kStatsWeaponPrefix;
  // These are record fields in display order, used for classes 1, 2 and 7; the branches below
  // replace them together with the prefix.
  std::array<int, 3> words = {8, 12, 18};
  if (item_class >= 8 && item_class <= 11) {
    prefix = kStatsArmourPrefix;
    words = {16, 14, 18};
  } else if (item_class == 12) {
    prefix = kStatsAccessoryPrefix;
    words = {12, 16, 14};
  }
  TextBuilder line;
  text_builder_init(line);
  text_builder_set(line, menu_text_or(prefix, "").c_str());
  for (std::size_t k = 0; k < words.size(); ++k) {
    // Class 12 has the short separator between its first two numbers only; the other gaps use the
    // long one.
    if (k != 0) text_builder_append(line, (k == 1 && item_class == 12 ? short_separator : separator).c_str());
    text_builder_append(line, number_format.c_str());
    text_builder_append_number(line, field::ReduceGetItemData(item, words[k]));
  }
  box.line_step = kStatsLineStep;
  box.pen_x = static_cast<std::int16_t>(start_x);
  // Measured from the saved start and not from the pen, so the strings above cannot move the stats
  // lines. From a start of 8 they land on rows 44 and 60.
  box.pen_y = static_cast<std::int16_t>(start_y + kStatsLine1Down);
  box.add_text(line.c_str());

  const std::string small_format = menu_text_or(kStatsSmallFormat, "%3d");
  text_builder_init(line);
  text_builder_set(line, menu_text_or(kStatsSecondPrefix, "").c_str());
  const int fields[] = {44, 20, 22, 27};
  for (std::size_t k = 0; k < std::size(fields); ++k) {
    if (k != 0) text_builder_append(line, short_separator.c_str());
    text_builder_append(line, small_format.c_str());
    text_builder_append_number(line, field::ReduceGetItemData(item, fields[k]));
  }
  box.pen_x = static_cast<std::int16_t>(start_x);
  box.pen_y = static_cast<std::int16_t>(start_y + kStatsLine2Down);
  box.add_text(line.c_str());
}

// ---- Free functions ----

void make_header_box(Panel& panel) {
  auto* box = new HeaderBox();
  box->place(kHeaderX, kHeaderBandY, kHeaderWidth, kHeaderHeight, 0);
  box->set_flags(kHeaderBoxFlags);
  // The box must be stored before the draw_header call below, which returns at once while
  // header_box is null. The pulse restarts too, so the emblem opens from no height.
  panel.header_box = box;
  panel.pulse_phase = 0;
  panel.pulse_cycle = 0;
  panel.pulse_acc = 0;
  panel.draw_header();
}

// Prepares the viewer but asks for no model; that happens in set_item_viewer_model.
void make_item_viewer(Panel& panel, int x, int y, int depth) {
  auto* viewer = new ItemViewer(&panel);
  viewer->set_model_table(menu_table2_record(2));
  viewer->set_view(x, y, depth);
  panel.item_viewer = viewer;
}

void set_item_viewer_model(Panel& panel, int item) {
  // Stored even without a viewer, because on_fourth_button and the detail modes read it. An item
  // of 0 turns the mode switching off.
  panel.viewed_item = item;
  if (panel.item_viewer == nullptr) return;
  panel.item_viewer->set_model(item);
  // A model that is ready at once is shown here, and setting viewer_ready first keeps tick from
  // building the same text again.
  if (panel.item_viewer->show_ready_model()) {
    panel.viewer_ready = 1;
    panel.show_item();
  } else {
    // The model is still on its way: the old item's text is removed now, and tick calls show_item
    // when the viewer reports it ready.
    if (panel.details_box != nullptr) panel.details_box->clear_text();
    panel.viewer_ready = 0;
  }
}

// The hook is shared by all panels and replaces the one before it; null turns it off. It runs on
// each panel tick, after the header and the fade and before the panel's Widget::tick.
void set_panel_frame_hook(PanelFrameHook hook) { frame_hook_slot() = hook; }

PanelFrameHook panel_frame_hook() { return frame_hook_slot(); }

}  // namespace kv::game::menu
