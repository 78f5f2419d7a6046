// Tests of the field movie overlay: the software compositor's quad cases, the copy of a movie frame to the
// field's screen, the framed picture's packets, movies started by the service and stepped by the loop
// (full-screen and framed, the skip flag), sequences from cue lists, the preload budget, the scene renderer
// while a movie plays, and whole korvane runs of the three ways.
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/resident_entries.h"
#include "game/field/fx/field_movie.h"
#include "game/field/fx/fx_pool.h"
#include "game/field/fx/scene_renderer.h"
#include "game/field/script/script_vm.h"
#include "game/field/world/actor_system.h"
#include "game/title/movie.h"
#include "psyq/gpu_library.h"
#include "runtime/host/game_context.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/packet_words.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/sprite_pack_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title/credits_builder.h"
#include "tests/support/title/str_movie_builder.h"

namespace kv::game::field {
namespace {

using kv::test::Colour15;
using kv::test::FieldHarness;
using kv::test::ScriptArg;
using kv::test::ScriptBuilder;

// ---- Video-memory helpers ----

// The full-screen movie's frame: 24-bit pixels from unit 544 of rows 0-239.
constexpr int kFrameX = 544;
constexpr int kFrameY = 0;

// The unit at (x, y), wrapped into video memory, for writing.
std::uint16_t& vram_ref(int x, int y) {
  return psyq::gpu_state().vram[static_cast<std::size_t>(y & 511) * 1024 + static_cast<std::size_t>(x & 1023)];
}

/// Byte `n` of video-memory row `y` (little-endian units).
std::uint8_t vram_byte(int n, int y) { return static_cast<std::uint8_t>(vram_ref(n / 2, y) >> (8 * (n & 1))); }
void set_vram_byte(int n, int y, std::uint8_t v) {
  std::uint16_t& unit = vram_ref(n / 2, y);
  unit = static_cast<std::uint16_t>((n & 1) != 0 ? (unit & 0x00FF) | (v << 8) : (unit & 0xFF00) | v);
}

struct Px {
  int r = 0, g = 0, b = 0;
  bool operator==(const Px&) const = default;
};

Px frame_px(int x, int y) {
  const int at = 2 * kFrameX + 3 * x;
  return Px{vram_byte(at, kFrameY + y), vram_byte(at + 1, kFrameY + y), vram_byte(at + 2, kFrameY + y)};
}
void fill_frame(Px c) {
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int at = 2 * kFrameX + 3 * x;
      set_vram_byte(at, y, static_cast<std::uint8_t>(c.r));
      set_vram_byte(at + 1, y, static_cast<std::uint8_t>(c.g));
      set_vram_byte(at + 2, y, static_cast<std::uint8_t>(c.b));
    }
  }
}

/// The 8-bit channels the compositor gives a texel, written out from the recipe: R = (t x 8) & 0xF0,
/// G = (t >> 2) & 0xF7, B = (t >> 7) & 0xF7.
Px texel_px(std::uint16_t t) {
  return Px{static_cast<int>((t * 8u) & 0xF0u), static_cast<int>((t >> 2) & 0xF7u), static_cast<int>((t >> 7) & 0xF7u)};
}

std::uint32_t uv(int u, int v, std::uint32_t high = 0) {
  return (high << 16) | (static_cast<std::uint32_t>(v) << 8) | static_cast<std::uint32_t>(u);
}

/// A textured quad's nine words: corners (x0, y0) top-left .. (x3, y3) bottom-right in draw order.
std::array<std::uint32_t, 9> quad(std::uint32_t cmd_colour, std::array<int, 4> xs, std::array<int, 4> ys,
                                  std::array<int, 4> us, std::array<int, 4> vs, std::uint32_t clut,
                                  std::uint32_t page) {
  return {cmd_colour,       xy(xs[0], ys[0]), uv(us[0], vs[0], clut), xy(xs[1], ys[1]), uv(us[1], vs[1], page),
          xy(xs[2], ys[2]), uv(us[2], vs[2]), xy(xs[3], ys[3]),       uv(us[3], vs[3])};
}

/// A rectangle quad from (x, y) of w x h with texture (u, v) of tw x th.
std::array<std::uint32_t, 9> rect_quad(std::uint32_t cmd_colour, int x, int y, int w, int h, int u, int v, int tw,
                                       int th, std::uint32_t clut, std::uint32_t page) {
  return quad(cmd_colour, {x, x + w, x, x + w}, {y, y, y + h, y + h}, {u, u + tw, u, u + tw}, {v, v, v + th, v + th},
              clut, page);
}

class MovieCompositor : public ::testing::Test {
 protected:
  void SetUp() override { psyq::gpu_state_reset(); }
  void TearDown() override { psyq::gpu_state_reset(); }
};

// 15-bit page at x 640 (index 10), y 0: depth 2 (0x100), blend mode m in bits 5-6.
constexpr std::uint32_t page15(int mode) { return 0x100u | (static_cast<std::uint32_t>(mode) << 5) | 0xAu; }

