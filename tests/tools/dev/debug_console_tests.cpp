// Tests of the debug console in process: its numbers, help text and status line, each command's replies and
// effects on a field set up by the harness, and the Archipelago commands on a fixture seed.
#include "tools/dev/debug_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/deathlink.h"
#include "game/ap/logic/status_line.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/party/inventory.h"
#include "game/field/party/party_records.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/world/actor_system.h"
#include "runtime/host/runtime.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_harness.h"

namespace kv::tools {
namespace {

namespace field = kv::game::field;
using kv::test::ApFixture;
using kv::test::FieldHarness;

// The fixture writes this slot into the leader block, and tests that need a leader actor create it
// with the same number, so the console's lookup of the leader finds that actor.
constexpr int kLeaderSlot = 0;

// The "[debug] " lines the command wrote, without the prefix.
std::vector<std::string> replies_of(const ApFixture& ap) {
  // The replies come back in the order they were logged. The prefix is 8 characters long, so
  // "[debug] noclip on" becomes "noclip on"; log lines from other sources, such as those starting
  // "[ap]", are skipped.
  std::vector<std::string> out;
  for (const std::string& line : ap.log_lines()) {
    if (line.starts_with("[debug] ")) out.push_back(line.substr(8));
  }
  return out;
}

std::vector<std::string> run(ApFixture& ap, const std::string& line) {
  // The log is emptied first, so the result holds this command's replies and nothing from an
  // earlier one. Log checks made after this call therefore see just what this command caused.
  ap.clear_log();
  debug_console_command(line);
  return replies_of(ap);
}

// Runs `body` while a Field is the running instance (as inside the field program).
void in_field(std::function<void(field::Field&)> body) {
  // The lambda handed to field_run_owned captures nothing and reaches the body through this static
  // instead. For that reason calls must not be nested: an inner call would replace the body that
  // is still running and leave it null.
  static std::function<void(field::Field&)> current;
  current = std::move(body);
  // An ASSERT that fails inside the body returns from the body alone. The test function carries on
  // after in_field, so code placed there must not rely on such an assertion having held.
  field::field_run_owned(&FieldHarness::game(), [](field::Field& f) { current(f); });
  // The bodies capture the test's locals by reference, so the static must not keep one after the
  // call.
  current = nullptr;
}

// Returns the options by value so that the fixture can build its harness in the initializer list,
// before the constructor's body writes into the field blocks.
kv::test::FieldHarnessOptions subsystems() {
  kv::test::FieldHarnessOptions options;
  options.subsystems = true;
  return options;
}

// ---- Numbers and texts ----

TEST(DebugConsole, NumbersReadInTheirBaseWithSignAndSaturate) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The sign comes before the base prefix, so "-0x10" is -16 while "0x-1" is refused. A leading 0
  // means octal: "010" is 8, and "08" fails because 8 is no octal digit. Values too large for 64
  // bits end at the limit of their sign rather than failing, so the 72-bit hex number gives kMax.
  // A word with unread characters left over, such as "12a", is no number.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"10", 10},
      {"010", 8},
      {"0", 0},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-5", -5},
      {"+7", 7},
      {"-0x10", -16},
      {"-010", -8},
      {"9223372036854775807", kMax},
      {"99999999999999999999", kMax},
      {"0xFFFFFFFFFFFFFFFFFF", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999", kMin},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"08", std::nullopt},
      {"1e3", std::nullopt},
      {"12a", std::nullopt},
      {"0x-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"force", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(console_number(word), want) << "'" << word << "'";
}

TEST(DebugConsole, HelpTextLinesArePaddedAndApGiveContinues) {
  // Descriptions start after 28 characters: "  where" is 7 characters and gets 21 spaces, and a
  // continued description is indented by the full 28. The literals below depend on that width.
  const std::string help = debug_console_help();
  EXPECT_TRUE(
      help.starts_with("commands (numbers in decimal or 0x hex):\n"
                       "  where                     map, field state, leader position, Dren, story globals\n"
                       "  warp MAP [X Y Z [DIR]]    go to field map MAP (its default spot, or X Y Z facing "
                       "DIR)\n"));
  EXPECT_NE(help.find("\n  ap_give ITEM [FROM]       Archipelago: receive ITEM (AP id / name of the seed, or a game\n"
                      "                            item id); given in free play with a notice\n"),
            std::string::npos)
      << help;
  EXPECT_TRUE(help.ends_with("\n  ap_deathlink [FROM]       Archipelago: a DeathLink as if received (the party falls)"))
      << help;
  // Fifteen line breaks and none at the end make sixteen lines. The reply count for "help" outside
  // the field is the same sixteen, so a new line of help changes both numbers.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 15);
}

TEST(DebugConsole, InstallSetsBothRuntimeHooks) {
  // Starting from a reset runtime ties the hooks found below to the install call. The reset at the
  // end keeps them from staying behind for the next test.
  runtime::runtime_reset();
  install_debug_console();
  runtime::Runtime& rt = runtime::runtime_instance();
  ASSERT_TRUE(rt.console_command);
  ASSERT_TRUE(rt.console_status);
  EXPECT_EQ(rt.console_status(), "not in the field");
  runtime::runtime_reset();
}

// ---- Outside the field ----

TEST(DebugConsole, OutsideTheFieldOnlyHelpAndTheArchipelagoCommandsAnswer) {
  ApFixture ap;  // no seed
  // The replies below hold just while no Field instance is running, so this precondition is
  // checked before the table.
  ASSERT_EQ(field::field_instance(), nullptr);
  const std::string not_in_field = "not in the field (commands work once a map is loaded)";
  const std::string off = "Archipelago is off (start with --ap-seed FILE)";
  // The number of words decides whether a line counts as an Archipelago command: "ap_check 1"
  // does, while "ap_check" and "ap_check 1 2" go on to the field check. Blank lines give no reply.
  // The ap_status text is taken from the logic itself, so its wording is not fixed here.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {" \t  ", {}},
      {"where", {not_in_field}},
      {"warp 3", {not_in_field}},
      {"nonsense x", {not_in_field}},  // the field check comes before the numbers
      {"ap_check 7350001", {off}},
      {"ap_check", {not_in_field}},  // not an Archipelago command without its id
      {"ap_deathlink", {off}},
      {"ap_deathlink Rival", {off}},
      {"ap_status", {kv::game::ap::logic::ap_status_line()}},
      {"ap_give 5", {"no seed loaded"}},
      {"ap_", {not_in_field}},
      {"ap_check 1 2", {not_in_field}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(run(ap, line), want) << "'" << line << "'";
  // Words after "help" are ignored, even ones that are not numbers.
  const std::vector<std::string> help = run(ap, "help me please");
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.front(), "commands (numbers in decimal or 0x hex):");
  // The help text is logged line by line, each line with its own prefix, which is why it arrives
  // as sixteen replies and not as one.
  EXPECT_EQ(help.size(), 16u);
  EXPECT_EQ(debug_status_line(), "not in the field");
}

TEST(DebugConsole, ADeathLinkTheLogicDropsOnTheTitleIsNotReportedAsPending) {
  ApFixture ap;
  // The seed goes in before the switch to the title. Without a seed the command would answer that
  // Archipelago is off and the drop would not be reached.
  ap.apply(kv::test::SeedBuilder(2).typical());
  kv::game::ap::logic::ap_program_switched(0);  // the title
  EXPECT_EQ(run(ap, "ap_deathlink Rival"),
            std::vector<std::string>{"DeathLink dropped: no party can fall here (see the [ap] line)"});
  // The reply must agree with the logic's own state: nothing is pending, and the logic has logged
  // the drop under the sender's name.
  EXPECT_FALSE(ap.state().deathlink_pending);
  EXPECT_TRUE(ap.logged("DeathLink from Rival dropped"));
}

// ---- In the field ----

class DebugConsoleField : public ::testing::Test {
 protected:
  DebugConsoleField() : harness(subsystems()) {
    // The map number 7 is what the status line and "where" print as "map 7"; the slot is how the
    // console finds the leader actor.
    FieldHarness::leader().set_u8(field::leader::kSlot, kLeaderSlot);
    FieldHarness::leader().set_u16(field::leader::kCurrentMap, 7);
  }

  // Runs one line; its replies.
  std::vector<std::string> line(const std::string& text) { return run(ap, text); }
  // Runs lines in the field and checks each one's only reply.
  void expect_replies(const std::vector<std::pair<std::string, std::string>>& cases) {
    // The lines run one after another inside a single field run, so an earlier line's effect is
    // there for the next: "flag 8" can read what "flag 010 1" has set. Comparing whole vectors
    // also catches a missing or an extra reply.
    in_field([&](field::Field&) {
      for (const auto& [text, want] : cases) {
        EXPECT_EQ(line(text), std::vector<std::string>{want}) << "'" << text << "'";
      }
    });
  }

  // Declared before the harness, so it is constructed first and destroyed last.
  ApFixture ap;
  FieldHarness harness;
};

TEST_F(DebugConsoleField, FlagReadsAndSetsBitsWithTheNumberAsTyped) {
  // Replies repeat the flag number as it was typed, not its value, so 010 and 8 show differently
  // although they name the same bit. The upper limit is 2943, the last of 2,944 flags.
  expect_replies({
      {"flag 010 1", "flag 010 = 1"},
      {"flag 8", "flag 8 = 1"},  // 010 is octal: flag 8
      {"flag 0x8 0", "flag 0x8 = 0"},
      {"flag 0xB7F 7", "flag 0xB7F = 1"},  // 2943, any non-zero value sets
      {"flag 2944", "flag out of range"},
      {"flag -1 1", "flag out of range"},
      {"flag 3 x", "not a number: x"},
      {"flag 1 1 1", "unknown command or wrong arguments: flag 1 1 1 (try 'help')"},
  });
  EXPECT_FALSE(FieldHarness::flag(8));
  EXPECT_TRUE(FieldHarness::flag(2943));
  // Flag 2943 is byte 367 and bit 7, since 367 * 8 + 7 = 2943. The exact value 0x80 also shows
  // that the other bits of the byte stayed clear.
  EXPECT_EQ(FieldHarness::flags().u8(367), 0x80);
}

TEST_F(DebugConsoleField, DrenClampsToTheMoneyRange) {
  const field::BlockView header = FieldHarness::header();
  // The clamp has to come before the value is narrowed to 32 bits. Cut down first, 5000000000
  // would become 705032704, which lies inside the money range and would be stored as if it had
  // been asked for.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"dren 1234", 1234}, {"dren -1", 0}, {"dren 5000000000", 999'999'999}, {"dren 999999999", 999'999'999},
      {"dren 0x10", 16},
  };
  in_field([&](field::Field&) {
    for (const auto& [text, money] : cases) {
      EXPECT_EQ(line(text), std::vector<std::string>{"Dren " + std::to_string(money)}) << text;
      EXPECT_EQ(header.s32(field::header::kMoney), money) << text;
    }
    // 77 differs from the 16 left by the table, so a refused line that still wrote something would
    // show.
    header.set_s32(field::header::kMoney, 77);
    EXPECT_EQ(line("dren"), std::vector<std::string>{"unknown command or wrong arguments: dren (try 'help')"});
    EXPECT_EQ(line("dren 1 2"), std::vector<std::string>{"unknown command or wrong arguments: dren 1 2 (try 'help')"});
    EXPECT_EQ(header.s32(field::header::kMoney), 77);
  });
}

TEST_F(DebugConsoleField, GlobalReadsAndWritesSigned32BitsAtAnyByteOffset) {
  const field::BlockView g = FieldHarness::globals();
  // A marker in the byte just before the last valid offset. An offset may be at most 1852, because
  // four bytes from there end exactly at 1,856; 1853 would reach past the block.
  g.set_u8(1851, 0x5A);
  g.set_s32(0xa0, 12345);
  // Unlike the money, a value too wide for a global is cut and not clamped: 0x1FFFFFFFE keeps
  // 0xFFFFFFFE, which is -2, and 2147483648 turns into the lowest negative number. Offsets need no
  // alignment. The writes at 5 and 9 cover bytes 5-8 and 9-12, so the second leaves the first
  // intact.
  expect_replies({
      {"global 0xa0", "G[0xa0] = 12345"},
      {"global 1853", "global offset out of range"},
      {"global -1", "global offset out of range"},
      {"global 1852 -1", "G[1852] = -1"},
      {"global 5 0x1FFFFFFFE", "G[5] = -2"},  // the low 32 bits are written
      {"global 9 2147483648", "G[9] = -2147483648"},
  });
  EXPECT_EQ(g.u8(1851), 0x5A);  // the last write stays inside the 1,856 bytes
  for (std::size_t b = 1852; b < 1856; ++b) EXPECT_EQ(g.u8(b), 0xFF) << b;
  EXPECT_EQ(g.s32(5), -2);
}

TEST_F(DebugConsoleField, ItemAddsOneAtATimeAndStopsAtTheFirstRefusal) {
  const field::BlockView inventory = FieldHarness::inventory();
  in_field([&](field::Field&) {
    EXPECT_EQ(line("item 5 0"), std::vector<std::string>{"item 5: added 0"});
    EXPECT_EQ(line("item 5 -3"), std::vector<std::string>{"item 5: added 0"});
    // A count of zero or less must not open an empty stack either; -1 means that the item is not
    // in the inventory.
    EXPECT_EQ(field::inventory_find(inventory, 5), -1);
    // A stack holds 20: of 25 asked, 20 are added.
    EXPECT_EQ(line("item 5 25"), std::vector<std::string>{"item 5: added 20"});
    const int slot = field::inventory_find(inventory, 5);
    ASSERT_GE(slot, 0);
    // 05 is octal for 5, the item whose stack is already full. Nothing is added, which also shows
    // that no second stack is opened for it.
    EXPECT_EQ(line("item 05"), std::vector<std::string>{"item 05: added 0"});
    EXPECT_EQ(line("item 0x6"), std::vector<std::string>{"item 0x6: added 1"});
    EXPECT_EQ(line("item 4096 3"), std::vector<std::string>{"item 4096: added 0"});  // no such item id
    // A huge count ends at the first refusal instead of holding the game thread. The bound is generous for a
    // loaded machine (the answer takes milliseconds); two billion tries of a stack search take far longer.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line("item 1 2000000000"), std::vector<std::string>{"item 1: added 20"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(line("item 1 2 3"), std::vector<std::string>{"unknown command or wrong arguments: item 1 2 3 (try "
                                                           "'help')"});
  });
  // The new-item mark of an item found in a chest.
  const int slot = field::inventory_find(inventory, 6);
  ASSERT_GE(slot, 0);
  bool marked = false;
  // Id, count and mark share one 16-bit entry, so the scan goes two bytes at a time and matches id
  // and count together. If no entry matches, the flag stays false and the test fails.
  for (std::size_t off = 0; off + 2 <= inventory.size(); off += 2) {
    const std::uint16_t entry = inventory.u16(off);
    if (field::inventory_entry_id(entry) == 6 && field::inventory_entry_count(entry) == 1) {
      marked = (entry & field::kEntryMarkBit) != 0;
      break;
    }
  }
  EXPECT_TRUE(marked);
}

