// Benchmarks of battle frames: a scene frame (the stage pass over a 16 x 16 textured floor, four lit models and 64
// standing sprites drawn into the scene draw list, with the view and lights set up as the battle loop does), a
// crowded fight frame (four members and eight enemies running their battle tasks, the sprite pool and the damage
// numbers full), and an effects frame (160 attack shots with ribbon trails, 200 particles, afterimages and the
// HUD), each built into its draw lists without rasterising.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bench/bench_smoke.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/hud/battle_hud.h"
#include "game/battle/hud/battle_windows.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_model_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/party_record_builder.h"

namespace {

namespace battle = kv::game::battle;
using kv::test::ModelPoint;

constexpr int kFloorCells = 16;
constexpr int kSmokeFloorCells = 4;
constexpr int kCell = 100;     // model units per floor cell
constexpr int kModelRows = 8;  // each model: a wall of 8 x 8 shaded textured quads and 64 shaded triangles
constexpr int kSmokeModelRows = 2;
constexpr int kPiece = 24;
constexpr int kSprites = 64;  // an 8 x 8 crowd on the floor
constexpr int kSmokeSprites = 4;
constexpr int kSpriteSpacing = 90;
constexpr std::int32_t kUnit = 4096;  // one world unit

// The battle program image with its math tables on a built disc, as the current archive.
// The battle program image with its math tables as the current archive's file 2129, for as long as it lives.
class BattleImageDisc {
 public:
  BattleImageDisc() {
    kv::test::BattleProgramImage image;
    image.math_tables();
    disc_ = kv::test::InstallBattleProgramImage(image);
  }
  ~BattleImageDisc() { kv::test::ClearBattleProgramImage(); }
  BattleImageDisc(const BattleImageDisc&) = delete;
  BattleImageDisc& operator=(const BattleImageDisc&) = delete;

 private:
  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

// Back to a clean battle state after a benchmark.
void battle_bench_teardown() {
  battle::sprite_pool_destroy();
  battle::popups_reset();
  battle::battle_globals_clear();
  battle::stage_globals_reset();
  battle::sprite_draw_reset();
  kv::psyq::frame_buffers_reset();
}

// The floor: n x n textured flat quads (group 10) in the y = 0 plane, facing up.
std::vector<std::uint8_t> floor_model(int n) {
  kv::test::BattleModelObject object;
  const int half = n * kCell / 2;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      auto r = kv::test::ModelRecord(10);
      r[0] = kv::test::ModelTex0(0, 0, 0);
      r[1] = kv::test::ModelTex1(63, 0, 0x0008);
      r[2] = kv::test::ModelTex2(0, 63, 63, 63);
      kv::test::PutModelVertex(r, 3, {0, -4096, 0});
      const int x = i * kCell - half, z = j * kCell - half;
      kv::test::PutModelVertex(r, 5, {x, 0, z + kCell});
      kv::test::PutModelVertex(r, 7, {x + kCell, 0, z + kCell});
      kv::test::PutModelVertex(r, 9, {x, 0, z});
      kv::test::PutModelVertex(r, 11, {x + kCell, 0, z});
      object.groups[10].push_back(r);
    }
  }
  return kv::test::BuildBattleModel({object});
}

// A prop: a wall of rows x rows shaded textured quads (group 11) and as many shaded triangles (group 1) in front.
std::vector<std::uint8_t> prop_model(int rows) {
  kv::test::BattleModelObject object;
  const int half = rows * kPiece / 2;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < rows; ++j) {
      const int x = i * kPiece - half, y = -j * kPiece;
      auto q = kv::test::ModelRecord(11);
      q[0] = kv::test::ModelTex0(0, 0, 0);
      q[1] = kv::test::ModelTex1(31, 0, 0x0009);
      q[2] = kv::test::ModelTex2(0, 31, 31, 31);
      for (int k = 0; k < 4; ++k) kv::test::PutModelVertex(q, 3 + 2 * k, {0, 0, -4096});
      kv::test::PutModelVertex(q, 11, {x, y - kPiece, 0});
      kv::test::PutModelVertex(q, 13, {x + kPiece, y - kPiece, 0});
      kv::test::PutModelVertex(q, 15, {x, y, 0});
      kv::test::PutModelVertex(q, 17, {x + kPiece, y, 0});
      object.groups[11].push_back(q);
      auto t = kv::test::ModelRecord(1);
      t[0] = kv::test::ModelColour(0xA0, 0x60, 0x40);
      for (int k = 0; k < 3; ++k) kv::test::PutModelVertex(t, 1 + 2 * k, {0, 0, -4096});
      kv::test::PutModelVertex(t, 7, {x, y - kPiece, -kPiece});
      kv::test::PutModelVertex(t, 9, {x + kPiece, y - kPiece, -kPiece});
      kv::test::PutModelVertex(t, 11, {x, y, -kPiece});
      object.groups[1].push_back(t);
    }
  }
  return kv::test::BuildBattleModel({object});
}

