// The boot opening: the logo screens with the flying particle logo, then the logo movie and the opening movie.
#include "game/title/boot_opening.h"

#include <algorithm>
#include <cstdlib>

#include "game/title/memcard_manager.h"
#include "game/title/movie.h"
#include "game/title/screen_basics.h"
#include "game/title/title_program.h"
#include "game/title/title_screen.h"
#include "psyq/frame_buffers.h"
#include "psyq/trig.h"
#include "runtime/base/wrap.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::title {
namespace {

// ---- Logo sprites ----

/// A logo sprite: screen place and size, texture origin, page and CLUT words.
struct LogoQuad {
  int x, y, w, h, u, v;
  std::uint16_t tpage, clut;
};

constexpr LogoQuad kBackdropLeft{0, 0, 255, 240, 0, 0, 0x0D, 0x7900};
constexpr LogoQuad kBackdropRight{255, 0, 64, 240, 0, 0, 0x0E, 0x7900};
constexpr LogoQuad kLogo2{124, 64, 72, 94, 0, 0, 0x8A, 0x7800};
constexpr LogoQuad kLogo3{kBootLogo3X, kBootLogo3Y, kBootLogo3Width, kBootLogo3Height, 0, 0, 0x85, 0x7840};
constexpr LogoQuad kLineA{86, 144, 136, 16, 0, 0, 0x1C, 0x7880};
constexpr LogoQuad kLineB{41, 200, 230, 7, 0, 0, 0x1D, 0x78C0};

/// The five images of the logo entry: block, VRAM place and CLUT row.
struct LogoImage {
  std::uint32_t block;
  int x, y, clut_row;
};
constexpr LogoImage kLogoImages[] = {
    {0, 640, 0, 480}, {1, 320, 0, 481}, {2, 768, 256, 482}, {3, 832, 256, 483}, {4, 832, 0, 484},
};

constexpr int kFadeStep = 4;
constexpr int kFinalFadeStep = 8;
constexpr int kHoldFrames = 116;
constexpr int kGapFrames = 30;
constexpr int kShortGapFrames = 5;
constexpr int kLastPhase = 9;

// Particles: the trail's far end is six trail steps back, in a dark blue; colours rise by 2 a frame.
constexpr int kTrailSteps = 6;
constexpr std::uint32_t kTrailColour = 0x301008;  // (8, 16, 48)
constexpr int kColourStep = 2;
constexpr std::uint32_t kGouraudLineSemi = 0x52;
constexpr int kAdditivePage = 0x20;
// The logo's centre column and row, about which the particles start spread out.
constexpr int kCentreColumn = 72;
constexpr int kCentreRow = 23;

void draw_logo(DrawList& list, const LogoQuad& q, int level) {
  push_sprite(list, q.x, q.y, q.w, q.h, q.u, q.v, q.clut, q.tpage, level, 0);
}

void draw_logo1(DrawList& list, int level) {
  draw_logo(list, kBackdropLeft, level);
  draw_logo(list, kBackdropRight, level);
}

// Counts a timer down; true in the call where it would reach 0 (so n gives n calls).
bool timer_done(BootOpeningState& s) {
  if (s.timer <= 1) return true;
  --s.timer;
  return false;
}

// The phase-5 picture: logo 3 drawn at once into the buffer being drawn, read back and turned into particles.
void particles_from_screen(BootOpeningState& s, DrawList& list) {
  psyq::FrameBuffers& fb = psyq::frame_buffers();
  const psyq::DrawEnv& env = fb.draw_env[fb.current];
  // Draw with this buffer's environment, so the logo lands where it is read back.
  psyq::apply_draw_env(&env);
  draw_logo(list, kLogo3, kFullLevel);
  draw_list_draw(list);
  psyq::gpu_sync(0);
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(kBootLogo3Width) * kBootLogo3Height, 0);
  const psyq::GpuRect rect{static_cast<std::int16_t>(env.clip.x + kBootLogo3X),
                           static_cast<std::int16_t>(env.clip.y + kBootLogo3Y),
                           static_cast<std::int16_t>(kBootLogo3Width), static_cast<std::int16_t>(kBootLogo3Height)};
  psyq::download_vram_rect(&rect, pixels.data());
  boot_particles_setup(s, pixels);
  draw_list_begin_frame(list);
  draw_logo(list, kLogo3, 0);
}

// Whether the display area of this frame starts at video-memory row 0.
bool display_at_top() {
  const psyq::FrameBuffers& fb = psyq::frame_buffers();
  return fb.display_env[fb.current].disp.y == 0;
}

std::uint8_t rise_to(std::uint8_t value, std::uint8_t target) {
  return static_cast<std::uint8_t>(std::min<int>(value + kColourStep, std::max<int>(value, target)));
}

}  // namespace

void boot_opening_reset(BootOpeningState& state) { state = BootOpeningState{}; }

