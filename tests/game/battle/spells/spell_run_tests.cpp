// Whole-program spell casts: korvane started with --battle on the fixture disc, a fixture spell of a built-in
// cast kind forced onto the member in party slot 0 (KV_BATTLE_CAST), the cache and cast traces on. The run is
// stopped with --frames while the battle is still on, so the spell's bank is still in video memory, and
// KV_VRAM_PNG writes video memory at the end of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/battle/battle_model_builder.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/units_trace.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace {

constexpr int kVramWidth = 1024;

using kv::test::Hp;
using kv::test::ReadUnitsLines;
using kv::test::UnitsLine;

// The 15-bit word of a video-memory pixel as the PNG shows it (red in the lowest byte, each channel widened from
// five bits, so its top five bits are the channel).
std::uint16_t VramWord(const kv::test::DecodedPng& png, int x, int y) {
  const std::uint32_t p = png.pixels[static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x)];
  const std::uint32_t r = (p & 0xFFu) >> 3, g = ((p >> 8) & 0xFFu) >> 3, b = ((p >> 16) & 0xFFu) >> 3;
  return static_cast<std::uint16_t>(r | g << 5 | b << 10);
}

std::optional<kv::test::DecodedPng> ReadPng(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return kv::test::decode_png(bytes);
}

// The first number after `key` on the first line that starts with `prefix` and holds `key` after it (an empty
// key: the number right after the prefix); -1 when none.
long long NumberAfter(const std::string& out, const std::string& prefix, const std::string& key) {
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    if (text.rfind(prefix, 0) != 0) continue;
    const std::size_t at = text.find(key, prefix.size());
    if (at == std::string::npos) continue;
    long long n = -1;
    if (std::sscanf(text.c_str() + (key.empty() ? prefix.size() : at + key.size()), "%lld", &n) == 1) return n;
  }
  return -1;
}

// The number right after the prefix on the first line that starts with `prefix` and holds `what`; -1 when none.
long long FrameOf(const std::string& out, const std::string& prefix, const std::string& what) {
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    if (text.rfind(prefix, 0) != 0 || text.find(what, prefix.size()) == std::string::npos) continue;
    long long n = -1;
    if (std::sscanf(text.c_str() + prefix.size(), "%lld", &n) == 1) return n;
  }
  return -1;
}

// The battle frames at which the unit's HP changed, from one units line to the next.
std::vector<long long> HpChanges(const std::vector<UnitsLine>& lines, const std::string& unit) {
  std::vector<long long> frames;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (Hp(lines[i], unit) != Hp(lines[i - 1], unit)) frames.push_back(lines[i].b);
  }
  return frames;
}

// Per "[battle] shots" line: its battle frame and how many live shots of `kind` (hex, as the line prints it) it
// lists.
std::vector<std::pair<long long, int>> ShotCounts(const std::string& out, const std::string& kind) {
  std::vector<std::pair<long long, int>> counts;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    long long v = 0;
    if (std::sscanf(text.c_str(), "[battle] shots v%lld", &v) != 1) continue;
    counts.emplace_back(v, kv::test::CountOf(text, ":k" + kind + " "));
  }
  return counts;
}

class SpellRun : public ::testing::Test {
 protected:
  // A spell id with no other use in the fixture; the delay a value no other wait has.
  static constexpr int kSpell = 9;
  static constexpr std::uint8_t kDelay = 37;
  static constexpr std::uint8_t kCost = 6;
  static constexpr std::int16_t kMp = 50;

