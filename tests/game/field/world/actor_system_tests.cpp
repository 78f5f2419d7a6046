// Tests of the actor system: the 194-slot table, spawning, placing and deleting, the per-frame order of the
// ActorSystem task, the view set-up, the actor snapshot kept over a battle and its restore, and the actor traces.
#include "game/field/world/actor_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/battle_handover.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_view.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/script/vm_services.h"
#include "game/field/world/actor_commands.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace kv::game::field {
namespace {

using kv::test::LogCapture;

using kv::test::ActorHarness;
using kv::test::ActorHarnessOptions;

// ---- Helpers ----

// Sets an environment variable for the life of the object and makes the actor code read it again.
struct ScopedEnv {
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
    actor_trace_env_reset();
  }
  ~ScopedEnv() {
    unsetenv(name_);
    actor_trace_env_reset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// What the recording operations saw, in order: "step N" from the motion slot, "draw N" from the draw slot.
std::vector<std::string>& events() {
  static std::vector<std::string> list;
  return list;
}
// A slot the motion slot of the actor in slot 1 deletes while it steps (-1 none).
int& delete_while_stepping() {
  static int slot = -1;
  return slot;
}

void record_draw(Actor* actor, int pass) {
  events().push_back("draw " + std::to_string(actor_slot_of(actor)) + " pass " + std::to_string(pass));
}
void record_motion(Actor* actor) {
  const int slot = actor_slot_of(actor);
  events().push_back("step " + std::to_string(slot));
  if (slot == 1 && delete_while_stepping() >= 0) actor_delete(actor_system(), delete_while_stepping());
}
const ActorOps kRecordingOps{record_draw, nullptr, nullptr, record_motion};

// An actor whose draw and step are recorded: a move is running, so every step reaches the motion slot.
Actor* recorded_actor(ActorHarness& h, int slot) {
  Actor* actor = h.spawn(slot, 1, WholePoint{slot, 0, 0});
  actor->ops = &kRecordingOps;
  actor->move_kind = move_kind::kStraight;
  return actor;
}

// A child whose destruction is counted.
int& children_freed() {
  static int count = 0;
  return count;
}
struct CountedActor : Actor {
  ~CountedActor() override { ++children_freed(); }
};

// ---- The table ----

TEST(ActorTable, LookupsNameOnlySlotsZeroTo193) {
  ActorHarness h;
  Actor* last = h.spawn(193, 1, WholePoint{});
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(actor_by_slot(193), last);
  EXPECT_EQ(actor_slot_of(last), 193);
  for (int slot : {-1, 194, 100000}) {
    EXPECT_EQ(actor_by_slot(slot), nullptr) << slot;
    EXPECT_EQ(h.spawn(slot, 1, WholePoint{}), nullptr) << slot;
    EXPECT_EQ(actor_spawn_or_place(&h.system(), slot, 1, 0, 0, 0), nullptr) << slot;
  }
  actor_delete(&h.system(), 194);  // names no actor: nothing happens
  EXPECT_EQ(actor_by_slot(193), last);
  EXPECT_EQ(actor_slot_of(nullptr), -1);
  // Without a system nothing is made.
  EXPECT_EQ(actor_spawn(nullptr, 3, 1, WholePoint{}, 0, -1, -1, -1, 0), nullptr);
}

TEST(ActorTable, SpawningIntoAnOccupiedSlotFreesTheOldActorWithWhatItOwns) {
  ActorHarness h;
  Actor* old = h.spawn(7, 1, WholePoint{});
  children_freed() = 0;
  old->child = std::make_unique<CountedActor>();
  old->child->child = std::make_unique<CountedActor>();  // the child's own child goes too
  old->companions[1] = std::make_unique<CountedActor>();
  old->state_stack.assign(kActorRecordHeadBytes, 1);
  Actor* fresh = h.spawn(7, 2, WholePoint{});
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(children_freed(), 3);
  EXPECT_EQ(actor_by_slot(7), fresh);
  EXPECT_EQ(fresh->sprite_id, 2);
  EXPECT_FALSE(fresh->child);
}

TEST(ActorTable, DeleteTakesOneSlotOrAll) {
  ActorHarness h;
  for (int slot : {0, 5, 129, 130, 193}) h.spawn(slot, 1, WholePoint{});
  actor_delete(&h.system(), 5);
  EXPECT_EQ(actor_by_slot(5), nullptr);
  EXPECT_NE(actor_by_slot(0), nullptr);
  actor_delete(&h.system(), -1);
  for (const Actor* actor : actor_table()) EXPECT_EQ(actor, nullptr);
}

TEST(ActorTable, DeletingTheControlledOrCameraActorClearsItsScriptSlot) {
  ActorHarness h;
  const BlockView g = h.field().globals();
  Actor* leader = h.spawn(4, 1, WholePoint{});
  Actor* other = h.spawn(9, 1, WholePoint{});
  g.set_u16(fs::kControlSlot, 4);
  g.set_u16(14, 4);  // the camera slot
  actor_delete_ptr(&h.system(), leader);
  EXPECT_EQ(actor_by_slot(4), nullptr);
  EXPECT_EQ(g.s16(fs::kControlSlot), -1);
  EXPECT_EQ(g.s16(14), -1);
  // Another actor's deletion leaves the script slots alone.
  g.set_u16(fs::kControlSlot, 2);
  actor_delete_ptr(&h.system(), other);
  EXPECT_EQ(g.s16(fs::kControlSlot), 2);
}

// ---- Placement ----

TEST(ActorPlacement, SpawnGivesThePlacementDefaults) {
  struct Case {
    int angle;
    std::int16_t expected;
  };
  // Degrees to 12-bit angles, truncating, the remainder keeping the angle's sign.
  const Case cases[] = {{0, 0}, {90, 1024}, {-90, -1024}, {450, 1024}, {359, 4084}, {1, 11}, {-721, -11}};
  ActorHarness h;
  for (const Case& k : cases) {
    Actor* a = actor_spawn(&h.system(), 3, 42, WholePoint{10, -2, 20}, k.angle, -1, 0, 0, 0x123);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->angle, k.expected) << k.angle;
    EXPECT_EQ(a->position, (std::array<std::int32_t, 4>{40960, -8192, 81920, 0}));
    EXPECT_EQ(a->sprite_id, 42);
    EXPECT_EQ(a->flags, 0x123u);
    EXPECT_EQ(a->talk_entry, -1);  // an entry of 0 means none
    EXPECT_EQ(a->pickpocket_entry, -1);
    EXPECT_EQ(a->layer, 255);  // -1: the map's default layer
    EXPECT_EQ(a->size, 24);
    EXPECT_EQ(a->speed, 12288);  // 3 units a frame at scale 100
    EXPECT_EQ(a->base_speed, 12288);
    EXPECT_EQ(a->radius, 24 * 100 * 90 / 2400);
    EXPECT_EQ(a->fixed_pose, -1);
    EXPECT_EQ(a->resolved_pose, -1);
    EXPECT_EQ(a->scale_x, 4096);
    EXPECT_EQ(a->colour_scale, (std::array<std::uint8_t, 3>{128, 128, 128}));
    EXPECT_EQ(a->anim_id, -1);
    EXPECT_EQ(a->cmd_read, a->cmd_write);
    EXPECT_NE(a->ops, &empty_actor_ops());
  }
}

TEST(ActorPlacement, TheMapScaleSetsSpeedAndRadiusAndNoHeaderMeansLayerZero) {
  kv::test::ActorViewSpec view;
  view.scale = 250;
  ActorHarnessOptions options;
  options.view = view;
  {
    ActorHarness h(options);
    Actor* a = actor_spawn(&h.system(), 1, 1, WholePoint{}, 0, 6, 5, 7, 0);
    EXPECT_EQ(a->speed, 250 * 12288 / 100);
    EXPECT_EQ(a->radius, 24 * 250 * 90 / 2400);
    EXPECT_EQ(a->layer, 6);
    EXPECT_EQ(a->talk_entry, 5);
    EXPECT_EQ(a->pickpocket_entry, 7);
  }
  options.map = false;
  ActorHarness h(options);
  EXPECT_EQ(actor_spawn(&h.system(), 1, 1, WholePoint{}, 0, -1, -1, -1, 0)->layer, 0);
  EXPECT_EQ(actor_spawn(&h.system(), 2, 1, WholePoint{}, 0, 9, -1, -1, 0)->layer, 0);
}

TEST(ActorPlacement, ScreenActorsAreMadeOrReplacedInScreenSpace) {
  ActorHarness h;
  Actor* a = actor_spawn_or_place(&h.system(), 12, 30, 100, 80, -1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->flags, 0x00820300u);
  EXPECT_EQ(a->screen_pos, (std::array<std::int16_t, 2>{100, 80}));
  EXPECT_EQ(a->sprite_id, 30);
  EXPECT_EQ(a->talk_entry, -1);
  EXPECT_EQ(actor_screen_x(a), 100);
  // An actor already there is re-placed: same record, its world position kept.
  Actor* world = h.spawn(13, 1, WholePoint{3, 0, 4});
  Actor* again = actor_spawn_or_place(&h.system(), 13, 31, -5, 7, 2);
  EXPECT_EQ(again, world);
  EXPECT_EQ(again->position[0], 3 * 4096);
  EXPECT_EQ(again->flags, 0x00820300u);
  EXPECT_EQ(again->layer, 2);
  // Screen positions read back as unsigned 16-bit values.
  EXPECT_EQ(actor_screen_x(again), 0xFFFB);
  EXPECT_EQ(actor_screen_y(again), 7);
}

// ---- The per-frame order ----

TEST(ActorSystemFrame, ScriptActorsStepInSlotOrderBeforeEveryActorIsDrawn) {
  ActorHarness h;
  events().clear();
  for (int slot : {129, 5, 150, 1, 130}) recorded_actor(h, slot);
  h.run_frames(1);
  // Slots 0-129 step in ascending order; the spawned copies (130-193) are drawn but never stepped; the draw
  // list is 130-193 first, then 0-129.
  const std::vector<std::string> expected{"step 1",          "step 5",        "step 129",      "draw 130 pass 1",
                                          "draw 150 pass 1", "draw 1 pass 1", "draw 5 pass 1", "draw 129 pass 1"};
  EXPECT_EQ(events(), expected);
}

TEST(ActorSystemFrame, AnActorDeletedByAnEarlierStepIsSkipped) {
  ActorHarness h;
  events().clear();
  for (int slot : {1, 2, 3}) recorded_actor(h, slot);
  delete_while_stepping() = 2;
  h.run_frames(1);
  delete_while_stepping() = -1;
  const std::vector<std::string> expected{"step 1", "step 3", "draw 1 pass 1", "draw 3 pass 1"};
  EXPECT_EQ(events(), expected);
}

TEST(ActorSystemFrame, SwitchesThatStopStepsOrTheWholeSystem) {
  struct Case {
    const char* what;
    std::uint8_t field_active;
    std::uint8_t map_reload;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"running", 1, 0, {"step 2", "draw 2 pass 1"}},
      // A loaded save waiting for its map: drawn, not stepped.
      {"map reload pending", 1, 1, {"draw 2 pass 1"}},
      // The service "set_field_active" 0: nothing at all.
      {"actors off", 0, 0, {}},
  };
  for (const Case& k : cases) {
    ActorHarness h;
    recorded_actor(h, 2);
    FieldContext& c = field_context();
    c.field_active = k.field_active;
    c.loaded_save = k.map_reload;
    events().clear();
    h.run_frames(1);
    EXPECT_EQ(events(), k.expected) << k.what;
    c.loaded_save = 0;
  }
}

