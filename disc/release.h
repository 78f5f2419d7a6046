// The five disc releases of the game, and the running release.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kv::disc {

/// One constant row of the release table.
struct ReleaseInfo {
  std::int32_t index;
  std::string_view id;  // used by KV_REGION_TRY
  std::string_view region;
  std::string_view adjective;
  std::string_view disc1_boot_id;
  std::string_view disc2_boot_id;
  std::string_view card_code;
  std::int32_t language;  // 0 English, 1 French, 2 German, 3 Japanese
  std::int32_t vblank_rate;
  bool supported;
};

inline constexpr std::int32_t kReleaseNorthAmerica = 0;
inline constexpr std::int32_t kReleaseEurope = 1;
inline constexpr std::int32_t kReleaseFrance = 2;
inline constexpr std::int32_t kReleaseGermany = 3;
inline constexpr std::int32_t kReleaseJapan = 4;
inline constexpr std::size_t kReleaseCount = 5;

/// The table of the five releases, North America first.
[[nodiscard]] std::span<const ReleaseInfo> release_table() noexcept;

/// The row whose index is the value's low 8 bits when those are 1 to 4, else the North American row.
[[nodiscard]] const ReleaseInfo& release_row(std::int32_t value) noexcept;

/// The first row whose Disc 1 (then Disc 2) boot id equals `name`, ignoring ASCII letter case; `disc` (when
/// given) receives 1 or 2, or 0 with a null result when no row matches.
[[nodiscard]] const ReleaseInfo* find_release_by_boot_id(std::string_view name, int* disc = nullptr) noexcept;

/// The running release's row (North America until set).
[[nodiscard]] const ReleaseInfo& current_release() noexcept;

/// Makes the release with this index the running one.
void set_current_release(std::int32_t index) noexcept;

/// True for the 50-vblank releases (Europe, France, Germany).
[[nodiscard]] bool is_pal_release() noexcept;

/// True when the row may run: its flag is set, or KV_REGION_TRY lists its id as a whole comma-separated item.
[[nodiscard]] bool release_supported(const ReleaseInfo& row);

/// Puts the running release back to North America (tests).
void release_reset() noexcept;

}  // namespace kv::disc
