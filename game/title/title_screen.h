// The title screen: the title picture with the New Game, Load and sound-test items, the title music, and the
// attract mode that plays the opening movie when the title is left alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game/title/draw_list.h"
#include "psyq/sound_driver.h"

namespace kv::game::title {

struct TitleObject;  // title_program.h

/// What title_screen returns.
inline constexpr int kTitleNewGame = 0;
inline constexpr int kTitleLoad = 1;
inline constexpr int kTitleSoundTest = 2;
inline constexpr int kTitleAttractShown = 3;

// ---- Archive entries ----
inline constexpr std::int32_t kTitleMusicEntry = 2677;  // a music entry
inline constexpr std::int32_t kSoundTestDataEntry = 13;
inline constexpr std::int32_t kNewGameDataEntry = 14;  // 14, 15 and 16 back to back
inline constexpr std::int32_t kLoadDataEntry = 3024;   // 3024, 3025 and 3026 back to back

/// The three menu item rectangles (s16 left, u16 top, s16 right, u16 bottom in the label image).
inline constexpr std::uint32_t kTitleMenuRectsAddress = 0x8004E264u;
inline constexpr std::size_t kTitleMenuRectSize = 8;
inline constexpr int kTitleMenuItems = 3;
/// Frames without Up or Down after which the attract mode may start, and the Disc 1 frames before it can.
inline constexpr int kTitleIdleFrames = 600;
inline constexpr int kTitleAttractAfter = 2400;

/// A menu item's rectangle in the label image.
struct TitleMenuRect {
  std::int16_t left = 0;
  std::uint16_t top = 0;
  std::int16_t right = 0;
  std::uint16_t bottom = 0;
};

/// The menu's state between frames.
struct TitleMenuState {
  int cursor = 0;
  int level = 32;   // grey level of the items
  int tint = 7680;  // second component of the underline colour
  int idle = 0;     // frames before the attract mode may start
  int result = 0;
  bool fading = false;
  bool restore = true;
  std::array<TitleMenuRect, kTitleMenuItems> rects{};
};

/// What a menu frame's input decided.
enum class TitleMenuAction { kNone, kMoved, kConfirmed };

/// The menu's answer to one frame of port-0 buttons (`pressed` newly pressed, `repeat` with repeat): confirm
/// (Cross or Start) unless the cursor is on Load without a ready card (`card_state` neither 1 nor 2), which
/// sets the result and starts the fade-out; Up and Down move within 0-2 and set idle to 600; then the fade-in.
/// Sounds are the caller's: kMoved plays sound effect 1, kConfirmed sound effect 2.
TitleMenuAction title_menu_input(TitleMenuState& state, std::uint16_t pressed, std::uint16_t repeat, int card_state);

/// The three items and the underline of the highlighted one into `list`.
void title_menu_draw(const TitleMenuState& state, DrawList& list, int card_state);

/// The underline colour 0x00BBGGRR of the 24-bit value (tint << 9) | (level << 6) | ((level << 4) >> 7).
std::uint32_t title_underline_colour(int tint, int level);

/// Reads the three item rectangles from the title program image; all zero when the table is missing.
std::array<TitleMenuRect, kTitleMenuItems> title_menu_rects();

/// A music entry: loads the instrument bank at the offset its first word gives (none when outside the entry)
/// and unpacks SLZ block 0 from byte 4 into `sequence` (at most its size; the rest zero-filled). False when the
/// sequence did not unpack (the sequence is then all zero).
bool music_entry_load(psyq::SoundDriver& driver, std::span<const std::uint8_t> entry, std::span<std::uint8_t> sequence);

/// Polls one vblank at a time while the sound driver is busy.
void wait_sound_idle(psyq::SoundDriver& driver);

/// The opening movie on the whole screen with its music, which starts once the movie is past its tenth frame;
/// any button ends it. The display is off before the first frame and the music stops at the end.
void play_opening_movie(psyq::SoundDriver& driver, std::span<std::uint8_t> sequence);

/// The buffers the sound driver plays from (sequences, clips). The driver keeps pointing into the last one it
/// was given after a stop, so they live for the process and never move once made.
enum class KeptBuffer { kBootSequence, kTitleSequence, kSoundTestSequence, kSoundTestClip, kCount };

/// The kept buffer, made zero-filled with `size` bytes on first use; later calls return the same bytes (at
/// most `size` of them).
std::span<std::uint8_t> kept_sound_buffer(KeptBuffer which, std::size_t size);

/// A textured sprite (make_sprite_quad) linked into `list`; skipped when the list has no packet memory.
void push_sprite(DrawList& list, int x, int y, int w, int h, int u, int v, std::uint16_t clut, std::uint16_t tpage,
                 int level, int semi);

/// Runs the title screen until the player chose (0 New Game, 1 Load, 2 sound test, having read the chosen
/// screen's data into the title context) or the attract movie was shown (3).
int title_screen(TitleObject& object);

/// Frees the kept sound buffers (tests, with the sound driver reset as well).
void kept_sound_buffers_reset();

}  // namespace kv::game::title
