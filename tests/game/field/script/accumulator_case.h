// One case of the script operation tests' accumulator tables: the operations a case writes into the script and
// the value they leave in the accumulator.
#pragma once

#include <cstdint>
#include <functional>

#include "tests/support/field/field_builder.h"

namespace kv::game::field {

/// One row of an accumulator table: its name, the operations it writes and the accumulator's value after them.
struct AccCase {
  const char* name;
  std::function<void(kv::test::ScriptBuilder&)> build;
  std::int32_t expected;
};

}  // namespace kv::game::field
