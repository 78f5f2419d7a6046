// Tests of the afterimage trails: attaching (ghost slots, the length cap, the instance limit), the per-frame copy,
// refresh and fade of the ghosts, the growing and spinning first ghost, removal with the source, and a whole
// korvane run whose captured frame shows the trail behind a walking actor fading out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game/field/core/field_tasks.h"
#include "game/field/fx/afterimage.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/world/actor_system.h"
#include "runtime/host/capture.h"
#include "tests/game/field/fixture_map.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/field/sprite_pack_builder.h"
#include "tests/support/field/walk_data_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace kv::game::field {
namespace {

using kv::test::ActorHarness;

constexpr int kSource = 20;
constexpr int kFirstGhost = 130;
// Colour argument 0x604020: r 32, g 64, b 96.
constexpr int kColourArg = 0x604020;
constexpr std::array<std::uint8_t, 3> kColour{32, 64, 96};

int trails_scheduled() {
  int n = 0;
  for (int slot = 0; slot < kTaskSlots; ++slot) {
    if (dynamic_cast<Afterimage*>(field_task_at(slot)) != nullptr) {
      ++n;
      EXPECT_EQ(field_task_priority_at(slot), kAfterimagePriority);
    }
  }
  return n;
}

int trails_held() {
  int n = 0;
  for (int i = 0; i < kAfterimageTrails; ++i) n += afterimage_instance(i) != nullptr ? 1 : 0;
  return n;
}

bool hidden(const Actor* a) { return (a->flags & actor_flag::kHidden) != 0; }

// ---- Attaching ----

struct AttachCase {
  const char* name;
  int length;
  int first_kind;
  std::uint8_t trail_length;
};

const AttachCase kAttachCases[] = {
    {"length_20_is_12", 20, 0, 12},
    {"length_12", 12, 1, 12},
    {"length_5", 5, 2, 5},
    {"length_0", 0, 4, 0},
};

// The trail takes the lowest free slots from 130 up, skipping those in use, and makes default actors there.
TEST(Afterimage, AttachMakesTwelveGhostsInTheFreeSlotsAndCapsTheLength) {
  for (const AttachCase& c : kAttachCases) {
    SCOPED_TRACE(c.name);
    ActorHarness h;
    Actor* source = h.spawn(kSource, 0, {10, 0, 20});
    Actor* taken_a = h.spawn(130, 0, {});
    Actor* taken_b = h.spawn(133, 0, {});
    afterimage_attach_actor(source, c.length, kColourArg | 0x7F000000, 3, c.first_kind);

    Afterimage* trail = afterimage_instance(0);
    ASSERT_NE(trail, nullptr);
    EXPECT_EQ(trail->source, source);
    EXPECT_EQ(trail->trail_length, c.trail_length);
    EXPECT_EQ(trail->colour, kColour);
    EXPECT_EQ(trail->blend, 3);
    EXPECT_EQ(trail->first_kind, c.first_kind);
    EXPECT_EQ(trail->head, 0);
    EXPECT_EQ(trails_scheduled(), 1);
    const std::array<std::int32_t, 12> slots{131, 132, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143};
    EXPECT_EQ(trail->ghost_slots, slots);
    for (int i = 0; i < kAfterimageGhosts; ++i) {
      EXPECT_EQ(trail->ghost_state[static_cast<std::size_t>(i)], ghost_state::kOff);
      const Actor* ghost = actor_by_slot(slots[static_cast<std::size_t>(i)]);
      ASSERT_NE(ghost, nullptr);
      EXPECT_EQ(ghost->flags, 0x0001000Fu);
      EXPECT_EQ(ghost->layer, 0);
      EXPECT_EQ(ghost->sprite_id, 0);
      EXPECT_EQ(ghost->talk_entry, -1);
      EXPECT_EQ(ghost->pickpocket_entry, -1);
      EXPECT_EQ(ghost->position, (std::array<std::int32_t, 4>{}));
    }
    EXPECT_EQ(actor_by_slot(130), taken_a);
    EXPECT_EQ(actor_by_slot(133), taken_b);
    EXPECT_EQ(actor_by_slot(144), nullptr);
  }
}

// Twelve trails fill the instance slots; the thirteenth attach does nothing. The 64 copy slots give the first five
// trails 12 ghosts each, the sixth the last 4 and the rest none; the trails without ghosts still run.
TEST(Afterimage, ThirteenAttachesMakeTwelveTrailsAndTheGhostsRunOut) {
  ActorHarness h;
  Actor* source = h.spawn(kSource, 0, {});
  afterimage_attach_actor(nullptr, 12, kColourArg, 0, 0);
  EXPECT_EQ(trails_held(), 0);
  for (int i = 0; i < 13; ++i) afterimage_attach_actor(source, 12, kColourArg, 0, 0);
  EXPECT_EQ(trails_held(), 12);
  EXPECT_EQ(trails_scheduled(), 12);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(testing::Message() << "trail " << i);
    const Afterimage* trail = afterimage_instance(i);
    ASSERT_NE(trail, nullptr);
    EXPECT_EQ(trail->instance_slot->get(), trail);
    const int had = i < 5 ? 12 : (i == 5 ? 4 : 0);
    for (int g = 0; g < kAfterimageGhosts; ++g) {
      const std::int32_t slot = trail->ghost_slots[static_cast<std::size_t>(g)];
      EXPECT_EQ(slot, g < had ? kFirstGhost + 12 * i + g : -1);
    }
  }
  for (int slot = kFirstGhost; slot < kActorSlots; ++slot) EXPECT_NE(actor_by_slot(slot), nullptr) << slot;
  h.run_frames(14);
  EXPECT_EQ(trails_held(), 12);
}