// A glyph of 8 x 8 texels drawn at 8 x 8 from a 15-bit page with blend mode 1 adds its channels to the frame,
// saturating at 255; a transparent texel (0) leaves its pixel; pixels beside the quad stay as they were.
TEST_F(MovieCompositor, GlyphInBlendModeOneAddsAndSaturates) {
  const Px back{10, 100, 200};
  fill_frame(back);
  const std::uint16_t t = Colour15(31, 16, 8);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) vram_ref(640 + u, v) = t;
  vram_ref(640 + 3, 3) = 0;
  const auto words = rect_quad(0x2F808080u, 20, 30, 8, 8, 0, 0, 8, 8, 0, page15(1));
  EXPECT_EQ(movie_composite_quad(words, kFrameX, kFrameY), 64);
  // t's channels are (240, 135, 68): added to (10, 100, 200) they give (250, 235, 255 from 268).
  EXPECT_EQ(texel_px(t), (Px{240, 135, 68}));
  EXPECT_EQ(frame_px(20, 30), (Px{250, 235, 255}));
  EXPECT_EQ(frame_px(27, 37), (Px{250, 235, 255}));
  EXPECT_EQ(frame_px(23, 33), back);
  EXPECT_EQ(frame_px(19, 30), back);
  EXPECT_EQ(frame_px(28, 30), back);
  EXPECT_EQ(frame_px(20, 38), back);
}

// The 15-bit cases of one texel over the frame colour (100, 50, 20), by command and blend mode; texel channels
// (240, 135, 68), packet colour (64, 128, 255).
TEST_F(MovieCompositor, SameSizeModesFollowTheRecipe) {
  struct Case {
    const char* name;
    std::uint32_t cmd;
    int mode;
    Px want;
  };
  const Px back{100, 50, 20};
  const Case cases[] = {
      {"opaque raw", 0x2D, 0, Px{240, 135, 68}},
      // min(255, c x k >> 7) with bit 3 cleared: 120 -> 112, 135, 135.
      {"opaque modulated", 0x2C, 0, Px{112, 135, 135}},
      {"mode 0 raw", 0x2F, 0, Px{(100 + 240) >> 1, (50 + 135) >> 1, (20 + 68) >> 1}},
      {"mode 0 modulated", 0x2E, 0, Px{(120 + 100) >> 1, (135 + 50) >> 1, (135 + 20) >> 1}},
      {"mode 1 modulated", 0x2E, 1, Px{220, 185, 155}},
      {"mode 2 leaves it", 0x2F, 2, back},
      {"mode 3 leaves it", 0x2F, 3, back},
  };
  for (const Case& c : cases) {
    fill_frame(back);
    vram_ref(640, 0) = Colour15(31, 16, 8);
    const std::uint32_t colour = 64u | (128u << 8) | (255u << 16);
    const auto words = rect_quad((c.cmd << 24) | colour, 5, 6, 1, 1, 0, 0, 1, 1, 0, page15(c.mode));
    EXPECT_EQ(movie_composite_quad(words, kFrameX, kFrameY), 1) << c.name;
    EXPECT_EQ(frame_px(5, 6), c.want) << c.name;
  }
}

// A 4-bit texture of 4 x 2 texels drawn at 8 x 4 copies every texel into a 2 x 2 block through the palette
// (column (tw x k) / W), opaque and without modulation; palette entry 0 is transparent.
TEST_F(MovieCompositor, FourBitAtTwiceItsSizeCopiesTexelsIntoBlocks) {
  const Px back{7, 7, 7};
  fill_frame(back);
  // Page 4-bit (depth 0) at x 640, texels row 0: 1 2 3 0, row 1: 5 6 7 8; palette at (0, 480).
  vram_ref(640, 0) = 0x0321;
  vram_ref(640, 1) = 0x8765;
  std::array<std::uint16_t, 16> pal{};
  for (int i = 1; i < 16; ++i) pal[static_cast<std::size_t>(i)] = Colour15(2 * i, 3 * i, i);
  for (int i = 0; i < 16; ++i) vram_ref(i, 480) = pal[static_cast<std::size_t>(i)];
  const std::uint32_t clut = 480u << 6;
  const auto words = rect_quad(0x2D808080u, 40, 50, 8, 4, 0, 0, 4, 2, clut, 0xAu);
  EXPECT_EQ(movie_composite_quad(words, kFrameX, kFrameY), 32);
  const int texels[2][4] = {{1, 2, 3, 0}, {5, 6, 7, 8}};
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 8; ++k) {
      const int index = texels[r / 2][k / 2];
      const Px want = index == 0 ? back : texel_px(pal[static_cast<std::size_t>(index)]);
      EXPECT_EQ(frame_px(40 + k, 50 + r), want) << k << "," << r;
    }
  }
}

// A scaled 4-bit quad whose texture starts inside a unit (u 3) samples columns that run into the next unit:
// they are read from there (the console reads (tw + 3) / 4 units from the first and runs past them).
TEST_F(MovieCompositor, ScaledFourBitReadsPastItsFirstUnit) {
  fill_frame(Px{0, 0, 0});
  vram_ref(640, 0) = 0x1000;  // texel 3 = 1
  vram_ref(641, 0) = 0x0432;  // texels 4, 5, 6 = 2, 3, 4
  for (int i = 0; i < 16; ++i) vram_ref(i, 480) = Colour15(i, 0, 0);
  const auto words = rect_quad(0x2D808080u, 0, 0, 8, 2, 3, 0, 4, 1, 480u << 6, 0xAu);
  EXPECT_EQ(movie_composite_quad(words, kFrameX, kFrameY), 16);
  // Column k takes texel (4 k) / 8 + 3.
  const int want[8] = {1, 1, 2, 2, 3, 3, 4, 4};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(frame_px(k, 1), texel_px(Colour15(want[k], 0, 0))) << k;
}

