// Polygon shards: a battle model broken into its single polygons, each a small battle task that flies, spins,
// falls and fades out. A fixed pool of 192.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/battle/core/battle_objects.h"
#include "psyq/gte_library.h"

namespace kv::game::battle {

inline constexpr int kShardPoolSize = 192;

/// The shape, look and motion of one shard.
struct ShardData {
  std::uint8_t type = 0;  // 0 free; 1..8: flat/gouraud x textured x triangle/quad
  std::uint8_t life = 0;
  std::uint8_t depth_bias = 0;
  std::uint8_t blend = 0;
  std::int16_t flags = 0;  // bit 0 gravity, bit 1 moves while a cast runs, bit 2 semi-transparent
  std::int16_t fade_speed = 0;
  std::uint16_t tpage = 0;
  std::uint16_t clut = 0;
  std::array<std::uint16_t, 4> uv{};
  std::array<std::uint32_t, 4> colours{};
  std::array<std::int32_t, 3> pos{};
  std::array<std::int32_t, 3> vel{};
  std::int16_t angle_a = 0;
  std::int16_t angle_b = 0;
  std::int8_t spin_a = 0;
  std::int8_t spin_b = 0;
  std::array<psyq::ShortVector, 4> vertices{};
};

/// One shard of the pool: a battle task (layer 3) while in use.
class PolyShard : public Task, public ShardData {
 public:
  PolyShard() = default;
  ~PolyShard() override = default;
  PolyShard(const PolyShard&) = delete;
  PolyShard& operator=(const PolyShard&) = delete;
  /// Draws the shard, moves, spins and fades it; frees it below the floor or at black.
  void update() override;
};

inline constexpr std::int16_t kShardGravity = 0x1;
inline constexpr std::int16_t kShardMovesInCast = 0x2;
inline constexpr std::int16_t kShardSemi = 0x4;

/// Breaks the model into shards thrown out from the position (1.12) at `speed`. Orientation words 1 and 2 are
/// the burst's two angles; scale is 1.12 per axis. Nothing for an empty model; stops when the pool is full or
/// the model's bytes end.
void spawn_shard_burst(std::span<const std::uint8_t> model, const Vec4& position, const Vec4& orientation,
                       const Vec4& scale, std::uint16_t palette_base, std::uint16_t tpage_base, std::int16_t flags,
                       std::uint8_t blend, std::uint8_t depth_bias, std::uint8_t life, std::int32_t speed);

/// The stage break-up: the model bursts at the object's position with no turn, scale 1.0, gravity, additive
/// untextured shards, depth bias 0, life 16 and speed 32.
void spawn_shard_burst(std::span<const std::uint8_t> model, const BObj* where, std::uint16_t palette_base,
                       std::uint16_t tpage_base);

/// Frees every shard (those in use leave the battle tasks first) and the burst settings.
void reset_shard_pool();

/// The depth bias of the last burst (0 after a reset).
std::int32_t shard_burst_last_depth_bias();

/// The pool (tests and the clash window read it).
std::array<PolyShard, kShardPoolSize>& shard_pool();

}  // namespace kv::game::battle
