// The hub state, the story-view overlay through which the script VM reads and stores globals and flags, the lock
// on the story's chapter and step, the two script operations the hub drops, and the hub's log and status texts.
#include "game/ap/logic/hub.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "game/ap/ap_hooks.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/field/core/field_context.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::game::ap::logic {

namespace fld = kv::game::field;
using kv::runtime::format_text;

namespace {

std::optional<bool>& trace_cache() {
  static std::optional<bool> cached;
  return cached;
}

// The VM tests these two before calling the hub: the overlay flag on every global and flag access, the hook
// count before every word.
void publish_vm_flags(const HubState& h) {
  kv::game::ap::hub_story_view_active() = h.hub_on;
  kv::game::ap::hub_ask_hook_armed() = static_cast<int>(h.choice_hooks.size());
}

std::uint32_t value_byte(std::uint32_t value, int i) { return (value >> (8 * i)) & 0xFFu; }

// The real flag bit, 0 when the flag or the flag block does not exist.
int real_flag(std::int32_t flag) {
  if (flag < 0 || flag > kHubLastFlag) return 0;
  const fld::BlockView bits = fld::field_context().flag_bits;
  const auto at = static_cast<std::size_t>(flag >> 3);
  if (!bits.fits(at, 1)) return 0;
  return (bits.u8(at) >> (flag & 7)) & 1;
}

void trace_line(const std::string& text) { runtime::log_line("[ap] hub trace: " + text); }

std::int32_t view_word(const StoryView& v, std::int32_t offset) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(v.values[static_cast<std::size_t>(offset + i)]) << (8 * i);
  return static_cast<std::int32_t>(value);
}

}  // namespace

// ---- State ----

HubState& hub_state() {
  static HubState state;
  return state;
}

void hub_apply_seed(const Seed* seed) {
  HubState& h = hub_state();
  h = HubState{};
  if (seed != nullptr && seed->hub) {
    h.hub_on = 1;
    h.lock_chapter = seed->lock_chapter ? 1 : 0;
    h.lock_step = seed->lock_step ? 1 : 0;
    h.step_maps = seed->lock_step_maps;
    h.chambers = seed->bosses;
  }
  publish_vm_flags(h);
}

void hub_state_apply(const Seed* seed) { hub_apply_seed(seed); }

bool hub_trace_on() {
  auto& cached = trace_cache();
  // Any value counts, even "0" or empty: the variable's presence switches the traces on.
  if (!cached) cached = runtime::getenv_utf8("KV_HUB_TRACE").has_value();
  return *cached;
}

void hub_trace_reset_for_tests() { trace_cache().reset(); }

void hub_log(const std::string& text) { ap_log("hub: " + text); }

std::int32_t hub_current_map() {
  const fld::BlockView leader = fld::field_context().leader;
  if (!leader.fits(fld::leader::kCurrentMap, 2)) return -1;
  return leader.u16(fld::leader::kCurrentMap);
}

std::string hub_chamber_label(std::uint64_t chamber) {
  const HubState& h = hub_state();
  if (chamber >= h.chambers.size()) return "boss";
  const SeedBoss& b = h.chambers[chamber];
  return (b.name.empty() ? std::string("boss") : b.name) + ", encounter " + std::to_string(b.encounter);
}

bool hub_chamber_counts(const SeedBoss& chamber) {
  if (chamber.game == 1) return script_flag_set(1);
  if (chamber.game == 2) return !script_flag_set(1);
  return true;
}