// One sprite look: a 32 x 48 resident image in cell 0 of row 0; animations 0 to animations - 1 all show it as
// one long frame.
kv::test::SpriteDataBuilder sprite_data(int animations = 1) {
  kv::test::SpriteDataBuilder b;
  for (int a = 0; a < animations; ++a) b.animation(a, 0, 0);
  b.sequence(0, {{0, 0, 100}});
  b.resident_image(0, 0, {2, 0, 16, 32, 48, 80, 16, 40});
  b.cell(0, 0, {0, 40, 50, 0});
  return b;
}

// A sprite set of the look's row 0, on texture page 8 with palette 0x7800; it views the look's bytes, so the
// look must outlive it.
battle::SpriteSet sprite_set_of(const kv::test::SpriteDataBuilder&& look) = delete;
battle::SpriteSet sprite_set_of(const kv::test::SpriteDataBuilder& look) {
  battle::SpriteSet set;
  set.animations = look.animations;
  set.sequences = look.sequences;
  set.images[0] = look.images[0];
  set.layouts[0] = look.layouts[0];
  set.tpage[0] = 8;
  set.palette[0] = 0x7800;
  return set;
}

// Every screen anchor a new battle object drawing `set`.
void anchor_all(battle::BattleGlobals& g, battle::SpriteSet& set) {
  for (auto& anchor : g.anchors) {
    anchor = std::make_unique<battle::BObj>();
    anchor->sprite_set = &set;
  }
}

// The battle's view: camera above and behind the stage centre, one white light, neutral colour scale.
void set_up_view() {
  battle::view_globals_reset();
  battle::ViewGlobals& view = battle::view_globals();
  battle::gte_battle_setup();
  view.zoom = 4096;
  view.colour_scale = {128, 128, 128};
  view.look_at_mode = 1;
  view.frame_eye = {0, -600 * kUnit, -1400 * kUnit};
  view.frame_look_at = {0, 0, 0};
  view.light_dir[0] = {0, 4096, 0};
  view.light_colour[0] = {4096, 4096, 4096};
  view.light_flags = battle::kLightOn0;
  view.back_colour = {32, 32, 32};
}

