// The killer-move list, the Link Combo and partner dialogs and the spell target of the specialty page, with the
// member-record rules they apply.
#include "game/menu/camp/killer_moves.h"

#include <algorithm>
#include <span>
#include <string>

#include "disc/glyphs.h"
#include "game/field/core/field_context.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/specialty_page.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/saves/save_page.h"
#include "psyq/frame_buffers.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// String groups of the page texts.
constexpr int kLinkGroup = 11;       // Link Combo and partner texts
constexpr int kLinkHasPartner = 4;   // "has a partner"
constexpr int kLinkIsPartner = 5;    // "is somebody's partner"
constexpr int kLinkSpecialName = 6;  // the special partner's row
constexpr int kSpellTitleGroup = 13;

// Layout.
constexpr int kMoveListX = 156, kMoveListY = 88, kMoveListW = 156, kMoveListH = 112;
constexpr int kMoveListRows = 7;
constexpr int kMoveListRowWidth = 128;
constexpr int kLinkBoxW = 256, kLinkBoxH = 48;
// The two choices take consecutive layout fields, 11 and 12, so their x positions follow the
// language of the release.
constexpr int kLinkChoiceFirstX = 11;  // language layout entries of the two choices' x positions
constexpr int kPartnerBoxW = 144, kPartnerBoxH = 88;
constexpr int kMemberPanelW = 156, kMemberPanelH = 50;
constexpr int kMemberBoxTop = 100;
constexpr int kTargetBoxY = 82, kTargetBoxW = 312, kTargetBoxH = 118;
constexpr int kScrollBoxSide = 16;
constexpr int kTargetAnimation = 6;
constexpr int kTargetGraphicFlags = 0x1000;
constexpr int kClipCell = 8;
// 100 lines are exactly two member panels of 50, so this height has to change together with
// kMemberPanelH.
constexpr int kClipWidth = 320, kClipHeight = 100;
// Colour modes of the sprite texts.
constexpr std::uint16_t kModeNote = 3;

// Status bits the cure spells clear.
constexpr int kStatusFallen = 0x01;
constexpr int kStatusCureOne = 0x08;
// Bits 1, 2 and 3, so this mask includes kStatusCureOne; the fallen bit 0 stays outside it and is
// left to the revive spell.
constexpr int kStatusCureAll = 0x0E;
// Stat type of the current HP (change_stat).
constexpr int kStatHp = 3;
constexpr int kRevivePercent = 50;

// Adds string n of the group the box is using at that moment, so use_page_texts has to come first.
// The mode goes back to normal afterwards, so a coloured note does not tint the text added next.
void string_at(TextBox& box, int x, int y, std::uint16_t mode, int n) {
  box.pen_x = static_cast<std::int16_t>(x);
  box.pen_y = static_cast<std::int16_t>(y);
  box.text_sprites().default_mode = mode;
  box.add_string(n);
  box.text_sprites().default_mode = kModeNormal;
}

// A text of the specialty page's file 3004, up to its first zero; empty when the address is not there.
std::string page_text(std::uint32_t address) {
  const std::span<const std::uint8_t> bytes = menu_file_span(kSpecialtyMenuFile, address);
  std::string text;
  // Three limits end the copy: the end of the span, kTextMax bytes, or the zero. A text without a
  // terminator therefore cannot run past its data.
  for (std::size_t i = 0; i < bytes.size() && i < kTextMax && bytes[i] != 0; ++i) {
    text.push_back(static_cast<char>(bytes[i]));
  }
  return text;
}

void append_specialty_text(TextBuilder& line, std::uint32_t address) {
  text_builder_append(line, page_text(address).c_str());
}

std::string member_name(const fld::MemberStats& stats) {
  std::string name;
  // A name that fills all kStatsNameBytes bytes has no closing zero; the loop bound ends it then.
  for (std::size_t i = 0; i < kStatsNameBytes; ++i) {
    const std::uint8_t c = stats.u8(fld::member::kName + i);
    if (c == 0) break;
    name.push_back(static_cast<char>(c));
  }
  return name;
}

