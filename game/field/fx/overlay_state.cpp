// The overlay state of the maps that carry overlay sections: the steering path, the mirror companions, the map's
// item table, the text-panel overlay with the event timer, and their teardown at every map load.
#include "game/field/fx/overlay_state.h"

#include <algorithm>
#include <string>
#include <utility>

#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_units.h"
#include "game/field/fx/rainbow.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/stat_windows.h"
#include "game/field/text/text_panel.h"
#include "game/field/world/actor_anim.h"
#include "game/field/world/actor_motion.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/walk_regions.h"
#include "psyq/gpu_library.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/controller.h"

namespace kv::game::field {

namespace {

using runtime::low32;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::int64_t kWholeUnit = 4096;  // one whole map unit in 1.12
// The walker's position inside a segment is taken in 1/16 units (1.12 >> 8) and scaled back by 256.
constexpr unsigned kSegmentStepShift = 8;
constexpr std::int64_t kSegmentStepScale = 256;

// Global flag 19 of the field: the timer start request (flag 10, kFlagWalkForced, stops running).
constexpr int kFlagTimerStart = 19;
// The run button's speed on orientations 4-7, in base speeds.
constexpr std::int32_t kPathRunFactor = 4;
// The stick's octant: its angle turned by 1,280 and cut into eight 512-unit sectors, 0 up, clockwise.
constexpr std::int32_t kStickOctantTurn = 1280;
constexpr unsigned kOctantShift = 9;
constexpr int kOctantMask = 7;
// Orientations 4-7 take three octants each way and let the run button run.
constexpr int kFirstWideOrientation = 4;

// The mirror companions: flags of a new companion's placement and of every placed companion; the bit that marks
// an actor as a companion; the bit that hides a companion off its line.
constexpr std::uint32_t kCompanionPlaceFlags = 0x1000F;
constexpr std::uint32_t kCompanionFlags = actor_flag::kLit | actor_flag::kLayerKept | actor_flag::kKeepColour;
constexpr int kCompanionLayer = 255;
// The world-map flag of the script globals: no companions are made on the world map.
constexpr std::size_t kGlobalWorldMap = fs::kWorldMap;

// The text-panel overlay: panel places from the overlay position, colours, bars.
constexpr std::int32_t kPanelLeft = -8;
constexpr std::int32_t kPanelTop = -6;
constexpr std::int32_t kPanelLowerTop = 10;
constexpr std::int32_t kTimePanelLeft = 58;
constexpr std::int32_t kCountPanelLeft = 66;
constexpr std::int32_t kBarLeft = 42;
constexpr std::int32_t kBarHeight = 12;
constexpr std::int32_t kCountBarTop = 16;
// The press count is script-global word 14.
constexpr std::size_t kGlobalPressCount = 56;
// Bars: the value in semi-transparency mode 1 (page word 32), the background in mode 0.
constexpr std::uint32_t kBarValueColour = 0x2A8020FF;
constexpr std::uint32_t kBarBackColour = 0x2A507090;
constexpr int kBarValueMode = 32;
constexpr int kBarBackMode = 0;

struct OverlayState {
  OverlayPath path{};
  std::array<MirrorLine, kMirrorLineCount> mirrors{};
  std::vector<std::uint8_t> items;
  std::unique_ptr<TextPanelOverlay> overlay;
  // The event timer's start while no camp menu keeps it (-1 off).
  std::int32_t timer_start = -1;
};

OverlayState& overlay_record() {
  static OverlayState s;
  return s;
}

/// The segments the path record holds: the steering count, never more than the record has room for.
int path_segments() { return std::clamp<int>(leader_control_mode().overlay_steering, 0, kOverlayPathSegments); }

/// Runs a script entry of the path's ends when it is set and a map script is bound.
void run_path_entry(std::int16_t entry) {
  if (entry == -1) return;
  ScriptCtx* vm = script_vm();
  if (vm == nullptr || vm->script().empty()) return;
  vm->call_entry(static_cast<std::uint16_t>(entry));
}

/// Puts the actor on point i of the path (whole units scaled to 1.12).
void stand_on_point(Actor& a, const OverlayPath& p, int i) {
  const auto at = static_cast<std::size_t>(i);
  a.set_pos(from_whole(whole_point(p.x[at], p.y[at], p.z[at])));
}

/// One axis of a segment at step k (1/16 units into it) between c0 and c1 over lengths h to u.
std::int32_t segment_axis(std::int16_t c0, std::int16_t c1, std::int64_t k, std::int32_t h, std::int32_t u) {
  const std::int64_t base = std::int64_t{c0} * kWholeUnit;
  const std::int64_t rise = (std::int64_t{c1} - c0) * k;
  if (u != h) return low32(base + rise / (std::int64_t{u} - h) * kSegmentStepScale);
  // A segment of no length is never the one the walker stands on but at a shared end, where the next one wins.
  return low32(rise >= 0 ? base - kSegmentStepScale : base + kSegmentStepScale);
}

/// Places the walker on the segment that holds the path position (a later segment wins at a shared end);
/// false when none does.
bool place_on_path(Actor& a, const OverlayPath& p) {
  const int segments = path_segments();
  int found = -1;
  for (int i = 0; i < segments; ++i) {
    const std::int64_t h = i == 0 ? 0 : p.cumulative[static_cast<std::size_t>(i - 1)];
    const std::int64_t u = p.cumulative[static_cast<std::size_t>(i)];
    if (h * kWholeUnit <= p.position && p.position <= u * kWholeUnit) found = i;
  }
  if (found < 0) return false;
  const auto i = static_cast<std::size_t>(found);
  const std::int32_t h = found == 0 ? 0 : p.cumulative[i - 1];
  const std::int32_t u = p.cumulative[i];
  const std::int64_t k = (std::int64_t{p.position} - std::int64_t{h} * kWholeUnit) >> kSegmentStepShift;
  const std::int32_t x = segment_axis(p.x[i], p.x[i + 1], k, h, u);
  const std::int32_t y = segment_axis(p.y[i], p.y[i + 1], k, h, u);
  const std::int32_t z = segment_axis(p.z[i], p.z[i + 1], k, h, u);
  if (x != a.position[0] || z != a.position[2]) {
    a.angle = static_cast<std::int16_t>(field_atan2(wrap_sub(z, a.position[2]), wrap_sub(x, a.position[0])));
  }
  a.position[0] = x;
  a.position[1] = y;
  a.position[2] = z;
  return true;
}

/// The run button of the game header held this frame.
bool run_held() {
  const FieldContext& c = field_context();
  return (c.pad_held[0] & c.header_block.u16(header::kButtonCancel)) != 0;
}

/// Places a companion at the actor's reflection across a line from A in direction D, with the foot of the
/// perpendicular at t / 4,096 of the line.
void place_companion(Actor& companion, const Actor& a, const MirrorLine& line, std::int64_t t) {
  const std::int64_t dx = std::int64_t{line.x2} - line.x1;
  const std::int64_t dz = std::int64_t{line.z2} - line.z1;
  const std::int64_t fx = line.x1 + dx * t / kWholeUnit;
  const std::int64_t fz = line.z1 + dz * t / kWholeUnit;
  const WholePoint at = to_whole(a.pos());
  const std::int64_t gx = at.x.value - fx;
  const std::int64_t gz = at.z.value - fz;
  const std::int32_t h = field_atan2(low32(gz), low32(gx));
  const std::int64_t l = field_sqrt_wide(gx * gx + gz * gz);
  const std::int32_t across = h + kHalfTurn;
  companion.set_pos(FxPoint{runtime::from_whole(runtime::Whole{low32(fx + l * psyq::fixed_cos(across) / kWholeUnit)}),
                            a.pos().y,
                            runtime::from_whole(runtime::Whole{low32(fz + l * psyq::fixed_sin(across) / kWholeUnit)})});
  companion.angle = static_cast<std::int16_t>(2 * h - (a.angle & kAngleMask) + kHalfTurn);
  companion.flags |= kCompanionFlags;
  companion.layer = line.layer;
  companion.anim_timer = a.anim_timer;
  companion.moved = a.moved_last;
  companion.colour = a.colour;
  actor_invalidate_sprite(&companion);
  companion.flags &= ~actor_flag::kHidden;
  companion.flags = (companion.flags & ~actor_flag::kRunning) | (a.flags & actor_flag::kRunning);
}

/// Appends the decimal text of `value` (width 0: its digits; else right-aligned in `width` with `fill`).
void append_number(std::string& text, std::int32_t value, int width, char fill) {
  std::array<char, 16> digits{};
  text += format_decimal(digits.data(), value, width, fill);
}

/// One panel of the overlay at (x, y): shown, its lines started over, one line added.
void panel_line(TextPanel& panel, std::int32_t x, std::int32_t y, std::string_view text, int colour) {
  panel.show(x, y, 0, 0);
  panel.reset_lines();
  panel.add_line(text, colour);
}

/// The value bar of `length` pixels over the 80-pixel background bar at row y.
void bar_pair(FieldRenderContext* render, std::int32_t x, std::int32_t y, std::int32_t length) {
  if (render == nullptr || render->current_buffer == nullptr) return;
  const std::int32_t left = wrap_add(x, kBarLeft);
  timer_bar(*render, kBarValueColour, left, wrap_add(left, length), y, kBarValueMode);
  timer_bar(*render, kBarBackColour, left, wrap_add(left, kTimerBarPixels), y, kBarBackMode);
}

/// A draw-mode packet (drawing to the display allowed, no dithering) with a texture page word, at entry 2064.
bool mode_packet(FieldRenderContext& render, int tpage) {
  auto* packet = static_cast<psyq::GpuPacketOf<2>*>(render.alloc(sizeof(psyq::GpuPacketOf<2>)));
  if (packet == nullptr) return false;
  psyq::make_mode_packet(&packet->head, 1, 0, tpage, nullptr);
  render.link(kOtSlotTimerBars, &packet->head);
  return true;
}

}  // namespace

OverlayPath& overlay_path() { return overlay_record().path; }
std::array<MirrorLine, kMirrorLineCount>& mirror_lines() { return overlay_record().mirrors; }

// ---- Steering path ----

void overlay_path_start(int x0, int y0, int z0, int x1, int y1, int z1, int value, int animation, int orientation,
                        int start_percent) {
  OverlayPath& p = overlay_record().path;
  leader_control_mode().overlay_steering = 1;
  p.stay_at_start = 0;
  p.start_entry = -1;
  p.x[0] = static_cast<std::int16_t>(x0);
  p.y[0] = static_cast<std::int16_t>(y0);
  p.z[0] = static_cast<std::int16_t>(z0);
  p.x[1] = static_cast<std::int16_t>(x1);
  p.y[1] = static_cast<std::int16_t>(y1);
  p.z[1] = static_cast<std::int16_t>(z1);
  p.value = static_cast<std::int16_t>(value);
  p.animation = static_cast<std::int16_t>(animation);
  p.orientation = static_cast<std::uint8_t>(orientation);
  p.start_percent = static_cast<std::uint8_t>(start_percent);
  actor_start_anim(actor_by_slot(field_context().leader.u8(leader::kSlot)), p.animation);
  overlay_path_measure();
}

void overlay_path_add_point(int x, int y, int z) {
  LeaderControlMode& control = leader_control_mode();
  const int point = control.overlay_steering + 1;
  // The record has room for four points: a fifth would be written past it.
  if (point >= kOverlayPathPoints) {
    runtime::warn_once("overlay_path_full", "field overlay: the path holds four points; a further point is ignored");
    return;
  }
  OverlayPath& p = overlay_record().path;
  const auto at = static_cast<std::size_t>(point);
  p.x[at] = static_cast<std::int16_t>(x);
  p.y[at] = static_cast<std::int16_t>(y);
  p.z[at] = static_cast<std::int16_t>(z);
  control.overlay_steering = static_cast<std::uint8_t>(point);
  overlay_path_measure();
}

void overlay_path_measure() {
  OverlayPath& p = overlay_record().path;
  const int segments = path_segments();
  std::int64_t total = 0;
  for (int i = 0; i < segments; ++i) {
    const auto a = static_cast<std::size_t>(i);
    const std::int64_t dx = std::int64_t{p.x[a + 1]} - p.x[a];
    const std::int64_t dy = std::int64_t{p.y[a + 1]} - p.y[a];
    const std::int64_t dz = std::int64_t{p.z[a + 1]} - p.z[a];
    total += field_sqrt_wide(dx * dx + dy * dy + dz * dz);
    p.cumulative[a] = low32(total);
  }
  p.total = low32(total);
  p.position = p.start_percent == 0
                   ? 1
                   : runtime::from_whole(runtime::Whole{low32(std::int64_t{p.start_percent} * total / kPercent)}).raw;
}

void overlay_path_set_entries(int start_entry, int end_entry) {
  OverlayPath& p = overlay_record().path;
  p.start_entry = static_cast<std::int16_t>(start_entry);
  p.end_entry = static_cast<std::int16_t>(end_entry);
}

void overlay_path_set_stay(int stay_at_start, int stay_at_end) {
  OverlayPath& p = overlay_record().path;
  p.stay_at_start = static_cast<std::uint8_t>(stay_at_start);
  p.stay_at_end = static_cast<std::uint8_t>(stay_at_end);
}

int overlay_path_segments() { return leader_control_mode().overlay_steering; }

int overlay_path_value() { return overlay_record().path.value; }

int overlay_path_direction(int orientation, int octant) {
  if (octant < 0 || octant > kOctantMask) return 0;
  // Per orientation, the octants that walk forwards and those that walk backwards (bit k: octant k).
  struct Ways {
    std::uint8_t forwards, backwards;
  };
  static constexpr std::array<Ways, kOverlayPathOrientations> kWays{{
      {0x01, 0x10},  // 0: up / down
      {0x10, 0x01},  // 1: down / up
      {0x04, 0x40},  // 2: right / left
      {0x40, 0x04},  // 3: left / right
      {0x07, 0x70},  // 4: up to right / down to left
      {0x70, 0x07},  // 5: down to left / up to right
      {0xC1, 0x1C},  // 6: left to up / right to down
      {0x1C, 0xC1},  // 7: right to down / left to up
  }};
  if (orientation < 0 || orientation >= kOverlayPathOrientations) return 0;
  const Ways& w = kWays[static_cast<std::size_t>(orientation)];
  const unsigned bit = 1u << static_cast<unsigned>(octant);
  if ((w.forwards & bit) != 0) return 1;
  if ((w.backwards & bit) != 0) return -1;
  return 0;
}

void overlay_path_steer(Actor* actor, int stick_x, int stick_y) {
  if (actor == nullptr) return;
  Actor& a = *actor;
  OverlayPath& p = overlay_record().path;
  LeaderControlMode& control = leader_control_mode();

  // 1-3. The speed of this tick, the direction octant, and the run button on the wide orientations.
  a.speed = wrap_mul(a.speed, field_context().frames_this_tick);
  const int octant = a.stick_mode != 0
                         ? ((field_atan2(stick_y, stick_x) + kStickOctantTurn) >> kOctantShift) & kOctantMask
                         : pad_direction();
  if (p.orientation >= kFirstWideOrientation && p.orientation < kOverlayPathOrientations && run_held() &&
      !field_flag(kFlagWalkForced)) {
    a.speed = wrap_mul(a.base_speed, kPathRunFactor);
  }

  // 4-5. The step along the path, then the walk-region settling.
  a.moved = 1;
  const int step = overlay_path_direction(p.orientation, octant);
  if (step == 0) a.moved = 0;
  p.position = wrap_add(p.position, wrap_mul(step, a.speed));
  actor_walk_region_update(&a);

  // 6. On the path: the walker stands where its distance puts it.
  const std::int64_t end = std::int64_t{p.total} * kWholeUnit;
  if (p.position >= 0 && p.position < end) {
    place_on_path(a, p);
    if (a.moved != 0) actor_anim_advance(&a);
    return;
  }

  // 7. At an end: clamped onto the end point; the end's entry runs, and without its stay flag the walker
  // leaves the path.
  const bool far_end = p.position >= 0;
  if (far_end) {
    p.position = low32(end);
    stand_on_point(a, p, path_segments());
  } else {
    p.position = 0;
    stand_on_point(a, p, 0);
  }
  const bool stay = (far_end ? p.stay_at_end : p.stay_at_start) != 0;
  const std::int16_t entry = far_end ? p.end_entry : p.start_entry;
  if (!stay) {
    a.fixed_pose = -1;
    control.overlay_steering = 0;
    a.flags |= actor_flag::kShadow;
  }
  // The entry's script runs inside this step and may delete the walker; then nothing more may touch it.
  const int slot = actor_slot_of(&a);
  run_path_entry(entry);
  if (slot >= 0 && actor_by_slot(slot) != &a) return;
  if (stay) {
    a.moved = 0;
  } else if (a.moved != 0) {
    actor_anim_advance(&a);
  }
}

// ---- Mirror companions ----

void mirror_line_add(int x1, int z1, int x2, int z2, int layer) {
  leader_control_mode().overlay_leader = 1;
  for (MirrorLine& line : overlay_record().mirrors) {
    if (line.in_use != 0) continue;
    line.in_use = 1;
    line.layer = static_cast<std::uint8_t>(layer);
    line.x1 = static_cast<std::int16_t>(x1);
    line.z1 = static_cast<std::int16_t>(z1);
    line.x2 = static_cast<std::int16_t>(x2);
    line.z2 = static_cast<std::int16_t>(z2);
    return;
  }
}

void mirror_companions_update(Actor* actor) {
  if (actor == nullptr) return;
  Actor& a = *actor;
  if ((a.flags & actor_flag::kKeepColour) != 0) return;  // a companion itself
  for (std::size_t j = 0; j < kMirrorLineCount; ++j) {
    const MirrorLine& line = overlay_record().mirrors[j];
    if (line.in_use == 0) continue;
    std::unique_ptr<Actor>& companion = a.companions[j];
    const std::int64_t dx = std::int64_t{line.x2} - line.x1;
    const std::int64_t dz = std::int64_t{line.z2} - line.z1;
    const std::int64_t e = dx * dx + dz * dz;
    bool beside = false;
    std::int64_t t = 0;
    if (a.fixed_pose == -1 && e != 0) {
      const WholePoint at = to_whole(a.pos());
      const std::int64_t px = at.x.value - line.x1;
      const std::int64_t pz = at.z.value - line.z1;
      t = ((px * dx + pz * dz) * kWholeUnit) / e;
      beside = t >= 0 && t <= kWholeUnit;
    }
    if (!beside) {
      if (companion) companion->flags |= actor_flag::kHidden;
      continue;
    }
    if (!companion && field_context().script_globals.u8(kGlobalWorldMap) == 0) {
      auto made = std::make_unique<Actor>();
      actor_make_default(made.get());
      actor_place(made.get(), a.sprite_id, WholePoint{}, 0, kCompanionLayer, 0, -1, kCompanionPlaceFlags);
      companion = std::move(made);
    }
    if (!companion) continue;
    place_companion(*companion, a, line, t);
  }
}

// ---- Map item table ----

std::uint8_t map_item_byte(int n) {
  if (n <= 0) return 0;
  const std::vector<std::uint8_t>& items = overlay_record().items;
  const std::uint64_t at = static_cast<std::uint64_t>(n - 1) * kMapItemRecordBytes + kMapItemQueryByte;
  return at < items.size() ? items[static_cast<std::size_t>(at)] : 0;
}

void map_item_table_take(std::vector<std::uint8_t> items) { overlay_record().items = std::move(items); }

std::span<const std::uint8_t> map_item_table() { return overlay_record().items; }

// ---- Text-panel overlay and event timer ----

void text_panel_overlay_create(int x, int y) {
  std::unique_ptr<TextPanelOverlay>& overlay = overlay_record().overlay;
  if (overlay) return;
  overlay = std::make_unique<TextPanelOverlay>();
  overlay->x = x;
  overlay->y = y;
}

void text_panel_overlay_destroy() { overlay_record().overlay.reset(); }

bool text_panel_overlay_exists() { return overlay_record().overlay != nullptr; }

TextPanelOverlay* text_panel_overlay() { return overlay_record().overlay.get(); }

int event_timer_start() {
  if (auto hook = field_hooks().event_timer_start) return hook();
  return overlay_record().timer_start;
}

void set_event_timer_start(int second) {
  if (auto hook = field_hooks().set_event_timer_start) {
    hook(second);
    return;
  }
  overlay_record().timer_start = second;
}

int timer_seconds_left() {
  const int start = event_timer_start();
  if (start == -1) return kEventTimerSeconds;
  const std::int64_t left = std::int64_t{start} + kEventTimerSeconds - kv::game::play_seconds();
  return static_cast<int>(std::max<std::int64_t>(0, left));
}

void timer_panel_update() {
  TextPanelOverlay* overlay = text_panel_overlay();
  if (overlay == nullptr) return;
  // 1. The script's request starts the timer now.
  if (field_flag(kFlagTimerStart) && event_timer_start() == -1) set_event_timer_start(kv::game::play_seconds());

  // 2. Minutes, seconds and the bar's length; a timer that is off shows its full five minutes.
  int minutes = kEventTimerSeconds / kSecondsPerMinute;
  int seconds = 0;
  std::int32_t bar = kTimerBarPixels;
  if (event_timer_start() != -1) {
    const int left = timer_seconds_left();
    minutes = left / kSecondsPerMinute;
    seconds = left % kSecondsPerMinute;
    bar = left * kTimerBarPixels / kEventTimerSeconds;
  }

  // 3-4. The labels, the time, and the time bars.
  const std::int32_t x = overlay->x;
  const std::int32_t y = overlay->y;
  std::array<TextPanel, kTimerPanelCount>& panels = overlay->panels;
  panel_line(panels[0], x + kPanelLeft, y + kPanelTop, "TIME", kPanelLabelColour);
  panel_line(panels[1], x + kPanelLeft, y + kPanelLowerTop, "PRESS", kPanelLabelColour);
  std::string time;
  append_number(time, minutes, 0, ' ');
  time += ':';
  append_number(time, seconds, 2, '0');
  panel_line(panels[2], x + kTimePanelLeft, y + kPanelTop, time, kPanelValueColour);
  FieldRenderContext* render = field_render_context();
  bar_pair(render, x, y, bar);

  // 5. The press count and its bars.
  const std::int32_t count = field_context().script_globals.s32(kGlobalPressCount);
  std::string count_text;
  append_number(count_text, count, 0, ' ');
  panel_line(panels[3], x + kCountPanelLeft, y + kPanelLowerTop, count_text, kPanelValueColour);
  bar_pair(render, x, y + kCountBarTop, low32(std::int64_t{count} * kTimerBarPixels / kPressCountFull));

  // 6. The entry's first packet: back to semi-transparency mode 1 for what the entry holds after the bars.
  if (render != nullptr && render->current_buffer != nullptr) mode_packet(*render, kBarValueMode);
}

void timer_bar(FieldRenderContext& render, std::uint32_t colour, int x0, int x1, int y, int mode) {
  if (render.current_buffer == nullptr) return;
  const int bottom = y + kBarHeight;
  const std::array<std::uint32_t, 5> words{colour, xy_word(x0, y), xy_word(x1, y), xy_word(x0, bottom),
                                           xy_word(x1, bottom)};
  if (!emit(render, kOtSlotTimerBars, words)) return;
  // Linked after the bar, the mode packet is drawn before it.
  mode_packet(render, mode);
}

// ---- Teardown ----

void overlays_teardown() {
  rainbow_destroy();
  text_panel_overlay_destroy();
  OverlayState& s = overlay_record();
  s.items.clear();
  for (MirrorLine& line : s.mirrors) line.in_use = 0;
  LeaderControlMode& control = leader_control_mode();
  control.overlay_leader = 0;
  control.overlay_steering = 0;
}

void overlay_state_reset() {
  text_panel_overlay_destroy();
  overlay_record() = OverlayState{};
}

}  // namespace kv::game::field