void boot_particles_setup(BootOpeningState& s, std::span<const std::uint16_t> pixels) {
  s.particles.clear();
  s.particles.reserve(kBootMaxParticles);
  for (int i = 0; i < kBootLogo3Height; ++i) {
    for (int j = 0; j < kBootLogo3Width; ++j) {
      const std::size_t at = static_cast<std::size_t>(i) * kBootLogo3Width + static_cast<std::size_t>(j);
      const std::uint16_t c = at < pixels.size() ? pixels[at] : 0;
      if (c == 0) continue;
      if (s.particles.size() >= static_cast<std::size_t>(kBootMaxParticles)) break;
      BootParticle p;
      p.moving = 1;
      p.target_x = (j + kBootLogo3X) << 20;
      p.target_y = (i + kBootLogo3Y) << 20;
      const int angle = static_cast<int>(runtime::rng_below(1024));
      const std::int32_t cosine = psyq::fixed_cos(angle);
      const std::int32_t sine = psyq::fixed_sin(angle);
      const std::int32_t ex = std::abs(j - kCentreColumn) * (j >= kCentreColumn ? cosine : -cosine) * 32;
      const std::int32_t ey = (i - kCentreRow) * sine * 128;
      // Start = ((target >> 4) + e) << 4: the target plus 16 e, computed as the console wraps it.
      p.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(runtime::wrap_add(p.target_x >> 4, ex)) << 4);
      p.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(runtime::wrap_add(p.target_y >> 4, ey)) << 4);
      p.vx = -ex / 512;
      p.vy = -ey / 512;
      p.ax = -ex / 64;
      p.ay = -ey / 64;
      p.tx = -ex;
      p.ty = -ey;
      p.target_r = static_cast<std::uint8_t>(((c >> 0) & 31) * 8226 / 1000);
      p.target_g = static_cast<std::uint8_t>(((c >> 5) & 31) * 8226 / 1000);
      p.target_b = static_cast<std::uint8_t>(((c >> 10) & 31) * 8226 / 1000);
      s.particles.push_back(p);
    }
  }
  s.particle_count = static_cast<std::int32_t>(s.particles.size());
  s.moving_count = s.particle_count;
}

void boot_particles_step(BootOpeningState& s, DrawList& list, bool accelerate) {
  for (BootParticle& p : s.particles) {
    const std::int32_t far_x = runtime::wrap_sub(p.x, runtime::wrap_mul(kTrailSteps, p.tx));
    const std::int32_t far_y = runtime::wrap_sub(p.y, runtime::wrap_mul(kTrailSteps, p.ty));
    const std::uint32_t colour = p.r | (p.g << 8) | (p.b << 16);
    draw_list_emit(list,
                   std::array<std::uint32_t, 4>{gpu_command(kGouraudLineSemi, colour), gpu_xy(p.x >> 20, p.y >> 20),
                                                kTrailColour, gpu_xy(far_x >> 20, far_y >> 20)});
    p.r = rise_to(p.r, p.target_r);
    p.g = rise_to(p.g, p.target_g);
    p.b = rise_to(p.b, p.target_b);
    if (p.moving == 0) continue;
    const std::int64_t dx = std::abs(static_cast<std::int64_t>(p.target_x) - p.x);
    const std::int64_t dy = std::abs(static_cast<std::int64_t>(p.target_y) - p.y);
    if (dx <= std::abs(static_cast<std::int64_t>(p.vx)) + kBootPixel &&
        dy <= std::abs(static_cast<std::int64_t>(p.vy)) + kBootPixel) {
      p.x = p.target_x;
      p.y = p.target_y;
      p.moving = 0;
      --s.moving_count;
      continue;
    }
    p.x = runtime::wrap_add(p.x, p.vx);
    p.y = runtime::wrap_add(p.y, p.vy);
    if (accelerate) {
      p.vx = runtime::wrap_add(p.vx, p.ax);
      p.vy = runtime::wrap_add(p.vy, p.ay);
      p.tx = runtime::wrap_sub(p.tx, p.ax);
      p.ty = runtime::wrap_sub(p.ty, p.ay);
    }
  }
  // Linked after the lines, so drawn before them: the lines blend additively.
  draw_list_push_mode(list, 0, 0, kAdditivePage);
}

