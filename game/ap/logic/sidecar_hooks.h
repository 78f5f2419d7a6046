// The save and load hooks of the sidecar: after a card save the sidecar is written with fresh hashes; after a
// load the progress comes back, merged with what this run learnt since, and the checks are sent again.
#pragma once

#include <string_view>

namespace kv::game::ap::logic {

/// The notice shown when the sidecar of a finished card save could not be written.
inline constexpr std::string_view kSidecarNotSavedNotice = "Save not tied to the seed: save again";

}  // namespace kv::game::ap::logic
