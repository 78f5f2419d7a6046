// Camp-menu page 16, the party-wide super specialties: the page handler, the SuperPage layer over CreationPage
// and its eight pages (four make items, four offer a short choice over story flags, a song or a voice clip).
#pragma once

#include <cstdint>

#include "game/menu/camp/creation_page.h"
#include "game/menu/framework/window_list.h"

namespace kv::game::menu {

struct MenuPages;

// ---- Numbers ----

/// Super-specialty ids with a page.
inline constexpr int kSuperFirst = 1;
inline constexpr int kSuperLast = 8;

// ---- Story flags (flag n: bit n mod 8 of byte n / 8 of the field's flag bits) ----

/// Whether story flag n is set (false without flag bits or outside them).
[[nodiscard]] bool story_flag(int n);
/// Sets or clears story flag n (nothing without flag bits or outside them).
void set_story_flag(int n, bool on);

// ---- The page handler ----

/// Builds the page of a super-specialty id (1 to 8) with its table values; null for another id.
[[nodiscard]] CreationPage* make_super_page(int id);
/// The page-16 handler: phase 1 builds and pushes the session's super specialty's page (another id goes
/// back); phase 2 goes back; phase 3 ends the camp menu (go_to 20).
void super_specialty_page_handler(MenuPages& pages);

// ---- The pages ----

/// The layer of every super page: all party members in the member box, the current member alone in the list,
/// no failure message and no talent discovery, the super help and materials texts.
class SuperPage : public CreationPage {
 public:
  SuperPage();
  void draw_member_header() override;
  void build_member_list() override;
  void show_failure() override;
  void try_learn() override;
  void draw_help() override;
  void draw_materials() override;
};

/// Super 1: two of the items 279 to 284; a rare draw gives item 417.
class Super1 : public SuperPage {
 public:
  Super1();
  void list_first() override;
  void list_second() override;
  void roll() override;
};

/// A choice page: no lists, the page opens at its prompt with `rows` lines of string table `table`.
class SuperChoicePage : public SuperPage {
 public:
  SuperChoicePage() = default;
  /// Examines the candidate items of `list` (1 and 2, or only 1) and shows the choice lines; phase 5.
  void begin_first_list() override;
  /// Writes the choice lines into the right box (the subclass's table).
  virtual void write_choices() = 0;
  /// The number of choice lines.
  virtual int choice_rows() const = 0;
  /// How many candidate items begin_first_list examines.
  virtual int examined_items() const { return 2; }
};

/// Super 2: a special song, when four of the items 45-52 are owned and eight of the story flags 47-62 set.
class Super2 : public SuperChoicePage {
 public:
  Super2();
  ~Super2() override;
  void tick() override;
  void write_choices() override;
  int choice_rows() const override { return 1; }
  void start_animation() override;
  bool attempt() override;

  BgLoadClient song_loader;
  std::int16_t load_entry = 0;  // the remembered background read (0: none)
  std::int16_t message = 0;
};

/// Super 3: a two-way switch of story flag 37.
class Super3 : public SuperChoicePage {
 public:
  Super3();
  void on_confirm(int value) override;
  void write_choices() override;
  int choice_rows() const override { return 2; }
  void start_animation() override;
  void draw_help() override;
};

/// Super 4: a voice clip that, on success, ends the camp menu.
class Super4 : public SuperChoicePage {
 public:
  Super4();
  ~Super4() override;
  void tick() override;
  void write_choices() override;
  int choice_rows() const override { return 1; }
  int examined_items() const override { return 1; }
  void start_animation() override;
  void end_cycle() override;
  bool attempt() override;
  /// Whether the page may be used now: story flags 12 and 14 clear and the script global byte 104 set.
  [[nodiscard]] static bool usable();

  BgLoadClient clip_loader;
  std::int16_t load_entry = 0;  // the remembered read (positive while loading, negative while the clip plays)
  std::int16_t channel = 0;     // the clip's effect channel
};

/// Super 5: a character as the first choice; products by character, a rare table.
class Super5 : public SuperPage {
 public:
  Super5();
  void render_row(TextBox& box, int ring_row, int item) override;
  void list_first() override;
  void roll() override;
  void show_choice(int item) override;
};

/// Super 6: a three-way choice over story flags 735 and 736.
class Super6 : public SuperChoicePage {
 public:
  Super6();
  void on_confirm(int value) override;
  void write_choices() override;
  int choice_rows() const override { return 3; }
  void start_animation() override;
  void draw_help() override;

  std::int32_t result = 0;
};

/// Super 7: items of a list, products by whether item 459 is owned.
class Super7 : public SuperPage {
 public:
  Super7();
  void list_first() override;
  void roll() override;
};

/// Super 8: no materials; may lower a learn mark; a product list.
class Super8 : public SuperPage {
 public:
  Super8();
  void roll() override;
};

}  // namespace kv::game::menu
