/*
 * Darkens the whole screen with semi-transparent shapes that subtract from the picture: a fan
 * around the centre that clears away when the battle opens, and a band that grows from the middle
 * line until all is black when it closes. Each effect is a task held in a single slot and run on
 * layer 0. Its constructor claims packet memory, an ordering table and a window, and its
 * destructor gives them back. An update draws the current state, advances it by the frame's ticks
 * and at the end deletes its own task.
 */
#include "game/battle/effects/burst_fade.h"

#include <algorithm>
#include <memory>

#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/gpu_words.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"

namespace kv::game::battle {

namespace {

constexpr std::uint32_t kCmdShadedTriSemi = 0x32;
constexpr int kSubtractive = 0x40;  // texture-page word: background minus foreground
constexpr std::int32_t kWhiteColour = 0xFFFFFF;
// Adds 16 to each of the three colour bytes at once, which works on packed greys as long as no
// byte carries.
constexpr std::int32_t kStep16 = 0x101010;
constexpr std::int32_t kStep4 = 0x040404;
constexpr int kCentreX = 160;
constexpr int kCentreY = 120;
constexpr int kBurstPool = 1372;
constexpr int kBurstShapes = 1920;
constexpr int kFadePool = 144;
constexpr int kFadeShapes = 96;
// The screen corners are 200 pixels from the centre, so the outer edges of the fan stay out of
// sight.
constexpr std::int32_t kFanRadius = 300;

using Tri = psyq::GpuPacketOf<6>;
using QuadPacket = psyq::GpuPacketOf<8>;
static_assert(2 * sizeof(Tri) == 80, "a fan pair takes 80 bytes of the shapes block");
static_assert(2 * sizeof(QuadPacket) == kFadeShapes, "the band takes the whole shapes block");

// The live tasks. Function-local holders are made after the frame buffers the tasks claim from, so at program
// exit they are destroyed before them.
std::unique_ptr<BurstFx>& burst_slot() {
  static std::unique_ptr<BurstFx> task;
  return task;
}
std::unique_ptr<BattleFadeTask>& fade_slot() {
  static std::unique_ptr<BattleFadeTask> task;
  return task;
}

// Both halves are cut to 16 bits so that a negative x, such as -140 (0xFF74), does not spill into
// y.
std::uint32_t xy(int x, int y) {
  return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) | static_cast<std::uint16_t>(x);
}

// Clearing the table here gives the list one even when window_add finds no free window.
void claim(DrawList& list, int pool_bytes) {
  (void)psyq::packet_pool_claim_into(list.pool_slot, pool_bytes);
  (void)psyq::ot_slot_claim_into(list.ot_slot, 1);
  list.ot = psyq::ot_clear(list.ot_slot);
  window_add(&list);
}

// The draw-mode packet of the group, linked after the shapes so that it is drawn before them.
void link_mode(DrawList& list, int dither) {
  auto* p = static_cast<psyq::GpuPacketOf<2>*>(psyq::packet_alloc(list.pool_slot, sizeof(psyq::GpuPacketOf<2>)));
  if (p == nullptr) return;
  psyq::make_mode_packet(&p->head, 0, dither, kSubtractive, nullptr);
  draw_list_link(list, &p->head);
}

// A sign of -1 mirrors both outer points through the centre, so the same offsets also give the
// opposite wedge.
void fan_triangle(Tri* t, std::int32_t centre_colour, std::int32_t colour, int sign, int x0, int y0, int x1, int y1) {
  t->head.count = 6;
  t->words = {(kCmdShadedTriSemi << 24) | static_cast<std::uint32_t>(centre_colour),
              xy(kCentreX, kCentreY),
              static_cast<std::uint32_t>(colour),
              xy(kCentreX + sign * x0, kCentreY + sign * y0),
              static_cast<std::uint32_t>(colour),
              xy(kCentreX + sign * x1, kCentreY + sign * y1)};
}

}  // namespace

BurstFx::BurstFx() { claim(list, kBurstPool); }

// Unregisters first so that the task table keeps no pointer to a dead task; the list must also
// leave the windows before it is destroyed.
BurstFx::~BurstFx() {
  task_remove(this);
  draw_list_release(list);
}

