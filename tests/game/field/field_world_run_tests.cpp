// Whole-program runs of the field world: korvane started on a fixture map with a sprite pack, walk data and a
// background. The script's actors spawn, walk under their commands and animate (KV_ACTOR_TRACE); the pad walks
// the leader along a corridor until the end wall stops it (KV_TRACE_LEADER); a captured frame shows a sprite's
// texels where the projection of its position puts them, over the background as the tracker's reader renders it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game/field/actor_system.h"
#include "game/field/screen_fade.h"
#include "runtime/host/capture.h"
#include "tests/game/field/bg_fixture.h"
#include "tests/support/actor_harness.h"
#include "tests/support/field_builder.h"
#include "tests/support/sprite_pack_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tracker_builder.h"
#include "tests/support/walk_data_builder.h"
#include "tests/support/zlib_reference.h"
#include "tools/tracker_background.h"

namespace kv::game::field {
namespace {

using kv::test::ScriptArg;
using kv::test::ScriptBuilder;
using kv::test::ScriptGlobal;
using kv::test::ScriptType;
using kv::test::ShellQuote;
using kv::test::SpriteAnimSpec;
using kv::test::SpritePackBuilder;
using kv::test::SpriteSetSpec;
using kv::test::WalkDataBuilder;

constexpr int kMap = 5;
constexpr int kSprite = 5;
// Script operations: create an actor, OR into its flag word, walk it to a point, fix its pose, fade.
constexpr std::uint8_t kCreateActor = 0x70;
constexpr std::uint8_t kSetFlags = 0xC2;
constexpr std::uint8_t kOrFlags = 0xC4;
constexpr std::uint8_t kMoveToXz = 0x94;
constexpr std::uint8_t kSetPose = 0xA0;
constexpr std::uint8_t kFade = 0x7C;
// Script globals: the slot the pad controls.
constexpr int kControlSlot = 0x10;
constexpr int kLeader = 0;
constexpr int kWalker = 20;
// A fixed pose past the pose table: its animation id is the pose itself.
constexpr int kPlainPose = 40;
// The corridor's end wall, the leader's reach towards an obstacle ahead, and its walking speed at map scale 100.
constexpr long kEndWall = 300;
constexpr long kReach = 45;
constexpr long kUnitsPerVblank = 3;
constexpr long kPadVblank = 60;
// The map's default colour (r, g at 0x6C, b at 0x6E): at 1.0 lit texels are drawn as they are.
constexpr std::size_t kDefaultColour = 0x6C;
// The screen, and where the default view projects (0, -1000, 0): its centre.
constexpr int kScreenW = 320;
constexpr int kScreenH = 240;
// The field shows the 240 drawn lines less 8 at the top and 8 at the bottom.
constexpr int kCropTop = 0;
constexpr int kCropBottom = 16;
constexpr int kCentreX = 160;
constexpr int kCentreY = 120;
constexpr int kCel = 8;
constexpr std::uint16_t kRed = kv::test::Colour15(31, 0, 0);
constexpr std::uint16_t kGreen = kv::test::Colour15(0, 31, 0);

/// The halves of a 32-bit operand that the flag operations take as two arguments.
int low_half(std::uint32_t v) { return static_cast<int>(v & 0xFFFF); }
int high_half(std::uint32_t v) { return static_cast<int>(v >> 16); }

/// The script's actor at whole-unit place (x, y, z), facing `degrees`, on layer 1, without a talk entry.
ScriptBuilder& create_actor(ScriptBuilder& s, int slot, int x, int y, int z, int degrees = 0) {
  return s.ext(kCreateActor, {slot, kSprite, x, y, z, degrees, 1, 0, 0});
}

/// One entry of sprite kSprite whose animations 0-63 each show frame 0 then frame 1 for four frames each; frame
/// k shows the 8 x 8 cel k, solid in colour index k + 1.
SpriteSetSpec WalkingSet() {
  SpriteSetSpec set = kv::test::SimpleSpriteSet(kSprite, 0, 63, {0});
  std::vector<SpriteAnimSpec> anims;
  for (int id = 0; id < 64; ++id) anims.push_back(kv::test::Anim(static_cast<std::uint8_t>(id), {{0, 4}, {1, 4}}));
  set.entries[0].anims = anims;
  set.headers[0] = kv::test::Header(0, {kv::test::Frame(0), kv::test::Frame(1)});
  set.graphics[0].cels = {kv::test::SolidCel(8, 8, 1), kv::test::SolidCel(8, 8, 2)};
  return set;
}

/// The values of " key " up to the next space in each line that starts with `tag`.
std::vector<std::string> field_values(const std::string& output, const std::string& tag, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(tag, 0) != 0) continue;
    const std::size_t at = line.find(" " + key + " ");
    if (at == std::string::npos) continue;
    const std::size_t start = at + key.size() + 2;
    values.push_back(line.substr(start, line.find(' ', start) - start));
  }
  return values;
}

/// The numbers of "a,b,c" (or "a b c").
std::vector<long> numbers(const std::string& text) {
  std::vector<long> out;
  const char* p = text.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p) {
      ++p;
      continue;
    }
    out.push_back(v);
    p = end;
  }
  return out;
}

class FieldWorldRun : public ::testing::Test {
 protected:
  kv::test::TempDir dir;
};

