#include "game/ap/logic/notices.h"

#include <algorithm>
#include <string>
#include <utility>

#include "game/ap/logic/ap_state.h"
#include "game/field/core/field_context.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/notice.h"

namespace kv::game::ap::logic {

namespace {

namespace fld = kv::game::field;

// The bytes that close a notice's text in its message window.
constexpr std::uint8_t kNoticeEnd[] = {134, 128, 1, 1, 0};
// The message window a notice uses.
constexpr int kNoticeWindow = 7;
// A leader this far down the screen (screen y minus the vertical scroll) would be hidden by a bottom notice.
constexpr std::int32_t kNoticeTopFromY = 180;

// The notice task shows exactly our bytes and is not idle.
bool notice_shows_ours(const fld::Notice& notice) {
  if (notice.state == fld::kNoticeIdle) return false;
  const std::span<const std::uint8_t> shown = notice.text();
  const std::vector<std::uint8_t>& ours = ap_state().notice_text;
  return std::equal(shown.begin(), shown.end(), ours.begin(), ours.end());
}

bool leader_low_on_screen() {
  const fld::BlockView leader = fld::field_context().leader;
  if (!leader.valid()) return false;
  const int actor = leader.u8(fld::leader::kSlot);
  if (fld::actor_exists(actor) == 0) return false;
  std::int32_t scroll_x = 0;
  std::int32_t scroll_y = 0;
  fld::bg_get_scroll(scroll_x, scroll_y);
  const std::int64_t y = static_cast<std::int64_t>(fld::actor_get_view_y(actor)) - scroll_y;
  return y >= kNoticeTopFromY;
}

std::string decimal(std::int64_t v) { return std::to_string(v); }

}  // namespace

std::vector<std::uint8_t> notice_bytes(std::string_view text) {
  // The field text encoding also drops control bytes, so a server text cannot send window commands.
  std::vector<std::uint8_t> out = field_text_bytes(text);
  out.insert(out.end(), std::begin(kNoticeEnd), std::end(kNoticeEnd));
  return out;
}

void show_notices(bool free_play) {
  fld::Notice* notice = fld::field_notice();
  if (notice == nullptr) return;
  ApState& s = ap_state();
  const std::int32_t frames = std::clamp(fld::field_context().frames_this_tick, 1, 3);
  if (!s.notice_text.empty()) {
    if (notice_shows_ours(*notice)) {
      s.notice_shown.last_state = notice->state;
      if (s.notice_frames < INT32_MAX - frames) s.notice_frames += frames;
      if ((s.notice_frames > kNoticeHoldFrames && notice->state == fld::kNoticeShown) || !free_play) {
        notice->dismiss();
      }
    } else {
      // The notice ended (or another text took the window): keep a gap before the next one, counted from the
      // end, so a notice that held long still leaves the whole gap.
      if (s.notice_shown.last_state != fld::kNoticeIdle) s.notice_frames = 0;
      s.notice_shown.last_state = fld::kNoticeIdle;
      s.notice_frames += frames;
      if (s.notice_frames > kNoticeGapFrames) {
        s.notice_text.clear();
        s.notice_frames = 0;
      }
    }
    return;
  }
  if (!free_play || s.notices.empty() || notice->state != fld::kNoticeIdle) return;
  const std::string text = std::move(s.notices.front());
  s.notices.pop_front();
  s.notice_text = notice_bytes(text);
  s.notice_frames = 0;
  const int top = leader_low_on_screen() ? 1 : 0;
  notice->show(s.notice_text, 0, kNoticeWindow, top);
  s.notice_shown.last_state = notice->state;
}

bool send_tracker_value(const char* prefix, const std::string& value, std::string& last_sent,
                        std::uint64_t& last_vblank, std::uint64_t now) {
  if (value.empty() || value == last_sent) return false;
  // Vblank counts only grow; a count from before a reset reads as "long ago" rather than wrapping.
  if (!last_sent.empty() && now >= last_vblank && now - last_vblank < kTrackerInterval) return false;
  ApState& s = ap_state();
  if (s.link == nullptr) return false;
  const std::string key = std::string(prefix != nullptr ? prefix : "") + decimal(s.team) + "_" + decimal(s.slot);
  s.link->set_data(key, value);
  last_sent = value;
  last_vblank = now;
  return true;
}

std::string tracker_map_value(std::int32_t map, std::int32_t x, std::int32_t z) {
  return "{\"map\":" + decimal(map) + ",\"x\":" + decimal(x) + ",\"z\":" + decimal(z) + "}";
}

std::string tracker_story_value(std::int32_t chapter, std::int32_t step) {
  return "{\"chapter\":" + decimal(chapter) + ",\"step\":" + decimal(step) + "}";
}

}  // namespace kv::game::ap::logic
