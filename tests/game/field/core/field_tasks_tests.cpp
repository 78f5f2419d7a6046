// Tests of the field task scheduler (slots, holes, priorities, tasks added while it runs, the full table) and
// of the field render context (primitive limits, flips, scratch, packet memory, screen areas).
#include "game/field/core/field_tasks.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/notice.h"
#include "game/field/text/text_panel.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/runtime.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/gpu_packets.h"

namespace kv::game::field {
namespace {

/// A task that records its name when it runs and may act on the scheduler while it runs.
class RecordingTask : public Task {
 public:
  // The log is borrowed, not owned: it must outlive the task. In these tests it is the fixture's
  // member, while the tasks are locals of the test body.
  RecordingTask(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void update() override {
    log_->push_back(name_);
    // The name is logged before the action runs, so a task that removes itself in its action still
    // leaves its entry. An empty std::function throws when called, hence the check.
    if (action) action();
  }
  // Called from inside a scheduler pass, so an add or remove made here hits the slot table while
  // it is being walked. Left empty, the task only logs.
  std::function<void()> action;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

/// A map script whose first frame returns at once.
std::vector<std::uint8_t> test_script() { return test::ScriptBuilder().ret().build(); }

class FieldTasksTest : public ::testing::Test {
 protected:
  // The tests compare exact slot numbers, so each has to start from an empty table whose next free
  // slot is 0.
  void SetUp() override {
    runtime::runtime_reset();
    field_tasks_reset();
  }
  void TearDown() override {
    field_tasks_reset();
    runtime::runtime_reset();
  }

  // The caller keeps ownership; the scheduler is only given the raw pointer. A test therefore has
  // to hold the returned pointer for as long as the task should run.
  std::unique_ptr<RecordingTask> make(const std::string& name) { return std::make_unique<RecordingTask>(name, &log); }

  std::vector<std::string> log;
};

// A new task takes the lowest free slot, not the end of the table. D is added last but lands in
// slot 1, so at equal priority it runs before C in slot 2.
TEST_F(FieldTasksTest, RemovedSlotIsReusedAndTheCountKept) {
  auto a = make("A"), b = make("B"), c = make("C"), d = make("D");
  EXPECT_EQ(field_task_add(a.get(), 0), 0);
  EXPECT_EQ(field_task_add(b.get(), 0), 1);
  EXPECT_EQ(field_task_add(c.get(), 0), 2);
  field_task_remove(b.get());
  EXPECT_EQ(field_task_count(), 3);  // a hole below the count
  EXPECT_EQ(field_task_add(d.get(), 0), 1);
  EXPECT_EQ(field_task_count(), 3);
  EXPECT_EQ(field_task_at(1), d.get());
  field_task_run();
  EXPECT_EQ(log, (std::vector<std::string>{"A", "D", "C"}));
}

// The count is an upper bound on the slots in use, not the number of tasks. Removing C from slot 2
// takes it from 3 to 2 and does not go on past the empty slot 1, so one live task remains with a
// count of 2.
TEST_F(FieldTasksTest, RemovingTheLastTaskDropsTheCountByOneEvenAfterAHole) {
  auto a = make("A"), b = make("B"), c = make("C");
  field_task_add(a.get(), 0);
  field_task_add(b.get(), 0);
  field_task_add(c.get(), 0);
  field_task_remove(b.get());
  field_task_remove(c.get());
  EXPECT_EQ(field_task_count(), 2);  // slot 1 stays a hole below the count
  field_task_remove(c.get());        // not there any more: nothing changes
  EXPECT_EQ(field_task_count(), 2);
  field_task_run();
  EXPECT_EQ(log, (std::vector<std::string>{"A"}));
}

// A lower number runs earlier. Slots 1 and 3 hold priority 0, slot 2 priority 2 and slot 0
// priority 4, so the first task added is the last to run.
TEST_F(FieldTasksTest, PrioritiesRunInOrderAndSlotsInOrderWithinOne) {
  auto a = make("A4"), b = make("B0"), c = make("C2"), d = make("D0");
  field_task_add(a.get(), 4);
  field_task_add(b.get(), 0);
  field_task_add(c.get(), 2);
  field_task_add(d.get(), 0);
  EXPECT_EQ(field_task_priority_at(0), 4);
  field_task_run();
  EXPECT_EQ(log, (std::vector<std::string>{"B0", "D0", "C2", "A4"}));
}

TEST_F(FieldTasksTest, TaskAddedDuringAPassRunsInThatPassOnlyAtALaterSlotAndTheSamePriority) {
  auto runner = make("runner");
  auto same = make("same");
  auto earlier = make("earlier");
  // The action runs again in the second pass; without this flag it would add both tasks a second
  // time and the second log would no longer show just the order.
  bool added = false;
  runner->action = [&] {
    if (added) return;
    added = true;
    field_task_add(same.get(), 1);     // slot 1, priority 1: this pass
    field_task_add(earlier.get(), 0);  // slot 2, priority 0: that pass is over
  };
  field_task_add(runner.get(), 1);
  field_task_run();
  EXPECT_EQ(log, (std::vector<std::string>{"runner", "same"}));
  log.clear();
  field_task_run();
  // All three tasks are present from the start of this pass, so priority decides first: slot 2 at
  // priority 0, then slots 0 and 1 at priority 1.
  EXPECT_EQ(log, (std::vector<std::string>{"earlier", "runner", "same"}));
}

TEST_F(FieldTasksTest, TaskRemovingItselfWhileRunningLeavesTheOthersRunning) {
  auto a = make("A"), b = make("B"), c = make("C");
  // Only the slot is emptied here; the object stays alive in b, so its update can return normally.
  // C in slot 2 must still be reached in the same pass, beyond the fresh hole in slot 1.
  b->action = [&] { field_task_remove(b.get()); };
  field_task_add(a.get(), 2);
  field_task_add(b.get(), 2);
  field_task_add(c.get(), 2);
  field_task_run();
  field_task_run();
  EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "C", "A", "C"}));
}

// An empty table is reached in two ways, by removing the only task and by a reset, and a pass must
// do nothing after either.
TEST_F(FieldTasksTest, CountZeroRunsNothing) {
  auto a = make("A");
  field_task_add(a.get(), 0);
  field_task_remove(a.get());
  EXPECT_EQ(field_task_count(), 0);
  field_task_run();
  field_tasks_reset();
  field_task_run();
  EXPECT_TRUE(log.empty());
}

TEST_F(FieldTasksTest, TwentyFifthTaskIsRefusedWithOneReport) {
  std::vector<std::unique_ptr<RecordingTask>> tasks;
  // Two tasks more than the table holds: the second refusal, at another priority, checks that the
  // message is not repeated.
  for (int i = 0; i < kTaskSlots + 2; ++i) tasks.push_back(make("T" + std::to_string(i)));
  for (int i = 0; i < kTaskSlots; ++i) ASSERT_EQ(field_task_add(tasks[static_cast<std::size_t>(i)].get(), 3), i);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(field_task_add(tasks[kTaskSlots].get(), 3), -1);
  EXPECT_EQ(field_task_add(tasks[kTaskSlots + 1].get(), 0), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[port] field: task scheduler full (24 tasks); a task was not added\n");
  EXPECT_EQ(field_task_count(), kTaskSlots);
  field_task_run();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kTaskSlots));  // the refused tasks never run
  EXPECT_EQ(log.back(), "T23");
}

