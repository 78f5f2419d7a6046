// The party order page (page 9) and its bench variant: pick a place, pick another, the two members change
// places; the end of the party order when the page goes.
#include "game/menu/camp/party_order_page.h"

#include <algorithm>

#include "game/ap/ap_hooks.h"
#include "game/field/core/resident_entries.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// Member box of the party order.
constexpr int kNameX = 40;
constexpr int kNameY = 10;
constexpr int kLevelX = 104;
constexpr int kLevelY = 10;
constexpr int kSecondLineX = 40;
constexpr int kSecondLineY = 24;
constexpr int kHpMpX = 72;
constexpr int kHpMpY = 24;

// A console text of file 3018 up to its first zero; empty when the address is not mapped.
std::string party_page_text(std::uint32_t address) {
  const std::span<const std::uint8_t> bytes = menu_file_span(kPartyPagesFile, address);
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

void append_page_text(TextBuilder& builder, std::uint32_t address) {
  text_builder_append(builder, party_page_text(address).c_str());
}

// A member is present when its id is above 0 (0 empty, negative set aside).
bool present(const fld::MemberStatus& status) { return status.s16(fld::member::kWord0) > 0; }

std::string stats_name(const fld::MemberStats& stats) {
  std::string name;
  for (std::size_t i = 0; i < kStatsNameBytes && stats.fits(kStatsName + i, 1); ++i) {
    const std::uint8_t c = stats.u8(kStatsName + i);
    if (c == 0) break;
    name.push_back(static_cast<char>(c));
  }
  return name;
}

fld::BlockView view_of(std::span<std::uint8_t> bytes) { return fld::BlockView{bytes}; }

// Copies as much of `from` as fits into `to`.
void copy_view(const fld::BlockView& from, const fld::BlockView& to) {
  const std::size_t n = std::min(from.size(), to.size());
  if (n > 0) std::copy_n(from.data(), n, to.data());
}

}  // namespace

// ---- Plain decisions ----

void swap_member_records(int a, int b) {
  if (a == b) return;
  const fld::MemberStatus sa = fld::status_record_of(a);
  const fld::MemberStatus sb = fld::status_record_of(b);
  const fld::MemberStats ta = fld::stats_record_of(a);
  const fld::MemberStats tb = fld::stats_record_of(b);
  if (!sa.valid() || !sb.valid() || !ta.valid() || !tb.valid()) return;
  std::swap_ranges(sa.data(), sa.data() + std::min({sa.size(), sb.size(), kStatusBytes}), sb.data());
  std::swap_ranges(ta.data(), ta.data() + std::min({ta.size(), tb.size(), kStatsBytes}), tb.data());
}

bool front_member_able() {
  for (int slot = 0; slot < fld::kPartyFrontSlots; ++slot) {
    const fld::MemberStatus status = fld::status_record_of(slot);
    if (present(status) && (status.u8(fld::member::kConditions) & fld::kOutOfActionMask) == 0) return true;
  }
  return false;
}

void clear_partner(fld::MemberStats stats) {
  stats.set_u8(kStatsPartner, 0);
  stats.set_u8(kStatsComboA, 0);
  stats.set_u8(kStatsComboB, 0);
}

int first_present_slot() {
  for (int slot = 0; slot < kv::game::kPartySlots; ++slot) {
    if (present(fld::status_record_of(slot))) return slot;
  }
  return -1;
}

bool slot_shown(int slot, int bench_view) {
  if (slot < kPartyFrontPlaces) return true;
  if (slot < fld::kBenchFirstSlot) return bench_view == kBenchViewReserve;
  return bench_view == kBenchViewBench;
}

std::string bench_order_note(int picked_slot, int bench_view, bool split_now) {
  if (picked_slot > 3 && !slot_shown(picked_slot, bench_view)) {
    if (!present(fld::status_record_of(picked_slot))) return "Held: (empty)";
    return "Held: " + stats_name(fld::stats_record_of(picked_slot));
  }
  return split_now ? "Bench locked" : "";
}

