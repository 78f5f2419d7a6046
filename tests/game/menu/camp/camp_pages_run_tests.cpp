// Whole-program runs of the camp menu's later pages: korvane started on a CampMenuDisc fixture map opens the main
// menu from the menu button (after the map script handed control to the leader) and a scripted pad drives a page;
// the state dumps taken when the menu opened and after it closed show what the page changed. Each page helper's
// runs are in its own marked section below the shared fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/base/bytes.h"
#include "runtime/host/rng.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/menu/camp_builder.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/shell.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::ScriptBuilder;
using kv::test::ShellQuote;

// ---- Shared fixture ----

using kv::test::CountOf;
using kv::test::kCampRunMap;
using kv::test::KorvanePresses;

// A camp-menu disc on map 5 (CampRunTest: write_disc, leader_script, page_files, out, dump). The runs write the
// menu's opening and closing dumps into out/ ("o" and "c").
class CampPagesRun : public kv::test::CampRunTest {
 protected:
  /// Runs `frames` frames on the map with the "--input" presses, the trace and both menu dumps on.
  kv::test::ShellRun run(int frames, const std::string& input, const std::string& env) {
    return CampRunTest::run(
        "--frames " + std::to_string(frames) + " --map " + std::to_string(kCampRunMap) + " --input " + input,
        "KV_TRACE=1 KV_MENU_DUMP_OPEN=" + ShellQuote(out("o")) + " KV_MENU_DUMP=" + ShellQuote(out("c")) + " " + env);
  }
};

// ---- Tactics and party order (helper "party") ----

// Root menu: down to Combat (command 6), confirm; the combat dialog's Party Order (second), confirm. Page 9 (files
// 3018/3019, its place table laid out as the console's grid: position 2r + c shows slot r + 4c) picks place 0
// (member 1 in slot 0), moves down to place 2 (slot 1, empty) and swaps; cancel leaves the page and the root
// menu. The member now stands in slot 1 with the same stats record, slot 0 is empty, and the leader slot (game
// header byte 65), which named the emptied slot 0, is the first present slot: 1.
TEST_F(CampPagesRun, PartyOrderMovesTheMemberAndTheLeaderFollows) {
  auto pages = kv::test::MenuFileImage::Program();
  const unsigned char places[8] = {0, 4, 1, 5, 2, 6, 3, 7};
  kv::test::SetPartyPlaceTable(pages, places);
  kv::test::SetPartyOrderTexts(pages, kv::test::PartyOrderTexts{});
  page_files(3018, pages);
  write_disc(leader_script());

  const std::string input =
      "40:triangle,42:none," +
      KorvanePresses(100, 20,
                     {"down", "down", "down",  "down", "down",  "down", "cross",  "wait", "down", "cross", "wait",
                      "wait", "wait", "cross", "down", "cross", "wait", "circle", "wait", "wait", "wait",  "circle"});
  const auto r = run(640, input, "");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  EXPECT_EQ(r.output.find("page 9 is not ported"), std::string::npos) << r.output;

  const Bytes party_before = dump("o", "party");
  const Bytes records_before = dump("o", "records");
  const Bytes header_before = dump("o", "config");
  const Bytes party = dump("c", "party");
  const Bytes records = dump("c", "records");
  const Bytes header = dump("c", "config");
  ASSERT_EQ(party_before.size(), 768u) << r.output;
  ASSERT_EQ(records_before.size(), 1664u);
  ASSERT_EQ(header_before.size(), 672u);
  ASSERT_EQ(party.size(), 768u) << r.output;
  ASSERT_EQ(records.size(), 1664u);
  ASSERT_EQ(header.size(), 672u);
  // Before: member 1 in slot 0 (HP 130 of 130), slot 1 empty, the leader slot 0.
  EXPECT_EQ(kv::runtime::load_u16le(party_before, 0).value_or(0), 1u);
  EXPECT_NE(records_before[36], 0) << "member 1 has a name";
  EXPECT_EQ(kv::runtime::load_u16le(party_before, 96).value_or(0), 0u);
  EXPECT_EQ(header_before[65], 0);
  // After: member 1 in slot 1 with its HP and its whole stats record; slot 0 empty; the leader slot 1.
  EXPECT_EQ(kv::runtime::load_u16le(party, 0).value_or(0), 0u) << r.output;
  EXPECT_EQ(kv::runtime::load_u16le(party, 96).value_or(0), 1u) << r.output;
  EXPECT_EQ(kv::runtime::load_u32le(party, 96 + 28).value_or(0), 130u);
  // The stats record moved whole: from byte 12 on (equipment, talents, name, orders, moves) as it was, and the
  // base values of its two packed fields (bytes 0 and 6; their derived values are recomputed by every page).
  EXPECT_EQ(Bytes(records.begin() + 208 + 12, records.begin() + 416),
            Bytes(records_before.begin() + 12, records_before.begin() + 208));
  EXPECT_EQ(kv::runtime::load_u16le(records, 208).value_or(0), kv::runtime::load_u16le(records_before, 0).value_or(1));
  EXPECT_EQ(kv::runtime::load_u16le(records, 214).value_or(0), kv::runtime::load_u16le(records_before, 6).value_or(1));
  EXPECT_EQ(Bytes(records.begin(), records.begin() + 208), Bytes(208, 0));
  EXPECT_EQ(header[65], 1);
}

