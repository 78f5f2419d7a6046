// Tests of the rainbow and ending overlays: the rainbow's edges lighting twelve frames apart and its quads at entry
// 272; the ending's pen, strips and picture per reveal counter, its uploads, its music start and its refusals of
// damaged data; and a whole korvane run on a fixture map where the rainbow fades in and the ending then writes its
// line, fades in its picture and starts its music.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disc/glyphs.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/ending.h"
#include "game/field/fx/rainbow.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/party/party_services.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "psyq/spu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/capture.h"
#include "runtime/host/runtime.h"
#include "tests/game/field/packet_words.h"
#include "tests/game/field/png_pixels.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/gpu_packets.h"
#include "tests/support/image_block_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/sound_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace kv::game::field {
namespace {

using Words = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

std::string hex_words(const Words& words) {
  std::ostringstream out;
  for (const std::uint32_t w : words) out << std::hex << w << ' ';
  return out.str();
}

// ---------------------------------------------------------------------------------------------------------------
// Rainbow

class RainbowTest : public ::testing::Test {
 protected:
  void TearDown() override { rainbow_destroy(); }

  /// Runs frames until the rainbow's update has seen frames = u (u + 1 updates from a new rainbow).
  void run_updates_through(int u) { h.run_frames(u + 1 - rainbow()->frames); }

  kv::test::FieldHarness h;
};

// Edge k + 1 has brightness 2 x frames - 24 (k + 1), within 0 to 104: step 0 lights on frame 13 and is full from
// 64, step 23 (edge 24) from 289 to 340; edge 0 stays black.
TEST_F(RainbowTest, EdgesLightTwelveFramesApartAndAreFullFiftyTwoFramesLater) {
  struct Case {
    int frames;
    int edge;
    std::int32_t brightness;
  };
  const std::vector<Case> cases = {{0, 1, 0},    {12, 1, 0},   {13, 1, 2},     {50, 1, 76},    {50, 2, 52},
                                   {50, 4, 4},   {50, 5, 0},   {63, 1, 102},   {64, 1, 104},   {100, 1, 104},
                                   {288, 24, 0}, {289, 24, 2}, {339, 24, 102}, {340, 24, 104}, {340, 0, 0}};
  rainbow_create();
  ASSERT_NE(rainbow(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frames << ", edge " << c.edge);
    run_updates_through(c.frames);
    EXPECT_EQ(rainbow()->brightness[static_cast<std::size_t>(c.edge)], c.brightness);
    EXPECT_EQ(rainbow()->phases[static_cast<std::size_t>(c.edge > 0 ? c.edge - 1 : 0)], -24 * std::max(c.edge, 1));
  }
}

// Entry 272 holds the draw mode (semi-transparency 1, dithering) first, then the 192 quads, the last linked drawn
// first. The expected words are worked out by hand from the arc's formulas: corner P(r, a) = (210 + cos a x r >> 12,
// 236 + sin a x r >> 12) with the console's quarter-wave values (cos 2660 = -2420, sin 2660 = -3305, ...), edge
// angles 2660, 2702, 2745, ..., 3641, 3684, and each corner colour = band colour x edge brightness >> 8.
TEST_F(RainbowTest, DrawsTheModePacketThenTheArcsQuadsAtEntry272) {
  struct Case {
    int frames;
    int step;
    int band;
    Words words;
  };
  const std::vector<Case> cases = {
      // Step 0 at frame 64: edge 0 black, edge 1 at 104. Band 0 fades from black (outside) to red (252, 60, 60).
      {64, 0, 0, {0x3A000000, 0x0022003E, 0x000000, 0x0019004B, 0x000000, 0x00260041, 0x181866, 0x001D004E}},
      // Band 2 from orange (252, 180, 60) to yellow (252, 252, 60).
      {64, 0, 2, {0x3A000000, 0x002B0044, 0x184966, 0x00220051, 0x000000, 0x00300048, 0x186666, 0x00280055}},
      // Step 1 at frame 100: both edges at 104; band 3 from yellow to green (60, 180, 60).
      {100, 1, 3, {0x3A186666, 0x00280055, 0x186666, 0x00200062, 0x184918, 0x002A0056, 0x184918, 0x00230063}},
      // Step 5 at frame 100: edges at 80 and 56; band 6 from (60, 60, 132) to (68, 60, 132).
      {100, 5, 6, {0x3A291212, 0x0014008E, 0x1C0D0D, 0x0010009C, 0x291215, 0x0015008E, 0x1C0D0E, 0x0011009C}},
      // The last step at frame 340: band 7 fades to black; band 1 from red to orange.
      {340, 23, 7, {0x3A35181B, 0x005B017E, 0x35181B, 0x00670187, 0x000000, 0x005C017C, 0x000000, 0x00680185}},
      {340, 23, 1, {0x3A181866, 0x004E018D, 0x181866, 0x005B0197, 0x184966, 0x00520189, 0x184966, 0x005E0192}},
  };
  rainbow_create();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frames << ", step " << c.step << ", band " << c.band);
    run_updates_through(c.frames);
    const std::vector<Words> packets = entry_packets(kOtSlotRainbow);
    ASSERT_EQ(packets.size(), 1u + 24 * 8);
    EXPECT_EQ(packets[0], (Words{0xE1000220, 0}));
    for (std::size_t p = 1; p < packets.size(); ++p) ASSERT_EQ(packets[p].size(), 8u) << p;
    const std::size_t linked = static_cast<std::size_t>(8 * c.step + c.band);
    EXPECT_EQ(hex_words(packets[packets.size() - 1 - linked]), hex_words(c.words));
  }
}

