// Tests of the raise_dead spell handler, played by the cast runner from phase 0 to its finish with the sound
// driver ticked once a frame: the phase timing, the sparks and the soul, the revival and heal of the target
// (knocked out, living, or kept out by another status), the spell's own music taken from the spell data while
// the battle music is saved, and the battle music brought back where it was left. A fight that ends mid-cast
// must leave the driver reading no freed bytes and hand the battle music back, and the next music still plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/handlers/handlers_raise_dead.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "psyq/sound_driver.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/sound_builder.h"

namespace kv::game::battle {
namespace {

namespace sh = spell_handlers;

constexpr int kRaiseDead = 23;
constexpr std::uint32_t kBattleSong = 0xB0A7;
constexpr std::uint32_t kSpellSong = 0x5E11;
constexpr std::uint32_t kNextSong = 0x0E47;

// A song of one track that only waits, one step per driver tick, so its position tells how far it has played.
std::vector<std::uint8_t> song(std::uint32_t id) {
  std::vector<std::uint8_t> pattern;
  for (int i = 0; i < 400; ++i) pattern.insert(pattern.end(), {0x8F, 1});
  pattern.push_back(0x80);
  // One track: flag byte 0, priority 0, no transpose, first wait 1, the one pattern.
  return test::BuildSequence(id, 100, {{0, 0, 0, 1, {pattern}}});
}

bool same_bytes(std::span<const std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The spell data: ending sprites, then the spell's song packed as SLZ block 0 (type 1, padded to
// whole words), kept by data command 8; `packed` false stores bytes that do not unpack.
test::CastPlan raise_plan(bool packed = true) {
  test::CastPlan plan;
  plan.row = kRaiseDead;
  plan.caster_side = 0;
  plan.caster_slot = 0;
  plan.target_side = 0;
  plan.target_slot = 1;
  plan.data = [packed](test::SpellDataBuilder& b) {
    b.sprites(test::EndingSpriteTables(20, 4));  // kinds up to 16 (the cone's frame)
    std::vector<std::uint8_t> block = packed ? test::BuildSlzBlock(1, song(kSpellSong)) : std::vector<std::uint8_t>(64, 0xEE);
    block.resize((block.size() + 3) / 4 * 4, 0);
    const auto size = static_cast<std::uint32_t>(block.size());
    const test::SpellFile stored = b.raw(block);
    b.store(size, stored);
    b.end();
  };
  return plan;
}

void knock_out_at_zero_hp(Unit& u, std::uint8_t bits) {
  u.stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(u.stats->u8(kStatsStatus) | bits));
  u.stats->set_s32(kStatsHpNow, 0);
}

// A member that counts its control coming back and its next action beginning.
class CountingMember : public PartyUnit {
 public:
  void on_revive() override {
    ++revived;
    PartyUnit::on_revive();
  }
  void begin_action() override {
    ++begun;
    PartyUnit::begin_action();
  }
  int revived = 0;
  int begun = 0;
};

// A runner with counting members and the battle song playing (20 driver ticks in).
struct SongFight {
  SongFight() : runner(options()) {
    psyq::snd_play_sequence(driver(), battle_song);
    for (int i = 0; i < 20; ++i) psyq::snd_tick(driver());
  }
  test::CastRunnerOptions options() {
    test::CastRunnerOptions o;
    o.make_member = [this](int slot) -> std::unique_ptr<PartyUnit> {
      auto m = std::make_unique<CountingMember>();
      members[static_cast<std::size_t>(slot)] = m.get();
      return m;
    };
    return o;
  }
  psyq::SoundDriver& driver() { return runner.moves().sounds().driver(); }
  // One battle frame, then one driver tick; what the frame recorded.
  test::CastRun frame() {
    test::CastRun run = runner.run(1, false);
    psyq::snd_tick(driver());
    return run;
  }

