// The party's character classes across whole runs and seeded draws: every character created in a real
// battle, and the draw sequences of seeded killer moves worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kv::game::battle {
namespace {

using kv::test::Occurrences;

// The HP of member slot `slot` on the first "[bunits]" line, -1 when the line does not list it.
long long FirstLineHp(const std::string& out, int slot) {
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    if (text.rfind("[bunits] b ", 0) != 0) continue;
    const std::string name = "p" + std::to_string(slot) + " ";
    const std::size_t at = text.find(name);
    if (at == std::string::npos) return -1;
    long long x = 0, y = 0, z = 0, hp = 0;
    if (std::sscanf(text.c_str() + at + name.size(), "%lld,%lld,%lld hp %lld", &x, &y, &z, &hp) != 4) return -1;
    return hp;
  }
  return -1;
}

// The class name of each character, as the party factory reports one that is not created.
constexpr std::array<const char*, 13> kClassName = {
    "",          "TavenUnit", "MirraUnit",  "SolineUnit", "DufreyUnit", "KaelorUnit", "QuennaUnit", "BrannocUnit",
    "OrrinUnit", "VeldaUnit", "HalricUnit", "ElwynUnit",  "MinariUnit"};

class MemberRuns : public ::testing::Test {
 protected:
  // A battle of formation 1 on stage 3 with the party members named, ended by the debug end at fight tick 30
  // as a victory; the program quits at the battle's exit.
  kv::test::ShellRun run(const std::vector<kv::test::PartyRunMember>& party, const std::string& env) {
    kv::test::BattleRunDisc disc;
    disc.party = party;
    const auto cue = disc.write(dir.path() / "disc");
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 600 --battle 1:3 --battle-end 30:1",
                                      "KV_BATTLE_UNITS=0 KV_BATTLE_QUIT_AT_EXIT=1 " + env);
  }

  kv::test::TempDir dir;
};

