// The prologue player: cue lists of movies, music, voice clips, rumble and effect fades, timed by frames.
#include "game/title/prologue.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "disc/slz.h"
#include "game/title/screen_basics.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"

namespace kv::game {
namespace {

// The whole-screen movie of a prologue: 320 x 240, interlaced, 24-bit.
constexpr int kTrueColourDepth = 3;

// Buttons of port 0: Start or Circle skip, unless L1 is held with them.
constexpr std::uint16_t kSkipButtons = pad_button::kStart | pad_button::kCircle;

// Cue bytes: every cue starts with its time and type; the types below carry arguments.
constexpr std::size_t kCueHead = 8;
constexpr std::size_t kCueMovieBytes = 12;
constexpr std::size_t kCueClipBytes = 24;
constexpr std::size_t kCueRumbleBytes = 16;
constexpr std::size_t kCueFadeBytes = 12;

// The frame counter counts at most this many vblanks in one call, so a long stall does not jump the cues.
constexpr std::int32_t kFrameCountCap = 4;

// Music entry: the bank's offset at byte 0, the SLZ sequence from byte 4.
constexpr std::size_t kMusicSequenceOffset = 4;
// The voice clip's playing mode and its pitch value for "as recorded".
constexpr int kClipMode = 2;
constexpr int kClipPitch = 8192;
// The destructor's effect fade and its waits.
constexpr int kCloseFadeTime = 8;
constexpr int kCloseWait = 8;
constexpr int kEffectChannels = 8;
// A bank transfer the driver never finishes is given up after this many vblanks (ten seconds).
constexpr int kBusyWaitLimit = 600;

/// Sound bytes the driver may still read once their prologue (or its cue list) is gone: the music it plays on (or
/// plays until its stop request is taken at the next tick), kept until a later prologue retires music of its own,
/// and every cue list a streamed clip was started from, each kept while the driver still streams from it.
struct RetiredSound {
  std::vector<std::uint8_t> music;
  std::vector<std::vector<std::uint8_t>> cues;
};

RetiredSound& retired() {
  static RetiredSound r;
  return r;
}

// Whether `part` starts inside `bytes`.
bool starts_inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> bytes) {
  if (part.empty() || bytes.empty()) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(part.data());
  const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
  return at >= first && at - first < bytes.size();
}

// Whether the driver holds a sample span inside `bytes`: an effect channel's or a track's streamed clip, a voice's
// stream source or the stream set-up's next part. A span left behind by a finished stream counts too, which only
// keeps the bytes a little longer.
bool driver_reads(const psyq::SoundDriver& d, std::span<const std::uint8_t> bytes) {
  for (const psyq::EffectChannel& c : d.channels) {
    if (starts_inside(c.external, bytes)) return true;
  }
  for (const psyq::SoundTrack& t : d.tracks) {
    if (starts_inside(t.external, bytes)) return true;
  }
  for (const std::span<const std::uint8_t>& sample : d.stream_sample) {
    if (starts_inside(sample, bytes)) return true;
  }
  if (d.stream_setup != nullptr) {
    for (const psyq::SpuStreamVoice& v : d.stream_setup->voices) {
      if (starts_inside(v.data, bytes)) return true;
    }
  }
  return false;
}

// Keeps a cue list that a streamed clip was started from, moving its buffer (whose address the driver holds), and
// lets go of the kept lists the driver no longer streams from.
void retire_cues(std::vector<std::uint8_t>&& cues, const psyq::SoundDriver* driver) {
  std::vector<std::vector<std::uint8_t>>& kept = retired().cues;
  if (driver != nullptr) {
    std::erase_if(kept, [driver](const std::vector<std::uint8_t>& list) { return !driver_reads(*driver, list); });
  }
  kept.push_back(std::move(cues));
}

std::uint32_t cue_u32(std::span<const std::uint8_t> cues, std::size_t at) {
  return runtime::load_u32le(cues, at).value_or(0);
}

}  // namespace

