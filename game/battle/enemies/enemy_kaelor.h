// The per-frame callbacks the two leaping slashers give their kind-51 shots (shot_spawn_51). Declared here so
// that tests and whole runs can tell the shots apart by their callback.
#pragma once

namespace kv::game::battle {

class Shot;

/// The Kaelor's slash trail: drawn with its shadow and faded, released at the end of its animation; no hit.
void kaelor_trail_step(Shot* shot);
/// The Kaelor's ground mark: its frame stretched over the hit point, released at the end of its animation; no hit.
void kaelor_mark_step(Shot* shot);
/// The Kaelor's ground wave: flies along x with a bound afterimage, fades after 24 ticks, hits once and ends.
void kaelor_wave_step(Shot* shot);
/// A segment of the Drouth's floor wave: makes its successor 96 units ahead once 4 ticks old, hits at most once,
/// fades at the stage edge.
void drouth_wave_step(Shot* shot);

}  // namespace kv::game::battle