// With only 5 of the copy slots free the trail has 5 ghosts; the 7 empty entries are skipped by every step, and
// the actors in the other slots are left alone.
TEST(Afterimage, FiveFreeSlotsGiveFiveGhosts) {
  ActorHarness h;
  Actor* source = h.spawn(kSource, 0, {5, 0, 5});
  const std::array<int, 5> free_slots{131, 140, 150, 170, 193};
  for (int slot = kFirstGhost; slot < kActorSlots; ++slot) {
    if (std::find(free_slots.begin(), free_slots.end(), slot) == free_slots.end()) h.spawn(slot, 0, {-7, 0, -7});
  }
  std::array<Actor*, kActorSlots> before = actor_table();
  afterimage_attach_actor(source, 12, kColourArg, 0, 0);
  const Afterimage* trail = afterimage_instance(0);
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->ghost_slots, (std::array<std::int32_t, 12>{131, 140, 150, 170, 193, -1, -1, -1, -1, -1, -1, -1}));

  h.run_frames(13);
  for (int slot = kFirstGhost; slot < kActorSlots; ++slot) {
    const Actor* a = actor_by_slot(slot);
    ASSERT_NE(a, nullptr);
    if (std::find(free_slots.begin(), free_slots.end(), slot) != free_slots.end()) continue;
    EXPECT_EQ(a, before[static_cast<std::size_t>(slot)]);
    EXPECT_EQ(a->position[0], -7 * 4096) << slot;
    EXPECT_FALSE(hidden(a)) << slot;
  }
  // Every existing ghost holds a copy of the source.
  for (const int slot : free_slots) EXPECT_EQ(actor_by_slot(slot)->position[0], 5 * 4096) << slot;
}

// ---- The per-frame work ----