// A quad reaching x = 330 writes back only its columns up to 319 and only rows 0 to 223: nothing past the
// frame's right edge (video memory there would wrap to unit 0) and nothing on rows 224 and below.
TEST_F(MovieCompositor, QuadPastTheRightEdgeKeepsToTheScreen) {
  const Px back{1, 2, 3};
  fill_frame(back);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 24; ++u) vram_ref(640 + u, v) = Colour15(31, 31, 31);
  const auto words = rect_quad(0x2D808080u, 306, 220, 24, 8, 0, 0, 24, 8, 0, page15(0));
  EXPECT_EQ(movie_composite_quad(words, kFrameX, kFrameY), 24 * 8);
  const Px white = texel_px(Colour15(31, 31, 31));
  EXPECT_EQ(frame_px(306, 220), white);
  EXPECT_EQ(frame_px(319, 223), white);
  EXPECT_EQ(frame_px(319, 224), back);
  EXPECT_EQ(frame_px(306, 227), back);
  for (int y = 220; y < 228; ++y) EXPECT_EQ(vram_ref(0, y), 0) << y;

  // A quad inside the 320 columns but reaching below the frame's 240 rows: its rows up to 239 are written, and
  // nothing below the frame (the other display area of the movie lies there).
  const auto low = rect_quad(0x2D808080u, 10, 232, 24, 8 + 8, 0, 0, 24, 16, 0, page15(0));
  for (int v = 8; v < 16; ++v)
    for (int u = 0; u < 24; ++u) vram_ref(640 + u, v) = Colour15(31, 31, 31);
  EXPECT_EQ(movie_composite_quad(low, kFrameX, kFrameY), 24 * 16);
  EXPECT_EQ(frame_px(10, 239), white);
  for (int y = 240; y < 248; ++y) EXPECT_EQ(frame_px(10, y), (Px{})) << y;
}

// Quads the compositor does not handle: not a rectangle or off screen give 0; an 8-bit texture, a 15-bit
// quad drawn at another size and a 4-bit one at its own size count their pixels but change nothing.
TEST_F(MovieCompositor, UnhandledQuadsChangeNothing) {
  struct Case {
    const char* name;
    std::array<std::uint32_t, 9> words;
    std::int64_t result;
  };
  const Case cases[] = {
      {"not a rectangle",
       quad(0x2D808080u, {10, 20, 12, 20}, {10, 10, 20, 20}, {0, 10, 0, 10}, {0, 0, 10, 10}, 0, page15(0)), 0},
      {"off screen", rect_quad(0x2D808080u, 500, 10, 8, 8, 0, 0, 8, 8, 0, page15(0)), 0},
      {"8-bit", rect_quad(0x2D808080u, 10, 10, 8, 8, 0, 0, 8, 8, 0, 0x80u | 0xAu), 64},
      {"15-bit scaled", rect_quad(0x2D808080u, 10, 10, 16, 8, 0, 0, 8, 8, 0, page15(0)), 128},
      {"4-bit same size", rect_quad(0x2D808080u, 10, 10, 8, 8, 0, 0, 8, 8, 0, 0xAu), 64},
  };
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) vram_ref(640 + u, v) = 0x7FFF;
  for (int i = 0; i < 16; ++i) vram_ref(i, 0x1FF) = 0x7FFF;
  for (const Case& c : cases) {
    fill_frame(Px{9, 9, 9});
    EXPECT_EQ(movie_composite_quad(c.words, kFrameX, kFrameY), c.result) << c.name;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x) ASSERT_EQ(frame_px(x, y), (Px{9, 9, 9})) << c.name << " " << x << "," << y;
  }
}

// A mirrored quad (x running left, u running right) reads its texels from one column left of u and walks the
// frame from its last pixel.
TEST_F(MovieCompositor, MirroredQuadWalksFromItsLastPixel) {
  fill_frame(Px{0, 0, 0});
  vram_ref(639, 0) = Colour15(31, 0, 0);  // the column left of u 0
  vram_ref(640, 0) = Colour15(0, 31, 0);
  const auto words = quad(0x2D808080u, {12, 10, 12, 10}, {4, 4, 5, 5}, {0, 2, 0, 2}, {0, 0, 1, 1}, 0, page15(0));
  EXPECT_EQ(movie_composite_quad(words, kFrameX, kFrameY), 2);
  EXPECT_EQ(frame_px(11, 4), texel_px(Colour15(31, 0, 0)));
  EXPECT_EQ(frame_px(10, 4), texel_px(Colour15(0, 31, 0)));
}

// The displayed 24-bit frame becomes 15-bit pixels at x 0 of the target row: (c < 252 ? c + 4 : 255) >> 3 per
// channel, red in the low bits.
TEST_F(MovieCompositor, FrameToFieldRoundsEachChannel) {
  fill_frame(Px{0, 0, 0});
  const auto put = [](int x, int y, Px c) {
    const int at = 2 * kFrameX + 3 * x;
    set_vram_byte(at, y, static_cast<std::uint8_t>(c.r));
    set_vram_byte(at + 1, y, static_cast<std::uint8_t>(c.g));
    set_vram_byte(at + 2, y, static_cast<std::uint8_t>(c.b));
  };
  put(0, 0, Px{251, 252, 4});
  put(319, 223, Px{100, 3, 255});
  movie_frame_to_field(psyq::GpuRect{kFrameX, kFrameY, 320, 224}, 224);
  EXPECT_EQ(vram_ref(0, 224), static_cast<std::uint16_t>(31 | (31 << 5) | (1 << 10)));
  EXPECT_EQ(vram_ref(319, 224 + 223), static_cast<std::uint16_t>(13 | (0 << 5) | (31 << 10)));
  EXPECT_EQ(vram_ref(320, 224), 0);
}

