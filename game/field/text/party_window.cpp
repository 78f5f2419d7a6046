// The party window of field states 15 and 16: the equipment check and the stat windows that show what changed.
#include "game/field/text/party_window.h"

#include "game/field/core/field_program.h"
#include "game/field/text/stat_windows.h"

namespace kv::game::field {

bool party_window_check(Field& field) {
  (void)field;
  return stat_windows_begin() != 0;
}

void party_window_step(Field& field) { stat_windows_step(field); }

void party_window_close(Field& field) { stat_windows_finish(field); }

void party_window_reset() { stat_windows_reset(); }

void party_window_drop_pending() {
  aux_entry_cancel();
  stat_snapshots_clear();
}

void party_window_panels_destroy() { stat_panels_free(); }

}  // namespace kv::game::field
