// Party Order and the camp menu: the bench hooks and the hero-slot arrangement around the camp menu.
#include "game/ap/logic/party_order.h"

#include <algorithm>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/party_slots.h"
#include "game/ap/seed.h"

namespace kv::game::ap::logic {

namespace {

bool bench_on() {
  const ApState& st = ap_state();
  return st.active && st.seed.bench;
}

// The reason a swap between a party slot (word a) and a bench place (member b) is refused, or empty.
std::string swap_refusal(int a, int b) {
  if (party_split_now()) return "the party is set aside or split now";
  if (a < 0) return "a member set aside keeps their slot";
  if (a != 0 && a == hero_member()) return "the hero never goes to the bench";
  const std::vector<std::int32_t>& temporary = ap_state().progress.temporary;
  if (a != 0 && std::find(temporary.begin(), temporary.end(), a) != temporary.end()) {
    return "a member here for a while never goes to the bench";
  }
  if (b != 0) {
    if (const PartyWindow* row = window_keeping_away(b)) return std::string("away for ") + row->name;
  }
  return {};
}

// The member's name, or `none` for 0; a set-aside word names its member.
std::string swap_side_name(int word, const char* none) {
  if (word == 0) return none;
  return character_name(word < 0 ? -word : word);
}

}  // namespace

bool ap_bench_enabled() { return bench_on(); }

std::span<std::uint8_t> ap_bench() {
  if (!bench_on()) return {};
  std::vector<std::uint8_t>& bench = ap_state().progress.bench;
  // The camp menu reads and writes all four places: a short record (never made by the logic) is grown first.
  if (bench.size() < kBenchBytes) bench.resize(kBenchBytes, 0);
  return std::span<std::uint8_t>(bench).first(kBenchBytes);
}

bool ap_party_split_now() { return bench_on() && party_split_now(); }

std::string party_order_swap(int leaving_character, int coming_character) {
  const int a = leaving_character;
  const int b = coming_character;
  if (!bench_on() || (a == 0 && b == 0)) return {};
  std::string reason = swap_refusal(a, b);
  if (reason.empty()) return {};
  ap_log("Party Order: " + swap_side_name(a, "an empty slot") + " <-> " + swap_side_name(b, "an empty bench place") +
         " refused: " + reason);
  return reason;
}

void party_order_closed() {
  if (bench_on()) ap_log("Party Order closed: " + party_text());
}

void ap_restore_hero_slot() { restore_hero_slot(); }

void ap_camp_closed() {
  const ApState& st = ap_state();
  if (!st.active || !(st.seed.open_world || st.seed.hub)) return;
  if (non_hero_starting_member() == 0 || party_split_now()) return;
  keep_hero_slot_order("the camp menu's close");
}

}  // namespace kv::game::ap::logic
