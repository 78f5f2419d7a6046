// Tests of the battle's developer start, its environment variables, the per-frame trace lines and the exit dump.
#include "game/battle/core/battle_debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disc/hash.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/scene/camera.h"
#include "game/field/core/battle_handover.h"
#include "game/title/new_game.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "tests/support/battle/ram_dump_builder.h"
#include "tests/support/byte_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kv::game::battle {
namespace {

using kv::test::LogCapture;
using kv::test::RamDumpBlock;
using kv::test::RamDumpRecipe;

// The variables that reset() removes. A variable used by a test but absent here would carry over
// into the following tests.
const char* const kVariables[] = {
    "KV_BATTLE_PARTY",    "KV_BATTLE_RAM",      "KV_BATTLE_STRONG",    "KV_BATTLE_COPY",        "KV_BATTLE_POKE",
    "KV_BATTLE_UNITS",    "KV_BATTLE_HP1",      "KV_BATTLE_DEBUG_ENC", "KV_BATTLE_GOD",         "KV_BATTLE_CAM",
    "KV_BATTLE_BOXES",    "KV_BATTLE_SHOTS",    "KV_BATTLE_RNG",       "KV_BATTLE_TRAIL",       "KV_BATTLE_TICKS",
    "KV_BATTLE_TICK_MAP", "KV_BATTLE_RNG_SKIP", "KV_BATTLE_DUMP",      "KV_BATTLE_QUIT_AT_EXIT"};

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

/// Clean game context, battle record, generator and variables before and after each test.
class BattleDebug : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  // The camera and units placed in the globals are local objects of the test body and are already
  // gone at this point. Their pointers are cleared before reset() so that nothing there can follow
  // them.
  void TearDown() override {
    battle_globals().camera = nullptr;
    battle_globals().party_units.fill(nullptr);
    battle_globals().enemy_units.fill(nullptr);
    reset();
  }
  static void reset() {
    // The variables go before battle_debug_reset, because their parsed values are kept until that
    // call and must next be read from a clean environment.
    for (const char* name : kVariables) ::unsetenv(name);
    game_context_reset();
    battle_globals_clear();
    battle_debug_end() = BattleDebugEnd{};
    battle_debug_reset();
    runtime::rng_reset();
    view_globals_reset();
    // The trace lines print this counter, so tests that compare whole lines need it at a known
    // value.
    runtime::runtime_instance().vblank_count = 0;
  }
  static HandoffStore& store() { return game_context()->handoffs; }
  // Creates a zeroed block and gives it to the handoff store, which owns it from then on. The
  // returned pointer is only borrowed and must not be used after game_context_reset.
  template <typename Block>
  static Block* put_block(std::int32_t id) {
    auto* block = new Block{};
    EXPECT_TRUE(store().put_owned(block, id));
    return block;
  }
  static std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
  }
};

