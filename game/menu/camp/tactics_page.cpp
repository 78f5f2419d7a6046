// The tactics page (page 8), its bench variant and orders dialog, and the layout, place table and bench title
// that the party order pages share with it.
#include "game/menu/camp/tactics_page.h"

#include <algorithm>
#include <bit>

#include "game/ap/ap_hooks.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// String groups of the page's text tables: the dialog's title and the order names.
constexpr int kTitleGroup = 3;
constexpr int kOrderGroup = 4;
// The order name of a tactics member box, in colour mode 1.
constexpr int kOrderNameX = 40;
constexpr int kOrderNameY = 12;
// The orders dialog.
constexpr int kOrdersBoxW = 224;
constexpr int kOrdersBoxH = 120;
constexpr int kOrdersTitleX = 10;
constexpr int kOrdersTitleY = 5;
constexpr int kOrdersPenX = 16;
constexpr int kOrdersPenY = 28;
constexpr int kOrdersLineStep = 14;
constexpr int kOrdersCursorY = 32;
// The bench title line in the header box.
constexpr int kBenchTitleX = 164;
constexpr int kBenchTitleY = 4;
constexpr int kBenchTitleNoteY = 0;
constexpr int kBenchNoteY = 8;
// Grid cursor flags of pages 8 and 9.
constexpr int kGridFlags = kGridWrap;

// Button names by pad bit 0-15.
constexpr std::array<std::string_view, 16> kButtonNames = {"L2",  "R2", "L1", "R1", "Tri", "O",  "X",  "Sq",
                                                           "Sel", "L3", "R3", "St", "Up",  "Rt", "Dn", "Lt"};

// The Archipelago hooks themselves.
const PartyBenchRules kApRules = {ap::ap_bench_enabled, ap::ap_bench, ap::party_order_swap, ap::ap_party_split_now,
                                  ap::party_order_closed};
const PartyBenchRules* g_rules = nullptr;

// A byte of file 3018's image; 0 when the address is not in it (a missing table reads as 0).
int page_table_byte(std::uint32_t address) {
  const std::span<const std::uint8_t> bytes = menu_file_span(kPartyPagesFile, address);
  return bytes.empty() ? 0 : bytes[0];
}

std::uint16_t header_word(std::size_t offset) { return fld::game_header().u16(offset); }

}  // namespace

// ---- Bench rules ----

const PartyBenchRules& party_bench_rules() { return g_rules != nullptr ? *g_rules : kApRules; }

void set_party_bench_rules(const PartyBenchRules* rules) { g_rules = rules; }

// ---- Plain decisions ----

int party_place_slot(int cursor, int bench_view) {
  if (cursor < 0 || cursor >= kPartyPlaces) return 0;
  int slot = page_table_byte(kPlaceTable + static_cast<std::uint32_t>(cursor));
  if (bench_view == kBenchViewBench && slot >= kPartyFrontPlaces) slot += fld::kBenchSlots;
  return slot;
}

int party_box_slot(int box, int bench_view) {
  if (bench_view == kBenchViewBench && box >= kPartyFrontPlaces) return box + fld::kBenchSlots;
  return box;
}

int order_name_set(int character_id) {
  // Ids come from the records: anything outside 1-12 has no set (no read past the table's 13 bytes).
  if (character_id < 0 || character_id > fld::kCharacterCount) return 0;
  return page_table_byte(kOrderNameSets + static_cast<std::uint32_t>(character_id));
}

void store_member_order(fld::MemberStats stats, int order) {
  if (order == kOrderKeepsPrevious && stats.u8(kStatsOrder) != kOrderKeepsPrevious) {
    stats.set_u8(kStatsKeptOrder, stats.u8(kStatsOrder));
  }
  stats.set_u8(kStatsOrder, static_cast<std::uint32_t>(order));
}

std::string_view pad_button_name(std::uint16_t word) {
  if (!std::has_single_bit(word)) return "?";
  return kButtonNames[static_cast<std::size_t>(std::countr_zero(word))];
}

std::string bench_title_text(int bench_view) {
  std::string text(pad_button_name(header_word(kHeaderPageButtonA)));
  text += "/";
  text += pad_button_name(header_word(kHeaderPageButtonB));
  text += ": ";
  text += bench_view == kBenchViewBench ? "Bench 9-12" : "Reserve 5-8";
  return text;
}

bool page_button_pressed(std::uint32_t pressed) {
  const std::uint32_t buttons = std::uint32_t{header_word(kHeaderPageButtonA)} | header_word(kHeaderPageButtonB);
  return (pressed & buttons) != 0;
}

// ---- Shared layout ----

void make_party_member_boxes(std::array<TextBox*, kPartyPlaces>& boxes) {
  for (int i = 0; i < kPartyPlaces; ++i) {
    auto* box = new TextBox();
    const int x = i < kPartyFrontPlaces ? 0 : kPartyBoxW;
    box->place(x, kPartyBoxH * (i % kPartyFrontPlaces), kPartyBoxW, kPartyBoxH, 0);
    boxes[static_cast<std::size_t>(i)] = box;
  }
}

void make_party_grid_cursor(Cursor* cursor, std::int16_t* index, int x, int y) {
  if (cursor == nullptr) return;
  make_grid_cursor_group(cursor, index, kGridFlags, 2, kPartyFrontPlaces, x, y, kPartyBoxW, kPartyBoxH, nullptr);
}