void BM_BattleSceneFrame(benchmark::State& state) {
  const bool smoke = kv::bench::smoke_run();
  const BattleImageDisc disc;
  battle::battle_globals_clear();
  battle::stage_globals_reset();
  battle::sprite_draw_reset();
  kv::psyq::frame_buffers_reset();
  battle::BattleGlobals& g = battle::battle_globals();
  battle::DrawList* scene = battle::draw_list_new();
  kv::psyq::packet_pool_claim_into(scene->pool_slot, 64 * 1024);
  kv::psyq::ot_slot_claim_into(scene->ot_slot, battle::kModelOtEntries);
  g.scene_list = scene;
  battle::stage_globals().models.push_back(floor_model(smoke ? kSmokeFloorCells : kFloorCells));
  const std::vector<std::uint8_t> prop = prop_model(smoke ? kSmokeModelRows : kModelRows);
  const kv::psyq::LongVector places[4] = {{-300 * kUnit, 0, -200 * kUnit},
                                          {300 * kUnit, 0, -200 * kUnit},
                                          {-300 * kUnit, 0, 250 * kUnit},
                                          {300 * kUnit, 0, 250 * kUnit}};
  set_up_view();

  const kv::test::SpriteDataBuilder look = sprite_data();
  battle::SpriteSet set = sprite_set_of(look);
  const int sprite_count = smoke ? kSmokeSprites : kSprites;
  std::vector<std::unique_ptr<battle::BObj>> sprites;
  for (int i = 0; i < sprite_count; ++i) {
    auto o = std::make_unique<battle::BObj>();
    o->sprite_set = &set;
    o->draw_list = scene;
    o->x = ((i % 8) - 4) * kSpriteSpacing * kUnit;
    o->z = ((i / 8) - 4) * kSpriteSpacing * kUnit;
    sprites.push_back(std::move(o));
  }

  std::size_t linked = 0;
  auto frame = [&] {
    kv::psyq::frame_flip();
    scene->ot = kv::psyq::ot_clear(scene->ot_slot);
    battle::scene_packet_bytes() = 0;
    battle::view_frame_update();
    battle::draw_stage();
    for (const auto& place : places) {
      kv::psyq::LongVector angles{0, 256, 0};
      battle::set_light_direction(angles);
      battle::set_model_transform(place, angles, {4096, 4096, 4096});
      battle::render_model(scene, prop, 0, 0, false, 0);
    }
    for (auto& o : sprites) {
      o->project();
      o->draw_sprite(0);
    }
  };
  frame();
  linked = kv::test::ReadBattleOt(*scene).size();
  // Each sprite is one 0x2C-family quad of 9 words (models draw no 9-word primitive but FT4 floor cells,
  // whose code is 0x2C and whose colour is lit, so the raw-texture code 0x2D marks a sprite).
  std::size_t sprite_quads = 0;
  for (const auto& p : kv::test::ReadBattleOt(*scene))
    sprite_quads += p.words.size() == 9 && (p.words[0] >> 24) == 0x2D;
  if (linked == 0 || sprite_quads != static_cast<std::size_t>(sprite_count)) {
    state.SkipWithError("the scene is not drawn whole");
    return;
  }
  for (auto _ : state) frame();
  benchmark::DoNotOptimize(linked);
  state.counters["packets_linked"] = static_cast<double>(linked);
  state.counters["scene_bytes"] = static_cast<double>(battle::scene_packet_bytes());
  sprites.clear();
  battle_bench_teardown();
}
BENCHMARK(BM_BattleSceneFrame)->Unit(benchmark::kMicrosecond);

// Takes every free slot of the sprite pool (the overlay slots 0-31 as screen-space marks, then the scene slots
// 32-295 around the units) and every free damage number; the smoke run takes only a few of each.
void fill_pool_and_popups(bool smoke, const std::vector<kv::psyq::LongVector>& spots) {
  const int overlay_slots = smoke ? 4 : battle::kSpriteSceneFirst;
  for (int n = 0; n < overlay_slots; ++n) {
    if (battle::sprite_at(n)->kind != 0) continue;
    battle::Sprite* s = battle::overlay_sprite_spawn_0(1, 0, nullptr);  // takes slot n, the first free one
    battle::Sprite::place_on_screen(s, 16 + (n % 8) * 36, 16 + (n / 8) * 24);
  }
  const int last = smoke ? battle::kSpriteSceneFirst + 4 : battle::kSpritePoolSize;
  for (int n = battle::kSpriteSceneFirst; n < last; ++n) {
    if (battle::sprite_at(n)->kind != 0) continue;
    battle::Sprite* s = battle::scene_sprite_spawn_32(1, 0, nullptr);
    const kv::psyq::LongVector& at = spots[static_cast<std::size_t>(n) % spots.size()];
    battle::Sprite::set_position(s, kv::runtime::Fx12{at.x} + kv::runtime::from_whole(kv::runtime::Whole{(n % 7) * 20}),
                                 kv::runtime::Fx12{at.y} - kv::runtime::from_whole(kv::runtime::Whole{(n % 5) * 30}),
                                 kv::runtime::Fx12{at.z});
  }
  const int popups = smoke ? 2 : battle::kDamagePopups;
  for (int i = 0; i < popups; ++i) {
    if (battle::damage_popup_at(i)->active != 0) continue;
    const kv::psyq::LongVector& at = spots[static_cast<std::size_t>(i) % spots.size()];
    battle::show_popup_at({at.x, at.y - 60 * kUnit, at.z}, 100 + 37 * i, 0, i % 3 == 0 ? 1 : 0);
  }
}

