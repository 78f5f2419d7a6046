// The field VM services of the sound driver, the party voice banks, encounters and the battle hand-over, the
// load queue with the resident entries, and the field context's VM words.
#include <algorithm>
#include <limits>

#include "game/field/core/battle_handover.h"
#include "game/field/core/encounters.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_program.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "psyq/sound_driver.h"

namespace kv::game::field {

namespace {

// The sound driver's effect channels are numbered 1 to 8.
constexpr int kFirstEffectChannel = 1;
// Inclusive bound: sound_start_clip accepts 1 and 8 and refuses 0 and 9.
constexpr int kLastEffectChannel = 8;

/// The voices guard: the field, the sound driver and the member status block exist.
bool voices_wired() { return service_guard_field() && service_guard_sound() && field_context().member_status.valid(); }

// Folds two conditions into one pointer: null means either no field or a loader guard that failed.
// The battle services can therefore test once and then dereference the result.
Field* wired_battle_field() {
  Field* field = field_instance();
  return field && service_guard_loader() ? field : nullptr;
}

}  // namespace

// ---- Sound ----

int sound_play_sfx(int id, int pan, int volume) {
  // One format serves both the not-wired report and the trace, so the two lines stay comparable.
  // It has to match the types and order of the arguments in both calls.
  constexpr const char* kFormat = "id=%d pan=%d volume=%#x";
  psyq::SoundDriver* d = field_context().sound_state;
  if (!d) {
    service_not_wired("sound_play_sfx", kFormat, id, pan, volume);
    return 0;
  }
  service_trace("sound_play_sfx", kFormat, id, pan, volume);
  // The cast keeps the bit pattern of the id, so a script value of -1 reaches the driver as
  // 0xffffffff.
  return psyq::snd_play_sfx(*d, static_cast<std::uint32_t>(id), pan, volume);
}

void sound_release_clip(int channel) {
  service_trace("sound_release_clip", "%d", channel);
  if (psyq::SoundDriver* d = field_context().sound_state) psyq::snd_release_channel(*d, channel);
}

void sound_start_clip(int channel, int volume, int pan, int pitch_scale, int invert) {
  service_trace("sound_start_clip", "%d,%d,%d,%d,%d", channel, volume, pan, pitch_scale, invert);
  // The range test follows the trace, so a refused channel is still visible there, but the driver
  // is never called for it.
  if (channel < kFirstEffectChannel || channel > kLastEffectChannel) return;
  if (psyq::SoundDriver* d = field_context().sound_state)
    psyq::snd_start_channel(*d, channel, volume, pan, pitch_scale, invert);
}

void sound_play_sequence() {
  service_trace("sound_play_sequence", "%s", "");
  psyq::SoundDriver* d = field_context().sound_state;
  // Bound by reference, so the sequence bytes are not copied for each call; the vector belongs to
  // the field music code.
  const std::vector<std::uint8_t>& sequence = field_music_sequence();
  // An empty vector means there is no sequence to play. The driver is then left alone, so this
  // call neither starts nor stops anything.
  if (d && !sequence.empty()) psyq::snd_play_sequence(*d, sequence);
}

void sound_stop() {
  service_trace("sound_stop", "%s", "");
  if (psyq::SoundDriver* d = field_context().sound_state) psyq::snd_stop(*d);
}

void sound_play_sequence_fade(int a, int b) {
  service_trace("sound_play_sequence_fade", "%d,%d", a, b);
  psyq::SoundDriver* d = field_context().sound_state;
  const std::vector<std::uint8_t>& sequence = field_music_sequence();
  // The second argument is used only as a yes or no, so 1 and 2 have the same effect; the first is
  // passed on as a number.
  if (d && !sequence.empty()) psyq::snd_play_sequence_fade(*d, sequence, a, b != 0);
}

void sound_fade_out(int v) {
  service_trace("sound_fade_out", "%d", v);
  if (psyq::SoundDriver* d = field_context().sound_state) psyq::snd_fade_out(*d, v);
}

void sound_fade_in(int v) {
  service_trace("sound_fade_in", "%d", v);
  if (psyq::SoundDriver* d = field_context().sound_state) psyq::snd_fade_in(*d, v);
}

void sound_fade_out_effects(int v) {
  service_trace("sound_fade_out_effects", "%d", v);
  if (psyq::SoundDriver* d = field_context().sound_state) psyq::snd_fade_out_effects(*d, v);
}

void sound_set_tempo(int v) {
  service_trace("sound_set_tempo", "%d", v);
  if (psyq::SoundDriver* d = field_context().sound_state) psyq::snd_set_tempo(*d, v);
}

void sound_stop_voices(std::uint32_t mask) {
  // Printed in hex so that the single bits of the mask can be read off the trace.
  service_trace("sound_stop_voices", "%#x", mask);
  if (psyq::SoundDriver* d = field_context().sound_state) psyq::snd_stop_tracks(*d, mask);
}

void sound_bank_holder_alloc() {
  if (!service_guard_sound()) {
    service_not_wired("sound_bank_holder_alloc", "%s", "");
    return;
  }
  service_trace("sound_bank_holder_alloc", "%s", "");
  // Alloc and free in the service names stand for storing and restoring: this one calls
  // bank_holder_store, and sound_bank_holder_free is its counterpart through bank_holder_restore.
  // Scripts are expected to call them in that order.
  bank_holder_store();
}

void sound_bank_holder_free() {
  if (!service_guard_sound()) {
    service_not_wired("sound_bank_holder_free", "%s", "");
    return;
  }
  service_trace("sound_bank_holder_free", "%s", "");
  bank_holder_restore();
}

int sound_busy() {
  const psyq::SoundDriver* d = field_context().sound_state;
  // The && binds tighter than the ?:, so a missing driver gives 0. A script that waits for the
  // sound to finish then goes on instead of hanging.
  return d && psyq::snd_is_busy(*d) ? 1 : 0;
}

int sound_channel_sound(int channel) {
  const psyq::SoundDriver* d = field_context().sound_state;
  // Without a driver the answer is 0, the same number the caller would get if the driver itself
  // returned 0, so the result alone does not tell the two apart.
  return d ? static_cast<int>(psyq::snd_channel_sound(*d, channel)) : 0;
}

int sound_is_playing() {
  const psyq::SoundDriver* d = field_context().sound_state;
  return d && psyq::snd_is_playing(*d) ? 1 : 0;
}

int callways_music_kind() {
  // The task exists only some of the time, so both services here fetch it again on each call and
  // do nothing, or answer 0, when it is absent.
  const Callways* task = callways();
  return task ? task->music_kind() : 0;
}

void callways_stop_music(int restart) {
  if (Callways* task = callways()) task->stop_music(restart != 0);
}

// ---- Voice banks ----

void voice_slot_invalidate(int slot) {
  if (!service_guard_sound()) {
    service_not_wired("voice_slot_invalidate", "%d", slot);
    return;
  }
  // Only the refused call is logged by this service; a successful release leaves no trace line
  // here.
  voice_slot_release(slot);
}

void voice_banks_set_active(int flag) { voice_banks_enable(load_queue(), flag != 0); }
// The load step lives in the shared voice bank state, not in the script, so a step written by
// voice_bank_set_step is what the next read returns, whichever script asks.
int voice_bank_get_step() { return voice_bank_state().load_step; }
void voice_bank_set_step(int step) { voice_bank_state().load_step = step; }
// Despite its name this writes the budget of the voice bank state; no bank is selected here.
void voice_bank_set_current(int budget) { voice_bank_state().budget = budget; }

void voice_banks_reset_service() {
  // voices_wired needs the field, the sound driver and the member status block together. If one is
  // missing the call is skipped without a report, as in the other voice bank services.
  if (voices_wired()) voice_banks_reset();
}

int voice_bank_pick_service() { return voices_wired() ? voice_bank_pick() : 0; }

void voice_banks_clear_service() {
  if (voices_wired()) voice_banks_clear_lists();
}

// Without the guard the answer is the bank number that was passed in, not 0 as in
// voice_bank_pick_service, so the caller keeps the bank it asked about.
int voice_bank_prepare_service(int bank) { return voices_wired() ? voice_bank_prepare(bank) : bank; }

// Only the low byte is kept: 1 stays 1, but 256 is stored as 0 and so reads as not forced.
void set_voice_banks_forced(int v) { field_context().voice_banks_forced = static_cast<std::uint8_t>(v); }

// ---- Encounters and battle ----

void field_prepare_encounter(int group, int stage) {
  // Fetched before anything is logged, because the result decides between the not-wired report and
  // the trace. Past the null test the field can be dereferenced.
  Field* field = wired_battle_field();
  if (!field) {
    service_not_wired("field_prepare_encounter", "%d,%d", group, stage);
    return;
  }
  service_trace("field_prepare_encounter", "%d,%d", group, stage);
  encounter_prepare(*field, group, stage);
}

void field_start_battle(int value) {
  Field* field = wired_battle_field();
  if (!field) {
    service_not_wired("field_start_battle", "%d", value);
    return;
  }
  service_trace("field_start_battle", "%d", value);
  Field::start_battle(*field, value);
}

void field_destroy_battle_transition() {
  service_trace("field_destroy_battle_transition", "%s", "");
  battle_transition_delete();
}

void field_exit_to_program(int value) {
  Field* field = wired_battle_field();
  if (!field) {
    service_not_wired("field_exit_to_program", "%d", value);
    // The script runs on instead of waiting for a hand-over that never comes.
    if (ScriptCtx* ctx = script_vm()) ctx->wait_state = kWaitNone;
    return;
  }
  service_trace("field_exit_to_program", "%d", value);
  Field::exit_to_battle(*field, value);
}

int encounter_entry_count() { return prepared_encounter_list().group_count; }

int encounter_entry_id(int i) {
  // The limit is the capacity of the array, not the number of entries in use. An index at or above
  // encounter_entry_count but below kPreparedEntries is still read, so callers stop at the count
  // themselves.
  if (i < 0 || i >= kPreparedEntries) return 0;
  return prepared_encounter_list().group_entry[static_cast<std::size_t>(i)];
}

int encounter_entry_extra(int i) {
  if (i < 0 || i >= kPreparedEntries) return 0;
  return prepared_encounter_list().group_bytes[static_cast<std::size_t>(i)];
}

int encounter_entries_missing() {
  // The stored count is forced into the range of the array before it drives the loop: a negative
  // count gives no rounds, and a count above kPreparedEntries stops at the last slot.
  const int count = std::clamp(encounter_entry_count(), 0, kPreparedEntries);
  int missing = 0;
  for (int i = 0; i < count; ++i) {
    // The two null arguments are outputs that are not wanted here, since only presence matters.
    // With three prepared entries of which one is resident, the result is 2; a script can wait
    // until it reaches 0.
    if (resident_entry(encounter_entry_id(i), nullptr, nullptr) == nullptr) ++missing;
  }
  return missing;
}

void encounter_drop() {
  service_trace("encounter_drop", "%s", "");
  FieldContext& c = field_context();
  // These are the same two bytes that scripts reach as flags 0 and 1 through field_vm_flag_get and
  // field_vm_flag_set, so after a drop both read 0.
  c.encounter_armed = 0;
  c.encounter_prepared = 0;
  resident_entries_free(1);
}

int battle_transition_done() {
  const BattleTransition* task = battle_transition_task();
  // With no field or no transition task there is nothing to wait for, so the answer is done.
  // Answering 0 here would hold a waiting script for good.
  if (!service_guard_field() || !task) return 1;
  return task->done != 0 ? 1 : 0;
}

int battle_transition_flag() {
  // Whether the battle program's image has been read. The VM asks after deleting the transition, so the answer
  // does not depend on it; without a field the wait ends.
  if (!service_guard_field()) return 1;
  return program_image_ready() ? 1 : 0;
}

void do_nothing_service(int /*v*/) {}

// ---- Loading and resident entries ----

int preload_start(int entry, int kind, int tag, int extra) {
  constexpr const char* kFormat = "entry=%d kind=%d tag=%d extra=%d";
  if (!service_guard_loader()) {
    service_not_wired("preload_start", kFormat, entry, kind, tag, extra);
    // The refusal answers 1, not 0, so a caller that tests the result does not see a missing
    // loader as zero.
    return 1;
  }
  service_trace("preload_start", kFormat, entry, kind, tag, extra);
  // A negative extra is turned into 0 before the cast; cast directly, -1 would become 4294967295.
  return resident_entry_request(entry, kind, tag, extra > 0 ? static_cast<std::uint32_t>(extra) : 0);
}

// Nothing is cancelled here: the call is only recorded, and requests made through preload_start
// are unaffected.
void loader_cancel() { service_trace("loader_cancel", "%s", ""); }

int loader_11988(int a, int b) {
  service_trace("loader_11988", "%d,%d", a, b);
  // A fixed answer that does not depend on either argument; they are used for the trace alone.
  return 1;
}

// The level is handed on unchanged. encounter_drop uses the same function with level 1, so a
// script that passes 1 here frees the same set.
int resident_entries_free_service(int level) { return resident_entries_free(level); }
int resident_entries_free_except(int tag) { return resident_entries_free_other_tags(tag); }
int resident_entries_count(int level) { return resident_ready_count(level); }
int resident_entries_failed(int level) { return resident_entries_failed_count(level); }
void resident_entries_clean(int kind) { resident_entries_for_map(kind); }
int resident_entry_set_tag(int entry, int tag) { return resident_entry_tag_set(entry, tag); }

int disc_entry_size(int entry) {
  const DiscLoader* disc = field_context().disc;
  if (!disc) return 0;
  const std::uint32_t size = disc->entry_size(entry);
  // The size is unsigned while the VM works with signed numbers, so larger values are capped:
  // 0x80000000 comes back as 2147483647 instead of turning negative. A missing disc answers 0.
  constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<int>(size > kMax ? kMax : size);
}

int field_vm_flag_get(int i) {
  const FieldContext& ctx = field_context();
  // Flag 0 is the armed byte and flag 1 the prepared byte of the encounter. Other indices read as
  // 0 and are ignored by field_vm_flag_set, so an odd index in a script does no damage.
  if (i == 0) return ctx.encounter_armed;
  if (i == 1) return ctx.encounter_prepared;
  return 0;
}

void field_vm_flag_set(int i, int v) {
  FieldContext& ctx = field_context();
  // Stored as a byte, so only the low eight bits survive: 256 would clear the flag rather than set
  // it.
  if (i == 0) ctx.encounter_armed = static_cast<std::uint8_t>(v);
  if (i == 1) ctx.encounter_prepared = static_cast<std::uint8_t>(v);
}

void field_vm_values_get(std::int32_t& a, std::int32_t& b, std::int32_t& c) {
  const FieldContext& ctx = field_context();
  a = ctx.vm_pair[0];
  b = ctx.vm_pair[1];
  c = ctx.vm_byte;
}

void field_vm_values_set(int a, int b, int c) {
  FieldContext& ctx = field_context();
  ctx.vm_pair = {a, b};
  // The first two values are kept whole, the third only as its low byte. Setting 300 stores 44,
  // which is what field_vm_values_get then has to work from.
  ctx.vm_byte = static_cast<std::uint8_t>(c);
}

void field_set_party_window_request(int v) { field_context().party_window_request = static_cast<std::uint8_t>(v); }

int field_zero_service() { return 0; }

}  // namespace kv::game::field
