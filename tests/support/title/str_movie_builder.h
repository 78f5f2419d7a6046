// Test fixtures for the movie players: STR movie archive entries (frames cut into 2,048-byte sectors with the
// headers the player checks, wrong headers on purpose) and prologue cue lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::test {

/// A header field written wrong on purpose: sector `sector` (0-9) of frame `frame` (0-based) gets the given
/// index within its frame and/or frame number instead of the right ones (-1 keeps the right value).
struct StrHeaderFault {
  int frame = 0;
  int sector = 0;
  int index = -1;
  int frame_number = -1;
};

/// What a movie entry holds: the frames' bitstreams in order, each cut into ten sectors of a 32-byte header and
/// 2,016 data bytes, followed by the 30 trailing sectors that are not part of the stream.
struct StrMovieSpec {
  std::vector<std::vector<std::uint8_t>> frames;  // bitstreams (at most 20,160 bytes; longer ones are cut)
  int width = 0;                                  // written into every header (0: the player's rectangle)
  int height = 0;
  std::uint32_t first_frame_number = 1;
  std::vector<StrHeaderFault> faults;
  /// Sectors written per frame (ten in a real movie; fewer makes a frame whose last sectors are missing).
  std::uint32_t sectors_per_frame = 10;
  std::uint32_t trailing_sectors = 30;
};

/// The archive entry bytes of the movie.
std::vector<std::uint8_t> BuildStrMovieEntry(const StrMovieSpec& recipe);

/// Frames of one flat colour each (R, G, B), encoded with the STR encoder for a width x height picture.
std::vector<std::vector<std::uint8_t>> BuildStrColourFrames(const std::vector<std::vector<std::uint8_t>>& colours,
                                                            int width, int height, int quant = 1);

/// A width x height RGB picture (R, G, B bytes, rows top to bottom) whose 16 x 16 macroblocks each have one
/// colour: R = 12 x column, G = 16 x row, B = 200 - 8 x column (clamped to 0-255). Flat macroblocks code to small
/// frames, and every column and row of macroblocks can be told apart where it lands.
std::vector<std::uint8_t> BuildStrTilePicture(int width, int height);

/// A picture encoded as a frame bitstream (version 2 at quantisation scale `quant`).
std::vector<std::uint8_t> BuildStrPictureFrame(const std::vector<std::uint8_t>& rgb, int width, int height,
                                               int quant = 1);

/// A prologue cue list: cues of u32 time, u32 type and their arguments, then any appended data (clips).
class CueListBuilder {
 public:
  CueListBuilder& end(std::uint32_t time);
  CueListBuilder& movie(std::uint32_t time, std::uint32_t entry);
  CueListBuilder& music(std::uint32_t time);
  /// A voice clip at `offset` from the list's start, with pan `a`, volume `b` and side flag `c`.
  CueListBuilder& clip(std::uint32_t time, std::uint32_t offset, std::uint32_t a, std::uint32_t b, std::uint32_t c);
  CueListBuilder& rumble(std::uint32_t time, std::uint32_t small, std::uint32_t large);
  CueListBuilder& fade(std::uint32_t time, std::int16_t fade_time);
  /// A cue of another type with no arguments.
  CueListBuilder& other(std::uint32_t time, std::uint32_t type);
  /// Appends data after what is there (for example a clip after the end cue); returns its offset.
  std::uint32_t append(std::span<const std::uint8_t> data);
  /// Cuts the list to its first `size` bytes (a cue cut short by the end of the data).
  CueListBuilder& truncate(std::size_t size);

  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

 private:
  CueListBuilder& word(std::uint32_t value);
  std::vector<std::uint8_t> bytes_;
};

/// The console's pace of an STR movie, worked out independently of the player: the vblank at which each frame
/// of a movie opened at vblank `open` with the disc head `head_distance` sectors away should be shown. The seek
/// takes 0.031 s + 3 us a sector, a sector 1/150 s; frame j is complete with the stream's sector 10j + 9,
/// decoding costs 33.6 cycles a code word less 18,000 plus 30.5 a byte (at 33.8688 MHz), the upload 176,640
/// cycles per byte of depth, and the flip itself waits one vblank.
[[nodiscard]] std::vector<std::uint64_t> StrMovieFlipVblanks(std::uint64_t open, double head_distance,
                                                             const std::vector<std::vector<std::uint8_t>>& frames,
                                                             int depth);

}  // namespace kv::test