TEST_F(DebugConsoleField, HealFillsHpAndMpOfMembersInTheParty) {
  const field::BlockView status = FieldHarness::member_status();
  struct Member {
    std::int16_t entry;
    bool healed;
  };
  // The sign of the record's first word decides: the positive entries 1 and 4 are healed, while 0
  // and the complement ~2, which is -3, are left alone.
  const Member members[] = {{1, true}, {static_cast<std::int16_t>(~2), false}, {0, false}, {4, true}};
  for (std::size_t m = 0; m < std::size(members); ++m) {
    // Records are 96 bytes apart, so the fourth one starts at byte 288. The current HP and MP are
    // set well below their maxima, so a healed record cannot be mistaken for an untouched one.
    const field::BlockView r = status.sub(m * 96, 96);
    r.set_u16(field::member::kWord0, static_cast<std::uint16_t>(members[m].entry));
    r.set_s32(field::member::kMaxHp, 500);
    r.set_s32(field::member::kHp, 10);
    r.set_u16(field::member::kMaxMp, 60);
    r.set_u16(field::member::kMp, 1);
    r.set_u8(field::member::kConditions, 0x01);
  }
  expect_replies({{"heal", "party healed"}, {"heal 1", "unknown command or wrong arguments: heal 1 (try 'help')"}});
  for (std::size_t m = 0; m < std::size(members); ++m) {
    const field::BlockView r = status.sub(m * 96, 96);
    EXPECT_EQ(r.s32(field::member::kHp), members[m].healed ? 500 : 10) << m;
    EXPECT_EQ(r.s16(field::member::kMp), members[m].healed ? 60 : 1) << m;
    EXPECT_EQ(r.u8(field::member::kConditions), 0x01) << m;  // conditions stay
  }
}