TEST_F(FieldTasksTest, DeletingATaskTakesItOutOfEverySlotItHolds) {
  auto a = make("A");
  auto b = std::make_unique<RecordingTask>("B", &log);
  field_task_add(a.get(), 0);
  field_task_add(b.get(), 0);
  field_task_add(b.get(), 1);  // the same task twice
  // No field_task_remove is called: destroying the task has to clear its slots by itself. The
  // scheduler holds raw pointers, so a slot left behind would point at freed memory in the next
  // pass.
  b.reset();
  EXPECT_EQ(field_task_at(1), nullptr);
  EXPECT_EQ(field_task_at(2), nullptr);
  EXPECT_EQ(field_task_count(), 2);  // slot 1 is a hole below the count
  field_task_run();
  EXPECT_EQ(log, (std::vector<std::string>{"A"}));
}

TEST_F(FieldTasksTest, StandingTasksAreMadeWithTheirHooksAndDeletedAgain) {
  Field field{};
  field_create_subsystems(field);
  ASSERT_NE(screen_fade(), nullptr);
  ASSERT_NE(script_vm(), nullptr);
  ASSERT_NE(msg_system(), nullptr);
  ASSERT_NE(load_queue(), nullptr);
  ASSERT_NE(field_notice(), nullptr);
  ASSERT_NE(field_render_context(), nullptr);
  for (int i = 0; i < kTextPanelSlots; ++i) EXPECT_NE(text_panel(i), nullptr) << i;
  // Each standing task is in the scheduler at its priority.
  const auto priority_of = [](const Task* task) {
    // Searching below the count is enough, since holes may lie below it but tasks do not lie above
    // it. A missing task gives -1, which matches none of the expected priorities.
    for (int slot = 0; slot < field_task_count(); ++slot) {
      if (field_task_at(slot) == task) return field_task_priority_at(slot);
    }
    return -1;
  };
  EXPECT_EQ(priority_of(field_notice()), 0);
  EXPECT_EQ(priority_of(screen_fade()), 1);
  EXPECT_EQ(priority_of(load_queue()), 1);
  EXPECT_EQ(priority_of(msg_system()), 4);
  // The map hooks hand the map's blocks to the windows and the script VM.
  field_map_data().script_block = test_script();
  std::vector<std::uint8_t> texts(32, 0);
  // The text hook is passed its block, while the script hook takes no argument and works from
  // field_map_data(), so script_block has to be filled before on_script is called.
  field_map_hooks().on_text(texts);
  field_map_hooks().on_script();
  // Both checks compare addresses, not contents: the windows and the script VM read the blocks in
  // place. The blocks must therefore stay where they are while the subsystems use them.
  EXPECT_EQ(msg_system()->text_block.data(), texts.data());
  EXPECT_EQ(script_vm()->script().data(), field_map_data().script_block.data());

  field_destroy_subsystems();
  EXPECT_EQ(screen_fade(), nullptr);
  EXPECT_EQ(script_vm(), nullptr);
  EXPECT_EQ(msg_system(), nullptr);
  EXPECT_EQ(load_queue(), nullptr);
  EXPECT_EQ(field_notice(), nullptr);
  for (int i = 0; i < kTextPanelSlots; ++i) EXPECT_EQ(text_panel(i), nullptr) << i;
  // Goes over the whole table rather than up to the count, so a task left in any slot is found.
  for (int slot = 0; slot < kTaskSlots; ++slot) EXPECT_EQ(field_task_at(slot), nullptr) << slot;
  // Hooks, map globals and the render context are global, and this fixture's TearDown resets only
  // the scheduler and the runtime. They are put back here so that later tests do not inherit them.
  field_map_hooks() = FieldMapHooks{};
  field_map_globals_reset();
  field_render_context_destroy();
}

