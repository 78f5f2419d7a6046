// The least of the field music that map loading needs until the field music is built: the music install record
// and the sequence buffer; installing hands nothing to the sequencer yet.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::game::field {

struct Field;

/// The field music install record.
struct MusicInstallState {
  std::uint8_t busy = 0;
  std::int32_t requested_entry = -1;  // -1 none
  std::uint8_t from_field_entry = 0;  // the block came from the field entry buffer
};

/// The unpacked field music sequence (empty when none).
std::vector<std::uint8_t>& field_music_sequence();
/// The install record.
MusicInstallState& music_install_state();
/// 1 when the map's (or a resident entry's) music block was handed to the sequencer; 0 for now.
int install_field_music(Field& field, std::int32_t entry);
/// Installs a music entry (0: from the field entry buffer); nothing for now.
void music_install(Field& field, std::int32_t entry);
/// Releases the installed music block once the sequencer is idle.
void music_release(bool wait);
/// Empties the field music block copy.
void music_block_clear();
/// Everything back to the start state (field entry; tests).
void field_music_reset();

}  // namespace kv::game::field