TEST(ActorSystemFrame, TheSystemRunsAtPriorityTwoAndLeavesTheSchedulerWhenDestroyed) {
  ActorHarness h;
  int found = -1;
  for (int slot = 0; slot < field_task_count(); ++slot) {
    if (field_task_at(slot) == &h.system()) found = slot;
  }
  ASSERT_GE(found, 0);
  EXPECT_EQ(field_task_priority_at(found), 2);
  h.spawn(3, 1, WholePoint{});
  actor_system_destroy(&h.system(), 0);
  EXPECT_EQ(actor_system(), nullptr);
  EXPECT_EQ(actor_by_slot(3), nullptr);
  for (int slot = 0; slot < field_task_count(); ++slot) EXPECT_NE(field_task_at(slot), &h.system());
}

TEST(ActorSystemFrame, TheFadeHookTintsEveryActorAndRebuildsItsSprite) {
  ActorHarness h;
  Actor* a = h.spawn(3, 1, WholePoint{});
  static std::vector<std::uint8_t> pack(16, 0);
  a->last_cel = PackPtr{&pack, 4};
  actor_scene_tint_hook(77);
  EXPECT_EQ(h.system().scene_tint, (std::array<std::uint8_t, 3>{77, 77, 77}));
  EXPECT_EQ(h.system().scene_tint_active, 1);
  EXPECT_FALSE(a->last_cel);
}