void draw_bench_title(Panel& panel, int bench_view, std::string_view note) {
  // The page title stays; the pulse is held on the button guide so the title line is not covered.
  panel.Panel::draw_title();
  panel.pulse_phase = 0;
  panel.pulse_cycle = 2;
  TextBox* box = panel.header_box;
  if (box == nullptr) return;
  const std::string text = bench_title_text(bench_view);
  const std::int16_t keep_x = box->pen_x;
  const std::int16_t keep_y = box->pen_y;
  box->pen_x = kBenchTitleX;
  if (note.empty()) {
    box->pen_y = kBenchTitleY;
    box->add_text(text);
  } else {
    box->pen_y = kBenchTitleNoteY;
    box->add_text(text);
    box->pen_x = kBenchTitleX;
    box->pen_y = kBenchNoteY;
    box->add_text(note);
  }
  box->pen_x = keep_x;
  box->pen_y = keep_y;
}

// ---- TacticsPage ----

void TacticsPage::build() {
  make_header_box(*this);
  make_party_member_boxes(member_boxes);
  draw_member_boxes();
  make_party_grid_cursor(cursor, &page_cursor, kPartyCursorX, kPartyCursorY);
}

void TacticsPage::draw_member_box(int box_index, int slot) {
  TextBox* box = member_boxes[static_cast<std::size_t>(box_index)];
  if (box == nullptr) return;
  box->clear_text();
  box->set_text_source(menu_table_record(1), menu_table_record(0), kOrderGroup);
  fld::select_member(slot);
  const int id = fld::current_character_id();
  if (id == 0) return;
  box->pen_x = kMemberGraphicX;
  box->pen_y = kMemberGraphicY;
  add_member_graphic(*box, id, kMemberGraphicSet, kMemberGraphicFlags);
  const int n = kOrderCount * order_name_set(id) + fld::current_stats().u8(kStatsOrder);
  TextSprites& sprites = box->text_sprites();
  const std::uint16_t keep_mode = sprites.default_mode;
  sprites.default_mode = kModeNormal;
  box->pen_x = kOrderNameX;
  box->pen_y = kOrderNameY;
  box->add_string(n);
  sprites.default_mode = keep_mode;
}

void TacticsPage::draw_member_boxes() {
  const int kept = fld::current_slot();
  for (int i = 0; i < kPartyPlaces; ++i) draw_member_box(i, i);
  fld::select_member(kept);
}

int TacticsPage::cursor_slot() const { return party_place_slot(page_cursor, kBenchViewReserve); }

void TacticsPage::on_confirm(int /*value*/) {
  const int slot = cursor_slot();
  // An empty place: nothing happens, and the framework's button sound stays.
  if (fld::select_member_id(slot) == 0) return;
  auto* dialog = new OrdersDialog();
  wait_for(dialog, kOrdersTag);
  dialog->open(slot);
  sound = kSoundConfirm;
}

void TacticsPage::child_closed(int tag, int close_kind, int /*result*/) {
  if (tag == kOrdersTag && close_kind == kCloseChosen) draw_member_boxes();
}

// ---- BenchTacticsPage ----

void BenchTacticsPage::draw_member_boxes() {
  const int kept = fld::current_slot();
  for (int i = 0; i < kPartyPlaces; ++i) draw_member_box(i, party_box_slot(i, bench_view));
  fld::select_member(kept);
}

int BenchTacticsPage::cursor_slot() const { return party_place_slot(page_cursor, bench_view); }

void BenchTacticsPage::on_pressed(std::uint32_t pressed) {
  if (!page_button_pressed(pressed)) return;
  bench_view = 1 - bench_view;
  draw_member_boxes();
  sound = kSoundMove;
  input_delay = kSideInputDelay;
}

void BenchTacticsPage::draw_title() { draw_bench_title(*this, bench_view, {}); }

// ---- OrdersDialog ----

OrdersDialog::OrdersDialog() {
  box = new TitledBox();
  box->centre(kOrdersBoxW, kOrdersBoxH, 1);
  box->set_text_source(menu_table_record(1), menu_table_record(0), kTitleGroup);
  box->pen_x = kOrdersTitleX;
  box->pen_y = kOrdersTitleY;
  box->add_string(0);
}

void OrdersDialog::open(int t) {
  slot = t;
  box->set_text_attr(kOrderGroup);
  // The marker underlines the order under the cursor: its items follow the ones already in the box.
  box->marker_index = &order;
  box->marker_offset = box->text_sprites().count;
  box->pen_x = kOrdersPenX;
  box->pen_y = kOrdersPenY;
  box->line_step = kOrdersLineStep;
  // The member stays current while the dialog is open and after it.
  fld::select_member(t);
  const int k = order_name_set(fld::current_character_id());
  for (int o = 0; o < kOrderCount; ++o) box->add_string(kOrderCount * k + o);
  // A hostile record may hold an order past 5: the cursor stays inside the list.
  order = static_cast<std::int16_t>(std::min<int>(fld::current_stats().u8(kStatsOrder), kOrderCount - 1));
  if (cursor != nullptr) {
    make_grid_cursor_group(cursor, &order, kGridWrap, 1, kOrderCount, 0, kOrdersCursorY, 0, kOrdersLineStep, box);
  }
}

void OrdersDialog::on_confirm(int /*value*/) {
  if (closing != 0) return;
  store_member_order(fld::current_stats(), order);
  close_with(0);
  sound = kSoundConfirm;
}

// ---- Page handler ----

void tactics_page_handler(MenuPages& pages) {
  switch (pages.phase) {
    case kPagePhaseEnter: {
      pages.note_page();
      TacticsPage* page = party_bench_rules().enabled() ? new BenchTacticsPage() : new TacticsPage();
      page->page_cursor = 0;
      set_menu_offset_table(menu_context().page_graphics);
      set_menu_string_tables(menu_table_record(1), menu_table_record(0));
      page->build();
      pages.push(page);
      break;
    }
    case kPagePhaseLeave:
    case kPagePhaseNext:
      pages.back();
      break;
    default:
      break;
  }
}

}  // namespace kv::game::menu
