// Test fixtures for the movie players: STR movie entries cut into sectors, and prologue cue lists.
#include "tests/support/title/str_movie_builder.h"

#include <cmath>

#include <algorithm>
#include <stdexcept>

#include "tests/support/byte_writer.h"
#include "tests/support/str_encoder.h"

namespace kv::test {
namespace {

// Builds the byte data the movie tests feed in and the flip times they check against. Movie frames
// are either encoded here from RGB pictures or passed in as bitstreams, then cut into 2,048-byte
// sectors, each carrying its own header. Cue lists grow in the order of the builder's calls, as
// little-endian 32-bit words, and clip data may be appended after them. The flip times are
// computed from the same frame bitstreams with fixed timing constants, using none of the sector
// code, so the two must be kept consistent by hand.
constexpr std::size_t kSectorBytes = 2048;
constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kDataBytes = kSectorBytes - kHeaderBytes;
constexpr std::size_t kSectorsPerFrame = 10;
// Header fields: the stream's type word, the sector's index within its frame, the frame's sector count, the
// frame number, the frame's data size, its width and height.
constexpr std::size_t kTypeOffset = 0;
constexpr std::size_t kIndexOffset = 4;
constexpr std::size_t kCountOffset = 6;
constexpr std::size_t kFrameNumberOffset = 8;
constexpr std::size_t kFrameSizeOffset = 12;
constexpr std::size_t kWidthOffset = 16;
constexpr std::size_t kHeightOffset = 18;
constexpr std::uint32_t kVideoSectorType = 0x80010160;
// The STR frames the fixtures use: version 2 bitstreams.
constexpr int kStrVersion = 2;

}  // namespace

// The entry is allocated as zeros and then filled, so unused data bytes and the trailing sectors
// stay zero. More than ten sectors per frame are clamped to ten. With 8 per frame, sector 2 of
// frame 1 lands at (8 + 2) x 2,048 = byte 20,480.
std::vector<std::uint8_t> BuildStrMovieEntry(const StrMovieSpec& recipe) {
  const std::size_t per_frame = std::min<std::size_t>(recipe.sectors_per_frame, kSectorsPerFrame);
  const std::size_t stream_sectors = recipe.frames.size() * per_frame;
  std::vector<std::uint8_t> entry((stream_sectors + recipe.trailing_sectors) * kSectorBytes, 0);
  for (std::size_t f = 0; f < recipe.frames.size(); ++f) {
    const std::vector<std::uint8_t>& frame = recipe.frames[f];
    for (std::size_t s = 0; s < per_frame; ++s) {
      const std::size_t at = (f * per_frame + s) * kSectorBytes;
      int index = static_cast<int>(s);
      auto number = static_cast<std::uint32_t>(recipe.first_frame_number + f);
      // Faults change only the header values, never where the sector is placed. When several match
      // the same sector, the last one in the list wins, field by field.
      for (const StrHeaderFault& fault : recipe.faults) {
        if (fault.frame != static_cast<int>(f) || fault.sector != static_cast<int>(s)) continue;
        if (fault.index >= 0) index = fault.index;
        if (fault.frame_number >= 0) number = static_cast<std::uint32_t>(fault.frame_number);
      }
      bytes::put32(entry, at + kTypeOffset, kVideoSectorType);
      bytes::put16(entry, at + kIndexOffset, static_cast<std::uint32_t>(index));
      // The count stays ten even when fewer sectors are written, which is what makes a short frame
      // look incomplete instead of merely small.
      bytes::put16(entry, at + kCountOffset, kSectorsPerFrame);
      bytes::put32(entry, at + kFrameNumberOffset, number);
      // The full size is written in every sector of the frame, even where the data itself is cut
      // at 20,160 bytes.
      bytes::put32(entry, at + kFrameSizeOffset, static_cast<std::uint32_t>(frame.size()));
      bytes::put16(entry, at + kWidthOffset, static_cast<std::uint32_t>(recipe.width));
      bytes::put16(entry, at + kHeightOffset, static_cast<std::uint32_t>(recipe.height));
      // The frame's data runs on from sector to sector; a longer frame than ten sectors hold is cut.
      const std::size_t from = s * kDataBytes;
      if (from < frame.size()) {
        // The last piece may be short: a 5,000-byte frame fills 2,016, 2,016 and 968 bytes, and
        // its sectors 3 to 9 carry a header over zero data.
        const std::size_t n = std::min(kDataBytes, frame.size() - from);
        std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(from), n,
                    entry.begin() + static_cast<std::ptrdiff_t>(at + kHeaderBytes));
      }
    }
  }
  return entry;
}

std::vector<std::vector<std::uint8_t>> BuildStrColourFrames(const std::vector<std::vector<std::uint8_t>>& colours,
                                                            int width, int height, int quant) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (const std::vector<std::uint8_t>& colour : colours) {
    // The fill below indexes the colour with i % 3, so a shorter one would be read out of bounds.
    if (colour.size() != 3) throw std::invalid_argument("a frame colour is three bytes: R, G, B");
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = colour[i % 3];
    frames.push_back(BuildStrFrame(rgb, width, height, quant, kStrVersion).bitstream);
  }
  return frames;
}