void boot_opening_step(BootOpeningState& s, DrawList& list) {
  if (s.phase > kLastPhase) {
    s.phase = kBootPhaseDone;
    return;
  }
  switch (s.phase) {
    case 0:
      s.level = 0;
      s.phase = 1;
      s.step = 0;
      break;
    case 1:
      switch (s.step) {
        case 0:
          s.level += kFadeStep;
          draw_logo1(list, s.level);
          if (s.level > kFullLevel - 1) {
            s.step = 1;
            s.timer = kHoldFrames;
          }
          break;
        case 1:
          draw_logo1(list, kFullLevel);
          if (timer_done(s)) s.step = 2;
          break;
        case 2:
          s.level -= kFadeStep;
          draw_logo1(list, s.level);
          if (s.level <= 0) {
            s.step = 3;
            s.timer = kGapFrames;
          }
          break;
        case 3:
          if (timer_done(s)) s.step = 4;
          break;
        default:
          s.level += kFadeStep;
          draw_logo(list, kLogo2, s.level);
          if (s.level > kFullLevel - 1) {
            s.phase = 2;
            s.timer = kHoldFrames;
          }
          break;
      }
      break;
    case 2:
      draw_logo(list, kLogo2, kFullLevel);
      if (timer_done(s)) s.phase = 3;
      break;
    case 3:
      s.level -= kFadeStep;
      draw_logo(list, kLogo2, s.level);
      if (s.level <= 0) {
        s.phase = 4;
        s.timer = kShortGapFrames;
      }
      break;
    case 4:
      if (timer_done(s)) s.phase = 5;
      break;
    case 5:
      particles_from_screen(s, list);
      s.phase = 6;
      break;
    case 6:
      boot_particles_step(s, list, display_at_top());
      if (s.moving_count <= 0) s.phase = 7;
      break;
    case 7:
      draw_logo(list, kLogo3, kFullLevel);
      draw_logo(list, kLineA, s.level);
      draw_logo(list, kLineB, s.level);
      s.level += kFadeStep;
      if (s.level > kFullLevel - 1) {
        s.phase = 8;
        s.timer = kHoldFrames;
      }
      break;
    case 8:
      draw_logo(list, kLogo3, kFullLevel);
      draw_logo(list, kLineA, s.level);
      draw_logo(list, kLineB, s.level);
      if (timer_done(s)) s.phase = 9;
      break;
    default:  // 9
      draw_logo(list, kLogo3, s.level);
      draw_logo(list, kLineA, s.level);
      draw_logo(list, kLineB, s.level);
      s.level -= kFinalFadeStep;
      if (s.level < 0) s.phase = 10;
      break;
  }
}

void boot_opening(TitleObject& object) {
  TitleContext& tc = title_context();
  GameContext& game = tc.game != nullptr ? *tc.game : *game_context();
  DiscLoader& loader = game.loader;
  psyq::SoundDriver& sound = game.sound;
  BootOpeningState& s = object.boot;

  // 1. Both ports, a repeat delay of 12, both buffers 320 x 240 cleared black each frame, interlaced.
  pad_set_ports(3);
  pad_set_repeat_delay(12);
  title_screen_buffers(true);

  // 2. The logo images, the title picture for the title screen, and the music buffers.
  const std::vector<std::uint8_t> logos = load_entry_into(loader, kBootLogoEntry);
  tc.title_picture = load_entry_into(loader, kTitlePictureEntry);
  for (const LogoImage& image : kLogoImages) {
    load_image_entry(psyq::gpu_state(), logos, image.block, image.x, image.y, image.clut_row);
  }
  boot_opening_reset(s);
  std::vector<std::uint8_t> music(loader.entry_size(kOpeningMusicEntry), 0);
  std::span<std::uint8_t> sequence = kept_sound_buffer(KeptBuffer::kBootSequence, kSequenceBytes);

  // 3. The logo screens; buttons are read and dropped, so nothing skips them.
  for (int frame = 0; s.phase != kBootPhaseDone; ++frame) {
    runtime::rng_next();
    psyq::frame_flip();
    draw_list_begin_frame(object.draw);
    (void)pad_pressed_latched(0);
    pad_clear_latched(0);
    if (frame == 0 && !music.empty()) loader.read_entry(music, kOpeningMusicEntry, 0);
    boot_opening_step(s, object.draw);
    if (tc.memcard != nullptr) tc.memcard->poll();
    psyq::gpu_sync(0);
    psyq::wait_vblank(0);
    psyq::frame_apply_envs();
    draw_list_draw(object.draw);
    if (frame == 1) psyq::set_display_enabled(1);
  }
  s.particles = {};
  s.particle_count = s.moving_count = 0;

  // 4. The opening's music, ready before the movies.
  music_entry_load(sound, music, sequence);
  wait_sound_idle(sound);

  // 5. The logo movie: it cannot be skipped.
  {
    Movie movie;
    movie.setup(0, 0, 320, 240, 1, 3);
    movie.open(kLogoMovieEntry);
    pad_clear_latched(0);
    psyq::set_display_enabled(0);
    for (;;) {
      (void)pad_pressed_latched(0);
      pad_clear_latched(0);
      if (movie.step() != 1) break;
      movie.flip();
      if (tc.memcard != nullptr) tc.memcard->poll();
    }
  }

  // 6. The opening movie with its music, only with Disc 1 in; any button ends it.
  if (loader.archive != nullptr && loader.holds_disc(1) != 0) play_opening_movie(sound, sequence);

  // 7.
  psyq::set_display_enabled(0);
}

}  // namespace kv::game::title
