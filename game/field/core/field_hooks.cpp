// The registered hooks of the programs built over the field.
#include "game/field/core/field_hooks.h"

namespace kv::game::field {

FieldHooks& field_hooks() {
  static FieldHooks hooks;
  return hooks;
}

}  // namespace kv::game::field
