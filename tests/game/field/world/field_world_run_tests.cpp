// Whole-program runs of the field world: korvane started on a fixture map with a sprite pack, walk data and a
// background. The script's actors spawn, walk under their commands and animate (KV_ACTOR_TRACE); the pad walks
// the leader along a corridor until the end wall stops it (KV_TRACE_LEADER); a captured frame shows a sprite's
// texels where the projection of its position puts them, over the background as the tracker's reader renders it;
// a background wider than the screen scrolls with the leader the camera follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game/field/fx/screen_fade.h"
#include "game/field/world/actor_system.h"
#include "runtime/host/capture.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/world/bg_fixture.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/field/sprite_pack_builder.h"
#include "tests/support/field/walk_data_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tracker_builder.h"
#include "tests/support/zlib_reference.h"
#include "tools/tracker/tracker_background.h"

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

// Script operation: OR into an actor's flag word.
constexpr std::uint8_t kOrFlags = 0xC4;
// The walker's actor slot (the leader's is kLeaderSlot).
constexpr int kWalker = 20;
// The corridor's end wall, the leader's reach towards an obstacle ahead, and its walking speed at map scale 100.
constexpr long kEndWall = 300;
constexpr long kReach = 45;
constexpr long kUnitsPerVblank = 3;
// The screen.
constexpr int kScreenW = 320;
constexpr int kScreenH = 240;
// The field shows the 240 drawn lines less 8 at the top and 8 at the bottom.
constexpr int kCropTop = 0;
constexpr int kCropBottom = 16;
constexpr int kCel = 8;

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

class FieldWorldRun : public ::testing::Test {
 protected:
  /// The fixture disc with `map` as map kMap; its cue sheet.
  std::filesystem::path write_disc(const kv::test::MapEntryBuilder& map) {
    options.maps[kMap] = map.bytes();
    return kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  }

  /// The tracker reader's picture of the background of the disc's map kMap (written by write_disc).
  kv::tools::Background reference_background() {
    const auto disc = kv::test::OpenFieldDisc(options);
    kv::tools::Background reference;
    std::string error;
    EXPECT_TRUE(kv::tools::load_map_background(disc->archive, kMap, reference, error)) << error;
    return reference;
  }

  kv::test::TempDir dir;
  kv::test::FieldDiscOptions options;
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
  create_actor(s, kLeaderSlot, 0, 0, 0);
  s.ext(kOrFlags, {kLeaderSlot, 0, low_half(actor_flag::kSteers), high_half(actor_flag::kSteers)})
      .store(ScriptType::kS16, ScriptGlobal(fs::kControlSlot), kLeaderSlot);
  create_actor(s, kWalker, -100, 0, -300);
  s.ext(kMoveToXz, {kWalker, 100, -300, 1}).sleep(3000).ret();
  map.script(s);
  const auto cue = write_disc(map);

  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue,
      "--frames 600 --map " + std::to_string(kMap) + " --input " + std::to_string(kPadVblank) + ":up,500:none",
      "KV_TRACE_LEADER=2 KV_ACTOR_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;