// ---- With a field ----

constexpr int kMovieNumber = 3;
constexpr std::uint32_t kMovieEntry = 600;
constexpr int kSequence = 9;
constexpr int kTearingSequence = 3;
constexpr std::uint32_t kCueEntry = 601;
constexpr std::uint32_t kCueMovieEntry = 602;
// A cue list too long for the preload budget: 897,444 - 81,920 = 815,524 bytes fit beside the reserve.
constexpr int kLongSequence = 11;
constexpr std::uint32_t kLongCueEntry = 603;
constexpr std::size_t kLongCueBytes = 815525;

std::vector<std::uint8_t> colour_movie(int frames) {
  std::vector<std::vector<std::uint8_t>> colours;
  for (int i = 0; i < frames; ++i) colours.push_back({static_cast<std::uint8_t>(200 - 40 * i), 60, 30});
  kv::test::StrMovieSpec movie;
  movie.frames = kv::test::BuildStrColourFrames(colours, 320, 240);
  return kv::test::BuildStrMovieEntry(movie);
}

/// A cue list of kLongCueBytes that ends at once.
std::vector<std::uint8_t> long_cues() {
  kv::test::CueListBuilder ends;
  ends.end(0);
  std::vector<std::uint8_t> bytes = ends.bytes();
  bytes.resize(kLongCueBytes, 0);
  return bytes;
}

/// A field with its subsystems over a disc holding the field image's movie tables, a movie, a cue list that
/// ends at once and one that plays a movie.
class FieldMovieTest : public ::testing::Test {
 protected:
  FieldMovieTest() {
    kv::test::FieldProgramImage image;
    image.defaults()
        .movie(kMovieNumber, kMovieEntry)
        .sequence(kSequence, kCueEntry)
        .sequence(kTearingSequence, kCueEntry);
    image.sequence(10, kCueMovieEntry);
    image.sequence(kLongSequence, kLongCueEntry);
    kv::test::CueListBuilder ends;
    ends.end(0);
    kv::test::CueListBuilder plays;
    plays.movie(0, kMovieEntry).end(3);
    disc = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, image.entry()},
                                                                                    {kMovieEntry, colour_movie(3)},
                                                                                    {kCueEntry, ends.bytes()},
                                                                                    {kCueMovieEntry, plays.bytes()},
                                                                                    {kLongCueEntry, long_cues()}});
    kv::test::FieldHarnessOptions options;
    options.subsystems = true;
    h = std::make_unique<FieldHarness>(options);
    FieldHarness::game().loader.archive = &disc->built().archive;
    field_movie_reset_for_tests();
    kv::game::movie_reset_for_tests();
    FieldHarness::leader().set_u16(leader::kCurrentMap, kMap);
  }
  ~FieldMovieTest() override {
    field_movie_reset_for_tests();
    kv::game::movie_reset_for_tests();
    FieldHarness::game().loader.archive = nullptr;
  }

  /// Runs `body` with the VM placed on a word followed by `args`, as a service reading them finds it.
  void with_args(std::initializer_list<ScriptArg> args, const std::function<void()>& body) {
    ScriptBuilder s;
    s.ext(0x01, args).ret();
    h->bind(s);
    h->vm().code_pos = h->vm().code_offset_of(0);
    h->vm().op_word = h->vm().next_word();
    body();
  }

  void start(int number, int short_flag) {
    with_args({number, short_flag}, [] { field_movie_start_overlay(); });
  }

  /// Steps the playing movie as the field loop does until it is gone; the results in order.
  std::vector<bool> play_out(int limit = 2000) {
    std::vector<bool> results;
    while (field_movie() != nullptr && static_cast<int>(results.size()) < limit) {
      results.push_back(field_movie_end_overlay(h->field()));
    }
    return results;
  }

  std::unique_ptr<kv::test::InstalledDisc> disc;
  std::unique_ptr<FieldHarness> h;
};

// Started full-screen: the movie is set up 24-bit at (544, 0), 320 x 240, with 1/28 vblank a frame; the
// accumulator is 1. Started again while it plays: the accumulator is 0 and the movie is the same. Stepped by the
// loop it plays its frames, then ends with result false and its last frame on the field's screen.
TEST_F(FieldMovieTest, FullScreenMoviePlaysAndLeavesItsLastFrame) {
  start(kMovieNumber, 0);
  EXPECT_EQ(h->vm().accumulator(), 1);
  kv::game::Movie* movie = field_movie();
  ASSERT_NE(movie, nullptr);
  const kv::game::MovieState& ms = kv::game::movie_state();
  EXPECT_EQ(ms.movie_rect.x, 544);
  EXPECT_EQ(ms.movie_rect.y, 0);
  EXPECT_EQ(ms.movie_rect.h, 240);
  EXPECT_EQ(ms.depth, 3);
  EXPECT_DOUBLE_EQ(ms.extra_wait, 1.0 / 28.0);
  start(kMovieNumber, 1);
  EXPECT_EQ(h->vm().accumulator(), 0);
  EXPECT_EQ(field_movie(), movie);
  EXPECT_EQ(ms.movie_rect.h, 240);

  FieldRenderContext* render = field_render_context();
  ASSERT_NE(render, nullptr);
  const std::vector<bool> results = play_out();
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(field_movie(), nullptr);
  for (bool r : results) EXPECT_FALSE(r);
  EXPECT_GE(kv::game::movie_current_frame(), 3);
  // The last frame shown (the area the player displayed last) was copied to the buffer that is now current.
  const int row = render->current_buffer == &render->render_buffers[0] ? 224 : 0;
  const int shown_y = ms.buffer_index == 0 ? 240 : 0;
  for (int x : {0, 160, 319}) {
    const int at = 2 * 544 + 3 * x;
    const auto ch = [&](int n) {
      const int c = vram_byte(at + n, shown_y + 100);
      return (c < 252 ? c + 4 : 255) >> 3;
    };
    EXPECT_EQ(vram_ref(x, row + 100), static_cast<std::uint16_t>(ch(0) | (ch(1) << 5) | (ch(2) << 10))) << x;
  }
  EXPECT_EQ(h->field().envs_pending, 0);
}