  std::array<CountingMember*, 4> members{};
  std::vector<std::uint8_t> battle_song = song(kBattleSong);
  std::vector<std::uint8_t> spell_song = song(kSpellSong);
  test::CastRunner runner;
};

// What a cast played frame by frame showed.
struct Played {
  std::vector<std::int32_t> phase_at;  // the phase after each frame
  int spell_song_frames = 0;           // frames after which the driver played the spell's song
  int first_spell_song = -1;
  int battle_song_back = -1;           // first frame after the spell's song at which the battle song is back
  std::uint32_t pos_back = 0;          // the battle song's track 0 position at that frame
  std::int32_t sparks = 0, souls = 0;
  std::vector<std::int32_t> sprite_kinds;
  std::array<std::int32_t, 4> member_damage{};
  std::array<std::int32_t, 8> enemy_damage{};
  bool done = false;
};

Played play(SongFight& f, int frames) {
  Played p;
  for (int i = 0; i < frames && f.runner.cast() != nullptr; ++i) {
    const test::CastRun run = f.frame();
    SpellCast* cast = f.runner.cast();
    p.phase_at.push_back(cast != nullptr ? cast->phase : -1);
    p.sparks += static_cast<std::int32_t>(run.shots_with(sh::raise_dead_spark_step));
    p.souls += static_cast<std::int32_t>(run.shots_with(sh::raise_dead_soul_step));
    for (const test::CastTaken& s : run.sprites) p.sprite_kinds.push_back(s.kind);
    for (std::size_t k = 0; k < 4; ++k) p.member_damage[k] += run.member_damage[k];
    for (std::size_t k = 0; k < 8; ++k) p.enemy_damage[k] += run.enemy_damage[k];
    p.done = p.done || run.done;
    const psyq::SoundDriver& d = f.driver();
    if (same_bytes(d.sequence, f.spell_song)) {
      ++p.spell_song_frames;
      if (p.first_spell_song < 0) p.first_spell_song = i;
    } else if (p.first_spell_song >= 0 && p.battle_song_back < 0 && d.sequence.data() == f.battle_song.data()) {
      p.battle_song_back = i;
      p.pos_back = d.tracks[0].pos;
    }
  }
  return p;
}

int first_frame_of(const Played& p, std::int32_t phase) {
  const auto it = std::find(p.phase_at.begin(), p.phase_at.end(), phase);
  return it == p.phase_at.end() ? -1 : static_cast<int>(it - p.phase_at.begin());
}

using kv::test::CastPlay;
using kv::test::kCastPlays;

// Timing at one tick per frame, counted from the frame P that starts phase 2: the cone grows 3 a tick past 256
// in 86 frames (phase 3 at P + 86); phase 3 counts 90 frames (phase 4 at P + 176, which waits 100 frames), with a
// spark every 16 ticks (5) and the soul at its 60th tick; the soul falls 640 units at 4 a tick and lands 160
// ticks later, during the wait. The cone shrinks 4 a tick from 256 to 0 in 64 frames.
TEST(RaiseDeadHandlerTest, RevivesTheTargetAndBringsTheBattleMusicBackInEverySlotAndRole) {
  for (const CastPlay& k : kCastPlays) {
    SCOPED_TRACE(testing::Message() << "slot " << k.slot << " combo " << k.combo << " power " << k.power);
    SongFight f;
    const std::uint32_t saved_pos = f.driver().tracks[0].pos;
    knock_out_at_zero_hp(*f.members[1], 1);
    test::CastPlan plan = raise_plan();
    plan.slot = k.slot;
    plan.combo = k.combo;
    plan.power = k.power;
    plan.partner_strength = 50;
    ASSERT_NE(f.runner.start(plan), nullptr);
    const Played p = play(f, 900);
    ASSERT_TRUE(p.done);
    const int p2 = first_frame_of(p, 2);
    ASSERT_GE(p2, 0);
    EXPECT_EQ(first_frame_of(p, 3), p2 + 86);
    EXPECT_EQ(first_frame_of(p, 4), p2 + 176);  // then a wait of 100 frames
    EXPECT_EQ(first_frame_of(p, 5), p2 + 176 + 100 + 64);
    EXPECT_EQ(p.sparks, 5);
    EXPECT_EQ(std::count(p.sprite_kinds.begin(), p.sprite_kinds.end(), 15), 5);  // each spark's floor flash
    EXPECT_EQ(p.souls, 1);
    // The target is back: no knock-out bit, control given back once, half of its 1000 HP healed.
    EXPECT_EQ(f.members[1]->stats->u8(kStatsStatus) & 1, 0);
    EXPECT_FALSE(unit_is_out(f.members[1]));
    EXPECT_EQ(f.members[1]->revived, 1);
    EXPECT_GE(f.members[1]->begun, 1);
    EXPECT_EQ(f.members[1]->action, 0);
    EXPECT_EQ(p.member_damage[1], -500);
    EXPECT_EQ(p.member_damage[0], 0);
    // The spell's own song played from the data from phase 2's start until its music stopped.
    EXPECT_EQ(p.first_spell_song, p2);
    EXPECT_GT(p.spell_song_frames, 300);
    // The battle song came back at the position it was saved at (or a step past it), not from its start.
    ASSERT_GE(p.battle_song_back, 0);
    EXPECT_GE(p.pos_back, saved_pos);
    EXPECT_LE(p.pos_back, saved_pos + 4);
    EXPECT_EQ(f.driver().sequence.data(), f.battle_song.data());
    EXPECT_TRUE(psyq::snd_is_playing(f.driver()));
    EXPECT_EQ(f.driver().saved, nullptr);
    const std::uint32_t pos_end = f.driver().tracks[0].pos;
    for (int i = 0; i < 3; ++i) psyq::snd_tick(f.driver());
    EXPECT_EQ(f.driver().tracks[0].pos, pos_end + 6);  // it plays on, a 2-byte wait a tick
    EXPECT_EQ(sh::raise_dead_sequences_held(), 0u);
    EXPECT_EQ(spell_handler_state_entries(), 0u);
  }
}

// The soul's landing flash is of kind frame + 1: 13 for an enemy, a member's stats word 0 otherwise. Only a
// target that stops being out gets its control back and begins an action; every target gets the heal (HP
// before the cast: 300 for a living member, 1000 for the enemy).
TEST(RaiseDeadHandlerTest, TheTargetsStateDecidesTheRevival) {
  struct Case {
    const char* name;
    int target_side;
    std::uint8_t status;      // stats status bits set before the cast
    std::uint8_t status_after;
    bool out_after;
    int revived;
    std::int32_t flash_kind;  // the soul's landing flash
    std::int32_t healed;      // HP change of the target (negative: healed); 1 = not checked
  };
  const Case cases[] = {
      {"knocked-out member", 0, 1, 0, false, 1, 7, -500},
      {"living member", 0, 0, 0, false, 0, 7, -500},
      {"member out by another status too", 0, 1 | 4, 4, true, 0, 7, 1},
      {"enemy", 1, 0, 0, false, 0, 13, -2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongFight f;
    test::CastPlan plan = raise_plan();
    plan.target_side = c.target_side;
    plan.target_slot = 1;
    Unit& target = f.runner.unit(c.target_side, 1);
    if (c.status != 0) {
      knock_out_at_zero_hp(target, c.status);
    } else {
      target.stats->set_s32(kStatsHpNow, c.target_side == 0 ? 300 : 1000);
    }
    ASSERT_NE(f.runner.start(plan), nullptr);
    if (c.target_side == 0) target.stats->set_s16(0, 7);
    const Played p = play(f, 900);
    ASSERT_TRUE(p.done);
    EXPECT_EQ(target.stats->u8(kStatsStatus) & 7, c.status_after);
    EXPECT_EQ(unit_is_out(&target), c.out_after);
    if (c.target_side == 0) {
      EXPECT_EQ(f.members[1]->revived, c.revived);
      if (c.revived == 0) {
        EXPECT_EQ(f.members[1]->begun, 0);
      }
    }
    EXPECT_EQ(std::count(p.sprite_kinds.begin(), p.sprite_kinds.end(), c.flash_kind), 1);
    const std::int32_t change = c.target_side == 0 ? p.member_damage[1] : p.enemy_damage[1];
    if (c.healed != 1) {
      EXPECT_EQ(change, c.healed);
    }
  }
}

// Spell data whose stored bytes do not unpack: the spell runs silently after the fade-out, and the battle song
// still comes back when the cast ends.
TEST(RaiseDeadHandlerTest, StoredBytesThatDoNotUnpackLeaveTheSpellSilent) {
  SongFight f;
  knock_out_at_zero_hp(*f.members[1], 1);
  ASSERT_NE(f.runner.start(raise_plan(false)), nullptr);
  const Played p = play(f, 900);
  ASSERT_TRUE(p.done);
  EXPECT_EQ(p.spell_song_frames, 0);
  EXPECT_FALSE(unit_is_out(f.members[1]));
  EXPECT_EQ(f.driver().sequence.data(), f.battle_song.data());
  EXPECT_TRUE(psyq::snd_is_playing(f.driver()));
  EXPECT_EQ(sh::raise_dead_sequences_held(), 0u);
}

// A fight that ends mid-cast (the battle-end clearing with the cast still running): the spell's song stops, the
// driver is handed the battle song back, the song's bytes stay alive while the driver reads them (the sanitizers
// would report a read of freed bytes), and once the next music plays they are let go at the next clearing.
TEST(RaiseDeadHandlerTest, AFightEndedMidCastLeavesTheDriverNoFreedBytes) {
  struct Case {
    const char* name;
    std::int32_t end_in_phase;  // the clearing comes in the first frame the cast is in this phase
    bool spell_song_playing;  // the driver plays the spell's song when the fight ends
  };
  const Case cases[] = {
      {"before the spell's song", 1, false},
      {"while the spell's song plays", 3, true},
      {"as the music comes back", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongFight f;
    knock_out_at_zero_hp(*f.members[1], 1);
    ASSERT_NE(f.runner.start(raise_plan()), nullptr);
    for (int i = 0; i < 900 && f.runner.cast() != nullptr && f.runner.cast()->phase != c.end_in_phase; ++i) f.frame();
    ASSERT_NE(f.runner.cast(), nullptr);
    ASSERT_EQ(f.runner.cast()->phase, c.end_in_phase);
    EXPECT_EQ(same_bytes(f.driver().sequence, f.spell_song), c.spell_song_playing);

    spell_cast_reset();
    EXPECT_EQ(f.runner.cast(), nullptr);
    EXPECT_EQ(spell_handler_state_entries(), 0u);
    for (int i = 0; i < 10; ++i) psyq::snd_tick(f.driver());
    // The battle song is back (the driver dropped its saved block), nothing reads the spell's song any more.
    EXPECT_EQ(f.driver().sequence.data(), f.battle_song.data());
    EXPECT_EQ(f.driver().saved, nullptr);
    EXPECT_EQ(f.driver().req_restore, 0);

    // The next music plays; the next clearing lets the spell's song go.
    const std::vector<std::uint8_t> next = song(kNextSong);
    psyq::snd_play_sequence(f.driver(), next);
    for (int i = 0; i < 10; ++i) psyq::snd_tick(f.driver());
    spell_cast_reset();
    EXPECT_EQ(sh::raise_dead_sequences_held(), 0u);
    EXPECT_EQ(f.driver().sequence.data(), next.data());
    EXPECT_TRUE(psyq::snd_is_playing(f.driver()));
    EXPECT_GT(f.driver().tracks[0].pos, 0u);
  }
}

// While the driver still reads the spell's song when the fight ends, its bytes are held: cleared right after
// the clearing (before the driver has ticked), the song is still kept.
TEST(RaiseDeadHandlerTest, TheSongIsKeptWhileTheDriverStillReadsIt) {
  SongFight f;
  knock_out_at_zero_hp(*f.members[1], 1);
  ASSERT_NE(f.runner.start(raise_plan()), nullptr);
  for (int i = 0; i < 900 && f.runner.cast() != nullptr && f.runner.cast()->phase != 3; ++i) f.frame();
  ASSERT_TRUE(same_bytes(f.driver().sequence, f.spell_song));
  const std::uint8_t* playing = f.driver().sequence.data();
  spell_cast_reset();
  EXPECT_EQ(sh::raise_dead_sequences_held(), 1u);
  EXPECT_EQ(f.driver().sequence.data(), playing);
  EXPECT_EQ(f.driver().req_restore, 1);
  for (int i = 0; i < 10; ++i) psyq::snd_tick(f.driver());
  EXPECT_EQ(sh::raise_dead_sequences_held(), 0u);
}

}  // namespace
}  // namespace kv::game::battle
