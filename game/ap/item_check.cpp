// The inventory's check byte.
#include "game/ap/item_check.h"

namespace kv::game::ap {
namespace {

constexpr std::uint32_t kEntryValueMask = 0x7FFF;  // id and count; the mark bit does not count
constexpr std::uint32_t kIndexMask = kInventoryEntryCount - 1;
constexpr std::uint32_t kIndexShift = 15;
constexpr std::uint32_t kSaltMask = kCheckSaltCount - 1;
constexpr std::uint32_t kSaltShift = 25;
// Folded in first, so an all-zero entry, index and salt do not give an all-zero check.
constexpr std::uint32_t kMixSeed = 0x9E3779B9u;
constexpr std::uint32_t kMixMultiplier = 0x5BD1E995u;

}  // namespace

std::uint8_t inventory_check_byte(std::uint16_t entry, std::uint32_t index, std::uint8_t salt) noexcept {
  const std::uint32_t s = salt & kSaltMask;
  std::uint32_t x = (entry & kEntryValueMask) | ((index & kIndexMask) << kIndexShift) | (s << kSaltShift);
  // A multiply-xorshift mix, so every input bit reaches the four bits kept.
  x ^= kMixSeed;
  x ^= x >> 13;
  x *= kMixMultiplier;
  x ^= x >> 15;
  x *= kMixMultiplier;
  return static_cast<std::uint8_t>((s << 4) | (x >> 28));
}

bool inventory_check_valid(std::uint16_t entry, std::uint32_t index, std::uint8_t check) noexcept {
  return check == inventory_check_byte(entry, index, static_cast<std::uint8_t>(check >> 4));
}

}  // namespace kv::game::ap
