// Tests of the window list (frame order, focus, sweep) and the background file loader (queue, completion,
// cancelling, clients, callbacks and the bounded retry of a damaged entry).
#include "game/menu/framework/window_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "game/menu/framework/menu_context.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_builder.h"

namespace kv::game::menu {
namespace {

// ---- Window list ----

// A task that logs its runs and its deletion; detach removes it from the list that holds it, as every menu
// task does. `on_run` lets a case add tasks from inside a run.
class LogTask : public MenuTask {
 public:
  // The task keeps references to the list and the log, so both must outlive it. The list owns the
  // task once it is added and deletes it through the virtual destructor.
  LogTask(WindowList& list, std::string name, std::vector<std::string>& log, int kind = 0)
      : list_(list), name_(std::move(name)), log_(log), kind_(kind) {}
  ~LogTask() override {
    // Deletion leaves a "~name" entry, so a case can compare when a task was deleted and would see
    // a second deletion as a second entry.
    log_.push_back("~" + name_);
    if (remove_again_on_delete) list_.remove(this);
  }
  int kind() const override { return kind_; }
  bool detach() override { return list_.remove(this); }
  void run() override {
    log_.push_back(name_);
    if (on_run) {
      // The callback is moved out and on_run emptied before the call, so it fires once. Clearing
      // after the call would wipe a new callback set from inside it, and the moved-from function
      // can't be relied on to be empty.
      auto f = std::move(on_run);
      on_run = nullptr;
      f();
    }
  }

  std::function<void()> on_run;
  bool remove_again_on_delete = false;

 private:
  WindowList& list_;
  std::string name_;
  std::vector<std::string>& log_;
  int kind_;
};

class WindowListTest : public ::testing::Test {
 protected:
  // The returned pointer is for looking at the task, not for deleting it. It dangles as soon as a
  // sweep or the list's destructor has deleted the task.
  LogTask* Add(const std::string& name, int group, int kind = 0) {
    auto* t = new LogTask(list, name, log, kind);
    list.add(t, group);
    return t;
  }
  // Clearing first limits the result to one frame: the names of the tasks run, then the "~"
  // entries of the sweep that follows them. The result is a copy, so a later frame can't change
  // it.
  std::vector<std::string> Frame() {
    log.clear();
    list.run();
    return log;
  }

  std::vector<std::string> log;  // declared before the list: the list's destructor still logs into it
  WindowList list;
};

TEST_F(WindowListTest, RunsGroupsInOrderAndListOrderWithinAGroup) {
  // In these names the digit is the group. The adding order a2, b0, c4, d1, e2, f3 sorts into
  // groups 0, 1, 2, 3, 4, and a2 stays before e2 because it was added first.
  Add("a2", 2);
  Add("b0", 0);
  Add("c4", 4);
  Add("d1", 1);
  Add("e2", 2);
  Add("f3", 3);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"b0", "d1", "a2", "e2", "f3", "c4"}));
  EXPECT_EQ(list.kind(), 0);
}