// The actor system installs its tint hook as the screen fade's actor hook when it starts, so a fade's own level
// reaches every actor, and takes it away again when it goes.
TEST(ActorSystemFrame, TheSystemIsTheScreenFadesActorHookWhileItRuns) {
  {
    ActorHarness h;
    ASSERT_EQ(fade_actor_hook(), &actor_scene_tint_hook);
    fade_actor_hook()(40);
    EXPECT_EQ(h.system().scene_tint, (std::array<std::uint8_t, 3>{40, 40, 40}));
    EXPECT_EQ(h.system().scene_tint_active, 1);
    actor_system_destroy(&h.system(), 0);
    EXPECT_EQ(fade_actor_hook(), nullptr);
  }
}

// A draw slot that builds one 3-word packet on packet layer 5 (main ordering-table entry 21).
void draw_one_packet(Actor* actor, int /*pass*/) {
  auto* p = static_cast<psyq::GpuPacket*>(field_render_context()->alloc(sizeof(psyq::GpuPacket) + 12));
  if (p == nullptr) return;
  p->count = 3;
  psyq::packet_words(p)[0] = 0x02000000u | static_cast<std::uint32_t>(actor_slot_of(actor));
  actor->packets[0] = p;
  actor->packet_layers[0] = 5;
  actor->packet_count = 1;
}
const ActorOps kOnePacketOps{draw_one_packet, nullptr, nullptr, nullptr};

TEST(ActorHarnessPackets, LinkedPacketsShowWhereTheActorsPacketsWentAndLayerZeroStaysOut) {
  ActorHarness h;
  for (int slot : {2, 8}) h.spawn(slot, 1, WholePoint{}, 0, 1)->ops = &kOnePacketOps;
  h.spawn(9, 1, WholePoint{}, 0, 0)->ops = &kOnePacketOps;  // layer 0: drawn, never linked
  h.run_frames(1);
  const std::vector<kv::test::LinkedPacket> linked = h.linked_packets();
  ASSERT_EQ(linked.size(), 2u);
  std::vector<std::uint32_t> seen;
  for (const kv::test::LinkedPacket& p : linked) {
    EXPECT_EQ(p.entry, 21);
    ASSERT_EQ(p.words.size(), 3u);
    seen.push_back(p.words[0] & 0xFF);
  }
  EXPECT_EQ(h.entry_packets(21).size(), 2u);
  EXPECT_TRUE(h.entry_packets(22).empty());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 8}));
}

