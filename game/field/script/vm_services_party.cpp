// The field VM services of the party, the inventory stash and the field's special commands: they forward to
// the camp menu's hooks, the party records and the item data, checking party slots before use.
#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_data.h"
#include "game/field/party/party_services.h"
#include "game/field/script/vm_services.h"

namespace kv::game::field {

namespace {

/// The party guard: the field and the game header, member status, member stats and inventory blocks.
bool party_wired() {
  const FieldContext& ctx = field_context();
  return service_guard_field() && ctx.header_block.valid() && ctx.member_status.valid() && ctx.member_stats.valid() &&
         ctx.inventory_block.valid();
}

// Narrower than party_wired: only the two member blocks have to be valid, so the slot services
// below also run while the field, the header or the inventory block is missing.
bool member_blocks() {
  const FieldContext& ctx = field_context();
  return ctx.member_status.valid() && ctx.member_stats.valid();
}

}  // namespace

// ---- Party ----

int party_get_specialty_level(int slot, int specialty) {
  const FieldHooks& hooks = field_hooks();
  // The hook is an optional callable, so it is tested together with the blocks. Either one missing
  // is reported and answered with level 0.
  if (!party_wired() || !hooks.party_specialty_level) {
    report_service_not_wired("party_get_specialty_level");
    return 0;
  }
  // Checked after the wiring, so with both problems present the missing hook is what gets
  // reported. Only the slot is held to a range here; the specialty number goes to the hook as
  // given.
  if (!service_index_ok("party_get_specialty_level", slot, kPartySlots)) return 0;
  return hooks.party_specialty_level(slot, specialty);
}

int party_get_super_specialty6() {
  const FieldHooks& hooks = field_hooks();
  if (!party_wired() || !hooks.party_super_specialty6) {
    report_service_not_wired("party_get_super_specialty6");
    return 0;
  }
  return hooks.party_super_specialty6();
}

void party_member_clear_bond(int id) {
  // Traced before the guard, so the script's call shows up in the trace even when it is then
  // dropped for lack of a hook.
  service_trace("party_member_clear_bond", "%d", id);
  const FieldHooks& hooks = field_hooks();
  if (party_wired() && hooks.party_clear_bond) hooks.party_clear_bond(id);
}

void party_slot_init(int slot, int word) {
  service_trace("party_slot_init", "slot=%d id=%d", slot, word);
  if (!member_blocks() || !service_index_ok("party_slot_init", slot, kPartySlots)) return;
  const FieldContext& ctx = field_context();
  // Both blocks hold fixed-size records back to back, indexed by slot: slot 2 starts at 2 *
  // kMemberStatusSize in one and 2 * kMemberStatsSize in the other. The cast comes after the range
  // check, so a negative slot never turns into a huge offset.
  const auto s = static_cast<std::size_t>(slot);
  party_member_init(ctx.member_status.sub(s * kMemberStatusSize, kMemberStatusSize),
                    ctx.member_stats.sub(s * kMemberStatsSize, kMemberStatsSize), word);
  // Must stay behind party_member_init, so that the slot already holds the new member when it is
  // announced. A refused slot returns earlier and announces nothing.
  ap::ap_member_joined(slot);
}

void party_move_character_to_slot(int id, int slot) {
  service_trace("party_move_character_to_slot", "%d,%d", id, slot);
  if (!member_blocks() || !service_index_ok("party_move_character_to_slot", slot, kPartySlots)) return;
  move_character_to_slot(id, slot);
}

void party_swap_characters(int id_a, int id_b) {
  service_trace("party_swap_characters", "%d,%d", id_a, id_b);
  // Takes two character ids, not slots, which is why no slot check stands here.
  if (member_blocks()) party_swap_character_slots(id_a, id_b);
}

// ---- Inventory ----

void inventory_stash() {
  // Both ends of the move must exist, the stash holder and the live inventory block; otherwise the
  // call is reported and nothing is moved. inventory_unstash has the same precondition.
  if (!inventory_stash_holder() || !field_context().inventory_block.valid()) {
    service_not_wired("inventory_stash", "%s", "");
    return;
  }
  service_trace("inventory_stash", "%s", "");
  inventory_move_to_stash();
}

void inventory_unstash() {
  if (!inventory_stash_holder() || !field_context().inventory_block.valid()) {
    service_not_wired("inventory_unstash", "%s", "");
    return;
  }
  service_trace("inventory_unstash", "%s", "");
  inventory_restore_from_stash();
}

void inventory_clear_all() {
  // No stash holder is asked for here, so clearing works even where stashing and unstashing are
  // refused.
  if (!field_context().inventory_block.valid()) {
    service_not_wired("inventory_clear_all", "%s", "");
    return;
  }
  service_trace("inventory_clear_all", "%s", "");
  inventory_clear_entries();
}

// ---- Special commands and the world map ----

void field_special_command(int n) {
  service_trace("field_special_command", "%d", n);
  // Depends on the leader block alone. Without a valid leader the command is traced and then
  // dropped without a report.
  if (field_context().leader.valid()) run_special_command(n);
}

void worldmap_add_entry(std::span<const std::int32_t> entry) {
  // The span may be empty or hold a single word, so each word is read only after a size test and
  // is traced as 0 when absent. world_add_entry still receives the span unshortened and unpadded.
  const std::int32_t id = entry.size() > 0 ? entry[0] : 0;
  const std::int32_t first = entry.size() > 1 ? entry[1] : 0;
  service_trace("worldmap_add_entry", "%d,%d", id, first);
  world_add_entry(entry);
}

}  // namespace kv::game::field