// Clears the current member's partner byte and both combo moves (one 16-bit word).
void clear_partner_of_current() {
  const fld::MemberStats stats = fld::current_stats();
  stats.set_u8(fld::member::kPartner, 0);
  stats.set_u16(kStatsComboA, 0);
}

void call_party_change_hook(int slot) {
  // No hook may be installed, and a slot outside the party is not reported.
  if (const PartyChangeHook hook = party_change_hook(); hook != nullptr && slot >= 0 && slot < kPartySlots) hook(slot);
}

}  // namespace

// ---- Killer moves and partners ----

std::vector<std::int32_t> killer_move_entries() {
  // The leading 0 is the choice that empties the slot. It also means the list has at least one
  // row, even for a member who has learned nothing.
  std::vector<std::int32_t> out{0};
  const fld::MemberStats stats = fld::current_stats();
  for (int m = 1; m <= kKillerMoves; ++m) {
    // Moves count from 1 and the flags from 0: move 1 is read at byte 60, move 32 at byte 91.
    if (stats.s8(kStatsLearned + static_cast<std::size_t>(m - 1)) == 0) continue;
    bool placed = false;
    // The walk covers the two move slots and both combo bytes, the slot being edited among them. A
    // move already placed is therefore not offered again, and one move cannot be put on two slots.
    for (std::size_t at = kStatsSlotA; at <= kStatsComboB; ++at) placed = placed || stats.u8(at) == m;
    if (!placed) out.push_back(m);
  }
  return out;
}

std::size_t killer_move_slot_offset(int row, int group) {
  // 0 can serve as the "no such slot" result because real results start at 204. Row 1, group 0
  // gives 204 + 2 + 0 = 206.
  if (row < 0 || row > 1 || group < 0 || group > 1) return 0;
  return kStatsSlotA + static_cast<std::size_t>(2 * row + group);
}

void store_killer_move(int row, int group, int move) {
  const std::size_t at = killer_move_slot_offset(row, group);
  // Without this test a bad row or group would overwrite the first byte of the stats record.
  if (at == 0) return;
  fld::current_stats().set_u8(at, static_cast<std::uint32_t>(move));
}

void release_link_partner() { clear_partner_of_current(); }

// Member slot 1 gives 0, 2, 3; member slot 5 gives 0, 1, 2, 3. Empty front slots stay in the list,
// and the special entry 4 is a marker that must not be used as a party slot.
std::vector<int> partner_entries(int member_slot) {
  std::vector<int> out;
  for (int i = 0; i < fld::kPartyFrontSlots; ++i) {
    if (i != member_slot) out.push_back(i);
  }
  if (fld::field_flag(kSpecialPartnerFlag)) out.push_back(kSpecialPartnerEntry);
  return out;
}

void choose_link_partner(int member_slot, int entry) {
  int partner = kSpecialPartner;
  // The special partner has no party slot here, so nothing is selected or released for it.
  if (entry != kSpecialPartnerEntry) {
    fld::select_member(entry);
    partner = fld::current_character_id();
    // The new partner leaves its own partner...
    if (fld::current_stats().u8(fld::member::kPartner) != 0) clear_partner_of_current();
    // ...and whoever had it as partner loses it. An empty slot gives partner 0, and find_partner_of (0) then
    // names the last front member without a partner, whose combo moves the console game clears too.
    if (const int holder = fld::find_partner_of(partner); holder != 0) {
      // The holder can be the choosing member itself, when it picks the partner it already has.
      // Its combo moves are then cleared, and the partner byte is written again below. A holder
      // found in no slot is left alone.
      const int holder_slot = fld::slot_of_character(holder);
      if (holder_slot >= 0) {
        fld::select_member(holder_slot);
        clear_partner_of_current();
      }
    }
  }
  // The steps above may have left the partner or the former holder selected; without this the
  // partner byte would go into the wrong record.
  fld::select_member(member_slot);
  fld::current_stats().set_u8(fld::member::kPartner, static_cast<std::uint32_t>(partner));
}

// ---- Spells from the menu ----