// ---- View ----

TEST(ActorView, TheViewComesFromTheMapHeader) {
  struct Case {
    std::array<std::int32_t, 3> eye;
    std::array<std::int32_t, 3> target;
    std::int32_t yaw;
  };
  // The camera heading: the direction from the target to the eye in x and z.
  const Case cases[] = {
      {{0, -1000, -2000}, {0, 0, 0}, 3072},
      {{0, -1000, 2000}, {0, 0, 0}, 1024},
      {{-500, 0, 0}, {0, 0, 0}, 2048},
      {{700, 0, 0}, {100, 0, 0}, 0},
  };
  for (const Case& k : cases) {
    kv::test::ActorViewSpec view;
    view.eye = k.eye;
    view.target = k.target;
    view.angles = {-300, 20, 4000};
    ActorHarnessOptions options;
    options.view = view;
    ActorHarness h(options);
    const ActorSystem& s = h.system();
    EXPECT_EQ(s.view_yaw, k.yaw);
    EXPECT_EQ(s.view_angles, (std::array<std::int16_t, 3>{-300, 20, 4000}));
    EXPECT_EQ(s.view_matrix.t, k.eye);
    EXPECT_EQ(field_view().look_at, 1);
    EXPECT_EQ(field_view().camera, fx_point(k.eye[0] * 4096, k.eye[1] * 4096, k.eye[2] * 4096));
    EXPECT_EQ(field_view().target[0], k.target[0] * 4096);
  }
}

TEST(ActorView, WithoutAMapHeaderTheViewIsLeftAlone) {
  ActorHarnessOptions options;
  options.map = false;
  ActorHarness h(options);
  h.system().view_angles = {1, 2, 3};
  actor_world_setup_view(&h.system());
  EXPECT_EQ(h.system().view_angles, (std::array<std::int16_t, 3>{1, 2, 3}));
  actor_world_setup_view(nullptr);
}

// ---- Snapshot ----

// Fills the saved prefix and the ring of an actor with values that differ from slot to slot, and a full ring
// that wraps past its end.
void fill_actor(Actor& a, int slot) {
  const auto s = static_cast<std::int16_t>(slot);
  a.position = {slot * 4096 + 1, -slot, slot * 7 - 500, 0};
  a.fixed_pose = static_cast<std::int16_t>(slot % 36);
  a.anim_timer = static_cast<std::int16_t>(s + 1);
  a.sprite_id = static_cast<std::int16_t>(s + 2);
  a.angle = static_cast<std::int16_t>(-s * 3);
  a.layer = static_cast<std::uint16_t>(slot + 1);
  a.move_kind = static_cast<std::uint8_t>(slot % 5);
  a.move_target = {slot, -slot, slot * 2, 99};
  a.height_offset = -slot * 11;
  a.flags = 0x80000000u | static_cast<std::uint32_t>(slot);
  a.talk_entry = static_cast<std::int16_t>(s + 3);
  a.speed = slot * 1000;
  a.scale_x = 4096 + slot;
  a.screen_pos = {static_cast<std::int16_t>(-slot), static_cast<std::int16_t>(slot)};
  a.colour_scale = {static_cast<std::uint8_t>(slot), 1, 2};
  a.blend = static_cast<std::uint8_t>(slot % 5);
  a.wait_kind = 2;
  a.vehicle_kind = static_cast<std::int8_t>(slot % 3 - 1);
  a.pickpocket_entry = static_cast<std::int16_t>(s + 4);
  a.base_speed = slot * 999;
  a.pose = static_cast<std::int16_t>(slot % 36);
  a.shadow_scale = {static_cast<std::int16_t>(slot), 5};
  a.tilt_speed = static_cast<std::int16_t>(-s);
  // 255 queued words, starting near the end so that they wrap.
  a.cmd_read = 200;
  a.cmd_write = 199;
  for (int i = 0; i < 255; ++i)
    a.cmd_ring[static_cast<std::size_t>((200 + i) & 0xFF)] = static_cast<std::uint16_t>(slot * 256 + i);
}

