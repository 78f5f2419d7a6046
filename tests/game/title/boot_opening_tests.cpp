// Tests of the boot opening: the logo screens' frame counts, the particles of the flying logo, and a whole
// opening on a fixture disc.
#include "game/title/boot_opening.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "game/title/title_program.h"
#include "game/title/title_screen.h"
#include "psyq/frame_buffers.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "tests/game/title/draw_list_packets.h"
#include "tests/game/title/title_test_support.h"
#include "tests/support/image_block_builder.h"

namespace kv::game::title {
namespace {

class BootOpeningTest : public TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    psyq::frame_buffers_reset();
    psyq::set_buffer0_envs(0, 0, 320, 240, 0, 0, 0, 0);
    psyq::set_buffer1_envs(0, 240, 320, 240, 0, 0, 0, 0);
    ASSERT_TRUE(draw_list_claim(list_, kTitlePoolBytes, 1));
  }
  void TearDown() override {
    draw_list_release(list_);
    psyq::frame_buffers_reset();
    kept_sound_buffers_reset();
    TitleTest::TearDown();
  }

  // One frame as the opening runs it: flip, clear the table, step, draw.
  void frame(BootOpeningState& s) {
    psyq::frame_flip();
    draw_list_begin_frame(list_);
    boot_opening_step(s, list_);
    psyq::frame_apply_envs();
    draw_list_draw(list_);
  }

  // The packets linked into the list this frame.
  int packets() const {
    int n = 0;
    for (const psyq::GpuPacket* p = list_.ot != nullptr ? list_.ot->next : nullptr; p != nullptr; p = p->next) {
      if (p->count != 0) ++n;
    }
    return n;
  }

  DrawList list_;
};

TEST_F(BootOpeningTest, LogoScreensTakeTheirFixedFrames) {
  // Video memory holds no logo, so the flying logo has no particles and phase 6 lasts one frame.
  BootOpeningState s;
  std::vector<int> first_frame_of_phase(12, -1);
  int frames = 0;
  while (s.phase != kBootPhaseDone && frames < 2000) {
    const int phase = s.phase;
    if (first_frame_of_phase[static_cast<std::size_t>(phase)] < 0)
      first_frame_of_phase[static_cast<std::size_t>(phase)] = frames;
    frame(s);
    ++frames;
  }
  ASSERT_EQ(s.phase, kBootPhaseDone);
  EXPECT_EQ(first_frame_of_phase[5], 1 + 32 + 116 + 32 + 30 + 32 + 116 + 32 + 5);
  EXPECT_EQ(first_frame_of_phase[2], 1 + 32 + 116 + 32 + 30 + 32);
  EXPECT_EQ(first_frame_of_phase[7], first_frame_of_phase[5] + 2);
  EXPECT_EQ(frames, first_frame_of_phase[7] + 32 + 116 + 17 + 1);
  EXPECT_EQ(s.particle_count, 0);
}

TEST_F(BootOpeningTest, LogoLevelsFadeInHoldAndOut) {
  // Phase 1 step 0 draws the two backdrop quads at the raised level; a gap draws nothing.
  BootOpeningState s;
  frame(s);  // phase 0
  frame(s);
  EXPECT_EQ(s.level, 4);
  ASSERT_EQ(packets(), 2);
  const std::uint32_t* words = psyq::packet_words(list_.ot->next);
  EXPECT_EQ(words[0], 0x2C040404u);
  for (int i = 0; i < 31 + 116 + 32; ++i) frame(s);
  EXPECT_EQ(s.step, 3);
  EXPECT_EQ(s.level, 0);
  frame(s);
  EXPECT_EQ(packets(), 0);
}

