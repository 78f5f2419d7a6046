// The least of the party voice banks and the sound-bank holder that the field program needs until the sound
// banks are built: the load state record, the steps that start and stop a load, and the holder's handoff block.
#pragma once

#include <cstdint>

namespace kv::game::field {

class LoadQueue;

/// Load steps: 0 idle, 1 started, 2 reading, 3 loaded.
inline constexpr std::int32_t kVoiceBanksIdle = 0;
inline constexpr std::int32_t kVoiceBanksStarted = 1;
inline constexpr std::int32_t kVoiceBanksLoaded = 3;

/// The party voice banks' state.
struct VoiceBankState {
  std::uint8_t enabled = 0;
  std::int32_t load_step = 0;
  std::int32_t bank = -1;
};

/// The one state record.
VoiceBankState& voice_bank_state();
/// Waits for the sound driver to go idle and empties the voice banks (disabled, step 0, no bank).
void voice_banks_reset();
/// The bank the party's voices need.
std::int32_t voice_bank_pick();
/// Empties the bank lists.
void voice_banks_clear_lists();
/// Makes `bank` the current one; the bank, or -1.
std::int32_t voice_bank_prepare(std::int32_t bank);
/// On: switches the banks on when the map's encounter rate or the context's voice_banks_forced allows (the
/// load then completes at once). Off: ends a load in progress through voice_banks_reset.
void voice_banks_enable(LoadQueue* queue, bool on);
/// Releases a voice slot of the sound driver.
void voice_slot_release(int slot);
/// True when the banks are loaded (load step above 2).
bool voice_banks_loaded();
/// The start of a load as the field's follow-up and forced encounters do it: reset, load step 1, pick the
/// bank, clear the lists, prepare the bank, switch the banks on.
void voice_banks_start_load();
/// The state back to idle (tests).
void voice_banks_reset_for_tests();

/// Makes the sound-bank holder kept over a battle (handoff block 15), taking a held one back first.
void sound_bank_holder_make();
/// Takes the holder stored under handoff block 15 back and removes the block (nothing when none is stored).
void sound_bank_holder_take();

}  // namespace kv::game::field