void expect_restored(const Actor& a, int slot) {
  Actor want;
  fill_actor(want, slot);
  EXPECT_EQ(a.position, want.position) << slot;
  EXPECT_EQ(a.fixed_pose, want.fixed_pose) << slot;
  EXPECT_EQ(a.anim_timer, want.anim_timer) << slot;
  EXPECT_EQ(a.sprite_id, want.sprite_id) << slot;
  EXPECT_EQ(a.angle, want.angle) << slot;
  EXPECT_EQ(a.layer, want.layer) << slot;
  EXPECT_EQ(a.move_kind, want.move_kind) << slot;
  EXPECT_EQ(a.move_target, want.move_target) << slot;
  EXPECT_EQ(a.height_offset, want.height_offset) << slot;
  EXPECT_EQ(a.flags, want.flags) << slot;
  EXPECT_EQ(a.talk_entry, want.talk_entry) << slot;
  EXPECT_EQ(a.speed, want.speed) << slot;
  EXPECT_EQ(a.scale_x, want.scale_x) << slot;
  EXPECT_EQ(a.screen_pos, want.screen_pos) << slot;
  EXPECT_EQ(a.colour_scale, want.colour_scale) << slot;
  EXPECT_EQ(a.blend, want.blend) << slot;
  EXPECT_EQ(a.wait_kind, want.wait_kind) << slot;
  EXPECT_EQ(a.vehicle_kind, want.vehicle_kind) << slot;
  EXPECT_EQ(a.pickpocket_entry, want.pickpocket_entry) << slot;
  EXPECT_EQ(a.base_speed, want.base_speed) << slot;
  EXPECT_EQ(a.pose, want.pose) << slot;
  EXPECT_EQ(a.shadow_scale, want.shadow_scale) << slot;
  EXPECT_EQ(a.tilt_speed, want.tilt_speed) << slot;
  // The queued words come back in order at the start of the ring.
  EXPECT_EQ(a.cmd_read, 0) << slot;
  ASSERT_EQ(a.cmd_write, 255) << slot;
  for (int i = 0; i < 255; ++i) {
    ASSERT_EQ(a.cmd_ring[static_cast<std::size_t>(i)], slot * 256 + i) << slot << " word " << i;
  }
  EXPECT_FALSE(a.last_cel) << slot;
}

// What the exit to battle does with the snapshot: hands it over as block 11, without a free function.
void hand_over_snapshot() {
  ASSERT_NE(actors_snapshot(), nullptr);
  ASSERT_TRUE(field_context().handoff_store->put(actors_snapshot(), kHandoffKeptActors));
}

TEST(ActorSnapshot, EveryActorWithAFullRingComesBackPastSixtyFourKilobytes) {
  ActorHarness h;
  for (int slot = 0; slot < kActorSlots; ++slot) fill_actor(*h.spawn(slot, 1, WholePoint{}), slot);
  actors_save_snapshot(&h.system());
  // 194 records of 166 + 2 x 255 bytes: the console's 16-bit length and offsets would have lost the actors
  // whose records start past 65,535 bytes.
  ASSERT_NE(actors_snapshot(), nullptr);
  EXPECT_GT(actors_snapshot()->size(), 65535u);
  EXPECT_EQ(actor_record_size(actor_by_slot(0)), 166u + 2 * 255);
  hand_over_snapshot();

  actor_delete(&h.system(), -1);
  actors_restore(&h.system());
  for (int slot = 0; slot < kActorSlots; ++slot) {
    const Actor* a = actor_by_slot(slot);
    ASSERT_NE(a, nullptr) << slot;
    expect_restored(*a, slot);
  }
  // The block is released; the buffer itself stays with the actor code.
  EXPECT_EQ(field_context().handoff_store->find(kHandoffKeptActors), nullptr);
  EXPECT_NE(actors_snapshot(), nullptr);
}

TEST(ActorSnapshot, AnEmptyRingGivesAShortRecordAndTheRestoreReplacesTheActorThere) {
  ActorHarness h;
  Actor* a = h.spawn(20, 5, WholePoint{1, 2, 3});
  EXPECT_EQ(actor_record_size(a), 166u);
  actors_save_snapshot(&h.system());
  EXPECT_EQ(actors_snapshot()->size(), 8u + 8 + 166);
  hand_over_snapshot();
  // The restore re-places an actor it finds in the slot instead of making a new one.
  a->position = {9, 9, 9, 0};
  actors_restore(&h.system());
  EXPECT_EQ(actor_by_slot(20), a);
  EXPECT_EQ(a->position, (std::array<std::int32_t, 4>{4096, 8192, 12288, 0}));
  EXPECT_EQ(a->sprite_id, 5);
  EXPECT_EQ(a->cmd_read, 0);
  EXPECT_EQ(a->cmd_write, 0);
  // A second restore finds no block and does nothing.
  a->position[0] = 77;
  actors_restore(&h.system());
  EXPECT_EQ(a->position[0], 77);
}

TEST(ActorSnapshot, AnActorWithAChildComesBackWithAFreshChildShowingTheSamePose) {
  ActorHarness h;
  Actor* a = h.spawn(6, 1, WholePoint{});
  a->child = std::make_unique<Actor>();
  a->child->fixed_pose = 12;
  a->child->tilt = 99;
  h.spawn(7, 1, WholePoint{});
  actors_save_snapshot(&h.system());
  EXPECT_EQ(a->saved_child_pose, 12);
  EXPECT_EQ(actor_by_slot(7)->saved_child_pose, -1);
  hand_over_snapshot();
  actor_delete(&h.system(), -1);
  actors_restore(&h.system());
  ASSERT_NE(actor_by_slot(6), nullptr);
  ASSERT_TRUE(actor_by_slot(6)->child);
  EXPECT_EQ(actor_by_slot(6)->child->fixed_pose, 12);
  EXPECT_EQ(actor_by_slot(6)->child->tilt, 0);
  EXPECT_FALSE(actor_by_slot(7)->child);
}

