/*
 * Builds enemy units and small fights for the enemy-kind tests, and reads the pools and recorded
 * runs afterwards. A creation test goes from a name to a registry row, from the row to a code
 * block identified in the row's slot, and from there to the factory. A KindFight clears the shared
 * report and generator state first, builds the runner from its options, and then overwrites the
 * positions, sprite sets and boxes of the runner's units. That order matters, because the units do
 * not exist before the runner does.
 */
#include "tests/support/enemy_kind_fixture.h"

#include <algorithm>
#include <span>
#include <string>
#include <typeinfo>

#include "disc/code_module.h"
#include "game/battle/battle_globals.h"
#include "game/battle/enemy_factory.h"
#include "game/battle/member_status.h"
#include "game/battle/particles.h"
#include "game/battle/shot_pool.h"
#include "game/battle/sprite_pool.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/enemy_code_builder.h"

namespace kv::test::enemies {

namespace gb = kv::game::battle;

namespace {

constexpr std::int32_t kOne = 4096;

// The block the disc layer's known-module table points at (the table keeps a view of it).
EnemyCodeBlock& loaded_block() {
  // Static storage, because the span given to the disc layer outlives load_kind_module. A later
  // load assigns over this same block, so one injected module exists at a time.
  static EnemyCodeBlock block;
  return block;
}

}  // namespace

std::int32_t hp_of(const gb::Unit& unit) { return unit.stats->s32(gb::kStatsHpNow); }

void EnemyCreation::SetUp() {
  runtime::warn_once_reset();
  gb::reset_enemy_slots();
}

void EnemyCreation::TearDown() {
  disc::code_module_reset();
  gb::enemy_registry_reset();
  runtime::warn_once_reset();
}

const gb::EnemyKind* kind_row(std::string_view name) {
  const gb::EnemyKindTable& table = gb::enemy_kind_table();
  const auto it = std::find_if(table.begin(), table.end(), [&](const gb::EnemyKind& k) { return name == k.name; });
  return it == table.end() ? nullptr : &*it;
}

void load_kind_module(const gb::EnemyKind& row, std::vector<std::uint32_t> words) {
  EnemyCodeBlockRecipe recipe;
  recipe.slot = static_cast<std::int32_t>(row.slot_group);
  recipe.identity = row.identity;
  recipe.words = std::move(words);
  EnemyCodeBlock& block = loaded_block();
  block = BuildEnemyCodeBlock(recipe);
  disc::set_known_code_modules(std::span<const disc::KnownCodeModule>(&block.module, 1));
  gb::identify_enemy_code(recipe.slot, block.packed);
}

std::unique_ptr<gb::EnemyUnit> made_through_factory(std::string_view name, int type) {
  const gb::EnemyKind* row = kind_row(name);
  if (row == nullptr) return nullptr;
  gb::reset_enemy_slots();
  load_kind_module(*row);
  const gb::EnemyKindTable& table = gb::enemy_kind_table();
  // The slot is expected to hold the row's index in the registry table, which the pointer
  // difference gives. Another value means the block was recognised as a different kind or not at
  // all, and a unit made from it would test the wrong class.
  if (gb::enemy_slot_kind(row->slot_group) != static_cast<std::int32_t>(row - table.data())) return nullptr;
  return gb::create_enemy_unit(type);
}

std::vector<PartyRecordBuilder> party_records(int members) {
  std::vector<PartyRecordBuilder> out;
  for (int i = 0; i < members; ++i) {
    out.push_back(PartyRecordBuilder()
                      .id(static_cast<std::int16_t>(i + 1))
                      .hp(1000, 1000, 1000)
                      .mp(99, 99, 99)
                      .field(3, 100, 100, 100));
  }
  return out;
}

void expect_kind_class(const gb::EnemyUnit& made, const gb::EnemyUnit& sample) {
  // typeid on a reference to a polymorphic object gives its dynamic class, so a subclass is told
  // apart from its base. The second check catches a sample that is itself a plain EnemyUnit, which
  // equality alone would let pass.
  EXPECT_EQ(typeid(made), typeid(sample));
  EXPECT_NE(typeid(made), typeid(gb::EnemyUnit));
}

void expect_no_enemy_reports() {
  for (const std::string& key : runtime::warned_keys()) {
    EXPECT_EQ(key.find("not-ported"), std::string::npos) << key;
    EXPECT_EQ(key.find("battle-enemy"), std::string::npos) << key;
  }
}

std::vector<int> all_boxed(int frames) {
  std::vector<int> boxed;
  for (int i = 0; i < frames; ++i) boxed.push_back(i);
  return boxed;
}

void give_body(gb::Unit& unit, std::int32_t half, std::int32_t up) {
  // Smaller y is higher up: the box runs from y - up to y. With half 20 and up 120 at the origin,
  // x and z span -81920 to 81920 and y spans -491520 to 0.
  unit.boxes[0] = {gb::Vec4{unit.x - half * kOne, unit.y - up * kOne, unit.z - half * kOne, 0},
                   gb::Vec4{unit.x + half * kOne, unit.y, unit.z + half * kOne, 0}};
  unit.box_valid = 1;
}

std::size_t shot_count(const MoveRun& run, std::uint16_t kind) {
  return static_cast<std::size_t>(
      std::count_if(run.shots.begin(), run.shots.end(), [&](const MoveShot& s) { return s.kind == kind; }));
}

std::vector<const MoveShot*> run_shots(const MoveRun& run, std::uint16_t kind) {
  std::vector<const MoveShot*> out;
  for (const MoveShot& s : run.shots) {
    // The pointers lead into run.shots, so the run has to outlive the result.
    if (s.kind == kind) out.push_back(&s);
  }
  return out;
}

std::vector<gb::Shot*> live_shots(std::uint16_t kind) {
  std::vector<gb::Shot*> out;
  for (unsigned i = 0; i < static_cast<unsigned>(gb::kShotPoolSize); ++i) {
    if (gb::Shot* s = gb::shot_at(i); s != nullptr && s->kind == kind) out.push_back(s);
  }
  return out;
}

std::vector<gb::Sprite*> live_sprites(std::int16_t kind) {
  std::vector<gb::Sprite*> out;
  for (int i = 0; i < gb::kSpritePoolSize; ++i) {
    if (gb::Sprite* s = gb::sprite_at(i); s != nullptr && s->kind == kind) out.push_back(s);
  }
  return out;
}

std::size_t live_particles(std::uint16_t kind) {
  const std::span<gb::Particle> pool = gb::particle_pool();
  return static_cast<std::size_t>(
      std::count_if(pool.begin(), pool.end(), [&](const gb::Particle& p) { return p.kind == kind; }));
}

KindFight::KindFight(const FightOptions& options) {
  runtime::warn_once_reset();
  runtime::rng_reset();
  if (options.seed.has_value()) runtime::rng_seed(*options.seed);
  if (options.frames > 0) {
    std::vector<int> boxed;
    // With frames 12 and first_boxed 4 the list is 4 to 11; a first_boxed at or above frames
    // leaves it empty.
    for (int i = options.first_boxed; i < options.frames; ++i) boxed.push_back(i);
    data_ = moves::one_tick_sprites(boxed, options.frames, 0);
    set_ = moves::sprite_set_over(data_);
  }
  MoveRunnerOptions runner_options;
  // The makers are copied into the closure, so it does not depend on the caller's options after
  // construction.
  runner_options.make_enemy = [makers = options.makers](int slot) {
    const auto i = static_cast<std::size_t>(slot);
    return i < makers.size() ? makers[i]() : std::make_unique<gb::EnemyUnit>();
  };
  runner_options.enemies = options.enemies;
  runner_options.party = options.party;
  runner_options.sound_effects = options.sound_effects;
  runner = std::make_unique<MoveRunner>(runner_options);
  gb::battle_globals().ticks = 1;
  gb::battle_globals().flags = 0;
  for (std::size_t i = 0; i < options.enemies.size(); ++i) {
    gb::EnemyUnit& e = enemy(static_cast<int>(i));
    if (options.frames > 0) e.sprite_set = &set_;
    e.x = e.y = 0;
    e.z = static_cast<std::int32_t>(i) * options.enemy_spread * kOne;
    if (options.face_plus_x) e.facing = {0x40000, 0, 0};
  }
  if (options.member_body) {
    place_member(options.gap, options.member_z);
  } else {
    gb::PartyUnit& m = member();
    m.x = options.gap * kOne;
    m.y = 0;
    m.z = options.member_z * kOne;
  }
}

// The runner goes first, while set_, which its enemies point at, still exists.
KindFight::~KindFight() { runner.reset(); }

void KindFight::place_member(std::int32_t gap, std::int32_t z) {
  gb::PartyUnit& m = member();
  m.x = gap * kOne;
  m.y = 0;
  m.z = z * kOne;
  give_body(m, 20, 120);
}

void KindFight::contact(bool on) {
  gb::PartyUnit& m = member();
  give_body(m, 20, 120);
  gb::EnemyUnit& e = enemy();
  e.boxes[2] = m.boxes[0];
  // box_valid holds one bit a box, so 4 is box 2. The whole mask is assigned, which also switches
  // off the enemy's other boxes. The box is a copy: after the member moves, contact must be called
  // again.
  e.box_valid = on ? 4 : 0;
}

std::int32_t KindFight::hp(const gb::Unit& unit) { return hp_of(unit); }

}  // namespace kv::test::enemies
