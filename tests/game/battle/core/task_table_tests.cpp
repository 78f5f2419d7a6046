// The battle task table (slots, count rule, layered runs with insertion and removal during a run), the window
// slots and the draw lists.
#include "game/battle/core/task_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psyq/frame_buffers.h"

namespace kv::game::battle {
namespace {

// A task that logs its name when it runs and may do one extra thing (add or remove tasks) while running.
class LogTask : public Task {
 public:
  LogTask(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void update() override {
    log_->push_back(name_);
    if (on_run) {
      auto f = std::move(on_run);
      on_run = nullptr;
      f();
    }
  }
  std::function<void()> on_run;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class TaskTableTest : public ::testing::Test {
 protected:
  void SetUp() override { battle_globals_clear(); }
  void TearDown() override { battle_globals_clear(); }

  LogTask* make(const std::string& name) {
    tasks_.push_back(std::make_unique<LogTask>(name, &log_));
    return tasks_.back().get();
  }
  int slot_of(const Task* t) const {
    const auto& g = battle_globals();
    for (int i = 0; i < kTaskSlots; ++i)
      if (g.tasks[i] == t) return i;
    return -1;
  }

  std::vector<std::unique_ptr<LogTask>> tasks_;
  std::vector<std::string> log_;
};

TEST_F(TaskTableTest, FillsLowestFreeSlotAndRefusesWhenFull) {
  std::vector<LogTask*> all;
  for (int i = 0; i < kTaskSlots; ++i) {
    all.push_back(make("t"));
    task_add(all.back(), i % 5);
  }
  EXPECT_EQ(battle_globals().task_count, 320);
  LogTask* extra = make("extra");
  task_add(extra, 0);
  EXPECT_EQ(slot_of(extra), -1) << "the 321st task is not registered";
  EXPECT_EQ(battle_globals().task_count, 320);

  // A freed slot in the middle is the next one taken, with the new layer.
  task_remove(all[10]);
  task_add(extra, 3);
  EXPECT_EQ(slot_of(extra), 10);
  EXPECT_EQ(battle_globals().task_layers[10], 3);
  EXPECT_EQ(battle_globals().task_count, 320);
}

TEST_F(TaskTableTest, CountFallsOnlyWhenTheLastCountedSlotIsFreed) {
  struct Case {
    const char* what;
    std::vector<int> remove_order;  // slot indexes of six tasks in slots 0..5
    int count;
  };
  const Case cases[] = {
      {"slot 4 free, then slot 5: count stops at 5", {4, 5}, 5},
      {"slot 5 then slot 4: each was last, count 4", {5, 4}, 4},
      {"a middle slot leaves the count", {2}, 6},
      {"last slot only", {5}, 5},
      {"all in rising order: only the final removal lowers it", {0, 1, 2, 3, 4, 5}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    battle_globals_clear();
    std::vector<LogTask*> six;
    for (int i = 0; i < 6; ++i) {
      six.push_back(make("t"));
      task_add(six.back(), 0);
    }
    for (int s : c.remove_order) task_remove(six[s]);
    EXPECT_EQ(battle_globals().task_count, c.count);
  }
}

TEST_F(TaskTableTest, RemovingAStrangerChangesNothingAndADuplicateKeepsItsLaterSlot) {
  LogTask* a = make("a");
  task_add(a, 0);
  LogTask* stranger = make("stranger");
  task_remove(stranger);
  EXPECT_EQ(battle_globals().task_count, 1);
  EXPECT_EQ(slot_of(a), 0);

  // The same task twice: removal frees only the first slot that holds it.
  task_add(a, 1);
  task_remove(a);
  EXPECT_EQ(battle_globals().tasks[0], nullptr);
  EXPECT_EQ(battle_globals().tasks[1], a);
  EXPECT_EQ(battle_globals().task_count, 2);
}

TEST_F(TaskTableTest, RunsLayerByLayerInSlotOrder) {
  const int layers[] = {3, 0, 4, 1, 0, 2};
  const char* names[] = {"s0L3", "s1L0", "s2L4", "s3L1", "s4L0", "s5L2"};
  for (int i = 0; i < 6; ++i) task_add(make(names[i]), layers[i]);
  run_battle_tasks();
  EXPECT_EQ(log_, (std::vector<std::string>{"s1L0", "s4L0", "s3L1", "s5L2", "s0L3", "s2L4"}));
}

TEST_F(TaskTableTest, TaskAddedDuringARunRunsThisFrameOnlyWhenStillAhead) {
  struct Case {
    const char* what;
    int adder_layer;
    bool free_slot_below;  // slot 0 free so the new task lands below the adder
    int new_layer;
    bool runs_same_frame;
  };
  const Case cases[] = {
      {"layer 0 added while layer 3 runs", 3, false, 0, false},
      {"higher layer added", 1, false, 2, true},
      {"same layer, slot above", 2, false, 2, true},
      {"same layer, slot below", 2, true, 2, false},
      {"lower layer into a slot below", 2, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    battle_globals_clear();
    log_.clear();
    LogTask* filler = make("filler");
    task_add(filler, 4);
    LogTask* adder = make("adder");
    task_add(adder, c.adder_layer);  // slot 1
    if (c.free_slot_below) task_remove(filler);
    LogTask* added = make("added");
    adder->on_run = [added, &c] { task_add(added, c.new_layer); };
    run_battle_tasks();
    const bool ran = std::find(log_.begin(), log_.end(), "added") != log_.end();
    EXPECT_EQ(ran, c.runs_same_frame);
    log_.clear();
    run_battle_tasks();
    EXPECT_NE(std::find(log_.begin(), log_.end(), "added"), log_.end()) << "runs in the next frame";
  }
}

TEST_F(TaskTableTest, TaskRemovedDuringARunIsSkippedFromThenOn) {
  LogTask* a = make("a");
  LogTask* b = make("b");
  LogTask* c = make("c");
  LogTask* d = make("d");
  task_add(a, 0);  // removes b (same layer, later slot) and d (higher layer)
  task_add(b, 0);
  task_add(c, 0);  // removes itself; the count falls only when it is last
  task_add(d, 2);
  a->on_run = [b, d] {
    task_remove(b);
    task_remove(d);
  };
  c->on_run = [c] { task_remove(c); };
  run_battle_tasks();
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "c"}));
  // d, then c, were each the last counted slot when removed; b's free slot 1 stays counted.
  EXPECT_EQ(battle_globals().task_count, 2);
  log_.clear();
  run_battle_tasks();
  EXPECT_EQ(log_, (std::vector<std::string>{"a"}));
}

TEST_F(TaskTableTest, WindowSlotsFillInOrderAndRefuseANinth) {
  std::vector<DrawList*> lists;
  for (int i = 0; i < kWindowSlots + 1; ++i) lists.push_back(draw_list_new());
  for (DrawList* l : lists) window_add(l);
  const auto& slots = battle_globals().window_slots;
  for (int i = 0; i < kWindowSlots; ++i) EXPECT_EQ(slots[i], lists[i]) << i;
  EXPECT_EQ(std::count(slots.begin(), slots.end(), lists[8]), 0);

  window_remove(lists[3]);
  window_add(lists[8]);
  EXPECT_EQ(slots[3], lists[8]);
  window_add(nullptr);  // a null list is ignored
}

TEST_F(TaskTableTest, WindowRemoveClearsEveryCopy) {
  DrawList* a = draw_list_new();
  DrawList* b = draw_list_new();
  window_add(a);
  window_add(b);
  window_add(a);
  window_remove(a);
  const auto& slots = battle_globals().window_slots;
  EXPECT_EQ(slots[0], nullptr);
  EXPECT_EQ(slots[1], b);
  EXPECT_EQ(slots[2], nullptr);
}

TEST_F(TaskTableTest, WindowToFrontMovesTheHighestCopy) {
  // Lists are named by letter; '.' is an empty slot; 'L' is the list moved to the front.
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"abLcdLef", "LabLcdef"},  // held in slots 2 and 5: the slot-5 copy moves, the copy now in slot 3 stays
      {"abcdefgh", "abcdefgh"},  // not held: nothing changes
      {"Labc....", "Labc...."},  // already in front
      {"a.b....L", "La.b...."},  // from the last slot across empty slots
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    battle_globals_clear();
    std::map<char, DrawList*> by_name;
    auto& slots = battle_globals().window_slots;
    for (int i = 0; i < kWindowSlots; ++i) {
      const char n = c.before[i];
      if (n == '.') continue;
      if (!by_name.count(n)) by_name[n] = draw_list_new();
      slots[i] = by_name[n];
    }
    if (!by_name.count('L')) by_name['L'] = draw_list_new();
    window_to_front(by_name['L']);
    for (int i = 0; i < kWindowSlots; ++i) {
      const char n = c.after[i];
      EXPECT_EQ(slots[i], n == '.' ? nullptr : by_name[n]) << "slot " << i;
    }
  }
}

TEST_F(TaskTableTest, DrawListStartsUnclaimedAndWindowAddClearsItsTable) {
  DrawList* l = draw_list_new();
  EXPECT_EQ(l->pool_slot, -1);
  EXPECT_EQ(l->ot_slot, -1);
  EXPECT_EQ(l->ot, nullptr);
  EXPECT_EQ(battle_globals().draw_lists.size(), 1u);

  ASSERT_TRUE(psyq::ot_slot_claim_into(l->ot_slot, 16));
  window_add(l);
  EXPECT_NE(l->ot, nullptr) << "the list gets this frame's table";
  window_remove(l);
  psyq::ot_slot_release(l->ot_slot);
}

}  // namespace
}  // namespace kv::game::battle
