// The field music (a music block's bank and sequence handed to the sound driver), the keeping of sequence bytes
// the driver still plays from, and the sound-bank holder that carries the driver's song over a battle.
#include "game/field/core/field_music.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "disc/slz.h"
#include "game/field/core/field_context.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/world/field_world.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"

namespace kv::game::field {
namespace {

// A resident music entry is read within a few pumps (one read per pump, at most 15 waiting); a request the
// queue forgot (cleared ring) must not hold the field for ever.
constexpr int kInstallPumps = 64;
// The driver takes a save or restore request at its next tick or two; a request still pending after this many
// vblanks (no audio feed) is withdrawn.
constexpr int kRequestWaitVblanks = 30;

std::vector<std::vector<std::uint8_t>>& kept_sequences() {
  static std::vector<std::vector<std::uint8_t>> kept;
  return kept;
}

HandoffStore& handoffs() {
  if (HandoffStore* store = field_context().handoff_store) return *store;
  return game_context()->handoffs;
}

bool points_into(std::span<const std::uint8_t> span, const std::vector<std::uint8_t>& bytes) {
  if (span.empty() || bytes.empty()) return false;
  const std::uint8_t* p = span.data();
  return std::less_equal<const std::uint8_t*>()(bytes.data(), p) &&
         std::less<const std::uint8_t*>()(p, bytes.data() + bytes.size());
}

SoundBankHolder* stored_holder() { return static_cast<SoundBankHolder*>(handoffs().find(kHandoffSoundBanks)); }

// Whether a sound driver (the field's or the game's) or its saved song plays from these bytes.
bool driver_refers_to(const std::vector<std::uint8_t>& bytes) {
  auto refers = [&bytes](const psyq::SoundDriver& d) {
    return points_into(d.sequence, bytes) || points_into(d.song, bytes) ||
           (d.saved && points_into(d.saved->sequence, bytes));
  };
  if (refers(game_context()->sound)) return true;
  const psyq::SoundDriver* field = field_context().sound_state;
  return field != nullptr && refers(*field);
}

// Hands bytes the driver may still play from to the keeper, or to the stored holder whose saved song plays from
// them; bytes nothing refers to are freed at once.
void keep_sequence(std::vector<std::uint8_t>&& bytes) {
  if (bytes.empty()) return;
  SoundBankHolder* holder = stored_holder();
  if (holder != nullptr && holder->record && holder->sequence.empty() && points_into(holder->record->sequence, bytes)) {
    holder->sequence = std::move(bytes);
  } else if (driver_refers_to(bytes)) {
    kept_sequences().push_back(std::move(bytes));
  }
  bytes = std::vector<std::uint8_t>();
  field_music_collect();
}

void stop_special_music() {
  if (Callways* c = callways(); c != nullptr && c->music_kind() != 0) c->stop_music(true);
}

// Gives a held song back to the driver with the restore request.
void hand_back(SoundBankHolder& holder) {
  if (!holder.record || holder.saved == 0) return;
  psyq::SoundDriver& d = field_or_game_sound_driver();
  d.saved = std::move(holder.record);
  d.req_restore = 1;
}

}  // namespace

bool sound_request_wait(const std::uint8_t& request) {
  for (int i = 0; i < kRequestWaitVblanks && request != 0; ++i) psyq::wait_vblank(0);
  return request == 0;
}

std::vector<std::uint8_t>& field_music_sequence() {
  static std::vector<std::uint8_t> sequence;
  return sequence;
}

std::vector<std::uint8_t>& music_block_copy() {
  static std::vector<std::uint8_t> copy;
  return copy;
}

MusicInstallState& music_install_state() {
  static MusicInstallState state;
  return state;
}

int install_field_music(Field& field, std::int32_t entry) {
  (void)field;
  stop_special_music();
  MusicInstallState& install = music_install_state();
  std::vector<std::uint8_t>& copy = music_block_copy();
  FieldEntryBuffer& buffer = field_entry_buffer();
  std::span<const std::uint8_t> source =
      std::span<const std::uint8_t>(buffer.bytes).first(std::min<std::size_t>(buffer.size, buffer.bytes.size()));
  bool from_buffer = true;
  if (entry != 0) {
    bool finished = false;
    if (resident_entry(entry, &finished, nullptr) != nullptr) {
      if (!finished) return 0;
      // A failed read gives no bytes: the block is then empty and installs nothing.
      source = resident_entry_bytes(entry);
      from_buffer = false;
    }
  }
  if (source.data() != copy.data()) copy.assign(source.begin(), source.end());
  install.from_field_entry = from_buffer ? 1 : 0;
  if (from_buffer) {
    std::vector<std::uint8_t>().swap(buffer.bytes);
    buffer.size = 0;
  }
  if (copy.size() <= kMusicBlockEmptyMax) return 1;

  psyq::SoundDriver& d = field_or_game_sound_driver();
  psyq::snd_stop(d);
  const std::span<const std::uint8_t> block(copy);
  const std::uint32_t bank = runtime::load_u32le(block, 0).value_or(0);
  if (bank < block.size()) {
    psyq::snd_load_bank(d, block.subspan(bank), false);
  } else {
    runtime::warn_once("field-music-bank", "field music: the bank offset " + std::to_string(bank) +
                                               " lies outside its music block; no bank is loaded");
  }
  std::optional<std::vector<std::uint8_t>> sequence = disc::slz_load_entry(block, kMusicSequenceOffset, 0);
  if (!sequence) {
    runtime::warn_once("field-music-seq", "field music: the sequence block does not unpack");
    return 1;
  }
  // The driver may still play the old sequence until its stop request is taken: its bytes are kept.
  std::vector<std::uint8_t> old = std::move(field_music_sequence());
  field_music_sequence() = std::move(*sequence);
  keep_sequence(std::move(old));
  return 1;
}

void music_install(Field& field, std::int32_t entry) {
  psyq::SoundDriver& d = field_or_game_sound_driver();
  // The driver finishes or gives up its transfers inside the per-vblank audio feed, so the wait always ends.
  while (psyq::snd_is_busy(d)) psyq::wait_vblank(0);
  int pumps = 0;
  while (install_field_music(field, entry) == 0) {
    if (++pumps > kInstallPumps) {
      runtime::warn_once("field-music-wait", "field music: music entry " + std::to_string(entry) +
                                                 " was never read; the map goes on without it");
      resident_entry_release(entry);
      return;
    }
    load_queue_pump();
  }
  music_install_state().busy = 1;
}

void field_music_start(Field& field, std::int32_t entry) {
  if (entry != 0) map_entry_load(field, entry, nullptr, 0);
  music_install(field, entry);
  field_context().leader.set_u16(leader::kMapMusic, static_cast<std::uint32_t>(entry));
}

void music_release(bool wait) {
  MusicInstallState& install = music_install_state();
  if (install.busy == 0) return;
  psyq::SoundDriver& d = field_or_game_sound_driver();
  if (!wait && psyq::snd_is_busy(d)) return;
  while (psyq::snd_is_busy(d)) psyq::wait_vblank(0);
  if (install.from_field_entry != 0) {
    std::vector<std::uint8_t>().swap(music_block_copy());
  } else {
    resident_entry_release(install.requested_entry);
  }
  install.from_field_entry = 0;
  const std::vector<std::uint8_t>& sequence = field_music_sequence();
  if (!sequence.empty()) {
    if (field_context().field_state.u8(fs::kAfterBattle) != 0) {
      psyq::snd_play_sequence_fade(d, sequence, kMusicResumeFade, true);
    } else {
      psyq::snd_play_sequence(d, sequence);
    }
  }
  install.busy = 0;
  field_music_collect();
}

void music_block_clear() {
  std::vector<std::uint8_t>().swap(music_block_copy());
  FieldEntryBuffer& buffer = field_entry_buffer();
  std::vector<std::uint8_t>().swap(buffer.bytes);
  buffer.size = 0;
}

void field_music_sequence_empty() { keep_sequence(std::move(field_music_sequence())); }

void field_music_collect() {
  std::vector<std::vector<std::uint8_t>>& kept = kept_sequences();
  std::erase_if(kept, [](const std::vector<std::uint8_t>& bytes) { return !driver_refers_to(bytes); });
}

std::size_t field_music_kept_count() { return kept_sequences().size(); }

void field_music_reset() {
  field_music_sequence_empty();
  std::vector<std::uint8_t>().swap(music_block_copy());
  music_install_state() = MusicInstallState{};
  field_music_collect();
}

// ---- The sound-bank holder ----

void SoundBankHolder::free_block(void* block) {
  auto* holder = static_cast<SoundBankHolder*>(block);
  if (holder == nullptr) return;
  keep_sequence(std::move(holder->sequence));
  delete holder;
}

bool bank_holder_store() {
  stop_special_music();
  HandoffStore& store = handoffs();
  psyq::SoundDriver& d = field_or_game_sound_driver();
  if (SoundBankHolder* old = stored_holder()) {
    // The held song goes back to the driver first, so the new record saves what the field plays after it.
    store.release(kHandoffSoundBanks);
    hand_back(*old);
    SoundBankHolder::free_block(old);
  }
  // A restore still pending is taken before the new save, which would otherwise replace its record.
  if (d.req_restore != 0 && d.saved && !sound_request_wait(d.req_restore)) {
    runtime::warn_once("bank-holder-restore",
                       "sound-bank holder: the driver did not take a held song back; it "
                       "is dropped");
    d.req_restore = 0;
    d.saved.reset();
  }
  auto holder = std::make_unique<SoundBankHolder>();
  // A record of the driver's own that nobody holds gives way to the new one.
  d.saved = std::make_unique<psyq::SoundSavedSong>();
  d.req_save = 1;
  const bool saved = sound_request_wait(d.req_save);
  d.req_save = 0;
  holder->record = std::move(d.saved);
  holder->saved = saved ? 1 : 0;
  if (!saved) {
    runtime::warn_once("bank-holder-save",
                       "sound-bank holder: the driver did not save its song; the song will "
                       "not be restored after the battle");
  }
  // The bytes the saved song plays from travel with the holder once the field has let them go.
  std::vector<std::vector<std::uint8_t>>& kept = kept_sequences();
  const auto hit = std::find_if(kept.begin(), kept.end(), [&holder](const std::vector<std::uint8_t>& bytes) {
    return points_into(holder->record->sequence, bytes);
  });
  if (hit != kept.end()) {
    holder->sequence = std::move(*hit);
    kept.erase(hit);
  }
  SoundBankHolder* raw = holder.release();
  if (!store.put(raw, kHandoffSoundBanks, &SoundBankHolder::free_block)) {
    runtime::warn_once("bank-holder-put", "sound-bank holder: the handoff store is full; the song is not kept");
    SoundBankHolder::free_block(raw);
    return false;
  }
  return true;
}

void sound_forget_sequence(std::span<const std::uint8_t> bytes) {
  // The game's driver and the field's, when the field runs one of its own (as driver_refers_to looks at both).
  psyq::snd_forget_sequence(game_context()->sound, bytes);
  if (psyq::SoundDriver* field = field_context().sound_state; field != nullptr && field != &game_context()->sound) {
    psyq::snd_forget_sequence(*field, bytes);
  }
  if (SoundBankHolder* holder = stored_holder(); holder != nullptr && holder->record) {
    psyq::snd_forget_saved_sequence(*holder->record, bytes);
  }
}

void bank_holder_restore() {
  HandoffStore& store = handoffs();
  SoundBankHolder* holder = stored_holder();
  store.release(kHandoffSoundBanks);
  if (holder == nullptr) return;
  hand_back(*holder);
  SoundBankHolder::free_block(holder);
}

bool sound_bank_holder_make() { return bank_holder_store(); }

void sound_bank_holder_take() { bank_holder_restore(); }

}  // namespace kv::game::field