TEST_F(WindowListTest, TaskAddedDuringTheGroup2PassRunsThisFrameOnlyFromGroup2On) {
  struct Case {
    int group;
    std::vector<std::string> first_frame;
  };
  // The new task is added while group 2 runs. Groups 0 and 1 are already past, so it misses this
  // frame; group 2 still reaches it behind "tail", and groups 3 and 4 are yet to come.
  const Case cases[] = {
      {0, {"runner", "tail"}},        {1, {"runner", "tail"}},        {2, {"runner", "tail", "new"}},
      {3, {"runner", "tail", "new"}}, {4, {"runner", "tail", "new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("added with group " + std::to_string(c.group));
    // detach_all only marks the tasks; the run after it deletes them. Their "~" entries don't
    // disturb the case, since Frame clears the log before it runs.
    list.detach_all();
    list.run();  // sweeps the previous case
    LogTask* runner = Add("runner", 2);
    Add("tail", 2);
    // Capturing the case by reference is fine because the callback fires in the Frame call just
    // below, while the loop's element still exists.
    runner->on_run = [this, &c] { Add("new", c.group); };
    EXPECT_EQ(Frame(), c.first_frame);
    // The next frame runs it in its own group's place.
    const std::vector<std::string> second = Frame();
    // Only the number of runs is compared, as the place differs by case: group 0 puts "new" before
    // "runner", group 4 puts it after "tail".
    EXPECT_EQ(std::count(second.begin(), second.end(), "new"), 1);
  }
}

TEST_F(WindowListTest, RemovedTaskIsSkippedDeletedOnceAndDroppedByTheSweep) {
  LogTask* a = Add("a", 2);
  LogTask* b = Add("b", 2);
  b->remove_again_on_delete = true;  // a destructor that detaches itself again must not delete twice
  EXPECT_EQ(list.focus(), b);

  EXPECT_TRUE(list.remove(b));
  EXPECT_TRUE(list.remove(b));  // removing again keeps it marked
  // The focus stays on a removed task until the list refocuses.
  EXPECT_EQ(list.focus(), b);
  // Position 0 means "not among the live entries". The removed task still has its entry, but its
  // live flag has been replaced by the delete mark.
  EXPECT_EQ(list.position_of(b), 0);
  EXPECT_EQ(list.find(b)->flags, kWindowToDelete);

  // The marked task doesn't run, and its deletion is logged after "a" because the sweep comes
  // after the groups have run.
  EXPECT_EQ(Frame(), (std::vector<std::string>{"a", "~b"}));
  EXPECT_EQ(list.entries().size(), 1u);
  EXPECT_EQ(list.focus(), a);
  // The task is deleted, so b is now just an address to look for. The sweep dropped its entry, and
  // remove answers false instead of marking anything.
  EXPECT_FALSE(list.remove(b));
  EXPECT_EQ(Frame(), (std::vector<std::string>{"a"}));
}

TEST_F(WindowListTest, CompactKeepsATaskWaitingToBeDeleted) {
  Add("a", 2);
  LogTask* b = Add("b", 2);
  list.remove(b);
  list.compact();  // between remove and the sweep: the entry must survive, or the task is never deleted
  EXPECT_NE(list.find(b), nullptr);
  // Compacting picks the focus anew and passes over the marked entry, whereas remove alone leaves
  // the focus where it was.
  EXPECT_NE(list.focus(), b);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"a", "~b"}));
}

TEST_F(WindowListTest, FocusIsTheLastLiveFocusableEntry) {
  LogTask* a = Add("a", 2);
  LogTask* b = Add("b", 0);
  LogTask* c = Add("c", 2);
  EXPECT_EQ(list.focus(), c);
  // Taking the focus from an entry also bars it from getting the focus back, so each call moves
  // the focus one live entry towards the front: c, b, a, then none.
  EXPECT_TRUE(list.unfocus(c));
  EXPECT_EQ(list.focus(), b);  // list order counts, not the group
  EXPECT_TRUE(list.unfocus(b));
  EXPECT_EQ(list.focus(), a);
  EXPECT_TRUE(list.unfocus(a));
  EXPECT_EQ(list.focus(), nullptr);
  // A not-focusable entry still runs.
  EXPECT_EQ(Frame(), (std::vector<std::string>{"b", "a", "c"}));

  // A prepared entry goes in unchanged and takes no focus.
  auto* d = new LogTask(list, "d", log);
  list.push_entry({d, 1, kWindowLive | kWindowNoFocus});
  EXPECT_EQ(list.focus(), nullptr);
  // An explicit refocus has to respect the flag too, not just the adding of the entry. The other
  // three entries were barred above, so there is still nothing to choose.
  list.refocus();
  EXPECT_EQ(list.focus(), nullptr);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"b", "d", "a", "c"}));
  auto* e = new LogTask(list, "e", log);
  // This entry lacks kWindowNoFocus and is last in the list, so the refocus chooses it. Its group
  // 3 plays no part in that.
  list.push_entry({e, 3, kWindowLive});
  list.refocus();
  EXPECT_EQ(list.focus(), e);
  EXPECT_FALSE(list.unfocus(nullptr));
}