std::int32_t spell_power(int position) {
  // Position 0 reads the level at byte 140, position 31 the one at 202. A position outside the
  // range zeroes only the level part; the bonus below is still added.
  const std::int32_t level =
      (position >= 0 && position < kKillerMoves)
          ? fld::current_stats().s16(kStatsMoveLevels + 2 + 2 * static_cast<std::size_t>(position))
          : 0;
  // Each half is cut on its own before the sum: level 25 and bonus 30 give 12 + 7 = 19, not 20.
  return level / 2 + fld::current_status().s16(kStatusHealBonus) / 4;
}

void spell_effect(fld::StatChange& change, int spell, std::int32_t power) {
  // Read once from the current member, which cast_menu_spell has set to the target. Each status
  // spell below tests these flags first, so one with nothing to clear leaves the change unmarked.
  const int flags = fld::current_status_flags();
  switch (spell) {
    case kSpellHealSmall:
      // The single-target heals differ only in the fixed part: power 19 passes 119, 819 or 2819.
      fld::change_mp_floor1(change, 0, power + 100);
      break;
    case kSpellHealMedium:
      fld::change_mp_floor1(change, 0, power + 800);
      break;
    case kSpellHealLarge:
      fld::change_mp_floor1(change, 0, power + 2800);
      break;
    case kSpellHealAll:
      // The chosen target does not limit this spell or the next one; they reach every present
      // member.
      fld::change_all_members(change, 0, power + 1200);
      break;
    case kSpellHealAllMore:
      fld::change_all_members(change, 0, power + 2200);
      break;
    case kSpellRevive:
      // On a member who has not fallen nothing is marked, so the dry run refuses the cast and no
      // MP is spent.
      if ((flags & kStatusFallen) == 0) break;
      // The fallen bit goes first, then HP becomes 1 and the percentage is added: a maximum of 200
      // ends at 101. Other status bits are kept.
      fld::set_status_flags(change, flags & ~kStatusFallen);
      fld::change_stat(change, kStatHp, 1);
      fld::change_hp_percent(change, kRevivePercent);
      break;
    case kSpellCureOne:
      if ((flags & kStatusCureOne) != 0) fld::set_status_flags(change, flags & ~kStatusCureOne);
      break;
    case kSpellCureAll:
      // Flags 0x0B become 0x01 here, while the single cure above would leave 0x03.
      if ((flags & kStatusCureAll) != 0) fld::set_status_flags(change, flags & ~kStatusCureAll);
      break;
    default:
      break;
  }
}

bool cast_menu_spell(const fld::ItemView& view, int spell, int position, int target) {
  const int caster = fld::current_slot();
  // Worked out while the caster is still the current member.
  const std::int32_t cost = fld::cost_after_equipment(view, spell_byte(spell) & kCostMask);
  if (fld::select_member_id(target) == 0) return false;

  // One pass of the cast, used for both the trial and the real one. It must start with the caster
  // selected, because MP, level and bonus are read from the current member.
  const auto run = [&](fld::StatChange& change) {
    const fld::MemberStatus status = fld::current_status();
    const std::int32_t mp = status.s16(fld::member::kMp);
    // Short of MP: nothing is marked and nothing happens.
    if (mp < cost) return;
    // Only the applying pass pays. An MP equal to the cost is enough and leaves 0.
    if (change.apply != 0) status.set_u16(fld::member::kMp, static_cast<std::uint32_t>(mp - cost));
    // Taken before the target is selected, so the caster's spell level and bonus count, not the
    // target's.
    const std::int32_t power = spell_power(position);
    fld::select_member(target);
    if (fld::current_character_id() != 0) spell_effect(change, spell, power);
    // Puts the caster back, which the second pass needs for its MP and power and the caller for
    // its selection.
    fld::select_member(caster);
  };

  // A dry run first: only a spell that would change HP or a status is cast and paid for.
  fld::StatChange change;
  change.clear();
  run(change);
  // Both marks stay 0 when the MP is too low as well as when the spell would have no effect, so
  // one test covers both refusals.
  if (change.hp_changed == 0 && change.condition_changed == 0) return false;
  change.init();
  run(change);
  return true;
}