// One ghost followed through its cycle: copied in update 1 at full brightness, 10 darker each update, its colour
// refreshed from the brightness every second update (from the second on) while the length allows, shown in every
// update, and copied again in update 13 when the head comes round. With length 0 no colour is refreshed.
TEST(Afterimage, GhostColourFollowsItsBrightnessUntilTheHeadComesRound) {
  struct Step {
    int update;
    std::int32_t brightness;
    std::array<std::uint8_t, 3> colour;  // colour x brightness / 128 as refreshed, length 12
  };
  // Worked out from the brightness before each refresh: 118, 98, 78, 58, 38 (the odd updates from the third).
  const Step steps[] = {
      {1, 128, {32, 64, 96}},  {2, 118, {32, 64, 96}}, {3, 108, {29, 59, 88}}, {4, 98, {29, 59, 88}},
      {5, 88, {24, 49, 73}},   {6, 78, {24, 49, 73}},  {7, 68, {19, 39, 58}},  {8, 58, {19, 39, 58}},
      {9, 48, {14, 29, 43}},   {10, 38, {14, 29, 43}}, {11, 28, {9, 19, 28}},  {12, 18, {9, 19, 28}},
      {13, 128, {32, 64, 96}},
  };
  for (const int length : {12, 0}) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    ActorHarness h;
    Actor* source = h.spawn(kSource, 0, {});
    afterimage_attach_actor(source, length, kColourArg, 2, 0);
    const Afterimage* trail = afterimage_instance(0);
    ASSERT_NE(trail, nullptr);
    for (const Step& s : steps) {
      SCOPED_TRACE(testing::Message() << "update " << s.update);
      // The source moves before every frame; each ghost keeps the place of its own copy.
      source->position[0] = 1000 * s.update;
      h.run_frames(1);
      const Actor* ghost = actor_by_slot(kFirstGhost);
      ASSERT_NE(ghost, nullptr);
      EXPECT_EQ(trail->brightness[0], s.brightness);
      EXPECT_EQ(trail->ghost_state[0], ghost_state::kPlain);
      EXPECT_EQ(ghost->colour_scale, length == 0 ? kColour : s.colour);
      EXPECT_EQ(ghost->blend, 2);
      EXPECT_FALSE(hidden(ghost));
      EXPECT_EQ(ghost->position[0], s.update < 13 ? 1000 : 13000);
      // The head moves down by one a frame: the ghost copied in update u is entry (13 - u) mod 12.
      EXPECT_EQ(trail->head, (12 - s.update % 12) % 12);
    }
    for (int u = 2; u <= 12; ++u) {
      EXPECT_EQ(actor_by_slot(kFirstGhost + (13 - u) % 12)->position[0], 1000 * u) << "update " << u;
    }
  }
}

// The copy takes every field of the source's record but the ghost's own operations, child, companions and state
// stack; the ghost's animation clock stops and it is shown without a shadow.
TEST(Afterimage, CopyTakesTheSourceRecordButKeepsWhatTheGhostOwns) {
  ActorHarness h;
  Actor* source = h.spawn(kSource, 0, {3, 4, 5}, 90, 2);
  source->flags = actor_flag::kHidden | actor_flag::kShadow | actor_flag::kMirrorX | actor_flag::kLit;
  source->scale_x = 5000;
  source->tilt = 77;
  source->pose = 14;
  source->sprite_id = 9;
  source->colour_scale = {1, 2, 3};
  source->kind_word = 0xFFFF;
  static const ActorOps kOtherOps{};
  source->ops = &kOtherOps;
  source->child = std::make_unique<Actor>();
  source->companions[0] = std::make_unique<Actor>();
  source->state_stack.assign(10, 1);
  afterimage_attach_actor(source, 12, kColourArg, 4, 0);
  const ActorOps* ghost_ops = actor_by_slot(kFirstGhost)->ops;
  h.run_frames(1);

  const Actor* ghost = actor_by_slot(kFirstGhost);
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->position, source->position);
  EXPECT_EQ(ghost->angle, source->angle);
  EXPECT_EQ(ghost->layer, 2);
  EXPECT_EQ(ghost->scale_x, 5000);
  EXPECT_EQ(ghost->tilt, 77);
  EXPECT_EQ(ghost->pose, 14);
  EXPECT_EQ(ghost->sprite_id, 9);
  EXPECT_EQ(ghost->kind_word, 0xFFFF);
  EXPECT_EQ(ghost->flags, actor_flag::kMirrorX | actor_flag::kLit | actor_flag::kAnimStopped);
  EXPECT_EQ(ghost->blend, 4);
  EXPECT_EQ(ghost->colour_scale, kColour);
  EXPECT_FALSE(ghost->last_cel);
  EXPECT_EQ(ghost->ops, ghost_ops);
  EXPECT_FALSE(ghost->child);
  EXPECT_FALSE(ghost->companions[0]);
  EXPECT_TRUE(ghost->state_stack.empty());
  // The source is untouched.
  EXPECT_EQ(source->flags & actor_flag::kHidden, actor_flag::kHidden);
  EXPECT_EQ(source->ops, &kOtherOps);
}

