// Notices and tracker values: the notice queue shown one text at a time in the field's notice window, and the
// map and story values written to the server's data storage when they change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::game::ap::logic {

/// Frames a notice holds once the notice task shows it.
inline constexpr std::int32_t kNoticeHoldFrames = 180;
/// Frames after a notice ended before the next one may show.
inline constexpr std::int32_t kNoticeGapFrames = 30;
/// Vblanks between two sends of a changing tracker value.
inline constexpr std::uint64_t kTrackerInterval = 30;

/// A notice's bytes: the field text encoding of the text and the window's closing bytes.
std::vector<std::uint8_t> notice_bytes(std::string_view text);
/// Shows the queued notices one at a time while in free play; ends the shown one after its time or at once when
/// free play ends. Called once per field frame.
void show_notices(bool free_play);
/// Sends a tracker value through the link when it changed and, after the first send, 30 vblanks have passed;
/// true when it was sent (last_sent and last_vblank then hold the value and now).
bool send_tracker_value(const char* prefix, const std::string& value, std::string& last_sent,
                        std::uint64_t& last_vblank, std::uint64_t now);
/// The map tracker value {"map":M,"x":X,"z":Z}.
std::string tracker_map_value(std::int32_t map, std::int32_t x, std::int32_t z);
/// The story tracker value {"chapter":C,"step":S}.
std::string tracker_story_value(std::int32_t chapter, std::int32_t step);

}  // namespace kv::game::ap::logic