// ---- KillerMoveList ----

KillerMoveList::KillerMoveList(Panel* owner_page, int slot_row, int slot_group)
    : page(owner_page), row(slot_row), group(slot_group) {
  entries = killer_move_entries();
  box = new TextBox();
  box->place(kMoveListX, kMoveListY, kMoveListW, kMoveListH, 0);
  use_page_texts(*box, killer_move_name_group(fld::current_character_id()));
  const int count = static_cast<int>(entries.size());
  box->set_list_layout(count, kMoveListRows, kMoveListRowWidth, kRowStep, 16, 8);
  // The cursor spans no more rows than there are entries: with 3 entries it moves over 3 rows,
  // with 20 over the 7 visible ones while the list scrolls.
  make_grid_cursor_group(cursor, &pick, kGridScroll, 1, std::min(count, kMoveListRows), 0, 12, 0, kRowStep, box);
}

KillerMoveList::~KillerMoveList() = default;

int KillerMoveList::entry_move(int index) const {
  // 0 is also the value of the first entry, so a caller cannot tell "outside the list" from "empty
  // the slot".
  if (index < 0 || index >= static_cast<int>(entries.size())) return 0;
  return entries[static_cast<std::size_t>(index)];
}

void KillerMoveList::render_row(TextBox& list_box, int ring_row, int index) {
  if (list_box.list == nullptr || ring_row < 0 || ring_row >= ListLayout::kRingCapacity) return;
  TextSprites& s = list_box.text_sprites();
  // The visible rows reuse a ring of sprite items; the ring row finds the item to redraw, while
  // index says which entry it now shows.
  const int number = list_box.list->ring_items[static_cast<std::size_t>(ring_row)];
  TextSpriteItem* item = s.item(number);
  if (item == nullptr) return;
  s.select_item(number);
  // The move number is itself the string number in the character's name group, so the emptying
  // entry shows string 0. An index outside the list renders no text, but the item is still
  // finished below.
  if (index >= 0 && index < static_cast<int>(entries.size())) s.render_text(item, s.string_at(entry_move(index)));
  s.finish_item();
}

void KillerMoveList::cursor_moved(int /*value*/) {
  // A missing page, or one of another type, gives null here and the description is skipped.
  if (auto* specialty = dynamic_cast<SpecialtyPage*>(page)) specialty->describe_killer_move(entry_move(pick));
}

void KillerMoveList::on_confirm(int value) {
  if (closing != 0) return;
  store_killer_move(row, group, entry_move(pick));
  close_with(0);
  // Called after the store, so the hook finds the new move already in the record.
  call_party_change_hook(fld::current_slot());
  Widget::on_confirm(value);
}

// ---- LinkComboDialog ----

LinkComboDialog::LinkComboDialog(Panel* owner_page) : page(owner_page) {
  const disc::LanguageUiTable& layout = disc::language_sprite_table(disc::release_language());
  box = new TitledBox();
  box->centre(kLinkBoxW, kLinkBoxH, 1);
  use_page_texts(*box, kLinkGroup);
  string_at(*box, 10, 5, kModeNormal, 0);
  string_at(*box, 16, 28, kModeLabel, 1);
  // Sprite number of the first choice. The selection entry below covers it and the next one, so
  // the two choices must be added directly after this line, with nothing between them.
  const int first = box->text_sprites().count;
  for (int k = 0; k < 2; ++k) {
    string_at(*box, layout.fields[static_cast<std::size_t>(kLinkChoiceFirstX + k)], 28, kModeNormal, 2 + k);
  }
  box->add_selection_entry(&choice, first, 2);
  make_grid_cursor_group(cursor, &choice, kGridWrap, 2, 1, 0, 32, 0, kRowStep, box);
}

LinkComboDialog::~LinkComboDialog() = default;

void LinkComboDialog::child_closed(int tag, int close_kind, int /*result*/) {
  // A cancelled partner list leaves this dialog open, so the player can still choose again.
  if (tag == kPartnerListTag && close_kind == kCloseChosen) close_with(0);
}

