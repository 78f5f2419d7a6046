// Loading the seed file and applying it to the Archipelago state: built-in patch lines, lookup tables, fresh
// progress, the headless test overrides and the summary line.
#include "game/ap/logic/seed_apply.h"

#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/deathlink.h"
#include "game/ap/logic/doors.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/sidecar.h"
#include "game/ap/logic/skillsanity.h"
#include "mods/loaded_mods.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/program_loop.h"

namespace kv::game::ap::logic {

namespace {

// Lines added behind the seed's own patch lines when the seed opens the teleporter to Orvath early.
constexpr const char* kTeleporterLines[] = {
    "script 303 0x1307 0x3b0302da 0x430000a0  # old man: flag[730] == 1 -> chapter >= 36",
    "script 303 0x1308 0x00000001 0x00000024",
    "script 18 0x996 0x0000003c 0x00000024  # Emberly's guide: chapter >= 60 -> 36",
};

// Lines added for the open world: the harbour's sailors and ships hand their menus to the harbour operations.
constexpr const char* kOpenWorldLines[] = {
    "script 169 0x1c65 0x00000012 0x000003e7  # Saltmere sailor: no Contest Seal refusal (chapter 18)",
    "script 169 0x1c79 0x00000017 0x000003e7  # ... nor the chapter 23 one (Castrell's black day)",
    "script 169 0x1c7c 0x00000018 0x000003e7  # ... nor chapter 24's",
    "script 169 0x1c99 0x12000002 0xfe700000  # his choice: the captain's menu (port op A 0x70, the count)",
    "script 169 0x1ca6 0x19800004 0x0b800004  # push L[4] (the option chosen) ...",
    "script 169 0x1ca7 0x00000000 0xfef10000  # ... port op A 0x71: the voyage",
    "script 169 0x2647 0x0000001b 0x0000003b  # the Velmark ship's soldier (actor 24): chapters 23-59",
    "script 169 0x1f23 0x0000001b 0x0000003b  # ... his 'ruins again' choice until chapter 59",
    "script 169 0x1f3b 0x19800000 0x0b800000  # ... push L[0] (yes: 0) ...",
    "script 169 0x1f3c 0x00000000 0xfef20016  # ... port op A 0x72: the Map 231 landing's key (flag 22)",
    "script 144 0x1cdc 0x19800000 0x0b800000  # Wenby's sailor: push L[0] (yes: 0) ...",
    "script 144 0x1cdd 0x00000000 0xfef20012  # ... port op A 0x72: Port Saltmere's landing key (flag 18)",
};

// Members are numbered 1-12; the overrides take nothing else.
constexpr std::int32_t kLastMember = 12;

// Reads a decimal number at `pos` the way "%d" does (leading white space, an optional sign, digits); moves `pos`
// past all its digits. No value when no digits follow. A number beyond the 32-bit range is read as the nearest
// 64-bit value out of every member range, so it is skipped like any other number that is no member.
std::optional<std::int64_t> read_decimal(std::string_view text, std::size_t& pos) {
  std::size_t at = pos;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
  constexpr std::int64_t kBeyond = 0x100000000LL;
  std::int64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (value < kBeyond) value = value * 10 + (text[at] - '0');
    ++at;
  }
  pos = at;
  return negative ? -value : value;
}

// KV_HEROSLOT_ORDER "a,b": the kept party order, the start counted as given.
void take_heroslot_override(ApState& s) {
  const std::optional<std::string> value = kv::runtime::getenv_utf8("KV_HEROSLOT_ORDER");
  if (!value.has_value() || value->empty()) return;
  std::size_t pos = 0;
  const std::optional<std::int64_t> a = read_decimal(*value, pos);
  if (!a.has_value() || pos >= value->size() || (*value)[pos] != ',') return;
  ++pos;
  const std::optional<std::int64_t> b = read_decimal(*value, pos);
  if (!b.has_value()) return;
  if (*a < 0 || *a > kLastMember || *b < 0 || *b > kLastMember) return;
  s.progress.start_given = true;
  s.progress.leader = static_cast<std::int32_t>(*a);
  s.progress.slot_0 = static_cast<std::int32_t>(*b);
  ap_log("heroslot: KV_HEROSLOT_ORDER " + std::to_string(*a) + "," + std::to_string(*b) +
         " (the start counted as given)");
}

// KV_BENCH "3,5,7": members to put on the bench at the first join or free play (bench seeds only).
void take_bench_override(ApState& s) {
  const std::optional<std::string> value = kv::runtime::getenv_utf8("KV_BENCH");
  if (!value.has_value() || value->empty() || !s.seed.bench) return;
  std::size_t pos = 0;
  while (pos < value->size()) {
    const std::optional<std::int64_t> member = read_decimal(*value, pos);
    if (!member.has_value()) break;
    if (*member >= 1 && *member <= kLastMember) s.bench_on_start.push_back(static_cast<std::int32_t>(*member));
    if (pos < value->size() && (*value)[pos] == ',') ++pos;
  }
  ap_log("bench: KV_BENCH " + *value + " (benched at the first join or free play)");
}

// The lookup tables from the seed's locations and doors.
void build_tables(ApState& s) {
  s.location_by_id.clear();
  s.location_by_flag.clear();
  s.location_by_placeholder.clear();
  s.location_by_join.clear();
  s.location_by_drop.clear();
  s.doors_by_map.clear();
  s.location_by_shop_slot.clear();
  s.ignored_doors.clear();
  s.location_by_craft.clear();

  for (std::size_t i = 0; i < s.seed.locations.size(); ++i) {
    const SeedLocation& location = s.seed.locations[i];
    s.location_by_id[location.id] = i;
    if (location.type == "craft") {
      s.location_by_craft[location.craft_item] = i;
    } else if (location.type == "chest" && location.flag >= 0) {
      s.location_by_flag[location.flag] = i;
    }
    if (location.placeholder >= 0) s.location_by_placeholder[location.placeholder] = i;
    if (location.type == "join") {
      // (map << 32) | offset as an unsigned 32-bit value; the shift is done unsigned so a negative map wraps.
      const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::int64_t>(location.map)) << 32) |
                                static_cast<std::uint32_t>(location.offset);
      s.location_by_join[static_cast<std::int64_t>(key)] = i;
    } else if (location.type == "drop") {
      s.location_by_drop[location.enemy] = i;
    } else if (location.type == "shop") {
      const std::uint32_t key =
          (static_cast<std::uint32_t>(location.shop) << 8) | static_cast<std::uint32_t>(location.index);
      s.location_by_shop_slot[static_cast<std::int32_t>(key)] = i;
    }
  }

  for (std::size_t d = 0; d < s.seed.doors.size(); ++d) {
    std::set<std::int32_t> door_maps;
    for (const std::int32_t map : s.seed.doors[d].maps) door_maps.insert(door_map_of(map));
    for (const std::int32_t door_map : door_maps) s.doors_by_map[door_map].push_back(d);
  }
}

}  // namespace

