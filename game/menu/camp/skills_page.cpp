// Menu page 5, the skills page: the skill list with levels and raise costs, raising and switching skills, the
// specialty list with its two detail dialogs and the notice that announces what a raise created.
//
// Index: Page decisions · Texts · SkillsPage · SpecialtyList · SpecialtyDetail · SuperDetail · RaiseNotice ·
// Page handler
#include "game/menu/camp/skills_page.h"

#include <algorithm>
#include <span>

#include "disc/glyphs.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/item_use.h"
#include "game/menu/camp/status_page.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"

namespace kv::game::menu {

namespace f = kv::game::field;

namespace {

// Page text lists (of the page's own string table).
constexpr int kListNumbers = 0;
// String lists of the page's table, passed to set_text_attr to choose the list that the following
// string numbers count in. Several ids here are stored from 1 while strings count from 0, so most
// lookups subtract 1.
constexpr int kListPage = 1;
constexpr int kListSkillNames = 6;
constexpr int kListSpecialtyNames = 7;
constexpr int kListSuperNames = 8;
constexpr int kListSkillTexts = 9;
constexpr int kListSpecialtyTexts = 10;
constexpr int kListSuperTexts = 11;
constexpr int kListRaiseMessages = 12;
constexpr int kListDialogTexts = 13;
constexpr int kListHeaders = 15;
/// String of the number list that shows "no cost" for a skill at the top level.
constexpr int kStringTopLevel = 12;

// Layout of the list and its rows.
constexpr int kSkillRows = 23;
// The list shows six of its rows at a time, with two skills on each row; the rows outside this
// window are reached by scrolling.
constexpr int kListVisibleRows = 6;
constexpr int kSkillRowWidth = 284;
constexpr int kListOriginX = 16;
constexpr int kListOriginY = 22;
// Offsets within a row: the second column begins 150 to the right of the first, and level and cost
// are placed relative to their own column. In column 1 the level is therefore drawn at 150 + 90 =
// 240 and the cost at 150 + 115 = 265.
constexpr int kColumnStep = 150;
constexpr int kSkillLevelX = 90;
constexpr int kCostX = 115;
/// Fields of the language layout table (numbered from 0) for the column headers: the flag that picks string 0
/// of list 15 over the console text, and the two header x positions.
constexpr std::size_t kLayoutHeaderFlag = 14;
constexpr std::size_t kLayoutHeaderX0 = 15;
constexpr std::size_t kLayoutHeaderX1 = 16;
constexpr int kHeaderTextY = 8;
/// The layout table's x of the specialty detail's second column header.
constexpr std::size_t kLayoutDetailHeaderX = 13;
// This value already contains the kGuideSwitch bit; describe() then sets or clears that bit for
// the skill under the cursor and leaves the other bits alone.
constexpr std::uint16_t kGuidePage = 0x0207;
constexpr std::uint16_t kGuideSpecialtyList = 0x0102;

/// Button guide bit 2 (value 4): the fourth button switches the skill under the cursor.
constexpr std::uint16_t kGuideSwitch = 0x0004;

std::span<const std::uint8_t> page_bytes(std::uint32_t address) { return menu_file_span(kSkillsMenuFile, address); }

/// The signed level byte of skill `skill` of the current member.
int level_byte(int skill) { return f::current_stats().s8(f::member::kSkillLevels + static_cast<std::size_t>(skill)); }

// Range test with both ends included. It looks only at the skill number; callers must also check
// that the level byte is not 0, because a zero has no sign to flip.
bool switchable(int skill) { return skill >= kSwitchableSkillFirst && skill <= kFieldSkillCount; }

// ---- Texts ----

/// A console text of the page's menu file as a sprite entry of the box at its pen.
void add_console_text(TextBox& box, std::span<const std::uint8_t> text) {
  // Empty text means there is nothing to show, so the box and its pen are left as they are.
  if (text.empty()) return;
  std::array<std::uint8_t, kHookedTextBytes> codes{};
  menu_text_glyph_codes(box.text_sprites().string_table(), text, codes);
  box.add_sprite_text(codes.data());
}

/// Renders a two-digit number into the current item at pen x.
void render_number_at(TextSprites& sprites, int x, int mode, int value) {
  sprites.set_pen_x(x);
  sprites.set_mode(mode);
  sprites.render_number(value);
}

/// Replaces the widget's cursor groups by one grid (a scrolling grid over the box when `box` has a list).
void replace_grid(Widget& widget, std::int16_t* bound, int columns, int rows, int x, int y, int w, int h,
                  TextBox* box) {
  // All old groups are dropped and the current group goes back to 0, so the cursor cannot keep
  // pointing at a group that no longer exists. The new grid keeps the pointer `bound`, so callers
  // pass a field that lives as long as the widget.
  if (widget.cursor == nullptr) return;
  for (auto& group : widget.cursor->groups) group.reset();
  widget.cursor->current_group = 0;
  make_grid_cursor_group(widget.cursor, bound, box != nullptr && box->list ? kGridScroll : 0, columns, rows, x, y, w, h,
                         box);
}

/// Starts the box's rows again (the cursor's render-all flag makes the list render every ring row).
void redraw_rows(Widget& widget) {
  // Rows are not drawn here. The flag only asks for it, so callers change the levels or places
  // first and render_row picks up the new values later.
  if (widget.cursor != nullptr) widget.cursor->cursor_flags |= kCursorRenderAll;
}

}  // namespace

// ---- Page decisions ----

int skill_points() { return f::current_stats().s16(kSkillPointsOffset); }

// Costs lie in rows of ten bytes per skill, indexed by the current level: skill 2 at level 3 reads
// byte 23. Each level of kSkillCheaperRaises takes 2 off, but a raise costs at least 1: base 10
// with level 3 gives 4, base 5 gives 1. A skill number out of range or a level at the top returns
// 0, which means that no raise exists, not that it is free.
int skill_raise_cost(int skill, int level) {
  if (skill < 1 || skill > kFieldSkillCount || level < 0 || level >= kSkillLevelTop) return 0;
  const auto cost = page_bytes(kSkillCostTable + static_cast<std::uint32_t>(10 * skill + level));
  const int base = cost.empty() ? 0 : cost[0];
  return std::max(base - 2 * f::skill_level(kSkillCheaperRaises), 1);
}

// The level is tested against the top before the points are compared; this order matters because
// skill_raise_cost returns 0 at the top level, which any non-negative point balance would satisfy.
bool skill_raise_allowed(int skill) {
  const f::MemberStats stats = f::current_stats();
  if (!stats.valid() || skill < 1 || skill > kFieldSkillCount) return false;
  const int level = f::skill_level(skill);
  return level < kSkillLevelTop && skill_points() >= skill_raise_cost(skill, level);
}

// Spends the points and raises the level by one for the current member, or returns false with
// nothing changed. The cost is worked out before either value is written, since it depends on the
// old level. Effects of the new level are not run here; on_confirm does that afterwards and undoes
// both writes if they fail.
bool skill_raise(int skill) {
  if (!skill_raise_allowed(skill)) return false;
  const f::MemberStats stats = f::current_stats();
  const int level = f::skill_level(skill);
  const int cost = skill_raise_cost(skill, level);
  const int points = skill_points();
  // The subtraction cannot go below zero, because skill_raise_allowed has just compared the same
  // points with the same cost.
  stats.set_u16(kSkillPointsOffset, static_cast<std::uint32_t>(points - cost));
  // A switched-off skill keeps its negative byte: the complement of L is -(L + 1).
  f::set_skill_level(skill, level_byte(skill) < 0 ? ~level : level + 1);
  return true;
}

// On and off are stored as the sign of the level byte: 4 becomes -4 and a second call brings back
// 4, so the level itself is never lost. A byte of 0 is refused, because negating it would change
// nothing while the caller would report a switch.
bool skill_toggle(int skill) {
  if (!switchable(skill)) return false;
  const int byte = level_byte(skill);
  if (byte == 0) return false;
  f::set_skill_level(skill, -byte);
  return true;
}

// A skill that is not known is still listed once it has a level, so points already spent on it
// stay visible.
bool skill_listed(int skill) { return skill_known(skill) || f::skill_level(skill) != 0; }

// Takes a copy of the current member's levels, with number k stored at index k - 1. Two such
// copies, taken around a raise, are what next_raise_message compares; both must be taken with the
// same member selected.
SpecialtyLevels specialty_levels_now() {
  SpecialtyLevels levels;
  for (int k = 1; k <= kSpecialtyCount; ++k) levels.specialty[static_cast<std::size_t>(k - 1)] = f::specialty_level(k);
  for (int k = 1; k <= kSuperSpecialtyCount; ++k) {
    levels.super_specialty[static_cast<std::size_t>(k - 1)] = f::super_specialty_level(k);
  }
  return levels;
}

// Finds the first level that differs between the two copies, and copies it into `before`, so that
// repeated calls walk through the changes one by one and then return an empty message. If
// specialty 3 went from 0 to 1 and specialty 5 from 2 to 3, the calls give {0, 3, 1}, then {1, 5,
// 3}, then nothing. Levels that are now 0 are passed over without a message.
RaiseMessage next_raise_message(SpecialtyLevels& before, const SpecialtyLevels& after, bool supers) {
  if (!supers) {
    for (int k = 1; k <= kSpecialtyCount; ++k) {
      const auto i = static_cast<std::size_t>(k - 1);
      if (after.specialty[i] == before.specialty[i] || after.specialty[i] == 0) continue;
      const bool had = before.specialty[i] > 0;
      before.specialty[i] = after.specialty[i];
      return {had ? 1 : 0, k, after.specialty[i]};
    }
    return {};
  }
  // Same search for the super specialties, with message 2 for a new one and 3 for a higher level.
  // The numbers keep their parity: odd messages are the ones that also name the level.
  for (int k = 1; k <= kSuperSpecialtyCount; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    if (after.super_specialty[i] == before.super_specialty[i] || after.super_specialty[i] == 0) continue;
    const bool had = before.super_specialty[i] > 0;
    before.super_specialty[i] = after.super_specialty[i];
    return {had ? 3 : 2, k, after.super_specialty[i]};
  }
  return {};
}

// ---- SkillsPage ----

SkillsPage::SkillsPage() {
  MenuContext& ctx = menu_context();
  // The page's graphics and string tables are put in place before any box is made, since
  // everything drawn below takes its text and pictures from them.
  set_menu_offset_table(ctx.page_graphics);
  set_menu_string_tables(menu_table_record(1), menu_table_record(0));
  make_header_box(*this);
  make_member_box(0);
  draw_member_header();
  details_box = new TextBox();
  details_box->place(96, 8, 216, 80, 0);
  list_box = new TextBox();
  list_box->place(0, 88, 312, 112, 0);
  build_list();
  guide_bits = kGuidePage;
}

SkillsPage::~SkillsPage() = default;

// Rebuilds headers, places, list layout and cursor from the current member's data, and puts the
// cursor back on the first place. It does not update the details box, so a caller that changes the
// member calls describe() afterwards.
void SkillsPage::build_list() {
  if (list_box == nullptr) return;
  list_box->clear_text();
  list_box->set_text_attr(kListPage);
  TextSprites& sprites = list_box->text_sprites();
  sprites.default_mode = kModeLabel;
  // The column headers at the two x positions of the release's layout table: string 0 of list 15 where the
  // table's header flag is set, else the page's console text.
  const disc::LanguageUiTable& layout = disc::language_sprite_table(disc::release_language());
  // The same header is written once per column. In the string case the list is switched to
  // kListHeaders and back within each pass, so later text does not come from the wrong list.
  const bool header_string = layout.fields[kLayoutHeaderFlag] != 0;
  for (const std::size_t field : {kLayoutHeaderX0, kLayoutHeaderX1}) {
    list_box->pen_x = layout.fields[field];
    list_box->pen_y = kHeaderTextY;
    if (header_string) {
      list_box->set_text_attr(kListHeaders);
      list_box->add_string(0);
      list_box->set_text_attr(kListPage);
    } else {
      add_console_text(*list_box, page_bytes(kSkillColumnHeader));
    }
  }
  sprites.default_mode = kModeNormal;
  list_box->set_text_attr(kListSkillNames);
  // Each skill has a fixed place, number - 1, and an unlisted skill leaves a 0 there instead of
  // moving the others up. Skill 7 is at place 6, which is row 3, column 0. Readers of `places`
  // must treat 0 as an empty place.
  places.fill(0);
  for (int s = 1; s <= kFieldSkillCount; ++s) {
    if (skill_listed(s)) places[static_cast<std::size_t>(s - 1)] = static_cast<std::int16_t>(s);
  }
  list_box->set_list_layout(kSkillRows, kListVisibleRows, kSkillRowWidth, kRowStep, kListOriginX, kListOriginY);
  cursor_place = 0;
  // This has to follow set_list_layout, because replace_grid looks at the box's list to decide
  // whether the grid scrolls. The grid works on cursor_place, which was reset just before.
  replace_grid(*this, &cursor_place, 2, kListVisibleRows, 0, 26, kColumnStep, kRowStep, list_box);
  redraw_rows(*this);
}

// Draws the two skills of one row: row `item` holds places 2 * item and 2 * item + 1, so row 4
// shows places 8 and 9. Empty places are skipped, but the row is still finished, which leaves a
// gap the cursor can stand on.
void SkillsPage::render_row(TextBox& box, int ring_row, int item) {
  if (box.select_ring_row(ring_row) == nullptr) return;
  TextSprites& sprites = *box.sprites;
  const int number = sprites.current;
  for (int column = 0; column < 2; ++column) {
    const int place = 2 * item + column;
    if (place < 0 || place >= kSkillPlaces) continue;
    const int s = places[static_cast<std::size_t>(place)];
    if (s == 0) continue;
    const int x = column * kColumnStep;
    // Skills up to 32 have one look. Above that, the sign of the level byte decides: dim for a
    // switched-off skill, the "on" mode otherwise.
    const int mode = s <= 32 ? kModeNormal : level_byte(s) < 0 ? kModeDim : kModeOn;
    render_string_at(sprites, number, x, mode, s - 1);
    const int level = f::skill_level(s);
    render_number_at(sprites, x + kSkillLevelX, kModeNormal, level);
    if (level >= kSkillLevelTop) {
      // The text for the top level is in the number list. The row's own list is saved and put
      // back, because the name in the second column is looked up in it next.
      const int list = sprites.list;
      sprites.list = kListNumbers;
      render_string_at(sprites, number, x + kCostX, kModeNormal, kStringTopLevel);
      sprites.list = static_cast<std::int16_t>(list);
    } else {
      render_number_at(sprites, x + kCostX, kModeNormal, skill_raise_cost(s, level));
    }
  }
  sprites.finish_item();
}

void SkillsPage::describe() {
  if (details_box == nullptr) return;
  details_box->clear_text();
  details_box->pen_x = 16;
  details_box->pen_y = 8;
  details_box->line_step = kRowStep;
  const int place = cursor_place;
  // The bounds test comes before the array access; a position outside the places is treated like
  // an empty one, which leaves the details box blank.
  const int s = place >= 0 && place < kSkillPlaces ? places[static_cast<std::size_t>(place)] : 0;
  bool can_switch = false;
  if (s != 0) {
    details_box->set_text_attr(kListSkillTexts);
    details_box->text_sprites().default_mode = kModeText;
    details_box->add_string_value(s - 1, 1);
    can_switch = switchable(s) && level_byte(s) != 0;
  }
  // Only the switch bit changes. When the cursor moves to a place that cannot be switched the bit
  // is cleared, so the guide does not offer a button that on_fourth_button would ignore.
  guide_bits = static_cast<std::uint16_t>(can_switch ? guide_bits | kGuideSwitch : guide_bits & ~kGuideSwitch);
}

void SkillsPage::cursor_moved(int /*value*/) { describe(); }

void SkillsPage::on_fourth_button(int /*value*/) {
  // The input dispatch starts every button from sound 7; a place without a switch stays silent.
  sound = 0;
  const int place = cursor_place;
  const int s = place >= 0 && place < kSkillPlaces ? places[static_cast<std::size_t>(place)] : 0;
  if (!skill_toggle(s)) return;
  // Only the rows need drawing again. The guide stays right without a call to describe(), since
  // flipping the sign keeps the level byte different from 0.
  redraw_rows(*this);
  // The panel's fourth-button step with its sound (no item is viewed on this page).
  sound = kSoundFourth;
}

void SkillsPage::on_confirm(int /*value*/) {
  sound = 0;
  const int place = cursor_place;
  const int s = place >= 0 && place < kSkillPlaces ? places[static_cast<std::size_t>(place)] : 0;
  if (s == 0) return;
  // A raise that would give an item the inventory cannot take is refused before the points are spent.
  if (skill_raise_allowed(s) && !skill_effect_prize_fits(s)) {
    open_plain_notice(*this, kNoticeInventoryFull, kSkillsTagInventoryFull);
    return;
  }
  auto* notice = new RaiseNotice();
  notice->before = specialty_levels_now();
  const int points_before = skill_points();
  // The signed byte is kept rather than the level, so that undoing a raise also brings back the
  // switched-off state: a skill at -3 is raised to -4 and returns to -3, not to 3.
  const int byte_before = level_byte(s);
  bool raised = skill_raise(s);
  if (raised) {
    f::StatChange change;
    change.init();
    if (!skill_effect_run(change, s)) {
      // The prize did not fit after all: the points and the level go back, and the notice says why.
      f::current_stats().set_u16(kSkillPointsOffset, static_cast<std::uint32_t>(points_before));
      f::set_skill_level(s, byte_before);
      open_plain_notice(*this, kNoticeInventoryFull, kSkillsTagInventoryFull);
      raised = false;
    }
  }
  notice->after = specialty_levels_now();
  // A refused raise leaves with sound 0, and the rows and the points in the header are not
  // redrawn, since their values are the same as before.
  if (!raised) return;
  redraw_rows(*this);
  draw_member_header();
  sound = kSoundConfirm;
}

void SkillsPage::on_third_button(int /*value*/) {
  wait_for(new SpecialtyList(*this), kSkillsTagSpecialtyList);
  sound = kSoundConfirm;
}

// While it is open, the specialty list writes its own texts into this page's details box, so the
// skill's text has to be put back when it closes.
void SkillsPage::child_closed(int tag, int /*close_kind*/, int /*result*/) {
  if (tag == kSkillsTagSpecialtyList) describe();
}

void SkillsPage::member_changed() {
  // The order matters: build_list refills `places` and resets the cursor, and describe() then
  // reads both. Called earlier, it would show a skill from the previous member's list.
  draw_member_header();
  build_list();
  describe();
}

void SkillsPage::draw_member_header() {
  Panel::draw_member_header();
  if (member_box == nullptr) return;
  // The labels and the number go on at the pen position where the panel's own header text ended;
  // each piece moves on from the one before, so they cannot be reordered.
  add_console_text(*member_box, page_bytes(kSkillPointsLabelA));
  add_console_text(*member_box, page_bytes(kSkillPointsLabelB));
  add_number_at(*member_box, member_box->pen_x, member_box->pen_y, kModeNormal, skill_points(), 3);
}

// ---- SpecialtyList ----

SpecialtyList::SpecialtyList(SkillsPage& page) : owner(&page), details(page.details_box) {
  guide_bits = kGuideSpecialtyList;
  // Specialties come first, then super specialties, in one array that the cursor indexes directly.
  // Exactly one of an entry's first two fields is nonzero and tells which kind it is. A level of
  // -1 keeps an entry out of the list, and both loops stop when the array is full.
  for (int i = 1; i <= kSpecialtyCount && count < kSpecialtyListEntries; ++i) {
    f::SpecialtyInfo info;
    f::specialty_detail(i, info);
    if (info.level == -1) continue;
    entries[static_cast<std::size_t>(count++)] = {static_cast<std::int16_t>(i), 0, info.learned, info.required};
  }
  for (int k = 1; k <= kSuperSpecialtyCount && count < kSpecialtyListEntries; ++k) {
    f::SuperSpecialtyInfo info;
    f::super_specialty_detail(k, info);
    if (info.level == -1) continue;
    // The fulfilled count is the kind (0-2) of the super specialty against its two required parts.
    entries[static_cast<std::size_t>(count++)] = {0, static_cast<std::int16_t>(k), info.kind, info.constant};
  }
  box = new TitledBox();
  box->place(0, 88, 312, 112, 0);
  box->set_text_attr(kListDialogTexts);
  add_string_at(*box, 10, 5, kModeNormal, 0);
  box->set_text_attr(kListSpecialtyNames);
  // Two entries share a row, so the count is halved and rounded up: five entries need three rows.
  // An empty list still gets one row, so the layout is never made with zero rows.
  box->set_list_layout(std::max((count + 1) / 2, 1), kListVisibleRows, kSkillRowWidth, kRowStep, kListOriginX,
                       kListOriginY);
  replace_grid(*this, &cursor_entry, 2, kListVisibleRows, 0, 26, kColumnStep, kRowStep, box);
  redraw_rows(*this);
  // Fills the details box at once; otherwise it would show the skill's text until the first cursor
  // movement.
  cursor_moved(0);
}

SpecialtyList::~SpecialtyList() = default;

void SpecialtyList::render_row(TextBox& list_box, int ring_row, int item) {
  if (list_box.select_ring_row(ring_row) == nullptr) return;
  TextSprites& sprites = *list_box.sprites;
  const int number = sprites.current;
  for (int column = 0; column < 2; ++column) {
    const int i = 2 * item + column;
    if (i < 0 || i >= count) continue;
    const Entry& e = entries[static_cast<std::size_t>(i)];
    const int x = column * kColumnStep;
    const bool whole = e.fulfilled == e.required;
    const int name = e.specialty != 0 ? e.specialty - 1 : e.super_specialty + 16;
    render_string_at(sprites, number, x, whole ? kModeNormal : kModeDim, name);
    // One mark for each required part, ten apart, with the fulfilled ones first. With 1 of 3
    // fulfilled, the marks stand at 90, 100 and 110 from the column's start, the first normal and
    // the other two dim.
    for (int u = 0; u < e.required; ++u) {
      const bool done = u < e.fulfilled;
      const int mark = e.specialty != 0 ? (done ? 21 : 20) : (done ? 17 : 16);
      render_string_at(sprites, number, x + kSkillLevelX + 10 * u, done ? kModeNormal : kModeDim, mark);
    }
  }
  sprites.finish_item();
}

void SpecialtyList::cursor_moved(int /*value*/) {
  if (details == nullptr) return;
  details->clear_text();
  details->pen_x = 16;
  details->pen_y = 8;
  details->line_step = kRowStep;
  if (cursor_entry < 0 || cursor_entry >= count) return;
  const Entry& e = entries[static_cast<std::size_t>(cursor_entry)];
  details->set_text_attr(e.specialty != 0 ? kListSpecialtyTexts : kListSuperTexts);
  details->text_sprites().default_mode = kModeText;
  details->add_string_value((e.specialty != 0 ? e.specialty : e.super_specialty) - 1, 1);
}

void SpecialtyList::on_confirm(int /*value*/) {
  sound = 0;
  if (cursor_entry < 0 || cursor_entry >= count) return;
  const Entry& e = entries[static_cast<std::size_t>(cursor_entry)];
  // Only an entry with all its parts fulfilled opens a detail dialog. For the others the button
  // does nothing and stays silent.
  if (e.fulfilled != e.required) return;
  if (e.specialty != 0) {
    wait_for(new SpecialtyDetail(e.specialty), kSpecialtyTagDetail);
  } else {
    // SuperDetail changes the current member as its cursor moves, so the slot is remembered before
    // it opens and child_closed selects it again.
    saved_slot = static_cast<std::int16_t>(f::current_slot());
    wait_for(new SuperDetail(*owner, e.super_specialty), kSpecialtyTagSuper);
  }
  sound = kSoundConfirm;
}

// Undoes what SuperDetail did to shared state: it changed the selected member and drew faces over
// the page's member box. The member is selected first, because draw_member_header shows the points
// of whoever is current. The other dialogs opened from here need no such step.
void SpecialtyList::child_closed(int tag, int /*close_kind*/, int /*result*/) {
  if (tag != kSpecialtyTagSuper) return;
  f::select_member(saved_slot);
  if (owner != nullptr) owner->draw_member_header();
}

void SpecialtyList::on_third_button(int /*value*/) {
  wait_for(new Talents(), kSpecialtyTagTalents);
  sound = kSoundConfirm;
}

// ---- SpecialtyDetail ----

SpecialtyDetail::SpecialtyDetail(int id) : specialty(id) {
  box = new TitledBox();
  box->place(0, 88, 312, 112, 1);
  // A grid of one cell with no step: the dialog has a cursor, but there is nowhere to move it.
  replace_grid(*this, &cursor_cell, 1, 1, 0, 52, 0, 0, nullptr);
  box->set_text_attr(kListDialogTexts);
  add_string_at(*box, 10, 5, kModeNormal, 1);
  add_string_at(*box, 16, 32, kModeLabel, 3);
  add_string_at(*box, 80, 32, kModeLabel, 4);
  f::SpecialtyInfo info;
  f::specialty_detail(id, info);
  box->set_text_attr(kListSpecialtyNames);
  add_string_at(*box, 16, 48, kModeNormal, id - 1);
  add_number_at(*box, 122, 48, kModeNormal, info.level);
  box->set_text_attr(kListDialogTexts);
  add_string_at(*box, 160, 32, kModeLabel, 5);
  const disc::LanguageUiTable& layout = disc::language_sprite_table(disc::release_language());
  add_string_at(*box, layout.fields[kLayoutDetailHeaderX], 32, kModeLabel, 6);
  box->set_text_attr(kListSkillNames);
  // At most three skills are shown, whatever `required` says; their lines are at y 48, 64 and 80,
  // with the current member's level beside each.
  for (int i = 0; i < info.required && i < 3; ++i) {
    const int skill = info.skills[static_cast<std::size_t>(i)];
    add_string_at(*box, 160, 48 + 16 * i, kModeNormal, skill - 1);
    add_number_at(*box, 276, 48 + 16 * i, kModeNormal, f::skill_level(skill));
  }
}

SpecialtyDetail::~SpecialtyDetail() = default;

void SpecialtyDetail::on_confirm(int /*value*/) { sound = 0; }

// ---- SuperDetail ----

SuperDetail::SuperDetail(SkillsPage& page, int id) : super_specialty(id), members(page.member_box) {
  box = new TitledBox();
  box->place(0, 88, 312, 112, 1);
  const int slot = f::current_slot();
  // A current slot outside the party grid falls back to slot 0, so the cursor starts on a valid
  // cell.
  cursor_slot = static_cast<std::int16_t>(slot < kv::game::kPartySlots ? slot : 0);
  replace_grid(*this, &cursor_slot, 4, 2, 0, 30, 22, 40, members);
  if (members != nullptr) {
    members->clear_text();
    for (int i = 0; i < kv::game::kPartySlots; ++i) {
      const int id_in_slot = f::select_member_id(i);
      if (id_in_slot == 0) continue;
      // Places four faces to a row: slot 5 gives 5 & 3 = 1 and 5 >> 2 = 1, so it is drawn at x 22,
      // y 32. Empty slots are skipped, but the others keep their positions, so that a cell's
      // number stays equal to its party slot.
      members->pen_x = static_cast<std::int16_t>((i & 3) * 22);
      members->pen_y = static_cast<std::int16_t>((i >> 2) * 32);
      add_member_graphic(*members, id_in_slot, 18, 0);
    }
  }
  refresh();
}

SuperDetail::~SuperDetail() = default;

// Redraws the whole box for the current member. It clears the box first, since it runs again on
// each cursor movement and the levels would otherwise be drawn over one another.
void SuperDetail::refresh() {
  if (box == nullptr) return;
  box->clear_text();
  box->set_text_attr(kListDialogTexts);
  add_string_at(*box, 10, 5, kModeNormal, 2);
  add_string_at(*box, 16, 32, kModeLabel, 7);
  add_string_at(*box, 16, 64, kModeLabel, 8);
  f::SuperSpecialtyInfo info;
  f::super_specialty_detail(super_specialty, info);
  box->set_text_attr(kListSuperNames);
  add_string_at(*box, 16, 48, kModeNormal, super_specialty - 1);
  add_number_at(*box, 16, 80, kModeNormal, info.level);
  box->set_text_attr(kListDialogTexts);
  add_string_at(*box, 160, 32, kModeLabel, 3);
  add_string_at(*box, 232, 32, kModeLabel, 4);
  box->set_text_attr(kListSpecialtyNames);
  const int parts[2] = {info.specialty_a, info.specialty_b};
  for (int i = 0; i < 2; ++i) {
    add_string_at(*box, 160, 48 + 16 * i, kModeNormal, parts[i] - 1);
    add_number_at(*box, 276, 48 + 16 * i, kModeNormal, f::specialty_level(parts[i]));
  }
}

// The level queries in refresh() work on the current member and take no slot, so the member has to
// be selected first. That selection outlasts this dialog until SpecialtyList::child_closed
// restores it.
void SuperDetail::cursor_moved(int /*value*/) {
  f::select_member(cursor_slot);
  refresh();
}

void SuperDetail::on_confirm(int /*value*/) { sound = 0; }

// ---- RaiseNotice ----

RaiseNotice::RaiseNotice() = default;
RaiseNotice::~RaiseNotice() = default;

// Works through the changes as a small state machine. State 0 looks for a specialty message and
// state 2 for a super specialty message. A message found opens a dialog and moves to 1 or 3, and
// closing it returns to 0 or 2 for the next search. With nothing left, 0 goes to 2 and 2 to 4,
// which closes the notice. Work is done only when the state has changed, so a waiting notice does
// not open the same dialog on every tick.
void RaiseNotice::tick() {
  if (state != last_state) {
    last_state = state;
    if (state == 0 || state == 2) {
      const bool supers = state == 2;
      const RaiseMessage m = next_raise_message(before, after, supers);
      if (m.message >= 0) {
        auto* dialog = new ConfirmDialog();
        const MenuGlyphTable glyphs = menu_glyph_table();
        const MenuStringTable strings = menu_string_table();
        // The text's slots are filled in order. A specialty message has the character's name in
        // slot 0, the specialty in slot 1 and, if odd, the level in slot 2. A super specialty
        // message has no character name, so its name is in slot 0 and its level in slot 1.
        int slot = 0;
        if (!supers) {
          set_menu_font_slot(slot++, glyphs, strings, kListNumbers, f::current_character_id() + kNameStringBase);
        }
        set_menu_font_slot(slot++, glyphs, strings, supers ? kListSuperNames : kListSpecialtyNames, m.number - 1);
        if (m.message % 2 == 1) set_menu_font_slot(slot, glyphs, strings, kListNumbers, m.level);
        make_confirm_message(*dialog, kListRaiseMessages, m.message);
        wait_for(dialog, kRaiseNoticeTagMessage);
        state += 1;
      } else {
        state += 2;
      }
    } else if (state == 4) {
      close_with(0);
    }
  }
  ConfirmDialog::tick();
}

void RaiseNotice::child_closed(int tag, int /*close_kind*/, int /*result*/) {
  // Goes back to the search state that opened the message. Since next_raise_message has already
  // marked that change as reported, the search moves on to the following one.
  if (tag == kRaiseNoticeTagMessage && (state == 1 || state == 3)) state -= 1;
}

// ---- Page handler ----

void skills_page_handler(MenuPages& pages) {
  // Entering notes the page and pushes a new SkillsPage. Leaving and going on are treated alike,
  // both returning through back(), and any other phase does nothing.
  if (pages.phase == kPagePhaseEnter) {
    pages.note_page();
    pages.push(new SkillsPage());
  } else if (pages.phase == kPagePhaseLeave || pages.phase == kPagePhaseNext) {
    pages.back();
  }
}

}  // namespace kv::game::menu