// The skip flag set while a full-screen movie plays ends it at the next step (one call), leaving its frame on
// the field screen; the flag goes with the movie, so the next movie plays.
TEST_F(FieldMovieTest, SkipFlagEndsTheMovieAtTheNextStep) {
  start(kMovieNumber, 0);
  for (int i = 0; i < 40 && kv::game::movie_current_frame() == 0; ++i) field_movie_end_overlay(h->field());
  ASSERT_NE(field_movie(), nullptr);
  set_field_movie_skip(true);
  EXPECT_FALSE(field_movie_end_overlay(h->field()));
  EXPECT_EQ(field_movie(), nullptr);
  EXPECT_FALSE(field_movie_skip());
  start(kMovieNumber, 0);
  EXPECT_EQ(h->vm().accumulator(), 1);
  EXPECT_FALSE(field_movie_end_overlay(h->field()));
  EXPECT_NE(field_movie(), nullptr);
}

// Framed: set up 15-bit at (640, 272), 224 rows with the short flag, with the mask-bit output; while it plays
// every step runs the frame itself (false) and the frame step is the vsync count (1 for 0); when it ends the
// result is true and the loop finishes its frame. Each drawn frame carries the framed picture at entry 2,063.
TEST_F(FieldMovieTest, FramedMovieStepsInsideTheScene) {
  field_context().movie_frame = 1;
  field_context().vblank_wait = 0;
  start(kMovieNumber, 1);
  ASSERT_NE(field_movie(), nullptr);
  const kv::game::MovieState& ms = kv::game::movie_state();
  EXPECT_EQ(ms.movie_rect.x, 640);
  EXPECT_EQ(ms.movie_rect.y, 272);
  EXPECT_EQ(ms.movie_rect.h, 224);
  EXPECT_EQ(ms.depth, 2);
  EXPECT_EQ(field_movie()->mode_bits, 2);
  field_context().frames_this_tick = 3;
  // Each drawn frame's table holds that frame's picture only: the buffer flipped to is emptied first, since it
  // still links the packets of two frames ago in an area this frame writes again.
  FieldRenderContext* render = field_render_context();
  ASSERT_NE(render, nullptr);
  const auto picture_packets = [&] {
    int n = 0;
    const psyq::GpuPacket* end = &render->current_buffer->ot_main[kOtSlotFramedMovie + 1];
    for (const psyq::GpuPacket* p = render->current_buffer->ot_main[kOtSlotFramedMovie].next; p != nullptr && p != end && n < 100;
         p = p->next) {
      ++n;
    }
    return n;
  };
  std::vector<bool> results;
  int most = 0;
  while (field_movie() != nullptr && results.size() < 2000) {
    results.push_back(field_movie_end_overlay(h->field()));
    if (field_movie() != nullptr) most = std::max(most, picture_packets());
  }
  EXPECT_EQ(most, 4);
  ASSERT_GE(results.size(), 2u);
  for (std::size_t i = 0; i + 1 < results.size(); ++i) EXPECT_FALSE(results[i]) << i;
  EXPECT_TRUE(results.back());
  EXPECT_EQ(field_context().frames_this_tick, 1);
  // The decoded frames stayed in the area the picture's pages read (rows 272 on).
  EXPECT_NE(vram_ref(640 + 100, 272 + 100) & 0x7FFF, 0);
}

// The framed picture: a draw mode, a dark trapezoid and the movie's two halves, in that order at entry 2,063.
TEST_F(FieldMovieTest, FramedPictureIsFourPacketsAtItsEntry) {
  FieldRenderContext* render = field_render_context();
  ASSERT_NE(render, nullptr);
  render->flip();
  render->clear_ordering_tables();
  field_movie_frame_packets();
  std::vector<std::vector<std::uint32_t>> packets;
  const psyq::GpuPacket* entry = &render->current_buffer->ot_main[kOtSlotFramedMovie];
  for (const psyq::GpuPacket* p = entry->next; p != &render->current_buffer->ot_main[kOtSlotFramedMovie + 1];
       p = p->next) {
    const std::uint32_t* w = psyq::packet_words(p);
    packets.emplace_back(w, w + p->count);
  }
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0], (std::vector<std::uint32_t>{0xE1000240u}));
  EXPECT_EQ(packets[1], (std::vector<std::uint32_t>{0x2B404040u, xy(68, 44), xy(252, 44), xy(80, 164), xy(236, 164)}));
  EXPECT_EQ(packets[2],
            (std::vector<std::uint32_t>{0x2F000000u, xy(160, 44), uv(32, 16), xy(252, 44), uv(192, 16, 0x11C),
                                        xy(160, 164), uv(32, 240), xy(238, 164), uv(192, 240)}));
  EXPECT_EQ(packets[3], (std::vector<std::uint32_t>{0x2F000000u, xy(66, 44), uv(0, 16), xy(160, 44), uv(160, 16, 0x11A),
                                                    xy(80, 164), uv(0, 240), xy(160, 164), uv(160, 240)}));
}

