// Page 8 of the camp menu, the tactics page: each member's battle order chosen in an orders dialog; its bench
// variant with the page-button switch between the reserve and the bench; the layout, place table and bench title
// line that the party order pages (page 9) share with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "game/field/party/party_records.h"
#include "game/menu/framework/dialog.h"

namespace kv::game::menu {

struct MenuPages;
class TextBox;
class TitledBox;
class Cursor;

// ---- Numbers ----

/// The tactics page's number in the page machine.
inline constexpr int kTacticsPage = 8;
/// The menu program file whose image holds the tables (and the party order texts) of pages 8-10.
inline constexpr std::int32_t kPartyPagesFile = 3018;
/// The place table: the party slot (0-7) shown at each cursor position 0-7 (bytes).
inline constexpr std::uint32_t kPlaceTable = 0x800808e0u;
/// The order-name sets: byte at this address + character id is the set k (order o is string 6k + o of group 4).
inline constexpr std::uint32_t kOrderNameSets = 0x800808e7u;
/// Places (cursor positions) and member boxes of pages 8 and 9.
inline constexpr int kPartyPlaces = 8;
/// Places shown in the left column (the front slots).
inline constexpr int kPartyFrontPlaces = 4;

/// Stats record bytes of the battle order.
inline constexpr std::size_t kStatsOrder = 56;      // the order 0-5
inline constexpr std::size_t kStatsKeptOrder = 57;  // the order kept before order 5 was chosen
/// Orders of one member, and the order that keeps the previous one.
inline constexpr int kOrderCount = 6;
inline constexpr int kOrderKeepsPrevious = 5;

/// Game header bytes of the two page-button words.
inline constexpr std::size_t kHeaderPageButtonA = 8;
inline constexpr std::size_t kHeaderPageButtonB = 10;

/// Layout shared by pages 8 and 9: member boxes of 156 x 50 in two columns of four, and the grid cursor over them.
inline constexpr int kPartyBoxW = 156;
inline constexpr int kPartyBoxH = 50;
inline constexpr int kPartyCursorX = 0;
inline constexpr int kPartyCursorY = 32;

/// The tag under which a tactics page waits for its orders dialog.
inline constexpr int kOrdersTag = 1;

/// Bench views: the reserve slots 4-7, or the bench slots 8-11, beside the front slots.
inline constexpr int kBenchViewReserve = 0;
inline constexpr int kBenchViewBench = 1;

// ---- The Archipelago bench rules ----

/// The Archipelago hooks pages 8 and 9 ask, as one record so that a test can stand in for a seed.
struct PartyBenchRules {
  bool (*enabled)();                             // ap_bench_enabled
  std::span<std::uint8_t> (*bench)();            // ap_bench: four places of 304 bytes, or empty
  std::string (*swap)(int leaving, int coming);  // party_order_swap: empty allows the swap
  bool (*split_now)();                           // ap_party_split_now
  void (*closed)();                              // party_order_closed
};
/// The rules in force: the Archipelago hooks unless a test installed others.
const PartyBenchRules& party_bench_rules();
/// Installs other rules (null puts the Archipelago hooks back); the record must outlive its use.
void set_party_bench_rules(const PartyBenchRules* rules);

// ---- Plain decisions ----

/// The place-table byte of a cursor position (0 when the table or the position is missing); with the bench
/// view a value of 4 or more names bench slot value + 4.
int party_place_slot(int cursor, int bench_view);
/// The party slot member box `box` (0-7) shows: box itself, or box + 4 for boxes 4-7 in the bench view.
int party_box_slot(int box, int bench_view);
/// The order-name set k of a character (0 when the table is missing).
int order_name_set(int character_id);
/// Stores order `order` in a stats record: choosing 5 when the order is not already 5 first keeps the current
/// order in +57.
void store_member_order(field::MemberStats stats, int order);
/// The name of a page-button word: a single set bit names its button ("L2", "R2", ... "Lt"); anything else "?".
std::string_view pad_button_name(std::uint16_t word);
/// The bench title text: the names of the two page-button words, "/", ": " and "Bench 9-12" (view 1) or
/// "Reserve 5-8".
std::string bench_title_text(int bench_view);
/// Whether the newly pressed word holds a bit of either page-button word.
bool page_button_pressed(std::uint32_t pressed);

// ---- Shared layout ----

/// Makes the eight member boxes of pages 8 and 9 (frame style 0), box i at x 0 (i < 4) or 156, y 50 x (i mod 4).
void make_party_member_boxes(std::array<TextBox*, kPartyPlaces>& boxes);
/// The grid cursor of pages 8 and 9 (2 x 4 at (x, y), steps 156 and 50, absolute) bound to the index.
void make_party_grid_cursor(Cursor* cursor, std::int16_t* index, int x, int y);
/// The bench title of pages 8 and 9: the page title, the pulse set to the button guide, then the title text at
/// (164, 4) without a note, else at (164, 0) with the note at (164, 8).
void draw_bench_title(Panel& panel, int bench_view, std::string_view note);

// ---- The pages ----

/// The tactics page over the eight party slots.
class TacticsPage : public Panel {
 public:
  /// Header box, the eight member boxes drawn and the grid cursor (called once by the page handler).
  void build();
  /// Slot 10: the orders dialog closed with a value: the member boxes are drawn again.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 13: opens the orders dialog for the slot under the cursor (nothing for an empty slot).
  void on_confirm(int value) override;

  /// Draws the eight member boxes (box i for slot i) and selects the current member again.
  virtual void draw_member_boxes();
  /// The slot of the cursor's place.
  virtual int cursor_slot() const;
  /// One member box of the tactics pages for a slot.
  void draw_member_box(int box, int slot);

  // Fields after the Panel fields, in order.
  std::int16_t page_cursor = 0;
  std::array<TextBox*, kPartyPlaces> member_boxes{};
};

/// The tactics page with the bench: boxes 4-7 show the reserve or the bench, switched with the page buttons.
class BenchTacticsPage : public TacticsPage {
 public:
  /// Slot 18: a page button switches the bench view.
  void on_pressed(std::uint32_t pressed) override;
  /// Slot 22: draw_bench_title with the bench view and no note.
  void draw_title() override;
  /// Boxes 0-3 for slots 0-3, boxes 4-7 for slots 4-7 or 8-11.
  void draw_member_boxes() override;
  /// The place's slot with the bench view.
  int cursor_slot() const override;

  std::int32_t bench_view = kBenchViewReserve;
};

/// The dialog that lists the six orders of one member.
class OrdersDialog : public Dialog {
 public:
  /// The titled box of 224 x 120, centred (style 1), with the title string.
  OrdersDialog();
  /// Makes slot t the current member and lists its orders with the cursor on its current order.
  void open(int slot);
  /// Slot 13: stores the order and closes with value 0.
  void on_confirm(int value) override;

  std::int16_t order = 0;    // the cursor
  TitledBox* box = nullptr;  // a child in children
  std::int32_t slot = 0;     // the member's slot
};

/// The page handler of page 8: phase 1 builds (TacticsPage, or BenchTacticsPage with the bench option) and pushes
/// it; phases 2 and 3 go back.
void tactics_page_handler(MenuPages& pages);

}  // namespace kv::game::menu