// ---- Render context ----

class FieldRenderContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::runtime_reset();
    field_tasks_reset();
    // With an empty field state, flip falls back to the field limit; a test that needs the
    // world-map limit calls bind_world_flag first.
    field_context().field_state = {};
    rc = &field_render_context_create();
    rc->init();
  }
  void TearDown() override {
    field_render_context_destroy();
    // The view may point into this fixture's block, which is destroyed with the fixture, so it is
    // emptied before the next test can read through it.
    field_context().field_state = {};
    runtime::runtime_reset();
  }

  // The view starts at kScriptGlobalsOffset, so the byte written at that offset plus fs::kWorldMap
  // is found at fs::kWorldMap within the view. The limit changes only at the next flip, which
  // reads the flag.
  void bind_world_flag(bool world) {
    block.bytes.fill(0);
    block.bytes[kScriptGlobalsOffset + fs::kWorldMap] = world ? 1 : 0;
    field_context().field_state = BlockView{std::span<std::uint8_t>(block.bytes).subspan(kScriptGlobalsOffset)};
  }

  // Not owned: the context is created and destroyed through the global functions, so a test that
  // destroys it has to point this at a new one.
  FieldRenderContext* rc = nullptr;
  FieldStateBlock block;
};

// The areas are twice the limits that flip sets: 2 x 83232 = 166464 for a field map and 2 x 116000
// = 232000 for a world map.
TEST_F(FieldRenderContextTest, PrimitiveAreaOfAFrameEndsAtTwiceTheMapKindsLimit) {
  struct Case {
    bool world;
    std::size_t area;
  };
  for (const Case c : {Case{false, 166464}, Case{true, 232000}}) {
    SCOPED_TRACE(c.world);
    runtime::runtime_reset();
    bind_world_flag(c.world);
    // The flag must be bound before this call, because flip picks the limit for the frame it
    // starts.
    rc->flip();
    ::testing::internal::CaptureStderr();
    void* all = rc->alloc(c.area);
    EXPECT_NE(all, nullptr);
    // Both areas are multiples of 8, so rounding adds nothing and the bytes used equal the bytes
    // asked for.
    EXPECT_EQ(rc->prim_used, c.area);
    EXPECT_EQ(rc->alloc(1), nullptr);  // one more byte
    EXPECT_EQ(rc->alloc(1), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[port] field primitive area full; primitives dropped\n");
    // The next frame starts with the whole area again.
    rc->flip();
    // Fills the area in two steps that meet its end exactly, so the refusal that follows comes
    // from the limit and not from one oversized request.
    EXPECT_NE(rc->alloc(c.area - 8), nullptr);
    EXPECT_NE(rc->alloc(8), nullptr);
    EXPECT_EQ(rc->alloc(8), nullptr);
  }
}

TEST_F(FieldRenderContextTest, FlipAlternatesBuffersAndUsesTheFieldLimitWithoutAFieldState) {
  EXPECT_EQ(rc->current_buffer, nullptr);
  EXPECT_EQ(rc->alloc(8), nullptr);  // no frame started yet
  rc->flip();
  EXPECT_EQ(rc->current_buffer, &rc->render_buffers[0]);
  EXPECT_EQ(rc->prim_limit, 83232u);
  rc->flip();
  EXPECT_EQ(rc->current_buffer, &rc->render_buffers[1]);
  bind_world_flag(true);
  // The limit is chosen anew at each flip: the flag bound after the second flip takes effect here,
  // on the first buffer, which had the field limit before.
  rc->flip();
  EXPECT_EQ(rc->current_buffer, &rc->render_buffers[0]);
  EXPECT_EQ(rc->prim_limit, 116000u);
}

TEST_F(FieldRenderContextTest, PrimitivesAreZeroedAndRoundedToEightBytes) {
  rc->flip();
  auto* a = static_cast<std::uint8_t*>(rc->alloc(5));
  a[0] = 0xAA;
  // Byte 7 lies past the 5 bytes requested but within the 8 handed out, so the check after the
  // flips shows that the padding is zeroed too.
  a[7] = 0xBB;
  auto* b = static_cast<std::uint8_t*>(rc->alloc(3));
  EXPECT_EQ(b - a, 8);
  rc->flip();
  rc->flip();  // back on the first buffer: the same bytes are handed out zeroed
  auto* again = static_cast<std::uint8_t*>(rc->alloc(8));
  EXPECT_EQ(again, a);
  EXPECT_EQ(again[0], 0);
  EXPECT_EQ(again[7], 0);
}

TEST_F(FieldRenderContextTest, ScratchAreaFillsWithoutAReportAndEmptiesAtFlipAndModeChange) {
  rc->flip();
  ::testing::internal::CaptureStderr();
  auto* first = static_cast<std::uint8_t*>(rc->scratch_alloc(3));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(static_cast<std::uint8_t*>(rc->scratch_alloc(8)) - first, 8);
  EXPECT_EQ(rc->scratch_alloc(FieldRenderContext::kScratchBytes - 16 + 1), nullptr);  // rounds to 8 too many
  // The first two requests took 8 bytes each, 16 in all. This asks for exactly the rest, and
  // succeeds only if the refused request before it used up nothing.
  EXPECT_NE(rc->scratch_alloc(FieldRenderContext::kScratchBytes - 16), nullptr);
  EXPECT_EQ(rc->scratch_alloc(1), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  rc->set_field_mode(false);
  EXPECT_EQ(rc->field_mode, 0);
  // Getting the first address again shows that the mode change emptied the area without a flip.
  EXPECT_EQ(rc->scratch_alloc(8), first);
  rc->flip();
  EXPECT_EQ(rc->scratch_used, 0u);
}

TEST_F(FieldRenderContextTest, PacketsLinkedIntoTheTablesReachVideoMemory) {
  rc->flip();
  // Clearing builds the chain that drawing follows and drops whatever was linked, so it has to
  // come before any link of the frame.
  rc->clear_ordering_tables();
  const std::vector<std::uint32_t> fill = test::BuildFill(16, 32, 16, 8, 255, 0, 0);
  // The packet is a header followed by its 32-bit words, hence 4 bytes per word on top of the
  // header's size.
  auto* packet = static_cast<psyq::GpuPacket*>(rc->alloc(sizeof(psyq::GpuPacket) + 4 * fill.size()));
  ASSERT_NE(packet, nullptr);
  packet->count = static_cast<std::uint32_t>(fill.size());
  std::copy(fill.begin(), fill.end(), psyq::packet_words(packet));
  rc->link(kOtSlotFade, packet);
  // kMainEntries is the first index past the end, and -1 the one before the start; without the
  // range check either would write outside the table.
  rc->link(FieldRenderBuffer::kMainEntries, packet);  // outside the table: dropped
  rc->link(-1, packet);
  psyq::draw_ot(rc->current_buffer->ot_main.data());
  // Video memory is 1024 pixels wide, so this is x 16, y 32, the fill's top left corner. Red 255
  // keeps its upper five bits, 31, which sit lowest in a 15-bit pixel: 0x001F.
  EXPECT_EQ(psyq::gpu_state().vram[32 * 1024 + 16], 0x001F);
  EXPECT_TRUE(psyq::packet_memory_contains(rc->scratch.get(), FieldRenderContext::kScratchBytes));
  EXPECT_TRUE(psyq::packet_memory_contains(rc->render_buffers[1].ot_small.data(), 16 * sizeof(psyq::GpuPacket)));
  // Once the context is gone, its memory is no longer packet memory.
  const void* area = rc->render_buffers[0].prim_area.get();
  field_render_context_destroy();
  // The memory behind area is already freed; the pointer serves only as an address to look up and
  // must not be read through.
  EXPECT_FALSE(psyq::packet_memory_contains(area, 8));
  // The old pointer dangles after the destroy, so rc is set to a new context, which TearDown then
  // destroys as usual.
  rc = &field_render_context_create();
}

// Each field entry inits the context again: the buffers stay where they are, start zeroed and stay registered;
// registrations lost meanwhile are made again.
TEST_F(FieldRenderContextTest, InitAgainKeepsTheBuffersZeroedAndRegistered) {
  FieldRenderBuffer& b0 = rc->render_buffers[0];
  // The addresses are taken before the second init: packets and registrations refer to this memory
  // by address, so an init that reallocated it would leave them pointing at the old place.
  const psyq::GpuPacket* table = b0.ot_main.data();
  const std::uint8_t* area = b0.prim_area.get();
  const std::uint8_t* scratch = rc->scratch.get();
  rc->flip();
  rc->clear_ordering_tables();
  b0.prim_area[100] = 0xAA;
  rc->scratch[7] = 0xBB;
  rc->init();
  EXPECT_EQ(b0.ot_main.data(), table);
  EXPECT_EQ(b0.prim_area.get(), area);
  EXPECT_EQ(rc->scratch.get(), scratch);
  // The clear above had linked entry 0 to entry 1, so a null here proves that init wiped the
  // tables as well.
  EXPECT_EQ(b0.ot_main[0].next, nullptr);
  EXPECT_EQ(b0.prim_area[100], 0);
  EXPECT_EQ(rc->scratch[7], 0);
  EXPECT_TRUE(psyq::packet_memory_contains(table, FieldRenderBuffer::kMainEntries * sizeof(psyq::GpuPacket)));
  // Forgets the registrations while the buffers stay allocated, so init must register them even
  // though it has nothing to allocate.
  psyq::packet_memory_reset();
  rc->init();
  for (const FieldRenderBuffer& b : rc->render_buffers) {
    EXPECT_TRUE(psyq::packet_memory_contains(b.ot_main.data(), b.ot_main.size() * sizeof(psyq::GpuPacket)));
    EXPECT_TRUE(psyq::packet_memory_contains(b.ot_small.data(), b.ot_small.size() * sizeof(psyq::GpuPacket)));
    EXPECT_TRUE(psyq::packet_memory_contains(b.prim_area.get(), FieldRenderBuffer::kPrimAreaBytes));
  }
  EXPECT_TRUE(psyq::packet_memory_contains(scratch, FieldRenderContext::kScratchBytes));
}

// Every frame leaves both of the frame's tables linked first to last with empty headers, whatever the last
// frame linked into them, and so does a table that was given a new place or length.
TEST_F(FieldRenderContextTest, OrderingTablesClearToTheirChainEveryFrame) {
  // An ASSERT returns only from this lambda, so a broken chain ends the check of one table and the
  // frame loop goes on.
  auto expect_chain = [](const std::vector<psyq::GpuPacket>& table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      const psyq::GpuPacket* next = i + 1 < table.size() ? &table[i + 1] : nullptr;
      ASSERT_EQ(table[i].next, next) << i;
      ASSERT_EQ(table[i].count, 0u) << i;
    }
  };
  psyq::GpuPacket packet{};
  // Flips alternate, so each buffer is cleared three times: the first in frames 0, 2 and 4, the
  // second in 1, 3 and 5. From frame 2 on, a clear meets the damage left two frames earlier.
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    rc->flip();
    if (frame == 4) {
      // The table grows (and moves): the cleared copy of the old place must not be used.
      rc->current_buffer->ot_main.resize(FieldRenderBuffer::kMainEntries + 8);
      rc->current_buffer->ot_main.shrink_to_fit();
    }
    rc->clear_ordering_tables();
    expect_chain(rc->current_buffer->ot_main);
    expect_chain(rc->current_buffer->ot_small);
    // What a frame links in, and any damage to a header, is gone at the buffer's next clear.
    rc->link(5, &packet);
    // The last main header and the first small one are damaged, so a clear that rewrote only the
    // slots linked through link() would be caught.
    rc->current_buffer->ot_main.back().count = 3;
    rc->current_buffer->ot_small[0].next = &packet;
  }
}

