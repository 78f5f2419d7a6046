// The field program image that the world-map tests start from: its math tables and nothing else, built once.
#pragma once

#include "tests/support/field/field_builder.h"

namespace kv::game::field {

/// The field program image with its math tables (the tests read it; a test that needs more copies it).
inline kv::test::FieldProgramImage& BaseImage() {
  static kv::test::FieldProgramImage image = [] {
    kv::test::FieldProgramImage i;
    i.math_tables();
    return i;
  }();
  return image;
}

}  // namespace kv::game::field