TEST_F(DebugConsoleField, WhereAndTheStatusLineShowTheLeaderAndTheStoryGlobals) {
  FieldHarness::header().set_s32(field::header::kMoney, 4321);
  FieldHarness::globals().set_u16(field::fs::kControlSlot, kLeaderSlot);
  FieldHarness::globals().set_s32(0xa0, 3);
  FieldHarness::globals().set_s32(0xa4, -9);
  in_field([&](field::Field& f) {
    // Without a leader actor the positions read 0.
    EXPECT_EQ(debug_status_line(), "map 7 | state 0 | 0,0,0 | Dren 4321");
    field::actor_create(kLeaderSlot, 0, 0, 0, 0, 0, 0, -1, -1, 0);
    field::Actor* leader = field::actor_by_slot(kLeaderSlot);
    ASSERT_NE(leader, nullptr);
    // Positions carry 12 fraction bits and are shown as whole units. The second value is -12289,
    // one step below -3.0, and shifts down to -4; the third loses its fraction of 7 and shows as
    // 100.
    leader->position = {5 << 12, -(3 << 12) - 1, (100 << 12) + 7, 0};
    leader->screen_pos = {160, -4};
    f.state = 3;
    // The shift keeps the sign: -3.0 minus a fraction is -4.
    EXPECT_EQ(debug_status_line(), "map 7 | state 3 | 5,-4,100 | Dren 4321");
    // The reply begins with the status line and adds the view position, the control slot and the
    // non-zero story globals' values. Extra numbers are ignored here, but an extra word that is no
    // number is still refused, as the next check shows.
    EXPECT_EQ(line("where 1 2 3"),
              std::vector<std::string>{"map 7 | state 3 | 5,-4,100 | Dren 4321 | view 160,-4 | control 0 | "
                                       "G[0xa0]=3 G[0xa4]=-9"});
    EXPECT_EQ(line("where x"), std::vector<std::string>{"not a number: x"});
  });
}