TEST_F(FieldRenderContextTest, ScreenAreasSetBothBuffersAndBlackenTheirRectangles) {
  // Row 230 lies in the second buffer's rectangle, which starts at row 224, so a white pixel there
  // shows whether that rectangle is blackened too.
  psyq::gpu_state().vram[230 * 1024 + 5] = 0x7FFF;
  field_set_screen_areas();
  const FieldRenderBuffer& b0 = rc->render_buffers[0];
  const FieldRenderBuffer& b1 = rc->render_buffers[1];
  EXPECT_EQ(b0.draw_env.clip.y, 0);
  EXPECT_EQ(b0.draw_env.clip.h, 224);
  EXPECT_EQ(b1.draw_env.clip.y, 224);
  EXPECT_EQ(b1.draw_env.clip.w, 320);
  EXPECT_EQ(b0.display_env.disp.y, 224);  // buffer 0 shows what buffer 1 drew
  EXPECT_EQ(b1.display_env.disp.y, 0);
  EXPECT_EQ(b1.display_env.screen.y, 8);
  EXPECT_EQ(b1.display_env.screen.h, 224);
  EXPECT_EQ(b1.display_env.screen.w, 256);  // 320 x 256 / 320
  EXPECT_EQ(b0.display_env.screen.w, 256);
  EXPECT_EQ(psyq::gpu_state().vram[230 * 1024 + 5], 0);
}