// A full primitive area ends the update where it runs out: the quads made before it stay linked, and the draw
// mode, which comes after all of them, is not linked.
TEST_F(RainbowTest, AFullPrimitiveAreaEndsTheDrawingWhereItRunsOut) {
  rainbow_create();
  h.run_frames(1);
  FieldRenderContext& render = *field_render_context();
  render.clear_ordering_tables();
  const std::uint64_t cap = std::min<std::uint64_t>(2 * render.prim_limit, FieldRenderBuffer::kPrimAreaBytes);
  const std::uint64_t quad_bytes = (sizeof(psyq::GpuPacketOf<8>) + 7) / 8 * 8;
  render.prim_used = cap - 10 * quad_bytes;  // room for ten quads
  rainbow()->update();
  const std::vector<Words> packets = entry_packets(kOtSlotRainbow);
  ASSERT_EQ(packets.size(), 10u);
  for (const Words& w : packets) EXPECT_EQ(w.size(), 8u);
  // The rainbow still counts its frame.
  EXPECT_EQ(rainbow()->frames, 2);
  // Room for the 192 quads but not the draw mode: the quads without it.
  render.clear_ordering_tables();
  render.prim_used = cap - 192 * quad_bytes;
  rainbow()->update();
  const std::vector<Words> all = entry_packets(kOtSlotRainbow);
  ASSERT_EQ(all.size(), 192u);
  EXPECT_EQ(all.front().size(), 8u);
}

TEST_F(RainbowTest, FrameStepOfTheTickAdvancesTheCountUpToItsCap) {
  rainbow_create();
  field_context().frames_this_tick = 3;
  h.run_frames(2);
  EXPECT_EQ(rainbow()->frames, 6);
  // Brightness of this update comes from the count before it: 2 x 3 - 24 < 0.
  EXPECT_EQ(rainbow()->brightness[1], 0);
  rainbow()->frames = 49999;
  h.run_frames(1);
  EXPECT_EQ(rainbow()->frames, 50002);
  h.run_frames(1);
  EXPECT_EQ(rainbow()->frames, 50002);
  EXPECT_EQ(rainbow()->brightness[24], 104);
}

TEST_F(RainbowTest, CreateReplacesTheRainbowAndDestroyTakesItOffTheScheduler) {
  const auto slots_holding = [](const Task* task) {
    std::vector<int> slots;
    for (int s = 0; s < kTaskSlots; ++s) {
      if (field_task_at(s) == task) slots.push_back(s);
    }
    return slots;
  };
  rainbow_create();
  Rainbow* first = rainbow();
  ASSERT_NE(first, nullptr);
  h.run_frames(20);
  ASSERT_EQ(slots_holding(first).size(), 1u);
  EXPECT_EQ(field_task_priority_at(slots_holding(first)[0]), 1);

  rainbow_create();
  Rainbow* second = rainbow();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->frames, 0) << "a new rainbow starts from its first frame";
  ASSERT_EQ(slots_holding(second).size(), 1u);
  EXPECT_EQ(field_task_priority_at(slots_holding(second)[0]), 1);

  rainbow_destroy();
  EXPECT_EQ(rainbow(), nullptr);
  EXPECT_TRUE(slots_holding(second).empty());
  rainbow_destroy();  // none: nothing happens
  h.run_frames(1);
  EXPECT_TRUE(entry_packets(kOtSlotRainbow).empty());
}

TEST_F(RainbowTest, SpecialCommandZeroMakesItOnlyOnMapsWithItsSection) {
  struct Case {
    const char* name;
    bool section;
  };
  for (const Case& c : {Case{"with section 10", true}, Case{"without", false}}) {
    SCOPED_TRACE(c.name);
    rainbow_destroy();
    runtime::warn_once_reset();
    // Map loading clears the section kinds before it reads a map's sections; a test that loads two maps does too.
    field_map_globals_reset();
    kv::test::MapEntryBuilder map;
    if (c.section) map.marker(10);
    h.load_map_entry(map.bytes(), 5);
    run_special_command(0);
    EXPECT_EQ(rainbow() != nullptr, c.section);
    EXPECT_EQ(runtime::warned_keys().contains("special:special 0 without #3104 at 0x801f9800"), !c.section);
  }
}

