// The credits program: music and banks, the cue list walk, movie frames and card frames composed in memory, the
// vblank handler that uploads and flips them, and the return to the field.
#include "game/title/credits.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "disc/file_image.h"
#include "disc/release.h"
#include "disc/slz.h"
#include "game/title/movie.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"

namespace kv::game::credits {

namespace {

/// Frame memory: three 320 x 240 frames of 3-byte pixels.
constexpr std::size_t kFrameMemoryBytes = kFrameBufferCount * kFrameBytes;
/// Video memory of the two display buffers, in 16-bit words: buffer 0 at (0, 240), buffer 1 at (0, 0).
constexpr std::int16_t kVramBufferWords = 480;
constexpr std::int16_t kVramBuffer0Y = 240;
constexpr std::int16_t kVramColumnWords = 24;  // 16 pixels of 3 bytes
/// The areas right of the display buffers, blanked at the start.
constexpr std::int16_t kVramSpareX = 480;
/// The movie's rectangle, interlace flag and bytes per pixel.
constexpr int kMovieWidth = 320;
constexpr int kMovieHeight = 240;
constexpr int kMovieInterlace = 1;
constexpr int kMovieDepth = 3;
/// The movie's in-memory mode value and the movie's own waiting switched off.
constexpr std::uint8_t kInMemoryFrames = 3;
/// The decode-buffer index a movie starts with; frames then cycle 2, 0, 1.
constexpr std::int32_t kFirstDecodeBuffer = 2;
/// The console's time to clear a frame, in vblanks.
constexpr double kClearFrameVblanks = 0.5606638259699485;
/// An upload counts as drawn this long after the vblank that made it.
constexpr double kDrawsyncDelay = 1.05;
/// Flips come at most once in this many vblanks.
constexpr std::int32_t kFlipPeriod = 4;
/// Vblanks a wait for the sound driver may take before the run goes on without it.
constexpr int kSoundWaitLimit = 600;
/// The release rate whose cue arguments are scaled to the 60 Hz clock.
constexpr std::int32_t kPalRate = 50;
constexpr double kNoEvent = std::numeric_limits<double>::infinity();

psyq::SoundDriver& sound(GameContext* context) { return context->sound; }

/// Waits while the sound driver is busy, one vblank at a time; a driver that never settles is reported once
/// and the run goes on.
void wait_sound(GameContext* context) {
  for (int i = 0; psyq::snd_is_busy(sound(context)); ++i) {
    if (i >= kSoundWaitLimit) {
      runtime::warn_once("credits-sound-wait", "credits: the sound driver stays busy; going on");
      return;
    }
    psyq::wait_vblank(0);
  }
}

/// The whole entry; empty when it is missing or cannot be read.
std::vector<std::uint8_t> read_whole(DiscLoader& loader, std::int32_t entry) {
  std::vector<std::uint8_t> bytes(loader.entry_size(entry));
  if (bytes.empty()) return bytes;
  loader.select(entry);
  if (!loader.read(bytes, 0)) bytes.clear();
  return bytes;
}

/// The sequence the driver plays: kept after the run, because the driver refers to it until the next program
/// starts a sequence of its own.
std::vector<std::uint8_t>& credits_sequence() {
  static std::vector<std::uint8_t> sequence;
  return sequence;
}

/// The vblank handler: counts an upload as drawn, flips to the drawn buffer at most once in four vblanks,
/// uploads a composed frame when the other buffer is free, and counts the cue wait and the card timer down.
class Ticker final : public VblankHandler {
 public:
  void on_vblank(std::int32_t /*argument*/) override {
    CreditsState& state = credits_state();
    if (state.drawsync_time >= 0.0) {
      state.drawsync_time = -1.0;
      if (state.active != 0) {
        runtime::trace("credits_drawsync");
        state.ready = static_cast<std::uint8_t>(state.draw_index);
        state.draw_index ^= 1u;
      }
    }

    --flip_countdown_;
    if (state.ready != kNoBuffer && state.ready != state.shown && flip_countdown_ <= 0) {
      // A late flip shortens the wait for the next one, but two flips never fall in one period.
      while (flip_countdown_ < 1) flip_countdown_ += kFlipPeriod;
      if (state.display_on_countdown != 0) {
        --state.display_on_countdown;
        if (state.display_on_countdown != 0) psyq::set_display_enabled(1);
      }
      if (state.movie != nullptr) {
        psyq::apply_display_env(state.ready == 0 ? &state.movie->display_a : &state.movie->display_b);
      }
      state.shown = state.ready;
      runtime::trace("credits_flip");
    }

    if (state.upload_pending != 0 && state.ready == state.shown) {
      upload(state);
      state.upload_pending = 0;
      state.drawsync_time = static_cast<double>(runtime::runtime_instance().vblank_count) + kDrawsyncDelay;
    }

    if (state.cue_wait > 0) --state.cue_wait;
    if (state.card_timer > 0) --state.card_timer;
  }

