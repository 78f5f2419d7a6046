/*
 * Helpers that put a chosen enemy kind into a test battle, run it and read back what happened. A
 * kind is found by name in the registry, a fixture code block carrying its identity is injected as
 * the known module, and the factory then makes a unit from whatever the slots were identified as.
 * The fight classes go on from there: they build sprite data, hand it to a MoveRunner and place
 * the units, so the sprite data has to live as long as the runner. The known-module table, the
 * enemy slots, the one-time reports and the random generator are global state, which is why the
 * resets come before the work that depends on them.
 */
#include "tests/support/battle/enemy_kind_fixture.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "game/battle/units/member_status.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/log_capture.h"

namespace kv::test::enemies {

namespace gb = kv::game::battle;

namespace {

// One whole unit in 20.12 fixed point, so a half width of 20 units is 20 * 4096 = 81920.
constexpr std::int32_t kOne = 4096;

// The block the disc layer's known-module table points at (the table keeps a view of it).
EnemyCodeBlock& loaded_block() {
  // Static storage keeps the address of `module` fixed for the whole run. A new load overwrites
  // the block in place, so only the latest one can be named.
  static EnemyCodeBlock block;
  return block;
}

}  // namespace

// Reads through `unit.stats`, so the unit must already have its stats record attached.
std::int32_t current_hp(const gb::Unit& unit) { return unit.stats->s32(gb::kStatsHpNow); }

// Reports are given once per key, so clearing them lets a warning from an earlier test show up
// again in this one.
void EnemyCreation::SetUp() {
  runtime::warn_once_reset();
  gb::reset_enemy_slots();
}

void EnemyCreation::TearDown() { clear_kind_modules(); }

// The result points into the registry table itself, which lets callers subtract `table.data()` to
// get the row's index. The first row with a matching name wins.
const gb::EnemyKind* kind_row(std::string_view name) {
  const gb::EnemyKindTable& table = gb::enemy_kind_table();
  const auto it = std::find_if(table.begin(), table.end(), [&](const gb::EnemyKind& k) { return name == k.name; });
  return it == table.end() ? nullptr : &*it;
}

// Slot and identity come from the row and only the words are free, so the block is named as this
// row whatever code it holds.
void load_kind_module(const gb::EnemyKind& row, std::vector<std::uint32_t> words) {
  EnemyCodeBlockRecipe recipe;
  recipe.slot = static_cast<std::int32_t>(row.slot_group);
  recipe.identity = row.identity;
  recipe.words = std::move(words);
  EnemyCodeBlock& block = loaded_block();
  block = BuildEnemyCodeBlock(recipe);
  // The table has to name the block before the slot is identified, because identification looks
  // the block up there. Setting a span of one entry also replaces the modules known before.
  disc::set_known_code_modules(std::span<const disc::KnownCodeModule>(&block.module, 1));
  // The packed bytes are passed, the form in which a roster carries the block.
  gb::identify_enemy_code(recipe.slot, block.packed);
}

// Unlike load_kind_module this leaves the code slot unidentified; the battle does that when it
// reads the roster, so the call belongs before the battle starts.
void load_roster_module(EnemyRosterBuilder& roster, const EnemyCodeBlockRecipe& recipe) {
  EnemyCodeBlock& block = loaded_block();
  block = BuildEnemyCodeBlock(roster, recipe);
  disc::set_known_code_modules(std::span<const disc::KnownCodeModule>(&block.module, 1));
}

std::unique_ptr<gb::EnemyUnit> made_through_factory(std::string_view name, int type) {
  const gb::EnemyKind* row = kind_row(name);
  if (row == nullptr) return nullptr;
  // Emptied first, so that a kind left in another slot by an earlier load cannot answer for the
  // type.
  gb::reset_enemy_slots();
  load_kind_module(*row);
  const gb::EnemyKindTable& table = gb::enemy_kind_table();
  // `row` points into the table, so the subtraction gives its index, the same number the slot
  // stores once the block is recognised. A mismatch ends here rather than letting the factory make
  // some other unit.
  if (gb::enemy_slot_kind(row->slot_group) != static_cast<std::int32_t>(row - table.data())) return nullptr;
  return gb::create_enemy_unit(type);
}

const gb::EnemyKind* load_indexed_module(std::size_t row, std::string_view name) {
  const gb::EnemyKindTable& table = gb::enemy_kind_table();
  if (row >= table.size() || name != table[row].name) {
    ADD_FAILURE() << "no registry row " << row << " called " << name;
    return nullptr;
  }
  // The row index as last word makes blocks of different rows differ in content: row 5 ends in 5,
  // row 6 in 6.
  load_kind_module(table[row], {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u, static_cast<std::uint32_t>(row)});
  return &table[row];
}

std::size_t row_index(std::string_view name) {
  const gb::EnemyKindTable& table = gb::enemy_kind_table();
  const gb::EnemyKind* row = kind_row(name);
  // The table's size is one past the last valid index, so a caller must compare against it before
  // indexing.
  return row == nullptr ? table.size() : static_cast<std::size_t>(row - table.data());
}

void clear_kind_modules() {
  disc::code_module_reset();
  gb::enemy_registry_reset();
  runtime::warn_once_reset();
}

// The capture opens before the module is loaded, so a message from loading fails the empty-log
// check as well as one from the factory.
std::unique_ptr<gb::EnemyUnit> expect_made_as(std::string_view name, int type, const gb::EnemyUnit& want) {
  runtime::warn_once_reset();
  LogCapture log;
  std::unique_ptr<gb::EnemyUnit> made = made_through_factory(name, type);
  if (made == nullptr) {
    ADD_FAILURE() << "no unit of " << name << " for type " << type;
    return nullptr;
  }
  // typeid gives the dynamic class only for an expression of polymorphic class type, hence the
  // reference; typeid of the pointer would compare static types.
  const gb::EnemyUnit& got = *made;
  EXPECT_EQ(typeid(got), typeid(want));
  EXPECT_EQ(log.text(), "");
  return made;
}

// Relies on modules the caller has loaded. It stops at the first type that yields no unit, and
// then the log checks are not reached.
void expect_types_made_as(std::initializer_list<int> types, const std::type_info& want) {
  LogCapture log;
  for (int type : types) {
    const std::unique_ptr<gb::EnemyUnit> made = gb::create_enemy_unit(type);
    if (made == nullptr) {
      ADD_FAILURE() << "no unit for type " << type;
      return;
    }
    const gb::EnemyUnit& unit = *made;
    EXPECT_EQ(typeid(unit), want) << "type " << type;
  }
  EXPECT_EQ(log.text().find("not ported"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("monster type"), std::string::npos) << log.text();
}

// The log is captured only after loading, so it covers just the two creations. The report check
// has no such start: a report given before the call also fails it, so callers begin with the
// reports cleared.
std::unique_ptr<gb::EnemyUnit> expect_made_from_module(std::string_view name, int type, Create create) {
  gb::reset_enemy_slots();
  const gb::EnemyKind* row = kind_row(name);
  if (row == nullptr) {
    ADD_FAILURE() << "no registry row called " << name;
    return nullptr;
  }
  load_kind_module(*row, {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u, 0u});
  LogCapture log;
  std::unique_ptr<gb::EnemyUnit> made = gb::create_enemy_unit(type);
  if (made == nullptr) {
    ADD_FAILURE() << "no unit of " << name << " for type " << type;
    return nullptr;
  }
  // Made only to compare classes with; it is destroyed on return.
  const std::unique_ptr<gb::EnemyUnit> sample = create();
  expect_kind_class(*made, *sample);
  EXPECT_EQ(log.text().find("battle: monster type"), std::string::npos) << log.text();
  EXPECT_TRUE(runtime::warned_keys().empty());
  return made;
}

void ReportsCleared::SetUp() { runtime::warn_once_reset(); }

void ReportsCleared::TearDown() { runtime::warn_once_reset(); }

// Ids start at 1, so party_records(3) gives ids 1, 2 and 3; zero members give an empty list.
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

// The second check catches the case where both units are plain EnemyUnits, which would pass the
// first.
void expect_kind_class(const gb::EnemyUnit& made, const gb::EnemyUnit& sample) {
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

// Up is negative y, so the low corner is at y - up and the box ends at the unit's own y. With x at
// 100 units and half 20 it spans 80 to 120. The corners are worked out from the position at the
// call, so place the unit first.
void give_body(gb::Unit& unit, std::int32_t half, std::int32_t up) {
  unit.boxes[0] = {gb::Vec4{unit.x - half * kOne, unit.y - up * kOne, unit.z - half * kOne, 0},
                   gb::Vec4{unit.x + half * kOne, unit.y, unit.z + half * kOne, 0}};
  // A bit mask, bit i for box i. Assigning 1 leaves body box 0 live and switches the unit's other
  // boxes off.
  unit.box_valid = 1;
}

std::size_t shot_count(const MoveRun& run, std::uint16_t kind) {
  return static_cast<std::size_t>(
      std::count_if(run.shots.begin(), run.shots.end(), [&](const MoveShot& s) { return s.kind == kind; }));
}

// The pointers refer to elements of `run.shots`, so the run must outlive the result; do not pass a
// temporary.
std::vector<const MoveShot*> run_shots(const MoveRun& run, std::uint16_t kind) {
  std::vector<const MoveShot*> out;
  for (const MoveShot& s : run.shots) {
    if (s.kind == kind) out.push_back(&s);
  }
  return out;
}

std::vector<gb::Shot*> live_shots(std::uint16_t kind) {
  std::vector<gb::Shot*> out;
  for (unsigned i = 0; i < static_cast<unsigned>(gb::kShotPoolSize); ++i) {
    // Slots can come back null and are skipped. The result holds pool pointers, which describe
    // these shots only until the slots change.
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

std::vector<gb::Shot*> live_shots(std::uint16_t kind, void (*step)(gb::Shot*)) {
  std::vector<gb::Shot*> out;
  for (unsigned i = 0; i < static_cast<unsigned>(gb::kShotPoolSize); ++i) {
    if (gb::Shot* s = gb::shot_at(i); s != nullptr && s->kind == kind && s->callback == step) out.push_back(s);
  }
  return out;
}

// The shot is put exactly on the member, so position cannot be the reason for a miss, and a single
// frame is run. `live` counts the shots stepping with `step`, which takes in others already in the
// pool.
SegmentFrame run_segment_on_member(MoveRunner& runner, void (*step)(gb::Shot*), std::int32_t fade) {
  gb::EnemyUnit& enemy = runner.enemy();
  gb::PartyUnit& member = runner.member();
  gb::Shot* shot = gb::shot_spawn_51(step);
  EXPECT_NE(shot, nullptr);
  // EXPECT_NE records the failure but does not stop the function, so the null case still has to
  // return here.
  if (shot == nullptr) return {};
  shot->x = member.x;
  shot->y = member.y;
  shot->z = member.z;
  shot->owner = &enemy;
  shot->work0 = 4;
  shot->work1 = fade;
  enemy.share_sprite_set(shot);
  const MoveRun run = runner.run(1, false);
  // The pool slot stays readable after the shot ends; kind 0 marks it as released.
  return {shot->kind == 0, run.member_damage[0], live_shots(51, step).size()};
}

std::vector<gb::Shot*> live_thrown_shots(void (*step)(gb::Shot*)) { return live_shots(51, step); }

// The spell is looked at after a frame has run, so a hit returns at least 1, and a limit of 0 runs
// nothing and returns -1.
int run_until_cast(MoveRunner& runner, int limit) {
  for (int f = 1; f <= limit; ++f) {
    runner.run(1, false);
    if (gb::last_enemy_spell() != -1) return f;
  }
  return -1;
}

// Channels are searched in order and the first non-empty clip decides; clips on later channels are
// not looked at.
int clip_marker_playing() {
  for (const auto& clip : gb::battle_se_slots().clip)
    if (clip != nullptr && !clip->empty()) return (*clip)[0];
  return -1;
}

std::array<std::int32_t, 3> scene_tint_target() {
  const gb::Rgb16& t = gb::view_globals().colour_scale_target;
  return {t.r, t.g, t.b};
}

// Compares addresses without reading through `task`, so a pointer to a task that has already ended
// may be passed.
bool task_alive(const gb::Task* task) {
  const auto live = gb::effect_tasks();
  return std::find(live.begin(), live.end(), task) != live.end();
}

std::size_t live_particles(std::uint16_t kind) {
  const std::span<gb::Particle> pool = gb::particle_pool();
  return static_cast<std::size_t>(
      std::count_if(pool.begin(), pool.end(), [&](const gb::Particle& p) { return p.kind == kind; }));
}

FightOptions unboxed_fight(Create create, std::int32_t gap, int frames) {
  FightOptions o;
  o.makers = {create};
  o.enemies = {PartyRecordBuilder().id(34).hp(5000, 5000, 5000).field(3, 40, 40, 40)};
  o.sound_effects = 96;
  o.seed = 20261215;
  o.frames = frames;
  o.first_boxed = frames;  // no attack boxes
  o.gap = gap;
  o.member_body = false;
  return o;
}

// The generator is reset and seeded before the runner exists, so draws made while building the
// battle repeat too. Units are placed last because the runner creates them.
KindFight::KindFight(const FightOptions& options) {
  runtime::warn_once_reset();
  runtime::rng_reset();
  if (options.seed.has_value()) runtime::rng_seed(*options.seed);
  if (options.frames > 0) {
    std::vector<int> boxed;
    // With first_boxed 8 and frames 12 this lists 8, 9, 10 and 11; a first_boxed equal to frames
    // lists none.
    for (int i = options.first_boxed; i < options.frames; ++i) boxed.push_back(i);
    data_ = moves::one_tick_sprites(boxed, options.frames, 0);
    set_ = moves::sprite_set_over(data_);
  }
  MoveRunnerOptions runner_options;
  // The makers are copied into the closure, so it does not depend on `options` staying alive.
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
    // The enemy keeps the address of this object's member, so the fight must stay in place; that
    // is why it cannot be copied.
    if (options.frames > 0) e.sprite_set = &set_;
    e.x = e.y = 0;
    // With a spread of 30, enemy 2 stands at z = 60 units, stored as 245760. A spread of 0 stacks
    // the enemies on one point.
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

// The runner goes first because its enemies point at `set_`.
KindFight::~KindFight() { runner.reset(); }

void KindFight::place_member(std::int32_t gap, std::int32_t z) {
  gb::PartyUnit& m = member();
  m.x = gap * kOne;
  m.y = 0;
  m.z = z * kOne;
  give_body(m, 20, 120);
}

// The body box is rebuilt from the member's present position and then copied, so the two boxes
// coincide wherever the enemy stands. Call it again after moving the member.
void KindFight::contact(bool on) {
  gb::PartyUnit& m = member();
  give_body(m, 20, 120);
  gb::EnemyUnit& e = enemy();
  e.boxes[2] = m.boxes[0];
  // 4 is bit 2, for attack box 2. Either value clears bit 0, so the enemy's own body box is off
  // afterwards.
  e.box_valid = on ? 4 : 0;
}

std::int32_t KindFight::hp(const gb::Unit& unit) { return current_hp(unit); }

void SlotZeroDuel::SetUp() { runtime::warn_once_reset(); }

void SlotZeroDuel::TearDown() { runner_.reset(); }

// The frame data is rebuilt only once the old runner is gone, since its enemy points at `set_`.
// The member is placed relative to the enemy, so this waits until the battle has positioned both.
MoveRunner& SlotZeroDuel::make(Create create, std::int32_t gap, const std::vector<int>& boxed, int frames,
                               int members) {
  runner_.reset();  // one battle at a time: the old runner's teardown would clear the new one's
  MoveRunnerOptions options;
  options.make_enemy = [create](int) { return create(); };
  // With one member the party stays empty and the runner supplies its default member.
  if (members > 1) options.party = party_records(members);
  options.enemies.push_back(PartyRecordBuilder().id(kSlotZeroType).hp(900, 900, 900).field(3, 60, 60, 60));
  options.sound_effects = 96;
  data_ = std::make_unique<SpriteDataBuilder>(moves::one_tick_sprites(boxed, frames, 1));
  set_ = std::make_unique<gb::SpriteSet>(moves::sprite_set_over(*data_));
  runner_ = std::make_unique<MoveRunner>(options);
  gb::EnemyUnit& e = runner_->enemy();
  e.sprite_set = set_.get();
  gb::PartyUnit& m = runner_->member();
  m.x = e.x - gap * kOne;
  m.y = e.y;
  m.z = e.z;
  give_body_box(m);
  // Scatter sprites take their look from the first screen anchor.
  if (gb::battle_globals().anchors[0] == nullptr) gb::battle_globals().anchors[0] = std::make_unique<gb::BObj>();
  return *runner_;
}

void SlotZeroDuel::give_body_box(gb::PartyUnit& m) {
  m.boxes[0] = {gb::Vec4{m.x - 20 * kOne, m.y - 120 * kOne, m.z - 20 * kOne, 0},
                gb::Vec4{m.x + 20 * kOne, m.y, m.z + 20 * kOne, 0}};
  m.box_valid = 1;
}

// One sequence starting at animation 0 means that animations of any number share the same twelve
// frames.
void give_fighting_frames(EnemyRosterBuilder& roster, int animations, std::vector<DataBytes> extra_blocks) {
  give_sequenced_frames(roster, animations, {0}, {12}, std::move(extra_blocks));
}

void give_sequenced_frames(EnemyRosterBuilder& roster, int animations, const std::vector<int>& first,
                           const std::vector<int>& frames, std::vector<DataBytes> extra_blocks) {
  SpriteDataBuilder data;
  for (int a = 0; a < animations; ++a) {
    // Finds the last sequence whose start is not above `a`. With first = {0, 3, 5}, animation 2
    // plays sequence 0, animation 3 plays 1 and animation 7 plays 2. The starts must ascend, and
    // `frames` needs an entry for each of them.
    std::size_t s = 0;
    while (s + 1 < first.size() && a >= first[s + 1]) ++s;
    data.animation(a, 0, static_cast<std::uint8_t>(s));
  }
  for (std::size_t s = 0; s < frames.size(); ++s) {
    data.sequence(static_cast<int>(s),
                  std::vector<SpriteFrameRecipe>(static_cast<std::size_t>(frames[s]), SpriteFrameRecipe{0, 0, 1}));
  }
  // The sequences share this one image. Its third hit box reaches from -24 to 24 in x, so it
  // strikes on both sides, while the first, from -8 to 8, is the body.
  data.cell(0, 0, {0, 8, 8, 0, 0, 0, 0, 1})
      .resident_image(0, 0, {0, 0, 0, 0, 8, 8, 0, 0})
      .hit_boxes(0, 1, {{{-8, 0, 8, 16}, {0, 0, 0, 0}, {-24, 0, 24, 16}, {0, 0, 0, 0}}});
  EnemyKindBlockRecipe kind;
  kind.animations = data.animations;
  kind.sequences = data.sequences;
  EnemyKindRowLayout row;
  row.layout = data.layouts[0];
  row.palette = {0, 0x6666};
  row.width = 8;
  row.height = 8;
  row.pixel_fill = 0x11;
  kind.own_rows = {row};
  kind.extra_blocks = std::move(extra_blocks);
  roster.kind_block(BuildEnemyKindBlock(kind));
}

// Arguments are byte offset, value and byte width. The 255 is the most a one-byte field can hold,
// roughly a quarter of 1024.
void give_fighter_body(std::array<std::uint8_t, 92>& record) {
  PutEnemyRecordField(record, 16, 16, 2);   // half width
  PutEnemyRecordField(record, 18, 32, 2);   // height
  PutEnemyRecordField(record, 20, 16, 2);   // half depth
  PutEnemyRecordField(record, 22, 3, 2);    // walking speed
  PutEnemyRecordField(record, 64, 255, 1);  // the think's target branch: 255 in 1024
}

// The party blocks are put in place first because the copies below write straight into the blocks
// found among the handoffs.
bool start_harness_battle(BattleHarness& harness, const EnemyRosterBuilder& roster, std::int32_t encounter,
                          const PartyRecordBuilder& member, const BattleProgramImage* image) {
  std::array<std::int32_t, 48> config{};
  config[0] = encounter;
  for (int k = 0; k <= 7; ++k) config[15 + static_cast<std::size_t>(k)] = 0x800;  // kinds 0..7 are read
  harness.put_party_blocks();
  if (image != nullptr) harness.install_program_image(*image);
  // Both blocks start zeroed and are copied whole, so party slots other than 0 end up as zeros,
  // whatever they held before.
  game::MemberStatusBlock status{};
  game::MemberStatsBlock stats{};
  member.write(status, stats, 0);
  auto& handoffs = game::game_context()->handoffs;
  std::memcpy(handoffs.find(game::kHandoffMemberStatus), status.bytes.data(), status.bytes.size());
  std::memcpy(handoffs.find(game::kHandoffMemberStats), stats.bytes.data(), stats.bytes.size());
  harness.seal_inventory();
  harness.put_battle_handoff(config)->data[7] = roster.build();
  // start() returns a value when the battle could not begin, so an empty result means success.
  return !harness.start().has_value();
}

}  // namespace kv::test::enemies
