// Builders of sound test data: a fake boot executable, songs, banks, music entries, effect files, ADPCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv::test {

/// A boot executable image at console addresses 0x8002A000..0x8002C000, served to the sound code through a resolver.
class FakeBootImage {
 public:
  static constexpr std::uint32_t kBase = 0x8002A000;
  static constexpr std::uint32_t kSize = 0x2000;

  FakeBootImage();
  FakeBootImage(const FakeBootImage&) = delete;
  FakeBootImage& operator=(const FakeBootImage&) = delete;

  void put_u8(std::uint32_t address, std::uint8_t value);
  void put_u16(std::uint32_t address, std::uint16_t value);
  void put_u32(std::uint32_t address, std::uint32_t value);

  /// Pitch entry of note n = 64 * n (notes 0..95), sine entry i = i * 100 - 3200, search orders 11..0, every reverb
  /// mode's work area at 0xF000 (byte 0x78000) with an all-zero preset.
  void fill_sound_tables();
  /// A resolver over this image: `length` bytes at a console address, or null outside it.
  std::function<const std::uint8_t*(std::uint32_t, std::size_t)> resolver();
  /// The image's bytes from kBase on (the text of a boot executable loaded at kBase).
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

/// One sequence track: its header fields and its patterns in order-list order.
struct SeqTrackSpec {
  std::uint8_t flag_byte = 0;
  std::uint8_t priority = 0;
  std::int8_t transpose = 0;
  std::uint8_t first_wait = 1;
  std::vector<std::vector<std::uint8_t>> patterns;
};

/// A song: 22-byte header, 24-entry track table at byte 24, order lists and patterns.
std::vector<std::uint8_t> BuildSequence(std::uint32_t id, std::uint8_t tempo, const std::vector<SeqTrackSpec>& tracks,
                                        std::uint8_t reverb_mode = 5);

struct ZoneSpec {
  std::uint8_t note_low = 0, note_high = 127, vel_low = 0, vel_high = 127;
  std::uint32_t start = 0, loop = 0;  // sample offsets within the bank's sample data
  std::uint8_t volume = 127;
  std::int8_t transpose = 0, fine = 0;
  std::uint16_t adsr2 = 0;
};

struct InstrumentSpec {
  std::uint32_t id = 0;
  std::uint16_t adsr1 = 0;
  std::vector<ZoneSpec> zones;
};

/// The instrument table bytes of a bank (entries, zones, end marker).
std::vector<std::uint8_t> BuildInstrumentTable(const std::vector<InstrumentSpec>& instruments);

/// An instrument bank file: total size, header size, slot byte, instrument table, sample data.
std::vector<std::uint8_t> BuildBank(std::uint8_t slot_byte, const std::vector<InstrumentSpec>& instruments,
                                    const std::vector<std::uint8_t>& samples);

struct EffectRecipe {
  std::uint32_t header_word = 0;  // priority << 24 | group << 16 | sequence index
  std::vector<std::uint8_t> sequence;
};

/// A music entry (the field's music block; the title's and the battle's music entries use the same layout): the
/// u32 offset of the bank, the sequence packed as SLZ block 0 (`slz_type` 0 stored, 1 LZ, 2 LZ with fills) from
/// byte 4, then the bank (a BuildBank file) at a 4-aligned offset.
std::vector<std::uint8_t> BuildMusicEntry(const std::vector<std::uint8_t>& bank,
                                          const std::vector<std::uint8_t>& sequence, std::uint8_t slz_type = 1);

/// An effect file for the imports and clips: list entries (0 none, 1..n the effects in order, negative references),
/// the effect sequences, then the header with instruments and samples.
std::vector<std::uint8_t> BuildEffectFile(const std::vector<std::int16_t>& list, const std::vector<EffectRecipe>& effects,
                                          const std::vector<InstrumentSpec>& instruments,
                                          const std::vector<std::uint8_t>& samples);

/// A resident effect table: sequences (from byte 4) and effect records of a header word and script words.
std::vector<std::uint8_t> BuildResidentTable(const std::vector<std::vector<std::uint8_t>>& sequences,
                                             const std::vector<std::vector<std::uint32_t>>& records);

/// One ADPCM block: shift and filter in the header, the flag byte, 28 nibbles (low nibble first).
std::vector<std::uint8_t> BuildAdpcmBlock(int shift, int filter, std::uint8_t flags, const std::vector<int>& nibbles);

}  // namespace kv::test
