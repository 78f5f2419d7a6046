// Tests of the killer-move list, the link-combo partner rules and the spells cast from the menu: which moves are
// offered and where they are stored, how a partner choice moves partners between members, and when a spell
// heals or cures and spends MP (values worked out by hand from the spell rules).
#include "game/menu/camp/killer_moves.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "game/field/party/party_records.h"
#include "game/menu/framework/dialog.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/saves/save_page.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

constexpr std::uint32_t kSpecialtyFile = 3004;

// A disc whose file 3004 holds the spell bytes (spells 47-54 cost 6 MP; bit 7 set on 47, no level line, must not
// add to the cost; spell 60 costs 0) and whose field program's field table has HP wide and fields 9-17
// (equipment among them) in the stats record.
test::MenuHarnessOptions spell_disc() {
  auto program = test::MenuFileImage::Program(0x7000);
  test::SetSpellByte(program, kSpellHealSmall, 0x86);
  for (int s = kSpellHealMedium; s <= kSpellCureAll; ++s) test::SetSpellByte(program, s, 6);
  return test::PartyTablesDisc({{kSpecialtyFile, program.entry()}});
}

// Writes the members into their party slots (every other slot empty) and selects slot `selected`.
void put_members(const std::vector<std::pair<int, test::PartyRecordBuilder>>& members, int selected = 0) {
  test::ClearParty();
  for (const auto& [slot, b] : members) test::PutMember(b, slot);
  fld::select_member(selected);
}

test::PartyRecordBuilder member(int id) {
  test::PartyRecordBuilder b;
  b.id(static_cast<std::int16_t>(id)).hp(1000, 1000, 1000).mp(50, 50, 50).level(10);
  return b;
}

int stats_u8(int slot, std::size_t offset) { return fld::stats_record_of(slot).u8(offset); }
int hp_of(int slot) { return fld::status_record_of(slot).s32(fld::member::kHp); }
int mp_of(int slot) { return fld::status_record_of(slot).s16(fld::member::kMp); }
int conditions_of(int slot) { return fld::status_record_of(slot).u8(fld::member::kConditions); }

// ---- Killer moves ----