// Only the first ghost takes `first_kind` + 1: growing adds 128 per frame of the tick to both scales, spinning 40
// to the tilt (kept to 12 bits), from the update after its copy on. Later ghosts are plain copies.
TEST(Afterimage, OnlyTheFirstGhostGrowsOrSpins) {
  struct KindCase {
    int first_kind;
    int frames_per_tick;
    std::int32_t scale;  // after the fades of updates 2 and 3
    std::int16_t tilt;
  };
  // The source: scale 4,096, tilt 4,090.
  const KindCase cases[] = {
      {0, 1, 4096, 4090},
      {1, 1, 4096 + 2 * 128, 4090},
      {1, 3, 4096 + 2 * 384, 4090},
      {2, 1, 4096, (4090 + 80) & 0xFFF},
      {3, 2, 4096 + 2 * 256, (4090 + 160) & 0xFFF},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "first kind " << c.first_kind << ", frames " << c.frames_per_tick);
    ActorHarness h;
    h.set_frames_per_tick(c.frames_per_tick);
    Actor* source = h.spawn(kSource, 0, {});
    source->tilt = 4090;
    afterimage_attach_actor(source, 12, kColourArg, 0, c.first_kind);
    const Afterimage* trail = afterimage_instance(0);
    h.run_frames(3);
    EXPECT_EQ(trail->ghost_state[0], c.first_kind + 1);
    EXPECT_EQ(trail->first_kind, 0);
    const Actor* first = actor_by_slot(kFirstGhost);
    EXPECT_EQ(first->scale_x, c.scale);
    EXPECT_EQ(first->scale_y, c.scale);
    EXPECT_EQ(first->tilt, c.tilt);
    // The next two ghosts (entries 11 and 10) are plain and unchanged.
    for (const int g : {11, 10}) {
      EXPECT_EQ(trail->ghost_state[static_cast<std::size_t>(g)], ghost_state::kPlain);
      EXPECT_EQ(actor_by_slot(kFirstGhost + g)->scale_x, 4096);
      EXPECT_EQ(actor_by_slot(kFirstGhost + g)->tilt, 4090);
    }
  }
}

// In a running trail the head comes round and copies a ghost again in the 12th update after its copy. When that
// copy is skipped because someone else deleted the ghost, and an actor stands in its slot again by the 13th
// update, that update takes the brightness to -2: the ghost goes off, is still shown in that update, and is hidden
// from the next one on until the head reaches it again.
TEST(Afterimage, GhostGoesOffInTheThirteenthUpdateAfterItsCopy) {
  ActorHarness h;
  Actor* source = h.spawn(kSource, 0, {1, 0, 1});
  afterimage_attach_actor(source, 12, kColourArg, 0, 0);
  const Afterimage* trail = afterimage_instance(0);
  ASSERT_NE(trail, nullptr);
  h.run_frames(12);  // updates 1 (the copy into entry 0) to 12
  EXPECT_EQ(trail->brightness[0], 18);
  actor_delete(&h.system(), kFirstGhost);
  h.run_frames(1);  // update 13: the head is at entry 0 but its ghost is gone
  EXPECT_EQ(trail->brightness[0], 8);
  EXPECT_EQ(trail->ghost_state[0], ghost_state::kPlain);
  Actor* stand_in = h.spawn(kFirstGhost, 0, {9, 0, 9});

  struct Step {
    int update;
    std::uint8_t state;
    std::int32_t brightness;
    bool shown;
  };
  const Step steps[] = {{14, ghost_state::kOff, -2, true},
                        {15, ghost_state::kOff, -2, false},
                        {24, ghost_state::kOff, -2, false},
                        {25, ghost_state::kPlain, 128, true},
                        {26, ghost_state::kPlain, 118, true}};
  int done = 13;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "update " << s.update);
    h.run_frames(s.update - done);
    done = s.update;
    EXPECT_EQ(actor_by_slot(kFirstGhost), stand_in);
    EXPECT_EQ(trail->ghost_state[0], s.state);
    EXPECT_EQ(trail->brightness[0], s.brightness);
    EXPECT_EQ(!hidden(stand_in), s.shown);
  }
  // Reused: the stand-in now holds a copy of the source.
  EXPECT_EQ(stand_in->position[0], 1 * 4096);
}

// ---- Removal ----

