// The console game's global context shared by every program: the disc loader, the handoff store in which one
// program leaves data blocks for the next, and the sound driver's state.
#pragma once

#include <array>
#include <cstdint>

#include "psyq/sound_driver.h"
#include "runtime/host/disc_loader.h"

namespace kv::game {

/// Handoff ids in use.
inline constexpr std::int32_t kHandoffGameHeader = 2;
inline constexpr std::int32_t kHandoffMemberStatus = 3;
inline constexpr std::int32_t kHandoffMemberStats = 4;
inline constexpr std::int32_t kHandoffBattle = 5;
inline constexpr std::int32_t kHandoffInventory = 6;
inline constexpr std::int32_t kHandoffFieldState = 9;
inline constexpr std::int32_t kHandoffBattleResult = 10;
inline constexpr std::int32_t kHandoffKeptActors = 11;
inline constexpr std::int32_t kHandoffBattleResult2 = 12;
inline constexpr std::int32_t kHandoffScriptState = 13;
inline constexpr std::int32_t kHandoffFieldPosition = 14;
inline constexpr std::int32_t kHandoffSoundBanks = 15;
inline constexpr std::int32_t kHandoffWorldEntries = 16;
inline constexpr std::int32_t kHandoffInventoryStash = 17;

/// 16 slots of a block and its id (0 = free). The store never allocates a block: the part that puts one
/// allocates it and the part that releases it frees it. A block put with a free function is also freed when
/// the store is emptied at a game over (free_all), so blocks dropped then are not leaked.
class HandoffStore {
 public:
  static constexpr int kSlots = 16;
  using FreeBlock = void (*)(void* block);

  /// Stores the block in the first slot whose id is 0 or `id`; false (nothing stored) when all 16 hold others.
  bool put(void* block, std::int32_t id, FreeBlock free_block = nullptr);
  /// `put` of a block made with new, freed with delete by free_all.
  template <typename T>
  bool put_owned(T* block, std::int32_t id) {
    return put(block, id, [](void* p) { delete static_cast<T*>(p); });
  }
  /// The block of the first slot holding `id`, or null.
  void* find(std::int32_t id) const;
  template <typename T>
  T* find_as(std::int32_t id) const {
    return static_cast<T*>(find(id));
  }
  /// The free function given with the block of the first slot holding `id`, or null.
  FreeBlock free_function(std::int32_t id) const;
  /// Sets the id of every slot holding `id` to 0 (blocks are not freed).
  void release(std::int32_t id);
  /// Sets every id to 0 (blocks are not freed).
  void clear();
  /// Frees, once each, the blocks still stored that came with a free function, then clears the store.
  void free_all();

  std::array<void*, kSlots> blocks{};
  std::array<std::int32_t, kSlots> ids{};
  std::array<FreeBlock, kSlots> free_functions{};
};

/// The one game context of the run.
struct GameContext {
  DiscLoader loader;
  HandoffStore handoffs;
  psyq::SoundDriver sound;
};

/// The one game context.
GameContext* game_context();

/// Puts the context back to its start state, freeing the stored blocks that came with a free function (tests).
void game_context_reset();

}  // namespace kv::game