bool load_seed(const std::string& path, std::string* error) {
  Seed seed;
  if (!load_seed_file(path, seed, error)) return false;
  apply_seed(std::move(seed));
  return true;
}

void apply_seed(Seed seed) {
  ApState& s = ap_state();
  s.seed = std::move(seed);
  if (s.seed.orvath_teleporter)
    s.seed.patches.insert(s.seed.patches.end(), std::begin(kTeleporterLines), std::end(kTeleporterLines));
  if (s.seed.open_world)
    s.seed.patches.insert(s.seed.patches.end(), std::begin(kOpenWorldLines), std::end(kOpenWorldLines));
  s.active = true;

  build_tables(s);
  skillsanity_index_seed(s.seed);
  ap_reset_progress();
  take_heroslot_override(s);
  take_bench_override(s);

  // The next field update sets the seed's goal flags and does its after-battle work.
  s.goal_flags_pending = true;
  s.battle_ended = true;
  s.notices.clear();
  s.notice_text.clear();
  s.notice_frames = 0;
  s.notice_shown = ShownNotice{};
  s.door_banners_checked = false;
  hub_state_apply(&s.seed);

  // The mods table reads the seed's patch lines (the built-in ones included) under the source "seed:".
  kv::mods::set_seed_patch_lines_source([] { return ap_seed_patch_lines(); });
  install_logic_hooks();

  ap_log("seed " + s.seed.seed + " slot " + s.seed.slot_name + ": " + std::to_string(s.seed.locations.size()) +
         " locations, " + std::to_string(s.seed.items.size()) + " item types, " +
         std::to_string(s.seed.patches.size()) + " patch lines");
}

void install_ap_logic_programs() {
  kv::game::ProgramEntries& entries = kv::game::program_entries();
  entries.program_switched = &ap_program_switched;
  entries.battle_ended = &ap_battle_ended;
}

}  // namespace kv::game::ap::logic
