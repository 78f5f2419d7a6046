// The fixture game's Archipelago seed: its locations are the fixture game's places (the town's talker and chest,
// the story battle) and its items are the fixture's items and money.
//
//   location | place                                   | check                          | item
//   ---------+-----------------------------------------+--------------------------------+----------------------------
//    7460001 | the town's talker (its first talk)      | script flag 1000 is set        | "Lantern" (77) for player 2
//    7460002 | the town's chest (its first opening)    | script flag 1001 is set        | "Hookshot" (78) for player 2
//    7460003 | the story battle (formation 2) is won   | encounter 2 ends won           | own: 500 Dren (7450004)
//
//   AP item | what the slot receives
//   --------+--------------------------
//   7450001 | 2 x Potion (item 5)
//   7450002 | 250 Dren
//   7450003 | Sword (item 50)
//
// The slot is "Player1", slot 1, of seed "48151623"; player 2 is "Friend". Options: DeathLink on, the story's
// world and party rules. The goal is to win encounter 2 (the story battle). No start hand-out.
#pragma once

#include <cstdint>

#include "tests/support/ap/seed_builder.h"
#include "tests/support/game/fixture_game.h"

namespace kv::test {

// ---- Locations ----
inline constexpr std::int64_t kSeedTalkerLocation = 7460001;
inline constexpr std::int64_t kSeedChestLocation = 7460002;
inline constexpr std::int64_t kSeedStoryLocation = 7460003;
/// The story battle's own item (its AP item id): this much money.
inline constexpr std::int64_t kSeedStoryItem = 7450004;
inline constexpr std::int32_t kSeedStoryDren = 500;
/// Player 2's items at the talker and the chest (AP item ids of player 2's game).
inline constexpr std::int64_t kSeedLantern = 77;
inline constexpr std::int64_t kSeedHookshot = 78;

// ---- Items the slot receives (AP item ids) and what they give ----
inline constexpr std::int64_t kSeedPotions = 7450001;
inline constexpr int kSeedPotionCount = 2;
inline constexpr std::int64_t kSeedDren = 7450002;
inline constexpr std::int32_t kSeedDrenAmount = 250;
inline constexpr std::int64_t kSeedSword = 7450003;

// ---- The multiworld ----
inline constexpr const char* kSeedName = "48151623";
inline constexpr const char* kSeedSlotName = "Player1";
inline constexpr std::int32_t kSeedSlot = 1;
inline constexpr const char* kSeedFriendName = "Friend";
inline constexpr std::int32_t kSeedFriendSlot = 2;

/// The seed the table above describes.
SeedBuilder FixtureGameSeed();

}  // namespace kv::test
