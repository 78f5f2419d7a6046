// Camp-menu page 15, item creation by a member's specialty: the page handler, the specialty table and the eleven
// creation variants built on CreationPage (their candidate lists, success draws and products).
#pragma once

#include <cstdint>
#include <optional>

#include "game/menu/camp/creation_page.h"

namespace kv::game::menu {

struct MenuPages;

// ---- Numbers ----

/// A tool bonus: owning the bonus item adds this to the success bonus.
inline constexpr int kCreationToolBonus = 20;
/// Most redraws of the repeat loops of Creation6 and Cooking; past it the attempt makes nothing (one-time
/// report), as the disc tables offered no fitting candidate.
inline constexpr int kCreationRedrawLimit = 1000;
/// The MP that Creation14's confirmation takes.
inline constexpr int kCreation14Mp = 4;

// ---- The specialty table ----

/// One row of the page-15 table: the specialty id and what the handler sets on its page.
struct CreationVariantRow {
  int specialty = 0;
  const CreationDescriptor* descriptor = nullptr;
  std::int16_t tool_item = 0;
  std::int16_t sound_id = 0;
  std::int16_t layout = 0;
  std::int16_t variation_on = 1;
};

/// The table row of a specialty id, or nothing when the id has no page.
[[nodiscard]] std::optional<CreationVariantRow> creation_variant_row(int specialty);
/// Builds the page of a specialty id with its table row applied; null for an id not in the table.
[[nodiscard]] CreationPage* make_creation_variant(int specialty);
/// The page-15 handler: phase 1 builds and pushes the specialty's page (an unknown id is reported once and the
/// machine goes back); phases 2 and 3 go back.
void creation_page_handler(MenuPages& pages);

// ---- Shared rules ----

/// kCreationToolBonus when the player owns `item`, else 0.
[[nodiscard]] int creation_tool_bonus(int item);
/// draw (m - 1) over a list of `entries` values (m = entries + 1 with the terminator); 0 without a draw when
/// the list is empty.
[[nodiscard]] int creation_pick(int entries);
/// The "rare" pick of Creation7 and Creation17: one more than the position of the last owned entry (j, 0 when
/// none), then draw (min (j + 1, n)); 0 without a draw when the list is empty.
[[nodiscard]] int creation_pick_owned(int entries, const std::uint16_t* list);
/// The success test: a draw below 100 compared with `threshold`.
[[nodiscard]] bool creation_draw_below(int threshold);

// ---- The variants (slot overrides only) ----

/// Specialty 1: items 1 and 43, tiered product lists.
class Creation1 : public CreationPage {
 public:
  Creation1();
  void list_first() override;
  void roll() override;
};

/// Specialty 5: turns a variant item back into its base item.
class Creation5 : public CreationPage {
 public:
  Creation5();
  void list_first() override;
  void roll() override;
  /// Converts as many of the variant's stack as fit into the base item; the rest stays in the variant's stack.
  void make_item() override;
  /// A success needs room for one unit of the base item; a failure stores nothing.
  [[nodiscard]] bool product_fits() const override;
};

/// Specialty 6: one material and a per-character draw of its eight products.
class Creation6 : public CreationPage {
 public:
  Creation6();
  void list_first() override;
  void roll() override;
};

/// Specialty 7: products chosen by a skill of level 5 or more (the skill is not consumed).
class Creation7 : public CreationPage {
 public:
  Creation7();
  void render_row(TextBox& box, int ring_row, int item) override;
  void list_first() override;
  void roll() override;
  void show_choice(int item) override;
};

/// Specialty 10: two of the items 220 to 225.
class Creation10 : public CreationPage {
 public:
  Creation10();
  void list_first() override;
  void list_second() override;
  void roll() override;
};

/// Specialty 13: products by level, owned or not; only the tool is consumed.
class Creation13 : public CreationPage {
 public:
  Creation13();
  void render_row(TextBox& box, int ring_row, int item) override;
  void list_first() override;
  void roll() override;
  void make_item() override;
  /// The chosen product is not consumed.
  [[nodiscard]] bool product_fits() const override;
};

/// Specialty 14: no materials, 4 MP a try, products by the script globals' area bytes.
class Creation14 : public CreationPage {
 public:
  Creation14();
  void on_confirm(int value) override;
  void show_prompt() override;
  void roll() override;
  void draw_materials() override;
};

/// Specialty 16: duplicates an item with a creation value (field 43); only the tool is consumed.
class Creation16 : public CreationPage {
 public:
  Creation16();
  void list_first() override;
  void list_second() override;
  void roll() override;
  void make_item() override;
  /// Neither choice is consumed.
  [[nodiscard]] bool product_fits() const override;
};

/// Specialty 17: item 456 and a product list (rare lists for characters 6 and 9).
class Creation17 : public CreationPage {
 public:
  Creation17();
  void list_first() override;
  void roll() override;
};

/// Specialty 4 (files 2990/2991): a material and an additive, quality rows and recipes by character.
class Customize : public CreationPage {
 public:
  Customize();
  void list_first() override;
  void list_second() override;
  void roll() override;
};

/// Specialty 11 (files 2990/2991): cooking, with the timed cooking event's score.
class Cooking : public CreationPage {
 public:
  Cooking();
  /// The base tick; in the timed event, closes the page when the timer ran out at the list or the prompt.
  void tick() override;
  /// In the timed event, moves the cooking score first; then the base finish.
  void finish() override;
  void list_first() override;
  void roll() override;
};

}  // namespace kv::game::menu