// The twelve characters, four a battle: each one's class is created (the factory reports neither a character
// without a module nor a class not ported), each member stands in the battle's first units line with its HP,
// and the battle runs to its exit with the debug end's outcome.
TEST_F(MemberRuns, EveryCharacterFightsAsItsOwnClass) {
  for (const std::array<int, 4>& ids : {std::array<int, 4>{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}) {
    const std::string named = std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "," + std::to_string(ids[2]) +
                              "," + std::to_string(ids[3]);
    SCOPED_TRACE(named);
    std::vector<kv::test::PartyRunMember> party;
    for (int slot = 0; slot < 4; ++slot) party.push_back({slot, ids[static_cast<std::size_t>(slot)], {}});
    const auto r = run(party, "KV_BATTLE_PARTY=" + named);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string& out = r.output;
    EXPECT_NE(out.find("[battle] party " + std::to_string(ids[0]) + " " + std::to_string(ids[1]) + " " +
                       std::to_string(ids[2]) + " " + std::to_string(ids[3]) + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("party-character module"), std::string::npos) << out;
    EXPECT_EQ(out.find("party data entry"), std::string::npos) << out;
    for (const int id : ids) {
      EXPECT_EQ(out.find(std::string(kClassName[static_cast<std::size_t>(id)]) + " not ported"), std::string::npos)
          << id << "\n"
          << out;
    }
    for (int slot = 0; slot < 4; ++slot) EXPECT_GT(FirstLineHp(out, slot), 0) << slot << "\n" << out;
    EXPECT_NE(out.find("[battle] exit: encounter 1 outcome 1 battle frames "), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  }
}

// Slot 0's status record poked to character 13 after KV_BATTLE_PARTY (which names only characters 1 to 12):
// the factory has no class for it, reports so once and builds a plain member, which fights to the exit.
TEST_F(MemberRuns, CharacterThirteenIsReportedOnceAndFightsPlain) {
  const auto r = run({{0, 13, {}}}, "KV_BATTLE_PARTY=1 KV_BATTLE_POKE=3:0=13/2");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(Occurrences(out, "battle: the party-character module of character 13 is not ported (no killer moves)"), 1u)
      << out;
  EXPECT_GT(FirstLineHp(out, 0), 0) << out;
  EXPECT_NE(out.find("[battle] exit: encounter 1 outcome 1 battle frames "), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
}

// Character 7 in slot 0 with killer move 4 in slot 0 and no other (the record's four move bytes 204..207 poked as
// one word), its files playable (every animation 20 one-tick key frames), the weapon (item 5, first equipment
// slot of the record) of sprite variant 0 or 1. The player orders the move:
// button word 4 (L1 in a new game's header) opens the target selection on the cursor enemy, and again starts the
// move of slot 0. A weapon with a variant builds the member in its alternative form, whose move
// throws two blade shots (kind 0x33) at key frame 11 (level 0: 2 blades); without it the move fires one attack
// shot (kind 0x16) from key frame 3. The enemies of the disc never shoot.
TEST_F(MemberRuns, BrannocsRisingMoveThrowsBladesInItsAlternativeForm) {
  struct Case {
    const char* name;
    std::uint8_t variant;
    int blades;   // most kind-0x33 shots on one shots line
    bool attack;  // a kind-0x16 shot shows
  };
  const Case cases[] = {{"variant 1: the blades", 1, 2, false}, {"variant 0: the attack shot", 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::BattleRunDisc disc;
    disc.party = {{0, 7, {4, 0, 0, 0}}};
    disc.move_frames = 20;
    kv::test::ItemRecordBuilder items;
    items.item(1).price(10);
    items.item(5).type(c.variant);
    disc.data.items(items);
    const auto cue = disc.write(dir.path() / ("disc" + std::to_string(c.variant)));
    const auto r = kv::test::RunKorvaneOnDisc(
        dir.path(), cue, "--frames 700 --battle 1:3 --input 360:l1,364:none,380:l1,384:none",
        "KV_BATTLE_PARTY=7 KV_BATTLE_POKE=4:12=5/2,4:204=4/4 KV_BATTLE_SHOTS=0:600 KV_BATTLE_QUIT_AT_EXIT=1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string& out = r.output;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    int blades = 0;
    bool attack = false;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("[battle] shots v", 0) != 0) continue;
      blades = std::max(blades, static_cast<int>(Occurrences(line, ":k33 ")));
      attack = attack || line.find(":k16 ") != std::string::npos;
    }
    EXPECT_EQ(blades, c.blades) << out;
    EXPECT_EQ(attack, c.attack) << out;
  }
}

// Mend: a killer move with nothing to draw held its member for the rest of the fight (the end check waits for the
// animation's end, which an animation that cannot be drawn never reaches). Character 7 in slot 0 with killer
// move 4 in slot 0 (as above), ordered twice by the player: L1 twice at vblanks 360 and 380, and again at 560 and
// 580. The move's file is missing (the member is built without it), or its level record (step 100, maximum -5)
// gives level -5, which the alternative form (weapon variant 1) takes as its animation: the file holds
// animations 0..20 only. Either way the move ends at once with one report and the member takes the second order:
// the use count of action 10 (id 4 + 6; the i16 at byte 126 + 2 x 10 of its 208-byte record in hand-over block
// 4) is 2 at the battle's exit. Without the alternative form the same level record leaves animation 0 in use,
// which the file holds: that move plays to its end, unreported, and is ordered again as well.
TEST_F(MemberRuns, AKillerMoveWithNothingToDrawEndsAndTheMemberTakesTheNextOrder) {
  using Damage = kv::test::BattleRunDisc::MoveDamage;
  struct Case {
    const char* name;
    Damage damage;
    std::uint8_t variant;
    int reports;
  };
  const Case cases[] = {
      {"the move's file is missing", Damage::kMissing, 0, 1},
      {"level -5 picks an animation the file lacks", Damage::kNegativeLevel, 1, 1},
      {"level -5 with animation 0: the move plays", Damage::kNegativeLevel, 0, 0},
  };
  // Hand-over blocks 2 (672 bytes) and 3 (768) come first in the dump; member 0's record starts block 4.
  constexpr std::size_t kUseCount = 672 + 768 + 126 + 2 * 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::BattleRunDisc disc;
    disc.party = {{0, 7, {4, 0, 0, 0}}};
    disc.move_frames = 20;
    disc.damaged_moves[{0, 0}] = c.damage;
    kv::test::ItemRecordBuilder items;
    items.item(1).price(10);
    items.item(5).type(c.variant);
    disc.data.items(items);
    const std::string name = "disc" + std::to_string(static_cast<int>(c.damage)) + std::to_string(c.variant);
    const auto cue = disc.write(dir.path() / name);
    const auto dump = dir.path() / (name + ".bin");
    const auto r = kv::test::RunKorvaneOnDisc(
        dir.path(), cue,
        "--frames 900 --battle 1:3 --battle-end 400:1 --input 360:l1,364:none,380:l1,384:none,560:l1,564:none,580:l1,"
        "584:none",
        "KV_BATTLE_PARTY=7 KV_BATTLE_POKE=4:12=5/2,4:204=4/4 KV_BATTLE_QUIT_AT_EXIT=1 KV_BATTLE_DUMP=" +
            kv::test::ShellQuote(dump.string()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string& out = r.output;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_EQ(Occurrences(out, "battle: killer move 4 of character 7 has no animation to draw"),
              static_cast<std::size_t>(c.reports))
        << out;
    ASSERT_NE(out.find("[battle] handoffs 2/3/4/6 written to "), std::string::npos) << out;
    const std::vector<std::uint8_t> blocks = kv::test::read_file(dump);
    ASSERT_GT(blocks.size(), kUseCount + 1);
    EXPECT_EQ(blocks[kUseCount] | blocks[kUseCount + 1] << 8, 2) << out;
  }
}

// ---- Seeded killer moves, their draws worked out by hand ----

constexpr int kKeyFrames = 40;
using test::moves::kMoveSetRow;

// One member of the class under test beside enemy 0, which is out of the fight (its own choices would draw
// too). Every animation plays kKeyFrames one-tick key frames, with attack boxes on the frames listed.
class SeededMoves : public ::testing::Test {
 protected:
  void make(const std::function<std::unique_ptr<PartyUnit>()>& factory, const std::vector<int>& boxed_frames = {}) {
    test::MoveRunnerOptions options;
    options.make_member = [factory](int) { return factory(); };
    options.sound_effects = 128;
    runner_.reset();  // one battle at a time: the old runner's clean-up comes before the new set-up
    runner_ = std::make_unique<test::MoveRunner>(options);
    data_ = test::moves::one_tick_sprites(boxed_frames, kKeyFrames, kMoveSetRow);
    set_ = test::moves::sprite_set_over(data_);
    test::moves::give_member_sprites(member(), set_, move_set_, kMoveSetRow);
    test::moves::face_off(member(), runner_->enemy(), 40);
    runner_->enemy().removed = 1;
  }
  void TearDown() override {
    if (!runner_) return;
    member().sprite_set = nullptr;
    member().main_set = nullptr;
    member().move_sets = {};
    for (unsigned i = 0; i < 160; ++i) {
      if (Shot* s = shot_at(i); s != nullptr && s->kind != 0) shot_release(s);
    }
    clear_member_data();
  }

  PartyUnit& member() { return runner_->member(); }

  // Starts the move and runs it frame by frame, the generator scripted with `script` before each frame, up to
  // the first frame that takes a sprite; that frame's record (empty when none came within the limit).
  test::MoveRun run_to_first_sprite(std::int32_t id, std::int32_t level, const std::vector<std::uint32_t>& script,
                                    int frames = 3 * kKeyFrames) {
    return run_to(id, level, script, frames, [](const test::MoveRun& r) { return !r.sprites.empty(); });
  }
  // The same up to the first frame that takes a particle.
  test::MoveRun run_to_first_particle(std::int32_t id, std::int32_t level, const std::vector<std::uint32_t>& script,
                                      int frames = 3 * kKeyFrames) {
    return run_to(id, level, script, frames, [](const test::MoveRun& r) { return !r.particles.empty(); });
  }
  test::MoveRun run_to(std::int32_t id, std::int32_t level, const std::vector<std::uint32_t>& script, int frames,
                       const std::function<bool(const test::MoveRun&)>& found) {
    EXPECT_TRUE(runner_->start_killer_move(id, level));
    for (int f = 0; f < frames; ++f) {
      static_cast<void>(test::RngDrawLog::Scripted(script));
      test::MoveRun r = runner_->run(1, false);
      if (found(r)) return r;
    }
    return {};
  }

  std::unique_ptr<test::MoveRunner> runner_;
  test::SpriteDataBuilder data_;
  SpriteSet set_{};
  SpriteSet move_set_{};
};

// Taven's self-heal at level 0: 12 sparkles, each four draws in this order: its kind rng_below (4) + 44, its x
// offset random_between (-0x60000, 0x60000), its scale random_between (6144, 8192) and its fall speed
// random_between (4096, 8192) (a + raw mod (b - a)).
TEST_F(SeededMoves, TavenSelfHealSparklesTakeTheirFourDrawsInOrder) {
  make([] { return create_taven_unit(); });
  // The sparkles belong to the battle's first screen anchor, which the battle start makes.
  battle_globals().anchors[0] = std::make_unique<BObj>();
  std::vector<std::uint32_t> script;
  for (std::uint32_t i = 0; i < 12; ++i) {
    script.push_back(i + 8);                  // kind 44 + i mod 4
    script.push_back(0xC0000 + i * 0x10000);  // x offset -0x60000 + 0x10000 i
    script.push_back(2048 + 100 * i);         // scale 6144 + 100 i
    script.push_back(8192 + 7 * i);           // fall speed 4096 + 7 i
  }
  const std::int32_t mx = member().x;
  const test::MoveRun r = run_to_first_sprite(6, 0, script);
  ASSERT_GE(r.draws.size(), script.size());
  EXPECT_EQ(std::vector<std::uint32_t>(r.draws.begin(), r.draws.begin() + 48), script);
  ASSERT_GE(r.sprites.size(), 12u);
  for (std::int32_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const test::MoveTaken& t = r.sprites[static_cast<std::size_t>(i)];
    EXPECT_EQ(t.kind, 44 + i % 4);
    const Sprite* s = sprite_at(static_cast<unsigned>(t.slot));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->x, mx - 0x60000 + 0x10000 * i);
    EXPECT_EQ(s->scale_x, 6144 + 100 * i);
    EXPECT_EQ(s->velocity[1], 4096 + 7 * i);
  }
}

// Halric's self-buff at level 2: the draw 20000 gives n = 3 x 20000 = 60000, two spark pairs (60000 and 36000
// are above 24000, 12000 is not). Each pair draws five values: the first spark's x and z offsets
// random_between (-0x80000, 0x80000) and (-0x40000, 0x40000), the second's rise rng_below (0xC0000), its z
// offset random_between (-0x40000, 0x40000) and its x speed random_between (-0x4000, 0x4000).
TEST_F(SeededMoves, HalricSelfBuffSparkPairsTakeTheirDrawsInOrder) {
  make([] { return create_halric_unit(); });
  const std::vector<std::uint32_t> script = {20000,                                                  // n
                                             0x30000,  0x10000, 0x50000, 0x20000, 0x1000,            // pair 0
                                             0x160000, 0x70000, 0xC0007, 0x20003, 0x8000 + 0x2000};  // pair 1
  const PartyUnit& m = member();
  const std::int32_t mx = m.x, my = m.y, mz = m.z;
  const test::MoveRun r = run_to_first_sprite(2, 2, script);
  ASSERT_GE(r.draws.size(), script.size());
  EXPECT_EQ(std::vector<std::uint32_t>(r.draws.begin(), r.draws.begin() + 11), script);
  // The glow (kind 5) first, then the pairs (kinds 2 and 4).
  ASSERT_EQ(r.sprites.size(), 5u);
  const std::array<std::int32_t, 5> kinds = {5, 2, 4, 2, 4};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r.sprites[i].kind, kinds[i]) << i;
  struct Pair {
    std::int32_t ax, az;      // first spark: x, z offsets
    std::int32_t by, bz, vx;  // second spark: rise, z offset, x speed
  };
  // Pair 0: -0x80000 + 0x30000, -0x40000 + 0x10000, 0x50000, -0x40000 + 0x20000, -0x4000 + 0x1000.
  // Pair 1: -0x80000 + 0x160000 mod 0x100000, -0x40000 + 0x70000 mod 0x80000, 0xC0007 mod 0xC0000,
  //         -0x40000 + 0x20003, -0x4000 + 0xA000 mod 0x8000.
  const std::array<Pair, 2> pairs = {Pair{-0x50000, -0x30000, 0x50000, -0x20000, -0x3000},
                                     Pair{-0x20000, 0x30000, 7, -0x1FFFD, -0x2000}};
  for (std::size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const Sprite* a = sprite_at(static_cast<unsigned>(r.sprites[1 + 2 * p].slot));
    const Sprite* b = sprite_at(static_cast<unsigned>(r.sprites[2 + 2 * p].slot));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->x, mx + pairs[p].ax);
    EXPECT_EQ(a->y, my);
    EXPECT_EQ(a->z, mz + pairs[p].az);
    EXPECT_EQ(b->y, my - pairs[p].by);
    EXPECT_EQ(b->z, mz + pairs[p].bz);
    EXPECT_EQ(b->velocity[0], pairs[p].vx);
  }
}

// Kaelor's sky orb at level 0: once the animation has looped, 48 particles fly from P = (x, y - 0xA0000, z)
// toward random_point_near (P, 1400), each drawing the angle a = rng_below (4096) and then the turn
// b = random_between (-1024, 1024); the target is P + 1400 x (cos a cos b >> 12, -sin a, cos a sin b >> 12).
TEST_F(SeededMoves, KaelorOrbBurstAimsEachParticleByItsTwoDraws) {
  make([] { return create_kaelor_unit(); });
  const std::vector<std::uint32_t> script = {
      0,    1024,  // a 0, b 0: straight ahead along +x
      1024, 5,     // a 1024 (sin 4096, cos 0): straight up whatever b (-1019)
      6144, 3072,  // a 2048 (cos -4096), b 0: along -x
      0,    2048,  // a 0, b -1024 (cos 0, sin -4096): along -z
  };
  const PartyUnit& m = member();
  const std::int32_t px = m.x, py = m.y - 0xA0000, pz = m.z;
  const test::MoveRun r = run_to_first_particle(2, 0, script, 4 * kKeyFrames);
  ASSERT_GE(r.draws.size(), 96u);
  EXPECT_EQ(std::vector<std::uint32_t>(r.draws.begin(), r.draws.begin() + 8), script);
  ASSERT_EQ(r.particles.size(), 48u);
  constexpr std::int32_t kFar = 1400 * 4096;
  const std::array<Vec4, 4> targets = {Vec4{px + kFar, py, pz, 0}, Vec4{px, py - kFar, pz, 0},
                                       Vec4{px - kFar, py, pz, 0}, Vec4{px, py, pz - kFar, 0}};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(i);
    const Particle& p = particle_pool()[static_cast<std::size_t>(r.particles[i].slot)];
    EXPECT_EQ(p.aux[0], targets[i][0]);
    EXPECT_EQ(p.aux[1], targets[i][1]);
    EXPECT_EQ(p.aux[2], targets[i][2]);
  }
}

// Quenna's throw at level 0 (the enemy stays in the fight as the throw's mark): the shot that hits takes a
// spark (in the shot pool's run, so the frame's record lists the hit, not the sprite) whose velocity draws
// three values in order, after the hit's own draws (the damage's): x random_between (-0x6000, 0x6000),
// y random_between (-0x8000, 0) and z random_between (-0x18000, -0xC000). A first run with zero draws counts
// the hit frame's draws; the second scripts the spark's three as the last.
TEST_F(SeededMoves, QuennaThrowSparkTakesItsVelocityFromThreeDraws) {
  const auto throw_until_hit = [this](const std::vector<std::uint32_t>& script) {
    make([] { return create_quenna_unit(); }, {4, 5, 6, 7, 8, 9, 10, 11, 12});
    runner_->enemy().removed = 0;
    EXPECT_TRUE(runner_->start_killer_move(3, 0));
    test::MoveRun hit;
    std::size_t throws = 0;
    for (int f = 0; f < 4 * kKeyFrames && hit.enemy_damage[0] == 0; ++f) {
      static_cast<void>(test::RngDrawLog::Scripted(script));
      hit = runner_->run(1, false);
      throws += test::moves::shots_of(hit, quenna_throw_shot).size();
    }
    EXPECT_EQ(throws, 1u);
    EXPECT_GT(hit.enemy_damage[0], 0);
    return hit;
  };
  const std::size_t frame_draws = throw_until_hit({}).draws.size();
  ASSERT_GE(frame_draws, 3u);
  TearDown();
  std::vector<std::uint32_t> script(frame_draws - 3, 0);
  for (const std::uint32_t v : {0x1000u, 0x2000u, 0x4000u}) script.push_back(v);
  const test::MoveRun hit = throw_until_hit(script);
  EXPECT_EQ(hit.draws, script);
  const Sprite* spark = nullptr;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    if (const Sprite* s = sprite_at(i); s != nullptr && s->kind == 7) spark = s;
  }
  ASSERT_NE(spark, nullptr);
  // -0x6000 + 0x1000, -0x8000 + 0x2000, -0x18000 + 0x4000.
  EXPECT_EQ(spark->velocity[0], -0x5000);
  EXPECT_EQ(spark->velocity[1], -0x6000);
  EXPECT_EQ(spark->velocity[2], -0x14000);
  EXPECT_EQ(spark->spin, 113);
}

}  // namespace
}  // namespace kv::game::battle
