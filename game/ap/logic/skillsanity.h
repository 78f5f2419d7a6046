// Skillsanity: skills, guild sets, the grotto prize and level learn points as locations of the seed, and the
// skills and moves received from the multiworld.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "game/ap/seed.h"

namespace kv::game::ap::logic {

/// The skillsanity option's values.
inline constexpr std::int32_t kSkillsanityNone = 0;
inline constexpr std::int32_t kSkillsanitySkillsOnly = 1;
inline constexpr std::int32_t kSkillsanitySpecialOnly = 2;
inline constexpr std::int32_t kSkillsanityInsanity = 3;
/// The skill whose prize (the Proving Grotto's Float) can be a location.
inline constexpr std::int32_t kTrialPrizeSkill = 46;
/// Guild sets 0-11 are recorded in script flags 700-711.
inline constexpr std::int32_t kGuildSetFirstFlag = 700;
inline constexpr std::int32_t kGuildSets = 12;

/// The seed's skillsanity locations, rebuilt at every seed application.
struct SkillsanityIndex {
  std::map<std::int32_t, std::int64_t> learn_point_locations;  // character * 256 + index -> location id
  std::array<std::vector<std::int64_t>, kGuildSets> guild_set_locations;
  std::int64_t trial_prize_location = 0;                        // 0: none
};
/// The index (lives for the whole run).
const SkillsanityIndex& skillsanity_index();

/// Rebuilds the index from the seed's "learn" and "guild" locations (whatever the option value) and installs the
/// grotto prize's field hook.
void skillsanity_index_build(const Seed& seed);
/// Whether a seed is active and its skillsanity option makes level learn points locations.
bool skillsanity_specials_on();
/// Records a skill received from the multiworld (once) and logs it.
void skillsanity_skill_received(std::int32_t skill);
/// Records a received move (character 1-12, index 0-31) and teaches it to the member in the party or on the bench.
void skillsanity_move_received(std::int32_t character, std::int32_t index);
/// Guild set flag 700-711 bought: sends the checks of that set's locations (skills on only).
void skillsanity_guild_set_bought(std::int32_t flag);
/// The Proving Grotto prize: true when it is a location whose check was sent (the game then gives no skill).
bool skillsanity_trial_prize();
/// Brings a joining or starting member's stats record (208 bytes) in line with the learn points and received
/// moves at that level.
void skillsanity_sync_moves(std::span<std::uint8_t> stats, std::int32_t character, std::int32_t level);
/// `skillsanity_sync_moves` for every party member (specials on only).
void skillsanity_sync_party_moves();

/// Puts `skillsanity_trial_prize` into the field's party hooks (the grotto's special command asks it).
void install_skillsanity_hooks();
/// Takes it out again.
void remove_skillsanity_hooks();

// The same operations under the names the other parts of the logic were given.
inline void skillsanity_index_seed(const Seed& seed) { skillsanity_index_build(seed); }
inline void skillsanity_party_start() { skillsanity_sync_party_moves(); }
inline void guild_set_flag(std::int32_t flag) { skillsanity_guild_set_bought(flag); }
inline void skill_received(std::int32_t skill) { skillsanity_skill_received(skill); }
inline void move_received(std::int32_t character, std::int32_t index) { skillsanity_move_received(character, index); }

}  // namespace kv::game::ap::logic
