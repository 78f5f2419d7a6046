// The inventory's check byte: one value per inventory entry that lets every reader of the inventory (the field,
// the battle, the saves and the Archipelago logic) tell an entry changed behind the game's back.
#pragma once

#include <cstdint>

namespace kv::game::ap {

/// Inventory entries; the entry's index takes this many bits of the check.
inline constexpr std::uint32_t kInventoryEntryCount = 1024;
/// The salt is 4 bits and rides in the check byte's high half.
inline constexpr std::uint8_t kCheckSaltCount = 16;

/// The check byte of an inventory entry: the salt (0-15) in the high four bits, and in the low four bits a mix
/// of the entry's low 15 bits (id and count; the mark bit 15 is left out), its index (0-1023) and the salt.
/// Callers draw a fresh salt with the game's random generator on every change; saves store the result, so the
/// formula never changes.
[[nodiscard]] std::uint8_t inventory_check_byte(std::uint16_t entry, std::uint32_t index, std::uint8_t salt) noexcept;

/// Whether `check` is the check byte of the entry at `index`: recomputed with the salt it carries.
[[nodiscard]] bool inventory_check_valid(std::uint16_t entry, std::uint32_t index, std::uint8_t check) noexcept;

}  // namespace kv::game::ap