void prologue_reset_for_tests() { retired() = RetiredSound{}; }

Prologue& Prologue::init() {
  setup(0, 0, title::kScreenWidth, title::kScreenHeight, 1, kTrueColourDepth);
  keep_music = 0;
  elapsed = 0;
  delta = 0;
  cue_pos = 0;
  cues.clear();
  effects_faded = 0;
  movie_active = 0;
  frame_counter = FrameCounter{0, runtime::runtime_instance().vblank_count};
  music.clear();
  music_started_ = false;
  clip_played_ = false;
  sound = &game_context()->sound;
  psyq::set_display_enabled(0);
  return *this;
}

void Prologue::load_music(std::vector<std::uint8_t>& entry) {
  if (sound == nullptr) sound = &game_context()->sound;
  music.assign(kPrologueMusicBytes, 0);
  const std::span<const std::uint8_t> bytes(entry);
  const std::uint32_t bank = runtime::load_u32le(bytes, 0).value_or(0);
  if (bank < bytes.size()) {
    psyq::snd_load_bank(*sound, bytes.subspan(bank), false);
  } else {
    runtime::warn_once("prologue-bank", "prologue: the music entry's bank offset " + std::to_string(bank) +
                                            " lies outside the entry; no bank is loaded");
  }
  if (const std::optional<std::vector<std::uint8_t>> sequence = disc::slz_load_entry(bytes, kMusicSequenceOffset, 0)) {
    std::copy_n(sequence->begin(), std::min(sequence->size(), kPrologueMusicBytes), music.begin());
  } else {
    runtime::warn_once("prologue-sequence", "prologue: the music entry's sequence does not unpack");
  }
  // The driver finishes or gives up a transfer within its ticks; the bound keeps a stuck one from hanging here.
  for (int waited = 0; psyq::snd_is_busy(*sound); ++waited) {
    if (waited == kBusyWaitLimit) {
      runtime::warn_once("prologue-busy", "prologue: the sound driver stayed busy; the prologue goes on");
      break;
    }
    psyq::wait_vblank(0);
  }
  std::vector<std::uint8_t>().swap(entry);
}

void Prologue::set_cues(std::span<const std::uint8_t> data) {
  // A clip started from the list before may still be streaming from its bytes: they move aside, and the new
  // list gets a buffer of its own.
  if (clip_played_) {
    retire_cues(std::move(cues), sound);
    cues = {};
    clip_played_ = false;
  }
  cues.assign(data.begin(), data.end());
  cue_pos = 0;
}

void Prologue::reset_clock() {
  movie_active = 0;
  elapsed = 0;
  delta = 0;
}

bool Prologue::run_cue() {
  const std::span<const std::uint8_t> list(cues);
  const std::size_t at = cue_pos;
  const std::uint32_t type = cue_u32(list, at + 4);
  std::size_t length = kCueHead;
  switch (type) {
    case kCueMovie:
      length = kCueMovieBytes;
      break;
    case kCueClip:
      length = kCueClipBytes;
      break;
    case kCueRumble:
      length = kCueRumbleBytes;
      break;
    case kCueFade:
      length = kCueFadeBytes;
      break;
    default:
      break;
  }
  // A cue cut short by the end of the data ends the list like an end cue.
  if (type == kCueEnd || !runtime::range_fits(list.size(), at, length)) return false;
  cue_pos = at + length;
  switch (type) {
    case kCueMovie:
      movie_active = 1;
      open(static_cast<int>(cue_u32(list, at + 8)));
      break;
    case kCueMusic:
      if (!music.empty()) {
        psyq::snd_play_sequence(*sound, music);
        music_started_ = true;
      }
      break;
    case kCueClip: {
      const std::uint32_t offset = cue_u32(list, at + 8);
      const std::uint32_t a = cue_u32(list, at + 12);
      const std::uint32_t b = cue_u32(list, at + 16);
      const std::uint32_t c = cue_u32(list, at + 20);
      // A clip offset past the data gives an empty clip, which the driver does not start.
      const std::span<const std::uint8_t> clip =
          offset < list.size() ? list.subspan(offset) : std::span<const std::uint8_t>{};
      const int channel = psyq::snd_play_clip(*sound, clip, kClipMode, nullptr);
      if (channel > 0) {
        clip_played_ = true;
        psyq::snd_start_channel(*sound, channel, static_cast<int>(b & 0xFFu), static_cast<int>(a & 0xFFu), kClipPitch,
                                static_cast<int>(c & 0xFFu));
      }
      break;
    }
    case kCueRumble:
      pad_rumble(0, static_cast<int>(cue_u32(list, at + 8)), static_cast<int>(cue_u32(list, at + 12)));
      break;
    case kCueFade:
      psyq::snd_fade_out_effects(*sound, runtime::load_s16le(list, at + 8).value_or(0));
      effects_faded = 1;
      break;
    default:
      // Other types carry nothing and are passed over.
      break;
  }
  return true;
}