TEST(RainbowWithoutRenderContext, CountsItsFramesAndDrawsNothing) {
  kv::test::FieldHarnessOptions options;
  options.render = false;
  kv::test::FieldHarness h(options);
  rainbow_create();
  h.run_frames(70);
  EXPECT_EQ(rainbow()->frames, 70);
  EXPECT_EQ(rainbow()->brightness[1], 104);
  rainbow_destroy();
}

// ---------------------------------------------------------------------------------------------------------------
// Ending: the quads of a frame

/// A text quad: x from x0 to x1, u from u0 to u1 in text row `row` (v 22 row to 22 row +
/// 22), on screen lines 220 to 242, with grey levels at its left and right corners.
EndingQuad text_quad(bool shaded, int x0, int x1, int u0, int u1, int row, int left, int right) {
  EndingQuad q;
  q.shaded = shaded;
  q.x = {x0, x1, x0, x1};
  q.y = {220, 220, 242, 242};
  q.u = {u0, u1, u0, u1};
  q.v = {22 * row, 22 * row, 22 * row + 22, 22 * row + 22};
  q.grey = {left, right, left, right};
  q.clut = 0x7EC0;
  q.tpage = 0x2A;
  return q;
}
EndingQuad pen(int x0, int x1, int u0, int u1, int row, int left = 128, int right = 0) {
  return text_quad(true, x0, x1, u0, u1, row, left, right);
}
EndingQuad strip(int x0, int x1, int u1, int row) { return text_quad(false, x0, x1, 0, u1, row, 128, 128); }
/// A picture quad (x0, y0)-(x1, y1) with u0-u1, v0-v1 at grey o, page 0x12B (15-bit at x 704).
EndingQuad picture(int x0, int y0, int x1, int y1, int u0, int v0, int u1, int v1, int o) {
  EndingQuad q;
  q.x = {x0, x1, x0, x1};
  q.y = {y0, y0, y1, y1};
  q.u = {u0, u1, u0, u1};
  q.v = {v0, v0, v1, v1};
  q.grey = {o, o, o, o};
  q.tpage = 0x12B;
  return q;
}
/// The closing picture's three quads at grey o, the last one reaching x 600 and u 120 (the values passed in).
std::vector<EndingQuad> whole_picture(int o) {
  return {picture(68, 120, 315, 200, 8, 0, 255, 80, o), picture(314, 120, 569, 208, 0, 80, 255, 168, o),
          picture(365, 365, 600, 445, 0, 168, 120, 248, o)};
}

std::string describe(const EndingQuad& q) {
  std::ostringstream out;
  out << (q.shaded ? "shaded" : "flat") << " clut " << q.clut << " page " << q.tpage;
  for (std::size_t c = 0; c < 4; ++c) {
    out << " | " << q.x[c] << "," << q.y[c] << " uv " << q.u[c] << "," << q.v[c] << " grey " << q.grey[c];
  }
  return out.str();
}
std::vector<std::string> describe(const std::vector<EndingQuad>& quads) {
  std::vector<std::string> out;
  for (const EndingQuad& q : quads) out.push_back(describe(q));
  return out;
}

/// The quad's words as the GPU takes them: 0x3E with a colour, position and u/v word per corner (palette in the
/// first u/v word, page in the second), or 0x2E with one colour.
Words pack(const EndingQuad& q) {
  const auto grey = [](int g) { return static_cast<std::uint32_t>(g * 0x010101); };
  const auto xy = [&q](std::size_t c) {
    return static_cast<std::uint32_t>(q.y[c]) << 16 | (static_cast<std::uint32_t>(q.x[c]) & 0xFFFF);
  };
  const auto uv = [&q](std::size_t c) {
    return (static_cast<std::uint32_t>(q.v[c]) & 0xFF) << 8 | (static_cast<std::uint32_t>(q.u[c]) & 0xFF);
  };
  const std::uint32_t clut = static_cast<std::uint32_t>(q.clut) << 16;
  const std::uint32_t page = static_cast<std::uint32_t>(q.tpage) << 16;
  if (q.shaded) {
    return {0x3E000000 | grey(q.grey[0]),
            xy(0),
            uv(0) | clut,
            grey(q.grey[1]),
            xy(1),
            uv(1) | page,
            grey(q.grey[2]),
            xy(2),
            uv(2),
            grey(q.grey[3]),
            xy(3),
            uv(3)};
  }
  return {0x2E000000 | grey(q.grey[0]), xy(0), uv(0) | clut, xy(1), uv(1) | page, xy(2), uv(2), xy(3), uv(3)};
}

