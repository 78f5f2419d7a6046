// Menu page 17, the save and load page, its list, questions, flows and transfer dialog, and the band drawer.
#include "game/menu/saves/save_page.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "disc/glyphs.h"
#include "disc/slz.h"
#include "game/ap/ap_hooks.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/saves/card_requests.h"
#include "game/menu/saves/save_block.h"
#include "game/title/memcard_manager.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/host/controller.h"

namespace kv::game::menu {
namespace {

using title::MemcardChannel;

// Offset-table entry of the page's picture.
constexpr int kSaveEntryPicture = 6;

// Console texts and tables (title program address, field program address).
constexpr std::uint32_t kTimeLabel[2] = {0x8006742cu, 0x80082408u};
constexpr std::uint32_t kBattlesLabel[2] = {0x80067450u, 0x8008242cu};
constexpr std::uint32_t kSaveProgressTable[2] = {0x80067b74u, 0x80082b50u};
constexpr std::uint32_t kLoadProgressTable[2] = {0x80067b8cu, 0x80082b68u};
constexpr const char kBuiltInTimeLabel[] = "   \x08\x02TIME\x08\x01\n";
// The literal is split after \x02 because a hex escape takes as many hex digits as follow it: the
// B and A of BATTLES would otherwise be read as part of the escape. TIME begins with T, which is
// no hex digit, so the label above needs no split.
constexpr const char kBuiltInBattlesLabel[] =
    "\x08\x02"
    "BATTLES\x08\x01\n";
// Step weights a progress table may hold before the walk gives up (the console's tables have a handful).
constexpr int kProgressTableCap = 64;
// A table entry with this value is replaced by the transfer weight, which depends on the length of
// the block being moved and so cannot be stored in the table.
constexpr std::uint16_t kProgressTransferStep = 0xFFFF;

// Row number tiles: texture page 5 (4-bit, x 320), palette word 0x7813, 24 x 24 tiles, ten to a line.
constexpr std::uint16_t kRowTilePage = 5;
constexpr std::uint16_t kRowTilePalette = 0x7813;
constexpr int kRowTileSize = 24;

// Colour words hold red in the low byte, so 0xFF5010 is red 16, green 80, blue 255.
constexpr std::uint32_t kSaveBarColour = 0xFF5010u;
constexpr std::uint32_t kTroughColour = 0xF0E0E0u;
constexpr int kBandCell = 8;
constexpr int kListAreaCell = 0;
constexpr int kListAreaHeight = 162;

// A colour word scaled per channel by a colour word where 0x80 is 1.0.
std::uint32_t scaled(std::uint32_t c, std::uint32_t by) {
  // With a channel of 240, a factor of 0x80 gives 240 * 128 >> 7 = 240, 0x40 gives 120, and 0xFF
  // gives 478, which is held at 255 so it cannot spill into the next channel. The loop stops at
  // bit 24, so the top byte of the result is zero and callers can OR a GPU command into it.
  std::uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t a = (c >> shift) & 0xFF;
    const std::uint32_t b = (by >> shift) & 0xFF;
    out |= std::min<std::uint32_t>((a * b) >> 7, 255) << shift;
  }
  return out;
}

// State that has to outlive the page's widgets. The selected card is bound by address to the
// cursor group in SaveMenu and read again by the list and the dialogs, so they agree on one card.
struct PageStatics {
  std::int16_t selected_card = 0;
  std::int32_t highest_row = 0;
  SavePageMusicHook music_hook = nullptr;
  PartyChangeHook party_change = nullptr;
  // The transfer dialog's work block and the manager's verify buffer. They live as long as the program: a card
  // request keeps pointing at them until the manager ends it, which may be after the dialog is gone.
  std::array<std::uint8_t, kSaveBlockBytes> work{};
  std::array<std::uint8_t, kSaveBlockBytes> verify{};
};

PageStatics& statics() {
  static PageStatics s;
  return s;
}

// Without a session the page behaves as a save page.
bool load_mode() {
  const MenuSession* s = session();
  return s != nullptr && s->load_mode != 0;
}
bool field_mode() { return menu_text_mode() != kMenuTextTitle; }

title::MemcardManager* runtime_cards() {
  const MenuRuntime* rt = menu_context().runtime;
  return rt != nullptr ? rt->cards : nullptr;
}

// The one gate to a channel: a missing manager or a card slot out of range gives null, and callers
// treat that as having no card instead of indexing the array.
const MemcardChannel* channel_of(const title::MemcardManager* cards, int card_slot) {
  if (cards == nullptr || card_slot < 0 || card_slot >= title::kCardChannels) return nullptr;
  return &cards->channels[static_cast<std::size_t>(card_slot)];
}

// The card's status; "no card" without a manager.
std::int32_t card_status(const title::MemcardManager* cards, int card_slot) {
  const MemcardChannel* ch = channel_of(cards, card_slot);
  return ch != nullptr ? ch->status : kSaveCardNone;
}

// Clamped because the cursor group writes the stored value directly; the result can index the
// per-card arrays without another test.
int selected_card() { return std::clamp<int>(save_selected_card(), 0, title::kCardChannels - 1); }

void play_sfx(int id) {
  psyq::snd_play_sfx(menu_runtime_sound(), static_cast<std::uint32_t>(id), kMenuSoundPan, kMenuSoundVolume);
}

// A console text up to its zero (empty when it does not resolve or has no end inside its image).
std::string console_text_or(const std::uint32_t (&at)[2], const char* built_in) {
  const std::span<const std::uint8_t> text = menu_text_span(at[0], at[1]);
  const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
  // A text that does not resolve, or that has no zero inside its span, gives the built-in text, so
  // a scan never runs past the span.
  if (text.empty() || end == text.end()) return built_in;
  return std::string(text.begin(), end);
}

// The hours and minutes a save shows: hours capped at 999 from 60,000 minutes on.
std::pair<std::int32_t, std::int32_t> hours_minutes(std::uint32_t minutes) {
  // The minutes still come from the full total when the hours are capped: 59,999 gives 999:59,
  // 60,000 gives 999:00 and 60,061 gives 999:01.
  const std::int32_t hours = minutes >= 60000u ? 999 : static_cast<std::int32_t>(minutes / 60u);
  return {hours, static_cast<std::int32_t>(minutes % 60u)};
}

}  // namespace