  // The leader (from the line where the pad controls it): still until the pad is pressed after vblank 60, then
  // +x three units a vblank along z = 0, until the end wall comes within its reach; then at rest for good.
  const std::vector<kv::test::LeaderSample> track = kv::test::ReadLeaderTrack(r.output);
  ASSERT_GT(track.size(), 200u) << r.output.substr(0, 4000);
  constexpr long kPadFrom = kPadVblank + 1;  // the pad read at vblank 60 moves the next frame
  long rest = -1;
  for (const kv::test::LeaderSample& t : track) {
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

// A frame captured over the tracker test's background, with one sprite standing where the view projects it to
// the screen's centre: an 8 x 8 cel anchored at its bottom centre, its top row transparent, red on the left half
// and green on the right. The sprite goes through the scaled cache, resampled with the computed weights (the
// fixture's field image has no weight table): its opaque texels cover the 8 x 7 pixels above and around the
// centre but for the last one, whose right neighbour lies past the cel's end (the pack's end, index 0), which
// makes a resampled pixel transparent. They are dithered as every modulated quad of the field; every other pixel
// is the background as the tracker's reader renders it.
TEST_F(FieldWorldRun, CapturedFrameShowsTheSpriteAtItsProjectionOverTheBackground) {
  const bg_test::TrackerScene scene = bg_test::tracker_scene();
  kv::test::MapEntryBuilder map;
  map.background(scene.bg);
  for (const kv::test::TexturePage& page : scene.pages) map.texture(page);
  for (const kv::test::ColourTableRecord& table : scene.tables) map.palette(table);
  kv::test::ApplyActorView(map, kv::test::ActorViewSpec{});
  // The default colour at 1.0; the byte after it is the background's first clear-colour byte.
  map.header_u16(kDefaultColour, 0x8080).header_u16(kDefaultColour + 2, 0x80 | scene.bg.colour[0] << 8);

  SpriteSetSpec set = kv::test::SimpleSpriteSet(kSprite, 0, 63, {static_cast<std::uint8_t>(kPlainPose)});
  std::vector<std::uint16_t> colours(16, 0);
  colours[1] = kRed;
  colours[2] = kGreen;
  set.graphics[0].colours = colours;
  kv::test::SpriteCelSpec cel;
  cel.width = kCel;
  cel.height = kCel;
  cel.anchor_x = kCel / 2;
  cel.anchor_y = kCel;
  for (int y = 0; y < kCel; ++y) {
    for (int x = 0; x < kCel; ++x) cel.texels.push_back(y == 0 ? 0 : (x < kCel / 2 ? 1 : 2));
  }
  set.graphics[0].cels[0] = cel;
  SpritePackBuilder pack;
  pack.set(set);
  map.sprite_pack(pack.bytes());

  // Drawn at the cel's own size in the map's default colour, without a shadow or a floor under it.
  constexpr std::uint32_t kFlags = actor_flag::kAbsoluteSize;
  ScriptBuilder s;
  s.ext(kFade, {kFadeInFromBlack, 10});
  create_actor(s, kLeaderSlot, 0, -1000, 0);
  s.ext(kSetFlags, {kLeaderSlot, 0, low_half(kFlags), high_half(kFlags)})
      .ext(kSetPose, {kLeaderSlot, kPlainPose})
      .sleep(3000)
      .ret();
  map.script(s);
  const auto cue = write_disc(map);
  // The reference picture of the same map entry.
  const kv::tools::Background reference = reference_background();
  ASSERT_EQ(reference.width, kScreenW);
  ASSERT_EQ(reference.height, kScreenH);

  const std::filesystem::path captures = dir.path() / "captures";
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                            "--frames 80 --map " + std::to_string(kMap) + " --capture " +
                                                ShellQuote(captures.string()) + " --capture-frames 60",
                                            "KV_ACTOR_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::optional<kv::test::DecodedPng> screen = kv::test::ReadCapture(captures, 60);
  ASSERT_TRUE(screen.has_value()) << r.output.substr(0, 4000);
  ASSERT_EQ(screen->width, static_cast<std::uint32_t>(kScreenW));
  ASSERT_EQ(screen->height, static_cast<std::uint32_t>(kScreenH - kCropTop - kCropBottom));

  // The capture's pixels and the tracker's are both 0xAABBGGRR.
  int differ = 0;
  for (int y = kCropTop; y < kScreenH - kCropBottom; ++y) {
    for (int x = 0; x < kScreenW; ++x) {
      std::uint32_t expected = reference.pixels[static_cast<std::size_t>(y * kScreenW + x)];
      const int cx = x - (kCentreX - kCel / 2);
      const int cy = y - (kCentreY - kCel);
      const bool last_texel = cx == kCel - 1 && cy == kCel - 1;
      if (cx >= 0 && cx < kCel && cy >= 1 && cy < kCel && !last_texel) {
        expected = bg_test::widen_pixel(kv::test::DitheredTexel(cx < kCel / 2 ? kRed : kGreen, x, y));
      }
      const std::uint32_t got = screen->pixels[static_cast<std::size_t>((y - kCropTop) * kScreenW + x)];
      if (got != expected && differ++ < 8) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": captured " << std::hex << got << " expected " << expected;
      }
    }
  }
  EXPECT_EQ(differ, 0) << r.output.substr(0, 3000);
}

// A background twice the screen's width (ten pieces of a 15-bit page tiling 640 x 240, their texels changing from
// column to column), its left edge at map x -40, with the camera following the leader. The leader stands at the origin,
// whose projection is x 160, until the pad walks it up a corridor to the end wall at x 800, where it rests. The scroll
// keeps the camera target (the leader's screen position) at the screen's centre: scroll x = screen x - (-40) -
// 160, within 0 to 640 - 320, and 0 in y for a background no taller than the screen. The frames captured while
// it stands, before and after the walk, are the tracker's picture of the background from the scroll on.
TEST_F(FieldWorldRun, BackgroundScrollsWithTheLeaderTheCameraFollows) {
  constexpr int kWideW = 640;
  constexpr int kOriginX = -40;
  constexpr int kPieceW = 128;
  constexpr int kPieceH = 120;
  constexpr long kFarWall = 800;
  constexpr long kStill = 50;      // before the pad walks it
  constexpr long kRested = 450;    // long after it stopped at the wall
  constexpr long kPadUntil = 420;  // the pad held up to here
  constexpr long kSteady = 8;      // vblanks before a capture in which the leader's view must not change
  // The view's eye stands 2,000 units before the corridor's line: a unit along x moves 512 / 2000 pixels.
  constexpr long kEyeDepth = 2000;
  constexpr long kProjection = 512;

  kv::test::BackgroundSpec bg;
  bg.width = kWideW;
  bg.height = kScreenH;
  bg.origin_x = kOriginX;
  bg.colour = {8, 16, 24};
  bg.slots[4] = {1, 2};  // 15-bit, page 4 (x 768)
  for (int i = 0; i < 10; ++i) {
    bg.attributes.push_back(
        bg_test::tile(static_cast<std::uint8_t>(12 * i), static_cast<std::uint8_t>(13 * i), kPieceW, kPieceH));
    bg.fixed.push_back(bg_test::piece(static_cast<std::int16_t>(kPieceW * (i % 5)),
                                      static_cast<std::int16_t>(kPieceH * (i / 5)), static_cast<std::uint16_t>(i), 0,
                                      4));
  }
  kv::test::TexturePage page;
  page.page = 4;
  page.size = 2;
  page.words = bg_test::page_words(256, 5, 9, 0x7FFF, 1);
  page.slz_type = 0;

  kv::test::MapEntryBuilder map;
  map.background(bg).texture(page);
  kv::test::ApplyActorView(map, kv::test::ActorViewSpec{});
  map.header_u16(kDefaultColour, 0x8080).header_u16(kDefaultColour + 2, 0x80 | bg.colour[0] << 8);
  WalkDataBuilder()
      .region(WalkDataBuilder::Plane({{{-10000, 0, -10000}, {-10000, 0, 30000}, {30000, 0, -10000}}}))
      .obstacle(WalkDataBuilder::Edge({-100, 0, -70}, {kFarWall + 100, 0, -70}))
      .obstacle(WalkDataBuilder::Edge({-100, 0, 70}, {kFarWall + 100, 0, 70}))
      .obstacle(WalkDataBuilder::Edge({kFarWall, 0, -70}, {kFarWall, 0, 70}))
      .place(map);
  // The leader's cels are all transparent and it has no shadow: only the background is drawn.
  SpriteSetSpec set = WalkingSet();
  set.graphics[0].cels = {kv::test::SolidCel(8, 8, 0), kv::test::SolidCel(8, 8, 0)};
  SpritePackBuilder pack;
  pack.set(set);
  map.sprite_pack(pack.bytes());
  constexpr std::uint32_t kFlags = actor_flag::kFollowsFloor | actor_flag::kSteers;
  ScriptBuilder s;
  s.ext(kFade, {kFadeInFromBlack, 10});
  create_actor(s, kLeaderSlot, 0, 0, 0);
  s.ext(kSetFlags, {kLeaderSlot, 0, low_half(kFlags), high_half(kFlags)})
      .store(ScriptType::kS16, ScriptGlobal(fs::kControlSlot), kLeaderSlot)
      .store(ScriptType::kS16, ScriptGlobal(kCameraSlot), kLeaderSlot)
      .sleep(3000)
      .ret();
  map.script(s);
  const auto cue = write_disc(map);
  const kv::tools::Background reference = reference_background();
  ASSERT_EQ(reference.width, kWideW);
  ASSERT_EQ(reference.height, kScreenH);

  const std::filesystem::path captures = dir.path() / "captures";
  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue,
      "--frames " + std::to_string(kRested + 10) + " --map " + std::to_string(kMap) + " --input " +
          std::to_string(kPadVblank) + ":up," + std::to_string(kPadUntil) + ":none --capture " +
          ShellQuote(captures.string()) + " --capture-frames " + std::to_string(kStill) + "," + std::to_string(kRested),
      "KV_TRACE_LEADER=1");
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);

  // The leader's place and screen position at each vblank.
  struct Sample {
    long x = 0;
    long view_x = 0;
    long view_y = 0;
  };
  std::map<long, Sample> track;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[leader] ", 0) != 0) continue;
    const std::size_t view = line.find(" view ");
    ASSERT_NE(view, std::string::npos) << line;
    const std::vector<long> head = kv::test::TraceNumbers(line.substr(0, view));
    const std::vector<long> seen = kv::test::TraceNumbers(line.substr(view, line.find(" control ") - view));
    ASSERT_EQ(head.size(), 6u) << line;  // vblank, map, state, x, y, z
    ASSERT_EQ(seen.size(), 2u) << line;
    track[head[0]] = Sample{head[3], seen[0], seen[1]};
  }

  std::vector<int> scrolls;
  for (const long vblank : {kStill, kRested}) {
    SCOPED_TRACE(testing::Message() << "vblank " << vblank);
    ASSERT_TRUE(track.count(vblank) != 0) << r.output.substr(0, 4000);
    const Sample at = track[vblank];
    for (long v = vblank - kSteady; v < vblank; ++v) {
      ASSERT_TRUE(track.count(v) != 0);
      EXPECT_EQ(track[v].view_x, at.view_x) << "the leader still moves at vblank " << v;
    }
    // The screen position is the projection of the leader's place.
    EXPECT_NEAR(at.view_x, kCentreX + at.x * kProjection / kEyeDepth, 1);
    const int scroll = std::clamp(static_cast<int>(at.view_x) - kOriginX - kScreenW / 2, 0, kWideW - kScreenW);
    scrolls.push_back(scroll);

    const std::optional<kv::test::DecodedPng> screen =
        kv::test::ReadCapture(captures, static_cast<std::uint64_t>(vblank));
    ASSERT_TRUE(screen.has_value()) << r.output.substr(0, 4000);
    ASSERT_EQ(screen->width, static_cast<std::uint32_t>(kScreenW));
    ASSERT_EQ(screen->height, static_cast<std::uint32_t>(kScreenH - kCropTop - kCropBottom));
    int differ = 0;
    for (int y = kCropTop; y < kScreenH - kCropBottom; ++y) {
      for (int x = 0; x < kScreenW; ++x) {
        const std::uint32_t expected = reference.pixels[static_cast<std::size_t>(y * kWideW + x + scroll)];
        const std::uint32_t got = screen->pixels[static_cast<std::size_t>((y - kCropTop) * kScreenW + x)];
        if (got != expected && differ++ < 8) {
          ADD_FAILURE() << "scroll " << scroll << ", pixel " << x << "," << y << ": captured " << std::hex << got
                        << " expected " << expected;
        }
      }
    }
    EXPECT_EQ(differ, 0);
  }
  // Standing at the origin the scroll is 40; at the wall the leader is some 190 pixels further right.
  EXPECT_EQ(scrolls[0], kCentreX - kOriginX - kScreenW / 2);
  EXPECT_GT(scrolls[1], scrolls[0] + 150);
  EXPECT_LT(scrolls[1], kWideW - kScreenW);
}

}  // namespace
}  // namespace kv::game::field
