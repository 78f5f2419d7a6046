// Fuzz target: random sequence, bank, effect and clip data through the sound driver must not crash or hang.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "psyq/sound_driver.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "runtime/host/runtime.h"

namespace {

constexpr std::uint32_t kBootBase = 0x8002A000;
constexpr std::uint32_t kBootSize = 0x2000;
// The longest render an input can ask for: 256 samples, six driver ticks. With up to 2,048 the fuzzer kept the
// longest renders in about 40 % of its corpus, and the mixer, not the driver, took most of its time.
constexpr std::size_t kLongestRender = 256;

// A boot image with plausible sound tables, so that pitches, vibrato and searches run their full paths.
const std::vector<std::uint8_t>& boot_image() {
  static const std::vector<std::uint8_t> image = [] {
    std::vector<std::uint8_t> b(kBootSize, 0);
    auto put16 = [&](std::uint32_t address, std::uint16_t v) {
      b[address - kBootBase] = static_cast<std::uint8_t>(v);
      b[address - kBootBase + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    for (std::uint32_t n = 0; n < 96; ++n) put16(kv::psyq::kBootPitchTable + 2 * n, static_cast<std::uint16_t>(64 * n));
    for (std::uint32_t i = 0; i < 64; ++i) put16(kv::psyq::kBootSineTable + 2 * i, static_cast<std::uint16_t>(i * 300));
    for (std::uint32_t i = 0; i < 12; ++i) {
      b[kv::psyq::kBootSearchOrderClear - kBootBase + i] = static_cast<std::uint8_t>(11 - i);
      b[kv::psyq::kBootSearchOrderSet - kBootBase + i] = static_cast<std::uint8_t>(i);
    }
    // Reverb work areas of 0.5-1 KiB at the top of sound RAM, a little larger for each higher mode: the driver
    // clears its mode's area byte by byte whenever it sets the mode (at every start), and 32 KiB areas made that
    // clear a third of an input's time. The fixture's reverb presets are zero, so the taps sit at the area's
    // running address whatever its size; only the delay modes' offsets, set from the input, reach further, as
    // they could past the larger area too.
    for (std::uint32_t m = 0; m < 10; ++m)
      put16(kv::psyq::kBootReverbWorkStarts + 4 * m, static_cast<std::uint16_t>(0xFFC0 - 0x8 * m));
    return b;
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv::psyq;
  set_boot_data_resolver([](std::uint32_t address, std::size_t length) -> const std::uint8_t* {
    if (address < kBootBase || address - kBootBase > kBootSize || length > kBootSize - (address - kBootBase))
      return nullptr;
    return boot_image().data() + (address - kBootBase);
  });
  spu_reset();
  spu_library_reset();
  static SoundDriver driver;
  SoundDriver& d = driver;
  snd_init(d);

  // The first two bytes split the input into a sequence and a bank/effect blob; the third picks slots and ids.
  const std::span<const std::uint8_t> all(data, size);
  const std::size_t split = size >= 2 ? ((data[0] | (data[1] << 8)) % (size - 1)) + 1 : size;
  const std::span<const std::uint8_t> sequence = all.subspan(0, split);
  const std::span<const std::uint8_t> blob = all.subspan(split);
  const std::uint8_t pick = size >= 3 ? data[2] : 0;

  snd_load_bank(d, blob, (pick & 1) != 0);
  snd_load_effect_bank(d, blob, false, pick % kBankSlotCount, pick >> 4);
  snd_load_effect_row(d, blob, false, (pick >> 2) % 4, pick & 7);
  snd_install_sequences(d, blob);
  snd_play_sequence(d, sequence);
  for (std::uint32_t kind = 0; kind < 13; ++kind) snd_play_sfx(d, (kind << 24) | (pick & 0x1F), pick, 0x7F40);
  std::uint32_t handle = 0;
  snd_play_clip(d, blob, 2, &handle);
  snd_play_clip(d, blob, 0, &handle);
  snd_channel_fade(d, 8, pick & 3, 1);
  snd_channel_pitch_up(d, 7, pick);
  for (int i = 0; i < 40; ++i) snd_tick(d);
  // The fourth byte picks how long to render (16 samples, doubled up to kLongestRender, in video fields of at most
  // 735); inputs too short to have it render the longest. Counter ticks during the render call the driver.
  std::array<std::int16_t, 2 * 735> out{};
  std::size_t samples = size >= 4 ? std::min(std::size_t{16} << (data[3] % 8), kLongestRender) : kLongestRender;
  while (samples > 0) {
    const std::size_t field = samples < 735 ? samples : 735;
    spu_render_samples(out.data(), field);
    samples -= field;
  }
  snd_play_sequence_fade(d, sequence, pick & 7, true);
  snd_fade_out(d, 0);
  for (int i = 0; i < 20; ++i) snd_tick(d);
  snd_shutdown(d);
  set_boot_data_resolver(nullptr);
  return 0;
}