// The prefix selects the base as with "%i": 0x for hexadecimal, a leading 0 for octal. Unlike
// "%i", the whole text has to be a number, without spaces or anything after it.
TEST_F(BattleDebug, EnvironmentIntegersReadLikePercentIButStrictly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // "017" is octal and gives 15, while "08" is refused since 8 is no octal digit. A sign goes
  // before the prefix, so "-0x10" is -16 but "0x-5" is nothing. Values past the 64-bit limits are
  // refused instead of clipped, and both limits themselves still pass.
  const Case cases[] = {{"10", 10},
                        {"0x1f", 31},
                        {"0X1F", 31},
                        {"017", 15},
                        {"-5", -5},
                        {"+7", 7},
                        {"0", 0},
                        {"-0x10", -16},
                        {"", {}},
                        {"12a", {}},
                        {"0x", {}},
                        {"08", {}},
                        {"--1", {}},
                        {" 5", {}},
                        {"5 ", {}},
                        {"0x-5", {}},
                        {"-", {}},
                        {"99999999999999999999", {}},
                        {"9223372036854775807", INT64_MAX},
                        {"-9223372036854775808", INT64_MIN}};
  for (const Case& c : cases) EXPECT_EQ(parse_env_integer(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(BattleDebug, BattleEndSetsFrameAndLowByteOfOutcome) {
  struct Case {
    const char* text;
    std::int32_t frame;
    std::uint8_t outcome;
  };
  // The text is frame:outcome. The outcome keeps only its low byte, so 258 = 0x102 gives 2. A part
  // that is missing or no number counts as 0, so "x" ends the battle at frame 0.
  const Case cases[] = {{"0:2", 0, 2}, {"120", 120, 0}, {"0x10:1", 16, 1}, {"5:258", 5, 2}, {"x", 0, 0}, {"7:y", 7, 0}};
  for (const Case& c : cases) {
    // Back to the defaults for each case, so a value from the previous text cannot pass for this
    // one's.
    battle_debug_end() = BattleDebugEnd{};
    parse_battle_end(c.text);
    EXPECT_EQ(battle_debug_end().frame, c.frame) << c.text;
    EXPECT_EQ(battle_debug_end().outcome, c.outcome) << c.text;
  }
  battle_debug_end() = BattleDebugEnd{};
  // Empty text differs from unreadable text: it changes nothing, and the frame stays at its
  // default of -1.
  parse_battle_end("");
  EXPECT_EQ(battle_debug_end().frame, -1);
}

// Runs the start with three forms of the battle text: a number alone, both fields, and a first
// field that cannot be read.
TEST_F(BattleDebug, DebugStartBuildsTheBlocksAndTheEncounter) {
  LogCapture log;
  EXPECT_EQ(battle_debug_start("537", "0:2"), 2129);
  // These are the handoff blocks that a battle takes its party and inventory data from; the
  // encounter itself is in a separate block.
  for (std::int32_t id : {2, 3, 4, 6}) EXPECT_NE(store().find(id), nullptr) << id;
  auto* handoff = store().find_as<field::BattleHandoff>(kHandoffBattle);
  ASSERT_NE(handoff, nullptr);
  EXPECT_EQ(handoff->encounter[0], 537);
  // The text gave no second field, so its default 3 is used.
  EXPECT_EQ(handoff->encounter[1], 3);
  EXPECT_EQ(battle_debug_end().frame, 0);
  EXPECT_EQ(battle_debug_end().outcome, 2);
  EXPECT_EQ(log.text().find("[battle] party"), std::string::npos);  // no KV_BATTLE_PARTY, no party line

  // Drops the blocks of the first start, so the handoff found below can only come from the second.
  game_context_reset();
  battle_debug_start("12:0x20", "");
  handoff = store().find_as<field::BattleHandoff>(kHandoffBattle);
  ASSERT_NE(handoff, nullptr);
  EXPECT_EQ(handoff->encounter[0], 12);
  EXPECT_EQ(handoff->encounter[1], 32);

  game_context_reset();
  battle_debug_start("x:5", "");
  handoff = store().find_as<field::BattleHandoff>(kHandoffBattle);
  ASSERT_NE(handoff, nullptr);
  // Only the unreadable field falls back to its default; the 5 after the colon is still used.
  EXPECT_EQ(handoff->encounter[0], 1);
  EXPECT_EQ(handoff->encounter[1], 5);
  EXPECT_NE(log.text().find("[battle] --battle \"x:5\": field 1 is not a number, 1 used\n"), std::string::npos);
}

// Checks both the ids written to the status records and the logged line. The two can differ, as
// the line shows the list as it was read.
TEST_F(BattleDebug, PartyVariableFillsOrEmptiesTheFourSlots) {
  struct Case {
    const char* value;
    std::array<std::int16_t, 4> ids;  // status word 0 of slots 0..3 afterwards
    const char* line;
    bool slot0_kept;  // slot 0 keeps the hero's start values
  };
  // Slots the list does not name become 0, and a fifth id is ignored. 13 is logged but its slot is
  // emptied. An item that is no number ends the list, so the 6 in "4,x,6" is not used; if the
  // first item is already bad, slot 0 is not written.
  const Case cases[] = {
      {"2,0,5", {2, 0, 5, 0}, "[battle] party 2 0 5 0\n", false},
      {"3", {3, 0, 0, 0}, "[battle] party 3 0 0 0\n", false},
      {"1,2,3,4,5", {1, 2, 3, 4}, "[battle] party 1 2 3 4\n", false},
      {"13,2", {0, 2, 0, 0}, "[battle] party 13 2 0 0\n", false},
      {"4,x,6", {4, 0, 0, 0}, "[battle] party 4 0 0 0\n", false},
      {"x", {0, 0, 0, 0}, "[battle] party 0 0 0 0\n", true},
  };
  for (const Case& c : cases) {
    game_context_reset();
    set_env("KV_BATTLE_PARTY", c.value);
    LogCapture log;
    battle_debug_start("1:3", "");
    auto* status = store().find_as<MemberStatusBlock>(kHandoffMemberStatus);
    ASSERT_NE(status, nullptr);
    for (int slot = 0; slot < 4; ++slot) {
      const field::BlockView record{title::member_status(*status, slot)};
      // With "x", slot 0 still holds the hero's start values, which this test does not compare.
      if (slot == 0 && c.slot0_kept) continue;
      EXPECT_EQ(record.s16(0), c.ids[static_cast<std::size_t>(slot)]) << c.value << " slot " << slot;
    }
    EXPECT_NE(log.text().find(c.line), std::string::npos) << c.value << "\n" << log.text();
  }
}

// An edit has the form id:offset=value/width. It is applied completely or refused with a reason,
// and the bytes checked at the end show that the refused ones wrote nothing nearby.
TEST_F(BattleDebug, PokeWritesLittleEndianInsideTheBlockAndRefusesTheRest) {
  auto* inventory = put_block<InventoryBlock>(kHandoffInventory);
  auto* handoff = put_block<field::BattleHandoff>(kHandoffBattle);
  put_block<FieldStateBlockBytes>(kHandoffFieldState);  // present, but not a block the edits may touch
  struct Case {
    const char* item;
    bool applied;
    const char* line;
  };
  // The inventory is 3112 bytes, so 4 bytes at 3108 just fit and 2 bytes at 3111 do not. The
  // handoff is 48 x 4 = 192 bytes, so 190 + 4 is too far. For 0x1234567890 the line shows the low
  // 32 bits, while width 1 stores only 0x90.
  const Case cases[] = {
      {"6:16=258/2", true, "[battle] poke handoff 6 +0x10 = 0x102 (2 bytes)\n"},
      {"6:3108=-1/4", true, "[battle] poke handoff 6 +0xc24 = 0xffffffff (4 bytes)\n"},
      {"6:0x20=0x1234567890/1", true, "[battle] poke handoff 6 +0x20 = 0x34567890 (1 bytes)\n"},
      {"5:0=600/4", true, "[battle] poke handoff 5 +0x0 = 0x258 (4 bytes)\n"},
      {"6:16=1/3", false, "width is not 1, 2 or 4"},
      {"6:3111=1/2", false, "reaches past the block"},
      {"5:190=1/4", false, "reaches past the block"},
      {"6:-1=1/1", false, "negative offset"},
      {"9:0=1/1", false, "no such handoff block"},
      {"4:0=1/1", false, "no such handoff block"},
      {"6:0=1", false, "expected id:offset=value/width"},
      {"6:0=1x/1", false, "expected id:offset=value/width"},
      {"-6:0=1/1", false, "expected id:offset=value/width"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(battle_poke_item(c.item), c.applied) << c.item;
    EXPECT_NE(log.text().find(c.line), std::string::npos) << c.item << "\n" << log.text();
  }
  EXPECT_EQ(inventory->bytes[16], 0x02);
  EXPECT_EQ(inventory->bytes[17], 0x01);
  // The byte after the two written ones is still 0, so the width was respected.
  EXPECT_EQ(inventory->bytes[18], 0x00);
  EXPECT_EQ(inventory->bytes[3108], 0xFF);
  EXPECT_EQ(inventory->bytes[3111], 0xFF);
  EXPECT_EQ(inventory->bytes[0x20], 0x90);
  EXPECT_EQ(inventory->bytes[0x21], 0x00);
  EXPECT_EQ(handoff->encounter[0], 600);
  // The last word covers bytes 188 to 191, where the refused edit at 190 would have left its mark.
  EXPECT_EQ(handoff->encounter[47], 0);
}

// The items run in order on the same block, so the final bytes are the sum of the accepted copies.
// The first copy takes bytes 1 to 4 away to offset 16 before the second one overwrites their
// source.
TEST_F(BattleDebug, CopyMovesBytesInsideTheBlockAndRefusesTheRest) {
  auto* header = put_block<GameHeaderBlock>(kHandoffGameHeader);
  put_block<MemberStatusBlock>(kHandoffMemberStatus);
  for (std::size_t i = 0; i < 8; ++i) header->bytes[i] = static_cast<std::uint8_t>(i + 1);
  // The last byte of the 672-byte header, used to copy from the very end of the block.
  header->bytes[671] = 0xAB;
  struct Case {
    const char* item;
    bool applied;
    const char* line;
  };
  // Both ends are checked against the block: 670 + 4 = 674 is past 672 as a source and as a target
  // alike. A count of 769 is one more than the 768 bytes of block 3.
  const Case cases[] = {
      {"2:0:16:4", true, "[battle] copy handoff 2 +0x0 -> +0x10 (0x4 bytes)\n"},
      {"2:0:1:4", true, "[battle] copy handoff 2 +0x0 -> +0x1 (0x4 bytes)\n"},  // overlapping: a move
      {"2:671:0x20:1", true, "[battle] copy handoff 2 +0x29f -> +0x20 (0x1 bytes)\n"},
      {"2:670:0:4", false, "reaches past the block"},
      {"2:0:670:4", false, "reaches past the block"},
      {"3:0:0:769", false, "reaches past the block"},
      {"2:0:0:0", false, "negative offset or empty count"},
      {"2:-4:0:2", false, "negative offset or empty count"},
      {"4:0:8:1", false, "no such handoff block"},
      {"8:0:8:1", false, "no such handoff block"},
      {"2:0:8", false, "expected id:from:to:count"},
      {"2:0:8:1:1", false, "expected id:from:to:count"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(battle_copy_item(c.item), c.applied) << c.item;
    EXPECT_NE(log.text().find(c.line), std::string::npos) << c.item << "\n" << log.text();
  }
  const std::vector<std::uint8_t> first(header->bytes.begin(), header->bytes.begin() + 6);
  // The overlapping copy moves 1, 2, 3, 4 one place up. Copying byte by byte from the front would
  // have repeated the first byte and given 1, 1, 1, 1, 1, 6.
  EXPECT_EQ(first, (std::vector<std::uint8_t>{1, 1, 2, 3, 4, 6}));
  const std::vector<std::uint8_t> copied(header->bytes.begin() + 16, header->bytes.begin() + 20);
  EXPECT_EQ(copied, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(header->bytes[0x20], 0xAB);
}

TEST_F(BattleDebug, DebugStartAppliesCopyAndPokeListsItemByItem) {
  // The bad item stands in the middle of the list, so the last edit proves that a refusal does not
  // stop the items after it.
  set_env("KV_BATTLE_POKE", "6:16=258/2,6:0=1/3,5:4=9/4");
  set_env("KV_BATTLE_COPY", "5:0:8:4,6:3112:0:1");
  LogCapture log;
  battle_debug_start("21:3", "");
  auto* inventory = store().find_as<InventoryBlock>(kHandoffInventory);
  ASSERT_NE(inventory, nullptr);
  EXPECT_EQ(inventory->bytes[16], 0x02);
  EXPECT_EQ(inventory->bytes[17], 0x01);
  const auto* handoff = store().find_as<field::BattleHandoff>(kHandoffBattle);
  ASSERT_NE(handoff, nullptr);
  // The copy finds 21 in word 0, which shows that the edits run after the start has filled in the
  // encounter.
  EXPECT_EQ(handoff->encounter[2], 21);  // word 0 copied over the kind-0 entry
  EXPECT_EQ(handoff->encounter[1], 9);
  EXPECT_NE(log.text().find("KV_BATTLE_COPY item \"6:3112:0:1\" refused: reaches past the block"), std::string::npos);
  EXPECT_NE(log.text().find("KV_BATTLE_POKE item \"6:0=1/3\" refused"), std::string::npos);
}

// The value is hp:attack:defence, each a factor. The defaults are 10, 8 and 1, and they also apply
// to an unreadable part or a text that is not three fields, so "3" acts like an empty text. HP is
// capped at 9999 (1200 x 10 = 12000) and the others at 32767 (5000 x 8 = 40000).
TEST_F(BattleDebug, StrongScalesHpAndTwoTriplesWithCaps) {
  struct Case {
    const char* value;
    std::array<std::int32_t, 3> hp;
    std::array<std::int16_t, 3> attack;
    std::array<std::int16_t, 3> defence;
  };
  // Start values: HP 100, 500, 1200; attack 10, 5000, 4096; defence 7, 300, -20.
  const Case cases[] = {
      {"3", {1000, 5000, 9999}, {80, 32767, 32767}, {7, 300, -20}},
      {"", {1000, 5000, 9999}, {80, 32767, 32767}, {7, 300, -20}},
      {"2:3:4", {200, 1000, 2400}, {30, 15000, 12288}, {28, 1200, -80}},
      {"x:1:200", {1000, 5000, 9999}, {10, 5000, 4096}, {1400, 32767, -4000}},
  };
  for (const Case& c : cases) {
    game_context_reset();
    auto* status = put_block<MemberStatusBlock>(kHandoffMemberStatus);
    const field::BlockView slot0{title::member_status(*status, 0)};
    const field::BlockView slot2{title::member_status(*status, 2)};
    // A non-zero id in word 0 marks the slot as occupied; only such slots are scaled.
    slot0.set_u16(0, 4);
    slot2.set_u16(0, 0);  // empty slot: untouched
    // The empty slot gets the same numbers as the occupied one, so any scaling of it would be
    // noticed.
    for (const field::BlockView& r : {slot0, slot2}) {
      r.set_s32(20, 100);
      r.set_s32(24, 500);
      r.set_s32(28, 1200);
      r.set_u16(42, 10);
      r.set_u16(44, 5000);
      r.set_u16(46, 4096);
      r.set_u16(48, 7);
      r.set_u16(50, 300);
      // Stored as unsigned but read back as signed, which keeps -20 negative: a factor of 4 gives
      // -80 and 200 gives -4000.
      r.set_u16(52, static_cast<std::uint16_t>(-20));
    }
    battle_strong_apply(c.value);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(slot0.s32(20 + 4 * i), c.hp[i]) << c.value << " hp " << i;
      EXPECT_EQ(slot0.s16(42 + 2 * i), c.attack[i]) << c.value << " attack " << i;
      EXPECT_EQ(slot0.s16(48 + 2 * i), c.defence[i]) << c.value << " defence " << i;
    }
    EXPECT_EQ(slot2.s32(28), 1200);
    EXPECT_EQ(slot2.s16(44), 5000);
  }
}

/// A dump holding blocks 2, 3, 4 and 6 with distinct bytes, an encounter and a generator state.
RamDumpRecipe full_dump_recipe() {
  RamDumpRecipe recipe;
  // The sizes have to equal the game's blocks exactly, because the round trip compares complete
  // blocks.
  const std::array<std::pair<std::int32_t, std::size_t>, 4> blocks{{{2, 672}, {3, 768}, {4, 1664}, {6, 3112}}};
  // Blocks are placed 0x1000 = 4096 bytes apart, more than the largest one's 3112, so they cannot
  // overlap.
  std::uint32_t address = 0x80120000u;
  // Stepping the seed by 40 gives the four blocks different patterns, so a block copied under the
  // wrong id fails the comparison.
  std::uint8_t seed = 11;
  for (const auto& [id, size] : blocks) {
    RamDumpBlock block{id, address, std::vector<std::uint8_t>(size)};
    for (std::size_t i = 0; i < size; ++i) block.bytes[i] = static_cast<std::uint8_t>(seed + i * 3);
    recipe.blocks.push_back(std::move(block));
    address += 0x1000;
    seed += 40;
  }
  std::array<std::int32_t, 48> encounter{};
  // Each word holds its own index plus 1000, so a shifted copy is visible; the first two are then
  // replaced by an encounter and a stage.
  for (std::size_t w = 0; w < 48; ++w) encounter[w] = static_cast<std::int32_t>(1000 + w);
  encounter[0] = 537;
  encounter[1] = 7;
  recipe.encounter = encounter;
  recipe.rng_index = 17;
  for (std::size_t w = 0; w < 56; ++w) recipe.rng_words[w] = static_cast<std::uint32_t>(w * 0x01010101u + 5);
  return recipe;
}

// Writes a dump, names it in the variable and starts normally, then compares each of the three
// things taken from it: the blocks, the encounter record and the random generator.
TEST_F(BattleDebug, RamDumpRoundTripTakesBlocksEncounterAndGenerator) {
  kv::test::TempDir dir;
  const RamDumpRecipe recipe = full_dump_recipe();
  const auto path = dir / "ram.bin";
  kv::test::write_file(path, kv::test::BuildRamDump(recipe));
  set_env("KV_BATTLE_RAM", path.string());
  LogCapture log;
  // The dump takes precedence over this text: the handoff ends up with 537 and 7, not 1 and 3.
  battle_debug_start("1:3", "");

  const std::array<std::int32_t, 4> ids{2, 3, 4, 6};
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // The ids are in the same order as the recipe's blocks, so index k pairs them up.
    const std::span<std::uint8_t> block = handoff_edit_bytes(ids[k]);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), recipe.blocks[k].bytes.begin())) << "block " << ids[k];
  }
  const auto* handoff = store().find_as<field::BattleHandoff>(kHandoffBattle);
  ASSERT_NE(handoff, nullptr);
  for (std::size_t w = 0; w < 48; ++w) {
    // Bytes 116..167 (words 29..41) stay zero; the rest is the dump's record.
    const std::int32_t expected = (w >= 29 && w <= 41) ? 0 : (*recipe.encounter)[w];
    EXPECT_EQ(handoff->encounter[w], expected) << "word " << w;
  }
  const runtime::RngSnapshot rng = runtime::rng_save();
  EXPECT_EQ(rng.index, 17);
  EXPECT_EQ(rng.words, recipe.rng_words);
  EXPECT_NE(log.text().find("[battle] KV_BATTLE_RAM " + path.string() + ": handoffs copied\n"), std::string::npos);
  EXPECT_NE(log.text().find("[battle] setup from the dump: encounter 537 stage 7\n"), std::string::npos);
}

// The blocks and the encounter are judged separately: either can be refused while the other is
// still taken from the dump. Only a file below the full size is turned down as a whole.
TEST_F(BattleDebug, RamDumpWithoutABlockOrAValidEncounterFallsBack) {
  struct Case {
    const char* name;
    std::size_t drop_block;  // index in the recipe's blocks to leave out; 99 = none
    std::int32_t encounter_number;
    std::size_t size;
    const char* handoff_text;  // null: no handoff line
    bool dump_used;
  };
  // Encounter numbers 0 and 576 are just outside what is accepted, so the text's 9 is used
  // although the blocks were copied. A missing block stops the block copy but not the encounter. A
  // file above 0x200000 bytes (2 MiB) is fine, one below it is not.
  const Case cases[] = {
      {"block 4 missing", 2, 537, 0x200000, "handoffs not found", true},
      {"encounter 0", 99, 0, 0x200000, "handoffs copied", false},
      {"encounter 576", 99, 576, 0x200000, "handoffs copied", false},
      {"small file", 99, 537, 0x100000, nullptr, false},
      {"larger file", 99, 537, 0x300000, "handoffs copied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game_context_reset();
    runtime::rng_reset();
    RamDumpRecipe recipe = full_dump_recipe();
    // Index 2 is block 4. The value 99 is past the end of the list and so leaves it whole.
    if (c.drop_block < recipe.blocks.size()) recipe.blocks.erase(recipe.blocks.begin() + c.drop_block);
    (*recipe.encounter)[0] = c.encounter_number;
    recipe.size = c.size;
    kv::test::TempDir dir;
    const auto path = dir / "ram.bin";
    kv::test::write_file(path, kv::test::BuildRamDump(recipe));
    set_env("KV_BATTLE_RAM", path.string());
    LogCapture log;
    battle_debug_start("9:4", "");
    const auto* handoff = store().find_as<field::BattleHandoff>(kHandoffBattle);
    ASSERT_NE(handoff, nullptr);
    EXPECT_EQ(handoff->encounter[0], c.dump_used ? c.encounter_number : 9);
    if (c.dump_used) {
      // The generator is checked only where the dump supplies the encounter; 17 is the index that
      // the recipe wrote.
      EXPECT_EQ(runtime::rng_save().index, 17);
    }
    if (c.handoff_text != nullptr) {
      EXPECT_NE(log.text().find(c.handoff_text), std::string::npos) << log.text();
    } else {
      // For the short file, not even the search for the blocks is reported.
      EXPECT_EQ(log.text().find("handoffs"), std::string::npos) << log.text();
      EXPECT_NE(log.text().find("the file is smaller than 2 MiB"), std::string::npos) << log.text();
    }
  }
}

TEST_F(BattleDebug, RamDumpReadStopsAtTwoMebibytesAndReportsAMissingFile) {
  kv::test::TempDir dir;
  RamDumpRecipe recipe;
  // Half a MiB more than is read, so the result shows the cut at kRamDumpSize.
  recipe.size = 0x280000;
  kv::test::write_file(dir / "big.bin", kv::test::BuildRamDump(recipe));
  EXPECT_EQ(ram_dump_read((dir / "big.bin").string()).size(), kRamDumpSize);
  // A file that cannot be opened gives an empty result, and the start carries on after logging it.
  EXPECT_TRUE(ram_dump_read((dir / "none.bin").string()).empty());

  set_env("KV_BATTLE_RAM", (dir / "none.bin").string());
  LogCapture log;
  battle_debug_start("1:3", "");
  EXPECT_NE(log.text().find("cannot read the file"), std::string::npos);
}

TEST_F(BattleDebug, FindHandoffChecksEveryRange) {
  put_block<GameHeaderBlock>(kHandoffGameHeader);
  RamDumpRecipe recipe = full_dump_recipe();
  struct Case {
    const char* name;
    std::uint32_t block_address;  // of block 2
    std::size_t size;
    std::size_t count;
    bool write_context;
    bool found;
  };
  // The requested count must fit both the game's block and the dump. 0x1FFD60 + 672 is exactly
  // 0x200000, so that block still fits, and one byte further it does not. The short dump holds its
  // block at 0x7000, well inside 0x8000 bytes, and is found without the context pointer.
  const Case cases[] = {
      {"whole block", 0x80120000u, 0x200000, 672, true, true},
      {"more than the game's block", 0x80120000u, 0x200000, 673, true, false},
      {"block at the dump's end", 0x801FFD60u, 0x200000, 672, true, true},
      {"block past the dump's end", 0x801FFD61u, 0x200000, 672, true, false},
      {"short dump without context pointer", 0x80000000u + 0x7000, 0x8000, 672, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RamDumpRecipe r = recipe;
    // Keeps only the first block, number 2, whose address the case then sets.
    r.blocks.resize(1);
    r.blocks[0].address = c.block_address;
    r.size = c.size;
    r.write_context_pointer = c.write_context;
    if (!c.write_context) r.context_address = 0x80000000u;  // the store at offset 0x5A20
    r.encounter.reset();
    const std::vector<std::uint8_t> dump = kv::test::BuildRamDump(r);
    // Zeroed before each search, so a match below has to come from this copy and not from an
    // earlier case.
    handoff_edit_bytes(kHandoffGameHeader)[0] = 0;
    const bool found = ram_dump_find_handoff(dump, kHandoffGameHeader, c.count);
    EXPECT_EQ(found, c.found);
    if (found) {
      // The mask takes the high bits off a console address and leaves the offset in the dump:
      // 0x80120000 becomes 0x120000.
      const std::size_t at = c.block_address & kRamAddressMask;
      EXPECT_EQ(handoff_edit_bytes(kHandoffGameHeader)[0], dump[at]);
    }
  }
  const std::vector<std::uint8_t> dump = kv::test::BuildRamDump(recipe);
  EXPECT_FALSE(ram_dump_find_handoff(dump, 9, 4));                     // id not in the dump
  EXPECT_FALSE(ram_dump_find_handoff(dump, kHandoffMemberStatus, 4));  // the game has no block 3
}

/// A party unit and an enemy unit with stats records, placed in the battle record.
struct TraceUnits {
  PartyUnit party;
  EnemyUnit enemy;
  UnitStats party_stats{};
  UnitStats enemy_stats{};
  // Puts pointers to its own members into the battle globals, so an instance must not be moved and
  // has to live until the last battle_traces call that uses it. In the stats, offset 24 is the
  // maximum HP and 28 the current HP.
  TraceUnits() {
    party.stats = &party_stats;
    enemy.stats = &enemy_stats;
    party.x = 4096;
    party.y = -8192;
    party.z = 12288;
    enemy.x = 1;
    enemy.y = 2;
    enemy.z = 3;
    party_stats.set_s32(24, 300);
    party_stats.set_s32(28, 150);
    enemy_stats.set_s32(24, 900);
    enemy_stats.set_s32(28, 80);
    battle_globals().party_units[0] = &party;
    // Slot 2 rather than 0, to show that the lines print the slot number (e2) and pass over empty
    // slots.
    battle_globals().enemy_units[2] = &enemy;
  }
};

TEST_F(BattleDebug, UnitsLineHashesTheGeneratorTable) {
  TraceUnits units;
  // With the value 3, frame 3 gives a line and frame 4 gives none.
  set_env("KV_BATTLE_UNITS", "3");
  runtime::RngSnapshot state;
  state.index = 9;
  std::vector<std::uint8_t> table_bytes;
  for (std::size_t w = 0; w < 56; ++w) {
    state.words[w] = static_cast<std::uint32_t>(0x01020304u * (w + 1));
    // Lays the 56 words out with the lowest byte first and hashes them here, independently of the
    // trace, so the test fixes the byte order that the printed hash depends on.
    kv::test::bytes::put32(table_bytes, 4 * w, state.words[w]);
  }
  runtime::rng_restore(state);
  runtime::runtime_instance().vblank_count = 42;
  battle_globals().battle_frames = 3;
  const std::uint32_t hash = disc::bytes_fnv1a32(table_bytes);
  {
    LogCapture log;
    battle_traces();
    // The whole log is compared, so a line from any other trace would fail the test too. Positions
    // appear unscaled here, unlike in the box lines.
    EXPECT_EQ(log.text(), runtime::format_text("[bunits] b 3 v 42 rng 9 %08x draws 0; p0 4096,-8192,12288 hp 150 | "
                                               "e2 1,2,3 hp 80\n",
                                               hash));
  }
  battle_globals().battle_frames = 4;
  LogCapture log;
  battle_traces();
  EXPECT_EQ(log.text(), "");
}

// Starts each case with an enemy at 80 HP and a member at 150 of 300, then runs a single frame of
// traces and looks at what it changed.
TEST_F(BattleDebug, HpToOneAndGodFollowTheEncounterFilter) {
  struct Case {
    const char* name;
    const char* hp1;  // null: unset
    const char* god;
    const char* enc;
    std::int32_t frames;
    std::int32_t enemy_hp;
    std::int32_t party_hp;
    std::int32_t party_max;
  };
  // The first variable names the frame from which enemies drop to 1 HP, so 10 works at frame 10
  // and 11 does not yet. The second heals to the maximum for 0 or 1, and a larger number replaces
  // both current and maximum HP. The list accepts hexadecimal: 0x21 is the running encounter 33,
  // while 34 turns both effects off.
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, nullptr, 10, 80, 150, 300},
      {"hp1 reached", "10", nullptr, nullptr, 10, 1, 150, 300},
      {"hp1 not yet", "11", nullptr, nullptr, 10, 80, 150, 300},
      {"god 1 heals", nullptr, "1", nullptr, 0, 80, 300, 300},
      {"god 0 counts as 1", nullptr, "0", nullptr, 0, 80, 300, 300},
      {"god n sets both", nullptr, "5000", nullptr, 0, 80, 5000, 5000},
      {"god refused", nullptr, "yes", nullptr, 0, 80, 150, 300},
      {"listed encounter", "0", "1", "7,0x21", 0, 1, 300, 300},
      {"other encounter", "0", "1", "7,34", 0, 80, 150, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : kVariables) ::unsetenv(name);
    if (c.hp1 != nullptr) set_env("KV_BATTLE_HP1", c.hp1);
    if (c.god != nullptr) set_env("KV_BATTLE_GOD", c.god);
    if (c.enc != nullptr) set_env("KV_BATTLE_DEBUG_ENC", c.enc);
    // Parsed values are kept until a reset, so this must follow the set_env calls or the case
    // would run with the previous settings.
    battle_debug_reset();
    TraceUnits units;
    battle_globals().encounter = 33;
    battle_globals().battle_frames = c.frames;
    LogCapture log;
    battle_traces();
    EXPECT_EQ(units.enemy_stats.s32(28), c.enemy_hp);
    EXPECT_EQ(units.party_stats.s32(28), c.party_hp);
    EXPECT_EQ(units.party_stats.s32(24), c.party_max);
  }
  // A knocked-out member (HP 0) stays down under god mode; an enemy at 1 HP or below is left alone.
  set_env("KV_BATTLE_GOD", "1");
  set_env("KV_BATTLE_HP1", "0");
  ::unsetenv("KV_BATTLE_DEBUG_ENC");
  battle_debug_reset();
  TraceUnits units;
  units.party_stats.set_s32(28, 0);
  // Below 1, so setting it to 1 would bring a beaten enemy back.
  units.enemy_stats.set_s32(28, -3);
  battle_traces();
  EXPECT_EQ(units.party_stats.s32(28), 0);
  EXPECT_EQ(units.enemy_stats.s32(28), -3);
}

// Compares both lines exactly, first without a camera object and then with one, giving the fields
// different values so that swapped ones are noticed.
TEST_F(BattleDebug, CameraAndViewLines) {
  set_env("KV_BATTLE_CAM", "0");  // any value switches the lines on
  BattleGlobals& g = battle_globals();
  g.battle_frames = 12;
  g.ticks = 2;
  g.state = 2;
  g.flags = 0x21;
  // This is the last number of the first line, after the outcome.
  g.result_fade_started = 1;
  runtime::runtime_instance().vblank_count = 77;
  {
    LogCapture log;
    battle_traces();
    // Without a camera, its mode and step are printed as -1 and its other fields as 0, so the line
    // keeps the same number of fields. Flags 0x21 appear in decimal as 33.
    EXPECT_EQ(log.text(),
              "[battle] cam v77 f 12 ticks 2 st 2 fl 33 cam -1 -1 rem 0 spd 0 ct 0 res 0 1\n"
              "[battle] view f 12 m 0 eye 0 0 0 tgt 0 0 0 ceye 0 0 0 clook 0 0 0 zoom 0\n");
  }
  Camera camera;
  camera.mode = 5;
  camera.step = 2;
  camera.budget = 4000;
  camera.speed = 256;
  camera.mode_ticks = 30;
  g.camera = &camera;
  ViewGlobals& v = view_globals();
  v.look_at_mode = 1;
  // The pair for the frame is printed as "eye" and "tgt", the other pair as "ceye" and "clook".
  v.frame_eye = {1, 2, 3};
  v.frame_look_at = {4, 5, 6};
  v.eye = {-7, 8, 9};
  v.look_at = {10, 11, -12};
  v.zoom = 4096;
  LogCapture log;
  battle_traces();
  EXPECT_EQ(log.text(),
            "[battle] cam v77 f 12 ticks 2 st 2 fl 33 cam 5 2 rem 4000 spd 256 ct 30 res 0 1\n"
            "[battle] view f 12 m 1 eye 1 2 3 tgt 4 5 6 ceye -7 8 9 clook 10 11 -12 zoom 4096\n");
}

// Runs four consecutive frames around two overlapping windows, to show where each begins and ends
// and in which order the lines come out.
TEST_F(BattleDebug, BoxShotAndRandomLinesInTheirWindows) {
  set_env("KV_BATTLE_BOXES", "4:5");
  set_env("KV_BATTLE_SHOTS", "5:5");
  // Being set is enough for this line; the empty value switches it on, and it has no window.
  set_env("KV_BATTLE_RNG", "");
  TraceUnits units;
  units.enemy.x = 5 << 12;
  units.enemy.y = -(3 << 12);
  // Positions are printed in whole units of 4096, so 4097 shows as 1 and the fraction is lost.
  units.enemy.z = 4097;
  // A bit mask of the boxes in use: 5 is bits 0 and 2, so b0 and b2 are printed and box 1 is left
  // out.
  units.enemy.box_valid = 0x5;
  units.enemy.anim = 3;
  units.enemy.frame_timer = 2;
  units.enemy.frame_ticks = 6;
  units.enemy.loops = 1;
  units.enemy.boxes[0] = {Vec4{-4096, -8192, 0, 0}, Vec4{4096, 0, 8192, 0}};
  units.enemy.boxes[2] = {Vec4{1 << 12, 2 << 12, 3 << 12, 0}, Vec4{4 << 12, 5 << 12, 6 << 12, 0}};
  runtime::runtime_instance().vblank_count = 9;
  BattleGlobals& g = battle_globals();
  g.state = 2;
  struct Case {
    std::int32_t frames;
    std::string lines;
  };
  const std::string rng_line = "[battle] vblank 9 state 2 rng 0\n";
  // Both ends of a window are included: boxes appear in frames 4 and 5, shots in frame 5 only.
  // Enemies come before party members, and a shots line is written even when there are no shots.
  const Case cases[] = {
      {3, rng_line},
      {4,
       "[battle] box v4 e2 m5 x5 y-3 z1 an3 fr255 tl2 te6 lp1 b0 -1,-2,0..1,0,2 b2 1,2,3..4,5,6\n"
       "[battle] box v4 p0 m0 x1 y-2 z3 an0 fr255 tl0 te0 lp0\n" +
           rng_line},
      {5,
       "[battle] box v5 e2 m5 x5 y-3 z1 an3 fr255 tl2 te6 lp1 b0 -1,-2,0..1,0,2 b2 1,2,3..4,5,6\n"
       "[battle] box v5 p0 m0 x1 y-2 z3 an0 fr255 tl0 te0 lp0\n"
       "[battle] shots v5 \n" +
           rng_line},
      {6, rng_line},
  };
  for (const Case& c : cases) {
    g.battle_frames = c.frames;
    LogCapture log;
    battle_traces();
    EXPECT_EQ(log.text(), c.lines) << "frame " << c.frames;
  }
}

TEST_F(BattleDebug, WindowsNeedBothNumbers) {
  struct Case {
    const char* value;
    FrameWindow window;
  };
  // A window without two readable numbers becomes -1 to -1. The boxes window reads decimal only,
  // so "0x2:3" fails here. "-1:5" is accepted with its negative start.
  const Case cases[] = {{"4:5", {4, 5}}, {"4", {-1, -1}}, {"4:x", {-1, -1}}, {"-1:5", {-1, 5}}, {"0x2:3", {-1, -1}}};
  for (const Case& c : cases) {
    set_env("KV_BATTLE_BOXES", c.value);
    set_env("KV_BATTLE_TRAIL", c.value);
    battle_debug_reset();
    LogCapture log;
    const BattleDebugVars& vars = battle_debug_vars();
    EXPECT_EQ(vars.boxes.first, c.window.first) << c.value;
    EXPECT_EQ(vars.boxes.last, c.window.last) << c.value;
    // Frame -1 counts as inside no window, which is what makes -1 to -1 work as "off", and it
    // holds for "-1:5" as well.
    EXPECT_FALSE(vars.boxes.active(-1));
  }
  set_env("KV_BATTLE_TRAIL", "0x2:3");  // the trail window reads numbers as "%i" does
  battle_debug_reset();
  EXPECT_EQ(battle_debug_vars().trail.first, 2);
}

TEST_F(BattleDebug, TickOverridesAndMapAreReadOnce) {
  // The list is indexed by n. An entry that is 0, negative or no number yields the usual 2, as
  // does an index before the start or past the end.
  set_env("KV_BATTLE_TICKS", "3,0,5,x,-4");
  // A later item for the same frame wins, so frame 5 gives 4. Items without both numbers are
  // refused one by one, and a frame with no entry gives 0.
  set_env("KV_BATTLE_TICK_MAP", "5:2,7:1,5:4,bad,9,8:");
  LogCapture log;
  const std::pair<int, int> ticks[] = {{0, 3}, {1, 2}, {2, 5}, {3, 2}, {4, 2}, {5, 2}, {-1, 2}};
  for (const auto& [n, expected] : ticks) EXPECT_EQ(battle_ticks_override(n), expected) << n;
  const std::pair<int, int> map[] = {{5, 4}, {7, 1}, {6, 0}, {9, 0}, {8, 0}};
  for (const auto& [frame, expected] : map) EXPECT_EQ(battle_tick_map(frame), expected) << frame;
  EXPECT_NE(log.text().find("KV_BATTLE_TICKS item \"x\" refused"), std::string::npos);
  EXPECT_NE(log.text().find("KV_BATTLE_TICK_MAP item \"bad\" refused"), std::string::npos);
  EXPECT_NE(log.text().find("KV_BATTLE_TICK_MAP item \"9\" refused"), std::string::npos);

  set_env("KV_BATTLE_TICKS", "9");  // read once: later changes do not count
  EXPECT_EQ(battle_ticks_override(0), 3);
  ::unsetenv("KV_BATTLE_TICKS");
  ::unsetenv("KV_BATTLE_TICK_MAP");
  // After the reset the variables are read again, now unset, which brings back the defaults 2 and
  // 0.
  battle_debug_reset();
  EXPECT_EQ(battle_ticks_override(0), 2);
  EXPECT_EQ(battle_tick_map(5), 0);
}

TEST_F(BattleDebug, RngSkipDrawsAndReports) {
  struct Case {
    const char* value;  // null: unset
    std::uint32_t draws;
    const char* line;
  };
  // Zero is valid and silent because there is nothing to draw. A negative number and a text that
  // is no number each get a message of their own, and neither draws anything.
  const Case cases[] = {{nullptr, 0, ""},
                        {"3", 3, "[battle] loaded: 3 extra rng draws (KV_BATTLE_RNG_SKIP)\n"},
                        {"0", 0, ""},
                        {"-2", 0, "[battle] KV_BATTLE_RNG_SKIP -2 refused: negative\n"},
                        {"many", 0, "[battle] KV_BATTLE_RNG_SKIP \"many\" refused: not a number\n"}};
  for (const Case& c : cases) {
    if (c.value != nullptr) {
      set_env("KV_BATTLE_RNG_SKIP", c.value);
    } else {
      ::unsetenv("KV_BATTLE_RNG_SKIP");
    }
    battle_debug_reset();
    // Sets the draw counter back to 0, so the count below is made up of the skip's draws alone.
    runtime::rng_reset();
    LogCapture log;
    battle_rng_skip();
    EXPECT_EQ(runtime::rng_draw_count(), c.draws) << (c.value ? c.value : "unset");
    EXPECT_EQ(log.text(), c.line);
  }
}

TEST_F(BattleDebug, ExitReportDumpsTheBlocksThatExist) {
  kv::test::TempDir dir;
  auto* header = put_block<GameHeaderBlock>(kHandoffGameHeader);
  auto* status = put_block<MemberStatusBlock>(kHandoffMemberStatus);
  auto* inventory = put_block<InventoryBlock>(kHandoffInventory);  // block 4 missing: left out
  header->bytes[0] = 0x12;
  // Marks sit on the last byte of each of these two blocks and on the first of the header, so a
  // shortened or shifted block would be noticed in the file.
  status->bytes[767] = 0x34;
  inventory->bytes[3111] = 0x56;
  BattleGlobals& g = battle_globals();
  g.encounter = 537;
  g.outcome = 2;
  g.battle_frames = 400;
  g.fight_frames = 350;
  const auto path = dir / "blocks.bin";
  set_env("KV_BATTLE_DUMP", path.string());
  {
    LogCapture log;
    battle_exit_dump();
    EXPECT_EQ(log.text(),
              "[battle] exit: rng draws 0\n"
              "[battle] exit: encounter 537 outcome 2 battle frames 400 fight frames 350\n"
              "[battle] handoffs 2/3/4/6 written to " +
                  path.string() + "\n");
  }
  const std::vector<std::uint8_t> file = kv::test::read_file(path);
  // The blocks follow one another in id order without padding, and the absent one takes up no
  // room: 672 + 768 + 3112 = 4552 bytes.
  ASSERT_EQ(file.size(), 672u + 768u + 3112u);
  EXPECT_EQ(file[0], 0x12);
  EXPECT_EQ(file[672 + 767], 0x34);
  EXPECT_EQ(file.back(), 0x56);

  // The folder does not exist and must not be created; the dump reports the failure and returns
  // normally.
  const auto bad = dir / "no-such-folder" / "blocks.bin";
  set_env("KV_BATTLE_DUMP", bad.string());
  LogCapture log;
  battle_exit_dump();
  EXPECT_EQ(log.text().find("written to"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[battle] KV_BATTLE_DUMP " + bad.string() + ": not written"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(bad));
}

// An empty value is enough to request the quit. It is raised as an exception, so the report has to
// be logged first, and the line checked at the end proves that order.
TEST_F(BattleDebug, QuitAtExitEndsTheRunAfterTheReport) {
  set_env("KV_BATTLE_QUIT_AT_EXIT", "");
  LogCapture log;
  EXPECT_THROW(battle_exit_dump(), runtime::QuitRequested);
  EXPECT_NE(log.text().find("[battle] exit: encounter"), std::string::npos);
}

TEST_F(BattleDebug, TrailLineInItsWindow) {
  set_env("KV_BATTLE_TRAIL", "2:3");
  std::array<std::int32_t, 32> values{};
  std::array<Vec4, 32> points{};
  // Entry 6 is one after the head at 5, and the line shows it as a1 and p1.
  values[6] = 77;
  points[6] = Vec4{10, -20, 30, 0};
  BObj followed;
  followed.half_width = 40;
  followed.height = 90;
  // The address 0x1000 is only printed and points to no object, so the trace must not read through
  // it. The view refers to the arrays and the object above, which have to outlive it.
  TrailTraceView trail{reinterpret_cast<const void*>(0x1000), 12, 5, 0, &followed, values, points};
  BattleGlobals& g = battle_globals();
  g.battle_frames = 1;
  {
    LogCapture log;
    trail_trace(trail);
    EXPECT_EQ(log.text(), "");
  }
  // Frame 3 is the last one of the window 2:3 and still gets its line, while frame 1 before it got
  // none.
  g.battle_frames = 3;
  LogCapture log;
  trail_trace(trail);
  // No shot pool yet: the followed object is no shot (src -1, kind -1).
  EXPECT_EQ(log.text(), runtime::format_text("[trail] b00003 %p len 12 head 5 stop 0 src -1 kind -1 w 40 h 90 a1 77 "
                                             "p1 10 -20 30\n",
                                             reinterpret_cast<const void*>(0x1000)));
}

}  // namespace
}  // namespace kv::game::battle
