// The Callways task: special songs played over the field music (the field music's sequencer state saved
// before and handed back after), the effects a song leaves on the game header, the encounter rate and the camp
// menu's bonuses, the money items' charge and pay per play second, the walking-step effects of the party's
// equipment, and the battle modifiers handed to the battle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/field/core/field_tasks.h"
#include "psyq/sound_driver.h"

namespace kv::game::field {

/// Scheduler priority of the task.
inline constexpr int kCallwaysPriority = 1;

/// Game header words (s16) and the byte that songs and the battle modifiers write.
namespace callways_header {
inline constexpr std::size_t kMaxHpPercent = 388;  // effect slot 1, with kMaxMpPercent
inline constexpr std::size_t kMaxMpPercent = 390;
inline constexpr std::size_t kSlot2 = 392;
inline constexpr std::size_t kSlot3 = 394;
inline constexpr std::size_t kSlot4 = 396;
inline constexpr std::size_t kSlot5 = 398;
inline constexpr std::size_t kSlot6 = 400;
inline constexpr std::size_t kSlot7 = 402;
inline constexpr std::size_t kSlot8 = 404;
inline constexpr std::size_t kSlot9 = 406;
inline constexpr std::size_t kBattleEffect = 77;  // u8: a song or a specialty is in effect in the battle
}  // namespace callways_header

/// Song effect slots of Callways::set_effect.
inline constexpr int kEffectSlotFirst = 1;
inline constexpr int kEffectSlotLast = 14;
inline constexpr int kEffectRateUp = 10;
inline constexpr int kEffectRateDown = 11;
inline constexpr int kEffectSureSign = 12;
inline constexpr int kEffectCreationBonus = 13;
inline constexpr int kEffectSuccessBonus = 14;

/// Bits of a party slot's byte in Callways::member_flags.
inline constexpr std::uint8_t kMemberRegainsHp = 0x01;
inline constexpr std::uint8_t kMemberGainsExp = 0x02;

/// The money items: each carried item 474 costs one money per play second, each item 480 pays one money at
/// every whole minute of play time.
inline constexpr int kItemMoneyCharge = 474;
inline constexpr int kItemMoneyPay = 480;

/// The field task of the special songs, the per-second money and the walking-step effects (one instance while
/// the field runs, made by field_create_subsystems).
class Callways : public Task {
 public:
  /// Binds the party accessors to the field's game header, inventory, status and stats blocks, clears the song
  /// effects and becomes the current instance (callways_create adds it to the scheduler).
  Callways();
  ~Callways() override;

  /// One frame: hands the field music back after a song has ended, charges and pays the money items once per
  /// play second, and applies the walking-step effects when the leader has stepped. The member selection is
  /// left as found.
  void update() override;
  /// Plays a song: bytes 0-3 of `sequence` are skipped, from byte 4 an SLZ stream whose block 0 is the song's
  /// sequence. Saves the field music first when no song plays, then records the kind and value and applies the
  /// kind's effects. An entry of 4 bytes or fewer, or one that does not unpack, plays nothing and changes
  /// nothing (one-time report).
  void play_music(std::span<const std::uint8_t> sequence, int kind, int value);
  /// Ends a playing song and hands the field music back (restarting it with a fade when `restart` is set);
  /// clears the effects. When the hand-back does not happen: one-time report "Callways::ERROR", the song stays
  /// recorded. Nothing without a song.
  void stop_music(bool restart);
  /// Ends a playing song for the battle: hands the field music back and restarts it, keeping the song's
  /// effects. Nothing without a song.
  void end_music();
  /// The kind of the song playing, 0 for none.
  int music_kind() const { return song_kind; }
  /// The battle modifiers of the songs and the members' specialties, written into the game header.
  void member_effects();
  /// Writes one song effect slot (1-14) with value v; other slots do nothing.
  void set_effect(int slot, int v);
  /// Sets slots 1 to 14 to 0 in order.
  void clear_effects();
  /// While the driver plays: heals on a walking step as the song's kind says and answers false. Otherwise hands
  /// the saved field music back to the driver (restore request) and answers true.
  bool poll_song();

  std::uint8_t creation_bonus = 0;             // read by the camp menu's specialty pages
  std::uint8_t sure_sign = 0;                  // 1: the specialty results do not turn negative
  std::uint8_t success_bonus = 0;              // bonus to the specialties' success chance
  std::array<std::uint8_t, 8> member_flags{};  // per party slot: kMemberRegainsHp, kMemberGainsExp
  /// The driver's save record of the field music while a song plays (null otherwise).
  std::unique_ptr<psyq::SoundSavedSong> saved_music;
  std::int16_t song_value = 0;
  std::uint8_t song_kind = 0;   // 0: no song
  std::uint8_t stepped = 0;     // the leader took a walking step since the last update
  std::uint8_t step_count = 0;  // walking steps modulo 100
  std::int32_t last_second = 0;
};

/// The current instance, or null.
Callways* callways();
/// Makes the instance with every field zero and adds it to the scheduler at priority 1.
Callways* callways_create();
/// Removes the instance from the scheduler, forgets and deletes it; nothing without one.
void callways_destroy();
/// Marks a walking step of the leader (a null task is ignored).
void callways_step(Callways* task);
/// Clears script flags 36 and 38 (the songs' encounter-rate flags).
void callways_clear_rate_flags();
/// The encounter-rate byte = (flag 36 - flag 38) x 10.
void callways_refresh_rate();
// The script-facing forms that answer without an instance (callways_music_kind, callways_stop_music) are VM
// services: vm_services.h.
/// The song buffer the driver plays a song from (kept for the run).
const std::vector<std::uint8_t>& callways_song_buffer();
/// Deletes the instance and empties the song buffer (tests; the driver must no longer play from it).
void callways_reset_for_tests();

}  // namespace kv::game::field