bool hub_list_has(const std::vector<std::int32_t>& list, std::int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool hub_chamber_has_map(const SeedBoss& chamber, std::int32_t map) { return hub_list_has(chamber.maps, map); }

bool hub_find_chamber(std::int32_t encounter) {
  const HubState& h = hub_state();
  if (h.hub_on == 0) return false;
  return std::any_of(h.chambers.begin(), h.chambers.end(),
                     [encounter](const SeedBoss& b) { return b.encounter == encounter; });
}

bool hub_boss_encounter(std::int32_t encounter) { return hub_find_chamber(encounter); }

bool hub_view_on() { return hub_state().view.on != 0; }

bool hub_story_view_on() { return hub_view_on(); }

std::string hub_status_text() {
  const HubState& h = hub_state();
  if (h.hub_on == 0) return {};
  std::string text = std::string("hub | lock chapter ") + (h.lock_chapter ? "on" : "off") + " step " +
                     (h.lock_step ? "on" : "off") + " | chambers " + std::to_string(h.chambers.size());
  if (h.view.on != 0) {
    text += " | story view " + hub_chamber_label(h.view.chamber) + " (chapter " +
            std::to_string(view_word(h.view, kHubChapterOffset)) + " step " +
            std::to_string(view_word(h.view, kHubStepOffset)) + (h.view.won ? ", won" : "") + ")";
  }
  return text;
}

// ---- The overlay ----

// `address` is where the real bytes lie in the field state block; the VM has already read them into `value`,
// so a read takes its unmasked bytes from there.
bool hub_read_globals(int offset, int width, std::int64_t /*address*/, std::int32_t& value) {
  const HubState& h = hub_state();
  if (h.hub_on == 0 || h.view.on == 0 || offset < 0 || offset >= kHubViewBytes) return false;
  if (width != 1 && width != 2 && width != 4) return false;
  const auto real = static_cast<std::uint32_t>(value);
  std::uint32_t out = 0;
  bool from_view = false;
  for (int i = 0; i < width; ++i) {
    const int at = offset + i;
    std::uint32_t byte = value_byte(real, i);
    if (at < kHubViewBytes && h.view.mask[static_cast<std::size_t>(at)] != 0) {
      byte = h.view.values[static_cast<std::size_t>(at)];
      from_view = true;
    }
    out |= byte << (8 * i);
  }
  if (!from_view) return false;
  value = static_cast<std::int32_t>(out);
  return true;
}

bool hub_store_globals(int offset, int width, std::int32_t value, std::int64_t /*address*/, std::int64_t word_offset) {
  HubState& h = hub_state();
  if (h.hub_on == 0 || offset < 0) return false;
  if (width != 1 && width != 2 && width != 4) return false;
  const auto bits = static_cast<std::uint32_t>(value);
  if (h.view.on != 0) {
    bool masked = false;
    for (int i = 0; i < width; ++i) {
      const int at = offset + i;
      if (at < kHubViewBytes && h.view.mask[static_cast<std::size_t>(at)] != 0) masked = true;
    }
    if (hub_trace_on() && offset >= kHubChapterOffset) {
      trace_line(format_text("store %s = %lld at map %d (%s)",
                             format_text("G[%#x]:%d @%#llx", static_cast<unsigned>(offset), width,
                                         static_cast<unsigned long long>(word_offset))
                                 .c_str(),
                             static_cast<long long>(value), hub_current_map(), masked ? "view" : "through"));
    }
    if (offset >= kHubViewBytes) return false;
    if (masked) {
      // Masked bytes go into the view; the others reach the real globals here, through the field's bounded view.
      const fld::BlockView real = fld::field_context().script_globals;
      for (int i = 0; i < width; ++i) {
        const int at = offset + i;
        if (at < kHubViewBytes && h.view.mask[static_cast<std::size_t>(at)] != 0) {
          h.view.values[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(value_byte(bits, i));
          h.view.stored_globals.insert(at);
        } else if (real.fits(static_cast<std::size_t>(at), 1)) {
          real.set_u8(static_cast<std::size_t>(at), value_byte(bits, i));
        }
      }
      return true;
    }
  }
  // The lock: stores touching the chapter (bytes 160-163) or the step (164-167).
  if (offset > 0xA7 || offset + width <= kHubChapterOffset) return false;
  const std::int32_t map = hub_current_map();
  int kind = -1;
  if (offset <= 0xA3 && h.lock_chapter != 0) {
    kind = 0;
  } else if (offset + width > kHubStepOffset && h.lock_step != 0) {
    if (std::find(h.step_maps.begin(), h.step_maps.end(), map) != h.step_maps.end()) return false;
    kind = 1;
  }
  if (kind < 0) return false;
  // The key packs the map into the top half and the code offset beside the kind bit; computed unsigned so that
  // a map of -1 or a large offset cannot overflow.
  const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(map)) << 32) |
                            ((static_cast<std::uint64_t>(word_offset) * 2u) & 0xFFFFFFFFu) |
                            static_cast<std::uint64_t>(kind);
  if (h.lock_drops.insert(static_cast<std::int64_t>(key)).second) {
    const std::int64_t shown =
        width == 4 ? static_cast<std::int64_t>(value) : static_cast<std::int64_t>(bits & ((1u << (8 * width)) - 1u));
    hub_log(format_text("%s store %lld dropped at map %d offset %#llx (the lock)", kind == 0 ? "chapter" : "step",
                        static_cast<long long>(shown), map, static_cast<unsigned long long>(word_offset)));
  }
  return true;
}

bool hub_read_flag(int n, std::int32_t& value) {
  HubState& h = hub_state();
  if (h.hub_on == 0 || h.view.on == 0) return false;
  const auto it = h.view.flags.find(n);
  if (hub_trace_on() && h.view.traced_reads.insert(n).second) {
    const bool in_view = it != h.view.flags.end();
    trace_line(format_text("read flag %d = %d at map %d (%s)", n, in_view ? it->second : real_flag(n),
                           hub_current_map(), in_view ? "view" : "real"));
  }
  if (it == h.view.flags.end()) return false;
  value = it->second;
  return true;
}

bool hub_store_flag(int n, std::int32_t value) {
  HubState& h = hub_state();
  if (h.hub_on == 0 || h.view.on == 0) return false;
  const auto it = h.view.flags.find(n);
  if (hub_trace_on()) {
    trace_line(format_text("flag %s = %lld at map %d (%s)", std::to_string(n).c_str(),
                           static_cast<long long>(value & 0xFF), hub_current_map(),
                           it != h.view.flags.end() ? "view" : "through"));
  }
  if (it == h.view.flags.end()) return false;
  // Flags hold 0 or 1, whatever the VM passes.
  it->second = value != 0 ? 1 : 0;
  h.view.stored_flags.insert(n);
  return true;
}

bool hub_party_change(int join_flag, int character) {
  HubState& h = hub_state();
  if (h.hub_on == 0 || h.view.on == 0) return false;
  ++h.view.party_changes;
  hub_log(std::string("story view: ") + (join_flag != 0 ? "party_add " : "party_remove ") +
          character_name(character + 1) + " at map " + std::to_string(hub_current_map()) + " dropped");
  return true;
}

bool hub_disc_switch() {
  HubState& h = hub_state();
  if (h.hub_on == 0) return false;
  if (h.disc_switch_logged == 0) {
    h.disc_switch_logged = 1;
    hub_log("disc switch (B 0x6a) at map " + std::to_string(hub_current_map()) + " dropped: the hub stays on disc 2");
  }
  return true;
}

}  // namespace kv::game::ap::logic