TEST(Afterimage, DestroyingTheSourceRemovesItsTrailsAndGhostsAtOnce) {
  ActorHarness h;
  Actor* a = h.spawn(kSource, 0, {});
  Actor* b = h.spawn(kSource + 1, 0, {});
  afterimage_attach_actor(a, 12, kColourArg, 0, 0);  // ghosts 130-141
  afterimage_attach_actor(b, 12, kColourArg, 0, 0);  // 142-153
  afterimage_attach_actor(a, 3, kColourArg, 0, 0);   // 154-165
  h.run_frames(2);
  ASSERT_EQ(trails_held(), 3);

  actor_delete(&h.system(), kSource);
  EXPECT_EQ(afterimage_instance(0), nullptr);
  EXPECT_EQ(afterimage_instance(2), nullptr);
  ASSERT_NE(afterimage_instance(1), nullptr);
  EXPECT_EQ(afterimage_instance(1)->source, b);
  EXPECT_EQ(trails_scheduled(), 1);
  for (int slot = 130; slot < 142; ++slot) EXPECT_EQ(actor_by_slot(slot), nullptr) << slot;
  for (int slot = 142; slot < 154; ++slot) EXPECT_NE(actor_by_slot(slot), nullptr) << slot;
  for (int slot = 154; slot < 166; ++slot) EXPECT_EQ(actor_by_slot(slot), nullptr) << slot;
  h.run_frames(2);

  // A freed instance slot is taken again; detaching an actor without trails, or null, changes nothing.
  afterimage_attach_actor(b, 12, kColourArg, 0, 0);
  EXPECT_NE(afterimage_instance(0), nullptr);
  afterimage_detach_actor(nullptr);
  afterimage_detach_actor(actor_by_slot(kFirstGhost));
  EXPECT_EQ(trails_held(), 2);
  afterimage_detach_actor(b);
  EXPECT_EQ(trails_held(), 0);
  EXPECT_EQ(trails_scheduled(), 0);
  for (int slot = kFirstGhost; slot < kActorSlots; ++slot) EXPECT_EQ(actor_by_slot(slot), nullptr) << slot;

  afterimage_attach_actor(a, 12, kColourArg, 0, 0);
  afterimage_attach_actor(b, 12, kColourArg, 0, 0);
  afterimage_remove_all();
  EXPECT_EQ(trails_held(), 0);
  EXPECT_EQ(trails_scheduled(), 0);
  for (int slot = kFirstGhost; slot < kActorSlots; ++slot) EXPECT_EQ(actor_by_slot(slot), nullptr) << slot;
  EXPECT_EQ(actor_by_slot(kSource + 1), b);
}

// ---- Whole program ----

constexpr std::uint8_t kAfterimageAttach = 0x1B;
constexpr int kWalkFrom = -600;
constexpr int kWalkTo = 600;
constexpr int kSpeed = 48;

/// One run of lit pixels along a row: its first and last x and its brightest red byte.
struct LitRun {
  int first = 0;
  int last = 0;
  int red = 0;
  int other = 0;  // the brightest green or blue byte
};

std::vector<LitRun> lit_runs(const kv::test::DecodedPng& png, int y) {
  std::vector<LitRun> runs;
  bool in_run = false;
  for (int x = 0; x < static_cast<int>(png.width); ++x) {
    const std::uint32_t p = png.pixels[static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x)];
    const int r = static_cast<int>(p & 0xFF);
    const int other = static_cast<int>(std::max(p >> 8 & 0xFF, p >> 16 & 0xFF));
    if (r == 0 && other == 0) {
      in_run = false;
      continue;
    }
    if (!in_run) runs.push_back(LitRun{x, x, 0, 0});
    in_run = true;
    runs.back().last = x;
    runs.back().red = std::max(runs.back().red, r);
    runs.back().other = std::max(runs.back().other, other);
  }
  return runs;
}

/// The walker's x in whole units at each vblank of the actor trace ("[actor 20] pos x y z ...").
std::vector<std::pair<long, long>> walker_track(const std::string& output) {
  std::vector<std::pair<long, long>> track;
  long vblank = -1;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[actors] vblank ", 0) == 0) vblank = std::strtol(line.c_str() + 16, nullptr, 10);
    const std::string tag = "[actor " + std::to_string(kSource) + "] pos ";
    if (line.rfind(tag, 0) == 0) track.emplace_back(vblank, std::strtol(line.c_str() + tag.size(), nullptr, 10) / 4096);
  }
  return track;
}

