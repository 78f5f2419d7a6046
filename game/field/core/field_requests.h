// The field's request list: eleven request records that the camp menu empties when it opens.
#pragma once

#include <array>
#include <cstdint>

namespace kv::game::field {

/// Records of the field's request list.
inline constexpr int kFieldRequestRecords = 11;

/// One record of the request list; all zero while nothing is asked.
struct FieldRequest {
  std::int32_t kind = 0;
  std::int32_t value = 0;
};

/// The field's request list (one static list for the run).
std::array<FieldRequest, kFieldRequestRecords>& field_request_list();
/// Empties every record of the request list.
void field_reset_request_list();

}  // namespace kv::game::field