// Sequence 9 on the current map keeps the scene: the leader comes back at the given place (slot 1, flag 1
// clear), facing the given degrees, with control and camera on it, and the result is false. Another map
// number gives true; a sequence that tears the scene down gives true on the same map. A cue list that was not
// preloaded is reported and read.
TEST_F(FieldMovieTest, SequenceKeepsOrLeavesTheMap) {
  {
    kv::test::LogCapture log;
    bool result = true;
    with_args({kSequence, kMap, 12, -3, 40, 90, 64, 0}, [&] { result = field_movie_sequence_overlay(); });
    EXPECT_FALSE(result);
    EXPECT_NE(log.text().find("[field_movie] sequence 9: cue list 601 was not preloaded; reading it"),
              std::string::npos)
        << log.text();
  }
  EXPECT_EQ(field_movie(), nullptr);
  // Slot 1 while global flag 1 is clear, else 0.
  const int slot = FieldHarness::flag(1) ? 0 : 1;
  const Actor* leader_actor = actor_by_slot(slot);
  ASSERT_NE(leader_actor, nullptr);
  EXPECT_EQ(leader_actor->position[0], 12 * 4096);
  EXPECT_EQ(leader_actor->position[2], 40 * 4096);
  EXPECT_EQ(FieldHarness::leader().u16(leader::kFacing), 90 * 4096 / 360);
  EXPECT_EQ(FieldHarness::globals().s16(fs::kControlSlot), slot);
  EXPECT_EQ(FieldHarness::globals().s16(14), slot);
  EXPECT_EQ(h->vm().rebound, 1);
  EXPECT_EQ(field_movie_reserve(), kSequenceReserve);

  bool result = false;
  with_args({kSequence, kMap + 1, 0, 0, 0, 0, 0, 0}, [&] { result = field_movie_sequence_overlay(); });
  EXPECT_TRUE(result);
  EXPECT_EQ(FieldHarness::leader().u16(leader::kCurrentMap), kMap + 1);
  FieldHarness::leader().set_u16(leader::kCurrentMap, kMap);
  with_args({kTearingSequence, kMap, 0, 0, 0, 0, 0, 0}, [&] { result = field_movie_sequence_overlay(); });
  EXPECT_TRUE(result);
}

// A sequence started while a movie from the start service plays ends that movie first; the sequence's own cue
// movie then plays to its end and no movie is left.
TEST_F(FieldMovieTest, SequenceEndsAPlayingMovieFirst) {
  start(kMovieNumber, 0);
  for (int i = 0; i < 10; ++i) field_movie_end_overlay(h->field());
  ASSERT_NE(field_movie(), nullptr);
  with_args({10, kMap, 0, 0, 0, 0, 0, 0}, [] { field_movie_sequence_overlay(); });
  EXPECT_EQ(field_movie(), nullptr);
  EXPECT_FALSE(kv::game::movie_streaming());
  EXPECT_GE(kv::game::movie_current_frame(), 3);
}

// Asserts the recorded behaviour: while a field movie plays, the sequence operation is refused (accumulator 0, the
// movie plays on) and its eight arguments are still stepped over: the script goes on at the word after them, not
// inside them.
TEST_F(FieldMovieTest, SequenceOperationRefusedWhileAMoviePlaysStepsOverItsArguments) {
  start(kMovieNumber, 0);
  const kv::game::Movie* playing = field_movie();
  ASSERT_NE(playing, nullptr);
  ScriptBuilder s;
  s.page(0xFF, 0x6F, {kSequence, kMap, 7, 0, 9, 180, 0, 0}).label("after").ret();
  h->bind(s);
  ScriptCtx& vm = h->vm();
  vm.code_pos = vm.code_offset_of(0);
  vm.set_accumulator(5);
  const std::uint32_t word = vm.code_word_at(vm.code_pos);
  vm.code_pos += 4;
  vm.run_extended_op(word);
  EXPECT_EQ(vm.code_pos, vm.code_offset_of(s.label_index("after")));
  EXPECT_EQ(vm.accumulator(), 0);
  EXPECT_EQ(field_movie(), playing);
}