// The leader walks up a corridor 140 units wide whose end wall stands at x = 300: the pad's up direction walks
// +x at the map's three units a frame, and the leader comes to rest within its reach of the wall, inside the
// corridor, and stays. The walker is sent from x = -100 to x = 100 at one unit a frame; both animate their two
// frames as they go.
TEST_F(FieldWorldRun, ActorsWalkAndAnimateAndThePadWalksTheLeaderToTheWall) {
  kv::test::MapEntryBuilder map;
  kv::test::ApplyActorView(map, kv::test::ActorViewSpec{});
  WalkDataBuilder()
      .region(WalkDataBuilder::Plane({{{-10000, 0, -10000}, {-10000, 0, 30000}, {30000, 0, -10000}}}))
      .obstacle(WalkDataBuilder::Edge({-100, 0, -70}, {400, 0, -70}))
      .obstacle(WalkDataBuilder::Edge({-100, 0, 70}, {400, 0, 70}))
      .obstacle(WalkDataBuilder::Edge({300, 0, -70}, {300, 0, 70}))
      .place(map);
  SpritePackBuilder pack;
  pack.set(WalkingSet());
  map.sprite_pack(pack.bytes());
  ScriptBuilder s;
  s.ext(kFade, {kFadeInFromBlack, 10});
  create_actor(s, kLeader, 0, 0, 0);
  s.ext(kOrFlags, {kLeader, 0, low_half(actor_flag::kSteers), high_half(actor_flag::kSteers)})
      .store(ScriptType::kS16, ScriptGlobal(kControlSlot), kLeader);
  create_actor(s, kWalker, -100, 0, -300);
  s.ext(kMoveToXz, {kWalker, 100, -300, 1}).sleep(3000).ret();
  map.script(s);
  kv::test::FieldDiscOptions options;
  options.maps[kMap] = map.bytes();
  const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;

  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue,
      "--frames 600 --map " + std::to_string(kMap) + " --input " + std::to_string(kPadVblank) + ":up,500:none",
      "KV_TRACE_LEADER=2 KV_ACTOR_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;

  // The leader (from the line where the pad controls it): still until the pad is pressed after vblank 60, then
  // +x three units a vblank along z = 0, until the end wall comes within its reach; then at rest for good.
  struct Sample {
    long vblank, x, y, z;
  };
  std::vector<Sample> track;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[leader] ", 0) != 0 || line.find(" control 0 ") == std::string::npos) continue;
    const std::vector<long> v = numbers(line.substr(0, line.find(" view ")));
    ASSERT_EQ(v.size(), 6u) << line;  // vblank, map, state, x, y, z
    track.push_back({v[0], v[3], v[4], v[5]});
  }
  ASSERT_GT(track.size(), 200u) << r.output.substr(0, 4000);
  constexpr long kPadFrom = kPadVblank + 1;  // the pad read at vblank 60 moves the next frame
  long rest = -1;
  for (const Sample& t : track) {
    EXPECT_EQ(t.y, 0) << "vblank " << t.vblank;
    EXPECT_EQ(t.z, 0) << "vblank " << t.vblank;
    EXPECT_LE(t.x, kEndWall - kReach) << "vblank " << t.vblank;
    const long free_walk = kUnitsPerVblank * std::max(0L, t.vblank - kPadFrom);
    if (free_walk <= kEndWall - kReach - 2 * kUnitsPerVblank) {
      EXPECT_EQ(t.x, free_walk) << "vblank " << t.vblank;
    } else if (t.vblank > kPadFrom + (kEndWall - kReach) / kUnitsPerVblank + 10) {
      if (rest < 0) rest = t.x;
      EXPECT_EQ(t.x, rest) << "moved after coming to rest, vblank " << t.vblank;
    }
  }
  EXPECT_GT(rest, kEndWall - kReach - 2 * kUnitsPerVblank);

  // The walker: from x = -100 to x = 100 along z = -300, one unit a frame, never past its target; its animation
  // steps alternate between frame 0 and frame 1.
  const std::string walker_tag = "[actor " + std::to_string(kWalker) + "] ";
  const std::vector<std::string> walker = field_values(r.output, walker_tag, "pos");
  const std::vector<std::string> steps = field_values(r.output, walker_tag, "frame");
  ASSERT_GT(walker.size(), 100u);
  long first_x = 0;
  long last_x = 0;
  bool seen0 = false;
  bool seen1 = false;
  for (std::size_t i = 0; i < walker.size(); ++i) {
    const long fixed_x = std::strtol(walker[i].c_str(), nullptr, 10);
    const long x = fixed_x / 4096;
    if (i > 0) {
      const long dx = fixed_x - std::strtol(walker[i - 1].c_str(), nullptr, 10);
      EXPECT_TRUE(dx == 0 || dx == 4096) << "one unit a vblank at most: line " << i << " moved " << dx;
    }
    if (i == 0) first_x = x;
    last_x = x;
    EXPECT_LE(x, 100);
    seen0 = seen0 || steps[i] == "0";
    seen1 = seen1 || steps[i] == "1";
  }
  EXPECT_EQ(first_x, -100);
  EXPECT_EQ(last_x, 100);
  EXPECT_TRUE(seen0 && seen1);
}

}  // namespace
}  // namespace kv::game::field
