// The game the random-input soak plays: discs, memory cards and the code modules the program registers, written
// from the shared fixture builders. One function gives all of it, so the soak can move to another fixture game by
// changing this function alone.
#pragma once

#include <filesystem>
#include <vector>

#include "disc/code_module.h"

namespace kv::soak {

/// What soak_discs wrote and what the soak registers before the game starts.
struct SoakGame {
  std::filesystem::path disc1;  // the cue sheets the game opens
  std::filesystem::path disc2;
  std::filesystem::path card1;  // formatted memory cards without saves
  std::filesystem::path card2;
  /// The known-module rows of the code modules the discs carry (enemy kinds and spell handlers).
  std::vector<disc::KnownCodeModule> modules;
};

/// Map numbers of the game: a New Game with the first hero lands in the town, whose door leads to the encounter
/// field, whose far door leads to the shrine with the story battle and the credits. A New Game with the second hero
/// starts in the clearing, whose path leads to the town.
inline constexpr int kTownMap = 7;
inline constexpr int kFieldMap = 5;
inline constexpr int kShrineMap = 6;
inline constexpr int kClearingMap = 18;

/// Formations of the random encounters (two weak enemies) and of the story battle (one stronger enemy, an enemy
/// kind with its own code module), both on one stage.
inline constexpr int kEncounterFormation = 1;
inline constexpr int kStoryFormation = 2;
inline constexpr int kBattleStage = 3;

/// Writes the two discs and the two cards into `folder` (made when missing) and returns them with the modules.
SoakGame soak_discs(const std::filesystem::path& folder);

}  // namespace kv::soak
