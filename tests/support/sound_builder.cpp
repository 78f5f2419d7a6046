// Builders of sound test data: boot executable, songs, banks, music entries, effect files, resident tables, ADPCM.
#include "tests/support/sound_builder.h"

#include <gtest/gtest.h>

#include "tests/support/slz_encoder.h"

namespace kv::test {

namespace {

// Console addresses of the boot executable's sound tables.
constexpr std::uint32_t kPitchTable = 0x8002A9B4;
constexpr std::uint32_t kSineTable = 0x8002AA8C;
constexpr std::uint32_t kSearchOrderClear = 0x8002B6C0;
// Follows directly on the 12 bytes of the clear order, so neither table can grow without running
// into its neighbour.
constexpr std::uint32_t kSearchOrderSet = 0x8002B6CC;
constexpr std::uint32_t kReverbWorkStarts = 0x8002BC04;

// Values are stored low byte first, here and in the helpers below.
void push_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void push_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Overwrites bytes that must already exist. The builders reserve a field, append what it
// describes, then fill it in once the offset or size is known.
void set_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void set_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Starts all zero, so whatever a test does not set reads as 0.
FakeBootImage::FakeBootImage() : bytes_(kSize, 0) {}

void FakeBootImage::put_u8(std::uint32_t address, std::uint8_t value) {
  // ASSERT_TRUE returns from this function only: a write outside the image fails the test and is
  // skipped, but the caller carries on.
  ASSERT_TRUE(address >= kBase && address < kBase + kSize);
  bytes_[address - kBase] = value;
}

void FakeBootImage::put_u16(std::uint32_t address, std::uint16_t value) {
  // Going byte by byte allows odd addresses and checks each byte's range on its own.
  put_u8(address, static_cast<std::uint8_t>(value));
  put_u8(address + 1, static_cast<std::uint8_t>(value >> 8));
}

void FakeBootImage::put_u32(std::uint32_t address, std::uint32_t value) {
  put_u16(address, static_cast<std::uint16_t>(value));
  put_u16(address + 2, static_cast<std::uint16_t>(value >> 16));
}

void FakeBootImage::fill_sound_tables() {
  for (std::uint32_t n = 0; n < 96; ++n) put_u16(kPitchTable + 2 * n, static_cast<std::uint16_t>(64 * n));
  // A plain ramp, not a sine: entry 0 is -3200 (stored as 0xF380), entry 32 is 0 and entry 63 is
  // 3100, so each index gives a different value.
  for (std::uint32_t i = 0; i < 64; ++i)
    put_u16(kSineTable + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(i * 100 - 3200)));
  for (std::uint32_t i = 0; i < 12; ++i) {
    put_u8(kSearchOrderClear + i, static_cast<std::uint8_t>(11 - i));
    put_u8(kSearchOrderSet + i, static_cast<std::uint8_t>(11 - i));
  }
  for (std::uint32_t m = 0; m < 10; ++m) put_u32(kReverbWorkStarts + 4 * m, 0xF000);
}

std::function<const std::uint8_t*(std::uint32_t, std::size_t)> FakeBootImage::resolver() {
  // The function holds a pointer to this image, which must outlive it.
  return [this](std::uint32_t address, std::size_t length) -> const std::uint8_t* {
    // The offset is checked before it is subtracted from kSize, so nothing wraps around. At
    // 0x8002BFFE two bytes are served and three give null.
    if (address < kBase || address - kBase > kSize || length > kSize - (address - kBase)) return nullptr;
    return bytes_.data() + (address - kBase);
  };
}

// Lays out the header, 24 track entries of 6 bytes, one shared empty order list, then each used
// track's order list followed by its patterns. Offsets count from the start of the song and are 16
// bits wide, so a song must stay below 64 KiB. Tracks past the 24th are ignored, and patterns are
// copied as given, with no end event or padding added.
std::vector<std::uint8_t> BuildSequence(std::uint32_t id, std::uint8_t tempo, const std::vector<SeqTrackSpec>& tracks,
                                        std::uint8_t reverb_mode) {
  constexpr std::size_t kTable = 24;
  std::vector<std::uint8_t> out(kTable + 24 * 6, 0);
  set_u32(out, 4, id);
  set_u16(out, 8, kTable);
  out[15] = tempo;
  out[19] = reverb_mode;
  // Byte 168: an order list holding just its end mark, shared by all tracks without patterns so
  // that their entries still point at a valid list.
  const std::size_t empty = out.size();
  push_u16(out, 0xFFFF);
  for (std::size_t t = 0; t < 24; ++t) {
    const std::size_t e = kTable + 6 * t;
    if (t >= tracks.size() || tracks[t].patterns.empty()) {
      out[e + 3] = 1;
      set_u16(out, e + 4, static_cast<std::uint16_t>(empty));
      continue;
    }
    const SeqTrackSpec& fixture = tracks[t];
    out[e] = fixture.flag_byte;
    out[e + 1] = fixture.priority;
    out[e + 2] = static_cast<std::uint8_t>(fixture.transpose);
    out[e + 3] = fixture.first_wait;
    const std::size_t order = out.size();
    set_u16(out, e + 4, static_cast<std::uint16_t>(order));
    // The whole list is reserved first, with one extra word for the end mark, so that the patterns
    // can follow it. With two patterns in the first used track, the list is at 170 and the first
    // pattern at 176.
    out.resize(order + 2 * (fixture.patterns.size() + 1), 0);
    set_u16(out, order + 2 * fixture.patterns.size(), 0xFFFF);
    for (std::size_t p = 0; p < fixture.patterns.size(); ++p) {
      set_u16(out, order + 2 * p, static_cast<std::uint16_t>(out.size()));
      out.insert(out.end(), fixture.patterns[p].begin(), fixture.patterns[p].end());
    }
  }
  set_u32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

std::vector<std::uint8_t> BuildInstrumentTable(const std::vector<InstrumentSpec>& instruments) {
  std::vector<std::uint8_t> out;
  for (const InstrumentSpec& ins : instruments) {
    push_u32(out, ins.id);
    // The zone count takes the top byte: 2 zones with adsr1 0x80FF give 0x020080FF. Each zone
    // below adds 20 bytes.
    push_u32(out, (static_cast<std::uint32_t>(ins.zones.size()) << 24) | ins.adsr1);
    for (const ZoneSpec& z : ins.zones) {
      out.push_back(z.note_low);
      out.push_back(z.note_high);
      out.push_back(z.vel_low);
      out.push_back(z.vel_high);
      push_u32(out, z.start);
      push_u32(out, z.loop);
      out.push_back(z.volume);
      out.push_back(static_cast<std::uint8_t>(z.transpose));
      out.push_back(static_cast<std::uint8_t>(z.fine));
      out.push_back(0);
      out.push_back(0);
      out.push_back(0);
      push_u16(out, z.adsr2);
    }
  }
  push_u32(out, 0xFFFFFFFF);
  return out;
}

std::vector<std::uint8_t> BuildBank(std::uint8_t slot_byte, const std::vector<InstrumentSpec>& instruments,
                                    const std::vector<std::uint8_t>& samples) {
  std::vector<std::uint8_t> out(12, 0);
  const std::vector<std::uint8_t> table = BuildInstrumentTable(instruments);
  out.insert(out.end(), table.begin(), table.end());
  while (out.size() % 16 != 0) out.push_back(0);
  // Taken after the padding and before the samples, so it is also where the sample data starts.
  // One instrument with one zone gives 12 + 32 = 44 bytes, padded to 48.
  set_u16(out, 4, static_cast<std::uint16_t>(out.size()));
  out[7] = slot_byte;
  out.insert(out.end(), samples.begin(), samples.end());
  set_u32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

std::vector<std::uint8_t> BuildMusicEntry(const std::vector<std::uint8_t>& bank,
                                          const std::vector<std::uint8_t>& sequence, std::uint8_t slz_type) {
  std::vector<std::uint8_t> out(4, 0);
  const std::vector<std::uint8_t> packed = BuildSlzBlock(slz_type, sequence);
  out.insert(out.end(), packed.begin(), packed.end());
  while (out.size() % 4 != 0) out.push_back(0);
  // Written before the bank is appended, when the size is the bank's offset. A stored sequence of
  // 170 bytes ends at 4 + 16 + 170 = 190, so the bank starts at 192.
  set_u32(out, 0, static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), bank.begin(), bank.end());
  return out;
}

// Effects are written before the list is filled in, because positive list entries become offsets
// known only then. The closing part has a bank-like 12-byte header whose sizes count from that
// header, not from the start of the file.
std::vector<std::uint8_t> BuildEffectFile(const std::vector<std::int16_t>& list, const std::vector<EffectRecipe>& effects,
                                          const std::vector<InstrumentSpec>& instruments,
                                          const std::vector<std::uint8_t>& samples) {
  std::vector<std::uint8_t> out(4, 0);
  const std::size_t list_at = out.size();
  out.resize(list_at + 2 * (list.size() + 1), 0);
  std::vector<std::size_t> effect_offsets;
  for (const EffectRecipe& e : effects) {
    effect_offsets.push_back(out.size());
    push_u32(out, 0);
    // Counts itself, the header word and the sequence, but not the zero word before it: 13 for a
    // 5-byte sequence.
    push_u32(out, static_cast<std::uint32_t>(e.sequence.size() + 8));
    push_u32(out, e.header_word);
    out.insert(out.end(), e.sequence.begin(), e.sequence.end());
  }
  for (std::size_t j = 0; j < list.size(); ++j) {
    std::int16_t v = list[j];
    // Entry 1 in a list of three becomes 12, the first effect's offset (4 + 2 * 4). Zero and
    // negative entries stay as they are, and a number past the last effect makes at() throw.
    // Offsets must stay below 0x8000, or they would turn into negative entries.
    if (v > 0) v = static_cast<std::int16_t>(effect_offsets.at(static_cast<std::size_t>(v - 1)));
    set_u16(out, list_at + 2 * j, static_cast<std::uint16_t>(v));
  }
  // The end mark is -32768 as a signed entry, so no reference can use that value.
  set_u16(out, list_at + 2 * list.size(), 0x8000);
  while (out.size() % 4 != 0) out.push_back(0);
  const std::size_t header = out.size();
  set_u32(out, 0, static_cast<std::uint32_t>(header));
  out.resize(header + 12, 0);
  const std::vector<std::uint8_t> table = BuildInstrumentTable(instruments);
  out.insert(out.end(), table.begin(), table.end());
  // Unlike in BuildBank, the table is not padded to 16 before the samples.
  set_u16(out, header + 4, static_cast<std::uint16_t>(out.size() - header));
  out.insert(out.end(), samples.begin(), samples.end());
  set_u32(out, header, static_cast<std::uint32_t>(out.size() - header));
  return out;
}

std::vector<std::uint8_t> BuildResidentTable(const std::vector<std::vector<std::uint8_t>>& sequences,
                                             const std::vector<std::vector<std::uint32_t>>& records) {
  std::vector<std::uint8_t> out(4, 0);
  const std::size_t table = out.size();
  out.resize(table + 2 * sequences.size(), 0);
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    // Sequence offsets count from byte 4, where their table starts: with two sequences the first
    // one gets 4.
    set_u16(out, table + 2 * i, static_cast<std::uint16_t>(out.size() - 4));
    out.insert(out.end(), sequences[i].begin(), sequences[i].end());
  }
  while (out.size() % 4 != 0) out.push_back(0);
  const std::size_t index = out.size();
  set_u32(out, 0, static_cast<std::uint32_t>(index));
  // Entry 0 stays empty so effect 0 means "none", as in the console's tables.
  out.resize(index + 2 * (records.size() + 1), 0);
  while (out.size() % 4 != 0) out.push_back(0);
  for (std::size_t r = 0; r < records.size(); ++r) {
    // Record offsets count from the index instead, and record r is stored as effect r + 1. With
    // two records the index takes 6 bytes, padded to 8, so effect 1 is at 8.
    set_u16(out, index + 2 * (r + 1), static_cast<std::uint16_t>(out.size() - index));
    for (std::uint32_t w : records[r]) push_u32(out, w);
  }
  return out;
}

// Always gives 16 bytes: two header bytes and 14 bytes of nibbles. A short list is continued with
// its last value, an empty one gives zeros, and values past the 28th are ignored.
std::vector<std::uint8_t> BuildAdpcmBlock(int shift, int filter, std::uint8_t flags, const std::vector<int>& nibbles) {
  std::vector<std::uint8_t> out(16, 0);
  out[0] = static_cast<std::uint8_t>((filter << 4) | (shift & 0xF));
  out[1] = flags;
  for (std::size_t i = 0; i < 28; ++i) {
    // The mask keeps a negative sample's low four bits: {1, -2} gives 0xE1 and then 0xEE to the
    // end of the block.
    const int n = (i < nibbles.size() ? nibbles[i] : (nibbles.empty() ? 0 : nibbles.back())) & 0xF;
    out[2 + i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? n : n << 4);
  }
  return out;
}

}  // namespace kv::test