  // Runs `frames` vblanks of --battle 1:3 with the spell forced on member p0 at each of `casts` (battle frames)
  // against `target`, units lines on every frame, video memory written to vram.png.
  kv::test::ShellRun run(kv::test::BattleRunDisc::RunSpell spell, const std::vector<int>& casts,
                         const std::string& target, const std::string& pokes, int frames) {
    // The shot lines of the whole run (KV_BATTLE_SHOTS window in battle frames).
    const std::string shots = " KV_BATTLE_SHOTS=0:" + std::to_string(frames);
    kv::test::BattleRunDisc disc;
    disc.party = {{0, 1, {}}, {1, 2, {}}};
    spell.id = kSpell;
    spell.delay = kDelay;
    spell.cost = kCost;
    disc.spells({spell}, kMp);
    const auto cue = disc.write(dir.path() / "disc");
    std::string all_pokes = disc.spell_pokes();
    if (!pokes.empty()) all_pokes += "," + pokes;
    std::string forced;
    for (const int f : casts) {
      forced += (forced.empty() ? "" : ";") + std::to_string(f) + ":0:" + std::to_string(kSpell) + ":" + target;
    }
    return kv::test::RunKorvaneOnDisc(
        dir.path(), cue, "--frames " + std::to_string(frames) + " --battle 1:3",
        "KV_BATTLE_CAST='" + forced +
            "' KV_SPELL_CACHE_TRACE=1 KV_SPELL_TRACE=1 KV_BATTLE_UNITS=100000 KV_BATTLE_POKE=" + all_pokes +
            " KV_BATTLE_PARTY=1,2 KV_VRAM_PNG=" + kv::test::ShellQuote((dir.path() / "vram.png").string()) + shots);
  }

  // What every cast of the fixture spell shows: the cache request carries the spell's delay as the charge, the
  // data loads and is taken by the cast no sooner than the charge ends, the cast starts a SpellCast of the
  // spell's kind in slot 0 that finishes; the data commands put bank 0 into video memory (palette row 489 from
  // x 0, first image at x 704, y 0 for slot 0; the run ends while the battle is on, so the bank is still there).
  // Returns the battle frames of the SpellCast's start and finish.
  std::pair<long long, long long> ExpectCastThrough(const std::string& out, int kind) {
    const std::string spell = "0x" + std::to_string(kSpell);
    const long long requested = NumberAfter(out, "[cache] frame ", " request " + spell + " prio ");
    EXPECT_EQ(requested, kDelay) << out;
    const long long request_frame = FrameOf(out, "[cache] frame ", " request " + spell);
    const long long loaded = NumberAfter(out, "[cache] frame ", " load " + spell + " into ");
    EXPECT_EQ(loaded, 0) << out;
    const long long cast_frame = FrameOf(out, "[spell] battle frame ", " cast " + spell + " by p0 (type");
    EXPECT_NE(out.find("[cache] frame " + std::to_string(cast_frame) + " take " + spell + " from 0"), std::string::npos)
        << out;
    EXPECT_GE(cast_frame, request_frame + kDelay);
    const std::string started = "[spell] battle frame " + std::to_string(cast_frame) + " spellcast slot 0 kind " +
                                std::to_string(kind) + " combo 0";
    EXPECT_NE(out.find(started), std::string::npos) << out;
    const std::size_t finished_at = out.find("spellcast slot 0 (spell " + spell + ") finished");
    EXPECT_NE(finished_at, std::string::npos) << out;
    long long finish_frame = -1;
    if (finished_at != std::string::npos) {
      const std::size_t line = out.rfind("[spell] battle frame ", finished_at);
      std::sscanf(out.c_str() + line, "[spell] battle frame %lld", &finish_frame);
    }
    EXPECT_GT(finish_frame, cast_frame);

    const auto png = ReadPng(dir.path() / "vram.png");
    EXPECT_TRUE(png.has_value());
    if (png.has_value()) {
      EXPECT_EQ(png->width, static_cast<std::uint32_t>(kVramWidth));
      for (const int x : {0, 15, 255}) EXPECT_EQ(VramWord(*png, x, 489), kv::test::BattleRunDisc::kSpellColour) << x;
      constexpr std::uint16_t kPixels = kv::test::BattleRunDisc::kSpellPixel * 0x101;
      // A 16 x 16 4-bit image is 4 words wide.
      for (const auto& [x, y] : {std::pair{704, 0}, {707, 0}, {704, 15}, {707, 15}}) {
        EXPECT_EQ(VramWord(*png, x, y), kPixels) << x << "," << y;
      }
    }
    return {cast_frame, finish_frame};
  }

  kv::test::TempDir dir;
};