TEST_F(WindowListTest, PositionCountsLiveEntriesGroupByGroup) {
  LogTask* a = Add("a", 2);
  LogTask* b = Add("b", 0);
  LogTask* c = Add("c", 2);
  LogTask* d = Add("d", 1);
  LogTask* e = Add("e", 0);
  struct Case {
    const MenuTask* task;
    int position;
  };
  // Positions start at 1 and follow the running order: group 0 holds b and e (1, 2), group 1 holds
  // d (3), group 2 holds a and c (4, 5). A null task gets 0.
  for (const Case& k : {Case{b, 1}, Case{e, 2}, Case{d, 3}, Case{a, 4}, Case{c, 5}, Case{nullptr, 0}}) {
    EXPECT_EQ(list.position_of(k.task), k.position);
  }
  // A removed task stops counting at once, before any sweep: without d in group 1, a moves up from
  // 4 to 3.
  list.remove(d);
  EXPECT_EQ(list.position_of(a), 3);
  EXPECT_EQ(list.position_of(d), 0);
}

TEST_F(WindowListTest, CloseAllRequestsTheMatchingKinds) {
  Add("panel", 2, 17);
  Add("dialog", 2, 18);
  Add("box", 2, 258);
  list.close_all(18);
  // Entries stand in the order they were added, so index 1 is the dialog. Closing sets the delete
  // mark along with the request, which is why the dialog is deleted in the next frame without
  // running again.
  EXPECT_EQ(list.entries()[1].flags, kWindowCloseRequested | kWindowToDelete);
  EXPECT_EQ(list.entries()[0].flags, kWindowLive);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"panel", "box", "~dialog"}));
  // Here -1 matches every kind. Both remaining tasks go straight to deletion, so neither name
  // appears without its "~".
  list.close_all(-1);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"~panel", "~box"}));
  EXPECT_TRUE(list.entries().empty());
  EXPECT_EQ(list.focus(), nullptr);
}

TEST_F(WindowListTest, DestroyingAListDeletesEveryTaskOnce) {
  // This log stands outside the inner scope because the list's destructor writes to it on leaving
  // that scope.
  std::vector<std::string> own_log;
  {
    WindowList inner;
    for (const char* name : {"x", "y", "z"}) inner.add(new LogTask(inner, name, own_log), 2);
    auto* removed = new LogTask(inner, "removed", own_log);
    inner.add(removed, 1);
    // This task is marked but never swept, so the destructor must delete it as well, and still
    // only once.
    inner.remove(removed);
  }
  // Sorting leaves the order of deletion open; the comparison is about each task appearing exactly
  // once.
  std::sort(own_log.begin(), own_log.end());
  EXPECT_EQ(own_log, (std::vector<std::string>{"~removed", "~x", "~y", "~z"}));
}

// ---- Background loader ----

constexpr std::uint32_t kSector = kBgLoadSectorBytes;

// Entry bytes: every byte tells its entry and position.
std::vector<std::uint8_t> EntryBytes(std::uint32_t entry, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  // The sum is cut to its low byte. Entry 3000 starts with 21000 mod 256 = 8 and entry 3001 with
  // 15, and each further sector adds 31, so data from a wrong entry or a wrong sector shows up in
  // a comparison.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(entry * 7 + i / kSector * 31 + i % 251);
  return out;
}

constexpr std::uint32_t kTwoSectors = 3000;  // 2 sectors
constexpr std::uint32_t kOneSector = 3001;   // 1 sector, right after 3000 on the disc
constexpr std::uint32_t kThreeSectors = 3002;
constexpr std::uint32_t kBroken = 3003;  // every read fails

