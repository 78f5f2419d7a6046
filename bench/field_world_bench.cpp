// Benchmark of the field world: one frame of a map with 100 walking actors, each stepped, animated and drawn
// with its shadow through the cel caches, then sorted and linked into the ordering table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_smoke.h"
#include "disc/file_image.h"
#include "game/field/core/map_loading.h"
#include "game/field/world/actor_system.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/sprite_pack_builder.h"

namespace {

namespace field = kv::game::field;

constexpr int kActors = 100;
constexpr int kSmokeActors = 10;
constexpr int kRows = 5;
constexpr int kSprite = 9;
// Without a field image every compass pose's animation id is 0 (walking) or 7 (standing).
constexpr std::uint8_t kWalkAnim = 0;
constexpr std::uint8_t kStandAnim = 7;
constexpr int kWalkFrames = 4;
constexpr std::uint8_t kStepFrames = 3;
// The harness's view puts world (0, -1000, 0) at the screen centre at depth 500.
constexpr std::int32_t kFloorY = -1000;
constexpr std::int32_t kRowDepth = 100;  // whole units between rows
constexpr std::int32_t kSpacing = 55;    // whole units between actors of a row
constexpr std::int32_t kWalk = 40;       // each actor walks back and forth over this many units
constexpr std::size_t kShadowRect = 354;
// The default flags without stopping at other actors: a crowd this close would block itself.
constexpr std::uint32_t kWalkerFlags = field::actor_flag::kDefaults & ~field::actor_flag::kStopsAtActors;
constexpr std::int32_t kFieldProgram = 3100;
// The view's base matrix in the field program image: identity (nine 1.12 values).
constexpr std::uint32_t kViewBaseMatrix = 0x80072E2C;
constexpr std::int16_t kOne = 4096;

// The field program image (with its square-root and arctangent tables, which walking needs) on a built disc.
kv::disc::CurrentArchive& current_disc() {
  static kv::disc::CurrentArchive value;
  return value;
}
kv::disc::CurrentArchive current_disc_source() { return current_disc(); }

class FieldImageDisc {
 public:
  FieldImageDisc() {
    kv::test::DiscRecipe recipe;
    kv::test::FieldProgramImage image;
    image.math_tables();
    for (std::uint32_t i = 0; i < 3; ++i) image.put_u16(kViewBaseMatrix + 8 * i, static_cast<std::uint16_t>(kOne));
    recipe.entries[kFieldProgram] = image.entry();
    disc_ = kv::test::OpenBuiltDisc(recipe);
    current_disc() = {&disc_->archive, 1};
    kv::disc::set_current_archive_source(current_disc_source);
  }
  ~FieldImageDisc() {
    kv::disc::file_image_reset();
    current_disc() = {};
  }
  FieldImageDisc(const FieldImageDisc&) = delete;
  FieldImageDisc& operator=(const FieldImageDisc&) = delete;

 private:
  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

// A pack of one sprite: a walking animation of four 16 x 24 cels and a standing one.
std::vector<std::uint8_t> walker_pack() {
  kv::test::SpriteSetSpec set = kv::test::SimpleSpriteSet(kSprite, 0, 63, {kWalkAnim, kStandAnim}, 16, 24);
  for (int f = 1; f < kWalkFrames; ++f) {
    set.headers[0].frames.push_back({.cel = static_cast<std::uint8_t>(f)});
    set.graphics[0].cels.push_back(kv::test::SolidCel(16, 24, static_cast<std::uint8_t>(1 + f)));
  }
  for (kv::test::SpriteCelSpec& cel : set.graphics[0].cels) {
    cel.anchor_x = 8;
    cel.anchor_y = 24;
  }
  set.entries[0].anims[0].steps.clear();
  for (int f = 0; f < kWalkFrames; ++f) {
    set.entries[0].anims[0].steps.push_back({static_cast<std::uint16_t>(f), kStepFrames});
  }
  kv::test::SpritePackBuilder pack;
  pack.set(set);
  return pack.bytes();
}

struct Walker {
  field::Actor* actor = nullptr;
  std::int32_t x = 0;
  std::int32_t z = 0;
  bool out = true;
};

// Starts the next leg of every walker that has arrived: out to x + kWalk, or back.
void keep_walking(std::vector<Walker>& walkers) {
  for (Walker& w : walkers) {
    if (w.actor->move_kind != 0 || w.actor->cmd_read != w.actor->cmd_write) continue;
    field::actor_push_move_to(w.actor, w.out ? w.x + kWalk : w.x, kFloorY, w.z, 1);
    w.out = !w.out;
  }
}

void BM_FrameWithWalkingActors(benchmark::State& state) {
  const int actors = kv::bench::smoke_run() ? kSmokeActors : kActors;
  kv::test::ActorHarnessOptions options;
  options.field.record_services = false;
  const FieldImageDisc disc;
  kv::test::ActorHarness h(options);
  h.load_pack(walker_pack());
  std::vector<std::uint8_t> text(kShadowRect + 4, 0);
  text[kShadowRect + 2] = 15;
  text[kShadowRect + 3] = 15;
  field::field_map_data().text_block = text;

  std::vector<Walker> walkers;
  const int per_row = (actors + kRows - 1) / kRows;
  for (int i = 0; i < actors; ++i) {
    Walker w;
    w.x = (i % per_row - per_row / 2) * kSpacing;
    w.z = (i / per_row) * kRowDepth;
    w.actor = h.spawn(i, kSprite, field::whole_point(w.x, kFloorY, w.z), 0, 10, kWalkerFlags);
    if (w.actor == nullptr) {
      state.SkipWithError("an actor could not be made");
      return;
    }
    walkers.push_back(w);
  }
  // A few frames first, to show every actor walks and is drawn: each has its sprite and its shadow linked.
  for (int f = 0; f < 4; ++f) {
    keep_walking(walkers);
    h.run_frames(1);
  }
  std::size_t linked = h.linked_packets().size();
  for (const Walker& w : walkers) {
    if (w.actor->moved_last == 0) {
      state.SkipWithError("an actor does not walk");
      return;
    }
  }
  if (linked < 2 * static_cast<std::size_t>(actors)) {
    state.SkipWithError("not every actor was drawn");
    return;
  }
  for (auto _ : state) {
    keep_walking(walkers);
    h.run_frames(1);
  }
  linked = h.linked_packets().size();
  benchmark::DoNotOptimize(linked);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * actors);
  state.counters["packets_linked"] = static_cast<double>(linked);
}
BENCHMARK(BM_FrameWithWalkingActors)->Unit(benchmark::kMicrosecond);

}  // namespace