// A bolt at e0, forced twice: the member charges for the spell's delay, the cache loads the spell data, the cast
// runs its data commands (bank 0 in video memory), rains its bolts and ends with one hit on each enemy (before the
// SpellCast finishes: it waits for its effects); the member pays the spell's MP (the second cast starts from
// 50 - 6); the SpellCast's start and finish lines are printed.
TEST_F(SpellRun, BoltChargesLoadsItsDataAndHitsEveryEnemyOnce) {
  kv::test::BattleRunDisc::RunSpell bolt;
  bolt.kind = 1;
  const auto r = run(bolt, {100, 800}, "e0", "", 1000);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  const auto [cast, finish] = ExpectCastThrough(out, 1);

  const std::string spell = "0x" + std::to_string(kSpell);
  std::vector<long long> mps;
  const std::string cast_line = " cast " + spell + " by p0 (type";
  for (std::size_t at = out.find(cast_line); at != std::string::npos; at = out.find(cast_line, at + 1)) {
    long long mp = -1;
    const std::size_t m = out.find(" mp ", at);
    if (m == std::string::npos) break;
    std::sscanf(out.c_str() + m, " mp %lld", &mp);
    mps.push_back(mp);
  }
  EXPECT_EQ(mps, (std::vector<long long>{kMp, kMp - kCost})) << out;

  // Only the first cast's hits are counted (the lines up to frame 800).
  std::vector<UnitsLine> lines = ReadUnitsLines(out);
  ASSERT_FALSE(lines.empty());
  std::erase_if(lines, [](const UnitsLine& l) { return l.b >= 800; });
  for (const char* e : {"e0", "e1"}) {
    SCOPED_TRACE(e);
    const std::vector<long long> changes = HpChanges(lines, e);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_GT(changes[0], cast);
    EXPECT_LE(changes[0], finish);
    EXPECT_LT(Hp(lines.back(), e), Hp(lines.front(), e));
  }
  EXPECT_TRUE(HpChanges(lines, "p0").empty());

  // The bolts (shot kind 19) rain only while the first cast runs: a new one every 4 ticks (2 frames) from the cast
  // to the hit, so live bolts are listed on a good part of those frames.
  const long long hit = HpChanges(lines, "e0").front();
  int bolt_frames = 0;
  for (const auto& [frame, n] : ShotCounts(out, "13")) {
    if (frame <= cast || (frame > finish && frame < 800)) {
      EXPECT_EQ(n, 0) << "frame " << frame;
    }
    if (frame > cast && frame <= hit && n > 0) ++bolt_frames;
  }
  EXPECT_GT(bolt_frames, (hit - cast) / 3);
}

// A flash (aimed at the caster's side) cast at p0, both members' HP down to 40 (of 130 and 100, the heroes' start
// maximums): the same charge, load, data commands and trace lines, and each member is healed once, at least 100
// (the healing shots give power / 2 + magic / 4 + 100 or more), so up to its maximum; the enemies are untouched.
TEST_F(SpellRun, FlashHealsTheParty) {
  kv::test::BattleRunDisc::RunSpell flash;
  flash.kind = 2;
  flash.ally = 1;
  // Status records of 96 bytes, current HP at 28.
  const auto r = run(flash, {100}, "p0", "3:28=40/4,3:124=40/4", 700);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  const auto [cast, finish] = ExpectCastThrough(out, 2);
  EXPECT_EQ(NumberAfter(out, "[spell] battle frame " + std::to_string(cast), " mp "), kMp) << out;

  // Twelve healing shots (kind 21) go out at once, handed round the two members.
  int most = 0;
  for (const auto& [frame, n] : ShotCounts(out, "15")) {
    if (frame <= cast) {
      EXPECT_EQ(n, 0) << "frame " << frame;
    }
    most = std::max(most, n);
  }
  EXPECT_EQ(most, 12);

  const std::vector<UnitsLine> lines = ReadUnitsLines(out);
  ASSERT_FALSE(lines.empty());
  for (const auto& [member, max_hp] : {std::pair{"p0", 130}, {"p1", 100}}) {
    SCOPED_TRACE(member);
    EXPECT_EQ(Hp(lines.front(), member), 40);
    const std::vector<long long> changes = HpChanges(lines, member);
    ASSERT_EQ(changes.size(), 1u) << out;
    EXPECT_GT(changes.front(), cast);
    EXPECT_LE(changes.front(), finish);
    EXPECT_EQ(Hp(lines.back(), member), max_hp);
  }
  for (const char* e : {"e0", "e1"}) EXPECT_TRUE(HpChanges(lines, e).empty()) << e;
}