TEST(ActorSnapshot, ADamagedSnapshotRestoresWhatLiesInsideIt) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> head;  // total, n, slots..., offsets...
    bool restores_slot_3;
  };
  // One good record for slot 3 follows the head; the head's values vary.
  const Case cases[] = {
      {"good", {0, 1, 3, 16}, true},
      {"more actors than slots", {0, 500, 3, 16}, false},
      {"slot past 193", {0, 1, 194, 16}, false},
      {"offset past the end", {0, 1, 3, 100000}, false},
  };
  for (const Case& k : cases) {
    ActorHarness h;
    Actor record_source;
    actor_init_base(&record_source);
    actor_set_defaults(&record_source);
    record_source.sprite_id = 33;
    std::vector<std::uint8_t> record(actor_record_size(&record_source));
    ASSERT_TRUE(actor_record_save(&record_source, record));
    auto bytes = std::make_unique<std::vector<std::uint8_t>>(4 * k.head.size());
    for (std::size_t i = 0; i < k.head.size(); ++i) {
      for (std::size_t b = 0; b < 4; ++b) (*bytes)[4 * i + b] = static_cast<std::uint8_t>(k.head[i] >> (8 * b));
    }
    bytes->insert(bytes->end(), record.begin(), record.end());
    const auto total = static_cast<std::uint32_t>(bytes->size());
    for (std::size_t b = 0; b < 4; ++b) (*bytes)[b] = static_cast<std::uint8_t>(total >> (8 * b));
    ASSERT_TRUE(field_context().handoff_store->put(bytes.get(), kHandoffKeptActors));
    actors_restore(&h.system());
    EXPECT_EQ(actor_by_slot(3) != nullptr && actor_by_slot(3)->sprite_id == 33, k.restores_slot_3) << k.what;
    EXPECT_EQ(field_context().handoff_store->find(kHandoffKeptActors), nullptr) << k.what;
  }
}

TEST(ActorSnapshot, AShortOrOverlongRecordIsRefused) {
  Actor a;
  std::vector<std::uint8_t> record(kActorRecordHeadBytes, 0);
  EXPECT_FALSE(actor_record_load(&a, std::span<const std::uint8_t>(record).first(100), false));
  record[kActorSavedBytes] = 10;  // ten queued words, none of them there
  EXPECT_FALSE(actor_record_load(&a, record, false));
  record.resize(kActorRecordHeadBytes + 2 * 256);
  record[kActorSavedBytes] = 0;
  record[kActorSavedBytes + 1] = 1;  // 256 words: more than a ring holds
  EXPECT_FALSE(actor_record_load(&a, record, false));
  std::vector<std::uint8_t> small(10);
  EXPECT_FALSE(actor_record_save(&a, small));
}

// The battle's start saves the snapshot and its exit hands it over as block 11; the field's restore brings the
// actors back after the battle.
TEST(ActorSnapshot, TheExitToBattleHandsTheSnapshotOverAndTheFieldRestoresIt) {
  // The exit tears the field's standing tasks down: the harness uses the ones the field makes.
  ActorHarnessOptions options;
  options.field.subsystems = true;
  ActorHarness h(options);
  fill_actor(*h.spawn(0, 1, WholePoint{}), 0);
  fill_actor(*h.spawn(42, 1, WholePoint{}), 42);
  actors_save_snapshot(&h.system());
  GameContext* game = game_context();
  ASSERT_NE(game, nullptr);
  int next = 0;
  try {
    field_run_owned(game, [](Field& field) { Field::exit_to_battle(field, 0); });
  } catch (const ProgramSwitch& s) {
    next = s.next_program;
  }
  EXPECT_EQ(next, kProgramBattle);
  EXPECT_EQ(game->handoffs.find(kHandoffKeptActors), actors_snapshot());
  // The field's subsystems are gone with the exit: a new field run makes a new actor system and restores.
  EXPECT_EQ(actor_system(), nullptr);
  ActorSystem* system = actor_system_create();
  actors_restore(system);
  ASSERT_NE(actor_by_slot(42), nullptr);
  expect_restored(*actor_by_slot(0), 0);
  expect_restored(*actor_by_slot(42), 42);
  EXPECT_EQ(game->handoffs.find(kHandoffKeptActors), nullptr);
}

