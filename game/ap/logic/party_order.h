// Party Order and the camp menu: the hooks the camp menu asks about the bench, the split party, Party Order swaps
// between the party and the bench, and the hero-slot arrangement when the menu opens and closes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv::game::ap::logic {

/// `Seed::bench` while a seed is active.
bool ap_bench_enabled();
/// The progress record's bench while a seed with the bench option is active, else empty.
std::span<std::uint8_t> ap_bench();
/// `party_split_now` while a seed with the bench option is active, else false.
bool ap_party_split_now();
/// Empty when the swap of a party slot (member word `leaving_character`) with a bench place (member
/// `coming_character`, 0 empty) may happen; else the refusal's reason, which has been logged.
std::string party_order_swap(int leaving_character, int coming_character);
/// With the bench option: logs the party as the Party Order page leaves it.
void party_order_closed();
/// `restore_hero_slot` as the camp menu opens its main menu.
void ap_restore_hero_slot();
/// Keeps the hero-slot order the player made in the menu, unless the party is split.
void ap_camp_closed();

}  // namespace kv::game::ap::logic
