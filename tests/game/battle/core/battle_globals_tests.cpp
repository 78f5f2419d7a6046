// The battle globals record: initial state, emptying at battle start, the item-record reader and the program
// image accessors without an image.
#include "game/battle/core/battle_globals.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv::game::battle {
namespace {

class BattleGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override { battle_globals_clear(); }
  void TearDown() override { battle_globals_clear(); }
};

// An anchor that counts its destructions.
class CountedAnchor : public BObj {
 public:
  explicit CountedAnchor(int* deaths) : deaths_(deaths) {}
  ~CountedAnchor() override { ++*deaths_; }

 private:
  int* deaths_;
};

void expect_initial(const BattleGlobals& g) {
  EXPECT_EQ(g.escape_allowed, 1);
  EXPECT_EQ(g.ticks, 1);
  EXPECT_EQ(g.target_slot, 255);
  EXPECT_EQ(g.target_prev, 255);
  EXPECT_EQ(g.palette_countdown, 4);
  EXPECT_EQ(g.state, 0);
  EXPECT_EQ(g.flags, 0);
  EXPECT_EQ(g.task_count, 0);
  EXPECT_EQ(g.closing_member, 0);
  EXPECT_EQ(g.game_context, nullptr);
  EXPECT_EQ(g.camera, nullptr);
  EXPECT_TRUE(g.draw_lists.empty());
  EXPECT_TRUE(g.item_block.empty());
  for (const auto& a : g.anchors) EXPECT_EQ(a, nullptr);
  for (const auto* t : g.tasks) EXPECT_EQ(t, nullptr);
  for (const auto* w : g.window_slots) EXPECT_EQ(w, nullptr);
}

TEST_F(BattleGlobalsTest, ClearDestroysOwnedObjectsAndRestoresDefaults) {
  BattleGlobals& g = battle_globals();
  int deaths = 0;
  for (auto& a : g.anchors) a = std::make_unique<CountedAnchor>(&deaths);
  g.draw_lists.push_back(std::make_unique<DrawList>());
  g.scene_list = g.draw_lists.back().get();
  g.escape_allowed = 0;
  g.ticks = 4;
  g.target_slot = 3;
  g.palette_countdown = 0;
  g.state = kStateResult;
  g.flags = kFlagPaused | kFlagPlayerPause;
  g.item_block.assign(96, 1);
  g.stage_palette[255] = 0x7FFF;
  g.task_count = 7;

  battle_globals_clear();
  EXPECT_EQ(deaths, 5);
  EXPECT_EQ(&battle_globals(), &g) << "one record for the whole run";
  expect_initial(g);
  EXPECT_EQ(g.scene_list, nullptr);
  EXPECT_EQ(g.stage_palette[255], 0);
}

TEST_F(BattleGlobalsTest, DebugEndIsSeparateAndSurvivesClear) {
  BattleDebugEnd& d = battle_debug_end();
  EXPECT_EQ(d.frame, -1);
  EXPECT_EQ(d.outcome, 0);
  d.frame = 300;
  d.outcome = kOutcomeFled;
  battle_globals_clear();
  EXPECT_EQ(battle_debug_end().frame, 300);
  EXPECT_EQ(battle_debug_end().outcome, kOutcomeFled);
  d = BattleDebugEnd{};
}

TEST_F(BattleGlobalsTest, ItemDataFieldReadsByOffsetWidth) {
  BattleGlobals& g = battle_globals();
  // Two records; record 1 starts with word 0x80000001, bytes 18-19 = 0xFFFE (-2), byte 19 alone = 0xFF,
  // byte 40 = 0x91 (unsigned), record 2 offset 4 = 0x1234.
  g.item_block.assign(96, 0);
  g.item_block[0] = 0x01;
  g.item_block[3] = 0x80;
  g.item_block[18] = 0xFE;
  g.item_block[19] = 0xFF;
  g.item_block[40] = 0x91;
  g.item_block[48 + 4] = 0x34;
  g.item_block[48 + 5] = 0x12;
  g.item_block[48 + 44] = 0x55;
  g.item_block[48 + 45] = 0x66;

  struct Case {
    int id, offset;
    std::int32_t value;
  };
  const Case cases[] = {
      {1, 0, static_cast<std::int32_t>(0x80000001u)},  // the 32-bit word
      {1, 18, -2},                                     // a signed 16-bit value
      {1, 19, 0xFF},                                   // a byte
      {1, 40, 0x91},                                   // a byte, unsigned
      {2, 4, 0x1234},
      {0, 0, 0},      // id 0
      {-1, 40, 0},    // negative id
      {1, -4, 0},     // a negative offset would read before the block
      {2, 44, 0x55},  // position 92 + 4 = 96 does not exceed the block
      {2, 45, 0},     // 93 + 4 = 97 exceeds it, though the byte is there
      {3, 0, 0},      // past the block
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item_data_field(c.id, c.offset), c.value) << c.id << "," << c.offset;
  }
  g.item_block.clear();
  EXPECT_EQ(item_data_field(1, 0), 0) << "no item block";
}

TEST_F(BattleGlobalsTest, ImageAccessorsGiveZeroWhereTheImageHasNoBytes) {
  // Addresses below any program image base and at the top of the address space.
  EXPECT_EQ(battle_image_ptr(0x00000010u), nullptr);
  EXPECT_EQ(battle_image_u16(0x00000010u), 0);
  EXPECT_EQ(battle_table_u16(0x00000010u), 0);
  EXPECT_EQ(battle_image_s32(0xFFFFFFFEu), 0);
}

}  // namespace
}  // namespace kv::game::battle
