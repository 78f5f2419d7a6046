// Tests of the delay and haste spell handlers, played by the cast runner from phase 0 to the finish: the phase
// timing (at one tick per frame), the motes and sparkles, the sounds, the status bit each gives, delay's
// resistance roll, the cases that refuse or keep a bit, and the stored sound record that streams on from its
// own copy after the cast has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/handlers/handlers_delay_haste.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/spell_cast.h"
#include "psyq/spu_library.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/voice_clip_builder.h"

namespace kv::game::battle {
namespace {

namespace sh = spell_handlers;

constexpr int kDelayRow = 41;
constexpr int kHasteRow = 43;

int taken_of_kind(const std::vector<test::CastTaken>& taken, std::int32_t kind, int frame) {
  return static_cast<int>(std::count_if(taken.begin(), taken.end(), [&](const test::CastTaken& t) {
    return t.kind == kind && t.frame == frame;
  }));
}

// An enemy whose status roll is fixed (or the real one) and which records the chance it was asked with.
class RollingEnemy : public EnemyUnit {
 public:
  enum class Roll { kPass, kFail, kReal };
  bool evade_roll(std::int32_t kind, std::int32_t chance) override {
    ++rolls;
    last_kind = kind;
    last_chance = chance;
    if (roll == Roll::kReal) return EnemyUnit::evade_roll(kind, chance);
    return roll == Roll::kPass;
  }
  Roll roll = Roll::kPass;
  int rolls = 0;
  std::int32_t last_kind = -1, last_chance = -1;
};

struct Fight {
  Fight() : runner(options()) {}
  explicit Fight(bool update_units) : runner(options(update_units)) {}
  test::CastRunnerOptions options(bool update_units = true) {
    test::CastRunnerOptions o;
    o.update_units = update_units;
    o.make_enemy = [this](int slot) -> std::unique_ptr<EnemyUnit> {
      auto e = std::make_unique<RollingEnemy>();
      if (slot == 0) target = e.get();
      return e;
    };
    return o;
  }
  RollingEnemy* target = nullptr;
  test::CastRunner runner;
};

struct Row {
  const char* name;
  int row;
  std::uint32_t bit;
  std::int32_t sparkle;
  void (*mote)(Shot*);
  int rolls;  // resistance rolls per cast
};
const Row kRows[] = {{"delay", kDelayRow, sh::kDelayBit, 4, sh::delay_mote_step, 1},
                     {"haste", kHasteRow, sh::kHasteBit, 2, sh::haste_mote_step, 0}};

struct DelayPlay {
  int slot;
  std::int32_t combo;
  std::int32_t power;
  std::int32_t chance;  // delay's roll: power / 16 + 160
};
constexpr DelayPlay kDelayPlays[] = {{0, 0, 100, 166}, {1, 0, 40, 162},  {0, 1, 320, 180},
                                     {1, 2, 100, 166}, {0, 3, -20, 159}, {1, 4, 300, 178}};

// Timing at one tick per frame, from the frame P that starts phase 2: phase 2 counts 61 frames (P + 61) and
// leaves the turn at 61 x 60 = 3660; phase 3 spins on at 60, 59, 58, ... a frame and passes 4096 with its eighth
// step (3660 + 60 + 59 + ... + 53 = 4112: P + 69); phase 4 sends a mote a frame until its counter reaches 91
// (P + 160, the shatter); the next frame gives the bit.
TEST(DelayHasteHandlerTest, GivesTheTargetItsBitInEverySlotAndRole) {
  for (const Row& r : kRows) {
    for (const DelayPlay& p : kDelayPlays) {
      SCOPED_TRACE(testing::Message() << r.name << " slot " << p.slot << " combo " << p.combo << " power " << p.power);
      Fight f;
      test::CastPlan plan;
      plan.row = r.row;
      plan.slot = p.slot;
      plan.combo = p.combo;
      plan.power = p.power;
      plan.partner_strength = 60;
      ASSERT_NE(f.runner.start(plan), nullptr);
      const test::CastRun run = f.runner.run(900);
      ASSERT_TRUE(run.done);
      EXPECT_TRUE(run.finished);
      const int p2 = run.phase_frame(2);
      ASSERT_GT(p2, 0);
      EXPECT_EQ(run.phase_frame(3), p2 + 61);
      EXPECT_EQ(run.phase_frame(4), p2 + 69);
      EXPECT_EQ(run.phase_frame(5), p2 + 160);
      EXPECT_EQ(run.phase_frame(6), p2 + 161);
      EXPECT_EQ(run.shots_with(r.mote), 91u);
      EXPECT_EQ(taken_of_kind(run.particles, r.sparkle, p2 + 160) + taken_of_kind(run.sprites, r.sparkle, p2 + 160), 40);
      for (std::uint32_t id : {50u, 83u, 38u}) EXPECT_EQ(run.sound_count_in(p2, id), 1U) << id;
      for (std::uint32_t id : {33u, 48u}) EXPECT_EQ(run.sound_count_in(p2 + 160, id), 1U) << id;
      EXPECT_EQ(run.sound_count_in(p2 + 161, 10), 1U);
      EXPECT_EQ(run.sound_count(11), 0U);
      EXPECT_EQ(run.enemy_status[0], r.bit);
      EXPECT_EQ(run.enemy_status[1], 0u);
      EXPECT_EQ(f.target->rolls, r.rolls);
      if (r.rolls != 0) {
        EXPECT_EQ(f.target->last_kind, 1);
        EXPECT_EQ(f.target->last_chance, p.chance);
      }
      EXPECT_EQ(run.camera_moved_at(0), p.slot == 0);  // the first move only for the camera owner
      EXPECT_TRUE(run.camera_moved_at(p2 + 69));        // made without the owner test
      EXPECT_EQ(run.enemy_damage, (std::array<std::int32_t, 8>{}));
      EXPECT_EQ(spell_handler_state_entries(), 0u);
    }
  }
}

// The 40 sparkles of the shatter scatter over the target's body: x within 7 widths either side, y from 7 to 4
// heights above its feet, z within 4 depths either side (the effects' own generator, whose values are already
// 1.12). The units stand still, so the target is where the shatter finds it. Depths of 32 and more are where a
// second scaling of z would wrap. The effects' generator is seeded so the spread check is fixed.
TEST(DelayHasteHandlerTest, SparklesScatterOverTheTargetsBody) {
  struct Body {
    std::int16_t width, height, depth;
  };
  constexpr std::int32_t kUnit = 4096;
  for (const Row& r : kRows) {
    for (const Body b : {Body{3, 5, 2}, Body{3, 5, 32}, Body{2, 4, 40}}) {
      SCOPED_TRACE(testing::Message() << r.name << " depth " << b.depth);
      fx_random_state() = 0x12345678u;
      Fight f(/*update_units=*/false);
      test::CastPlan plan;
      plan.row = r.row;
      ASSERT_NE(f.runner.start(plan), nullptr);
      f.target->half_width = b.width;
      f.target->height = b.height;
      f.target->half_depth = b.depth;
      const std::int32_t tx = f.target->x, ty = f.target->y, tz = f.target->z;
      const test::CastRun run = f.runner.run(900);
      ASSERT_TRUE(run.done);
      const int shatter = run.phase_frame(5);
      std::vector<Vec4> at;
      for (const auto* list : {&run.sprites, &run.particles}) {
        for (const test::CastTaken& t : *list) {
          if (t.kind == r.sparkle && t.frame == shatter) at.push_back(t.position);
        }
      }
      ASSERT_EQ(at.size(), 40u);
      // Offsets in 1.12 from the target: x in [-21, 21) units for width 3, y in [-35, -20) for height 5, ...
      const std::int64_t x_reach = 7LL * b.width * kUnit;
      const std::int64_t y_low = -7LL * b.height * kUnit, y_high = -4LL * b.height * kUnit;
      const std::int64_t z_reach = 4LL * b.depth * kUnit;
      std::int64_t z_min = z_reach, z_max = -z_reach;
      for (const Vec4& p : at) {
        const std::int64_t dx = std::int64_t{p[0]} - tx, dy = std::int64_t{p[1]} - ty, dz = std::int64_t{p[2]} - tz;
        EXPECT_GE(dx, -x_reach);
        EXPECT_LT(dx, x_reach);
        EXPECT_EQ(dx % kUnit, 0);  // whole units
        EXPECT_GE(dy, y_low);
        EXPECT_LT(dy, y_high);
        EXPECT_GE(dz, -z_reach);
        EXPECT_LT(dz, z_reach);
        z_min = std::min(z_min, dz);
        z_max = std::max(z_max, dz);
      }
      // Forty draws over the whole span cover well over half of it (a value scaled down to whole units would
      // gather within a few units of the target).
      EXPECT_GT(z_max - z_min, z_reach);
      // And they reach the last of the four depths on both sides (with this seed), so the span is 4 depths each
      // way and not 3.
      EXPECT_LT(z_min, -3LL * b.depth * kUnit);
      EXPECT_GE(z_max, 3LL * b.depth * kUnit);
    }
  }
}

// A bit already held is refused without a roll; the other spell's bit does not stand in the way; delay's roll
// can refuse (the real roll refuses a target that is out), while haste gives its bit even to a target that is out.
TEST(DelayHasteHandlerTest, HeldBitsRollsAndOutTargetsDecideTheOutcome) {
  using Roll = RollingEnemy::Roll;
  struct Case {
    const char* name;
    int row;
    std::uint32_t preset;
    Roll roll;
    bool out;
    std::uint32_t status_after;
    int rolls;
    std::uint32_t sound;  // 10 given, 11 refused
  };
  const Case cases[] = {
      {"haste on a hasted target", kHasteRow, sh::kHasteBit, Roll::kPass, false, sh::kHasteBit, 0, 11},
      {"delay on a delayed target", kDelayRow, sh::kDelayBit, Roll::kPass, false, sh::kDelayBit, 0, 11},
      {"delay on a hasted target", kDelayRow, sh::kHasteBit, Roll::kPass, false, sh::kHasteBit | sh::kDelayBit, 1, 10},
      {"haste on a delayed target", kHasteRow, sh::kDelayBit, Roll::kPass, false, sh::kHasteBit | sh::kDelayBit, 0, 10},
      {"delay resisted", kDelayRow, 0, Roll::kFail, false, 0, 1, 11},
      {"delay on a target that is out", kDelayRow, 0, Roll::kReal, true, 0, 1, 11},
      {"haste on a target that is out", kHasteRow, 0, Roll::kPass, true, sh::kHasteBit, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fight f;
    f.target->roll = c.roll;
    f.target->timed_status = c.preset;
    test::CastPlan plan;
    plan.row = c.row;
    ASSERT_NE(f.runner.start(plan), nullptr);
    if (c.out) f.target->stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(f.target->stats->u8(kStatsStatus) | 1));
    const test::CastRun run = f.runner.run(900);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(f.target->timed_status, c.status_after);
    EXPECT_EQ(f.target->rolls, c.rolls);
    const int apply = run.phase_frame(6);
    EXPECT_EQ(run.sound_count_in(apply, c.sound), 1U);
    EXPECT_EQ(run.sound_count(c.sound == 10 ? 11 : 10), 0U);
  }
}

// The stored sound record plays as the spin ends, from a copy shared with the sound effects: the cast ends while
// the record still streams and the driver reads on from the copy (the sanitizers watch every read).
TEST(DelayHasteHandlerTest, StoredRecordStreamsOnAfterTheCastEnds) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    Fight f;
    test::CastPlan plan;
    plan.row = r.row;
    std::size_t record_size = 0;
    plan.data = [&record_size](test::SpellDataBuilder& b) {
      b.sprites(test::EndingSpriteTables(8, 4));
      const test::SpellFile record = b.sound_record(test::kLongClipBlocks);
      record_size = b.file_bytes(record).size() / 4 * 4;
      b.store(static_cast<std::uint32_t>(record_size), record);
      b.end();
    };
    SpellCast* cast = f.runner.start(plan);
    ASSERT_NE(cast, nullptr);
    const auto& clips = battle_se_slots().clip;
    const auto any_clip = [&clips] { return std::any_of(clips.begin(), clips.end(), [](const auto& c) { return c != nullptr; }); };
    for (int i = 0; i < 300 && cast->phase < 4; ++i) {
      f.runner.run(1, false);
      if (cast->phase < 4) {
        EXPECT_FALSE(any_clip());  // nothing plays before the spin ends
      }
    }
    ASSERT_EQ(cast->phase, 4);
    ASSERT_EQ(cast->stored_commands.size(), record_size);
    const std::vector<std::uint8_t> record = cast->stored_commands;
    const auto playing = std::find_if(clips.begin(), clips.end(), [](const auto& c) { return c != nullptr; });
    ASSERT_NE(playing, clips.end());
    const std::shared_ptr<const std::vector<std::uint8_t>> copy = *playing;
    EXPECT_NE(copy->data(), cast->stored_commands.data());
    EXPECT_EQ(*copy, record);

    spell_cast_reset();  // the cast and its data are gone
    std::vector<std::int16_t> out(2 * 735);
    for (int i = 0; i < 60; ++i) {
      battle_se_update();
      psyq::spu_render_samples(out.data(), 735);
    }
    EXPECT_EQ(*copy, record);
  }
}

}  // namespace
}  // namespace kv::game::battle