TEST_F(DebugConsoleField, NoclipTogglesTheLeadersWallBit) {
  in_field([&](field::Field&) {
    // Asked before the actor exists, so the command has to cope with an empty leader slot.
    EXPECT_EQ(line("noclip"), std::vector<std::string>{"no leader"});
    field::actor_create(kLeaderSlot, 0, 0, 0, 0, 0, 0, -1, -1, 0);
    field::Actor* leader = field::actor_by_slot(kLeaderSlot);
    ASSERT_NE(leader, nullptr);
    // The bit is set by hand so the first toggle starts from a known state. Its sense is inverted:
    // set means walls stop the leader, clear means noclip is on. The other flags are kept aside to
    // prove that toggling leaves them as they were.
    leader->flags |= 0x200000u;
    const std::uint32_t others = leader->flags & ~0x200000u;
    EXPECT_EQ(line("noclip"), std::vector<std::string>{"noclip on"});
    EXPECT_EQ(leader->flags, others);
    EXPECT_EQ(line("noclip"), std::vector<std::string>{"walls on"});
    EXPECT_EQ(leader->flags, others | 0x200000u);
    EXPECT_EQ(line("noclip 1"), std::vector<std::string>{"unknown command or wrong arguments: noclip 1 (try 'help')"});
  });
}

