// The field's request list: eleven request records that the camp menu empties when it opens.
#include "game/field/core/field_requests.h"

namespace kv::game::field {

std::array<FieldRequest, kFieldRequestRecords>& field_request_list() {
  static std::array<FieldRequest, kFieldRequestRecords> list{};
  return list;
}

void field_reset_request_list() { field_request_list().fill(FieldRequest{}); }

}  // namespace kv::game::field
