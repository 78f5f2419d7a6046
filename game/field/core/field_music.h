// The field music and the sound-bank holder: a music block (a sound bank and an SLZ-packed sequence) installed
// for the map, the unpacked sequence the sound driver plays, and the record through which the driver's song
// survives a battle (handoff block 15).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "psyq/sound_driver.h"

namespace kv::game::field {

struct Field;

/// A music block: bytes 0-3 the offset of its sound bank (u32, little-endian), from byte 4 an SLZ stream whose
/// block 0 is the sequence. A block of this many bytes or fewer carries no music.
inline constexpr std::size_t kMusicBlockEmptyMax = 7;
inline constexpr std::size_t kMusicSequenceOffset = 4;
/// Ticks of the fade with which the field music resumes after a battle.
inline constexpr int kMusicResumeFade = 60;
/// The volume the field's sound effects play at.
inline constexpr int kSfxVolume = 0x7F40;

/// The field music install record.
struct MusicInstallState {
  std::uint8_t busy = 0;              // a block was installed by music_install and not yet released
  std::int32_t requested_entry = -1;  // the resident entry of the installed block (written by map loading)
  std::uint8_t from_field_entry = 0;  // the block came from the field entry buffer
};

/// The unpacked field music sequence (empty when none). The driver plays from these bytes: empty it through
/// field_music_sequence_empty, which keeps bytes the driver still refers to alive.
std::vector<std::uint8_t>& field_music_sequence();
/// The installed music block (a copy of its source).
std::vector<std::uint8_t>& music_block_copy();
/// The install record.
MusicInstallState& music_install_state();

/// Installs a music block: from the resident slot of `entry` when one holds it (0 while that slot's read is
/// still pending), else from the field entry buffer (which is emptied). A block of 7 bytes or fewer installs
/// nothing. Otherwise stops the music, loads the bank found at the block's first word (bounded by the block:
/// an offset outside it loads no bank, reported once) and unpacks the sequence into field_music_sequence (a
/// block that does not unpack keeps the previous sequence, reported once). 1 except while pending.
int install_field_music(Field& field, std::int32_t entry);
/// Installs an entry already loaded for the map (0: from the field entry buffer): waits while the driver is
/// busy, installs (pumping the LoadQueue while the resident entry is pending) and marks the music installed.
void music_install(Field& field, std::int32_t entry);
/// Loads `entry` for the map (0: what the field entry buffer holds), installs it as music_install and stores
/// the entry as the leader record's music word.
void field_music_start(Field& field, std::int32_t entry);
/// Releases the installed block (the copy or its resident entry) and starts the sequence, with a 60-tick fade
/// after a battle (script-globals byte 36). Without `wait` nothing happens while the driver is busy; with it
/// the call waits (one vblank per poll) until the driver is idle. Nothing when no music is installed.
void music_release(bool wait);
/// Empties the music block copy and the field entry buffer.
void music_block_clear();
/// Empties field_music_sequence; bytes the sound driver or its saved song still refer to are kept until it no
/// longer does.
void field_music_sequence_empty();
/// Frees the kept sequence bytes that the sound driver no longer refers to.
void field_music_collect();
/// The number of kept sequence byte vectors (tests).
std::size_t field_music_kept_count();
/// Everything back to the start state (field entry; tests).
void field_music_reset();

/// Handoff block 15: the sound driver's saved song and the sequence bytes it points into. The record is owned
/// by whoever holds it: the holder while the block waits, the driver (SoundDriver::saved) while it saves or
/// restores; never both.
struct SoundBankHolder {
  std::unique_ptr<psyq::SoundSavedSong> record;
  std::uint8_t saved = 0;              // the driver filled the record (else it is never restored)
  std::vector<std::uint8_t> sequence;  // the sequence bytes the saved song plays from, once the field let go
  /// The store's free function for a holder dropped without a restore (a game over): its bytes are kept until
  /// the driver no longer refers to them, its record is dropped.
  static void free_block(void* block);
};

/// Makes a holder for the battle: a holder already stored hands its song back to the driver first (restore
/// request); then the driver saves its song into a new record, which the holder takes over once saved (the
/// waits poll one vblank at a time, bounded: a request the driver does not take in time is withdrawn and
/// reported once). The holder keeps the sequence bytes the saved song points into. Returns the result of
/// HandoffStore::put (false, reported once: nothing is stored).
bool bank_holder_store();
/// Bytes about to be freed (a battle's music): the driver stops a song that plays from them, and neither its
/// saved song nor the stored holder's record keeps a view into them.
void sound_forget_sequence(std::span<const std::uint8_t> bytes);
/// Takes the holder back when the field starts: a saved record goes to the driver with the restore request;
/// the sequence bytes stay kept until the driver no longer refers to them. Nothing when none is stored.
void bank_holder_restore();
/// Polls one vblank at a time while a driver request byte (a save or restore) is set, at most 30 vblanks (a
/// driver without an audio feed never takes it); true once it is clear.
bool sound_request_wait(const std::uint8_t& request);
/// The names map loading and the field program use.
bool sound_bank_holder_make();
void sound_bank_holder_take();

}  // namespace kv::game::field