// korvane on a fixture map whose script makes actor 20 and then asks for an encounter; with KV_BATTLE_STUB the
// battle stand-in reports a victory and the field starts again on the map: the actor trace shows actor 20 where
// it stood before the battle, restored from the snapshot of block 11.
TEST(ActorSnapshotRoundTrip, TheStubBattleBringsTheActorsBackAtTheirPlaces) {
  constexpr int kMap = 5;
  kv::test::ScriptBuilder s;
  s.ext(0x70, {20, 0, 3, 0, 5, 90, 1, 0, 0})  // actor 20 at (3, 0, 5), facing 90 degrees, layer 1, no talk entry
      .sleep(20)
      .ext(0xB7, {42, 2, 0})  // prepare formation 42 on stage 2 and leave for the battle
      .ret();
  kv::test::FieldDiscOptions options;
  options.maps[kMap] = kv::test::MapEntryBuilder().script(s).bytes();
  options.entries[kProgramBattle] = kv::test::ConsoleImageBuilder(disc::kProgramImageBase, 4096).entry(2);
  for (const std::uint32_t e : {1349u, 1447u, 1977u, 1978u, 1979u, 1980u, 1981u, 1982u, 1983u, 1984u}) {
    options.entries[e] = std::vector<std::uint8_t>((e % 3 + 1) * 2048, static_cast<std::uint8_t>(e));
  }
  kv::test::TempDir dir;
  const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 1600 --map " + std::to_string(kMap),
                                            "KV_BATTLE_STUB=1 KV_TRACE=1 KV_ACTOR_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::size_t battle = r.output.find("battle stub: victory, back to the field");
  ASSERT_NE(battle, std::string::npos) << r.output;

  // The place and facing of actor 20 in its last line before the battle and its first line after it.
  const std::string tag = "[actor 20] ";
  std::string before, after;
  for (std::size_t at = r.output.find(tag); at != std::string::npos; at = r.output.find(tag, at + 1)) {
    const std::size_t start = at + tag.size();
    const std::size_t end = r.output.find(" anim ", start);
    if (end == std::string::npos) break;
    const std::string place = r.output.substr(start, end - start);  // "pos X Y Z ang A"
    if (at < battle) before = place;
    if (at > battle && after.empty()) after = place;
  }
  EXPECT_EQ(before.rfind("pos 12288 ", 0), 0u) << before;  // x = 3 units
  EXPECT_NE(before.find(" ang 1024"), std::string::npos) << before;
  EXPECT_EQ(after, before) << r.output.substr(battle, 4000);
}

// ---- Traces ----

TEST(ActorTrace, TheServiceHookPrintsTheVblankTheNameAndTheArguments) {
  LogCapture log;
  runtime::runtime_instance().vblank_count = 1234;
  actor_vm_trace_hook("actor_create", "slot=3 model=1");
  EXPECT_EQ(log.text(), "[vm] vblank 1234 actor_create(slot=3 model=1)\n");
  runtime::runtime_instance().vblank_count = 0;
}

TEST(ActorTrace, AnyValueTurnsTheTraceOnAndAboveOneAddsTheServiceLines) {
  struct Case {
    const char* value;  // null: unset
    bool lines;
    bool hook;
  };
  const Case cases[] = {
      {nullptr, false, false}, {"0", true, false}, {"1", true, false}, {"", true, false},
      {"2", true, true},       {"17", true, true}, {"x", true, false},
  };
  for (const Case& k : cases) {
    const std::string what = k.value != nullptr ? std::string("'") + k.value + "'" : "unset";
    ActorHarnessOptions options;
    options.field.record_services = false;
    ActorHarness h(options);
    ScopedEnv env("KV_ACTOR_TRACE", k.value);
    Actor* a = h.spawn(3, 9, WholePoint{10, 0, 20}, 90, -1, 0x1000F);
    a->screen_pos = {0, 0};
    h.field().globals().set_u16(14, 0xFFFF);
    LogCapture log;
    h.run_frames(1);
    EXPECT_EQ(log.text().find("[actors] vblank 0 ctrl -1 cam -1 lock 0 held 0000") != std::string::npos, k.lines)
        << what << "\n"
        << log.text();
    EXPECT_EQ(log.text().find("[actor 3] pos 40960 0 81920 ang 1024 anim -1/0 frame 0") != std::string::npos, k.lines)
        << what;
    EXPECT_EQ(service_trace_hook() == actor_vm_trace_hook, k.hook) << what;
    set_service_trace_hook(nullptr);
  }
}

TEST(ActorTrace, TheDebugSlotPrintsItsTurnStateAroundItsStep) {
  ActorHarness h;
  ScopedEnv env("KV_DBG_SLOT", "3");
  Actor* a = h.spawn(3, 9, WholePoint{}, 90);
  h.spawn(4, 9, WholePoint{});
  a->turn_target = 7;
  testing::internal::CaptureStdout();
  h.run_frames(1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[dbg 3] before ang 1024 turning 0 tgt 7 step 0 frames 0 frozen 0 wait 0 q 0/0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[dbg 3] after ang 1024 turning 0 tgt 7 step 0 frames 0 frozen 0 wait 0\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("[dbg 4]"), std::string::npos);

  // An actor that deletes itself in its step prints its before line only: its record is gone.
  actor_push_delete(a);
  testing::internal::CaptureStdout();
  h.run_frames(1);
  const std::string gone = testing::internal::GetCapturedStdout();
  EXPECT_NE(gone.find("[dbg 3] before ang 1024"), std::string::npos) << gone;
  EXPECT_EQ(gone.find("[dbg 3] after"), std::string::npos) << gone;
  EXPECT_EQ(actor_by_slot(3), nullptr);
}


// ---- Light cycle and placement worked by hand ----

/// The red of the actors' light after each of `ticks` field frames of `frames` frames; the fixtures' keys have
/// green = red + 1 and blue = red + 2, which every frame checks.
std::vector<int> LightRedsOverTicks(ActorHarness& h, int ticks, int frames) {
  std::vector<int> reds;
  h.set_frames_per_tick(frames);
  for (int i = 0; i < ticks; ++i) {
    h.run_frames(1);
    const std::array<std::uint8_t, 3> light = h.system().light;
    EXPECT_EQ(light[1], light[0] + 1) << "tick " << i;
    EXPECT_EQ(light[2], light[0] + 2) << "tick " << i;
    reds.push_back(light[0]);
  }
  return reds;
}