// Spells 53 and 43 become shots over their target (kinds 6 and 13) that draw the battle's common effect models: 53
// the first, 43 the second and third. Here each of the three is one plain triangle 200 units wide of its own colour
// (pure red, green, blue in that order). Cast at e0, spell 53's dome shows red over the target and nothing green
// or blue; spell 43's orb green and blue and no red. The stage behind is dark (1, 2, 3), so a pixel of the stage
// area of the screen (rows 40 to 199, between the HUD strip and the bottom panel) counts as a model's when its
// channel is at least 16 and the other two at most 4: a model shows in thousands of pixels over the captures,
// while the charge's sparks leave a few dozen of any colour.
TEST(SpellShotRun, DomeAndOrbShotsDrawTheCommonEffectModels) {
  struct Case {
    int spell;
    std::array<bool, 3> shown;  // red, green, blue
  };
  for (const Case c : {Case{53, {true, false, false}}, Case{43, {false, true, true}}}) {
    SCOPED_TRACE("spell " + std::to_string(c.spell));
    kv::test::TempDir dir;
    kv::test::BattleRunDisc disc;
    kv::test::BattleRunDisc::RunSpell spell;
    spell.id = c.spell;
    spell.delay = 10;
    disc.spells({spell}, 50);
    std::vector<kv::test::DataBytes> models;
    for (int n = 0; n < 3; ++n) {
      kv::test::BattleModelObject object;
      auto tri = kv::test::ModelRecord(12);
      tri[0] = kv::test::ModelColour(n == 0 ? 0xFF : 0, n == 1 ? 0xFF : 0, n == 2 ? 0xFF : 0, 0x20);
      // Side by side, so that the orb's two models do not hide each other: x from -300 + 200 n to -100 + 200 n.
      const int left = -300 + 200 * n;
      kv::test::PutModelVertex(tri, 1, {left, -160, 0});
      kv::test::PutModelVertex(tri, 3, {left + 200, -160, 0});
      kv::test::PutModelVertex(tri, 5, {left + 100, 160, 0});
      object.groups[12].push_back(tri);
      models.push_back(kv::test::BuildBattleModel({object}));
    }
    disc.effect_models(models);
    const auto cue = disc.write(dir.path() / "disc");
    std::vector<int> captures;
    for (int v = 300; v <= 420; v += 10) captures.push_back(v);
    std::string frames;
    for (const int v : captures) frames += (frames.empty() ? "" : ",") + std::to_string(v);
    const auto r = kv::test::RunKorvaneOnDisc(
        dir.path(), cue,
        "--frames 430 --battle 1:3 --capture " + kv::test::ShellQuote((dir.path() / "captures").string()) +
            " --capture-frames " + frames,
        "KV_BATTLE_CAST='200:0:" + std::to_string(c.spell) + ":e0' KV_SPELL_TRACE=1 KV_BATTLE_POKE=" +
            disc.spell_pokes());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_NE(r.output.find(" cast 0x" + (std::ostringstream() << std::hex << c.spell).str() + " by p0"),
              std::string::npos)
        << r.output;
    std::array<int, 3> seen{};
    for (const int v : captures) {
      const auto png = kv::test::ReadCapture(dir.path() / "captures", static_cast<std::uint64_t>(v));
      ASSERT_TRUE(png.has_value()) << v;
      for (std::size_t i = 40 * png->width; i < 200 * png->width && i < png->pixels.size(); ++i) {
        const std::uint32_t p = png->pixels[i];
        const std::array<int, 3> rgb{static_cast<int>((p & 0xFF) >> 3), static_cast<int>(((p >> 8) & 0xFF) >> 3),
                                     static_cast<int>(((p >> 16) & 0xFF) >> 3)};
        for (std::size_t k = 0; k < 3; ++k) {
          const bool others_dark = rgb[(k + 1) % 3] <= 4 && rgb[(k + 2) % 3] <= 4;
          if (rgb[k] >= 16 && others_dark) ++seen[k];
        }
      }
    }
    for (std::size_t k = 0; k < 3; ++k) {
      if (c.shown[k]) {
        EXPECT_GE(seen[k], 1000) << "channel " << k;
      } else {
        EXPECT_LT(seen[k], 100) << "channel " << k;
      }
    }
  }
}

}  // namespace
