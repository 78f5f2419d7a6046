// The release table: boot ids, memory-card codes, language and video rate of the five releases.
#include "disc/release.h"

#include <array>

namespace kv::disc {
namespace {

constexpr std::array<ReleaseInfo, kReleaseCount> kReleases = {{
    {0, "na", "North America", "North American", "SXUS_101.01", "SXUS_101.02", "BASXUS-10101", 0, 60, true},
    {1, "eu", "Europe", "European", "SXES_201.01", "SXES_201.02", "BASXES-20101", 0, 50, true},
    {2, "fr", "France", "French", "SXES_202.01", "SXES_202.02", "BESXES-20201", 1, 50, true},
    {3, "de", "Germany", "German", "SXES_203.01", "SXES_203.02", "BESXES-20301", 2, 50, true},
    {4, "jp", "Japan", "Japanese", "SXPM_301.01", "SXPM_301.02", "BISXPM-30101", 3, 60, false},
}};

}  // namespace

std::span<const ReleaseInfo> release_table() noexcept { return kReleases; }

}  // namespace kv::disc
