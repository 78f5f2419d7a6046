// Menu page 5, the skills page: the current member's 46 field skills with level and raise cost, raising a skill
// for skill points, switching skills 33-46 on and off, the specialty list with its detail dialogs, and the
// notice that announces every specialty and super specialty a raise created or levelled up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "game/menu/framework/dialog.h"

namespace kv::game::menu {

struct MenuPages;
class TextBox;
class TitledBox;

// ---- Numbers ----

/// The skills page's number in the page machine.
inline constexpr int kSkillsPage = 5;
/// Field skills 1-46; skills from 33 on can be switched off; level 10 is the top.
inline constexpr int kFieldSkillCount = 46;
inline constexpr int kSkillPlaces = 48;
inline constexpr int kSwitchableSkillFirst = 33;
inline constexpr int kSkillLevelTop = 10;
/// Specialties 1-17 and super specialties 1-8 that the page lists and announces.
inline constexpr int kSpecialtyCount = 17;
inline constexpr int kSuperSpecialtyCount = 8;
inline constexpr int kSpecialtyListEntries = 26;
/// The skill whose level lowers every raise cost by twice itself.
inline constexpr int kSkillCheaperRaises = 11;

/// The page's menu file and the console addresses of its texts and cost table.
inline constexpr std::int32_t kSkillsMenuFile = 3014;
inline constexpr std::uint32_t kSkillCostTable = 0x80080F92u;  // + 10 x skill + level
inline constexpr std::uint32_t kSkillColumnHeader = 0x80080AC0u;
inline constexpr std::uint32_t kSkillPointsLabelA = 0x80080AB0u;
inline constexpr std::uint32_t kSkillPointsLabelB = 0x80080ABCu;
/// Stats-record i16 of the member's skill points.
inline constexpr std::size_t kSkillPointsOffset = 26;

/// Child tags.
inline constexpr int kSkillsTagSpecialtyList = 1;
/// The inventory-full notice of a raise whose prize would not fit.
inline constexpr int kSkillsTagInventoryFull = 3;
inline constexpr int kSpecialtyTagDetail = 1;
inline constexpr int kSpecialtyTagSuper = 2;
inline constexpr int kSpecialtyTagTalents = 3;
inline constexpr int kRaiseNoticeTagMessage = 1;

// ---- Page decisions (plain functions over the current member) ----

/// The raise cost of skill `skill` at level `level` (0-9): the cost-table byte less twice the member's level of
/// skill 11, at least 1; 0 for level 10 or more (no cost) and for a skill outside 1-46.
int skill_raise_cost(int skill, int level);
/// Whether the current member can raise the skill now: a field skill below the top level and enough points.
bool skill_raise_allowed(int skill);
/// Raises skill `skill` of the current member by one when it is below 10 and the skill points cover the cost:
/// takes the points and writes the new level (a switched-off skill stays off). True when it rose.
bool skill_raise(int skill);
/// Switches skill `skill` (33-46) with a non-zero level byte off or on; false (nothing) for any other.
bool skill_toggle(int skill);
/// Whether the current member knows skill `skill` or has a level in it (the page lists it).
bool skill_listed(int skill);
/// The current member's skill points (0 without a stats record).
int skill_points();

/// The specialty and super specialty levels a raise may change (index k - 1 for number k).
struct SpecialtyLevels {
  std::array<std::int32_t, kSpecialtyCount> specialty{};
  std::array<std::int32_t, kSuperSpecialtyCount> super_specialty{};
};
/// The current member's specialty levels 1-17 and the party's super specialty levels 1-8.
SpecialtyLevels specialty_levels_now();

/// One announcement of a raise: message 0 new specialty, 1 specialty level up, 2 new super specialty, 3 super
/// specialty level up; `number` the specialty or super specialty, `level` the new level.
struct RaiseMessage {
  int message = -1;
  int number = 0;
  int level = 0;
};
/// Finds the next specialty (or, with `supers`, super specialty) in id order whose level changed to a level
/// other than 0, copies the new value into `before` and returns it; message -1 when none remains.
RaiseMessage next_raise_message(SpecialtyLevels& before, const SpecialtyLevels& after, bool supers);

// ---- The page and its dialogs ----

/// Page 5's handler: phase 1 notes the page, builds it and pushes it; phases 2 and 3 go back.
void skills_page_handler(MenuPages& pages);

/// The skills page: the list of places, two per row, with the cursor on one of them.
class SkillsPage : public Panel {
 public:
  /// Builds the page: boxes, member header, details box, list box, the list; guide bits 0x0207.
  SkillsPage();
  ~SkillsPage() override;

  void render_row(TextBox& box, int ring_row, int item) override;
  void child_closed(int tag, int close_kind, int result) override;
  void cursor_moved(int value) override;
  void on_confirm(int value) override;
  void on_third_button(int value) override;
  void on_fourth_button(int value) override;
  void member_changed() override;
  void draw_member_header() override;

  /// Clears and refills the places and the list box for the current member; cursor 0.
  void build_list();
  /// Shows the description of the place under the cursor in the details box.
  void describe();

  std::int16_t cursor_place = 0;
  TextBox* list_box = nullptr;
  /// Place i holds skill i + 1 when it is listed, else 0.
  std::array<std::int16_t, kSkillPlaces> places{};
};

/// The specialty list: every specialty and super specialty the member's skills touch.
class SpecialtyList : public Dialog {
 public:
  struct Entry {
    std::int16_t specialty = 0;
    std::int16_t super_specialty = 0;
    std::int16_t fulfilled = 0;
    std::int16_t required = 0;
  };

  explicit SpecialtyList(SkillsPage& page);
  ~SpecialtyList() override;

  void render_row(TextBox& box, int ring_row, int item) override;
  void child_closed(int tag, int close_kind, int result) override;
  void cursor_moved(int value) override;
  void on_confirm(int value) override;
  void on_third_button(int value) override;

  std::int16_t cursor_entry = 0;
  SkillsPage* owner = nullptr;
  TextBox* details = nullptr;
  std::array<Entry, kSpecialtyListEntries> entries{};
  std::int16_t count = 0;
  std::int16_t saved_slot = 0;
  TitledBox* box = nullptr;
};

/// The detail dialog of one complete specialty.
class SpecialtyDetail : public Dialog {
 public:
  explicit SpecialtyDetail(int specialty);
  ~SpecialtyDetail() override;
  void on_confirm(int value) override;

  std::int16_t cursor_cell = 0;
  std::int32_t specialty = 0;
  TitledBox* box = nullptr;
};

/// The detail dialog of one super specialty over the party's members.
class SuperDetail : public Dialog {
 public:
  SuperDetail(SkillsPage& page, int super_specialty);
  ~SuperDetail() override;
  void cursor_moved(int value) override;
  void on_confirm(int value) override;
  /// Redraws the dialog for the selected member.
  void refresh();

  std::int16_t cursor_slot = 0;
  std::int32_t super_specialty = 0;
  TextBox* members = nullptr;
  TitledBox* box = nullptr;
};

/// The notice after a raise: one message dialog per specialty and super specialty that changed.
class RaiseNotice : public ConfirmDialog {
 public:
  RaiseNotice();
  ~RaiseNotice() override;
  void tick() override;
  void child_closed(int tag, int close_kind, int result) override;

  SpecialtyLevels before;
  SpecialtyLevels after;
  std::int32_t state = 0;
  std::int32_t last_state = -1;
};

}  // namespace kv::game::menu