TEST_F(FieldRenderContextTest, DrawAreaWithWEqualToXIsGuardedAsTheFrameBuffersAre) {
  ::testing::internal::CaptureStderr();
  // The first and third arguments, x and w, are both 320, which triggers the guard. The result is
  // read from the second buffer, because the area one buffer draws is shown by the other.
  field_set_draw_area(320, 0, 320, 240, 0, 0, 4, 4);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc->render_buffers[1].display_env.screen.x, 0);
  EXPECT_EQ(rc->render_buffers[1].display_env.screen.w, 0);
  EXPECT_EQ(err, "[port] frame buffers: screen rectangle with w equal to x; left and width set to 0\n");
  field_set_display_area(0, 0, 320, 240, 0, 0, 4, 4);
  // Both results are rounded down: 4 x 256 / 320 is 3.2 and 312 x 256 / 320 is 249.6. The width
  // 312 is 320 less the margin of 4 on each side.
  EXPECT_EQ(rc->render_buffers[0].display_env.screen.x, 3);    // 4 x 256 / 320
  EXPECT_EQ(rc->render_buffers[0].display_env.screen.w, 249);  // 312 x 256 / 320
  EXPECT_EQ(rc->render_buffers[1].draw_env.clip.w, 312);
}

TEST_F(FieldRenderContextTest, ClearColourGoesIntoBothDrawingEnvironments) {
  rc->set_clear_colour(10, 20, 30);
  // Frames alternate between the buffers, so a colour set in only one of them would make the
  // background flicker.
  for (const FieldRenderBuffer& b : rc->render_buffers) {
    EXPECT_EQ(b.draw_env.clear_bg, 1);
    EXPECT_EQ(b.draw_env.dither, 1);
    EXPECT_EQ(b.draw_env.tpage, 0);
    EXPECT_EQ(b.draw_env.bg_r, 10);
    EXPECT_EQ(b.draw_env.bg_g, 20);
    EXPECT_EQ(b.draw_env.bg_b, 30);
  }
}

}  // namespace
}  // namespace kv::game::field
