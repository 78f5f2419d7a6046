// The least of the field music until it is built: the install record and the sequence buffer; nothing is handed
// to the sequencer yet.
#include "game/field/field_music.h"

namespace kv::game::field {

std::vector<std::uint8_t>& field_music_sequence() {
  static std::vector<std::uint8_t> sequence;
  return sequence;
}

MusicInstallState& music_install_state() {
  static MusicInstallState state;
  return state;
}

int install_field_music(Field& field, std::int32_t entry) {
  (void)field;
  (void)entry;
  return 0;
}

void music_install(Field& field, std::int32_t entry) {
  (void)field;
  (void)entry;
}

void music_release(bool wait) { (void)wait; }

void music_block_clear() { field_music_sequence().clear(); }

void field_music_reset() {
  field_music_sequence().clear();
  music_install_state() = MusicInstallState{};
}

}  // namespace kv::game::field