// ---- Layout and statics ----

const SavePageLayout& save_page_layout() {
  // The two label positions differ by the row's third number (248 - 184 = 64, 232 - 152 = 80);
  // change them together, or the cursor steps and the card labels drift apart.
  static const SavePageLayout kFrench{256, 168, 64, {184, 248}};
  static const SavePageLayout kGerman{256, 136, 80, {152, 232}};
  static const SavePageLayout kOther{200, 168, 64, {184, 248}};
  switch (disc::release_language()) {
    case 1:
      return kFrench;
    case 2:
      return kGerman;
    default:
      return kOther;
  }
}

// Returned by reference because the cursor group keeps its address and moves the selection through
// it.
std::int16_t& save_selected_card() { return statics().selected_card; }
std::int32_t& save_list_highest_row() { return statics().highest_row; }

void set_save_page_music_hook(SavePageMusicHook hook) { statics().music_hook = hook; }
SavePageMusicHook save_page_music_hook() { return statics().music_hook; }
void set_party_change_hook(PartyChangeHook hook) { statics().party_change = hook; }
PartyChangeHook party_change_hook() { return statics().party_change; }

// Leaves the work and verify buffers alone, since a card request may still point at them. Both
// hooks are dropped and must be set again afterwards.
void save_page_state_reset() {
  PageStatics& s = statics();
  s.selected_card = 0;
  s.highest_row = 0;
  s.music_hook = nullptr;
  s.party_change = nullptr;
  save_list_highest_serial() = 0;
}

void install_save_page() {
  set_save_menu_builder([]() -> Widget* { return new SaveMenu; });
}

