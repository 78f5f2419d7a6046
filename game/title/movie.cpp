// The STR movie player: the stream fed at the console's CD pace, frame slots, the decoder's column output and
// the movie clock with its carried fraction of a vblank.
#include "game/title/movie.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "disc/archive.h"
#include "psyq/mdec.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"

namespace kv::game {
namespace {

// Video memory: the second display area lies this many rows below the first.
constexpr int kDisplayRows = 240;
// Whole-frame widths: 320 pixels are depth x 160 units of video memory; one column is 16 pixels, depth x 8 units.
constexpr int kFrameUnitsPerDepth = 160;
constexpr int kColumnUnitsPerDepth = 8;
// One decoded column of 16 x 240 pixels: depth x 960 words, depth x 3,840 bytes.
constexpr int kColumnWordsPerDepth = 960;
constexpr std::size_t kColumnBytesPerDepth = 3840;
// Rows one column half holds.
constexpr int kColumnRows = 240;
// An in-memory frame of 320 x 240 pixels is depth x 76,800 bytes; a column's byte offset is x x 480.
constexpr std::size_t kInMemoryBytesPerUnit = 480;
// The 24-bit blanking on a movie's first frame covers two display areas.
constexpr int kBlankRows = 480;
// Run-length buffer: two halves of 20,480 words.
constexpr std::size_t kRunLengthHalfWords = kMovieSlotBytes;
// The first data word of a frame (its count of code words) above this is reported.
constexpr std::uint32_t kFrameWordLimit = 20480;
// The modelled decoding cost: cycles per code word, a fixed saving and cycles per data byte.
constexpr double kDecodeCyclesPerWord = 33.6;
constexpr double kDecodeCyclesSaved = 18000.0;
constexpr double kDecodeCyclesPerByte = 30.5;
// The modelled upload cost of one frame: depth x 9.2 x 960 x 20 cycles.
constexpr double kUploadCyclesPerUnit = 9.2 * 960.0 * 20.0;

/// The stream: the entry's sectors read whole at open and handed to the frame slots at the CD's pace.
struct MovieStream {
  bool streaming = false;
  int entry = -1;
  DiscLoader* loader = nullptr;
  std::uint32_t start_sector = 0;
  std::vector<std::uint8_t> sectors;
  std::uint32_t count = 0;  // N
  std::uint32_t next = 0;   // k
  double start_time = 0.0;  // T0: when sector 0 has arrived
  // Slot filling.
  std::uint32_t current_slot = 0;
  std::size_t slot_start = 0;
  std::size_t header_pos = 0;
  std::size_t data_pos = kMovieSlotDataOffset;
  std::int32_t bytes_left = static_cast<std::int32_t>(kMovieSlotBytes);
  bool output24_pending = false;
};

/// The movie clock: the vblank count at the last wait and the fraction of a vblank carried past it.
struct MovieClock {
  std::uint64_t base = 0;
  double fraction = 0.0;
};

/// Everything the movies share, with the movie that opened the stream and the decoder's pending column.
struct MovieShared {
  MovieState state;
  MovieStream stream;
  MovieClock clock;
  Movie* active = nullptr;
  std::vector<std::uint32_t> column;  // what the decoder's last read wrote
  std::size_t column_target = 0;      // where in `state.pixels` that read belongs
};

MovieShared& shared() {
  static MovieShared s;
  return s;
}

int depth_of(const MovieState& st) { return st.depth == 3 ? 3 : 2; }

std::uint16_t sector_u16(std::span<const std::uint8_t> sector, std::uint32_t offset) {
  return runtime::load_u16le(sector, offset).value_or(0);
}

std::span<const std::uint8_t> stream_sector(const MovieStream& s, std::uint32_t k) {
  return runtime::sub_span(s.sectors, std::size_t{k} * kMovieSectorBytes, kMovieSectorBytes)
      .value_or(std::span<const std::uint8_t>{});
}

std::uint64_t runtime_vblanks() { return runtime::runtime_instance().vblank_count; }

/// Whether sector k, once fed with `bytes_left` left in its slot, completes the slot.
bool completes_slot(std::span<const std::uint8_t> sector, std::int32_t bytes_left) {
  return bytes_left - static_cast<std::int32_t>(kMovieSectorBytes) <= 0 ||
         sector_u16(sector, kMovieHeaderSectorIndex) == kMovieSectorsPerFrame - 1;
}

/// Copies sector k into the slot being filled; a completed slot opens the next one, its headers cleared.
void feed_sector(Movie& movie, MovieStream& s) {
  const std::span<const std::uint8_t> sector = stream_sector(s, s.next);
  std::vector<std::uint8_t>& slots = movie.frame_slots;
  // The positions never leave the slot (ten sectors fill it exactly), so these copies stay inside the slots.
  if (sector.size() == kMovieSectorBytes && s.header_pos + kMovieSectorHeaderBytes <= slots.size() &&
      s.data_pos + kMovieSectorDataBytes <= slots.size()) {
    std::memcpy(slots.data() + s.header_pos, sector.data(), kMovieSectorHeaderBytes);
    std::memcpy(slots.data() + s.data_pos, sector.data() + kMovieSectorHeaderBytes, kMovieSectorDataBytes);
  }
  s.header_pos += kMovieSectorHeaderBytes;
  s.data_pos += kMovieSectorDataBytes;
  const bool complete = completes_slot(sector, s.bytes_left);
  s.bytes_left -= static_cast<std::int32_t>(kMovieSectorBytes);
  ++s.next;
  if (!complete) return;
  s.current_slot = (s.current_slot + 1) % kMovieSlotCount;
  s.slot_start = std::size_t{s.current_slot} * kMovieSlotBytes;
  s.header_pos = s.slot_start;
  s.data_pos = s.slot_start + kMovieSlotDataOffset;
  s.bytes_left = static_cast<std::int32_t>(kMovieSlotBytes);
  if (s.slot_start + kMovieSlotDataOffset <= slots.size())
    std::fill_n(slots.begin() + static_cast<std::ptrdiff_t>(s.slot_start), kMovieSlotDataOffset, std::uint8_t{0});
}

/// A slot is well formed when its ten headers carry the indexes 0-9 in order and one frame number.
bool slot_well_formed(std::span<const std::uint8_t> slot) {
  const std::uint16_t frame = sector_u16(slot, kMovieHeaderFrameNumber);
  for (std::uint32_t j = 0; j < kMovieSectorsPerFrame; ++j) {
    const std::uint32_t header = j * kMovieSectorHeaderBytes;
    if (sector_u16(slot, header + kMovieHeaderSectorIndex) != j) return false;
    if (sector_u16(slot, header + kMovieHeaderFrameNumber) != frame) return false;
  }
  return true;
}

/// Starts the decoder's read of the next column into the shared column buffer, to be stored at `target`.
void read_column(std::size_t target) {
  MovieShared& sh = shared();
  const int words = depth_of(sh.state) * kColumnWordsPerDepth;
  sh.column.assign(static_cast<std::size_t>(words), 0);
  sh.column_target = target;
  psyq::mdec_read(sh.column, words);
}

/// The byte offset in `pixels` where the column at the column rect's x belongs.
std::size_t column_target(const MovieState& st) {
  const int depth = depth_of(st);
  if (st.in_memory_frames == 0) return static_cast<std::size_t>(st.column_half) * depth * kColumnBytesPerDepth;
  const int x = std::max(0, st.column_rect.x - st.movie_rect.x);
  return (static_cast<std::size_t>(x) + static_cast<std::size_t>(depth) * st.buffer_index * kFrameUnitsPerDepth) *
         kInMemoryBytesPerUnit;
}

/// The decoder's output callback, run after each read: stores the column, uploads it to video memory (unless
/// frames stay in memory) and reads the next one, or marks the frame complete after the last column.
void movie_output_slice() {
  MovieShared& sh = shared();
  MovieState& st = sh.state;
  // Only a frame being fed has columns to place.
  if (st.decoding == 0 || st.flip_pending != 0) return;
  const int depth = depth_of(st);
  const std::size_t bytes = sh.column.size() * 4;
  // A pixel vector a caller sized too small keeps what fits; the columns are still read so the frame completes.
  if (runtime::range_fits(st.pixels.size(), sh.column_target, bytes)) {
    std::memcpy(st.pixels.data() + sh.column_target, sh.column.data(), bytes);
  } else {
    runtime::warn_once("movie-pixels", "movie: the pixel buffer is too small for a decoded column; it is dropped");
  }
  if (st.in_memory_frames == 0 && runtime::range_fits(st.pixels.size(), sh.column_target, bytes)) {
    // One column half holds 240 rows of 16 pixels; a taller movie rectangle is not read past it.
    psyq::GpuRect rect = st.column_rect;
    rect.h = static_cast<std::int16_t>(std::clamp<int>(rect.h, 0, kColumnRows));
    psyq::upload_vram_rect(&rect, st.pixels.data() + sh.column_target);
  }
  st.column_rect.x = static_cast<std::int16_t>(st.column_rect.x + depth * kColumnUnitsPerDepth);
  st.column_half ^= 1;
  if (st.column_rect.x < st.movie_rect.x + depth * kFrameUnitsPerDepth) {
    read_column(column_target(st));
    return;
  }
  ++st.frame_counter;
  st.flip_pending = 1;
  if (depth == 3) sh.stream.output24_pending = false;
}

double sector_time(const MovieStream& s, std::uint32_t k) { return s.start_time + kMovieSectorVblanks * k; }

}  // namespace

// ---- Shared state and the clock ----

MovieState& movie_state() { return shared().state; }

int movie_current_frame() { return shared().state.frame_counter; }

bool movie_streaming() { return shared().stream.streaming; }

double movie_clock_now() {
  const MovieClock& c = shared().clock;
  const std::uint64_t count = runtime_vblanks();
  return count == c.base ? static_cast<double>(count) + c.fraction : static_cast<double>(count);
}

bool movie_deadline_reached() {
  const MovieState& st = shared().state;
  return st.flip_pending != 0 && movie_clock_now() >= st.flip_deadline;
}

std::uint64_t vblank_wait_for(double dt) {
  // A wait of no length or of no finite length does not step; the clock keeps its place.
  if (!std::isfinite(dt) || dt < 0.0) dt = 0.0;
  runtime::Runtime& rt = runtime::runtime_instance();
  const double target = movie_clock_now() + dt;
  while (static_cast<double>(rt.vblank_count) + 1.0 <= target) rt.step_vblank();
  MovieClock& c = shared().clock;
  c.base = rt.vblank_count;
  c.fraction = std::max(0.0, target - static_cast<double>(rt.vblank_count));
  return rt.vblank_count;
}

void movie_wait_until(double t) {
  runtime::Runtime& rt = runtime::runtime_instance();
  const double now = movie_clock_now();
  // At most up to the next whole vblank, never backwards.
  const double x = std::max(std::min(t, std::floor(now) + 1.0), now);
  while (static_cast<double>(rt.vblank_count) + 1.0 <= x) rt.step_vblank();
  MovieClock& c = shared().clock;
  c.base = rt.vblank_count;
  c.fraction = std::max(0.0, x - static_cast<double>(rt.vblank_count));
}

double movie_next_sector_time() {
  const MovieShared& sh = shared();
  const MovieStream& s = sh.stream;
  if (!s.streaming) return std::numeric_limits<double>::infinity();
  std::int32_t left = s.bytes_left;
  for (std::uint32_t j = s.next; j < s.count; ++j) {
    if (completes_slot(stream_sector(s, j), left)) return sector_time(s, j);
    left -= static_cast<std::int32_t>(kMovieSectorBytes);
  }
  return sector_time(s, s.count);
}

double movie_next_event_time() {
  const MovieShared& sh = shared();
  const MovieState& st = sh.state;
  const double now = movie_clock_now();
  if (st.flip_pending != 0 && st.flip_deadline > now) {
    return sh.stream.streaming ? std::min(st.flip_deadline, movie_next_sector_time()) : st.flip_deadline;
  }
  bool slot_waiting = false;
  bool ready = false;
  if (sh.active != nullptr) {
    const Movie& m = *sh.active;
    const auto last_done = static_cast<std::int32_t>((sh.stream.current_slot + kMovieSlotCount - 1) % kMovieSlotCount);
    slot_waiting = last_done != m.last_slot && m.decode_half != m.fed_half;
    ready = m.ready != 0;
  }
  if (!ready && st.decoding == 0 && !slot_waiting) {
    return sh.stream.streaming ? movie_next_sector_time() : std::numeric_limits<double>::infinity();
  }
  return now;
}

void movie_close_stream() {
  MovieStream& s = shared().stream;
  if (!s.streaming) return;
  if (s.loader != nullptr) s.loader->next_sector = s.start_sector + s.next;
  s.streaming = false;
  std::vector<std::uint8_t>().swap(s.sectors);
}

void movie_reset_for_tests() {
  psyq::mdec_set_callback(nullptr);
  shared() = MovieShared{};
}

// ---- Movie ----

Movie::~Movie() {
  MovieShared& sh = shared();
  // A movie that never opened the current stream leaves the playing one alone.
  if (sh.active != nullptr && sh.active != this) return;
  movie_close_stream();
  sh.stream.output24_pending = false;
  std::vector<std::uint8_t>().swap(sh.state.pixels);
  std::vector<std::uint32_t>().swap(sh.column);
  psyq::mdec_set_callback(nullptr);
  sh.active = nullptr;
}

Movie& Movie::setup(int x, int y, int w, int h, int interlace, int depth) {
  MovieShared& sh = shared();
  MovieState& st = sh.state;
  const auto s16 = [](int v) { return static_cast<std::int16_t>(v); };
  const std::int16_t screen_y = s16((kDisplayRows - h) / 2);
  for (psyq::DisplayEnv* env : {&display_a, &display_b}) {
    const int disp_y = env == &display_a ? y + kDisplayRows : y;
    env->disp = psyq::GpuRect{s16(x), s16(disp_y), s16(w), s16(h)};
    env->screen = psyq::GpuRect{0, screen_y, 256, s16(h)};
    env->interlace = static_cast<std::uint8_t>(interlace != 0 ? 1 : 0);
    env->rgb24 = static_cast<std::uint8_t>(depth == 3 ? 1 : 0);
  }
  st.depth = s16(depth == 3 ? 3 : 2);
  mode_bits = 0;
  st.movie_rect = psyq::GpuRect{s16(x), s16(y), s16(w), s16(h)};
  psyq::mdec_reset(0);
  loader = &game_context()->loader;
  ready = 0;
  display_count = 1;
  decode_half = 0;
  st.cleared = 0;
  st.in_memory_frames = 0;
  st.extra_wait = 0.0;
  st.no_extra = 0;
  st.frame_counter = 0;
  st.flip_pending = 0;
  st.decoding = 0;
  st.buffer_index = 0;
  st.pixels.clear();
  frame_slots.clear();
  run_length.clear();
  return *this;
}

void Movie::open(int entry) {
  MovieShared& sh = shared();
  MovieState& st = sh.state;
  MovieStream& s = sh.stream;
  // A movie opened while another stream runs takes over from it.
  movie_close_stream();
  sh.active = this;
  runtime::trace("movie_open");
  psyq::mdec_set_callback(&movie_output_slice);
  psyq::mdec_set_limit(0);

  frame_slots.assign(std::size_t{kMovieSlotCount} * kMovieSlotBytes, 0);
  run_length.assign(2 * kRunLengthHalfWords, 0);
  if (st.pixels.empty()) st.pixels.assign(static_cast<std::size_t>(depth_of(st)) * 2 * kColumnBytesPerDepth, 0);

  if (loader == nullptr) loader = &game_context()->loader;
  loader->select(entry);
  // An entry outside the archive's table has size 0, so it is refused like an unreadable one.
  const std::uint32_t size = loader->entry_size(entry);
  const std::uint32_t trailing = kMovieTrailingSectors * kMovieSectorBytes;
  s = MovieStream{};
  s.entry = entry;
  s.loader = loader;
  s.count = size > trailing ? (size - trailing) / kMovieSectorBytes : 0;

  bool read = false;
  if (s.count > 0 && loader->archive != nullptr) {
    s.sectors.assign(std::size_t{s.count} * kMovieSectorBytes, 0);
    read = loader->archive->read_bytes(static_cast<std::uint32_t>(entry), s.sectors, 0);
  }
  if (read) {
    s.next = 0;
    s.streaming = true;
    s.start_sector = loader->archive->entries()[static_cast<std::size_t>(entry)].lba;
    const std::uint32_t from = loader->next_sector;
    const double distance = from > s.start_sector ? from - s.start_sector : s.start_sector - from;
    s.start_time = (distance * kMovieSeekSecondsPerSector + kMovieSeekSeconds) * kMovieVblankRate + movie_clock_now() +
                   kMovieSectorVblanks;
  } else {
    runtime::log_error_printf("[movie] cannot read entry %d\n", entry);
    std::vector<std::uint8_t>().swap(s.sectors);
    s.streaming = false;
  }
  last_slot = 1;
  decode_half = 0;
  fed_half = 1;
}

int Movie::step() {
  MovieShared& sh = shared();
  MovieState& st = sh.state;
  MovieStream& s = sh.stream;
  const int depth = depth_of(st);

  // 1. Sectors that have arrived by now go into the frame slots.
  if (s.streaming) {
    const double now = movie_clock_now();
    while (s.next < s.count && sector_time(s, s.next) <= now) feed_sector(*this, s);
    if (s.next == s.count && sector_time(s, s.count) <= now) movie_close_stream();
  }

  // 2. The slot completed last is decoded into a run-length half once the previous frame was fed.
  bool decoded = false;
  const auto done = static_cast<std::int32_t>((s.current_slot + kMovieSlotCount - 1) % kMovieSlotCount);
  if (done != last_slot && decode_half != fed_half && !frame_slots.empty()) {
    if (st.cleared == 0 && depth == 3 && st.in_memory_frames == 0) {
      const psyq::GpuRect area{st.movie_rect.x, st.movie_rect.y, static_cast<std::int16_t>(depth * kFrameUnitsPerDepth),
                               kBlankRows};
      psyq::fill_vram_rect(&area, 0, 0, 0);
      st.cleared = 1;
    }
    last_slot = done;
    const std::span<const std::uint8_t> slot =
        std::span<const std::uint8_t>(frame_slots)
            .subspan(std::size_t{static_cast<std::uint32_t>(done)} * kMovieSlotBytes, kMovieSlotBytes);
    if (!slot_well_formed(slot)) {
      // A frame whose sectors do not belong together is counted but never shown.
      ++st.frame_counter;
    } else {
      const std::span<const std::uint8_t> data = slot.subspan(kMovieSlotDataOffset, kMovieSlotDataBytes);
      const std::uint32_t words = psyq::mdec_frame_word(data);
      if (words > kFrameWordLimit) runtime::log_error_printf("error : %d\n", static_cast<int>(words));
      int width = sector_u16(slot, kMovieHeaderWidth);
      int height = sector_u16(slot, kMovieHeaderHeight);
      if (width == 0) width = st.movie_rect.w;
      if (height == 0) height = st.movie_rect.h;
      const std::span<std::uint32_t> half =
          std::span<std::uint32_t>(run_length)
              .subspan(static_cast<std::size_t>(decode_half) * kRunLengthHalfWords, kRunLengthHalfWords);
      psyq::mdec_decode_frame(data, half, width, height);
      // A frame's data never exceeds its slot: a larger size from the header is costed as a full slot.
      const double size =
          std::min<std::uint32_t>(runtime::load_u32le(slot, kMovieHeaderFrameSize).value_or(0), kMovieSlotDataBytes);
      const double cycles =
          std::max(0.0, kDecodeCyclesPerWord * words - kDecodeCyclesSaved + kDecodeCyclesPerByte * size);
      vblank_wait_for(cycles * kMovieVblankRate / kMovieCpuHz);
      fed_half = decode_half;
      ready = 1;
      decoded = true;
    }
  }

  // 3. A decoded frame goes to the macroblock decoder once the previous one was shown.
  bool fed = false;
  if (ready != 0 && st.decoding == 0 && !run_length.empty()) {
    const std::span<std::uint32_t> half =
        std::span<std::uint32_t>(run_length)
            .subspan(static_cast<std::size_t>(decode_half) * kRunLengthHalfWords, kRunLengthHalfWords);
    psyq::mdec_feed(half, mode_bits | (depth - 2));
    ready = 0;
    st.decoding = 1;
    st.column_half = 0;
    decode_half ^= 1;
    // Columns go to the display area not shown now.
    st.column_rect = psyq::GpuRect{
        st.movie_rect.x, static_cast<std::int16_t>(st.movie_rect.y + (st.buffer_index != 0 ? kDisplayRows : 0)),
        static_cast<std::int16_t>(depth * kColumnUnitsPerDepth), st.movie_rect.h};
    if (depth == 3) s.output24_pending = true;
    const double now = movie_clock_now();
    read_column(column_target(st));
    st.flip_deadline = now + std::max(0.0, depth * kUploadCyclesPerUnit) * kMovieVblankRate / kMovieCpuHz;
    fed = true;
  }

  // 4. Waiting for the next thing to do, at the console's pace.
  if (st.no_extra == 0) {
    if (fed || decoded) {
      if (st.extra_wait > 0.0) vblank_wait_for(st.extra_wait);
    } else if (st.extra_wait > 0.0) {
      vblank_wait_for(st.extra_wait);
    } else if (st.flip_pending != 0) {
      if (st.flip_deadline > movie_clock_now()) {
        movie_wait_until(s.streaming ? std::min(st.flip_deadline, movie_next_sector_time()) : st.flip_deadline);
      }
    } else if (s.streaming) {
      movie_wait_until(movie_next_sector_time());
    }
  }

  if (s.streaming) return 1;
  return (st.flip_pending != 0 || st.decoding != 0) ? 1 : 0;
}

void Movie::flip() {
  MovieState& st = shared().state;
  if (st.flip_pending == 0 || movie_clock_now() < st.flip_deadline) return;
  psyq::gpu_sync(0);
  psyq::wait_vblank(0);
  st.buffer_index ^= 1;
  psyq::apply_display_env(st.buffer_index == 0 ? &display_a : &display_b);
  runtime::trace("movie_flip");
  st.flip_pending = 0;
  st.decoding = 0;
  if (display_count != 0 && --display_count == 0) psyq::set_display_enabled(1);
}

void Movie::close() {
  MovieShared& sh = shared();
  movie_close_stream();
  psyq::mdec_reset(0);
  frame_slots.clear();
  run_length.clear();
  ready = 0;
  display_count = 1;
  decode_half = 0;
  sh.state.cleared = 0;
  sh.state.frame_counter = 0;
  sh.state.decoding = 0;
  psyq::mdec_set_callback(nullptr);
}

}  // namespace kv::game
