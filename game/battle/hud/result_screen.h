// The battle's result screen: after a victory the tally of EXP and money with the members' share and
// recovery, the item drops, the level-ups with the moves learned and the members' level-up lines; after other
// outcomes one message. Also the victory lines picked at the moment of victory.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/hud/battle_windows.h"
#include "game/battle/units/level_rules.h"

namespace kv::game::battle {

class Sprite;
class PartyUnit;

/// Phases of the victory screen (`ResultScreen::phase`).
inline constexpr std::uint8_t kResultGrow = 0;
inline constexpr std::uint8_t kResultTally = 1;
inline constexpr std::uint8_t kResultTotals = 2;
inline constexpr std::uint8_t kResultDrops = 3;
inline constexpr std::uint8_t kResultDropPages = 4;
inline constexpr std::uint8_t kResultLevels = 5;
inline constexpr std::uint8_t kResultLevelPages = 6;
inline constexpr std::uint8_t kResultShrink = 7;
inline constexpr std::uint8_t kResultClose = 8;
/// Ticks after which a page turns by itself.
inline constexpr std::int32_t kResultPageTicks = 360;

/// The result window (packet pool 128 x 40 bytes).
class ResultScreen : public BWindow {
 public:
  /// All fields 0.
  ResultScreen();
  /// Opens at (160, 96) with width 0 and height 16, brings the overlay list to the front and opens a page.
  void begin();
  /// Slot 3: the phase of the battle's result kind.
  void body() override;
  /// A page starts: not leaving, no scroll, no wait, a new prompt sprite.
  void open_page();
  /// The wait of a page whose lines are drawn: the prompt, the confirm button, the automatic turn, the scroll.
  void page_wait();

  std::uint8_t phase = 0;
  std::uint8_t leaving = 0;
  std::uint8_t drop_count = 0;
  std::uint8_t drop_line = 0;
  std::uint8_t member = 0;
  std::uint8_t member_line = 0;
  std::array<std::uint8_t, 4> voice_done{};
  std::array<std::int16_t, 8> drops{};
  std::int32_t scroll = 0;
  std::int32_t exp = 0;
  std::int32_t money = 0;
  std::array<std::int32_t, 4> level_ups{};
  std::array<std::array<std::int32_t, 24>, 4> learned{};
  std::array<std::int16_t, 4> sp_gained{};
  std::int16_t prompt_dx = 0;
  std::int16_t prompt_dy = 0;
  std::int16_t wait_ticks = 0;
  Sprite* prompt_sprite = nullptr;

 private:
  void grow_to(std::int16_t x, std::int16_t y, std::int16_t w, std::int16_t h);
  void shrink();
  void finish();
  void victory();
  void other_outcome(int kind);
  void tally();
  void totals_page();
  void roll_drops();
  void drop_page();
  void level_ups_apply();
  void level_page();
  bool line_visible(int line, int first, std::int32_t& y) const;
};

/// Makes the result screen current and opens it (the battle loop, when the result state begins).
void create_result_screen();
/// The current result screen or null.
ResultScreen* result_screen();
/// Deletes the current result screen (battle end).
void destroy_result_screen();

/// Creates the result screen (the battle loop's name for create_result_screen).
void result_screen_create();
/// Whether the result screen exists.
bool result_screen_exists();
/// The result screen's phase (0 when there is none).
int result_screen_phase();
/// Destroys the result screen.
void result_screen_destroy();

/// Picks the victory lines of the members and the victory grade (the fight is won).
void choose_victory_voices();
/// Starts the closing pose of a won fight: chooses the victory lines. The members take their victory pose by
/// themselves (their control step, state 7); the closing pose task that would step `closing_phase` is not
/// ported and is reported once.
void closing_pose_start();
/// Requests a level-up line of the member; the voice id, -1 for a member that is out.
std::int32_t level_up_voice(PartyUnit* unit);

}  // namespace kv::game::battle