void BM_BattleCrowdedFrame(benchmark::State& state) {
  const bool smoke = kv::bench::smoke_run();
  const BattleImageDisc disc;
  battle::battle_globals_clear();
  battle::stage_globals_reset();
  battle::sprite_draw_reset();
  battle::popups_reset();
  kv::psyq::frame_buffers_reset();
  battle::BattleGlobals& g = battle::battle_globals();
  g.scene_list = kv::test::MakeBattleDrawList(256 * 1024, 1569);
  g.overlay_list = kv::test::MakeBattleDrawList(32 * 1024, 12);
  set_up_view();

  // The pool's sprites draw the screen anchors' set (the scene benchmark's look); the units draw a set whose
  // animations 0-15 all show the same frame, so whatever pose a unit takes it draws.
  const kv::test::SpriteDataBuilder look = sprite_data();
  battle::SpriteSet set = sprite_set_of(look);
  anchor_all(g, set);
  const kv::test::SpriteDataBuilder poses = sprite_data(16);
  battle::SpriteSet unit_set = sprite_set_of(poses);
  battle::sprite_pool_create();

  std::vector<kv::test::PartyRecordBuilder> members, enemies;
  for (int i = 0; i < 4; ++i) members.push_back(kv::test::PartyRecordBuilder().id(1 + i).hp(900, 900, 900));
  for (int i = 0; i < 8; ++i) enemies.push_back(kv::test::PartyRecordBuilder().id(20 + i).hp(5000, 5000, 5000));
  kv::test::BattleUnitsOptions options;
  options.add_tasks = true;
  auto units = kv::test::MakeBattleUnits(members, enemies, options);
  std::vector<kv::psyq::LongVector> spots;
  for (int i = 0; i < 12; ++i) {
    battle::Unit* u = i < 4 ? static_cast<battle::Unit*>(units->member(i)) : units->enemy(i - 4);
    u->sprite_set = &unit_set;
    u->draw_list = g.scene_list;
    if (i < 4) units->member(i)->main_set = &unit_set;  // the set a member goes back to every frame
    spots.push_back({u->x, u->y, u->z});
  }
  g.state = battle::kStateFight;
  g.ticks = 2;

  std::size_t packets = 0;
  auto frame = [&] {
    kv::psyq::frame_flip();
    g.scene_list->ot = kv::psyq::ot_clear(g.scene_list->ot_slot);
    g.overlay_list->ot = kv::psyq::ot_clear(g.overlay_list->ot_slot);
    battle::scene_packet_bytes() = 0;
    battle::view_frame_update();
    battle::run_battle_tasks();
    battle::sprite_pool_update();
    fill_pool_and_popups(smoke, spots);  // what ended this frame is taken again for the next
  };
  fill_pool_and_popups(smoke, spots);
  frame();
  frame();
  // Every unit, sprite and number draws: a sprite quad (code 0x2D, 9 words) for each unit and taken pool slot,
  // a glyph (code 0x65 or 0x66) for each digit and mark of the numbers.
  std::size_t quads = 0, glyphs = 0;
  for (const battle::DrawList* list : {g.scene_list, g.overlay_list}) {
    for (const auto& p : kv::test::ReadBattleOt(*list)) {
      ++packets;
      quads += p.words.size() == 9 && (p.words[0] >> 26) == 0x2C >> 2;
      glyphs += (p.words[0] >> 24) == 0x65 || (p.words[0] >> 24) == 0x66;
    }
  }
  std::size_t taken = 0;
  for (int i = 0; i < battle::kSpritePoolSize; ++i) taken += battle::sprite_at(i)->kind != 0 ? 1 : 0;
  state.counters["sprite_quads"] = static_cast<double>(quads);
  state.counters["glyphs"] = static_cast<double>(glyphs);
  state.counters["pool_taken"] = static_cast<double>(taken);
  if (quads < taken + 12 || glyphs == 0) {
    state.SkipWithError("the crowd is not drawn");
    return;
  }
  for (auto _ : state) frame();
  benchmark::DoNotOptimize(packets);
  state.counters["packets_linked"] = static_cast<double>(packets);
  state.counters["scene_bytes"] = static_cast<double>(battle::scene_packet_bytes());
  units.reset();
  battle_bench_teardown();
}
BENCHMARK(BM_BattleCrowdedFrame)->Unit(benchmark::kMicrosecond);

