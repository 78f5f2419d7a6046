// The least of the party voice banks: a load completes as soon as the banks are switched on, and the sound-bank
// holder is an empty record kept in handoff block 15.
#include "game/field/voice_banks.h"

#include "game/field/field_context.h"
#include "game/field/load_queue.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"

namespace kv::game::field {
namespace {

// The sound-bank holder as handoff block 15 carries it; nothing is held in it yet.
struct SoundBankHolder {
  std::uint32_t reserved = 0;
};

// The bank the party's voices use while the banks are not read.
constexpr std::int32_t kDefaultBank = 0;

}  // namespace

VoiceBankState& voice_bank_state() {
  static VoiceBankState state;
  return state;
}

void voice_banks_reset() {
  // Wait for the driver's transfers to end; the driver gives up a stuck transfer itself, inside the per-vblank
  // audio feed, so the wait always ends.
  if (psyq::SoundDriver* sound = field_context().sound_state) {
    while (psyq::snd_transfer_flag(*sound)) psyq::wait_vblank(0);
  }
  voice_bank_state() = VoiceBankState{};
}

std::int32_t voice_bank_pick() { return kDefaultBank; }

void voice_banks_clear_lists() {}

std::int32_t voice_bank_prepare(std::int32_t bank) {
  voice_bank_state().bank = bank;
  return bank;
}

void voice_banks_enable(LoadQueue* queue, bool on) {
  (void)queue;
  VoiceBankState& state = voice_bank_state();
  if (!on) {
    voice_banks_reset();
    return;
  }
  const FieldContext& ctx = field_context();
  if (ctx.field_state.u8(fs::kEncounterRate) == 0 && ctx.voice_banks_forced == 0) return;
  state.enabled = 1;
  // No bank is read yet: the load is complete at once.
  state.load_step = kVoiceBanksLoaded;
}

void voice_slot_release(int slot) { (void)slot; }

bool voice_banks_loaded() { return voice_bank_state().load_step > 2; }

void voice_banks_start_load() {
  voice_banks_reset();
  voice_bank_state().load_step = kVoiceBanksStarted;
  const std::int32_t bank = voice_bank_pick();
  voice_banks_clear_lists();
  voice_bank_prepare(bank);
  voice_banks_enable(load_queue(), true);
}

void voice_banks_reset_for_tests() { voice_bank_state() = VoiceBankState{}; }

void sound_bank_holder_make() {
  HandoffStore* store = field_context().handoff_store;
  if (store == nullptr) return;
  sound_bank_holder_take();
  auto* holder = new SoundBankHolder;
  if (!store->put_owned(holder, kHandoffSoundBanks)) delete holder;
}

void sound_bank_holder_take() {
  HandoffStore* store = field_context().handoff_store;
  if (store == nullptr) return;
  void* block = store->find(kHandoffSoundBanks);
  HandoffStore::FreeBlock free_block = store->free_function(kHandoffSoundBanks);
  store->release(kHandoffSoundBanks);
  if (block != nullptr && free_block != nullptr) free_block(block);
}

}  // namespace kv::game::field