void LinkComboDialog::on_confirm(int value) {
  if (closing != 0) return;
  if (choice == 0) {
    auto* partners = new PartnerDialog(box);
    // This dialog stays open meanwhile; child_closed ends it once a partner has been chosen.
    wait_for(partners, kPartnerListTag);
  } else {
    release_link_partner();
    close_with(0);
  }
  Widget::on_confirm(value);
}

// ---- PartnerDialog ----

PartnerDialog::PartnerDialog(const TextBox* below) {
  member_slot = fld::current_slot();
  box = new TextBox();
  if (below != nullptr) {
    box->centre_below(kPartnerBoxW, kPartnerBoxH, *below, 1);
  } else {
    box->centre(kPartnerBoxW, kPartnerBoxH, 1);
  }
  const std::vector<int> list = partner_entries(member_slot);
  for (const int e : list) {
    // The row number equals the index into entries, which lets on_confirm use the cursor's pick
    // directly as an index.
    const int n = entry_count;
    entries[static_cast<std::size_t>(n)] = e;
    ++entry_count;
    const int y = kRowStep * n + 8;
    if (e == kSpecialPartnerEntry) {
      use_page_texts(*box, kLinkGroup);
      string_at(*box, 16, y, kModeNormal, kLinkSpecialName);
      if (fld::find_partner_of(kSpecialPartner) != 0) string_at(*box, 104, y, kModeNote, kLinkIsPartner);
      continue;
    }
    // Listing selects each slot in turn; the destructor selects the member again.
    fld::select_member(e);
    const int id = fld::current_character_id();
    // An empty slot has already taken its row, so it shows as a blank line and the rows after it
    // keep their index.
    if (id == 0) continue;
    // Names and notes come from different text groups, so the group is switched before each; the
    // order of these lines decides which texts the numbers mean.
    use_page_texts(*box, kListNames);
    string_at(*box, 16, y, kModeNormal, id + kNameStringBase);
    use_page_texts(*box, kLinkGroup);
    // Having a partner takes precedence: a character who has one and is also somebody's partner
    // gets only the first note.
    if (fld::current_stats().u8(fld::member::kPartner) != 0) {
      string_at(*box, 104, y, kModeNote, kLinkHasPartner);
    } else if (fld::find_partner_of(id) != 0) {
      string_at(*box, 104, y, kModeNote, kLinkIsPartner);
    }
  }
  make_grid_cursor_group(cursor, &pick, 0, 1, std::max(entry_count, 1), 0, 12, 0, kRowStep, box);
}

PartnerDialog::~PartnerDialog() { fld::select_member(member_slot); }

void PartnerDialog::on_confirm(int value) {
  if (closing != 0 || pick < 0 || pick >= entry_count) return;
  // The slot is passed explicitly because building the list left another member selected.
  choose_link_partner(member_slot, entries[static_cast<std::size_t>(pick)]);
  Widget::on_confirm(value);
  close_with(0);
}

// ---- SpellTarget ----

SpellTarget::SpellTarget(Panel* owner_page, int spell_id, int list_position)
    : page(owner_page), spell(spell_id), position(list_position) {
  // The view has to be filled before a cast, which reads it for the MP cost; the destructor hands
  // the same view back.
  fld::party_refresh_counters(view, true);
  for (int i = 0; i < kPartySlots; ++i) {
    auto* member = new TextBox();
    // Two columns, four rows: slot 5 goes to x 156, y 100 + 50 * 2 = 200. Slots 4-7 therefore
    // start below the visible area.
    member->place((i % 2) * kMemberPanelW, kMemberBoxTop + kMemberPanelH * (i / 2), kMemberPanelW, kMemberPanelH, 0);
    member_boxes[static_cast<std::size_t>(i)] = member;
  }
  box = new TitledBox();
  box->place(0, kTargetBoxY, kTargetBoxW, kTargetBoxH, 0);
  box->ot_cell = static_cast<std::uint16_t>(box->ot_cell - 2);
  scroll_box = new TextBox();
  scroll_box->place(0, kTargetBoxY, kScrollBoxSide, kScrollBoxSide, 0);
  scroll_box->ot_cell = static_cast<std::uint16_t>(scroll_box->ot_cell - 2);
  scroll_box->set_flags(kBoxTitled);
  // This small box shows no member text. Its list of 4 rows, 2 visible, exists for the scroll
  // value that tick applies to the member boxes, so its row height must equal the panel height.
  scroll_box->set_list_layout(4, 2, kScrollBoxSide, kMemberPanelH, -1, 8);
  // Two columns and two visible rows with the panels' own steps, so the cursor lands on the panels
  // and target counts in the same order as the party slots.
  make_grid_cursor_group(cursor, &target, kGridScroll, 2, 2, 0, kMemberPanelH, kMemberPanelW, kMemberPanelH,
                         scroll_box);
  refresh();
}

