// Page 9 of the camp menu, the party order: two places picked one after the other change their members (status
// and stats records swap). Without the Archipelago bench it works on the eight party slots; with it the bench
// order page edits a working copy of twelve slots (party 0-7, bench 8-11) and writes it back when it closes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "game/field/party/party_records.h"
#include "game/menu/camp/tactics_page.h"
#include "game/menu/framework/menu_records.h"

namespace kv::game::menu {

struct MenuPages;
class TextBox;
class Cursor;

// ---- Numbers ----

/// The party order page's number in the page machine.
inline constexpr int kPartyOrderPage = 9;
/// Texts of file 3018 in a member box of the party order: the level line and the second line.
inline constexpr std::uint32_t kOrderTextLead = 0x80080488u;
inline constexpr std::uint32_t kOrderLevelTexts[] = {0x8008048cu, 0x80080494u};  // the last one formats the level
inline constexpr std::uint32_t kOrderSecondLine[] = {0x80080498u, 0x800804a0u, 0x800804a4u, 0x800804acu};
/// Game header byte of the leader slot (0-3).
inline constexpr std::size_t kHeaderLeaderSlot = 65;
/// The bytes of one member's status record and stats record (the combo moves cleared with the partner are in
/// menu_records.h).
inline constexpr std::size_t kStatusBytes = 96;
inline constexpr std::size_t kStatsBytes = 208;
/// The pick cursor: 2 x 4 at (8, 32).
inline constexpr int kPickCursorX = 8;
inline constexpr int kPickCursorY = 32;
/// Page states.
inline constexpr std::int16_t kOrderBrowsing = 0;
inline constexpr std::int16_t kOrderPicked = 1;

// ---- Plain decisions ----

/// Exchanges the status and stats records of two slots as the accessors reach them (party 0-7, bench 8-11
/// while a bench table is installed); nothing when either slot has no record.
void swap_member_records(int a, int b);
/// Whether a front slot 0-3 holds a present member able to act (condition bits 0-2 clear).
bool front_member_able();
/// Clears a stats record's partner byte and combo moves (+59, +206, +207).
void clear_partner(field::MemberStats stats);
/// The first slot 0-7 holding a present member, or -1.
int first_present_slot();
/// The bench order page's title note: "Held: " and the held member's name while a picked slot above 3 is not
/// among the shown slots ("Held: (empty)" for an empty slot), else "Bench locked" while the party is split,
/// else empty.
std::string bench_order_note(int picked_slot, int bench_view, bool split_now);
/// Whether a slot is shown in the bench view (slots 0-3 always, 4-7 in the reserve view, 8-11 in the bench view).
bool slot_shown(int slot, int bench_view);

// ---- The pages ----

/// The party order page over the eight party slots.
class PartyOrderPage : public Panel {
 public:
  /// The end of the party order (unless a derived page carried it out already).
  ~PartyOrderPage() override;

  /// Header box, member slot and front ids remembered, member boxes drawn and the grid cursor (called once by
  /// the page handler, after the bench page installed its working copy).
  void build();
  /// Slot 13: pick (state 0), then swap (state 1).
  void on_confirm(int value) override;
  /// Slot 14: drops a pick (state 1), or closes the page (state 0); cancel sound.
  void on_cancel(int value) override;

  /// Draws the eight member boxes (box i for slot i).
  virtual void draw_member_boxes();
  /// The slot of a place (cursor position).
  virtual int place_slot(int place) const;
  /// One member box of the party order for a slot.
  void draw_order_member_box(int box, int slot);

  // Fields after the Panel fields, in order.
  std::int16_t page_cursor = 0;
  std::array<TextBox*, kPartyPlaces> member_boxes{};
  std::array<std::int16_t, field::kPartyFrontSlots> front_ids{};
  Cursor* set_aside = nullptr;  // the panel's cursor while a place is picked
  std::int16_t state = kOrderBrowsing;
  std::int16_t moving_index = 0;  // bound to the target cursor
  std::int32_t opening_slot = 0;  // the member slot at opening

 protected:
  /// Steps 1 and 3-6 of the end of the party order, with the bench page's write-back between steps 1 and 3.
  void end_party_order();
  /// The bench page's part of the end (step 2); nothing here.
  virtual void write_back() {}
  /// Whether the swap between the picked place and the target may go on (the bench rules); true here.
  virtual bool swap_allowed(int picked, int target);
  /// After a swap or a dropped pick: the page's own state back to browsing.
  virtual void after_pick() {}
  /// The slot of the picked place.
  virtual int picked_source() const;
  bool ended_ = false;
};

/// The bench order page: a working copy of twelve slots, the reserve or the bench shown beside the front.
class BenchOrderPage : public PartyOrderPage {
 public:
  /// Remembers the installed blocks and bench table, fills the working copy and installs it.
  BenchOrderPage();
  /// The end of the party order with the write-back of the working copy.
  ~BenchOrderPage() override;

  /// Slot 13: as the party order page, remembering the picked slot and asking the bench rules.
  void on_confirm(int value) override;
  /// Slot 18: a page button switches the bench view.
  void on_pressed(std::uint32_t pressed) override;
  /// Slot 22: the bench title with the held-member note.
  void draw_title() override;
  /// Boxes 0-3 for slots 0-3, boxes 4-7 for slots 4-7 or 8-11.
  void draw_member_boxes() override;
  /// The place's slot with the bench view.
  int place_slot(int place) const override;

  std::int32_t bench_view = kBenchViewReserve;
  std::int32_t picked_slot = -1;
  std::array<std::uint8_t, kStatusBytes * field::kPartySlotsWithBench> work_status{};  // slot n at n x 96
  std::array<std::uint8_t, kStatsBytes * field::kPartySlotsWithBench> work_stats{};    // slot n at n x 208
  field::BlockView kept_header;
  field::BlockView kept_inventory;
  field::BlockView kept_status;
  field::BlockView kept_stats;
  field::BenchRecords kept_bench;
  bool bench_was_installed = false;

 protected:
  void write_back() override;
  bool swap_allowed(int picked, int target) override;
  void after_pick() override;
  int picked_source() const override;
};

/// The page handler of page 9: phase 1 builds (PartyOrderPage, or BenchOrderPage with the bench option) and
/// pushes it; phases 2 and 3 go back.
void party_order_page_handler(MenuPages& pages);

}  // namespace kv::game::menu
