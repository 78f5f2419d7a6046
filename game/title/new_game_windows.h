// The New Game option windows (sound, vibration, hero, combat mode, battle rank, card notice), the sound screen and
// hero select loops, the screens' common frame and the title music step that starts the New Game music.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>

#include "game/title/draw_list.h"
#include "game/title/new_game_flow.h"
#include "game/title/screen_basics.h"
#include "game/title/window.h"
#include "runtime/host/controller.h"

namespace kv::game {

/// The sound screen's window: value = output mode 0 mono, 1 stereo, 2 the third mode.
class SoundWindow : public Window {
 public:
  SoundWindow();
  void update() override;
};

/// The vibration screen's window: value 0 on, 1 off.
class VibrationWindow : public Window {
 public:
  VibrationWindow();
  void update() override;
};

/// The hero select's window: value 0 hero 1, 1 hero 2. It moves itself to the chosen hero's side.
class CharacterWindow : public Window {
 public:
  CharacterWindow();
  void update() override;
};

/// The combat-mode screen's window: value 0-2, with a marker placed from the title image's tables.
class CombatModeWindow : public Window {
 public:
  CombatModeWindow();
  void update() override;
};

/// The battle-rank screen's window: value 0-2.
class BattleRankWindow : public Window {
 public:
  BattleRankWindow();
  void update() override;
};

/// The notice shown while no card is inserted: value 0-3 picks the heading, 4 and above the second text pair.
class MemcardNoticeWindow : public Window {
 public:
  MemcardNoticeWindow();
  void update() override;
};

}  // namespace kv::game

namespace kv::game::title {

// ---- Buttons of the New Game screens (their sound effects are in screen_basics.h) ----
inline constexpr std::uint16_t kPadConfirm = pad_button::kStart | pad_button::kCross;
inline constexpr std::uint16_t kPadCircle = pad_button::kCircle;
inline constexpr std::uint16_t kPadLeft = pad_button::kLeft;
inline constexpr std::uint16_t kPadRight = pad_button::kRight;

/// The buttons of one frame of a New Game screen: newly pressed and repeating.
struct ScreenButtons {
  std::uint16_t pressed = 0;
  std::uint16_t repeat = 0;
};
/// Port 0's pressed and repeating buttons, read and cleared together.
[[nodiscard]] ScreenButtons read_screen_buttons();
/// Left and Right of the repeating buttons move `value` within 0..last; true when it changed.
bool step_choice(const ScreenButtons& buttons, std::int32_t& value, int last);

/// The title's sound driver (the game context's when the title context holds none).
[[nodiscard]] psyq::SoundDriver& title_sound();
/// Plays a New Game sound effect (pan 0, volume word 0x7F40).
void play_title_sfx(std::uint32_t id);

/// The fade and leaving state of a New Game screen's common frame.
struct ScreenFade {
  int level = 240;
  int step = 16;
  bool leaving = false;

  /// Adds the full-screen subtractive fade rectangle in grey (level + grey_offset) mod 256 to `list` while the
  /// level is not 0.
  void push(DrawList& list, int grey_offset) const;
  /// Advances the level for the next frame; true once a leaving fade has passed 255 (the screen ends).
  bool advance();
};

/// Step 1 of a screen's frame: flips the frame buffers, clears each list's ordering table into its entry and
/// starts the glyph cache's frame.
void screen_frame_begin(std::initializer_list<DrawList*> lists);
/// The end of a screen's frame: uploads the glyph cache, steps the title load queue, waits `wait` (wait_vblank),
/// applies the environments, draws the lists in the order given and runs the flow's display count.
void screen_frame_end(NewGameFlow& flow, int wait, std::initializer_list<DrawList*> lists);

/// A textured sprite packet of free size (command 0x64 opaque, 0x66 semi-transparent, 0x65 raw) in grey `grey`
/// linked into `list`; nothing when the pool is full.
void push_sprite(DrawList& list, int command, int grey, int x, int y, int w, int h, int u, int v, int clut);

/// The three 64 x 64 choice icons of the sound, combat-mode and battle-rank screens; `lit(i)` picks the lit row
/// of icon i.
void push_choice_icons(DrawList& list, const std::function<bool(int)>& lit);

/// An entry of the release language's sprite table (0-based).
int language_entry(int index);
/// The language sprite table's entry of the hero banner's x.
inline constexpr int kLangHeroBannerX = 42;

/// Waits on the sound driver run one frame a step; a driver that stays busy this long is given up on so a
/// screen never waits for ever (about ten seconds).
inline constexpr int kDriverWaitFrames = 600;

/// The widths of the two heroes' portraits.
inline constexpr std::array<int, 2> kPortraitWidths{206, 228};

/// Runs the sound screen: header byte 68 = the output mode chosen; sets flow.backed_out.
void run_sound_screen(NewGameFlow& flow);
/// Runs the hero select: header byte 69 = the hero under the cursor (0 or 1), also when backed out; sets
/// flow.backed_out.
void run_hero_select(NewGameFlow& flow);

/// One step of the New Game music loader whose state is the title context's music step: 1 waits for entry 2675
/// and loads its bank, 2 unpacks its sequence into `sequence`, 3 waits for the driver, 4 plays it (then 255).
void title_music_step(std::span<std::uint8_t> load_buffer, std::span<std::uint8_t> sequence);

}  // namespace kv::game::title