 private:
  static void upload(const CreditsState& state) {
    const std::vector<std::uint8_t>& frames = movie_state().pixels;
    if (state.upload_buffer < 0 || state.upload_buffer >= kFrameBufferCount ||
        frames.size() < frame_pixel_offset(state.upload_buffer + 1, 0, 0)) {
      return;
    }
    // Column by column, as the decoder's column order lays the frame out.
    for (int column = 0; column < kFrameWidth / kFrameColumnWidth; ++column) {
      psyq::GpuRect rect;
      rect.x = static_cast<std::int16_t>(column * kVramColumnWords);
      rect.y = state.draw_index == 0 ? kVramBuffer0Y : 0;
      rect.w = kVramColumnWords;
      rect.h = kFrameHeight;
      psyq::upload_vram_rect(&rect, frames.data() + frame_pixel_offset(state.upload_buffer, column * 16, 0));
    }
  }

  std::int32_t flip_countdown_ = kFlipPeriod;
};

/// What one run owns; whatever way the run leaves (the end, a quit from inside a wait), the handler is removed
/// and the movie destroyed.
struct CreditsRun {
  std::unique_ptr<Movie> movie;
  std::unique_ptr<Ticker> ticker;
  bool ticker_added = false;

  CreditsRun() = default;
  CreditsRun(const CreditsRun&) = delete;
  CreditsRun& operator=(const CreditsRun&) = delete;
  ~CreditsRun() { finish(); }