// ---- PartyOrderPage ----

PartyOrderPage::~PartyOrderPage() {
  if (!ended_) end_party_order();
}

void PartyOrderPage::build() {
  make_header_box(*this);
  opening_slot = fld::current_slot();
  for (int i = 0; i < fld::kPartyFrontSlots; ++i) {
    front_ids[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(fld::select_member_id(i));
  }
  make_party_member_boxes(member_boxes);
  draw_member_boxes();
  make_party_grid_cursor(cursor, &page_cursor, kPartyCursorX, kPartyCursorY);
  state = kOrderBrowsing;
}

void PartyOrderPage::draw_order_member_box(int box_index, int slot) {
  TextBox* box = member_boxes[static_cast<std::size_t>(box_index)];
  if (box == nullptr) return;
  box->clear_text();
  const int kept = fld::current_slot();
  fld::select_member(slot);
  const int id = fld::current_character_id();
  if (id != 0) {
    box->pen_x = kMemberGraphicX;
    box->pen_y = kMemberGraphicY;
    add_member_graphic(*box, id, kMemberGraphicSet, kMemberGraphicFlags);

    box->pen_x = kNameX;
    box->pen_y = kNameY;
    box->ensure_text_sprites(stats_name(fld::current_stats()));

    // The level: the lead text and two more, the last one's directive formatting the number.
    TextBuilder level;
    text_builder_init(level);
    append_page_text(level, kOrderTextLead);
    for (const std::uint32_t address : kOrderLevelTexts) append_page_text(level, address);
    text_builder_append_number(level, fld::current_status().s16(fld::member::kEffectiveLevel));
    box->pen_x = kLevelX;
    box->pen_y = kLevelY;
    box->ensure_text_sprites(level.c_str());

    TextBuilder second;
    text_builder_init(second);
    append_page_text(second, kOrderTextLead);
    for (const std::uint32_t address : kOrderSecondLine) append_page_text(second, address);
    box->pen_x = kSecondLineX;
    box->pen_y = kSecondLineY;
    box->ensure_text_sprites(second.c_str());

    box->pen_x = kHpMpX;
    box->pen_y = kHpMpY;
    box->add_hp_mp_entry(slot);
  }
  fld::select_member(kept);
}

void PartyOrderPage::draw_member_boxes() {
  for (int i = 0; i < kPartyPlaces; ++i) draw_order_member_box(i, i);
}

int PartyOrderPage::place_slot(int place) const { return party_place_slot(place, kBenchViewReserve); }

int PartyOrderPage::picked_source() const { return place_slot(page_cursor); }

bool PartyOrderPage::swap_allowed(int /*picked*/, int /*target*/) { return true; }

void PartyOrderPage::on_confirm(int /*value*/) {
  if (state == kOrderBrowsing) {
    // Pick: the page cursor stays on the picked place while a new cursor moves to the target.
    moving_index = page_cursor;
    set_aside = make_cursor();
    if (cursor != nullptr) {
      make_grid_cursor_group(cursor, &moving_index, kGridWrap, 2, kPartyFrontPlaces, kPickCursorX, kPickCursorY,
                             kPartyBoxW, kPartyBoxH, nullptr);
    }
    state = kOrderPicked;
    sound = kSoundConfirm;
    return;
  }

  const int a = picked_source();
  const int b = place_slot(moving_index);
  // A refusal keeps the pick and the framework's button sound.
  if (!swap_allowed(a, b)) return;
  swap_member_records(b, a);
  if (!front_member_able()) {
    // Nobody in front could fight: undone silently, the pick stays.
    swap_member_records(b, a);
    return;
  }
  draw_member_boxes();
  set_cursor_group(set_aside);
  set_aside = nullptr;
  state = kOrderBrowsing;
  after_pick();
  sound = kSoundConfirm;
}

void PartyOrderPage::on_cancel(int value) {
  if (state == kOrderBrowsing) {
    close_cancel();
  } else {
    set_cursor_group(set_aside);
    set_aside = nullptr;
    state = kOrderBrowsing;
    after_pick();
  }
  // The cancel sound without a second close: a negated value only plays it.
  Widget::on_cancel(-value);
}

void PartyOrderPage::end_party_order() {
  ended_ = true;
  // 1. The party may have changed: a battle prepared for the old one is dropped.
  fld::drop_preloaded_encounter();
  // 2. The bench page's working copy goes back.
  write_back();
  // 3. Members that came to a front slot reload their voices.
  const fld::MemberChangeCallback hook = fld::party_access().member_change_callback;
  for (int slot = 0; slot < fld::kPartyFrontSlots; ++slot) {
    if (fld::select_member_id(slot) != front_ids[static_cast<std::size_t>(slot)] && hook != nullptr) hook(slot);
  }
  // 4. Reserve members have no link-combo partner.
  for (int slot = fld::kPartyFrontSlots; slot < kv::game::kPartySlots; ++slot) {
    if (present(fld::status_record_of(slot))) clear_partner(fld::stats_record_of(slot));
  }
  // 5. The member current at opening, or the first present one.
  fld::select_member(opening_slot);
  if (fld::current_character_id() == 0) {
    if (const int first = first_present_slot(); first >= 0) fld::select_member(first);
  }
  // 6. An empty leader slot is replaced by the first present slot.
  const fld::BlockView header = fld::game_header();
  if (header.fits(kHeaderLeaderSlot, 1) && fld::select_member_id(header.u8(kHeaderLeaderSlot)) == 0) {
    if (const int first = first_present_slot(); first >= 0)
      header.set_u8(kHeaderLeaderSlot, static_cast<std::uint32_t>(first));
  }
}

// ---- BenchOrderPage ----

BenchOrderPage::BenchOrderPage() {
  const fld::PartyAccess& access = fld::party_access();
  kept_header = access.game_header;
  kept_inventory = access.inventory;
  kept_status = access.status_base;
  kept_stats = access.stats_base;
  if (const fld::BenchRecords* table = fld::bench_records()) {
    kept_bench = *table;
    bench_was_installed = true;
  }
  const std::span<std::uint8_t> status_all(work_status);
  const std::span<std::uint8_t> stats_all(work_stats);
  copy_view(kept_status, view_of(status_all.first(kStatusBytes * kv::game::kPartySlots)));
  copy_view(kept_stats, view_of(stats_all.first(kStatsBytes * kv::game::kPartySlots)));
  fld::BenchRecords work_bench;
  const std::span<std::uint8_t> bench = party_bench_rules().bench();
  for (int i = 0; i < fld::kBenchSlots; ++i) {
    const auto n = static_cast<std::size_t>(fld::kBenchFirstSlot + i);
    const fld::BlockView status = view_of(status_all.subspan(n * kStatusBytes, kStatusBytes));
    const fld::BlockView stats = view_of(stats_all.subspan(n * kStatsBytes, kStatsBytes));
    const std::size_t at = static_cast<std::size_t>(i) * ap::kApBenchPlaceBytes;
    // A bench record shorter than its four places leaves the missing places empty.
    if (bench.size() >= at + ap::kApBenchPlaceBytes) {
      copy_view(view_of(bench.subspan(at, kStatusBytes)), status);
      copy_view(view_of(bench.subspan(at + ap::kApBenchStatusBytes, kStatsBytes)), stats);
    }
    work_bench.status[static_cast<std::size_t>(i)] = status;
    work_bench.stats[static_cast<std::size_t>(i)] = stats;
  }
  fld::install_party_data(kept_header, kept_inventory, view_of(status_all.first(kStatusBytes * kv::game::kPartySlots)),
                          view_of(stats_all.first(kStatsBytes * kv::game::kPartySlots)));
  fld::install_bench_records(&work_bench);
}

BenchOrderPage::~BenchOrderPage() {
  if (!ended_) {
    end_party_order();
    // 7. The final order goes to the Archipelago log.
    party_bench_rules().closed();
  }
}

void BenchOrderPage::write_back() {
  const std::span<std::uint8_t> status_all(work_status);
  const std::span<std::uint8_t> stats_all(work_stats);
  copy_view(view_of(status_all.first(kStatusBytes * kv::game::kPartySlots)), kept_status);
  copy_view(view_of(stats_all.first(kStatsBytes * kv::game::kPartySlots)), kept_stats);
  const std::span<std::uint8_t> bench = party_bench_rules().bench();
  if (!bench.empty()) {
    for (int i = 0; i < fld::kBenchSlots; ++i) {
      const auto n = static_cast<std::size_t>(fld::kBenchFirstSlot + i);
      const std::span<std::uint8_t> status = status_all.subspan(n * kStatusBytes, kStatusBytes);
      const std::span<std::uint8_t> stats = stats_all.subspan(n * kStatsBytes, kStatsBytes);
      // The bench holds no link-combo partners.
      if (present(view_of(status))) clear_partner(view_of(stats));
      ap::store_member_records(bench, i, status, stats);
    }
  }
  fld::install_party_data(kept_header, kept_inventory, kept_status, kept_stats);
  fld::install_bench_records(bench_was_installed ? &kept_bench : nullptr);
}

void BenchOrderPage::draw_member_boxes() {
  for (int i = 0; i < kPartyPlaces; ++i) draw_order_member_box(i, party_box_slot(i, bench_view));
}

int BenchOrderPage::place_slot(int place) const { return party_place_slot(place, bench_view); }

int BenchOrderPage::picked_source() const { return picked_slot; }

void BenchOrderPage::on_confirm(int value) {
  if (state == kOrderBrowsing) picked_slot = place_slot(page_cursor);
  PartyOrderPage::on_confirm(value);
}

bool BenchOrderPage::swap_allowed(int picked, int target) {
  const bool picked_bench = picked >= fld::kBenchFirstSlot;
  const bool target_bench = target >= fld::kBenchFirstSlot;
  // Only a swap between the bench and the rest is the Archipelago rules' business.
  if (picked_bench == target_bench) return true;
  // The party slot's own member word goes to the rules, so a member set aside (a negated word) is told from an
  // empty slot; the bench place gives its member, 0 when empty.
  const int leaving = fld::status_record_of(picked_bench ? target : picked).s16(fld::member::kWord0);
  const int coming = fld::select_member_id(picked_bench ? picked : target);
  return party_bench_rules().swap(leaving, coming).empty();
}

void BenchOrderPage::after_pick() {
  if (cursor != nullptr) cursor->cursor_flags = static_cast<std::uint16_t>(cursor->cursor_flags | kCursorActive);
  picked_slot = -1;
}

void BenchOrderPage::on_pressed(std::uint32_t pressed) {
  if (!page_button_pressed(pressed)) return;
  bench_view = 1 - bench_view;
  draw_member_boxes();
  if (state == kOrderPicked && set_aside != nullptr) {
    // The set-aside cursor shows on the picked place only while that place is on screen.
    if (slot_shown(picked_slot, bench_view)) {
      set_aside->cursor_flags = static_cast<std::uint16_t>(set_aside->cursor_flags | kCursorActive);
    } else {
      set_aside->cursor_flags = static_cast<std::uint16_t>(set_aside->cursor_flags & ~kCursorActive);
    }
  }
  sound = kSoundMove;
  input_delay = kSideInputDelay;
}

void BenchOrderPage::draw_title() {
  draw_bench_title(*this, bench_view, bench_order_note(picked_slot, bench_view, party_bench_rules().split_now()));
}

// ---- Page handler ----

void party_order_page_handler(MenuPages& pages) {
  switch (pages.phase) {
    case kPagePhaseEnter: {
      pages.note_page();
      PartyOrderPage* page = party_bench_rules().enabled() ? new BenchOrderPage() : new PartyOrderPage();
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
