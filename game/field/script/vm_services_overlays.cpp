// The field VM services of the camp menu, the field movie and timers, sprite packs and the glow, the field
// effects and the map overlays. Overlays that read their own arguments from the script read the same number
// when they are not there, so the script stays aligned on the words after them.
#include <algorithm>

#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/core/field_program.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/field_movie.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"

namespace kv::game::field {

namespace {

// Section kinds of the map that carry the overlays (bit 1 << kind of map_section_kinds).
constexpr std::uint32_t kSectionTextPanel = 0x80;
// Bit 8 (1 << 8). One section kind carries both routine A and routine B, so overlay_801f9fe8 and
// overlay_801fa120 test the same bit.
constexpr std::uint32_t kSectionRoutinesAB = 0x100;
constexpr std::uint32_t kSectionRoutineC = 0x200;
// Bit 12 (1 << 12); overlay_801f9a64 needs this section as well as the render and sound services.
constexpr std::uint32_t kSectionEnding = 0x1000;
// Arguments the overlays read from the code stream.
constexpr int kRoutineAArgs = 10;
// Each count must cover the highest script_arg index its overlay uses, and both branches of the
// overlay must read the same count. Here script_arg(0) to script_arg(2) are used, hence 3.
constexpr int kRoutineBArgs = 3;
constexpr int kRoutineCArgs = 5;
constexpr int kMovieStartArgs = 2;
// The sprite-animation frame writer takes at most this many words.
constexpr int kMaxFrameWords = 16;

// The field guard runs first, so the section kinds are asked for only once the field is wired.
// With kinds 0x180, a test for 0x100 passes and one for 0x200 fails.
bool overlay_wired(std::uint32_t section) { return service_guard_field() && (map_section_kinds() & section) != 0; }

/// The movie overlays' guard: the field, the disc loader, the sound driver and the render context.
bool movie_overlay_wired() {
  // The short-circuit order matters: field_context().disc is looked at only after the field guard
  // has passed.
  return service_guard_field() && field_context().disc != nullptr && service_guard_sound() && service_guard_render();
}

// Lets the effect services index a fixed layout even when the script passed fewer values: with 5
// values, index 4 gives the last one and index 7 gives 0 instead of reading past the span.
std::int32_t value_at(std::span<const std::int32_t> values, std::size_t i) { return i < values.size() ? values[i] : 0; }

/// A script value read as a whole-unit size, or as a 1.12 speed (its raw word, passed through unchanged).
runtime::Whole whole_at(std::span<const std::int32_t> values, std::size_t i) {
  return runtime::Whole{value_at(values, i)};
}
// No shift is applied: a script word of 2048 stays 2048, which is 0.5 with 12 fraction bits. A
// missing value becomes speed 0.
runtime::Fx12 fx12_at(std::span<const std::int32_t> values, std::size_t i) {
  return runtime::Fx12{value_at(values, i)};
}

}  // namespace

// ---- Camp menu, movie and timers ----

void set_menu_request(int kind) {
  service_trace("set_menu_request", "%d", kind);
  // The hook is optional. Without one the request is traced and then dropped, and
  // camp_menu_get_kind has its own fallback of 0.
  if (auto hook = field_hooks().set_camp_menu_kind) hook(kind);
}

void camp_menu_set_arg(int v) {
  // The value goes nowhere when no hook is installed; nothing is kept here for a hook that is set
  // later.
  if (auto hook = field_hooks().set_camp_menu_arg) hook(v);
}

int camp_menu_get_kind() {
  auto hook = field_hooks().camp_menu_kind;
  return hook ? hook() : 0;
}

// A one-way switch: a nonzero v sets the skip while a movie exists. Zero does not clear a skip
// already set, and a call without a movie has no effect.
void field_movie_set_skip(int v) {
  if (v != 0 && field_movie()) set_field_movie_skip(true);
}

// Only the low byte survives the cast, so 256 is stored as 0 although the script passed a nonzero
// value. The cells_shown setter below narrows the same way.
void scene_flags_set_byte1(int v) { field_scene_flags().box_cull = static_cast<std::uint8_t>(v); }
void scene_flags_set_byte2(int v) { field_scene_flags().cells_shown = static_cast<std::uint8_t>(v); }

// Both words are cut to signed 16 bits: 32767 is kept, while 40000 wraps to -25536.
void scene_flags_set_words(int a, int b) {
  field_scene_flags().parallax_x = static_cast<std::int16_t>(a);
  field_scene_flags().parallax_y = static_cast<std::int16_t>(b);
}

void overlay_set_pair_a(int a, int b) { overlay_path_set_entries(a, b); }
void overlay_set_pair_b(int a, int b) { overlay_path_set_stay(a, b); }
int overlay_state() { return overlay_path_segments(); }
int overlay_value() { return overlay_path_value(); }
int field_movie_exists() { return field_movie() ? 1 : 0; }
// 0 stands for no movie but may also be a real frame number, so field_movie_exists is the call
// that tells the two apart.
int field_movie_frame() { return field_movie() ? field_movie_frame_number() : 0; }

// ---- Sprites and glow ----

void sprite_packs_tint(int r, int g, int b) {
  // The pointer serves only as a presence test; tint_sprite_packs is given the three colour values
  // and no field.
  Field* field = field_instance();
  if (!field) {
    service_not_wired("sprite_packs_tint", "%d,%d,%d", r, g, b);
    return;
  }
  tint_sprite_packs(r, g, b);
}

void sprite_packs_restore_palettes() {
  if (!service_guard_field()) {
    service_not_wired("sprite_packs_restore_palettes", "%s", "");
    return;
  }
  restore_sprite_pack_palettes();
}

void sprite_anim_set_frame_bytes(int pack, int anim, int count, std::span<const std::int32_t> words) {
  service_trace("sprite_anim_set_frame_bytes", "%d,%d count=%d", pack, anim, count);
  // At most 16 words, and never more than the caller holds.
  std::array<std::int32_t, kMaxFrameWords> buffer{};
  // A negative count is raised to 0 before the cast, because as a size_t it would turn into a huge
  // number. The smallest of the three limits then wins: count 20 with 12 words copies 12, count 20
  // with 30 words copies 16, and count -1 copies none.
  const std::size_t n = std::min({static_cast<std::size_t>(std::max(count, 0)), buffer.size(), words.size()});
  std::copy_n(words.begin(), n, buffer.begin());
  // The span covers just the n copied words, not the zero padding behind them. With n of 0 the
  // writer is still called, with an empty span.
  sprite_anim_write_frame_bytes(pack, anim, std::span<const std::int32_t>(buffer.data(), n));
}

void sprite_anim_set_frame_byte(int pack, int anim, int a, int b) {
  service_trace("sprite_anim_set_frame_byte", "%d,%d,%d,%d", pack, anim, a, b);
  sprite_anim_write_frame_byte(pack, anim, a, b);
}

void sprite_anim_set_byte2(int pack, int anim, int v) {
  service_trace("sprite_anim_set_byte2", "%d,%d,%d", pack, anim, v);
  sprite_anim_write_byte2(pack, anim, v);
}

void sprite_anim_set_loop_frame(int pack, int anim, int v) {
  service_trace("sprite_anim_set_loop_frame", "%d,%d,%d", pack, anim, v);
  sprite_anim_write_loop_frame(pack, anim, v);
}

void glow_create(int a, int b, int c, int d) {
  // The glow depends on the render guard, unlike the fx_spawn services below, which test the scene
  // guard.
  if (!service_guard_render()) {
    service_not_wired("glow_create", "%d,%d,%d,%d", a, b, c, d);
    return;
  }
  service_trace("glow_create", "%d,%d,%d,%d", a, b, c, d);
  glow_fx_create(a, b, c, d);
}

// ---- Field effects ----

void fx_spawn_burst(int id, const ScriptPoint& p, int frames) {
  if (!service_guard_scene()) {
    service_not_wired("fx_spawn_burst", "id=%d", id);
    return;
  }
  service_trace("fx_spawn_burst", "id=%d pos=%d,%d,%d frames=%d", id, p.x.raw, p.y.raw, p.z.raw, frames);
  fx_spawn_burst_fx(id, p, frames);
}

// Takes up to eight values in a fixed order. Values 1, 2, 3 and 7 are passed as whole-unit sizes
// and the others as plain integers; values the script left out become 0. The plain ring below also
// takes eight, but with sizes at other places, so the two layouts cannot be swapped.
void fx_spawn_ring_textured(int id, const ScriptPoint& p, std::span<const std::int32_t> v) {
  if (!service_guard_scene()) {
    service_not_wired("fx_spawn_ring_textured", "id=%d", id);
    return;
  }
  service_trace("fx_spawn_ring_textured", "id=%d pos=%d,%d,%d %d,%d,%d,%d,%d,%d,%d,%d", id, p.x.raw, p.y.raw, p.z.raw,
                value_at(v, 0), value_at(v, 1), value_at(v, 2), value_at(v, 3), value_at(v, 4), value_at(v, 5),
                value_at(v, 6), value_at(v, 7));
  fx_spawn_ring_textured_fx(id, p, value_at(v, 0), whole_at(v, 1), whole_at(v, 2), whole_at(v, 3), value_at(v, 4),
                            value_at(v, 5), value_at(v, 6), whole_at(v, 7));
}

void fx_spawn_ring(int id, const ScriptPoint& p, std::span<const std::int32_t> v) {
  if (!service_guard_scene()) {
    service_not_wired("fx_spawn_ring", "id=%d", id);
    return;
  }
  service_trace("fx_spawn_ring", "id=%d pos=%d,%d,%d %d,%d,%d,%d,%#x,%#x,%d,%d", id, p.x.raw, p.y.raw, p.z.raw,
                value_at(v, 0), value_at(v, 1), value_at(v, 2), value_at(v, 3), static_cast<unsigned>(value_at(v, 4)),
                static_cast<unsigned>(value_at(v, 5)), value_at(v, 6), value_at(v, 7));
  // Here the whole-unit sizes are values 1, 2 and 6. Values 4 and 5 are plain words that the trace
  // shows in hex.
  fx_spawn_ring_fx(id, p, value_at(v, 0), whole_at(v, 1), whole_at(v, 2), value_at(v, 3), value_at(v, 4),
                   value_at(v, 5), whole_at(v, 6), value_at(v, 7));
}

void fx_spawn_orb(int id, const ScriptPoint& p, std::span<const std::int32_t> v) {
  if (!service_guard_scene()) {
    service_not_wired("fx_spawn_orb", "id=%d", id);
    return;
  }
  service_trace("fx_spawn_orb", "id=%d pos=%d,%d,%d %d,%d,%d,%d,%#x,%d", id, p.x.raw, p.y.raw, p.z.raw, value_at(v, 0),
                value_at(v, 1), value_at(v, 2), value_at(v, 3), static_cast<unsigned>(value_at(v, 4)), value_at(v, 5));
  // Six values, with whole-unit sizes at 2 and 5. The wrapper types must agree with the parameter
  // order of fx_spawn_orb_fx, so moving an index changes what the script's words mean.
  fx_spawn_orb_fx(id, p, value_at(v, 0), value_at(v, 1), whole_at(v, 2), value_at(v, 3), value_at(v, 4),
                  whole_at(v, 5));
}

void fx_spawn_beam(int id, const ScriptPoint& s, const ScriptPoint& e, std::span<const std::int32_t> v) {
  if (!service_guard_scene()) {
    service_not_wired("fx_spawn_beam", "id=%d", id);
    return;
  }
  service_trace("fx_spawn_beam", "id=%d %d,%d,%d -> %d,%d,%d %#x,%#x,%d,%d", id, s.x.raw, s.y.raw, s.z.raw, e.x.raw,
                e.y.raw, e.z.raw, static_cast<unsigned>(value_at(v, 0)), static_cast<unsigned>(value_at(v, 1)),
                value_at(v, 2), value_at(v, 3));
  // All four values go through as plain integers; the beam's extent comes from the two points s
  // and e.
  fx_spawn_beam_fx(id, s, e, value_at(v, 0), value_at(v, 1), value_at(v, 2), value_at(v, 3));
}

void fx_spawn_streak(int id, const ScriptPoint& s, const ScriptPoint& e, std::span<const std::int32_t> v) {
  if (!service_guard_scene()) {
    service_not_wired("fx_spawn_streak", "id=%d", id);
    return;
  }
  service_trace("fx_spawn_streak", "id=%d %d,%d,%d -> %d,%d,%d %#x,%#x,%d,%d,%d,%d", id, s.x.raw, s.y.raw, s.z.raw,
                e.x.raw, e.y.raw, e.z.raw, static_cast<unsigned>(value_at(v, 0)), static_cast<unsigned>(value_at(v, 1)),
                value_at(v, 2), value_at(v, 3), value_at(v, 4), value_at(v, 5));
  // The one effect here that mixes both wrappers: value 2 is a whole-unit size, while 3 and 4 are
  // 1.12 speeds. Value 5 is a flag, so any nonzero word counts as true and a missing one as false.
  fx_spawn_streak_fx(id, s, e, value_at(v, 0), value_at(v, 1), whole_at(v, 2), fx12_at(v, 3), fx12_at(v, 4),
                     value_at(v, 5) != 0);
}

void fx_spawn_triangle(int id, const ScriptPoint& a, const ScriptPoint& b, const ScriptPoint& c,
                       std::span<const std::int32_t> v) {
  if (!service_guard_scene()) {
    service_not_wired("fx_spawn_triangle", "id=%d", id);
    return;
  }
  // The points are traced by their first words, as the console traced the points' addresses.
  service_trace("fx_spawn_triangle", "id=%d %#x,%#x,%#x,%d,%d", id, static_cast<unsigned>(a.x.raw),
                static_cast<unsigned>(b.x.raw), static_cast<unsigned>(c.x.raw), value_at(v, 0), value_at(v, 1));
  // Five values are passed on although the trace above shows only the first two.
  fx_spawn_triangle_fx(id, a, b, c, value_at(v, 0), value_at(v, 1), value_at(v, 2), value_at(v, 3), value_at(v, 4));
}

void fx_spawn_spark(int id, const ScriptPoint& a, const ScriptPoint& b, std::span<const std::int32_t> v) {
  if (!service_guard_scene()) {
    service_not_wired("fx_spawn_spark", "id=%d", id);
    return;
  }
  service_trace("fx_spawn_spark", "id=%d %#x,%#x,%d,%d", id, static_cast<unsigned>(a.x.raw),
                static_cast<unsigned>(b.x.raw), value_at(v, 0), value_at(v, 1));
  // Value 2 is a whole-unit size. Values 2 and 3 reach the effect but do not appear in the trace.
  fx_spawn_spark_fx(id, a, b, value_at(v, 0), value_at(v, 1), whole_at(v, 2), value_at(v, 3));
}

// ---- Overlays ----

void overlay_801f9fe8() {
  if (!overlay_wired(kSectionRoutinesAB)) {
    // The arguments are consumed even though the overlay will not run. Skipping this read would
    // leave the script at the first of the ten words, and it would take them for its next
    // instructions.
    script_vm_read_args(kRoutineAArgs);
    service_not_wired("overlay_801f9fe8", "%d,%d,%d,...", script_arg(0), script_arg(1), script_arg(2));
    return;
  }
  // This read must come before any script_arg call below, since those return the words it fetched.
  // The trace lists three of the ten; overlay_path_start gets them all.
  script_vm_read_args(kRoutineAArgs);
  service_trace("overlay_801f9fe8", "%d,%d,%d,...", script_arg(0), script_arg(1), script_arg(2));
  overlay_path_start(script_arg(0), script_arg(1), script_arg(2), script_arg(3), script_arg(4), script_arg(5),
                     script_arg(6), script_arg(7), script_arg(8), script_arg(9));
}

void overlay_801fa120() {
  if (!overlay_wired(kSectionRoutinesAB)) {
    script_vm_read_args(kRoutineBArgs);
    service_not_wired("overlay_801fa120", "%d,%d,%d", script_arg(0), script_arg(1), script_arg(2));
    return;
  }
  // Adds one point of three words. It uses the same section bit as overlay_801f9fe8, so on a given
  // map both overlays pass or fail the section test together.
  script_vm_read_args(kRoutineBArgs);
  service_trace("overlay_801fa120", "%d,%d,%d", script_arg(0), script_arg(1), script_arg(2));
  overlay_path_add_point(script_arg(0), script_arg(1), script_arg(2));
}

void overlay_801f9bb4() {
  if (!overlay_wired(kSectionRoutineC)) {
    script_vm_read_args(kRoutineCArgs);
    service_not_wired("overlay_801f9bb4", "%d,%d,%d,%d,%d", script_arg(0), script_arg(1), script_arg(2), script_arg(3),
                      script_arg(4));
    return;
  }
  script_vm_read_args(kRoutineCArgs);
  service_trace("overlay_801f9bb4", "%d,%d,%d,%d,%d", script_arg(0), script_arg(1), script_arg(2), script_arg(3),
                script_arg(4));
  mirror_line_add(script_arg(0), script_arg(1), script_arg(2), script_arg(3), script_arg(4));
}

// The index arrives as a parameter and not from the code stream, so the fallback has no script
// words to consume and can simply return 0.
int overlay_801f9fb8(int index) {
  if (!overlay_wired(kSectionTextPanel)) {
    service_not_wired("overlay_801f9fb8", "%d", index);
    return 0;
  }
  return map_item_byte(index);
}

int overlay_801f9800_exists() {
  if (!overlay_wired(kSectionTextPanel)) {
    report_service_not_wired("overlay_801f9800_exists");
    // The fallback is a stored value shared by three services: create sets it to 1, destroy sets
    // it to 0, and this returns it. A script that creates the panel and then asks for it gets a
    // consistent answer even on a map without the section.
    return text_panel_overlay_fallback();
  }
  return text_panel_overlay_exists() ? 1 : 0;
}

void overlay_801f9800_create(int a, int b) {
  if (!overlay_wired(kSectionTextPanel)) {
    service_not_wired("overlay_801f9800_create", "%d,%d", a, b);
    text_panel_overlay_fallback() = 1;
    return;
  }
  service_trace("overlay_801f9800_create", "%d,%d", a, b);
  text_panel_overlay_create(a, b);
}

void overlay_801f9800_destroy() {
  if (!overlay_wired(kSectionTextPanel)) {
    service_not_wired("overlay_801f9800_destroy", "%s", "");
    // Undoes the 1 stored by the create fallback; without this, the exists query would go on
    // reporting a panel after the script destroyed it.
    text_panel_overlay_fallback() = 0;
    return;
  }
  service_trace("overlay_801f9800_destroy", "%s", "");
  text_panel_overlay_destroy();
}

int overlay_801f9f54() {
  if (!overlay_wired(kSectionTextPanel)) {
    report_service_not_wired("overlay_801f9f54");
    return 0;
  }
  return timer_seconds_left();
}

void overlay_801f9a64(int v) {
  // overlay_wired already includes the field guard, so the ending needs four things in all: field,
  // section, render and sound. If one is missing, the call is reported and returns without running
  // the ending.
  if (!overlay_wired(kSectionEnding) || !service_guard_render() || !service_guard_sound()) {
    service_not_wired("overlay_801f9a64", "%d", v);
    return;
  }
  service_trace("overlay_801f9a64", "%d", v);
  run_ending(v);
}

void overlay_801eac28(std::uint32_t op_word) {
  if (!movie_overlay_wired()) {
    // The number of words depends on the op word, so it is asked from field_movie_preload_args
    // instead of being a constant like the other counts.
    script_vm_read_args(field_movie_preload_args(op_word));
    service_not_wired("overlay_801eac28", "%d", script_arg(0));
    return;
  }
  // Runs before the trace because the preload reads its own arguments from the script;
  // script_arg(0) holds this call's value only afterwards.
  field_movie_preload(op_word);
  service_trace("overlay_801eac28", "%d", script_arg(0));
}

void overlay_801eaa30() {
  if (!movie_overlay_wired()) {
    script_vm_read_args(kMovieStartArgs);
    service_not_wired("overlay_801eaa30", "%d,%d", script_arg(0), script_arg(1));
    return;
  }
  // As with the preload, the overlay fetches its own words, so the trace has to follow it. The
  // fallback above reads kMovieStartArgs words in its place.
  field_movie_start_overlay();
  service_trace("overlay_801eaa30", "%d,%d", script_arg(0), script_arg(1));
}

int overlay_801ea374() {
  if (!movie_overlay_wired()) {
    script_vm_read_args(8);  // the sequence's arguments, so the script goes on after them
    service_not_wired("overlay_801ea374", "%s", "");
    return 0;
  }
  service_trace("overlay_801ea374", "%d,%d", script_arg(0), script_arg(1));
  // The sequence's result is reduced to 1 or 0 for the script; the fallback's 0 therefore looks
  // the same as a false result.
  return field_movie_sequence_overlay() ? 1 : 0;
}

}  // namespace kv::game::field