// kBroken is left out of this map; the cases that need it name it to the test disc separately, as
// an entry whose reads fail.
std::map<std::uint32_t, std::vector<std::uint8_t>> LoaderEntries() {
  return {{kTwoSectors, EntryBytes(kTwoSectors, 2 * kSector)},
          {kOneSector, EntryBytes(kOneSector, kSector)},
          {kThreeSectors, EntryBytes(kThreeSectors, 3 * kSector)}};
}

struct CallbackLog {
  std::vector<std::string> calls;
  std::int32_t last_delay = -1;
  bool hold_back = false;  // the started callback puts the loader back to idle
};
// The callbacks below capture nothing, so they reach their log through this one shared object. It
// lives across tests, which is why SetUp has to empty it.
CallbackLog& Calls() {
  static CallbackLog log;
  return log;
}
const BgLoadCallbacks kLogCallbacks{
    [] { Calls().calls.push_back("reset"); },
    [] { Calls().calls.push_back("shutdown"); },
    [](BgLoadEntry* e, int one, int size) {
      Calls().calls.push_back("started " + std::to_string(e->entry) + " " + std::to_string(one) + " " +
                              std::to_string(size));
      // State 0 is idle. Setting it here, after the load was chosen but before it is read, makes
      // the step leave the load pending.
      if (Calls().hold_back) bgload_state().state = 0;
    },
    [](std::int32_t* delay) {
      Calls().calls.push_back("idle " + std::to_string(*delay));
      // The value is recorded before the countdown below, so the first idle frame after a full
      // reset logs 60 and leaves 59 in the loader's own counter.
      Calls().last_delay = *delay;
      --*delay;  // the camp menu's idle callback counts the delay down
    },
};

class BgLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callbacks go first, so that the reset below can't call one left over from an earlier
    // test.
    set_bgload_callbacks(nullptr);
    bgload_reset();
    Calls() = {};
    // A warning given once per run would otherwise stay silent here if an earlier test had already
    // triggered it.
    runtime::warn_once_reset();
  }
  void TearDown() override {
    // Loads are dropped while the client and the callbacks they may refer to still exist; the
    // client member is destroyed only after TearDown.
    bgload_cancel_all();
    set_bgload_callbacks(nullptr);
  }
  // The entry must be one of LoaderEntries and the range must lie inside it. An unknown entry
  // would give an empty vector and iterators past its end.
  std::vector<std::uint8_t> Expected(std::uint32_t entry, std::size_t from, std::size_t length) {
    const std::vector<std::uint8_t> all = EntryBytes(entry, LoaderEntries()[entry].size());
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(from + length)};
  }

  BgLoadClient client;
};

TEST_F(BgLoadTest, QueueGrowsTheTableInStepsOfTenAndReusesFreedEntries) {
  std::vector<std::uint8_t> target(kSector);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(bgload_queue_into(&client, kOneSector, target), i);
  EXPECT_EQ(bgload_state().table.size(), 10u);
  EXPECT_EQ(bgload_queue_into(&client, kOneSector, target), 11);
  EXPECT_EQ(bgload_state().table.size(), 20u);
  // Handles count from 1, so 20 is the last entry of the grown table. It exists but is unused,
  // with no flags set, while 21 lies outside and gives null.
  const BgLoadEntry* grown = bgload_entry(20);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown->flags, 0);
  bgload_cancel(4);
  // Entries 1 to 11 were in use, so the freed 4 is taken before the unused 12.
  EXPECT_EQ(bgload_queue_into(&client, kOneSector, target), 4);
  EXPECT_EQ(bgload_entry(21), nullptr);
}

