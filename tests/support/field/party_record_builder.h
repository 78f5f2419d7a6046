// Test fixtures for the party member records: the 96-byte status record and the 208-byte stats record of the
// console save state, built with named setters, and the eight-slot blocks they are stored in.
//
// Typical use:
//   kv::game::MemberStatusBlock status;
//   kv::game::MemberStatsBlock stats;
//   kv::test::PartyRecordBuilder().id(4).hp(1500, 1500, 1200).level(25).equipment(5, 436).write(status, stats, 2);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/host/game_blocks.h"

namespace kv::test {

class PartyRecordBuilder {
 public:
  static constexpr std::size_t kStatusBytes = 96;
  static constexpr std::size_t kStatsBytes = 208;
  using StatusRecord = std::array<std::uint8_t, kStatusBytes>;
  using StatsRecord = std::array<std::uint8_t, kStatsBytes>;

  /// Both records zero.
  PartyRecordBuilder();

  // ---- Status record ----
  /// Status word 0: the character id 1-12 (0 empty, negative set aside).
  PartyRecordBuilder& id(std::int16_t value);
  /// The condition byte (bits 0-2: out of action).
  PartyRecordBuilder& conditions(std::uint8_t bits);
  PartyRecordBuilder& exp(std::int32_t total);
  /// HP: base max, max and current (i32 at 20, 24, 28).
  PartyRecordBuilder& hp(std::int32_t base_max, std::int32_t max, std::int32_t current);
  /// MP: base max, max and current (i16 at 32, 34, 36).
  PartyRecordBuilder& mp(std::int16_t base_max, std::int16_t max, std::int16_t current);
  /// The level (i16 at 40) and the effective level (i16 at 38).
  PartyRecordBuilder& level(std::int16_t level, std::int16_t effective);
  /// The level, with the same effective level.
  PartyRecordBuilder& level(std::int16_t level);
  /// Packed field 3-10: base, effective and final (fields 3-8 in the status record, 9 and 10 in the stats
  /// record). Throws std::invalid_argument for another field.
  PartyRecordBuilder& field(int field, std::int16_t base, std::int16_t effective, std::int16_t final_value);
  /// Any status byte (for the per-character values and damaged records).
  PartyRecordBuilder& status_byte(std::size_t offset, std::uint8_t value);

  // ---- Stats record ----
  /// Equipment slot 0-6 (u16 at 12 + 2 slot). Throws std::invalid_argument for another slot.
  PartyRecordBuilder& equipment(int slot, std::uint16_t item);
  PartyRecordBuilder& talents(std::uint32_t bits);
  /// The name (at most 8 bytes, zero-padded). Throws std::invalid_argument for a longer text.
  PartyRecordBuilder& name(std::string_view text);
  /// The stats flag byte at 58 (bit 0: left out of automatic equipment).
  PartyRecordBuilder& stats_flags(std::uint8_t bits);
  /// The partner byte at 59.
  PartyRecordBuilder& partner(std::uint8_t id);
  /// Per-character flag byte i (0-31, at 60 + i). Throws std::invalid_argument for another index.
  PartyRecordBuilder& flag_byte(int index, std::uint8_t value);
  /// The signed level byte of skill s (1-115, at 92 + s). Throws std::invalid_argument for another skill.
  PartyRecordBuilder& skill(int s, std::int8_t level);
  /// Current pair A and B (204, 205) and pending pair A and B (206, 207).
  PartyRecordBuilder& pair(std::uint8_t a, std::uint8_t b);
  PartyRecordBuilder& pending(std::uint8_t a, std::uint8_t b);
  /// Any stats byte.
  PartyRecordBuilder& stats_byte(std::size_t offset, std::uint8_t value);
  /// The i16 level of killer move or spell m (1-32, at 138 + 2m). Throws std::invalid_argument for another m.
  PartyRecordBuilder& move_level(int move, std::int16_t level);
  /// The status i16 at 70 whose quarter adds to healing power.
  PartyRecordBuilder& heal_bonus(std::int16_t value);

  [[nodiscard]] const StatusRecord& status() const noexcept { return status_; }
  [[nodiscard]] const StatsRecord& stats() const noexcept { return stats_; }
  /// Copies both records into party slot 0-7 of the blocks. Throws std::invalid_argument for another slot.
  const PartyRecordBuilder& write(game::MemberStatusBlock& status, game::MemberStatsBlock& stats, int slot) const;

 private:
  StatusRecord status_{};
  StatsRecord stats_{};
};

}  // namespace kv::test
