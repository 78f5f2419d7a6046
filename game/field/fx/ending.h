// The ending overlay: the game's last screen in a 640 x 480 interlaced mode, one closing line written across it
// with a soft pen, a closing picture fading in and the closing music, shown until the player quits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::game::field {

/// Main ordering-table entry of every packet of the ending.
inline constexpr int kOtSlotEnding = 2094;
/// Archive entries of the current disc: the text image, the closing picture and the closing music.
inline constexpr std::int32_t kEndingTextEntry = 4335;
inline constexpr std::int32_t kEndingPictureEntry = 4336;
inline constexpr std::int32_t kEndingMusicEntry = 2675;
/// Size of the closing music's sequence buffer.
inline constexpr std::size_t kEndingMusicBytes = 16384;

/// One closing line: its length in pixels, its first row in the text image and its screen x.
struct EndingLine {
  std::int32_t length = 0;
  std::int32_t first_row = 0;
  std::int32_t screen_x = 0;
};
/// The three closing lines, by the service's argument.
inline constexpr std::array<EndingLine, 3> kEndingLines{{{566, 0, 20}, {367, 3, 120}, {487, 5, 55}}};

/// One textured quad of an ending frame before it becomes a packet: corners top-left, top-right, bottom-left,
/// bottom-right.
struct EndingQuad {
  bool shaded = false;  // command 0x3E with a grey level per corner; else 0x2E with corner 0's level
  std::array<std::int32_t, 4> x{};
  std::array<std::int32_t, 4> y{};
  std::array<std::int32_t, 4> u{};
  std::array<std::int32_t, 4> v{};
  std::array<std::int32_t, 4> grey{};  // 0-128
  std::uint16_t clut = 0;
  std::uint16_t tpage = 0;
};

/// The quads of one frame of closing line `index` (0-2) at reveal counter `e`, in link order: the pen, the
/// shown strips, then the closing picture (its last quad reaching x `picture_right` and u `picture_u`).
std::vector<EndingQuad> ending_frame_quads(int index, std::int32_t e, std::int32_t picture_right,
                                           std::int32_t picture_u);

/// Runs the ending of closing line `index`. For 0, 1 and 2 it never returns: the runtime's quit request (frame
/// limit, quit prompt, closed window) unwinds it. Any other index is refused with a one-time report.
void run_ending(int index);

/// The whole archive entry as bytes (empty without a disc loader or for an empty entry).
std::vector<std::uint8_t> ending_load_file(std::int32_t entry);

/// The closing music's sequence buffer (empty until the ending has run).
std::span<const std::uint8_t> ending_music_buffer();

}  // namespace kv::game::field
