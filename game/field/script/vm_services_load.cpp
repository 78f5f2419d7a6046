// The field VM services of map loading and entries, zones and walking, the map data and the scene and field
// words: they forward to the Field, map loading, the load queue and the field world, or fall back neutrally.

#include "game/field/core/field_context.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_program.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "runtime/base/bytes.h"
#include "runtime/host/controller.h"

namespace kv::game::field {

namespace {

// The entry list the fallback of map_resolve_entries hands back: places 1, 2, 3 and 5 of a field map's list.
constexpr std::int32_t kFallbackSpritePackEntry = 3111;
constexpr int kFallbackEntryCount = 6;
// A size a script asks an entry read for is taken only up to this; larger (or negative) sizes read the whole
// entry, so a script value never sizes the entry buffer beyond what the disc holds.
constexpr int kMaxEntryReadBytes = 16 * 1024 * 1024;
// Single-button masks of the upper eight buttons give glyph columns of this many pixels.
constexpr int kGlyphColumnPixels = 16;
constexpr unsigned kFirstGlyphButtonBit = 8;
constexpr unsigned kGlyphButtons = 8;
// The map header's 16-bit probe distance of the talk search.
constexpr std::size_t kProbeDistanceOffset = 0x6a;

Field* wired_loader_field() {
  Field* field = field_instance();
  return field && service_guard_loader() ? field : nullptr;
}

void stop_vm_wait() {
  if (ScriptCtx* ctx = script_vm()) ctx->wait_state = kWaitNone;
}

std::uint32_t entry_read_size(int size) {
  if (size <= 0 || size > kMaxEntryReadBytes) return 0;
  return static_cast<std::uint32_t>(size);
}

}  // namespace

// ---- Map loading and entries ----

void field_load_map(int map, int keep, int flags) {
  constexpr const char* kFormat = "map=%d keep=%d flags=%d";
  Field* field = wired_loader_field();
  if (!field) {
    service_not_wired("field_load_map", kFormat, map, keep, flags);
    // The script must not wait for a load that never comes.
    stop_vm_wait();
    return;
  }
  service_trace("field_load_map", kFormat, map, keep, flags);
  Field::load_map(*field, map, keep != 0, flags);
}

void field_load_entry(int entry, bool* done, int size) {
  constexpr const char* kFormat = "entry=%d a3=%d";
  Field* field = wired_loader_field();
  if (!field) {
    service_not_wired("field_load_entry", kFormat, entry, size);
    if (done) *done = true;
    return;
  }
  service_trace("field_load_entry", kFormat, entry, size);
  // The flag is set once the entry is in (or given up): the loader's own done byte stays with this call.
  map_entry_load(*field, entry, nullptr, entry_read_size(size));
  if (done) *done = true;
}

void field_load_entry(int entry, std::uint8_t* done, int size) {
  constexpr const char* kFormat = "entry=%d a3=%d";
  Field* field = wired_loader_field();
  if (!field) {
    service_not_wired("field_load_entry", kFormat, entry, size);
    if (done) *done = 1;
    return;
  }
  service_trace("field_load_entry", kFormat, entry, size);
  // The loader's done flag must outlive the read; a byte flag of the caller cannot be handed to it, so this
  // form waits for the read (the loader pumps its queue) and then sets the flag.
  map_entry_load(*field, entry, nullptr, entry_read_size(size));
  if (done) *done = 1;
}

int field_require_sprite_pack(int entry) {
  Field* field = wired_loader_field();
  if (!field) {
    service_not_wired("field_require_sprite_pack", "entry=%d", entry);
    return 1;
  }
  service_trace("field_require_sprite_pack", "entry=%d", entry);
  return sprite_pack_require(*field, entry) ? 1 : 0;
}

void reload_sprite_pack(int entry) {
  Field* field = wired_loader_field();
  if (!field) {
    service_not_wired("reload_sprite_pack", "entry=%d", entry);
    return;
  }
  service_trace("reload_sprite_pack", "entry=%d", entry);
  // Without a done flag the loader pumps its queue until the entry is in.
  map_entry_load(*field, entry, nullptr, 0);
}

int field_install_music(int entry) {
  Field* field = field_instance();
  if (!field || !service_guard_sound()) {
    service_not_wired("field_install_music", "entry=%d", entry);
    return 1;
  }
  service_trace("field_install_music", "entry=%d", entry);
  return install_field_music(*field, entry);
}

void map_resolve_entries(MapEntryList& out, int map, int x, int z) {
  constexpr const char* kFormat = "map=%d x=%d z=%d";
  if (!service_guard_field()) {
    service_not_wired("map_resolve_entries", kFormat, map, x, z);
    out.entries.fill(-1);
    out.entries[1] = static_cast<std::int16_t>(kSystemGraphicsEntry);
    out.entries[2] =
        static_cast<std::int16_t>(static_cast<std::uint32_t>(kFieldMapEntryBase) + static_cast<std::uint32_t>(map));
    out.entries[3] = static_cast<std::int16_t>(kFallbackSpritePackEntry);
    out.entries[5] = static_cast<std::int16_t>(kFieldCommonEntry);
    out.count = kFallbackEntryCount;
    return;
  }
  service_trace("map_resolve_entries", kFormat, map, x, z);
  map_entry_list(out, map, x, z);
}

void screen_set_clear_colour(int r, int g, int b) {
  FieldRenderContext* render = field_render_context();
  if (!service_guard_field() || !render) {
    service_not_wired("screen_set_clear_colour", "%d,%d,%d", r, g, b);
    return;
  }
  service_trace("screen_set_clear_colour", "%d,%d,%d", r, g, b);
  render->set_clear_colour(r, g, b);
}

void field_free_ot_layers() {
  if (!service_guard_scene()) {
    service_not_wired("field_free_ot_layers", "%s", "");
    return;
  }
  service_trace("field_free_ot_layers", "%s", "");
  fx_free_layer_buffers();
}

void exit_to_program_teardown() {
  // run_section6_program leaves the field when the map carries a section-6 program; it returns only when not.
  Field* field = field_instance();
  if (field && run_section6_program(*field)) return;
  report_service_not_wired("exit_to_program_teardown");
}

int field_current_state() {
  const Field* field = field_instance();
  return field ? field->state : 0;
}

void vm_change_disc(int disc, int keep_screen) {
  if (Field* field = field_instance()) field_change_disc(*field, disc, keep_screen != 0);
}

int sprite_pack_slot_id(int slot) {
  if (!service_index_ok("sprite_pack_slot_id", slot, kSpritePackSlots)) return 0;
  const SpritePackSlot& pack = sprite_pack_slots()[static_cast<std::size_t>(slot)];
  return pack.data.empty() ? 0 : pack.id;
}

void field_music_clear() { music_block_clear(); }

// ---- Zones, walking, map data ----

int zone_cell_at(int slot, int x, int y) {
  if (!service_guard_map_data()) {
    report_service_not_wired("zone_cell_at");
    return -1;
  }
  return zone_cell_index(actor_by_slot(slot), x, y);
}

int zone_test_point(int slot, int shape, int x, int y, int height) {
  if (!service_guard_map_data()) {
    report_service_not_wired("zone_test_point");
    return 0;
  }
  return zone_region_contains(actor_by_slot(slot), shape, x, y, height) ? 1 : 0;
}

int walk_test_obstacles(int slot, const FxPoint& point) {
  const Actor* actor = service_guard_actors() ? actor_by_slot(slot) : nullptr;
  if (!actor || !service_guard_map_data()) {
    report_service_not_wired("walk_test_obstacles");
    return 0;
  }
  return actor_walk_blocked(actor, point, nullptr) ? 1 : 0;
}

void walk_set_group_enabled(int group, int enabled) {
  if (!service_guard_map_data()) {
    service_not_wired("walk_set_group_enabled", "%d,%d", group, enabled);
    return;
  }
  service_trace("walk_set_group_enabled", "%d,%d", group, enabled);
  walk_group_set_enabled(group, enabled != 0);
}

std::span<const std::uint8_t> map_header() { return field_map_data().map_data; }

int map_probe_distance() {
  // The map header's 16-bit value at 0x6a (0 when the map data is shorter).
  std::vector<std::uint8_t>& data = field_map_data().map_data;
  return runtime::load_u16le(std::span<const std::uint8_t>(data), kProbeDistanceOffset).value_or(0);
}

const UiSpriteRecord& ui_sprite_record() {
  // The field holds no UI data of its own yet: the built-in record of zeros makes every sprite empty.
  static const UiSpriteRecord kEmpty{};
  return kEmpty;
}

int field_frame_counter() { return field_context().frame_counter; }

int button_glyph_column(std::uint32_t mask) {
  for (unsigned k = 0; k < kGlyphButtons; ++k) {
    if (mask == (1u << (kFirstGlyphButtonBit + k))) return static_cast<int>(k) * kGlyphColumnPixels;
  }
  return 0;
}

// ---- Scene and field words ----

void set_scene_loaded(int v) {
  service_trace("set_scene_loaded", "%d", v);
  field_scene_flags().enabled = static_cast<std::uint8_t>(v);
  // The screen fade reads the same flag to restore the clear colour at the end of a hold.
  if (ScreenFade* fade = screen_fade()) fade->map_flag = static_cast<std::uint8_t>(v);
}

void set_field_active(int v) {
  service_trace("set_field_active", "%d", v);
  field_context().field_active = static_cast<std::uint8_t>(v);
}

void set_encounter_7535c(int v) {
  service_trace("set_encounter_7535c", "%d", v);
  field_scene_flags().colour_rate = v;
}

void pad_vibrate(int a, int b, int c) {
  service_trace("pad_vibrate", "%d,%d,%d", a, b, c);
  if (field_context().pad) kv::game::pad_rumble(a, b, c);
}

}  // namespace kv::game::field
