// Access to the boot executable's sound tables by console address (the loaded boot executable, or a resolver).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kv::psyq {

/// Returns a pointer to `length` bytes at a North American console address of the loaded boot executable, or
/// null when there is none or the range is not inside it.
using BootDataResolver = std::function<const std::uint8_t*(std::uint32_t address, std::size_t length)>;

/// Serves the tables from `resolver` instead of the loaded boot executable (tests); an empty one switches back.
void set_boot_data_resolver(BootDataResolver resolver);

/// `length` bytes at a console address of the boot executable, or null (none loaded, or outside it).
const std::uint8_t* boot_data_ptr(std::uint32_t address, std::size_t length);

// Console addresses of the sound tables in the boot executable.
inline constexpr std::uint32_t kBootReverbWorkStarts = 0x8002BC04;  // u32 per reverb mode
inline constexpr std::uint32_t kBootReverbPresets = 0x8002BC34;     // 68 bytes per reverb mode
inline constexpr std::uint32_t kBootPitchTable = 0x8002A9B4;        // u16 per note
inline constexpr std::uint32_t kBootSineTable = 0x8002AA8C;         // 64 i16 entries
inline constexpr std::uint32_t kBootSearchOrderClear = 0x8002B6C0;  // 12 bank-slot bytes
inline constexpr std::uint32_t kBootSearchOrderSet = 0x8002B6CC;    // 12 bank-slot bytes

}  // namespace kv::psyq