// The effects frame: 160 attack shots (kind 22) with ribbon trails circling above the stage, 200 particles of all
// five kinds, afterimages on the units and the HUD strip open.
constexpr int kSmokeShots = 8;
constexpr int kSmokeParticles = 10;
constexpr std::int32_t kShotSpeed = 4;   // whole units per tick
constexpr std::int32_t kOrbitStep = 24;  // 12-bit angle per tick: about 4 units a tick on the middle circle
constexpr std::uint32_t kTrailColour = 0x40A0FF;

// The circle a shot flies on: radius and height in whole units, the current 12-bit angle.
struct Orbit {
  std::int32_t radius = 0;
  std::int32_t height = 0;
  std::int32_t angle = 0;
};

Orbit orbit_of_slot(int slot) { return {60 + (slot % 8) * 15, -(30 + (slot / 8 % 5) * 25), slot * 4096 / 20}; }

battle::Vec4 orbit_point(const Orbit& o) {
  return {battle::battle_cos(o.angle) * o.radius, o.height * kUnit, battle::battle_sin(o.angle) * o.radius, 0};
}

// Spawns attack shots into the free slots below `count` through the shot parameter record, each aimed along its
// circle with a ribbon trail colour (the trail itself starts on the shot's first frame). Returns how many.
int spawn_circling_shots(int count, battle::Unit* owner, battle::BObj* giver, std::vector<Orbit>& orbits) {
  int spawned = 0;
  for (int slot = 0; slot < count; ++slot) {
    if (battle::shot_at(static_cast<unsigned>(slot))->kind != 0) continue;
    Orbit o = orbit_of_slot(slot);
    const battle::Vec4 start = orbit_point(o);
    o.angle += kOrbitStep;
    battle::AttackShotParams& p = battle::shot_params_reset(0);
    p.aim = orbit_point(o);
    p.speed = kShotSpeed;
    p.trail_colour = static_cast<std::int32_t>(kTrailColour);
    p.flags = static_cast<std::int32_t>(battle::kAttackUsual);
    if (battle::shot_spawn_attack(owner, start, p, giver) == nullptr) break;
    orbits[static_cast<std::size_t>(slot)] = o;  // the lowest free slot is this one
    ++spawned;
  }
  return spawned;
}

// Turns every live attack shot along its circle: the velocity that reaches the next point in this frame's ticks.
void steer_shots(int count, std::vector<Orbit>& orbits, std::int32_t ticks) {
  for (int slot = 0; slot < count; ++slot) {
    battle::Shot* s = battle::shot_at(static_cast<unsigned>(slot));
    if (s->kind != battle::kAttackShotKind) continue;
    Orbit& o = orbits[static_cast<std::size_t>(slot)];
    o.angle = (o.angle + kOrbitStep * ticks) & 4095;
    const battle::Vec4 next = orbit_point(o);
    s->velocity = {(next[0] - s->x) / ticks, (next[1] - s->y) / ticks, (next[2] - s->z) / ticks};
  }
}

// Takes every free particle slot below `count` again, the kind by slot (1 homing streak, 2 falling streak, 3 shock
// ring, 4 light ray, 5 flake), around a 10 x 10 grid above the stage centre.
void fill_particles(int count) {
  const std::span<battle::Particle> pool = battle::particle_pool();
  for (int i = 0; i < count && i < static_cast<int>(pool.size()); ++i) {
    if (pool[static_cast<std::size_t>(i)].kind != 0) continue;
    const battle::Vec4 at{((i % 10) - 5) * 30 * kUnit, -100 * kUnit, ((i / 10 % 10) - 5) * 30 * kUnit, 0};
    switch (i % 5) {
      case 0:
        battle::particle_spawn_1(at, {0, -40 * kUnit, 0, 0}, 0xFFC080, 0x402000, 24, 3 * kUnit, 256);
        break;
      case 1:
        battle::particle_spawn_2(at, {kUnit / 2, -kUnit, 0, 0}, 0x80FFFF, 0x004040, 16, 60);
        break;
      case 2:
        battle::particle_spawn_3(at, 16, 12, 2, 48, 0x2060FF, 0xFFFFFF, 10, i * 64);
        break;
      case 3:
        battle::particle_spawn_4(at, 512, i * 200, 60, 8, 16, 0xFFE080, 40);
        break;
      default:
        battle::particle_spawn_at(at, {0, kUnit / 2, 0, 0}, 0xFFFFFF, 6, 80);
        break;
    }
  }
}

