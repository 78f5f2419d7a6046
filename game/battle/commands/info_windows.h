// The battle info windows: spell clash, skill in use, enemy scan.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/hud/battle_windows.h"

namespace kv::game::battle {

class Unit;
class Sprite;

/// Shows the two spells of a clash while two casts run; closes itself once cast slot 0 is empty.
class SpellClashWindow : public BWindow {
 public:
  SpellClashWindow() : BWindow(32) {}
  ~SpellClashWindow() override;
  void body() override;
  /// Releases the icons and badge, closes, and stops being the current clash window.
  void close() override;

  std::int32_t blink = 0;  // tick counter 0..31; the clash message shows while it is at most 19
  std::array<Sprite*, 2> icons{};
  Sprite* badge = nullptr;
};

/// Lists the special moves of the current chain as they are used, with the chain length.
class SkillNoticeWindow : public BWindow {
 public:
  SkillNoticeWindow() : BWindow(32) {}
  ~SkillNoticeWindow() override;
  void body() override;

  std::array<std::int32_t, 5> names{};  // move numbers; entry 0 is the header line
  std::array<std::int32_t, 5> x{};      // current x of each line
  std::array<std::int32_t, 5> speed{};  // sliding speed of each line
  std::array<std::int32_t, 5> rest{};   // ticks each line has rested
  std::int32_t count = 0;
  std::int32_t leaving = 0;
  std::int32_t fade = 0;  // 0..256
  std::int32_t box_height = 0;
  std::int32_t chain = 0;
  Sprite* badge = nullptr;
};

/// Shows an enemy's name, HP, MP and element resistances one line after another.
class ScanWindow : public BWindow {
 public:
  ScanWindow() : BWindow(16) {}
  ~ScanWindow() override;
  void body() override;

  Unit* unit = nullptr;
  Sprite* badge = nullptr;
  std::int32_t page = 0;     // 0 name, 1 HP, 2 MP, 3 elements
  std::int32_t element = 0;  // 0..9
  std::int32_t phase = 0;    // 0 to place, 1 sliding in, 2 holding, 3 sliding out
  std::int32_t hold = 0;
  std::int32_t speed = 0;
  std::int32_t text_width = 0;  // width of the current line's text
};

/// The battle-wide record of the info windows: queued scan targets, and per kind the parked (finished, kept
/// until the next of its kind finishes) and the current window.
struct BattleInfoWindows {
  std::array<Unit*, 4> scan_queue{};
  ScanWindow* parked_scan = nullptr;
  ScanWindow* scan = nullptr;
  SkillNoticeWindow* parked_notice = nullptr;
  SkillNoticeWindow* notice = nullptr;
  SpellClashWindow* parked_clash = nullptr;
  SpellClashWindow* clash = nullptr;
  std::int32_t scan_queue_count = 0;
};

/// The battle's info-window record.
BattleInfoWindows& battle_info_windows();
/// Opens the clash window (nothing when one is current), its icons following the two casts' clash roles.
void open_spell_clash_window();
/// Opens the skill notice window with the move, or adds the move to the current one (five lines at most).
void open_skill_notice_window(std::int32_t move);
/// Opens the scan window for the unit, or queues it (up to four; sound 7 beyond); nothing for null or once the
/// fight is decided.
void open_scan_window(Unit* unit);
/// Deletes every current and parked info window, empties the scan queue and zeroes the record.
void close_battle_info_windows();

}  // namespace kv::game::battle
