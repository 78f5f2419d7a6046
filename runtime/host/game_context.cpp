// The game context and its handoff store.
#include "runtime/host/game_context.h"

#include <algorithm>

namespace kv::game {

// Keeps blocks in a fixed table of slots inside the single game context. `put` takes the first
// slot that is free or already has the id, the lookups scan in the same order, and `release` and
// `clear` only zero ids, leaving the pointers behind. Within the store, only `free_all` frees
// blocks, and `game_context_reset` runs it before overwriting the context.
bool HandoffStore::put(void* block, std::int32_t id, FreeBlock free_block) {
  for (int i = 0; i < kSlots; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    if (ids[slot] == 0 || ids[slot] == id) {
      blocks[slot] = block;
      ids[slot] = id;
      free_functions[slot] = free_block;
      return true;
    }
  }
  return false;
}

void* HandoffStore::find(std::int32_t id) const {
  for (int i = 0; i < kSlots; ++i) {
    if (ids[static_cast<std::size_t>(i)] == id) return blocks[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

HandoffStore::FreeBlock HandoffStore::free_function(std::int32_t id) const {
  for (int i = 0; i < kSlots; ++i) {
    if (ids[static_cast<std::size_t>(i)] == id) return free_functions[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

// Goes on past the first match because an id can stand twice: with ids {0, 5}, putting 5 fills the
// first slot and gives {5, 5}.
void HandoffStore::release(std::int32_t id) {
  for (std::int32_t& slot_id : ids) {
    if (slot_id == id) slot_id = 0;
  }
}

void HandoffStore::clear() { ids.fill(0); }

void HandoffStore::free_all() {
  std::array<void*, kSlots> freed{};
  std::size_t freed_count = 0;
  for (int i = 0; i < kSlots; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    void* block = blocks[slot];
    if (ids[slot] == 0 || block == nullptr || free_functions[slot] == nullptr) continue;
    // One block may stand in two slots: free it once.
    if (std::find(freed.begin(), freed.begin() + static_cast<std::ptrdiff_t>(freed_count), block) !=
        freed.begin() + static_cast<std::ptrdiff_t>(freed_count)) {
      continue;
    }
    freed[freed_count++] = block;
    free_functions[slot](block);
  }
  // Slots without a free function lose their id but keep their block pointer, as after `clear`.
  for (int i = 0; i < kSlots; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    if (ids[slot] != 0 && free_functions[slot] != nullptr) blocks[slot] = nullptr;
    ids[slot] = 0;
    free_functions[slot] = nullptr;
  }
}

namespace {

GameContext& context_instance() {
  static GameContext context;
  return context;
}

}  // namespace

GameContext* game_context() { return &context_instance(); }

void game_context_reset() {
  GameContext& context = context_instance();
  // Must come before the assignment, which wipes the pointers and free functions needed to free
  // the blocks.
  context.handoffs.free_all();
  context = GameContext{};
}

}  // namespace kv::game