void BM_BattleEffectsFrame(benchmark::State& state) {
  const bool smoke = kv::bench::smoke_run();
  const int shot_count = smoke ? kSmokeShots : battle::kShotPoolSize;
  const int particle_count = smoke ? kSmokeParticles : battle::kParticleSlots;
  auto harness = std::make_unique<kv::test::BattleHarness>();
  harness->put_party_blocks();
  kv::test::BattleProgramImage image;
  image.math_tables();
  for (int ch = 32; ch < 127; ++ch)
    image.put_u8(battle::kAsciiGlyphTable + static_cast<std::uint32_t>(ch), static_cast<std::uint8_t>(ch));
  image.put_text(battle::kHudLabelHp, "HP").put_text(battle::kHudLabelMp, "MP").put_text(battle::kHudMarkA, "a");
  image.put_text(battle::kHudMarkB, "b").put_text(battle::kHudMarkC, "c").put_text(battle::kHudSlash, "/");
  harness->install_program_image(image);
  battle::BattleGlobals& g = battle::battle_globals();
  g.game_header = harness->header();
  g.scene_list = kv::test::MakeBattleDrawList(256 * 1024, 1569);
  g.overlay_list = kv::test::MakeBattleDrawList(32 * 1024, 12);
  auto& area = battle::stage_globals().area;
  area[battle::kAreaXMin] = area[battle::kAreaZMin] = -1000 * kUnit;
  area[battle::kAreaXMax] = area[battle::kAreaZMax] = 1000 * kUnit;
  set_up_view();

  // One look for everything: animations 0-63 all show the one frame, so that every pose of a unit and every
  // sprite kind the HUD takes (up to 60) draws.
  const kv::test::SpriteDataBuilder poses = sprite_data(64);
  battle::SpriteSet set = sprite_set_of(poses);
  anchor_all(g, set);
  battle::sprite_pool_create();
  battle::shot_pool_create();
  battle::particle_pool_create();
  g.state = battle::kStateFight;
  g.ticks = 2;

  std::vector<kv::test::PartyRecordBuilder> members, enemies;
  for (int i = 0; i < 4; ++i) {
    members.push_back(kv::test::PartyRecordBuilder().id(1 + i).name("Member").hp(900, 900, 700 - 100 * i));
  }
  for (int i = 0; i < 8; ++i) enemies.push_back(kv::test::PartyRecordBuilder().id(20 + i).hp(5000, 5000, 5000));
  kv::test::BattleUnitsOptions options;
  options.add_tasks = true;
  auto units = kv::test::MakeBattleUnits(members, enemies, options);
  for (int i = 0; i < 12; ++i) {
    battle::Unit* u = i < 4 ? static_cast<battle::Unit*>(units->member(i)) : units->enemy(i - 4);
    u->sprite_set = &set;
    u->draw_list = g.scene_list;
    if (i < 4) units->member(i)->main_set = &set;
  }
  battle::create_battle_hud();
  battle::open_battle_hud();
  battle::battle_hud_start();
  // Afterimages: a ring of eight on every member, of four on the first four enemies.
  int afterimages = 0;
  for (int i = 0; i < 8; ++i) {
    battle::Unit* u = i < 4 ? static_cast<battle::Unit*>(units->member(i)) : units->enemy(i - 4);
    u->afterimage = battle::afterimage_spawn(u, i < 4 ? 8 : 4, 0xC08040, 2);
    if (u->afterimage == nullptr) continue;
    u->afterimage->back_ref = &u->afterimage;
    ++afterimages;
  }

  battle::BObj giver;
  giver.sprite_set = &set;
  std::vector<Orbit> orbits(static_cast<std::size_t>(battle::kShotPoolSize));
  battle::Unit* owner = units->member(0);
  spawn_circling_shots(shot_count, owner, &giver, orbits);
  fill_particles(particle_count);

  auto frame = [&] {
    kv::psyq::frame_flip();
    battle::text_buffer_frame_start();
    g.scene_list->ot = kv::psyq::ot_clear(g.scene_list->ot_slot);
    g.overlay_list->ot = kv::psyq::ot_clear(g.overlay_list->ot_slot);
    for (battle::DrawList* list : g.window_slots) {
      if (list != nullptr && list != g.scene_list && list != g.overlay_list)
        list->ot = kv::psyq::ot_clear(list->ot_slot);
    }
    battle::scene_packet_bytes() = 0;
    battle::view_frame_update();
    steer_shots(shot_count, orbits, g.ticks);
    battle::run_battle_tasks();
    battle::shot_pool_update();
    battle::sprite_pool_update();
    battle::update_particles();
    fill_particles(particle_count);  // what ended this frame is taken again for the next
  };
  frame();
  frame();
  frame();

  // What a frame drew: the packets of the scene and overlay lists and their shaded quads (codes 0x38-0x3B: trail
  // segments and ring quads), the HUD's packets, the shots that carry a trail and the live particles.
  struct Drawn {
    std::size_t packets = 0, shaded_quads = 0, hud_packets = 0;
    int trailed = 0, particles = 0;
  };
  auto drawn = [&] {
    Drawn d;
    for (const battle::DrawList* list : {g.scene_list, g.overlay_list}) {
      for (const auto& p : kv::test::ReadBattleOt(*list)) {
        ++d.packets;
        d.shaded_quads += (p.words[0] >> 26) == 0x38 >> 2;
      }
    }
    const battle::BattleHud* hud = battle::battle_hud();
    d.hud_packets = hud != nullptr ? kv::test::ReadBattleOt(hud->list).size() : 0;
    for (int i = 0; i < battle::kShotPoolSize; ++i) {
      const battle::Shot* s = battle::shot_at(static_cast<unsigned>(i));
      d.trailed += s->kind == battle::kAttackShotKind && s->trail != nullptr ? 1 : 0;
    }
    for (const battle::Particle& p : battle::particle_pool()) d.particles += p.kind != 0 ? 1 : 0;
    return d;
  };
  const Drawn first = drawn();
  if (first.trailed != shot_count || first.particles != particle_count || first.shaded_quads == 0 ||
      first.hud_packets == 0 || afterimages != 8) {
    state.SkipWithError("the effects frame is not drawn whole");
  } else {
    int refills = 0;
    for (auto _ : state) {
      frame();
      if (battle::free_shot_count() > battle::kShotPoolSize - shot_count) {
        state.PauseTiming();  // a shot that ended (a stray hit) is replaced outside the timed frame
        refills += spawn_circling_shots(shot_count, owner, &giver, orbits);
        state.ResumeTiming();
      }
    }
    // The counters describe the last frame, with the trails grown to their full length.
    const Drawn last = drawn();
    benchmark::DoNotOptimize(last.packets);
    state.counters["packets_linked"] = static_cast<double>(last.packets);
    state.counters["shaded_quads"] = static_cast<double>(last.shaded_quads);
    state.counters["hud_packets"] = static_cast<double>(last.hud_packets);
    state.counters["shots_with_trails"] = last.trailed;
    state.counters["particles"] = last.particles;
    state.counters["afterimages"] = afterimages;
    state.counters["effect_tasks"] = static_cast<double>(battle::effect_tasks().size());
    state.counters["scene_bytes"] = static_cast<double>(battle::scene_packet_bytes());
    state.counters["shot_refills"] = refills;
  }
  // The effect tasks clear their owners' pointers as they go: before the shots and units.
  battle::effect_tasks_destroy_all();
  battle::shot_pool_destroy();
  battle::destroy_battle_hud();
  units.reset();
  harness.reset();
  battle_bench_teardown();
}
BENCHMARK(BM_BattleEffectsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