TEST_F(BgLoadTest, QueueRecordsSectorsTargetsAndOwnedBuffers) {
  kv::test::MenuTestDisc disc(LoaderEntries());
  std::vector<std::uint8_t> target(5 * kSector);
  struct Case {
    const char* name;
    // Queueing is wrapped in a function so that each load is made, checked and cancelled before
    // the next one exists.
    std::function<int()> queue;
    std::int32_t sectors;
    bool owned;
  };
  // Byte counts round up to whole sectors: 1 byte and exactly one sector both give 1, one byte
  // more gives 2. A sector count passed in is kept even beyond the entry's end (4 for a one-sector
  // entry), and an entry that isn't there gives 0.
  const Case cases[] = {
      {"whole entry into a target", [&] { return bgload_queue_into(&client, kThreeSectors, target); }, 3, false},
      {"whole entry, own buffer", [&] { return bgload_queue(&client, kTwoSectors, 0, {}, 0, 0); }, 2, true},
      {"one byte", [&] { return bgload_queue_bytes(&client, kTwoSectors, target, 1); }, 1, false},
      {"one sector", [&] { return bgload_queue_bytes(&client, kTwoSectors, target, kSector); }, 1, false},
      {"one sector and a byte", [&] { return bgload_queue_bytes(&client, kTwoSectors, target, kSector + 1); }, 2,
       false},
      {"no bytes means the whole entry", [&] { return bgload_queue_bytes(&client, kThreeSectors, target, 0); }, 3,
       false},
      {"sectors as given, own buffer", [&] { return bgload_queue(&client, kOneSector, 0, {}, 1, 4); }, 4, true},
      {"entry that does not exist", [&] { return bgload_queue(&client, 4000, 0, {}, 0, 0); }, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int handle = c.queue();
    const BgLoadEntry* e = bgload_entry(handle);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->sectors, c.sectors);
    EXPECT_EQ(e->client, &client);
    EXPECT_FALSE(bgload_done(handle));
    if (c.owned) {
      EXPECT_EQ(e->flags, kBgLoadUsed | kBgLoadPending | kBgLoadOwnsBuffer);
      EXPECT_EQ(e->buffer.size(), static_cast<std::size_t>(c.sectors) * kSector);
      // The target is a view of the entry's own buffer, so it is valid only as long as that buffer
      // is.
      EXPECT_EQ(e->target.data(), e->buffer.data());
      EXPECT_TRUE(std::all_of(e->buffer.begin(), e->buffer.end(), [](std::uint8_t b) { return b == 0; }));
    } else {
      EXPECT_EQ(e->flags, kBgLoadUsed | kBgLoadPending);
      EXPECT_EQ(e->target.data(), target.data());
    }
    bgload_cancel(handle);
  }
}

