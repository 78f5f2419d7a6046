// The boot executable (PS-X EXE) named by SYSTEM.CNF: its text, read by North American console address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::disc {

class CdImage;
struct ImageMapping;

/// The North American Disc 1 boot file, used when SYSTEM.CNF names none.
inline constexpr std::string_view kDefaultBootId = "SXUS_101.01";
/// The PS-X EXE header: 2,048 bytes, text load address at 0x18, text size at 0x1C.
inline constexpr std::size_t kExeHeaderBytes = 2048;
inline constexpr std::size_t kExeLoadAddressOffset = 0x18;
inline constexpr std::size_t kExeTextSizeOffset = 0x1C;
/// Largest executable read: the header plus the console's 2 MiB of main memory.
inline constexpr std::uint32_t kExeMaxBytes = kExeHeaderBytes + (2u << 20);

/// The run's boot executable.
struct BootExecutable {
  std::vector<std::uint8_t> bytes;  // the text, in the loaded release's layout; empty when not loaded
  std::uint32_t load_address = 0;   // NA console address of the text's first byte
  const ImageMapping* mapping = nullptr;
};

/// The run's boot executable (empty until loaded).
[[nodiscard]] const BootExecutable& boot_executable() noexcept;

/// Loads the executable that SYSTEM.CNF names (or the NA Disc 1 one) for the running release; false with
/// "boot executable not found on the disc" or "boot executable is not a PS-X EXE" in `error`.
bool load_boot_executable(CdImage& image, std::string* error = nullptr);

/// A pointer to the byte at NA console address `address` of the executable's text, or null.
[[nodiscard]] const std::uint8_t* boot_data_ptr(std::uint32_t address);

/// Empties the boot executable (tests).
void boot_executable_reset() noexcept;

}  // namespace kv::disc