// ---- Specialty page (helper "specialty") ----

// The field program's specialty 9 (scout) is skill 22, which the new game's member 1 has at level 1; file 3004
// makes member 1 a fighter and gives the scout every talent (mask 0x3ff). KV_MENU_RNG presets the generator.
// Root menu: Specialty, member 1; the page lists the killer moves and the scout; down, confirm opens the scout
// (level 1); down to "raise", confirm. Then e = 5 x 1, and, when member 1 lacks one of the talents, the sign
// comes from the preset generator's first draw h = rng_below (2): -5 for h = 1, else 5. Leader byte 614 = e,
// 615 = 0; no talent roll (play time is below a minute), so the talent bits stay. Cancels close the page and the
// menu.
TEST_F(CampPagesRun, ScoutRaiseWritesItsSignedLevelIntoTheLeaderRecord) {
  auto tables = kv::test::MenuFileImage::Program(kv::test::kSpecialtyFileBytes);
  kv::test::SetSpecialtyPageKind(tables, 1, 1);
  kv::test::SetSpecialtyTalentMask(tables, 9, 0x3ff);
  page_files(3004, tables);
  camp.field.field_program = kv::test::FieldProgramImage().defaults().specialty(9, 22, 0, 0).entry();
  write_disc(leader_script());

  kv::runtime::rng_seed(4242);
  const kv::runtime::RngSnapshot preset = kv::runtime::rng_save();
  std::string error;
  const std::filesystem::path rng_file = dir.path() / "preset_rng.bin";
  ASSERT_TRUE(kv::runtime::rng_write_state_file(rng_file, preset, error)) << error;
  kv::runtime::rng_restore(preset);
  const std::uint32_t h = kv::runtime::rng_below(2);

  const std::string input = "40:triangle,42:none," +
                            KorvanePresses(100, 20,
                                           {"cross", "cross", "wait", "wait", "wait", "down", "cross", "wait", "down",
                                            "cross", "wait", "wait", "circle", "wait", "wait", "wait", "circle"});
  const auto r = run(520, input, "KV_MENU_RNG=" + ShellQuote(rng_file.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  for (const char* report : {"Sanitizer", "runtime error:", "page 2 is not ported"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;

  const Bytes records_before = dump("o", "records");
  const Bytes records = dump("c", "records");
  const Bytes state_before = dump("o", "game_state");
  const Bytes state = dump("c", "game_state");
  ASSERT_EQ(records_before.size(), 1664u) << r.output;
  ASSERT_EQ(records.size(), 1664u);
  ASSERT_EQ(state_before.size(), 672u);
  ASSERT_EQ(state.size(), 672u);
  EXPECT_EQ(records_before[92 + 22], 1) << "member 1 has the scout's skill";
  EXPECT_EQ(state_before[614], 0);
  const std::uint32_t talents = kv::runtime::load_u32le(records_before, 32).value_or(0);
  const bool lacks = (talents & 0x3ffu) != 0x3ffu;
  const int expected = lacks && h == 1 ? -5 : 5;
  EXPECT_EQ(static_cast<std::int8_t>(state[614]), expected) << "talents 0x" << std::hex << talents << " h " << h;
  EXPECT_EQ(state[615], 0);
  EXPECT_EQ(kv::runtime::load_u32le(records, 32).value_or(0), talents);
}

// ---- Formation and killer moves (helper "formation") ----

// The map script hands control to the leader, lets character 2 (a spell caster: MP 40 of 40, HP 100 of 100)
// join in slot 1 and sets member 1's HP to 10 of 130. Root menu: Specialty, member 2; the page opens on the
// spells (file 3004: character 2 casts spell 47 at 6 MP). Confirm casts on slot 0: HP 10 + power + 100, where
// power = the spell's level (0) / 2 + status i16 70 / 4; MP 40 - 6. Then the cursor moves to slot 1 (member 2 at
// full HP): confirm changes nothing and spends no MP. Three cancels close the target list, the page and the menu.
TEST_F(CampPagesRun, AMenuSpellHealsAMemberAndSpendsMpOnlyWhenItHeals) {
  auto pages = kv::test::MenuFileImage::Program(0x7000);
  kv::test::SetSpecialtyPageKind(pages, 2, 2);
  kv::test::SetCasterSpells(pages, 2, {47});
  kv::test::SetCastableSpells(pages, {47});
  kv::test::SetSpellByte(pages, 47, 6);
  page_files(3004, pages);
  ScriptBuilder script;
  script.ext(0x84, {}).ext(0xAE, {1}).page(0xFF, 0x5D, {0, 10, 0}).sleep(2000).ret();
  write_disc(script);

  const std::string input = "40:triangle,42:none," +
                            KorvanePresses(100, 20,
                                           {"cross", "down", "cross", "wait", "wait", "wait", "cross", "wait", "cross",
                                            "right", "cross", "circle", "wait", "circle", "wait", "circle"});
  const auto r = run(520, input, "");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  for (const char* report : {"Sanitizer", "runtime error:", "is not ported yet"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;

  const Bytes before = dump("o", "party");
  const Bytes after = dump("c", "party");
  ASSERT_EQ(before.size(), 768u) << r.output;
  ASSERT_EQ(after.size(), 768u) << r.output;
  // Before: member 1 HP 10 of 130; member 2 (slot 1) MP 40 of 40, HP 100 of 100.
  EXPECT_EQ(kv::runtime::load_u32le(before, 28).value_or(0), 10u);
  EXPECT_EQ(kv::runtime::load_u16le(before, 96).value_or(0), 2u);
  EXPECT_EQ(kv::runtime::load_u16le(before, 96 + 36).value_or(0), 40u);
  const int bonus = static_cast<std::int16_t>(kv::runtime::load_u16le(after, 96 + 70).value_or(0));
  const int power = 0 / 2 + bonus / 4;
  EXPECT_EQ(kv::runtime::load_u32le(after, 28).value_or(0), static_cast<std::uint32_t>(10 + power + 100)) << r.output;
  EXPECT_EQ(kv::runtime::load_u16le(after, 96 + 36).value_or(0), 34u) << "one cast paid, the second spent nothing";
  EXPECT_EQ(kv::runtime::load_u32le(after, 96 + 28).value_or(0), 100u);
}

// Character 2 joins in slot 1. Root menu: down to Combat, confirm; the combat dialog's Formation (third). Page 10
// (file 3018's tables) moves down two formations and confirms (game header byte 64 = 2); the third button (header
// word 2: triangle in a new game) opens the leader dialog on the leader (slot 0): down to slot 1 and confirm (byte
// 65 = 1); cancel the page and the root menu.
TEST_F(CampPagesRun, FormationAndLeaderAreStoredInTheGameHeader) {
  auto pages = kv::test::MenuFileImage::Program();
  const kv::test::FormationPlaceValue places[4] = {{-320, 320}, {320, 320}, {-320, -320}, {320, -320}};
  for (int f = 0; f < 13; ++f) kv::test::SetFormationPlaces(pages, f, places);
  kv::test::SetFormationFloorRect(pages, -640, -640, 640, 640);
  const short angles[3] = {0, 0, 0};
  const int translation[3] = {0, 0, 4096};
  kv::test::SetFormationView(pages, angles, translation);
  page_files(3018, pages);
  ScriptBuilder script;
  script.ext(0x84, {}).ext(0xAE, {1}).sleep(2000).ret();
  write_disc(script);

  const std::string input =
      "40:triangle,42:none," +
      KorvanePresses(100, 20, {"down", "down",  "down",  "down", "down",   "down", "cross", "wait",  "down",
                               "down", "cross", "wait",  "wait", "wait",   "down", "down",  "cross", "triangle",
                               "wait", "down",  "cross", "wait", "circle", "wait", "wait",  "wait",  "circle"});
  const auto r = run(760, input, "");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  for (const char* report : {"Sanitizer", "runtime error:", "page 10 is not ported"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;

  const Bytes before = dump("o", "config");
  const Bytes after = dump("c", "config");
  ASSERT_EQ(before.size(), 672u) << r.output;
  ASSERT_EQ(after.size(), 672u) << r.output;
  EXPECT_EQ(before[64], 0);
  EXPECT_EQ(before[65], 0);
  EXPECT_EQ(after[64], 2) << r.output;
  EXPECT_EQ(after[65], 1) << r.output;
}

// ---- Item creation (helper "creation") ----

// ---- Creation variants and super specialties (helper "variants") ----

// The map script gives item 279 and requests the item-creation kind for character 1 (kind 3: page 15 with
// Cooking, the timed cooking event). Cooking's tables in the creation program (file 2990): material row 0 makes
// dish 300 (flag byte 0x01) and fails into 310 (the only failure); the score moves on failure by 7 + draw (1).
// The member has no cooking level (0), so no success draw is made and the attempt fails: the dish's failure
// product 310 is made (no variant lists, so no variant), 279 is used, the attempt counter (game header byte 32)
// is 1, the successes (byte 40) 0, and the cooking score (script global 56) 0 + 7 = 7. Confirms go through the
// list, the prompt and both messages; a cancel at the next cycle's blank list closes the page and the menu.
TEST_F(CampPagesRun, CookingMakesItsFailureProductAndMovesTheScore) {
  kv::test::MenuFileImage& program = camp.programs[2];
  kv::test::SetCookingRow(program, 0, 0x80083000u, {300}, {0x01}, {310});
  kv::test::SetCreationWords(program, 0x80082a94u, {7});  // failure score base of row 0
  kv::test::SetCreationWords(program, 0x80082ab4u, {7});  // and its top
  ScriptBuilder script;
  script.page(0xFF, 0x60, {279}).page(0xFF, 0x7F, {1}).sleep(2000).ret();
  write_disc(script);

  std::vector<std::string> buttons(28, "cross");
  buttons.insert(buttons.end(), {"wait", "circle", "wait", "circle"});
  const auto r = run(900, KorvanePresses(140, 20, buttons), "");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_open kind 3 at"), 1) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  for (const char* report : {"Sanitizer", "runtime error:", "not ported"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;

  const Bytes inventory_before = dump("o", "inventory");
  const Bytes inventory = dump("c", "inventory");
  const Bytes header = dump("c", "config");
  const Bytes globals = dump("c", "field_flags");
  ASSERT_EQ(inventory_before.size(), 3112u) << r.output;
  ASSERT_EQ(inventory.size(), 3112u) << r.output;
  ASSERT_EQ(header.size(), 672u);
  ASSERT_EQ(globals.size(), 160u);
  EXPECT_EQ(kv::test::ItemCount(inventory_before, 279), 1);
  EXPECT_EQ(kv::test::ItemCount(inventory, 279), 0) << r.output;
  EXPECT_EQ(kv::test::ItemCount(inventory, 310), 1) << r.output;
  EXPECT_EQ(kv::test::ItemCount(inventory, 300), 0);
  EXPECT_EQ(kv::runtime::load_u32le(header, 32).value_or(0), 1u);
  EXPECT_EQ(kv::runtime::load_u32le(header, 40).value_or(0), 0u);
  EXPECT_EQ(kv::runtime::load_u32le(globals, 56).value_or(0), 7u);
}

// ---- Options and pictures (helper "options") ----

// Root menu: down to Options (command 5), confirm. On page 7 (files 3016/3017): right on the message speed and
// the sound output; the colour dialog of corner 0 (right: red + 1, cancel); right on the three combat settings;
// on the button rows square goes to the third action (the field's menu button), which hands triangle to the
// fourth; right on vibration; cancel leaves the page (committing) and the root menu. Back in the field the old
// menu button opens nothing and square opens the main menu again.
TEST_F(CampPagesRun, OptionsAreCommittedAndTheNewMenuButtonWorksAtOnce) {
  auto program = kv::test::MenuFileImage::Program();
  program.text(0x8008054Cu, "");
  program.text(0x80080550u, "%3");
  program.text(0x80080554u, "\n");
  program.u16s(0x80080874u, {160, 60, 160, 60, 160, 60, 160, 60});
  camp.field.entries[3016] = kv::test::BuildSlzBlock(1, program.bytes());
  camp.field.entries[3017] =
      kv::test::BuildSlzBlock(1, kv::test::BuildOptionsPageGraphics(kv::test::BuildOptionsColourImage(0x0400)));
  write_disc(leader_script());

  const std::string input =
      "40:triangle,42:none," +
      KorvanePresses(100, 20,
                     {"down",     "down", "down",  "down",   "down",   "cross",  "wait",   "wait",   "right", "down",
                      "right",    "down", "cross", "wait",   "right",  "circle", "wait",   "down",   "right", "down",
                      "right",    "down", "right", "down",   "down",   "down",   "square", "down",   "down",  "down",
                      "down",     "down", "down",  "right",  "circle", "wait",   "wait",   "circle", "wait",  "wait",
                      "triangle", "wait", "wait",  "square", "wait",   "wait",   "wait",   "circle"});
  const auto before = dir.path() / "before.bin";
  const auto after = dir.path() / "after.bin";
  const auto r = run(1140, input, "KV_STATE_DUMP=" + ShellQuote("20:" + before.string() + ",1120:" + after.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("page 7 is not ported"), std::string::npos) << r.output;
  // Triangle at frame 900 opens nothing; square at 960 opens the second menu, which circle closes.
  EXPECT_EQ(CountOf(r.output, "camp_menu_open kind 0 at"), 2) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 2) << r.output;

  const kv::test::StateDump b = kv::test::ReadStateDump(before);
  const kv::test::StateDump a = kv::test::ReadStateDump(after);
  ASSERT_FALSE(b.header.empty()) << r.output;
  ASSERT_FALSE(a.header.empty()) << r.output;
  const auto word = [](const Bytes& header, int i) {
    return kv::runtime::load_u16le(header, 2 * static_cast<std::size_t>(i)).value_or(0);
  };
  // The buttons: square (0x80) for the third action, triangle (0x10) for the fourth; the rest unchanged.
  ASSERT_EQ(word(b.header, 2), 0x10);
  ASSERT_EQ(word(b.header, 3), 0x80);
  EXPECT_EQ(word(a.header, 2), 0x80);
  EXPECT_EQ(word(a.header, 3), 0x10);
  for (const int i : {0, 1, 4, 5, 6, 7}) EXPECT_EQ(word(a.header, i), word(b.header, i)) << i;
  // Message speed (leader record byte 280) + 1 modulo 8; sound output + 1 modulo 3; vibration flipped.
  EXPECT_EQ(a.field[544 + 280], (b.field[544 + 280] + 1) % 8);
  EXPECT_EQ(a.header[68], (b.header[68] + 1) % 3);
  EXPECT_EQ(a.header[70], b.header[70] == 0 ? 1 : 0);
  // Combat setting 1 one to the right in its shown order (stored 1, 0, 2 show as 2, 1, 0): stored 1 -> 2,
  // 0 -> 1, anything else -> 0; settings 2 and 3 flip.
  const int combat1 = b.header[73] == 1 ? 2 : b.header[73] == 0 ? 1 : 0;
  EXPECT_EQ(a.header[73], combat1);
  EXPECT_EQ(a.header[74], b.header[74] == 0 ? 1 : 0);
  EXPECT_EQ(a.header[75], b.header[75] == 0 ? 1 : 0);
  // Corner 0's red + 1; the other colour words unchanged.
  const std::uint32_t c0 = kv::runtime::load_u32le(b.header, 48).value_or(0);
  const std::uint32_t red = ((c0 & 0xFF) + 1) & 0xFF;
  EXPECT_EQ(kv::runtime::load_u32le(a.header, 48).value_or(0), (c0 & 0xFFFF00u) | red);
  for (const std::size_t at : {52u, 56u, 60u}) {
    EXPECT_EQ(kv::runtime::load_u32le(a.header, at), kv::runtime::load_u32le(b.header, at)) << at;
  }
}

// Root menu: Items (command 1), confirm; item 6 (usable on the field, picture number 0 in the empty use table)
// is used on the items page, which opens page 19 with picture 0 (entry 4476, the fixture strips). Down is held
// until the view stops at the bottom; the frame captured then shows strips 47 to 74, the last one (74) on
// display lines 448-463 of the interlaced 320 x 480 frame. Cancel fades the picture out and the page goes back
// to the items page; the menu closes normally afterwards.
TEST_F(CampPagesRun, PictureScrollsStripByStripToTheLastStrip) {
  constexpr int kItem = 6;
  camp.items.item(kItem).byte(41, 0x02);
  camp.picture(0, kv::test::BuildPictureEntry());
  page_files(3006, camp.programs[0]);
  ScriptBuilder script;
  script.ext(0x84, {}).page(0xFF, 0x60, {kItem}).sleep(2000).ret();
  write_disc(script);

  const auto captures = dir.path() / "captures";
  const std::string input = "40:triangle,42:none," +
                            KorvanePresses(100, 20, {"down", "cross", "wait", "wait", "cross"}) +
                            ",260:down,420:none,480:circle,482:none," + KorvanePresses(640, 40, {"circle", "circle"});
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                            "--frames 760 --map " + std::to_string(kCampRunMap) + " --input " + input +
                                                " --capture " + ShellQuote(captures.string()) + " --capture-frames 470",
                                            "KV_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("page 19 is not ported"), std::string::npos) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;

  const auto frame = kv::test::ReadCapture(captures, 470);
  ASSERT_TRUE(frame.has_value()) << r.output;
  ASSERT_GT(frame->height, 0u);
  // A display line of the 480-line frame as a row of the capture; the 5-bit channels of a pixel.
  const auto pixel = [&](int x, int line) {
    const std::uint32_t row = static_cast<std::uint32_t>(line) * frame->height / 480;
    const std::uint32_t p = frame->pixels[row * frame->width + static_cast<std::uint32_t>(x) * frame->width / 320];
    return std::vector<int>{static_cast<int>(p & 0xFF) >> 3, static_cast<int>((p >> 8) & 0xFF) >> 3,
                            static_cast<int>((p >> 16) & 0xFF) >> 3};
  };
  // Strip s has red s mod 32 and green s / 32; blue is x / 16.
  struct Spot {
    int x, line, red, green, blue;
  };
  for (const Spot s :
       {Spot{100, 455, 74 % 32, 74 / 32, 6}, Spot{250, 441, 73 % 32, 73 / 32, 15}, Spot{40, 24, 47 % 32, 47 / 32, 2}}) {
    SCOPED_TRACE(s.line);
    EXPECT_EQ(pixel(s.x, s.line), (std::vector<int>{s.red, s.green, s.blue})) << frame->width << "x" << frame->height;
  }
  // Below the drawing area the frame stays black.
  EXPECT_EQ(pixel(100, 470), (std::vector<int>{0, 0, 0}));
}

// ---- Name entry (helper "naming") ----

// Page 14's files (3022 and 3023): three character rows "A"-"J", "K"-"T", "U"-"Z", a fixture font and labels.
void AddNameEntryFiles(kv::test::CampMenuDisc& camp) {
  auto program = kv::test::MenuFileImage::Program(0x5000);
  kv::test::SetNameKeyboardRows(program, 0, 3);
  kv::test::SetNameGlyphTable(program, std::vector<unsigned char>(0x100, 1));  // before T, whose tail it shares
  const int columns[10] = {0, 1, 2, 3, 4, 4, 4, 4, 4, 4};
  kv::test::SetNameColumnTable(program, columns);
  std::vector<std::string> keys;
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
  kv::test::SetNameKeyTexts(program, 0, keys);
  kv::test::SetNamePortraitWidth(program, 0, 96);
  kv::test::NameEntryFontLayout font;
  font.advances = {6, 8};
  font.rows = {{0xF000}, {0xC000}};
  camp.field.entries[3022] = kv::test::BuildSlzBlock(1, program.bytes());
  camp.field.entries[3023] = kv::test::BuildSlzBlock(
      1, kv::test::BuildNameEntryGraphics(kv::test::BuildNameLabelList({{100, "X"}, {120, "A"}}),
                                          kv::test::BuildNameEntryFont(font)));
}

// The presses of the walk below: status page of member 1 at vblank 220, its confirm at 320, the name typed and
// committed by 720, the status page back by about 760, its cancel at 860 and the root menu's at 940.
const std::string& NameEntryWalk() {
  static const std::string input =
      "40:triangle,42:none," +
      KorvanePresses(100, 20, {"down", "down",  "down",   "down",   "cross",  "wait",   "cross",  "wait",   "wait",
                               "wait", "wait",  "cross",  "wait",   "wait",   "wait",   "wait",   "wait",   "wait",
                               "wait", "wait",  "circle", "circle", "circle", "circle", "circle", "circle", "circle",
                               "down", "cross", "right",  "cross",  "start",  "wait",   "wait",   "wait",   "wait",
                               "wait", "wait",  "circle", "wait",   "wait",   "wait",   "circle"});
  return input;
}

// Root menu: down to Status, confirm, member 1; the status page's confirm goes to page 14 (AddNameEntryFiles;
// member 1's portrait 3028). On the screen: seven cancels empty the old name, down into row 1 at column 2 ("C"),
// confirm, right ("D"), confirm, Start. The page closes back to the status page; two cancels end the menu. The closing
// dump shows "CD" in member 1's stats record and in the leader record's name table, and game header byte 66 set.
TEST_F(CampPagesRun, TheNameEntryPageRenamesTheMember) {
  AddNameEntryFiles(camp);
  write_disc(leader_script());
  const auto r = run(1100, NameEntryWalk(), "");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  for (const char* report : {"Sanitizer", "runtime error:", "page 14 is not ported"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;

  const Bytes records_before = dump("o", "records");
  const Bytes records = dump("c", "records");
  const Bytes leader = dump("c", "game_state");
  const Bytes header = dump("c", "config");
  ASSERT_EQ(records_before.size(), 1664u) << r.output;
  ASSERT_EQ(records.size(), 1664u) << r.output;
  ASSERT_GE(leader.size(), 60u);
  ASSERT_EQ(header.size(), 672u);
  EXPECT_NE(std::string(records_before.begin() + 36, records_before.begin() + 38), "CD");
  const Bytes expected_name = {'C', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(records.begin() + 36, records.begin() + 56), expected_name) << r.output;
  EXPECT_EQ(Bytes(leader.begin() + 40, leader.begin() + 60), expected_name);
  EXPECT_EQ(header[66], 1);
}

// The member cursor comes back where it was left. Root menu: down to Status, confirm; the member cursor goes down
// seven rows (slot 7: the list of eight has scrolled four rows), cancel back to the commands, Status again: the
// cursor stands on slot 7 in the bottom row. Seven ups reach slot 0 (member 1), and the rest of the name-entry
// walk renames member 1 to "CD". A member cursor that forgot the list's scroll would come back on a row below the
// view (slot 11, past the list) and seven ups would stop on empty slot 4: no status page, no new name.
TEST_F(CampPagesRun, TheMemberCursorComesBackOnTheRowItWasLeftOn) {
  AddNameEntryFiles(camp);
  write_disc(leader_script());
  const std::string input =
      "40:triangle,42:none," +
      KorvanePresses(100, 20,
                     {"down",   "down",   "down",   "down",   "cross",  "wait",   "down",   "down",   "down",
                      "down",   "down",   "down",   "down",   "circle", "wait",   "cross",  "wait",   "up",
                      "up",     "up",     "up",     "up",     "up",     "up",     "cross",  "wait",   "wait",
                      "wait",   "wait",   "cross",  "wait",   "wait",   "wait",   "wait",   "wait",   "wait",
                      "wait",   "wait",   "circle", "circle", "circle", "circle", "circle", "circle", "circle",
                      "down",   "cross",  "right",  "cross",  "start",  "wait",   "wait",   "wait",   "wait",
                      "wait",   "wait",   "circle", "wait",   "wait",   "wait",   "circle"});
  const auto r = run(1500, input, "");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  for (const char* report : {"Sanitizer", "runtime error:", "member slot out of range"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;
  const Bytes records = dump("c", "records");
  ASSERT_EQ(records.size(), 1664u) << r.output;
  const Bytes expected_name = {'C', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(records.begin() + 36, records.begin() + 56), expected_name) << r.output;
}

// The same walk into the name entry and back, with the status sheet captured on its first showing (vblank 310, the
// portrait risen) and after it came back (vblank 850). The sheet is built anew when the page comes back while the
// first sheet's texts are still held in the menu's video memory; the new sheet must find room for every text all
// the same: no "CVram::Valloc Error" and the same sheet on screen both times.
TEST_F(CampPagesRun, TheStatusPageComesBackWholeFromTheNameEntry) {
  AddNameEntryFiles(camp);
  write_disc(leader_script());

  const auto captures = dir.path() / "captures";
  const auto r = CampRunTest::run("--frames 1100 --map " + std::to_string(kCampRunMap) + " --input " + NameEntryWalk() +
                                      " --capture " + ShellQuote(captures.string()) + " --capture-frames 310,850",
                                  "KV_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  for (const char* report : {"CVram::Valloc Error", "Sanitizer", "runtime error:"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;

  const auto first = kv::test::ReadCapture(captures, 310);
  const auto again = kv::test::ReadCapture(captures, 850);
  ASSERT_TRUE(first.has_value()) << r.output;
  ASSERT_TRUE(again.has_value()) << r.output;
  ASSERT_EQ(first->width, again->width);
  ASSERT_EQ(first->height, again->height);
  // Every pixel of the sheet as it was: a text left without video memory would leave its place empty.
  int differing = 0;
  std::uint32_t x0 = first->width, y0 = first->height, x1 = 0, y1 = 0;
  for (std::uint32_t y = 0; y < first->height; ++y) {
    for (std::uint32_t x = 0; x < first->width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * first->width + x;
      if (first->pixels[at] == again->pixels[at]) continue;
      ++differing;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  }
  EXPECT_EQ(differing, 0) << "within (" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";
}

}  // namespace