TEST(KillerMoves, TheListOffersLearnedMovesThatAreOnNoSlot) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::int8_t>> learned;  // move, flag
    std::array<std::uint8_t, 4> slots;                 // bytes 204-207
    std::vector<std::int32_t> entries;
  };
  const Case cases[] = {
      {"nothing learned: only the empty entry", {}, {0, 0, 0, 0}, {0}},
      {"learned moves in order, a switched-off flag counts", {{5, 1}, {2, -1}, {32, 1}}, {0, 0, 0, 0}, {0, 2, 5, 32}},
      {"a move on any of the four slot bytes is left out",
       {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {6, 1}},
       {1, 2, 3, 4},
       {0, 6}},
      {"a slot byte naming an unlearned move hides nothing else", {{7, 1}}, {9, 0, 0, 0}, {0, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(spell_disc());
    test::PartyRecordBuilder b = member(1);
    for (const auto& [move, flag] : c.learned) b.flag_byte(move - 1, static_cast<std::uint8_t>(flag));
    b.pair(c.slots[0], c.slots[1]).pending(c.slots[2], c.slots[3]);
    put_members({{0, b}});
    EXPECT_EQ(killer_move_entries(), c.entries);
  }
}

TEST(KillerMoves, TheSlotByteFollowsRowAndGroup) {
  struct Case {
    int row, group;
    std::size_t offset;
  };
  const Case cases[] = {{0, 0, 204}, {1, 0, 206}, {0, 1, 205}, {1, 1, 207}, {2, 0, 0}, {0, 2, 0}, {-1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(killer_move_slot_offset(c.row, c.group), c.offset) << c.row << "," << c.group;
  }
}

std::vector<int> g_reloaded;
void record_reload(int slot) { g_reloaded.push_back(slot); }

TEST(KillerMoveList, ConfirmStoresTheEntryAndReloadsTheMembersVoice) {
  struct Case {
    const char* name;
    int row, group, pick;
    std::array<std::uint8_t, 4> after;  // bytes 204-207
  };
  // Learned 3, 5 and 8; 3 is on slot A and 8 is B's combo move: the list is 0, 5.
  const Case cases[] = {
      {"slot B takes move 5", 0, 1, 1, {3, 5, 0, 8}},
      {"entry 0 empties slot A", 0, 0, 0, {0, 0, 0, 8}},
      {"A's combo move takes move 5", 1, 0, 1, {3, 0, 5, 8}},
      {"entry 0 empties B's combo move", 1, 1, 0, {3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(spell_disc());
    test::PartyRecordBuilder b = member(1);
    b.flag_byte(2, 1).flag_byte(4, 1).flag_byte(7, 1).pair(3, 0).pending(0, 8);
    put_members({{0, member(4)}, {2, b}}, 2);
    g_reloaded.clear();
    set_party_change_hook(record_reload);
    auto* list = new KillerMoveList(nullptr, c.row, c.group);
    ASSERT_EQ(list->entries, (std::vector<std::int32_t>{0, 5}));
    list->pick = static_cast<std::int16_t>(c.pick);
    list->on_confirm(1);
    set_party_change_hook(nullptr);
    EXPECT_EQ(list->sound, kSoundConfirm);
    EXPECT_NE(list->closing, 0);
    EXPECT_EQ((std::array<int, 4>{stats_u8(2, 204), stats_u8(2, 205), stats_u8(2, 206), stats_u8(2, 207)}),
              (std::array<int, 4>{c.after[0], c.after[1], c.after[2], c.after[3]}));
    EXPECT_EQ(stats_u8(0, 204), 0) << "the other member is untouched";
    EXPECT_EQ(g_reloaded, std::vector<int>{2});
  }
}

// ---- Link partners ----

TEST(LinkPartner, AChoiceTakesThePartnerFromItsHolder) {
  struct Member {
    int id;
    int partner;
  };
  struct Case {
    const char* name;
    std::array<Member, 4> front;  // slots 0-3 (id 0: empty)
    int member_slot;
    int entry;
    std::array<int, 4> partners;  // partner bytes after
    std::array<bool, 4> combos_cleared;
  };
  const Case cases[] = {
      {"a free member becomes the partner",
       {{{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
       0,
       2,
       {3, 0, 0, 0},
       {false, false, false, false}},
      {"a member who is someone's partner is taken from the previous holder",
       {{{1, 0}, {2, 3}, {3, 0}, {4, 0}}},
       0,
       2,
       {3, 0, 0, 0},
       {false, true, false, false}},
      {"the chosen member's own partner is released",
       {{{1, 0}, {2, 0}, {3, 4}, {4, 0}}},
       0,
       2,
       {3, 0, 0, 0},
       {false, false, true, false}},
      {"the special partner leaves another holder of 16 as it was",
       {{{1, 0}, {2, 16}, {3, 0}, {4, 0}}},
       0,
       kSpecialPartnerEntry,
       {16, 16, 0, 0},
       {false, false, false, false}},
      // An empty slot gives partner 0; find_partner_of (0) names the last front member whose partner byte is 0
      // (slot 3 here), whose partner byte and combo moves are cleared, as the console game did.
      {"an empty slot gives partner 0",
       {{{1, 2}, {2, 1}, {0, 0}, {4, 0}}},
       0,
       2,
       {0, 1, 0, 0},
       {false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(spell_disc());
    std::vector<std::pair<int, test::PartyRecordBuilder>> members;
    for (int i = 0; i < 4; ++i) {
      const Member& m = c.front[static_cast<std::size_t>(i)];
      if (m.id == 0) continue;
      test::PartyRecordBuilder b = member(m.id);
      b.partner(static_cast<std::uint8_t>(m.partner)).pair(11, 12).pending(21, 22);
      members.emplace_back(i, b);
    }
    put_members(members, c.member_slot);
    choose_link_partner(c.member_slot, c.entry);
    EXPECT_EQ(fld::current_slot(), c.member_slot);
    for (int i = 0; i < 4; ++i) {
      if (c.front[static_cast<std::size_t>(i)].id == 0) continue;
      SCOPED_TRACE("slot " + std::to_string(i));
      EXPECT_EQ(stats_u8(i, fld::member::kPartner), c.partners[static_cast<std::size_t>(i)]);
      const bool cleared = c.combos_cleared[static_cast<std::size_t>(i)];
      EXPECT_EQ(stats_u8(i, kStatsComboA), cleared ? 0 : 21);
      EXPECT_EQ(stats_u8(i, kStatsComboB), cleared ? 0 : 22);
      EXPECT_EQ(stats_u8(i, kStatsSlotA), 11) << "the move slots themselves stay";
    }
  }
}

TEST(LinkPartner, TheListOffersTheOtherFrontSlotsAndTheSpecialPartnerWithFlag93) {
  struct Case {
    int member_slot;
    bool flag93;
    std::vector<int> entries;
  };
  const Case cases[] = {
      {0, false, {1, 2, 3}},
      {2, false, {0, 1, 3}},
      {3, true, {0, 1, 2, 4}},
      {5, false, {0, 1, 2, 3}},
      {5, true, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member_slot);
    test::MenuHarness h(spell_disc());
    put_members({{0, member(1)}, {1, member(2)}, {3, member(4)}, {5, member(6)}}, c.member_slot);
    test::FieldHarness::flags().set_u8(11, c.flag93 ? 0x20 : 0);
    EXPECT_EQ(partner_entries(c.member_slot), c.entries);
    auto* dialog = new PartnerDialog(nullptr);
    EXPECT_EQ(dialog->entry_count, static_cast<int>(c.entries.size())) << "empty slots keep their row";
    EXPECT_EQ(dialog->member_slot, c.member_slot);
  }
}

// Page texts in a one-glyph font 4 pixels wide, so a text's width names it: group 0 string 24 + c (character
// c's name) is c glyphs long; group 11 strings 4 ("has a partner"), 5 ("is somebody's partner") and 6 (the
// special partner) are 10, 11 and 12 glyphs long.
std::vector<std::uint8_t> partner_page_texts() {
  test::MenuGlyphSet font;
  font.advances = {4};
  font.rows = {std::vector<std::uint32_t>(12, 0x1000)};
  std::vector<std::vector<std::vector<std::uint8_t>>> lists(12, std::vector<std::vector<std::uint8_t>>(40, {1}));
  for (int c = 1; c <= 12; ++c) lists[0][static_cast<std::size_t>(24 + c)] = std::vector<std::uint8_t>(c, 1);
  for (int n = 4; n <= 6; ++n) lists[11][static_cast<std::size_t>(n)] = std::vector<std::uint8_t>(6 + n, 1);
  test::MenuOffsetBlock block(2);
  block.record(0, test::BuildMenuStringTable(lists));
  block.record(1, test::BuildMenuGlyphTable(font));
  return block.bytes();
}

// A reserve member (slot 5) with flag 93 is offered all four front slots and the special partner: five rows.
// Front: character 1 (partner 16), character 2 (partner 3), character 3, slot 3 empty.
TEST(PartnerDialog, AReserveMemberSeesFiveRowsAndTheLastGivesTheSpecialPartner) {
  struct Text {
    int x, y, width;
    bool operator==(const Text&) const = default;
  };
  struct Case {
    const char* name;
    int pick;
    std::array<int, 4> front_partners;  // partner bytes of slots 0-3 after (slot 3 empty: 0)
    int member_partner;                 // slot 5's partner byte after
  };
  const Case cases[] = {
      {"the last row is the special partner", 4, {16, 3, 0, 0}, 16},
      // Character 3 is character 2's partner: character 2 loses it.
      {"the third row is character 3", 2, {16, 0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(spell_disc());
    menu_context().page_graphics = partner_page_texts();
    set_menu_offset_table(menu_context().page_graphics);
    test::PartyRecordBuilder first = member(1);
    first.partner(16);
    test::PartyRecordBuilder second = member(2);
    second.partner(3);
    put_members({{0, first}, {1, second}, {2, member(3)}, {5, member(6)}}, 5);
    test::FieldHarness::flags().set_u8(11, 0x20);

    auto* dialog = new PartnerDialog(nullptr);
    ASSERT_EQ(dialog->entry_count, 5);
    std::vector<std::int32_t> listed;
    for (int i = 0; i < dialog->entry_count && i < static_cast<int>(dialog->entries.size()); ++i) {
      listed.push_back(dialog->entries[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(listed, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    std::vector<Text> drawn;
    for (const TextEntry& e : dialog->box->entries) {
      if (e.kind != kEntrySprite) continue;
      drawn.push_back({e.x, e.y, dialog->box->text_sprites().item(e.arg)->width});
    }
    // Row n at y 14n + 8: names at x 16 (4 pixels a glyph), notes at x 104; the empty slot 3 has no text.
    const std::vector<Text> rows = {
        {16, 8, 4},   {104, 8, 40},   // character 1, has a partner
        {16, 22, 8},  {104, 22, 40},  // character 2, has a partner
        {16, 36, 12}, {104, 36, 44},  // character 3, is character 2's partner
        {16, 64, 48}, {104, 64, 44},  // the special partner, character 1 has it
    };
    EXPECT_EQ(drawn, rows);

    dialog->pick = static_cast<std::int16_t>(c.pick);
    dialog->on_confirm(1);
    EXPECT_NE(dialog->closing, 0);
    EXPECT_EQ(stats_u8(5, fld::member::kPartner), c.member_partner);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(stats_u8(i, fld::member::kPartner), c.front_partners[static_cast<std::size_t>(i)]) << "slot " << i;
    }
    set_menu_offset_table({});
  }
}

TEST(LinkComboDialog, ReleaseClearsThePartnerAndCombosAndAPartnerChoiceClosesIt) {
  test::MenuHarness h(spell_disc());
  test::PartyRecordBuilder holder = member(1);
  holder.partner(2).pair(5, 6).pending(7, 8);
  put_members({{0, holder}, {1, member(2)}, {2, member(3)}}, 0);

  auto* release = new LinkComboDialog(nullptr);
  release->choice = 1;
  release->on_confirm(1);
  EXPECT_EQ(release->sound, kSoundConfirm);
  EXPECT_NE(release->closing, 0);
  EXPECT_EQ(stats_u8(0, fld::member::kPartner), 0);
  EXPECT_EQ(stats_u8(0, kStatsComboA), 0);
  EXPECT_EQ(stats_u8(0, kStatsComboB), 0);
  EXPECT_EQ(stats_u8(0, kStatsSlotA), 5);
  EXPECT_EQ(stats_u8(0, kStatsSlotB), 6);

  auto* choose = new LinkComboDialog(nullptr);
  choose->choice = 0;
  choose->on_confirm(1);
  EXPECT_EQ(choose->closing, 0) << "the partner list opens first";
  auto* partners = dynamic_cast<PartnerDialog*>(choose->waiting_child);
  ASSERT_NE(partners, nullptr);
  ASSERT_EQ(partners->entry_count, 3);
  partners->pick = 1;  // slot 2, character 3
  partners->on_confirm(1);
  EXPECT_EQ(stats_u8(0, fld::member::kPartner), 3);
  choose->child_closed(kPartnerListTag, kCloseChosen, 0);
  EXPECT_NE(choose->closing, 0) << "a chosen partner closes the Link Combo dialog";
}

// ---- Spells ----

// The caster in slot 0 (character 2, MP 30 of 50, spell at list position 0 with level 10 and a heal bonus of 9:
// power 10 / 2 + 9 / 4 = 7); the target in slot 1.
struct Target {
  int id = 3;
  int hp = 100;
  int max_hp = 1000;
  int conditions = 0;
};

struct CastCase {
  const char* name;
  int spell;
  Target target;
  int caster_mp = 30;
  bool cast;
  int hp_after;
  int conditions_after;
  int level = 10;
  int bonus = 9;
};

TEST(MenuSpells, ACastChangesHpOrStatusAndSpendsMpOnlyWhenItChangesSomething) {
  const CastCase cases[] = {
      {"47 heals power + 100", kSpellHealSmall, {}, 30, true, 100 + 7 + 100, 0},
      {"48 heals power + 800", kSpellHealMedium, {}, 30, true, 100 + 7 + 800, 0},
      {"49 heals to the maximum", kSpellHealLarge, {}, 30, true, 1000, 0},
      {"power truncates toward zero: -3 / 2 + -5 / 4 = -2", kSpellHealSmall, {}, 30, true, 100 - 2 + 100, 0, -3, -5},
      {"a target at full HP: nothing, no MP", kSpellHealSmall, {3, 1000, 1000, 0}, 30, false, 1000, 0},
      {"a target out of action is not healed", kSpellHealSmall, {3, 0, 1000, 1}, 30, false, 0, 1},
      {"MP short of the cost: nothing", kSpellHealSmall, {}, 5, false, 100, 0},
      {"exactly the cost in MP casts", kSpellHealSmall, {}, 6, true, 207, 0},
      {"52 revives a fallen member with 1 + half of the maximum", kSpellRevive, {3, 0, 1001, 1}, 30, true, 501, 0},
      {"52 on a member who stands: nothing", kSpellRevive, {3, 50, 1000, 0}, 30, false, 50, 0},
      {"53 clears status bit 3", kSpellCureOne, {3, 100, 1000, 0x0A}, 30, true, 100, 0x02},
      {"53 without bit 3: nothing", kSpellCureOne, {3, 100, 1000, 0x02}, 30, false, 100, 0x02},
      {"54 clears bits 1-3", kSpellCureAll, {3, 100, 1000, 0x0E}, 30, true, 100, 0},
      {"54 leaves bit 0 alone", kSpellCureAll, {3, 0, 1000, 0x05}, 30, true, 0, 0x01},
      {"another spell does nothing", 60, {}, 30, false, 100, 0},
      {"an empty target slot: nothing", kSpellHealSmall, {0, 0, 0, 0}, 30, false, 0, 0},
  };
  for (const CastCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(spell_disc());
    test::PartyRecordBuilder caster = member(2);
    caster.mp(50, 50, static_cast<std::int16_t>(c.caster_mp))
        .move_level(1, static_cast<std::int16_t>(c.level))
        .heal_bonus(static_cast<std::int16_t>(c.bonus));
    std::vector<std::pair<int, test::PartyRecordBuilder>> members{{0, caster}};
    if (c.target.id != 0) {
      test::PartyRecordBuilder t = member(c.target.id);
      t.hp(c.target.max_hp, c.target.max_hp, c.target.hp).conditions(static_cast<std::uint8_t>(c.target.conditions));
      members.emplace_back(1, t);
    }
    put_members(members, 0);
    const fld::ItemView view;
    EXPECT_EQ(cast_menu_spell(view, c.spell, 0, 1), c.cast);
    EXPECT_EQ(mp_of(0), c.cast ? c.caster_mp - 6 : c.caster_mp);
    EXPECT_EQ(hp_of(1), c.hp_after);
    EXPECT_EQ(conditions_of(1), c.conditions_after);
    EXPECT_EQ(hp_of(0), 1000) << "the caster is not the target";
    EXPECT_EQ(fld::current_slot(), 0) << "the caster stays selected";
  }
}

TEST(MenuSpells, HealAllHealsEveryPresentMemberWhenOneNeedsIt) {
  struct Case {
    const char* name;
    int spell;
    std::array<int, 4> hp_before;  // slots 0-3; slot 2 is out of action
    bool cast;
    std::array<int, 4> hp_after;
  };
  // Power 0; maxima 2000, 1000, 800, 3000.
  const Case cases[] = {
      {"50 adds 1200 to each member standing", kSpellHealAll, {500, 1000, 0, 100}, true, {1700, 1000, 0, 1300}},
      {"51 adds 2200", kSpellHealAllMore, {500, 1000, 0, 100}, true, {2000, 1000, 0, 2300}},
      {"everyone standing at full HP: nothing", kSpellHealAll, {2000, 1000, 0, 3000}, false, {2000, 1000, 0, 3000}},
  };
  const std::array<int, 4> max_hp{2000, 1000, 800, 3000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(spell_disc());
    std::vector<std::pair<int, test::PartyRecordBuilder>> members;
    for (int i = 0; i < 4; ++i) {
      test::PartyRecordBuilder b = member(i + 1);
      const auto s = static_cast<std::size_t>(i);
      b.hp(max_hp[s], max_hp[s], c.hp_before[s]).mp(50, 50, 20);
      if (i == 2) b.conditions(1);
      members.emplace_back(i, b);
    }
    put_members(members, 0);
    const fld::ItemView view;
    // Target slot 1 is at full HP: the spell still reaches the whole party.
    EXPECT_EQ(cast_menu_spell(view, c.spell, 3, 1), c.cast);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(hp_of(i), c.hp_after[static_cast<std::size_t>(i)]) << "slot " << i;
    EXPECT_EQ(mp_of(0), c.cast ? 14 : 20);
  }
}

// A page that counts its member-header redraws (the MP line after a cast).
class HeaderCountingPanel : public Panel {
 public:
  void draw_member_header() override {
    ++headers;
    Panel::draw_member_header();
  }
  int headers = 0;
};

TEST(SpellTarget, ConfirmCastsOnTheCursorsMemberAndStaysOpenForMore) {
  test::MenuHarness h(spell_disc());
  test::PartyRecordBuilder caster = member(2);
  caster.mp(50, 50, 13).move_level(1, 0);
  test::PartyRecordBuilder hurt = member(3);
  hurt.hp(1000, 1000, 400);
  put_members({{0, caster}, {1, hurt}, {3, member(5)}}, 0);

  auto* page = new HeaderCountingPanel();
  page->headers = 0;
  auto* target = new SpellTarget(page, kSpellHealSmall, 0);
  ASSERT_EQ(fld::current_slot(), 0) << "building the member boxes keeps the caster selected";

  target->target = 1;
  target->sound = kSoundNothing;
  target->on_confirm(1);
  EXPECT_EQ(hp_of(1), 500);
  EXPECT_EQ(mp_of(0), 7);
  EXPECT_EQ(target->sound, kSoundSpellCast);
  EXPECT_EQ(target->closing, 0) << "the target list stays open after a cast";
  EXPECT_EQ(page->headers, 1);

  // HP 500 of 1000: MP 7 pays for one more cast; then MP 1 is short of the cost and nothing happens.
  target->sound = kSoundNothing;
  target->on_confirm(1);
  EXPECT_EQ(hp_of(1), 600);
  EXPECT_EQ(mp_of(0), 1);
  target->sound = kSoundNothing;
  target->on_confirm(1);
  EXPECT_EQ(hp_of(1), 600);
  EXPECT_EQ(mp_of(0), 1);
  EXPECT_EQ(target->sound, kSoundNothing) << "a cast that did nothing leaves the framework's sound";
  EXPECT_EQ(page->headers, 2);

  // An empty slot is no target.
  target->target = 2;
  target->on_confirm(1);
  EXPECT_EQ(mp_of(0), 1);
  EXPECT_EQ(fld::current_slot(), 0);
}

}  // namespace
}  // namespace kv::game::menu

namespace kv::game::menu {
namespace {

// A member on the bench (slot 9) may still put a move on a slot: the move lands in the bench record, and no
// voice reload is asked for, since only party slots 0-7 have voice banks loaded.
TEST(KillerMoveList, ABenchedMemberStoresTheMoveWithoutAVoiceReload) {
  test::MenuHarness h(spell_disc());
  std::array<std::uint8_t, 4 * 304> bench{};
  fld::BenchRecords table;
  for (std::size_t i = 0; i < 4; ++i) {
    table.status[i] = fld::BlockView{std::span<std::uint8_t>(bench).subspan(304 * i, 96)};
    table.stats[i] = fld::BlockView{std::span<std::uint8_t>(bench).subspan(304 * i + 96, 208)};
  }
  test::PartyRecordBuilder b = member(1);
  b.flag_byte(5, 1);  // move 6 learned
  std::copy(b.status().begin(), b.status().end(), bench.begin() + 304);
  std::copy(b.stats().begin(), b.stats().end(), bench.begin() + 304 + 96);
  put_members({{0, member(4)}}, 0);
  fld::install_bench_records(&table);
  fld::select_member(9);
  g_reloaded.clear();
  set_party_change_hook(record_reload);
  auto* list = new KillerMoveList(nullptr, 1, 0);  // A's combo move, byte 206
  ASSERT_EQ(list->entries, (std::vector<std::int32_t>{0, 6}));
  list->pick = 1;
  list->on_confirm(1);
  set_party_change_hook(nullptr);
  EXPECT_EQ(list->sound, kSoundConfirm);
  EXPECT_EQ(bench[304 + 96 + 206], 6);
  EXPECT_TRUE(g_reloaded.empty());
  list->detach();
  fld::select_member(0);
  fld::install_bench_records(nullptr);
}

}  // namespace
}  // namespace kv::game::menu