// Clamping sets in at column 22 for red (264), row 16 for green (256) and column 26 for blue (-8).
// A 320-pixel-wide picture has columns 0 to 19, so red and blue stay distinct there.
std::vector<std::uint8_t> BuildStrTilePicture(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int column = x / 16;
      const int row = y / 16;
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3;
      rgb[at] = static_cast<std::uint8_t>(std::clamp(12 * column, 0, 255));
      rgb[at + 1] = static_cast<std::uint8_t>(std::clamp(16 * row, 0, 255));
      rgb[at + 2] = static_cast<std::uint8_t>(std::clamp(200 - 8 * column, 0, 255));
    }
  }
  return rgb;
}

std::vector<std::uint8_t> BuildStrPictureFrame(const std::vector<std::uint8_t>& rgb, int width, int height, int quant) {
  return BuildStrFrame(rgb, width, height, quant, kStrVersion).bitstream;
}

// Lowest byte first: 0x01020304 is stored as 04 03 02 01. Every cue goes through here, so cue
// sizes are multiples of four.
CueListBuilder& CueListBuilder::word(std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return *this;
}

CueListBuilder& CueListBuilder::end(std::uint32_t time) { return word(time).word(0); }

CueListBuilder& CueListBuilder::movie(std::uint32_t time, std::uint32_t entry) {
  return word(time).word(1).word(entry);
}

CueListBuilder& CueListBuilder::music(std::uint32_t time) { return word(time).word(2); }

// The offset is written as given, so the caller must know the length of the cues before the clip
// is appended. This cue takes 24 bytes.
CueListBuilder& CueListBuilder::clip(std::uint32_t time, std::uint32_t offset, std::uint32_t a, std::uint32_t b,
                                     std::uint32_t c) {
  return word(time).word(3).word(offset).word(a).word(b).word(c);
}

CueListBuilder& CueListBuilder::rumble(std::uint32_t time, std::uint32_t small, std::uint32_t large) {
  return word(time).word(4).word(small).word(large);
}

// Going through uint16 keeps the upper half of the word zero: -1 is stored as 0x0000FFFF, not
// 0xFFFFFFFF.
CueListBuilder& CueListBuilder::fade(std::uint32_t time, std::int16_t fade_time) {
  return word(time).word(5).word(static_cast<std::uint16_t>(fade_time));
}

CueListBuilder& CueListBuilder::other(std::uint32_t time, std::uint32_t type) { return word(time).word(type); }

// No padding is added: the offset returned is simply the size before the call, so data appended
// after an odd-sized piece starts at an odd offset.
std::uint32_t CueListBuilder::append(std::span<const std::uint8_t> data) {
  const auto at = static_cast<std::uint32_t>(bytes_.size());
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return at;
}

// The minimum keeps a size beyond the end from growing the list with zeros.
CueListBuilder& CueListBuilder::truncate(std::size_t size) {
  bytes_.resize(std::min(size, bytes_.size()));
  return *this;
}

// Worked example: opened at 0 with no head distance, t0 is about 2.26 and frame 0 is complete at
// about 5.85. A 2,000-byte frame with 1,000 code words decodes in 76,600 cycles (0.14 vblanks) and
// uploads at depth 2 in 0.63, which gives 6.62, so it flips at vblank 7. Each frame is timed on
// its own; a slow one does not delay the next.
std::vector<std::uint64_t> StrMovieFlipVblanks(std::uint64_t open, double head_distance,
                                               const std::vector<std::vector<std::uint8_t>>& frames, int depth) {
  constexpr double kRate = 60000.0 / 1001.0;  // vblanks a second
  constexpr double kSector = kRate / 150.0;   // vblanks a sector at double speed
  constexpr double kSeekSeconds = 0.031;
  constexpr double kSeekSecondsPerSector = 0.000003;
  constexpr double kCpu = 33868800.0;
  constexpr double kUploadPerDepth = 176640.0;
  const double t0 =
      static_cast<double>(open) + (head_distance * kSeekSecondsPerSector + kSeekSeconds) * kRate + kSector;
  std::vector<std::uint64_t> flips;
  for (std::size_t j = 0; j < frames.size(); ++j) {
    // Ten sectors a frame is fixed here, so the result does not fit a movie built with fewer
    // sectors per frame.
    const double complete = t0 + kSector * static_cast<double>(10 * j + 9);
    const std::vector<std::uint8_t>& f = frames[j];
    // The code word count is the bitstream's first 16 bits, low byte first; a frame too short to
    // hold it counts as zero.
    const double words = f.size() >= 2 ? f[0] | (f[1] << 8) : 0;
    // The lower bound matters for tiny frames: 50 words in 100 bytes would otherwise give a
    // negative cost and an earlier flip.
    const double decode = std::max(0.0, 33.6 * words - 18000.0 + 30.5 * static_cast<double>(f.size())) * kRate / kCpu;
    const double upload = depth * kUploadPerDepth * kRate / kCpu;
    // Floor plus one, not a ceiling: a frame ready exactly on a vblank still waits for the next
    // one.
    flips.push_back(static_cast<std::uint64_t>(std::floor(complete + decode + upload)) + 1);
  }
  return flips;
}

}  // namespace kv::test