// Adds the first `steps` weights, stopping early at a zero entry or at the end of the table. For a
// table 2, 0xFFFF, 3, 0 and a transfer weight of 1,025, one step gives 2, two steps give 1,027,
// and INT_MAX gives the whole 1,030. An empty table or a step count of 0 or less gives 0. The sum
// is kept in 64 bits and clamped at the end, so repeated transfer entries cannot overflow it.
std::int32_t progress_weight_sum(std::span<const std::uint8_t> table, std::int32_t transfer_weight, int steps) {
  std::int64_t sum = 0;
  const int limit = std::min(steps, kProgressTableCap);
  for (int i = 0; i < limit; ++i) {
    const auto entry = runtime::load_u16le(table, 2 * static_cast<std::size_t>(i));
    if (!entry || *entry == 0) break;
    sum += *entry == kProgressTransferStep ? transfer_weight : *entry;
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

// ---- SaveMenu ----

SaveMenu::SaveMenu() {
  cards = runtime_cards();
  MenuContext& ctx = menu_context();
  set_menu_offset_table(ctx.page_graphics);

  // The page picture: an SLZ record whose second word is its data size (the record spans that + 16 bytes).
  const std::span<const std::uint8_t> record = menu_table_record(kSaveEntryPicture);
  // A record too short to hold the size word skips the picture. The sum is made in size_t and then
  // limited to the record, so a size word larger than the record cannot take the span past its
  // end.
  if (const auto size = runtime::load_u32le(record, 4)) {
    const std::size_t span = std::min<std::size_t>(record.size(), std::size_t{*size} + 16);
    auto picture = disc::slz_load_entry(record.first(span), 0, 0);
    if (picture && picture->size() >= kPictureBytes) {
      // Both uploads are given pointers into the unpacked picture, so its buffer is handed to the
      // queue after them; otherwise it would be freed at the end of this scope. Nothing may use
      // the picture after the move.
      vram_upload_queue(psyq::VramRect{320, 0, 64, 64}, picture->data() + kPicturePixels);
      vram_upload_queue(psyq::VramRect{304, 480, 16, 16}, picture->data() + kPicturePalettes);
      vram_upload_queue_move(std::move(*picture));
    }
  }

  set_menu_string_tables(menu_table_record(kEntryGlyphs), menu_table_record(kEntryStrings));
  make_header_box(*this);

  if (field_mode()) {
    if (SavePageMusicHook hook = save_page_music_hook()) hook();
    MenuSession* s = session();
    // The extra file is needed in field mode only, and is fetched again only when the session does
    // not hold it already. The id stays in pending_load until tick sees the load end;
    // card_selectable is told about it meanwhile.
    if (s == nullptr || s->file3026_held == 0) pending_load = bgload_queue(&client, kSavePageExtraFile, 0, {}, 0, 0);
  }

  const SavePageLayout& layout = save_page_layout();
  card_box = new TextBox();
  card_box->place(0, 162, 312, 38, 0);
  // Reset before the cursor group is bound to it, so the page opens on the first card.
  save_selected_card() = 0;
  make_grid_cursor_group(cursor, &save_selected_card(), kGridWrap, 2, 1, layout.card_cursor_x, 12,
                         layout.card_cell_width, 0, card_box);
  // Worked out here as well as in tick, so the first drawing of the labels already uses the right
  // text modes.
  for (int c = 0; c < 2; ++c) {
    selectable[static_cast<std::size_t>(c)] = cards != nullptr && card_selectable(*cards, c, pending_load != 0);
  }
  draw_cards();
}

// The load was queued under the address of `client`, a member of this object, so it has to be
// cancelled before that address goes away.
SaveMenu::~SaveMenu() { bgload_cancel_client(&client); }

void SaveMenu::draw_cards() {
  if (card_box == nullptr) return;
  const SavePageLayout& layout = save_page_layout();
  card_box->clear_text();
  card_box->set_text_attr(3);
  card_box->line_step = 14;
  card_box->pen_x = 16;
  card_box->pen_y = 7;
  card_box->add_string_value(0, 1);
  for (int c = 0; c < 2; ++c) {
    card_box->pen_x = layout.card_label_x[static_cast<std::size_t>(c)];
    card_box->pen_y = 8;
    // The mode is what tells a usable card from an unusable one: 1 when it can be chosen, 4 when
    // it cannot.
    card_box->text_sprites().default_mode = selectable[static_cast<std::size_t>(c)] != 0 ? 1 : 4;
    card_box->add_string(c + 1);
  }
  // Put back to 1 so that an unusable second card does not leave its mode on text added later.
  card_box->text_sprites().default_mode = 1;
}

void SaveMenu::tick() {
  // The entry is read before bgload_cancel gives up its id. A failed load is cancelled like a
  // finished one and not tried again here: pending_load goes to 0 either way, but file3026_held is
  // set only after a good load.
  if (pending_load != 0 && bgload_idle_for(&client)) {
    const BgLoadEntry* entry = bgload_entry(pending_load);
    if (entry != nullptr && (entry->flags & kBgLoadFailed) == 0) {
      menu_resource_load(entry->target, kSavePageExtraFile);
      if (MenuSession* s = session()) s->file3026_held = 1;
    }
    bgload_cancel(pending_load);
    pending_load = 0;
  }

  // The label box is rebuilt only when a card status, the load id or a card's usability has
  // changed. The usability test comes after the load handling above, so a load that ends in this
  // tick counts at once.
  bool redraw = false;
  for (int c = 0; c < 2; ++c) {
    const std::int32_t status = card_status(cards, c);
    if (status != last_status[static_cast<std::size_t>(c)]) {
      last_status[static_cast<std::size_t>(c)] = status;
      redraw = true;
    }
  }
  if (pending_load != last_load_id) {
    last_load_id = pending_load;
    redraw = true;
  }
  for (int c = 0; c < 2; ++c) {
    const std::int32_t now = cards != nullptr && card_selectable(*cards, c, pending_load != 0) ? 1 : 0;
    if (now != selectable[static_cast<std::size_t>(c)]) {
      selectable[static_cast<std::size_t>(c)] = now;
      redraw = true;
    }
  }
  if (redraw) draw_cards();
  Panel::tick();
}

void SaveMenu::input() {
  Panel::input();
  // The notice follows the cards in both directions: it appears when neither slot has a card and
  // goes when either one does. no_card_box is null whenever the notice is not up, which keeps a
  // second one from being made on the next call.
  const bool no_cards = card_status(cards, 0) == kSaveCardNone && card_status(cards, 1) == kSaveCardNone;
  if (no_cards && no_card_box == nullptr) {
    no_card_box = new TextBox();
    no_card_box->centre(256, 40, 0);
    no_card_box->line_step = 14;
    no_card_box->pen_x = 16;
    no_card_box->pen_y = 8;
    no_card_box->set_text_attr(5);
    no_card_box->add_string_value(0, 1);
  } else if (!no_cards && no_card_box != nullptr) {
    no_card_box->detach();
    no_card_box = nullptr;
  }
}

void SaveMenu::on_confirm(int value) {
  const int c = selected_card();
  if (selectable[static_cast<std::size_t>(c)] == 0) return;
  const MemcardChannel* ch = channel_of(cards, c);
  if (ch == nullptr) return;
  if (ch->status == kSaveCardReady) {
    // A ready card is worth listing when it has room or saves: 0 free blocks and 3 saves still
    // open the list, while 0 and 0 show a notice. The tags passed to wait_for are what
    // child_closed sorts by: 1 for the list, 2 for the format flow, 0 for notices that need no
    // answer.
    if (ch->free_blocks + ch->save_count > 0) {
      wait_for(new SaveList(cards), 1);
    } else {
      auto* notice = new NoticeDialog();
      make_confirm_message(*notice, 7, load_mode() ? 1 : 0);
      wait_for(notice, 0);
    }
  } else if (ch->status == kSaveCardUnformatted) {
    // Loading from an unformatted card can only end in a notice; formatting is offered when
    // saving, where an empty card is of use.
    if (load_mode()) {
      auto* notice = new NoticeDialog();
      make_confirm_message(*notice, 9, 4);
      wait_for(notice, 0);
    } else {
      wait_for(new FormatFlow(cards, c), 2);
    }
  }
  Widget::on_confirm(value);
}

void SaveMenu::child_closed(int tag, int close_kind, int) {
  if (close_kind != kCloseChosen) return;
  // SaveList closes with a choice only after a load; after a save it stays open. So this branch
  // can take the loaded game state as live and apply its settings.
  if (tag == 1) {
    apply_loaded_settings();
    if (MenuSession* s = session()) s->save_loaded = 1;
    if (pad_analog_present(0) == 0) {
      const std::uint8_t* header = menu_context().header;
      const int a = header != nullptr ? header[71] : 0;
      const int b = header != nullptr ? header[72] : 0;
      pad_set_actuator_params(0, 0, 0, a, b, 32);
      pad_set_analog_params(0, 80, 80, 80, 80);
      pad_set_analog_byte(0, 1);
    }
    if (field_mode()) {
      if (PartyChangeHook hook = party_change_hook()) {
        for (int member = 0; member < 4; ++member) hook(member);
      }
    }
    close_with(0);
  } else if (tag == 2) {
    // The format flow closes with a choice only after the card has become ready, so the list can
    // open on the same card without another confirm.
    wait_for(new SaveList(cards), 1);
  }
}

void SaveMenu::draw_title() {
  if (header_box == nullptr) return;
  header_box->add_string(load_mode() ? 18 : 17);
}

// ---- SaveList ----

SaveList::SaveList(title::MemcardManager* card_records) : cards(card_records) {
  // Both must be cleared before the rows are drawn, because draw_row raises them as it meets
  // higher serials.
  save_list_highest_serial() = 0;
  save_list_highest_row() = 0;
  const MemcardChannel* ch = channel_of(cards, selected_card());
  if (ch != nullptr) {
    free_blocks = ch->free_blocks;
    saves_found = ch->save_count;
  }
  // The counts come from the card: the list never has more rows than the card has file slots.
  row_count = static_cast<std::int16_t>(std::clamp(free_blocks + saves_found, 0, kSaveRows));

  const BoxColours none{};
  for (int r = 0; r < row_count; ++r) {
    auto* box = new TextBox();
    box->place(0, kSaveRowHeight * r, 312, kSaveRowHeight, 0);
    box->set_colours(&none);
    rows[static_cast<std::size_t>(r)] = box;
  }
  // Drawing also finds the row with the highest serial, so this has to finish before the starting
  // row is picked below.
  for (int r = 0; r < row_count; ++r) draw_row(r);

  // The last used entry is the row plus 1, with 0 for none: entry 3 starts on row 2. An entry
  // beyond the list starts on row 0, and with no entry the newest save is taken. The 64-bit row
  // keeps a huge stored value from turning negative and passing the test.
  const std::uint32_t entry = last_used_entry(selected_card());
  int target = 0;
  if (entry != 0) {
    const std::int64_t row = std::int64_t{entry} - 1;
    target = row < row_count ? static_cast<int>(row) : 0;
  } else {
    target = save_list_highest_row();
  }
  // Puts the target on the second visible row where possible, without scrolling past either end.
  // With 15 rows and 3 visible, target 5 gives top 4, target 0 gives top 0, and target 14 gives
  // top 12, which puts the cursor on the last visible row.
  const int top = std::max(0, std::min(std::max(0, row_count - kSaveVisibleRows), target - 1));
  ListGroup* group =
      make_list_cursor_group(cursor, &cursor_row, &scroll, row_count, kSaveVisibleRows, 0, 18, kSaveRowHeight);
  cursor_row = static_cast<std::int16_t>(target);
  // The scroll counts quarter rows, so top 4 is stored as 16; tick divides by 4 again.
  scroll = static_cast<std::int16_t>(top * 4);
  // The group's first load subtracts its own scroll from the bound row: start it at the list's scroll so the
  // cursor lands on window row target - top (a group left at scroll 0 would take the absolute row as a window
  // row, below the three rows shown).
  if (group != nullptr) group->list_scroll = scroll;
}

SaveList::~SaveList() { bgload_cancel_client(&client); }

void SaveList::draw_row(int i) {
  // Called for each row at the start and again for one row after a save, so it clears the box and
  // its colours before it draws. It also keeps not_loadable in step with what the row shows.
  if (i < 0 || i >= kSaveRows) return;
  TextBox* box = rows[static_cast<std::size_t>(i)];
  const MemcardChannel* ch = channel_of(cards, selected_card());
  if (box == nullptr || ch == nullptr) return;
  box->clear_text();
  box->set_colours(nullptr);

  QuadTemplate tile;
  tile.colour = kCmdTexturedQuadWord | 0x808080u;
  // The tiles run ten to a line: row 12 takes u = 48, v = 24. In the loop, bit 0 of k picks the
  // right edge and bit 1 the bottom edge, matching the order of the corner table.
  const int u = kRowTileSize * (i % 10);
  const int v = kRowTileSize * (i / 10);
  const int corner[4][2] = {{-4, -4}, {20, -4}, {-4, 20}, {20, 20}};
  for (int k = 0; k < 4; ++k) {
    MenuQuadVertex& vertex = tile.v[static_cast<std::size_t>(k)];
    vertex.x = static_cast<std::int16_t>(corner[k][0]);
    vertex.y = static_cast<std::int16_t>(corner[k][1]);
    vertex.u = static_cast<std::uint8_t>(u + (k & 1) * kRowTileSize);
    vertex.v = static_cast<std::uint8_t>(v + (k >> 1) * kRowTileSize);
  }
  // A textured quad carries its palette in the first vertex's texture word and its texture page in
  // the second, as the GPU packet requires.
  tile.v[0].word = kRowTilePalette;
  tile.v[1].word = kRowTilePage;
  // Added before the early returns below, so free and unreadable rows show their number too.
  box->add_entry_at_pen(tile);

  box->set_text_attr(14);
  box->pen_x = 40;
  box->pen_y = 8;
  box->line_step = 14;
  std::int16_t& unloadable = not_loadable[static_cast<std::size_t>(i)];
  // A negative entry marks a free file slot. The flag set here blocks the row for loading only;
  // when saving, on_confirm lets it through.
  if (ch->save_list[static_cast<std::size_t>(i)] < 0) {
    box->add_string_value(0, 1);
    unloadable = 1;
    return;
  }
  const std::span<const std::uint8_t> frame = ch->headers[static_cast<std::size_t>(i)];
  // This covers the summary frame alone. The rest of the block is checked by save_block_load once
  // it has been read, so a row that looks good here can still be refused.
  if (!save_summary_valid(frame)) {
    box->add_string_value(1, 1);
    unloadable = 1;
    return;
  }
  unloadable = 0;
  const std::int32_t serial = runtime::load_s32le(frame, save::kFrameSerial).value_or(0);
  // The strict comparison keeps the earlier row when two saves have the same serial. Since the
  // highest starts at 0, a serial of 0 or less never moves the starting row.
  if (serial > save_list_highest_serial()) {
    save_list_highest_serial() = serial;
    save_list_highest_row() = i;
  }
  BoxColours colours{};
  for (std::size_t k = 0; k < 4; ++k) colours[k] = runtime::load_u32le(frame, save::kFrameColours + 4 * k).value_or(0);
  box->set_colours(&colours);
  for (int k = 0; k < 8; ++k) {
    const std::size_t at = save::kFrameParty + 4 * static_cast<std::size_t>(k);
    // Read as signed, so 0 and the bytes 0x80 to 0xFF both count as an empty party place. The x
    // position comes from k, so an empty place leaves a gap and the members after it do not move
    // up: place 0 is at 96 and place 7 at 264.
    const auto character = static_cast<std::int8_t>(frame[at]);
    if (character <= 0) continue;
    box->pen_x = static_cast<std::int16_t>(96 + 24 * k);
    box->pen_y = 4;
    box->add_graphic(character, frame[at + 1], 9, 4096);
  }

  const auto [hours, minutes] = hours_minutes(runtime::load_u32le(frame, save::kFramePlayMinutes).value_or(0));
  TextBuilder time;
  text_builder_init(time);
  text_builder_set(time, console_text_or(kTimeLabel, kBuiltInTimeLabel).c_str());
  text_builder_append(time, "%4d");
  text_builder_append_number(time, hours);
  text_builder_append(time, ":");
  text_builder_append(time, "%02d");
  text_builder_append_number(time, minutes);
  box->pen_x = 40;
  box->pen_y = 8;
  box->line_step = 10;
  box->ensure_text_sprites(time.text.data());

  TextBuilder battles;
  text_builder_init(battles);
  text_builder_set(battles, console_text_or(kBattlesLabel, kBuiltInBattlesLabel).c_str());
  text_builder_append(battles, "%7d");
  text_builder_append_number(battles, runtime::load_s32le(frame, save::kFrameBattles).value_or(0));
  box->pen_x = 40;
  box->pen_y = 28;
  box->line_step = 10;
  box->ensure_text_sprites(battles.text.data());
}

void SaveList::tick() {
  // Multiplying before dividing keeps the quarter steps of a moving list: a scroll of 6 shifts the
  // rows up by one and a half row heights. The boxes keep their own positions and only the offset
  // changes.
  const int shift = scroll * -kSaveRowHeight / 4;
  for (TextBox* box : rows) {
    if (box != nullptr) box->offset[1] = static_cast<std::int16_t>(shift);
  }
  Dialog::tick();
  menu_emit_area(draw.get(), kListAreaCell, 0, psyq::frame_display_y(), 320, kListAreaHeight);
}

void SaveList::input() {
  Widget::input();
  // card_removed is a latch, so a missing card opens one notice and not one per call. However that
  // notice is closed, child_closed then cancels the list.
  if (card_removed == 0 && card_status(cards, selected_card()) != kSaveCardReady) {
    card_removed = 1;
    auto* notice = new NoticeDialog();
    make_card_removed_box();
    wait_for(notice, 2);
  }
}

void SaveList::on_confirm(int value) {
  const int row = cursor_row;
  if (row < 0 || row >= row_count) {
    sound = 0;
    return;
  }
  // The test applies to loading only. When saving, a free row is a valid target, and so is a row
  // with a bad summary, which LoadFlow treats as occupied and asks about before overwriting.
  if (load_mode() && not_loadable[static_cast<std::size_t>(row)] != 0) {
    sound = 0;
    return;
  }
  // LoadFlow handles both directions, despite its name; the session's load mode decides which one
  // runs.
  wait_for(new LoadFlow(cards, selected_card(), row), 1);
  Widget::on_confirm(value);
}

void SaveList::child_closed(int tag, int close_kind, int) {
  if (tag == 1) {
    if (close_kind != kCloseChosen) return;
    if (load_mode()) {
      close_with(0);
    } else {
      // After a save the list stays open and this row is drawn again from the channel's current
      // summary, which also raises the highest serial for the next save.
      draw_row(cursor_row);
    }
  } else if (tag == 2) {
    close_cancel();
  }
}

// ---- LoadFlow ----

LoadFlow::LoadFlow(title::MemcardManager* card_records, int card, int file_row)
    : cards(card_records), card_slot(card), row(file_row) {
  flags |= kWidgetInputOff;
}

LoadFlow::~LoadFlow() = default;

void LoadFlow::tick() {
  // Each state acts once, on the tick that finds it changed. Even states do something, mostly
  // opening a child; odd states have no case here and wait for child_closed to move on. A load or
  // a save to a free row runs 0, 3, 4, 6, 7, 8; an overwrite runs 0, 1, 2, 3, 4, 6, 7, 8. A failed
  // transfer goes through 10 and 11 to 12.
  if (state != last_state) {
    last_state = state;
    switch (state) {
      case 0: {
        auto* question = new CheckDialog(cards);
        question->ask();
        wait_for(question, 1);
        const MemcardChannel* ch = channel_of(cards, card_slot);
        // A missing channel or a row out of range also counts as free, which keeps the array
        // access in bounds and leaves out the overwrite question.
        const bool free_row =
            ch == nullptr || row < 0 || row >= kSaveRows || ch->save_list[static_cast<std::size_t>(row)] < 0;
        state = load_mode() || free_row ? 3 : 1;
        break;
      }
      case 2: {
        auto* question = new CheckDialog(cards);
        question->ask_overwrite();
        wait_for(question, 1);
        state = 3;
        break;
      }
      case 4:
        state = 6;
        break;
      case 6: {
        // Both entries are read before the transfer and put back in state 8, so whatever the
        // transfer does to them does not last. The card just used then gets row + 1: row 0 is
        // stored as 1, because 0 means no entry.
        kept_last_used = {last_used_entry(0), last_used_entry(1)};
        auto* transfer = new ProgressDialog(cards);
        transfer->begin(card_slot, row);
        wait_for(transfer, 1);
        state = 7;
        break;
      }
      case 8:
        set_last_used_entry(0, kept_last_used[0]);
        set_last_used_entry(1, kept_last_used[1]);
        set_last_used_entry(card_slot, static_cast<std::uint32_t>(row + 1));
        if (load_mode()) {
          if (MenuRuntime* rt = menu_context().runtime) rt->input_off = 1;
        }
        play_sfx(kSaveSfxDone);
        close_with(0);
        break;
      case 10: {
        play_sfx(kSaveSfxFailed);
        auto* notice = new NoticeDialog();
        make_transfer_failed_box(*notice, load_mode());
        wait_for(notice, 1);
        state = 11;
        break;
      }
      case 12:
        close_cancel();
        break;
      default:
        break;
    }
  }
  Dialog::tick();
}

void LoadFlow::child_closed(int, int close_kind, int) {
  const bool chosen = close_kind == kCloseChosen;
  // The state, not the tag, tells which child has closed. A declined question goes to 12 and ends
  // quietly, while a failed transfer goes to 10 for the sound and the notice first. A close in a
  // state not listed changes nothing.
  switch (state) {
    case 1:
      state = chosen ? 2 : 12;
      break;
    case 3:
      state = chosen ? 4 : 12;
      break;
    case 7:
      state = chosen ? 8 : 10;
      break;
    case 11:
      state = 12;
      break;
    default:
      break;
  }
}

// ---- FormatFlow ----

FormatFlow::FormatFlow(title::MemcardManager* card_records, int card) : cards(card_records), card_slot(card) {
  flags |= kWidgetInputOff;
}

void FormatFlow::tick() {
  // The same scheme as LoadFlow::tick: even states act once and odd states wait for a child.
  // Success runs 0 to 6 in order; a failed format goes from 3 through 8 and 9 to 10.
  if (state != last_state) {
    last_state = state;
    switch (state) {
      case 0: {
        auto* question = new CheckDialog(cards);
        question->layout_format();
        wait_for(question, 1);
        state = 1;
        break;
      }
      case 2: {
        auto* format = new FormatDialog(cards);
        format->begin(card_slot);
        wait_for(format, 1);
        state = 3;
        break;
      }
      case 4: {
        auto* notice = new NoticeDialog();
        make_format_done_box(*notice);
        wait_for(notice, 1);
        state = 5;
        break;
      }
      case 6:
        play_sfx(kSaveSfxDone);
        close_with(0);
        break;
      case 8: {
        play_sfx(kSaveSfxFailed);
        auto* notice = new NoticeDialog();
        make_format_failed_box(*notice);
        wait_for(notice, 1);
        state = 9;
        break;
      }
      case 10:
        close_cancel();
        break;
      default:
        break;
    }
  }
  Dialog::tick();
}

void FormatFlow::child_closed(int, int close_kind, int) {
  const bool chosen = close_kind == kCloseChosen;
  switch (state) {
    case 1:
      state = chosen ? 2 : 10;
      break;
    case 3:
      state = chosen ? 4 : 8;
      break;
    case 5:
      // The done notice asks nothing, so closing it in whatever way still ends the flow as a
      // success.
      state = 6;
      break;
    case 9:
      state = 10;
      break;
    default:
      break;
  }
}

// ---- FormatDialog ----

FormatDialog::FormatDialog(title::MemcardManager* card_records) : cards(card_records) {
  flags |= kWidgetInputOff;
  box = new TextBox();
  box->centre(208, 42, 1);
}

FormatDialog::~FormatDialog() = default;

void FormatDialog::begin(int card) {
  card_slot = card;
  box->set_text_attr(9);
  box->pen_x = 16;
  box->pen_y = 8;
  box->line_step = 14;
  box->add_string(1);
  step = 1;
  // Step 1 counts this down, so the message stands for a while and the format request goes out on
  // the eighth tick.
  countdown = 8;
}

void FormatDialog::tick() {
  const MemcardChannel* ch = channel_of(cards, card_slot);
  switch (step) {
    case 1:
      if (--countdown <= 0) {
        if (cards != nullptr) (void)card_format_request(*cards, card_slot);
        step = 2;
      }
      break;
    case 2:
      // The request flag stays set while the format is under way, so the failure flag is read only
      // after it has cleared.
      if (ch == nullptr || (ch->flags & title::kCardFormatRequested) != 0) break;
      if ((ch->flags & title::kCardFormatFailed) != 0) {
        close_cancel();
        // Step 0 has no case in tick, so the dialog is closed once and later ticks do nothing
        // more.
        step = 0;
      } else {
        step = 3;
      }
      break;
    case 3:
      // A finished format is not enough: the flow opens the list next, which needs a ready card. A
      // status other than none or ready keeps waiting, and a card pulled out in the meantime ends
      // the dialog as a failure.
      if (ch == nullptr || ch->status == kSaveCardNone) {
        close_cancel();
        step = 0;
      } else if (ch->status == kSaveCardReady) {
        step = 4;
      }
      break;
    case 4:
      close_with(0);
      step = 0;
      break;
    default:
      break;
  }
  Dialog::tick();
}

// ---- CheckDialog ----

CheckDialog::CheckDialog(title::MemcardManager* card_records) : cards(card_records) {}

// Creates the box, places the two answers and the cursor, and leaves the pen and text group set
// for the question. The ask methods therefore only add their string, and have to call this first.
void CheckDialog::layout_transfer() {
  const bool load = load_mode();
  box = new TitledBox();
  box->centre(save_page_layout().question_width, 64, 1);
  box->pen_x = 10;
  box->pen_y = 5;
  box->set_text_attr(load ? 12 : 10);
  box->add_string(0);
  box->set_text_attr(16);
  box->pen_x = 56;
  box->pen_y = 44;
  box->add_string(0);
  box->pen_x = 104;
  box->pen_y = 44;
  box->add_string(1);
  box->set_text_attr(load ? 13 : 11);
  box->pen_x = 16;
  box->pen_y = 28;
  make_grid_cursor_group(cursor, &choice, kGridWrap, 2, 1, 40, 48, 48, 0, box);
}

void CheckDialog::layout_format() {
  box = new TitledBox();
  box->centre(248, 78, 1);
  box->pen_x = 10;
  box->pen_y = 5;
  box->set_text_attr(8);
  box->add_string(0);
  box->set_text_attr(16);
  box->pen_x = 72;
  box->pen_y = 58;
  box->add_string(0);
  box->pen_x = 120;
  box->pen_y = 58;
  box->add_string(1);
  box->pen_x = 16;
  box->pen_y = 28;
  box->line_step = 14;
  // Starts on the second answer, which on_confirm treats as a cancel, so pressing confirm at once
  // does not format the card. It is set before the cursor group is bound to it.
  choice = 1;
  make_grid_cursor_group(cursor, &choice, kGridWrap, 2, 1, 56, 62, 48, 0, box);
  box->set_text_attr(9);
  box->add_string_value(0, 1);
}

void CheckDialog::ask() {
  layout_transfer();
  box->add_string(0);
}

void CheckDialog::ask_overwrite() {
  // As in the format question, the cursor starts on the refusing answer, so overwriting takes a
  // deliberate move.
  choice = 1;
  layout_transfer();
  box->add_string(4);
}

void CheckDialog::input() {
  if (card_removed == 0) {
    const std::int32_t status = card_status(cards, selected_card());
    // An unformatted card is accepted as well, because the format question uses this same dialog.
    // With another status the dialog cancels itself, and the flow that opened it ends with it.
    if (status != kSaveCardUnformatted && status != kSaveCardReady) {
      card_removed = 1;
      close_cancel();
    }
  }
  Widget::input();
}

void CheckDialog::on_confirm(int value) {
  if (choice == 1) {
    on_cancel(value);
    return;
  }
  close_with(0);
  Widget::on_confirm(value);
}

// ---- ProgressBox and ProgressDialog ----

ProgressBox::ProgressBox() = default;
ProgressBox::~ProgressBox() = default;

void ProgressBox::draw_extra() {
  // The bar moves towards the target by one step per drawing and never goes back; it may pass the
  // target by less than a step. A total of 0, as before the first known card step, gives a width
  // of 0 and avoids the division.
  if (shown < target) shown += kProgressStep;
  const std::int64_t width = total != 0 ? std::int64_t{shown} * kProgressBarWidth / total : 0;
  const int x0 = x + 16;
  const int y0 = y + 40;
  const int y1 = y + 52;
  const auto quad = [&](std::uint32_t rgb, int x1) {
    // Scaling by the box colour makes the bar dim together with its box. All four corners get the
    // same colour, so the shaded quad looks flat.
    const std::uint32_t c = scaled(rgb, colour);
    const std::uint32_t words[8] = {kCmdGouraudQuadWord | c, pack_xy(x0, y0), c, pack_xy(x1, y0), c, pack_xy(x0, y1), c,
                                    pack_xy(x1, y1)};
    menu_emit(draw_record, ot_cell, words, 8);
  };
  // The bar is sent before the trough on purpose: packets in one ordering-table cell are drawn
  // last in, first out, so the trough ends up beneath the bar. The width is clamped because packed
  // coordinates are 16 bits.
  quad(kSaveBarColour, x0 + static_cast<int>(std::clamp<std::int64_t>(width, INT16_MIN, INT16_MAX)));
  quad(kTroughColour, x + 192);
}

ProgressDialog::ProgressDialog(title::MemcardManager* card_records) : cards(card_records) {
  flags |= kWidgetInputOff;
  box = new ProgressBox();
  box->centre(208, 60, 1);
  PageStatics& s = statics();
  s.work.fill(0);
  s.verify.fill(0);
  work = s.work;
  // The manager is lent the static buffer, not one owned by this dialog. The destructor takes it
  // back only if the manager still points at it, so a buffer set by someone else stays.
  if (cards != nullptr) cards->verify_buffer = s.verify;
}

ProgressDialog::~ProgressDialog() {
  if (cards != nullptr && cards->verify_buffer.data() == statics().verify.data()) cards->verify_buffer = {};
}

void ProgressDialog::begin(int card, int file) {
  card_slot = card;
  file_slot = file;
  const bool load = load_mode();
  box->set_text_attr(load ? 13 : 11);
  // Starts the transfer; tick only follows it. For a save the block is built from the live game
  // here, so later changes to the game do not reach the card. A negative `expected` means nothing
  // was started, and the first tick then closes the dialog as a failure.
  if (cards == nullptr) {
    expected = -1;
  } else if (load) {
    expected = card_read_request(*cards, card_slot, work, file_slot);
    table = menu_text_span(kLoadProgressTable[0], kLoadProgressTable[1]);
  } else {
    expected = save_block_build(*cards, work, card_slot, file_slot);
    table = menu_text_span(kSaveProgressTable[0], kSaveProgressTable[1]);
  }
  transfer_weight = expected + 127;
  // INT_MAX asks for the whole table, giving the full length that the partial sums in tick are
  // measured against.
  total = progress_weight_sum(table, transfer_weight, INT_MAX);
  box->pen_x = 16;
  box->pen_y = 8;
  box->line_step = 14;
  box->add_string_value(1, 1);
}

void ProgressDialog::tick() {
  const bool load = load_mode();
  const MemcardChannel* ch = channel_of(cards, card_slot);
  if (ch != nullptr) {
    const int s = ch->step;
    int steps = -1;
    // Turns the channel's step into the number of table entries already finished: steps 7 to 11 of
    // a read become 0 to 4, and 22 to 33 of a write become 0 to 11. Read step 9 therefore shows
    // the first two weights. At other steps the bar keeps its last target.
    if (load && s >= 7 && s <= 11) steps = s - 7;
    if (!load && s >= 22 && s <= 33) steps = s - 22;
    if (steps >= 0) {
      box->target = progress_weight_sum(table, transfer_weight, steps);
      box->total = total;
    }
  }

  if (done == 0) {
    // Starts as a failure, so a transfer that never began needs no case of its own. Both calls
    // below are polled once per tick: 0 means still running, 1 means done, and the negative
    // results of save_block_load, a card that is not ready or a refused block, all become -1.
    int outcome = -1;  // 0 waiting, 1 success, -1 failure
    if (expected >= 0 && cards != nullptr) {
      if (load) {
        const int r = save_block_load(*cards, card_slot, file_slot);
        outcome = r == 0 ? 0 : r == 1 ? 1 : -1;
      } else {
        const int r = card_write_verified(*cards, card_slot);
        outcome = r == 0 ? 0 : r == 1 ? 1 : -1;
      }
    }
    if (outcome == 1) {
      const std::string path = title::memcard_image_path(card_slot);
      // The sidecar is touched only after the card side has succeeded, so a refused block or
      // failed write leaves it alone. It is found by the same card path and file slot in both
      // directions; saving passes the verify buffer, not the work block.
      if (load) {
        ap::load_sidecar(path, file_slot);
      } else {
        ap::save_sidecar(path, file_slot, statics().verify, static_cast<int>(kSaveBlockBytes));
      }
      close_with(0);
      done = 1;
    } else if (outcome < 0) {
      close_cancel();
      done = 1;
    }
  }
  Dialog::tick();
}

// ---- Notice boxes ----

TextBox* make_card_removed_box() {
  auto* box = new TextBox();
  box->centre(256, 40, 0);
  box->pen_x = 16;
  box->pen_y = 8;
  box->line_step = 14;
  box->set_text_attr(15);
  box->add_string(0);
  return box;
}

MessageBox* make_format_done_box(Dialog& dialog) { return make_confirm_message(dialog, 9, 2); }
MessageBox* make_format_failed_box(Dialog& dialog) { return make_confirm_message(dialog, 9, 3); }
MessageBox* make_transfer_failed_box(Dialog& dialog, bool load) {
  // Groups 13 and 11 are the ones CheckDialog and ProgressDialog use for loading and saving, so
  // the three keep their texts together.
  return make_confirm_message(dialog, load ? 13 : 11, 3);
}

// ---- Band drawer ----

void draw_band(WidgetDraw* draw_record, std::uint32_t colour_word, int x0, int x1, int y, int tpage) {
  // A four-cornered band 12 lines high. The colour word goes into the packet unchanged, so the
  // caller must include the GPU command in its top byte.
  const std::uint32_t words[5] = {colour_word, pack_xy(x0, y), pack_xy(x1, y), pack_xy(x0, y + 12),
                                  pack_xy(x1, y + 12)};
  if (!menu_emit(draw_record, kBandCell, words, 5)) return;
  // Sent after the quad so that it is drawn before it, as the later packet in a cell comes first;
  // the quad then uses this texture page setting. If the quad did not fit, no mode change is sent
  // alone.
  const std::uint32_t mode[2] = {psyq::draw_mode_word(1, 0, tpage), psyq::texture_window_word(nullptr)};
  menu_emit(draw_record, kBandCell, mode, 2);
}

}  // namespace kv::game::menu