// The lines: 0 is 566 pixels from row 0 at x 20, 1 is 367 from row 3 at x 120, 2 is 487 from row 5 at x 55.
TEST(EndingFrameQuads, PenStripsAndPictureFollowTheRevealCounter) {
  struct Case {
    const char* name;
    int index;
    std::int32_t e;
    std::vector<EndingQuad> quads;
  };
  std::vector<Case> cases = {
      {"line 0, first frame: the pen alone", 0, 0, {pen(20, 50, 0, 30, 0)}},
      {"line 0, the pen just before a row's end", 0, 222, {pen(242, 272, 222, 252, 0), strip(20, 242, 222, 0)}},
      // g = 240: k = 15 x 128 / 30 = 64; the next row starts at s = 255 and the pen reaches 270 mod 255 = 15 in it.
      {"line 0, the pen split at a row's end",
       0,
       240,
       {pen(260, 275, 240, 255, 0, 128, 64), pen(275, 290, 0, 15, 1, 64, 0), strip(20, 260, 240, 0)}},
      {"line 1, its last pen position",
       1,
       366,
       {pen(486, 516, 111, 141, 4), strip(120, 375, 255, 3), strip(375, 486, 111, 4)}},
      // g = 231: k = 6 x 128 / 30 = 25; the second part lies past the line's end (s = 510 > 487), as the pen's rule
      // gives it.
      {"line 2, the pen split past the line's end",
       2,
       486,
       {pen(541, 565, 231, 255, 6, 128, 25), pen(565, 797, 0, 232, 7, 25, 0), strip(55, 310, 255, 5),
        strip(310, 541, 231, 6)}},
      {"line 1 written: no pen, two strips at most", 1, 369, {strip(120, 375, 255, 3), strip(375, 487, 112, 4)}},
      {"line 1, 150 past its end: no picture yet", 1, 517, {strip(120, 375, 255, 3), strip(375, 487, 112, 4)}},
  };
  // One more: the picture starts at grey 1 x 128 / 60 = 2.
  Case starts{
      "line 1, 151 past its end: the picture starts", 1, 518, {strip(120, 375, 255, 3), strip(375, 487, 112, 4)}};
  for (const EndingQuad& q : whole_picture(2)) starts.quads.push_back(q);
  cases.push_back(starts);
  Case full{"line 0 long after: three strips and the whole picture",
            0,
            800,
            {strip(20, 275, 255, 0), strip(275, 530, 255, 1), strip(530, 586, 56, 2)}};
  for (const EndingQuad& q : whole_picture(128)) full.quads.push_back(q);
  cases.push_back(full);
  cases.push_back({"no such line", 3, 100, {}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(ending_frame_quads(c.index, c.e, 600, 120)), describe(c.quads));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Ending: the run

constexpr int kTextUnits = 64;  // 256 pixels of 4 bits
constexpr int kTextRows = 22 * 5;
constexpr int kPictureWidth = 256;
constexpr int kPictureHeight = 248;

/// The text image's texel (u, v): colour 1 + (u / 16 + v / 22) mod 15, so each text row and each 16-pixel column
/// group shows its own colour.
int text_texel(int u, int v) { return 1 + (u / 16 + v / 22) % 15; }
/// Palette colour k of the text image: 0 transparent, the others distinct and opaque.
std::uint16_t text_colour(int k) { return k == 0 ? 0 : kv::test::Rgb15(2 * k + 1, 31 - 2 * k, 3 * k); }
std::uint16_t picture_texel(int x, int y) { return kv::test::Rgb15(x / 8 % 32, y / 8 % 32, 12); }

kv::test::ImageBlockSpec text_image() {
  kv::test::ImageBlockSpec image;
  image.header = 0;  // 4-bit
  for (int k = 0; k < 16; ++k) image.colours.push_back(text_colour(k));
  image.width_units = kTextUnits;
  image.height = kTextRows;
  for (int v = 0; v < kTextRows; ++v) {
    for (int w = 0; w < kTextUnits; ++w) {
      std::uint16_t word = 0;
      for (int n = 0; n < 4; ++n) word = static_cast<std::uint16_t>(word | text_texel(4 * w + n, v) << (4 * n));
      image.pixels.push_back(word);
    }
  }
  return image;
}

/// Entry 4336's block: mode, two unused words, width in 16-bit units, height, then `pixel_words` pixel words (the
/// picture's, cut or padded with zero words).
Bytes picture_block(std::uint16_t mode, std::uint16_t width, std::uint16_t height, std::size_t pixel_words) {
  Bytes out;
  const auto put = [&out](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  for (const std::uint16_t v : {mode, std::uint16_t{0x1234}, std::uint16_t{0x5678}, width, height}) put(v);
  for (std::size_t i = 0; i < pixel_words; ++i) {
    const int x = static_cast<int>(i % kPictureWidth);
    const int y = static_cast<int>(i / kPictureWidth);
    put(y < kPictureHeight ? picture_texel(x, y) : 0);
  }
  return out;
}
Bytes picture_entry(const Bytes& block) { return kv::test::BuildSlzBlock(1, block); }
Bytes good_picture_entry() {
  return picture_entry(
      picture_block(2, kPictureWidth, kPictureHeight, static_cast<std::size_t>(kPictureWidth) * kPictureHeight));
}

/// The closing music: one instrument whose looped sample holds a loud constant, and a song whose one track plays
/// two long notes on it.
Bytes closing_song() {
  kv::test::SeqTrackSpec track;
  track.patterns = {{0x83, 0, 1, 0, 60, 250, 250, 127, 62, 250, 250, 127, 0x80}};
  return kv::test::BuildSequence(0x4E44, 80, {track});
}
Bytes closing_music_entry() {
  kv::test::InstrumentSpec instrument;
  instrument.id = 1;
  instrument.adsr1 = 0x000F;
  instrument.zones.push_back(kv::test::ZoneSpec{});
  const Bytes samples = kv::test::BuildAdpcmBlock(0, 0, 7, std::vector<int>(28, 7));
  return kv::test::BuildMusicEntry(kv::test::BuildBank(0, {instrument}, samples), closing_song());
}

/// The three ending entries as the fixture discs hold them.
std::map<std::uint32_t, Bytes> ending_entries() {
  return {{static_cast<std::uint32_t>(kEndingTextEntry), kv::test::BuildImageBlockEntry({text_image()})},
          {static_cast<std::uint32_t>(kEndingPictureEntry), good_picture_entry()},
          {static_cast<std::uint32_t>(kEndingMusicEntry), closing_music_entry()}};
}

std::uint16_t vram_at(int x, int y) {
  return psyq::gpu_state().vram[static_cast<std::size_t>(y) * psyq::kVramWidth + static_cast<std::size_t>(x)];
}

/// A field with a sound driver and a disc whose archive holds `entries`.
class EndingRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_.fill_sound_tables();
    psyq::set_boot_data_resolver(boot_.resolver());
    psyq::snd_init(h_.game().sound);
  }
  void TearDown() override {
    psyq::snd_shutdown(h_.game().sound);
    h_.game().sound.sequence = {};
    h_.game().sound.song = {};
    h_.game().loader.archive = nullptr;
    psyq::set_boot_data_resolver(nullptr);
    psyq::spu_library_reset();
    psyq::spu_reset();
  }

  void use_disc(std::map<std::uint32_t, Bytes> entries) {
    kv::test::DiscRecipe recipe;
    recipe.entries = std::move(entries);
    disc_ = kv::test::OpenBuiltDisc(recipe);
    ASSERT_TRUE(disc_->archive_open);
    h_.game().loader.archive = &disc_->archive;
  }

  /// Runs the ending of line `index` until the quit request of the frame limit: the loop builds frames 0 to
  /// `frames`, each reading e = 3 x its number, and the limit stops it at the first vblank wait of the last.
  void run_frames_of_ending(int index, int frames) {
    runtime::Runtime& rt = runtime::runtime_instance();
    rt.frame_limit = rt.vblank_count + 2 * static_cast<std::uint64_t>(frames) + 1;
    EXPECT_THROW(run_ending(index), runtime::QuitRequested);
    rt.frame_limit = 0;
  }

  bool music_playing_from_buffer() {
    const psyq::SoundDriver& d = h_.game().sound;
    return !ending_music_buffer().empty() && d.sequence.data() == ending_music_buffer().data();
  }

  kv::test::FieldHarness h_;
  kv::test::FakeBootImage boot_;
  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

TEST_F(EndingRunTest, RefusesALineOutsideItsTablesWithOneReport) {
  for (const int index : {-1, 3, 100}) {
    SCOPED_TRACE(index);
    // Each index starts with no report made, so each must make its own; asked twice, it reports once.
    runtime::warn_once_reset();
    const kv::test::LogCapture log;
    runtime::Runtime& rt = runtime::runtime_instance();
    const std::uint64_t before = rt.vblank_count;
    // Should the ending run after all, the limit ends it at its first wait instead of hanging the test.
    rt.frame_limit = before + 1;
    EXPECT_NO_THROW(run_ending(index));
    EXPECT_NO_THROW(run_ending(index));
    rt.frame_limit = 0;
    EXPECT_EQ(rt.vblank_count, before);
    EXPECT_FALSE(psyq::display_enabled());
    EXPECT_TRUE(runtime::warned_keys().contains("ending:index"));
    const std::string line = "closing line " + std::to_string(index) + " does not exist";
    EXPECT_EQ(kv::test::CountOf(log.text(), line), 1) << log.text();
  }
}

// Line 1 (367 pixels): frame 205 reads e = 615, not yet past 367 + 250, and the music has not started; frame 206
// (e = 618) starts it from the music buffer, which holds the unpacked sequence followed by zeros.
TEST_F(EndingRunTest, UploadsItsImagesDrawsTheFrameAndStartsTheMusicPastTheLinesEnd) {
  use_disc(ending_entries());
  struct Case {
    int frames;
    bool music;
  };
  for (const Case& c : {Case{205, false}, Case{206, true}}) {
    SCOPED_TRACE(c.frames);
    h_.game().sound.sequence = {};
    run_frames_of_ending(1, c.frames);
    EXPECT_EQ(music_playing_from_buffer(), c.music);

    // The frame's packets at entry 2094 are those of e = 3 x frames (drawn in the reverse of their linking).
    const disc::LanguageUiTable& layout = disc::language_sprite_table(disc::release_language());
    Words expected;
    std::vector<Words> linked;
    for (const EndingQuad& q : ending_frame_quads(1, 3 * c.frames, layout.fields[59], layout.fields[60])) {
      linked.push_back(pack(q));
    }
    std::vector<Words> drawn = entry_packets(kOtSlotEnding);
    std::reverse(drawn.begin(), drawn.end());
    ASSERT_EQ(drawn.size(), 5u) << "two strips and three picture quads";
    EXPECT_EQ(drawn, linked);
    // Each picture quad is full (o = 128 from e = 367 + 210), its last one from the language table's entries.
    EXPECT_EQ(drawn[4], pack(picture(365, 365, layout.fields[59], 445, 0, 168, layout.fields[60], 248, 128)));
  }

  // The screen: 640 x 480 interlaced, shown.
  const psyq::GpuState& gpu = psyq::gpu_state();
  EXPECT_EQ(gpu.disp_x, 0);
  EXPECT_EQ(gpu.disp_y, 0);
  EXPECT_EQ(gpu.disp_w, 640);
  EXPECT_EQ(gpu.disp_h, 480);
  EXPECT_EQ(gpu.visible_h, 480);
  EXPECT_TRUE(psyq::display_enabled());
  // The text image at (640, 0) and its palette at (0, 507); the picture at (704, 0).
  const kv::test::ImageBlockSpec image = text_image();
  for (int v : {0, 66, 109}) {
    for (int w : {0, 17, 63}) {
      EXPECT_EQ(vram_at(640 + w, v), image.pixels[static_cast<std::size_t>(v * kTextUnits + w)]) << w << "," << v;
    }
  }
  for (int k = 0; k < 16; ++k) EXPECT_EQ(vram_at(k, 507), text_colour(k)) << k;
  for (int y : {0, 100, 247}) {
    for (int x : {0, 129, 255}) EXPECT_EQ(vram_at(704 + x, y), picture_texel(x, y)) << x << "," << y;
  }
  // The music buffer: 16 KiB, the sequence first.
  const Bytes song = closing_song();
  ASSERT_EQ(ending_music_buffer().size(), kEndingMusicBytes);
  EXPECT_TRUE(std::equal(song.begin(), song.end(), ending_music_buffer().begin()));
  EXPECT_TRUE(std::all_of(ending_music_buffer().begin() + static_cast<std::ptrdiff_t>(song.size()),
                          ending_music_buffer().end(), [](std::uint8_t b) { return b == 0; }));
}

// Whatever the entries claim is checked against what they hold: a damaged part is left out with one report, and
// the ending still runs until the quit request.
TEST_F(EndingRunTest, DamagedEntriesAreLeftOutWithOneReportEach) {
  Bytes text_long_palette = kv::test::BuildImageBlock(text_image());
  text_long_palette[2] = 0xFF;  // 65,535 palette words
  text_long_palette[3] = 0xFF;
  kv::test::ImageBlockSpec short_rows = text_image();
  short_rows.height = 1000;  // more rows than the pixel words hold
  Bytes music_far_bank = closing_music_entry();
  music_far_bank[0] = 0xF0;  // the bank offset past the entry
  music_far_bank[1] = 0xFF;
  music_far_bank[2] = 0x00;
  Bytes music_no_sequence = closing_music_entry();
  std::fill(music_no_sequence.begin() + 4, music_no_sequence.begin() + 20, std::uint8_t{0xEE});  // no SLZ header

  struct Case {
    const char* name;
    std::uint32_t entry;
    std::optional<Bytes> bytes;  // nothing: the entry is left off the disc
    const char* report;
  };
  const std::vector<Case> cases = {
      {"text palette longer than its block", 4335, kv::test::BuildSlzBlock(1, text_long_palette), "ending:text"},
      {"text rows past its block", 4335, kv::test::BuildImageBlockEntry({short_rows}), "ending:text"},
      {"text entry missing", 4335, std::nullopt, "ending:text"},
      {"picture shorter than its header", 4336, picture_entry(Bytes(9, 1)), "ending:picture"},
      {"picture rows past its block", 4336, picture_entry(picture_block(2, kPictureWidth, 300, 1000)),
       "ending:picture"},
      {"picture entry missing", 4336, std::nullopt, "ending:picture"},
      {"bank offset past the music entry", 2675, music_far_bank, "ending:bank"},
      {"music sequence that does not unpack", 2675, music_no_sequence, "ending:music"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::warn_once_reset();
    const psyq::GpuRect images{640, 0, 384, 512};
    psyq::fill_vram_rect(&images, 0, 0, 0);
    std::map<std::uint32_t, Bytes> entries = ending_entries();
    entries.erase(c.entry);
    if (c.bytes) entries[c.entry] = *c.bytes;
    use_disc(entries);
    h_.game().sound.sequence = {};
    // Past the music's start (frame 206 of line 1).
    run_frames_of_ending(1, 206);
    const std::set<std::string> keys = runtime::warned_keys();
    EXPECT_TRUE(keys.contains(c.report));
    for (const char* other : {"ending:text", "ending:picture", "ending:bank", "ending:music"}) {
      if (std::string(other) != c.report) {
        EXPECT_FALSE(keys.contains(other)) << other;
      }
    }
    const bool text_loaded = vram_at(640, 0) != 0;
    const bool picture_loaded = vram_at(704, 0) != 0;
    EXPECT_EQ(text_loaded, c.entry != 4335);
    EXPECT_EQ(picture_loaded, c.entry != 4336);
    EXPECT_EQ(music_playing_from_buffer(), std::string(c.report) != "ending:music");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Whole-program run

/// The vblank of "[trace] NAME at vblank N", or -1.
long trace_vblank(const std::string& output, const std::string& name) {
  const std::string tag = "[trace] " + name + " at vblank ";
  const std::size_t at = output.find(tag);
  return at == std::string::npos ? -1 : std::strtol(output.c_str() + at + tag.size(), nullptr, 10);
}

int red(std::uint32_t p) { return static_cast<int>(p & 0xFF); }
int green(std::uint32_t p) { return static_cast<int>(p >> 8 & 0xFF); }
int blue(std::uint32_t p) { return static_cast<int>(p >> 16 & 0xFF); }

// The map carries sections 10 and 12. Its script fades the screen in, waits for the fade, starts the rainbow
// (special command 0), waits 150 frames and starts the ending of line 1 (page 0xFE operation 0x40). A first run finds
// the vblanks of the rainbow's first update (N) and of the ending (T); the second captures:
// - the rainbow: a field frame shows the drawing of two frames before, so capture N + 2 + u shows update u. At
//   u = 8 no edge is lit; at u = 40 step 1 is half lit (edges 1 and 2 at 56 and 32); at u = 100 it is full (104),
//   and its band 2 at radius 235 (pixel 90, 33) shows orange to yellow x 104 / 256: about (102, 90, 24).
// - the ending: each loop frame i draws e = 3 i and waits two vblanks, so capture T + 1 + 2 i shows e = 3 i. At
//   i = 100 (e = 300) the line is shown from x 120 to 420 (row 3 for its first 255 pixels, then row 4) and the
//   rest of the screen is black; at i = 200 (e = 600 > 367 + 210) the picture is full.
// - the music: frame 206 (e = 618 > 617) starts it; the WAV dump is silent before that frame's vblank.
TEST(RainbowEndingRun, RainbowFadesInThenTheEndingWritesItsLineShowsItsPictureAndStartsItsMusic) {
  kv::test::TempDir dir;
  kv::test::FieldDiscOptions options;
  constexpr int kMap = 5;
  kv::test::ScriptBuilder s;
  s.ext(0x7C, {kFadeInFromBlack, 10}).sleep(20).ext(0xA8, {0}).sleep(150);
  s.page(kv::test::ScriptBuilder::kPageFe, 0x40, {1});
  s.sleep(3000).ret();
  kv::test::MapEntryBuilder map;
  map.marker(10).marker(12).script(s);
  options.maps[kMap] = map.bytes();
  for (auto& [entry, bytes] : ending_entries()) options.entries[entry] = bytes;
  const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;

  const auto first =
      kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 600 --map " + std::to_string(kMap), "KV_TRACE=1");
  ASSERT_EQ(first.exit_code, 0) << first.output.substr(0, 4000);
  const long n = trace_vblank(first.output, "rainbow_first_update");
  const long t = trace_vblank(first.output, "the_end");
  ASSERT_GT(n, 0) << first.output.substr(0, 4000);
  ASSERT_GT(t, n + 100) << first.output.substr(0, 4000);

  const std::vector<long> rainbow_frames = {n + 2 + 8, n + 2 + 40, n + 2 + 100};
  const long line_frame = t + 1 + 2 * 100;
  const long fading_frame = t + 1 + 2 * 183;  // e = 549: o = 32 x 128 / 60 = 68
  const long picture_frame = t + 1 + 2 * 200;
  const long music_frame = t + 2 * 206;
  const long last = t + 2 * 240;
  std::string frames;
  for (const long f :
       {rainbow_frames[0], rainbow_frames[1], rainbow_frames[2], line_frame, fading_frame, picture_frame}) {
    frames += (frames.empty() ? "" : ",") + std::to_string(f);
  }
  const std::filesystem::path captures = dir.path() / "captures";
  const std::filesystem::path wav = dir.path() / "ending.wav";
  const auto r =
      kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                 "--frames " + std::to_string(last) + " --map " + std::to_string(kMap) + " --capture " +
                                     kv::test::ShellQuote(captures.string()) + " --capture-frames " + frames,
                                 "KV_TRACE=1 KV_AUDIO_WAV=" + kv::test::ShellQuote(wav.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);
  EXPECT_EQ(trace_vblank(r.output, "the_end"), t);
  EXPECT_NE(r.output.find("stopped after " + std::to_string(last) + " vblanks"), std::string::npos)
      << r.output.substr(0, 4000);

  // The rainbow fades in over the field's black.
  std::vector<std::uint32_t> arc;
  for (const long f : rainbow_frames) {
    const std::optional<kv::test::DecodedPng> shot = kv::test::ReadCapture(captures, static_cast<std::uint64_t>(f));
    ASSERT_TRUE(shot.has_value()) << "vblank " << f;
    arc.push_back(pixel(*shot, 90, 33));
  }
  EXPECT_EQ(arc[0] & 0xFFFFFF, 0u) << std::hex << arc[0];
  EXPECT_GT(red(arc[1]), 16) << std::hex << arc[1];
  EXPECT_LT(red(arc[1]), 80) << std::hex << arc[1];
  EXPECT_NEAR(red(arc[2]), 102, 10) << std::hex << arc[2];
  EXPECT_NEAR(green(arc[2]), 90, 16) << std::hex << arc[2];
  EXPECT_NEAR(blue(arc[2]), 24, 10) << std::hex << arc[2];

  // The ending's screen at e = 300: the line's first 300 pixels, the pen after them, black elsewhere.
  const std::optional<kv::test::DecodedPng> line =
      kv::test::ReadCapture(captures, static_cast<std::uint64_t>(line_frame));
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(line->width, 640u);
  ASSERT_EQ(line->height, 480u);
  int differ = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const int p = x - 120;
      std::optional<std::uint16_t> expected = std::uint16_t{0};
      const bool on_line = y >= 220 && y < 242;
      if (on_line && p >= 0 && p < 300) {
        const int row = 3 + p / 255;
        expected = kv::test::DitheredTexel(text_colour(text_texel(p % 255, 22 * row + (y - 220))), x, y);
      } else if (on_line && p >= 300 && p <= 331) {
        expected.reset();  // the pen's fading edge
      }
      if (!expected) continue;
      const std::uint32_t got = pixel(*line, x, y);
      if (got != kv::test::Rgba15(*expected) && differ++ < 8) {
        ADD_FAILURE() << "e = 300, pixel " << x << "," << y << ": captured " << std::hex << got << " expected "
                      << kv::test::Rgba15(*expected);
      }
    }
  }
  EXPECT_EQ(differ, 0);

  // At e = 600 the picture's first two parts are there at full brightness (the seam at x 314 left out).
  const std::optional<kv::test::DecodedPng> shown =
      kv::test::ReadCapture(captures, static_cast<std::uint64_t>(picture_frame));
  ASSERT_TRUE(shown.has_value());
  differ = 0;
  for (int y = 120; y < 208; ++y) {
    for (int x = 68; x < 569; ++x) {
      std::optional<std::uint16_t> texel;
      if (x < 314 && y < 200) texel = picture_texel(x - 68 + 8, y - 120);
      if (x > 314) texel = picture_texel(x - 314, y - 120 + 80);
      if (!texel) continue;
      const std::uint32_t expected = kv::test::Rgba15(kv::test::DitheredTexel(*texel, x, y));
      const std::uint32_t got = pixel(*shown, x, y);
      if (got != expected && differ++ < 8) {
        ADD_FAILURE() << "e = 600, pixel " << x << "," << y << ": captured " << std::hex << got << " expected "
                      << expected;
      }
    }
  }
  EXPECT_EQ(differ, 0);
  EXPECT_NE(pixel(*shown, 400, 400) & 0xFFFFFF, 0u) << "the picture's third part";

  // Halfway through its fade the picture is there at about half brightness: texel (248, 10) has red 31, which
  // grey 68 draws at about 16 of 31.
  const std::optional<kv::test::DecodedPng> fading =
      kv::test::ReadCapture(captures, static_cast<std::uint64_t>(fading_frame));
  ASSERT_TRUE(fading.has_value());
  EXPECT_GE(red(pixel(*shown, 308, 130)), 239);  // 30 or 31 after the dither
  EXPECT_NEAR(red(pixel(*fading, 308, 130)), 132, 24) << std::hex << pixel(*fading, 308, 130);

  // The music: silent up to the vblank before the frame that starts it, sounding before the run ends.
  std::ifstream in(wav, std::ios::binary);
  const Bytes dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(dump.size(), 44u);
  const std::size_t frames_total = (dump.size() - 44) / 4;
  const auto sample_frame_of = [frames_total, last](long vblank) {
    return static_cast<std::size_t>(static_cast<double>(frames_total) * static_cast<double>(vblank) /
                                    static_cast<double>(last));
  };
  const std::size_t quiet_until = sample_frame_of(music_frame - 1);
  std::size_t first_sound = frames_total;
  for (std::size_t i = 0; i < frames_total; ++i) {
    const std::size_t at = 44 + 4 * i;
    if ((dump[at] | dump[at + 1] | dump[at + 2] | dump[at + 3]) != 0) {
      first_sound = i;
      break;
    }
  }
  EXPECT_GE(first_sound, quiet_until) << "music before its frame";
  // Its notes fade in from silence, over some 15 vblanks with this fixture.
  EXPECT_LT(first_sound, sample_frame_of(music_frame + 40)) << "no music soon after its frame";
}

}  // namespace
}  // namespace kv::game::field
