// The version of both programs.
#pragma once

namespace kv::runtime {

inline constexpr const char* kVersionText = "0.03.00";

}  // namespace kv::runtime