TEST_F(BootOpeningTest, ParticlesComeFromNonZeroPixelsInRowOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> lit;  // (row, column) of non-zero pixels
    int expected;
  };
  const Case cases[] = {
      {"three pixels", {{0, 0}, {10, 72}, {46, 143}}, 3},
      {"none", {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> pixels(kBootLogo3Width * kBootLogo3Height, 0);
    for (auto [i, j] : c.lit) pixels[static_cast<std::size_t>(i * kBootLogo3Width + j)] = 0x7FFF;
    BootOpeningState s;
    const std::uint32_t draws = runtime::rng_draw_count();
    boot_particles_setup(s, pixels);
    ASSERT_EQ(s.particle_count, c.expected) << c.name;
    EXPECT_EQ(s.moving_count, c.expected) << c.name;
    EXPECT_EQ(runtime::rng_draw_count() - draws, static_cast<std::uint32_t>(c.expected)) << c.name;
    for (std::size_t k = 0; k < c.lit.size(); ++k) {
      const BootParticle& p = s.particles[k];
      EXPECT_EQ(p.target_x, (c.lit[k].second + 80) << 20) << c.name;
      EXPECT_EQ(p.target_y, (c.lit[k].first + 88) << 20) << c.name;
      EXPECT_EQ(p.target_r, 255) << c.name;  // 31 x 8,226 / 1,000
      EXPECT_EQ(p.r, 0) << c.name;
      // The start lies 16 trail steps out from the target, the velocity an eighth of a trail step back.
      EXPECT_EQ(p.x - p.target_x, -16 * p.tx) << c.name;
      EXPECT_EQ(p.vx, p.tx / 512) << c.name;
      EXPECT_EQ(p.ay, p.ty / 64) << c.name;
    }
  }
}

// The first logo's two backdrop quads: the left one spans (0, 0)-(255, 240) on texture page 0x0D, the right one
// (255, 0)-(319, 240) on page 0x0E, texture (0, 0)-(64, 240); both take CLUT word 0x7900.
TEST_F(BootOpeningTest, FirstLogoBackdropQuadsTakeTheirPagesAndPlaces) {
  BootOpeningState s;
  frame(s);  // phase 0
  frame(s);  // phase 1 step 0, level 4
  const auto quads = Linked(list_);
  ASSERT_EQ(quads.size(), 2u);
  const auto page_of = [](const std::vector<std::uint32_t>& q) { return q[4] >> 16; };
  for (const auto& q : quads) {
    ASSERT_EQ(q.size(), 9u);
    EXPECT_EQ(q[2] >> 16, 0x7900u);
  }
  const auto& left = page_of(quads[0]) == 0x0D ? quads[0] : quads[1];
  const auto& right = page_of(quads[0]) == 0x0D ? quads[1] : quads[0];
  EXPECT_EQ(page_of(left), 0x0Du);
  EXPECT_EQ(page_of(right), 0x0Eu);
  EXPECT_EQ(left[1], Xy(0, 0));
  EXPECT_EQ(left[7], Xy(255, 240));
  EXPECT_EQ(right[1], Xy(255, 0));
  EXPECT_EQ(right[7], Xy(319, 240));
  EXPECT_EQ(right[8] & 0xFFFFu, 64u | (240u << 8));  // texture corner (64, 240)
}

// Two lit pixels on row 20 with the draws set: column 70 draws 1,536, angle 1,536 mod 1,024 = 512
// (C = S = 2896), column 100 draws 0 (C = 4096, S = 0).
//   (20, 70): ex = 2 x -2896 x 32 = -185344 (left of column 72, so -C), ey = -3 x 2896 x 128 = -1112064;
//             target (150 << 20, 108 << 20); start = target + 16 e; v = -e / 512 = (362, 2172);
//             a = -e / 64 = (2896, 17376); trail = -e.
//   (20, 100): ex = 28 x 4096 x 32 = 3670016, ey = 0; v = (-7168, 0); a = (-57344, 0).
// Colours x 8,226 / 1,000: 31 gives 255; red 13, green 22, blue 26 give 106, 180, 213.
TEST_F(BootOpeningTest, ParticlesFlyInFromTheDrawnAngle) {
  runtime::RngSnapshot draws;
  draws.words[1] = 1536;
  draws.index = 0;
  runtime::rng_restore(draws);
  std::vector<std::uint16_t> pixels(kBootLogo3Width * kBootLogo3Height, 0);
  pixels[20 * 144 + 70] = 0x7FFF;
  pixels[20 * 144 + 100] = static_cast<std::uint16_t>(13 | (22 << 5) | (26 << 10));
  BootOpeningState s;
  boot_particles_setup(s, pixels);
  ASSERT_EQ(s.particle_count, 2);

  const BootParticle& a = s.particles[0];
  EXPECT_EQ(a.x, (150 << 20) - 16 * 185344);
  EXPECT_EQ(a.y, (108 << 20) - 16 * 1112064);
  EXPECT_EQ(std::make_pair(a.vx, a.vy), std::make_pair(362, 2172));
  EXPECT_EQ(std::make_pair(a.ax, a.ay), std::make_pair(2896, 17376));
  EXPECT_EQ(std::make_pair(a.tx, a.ty), std::make_pair(185344, 1112064));
  EXPECT_EQ(a.target_r, 255);
  EXPECT_EQ(a.target_g, 255);
  EXPECT_EQ(a.target_b, 255);

  const BootParticle& b = s.particles[1];
  EXPECT_EQ(b.x, (180 << 20) + 16 * 3670016);
  EXPECT_EQ(b.y, 108 << 20);
  EXPECT_EQ(std::make_pair(b.vx, b.vy), std::make_pair(-7168, 0));
  EXPECT_EQ(std::make_pair(b.ax, b.ay), std::make_pair(-57344, 0));
  EXPECT_EQ(std::make_pair(b.tx, b.ty), std::make_pair(-3670016, 0));
  EXPECT_EQ(b.target_r, 106);
  EXPECT_EQ(b.target_g, 180);
  EXPECT_EQ(b.target_b, 213);
}

TEST_F(BootOpeningTest, ParticlesKeepOnlyTheFirst2048InRowOrder) {
  const std::vector<std::uint16_t> pixels(kBootLogo3Width * kBootLogo3Height, 0x0421);
  BootOpeningState s;
  boot_particles_setup(s, pixels);
  ASSERT_EQ(s.particle_count, kBootMaxParticles);
  // Particle 2,047 is row 14, column 31 (14 x 144 + 31).
  EXPECT_EQ(s.particles.back().target_y, (14 + 88) << 20);
  EXPECT_EQ(s.particles.back().target_x, (31 + 80) << 20);
  EXPECT_EQ(s.particles.back().target_g, 8);  // 1 x 8,226 / 1,000
}

TEST_F(BootOpeningTest, ParticlesReachTheirTargetsAndStop) {
  std::vector<std::uint16_t> pixels(kBootLogo3Width * kBootLogo3Height, 0);
  for (int j = 0; j < kBootLogo3Width; j += 7) pixels[static_cast<std::size_t>(20 * kBootLogo3Width + j)] = 0x001F;
  BootOpeningState s;
  boot_particles_setup(s, pixels);
  ASSERT_GT(s.particle_count, 0);
  int frames = 0;
  for (; s.moving_count > 0 && frames < 1000; ++frames) {
    psyq::frame_flip();
    draw_list_begin_frame(list_);
    boot_particles_step(s, list_, frames % 2 == 0);
    EXPECT_EQ(packets(), s.particle_count + 1);  // a line per particle and the additive mode
  }
  EXPECT_EQ(s.moving_count, 0);
  for (const BootParticle& p : s.particles) {
    EXPECT_EQ(p.x, p.target_x);
    EXPECT_EQ(p.y, p.target_y);
    EXPECT_EQ(p.moving, 0);
  }
  // The additive mode packet is linked last, so it is the first packet of the table.
  const std::uint32_t mode = psyq::packet_words(list_.ot->next)[0];
  EXPECT_EQ(mode >> 24, 0xE1u);
  EXPECT_EQ(mode & 0x1FFu, 0x20u);
}

}  // namespace
}  // namespace kv::game::title