TEST_F(BgLoadTest, StepCompletesOneLoadPerFrameInQueueOrder) {
  kv::test::MenuTestDisc disc(LoaderEntries());
  set_bgload_callbacks(&kLogCallbacks);
  std::vector<std::uint8_t> pair(3 * kSector, 0xCC);
  std::vector<std::uint8_t> middle(kSector, 0xCC);
  // A page's pair: one read that runs from entry 3000 on into 3001.
  const int h1 = bgload_queue_bytes(&client, kTwoSectors, pair, 3 * kSector);
  // From the second sector of an entry.
  const int h2 = bgload_queue(&client, kThreeSectors, 0, middle, 1, 1);
  // Into an owned buffer.
  const int h3 = bgload_queue(&client, kOneSector, 0, {}, 0, 0);

  bgload_step();
  EXPECT_TRUE(bgload_done(h1));
  EXPECT_FALSE(bgload_done(h2));
  // Handle -1 asks about all loads together, and two are still waiting.
  EXPECT_FALSE(bgload_done(-1));
  std::vector<std::uint8_t> expected = Expected(kTwoSectors, 0, 2 * kSector);
  const std::vector<std::uint8_t> next = Expected(kOneSector, 0, kSector);
  expected.insert(expected.end(), next.begin(), next.end());
  EXPECT_EQ(pair, expected);
  // Finishing clears the pending flag but not the used flag, so the entry can't be taken for
  // another load until its owner cancels it.
  EXPECT_EQ(bgload_entry(h1)->flags, kBgLoadUsed);

  bgload_step();
  EXPECT_TRUE(bgload_done(h2));
  EXPECT_EQ(middle, Expected(kThreeSectors, kSector, kSector));
  EXPECT_FALSE(bgload_idle_for(&client));

  bgload_step();
  EXPECT_TRUE(bgload_done(-1));
  EXPECT_TRUE(bgload_idle_for(&client));
  EXPECT_EQ(bgload_entry(h3)->buffer, Expected(kOneSector, 0, kSector));
  EXPECT_EQ(bgload_entry(h3)->flags, kBgLoadUsed | kBgLoadOwnsBuffer);

  // Done loads stay until released; then nothing is pending and the idle callback gets the frames.
  bgload_step();
  bgload_step();
  EXPECT_EQ(Calls().calls, (std::vector<std::string>{"started 3000 1 10", "started 3002 1 10", "started 3001 1 10",
                                                     "idle 60", "idle 59"}));
  // Cancelling is also how a finished load is given back; for an owned buffer this frees the
  // bytes, so they have to be used before.
  bgload_cancel(h3);
  EXPECT_TRUE(bgload_entry(h3)->buffer.empty());
  EXPECT_TRUE(bgload_entry(h3)->target.empty());
  bgload_cancel(h1);
  EXPECT_EQ(pair, expected);  // a caller's target keeps its bytes
}

// A whole-sector read into a caller's shorter buffer would write past its end.
TEST_F(BgLoadTest, ReadStopsAtTheEndOfAShortTarget) {
  kv::test::MenuTestDisc disc(LoaderEntries());
  std::vector<std::uint8_t> target(100, 0xCC);
  const int h = bgload_queue_bytes(&client, kThreeSectors, target, 100);
  // The count still rounds up to a whole sector, so it is the target's length of 100 that must
  // limit the copy.
  EXPECT_EQ(bgload_entry(h)->sectors, 1);
  bgload_step();
  EXPECT_TRUE(bgload_done(h));
  EXPECT_EQ(target, Expected(kThreeSectors, 0, 100));
}

TEST_F(BgLoadTest, IdleCallbackSeesOneCounterThatACompletedReadResets) {
  kv::test::MenuTestDisc disc(LoaderEntries());
  set_bgload_callbacks(&kLogCallbacks);
  for (int i = 0; i < 3; ++i) bgload_step();
  // The three idle frames saw 60, 59 and 58.
  EXPECT_EQ(Calls().last_delay, 58);
  std::vector<std::uint8_t> target(kSector);
  bgload_queue_into(&client, kOneSector, target);
  bgload_step();
  EXPECT_EQ(bgload_state().idle_delay, kBgLoadIdleDelay);
  bgload_step();
  EXPECT_EQ(Calls().last_delay, 60);
  bgload_step();
  // The two idle frames since the read left the counter at 58. Setting the retry fills it again,
  // so the next frame sees 60.
  bgload_set_retry();
  bgload_step();
  EXPECT_EQ(Calls().last_delay, 60);
}

TEST_F(BgLoadTest, StartedCallbackCanHoldTheLoadBack) {
  kv::test::MenuTestDisc disc(LoaderEntries());
  set_bgload_callbacks(&kLogCallbacks);
  Calls().hold_back = true;
  std::vector<std::uint8_t> target(kSector, 0xCC);
  const int h = bgload_queue_into(&client, kOneSector, target);
  bgload_step();
  // With the loader put back to idle, the same step goes on to the idle callback. The load is
  // offered to the started callback again on the next step.
  EXPECT_EQ(Calls().calls, (std::vector<std::string>{"started 3001 1 10", "idle 60"}));
  EXPECT_FALSE(bgload_done(h));
  // Entry 3001 starts with byte 15, so 0xCC here means nothing was read.
  EXPECT_EQ(target[0], 0xCC);
  Calls().hold_back = false;
  bgload_step();
  EXPECT_TRUE(bgload_done(h));
  EXPECT_EQ(target, Expected(kOneSector, 0, kSector));
}