  void finish() {
    CreditsState& state = credits_state();
    state.active = 0;
    state.drawsync_time = -1.0;
    if (ticker_added) vblank_handler_remove(ticker.get());
    ticker_added = false;
    state.movie = nullptr;
    movie.reset();
    ticker.reset();
  }
};

void drawsync_check(CreditsState& state) {
  if (state.drawsync_time < 0.0 || movie_clock_now() < state.drawsync_time) return;
  state.drawsync_time = -1.0;
  if (state.active == 0) return;
  runtime::trace("credits_drawsync");
  state.ready = static_cast<std::uint8_t>(state.draw_index);
  state.draw_index ^= 1u;
}

/// A movie frame is complete: the cards are drawn over it and it goes to the ticker's upload.
void take_movie_frame(CreditsState& state, CreditsCardCursor& cursor) {
  MovieState& movie = movie_state();
  if (state.movie_phase == kMovieOpened) {
    state.movie_phase = kMovieFlowing;
    runtime::trace("credits_movie_frames");
  }
  state.compose_buffer = movie.buffer_index;
  credits_compose(cursor);
  // Taken as Movie::flip would take it, without showing it.
  movie.flip_pending = 0;
  movie.decoding = 0;
  state.upload_pending = 1;
  state.upload_buffer = movie.buffer_index;
  movie.buffer_index = (movie.buffer_index + 1) % kFrameBufferCount;
}

/// No movie frame: the cards on a black frame.
void black_frame(CreditsState& state, CreditsCardCursor& cursor, std::int32_t& toggle) {
  std::vector<std::uint8_t>& frames = movie_state().pixels;
  const std::size_t start = frame_pixel_offset(toggle, 0, 0);
  if (frames.size() >= start + kFrameBytes) {
    std::fill_n(frames.begin() + static_cast<std::ptrdiff_t>(start), kFrameBytes, std::uint8_t{0});
  }
  vblank_wait_for(kClearFrameVblanks);
  state.compose_buffer = toggle;
  credits_compose(cursor);
  state.upload_pending = 1;
  state.upload_buffer = toggle;
  toggle ^= 1;
}

/// Reads the cue (value, argument) at a console address; a word that cannot be read counts as 0.
std::pair<std::int16_t, std::int16_t> read_cue(std::uint32_t address) {
  const auto span = disc::image_span(kCreditsProgram, disc::kProgramImageBase, address);
  return {runtime::load_s16le(span, 0).value_or(0), runtime::load_s16le(span, 2).value_or(0)};
}

}  // namespace

CreditsState& credits_state() {
  static CreditsState state;
  return state;
}

void credits_state_reset() { credits_state() = CreditsState{}; }

std::vector<std::uint8_t> slz_first_block(std::span<const std::uint8_t> data) {
  auto block = disc::slz_load_entry(data, 0, 0);
  return block ? std::move(*block) : std::vector<std::uint8_t>{};
}

std::int32_t cue_vblanks(std::int32_t argument, std::int32_t vblank_rate) {
  // The credits' clock runs at the 60 Hz vblank rate; a 50 Hz release's times are stretched to match.
  return vblank_rate == kPalRate ? argument * 6 / 5 : argument;
}

void run_credits(GameContext* context) {
  credits_state_reset();
  CreditsState& state = credits_state();
  if (disc::program_image_ptr(kCreditsProgram, kCueListAddress) == nullptr) {
    runtime::log_error_printf("[credits] program #%d is not readable; back to the field\n", kCreditsProgram);
    throw ProgramSwitch{kProgramField};
  }
  DiscLoader& loader = context->loader;
  if (loader.entry_size(kDiscProbeEntry) == 0) loader.insert_disc(2);

  for (const std::int16_t y : {std::int16_t{0}, kVramBuffer0Y}) {
    psyq::GpuRect spare;
    spare.x = kVramSpareX;
    spare.y = y;
    spare.w = kVramBufferWords;
    spare.h = kFrameHeight;
    psyq::fill_vram_rect(&spare, 0, 0, 0);
  }

  // The music entry and its two banks stand back to back on the disc; each is read into its part.
  std::vector<std::uint8_t> music = read_whole(loader, kMusicEntry);
  std::vector<std::uint8_t> bank_a = read_whole(loader, kBankEntryA);
  std::vector<std::uint8_t> bank_b = read_whole(loader, kBankEntryB);
  if (!bank_a.empty()) psyq::snd_load_bank(sound(context), bank_a, false);
  std::vector<std::uint8_t> late_bank = read_whole(loader, kLateBankEntry);
  wait_sound(context);
  if (!bank_b.empty()) psyq::snd_load_bank(sound(context), bank_b, false);
  std::vector<std::uint8_t>& sequence = credits_sequence();
  sequence.assign(kSequenceBytes, 0);
  {
    const std::vector<std::uint8_t> unpacked = slz_first_block(music);
    std::copy_n(unpacked.begin(), std::min(unpacked.size(), kSequenceBytes), sequence.begin());
  }
  wait_sound(context);
  psyq::snd_play_sequence(sound(context), sequence);
  std::vector<std::uint8_t>().swap(music);
  std::vector<std::uint8_t>().swap(bank_a);
  std::vector<std::uint8_t>().swap(bank_b);

  CreditsCardCursor cursor;
  cursor.context = context;
  cursor.images = slz_first_block(read_whole(loader, kCardImagesEntry));

  CreditsRun run;
  run.movie = std::make_unique<Movie>();
  state.movie = run.movie.get();
  run.movie->setup(0, 0, kMovieWidth, kMovieHeight, kMovieInterlace, kMovieDepth);
  MovieState& movie = movie_state();
  movie.in_memory_frames = kInMemoryFrames;
  movie.pixels.assign(kFrameMemoryBytes, 0);
  // The loop below waits for the movie's events itself.
  movie.no_extra = 1;

  psyq::set_display_enabled(0);
  state.cue_wait = 0;
  state.display_on_countdown = 2;
  state.movie_phase = kMovieNone;
  run.ticker = std::make_unique<Ticker>();
  run.ticker_added = vblank_handler_add(run.ticker.get(), 0);
  if (!run.ticker_added) runtime::warn_once("credits-ticker", "credits: no free vblank handler; nothing is shown");
  state.active = 1;
  state.shown = kNoBuffer;
  state.ready = kNoBuffer;
  state.upload_buffer = -1;
  state.card_table = disc::image_span(kCreditsProgram, disc::kProgramImageBase, kCardTableAddress);
  state.card_timer = 0;
  runtime::trace("credits_start");

  const bool print_cues = runtime::getenv_utf8("KV_CREDITS_CUES").has_value();
  const std::int32_t rate = disc::current_release().vblank_rate;
  std::uint32_t cue_at = kCueListAddress;
  std::int32_t toggle = 0;
  bool late_bank_loaded = false;
  runtime::Runtime& rt = runtime::runtime_instance();

  for (;;) {
    drawsync_check(state);
    const std::uint64_t vblank = rt.vblank_count;
    bool taken = false;
    if (state.cue_wait == 0) {
      const auto [cue, argument] = read_cue(cue_at);
      // Every read is printed: a movie cue that waits for the playing movie is read, and printed, every round.
      if (print_cues) runtime::log_printf("[credits] cue %d %d at %.3f\n", cue, argument, movie_clock_now());
      if (cue == kCueEnd) break;
      switch (cue) {
        case kCueMovie:
          // While a movie plays the cue waits for its end: no movie is opened over another.
          if (state.movie_phase == kMovieNone) {
            movie.buffer_index = kFirstDecodeBuffer;
            run.movie->open(argument);
            state.movie_phase = kMovieOpened;
            taken = true;
          }
          break;
        case kCueWait:
          state.cue_wait = cue_vblanks(argument, rate);
          taken = true;
          break;
        case kCueFadeMusic:
          psyq::snd_fade_out(sound(context), cue_vblanks(argument, rate));
          taken = true;
          break;
        default:
          // An unknown cue would be waited on for ever: it is skipped.
          runtime::warn_once("credits-cue-" + std::to_string(cue),
                             runtime::format_text("credits: unknown cue %d (argument %d) skipped", cue, argument));
          taken = true;
          break;
      }
      if (taken) cue_at += kCueBytes;
    }

    if (state.movie_phase != kMovieNone && run.movie->step() != 1) {
      state.movie_phase = kMovieNone;
      run.movie->close();
      runtime::trace("credits_movie_end");
      toggle = movie.buffer_index == 0 ? 1 : 0;
    }

    if (movie_deadline_reached() && state.movie_phase != kMovieNone) {
      take_movie_frame(state, cursor);
      drawsync_check(state);
    }

    if (state.movie_phase != kMovieFlowing && state.upload_pending == 0 && state.ready == state.shown) {
      black_frame(state, cursor, toggle);
    }

    if (!late_bank_loaded && sound(context).t0_order_index > kLateBankSection) {
      late_bank_loaded = true;
      if (!late_bank.empty()) psyq::snd_load_bank(sound(context), late_bank, false);
      wait_sound(context);
    }

    if (!taken && rt.vblank_count == vblank) {
      double until = state.movie_phase != kMovieNone ? movie_next_event_time() : kNoEvent;
      if (state.drawsync_time >= 0.0) until = std::min(until, state.drawsync_time);
      movie_wait_until(until);
    }
  }

  runtime::trace("credits_end");
  psyq::snd_stop(sound(context));
  run.finish();
  psyq::set_display_enabled(0);
  std::vector<std::uint8_t>().swap(late_bank);
  std::vector<std::uint8_t>().swap(cursor.images);
  std::vector<std::uint8_t>().swap(movie.pixels);
  {
    const std::vector<std::uint8_t> field_bank = read_whole(loader, kFieldBankEntry);
    if (!field_bank.empty()) psyq::snd_load_bank(sound(context), field_bank, false);
    wait_sound(context);
  }
  throw ProgramSwitch{kProgramField};
}

}  // namespace kv::game::credits
