// The reflection spell handler's spark callback and the LineTrail effect task: a fading line trail of 16
// sampled positions of one spark, drawn as shaded lines.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// Ring size of a LineTrail's sampled points.
inline constexpr int kLineTrailRing = 32;

/// A battle task (layer 3, and in the effect registry so that the battle's end deletes it) that samples its
/// spark's position every frame of the fight and draws the newest 16 points as fading shaded lines.
class LineTrail : public Task {
 public:
  /// The trail of the spark: nothing lit, head 0, 16 points, blend 32, colour 0x00C0FF; runs in a freeze when
  /// made while a cast runs (battle flag 0x40).
  explicit LineTrail(Shot* spark);
  /// Writes null into the map slot that holds the trail (when set), leaves the task table and the registry.
  ~LineTrail() override;
  LineTrail(const LineTrail&) = delete;
  LineTrail& operator=(const LineTrail&) = delete;
  /// Fades, samples and draws; deletes itself once stopped and dark, or at the battle's result.
  void update() override;

  std::uint8_t point_count = 16;  // points drawn and the fade divisor
  std::uint8_t head = 0;          // ring index of the next point; counts down, 0 wraps to 31
  std::uint8_t blend_mode = 32;   // texture-page blend bits of the lines' mode packets
  std::uint8_t runs_in_freeze = 0;
  std::uint8_t stop = 0;               // set when the spark ends: no new points, ends once dark
  LineTrail** back_ref = nullptr;      // the map slot holding this trail, or null
  std::uint32_t colour = 0x00C0FF;
  Shot* source = nullptr;              // the spark whose position is sampled
  std::array<std::int32_t, kLineTrailRing> brightness{};  // 0..256, 0 = not lit
  std::array<Vec4, kLineTrailRing> points{};

 private:
  void draw() const;
};

/// Per-frame callback of a reflection spark (a kind-33 shot).
void reflection_spark_step(Shot* shot);
/// The spark's live trail, or null.
LineTrail* reflection_trail_of(const Shot* shot);

}  // namespace kv::game::battle::spell_handlers