TEST_F(DebugConsoleField, WarpRefusalsChangeNothing) {
  const std::string busy = "busy (an event or a menu is running); try again in free play";
  in_field([&](field::Field& f) {
    // The map range is checked before anything is said about being busy, and "force" does not lift
    // it. A position needs all three coordinates, "force" cannot be combined with one, and even
    // words beyond DIR must be numbers.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"warp 827", "field maps are 0-826"},
        {"warp -1 force", "field maps are 0-826"},
        {"warp 5 forced", "not a number: forced"},
        {"warp 5 1", "unknown command or wrong arguments: warp 5 1 (try 'help')"},
        {"warp 5 1 2", "unknown command or wrong arguments: warp 5 1 2 (try 'help')"},
        {"warp 5 1 2 3 4 junk", "not a number: junk"},
        {"warp 5 force 1 2", "unknown command or wrong arguments: warp 5 force 1 2 (try 'help')"},
        {"warp", "unknown command or wrong arguments: warp (try 'help')"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(line(text), std::vector<std::string>{want}) << text;
    // The camp menu (state 3) refuses every form; a running script entry refuses all but force.
    f.state = field::kStateCampMenu;
    for (const char* text : {"warp 5", "warp 5 force", "warp 5 1 2 3"}) {
      EXPECT_EQ(line(text), std::vector<std::string>{busy}) << text;
    }
    f.state = field::kStateWalk;
    // A depth of 1 stands for a script entry that is running. The state is back to walking, so the
    // script alone causes these refusals.
    field::script_vm()->call_depth = 1;
    for (const char* text : {"warp 5", "warp 5 1 2 3"}) EXPECT_EQ(line(text), std::vector<std::string>{busy}) << text;
    EXPECT_EQ(f.state, field::kStateWalk);
    EXPECT_EQ(field::script_vm()->wait_state, 0);
    EXPECT_FALSE(field::screen_fade()->busy(-1));
    // Force loads the map even inside the scene.
    EXPECT_EQ(line("warp 0x20 force"), std::vector<std::string>{"warping to map 32"});
    EXPECT_EQ(f.state, field::kStateLoadMap);
    EXPECT_EQ(f.target_map, 32);
    EXPECT_TRUE(field::screen_fade()->busy(3));
  });
}

TEST_F(DebugConsoleField, PlainWarpAsksTheFieldToLoadTheMap) {
  in_field([&](field::Field& f) {
    // The map's first code run leaves the call depth at -1 until an event starts: free play all the same.
    field::script_vm()->call_depth = -1;
    // 826 is the highest map number accepted. This form sets the field's own state and target map
    // and does not go through the script VM.
    EXPECT_EQ(line("warp 826"), std::vector<std::string>{"warping to map 826"});
    EXPECT_EQ(f.state, field::kStateLoadMap);
    EXPECT_EQ(f.target_map, 826);
    EXPECT_TRUE(field::screen_fade()->busy(3));
  });
}

TEST_F(DebugConsoleField, PositionalWarpFilesTheScriptsMapJump) {
  field::ScriptCtx& vm = harness.vm();
  // Both start non-zero so that the zeros checked below prove that the warp overwrites leftovers
  // of an earlier jump.
  vm.change_fade = 2;
  vm.change_keep = 1;
  in_field([&](field::Field& f) {
    // Without DIR the angle becomes 0. The coordinates go into the leader block as typed, without
    // the 12-bit shift that actor positions have.
    EXPECT_EQ(line("warp 12 100 -200 0x300"), std::vector<std::string>{"warping to map 12"});
    EXPECT_EQ(f.state, field::kStateWalk);  // the script VM carries the jump out
    EXPECT_EQ(vm.wait_state, field::kWaitMapChange);
    EXPECT_EQ(vm.wait_arg, 12);
    EXPECT_EQ(vm.change_param, 0x80);
    EXPECT_EQ(vm.change_angle, 0);
    EXPECT_EQ(vm.change_fade, 0);
    EXPECT_EQ(vm.change_keep, 0);
    EXPECT_EQ(FieldHarness::leader().s32(field::leader::kPosX), 100);
    EXPECT_EQ(FieldHarness::leader().s32(field::leader::kPosY), -200);
    EXPECT_EQ(FieldHarness::leader().s32(field::leader::kPosZ), 0x300);
    EXPECT_EQ(FieldHarness::globals().s16(field::fs::kControlSlot), -1);
    EXPECT_TRUE(field::screen_fade()->busy(3));
    // DIR is the facing; words after it are read as numbers and ignored.
    EXPECT_EQ(line("warp 13 1 2 3 0x400 9 9"), std::vector<std::string>{"warping to map 13"});
    EXPECT_EQ(vm.wait_arg, 13);
    EXPECT_EQ(vm.change_angle, 0x400);
  });
}

TEST(DebugConsole, PositionalWarpWithoutAScriptVmStoresNothing) {
  ApFixture ap;
  // This test uses no harness, so there is no VM in which a positional warp could file its jump.
  // It must refuse before it changes the field's state.
  ASSERT_EQ(field::script_vm(), nullptr);
  in_field([&](field::Field& f) {
    EXPECT_EQ(run(ap, "warp 12 1 2 3"), std::vector<std::string>{"busy; try again in free play"});
    EXPECT_EQ(f.state, field::kStateWalk);
    // The plain warp takes a missing VM as no script entry running.
    EXPECT_EQ(run(ap, "warp 12"), std::vector<std::string>{"warping to map 12"});
    EXPECT_EQ(f.state, field::kStateLoadMap);
    // Without the field's blocks every view reads 0.
    f.state = field::kStateWalk;
    EXPECT_EQ(run(ap, "where"), std::vector<std::string>{
                                    "map 0 | state 0 | 0,0,0 | Dren 0 | view 0,0 | control 0 | G[0xa0]=0 G[0xa4]=0"});
  });
}

TEST_F(DebugConsoleField, BattleStartsTheEncounterInFreePlayOnly) {
  in_field([&](field::Field& f) {
    field::script_vm()->call_depth = 1;  // a running script entry does not count here
    // The id is echoed as typed and stored as 42. With no second number the encounter stage
    // defaults to 3.
    EXPECT_EQ(line("battle 0x2A"), std::vector<std::string>{"starting encounter 0x2A"});
    EXPECT_EQ(f.state, field::kStateForcedEncounter);
    EXPECT_EQ(FieldHarness::leader().u16(field::leader::kForcedEncounter), 42);
    EXPECT_EQ(FieldHarness::globals().u16(field::fs::kEncounterStage), 3);
    // The first battle has left the field in the forced encounter state, so this one is refused.
    // Nothing processes that state here, so the test puts the field back to walking by hand before
    // going on.
    EXPECT_EQ(line("battle 9 7"), std::vector<std::string>{"busy; try again in free play"});
    f.state = field::kStateWalk;
    EXPECT_EQ(line("battle 9 7"), std::vector<std::string>{"starting encounter 9"});
    EXPECT_EQ(FieldHarness::leader().u16(field::leader::kForcedEncounter), 9);
    EXPECT_EQ(FieldHarness::globals().u16(field::fs::kEncounterStage), 7);
    f.state = field::kStateWalk;
    EXPECT_EQ(line("battle"), std::vector<std::string>{"unknown command or wrong arguments: battle (try 'help')"});
    EXPECT_EQ(line("battle 1 2 3"),
              std::vector<std::string>{"unknown command or wrong arguments: battle 1 2 3 (try 'help')"});
    EXPECT_EQ(f.state, field::kStateWalk);
  });
}

TEST_F(DebugConsoleField, UnknownCommandsRepeatTheLineAsTyped) {
  // Names are matched with their case, and the reply keeps the spaces around the line. Numbers are
  // checked before the name: "teleport five" is reported for its word, not for the unknown
  // command.
  expect_replies({
      {"  Where  ", "unknown command or wrong arguments:   Where   (try 'help')"},
      {"teleport 5", "unknown command or wrong arguments: teleport 5 (try 'help')"},
      {"teleport five", "not a number: five"},
      {"ap_give", "unknown command or wrong arguments: ap_give (try 'help')"},
      {"ap_status 1", "unknown command or wrong arguments: ap_status 1 (try 'help')"},
  });
}

// ---- Archipelago ----

TEST_F(DebugConsoleField, ArchipelagoCommandsWithASeed) {
  ap.apply(kv::test::SeedBuilder(2).typical());
  in_field([&](field::Field&) {
    EXPECT_EQ(line("ap_check 7350002"), std::vector<std::string>{"checked 7350002 (Elder's gift)"});
    EXPECT_TRUE(kv::game::ap::logic::location_checked(7350002));
    EXPECT_EQ(line("ap_check 7350002"), std::vector<std::string>{"location 7350002 was already checked"});
    EXPECT_EQ(line("ap_check 999"), std::vector<std::string>{"location 999 is not in this seed"});
    EXPECT_EQ(line("ap_check seven"), std::vector<std::string>{"not a number: seven"});
    // A location without a name is shown by its id alone, as typed.
    const auto* unnamed = kv::game::ap::logic::find_location(7350003);
    ASSERT_NE(unnamed, nullptr);
    ASSERT_TRUE(unnamed->name.empty());
    // 0x7026F3 is 7350003, the unnamed location looked up above.
    EXPECT_EQ(line("ap_check 0x7026F3"), std::vector<std::string>{"checked 0x7026F3"});

    // Taken just before the give, so the expected text does not depend on how many items were
    // already waiting.
    const std::uint64_t waiting = kv::game::ap::logic::ap_counts();
    EXPECT_EQ(line("ap_give 7340001 Friend"),
              std::vector<std::string>{"queued 7340001 (" + std::to_string(waiting + 1) + " waiting for free play)"});
    EXPECT_EQ(ap.state().give_queue.back().from, "Friend");
    EXPECT_EQ(line("ap_give nothing-like-it"),
              std::vector<std::string>{"unknown item 'nothing-like-it' (an AP item id or name of the seed, a game item "
                                       "id, a character, or trap:KIND)"});

    const std::vector<std::string> status = line("ap_status");
    ASSERT_FALSE(status.empty());
    // The two accepted checks, 7350002 and 7350003, are counted; the repeated one and the unknown
    // id 999 are not.
    EXPECT_TRUE(status.front().starts_with("seed 48151623 | slot Player1 | checks 2/")) << status.front();

    EXPECT_EQ(line("ap_deathlink"),
              std::vector<std::string>{"DeathLink pending: the party falls at the next safe point"});
    EXPECT_EQ(ap.state().deathlink_source, "the console");
    // A second DeathLink while one is pending replaces the recorded source; without a name the
    // source is "the console".
    EXPECT_EQ(line("ap_deathlink Rival"),
              std::vector<std::string>{"DeathLink pending: the party falls at the next safe point"});
    EXPECT_EQ(ap.state().deathlink_source, "Rival");
    // A wrong word count is no Archipelago command: the line goes on as an ordinary one.
    EXPECT_EQ(line("ap_deathlink a b"), std::vector<std::string>{"not a number: a"});
    // Two numbers pass the check that stopped "a b", so this line gets as far as being reported as
    // wrong arguments.
    EXPECT_EQ(line("ap_deathlink 1 2"),
              std::vector<std::string>{"unknown command or wrong arguments: ap_deathlink 1 2 (try 'help')"});
  });
}

}  // namespace
}  // namespace kv::tools
