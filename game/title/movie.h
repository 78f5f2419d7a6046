// The STR movie player: an archive entry streamed at the console's CD pace, decoded by the emulated movie
// decoder into video memory (or whole frames in memory) and shown by flipping between two display areas.
#pragma once

#include <cstdint>
#include <vector>

#include "psyq/gpu_library.h"

namespace kv::game {

class DiscLoader;

// ---- Stream layout of a movie entry ----

/// Bytes of one CD sector of the stream.
inline constexpr std::uint32_t kMovieSectorBytes = 2048;
/// Each sector: this header, then its part of the frame data.
inline constexpr std::uint32_t kMovieSectorHeaderBytes = 32;
inline constexpr std::uint32_t kMovieSectorDataBytes = kMovieSectorBytes - kMovieSectorHeaderBytes;
/// Sectors of one video frame.
inline constexpr std::uint32_t kMovieSectorsPerFrame = 10;
/// Sectors at the end of an entry that are not part of the stream.
inline constexpr std::uint32_t kMovieTrailingSectors = 30;
/// Sector header fields: the sector's index within its frame, the frame number (low 16 bits), the frame's data
/// size and its width and height (0: the movie rectangle's).
inline constexpr std::uint32_t kMovieHeaderSectorIndex = 4;
inline constexpr std::uint32_t kMovieHeaderFrameNumber = 8;
inline constexpr std::uint32_t kMovieHeaderFrameSize = 12;
inline constexpr std::uint32_t kMovieHeaderWidth = 16;
inline constexpr std::uint32_t kMovieHeaderHeight = 18;
/// One frame slot: ten headers, then the ten data parts from byte 320.
inline constexpr std::uint32_t kMovieSlotBytes = 20480;
inline constexpr std::uint32_t kMovieSlotCount = 2;
inline constexpr std::uint32_t kMovieSlotDataOffset = kMovieSectorsPerFrame * kMovieSectorHeaderBytes;
inline constexpr std::uint32_t kMovieSlotDataBytes = kMovieSectorsPerFrame * kMovieSectorDataBytes;

// ---- Timing ----

/// Vertical blanks per second (NTSC).
inline constexpr double kMovieVblankRate = 60000.0 / 1001.0;
/// Vertical blanks one sector takes at double CD speed (150 sectors a second).
inline constexpr double kMovieSectorVblanks = kMovieVblankRate / 150.0;
/// Seek time: a fixed part and a part per sector of head distance, in seconds.
inline constexpr double kMovieSeekSeconds = 0.031;
inline constexpr double kMovieSeekSecondsPerSector = 0.000003;
/// The console CPU's clock, for the modelled decoding and upload costs.
inline constexpr double kMovieCpuHz = 33868800.0;

/// What the movies share: one movie plays at a time. The credits and the field overlay read and set fields.
struct MovieState {
  std::int32_t cleared = 0;           // the 24-bit display area was blanked for this movie
  std::int32_t column_half = 0;       // output half the next decoded column uses
  psyq::GpuRect column_rect{};        // video-memory rectangle of the next decoded column
  std::vector<std::uint8_t> pixels;   // two column halves of depth x 3,840 bytes, or whole in-memory frames
  std::int32_t frame_counter = 0;     // frames completed (and frames dropped as invalid) since set-up
  std::int32_t flip_pending = 0;      // a frame is complete and waits for Movie::flip
  std::int32_t decoding = 0;          // a frame is being fed to the decoder
  std::int32_t buffer_index = 0;      // display area shown (0 A, 1 B); in-memory mode: the frame written
  psyq::GpuRect movie_rect{};         // the set-up rectangle
  std::int16_t depth = 2;             // bytes per pixel, 2 or 3
  std::uint8_t in_memory_frames = 0;  // non-zero: frames decoded whole into `pixels`, frame k at k x depth x 76,800
  double extra_wait = 0.0;            // vblanks waited after each fed frame
  std::uint8_t no_extra = 0;          // set: no extra wait and no idle waits
  double flip_deadline = 0.0;         // vblank time before which the complete frame is not shown
};

/// A movie of the console game's STR format from an archive entry. Use: setup, open, then
/// loop { if (step() != 1) break; flip(); }. The stream, the decoder and the clock are shared by every movie.
class Movie {
 public:
  Movie() = default;
  virtual ~Movie();
  Movie(const Movie&) = delete;
  Movie& operator=(const Movie&) = delete;

  /// Prepares the movie for the rectangle (x, y, w, h) of video memory, depth 2 or 3 bytes per pixel; resets
  /// the shared state. Returns the movie.
  Movie& setup(int x, int y, int w, int h, int interlace, int depth);
  /// Starts streaming archive entry `entry`; an entry that cannot be read ("[movie] cannot read entry %d") gives
  /// a movie that ends at its first step.
  void open(int entry);
  /// Feeds due sectors, decodes and feeds complete frames and waits for the next event; 1 while the movie runs,
  /// 0 once it is over.
  int step();
  /// Shows the complete frame once its deadline has come (one vblank); otherwise nothing.
  void flip();
  /// Stops the stream and resets the decoder and the frame bookkeeping.
  void close();

  psyq::DisplayEnv display_a{};  // (x, y + 240, w, h)
  psyq::DisplayEnv display_b{};  // (x, y, w, h)
  DiscLoader* loader = nullptr;
  std::vector<std::uint8_t> frame_slots;  // two slots of 20,480 bytes
  std::vector<std::uint32_t> run_length;  // two halves of 20,480 words of decoded run-length codes
  std::int32_t last_slot = 1;             // frame slot last taken for decoding
  std::int32_t display_count = 1;         // flips left before the display is switched on
  std::int32_t decode_half = 0;           // run-length half the next decode writes
  std::int32_t fed_half = 1;              // run-length half holding the frame that is ready to feed
  std::int32_t ready = 0;                 // a decoded frame waits to be fed
  std::uint16_t mode_bits = 0;            // bits for mdec_feed besides the depth bit
};

/// The shared movie state.
MovieState& movie_state();
/// Frames completed since set-up.
int movie_current_frame();
/// A complete frame waits and its deadline has come.
bool movie_deadline_reached();
/// The movie clock in vblanks: the runtime's count plus the carried fraction while the count is unchanged.
double movie_clock_now();
/// Waits `dt` vblanks from the movie clock, carrying the fraction; returns the runtime's vblank count.
std::uint64_t vblank_wait_for(double dt);
/// Waits towards the absolute movie time `t`, at most up to the next whole vblank.
void movie_wait_until(double t);
/// When the next frame slot completes (or the stream ends), from the next sector on.
double movie_next_sector_time();
/// When the playing movie next has something to do: now, a flip deadline, a sector time or infinity.
double movie_next_event_time();
/// Closes the stream: the loader's next-sector position follows the last sector fed.
void movie_close_stream();
/// Whether the stream still runs.
bool movie_streaming();
/// Puts the shared state, the stream and the clock back to their start (tests).
void movie_reset_for_tests();

}  // namespace kv::game