// A red 8 x 8 sprite walks along the screen's middle row at 48 units a frame (about 12 pixels) with a trail of
// length 12 in its own colour. The actors are drawn before the trail's update of the frame, so a frame captured
// mid-walk shows thirteen copies in a row: the walker and the twelve ghosts copied in the twelve frames before,
// evenly spaced, the first two as bright as the walker and the rest darker by the brightness each had when it was
// last refreshed (118, 98, 78, 58 and 38 of 128, two ghosts each), and nothing further back: the oldest ghost is
// copied again in this frame's update. Once the walker stands, every ghost stands on it and one copy is seen.
TEST(Afterimage, KorvaneRunShowsTheTrailBehindAWalkingActorFadingOut) {
  kv::test::TempDir dir;
  kv::test::FieldDiscOptions options;
  kv::test::MapEntryBuilder map;
  kv::test::ActorViewSpec view;
  view.eye = {0, 0, -2000};  // the floor (y 0) projects onto the screen's middle row
  kv::test::ApplyActorView(map, view);
  // The default colour at 1.0, so that texels are drawn as they are.
  map.header_u16(0x6C, 0x8080).header_u16(0x6E, 0x80);
  kv::test::WalkDataBuilder()
      .region(kv::test::WalkDataBuilder::Plane({{{-10000, 0, -10000}, {-10000, 0, 30000}, {30000, 0, -10000}}}))
      .place(map);
  kv::test::SpriteSetSpec set = kv::test::SimpleSpriteSet(kSprite, 0, 63, {0});
  std::vector<kv::test::SpriteAnimSpec> anims;
  for (int id = 0; id < 64; ++id) anims.push_back(kv::test::Anim(static_cast<std::uint8_t>(id), {{0, 4}}));
  set.entries[0].anims = anims;
  std::vector<std::uint16_t> colours(16, 0);
  colours[1] = kRed;
  set.graphics[0].colours = colours;
  kv::test::SpritePackBuilder pack;
  pack.set(set);
  map.sprite_pack(pack.bytes());

  constexpr std::uint32_t kFlags = actor_flag::kFollowsFloor | actor_flag::kAbsoluteSize;
  kv::test::ScriptBuilder s;
  s.ext(kFade, {kFadeInFromBlack, 4})
      .ext(kCreateActor, {kSource, kSprite, kWalkFrom, 0, 0, 0, 1, 0, 0})
      .ext(kSetFlags, {kSource, 0, static_cast<int>(kFlags & 0xFFFF), static_cast<int>(kFlags >> 16)})
      .sleep(20);
  // The colour is wider than the immediate form's 16 bits: the arguments go through the stack, first pushed first.
  for (const std::int32_t v : {kSource, 12, 0x808080, 0, 0, 0}) s.push(v);
  s.page_stack(kPageFe, kAfterimageAttach).ext(kMoveToXz, {kSource, kWalkTo, 0, kSpeed}).sleep(3000).ret();
  map.script(s);
  options.maps[kMap] = map.bytes();
  const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;

  const std::filesystem::path captures = dir.path() / "captures";
  std::string frames;
  for (int v = 10; v <= 150; ++v) frames += (frames.empty() ? "" : ",") + std::to_string(v);
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                            "--frames 160 --map " + std::to_string(kMap) + " --capture " +
                                                kv::test::ShellQuote(captures.string()) + " --capture-frames " + frames,
                                            "KV_ACTOR_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);

  // A vblank well into the walk (at least 14 steps made, all twelve ghosts on screen) and one after it.
  const auto track = walker_track(r.output);
  long mid = -1;
  long rested = -1;
  for (const auto& [vblank, x] : track) {
    if (mid < 0 && x >= kWalkFrom + 14 * kSpeed) mid = vblank + 1;
    if (rested < 0 && x == kWalkTo) rested = vblank + 20;
  }
  ASSERT_GT(mid, 0) << r.output.substr(0, 4000);
  ASSERT_GT(rested, mid);
  ASSERT_LE(rested, 150);

  const auto walking = kv::test::ReadCapture(captures, static_cast<std::uint64_t>(mid));
  ASSERT_TRUE(walking.has_value());
  // The sprite's rows lie just above the middle row; the one with the most runs is its body.
  std::vector<LitRun> runs;
  for (int y = 100; y < 124; ++y) {
    std::vector<LitRun> row = lit_runs(*walking, y);
    if (row.size() > runs.size()) runs = row;
  }
  ASSERT_EQ(runs.size(), 13u) << "copies seen in the walking frame";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "copy " << i << " from the left at x " << runs[i].first);
    EXPECT_EQ(runs[i].other, 0);
    if (i > 0) {
      EXPECT_NEAR(runs[i].first - runs[i - 1].first, kSpeed * 512 / 2000, 1);
    }
  }
  // From the walker (rightmost) back: full, full, full, then 118, 98, 78, 58 and 38 of 128 twice each.
  const int full = runs.back().red;
  EXPECT_GT(full, 200);
  const double levels[13] = {38, 38, 58, 58, 78, 78, 98, 98, 118, 118, 128, 128, 128};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_NEAR(runs[i].red, full * levels[i] / 128.0, 12) << "copy " << i << " from the left";
  }

  const auto standing = kv::test::ReadCapture(captures, static_cast<std::uint64_t>(rested));
  ASSERT_TRUE(standing.has_value());
  std::size_t most = 0;
  for (int y = 100; y < 124; ++y) most = std::max(most, lit_runs(*standing, y).size());
  EXPECT_EQ(most, 1u);
}


