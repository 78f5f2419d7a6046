// The console sound library: initialisation, transfers, voice and common attributes, reverb modes, the render loop
// and root counter 2. The voice-streaming engine is in spu_stream.cpp.
#include "psyq/spu_library.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "psyq/kernel_events.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "psyq/spu_stream_internal.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"

namespace kv::psyq {

namespace {

// The cap is sound RAM less its first 0x1010 bytes: 0x80000 - 0x1010 = 0x7EFF0. A full-length
// transfer from the lowest accepted start therefore ends exactly at the top.
constexpr std::uint32_t kTransferCap = 0x7EFF0;
// A 4-byte mask followed by 32 configuration words of 2 bytes.
constexpr std::uint32_t kReverbPresetSize = 68;
// In 8-byte units like the table's own values: 0xFFFE * 8 = 0x7FFF0, the last 16 bytes of sound
// RAM.
constexpr std::uint32_t kNoBootWorkStart = 0xFFFE;
// Indexed by volume mode. Modes 1 to 7 set bit 15, which marks the register value as a sweep
// instead of a fixed volume.
constexpr std::array<std::uint16_t, 8> kVolumeModeBits = {0, 0x8000, 0x9000, 0xA000, 0xB000, 0xC000, 0xD000, 0xE000};

// Reverb configuration word indexes touched by delay and feedback.
constexpr int kDApf1 = 0, kDApf2 = 1, kVWall = 7, kMLSame = 10, kMRSame = 11, kMLComb1 = 12, kMRComb1 = 13,
              kDLSame = 16, kDRSame = 17, kMLApf1 = 26, kMRApf1 = 27, kMLApf2 = 28, kMRApf2 = 29;
// Bits 10, 11, 12, 16, 26 and 27, exactly the words apply_delay computes. Keep the two in step, or
// a changed delay will reach only some of its registers.
constexpr std::uint32_t kDelayPresetMask = 0x0C011C00;

// Root counter 2 as advanced by counter2_tick. The count is wider than 16 bits so that count plus
// step can pass the target before it is compared. The ids and handlers arrays are parallel, and
// guard is true while handlers run, so a tick made from inside a handler does not call them again.
struct Counter2 {
  std::uint32_t count = 0;
  std::uint16_t target = 0;
  bool reset_at_target = false;
  bool running = false;
  std::array<std::uint32_t, 4> ids{};
  std::array<void (*)(), 4> handlers{};
  bool guard = false;
};

Counter2& counter() {
  static Counter2 c;
  return c;
}

std::set<std::string>& reported() {
  static std::set<std::string> texts;
  return texts;
}

// Through the runtime's log, like every other "[port]" report, so its sink (the soak's watch, a test's capture)
// sees it; once per text until the library is reset.
void report_once(const std::string& text) {
  if (reported().insert(text).second) runtime::log_warning("[port] libspu: " + text);
}

void reg_write(std::uint32_t offset, std::uint16_t value) { spu_write_register(offset, value); }
std::uint16_t reg_read(std::uint32_t offset) { return spu_read_register(offset); }

// Clears first and sets second, so a bit in both masks ends up set. Multi-bit fields rely on this:
// the caller clears the whole field and sets its new value in a single register write.
void set_control_bits(std::uint16_t clear, std::uint16_t set) {
  reg_write(kSpuRegControl, static_cast<std::uint16_t>((reg_read(kSpuRegControl) & ~clear) | set));
}

std::uint32_t voice_mask_read(std::uint32_t lo) {
  return reg_read(lo) | (static_cast<std::uint32_t>(reg_read(lo + 2)) << 16);
}

// The high register carries voices 16 to 23 only, hence the 8-bit mask.
void voice_mask_write(std::uint32_t lo, std::uint32_t mask) {
  reg_write(lo, static_cast<std::uint16_t>(mask));
  reg_write(lo + 2, static_cast<std::uint16_t>((mask >> 16) & 0xFF));
}

// 1 adds the voices, 0 removes them and 8 replaces the whole set; another value returns -2 and
// writes nothing. Returns the resulting mask: with 0x00000F set, removing 0x000003 leaves and
// returns 0x00000C.
int set_voice_mask(std::uint32_t lo, int how, std::uint32_t mask) {
  std::uint32_t current = voice_mask_read(lo) & 0xFFFFFF;
  mask &= 0xFFFFFF;
  switch (how) {
    case 1:
      current |= mask;
      break;
    case 0:
      current &= ~mask;
      break;
    case 8:
      current = mask;
      break;
    default:
      return -2;
  }
  voice_mask_write(lo, current);
  return static_cast<int>(current);
}

// With a mode from 1 to 7 the volume becomes a sweep rate clamped to 0..127: volume 200 in mode 2
// gives 0x9000 | 0x7F = 0x907F. Otherwise it is a fixed volume, and bit 15 is dropped so that a
// negative one is not read as a sweep.
std::uint16_t volume_with_mode(std::int16_t volume, bool mode_given, std::int16_t mode) {
  if (mode_given && mode >= 1 && mode <= 7) {
    const int rate = volume > 127 ? 0x7F : (volume < 0 ? 0 : volume);
    return static_cast<std::uint16_t>(kVolumeModeBits[mode] | rate);
  }
  return static_cast<std::uint16_t>(volume & 0x7FFF);
}

// Rounds a byte address up to 8-byte units: 0x1010 gives 0x202 and 0x1011 gives 0x203. Address 0
// wraps through the subtraction and still comes out as 0 after the cut to 16 bits.
std::uint16_t address_units(std::uint32_t address) { return static_cast<std::uint16_t>(((address - 1) >> 3) + 1); }

// One reverb mode's register values. Bit i of the mask selects words[i], and a mask of 0 selects
// all 32.
struct ReverbPreset {
  std::uint32_t mask = 0;
  std::array<std::uint16_t, 32> words{};
};

// Without boot data the result is an empty preset. Its zero mask makes write_preset write zero to
// every configuration register.
ReverbPreset load_preset(std::uint32_t mode) {
  ReverbPreset preset;
  const std::uint8_t* p = boot_data_ptr(kBootReverbPresets + kReverbPresetSize * mode, kReverbPresetSize);
  if (p == nullptr) return preset;
  const runtime::ByteSpan bytes(p, kReverbPresetSize);
  preset.mask = runtime::load_u32le(bytes, 0).value_or(0);
  for (std::size_t i = 0; i < 32; ++i) preset.words[i] = runtime::load_u16le(bytes, 4 + 2 * i).value_or(0);
  return preset;
}

// Scales the delay so that 127 gives the full offsets 4096 and 8192; 64 gives 2064 and 4128. The
// words read here are never among those written, so the order of the assignments does not matter.
// Results wrap to 16 bits like the registers they go to.
void apply_delay(ReverbPreset& p, std::int32_t delay) {
  const auto d12 = static_cast<std::uint16_t>((delay * 4096) / 127);
  const auto d13 = static_cast<std::uint16_t>((delay * 8192) / 127);
  auto& w = p.words;
  w[kMLSame] = static_cast<std::uint16_t>(d13 - w[kDApf1]);
  w[kMRSame] = static_cast<std::uint16_t>(d12 - w[kDApf2]);
  w[kMLComb1] = static_cast<std::uint16_t>(w[kMRComb1] + d12);
  w[kDLSame] = static_cast<std::uint16_t>(w[kDRSame] + d12);
  w[kMLApf1] = static_cast<std::uint16_t>(w[kMLApf2] + d12);
  w[kMRApf1] = static_cast<std::uint16_t>(w[kMRApf2] + d12);
}

// Feedback 127 gives 0x8100, which is negative as a signed 16-bit volume, and 64 gives 16642
// (0x4102).
void apply_feedback(ReverbPreset& p, std::int32_t feedback) {
  p.words[kVWall] = static_cast<std::uint16_t>((feedback * 0x8100) / 127);
}

void write_preset(const ReverbPreset& p, std::uint32_t mask) {
  for (std::uint32_t i = 0; i < 32; ++i) {
    if (mask == 0 || (mask & (1u << i))) reg_write(kSpuRegReverbConfig + 2 * i, p.words[i]);
  }
}

// An attribute mask of 0 means that every attribute is given.
bool given(std::uint32_t mask, std::uint32_t bit) { return mask == 0 || (mask & bit) != 0; }

// With a callback installed, the busy flag is left as it is for the callback's side to clear, for
// example through spu_transfer_done. Only without one is it cleared here.
void call_transfer_callback(SpuLibrary& lib) {
  if (lib.transfer_callback) {
    SpuCallback cb = lib.transfer_callback;  // the callback may replace itself
    cb();
  } else {
    lib.busy = false;
  }
}

}  // namespace

SpuLibrary& spu_library() {
  // The initialiser runs once, on first use, so the core's callback is in place before a caller
  // can touch the library. The callback only raises a flag; spu_render_samples runs the user's IRQ
  // callback once the sample is finished, outside the mixer.
  static SpuLibrary& lib = []() -> SpuLibrary& {
    static SpuLibrary made;
    // The core's interrupt sets the library's pending flag; the library hands the core its callback when it
    // is first used, so the core never calls up into the library by name.
    spu().irq_callback = [] { spu_library().irq_pending = true; };
    return made;
  }();
  return lib;
}

void spu_library_reset() {
  // The trace hooks belong to whoever installed them and must outlive the reset, so they are moved
  // out before the state is replaced and put back afterwards.
  SpuTraceHooks hooks = std::move(spu_library().trace);
  // Assigned in place, so references obtained earlier from spu_library() stay valid.
  spu_library() = SpuLibrary{};
  spu_library().sample_note.fill(0xC000);
  spu_library().trace = std::move(hooks);
  spu_stream_reset();
  counter2_reset();
  reported().clear();
}

// ---- Initialisation and transfers ----

void spu_library_init() {
  // Brings the registers and the library state to their starting values. The volumes and the
  // control register go to zero first, and output is enabled only after all voices have been set
  // up.
  SpuLibrary& lib = spu_library();
  lib.transfer_mode = 0;
  lib.transfer_start = 0;
  reg_write(kSpuRegMainVolLeft, 0);
  reg_write(kSpuRegMainVolRight, 0);
  reg_write(kSpuRegControl, 0);
  reg_write(kSpuRegTransferControl, 4);
  reg_write(kSpuRegReverbVolLeft, 0);
  reg_write(kSpuRegReverbVolRight, 0);
  reg_write(kSpuRegKeyOffLo, 0xFFFF);
  reg_write(kSpuRegKeyOffHi, 0xFFFF);
  reg_write(kSpuRegReverbOnLo, 0);
  reg_write(kSpuRegReverbOnHi, 0);
  lib.transfer_start = 512;
  for (std::uint32_t r = kSpuRegPitchModLo; r <= kSpuRegNoiseHi; r += 2) reg_write(r, 0);
  for (std::uint32_t r = kSpuRegCdVolLeft; r <= kSpuRegCdVolLeft + 6; r += 2) reg_write(r, 0);
  reg_write(kSpuRegTransferAddress, 512);
  // Eight zero words from unit 512 fill bytes 0x1000 to 0x100F, the size of one ADPCM block. Every
  // voice below gets this silent block as its start address, and spu_set_transfer_start refuses
  // addresses under 0x1010, which keeps it intact.
  for (int i = 0; i < 8; ++i) reg_write(kSpuRegTransferData, 0);
  for (std::uint32_t v = 0; v < 24; ++v) {
    reg_write(v * 16 + 0, 0);
    reg_write(v * 16 + 2, 0);
    reg_write(v * 16 + 4, 0x3FFF);
    reg_write(v * 16 + 6, 512);
    reg_write(v * 16 + 8, 0);
    reg_write(v * 16 + 10, 0);
  }
  // All 24 voices are keyed on at the silent block and keyed off at once, so none keeps playing an
  // earlier sample.
  reg_write(kSpuRegKeyOnLo, 0xFFFF);
  reg_write(kSpuRegKeyOnHi, 0x00FF);
  reg_write(kSpuRegKeyOffLo, 0xFFFF);
  reg_write(kSpuRegKeyOffHi, 0x00FF);
  lib.busy = true;
  reg_write(kSpuRegControl, kSpuCtrlEnable | kSpuCtrlUnmute);
  lib.transfer_callback = nullptr;
  // Arms spu_clear_transfer_callback for one call; later calls leave the callback alone until the
  // next initialisation.
  lib.drop_transfer_callback_once = true;
  lib.sample_note.fill(0xC000);
  lib.reverb_on = false;
  lib.reverb_mode = 0;
  lib.depth_left = lib.depth_right = 0;
  lib.delay = lib.feedback = 0;
  lib.reverb_work_start = spu_reverb_work_start(0);
  reg_write(kSpuRegReverbStart, static_cast<std::uint16_t>(lib.reverb_work_start));
  lib.keyed_mask = 0;
}

void spu_clear_transfer_callback() {
  SpuLibrary& lib = spu_library();
  if (!lib.drop_transfer_callback_once) return;
  lib.transfer_callback = nullptr;
  lib.drop_transfer_callback_once = false;
}

int spu_init_reserved_table(int count, SpuReservedEntry* table) {
  if (count <= 0 || table == nullptr) return 0;
  // Bit 30 marks the entry at which spu_area_reserved stops; the rest says that 0x7EFF0 bytes are
  // free from 0x1010. The other entries are not initialised here.
  table[0] = {0x40001010, kTransferCap};
  // The table stays the caller's: only the pointer is kept, so it must remain alive while the
  // library uses it.
  spu_library().reserved = table;
  spu_library().reserved_count = count;
  return count;
}

// Tells whether an entry reaches into the area from `start` (8-byte units) to the top of sound
// RAM. Entries with bit 31 are skipped and one with bit 30 ends the walk. For start 0xFFFE (byte
// 0x7FFF0), an entry at 0x70000 of size 0x10000 ends at 0x80000 and collides, while one at 0x1010
// of size 0x100 does not. The sums are 64-bit so they cannot wrap.
bool spu_area_reserved(std::uint32_t start) {
  const SpuLibrary& lib = spu_library();
  const std::uint64_t area = static_cast<std::uint64_t>(start) * 8;
  for (int i = 0; i < lib.reserved_count && lib.reserved != nullptr; ++i) {
    const SpuReservedEntry& e = lib.reserved[i];
    if (e.address_word & 0x80000000u) continue;
    if (e.address_word & 0x40000000u) return false;
    const std::uint64_t address = e.address_word & 0x0FFFFFFFu;
    if (address >= area || address + e.size > area) return true;
  }
  return false;
}

// Mode 1 makes spu_write feed the data register word by word; any other value selects the block
// transfer.
int spu_set_transfer_mode(int mode) {
  spu_library().transfer_mode = mode == 1 ? 1 : 0;
  return mode == 1;
}

std::uint32_t spu_set_transfer_start(std::uint32_t address) {
  // The start must lie past the library's reserved first 0x1010 bytes and within sound RAM; a refused address
  // changes nothing.
  if (address < 0x1010 || address > 0x7FFF8) return 0;
  // 0x1011 becomes 0x1018, stored as 0x203. The highest accepted address, 0x7FFF8, gives 0xFFFF,
  // which still fits the 16-bit register.
  const std::uint32_t raised = (address + 7) & ~7u;
  spu_library().transfer_start = raised >> 3;
  return raised;
}

// Copies to the transfer start and returns the length after the cap. The stored start does not
// advance, so a second write without a new start lands on the same place. A null source counts as
// length 0 but still goes through the completion steps.
std::uint32_t spu_write(const std::uint8_t* source, std::uint32_t length) {
  SpuLibrary& lib = spu_library();
  length = std::min(length, kTransferCap);
  if (source == nullptr) length = 0;
  reg_write(kSpuRegTransferAddress, static_cast<std::uint16_t>(lib.transfer_start));
  std::vector<std::uint16_t> words((length + 1) / 2);
  // Packs bytes low first: 11 22 33 (hex) becomes 0x2211, 0x0033. An odd length thus also writes
  // one zero byte after the data.
  for (std::uint32_t i = 0; i < length; ++i) words[i / 2] |= static_cast<std::uint16_t>(source[i] << (8 * (i & 1)));
  // The register path finishes here without calling the transfer callback.
  if (lib.transfer_mode == 1) {
    for (std::uint16_t w : words) reg_write(kSpuRegTransferData, w);
    lib.busy = false;
    return length;
  }
  // The transfer field (bits 4 and 5) holds 2 only during the copy. It is back to 0 before the
  // callback runs, so a callback that starts another transfer finds it idle.
  set_control_bits(0x30, 0x20);
  spu_transfer_write(words.data(), words.size());
  set_control_bits(0x30, 0);
  call_transfer_callback(lib);
  return length;
}

// The counterpart of spu_write, always as a block transfer whatever the transfer mode. For an odd
// length a whole last word is read and its high byte discarded, so the destination is never
// overrun.
std::uint32_t spu_read(std::uint8_t* destination, std::uint32_t length) {
  SpuLibrary& lib = spu_library();
  length = std::min(length, kTransferCap);
  if (destination == nullptr) length = 0;
  reg_write(kSpuRegTransferAddress, static_cast<std::uint16_t>(lib.transfer_start));
  std::vector<std::uint16_t> words((length + 1) / 2);
  spu_transfer_read(words.data(), words.size());
  for (std::uint32_t i = 0; i < length; ++i) destination[i] = static_cast<std::uint8_t>(words[i / 2] >> (8 * (i & 1)));
  call_transfer_callback(lib);
  return length;
}

// Nothing is polled: the call marks the library idle and reports completion.
int spu_transfer_done() {
  spu_library().busy = false;
  return 1;
}

// Returns the replaced callback so the caller can restore it later.
SpuCallback spu_set_transfer_callback(SpuCallback callback) {
  SpuCallback previous = std::move(spu_library().transfer_callback);
  spu_library().transfer_callback = std::move(callback);
  return previous;
}

// ---- Voices and common settings ----

void spu_set_key(int on, std::uint32_t voice_mask) {
  SpuLibrary& lib = spu_library();
  // The hook sees the mask as passed, before it is cut to 24 voices.
  if (lib.trace.key) lib.trace.key(on, voice_mask);
  voice_mask &= 0xFFFFFF;
  if (on == 1) {
    reg_write(kSpuRegKeyOnLo, static_cast<std::uint16_t>(voice_mask));
    reg_write(kSpuRegKeyOnHi, static_cast<std::uint16_t>(voice_mask >> 16));
    // keyed_mask records what was requested, not what still sounds: a voice whose sample has ended
    // stays in it until keyed off.
    lib.keyed_mask |= voice_mask;
  } else if (on == 0) {
    reg_write(kSpuRegKeyOffLo, static_cast<std::uint16_t>(voice_mask));
    reg_write(kSpuRegKeyOffHi, static_cast<std::uint16_t>(voice_mask >> 16));
    lib.keyed_mask &= ~voice_mask;
  }
}

void spu_set_voice_settings(const SpuVoiceSettings& s) {
  SpuLibrary& lib = spu_library();
  if (lib.trace.voice) lib.trace.voice(s);
  const std::uint32_t m = s.attr_mask;
  // A zero mask applies every attribute. The order of the steps below then decides which value
  // wins where two of them write the same register.
  auto has = [&](std::uint32_t bit) { return m == 0 || (m & bit) != 0; };
  for (std::uint32_t n = 0; n < 24; ++n) {
    if ((s.voice_mask & (1u << n)) == 0) continue;
    const std::uint32_t base = n * 16;
    if (has(kSpuAttrPitch)) reg_write(base + 4, s.pitch);
    // Must come before the note step, which takes its reference from lib.sample_note.
    if (has(kSpuAttrSampleNote)) lib.sample_note[n] = s.sample_note;
    if (has(kSpuAttrNote)) {
      // Notes hold semitones in the high byte and 1/128 semitones in the low byte. Pitch 4096
      // plays the sample at its own note: note 0x4800 against sample note 0x3C00 is 12 semitones
      // up and gives 8192. The cap of 16383 is reached two octaves up. This overwrites a pitch
      // given above.
      const double note = (s.note >> 8) + (s.note & 0xFF) / 128.0;
      const double sample = (lib.sample_note[n] >> 8) + (lib.sample_note[n] & 0xFF) / 128.0;
      const double pitch = 4096.0 * std::pow(2.0, (note - sample) / 12.0);
      reg_write(base + 4, static_cast<std::uint16_t>(std::min(pitch, 16383.0)));
    }
    if (has(kSpuAttrVolLeft))
      reg_write(base + 0, volume_with_mode(s.volume_left, has(kSpuAttrVolModeLeft), s.volume_mode_left));
    if (has(kSpuAttrVolRight))
      reg_write(base + 2, volume_with_mode(s.volume_right, has(kSpuAttrVolModeRight), s.volume_mode_right));
    if (has(kSpuAttrStart)) reg_write(base + 6, address_units(s.start_address));
    if (has(kSpuAttrLoop)) reg_write(base + 14, address_units(s.loop_address));
    // The raw ADSR words go first. The single fields below are merged into the register's current
    // contents, so they override the matching bits of a raw word given in the same call.
    if (has(kSpuAttrAdsr1)) reg_write(base + 8, s.adsr1);
    if (has(kSpuAttrAdsr2)) reg_write(base + 10, s.adsr2);
    if (has(kSpuAttrAttackRate)) {
      // Attack fills the high byte of the first word: the rate in bits 8 to 14 and, for mode 5,
      // the exponential flag in bit 15.
      std::uint16_t high = std::min<std::uint16_t>(s.attack_rate, 127);
      if (has(kSpuAttrAttackMode) && s.attack_mode == 5) high |= 0x80;
      reg_write(base + 8, static_cast<std::uint16_t>((reg_read(base + 8) & 0xFF) | (high << 8)));
    }
    if (has(kSpuAttrDecayRate)) {
      const std::uint16_t rate = std::min<std::uint16_t>(s.decay_rate, 15);
      reg_write(base + 8, static_cast<std::uint16_t>((reg_read(base + 8) & ~0xF0u) | (rate << 4)));
    }
    if (has(kSpuAttrSustainRate)) {
      // The sustain rate sits in bits 6 to 12 of the second word, with bit 14 for decreasing and
      // bit 15 for exponential. Mode 1 sets neither, 5 only bit 15 and 7 both; another mode, or
      // none given, means a linear decrease. The low six bits hold the release setting and are
      // kept.
      std::uint16_t bits = static_cast<std::uint16_t>(std::min<std::uint16_t>(s.sustain_rate, 127) << 6);
      if (has(kSpuAttrSustainMode)) {
        switch (s.sustain_mode) {
          case 5:
            bits |= 0x8000;
            break;
          case 7:
            bits |= 0xC000;
            break;
          case 1:
            break;
          default:
            bits |= 0x4000;
            break;
        }
      } else {
        bits |= 0x4000;
      }
      reg_write(base + 10, static_cast<std::uint16_t>((reg_read(base + 10) & 0x3F) | bits));
    }
    if (has(kSpuAttrReleaseRate)) {
      // Release takes the low six bits: the rate in bits 0 to 4 and the exponential flag, for mode
      // 7, in bit 5.
      std::uint16_t bits = std::min<std::uint16_t>(s.release_rate, 31);
      if (has(kSpuAttrReleaseMode) && s.release_mode == 7) bits |= 0x20;
      reg_write(base + 10, static_cast<std::uint16_t>((reg_read(base + 10) & ~0x3Fu) | bits));
    }
    if (has(kSpuAttrSustainLevel)) {
      const std::uint16_t level = std::min<std::uint16_t>(s.sustain_level, 15);
      reg_write(base + 8, static_cast<std::uint16_t>((reg_read(base + 8) & ~0xFu) | level));
    }
  }
}

void spu_set_common_settings(const SpuCommonSettings& s) {
  const std::uint32_t m = s.attr_mask;
  auto has = [&](std::uint32_t bit) { return m == 0 || (m & bit) != 0; };
  if (has(0x1)) reg_write(kSpuRegMainVolLeft, volume_with_mode(s.main_left, has(0x4), s.main_mode_left));
  if (has(0x2)) reg_write(kSpuRegMainVolRight, volume_with_mode(s.main_right, has(0x8), s.main_mode_right));
  // The CD and external volumes have no sweep modes, so they are written as full signed 16-bit
  // values.
  if (has(0x40)) reg_write(0x1B0, static_cast<std::uint16_t>(s.cd.left));
  if (has(0x80)) reg_write(0x1B2, static_cast<std::uint16_t>(s.cd.right));
  if (has(0x400)) reg_write(0x1B4, static_cast<std::uint16_t>(s.ext.left));
  if (has(0x800)) reg_write(0x1B6, static_cast<std::uint16_t>(s.ext.right));
  // Only the value 1 switches a bit on; any other value switches it off.
  auto bit = [](std::uint16_t b, std::int32_t v) { set_control_bits(b, v == 1 ? b : 0); };
  if (has(0x100)) bit(0x4, s.cd.reverb);
  if (has(0x200)) bit(0x1, s.cd.mix);
  if (has(0x1000)) bit(0x8, s.ext.reverb);
  if (has(0x2000)) bit(0x2, s.ext.mix);
}

int spu_set_mute(int on) {
  if (on == 1) {
    // The control bit means "unmuted", so muting clears it.
    set_control_bits(kSpuCtrlUnmute, 0);
  } else if (on == 0) {
    set_control_bits(0, kSpuCtrlUnmute);
  } else {
    return -1;
  }
  return on;
}

int spu_set_reverb_voices(int how, std::uint32_t mask) { return set_voice_mask(kSpuRegReverbOnLo, how, mask); }
int spu_set_noise_voices(int how, std::uint32_t mask) { return set_voice_mask(kSpuRegNoiseLo, how, mask); }
int spu_set_pitch_mod_voices(int how, std::uint32_t mask) { return set_voice_mask(kSpuRegPitchModLo, how, mask); }

int spu_set_noise_clock(int n) {
  // The clamped value fills bits 8 to 13 of the control register; the caller gets back the value
  // actually used.
  n = std::clamp(n, 0, 63);
  set_control_bits(0x3F00, static_cast<std::uint16_t>(n << 8));
  return n;
}

int spu_set_irq(int how) {
  // 3 runs both lines, so the enable bit drops to 0 and rises again. The order matters: swapped, 3
  // would leave the IRQ off. Other values change nothing.
  if (how == 0 || how == 3) set_control_bits(kSpuCtrlIrqEnable, 0);
  if (how == 1 || how == 3) set_control_bits(0, kSpuCtrlIrqEnable);
  return how;
}

std::uint32_t spu_set_irq_address(std::uint32_t address) {
  SpuLibrary& lib = spu_library();
  if (lib.trace.stream) lib.trace.stream("irq", address, 0);
  if (address > 0x7FFF8) return 0;
  // The result is in 8-byte units, not bytes: 0x1010 returns 0x202. A refused address returns 0
  // and leaves the register alone, and so does the return value for address 0, which is accepted.
  const std::uint16_t value = address_units(address);
  reg_write(kSpuRegIrqAddress, value);
  return value;
}

SpuCallback spu_set_irq_callback(SpuCallback callback) {
  SpuCallback previous = std::move(spu_library().irq_callback);
  spu_library().irq_callback = std::move(callback);
  return previous;
}

// ---- Reverb ----

std::uint32_t spu_reverb_work_start(std::uint32_t mode) {
  // The table holds one 32-bit start per mode, in 8-byte units. Without it the fallback keeps the
  // work area to the last 16 bytes of sound RAM.
  const std::uint8_t* p = boot_data_ptr(kBootReverbWorkStarts + 4 * mode, 4);
  if (p == nullptr) {
    report_once("no boot executable: reverb presets unavailable");
    return kNoBootWorkStart;
  }
  return runtime::load_u32le(runtime::ByteSpan(p, 4), 0).value_or(kNoBootWorkStart);
}

int spu_set_reverb(int how) {
  SpuLibrary& lib = spu_library();
  if (how == 1) {
    // Reverb turns on only if no reserved entry reaches into its work area, so the result can be 0
    // although 1 was asked for. Values other than 0 and 1 only query the state.
    lib.reverb_on = !spu_area_reserved(lib.reverb_work_start);
  } else if (how == 0) {
    lib.reverb_on = false;
  } else {
    return lib.reverb_on;
  }
  set_control_bits(kSpuCtrlReverbWrites, lib.reverb_on ? kSpuCtrlReverbWrites : 0);
  return lib.reverb_on;
}

int spu_clear_reverb_work_area(std::uint32_t mode) {
  if (mode > 9) return -1;
  auto& ram = spu().ram;
  if (mode == 0) {
    std::fill_n(ram.begin() + 0x7FF80, 16, std::uint8_t{0});
    return 0;
  }
  const std::uint32_t start = spu_reverb_work_start(mode);
  if (spu_area_reserved(start)) return -1;
  // One fill from the area's start to the top of sound RAM (a start past the top clears nothing).
  const std::uint64_t from = static_cast<std::uint64_t>(start) * 8;
  // Writes the RAM array directly, so neither the transfer address nor the IRQ check is involved.
  if (from < kSpuRamSize) std::fill(ram.begin() + static_cast<std::ptrdiff_t>(from), ram.end(), std::uint8_t{0});
  return 0;
}

int spu_set_reverb_mode_params(const SpuReverbSettings& s) {
  SpuLibrary& lib = spu_library();
  const std::uint32_t m = s.attr_mask;
  // Choosing a mode is a complete change that returns early: both depths go to 0, and depths in
  // the same settings are not applied. Callers set them afterwards, for instance with
  // spu_set_reverb_depth.
  if (given(m, 0x1)) {
    // Bit 8 of the mode asks for the work area to be cleared too: 0x104 is mode 4 with clearing.
    const std::uint32_t mode = s.mode & ~0x100u;
    const bool clear = (s.mode & 0x100) != 0;
    if (mode > 9) return -1;
    const std::uint32_t start = spu_reverb_work_start(mode);
    // Checked before anything is stored, so a refused mode leaves the library and the registers as
    // they were.
    if (spu_area_reserved(start)) return -1;
    lib.reverb_work_start = start;
    ReverbPreset preset = load_preset(mode);
    lib.reverb_mode = mode;
    // Only modes 7 and 8 take delay and feedback. Both default to delay 127, with feedback 127 for
    // mode 7 and 0 for mode 8.
    if (mode == 7 || mode == 8) {
      lib.delay = 127;
      lib.feedback = mode == 7 ? 127 : 0;
      if (given(m, 0x8)) lib.delay = s.delay;
      if (given(m, 0x10)) lib.feedback = s.feedback;
      apply_delay(preset, lib.delay);
      apply_feedback(preset, lib.feedback);
    } else {
      lib.delay = lib.feedback = 0;
    }
    // Reverb writes are off while the addresses change, so a half-updated configuration cannot
    // write into other sound data. They come back only if they were on before.
    const bool writes_on = (reg_read(kSpuRegControl) & kSpuCtrlReverbWrites) != 0;
    if (writes_on) set_control_bits(kSpuCtrlReverbWrites, 0);
    reg_write(kSpuRegReverbVolLeft, 0);
    reg_write(kSpuRegReverbVolRight, 0);
    lib.depth_left = lib.depth_right = 0;
    write_preset(preset, preset.mask);
    if (clear) spu_clear_reverb_work_area(mode);
    reg_write(kSpuRegReverbStart, static_cast<std::uint16_t>(start));
    if (writes_on) set_control_bits(0, kSpuCtrlReverbWrites);
    return 0;
  }
  const bool delay_given = (m & 0x8) != 0;
  const bool feedback_given = (m & 0x10) != 0;
  if (lib.reverb_mode == 7 || lib.reverb_mode == 8) {
    if (delay_given) {
      lib.delay = s.delay;
      // The offsets are computed again from the stored preset, not from the registers, so repeated
      // changes do not accumulate.
      ReverbPreset preset = load_preset(lib.reverb_mode);
      apply_delay(preset, lib.delay);
      std::uint32_t mask = kDelayPresetMask;
      if (feedback_given) {
        lib.feedback = s.feedback;
        apply_feedback(preset, lib.feedback);
        mask |= 1u << kVWall;
      }
      write_preset(preset, mask);
    } else if (feedback_given) {
      lib.feedback = s.feedback;
      // An empty preset is enough, as the mask lets only the feedback word through.
      ReverbPreset preset;
      apply_feedback(preset, lib.feedback);
      write_preset(preset, 1u << kVWall);
    }
  } else {
    // In the other modes the values are merely remembered for spu_get_reverb_mode_params; no
    // register depends on them.
    if (delay_given) lib.delay = s.delay;
    if (feedback_given) lib.feedback = s.feedback;
  }
  // The mask cannot be 0 here, since that counts as giving a mode and has returned above. Plain
  // bit tests therefore suffice.
  if (m & 0x2) {
    lib.depth_left = s.depth_left;
    reg_write(kSpuRegReverbVolLeft, static_cast<std::uint16_t>(s.depth_left));
  }
  if (m & 0x4) {
    lib.depth_right = s.depth_right;
    reg_write(kSpuRegReverbVolRight, static_cast<std::uint16_t>(s.depth_right));
  }
  return 0;
}

void spu_get_reverb_mode_params(SpuReverbSettings& s) {
  const SpuLibrary& lib = spu_library();
  s.mode = lib.reverb_mode;
  s.depth_left = lib.depth_left;
  s.depth_right = lib.depth_right;
  s.delay = lib.delay;
  s.feedback = lib.feedback;
}

void spu_set_reverb_depth(const SpuReverbSettings& s) {
  SpuLibrary& lib = spu_library();
  if (given(s.attr_mask, 0x2)) {
    lib.depth_left = s.depth_left;
    reg_write(kSpuRegReverbVolLeft, static_cast<std::uint16_t>(s.depth_left));
  }
  if (given(s.attr_mask, 0x4)) {
    lib.depth_right = s.depth_right;
    reg_write(kSpuRegReverbVolRight, static_cast<std::uint16_t>(s.depth_right));
  }
}

// ---- Rendering ----

namespace {

// Samples that can pass before the one whose counter tick calls the handlers (so none is called on them).
std::size_t samples_before_counter2_event(std::size_t limit) {
  const Counter2& c = counter();
  // Handlers are called only by a running counter with a non-zero target and reset enabled;
  // otherwise the whole stretch is free of them.
  if (!c.running || c.target == 0 || !c.reset_at_target) return limit;
  if (c.count + 96 >= c.target) return 0;
  // Example: count 0 and target 1000 give 1095 / 96 = 11 ticks, since 10 reach only 960. The 11th
  // calls the handlers, so 10 samples may pass.
  const std::size_t ticks = (c.target - c.count + 95) / 96;  // the first tick that reaches the target
  return std::min(limit, ticks - 1);
}

}  // namespace

void spu_render_samples(std::int16_t* out, std::size_t count) {
  SpuLibrary& lib = spu_library();
  std::size_t i = 0;
  while (i < count) {
    // The flag is cleared before the callback, which may start the next transfer and set it again.
    // Cleared afterwards, that new transfer would be lost.
    if (lib.stream_transfer_pending) {
      lib.stream_transfer_pending = false;
      set_control_bits(0x30, 0);
      call_transfer_callback(lib);
    }
    // Between events (a counter tick that calls handlers, an IRQ) the samples are rendered together; the counter
    // ticks of those samples call nothing, so they can be counted after the samples are mixed. An IRQ still
    // pending from an earlier render is handled after the next sample, as each sample is followed by the check;
    // a transfer the callback has just started again is checked before the next sample.
    const std::size_t quiet =
        lib.irq_pending || lib.stream_transfer_pending ? 0 : samples_before_counter2_event(count - i);
    std::size_t done;
    if (quiet == 0) {
      // The tick comes before the mix, so register changes made by the handlers are already heard
      // in this sample.
      counter2_tick(96);
      spu_mix_sample(out[2 * i], out[2 * i + 1]);
      done = 1;
    } else {
      // May stop early at an IRQ, so only the samples really produced are ticked and skipped.
      done = spu_render_until_irq(out + 2 * i, quiet);
      for (std::size_t k = 0; k < done; ++k) counter2_tick(96);
    }
    i += done;
    if (lib.irq_pending) {
      // Cleared first, so an IRQ raised while the callback runs stays pending and is handled after
      // the next sample. The callback is copied because it may replace itself.
      lib.irq_pending = false;
      if (lib.irq_callback) {
        SpuCallback cb = lib.irq_callback;
        cb();
      }
    }
  }
}

// ---- Root counter 2 ----

namespace {
bool class_ok(std::uint32_t cls) { return cls == kRootCounter2Class || (cls & 0xF) == 2; }
}  // namespace

int counter2_set_target(std::uint32_t cls, std::uint32_t target, std::uint32_t mode) {
  if (!class_ok(cls)) return 0;
  Counter2& c = counter();
  // Setting a target restarts the count but does not start the counter. The target keeps 16 bits,
  // so 0x10000 becomes 0, which counter2_tick treats as no target.
  c.count = 0;
  c.target = static_cast<std::uint16_t>(target);
  c.reset_at_target = (mode & 0x1000) != 0;
  return 1;
}

std::uint32_t counter2_read(std::uint32_t cls) { return class_ok(cls) ? counter().count : 0; }
std::uint32_t counter2_target() { return counter().target; }

int counter2_start(std::uint32_t cls) {
  if (!class_ok(cls)) return 0;
  counter().running = true;
  return 1;
}

int counter2_stop(std::uint32_t cls) {
  if (!class_ok(cls)) return 0;
  // Ends target handling only: counter2_tick still advances the count, wrapping at 16 bits.
  counter().running = false;
  return 1;
}

int counter2_clear(std::uint32_t cls) {
  if (!class_ok(cls)) return 0;
  counter().count = 0;
  return 1;
}

std::uint32_t counter2_add_handler(std::uint32_t cls, std::uint32_t specifier, std::uint32_t mode, void (*handler)()) {
  if (!class_ok(cls)) return 0;
  const std::uint32_t id = event_slot_add(cls, specifier, static_cast<std::int32_t>(mode), nullptr);
  // The event slot is made in every accepted case, but the handler is called from ticks only when
  // registered with the exact class and mode bit 0x1000.
  if (cls == kRootCounter2Class && (mode & 0x1000) && handler != nullptr) {
    Counter2& c = counter();
    for (std::size_t i = 0; i < c.handlers.size(); ++i) {
      // Places fill from the front and are never emptied singly, so a handler already present is
      // met before the first free place. Adding it again replaces its id and does not make it run
      // twice.
      if (c.handlers[i] == handler || c.handlers[i] == nullptr) {
        c.ids[i] = id;
        c.handlers[i] = handler;
        break;
      }
    }
  }
  return id;
}

void counter2_tick(std::uint32_t n) {
  Counter2& c = counter();
  const std::uint32_t a = c.count + n;
  if (!c.running || c.target == 0) {
    c.count = a & 0xFFFF;
    return;
  }
  c.count = a;
  if (a < c.target) return;
  // The excess over the target is carried on, so the average rate stays exact: target 1000, count
  // 960 and a step of 96 leave 56.
  c.count = a - c.target;
  if (!c.reset_at_target) {
    c.count %= c.target;
    return;
  }
  // Calls the handlers once per target passed: target 30 from count 0 with a step of 96 leaves 66,
  // then 36, then 6, which makes three rounds.
  for (;;) {
    // A tick made from within a handler still counts but does not call the handlers again, which
    // would recurse.
    if (!c.guard) {
      c.guard = true;
      for (auto* h : c.handlers) {
        if (h != nullptr) h();
      }
      c.guard = false;
    }
    // A handler may have set a new target (which also clears the count).
    if (c.target == 0 || c.count < c.target) return;
    c.count -= c.target;
  }
}

// Also drops the handlers, the target and the running state, so users must register and start
// again.
void counter2_reset() { counter() = Counter2{}; }

}  // namespace kv::psyq
