// The shot callbacks of the fairy_light and angel_feather handlers, named so that tests can find the shots they run.
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// A fairy circling in on the caster (kind-33 shot): its radius shrinks from 300 units until it vanishes.
void fairy_light_fairy_step(Shot* fairy);
/// A spark circling an ally and rising, widening as it goes (kind-33 shot; 150 ticks).
void fairy_light_spark_step(Shot* spark);
/// A light drop falling onto an ally with its afterimage (kind-33 shot; 64 ticks, then a splash).
void fairy_light_drop_step(Shot* drop);
/// The feather: sinks onto the target, rests, rises away (kind-33 shot with an afterimage).
void angel_feather_step(Shot* feather);

}  // namespace kv::game::battle::spell_handlers