TEST_F(BgLoadTest, CancelledLoadsEndWithoutReading) {
  kv::test::MenuTestDisc disc(LoaderEntries(), {kBroken});
  // Not begun: dropped at once, its target untouched.
  std::vector<std::uint8_t> target(kSector, 0xCC);
  const int waiting = bgload_queue_into(&client, kOneSector, target);
  bgload_cancel(waiting);
  EXPECT_TRUE(bgload_done(waiting));
  bgload_step();
  EXPECT_EQ(target, std::vector<std::uint8_t>(kSector, 0xCC));

  // In work (its read failed once and waits for the next frame): finished without reading, buffer freed.
  const int in_work = bgload_queue(&client, kBroken, 0, {}, 0, 0);
  // A good read finishes within one step, so a failing entry is what leaves a load in work between
  // two steps.
  bgload_step();
  ASSERT_EQ(bgload_entry(in_work)->flags & kBgLoadReading, kBgLoadReading);
  bgload_cancel(in_work);
  const BgLoadEntry* e = bgload_entry(in_work);
  EXPECT_EQ(e->flags & (kBgLoadUsed | kBgLoadPending | kBgLoadReading | kBgLoadCancel), 0);
  EXPECT_TRUE(e->buffer.empty());
  EXPECT_TRUE(e->target.empty());
  // The loader must be idle again after this cancel, or it would stay tied to an entry that is no
  // longer in use.
  EXPECT_EQ(bgload_state().state, 0);

  // The loader goes on with the next load.
  const int next = bgload_queue_into(&client, kOneSector, target);
  bgload_step();
  EXPECT_TRUE(bgload_done(next));
  EXPECT_EQ(target, Expected(kOneSector, 0, kSector));
  bgload_cancel(0);  // ignored
}

TEST_F(BgLoadTest, DestroyingAClientCancelsExactlyItsOwnLoads) {
  std::vector<std::uint8_t> target(kSector);
  const int mine_a = bgload_queue_into(&client, kOneSector, target);
  int theirs_a = 0;
  int theirs_b = 0;
  {
    // Entries hold a plain pointer to their client. Its destructor at the end of this scope has to
    // cancel them, or they would point at a destroyed object.
    BgLoadClient other;
    theirs_a = bgload_queue(&other, kOneSector, 0, {}, 0, 1);
    theirs_b = bgload_queue_into(&other, kOneSector, target);
    EXPECT_EQ(other.kind(), 0);
  }
  // The handles still lead to entries, since cancelling frees an entry without shrinking the
  // table.
  EXPECT_EQ(bgload_entry(theirs_a)->flags & kBgLoadUsed, 0);
  EXPECT_TRUE(bgload_entry(theirs_a)->buffer.empty());
  EXPECT_EQ(bgload_entry(theirs_b)->flags & kBgLoadUsed, 0);
  EXPECT_TRUE(bgload_done(theirs_a) && bgload_done(theirs_b));
  const int mine_b = bgload_queue_into(&client, kOneSector, target);
  // The first client holds entry 1 and the other held 2 and 3, so the new load gets 2.
  EXPECT_EQ(mine_b, theirs_a);  // the freed entry is taken again
  EXPECT_EQ(mine_a, 1);
  EXPECT_EQ(bgload_entry(mine_a)->client, &client);
  EXPECT_FALSE(bgload_done(mine_a));
  EXPECT_FALSE(bgload_idle_for(&client));
  bgload_cancel_client(&client);
  EXPECT_TRUE(bgload_idle_for(&client));
  EXPECT_TRUE(bgload_done(-1));
}