// The preload: the cue list fits beside the reserve, so it is asked for whole (size 0); a sequence number
// outside the image's table preloads nothing and is reported once.
TEST_F(FieldMovieTest, PreloadAsksForTheWholeCueListWhenItFits) {
  with_args({kSequence}, [] { field_movie_preload(0x700000u); });
  bool finished = false;
  std::uint32_t size = 99;
  ASSERT_NE(resident_entry(kCueEntry, &finished, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(field_movie_second_entry(), 0);
  kv::test::LogCapture log;
  with_args({-2}, [] { field_movie_preload(0x700000u); });
  EXPECT_EQ(resident_entry(kCueEntry, nullptr, nullptr), nullptr);
  EXPECT_NE(log.text().find("sequence table index -2"), std::string::npos) << log.text();
}

TEST_F(FieldMovieTest, PreloadOfACueListPastTheBudgetTakesAtMostHalfAMegabyteOfIt) {
  // With no resident entry in use the budget is 897,444: 815,525 bytes and the reserve do not fit, and
  // min(897,444 - 81,920, 524,288) is already a multiple of 2,048.
  with_args({kLongSequence}, [] { field_movie_preload(0x700000u); });
  bool finished = false;
  std::uint32_t size = 99;
  ASSERT_NE(resident_entry(static_cast<std::int32_t>(kLongCueEntry), &finished, &size), nullptr);
  EXPECT_EQ(size, 524288u);
}

// While a field movie plays the effect layers count as not drawn: no layer table is handed out, the main table
// is not spliced and a frame of the scene renderer flips nothing.
TEST_F(FieldMovieTest, EffectLayersCountAsNotDrawnWhileAMoviePlays) {
  fx_pool_init();
  EffectLayer* layer = fx_layer_for_id(5);
  ASSERT_NE(layer, nullptr);
  layer->drawn = 1;
  EXPECT_NE(fx_layer_current_ot(5), nullptr);
  start(kMovieNumber, 0);
  ASSERT_NE(field_movie(), nullptr);
  EXPECT_EQ(fx_layer_current_ot(5), nullptr);
  FieldRenderContext* render = field_render_context();
  ASSERT_NE(render, nullptr);
  render->flip();
  render->clear_ordering_tables();
  const psyq::GpuPacket* before = render->current_buffer->ot_main[5 + 17].next;
  fx_link_layers();
  EXPECT_EQ(render->current_buffer->ot_main[5 + 17].next, before);
  const psyq::GpuPacket* table = layer->current_table();
  SceneRenderer renderer;
  renderer.update();
  EXPECT_EQ(layer->current_table(), table);
  EXPECT_EQ(layer->drawn, 1);
  field_movie_reset_for_tests();
  EXPECT_NE(fx_layer_current_ot(5), nullptr);
  fx_free_layer_buffers();
}

// The exit to the credits applies only to a running field whose map carries a section-6 program.
TEST_F(FieldMovieTest, CreditsExitNeedsARunningFieldWithASectionSixProgram) {
  EXPECT_FALSE(run_section6_program(h->field()));
}

// ---- Whole korvane runs ----

namespace kvrun {

/// The trace event names of a run's "[trace] NAME at vblank N" lines, in order.
std::vector<std::string> trace_events(const std::string& output) {
  std::vector<std::string> events;
  std::size_t at = 0;
  while ((at = output.find("[trace] ", at)) != std::string::npos) {
    at += 8;
    const std::size_t end = output.find(" at vblank", at);
    if (end == std::string::npos) break;
    events.push_back(output.substr(at, end - at));
  }
  return events;
}

/// The vblank of the first "[trace] NAME at vblank N" line, or -1 when there is none.
std::int64_t vblank_of(const std::string& output, const std::string& name) {
  const std::string head = "[trace] " + name + " at vblank ";
  const std::size_t at = output.find(head);
  if (at == std::string::npos) return -1;
  return std::strtoll(output.c_str() + at + head.size(), nullptr, 10);
}

std::size_t index_of(const std::vector<std::string>& events, const std::string& name, std::size_t from = 0) {
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i] == name) return i;
  }
  return events.size();
}

}  // namespace kvrun

class FieldMovieRun : public ::testing::Test {
 protected:
  std::filesystem::path write_disc(const ScriptBuilder& script, bool section6) {
    kv::test::MapEntryBuilder map;
    map.script(script);
    if (section6) map.marker(6);
    options.maps[kMap] = map.bytes();
    kv::test::FieldProgramImage image;
    image.defaults().movie(kMovieNumber, kMovieEntry).sequence(kSequence, kCueMovieEntry);
    options.field_program = image.entry();
    kv::test::CueListBuilder plays;
    plays.movie(0, kMovieEntry).end(3);
    options.entries[kMovieEntry] = colour_movie(3);
    options.entries[kCueMovieEntry] = plays.bytes();
    return kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  }

  kv::test::TempDir dir;
  kv::test::FieldDiscOptions options;
};

