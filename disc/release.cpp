// The five disc releases of the game, and the running release.
#include "disc/release.h"

#include <cctype>
#include <string>

#include "runtime/base/text_convert.h"

namespace kv::disc {
namespace {

// Holds the running release's number, which the setter, the reset and the lookups below share
// through this reference; it starts at 0, North America.
std::uint8_t& running_release() noexcept {
  static std::uint8_t value = 0;
  return value;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, so bytes from 0x80 up must become unsigned first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

const ReleaseInfo& release_row(std::int32_t value) noexcept {
  // Keeping the low 8 bits makes 258 select row 2, while -1 becomes 255 and falls back to row 0.
  const auto low = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value));
  return release_table()[low >= 1 && low <= 4 ? low : 0];
}

const ReleaseInfo* find_release_by_boot_id(std::string_view name, int* disc) noexcept {
  for (const ReleaseInfo& row : release_table()) {
    if (equal_ignoring_case(row.disc1_boot_id, name)) {
      if (disc != nullptr) *disc = 1;
      return &row;
    }
    if (equal_ignoring_case(row.disc2_boot_id, name)) {
      if (disc != nullptr) *disc = 2;
      return &row;
    }
  }
  if (disc != nullptr) *disc = 0;
  return nullptr;
}

const ReleaseInfo& current_release() noexcept { return release_row(running_release()); }

void set_current_release(std::int32_t index) noexcept {
  // Out-of-range numbers are stored unclamped: after 7, release_row gives the North American row
  // and is_pal_release is false.
  running_release() = static_cast<std::uint8_t>(static_cast<std::uint32_t>(index));
}

bool is_pal_release() noexcept {
  const std::uint8_t r = running_release();
  return r >= 1 && r <= 3;
}

bool release_supported(const ReleaseInfo& row) {
  if (row.supported) return true;
  const std::optional<std::string> list = kv::runtime::getenv_utf8("KV_REGION_TRY");
  if (!list) return false;
  // Whole items only: ",list," must contain ",id,".
  const std::string haystack = "," + *list + ",";
  // The added commas let first and last items match too: "eu,jp" becomes ",eu,jp,", which contains
  // ",jp,". Spaces aren't trimmed, so "eu, jp" doesn't list "jp".
  const std::string needle = "," + std::string(row.id) + ",";
  return haystack.find(needle) != std::string::npos;
}

void release_reset() noexcept { running_release() = 0; }

}  // namespace kv::disc
