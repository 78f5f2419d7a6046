// Developer aids of the camp menu: raw dumps of the party and field blocks and of the random generator, the
// pokes of KV_MENU_POKE and the KV_MENU_RNG preset of the random generator.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::game::menu {

/// Words of the random-generator state file: the index, then the 56-word table.
inline constexpr int kCampRngWords = 57;
/// Highest flag number and highest script-global offset a poke may write.
inline constexpr int kCampPokeFlagLast = 2943;
inline constexpr int kCampPokeVarLast = 156;

/// When the named environment variable is set and not empty, writes each block section to
/// <prefix>_<section>.bin and the generator state to <prefix>_rng.bin (files that cannot be opened skipped).
void camp_menu_dump(const char* variable);
/// Applies the KV_MENU_POKE entries once a run (the first call while the variable is set).
void camp_menu_poke();
/// Applies one poke list (entries separated by ","), printing "[menu] poke <entry>" for each.
void camp_menu_apply_pokes(std::string_view list);
/// KV_MENU_RNG: restores the generator from a file of 57 words; nothing when fewer can be read.
void camp_menu_rng_preset();
/// A number in C notation (decimal, 0x hexadecimal, 0 octal, optional sign); 0 when it does not parse.
std::int64_t camp_parse_c_number(std::string_view text);

}  // namespace kv::game::menu
