// The party voice banks: while the party walks, the front members' battle voice banks and then randomly chosen
// field voice clips are streamed into the sound driver's four member bank slots, one transfer per idle pump of
// the LoadQueue, within a budget of disc time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "game/field/core/field_context.h"

namespace kv::game::field {

class LoadQueue;

/// Steps: 0 idle, 1 member banks, 2 field clips, 3 done (disabled).
inline constexpr std::int32_t kVoiceBanksIdle = 0;
inline constexpr std::int32_t kVoiceBanksStarted = 1;
inline constexpr std::int32_t kVoiceBanksClips = 2;
inline constexpr std::int32_t kVoiceBanksLoaded = 3;
/// Entries of the bank and info lists (the bank list ends at its first 0).
inline constexpr int kVoiceListEntries = 24;
/// The bank value of a copy marker: a bank already listed for another member.
inline constexpr std::int16_t kVoiceCopyMarker = -1;
/// Budget costs in milliseconds of disc time: a member's clips, one pair bank, a member's single fixed bank.
inline constexpr std::int32_t kVoiceClipCost = 226;
inline constexpr std::int32_t kVoicePairBankCost = 120;
inline constexpr std::int32_t kVoiceFixedBankCost = 346;

/// The voice banks' state; `load_step` is the step, `budget` the disc time still available (-1: none).
struct VoiceBankState {
  std::uint8_t enabled = 0;
  std::int32_t load_step = kVoiceBanksIdle;
  std::int32_t budget = 0;
};

/// The lists and buffers behind the state (exposed for the camp menu's own use and for tests).
struct VoiceBankLists {
  std::array<std::int16_t, kVoiceListEntries> bank{};  // entry id, kVoiceCopyMarker, 0 ends the list
  std::array<std::uint16_t, kVoiceListEntries> info{};
  std::uint8_t clip_mode = 0;         // 0 member banks, 1 field clips
  std::uint8_t transfer_pending = 0;  // a bank has been read (or a marker taken) and not yet handed over
  std::vector<std::uint8_t> read_buffer;
  std::vector<std::uint8_t> held_buffer;  // the previous bank, kept until the driver is idle
};

/// The one state record.
VoiceBankState& voice_bank_state();
/// The one list record.
VoiceBankLists& voice_bank_lists();

/// On (step 2 or less): enabled when the map's encounter rate (script-globals byte 37) or the context's
/// voice-override byte is set, else disabled; on with a later step: disabled. Off: a transfer under way at step
/// 1 or 2 is abandoned (voice_banks_reset), then disabled.
void voice_banks_enable(LoadQueue* queue, bool on);
/// The budget that the eligible front members' banks and clips need (226 when none is eligible).
std::int32_t voice_banks_cost();
/// The same (the script service's name for it).
std::int32_t voice_bank_pick();
/// Empties the read and held buffers, sets the member-bank mode and zeroes the bank list (the info list stays).
void voice_banks_clear_lists();
/// Lists the eligible front members' banks (resetting their driver slots) sorted ascending; the remaining
/// budget, or -1 (lists unchanged) when the cost exceeds `budget`.
std::int32_t voice_bank_prepare(std::int32_t budget);
/// Chooses field voice clips for the front members (switching to clip mode); the remaining budget, or -1.
/// KV_FIELD_CLIP_RNG, read once, presets the random generator from a file of 57 words.
std::int32_t voice_clip_choose(std::int32_t budget);
/// True when the bank list is not empty or the held buffer holds bytes.
bool voice_bank_pending();
/// True when the bank list is not empty.
bool voice_list_nonempty();
/// One transfer step: hands a read bank to the driver once it is idle, reads the next listed bank; always 1.
int voice_bank_load_step();
/// Empties the read buffer, waits (one vblank per poll) while the sound driver is busy, empties the held
/// buffer and clears the pending transfer; the lists and the step stay.
void voice_banks_reset();
/// Clears member bank slot `slot`'s valid flag in the driver (slots 0 to 3; others do nothing).
void voice_slot_release(int slot);
/// The bank entry for one of a member's pair values (0 for none); `status` and `stats` are the member's
/// records (96 and 208 bytes).
std::int16_t member_voice_bank(BlockView status, BlockView stats, int value);
/// True once the banks are done (step above 2).
bool voice_banks_loaded();
/// Starts the voice banks as the field core does (the caller checks that the step is 0): reset, step 1, budget
/// = cost + `raise` (the encounter preparation's time to spare), clear the lists, prepare, switch on.
void voice_banks_start_load(std::int32_t raise = 0);
/// State and lists back to the start, the KV_FIELD_CLIP_RNG file to be read again (tests).
void voice_banks_reset_for_tests();

}  // namespace kv::game::field