SpellTarget::~SpellTarget() { fld::party_recompute_stats(view); }

void SpellTarget::refresh() {
  const int caster = fld::current_slot();
  box->clear_text();
  use_page_texts(*box, kSpellTitleGroup);
  string_at(*box, 10, 5, kModeNormal, 0);
  for (int slot = 0; slot < kPartySlots; ++slot) {
    TextBox& member = *member_boxes[static_cast<std::size_t>(slot)];
    member.clear_text();
    // An empty slot keeps its cleared box without text.
    if (fld::select_member_id(slot) == 0) continue;
    fld::select_member(slot);
    member.pen_x = 8;
    member.pen_y = 0;
    add_member_graphic(member, fld::current_character_id(), kTargetAnimation, kTargetGraphicFlags);
    member.pen_x = 40;
    member.pen_y = 10;
    member.ensure_text_sprites(member_name(fld::current_stats()));

    TextBuilder level;
    text_builder_init(level);
    append_specialty_text(level, kSpellTextLevelA);
    append_specialty_text(level, kSpellTextLevelB);
    append_specialty_text(level, kSpellTextLevelNumber);
    text_builder_append_number(level, fld::current_status().s16(fld::member::kEffectiveLevel));
    member.pen_x = 104;
    member.pen_y = 10;
    member.ensure_text_sprites(level.c_str());

    TextBuilder labels;
    text_builder_init(labels);
    for (const std::uint32_t at :
         {kSpellTextLevelA, kSpellTextHpMpA, kSpellTextHpMpB, kSpellTextHpMpC, kSpellTextHpMpD}) {
      append_specialty_text(labels, at);
    }
    member.pen_x = 40;
    member.pen_y = 24;
    member.ensure_text_sprites(labels.c_str());
    member.pen_x = 72;
    member.pen_y = 24;
    member.add_hp_mp_entry(slot);
  }
  // The next cast takes the current member as the caster, so the loop's selection must not remain.
  fld::select_member(caster);
}

void SpellTarget::tick() {
  Dialog::tick();
  const int scroll = (scroll_box != nullptr && scroll_box->list != nullptr) ? scroll_box->list->scroll : 0;
  for (TextBox* member : member_boxes) {
    // At scroll 50 the panel of slot 4 moves from y 200 to 150, into the visible area, and slots 0
    // and 1 move above it.
    if (member != nullptr) member->offset[1] = static_cast<std::int16_t>(-scroll);
  }
  // Only the two visible rows of boxes show.
  menu_emit_area(draw.get(), kClipCell, 0, kMemberBoxTop + psyq::frame_display_y(), kClipWidth, kClipHeight);
}

void SpellTarget::on_confirm(int /*value*/) {
  if (closing != 0) return;
  // A cast that would change nothing leaves the framework's "nothing" sound.
  if (!cast_menu_spell(view, spell, position, target)) return;
  // The cast may have changed the HP or status of several members as well as the caster's MP, so
  // all boxes are redrawn.
  refresh();
  if (page != nullptr) page->draw_member_header();
  // Set only after a successful cast, in place of the "nothing" sound that the early return
  // leaves.
  sound = kSoundSpellCast;
}

}  // namespace kv::game::menu