void BurstFx::update() {
  const std::int32_t t = battle_globals().ticks;
  // Done on each update, so the effect returns to window slot 0 even if another list was moved
  // there since.
  window_to_front(&list);
  auto* block = list.ot != nullptr ? static_cast<Tri*>(psyq::packet_alloc(list.pool_slot, kBurstShapes)) : nullptr;
  if (block != nullptr) {
    constexpr int kMaxPairs = kBurstShapes / static_cast<int>(2 * sizeof(Tri));
    std::int32_t a = extent;
    std::int32_t b = colour;
    for (int pair = 0; a > 0 && pair < kMaxPairs; ++pair) {
      // While the colour can still rise by 16 per channel the wedges are narrow and form a soft
      // edge; after that they are wide. From colour 0 and extent 2048, 15 narrow pairs cover 480
      // steps and 7 wide ones the other 1568, so 22 of the 24 possible pairs are used.
      const bool fine = b + kStep16 <= kWhiteColour;
      const std::int32_t a1 = std::max(a - (fine ? 32 : 256), 0);
      // The extra quarter turn makes the wedges start from the vertical axis; a1 is clamped to 0,
      // so the last one ends exactly on it.
      const std::int32_t q0 = a + 1024;
      const std::int32_t q1 = a1 + 1024;
      const auto x0 = static_cast<std::int16_t>(kFanRadius * battle_cos(q0) / 4096);
      const auto y0 = static_cast<std::int16_t>(kFanRadius * battle_sin(q0) / 4096);
      const auto x1 = static_cast<std::int16_t>(kFanRadius * battle_cos(q1) / 4096);
      const auto y1 = static_cast<std::int16_t>(kFanRadius * battle_sin(q1) / 4096);
      // The cap falls towards 0, so the centre clears ahead of the outer edge.
      const std::int32_t centre = std::min(b, centre_cap);
      Tri* first = &block[2 * pair];
      Tri* second = &block[2 * pair + 1];
      fan_triangle(first, centre, b, 1, x0, y0, x1, y1);
      fan_triangle(second, centre, b, -1, x0, y0, x1, y1);
      draw_list_link(list, &first->head);
      draw_list_link(list, &second->head);
      a = a1;
      b = fine ? b + kStep16 : kWhiteColour;
    }
    link_mode(list, 1);
  }
  // The fan turns black-free in two stages: colour must reach 0 before extent shrinks. At 1 tick
  // per update, white needs 16 updates, and an extent of 2048 then needs 137.
  colour -= kStep16 * t;
  if (colour < 0) colour = 0;
  if (colour == 0) extent -= 15 * t;
  centre_cap = std::max(centre_cap - kStep4 * t, 0);
  if (extent <= 0 && burst_slot().get() == this) {
    runtime::trace("battle opening burst done");
    // Nothing may touch a member after this, as the object is gone. The check before it leaves a
    // burst that the slot does not hold undeleted.
    burst_slot().reset();  // deletes this task
  }
}

BattleFadeTask::BattleFadeTask() { claim(list, kFadePool); }

BattleFadeTask::~BattleFadeTask() {
  task_remove(this);
  draw_list_release(list);
}

// Runs in two stages: the band grows by 2 lines per tick in each direction up to the screen edges,
// then its outer colour rises to white. Subtracting white leaves black, so the middle line is dark
// from the start.
void BattleFadeTask::update() {
  BattleGlobals& g = battle_globals();
  const std::int32_t t = g.ticks;
  window_to_front(&list);
  auto* band = list.ot != nullptr ? static_cast<QuadPacket*>(psyq::packet_alloc(list.pool_slot, kFadeShapes)) : nullptr;
  if (band != nullptr) {
    // Masked because the top byte of a colour word must stay clear.
    const auto edge = static_cast<std::uint32_t>(edge_colour) & 0xFFFFFFu;
    for (int i = 0; i < 2; ++i) {
      // The first quad reaches down from the middle line and the second reaches up.
      const int outer = kCentreY + (i == 0 ? half_height : -half_height);
      QuadPacket& q = band[i];
      q.head.count = 8;
      q.words = {(kCmdShadedQuadSemi << 24) | kWhiteColour,
                 xy(0, kCentreY),
                 kWhiteColour,
                 xy(320, kCentreY),
                 edge,
                 xy(0, outer),
                 edge,
                 xy(320, outer)};
      draw_list_link(list, &q.head);
    }
    link_mode(list, 1);
  }
  if (half_height + 2 * t <= kCentreY) {
    half_height += 2 * t;
    return;
  }
  half_height = kCentreY;
  // From 0 the edge passes white on the 64th tick: 63 steps give 0xFCFCFC and the next exceeds
  // 0xFFFFFF. That overflow is the end signal and sets the leave state.
  edge_colour += kStep4 * t;
  if (static_cast<std::uint32_t>(edge_colour) > static_cast<std::uint32_t>(kWhiteColour)) {
    g.state = kStateLeave;
    runtime::trace("battle closing fade done");
    if (fade_slot().get() == this) fade_slot().reset();  // deletes this task
  }
}

// The new task is built before the old one in the slot is destroyed, so for a moment both hold
// their pools and ordering slots. The slot keeps ownership; the returned pointer dies with the
// task.
BurstFx* create_burst_fx() {
  burst_slot() = std::make_unique<BurstFx>();
  task_add(burst_slot().get(), 0);
  return burst_slot().get();
}

BattleFadeTask* create_battle_fade() {
  fade_slot() = std::make_unique<BattleFadeTask>();
  task_add(fade_slot().get(), 0);
  return fade_slot().get();
}

void closing_fade_start() { create_battle_fade(); }

// Null when no such task is live, including after one has ended by itself.
BurstFx* current_burst_fx() { return burst_slot().get(); }
BattleFadeTask* current_battle_fade() { return fade_slot().get(); }

// Ends both effects early; an empty slot is left as it is. The destructors do the unregistering,
// and a fade cut short here does not set the leave state.
void burst_fade_destroy() {
  burst_slot().reset();
  fade_slot().reset();
}

}  // namespace kv::game::battle