int Prologue::run(bool skippable) {
  if (sound == nullptr) sound = &game_context()->sound;
  elapsed += delta;
  const std::int32_t t = movie_active != 0 ? movie_current_frame() : elapsed;

  const std::uint16_t pressed = pad_pressed_latched(0);
  pad_clear_latched(0);
  if (skippable && (pressed & kSkipButtons) != 0 && (pressed & pad_button::kL1) == 0) return kPrologueSkipped;

  // Cue times compare unsigned, as the console does.
  const auto now = static_cast<std::uint32_t>(t);
  while (true) {
    // The end of the cue data ends the list: a list without an end cue never runs past its bytes.
    if (!runtime::range_fits(cues.size(), cue_pos, kCueHead)) return kPrologueEnded;
    if (cue_u32(cues, cue_pos) > now) break;
    if (!run_cue()) return kPrologueEnded;
  }

  if (movie_active != 0) step();
  // Frames since the last measure, at most four.
  runtime::Runtime& rt = runtime::runtime_instance();
  const std::uint64_t passed = rt.vblank_count - frame_counter.vblank;
  frame_counter.count =
      static_cast<std::int32_t>(std::min<std::uint64_t>(kFrameCountCap, frame_counter.count + passed));
  frame_counter.vblank = rt.vblank_count;
  delta = frame_counter.count;
  frame_counter.count = 0;
  const bool movie_idle = movie_active == 0 || (!movie_streaming() && movie_state().flip_pending == 0);
  if (movie_idle && delta == 0) movie_wait_until(std::numeric_limits<double>::infinity());
  return kPrologueRunning;
}

int Prologue::play_to_end() {
  while (true) {
    const int result = run(true);
    if (result == kPrologueEnded || result == kPrologueSkipped) return result;
    if (movie_active != 0) flip();
  }
}

Prologue::~Prologue() {
  psyq::set_display_enabled(0);
  pad_rumble(0, 0, 0);
  if (sound == nullptr) sound = &game_context()->sound;
  // The waits below run vblanks, which may end the run (frame limit, quit); while an exception already unwinds
  // they are skipped, and a quit they raise is dropped here, as a destructor must not throw (the frame limit and
  // a closed window raise it again at the next vblank).
  const bool unwinding = std::uncaught_exceptions() > 0;
  try {
    if (effects_faded == 0) {
      psyq::snd_fade_out_effects(*sound, kCloseFadeTime);
      if (!unwinding) psyq::wait_vblank(kCloseWait);
    }
    for (int channel = 1; channel <= kEffectChannels; ++channel) psyq::snd_release_channel(*sound, channel);
    if (!unwinding) psyq::wait_vblank(kCloseWait);
  } catch (...) {
  }
  if (keep_music == 0) psyq::snd_stop(*sound);
  if (music_started_) retired().music = std::move(music);
  if (clip_played_) retire_cues(std::move(cues), sound);
}

}  // namespace kv::game
