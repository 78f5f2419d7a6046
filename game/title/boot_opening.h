// The boot opening: three logo screens (the third flies together from particles), the logo movie and the
// opening movie with its music, played once per process before the first title screen.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "game/title/draw_list.h"

namespace kv::game::title {

struct TitleObject;  // title_program.h: holds the title's DrawList and a BootOpeningState

// ---- Archive entries ----
inline constexpr std::int32_t kBootLogoEntry = 10;        // the logo images
inline constexpr std::int32_t kTitlePictureEntry = 12;    // the title picture, read for the title screen
inline constexpr std::int32_t kOpeningMusicEntry = 2676;  // a music entry
inline constexpr std::int32_t kLogoMovieEntry = 4586;
inline constexpr std::int32_t kOpeningMovieEntry = 4563;

/// The phase after the last: the opening's logos are done.
inline constexpr std::int32_t kBootPhaseDone = -1;
/// Most particles of the flying logo.
inline constexpr int kBootMaxParticles = 2048;
/// The flying logo's size and place on the screen.
inline constexpr int kBootLogo3Width = 144;
inline constexpr int kBootLogo3Height = 47;
inline constexpr int kBootLogo3X = 80;
inline constexpr int kBootLogo3Y = 88;
/// One pixel in the particles' fixed point (20 fraction bits).
inline constexpr std::int32_t kBootPixel = 0x100000;

/// A particle of the flying logo; positions, targets, velocities, trails and accelerations in 12.20 fixed point.
struct BootParticle {
  std::uint8_t moving = 0;
  std::int32_t x = 0, y = 0;
  std::int32_t target_x = 0, target_y = 0;
  std::int32_t vx = 0, vy = 0;
  std::int32_t tx = 0, ty = 0;
  std::int32_t ax = 0, ay = 0;
  std::uint8_t r = 0, g = 0, b = 0;
  std::uint8_t target_r = 0, target_g = 0, target_b = 0;
};

/// The opening's state, kept in the title object: phase 0-10 (then kBootPhaseDone), the step inside phase 1,
/// the timer, the grey level, and the particles.
struct BootOpeningState {
  std::int32_t phase = 0;
  std::int32_t step = 0;
  std::int32_t timer = 0;
  std::int32_t level = 0;
  std::int32_t particle_count = 0;
  std::int32_t moving_count = 0;
  std::vector<BootParticle> particles;  // particle_count entries
};

/// Phase, step, timer and level 0, no particles.
void boot_opening_reset(BootOpeningState& state);

/// Plays the whole opening (logos, logo movie, opening movie when Disc 1 is in) and reads archive entry 12
/// into the title context's title picture.
void boot_opening(TitleObject& object);

/// One frame of the logo screens into `list` (whose entry this frame's packets are linked at): advances the
/// phase table; a phase above 9 becomes kBootPhaseDone. Phase 5 draws the third logo at once, reads it back
/// from the buffer being drawn and turns it into particles.
void boot_opening_step(BootOpeningState& state, DrawList& list);

/// Turns the flying logo's 144 x 47 pixels (row by row) into particles: every non-zero pixel, in row order, up
/// to kBootMaxParticles, with a random start drawn per particle. Pixels beyond the span count as zero.
void boot_particles_setup(BootOpeningState& state, std::span<const std::uint16_t> pixels);

/// One frame of the particles: a line per particle into `list`, then the additive mode packet. Particles near
/// their target snap to it and stop; `accelerate` (frames whose display area starts at y 0) also applies the
/// acceleration.
void boot_particles_step(BootOpeningState& state, DrawList& list, bool accelerate);

}  // namespace kv::game::title
