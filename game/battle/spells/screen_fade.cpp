// Full-screen colour fades of the battle.
#include "game/battle/spells/screen_fade.h"

#include <algorithm>

#include "game/battle/core/task_table.h"
#include "game/battle/hud/battle_hud.h"
#include "game/battle/scene/gpu_words.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"

namespace kv::game::battle {

namespace {

// Draws a semi-transparent rectangle over the picture and steps its colour until it is black.
// create_screen_fade allocates a fade, records it in one shared list and hands it to the battle
// tasks; from then on update draws the current colour first and steps it afterwards. At black the
// fade deletes itself, so a pointer to it is good only until then. The destructor takes the fade
// off the list, the tasks and the draw lists, whether the fade ends itself or
// destroy_all_screen_fades ends it.
constexpr int kRectBytes = 32;
constexpr int kFadeModeBytes = 24;
constexpr int kPoolBytes = 64;
constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 232;  // not the full 240 lines
constexpr std::uint32_t kWhite = 0xFFFFFF;

using Rect = psyq::GpuPacketOf<3>;
using Mode = psyq::GpuPacketOf<2>;
// Packets are allocated by these byte counts and then cast to the types, so each type must fit its
// count.
static_assert(sizeof(Rect) <= kRectBytes && sizeof(Mode) <= kFadeModeBytes);

std::vector<ScreenFade*>& fade_list() {
  static std::vector<ScreenFade*> list;
  return list;
}

// One channel (shift 0, 8 or 16) stepped by `delta` and clamped to 0..255.
std::uint32_t step_channel(std::uint32_t colour, int shift, std::int64_t delta) {
  // The delta is subtracted: channel 0x10 with delta 8 gives 0x08, and with delta -8 gives 0x18.
  const std::int64_t c = static_cast<std::int64_t>((colour >> shift) & 0xFFu) - delta;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(c, 0, 255)) << shift;
}

}  // namespace

ScreenFade::ScreenFade(std::uint32_t colour_, std::int32_t mode_, std::int32_t step_, std::int32_t hold_)
    : colour(colour_ & kWhite), mode(mode_), step(step_), hold(hold_) {}

ScreenFade::~ScreenFade() {
  auto& fades = fade_list();
  fades.erase(std::remove(fades.begin(), fades.end(), this), fades.end());
  task_remove(this);
  draw_list_release(list);
}

void ScreenFade::update() {
  const BattleGlobals& g = battle_globals();
  // Leaving early also skips the stepping below, so a fade that cannot draw its rectangle keeps
  // its colour.
  if (list.ot == nullptr || list.pool_slot < 0) return;
  auto* rect = static_cast<Rect*>(psyq::packet_alloc(list.pool_slot, kRectBytes));
  if (rect == nullptr) return;
  rect->head.count = 3;
  rect->words = {(kCmdRectSemi << 24) | (colour & kWhite), 0u, (kHeight << 16) | kWidth};
  draw_list_link(list, &rect->head);
  auto* draw_mode = static_cast<Mode*>(psyq::packet_alloc(list.pool_slot, kFadeModeBytes));
  if (draw_mode == nullptr) return;
  psyq::make_mode_packet(&draw_mode->head, 0, 1, mode, nullptr);
  draw_list_link(list, &draw_mode->head);  // drawn before the rectangle

  if ((g.flags & kFlagPaused) != 0) return;
  const std::int32_t ticks = g.ticks;
  // The hold runs only while the step is not negative, so a brightening fade rises to white first,
  // waits there, and then falls.
  if (hold != 0 && step >= 0) {
    hold = std::max(hold - ticks, 0);
    return;
  }
  const std::int64_t delta = static_cast<std::int64_t>(step) * ticks;
  colour = step_channel(colour, 0, delta) | step_channel(colour, 8, delta) | step_channel(colour, 16, delta);
  // Channels clamp separately, so the turn comes only once all three are 255.
  if (colour == kWhite && step < 0) step = -step;
  if (colour == 0) delete this;
}

ScreenFade* create_screen_fade(std::uint32_t colour, std::int32_t mode, std::int32_t step, std::int32_t hold) {
  auto* fade = new ScreenFade(colour, mode, step, hold);
  fade_list().push_back(fade);
  task_add(fade, 0);
  (void)psyq::ot_slot_claim_into(fade->list.ot_slot, 1);
  (void)psyq::packet_pool_claim_into(fade->list.pool_slot, kPoolBytes);
  fade->list.ot = psyq::ot_clear(fade->list.ot_slot);
  window_add(&fade->list);
  window_to_front(&fade->list);
  if (BattleHud* hud = battle_hud()) window_to_front(&hud->list);
  if (DrawList* overlay = battle_globals().overlay_list) window_to_front(overlay);
  return fade;
}

void destroy_all_screen_fades() {
  auto& fades = fade_list();
  while (!fades.empty()) delete fades.back();  // the destructor takes it off the list
}

const std::vector<ScreenFade*>& screen_fades() { return fade_list(); }

}  // namespace kv::game::battle