// ---- The refresh order worked by hand ----

TEST(Afterimage, TheTrailRefreshesEverySecondGhostAheadOfTheHeadAtItsBrightnessBeforeTheFade) {
  // Length 3, colour (64, 128, 192), the first ghost growing. Ghost 0 is copied in update 1 (brightness 128,
  // head then 11). Update u refreshes ghosts (head + 2 + 2i) mod 12 for i = 0-2 with the head of that update:
  // update 2 (head 11): 1, 3, 5; update 3 (head 10): 0, 2, 4; update 4 (head 9): 11, 1, 3; update 5 (head 8):
  // 10, 0, 2. Ghost 0 is refreshed in updates 3 and 5, with 118 and 98 (its brightness before that update's
  // fade): 64 x 118 / 128 = 59, 128 x 118 / 128 = 118, 192 x 118 / 128 = 177; then 49, 98, 147.
  ActorHarness h;
  h.set_frames_per_tick(1);
  Actor* source = h.spawn(kSource, 0, {0, 0, 0});
  ASSERT_NE(source, nullptr);
  afterimage_attach_actor(source, 3, 0xC08040, 2, 1);
  Afterimage* trail = afterimage_instance(0);
  ASSERT_NE(trail, nullptr);
  const Actor* ghost0 = actor_by_slot(trail->ghost_slots[0]);
  const Actor* ghost11 = actor_by_slot(trail->ghost_slots[11]);
  ASSERT_NE(ghost0, nullptr);
  ASSERT_NE(ghost11, nullptr);
  struct After {
    std::array<std::uint8_t, 3> ghost0_colour;
    std::int32_t ghost0_scale;  // the growing first ghost: 128 more in every fade after its copy
    std::int32_t ghost0_brightness;
  };
  const After after[] = {
      {{64, 128, 192}, 4096, 128},
      {{64, 128, 192}, 4224, 118},
      {{59, 118, 177}, 4352, 108},
      {{59, 118, 177}, 4480, 98},
      {{49, 98, 147}, 4608, 88},
  };
  int update = 0;
  for (const After& a : after) {
    ++update;
    trail->update();
    EXPECT_EQ(ghost0->colour_scale, a.ghost0_colour) << "update " << update;
    EXPECT_EQ(ghost0->scale_x, a.ghost0_scale) << "update " << update;
    EXPECT_EQ(trail->brightness[0], a.ghost0_brightness) << "update " << update;
    EXPECT_FALSE(hidden(ghost0)) << "update " << update;
  }
  // Ghost 11, copied in update 2 as a plain ghost, keeps its size; refreshed in update 4 at 118.
  EXPECT_EQ(ghost11->scale_x, 4096);
  EXPECT_EQ(ghost11->colour_scale, (std::array<std::uint8_t, 3>{59, 118, 177}));
  // Ghosts never copied stay hidden.
  EXPECT_TRUE(hidden(actor_by_slot(trail->ghost_slots[5])));
  EXPECT_EQ(trail->head, 7);
}

}  // namespace
}  // namespace kv::game::field
