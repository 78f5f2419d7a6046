// The tournament member: Kaelor's records kept before the tournament's rewrites and given back after his last
// fight there, and the level text of the party log lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv::game::ap::logic {

/// Keeps Kaelor's status record (and with `with_stats` his stats record) before the tournament rewrites slot `slot`.
void tournament_keep_kaelor(int slot, bool with_stats);
/// After a rewrite: restores the kept records once the story is at or beyond his last fight there.
void tournament_over(int slot);
/// At free play: restores the kept records into his slot or bench place once the tournament is over.
void tournament_check();
/// Copies the kept records over `status` (bytes 2-95) and `stats`, empties the kept copy and logs.
void tournament_restore(std::span<std::uint8_t> status, std::span<std::uint8_t> stats, const std::string& place_text,
                        const char* reason);
/// `tournament_restore` on party slot `slot`'s records when the field has them and a whole copy is kept.
void tournament_restore_slot(int slot, const char* reason);
/// "level " + level + ", EXP " + EXP of a 96-byte status record ("level 0, EXP 0" for a short record).
std::string level_exp_text(std::span<const std::uint8_t> status);
/// Puts the tournament operations into the field's party hooks (the seed's application calls it).
void install_tournament_hooks();
/// Takes them out again.
void remove_tournament_hooks();

}  // namespace kv::game::ap::logic
