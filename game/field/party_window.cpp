// The least of the party window: the check never opens it, and its two field states hand control back.
#include "game/field/party_window.h"

#include "game/field/encounters.h"
#include "game/field/field_context.h"
#include "game/field/field_program.h"

namespace kv::game::field {

bool party_window_check(Field& field) {
  (void)field;
  FieldContext& ctx = field_context();
  if (ctx.party_window_request == 0) return false;
  ctx.party_window_request = 0;
  // The equipped items are not read yet, so the equipment flags keep their value; the window never opens.
  return false;
}

void party_window_step(Field& field) { field.state = kStatePartyWindowClose; }

void party_window_close(Field& field) {
  const FieldContext& ctx = field_context();
  ctx.field_state.set_u16(fs::kControlSlot, ctx.leader.u8(leader::kSlot));
  field.state = kStateWalk;
}

void party_window_reset() { party_equipment_flags_set(0); }

void party_window_drop_pending() {}

void party_window_panels_destroy() {}

}  // namespace kv::game::field
