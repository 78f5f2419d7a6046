// Fuzz target: arbitrary spell data blocks through the data-command interpreter of a spell cast, for a bounded
// number of frames, then the block itself and every model the stream loaded through the polygon-shard burst. The
// first byte picks the cast slot (bit 0), the frame's ticks (bits 1-2: 1 to 4), whether the words the stream
// stored are run as a second stream afterwards, the way some handlers do (bit 3), and the burst's turn (bits
// 4-7); the rest is the data block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/fuzz_digest.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/poly_shards.h"
#include "game/battle/spells/spell_cast.h"
#include "runtime/host/rng.h"

namespace {

namespace battle = kv::game::battle;

constexpr int kFrameLimit = 4000;
constexpr std::uint8_t kSecondStreamBit = 0x08;

// Runs the interpreter until its stream ends or the frame budget is spent.
void run_stream(battle::SpellCast& cast, int& frames) {
  while (cast.data_commands && frames < kFrameLimit) {
    cast.run_data_commands();
    ++frames;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const bool ready = [] {
    // The interpreter reads the frame's ticks, the scene draw list and the sound driver (none: always idle)
    // from the battle globals, and binds into a sprite set of the pool.
    battle::battle_globals_clear();
    return true;
  }();
  static_cast<void>(ready);
  battle::sprite_set_pool_reset();
  // A sound record's choice draws from the generator: every input starts it from the same place.
  kv::runtime::rng_reset();
  const std::uint8_t control = data[0];
  battle::battle_globals().ticks = 1 + ((control >> 1) & 3);

  auto cast = std::make_unique<battle::SpellCast>();
  cast->slot = control & 1;
  cast->data_commands = std::make_unique<battle::SpellBytes>(data + 1, data + size);
  int frames = 0;
  run_stream(*cast, frames);
  if ((control & kSecondStreamBit) != 0 && !cast->data_commands && !cast->stored_commands.empty()) {
    cast->data_commands = std::make_unique<battle::SpellBytes>(cast->stored_commands);
    cast->data_pos = 0;
    run_stream(*cast, frames);
  }

  const std::int32_t turn = (control >> 4) * 256;
  const battle::Vec4 at{0, 0, 0, 0};
  const battle::Vec4 orientation{0, turn, 4096 - turn, 0};
  const battle::Vec4 scale{4096, 4096, 4096, 0};
  battle::spawn_shard_burst(std::span<const std::uint8_t>(data + 1, size - 1), at, orientation, scale, 0, 0,
                            battle::kShardGravity, 1, 0, 16, 32);
  for (const battle::SpellBytes& model : cast->model_files)
    battle::spawn_shard_burst(model, at, orientation, scale, 0, 0, battle::kShardSemi, 0, 0, 16, 32);
  if (kv::fuzz::digest_wanted()) {
    kv::fuzz::Digest d;
    d.add_value(cast->data_pos);
    d.add_value(static_cast<std::uint64_t>(cast->signal));
    d.add_value(static_cast<std::uint64_t>(frames));
    d.add(cast->stored_commands);
    for (const battle::SpellBytes& model : cast->model_files) d.add(model);
    const kv::runtime::RngSnapshot rng = kv::runtime::rng_save();
    for (const std::uint32_t word : rng.words) d.add_value(word);
    d.add_value(static_cast<std::uint64_t>(rng.index));
    kv::fuzz::last_digest() = d.value();
  }
  battle::reset_shard_pool();
  return 0;
}