// One map script plays a movie each way: full-screen from the start service (stepped by the field loop), framed
// after special command 14, then sequence 9 preloaded and played from its cue list on the same map. The trace
// shows each start and end in that order with the movie's flips between them, and the sequence's own movie
// flipping inside it; the leader record takes the sequence's place and the field goes on running.
TEST_F(FieldMovieRun, ServiceFramedAndSequenceMoviesPlayInsideTheField) {
  ScriptBuilder s;
  s.page(0xFF, 0x50, {kMovieNumber, 0})
      .sleep(120)
      .ext(0xA8, {14})
      .page(0xFF, 0x50, {kMovieNumber, 1})
      .sleep(120)
      .ext(0xA8, {15})
      .page(0xFF, 0x70, {kSequence})
      .page(0xFF, 0x6F, {kSequence, kMap, 7, 0, 9, 180, 0, 0})
      .sleep(30);
  const std::filesystem::path cue = write_disc(s, false);
  const std::filesystem::path dump = dir.path() / "state.bin";
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 900 --map " + std::to_string(kMap),
                                            "KV_TRACE=1 KV_STATE_DUMP=" + kv::test::ShellQuote("880:" + dump.string()));
  const std::vector<std::string> ev = kvrun::trace_events(r.output);
  const std::size_t start1 = kvrun::index_of(ev, "field_movie_start");
  const std::size_t end1 = kvrun::index_of(ev, "field_movie_end", start1);
  const std::size_t start2 = kvrun::index_of(ev, "field_movie_start", end1);
  const std::size_t sequence = kvrun::index_of(ev, "field_movie_sequence", start2);
  ASSERT_LT(sequence, ev.size()) << r.output;
  EXPECT_LT(kvrun::index_of(ev, "movie_flip", start1), end1);  // full-screen frames shown by the movie
  EXPECT_LT(kvrun::index_of(ev, "movie_open", sequence), ev.size());
  EXPECT_LT(kvrun::index_of(ev, "movie_flip", sequence), ev.size());
  EXPECT_EQ(r.output.find("not wired"), std::string::npos) << r.output;
  const kv::test::StateDump state = kv::test::ReadStateDump(dump);
  ASSERT_EQ(state.field.size(), kv::test::kStateDumpField);
  const BlockView leader_record{
      std::span<std::uint8_t>(const_cast<std::uint8_t*>(state.field.data()) + kLeaderRecordOffset, kLeaderRecordBytes)};
  EXPECT_EQ(leader_record.u16(leader::kCurrentMap), kMap);
  EXPECT_EQ(leader_record.s32(leader::kPosX), 7);
  EXPECT_EQ(leader_record.s32(leader::kPosZ), 9);
  EXPECT_EQ(leader_record.u16(leader::kFacing), 2048);
}

// A map with a section-6 program leaves for the credits program through its exit service: the field traces
// the exit, and the credits program starts (3107). The same service on a map without one is reported as not
// wired and the field goes on.
TEST_F(FieldMovieRun, SectionSixProgramLeavesForTheCredits) {
  ScriptBuilder s;
  s.sleep(10).page(0xFE, 0x2D).sleep(10);
  // The credits program: a short wait, then its end.
  kv::test::CreditsDiscOptions credits;
  credits.program =
      kv::test::CreditsProgramImage().cues({{kv::test::kCreditsCueWait, 10}, {kv::test::kCreditsCueEnd, 0}}).entry();
  for (auto& [entry, bytes] : kv::test::CreditsDiscEntries(credits)) options.entries[entry] = bytes;
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), write_disc(s, true),
                                            "--frames 200 --map " + std::to_string(kMap), "KV_TRACE=1");
  const std::vector<std::string> ev = kvrun::trace_events(r.output);
  const std::size_t exit = kvrun::index_of(ev, "field_run_section6_program");
  ASSERT_LT(exit, ev.size()) << r.output;
  EXPECT_LT(kvrun::index_of(ev, "credits_start", exit), ev.size()) << r.output;

  kv::test::TempDir other;
  options = {};
  ScriptBuilder t;
  t.sleep(10).page(0xFE, 0x2D).sleep(10);
  kv::test::MapEntryBuilder map;
  map.script(t);
  options.maps[kMap] = map.bytes();
  const auto plain =
      kv::test::RunKorvaneOnDisc(other.path(), kv::test::MakeFieldDisc(options, other.path() / "disc").cue,
                                 "--frames 120 --map " + std::to_string(kMap), "KV_TRACE=1");
  EXPECT_NE(plain.output.find("exit_to_program_teardown"), std::string::npos) << plain.output;
  EXPECT_EQ(plain.output.find("field_run_section6_program"), std::string::npos);
}

// The credits reached from the field show a damaged card: its one image claims 65,532 x 65,535 pixels over two
// words of data. The drawing walks only the two words (four set indexes each: 240 cycles a word, 480 a frame,
// under a thousandth of a vblank), so the credits end when their wait of 240 vblanks has run out, give or take
// the flip period of four vblanks. Walking the claimed size would cost 16,383 x 65,535 words of at least 14
// cycles for each frame of the card, some 26,000 vblanks of the console's drawing time per frame.
TEST_F(FieldMovieRun, ADamagedCreditsCardDoesNotStallTheCredits) {
  ScriptBuilder s;
  s.sleep(10).page(0xFE, 0x2D).sleep(10);
  kv::test::CreditsDiscOptions credits;
  credits.program = kv::test::CreditsProgramImage()
                        .cues({{kv::test::kCreditsCueWait, 240}, {kv::test::kCreditsCueEnd, 0}})
                        .cards({kv::test::CreditsCard(0).colour(0).lines(1)})
                        .entry();
  credits.images = {kv::test::BuildCutCreditsImage(65532, 65535, {0x1111, 0x1111})};
  for (auto& [entry, bytes] : kv::test::CreditsDiscEntries(credits)) options.entries[entry] = bytes;
  const std::filesystem::path cue = write_disc(s, true);
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 600 --map " + std::to_string(kMap), "KV_TRACE=1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::vector<std::string> ev = kvrun::trace_events(r.output);
  const std::size_t begin = kvrun::index_of(ev, "credits_start");
  ASSERT_LT(begin, ev.size()) << r.output;
  EXPECT_LT(kvrun::index_of(ev, "credits_compose", begin), ev.size()) << r.output;
  ASSERT_LT(kvrun::index_of(ev, "credits_end", begin), ev.size()) << r.output;
  const std::int64_t lasted = kvrun::vblank_of(r.output, "credits_end") - kvrun::vblank_of(r.output, "credits_start");
  EXPECT_GE(lasted, 240);
  EXPECT_LE(lasted, 240 + 4);
}

}  // namespace
}  // namespace kv::game::field
