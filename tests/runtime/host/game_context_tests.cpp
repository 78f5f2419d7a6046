// Tests of the handoff store: slot choice, find, release, a full store, and freeing blocks at a game over.
#include "runtime/host/game_context.h"

#include <gtest/gtest.h>

namespace kv::game {
namespace {

int g_destroyed = 0;

struct Block {
  int value = 0;
  ~Block() { ++g_destroyed; }
};

TEST(HandoffStore, PutTakesTheFirstFreeOrSameIdSlotAndReleaseClearsEveryCopy) {
  HandoffStore store;
  int older = 1;
  int newer = 2;
  int other = 3;
  store.ids[1] = 4;
  store.blocks[1] = &other;
  store.ids[2] = 5;
  store.ids[3] = 7;
  store.blocks[3] = &older;
  // Slot 0 is free and comes before slot 3, which already holds id 7.
  ASSERT_TRUE(store.put(&newer, 7));
  EXPECT_EQ(store.ids[0], 7);
  EXPECT_EQ(store.find(7), &newer);
  store.release(7);
  EXPECT_EQ(store.ids[0], 0);
  EXPECT_EQ(store.ids[3], 0);
  EXPECT_EQ(store.find(7), nullptr);
  // Pointers stay where they were; other ids are untouched.
  EXPECT_EQ(store.blocks[3], &older);
  EXPECT_EQ(store.find(4), &other);
}

TEST(HandoffStore, MissingIdsAndAFullStore) {
  HandoffStore store;
  int block = 0;
  EXPECT_EQ(store.find(9), nullptr);
  store.release(9);  // nothing to release
  for (int id = 1; id <= HandoffStore::kSlots; ++id) ASSERT_TRUE(store.put(&block, id)) << id;
  EXPECT_FALSE(store.put(&block, 17));
  EXPECT_EQ(store.find(17), nullptr);
  // A put under an id already stored still finds its slot.
  EXPECT_TRUE(store.put(&block, 16));
  store.clear();
  for (int id = 1; id <= HandoffStore::kSlots; ++id) EXPECT_EQ(store.find(id), nullptr);
}

TEST(HandoffStore, FreeAllFreesOwnedBlocksOnceAndLeavesTheRest) {
  g_destroyed = 0;
  HandoffStore store;
  Block* owned = new Block;
  Block* released = new Block;
  int borrowed = 0;
  ASSERT_TRUE(store.put_owned(owned, 2));
  ASSERT_TRUE(store.put(owned, 9, store.free_function(2)));  // the same block under a second id
  ASSERT_TRUE(store.put_owned(released, 5));
  ASSERT_TRUE(store.put(&borrowed, 6));
  // A released block belongs to whoever released it: the store does not free it.
  store.release(5);
  store.free_all();
  EXPECT_EQ(g_destroyed, 1);
  for (int id : {2, 5, 6, 9}) EXPECT_EQ(store.find(id), nullptr);
  delete released;
  EXPECT_EQ(g_destroyed, 2);
}

}  // namespace
}  // namespace kv::game