TEST_F(BgLoadTest, HandleZeroIsReportedAndResetAndShutdownCallTheirCallbacks) {
  kv::test::LogCapture log;
  EXPECT_EQ(bgload_entry(0), nullptr);
  EXPECT_EQ(log.text(), "error StructScdque\n");
  EXPECT_TRUE(bgload_done(0));

  set_bgload_callbacks(&kLogCallbacks);
  bgload_queue(&client, kOneSector, 0, {}, 0, 2);
  // Any value other than the full delay would do; it makes the reset's refill visible.
  bgload_state().idle_delay = 3;
  bgload_reset();
  EXPECT_TRUE(bgload_state().table.empty());
  EXPECT_EQ(bgload_state().idle_delay, kBgLoadIdleDelay);
  bgload_queue(&client, kOneSector, 0, {}, 0, 2);
  bgload_cancel_all();
  EXPECT_TRUE(bgload_state().table.empty());
  EXPECT_EQ(Calls().calls, (std::vector<std::string>{"reset", "shutdown"}));
}

// A damaged entry used to stop the menu: its read failed and was tried again every frame for ever.
TEST_F(BgLoadTest, ReadThatKeepsFailingIsGivenUpAndTheLoaderGoesOn) {
  kv::test::MenuTestDisc disc(LoaderEntries(), {kBroken});
  kv::test::LogCapture log;
  std::vector<std::uint8_t> target(kSector, 0xCC);
  const int broken_into = bgload_queue_into(&client, kBroken, target);
  const int broken_owned = bgload_queue(&client, kBroken, 0, {}, 0, 0);
  std::vector<std::uint8_t> good(kSector);
  const int after = bgload_queue_into(&client, kOneSector, good);

  // With the five attempts named in the report below, frames 1 to 4 leave the load pending and the
  // fifth gives it up.
  for (int frame = 1; frame < kBgLoadMaxAttempts; ++frame) {
    bgload_step();
    ASSERT_FALSE(bgload_done(broken_into)) << "frame " << frame;
  }
  bgload_step();
  // A load that was given up also counts as done, so that nobody waits for it for ever. Only
  // kBgLoadFailed tells it from a successful one.
  EXPECT_TRUE(bgload_done(broken_into));
  const BgLoadEntry* e = bgload_entry(broken_into);
  EXPECT_EQ(e->flags, kBgLoadUsed | kBgLoadFailed);
  // Whatever a failed read left in the target is cleared: the page sees no file, as for a missing one.
  EXPECT_EQ(target, std::vector<std::uint8_t>(kSector, 0));

  // The second load gets its own full number of attempts. The good load behind both is reached
  // only after these frames, on the next step.
  for (int frame = 0; frame < kBgLoadMaxAttempts; ++frame) bgload_step();
  e = bgload_entry(broken_owned);
  EXPECT_EQ(e->flags, kBgLoadUsed | kBgLoadFailed);
  EXPECT_TRUE(e->target.empty());
  EXPECT_TRUE(e->buffer.empty());

  bgload_step();
  EXPECT_TRUE(bgload_done(after));
  EXPECT_EQ(good, Expected(kOneSector, 0, kSector));

  const std::string& text = log.text();
  const std::string report = "[port] menu: background load of entry 3003 failed 5 times; going on without it";
  ASSERT_NE(text.find(report), std::string::npos) << text;
  // The second search starts one character past the first hit. Two loads of the entry failed, yet
  // the report must appear once.
  EXPECT_EQ(text.find(report, text.find(report) + 1), std::string::npos) << "reported twice";
  std::size_t failures = 0;
  for (std::size_t at = text.find("[loader] read of entry 3003"); at != std::string::npos;
       at = text.find("[loader] read of entry 3003", at + 1)) {
    ++failures;
  }
  // Each attempt logs its own failure line, unlike the report: two loads with five attempts each
  // make ten.
  EXPECT_EQ(failures, 2u * kBgLoadMaxAttempts);
}

}  // namespace
}  // namespace kv::game::menu