TEST(ActorLightCycle, ABouncingCycleWalksBackToKeyOneThenRestartsAtKeyZero) {
  // Keys of 2, 1 and 2 frames (reds 10, 20, 30), bouncing: forward sums 2, 3, 5; back from key 1 adds 1: 6.
  // Clock 0-1 key 0, 2 key 1, 3-4 key 2, 5 key 1 (back), 6 restarts: key 0's colour with the clock at 1.
  ActorHarnessOptions o;
  o.view.light_keys = {{10, 11, 12, 2}, {20, 21, 22, 1}, {30, 31, 32, 2}};
  o.view.light_bounce = true;
  ActorHarness h(o);
  EXPECT_EQ(LightRedsOverTicks(h, 10, 1), (std::vector<int>{10, 10, 20, 30, 30, 20, 10, 10, 20, 30}));
}

TEST(ActorLightCycle, ABouncingCycleOfTwoKeysRestartsAfterTheSecond) {
  // Only a cycle of more than two keys walks back: 0, 0, 1, then the restart at clock 3.
  ActorHarnessOptions o;
  o.view.light_keys = {{10, 11, 12, 2}, {20, 21, 22, 1}};
  o.view.light_bounce = true;
  ActorHarness h(o);
  EXPECT_EQ(LightRedsOverTicks(h, 6, 1), (std::vector<int>{10, 10, 20, 10, 10, 20}));
}

TEST(ActorLightCycle, ASingleKeyShowsItsColourFromTheFirstFrame) {
  ActorHarnessOptions o;
  o.view.light_keys = {{40, 41, 42, 3}};
  ActorHarness h(o);
  EXPECT_EQ(LightRedsOverTicks(h, 5, 1), (std::vector<int>{40, 40, 40, 40, 40}));
}

TEST(ActorLightCycle, ThreeFramesInATickAdvanceTheClockByThreeAndShowTheLastFramesKey) {
  // Tick 1: clocks 0, 1, 2 -> keys 0, 0, 1: red 20, clock 3. Tick 2: 3, 4, 5 -> keys 2, 2, 1 (back): 20, clock 6.
  // Tick 3: 6 restarts (clock 1), then 1 -> key 0, 2 -> key 1: 20, clock 3.
  ActorHarnessOptions o;
  o.view.light_keys = {{10, 11, 12, 2}, {20, 21, 22, 1}, {30, 31, 32, 2}};
  o.view.light_bounce = true;
  ActorHarness h(o);
  h.set_frames_per_tick(3);
  const int clocks[] = {3, 6, 3};
  for (const int clock : clocks) {
    h.run_frames(1);
    EXPECT_EQ(h.system().light[0], 20) << "clock " << clock;
    EXPECT_EQ(h.system().light_clock, clock);
  }
  // A frame without ticks leaves the cycle alone.
  h.set_frames_per_tick(0);
  h.run_frames(1);
  EXPECT_EQ(h.system().light_clock, 3);
}

TEST(ActorPlacement, DegreesTurnIntoTwelveBitAnglesTowardZeroAndScaleSetsSpeedAndRadius) {
  struct Case {
    std::uint16_t scale;
    int degrees;
    int angle;   // (degrees mod 360) x 4096 / 360, truncated
    int speed;   // scale x 12288 / 100
    int radius;  // 24 x scale x 90 / 2400
  };
  const Case cases[] = {
      {100, 90, 1024, 12288, 90},   {100, 450, 1024, 12288, 90},  // 450 mod 360 = 90
      {100, -90, -1024, 12288, 90},  // the remainder keeps the sign
      {150, 359, 4084, 18432, 135},  // 1,470,464 / 360 = 4084.6
      {33, -1, -11, 4055, 29},       // -4096 / 360 = -11.4; 405,504 / 100; 71,280 / 2,400 = 29.7
  };
  for (const Case& c : cases) {
    ActorHarnessOptions o;
    o.view.scale = c.scale;
    ActorHarness h(o);
    Actor* a = h.spawn(12, 3, {5, -2, 7}, c.degrees, 4, 0x10u);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->angle, c.angle) << c.degrees << " degrees";
    EXPECT_EQ(a->speed, c.speed) << "scale " << c.scale;
    EXPECT_EQ(a->base_speed, c.speed) << "scale " << c.scale;
    EXPECT_EQ(a->radius, c.radius) << "scale " << c.scale;
    EXPECT_EQ(a->position[0], 5 * 4096);
    EXPECT_EQ(a->position[1], -2 * 4096);
    EXPECT_EQ(a->position[2], 7 * 4096);
    EXPECT_EQ(a->layer, 4);
    EXPECT_EQ(a->flags, 0x10u);
    EXPECT_EQ(a->sprite_id, 3);
    EXPECT_EQ(a->size, 24);
    EXPECT_EQ(a->fixed_pose, -1);
  }
}

}  // namespace
}  // namespace kv::game::field
