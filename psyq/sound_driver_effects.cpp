// The sound driver's effect channels and scripts, bank slots, effect imports, voice clips, streams and dumps.
//
// Index:
//   ---- Bank slots ----      table-area layout, reset, instruments, bank loads
//   ---- Effect imports ----  snd_load_effect_bank, snd_load_effect_row
//   ---- Channels ----        allocation, snd_play_sfx, release, per-frame scripts
//   ---- Clips and streams --  snd_play_clip, stream callbacks and housekeeping
//   ---- Dump ----            snd_dump_bank
#include <algorithm>
#include <cstring>

#include "psyq/sound_driver.h"
#include "psyq/sound_driver_internal.h"
#include "psyq/spu_boot_data.h"
#include "runtime/base/bytes.h"
#include "runtime/base/file_write.h"
#include "runtime/base/text_convert.h"

namespace kv::psyq {

namespace {

using runtime::ByteSpan;

// Distance between the sound-RAM bases of slots 0 to 3, for example 0x42400 - 0x33000;
// snd_bank_space measures what is left against it.
constexpr std::uint32_t kSlotBankSize = 0xF400;
// Lies inside slot 0's region (0x33000 to 0x42400), so a bank loaded here costs slot 0 its valid
// flag.
constexpr std::uint32_t kSecondBankAddress = 0x34000;
// Ends an instrument table both in a source file and in the table area. relocate_instruments
// writes a fresh one after its copy, because find_in_slot stops there.
constexpr std::uint32_t kEndOfList = 0xFFFFFFFF;
constexpr std::uint32_t kUsedInstrument = 0xFFFFFFFE;  // an entry of a streamed-clip slot already taken
constexpr std::int32_t kMaxResident = 1 << 20;         // bound on the resident effect table's copy
constexpr int kMaxScriptWords = 256;                   // bound on script words one channel runs per frame
constexpr int kMaxImportEntries = 1024;                // bound on an effect file's entry list

// Slots 8 to 11 start on the stream buffers of voices 0 to 3 (0x70200 = base + 256 * 2). The
// import does not use these four, since a streamed clip's address follows from the voice it is
// given.
constexpr std::array<std::uint32_t, kBankSlotCount> kSlotRamBase = {
    0x33000, 0x42400, 0x51800, 0x60C00, 0x28000, 0x2D800, 0x1010, 0x12000, 0x70000, 0x70100, 0x70200, 0x70300};
// Where the sound-RAM region of each slot with a valid flag ends (slot 7's first area).
constexpr std::array<std::uint32_t, 8> kSlotRamEnd = {0x42400, 0x51800, 0x60C00, 0x70000,
                                                      0x2D800, 0x33000, 0x12000, 0x28000};
// Bank samples end where the stream buffers begin; past them lie the reverb work area and the wrap to the
// library's reserved start of sound RAM.
constexpr std::uint32_t kBankAreaEnd = kStreamBufferBase;

// Table-area bytes per slot: instruments, effect index, scripts, sequence table, sequence data.
struct SlotLayout {
  std::uint32_t instruments, index, scripts, seq_table, seq_data;
};
// 240 script bytes hold twenty 12-byte scripts, and 128 index bytes hold 64 halfword entries.
constexpr SlotLayout kLayoutMember = {160, 128, 240, 64, 416};
constexpr SlotLayout kLayoutShortClip = {64, 32, 48, 16, 240};
constexpr SlotLayout kLayoutBank = {1000, 32, 48, 16, 48};
constexpr SlotLayout kLayoutStreamClip = {40, 16, 24, 8, 32};

// Slots 0 to 3 have an effect map, 4 and 5 take voice clips loaded whole, 6 and 7 take instrument
// banks, and 8 upward take streamed clips.
constexpr SlotLayout layout_of(int slot) {
  if (slot < 4) return kLayoutMember;
  if (slot < 6) return kLayoutShortClip;
  if (slot < 8) return kLayoutBank;
  return kLayoutStreamClip;
}

// Worked out: 4 * 1008 + 2 * 400 + 2 * 1144 + 4 * 120 = 7600 bytes, which leaves 8 of the 7608
// spare.
constexpr std::uint32_t layout_total() {
  std::uint32_t total = 0;
  for (int s = 0; s < kBankSlotCount; ++s) {
    const SlotLayout l = layout_of(s);
    total += l.instruments + l.index + l.scripts + l.seq_table + l.seq_data;
  }
  return total;
}
// snd_setup_bank_slots hands out positions without a bounds check, so this assertion is what stops
// a larger layout from running off the table area.
static_assert(layout_total() <= kSoundTableAreaSize, "bank slot layout larger than the table area");

// Positions passed to these helpers count from the start of the whole table area, not from the
// start of a slot.
std::uint32_t tu32(const SoundDriver& d, std::uint32_t pos) { return snd_u32(d, SoundSource::kTables, pos); }
std::uint16_t tu16(const SoundDriver& d, std::uint32_t pos) { return snd_u16(d, SoundSource::kTables, pos); }
void put_u32(SoundDriver& d, std::uint32_t pos, std::uint32_t v) { runtime::store_u32le(d.tables, pos, v); }
void put_u16(SoundDriver& d, std::uint32_t pos, std::uint16_t v) { runtime::store_u16le(d.tables, pos, v); }

int index_capacity(const BankSlot& s) { return (s.index_end - s.index_start) / 2; }

// Returns the table-area offset of an effect record. 0 means an empty entry and is also the answer
// for an index out of range, so callers need one test for both. Offsets fit a signed halfword
// because the area is under 0x8000 bytes.
std::int16_t index_entry(const SoundDriver& d, const BankSlot& s, int i) {
  if (i < 0 || i >= index_capacity(s)) return 0;
  return static_cast<std::int16_t>(tu16(d, static_cast<std::uint32_t>(s.index_start + 2 * i)));
}

void set_index_entry(SoundDriver& d, const BankSlot& s, int i, std::int16_t v) {
  if (i < 0 || i >= index_capacity(s)) return;
  put_u16(d, static_cast<std::uint32_t>(s.index_start + 2 * i), static_cast<std::uint16_t>(v));
}

// Needs the start positions set by snd_setup_bank_slots. Samples in sound RAM stay as they are;
// the slot merely forgets them by moving its write positions back to the start.
void clear_slot_tables(SoundDriver& d, int slot) {
  BankSlot& s = d.slots[slot];
  s.instr_write = s.instr_start;
  s.script_write = s.script_start;
  s.seq_table_write = s.seq_table_start;
  s.seq_data_write = s.seq_data_start;
  s.ram_current = s.ram_base;
  // One end marker at the front empties the instrument area: searches stop there, so the stale
  // bytes behind it need no clearing.
  put_u32(d, static_cast<std::uint32_t>(s.instr_start), kEndOfList);
  // The index does need zeroing throughout, because the import looks for a zero entry to find a
  // free place.
  std::fill(d.tables.begin() + s.index_start, d.tables.begin() + s.index_end, 0);
  // Puts the map back to identity, so effect number n reads index entry n again.
  if (slot < 4)
    for (std::uint8_t n = 0; n < 20; ++n) d.effect_maps[slot][n] = n;
  if (slot < 8) d.slot_valid[slot] = 0;
}

// Copies an instrument table into the slot's instrument area, moving sample addresses to `ram`.
// Returns the bytes written before the end marker.
std::uint32_t relocate_instruments(SoundDriver& d, int slot, ByteSpan src, std::uint32_t ram) {
  // Copying starts at instr_write but does not move it. The caller adds the returned size when it
  // wants the next table appended, and otherwise the next copy replaces this one.
  BankSlot& s = d.slots[slot];
  std::uint32_t out = static_cast<std::uint32_t>(s.instr_write);
  const std::uint32_t end = static_cast<std::uint32_t>(s.instr_end);
  std::uint32_t in = 0;
  for (;;) {
    const auto id = runtime::load_u32le(src, in);
    if (!id || *id == kEndOfList) break;
    const auto word = runtime::load_u32le(src, in + 4);
    if (!word) break;
    // An entry is an id word, a word with the zone count in its top byte, and then the zones.
    // Three zones make 8 + 3 * kZoneSize bytes.
    const std::uint32_t count = *word >> 24;
    const std::uint32_t size = 8 + kZoneSize * count;
    // Checked before copying, so an entry cut off by the end of the source is dropped whole.
    if (!runtime::range_fits(src.size(), in, size)) break;
    // The extra 4 bytes keep room for the end marker behind the last entry that fits.
    if (out + size + 4 > end) {
      snd_report_once("sound-bank-size", "sound: instrument table larger than its slot; truncated");
      break;
    }
    std::memcpy(d.tables.data() + out, src.data() + in, size);
    for (std::uint32_t z = 0; z < count; ++z) {
      const std::uint32_t zone = out + 8 + kZoneSize * z;
      // The two words at +4 and +8 arrive relative to the start of the samples; adding `ram` makes
      // them sound-RAM addresses. This is done on the copy, so the source stays reusable.
      put_u32(d, zone + 4, tu32(d, zone + 4) + ram);
      put_u32(d, zone + 8, tu32(d, zone + 8) + ram);
    }
    out += size;
    in += size;
  }
  const std::uint32_t written = out - static_cast<std::uint32_t>(s.instr_write);
  // The marker is left out of the returned size, so an appended table starts on top of it and the
  // list stays unbroken.
  if (out + 4 <= end) put_u32(d, out, kEndOfList);
  return written;
}

// Samples larger than their slot run on into the regions of the next slots: every slot the write touches
// must be loaded again before it plays.
void invalidate_overwritten(SoundDriver& d, std::uint32_t start, std::uint32_t end) {
  // Half-open overlap test. A write from 0x51000 to 0x52000 clears slots 1 and 2, whose regions
  // meet at 0x51800, and leaves slots 0 and 3 alone.
  for (std::size_t slot = 0; slot < kSlotRamEnd.size(); ++slot)
    if (start < kSlotRamEnd[slot] && kSlotRamBase[slot] < end) d.slot_valid[slot] = 0;
}

// Walks the slot's entries and returns the table-area offset of the match, or -1. It compares the
// low 16 bits of the id. For slots 8 and up a search has a side effect: the entry found is used
// up.
std::int32_t find_in_slot(SoundDriver& d, int slot, std::uint16_t id) {
  const BankSlot& s = d.slots[slot];
  std::uint32_t pos = static_cast<std::uint32_t>(s.instr_start);
  const std::uint32_t end = static_cast<std::uint32_t>(s.instr_end);
  while (pos + 8 <= end) {
    const std::uint32_t entry_id = tu32(d, pos);
    if (entry_id == kEndOfList) return -1;
    const std::uint32_t count = tu32(d, pos + 4) >> 24;
    if (entry_id != kUsedInstrument && (entry_id & 0xFFFF) == id) {
      // Replaces the id word alone. The count and zones stay, so the returned offset is still good
      // and later walks can step over the entry, but the same id is not found here twice.
      if (slot >= 8) put_u32(d, pos, kUsedInstrument);
      return static_cast<std::int32_t>(pos);
    }
    pos += 8 + kZoneSize * count;
  }
  return -1;
}

}  // namespace

// ---- Bank slots ----

void snd_setup_bank_slots(SoundDriver& d) {
  // Areas are laid end to end with one running position: slot 1 starts at 1008, slot 4 at 4032,
  // slot 6 at 4832 and slot 8 at 7120.
  std::int32_t pos = 0;
  for (int slot = 0; slot < kBankSlotCount; ++slot) {
    const SlotLayout l = layout_of(slot);
    BankSlot& s = d.slots[slot];
    s = BankSlot{};
    s.has_map = slot < 4;
    s.ram_base = s.ram_current = kSlotRamBase[slot];
    s.instr_start = s.instr_write = pos;
    // The chained assignment advances `pos` first, so an area's end is also the start of the next
    // one.
    s.instr_end = pos += static_cast<std::int32_t>(l.instruments);
    s.index_start = pos;
    s.index_end = pos += static_cast<std::int32_t>(l.index);
    s.script_start = s.script_write = pos;
    s.script_end = pos += static_cast<std::int32_t>(l.scripts);
    s.seq_table_start = s.seq_table_write = pos;
    s.seq_table_end = pos += static_cast<std::int32_t>(l.seq_table);
    s.seq_data_start = s.seq_data_write = pos;
    s.seq_data_end = pos += static_cast<std::int32_t>(l.seq_data);
    // Must come after the starts are set, since it writes the end marker and clears the index at
    // those positions.
    clear_slot_tables(d, slot);
  }
}

// The first slot in the search order that has the id wins. The order is one of two boot tables
// picked by clip_alternation, so the clip used last can change which slot answers. Without boot
// data the slots are tried from 11 down to 0.
std::int32_t snd_find_instrument(SoundDriver& d, std::uint16_t id) {
  const std::uint32_t order_address = d.clip_alternation ? kBootSearchOrderSet : kBootSearchOrderClear;
  const std::uint8_t* order = boot_data_ptr(order_address, 12);
  for (int i = 0; i < kBankSlotCount; ++i) {
    const int slot = order != nullptr ? order[i] : kBankSlotCount - 1 - i;
    // A table byte that names no slot is passed over instead of indexing past the slot array.
    if (slot >= kBankSlotCount) continue;
    const std::int32_t entry = find_in_slot(d, slot, id);
    if (entry >= 0) return entry;
  }
  return -1;
}

// Replaces the slot's instruments rather than adding to them. The file holds its total size at 0,
// the header size at 4, the slot byte at 7, the instrument table from 12 and the samples from the
// header size on.
void snd_load_bank(SoundDriver& d, std::span<const std::uint8_t> file, bool notify) {
  if (notify) snd_report_once("sound-notify", "sound: bank transfer notification objects are not supported");
  // Held to the real file size, so a short file cannot make the transfer read past its end.
  const std::uint32_t total =
      std::min<std::uint32_t>(runtime::load_u32le(file, 0).value_or(0), static_cast<std::uint32_t>(file.size()));
  const std::uint32_t header = runtime::load_u16le(file, 4).value_or(0);
  const std::uint8_t slot_byte = runtime::load_u8(file, 7).value_or(0);
  const std::uint32_t samples = total > header ? total - header : 0;
  snd_trace_printf("tick %d load bank size=%x slot=%d\n", static_cast<int>(d.tick_count), samples, slot_byte + 6);
  // With samples present the header is shorter than the file, and at 12 or more the subtraction in
  // the subspan below cannot wrap.
  if (samples == 0 || header < 12) return;
  // Slot bytes 0 and 1 choose slots 6 and 7 at their own base. Larger values also use slot 7's
  // tables, but put the samples at the second address.
  int slot = 7;
  std::uint32_t address = kSecondBankAddress;
  if (slot_byte <= 1) {
    slot = 6 + slot_byte;
    address = d.slots[slot].ram_base;
    if (slot == 6) d.slot_valid[6] = 0;
  }
  BankSlot& s = d.slots[slot];
  // Starts over at the front of the area, because relocate_instruments copies to the current write
  // position.
  s.instr_write = s.instr_start;
  relocate_instruments(d, slot, file.subspan(12, header - 12), address);
  const std::uint32_t end = address + samples;
  // The limits are the bases of the later slots. A bank of 0x18000 bytes at 0x12000 ends at
  // 0x2A000, past 0x28000 and short of 0x2D800, so slot 4's flag is the one cleared.
  if (end > 0x28000) d.slot_valid[4] = 0;
  if (end > 0x2D800) d.slot_valid[5] = 0;
  if (end > 0x33000) d.slot_valid[0] = 0;
  if (end > 0x42400) d.slot_valid[1] = 0;
  if (end > 0x51800) d.slot_valid[2] = 0;
  if (end > 0x60C00) d.slot_valid[3] = 0;
  spu_set_transfer_start(address);
  // Set before the write because the transfer callback clears it; setting it afterwards could undo
  // a completion that had already come in.
  d.bank_transfer_pending = true;
  spu_write(file.data() + header, samples);
}

void snd_reset_bank(SoundDriver& d, int slot) {
  if (slot < 0 || slot >= kBankSlotCount) return;
  clear_slot_tables(d, slot);
}

// With 0x3400 bytes used the answer is 0xC000. It turns negative when kept imports have run on
// past the slot's share.
std::int32_t snd_bank_space(const SoundDriver& d, int slot) {
  if (slot < 0 || slot >= kBankSlotCount) return 0;
  const BankSlot& s = d.slots[slot];
  return static_cast<std::int32_t>(kSlotBankSize) - static_cast<std::int32_t>(s.ram_current - s.ram_base);
}

void snd_copy_bank_index(SoundDriver& d, int slot, int to, int from) {
  // Indexes beyond the 20-entry map (copy markers can name up to 0x34) read 0 and are not written.
  if (slot < 0 || slot >= 4 || to < 0 || to >= 20) return;
  // From here on effect number `to` plays whatever `from` plays; the index and scripts are not
  // copied.
  d.effect_maps[slot][to] = (from >= 0 && from < 20) ? d.effect_maps[slot][from] : 0;
}

std::uint8_t snd_bank_flag(const SoundDriver& d, int slot) { return (slot >= 0 && slot < 8) ? d.slot_valid[slot] : 0; }

// Loads, imports and resets in this file only clear the flag, so the caller raises it through
// here.
void snd_set_bank_flag(SoundDriver& d, int slot, std::uint8_t value) {
  if (slot >= 0 && slot < 8) d.slot_valid[slot] = value;
}

// ---- Effect imports ----

namespace {

// Imports the effects of an effect file into a slot; returns the stream voice for slots 8-11 (-1 otherwise).
int import_effects(SoundDriver& d, ByteSpan file, int slot, int first, bool keep) {
  BankSlot& s = d.slots[slot];
  // Refuses a slot that already holds more than ten 12-byte scripts: 120 bytes still pass, 132 do
  // not. Kept rows build up towards this limit.
  if (slot < 4 && s.script_write - s.script_start > 120) return -1;
  // Word 0 is the offset of the sample header, whose first word is its total size and whose
  // halfword at +4 is the distance to the samples. Without a full 12-byte header nothing is
  // imported.
  const std::uint32_t hdr = runtime::load_u32le(file, 0).value_or(0);
  if (!runtime::range_fits(file.size(), hdr, 12)) return -1;
  const std::uint32_t h_total = runtime::load_u32le(file, hdr).value_or(0);
  const std::uint32_t h_samples = static_cast<std::uint16_t>(runtime::load_s16le(file, hdr + 4).value_or(0));

  // Remembered so that an import that is not kept can hand its space back at the end.
  const std::int32_t saved_script = s.script_write, saved_table = s.seq_table_write, saved_data = s.seq_data_write;
  std::vector<std::int16_t> list;
  for (int j = 0; j < kMaxImportEntries; ++j) {
    const auto e = runtime::load_s16le(file, 4 + 2 * static_cast<std::size_t>(j));
    if (!e || *e == -0x8000) break;
    list.push_back(*e);
  }
  auto truncated = [] {
    snd_report_once("sound-import-size", "sound: imported effects larger than their slot; truncated");
  };
  // A positive entry is the offset of an effect record, a negative one refers to another list
  // entry, and 0 defines nothing but still uses up a number.
  for (std::size_t j = 0; j < list.size(); ++j) {
    const int n = first + static_cast<int>(j);
    const std::int16_t e = list[j];
    if (e > 0) {
      const std::uint32_t off = static_cast<std::uint16_t>(e);
      const auto length = runtime::load_u32le(file, off + 4);
      const auto word = runtime::load_u32le(file, off + 8);
      if (!length || !word || *length < 8 || !runtime::range_fits(file.size(), off + 12, *length - 8)) continue;
      // The length counts its own word and the header word after it. A length of 40 leaves 32
      // sequence bytes, starting at off + 12.
      const std::uint32_t bytes = *length - 8;
      // Searches upward from the wanted number for a free entry, so effects imported earlier are
      // not overwritten.
      int idx = std::max(n, 0);
      while (idx < index_capacity(s) && index_entry(d, s, idx) != 0) ++idx;
      // Script, sequence table, sequence data and index are tested together before anything is
      // written, so a full area cannot leave half an effect behind. Effects already imported stay.
      if (s.script_write + 12 > s.script_end || s.seq_table_write + 2 > s.seq_table_end ||
          s.seq_data_write + static_cast<std::int32_t>(bytes) > s.seq_data_end || idx >= index_capacity(s)) {
        truncated();
        break;
      }
      // Number of the sequence within this slot. With 4 table bytes in use it is 2, and the script
      // word below becomes 0x03000002.
      const std::uint32_t seq_number = static_cast<std::uint32_t>(s.seq_table_write - s.seq_table_start) / 2;
      const std::uint32_t script = static_cast<std::uint32_t>(s.script_write);
      // Builds the smallest script run_script can play: the header word, a start word for the
      // sequence, and an end word that holds the channel until the track stops.
      put_u32(d, script, *word);
      put_u32(d, script + 4, 0x03000000u | seq_number);
      put_u32(d, script + 8, 0);
      s.script_write += 12;
      set_index_entry(d, s, idx, static_cast<std::int16_t>(script));
      // Stored relative to the slot's sequence data; start_effect_track adds seq_data_start again.
      put_u16(d, static_cast<std::uint32_t>(s.seq_table_write),
              static_cast<std::uint16_t>(s.seq_data_write - s.seq_data_start));
      s.seq_table_write += 2;
      std::memcpy(d.tables.data() + s.seq_data_write, file.data() + off + 12, bytes);
      s.seq_data_write += static_cast<std::int32_t>(bytes);
    } else if (e < 0) {
      // A back reference: follow chains of references (bounded) to the entry that holds the effect.
      int k = -e;
      // The step bound matters for references in a circle: entry 3 naming 5 and entry 5 naming 3
      // would otherwise loop for good.
      for (int steps = 0; steps < 64 && k >= 0 && static_cast<std::size_t>(k) < list.size() && list[k] < 0; ++steps)
        k = -list[k];
      set_index_entry(d, s, static_cast<int>(j), index_entry(d, s, k));
    }
    // Also undoes an earlier snd_copy_bank_index for this number.
    if (slot < 4 && n >= 0 && n < 20) d.effect_maps[slot][n] = static_cast<std::uint8_t>(n);
  }

  int stream_voice = -1;
  const std::uint32_t sample_begin = hdr + h_samples;
  // Added in 64 bits, so a huge total in the file cannot wrap to a small end; the file size then
  // caps it.
  const std::uint32_t sample_end = std::min<std::uint64_t>(static_cast<std::uint64_t>(hdr) + h_total, file.size());
  // The instrument table lies between the 12-byte header and the samples. An empty span makes the
  // relocation write just an end marker.
  const ByteSpan instruments = h_samples > 12 && runtime::range_fits(file.size(), hdr + 12, h_samples - 12)
                                   ? file.subspan(hdr + 12, h_samples - 12)
                                   : ByteSpan{};
  if (slot <= 7) {
    const std::uint32_t written = relocate_instruments(d, slot, instruments, s.ram_current);
    spu_set_transfer_start(s.ram_current);
    // The flag drops before the slot's samples change.
    d.slot_valid[slot] = 0;
    d.bank_transfer_pending = true;
    std::uint32_t samples = sample_end > sample_begin ? sample_end - sample_begin : 0;
    const std::uint32_t start = (s.ram_current + 7) & ~7u;  // the transfer starts on an 8-byte boundary
    // A start of 0x6F000 leaves 0x1000 bytes before the stream buffers, and a start at or past
    // them leaves none.
    const std::uint32_t room = start < kBankAreaEnd ? kBankAreaEnd - start : 0;
    if (samples > room) {
      snd_report_once("sound-sample-area", "sound: effect samples run past the bank area; truncated");
      samples = room;
    }
    if (samples > 0) {
      invalidate_overwritten(d, start, start + samples);
      spu_write(file.data() + sample_begin, samples);
    } else {
      // No transfer was started, so no callback would come to clear the flag, and clips would be
      // put off with nothing to end the wait.
      d.bank_transfer_pending = false;
    }
    // A kept import moves the write positions on, so the next one lands behind it. Otherwise they
    // go back and the next import reuses the same space. The index entries set above are not
    // rolled back, so the effects can be played meanwhile.
    if (keep) {
      s.instr_write += static_cast<std::int32_t>(written);
      s.ram_current += samples;
    } else {
      s.script_write = saved_script;
      s.seq_table_write = saved_table;
      s.seq_data_write = saved_data;
    }
  } else {
    // A streamed clip reserves its voice now, because the zone addresses must point into that
    // voice's own buffer: voice 3 gives 0x70300. With no voice free the instruments stay untouched
    // and -1 is returned.
    stream_voice = snd_queue_pop(d);
    if (stream_voice >= 0) {
      s.instr_write = s.instr_start;
      relocate_instruments(d, slot, instruments,
                           kStreamBufferBase + static_cast<std::uint32_t>(kStreamSize) * stream_voice);
    }
    s.script_write = saved_script;
    s.seq_table_write = saved_table;
    s.seq_data_write = saved_data;
  }
  return stream_voice;
}

}  // namespace

// Slots above 3 are emptied first. Slots 0 to 3 lose just their index entries from 10 up, so the
// first ten survive, and the import gives its space back when done.
void snd_load_effect_bank(SoundDriver& d, std::span<const std::uint8_t> file, bool notify, int slot, int first) {
  if (slot < 0 || slot >= kBankSlotCount) return;
  if (notify) snd_report_once("sound-notify", "sound: bank transfer notification objects are not supported");
  if (slot > 3) {
    clear_slot_tables(d, slot);
  } else {
    for (int i = 10; i < index_capacity(d.slots[slot]); ++i) set_index_entry(d, d.slots[slot], i, 0);
  }
  import_effects(d, file, slot, first, false);
}

// Clears nothing and keeps what it adds, so repeated calls fill the slot row by row.
void snd_load_effect_row(SoundDriver& d, std::span<const std::uint8_t> file, bool notify, int slot, int first) {
  if (slot < 0 || slot >= kBankSlotCount) return;
  if (notify) snd_report_once("sound-notify", "sound: bank transfer notification objects are not supported");
  import_effects(d, file, slot, first, true);
}

// The bytes are copied, so the caller may release `blob` after the call.
void snd_install_sequences(SoundDriver& d, std::span<const std::uint8_t> blob) {
  const std::uint32_t index = runtime::load_u32le(blob, 0).value_or(0);
  std::uint64_t extent = std::min<std::uint64_t>(blob.size(), 8);
  std::uint64_t limit = blob.size();
  // The index runs up to the first effect record; every record's script ends at its first end word.
  for (std::uint64_t k = 0; index + 2 * k + 2 <= limit && k < 0x8000; ++k) {
    const std::int16_t entry = runtime::load_s16le(blob, index + 2 * k).value_or(0);
    extent = std::max<std::uint64_t>(extent, index + 2 * k + 2);
    if (entry <= 0) continue;
    const std::uint64_t record = index + static_cast<std::uint64_t>(entry);
    if (record > index) limit = std::min(limit, record);
    std::uint64_t pos = record + 4;
    for (int w = 0; w < kMaxScriptWords && pos + 4 <= blob.size(); ++w, pos += 4) {
      if (runtime::load_u32le(blob, pos).value_or(0) < 0x1000000) {
        pos += 4;
        break;
      }
    }
    extent = std::max(extent, std::min<std::uint64_t>(pos, blob.size()));
  }
  // Sequences live between the table and the scripts; keep the whole blob when it is within the bound.
  extent = std::max<std::uint64_t>(extent, std::min<std::uint64_t>(blob.size(), kMaxResident));
  d.resident.assign(blob.begin(),
                    blob.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(extent, kMaxResident)));
  d.resident_index = index;
}

// ---- Channels ----

namespace {

// Channel numbers are 1-based outside this file because 0 stands for no channel; 0 and other
// values out of range give null.
EffectChannel* channel_at(SoundDriver& d, int channel) {
  if (channel < 1 || channel > kEffectChannelCount) return nullptr;
  return &d.channels[channel - 1];
}

// Effect tracks are numbers 24 to 31. The idle value 0 falls below that range, so a channel
// without a track gives null here.
SoundTrack* effect_track(SoundDriver& d, EffectChannel& c) {
  if (c.effect_track < kSoundMusicTracks || c.effect_track >= kSoundTrackCount) return nullptr;
  return &d.tracks[c.effect_track];
}

int last_free(const SoundDriver& d) {
  for (int i = kEffectChannelCount - 1; i >= 0; --i)
    if (!d.channels[i].busy) return i;
  return -1;
}

// A larger priority number means less important. On a tie the lowest index wins: priorities 5, 9,
// 9 pick index 1.
int busiest_least_important(const SoundDriver& d) {
  int best = -1;
  for (int i = 0; i < kEffectChannelCount; ++i) {
    if (!d.channels[i].busy) continue;
    if (best < 0 || d.channels[i].priority > d.channels[best].priority) best = i;
  }
  return best;
}

int channel_of_kind(const SoundDriver& d, int kind) {
  for (int i = 0; i < kEffectChannelCount; ++i)
    if (d.channels[i].busy && d.channels[i].kind == kind) return i;
  return -1;
}

// Cannot come back empty-handed: when no channel is free they are all busy, and one of those is
// chosen.
int free_or_busiest(const SoundDriver& d) {
  const int f = last_free(d);
  return f >= 0 ? f : busiest_least_important(d);
}

// Returns the channel index (0-based) or -1; `clip_slot` is set for clip kinds.
int alloc_channel(SoundDriver& d, int kind, std::uint32_t header, std::uint8_t& clip_slot) {
  // The header word packs priority, group and a 16-bit number: 0x14020105 is priority 20, group 2,
  // number 0x0105. Group 0 means no group, and a new sound takes over the busy channel of its own
  // group.
  const int priority = static_cast<int>(header >> 24);
  const int group = static_cast<int>((header >> 16) & 0xFF);
  int same = -1;
  if (group != 0)
    for (int i = 0; i < kEffectChannelCount; ++i)
      if (d.channels[i].busy && d.channels[i].group == group) same = i;
  clip_slot = 255;

  // Kinds 0x6F and 0x70 are not effect sources. snd_play_clip passes them for a clip loaded whole
  // and for a streamed one.
  if (kind == 0x6F) {
    // The channels that hold the two clip slots, as found before anything is released.
    const int holder[2] = {channel_of_kind(d, 5), channel_of_kind(d, 6)};
    const int held_priority[2] = {holder[0] >= 0 ? d.channels[holder[0]].priority : 0,
                                  holder[1] >= 0 ? d.channels[holder[1]].priority : 0};
    auto usable = [&](int s) { return holder[s] < 0 && d.clip_lock[s] == 0; };
    // clip_alternation is set when slot 1 was taken last, so the slot not used last is tried
    // first.
    const int order[2] = {d.clip_alternation ? 0 : 1, d.clip_alternation ? 1 : 0};
    int free_slot = -1;
    for (int s : order)
      if (free_slot < 0 && usable(s)) free_slot = s;
    if (same >= 0) {
      // The running sound wins when its number is smaller: 5 against a new 8 refuses the clip,
      // while an equal 5 is replaced.
      if (d.channels[same].priority < priority) return -1;
      snd_release_channel(d, same + 1);
      if (free_slot >= 0) {
        // The same-group channel is taken; the clip goes into the free slot.
        d.clip_alternation = free_slot == 1;
        clip_slot = static_cast<std::uint8_t>(free_slot);
        return same;
      }
    }
    if (free_slot >= 0) {
      d.clip_alternation = free_slot == 1;
      clip_slot = static_cast<std::uint8_t>(free_slot);
      const int ch = free_or_busiest(d);
      if (ch >= 0) snd_release_channel(d, ch + 1);
      return ch;
    }
    if (d.clip_lock[0] && d.clip_lock[1]) return -1;
    const int p0 = held_priority[0], p1 = held_priority[1];
    int s;
    // Both slots are held or locked here. A lock rules its slot out; otherwise the less important
    // holder gives way, so priorities 8 and 5 pick slot 0. A tie goes to the slot not used last.
    if (d.clip_lock[1] || (!d.clip_lock[0] && p1 < p0)) {
      s = 0;
    } else if (d.clip_lock[0] || p0 < p1) {
      s = 1;
    } else {
      s = d.clip_alternation ? 0 : 1;
    }
    const int ch = holder[s];
    if (ch < 0) return -1;
    // Uses the priority noted before any release, since the holder may be the same-group channel
    // that was just reset above.
    if (held_priority[s] < priority) return -1;
    d.clip_alternation = s == 1;
    clip_slot = static_cast<std::uint8_t>(s);
    snd_release_channel(d, ch + 1);
    return ch;
  }

  if (same >= 0) {
    if (d.channels[same].priority < priority) return -1;
    if (kind == 0x70) {
      // Streamed clips take turns between table slots 8 and 9 as the counter's low bit flips.
      clip_slot = static_cast<std::uint8_t>(d.stream_clip_counter++ & 1);
      // Puts off the stop of the replaced stream. advance_streams honours stop requests when this
      // reaches 0, either after 100 housekeeping calls or soon after the new stream starts, which
      // cuts it to 1.
      d.hold_counter = 100;
      // Read before the release, which resets the channel. A voice that was reserved at import but
      // never started must be put back in the queue here, or it would be lost.
      const int sv = d.channels[same].stream_voice;
      snd_release_channel(d, same + 1);
      if (sv >= 0 && !d.voices[sv].active) snd_queue_push(d, sv);
    } else {
      snd_release_channel(d, same + 1);
    }
    return same;
  }
  if (kind == 0x70) clip_slot = static_cast<std::uint8_t>(d.stream_clip_counter++ & 1);
  const int ch = free_or_busiest(d);
  if (ch >= 0) snd_release_channel(d, ch + 1);
  return ch;
}

// The top byte of the id picks the source: 0 is the resident table, k is bank slot k - 1. Kinds 1
// to 4 go through the effect map, so 0x01000003 reads slot 0's map entry 3 and then the index.
bool resolve_effect(const SoundDriver& d, std::uint32_t id, SoundSource& src, std::uint32_t& record) {
  const std::uint32_t kind = id >> 24;
  const std::uint32_t number = id & 0xFFFFFF;
  if (kind == 0) {
    if (d.resident.empty() || number > 0x7FFF) return false;
    const std::uint32_t at = d.resident_index + 2 * number;
    if (!snd_fits(d, SoundSource::kResident, at, 2)) return false;
    const std::int16_t entry = static_cast<std::int16_t>(snd_u16(d, SoundSource::kResident, at));
    if (entry == 0) return false;
    src = SoundSource::kResident;
    // The entry is signed and relative to the index, so a record may also lie before it; the fit
    // check turns away a position outside the table.
    record = d.resident_index + static_cast<std::uint32_t>(static_cast<std::int32_t>(entry));
    return snd_fits(d, src, record, 4);
  }
  const int slot = static_cast<int>(kind) - 1;
  if (slot >= kBankSlotCount) return false;
  int idx = static_cast<int>(number);
  if (kind <= 4) {
    if (number >= 20) return false;
    idx = d.effect_maps[slot][number];
  }
  const std::int16_t entry = index_entry(d, d.slots[slot], idx);
  if (entry <= 0) return false;
  src = SoundSource::kTables;
  record = static_cast<std::uint32_t>(entry);
  return snd_fits(d, src, record, 4);
}

// Expects a channel just reset by free_channel, as the remaining fields are left alone. A wait of
// 0 makes the script start at the next effect frame.
void setup_channel(EffectChannel& c, std::uint32_t header, std::uint32_t id, SoundSource src, std::uint32_t record) {
  c.busy = true;
  c.priority = static_cast<std::uint8_t>(header >> 24);
  c.group = static_cast<std::uint8_t>(header >> 16);
  c.sound_id = id;
  c.sequence_index = static_cast<std::int16_t>(header & 0xFFFF);
  c.wait = 0;
  c.start_volume = 127;
  c.fade_volume = 127;
  c.script_source = src;
  c.script = record + 4;
}

// Handles script word 3. When tracks 24 to 31 are all active nothing starts, and a script with
// just this one sequence then frees its channel at the end word.
void start_effect_track(SoundDriver& d, EffectChannel& c, std::uint32_t word) {
  int ti = -1;
  for (int t = kSoundMusicTracks; t < kSoundTrackCount; ++t)
    if (!d.tracks[t].active) {
      ti = t;
      break;
    }
  if (ti < 0) return;
  SoundTrack& t = d.tracks[ti];
  snd_clear_track(t);
  t.flags = kTrackStopAtEnd;
  t.active = 1;
  t.wait = 2;
  // The volume word is split: 0x7F40 gives volume[3] 127 from the high byte and pan 64 from the
  // low byte, while volume[2] becomes 0x40 | 0x7F = 127.
  t.volume = {127, 127, static_cast<std::uint8_t>((c.volume_word & 0xFF) | 0x7F),
              static_cast<std::uint8_t>((static_cast<std::uint16_t>(c.volume_word) >> 8) & 0xFF)};
  t.pan = static_cast<std::uint8_t>(c.volume_word & 0xFF);
  // The argument called pan in snd_play_sfx ends up here, as the track's transpose.
  t.transpose = static_cast<std::int8_t>(c.pan_byte);
  t.vv_delay = 0x30;
  t.vv_depth = 0x14;
  t.vv_speed = 0x04;
  t.vv_pan = 64;
  t.priority = 10;
  t.start_value = 0x4030;
  t.start_byte = 4;
  const std::uint32_t entry = word & 0xFFFF;
  if (c.kind == 0) {
    t.source = SoundSource::kResident;
    // Table and positions both count from offset 4: sequence 3 is read at offset 10, and a value
    // of 0x200 gives position 0x204.
    t.pos = 4 + snd_u16(d, SoundSource::kResident, 4 + 2 * entry);
  } else {
    const int slot = c.kind - 1;
    if (slot >= kBankSlotCount) {
      // The track was claimed above, so it has to be given back.
      t.active = 0;
      return;
    }
    const BankSlot& s = d.slots[slot];
    t.source = SoundSource::kTables;
    const std::uint32_t at = static_cast<std::uint32_t>(s.seq_table_start) + 2 * entry;
    t.pos = at + 2 <= static_cast<std::uint32_t>(s.seq_table_end)
                ? static_cast<std::uint32_t>(s.seq_data_start) + tu16(d, at)
                : static_cast<std::uint32_t>(s.seq_data_end);
  }
  c.effect_track = static_cast<std::uint8_t>(ti);
  if (!c.external.empty()) {
    // The clip streams through the voice it took at import, so the track plays on that voice.
    t.flags |= kTrackExternal | kTrackFixedVoice;
    t.external = c.external;
    // Without a reserved voice the clip slot number serves as the voice number.
    t.fixed_voice = static_cast<std::uint8_t>(c.stream_voice >= 0 ? c.stream_voice : c.clip_slot);
    t.clip_size = c.clip_size;
  }
}

// Resets the record alone. Stopping the track and its voices is snd_release_channel's work and has
// to happen first, while effect_track is still known.
void free_channel(EffectChannel& c) { c = EffectChannel{}; }

// Runs words until one makes the channel wait or frees it; snd_effect_frame calls it when the wait
// has reached 0.
void run_script(SoundDriver& d, EffectChannel& c) {
  for (int guard = 0; guard < kMaxScriptWords; ++guard) {
    if (!snd_fits(d, c.script_source, c.script, 4)) {
      free_channel(c);
      return;
    }
    const std::uint32_t word = snd_u32(d, c.script_source, c.script);
    // Looked up for every word, because a start word changes the channel's track.
    SoundTrack* t = effect_track(d, c);
    const std::uint32_t op = word >> 24;
    // End word. The position does not move, so with a wait of 1 the same word is tested again next
    // frame until the track has stopped.
    if (word < 0x1000000) {
      if (t != nullptr && t->active) {
        c.wait = 1;
      } else {
        free_channel(c);
      }
      return;
    }
    if (op == 1) {
      c.script += 4;
      // 0x01000010 resumes the script 16 frames later. A count of 0 goes straight on to the next
      // word.
      c.wait = static_cast<std::int16_t>(word & 0xFFFF);
      if (c.wait != 0) return;
    } else if (op == 2) {
      // Like the end word this waits for the track, but the script then carries on.
      if (t != nullptr && t->active) {
        c.wait = 1;
        return;
      }
      c.script += 4;
    } else if (op == 3) {
      c.script += 4;
      start_effect_track(d, c, word);
    } else {
      snd_report_once("sound-effect-op", "sound: unknown effect script word; effect stopped");
      free_channel(c);
      return;
    }
  }
  free_channel(c);  // a script without an end or a wait within the bound
}

void stop_channel_and_track(SoundDriver& d, int index) { snd_release_channel(d, index + 1); }

}  // namespace

// Sets the channel up and returns its number, 1 to 8, or 0 when the effect is missing or
// outranked. Nothing sounds yet: the track starts when snd_effect_frame next runs the script.
int snd_play_sfx(SoundDriver& d, std::uint32_t id, int pan, int volume) {
  SoundSource src = SoundSource::kNone;
  std::uint32_t record = 0;
  if (!resolve_effect(d, id, src, record)) return 0;
  const std::uint32_t header = snd_u32(d, src, record);
  std::uint8_t clip_slot = 255;
  const int ch = alloc_channel(d, static_cast<int>(id >> 24), header, clip_slot);
  if (ch < 0) return 0;
  EffectChannel& c = d.channels[ch];
  free_channel(c);
  setup_channel(c, header, id, src, record);
  c.volume_word = static_cast<std::int16_t>(volume);
  c.pan_byte = static_cast<std::uint8_t>(pan);
  c.kind = static_cast<std::uint8_t>(id >> 24);
  c.clip_slot = clip_slot;
  return ch + 1;
}

void snd_release_channel(SoundDriver& d, int channel) {
  EffectChannel* c = channel_at(d, channel);
  if (c == nullptr || !c->busy) return;
  // Keeps the counter handler from ticking on a half-released track. The flag is simply cleared at
  // the end, so a caller's own suspension does not outlast this call.
  d.tick_suspended = true;
  if (SoundTrack* t = effect_track(d, *c)) {
    t->active = 0;
    const std::uint32_t mask = snd_release_track_voices(d, c->effect_track);
    if (!c->external.empty()) {
      // Streamed voices are not keyed off here. The request waits for advance_streams, which ends
      // the stream at a buffer step.
      d.stream_stop_mask |= mask;
    } else if (mask != 0) {
      spu_set_key(0, mask);
    }
  }
  // Comes last, because the steps above still need the track number and the external sample.
  free_channel(*c);
  d.tick_suspended = false;
}

// Stores the values for snd_effect_frame to apply once the channel has a track. Call it after
// snd_play_sfx, which resets the channel and would wipe them.
void snd_start_channel(SoundDriver& d, int channel, int volume, int pan, int pitch_scale, int invert) {
  EffectChannel* c = channel_at(d, channel);
  if (c == nullptr) return;
  c->start_volume = static_cast<std::uint8_t>(volume);
  c->start_pan = static_cast<std::uint8_t>(pan);
  c->pitch_scale = static_cast<std::int16_t>(pitch_scale);
  c->invert_left = static_cast<std::uint8_t>(invert);
  c->start_flag = 1;
}

// The divisor is two short of the time from 3 up: 10 gives kFadeFull / 8, while 2 gives kFadeFull
// / 2. Zero or less fades in one full step.
void snd_fade_out_effects(SoundDriver& d, int time) {
  d.fx_fade_step =
      static_cast<std::int16_t>(time >= 3 ? kFadeFull / (time - 2) : (time > 0 ? kFadeFull / time : kFadeFull));
  d.req_fx_fade_out = 1;
}

// A voice clip is set up with id 0, so 0 does not prove the channel idle.
std::uint32_t snd_channel_sound(const SoundDriver& d, int channel) {
  if (channel < 1 || channel > kEffectChannelCount) return 0;
  const EffectChannel& c = d.channels[channel - 1];
  return c.busy ? c.sound_id : 0;
}

std::uint16_t snd_channel_heard(const SoundDriver& d, int channel) {
  if (channel < 1 || channel > kEffectChannelCount) return 0;
  const EffectChannel& c = d.channels[channel - 1];
  return c.busy ? static_cast<std::uint16_t>(c.sequence_index) : 0;
}

// Starts again from full volume even when a fade is under way. The delay runs down first, and the
// channel is released when the fade reaches 0.
void snd_channel_fade(SoundDriver& d, int channel, int time, int delay) {
  EffectChannel* c = channel_at(d, channel);
  if (c == nullptr) return;
  c->fade_step = static_cast<std::int16_t>(time > 0 ? kFadeFull / time : kFadeFull);
  c->fade_state = 255;
  c->fade_accumulator = 0;
  c->fade_volume = 127;
  c->fade_target = 0;
  c->fade_delay = static_cast<std::int16_t>(std::max(delay, 0));
}

namespace {
void pitch_ramp(SoundDriver& d, int channel, int time, int full) {
  EffectChannel* c = channel_at(d, channel);
  if (c == nullptr) return;
  // Scales by about 16/15 and rounds down, in 64 bits to avoid overflow: a time of 60 gives 63.
  const int n = static_cast<int>((static_cast<std::int64_t>(std::max(time, 0)) * 69905) >> 16);
  if (n >= 1) {
    // The ramp takes 2n steps of full / n, so it covers about twice `full`. With n = 63, upward is
    // 126 steps of 130 and ends at 24572; downward is 126 steps of -65 and ends at 2.
    c->ramp_count = static_cast<std::int16_t>(std::min(2 * n, 0x7FFF));
    c->ramp_step = static_cast<std::int16_t>(full / n);
  } else {
    // A time too short to divide still makes two steps, so it covers the same distance.
    c->ramp_count = 2;
    c->ramp_step = static_cast<std::int16_t>(full);
  }
  c->ramp_value = 8192;
}
}  // namespace

void snd_channel_pitch_up(SoundDriver& d, int channel, int time) { pitch_ramp(d, channel, time, 8192); }
void snd_channel_pitch_down(SoundDriver& d, int channel, int time) { pitch_ramp(d, channel, time, -4096); }

// Mutes the channel's track through volume[3]. When the count runs out snd_effect_frame sets 127,
// not the value from before.
void snd_channel_set_value(SoundDriver& d, int channel, int frames) {
  EffectChannel* c = channel_at(d, channel);
  if (c == nullptr) return;
  c->mute_countdown = static_cast<std::int16_t>(std::clamp(frames, 0, 0x7FFF));
  if (SoundTrack* t = effect_track(d, *c)) {
    t->volume[3] = 0;
    t->update |= kUpdVolume;
  }
}

void snd_effect_frame(SoundDriver& d) {
  for (int i = 0; i < kEffectChannelCount; ++i) {
    EffectChannel& c = d.channels[i];
    if (!c.busy) continue;
    if (c.wait > 0) --c.wait;
    if (c.wait == 0) run_script(d, c);
    // The script may have freed the channel, and the steps below must not work on a reset record.
    if (!c.busy) continue;
    // Counters and fades run whether or not the channel has an effect track; only a track is changed.
    SoundTrack* t = effect_track(d, c);
    // Comes after the script so that a track started in this frame gets its values at once.
    // Without a track the flag stays set for a later frame.
    if (c.start_flag && t != nullptr) {
      t->volume[2] = c.start_volume;
      t->pan = c.start_pan;
      t->pitch_scale = c.pitch_scale;
      t->flags = c.invert_left ? (t->flags | kTrackInvertLeft) : (t->flags & ~kTrackInvertLeft);
      // 0x33 is pitch, volume, pan and voice pan together.
      t->update |= 0x33;
      c.start_flag = 0;
    }
    if (c.mute_countdown > 0) {
      const bool muted = --c.mute_countdown > 0;
      if (t != nullptr) {
        t->volume[3] = muted ? 0 : 127;
        t->update |= kUpdVolume;
      }
    }
    if (c.fade_state == 255) {
      if (c.fade_delay > 0) {
        --c.fade_delay;
      } else {
        // The accumulator counts in 1/256 of a volume step. A step of 600 lowers the volume by 2
        // and carries 88 into the next frame, so slow fades lose nothing to rounding.
        c.fade_accumulator = static_cast<std::int16_t>(c.fade_accumulator + c.fade_step);
        if (c.fade_accumulator >= 256) {
          c.fade_volume =
              static_cast<std::uint8_t>(std::max<int>(c.fade_target, c.fade_volume - (c.fade_accumulator >> 8)));
          c.fade_accumulator = static_cast<std::int16_t>(c.fade_accumulator & 0xFF);
          if (t != nullptr) {
            t->volume[0] = c.fade_volume;
            t->update |= kUpdVolume;
          }
        }
        // Releasing resets `c`, so the ramp below is skipped for this channel.
        if (c.fade_volume <= c.fade_target) {
          stop_channel_and_track(d, i);
          continue;
        }
      }
    }
    if (c.ramp_count > 0) {
      --c.ramp_count;
      c.ramp_value = static_cast<std::int16_t>(c.ramp_value + c.ramp_step);
      if (t != nullptr) {
        t->pitch_scale = c.ramp_value;
        t->update |= kUpdPitch;
      }
    }
  }
}

// ---- Clips and streams ----

namespace {

// `samples` is a view into the caller's clip, not a copy.
struct ClipInfo {
  std::uint32_t header_word = 0;
  ByteSpan samples;
};

// Reads the same layout as import_effects, but takes just the header word of the first real
// effect, since the channel must be chosen before the import. With no effect it stays 0: priority
// 0 and no group.
ClipInfo clip_info(ByteSpan clip) {
  ClipInfo info;
  for (int j = 0; j < kMaxImportEntries; ++j) {
    const auto e = runtime::load_s16le(clip, 4 + 2 * static_cast<std::size_t>(j));
    if (!e || *e == -0x8000) break;
    if (*e > 0) {
      info.header_word = runtime::load_u32le(clip, static_cast<std::uint16_t>(*e) + 8u).value_or(0);
      break;
    }
  }
  const std::uint32_t hdr = runtime::load_u32le(clip, 0).value_or(0);
  const std::uint32_t total = runtime::load_u32le(clip, hdr).value_or(0);
  const std::uint32_t samples = static_cast<std::uint16_t>(runtime::load_s16le(clip, hdr + 4).value_or(0));
  const std::uint64_t begin = static_cast<std::uint64_t>(hdr) + samples;
  const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(hdr) + total, clip.size());
  if (begin < end) info.samples = clip.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
  return info;
}

void advance_streams(SoundDriver& d, std::uint32_t mask) {
  // A buffer step shows the stream is alive, so the stall count in snd_stream_housekeeping starts
  // over.
  d.stream_idle_ticks = 0;
  SpuStreamSetup* setup = d.stream_setup;
  if (setup == nullptr) return;
  for (int v = 0; v < kSoundVoiceCount; ++v) {
    if ((mask & (1u << v)) == 0) continue;
    SpuStreamVoice& sv = setup->voices[v];
    // Moves on by half of the 256-byte buffer.
    d.stream_pos[v] += 128;
    const std::size_t pos = static_cast<std::size_t>(std::max(d.stream_pos[v], 0));
    sv.data = pos < d.stream_sample[v].size() ? d.stream_sample[v].subspan(pos) : std::span<const std::uint8_t>{};
    // Marks the final block. For 1000 bytes the test first holds at position 768, since 896 >=
    // 873, and last_size becomes 1000 - 768 - 128 = 104.
    if (d.stream_pos[v] + 128 >= d.stream_size[v] - 127) {
      sv.status = 2;
      sv.last_size = d.stream_size[v] - d.stream_pos[v] - 128;
    }
  }
  // Stop requests wait until hold_counter is 0, so a replaced stream runs on until its successor
  // has started. The mask is then cleared, as each request is served once.
  if (d.hold_counter == 0 && d.stream_stop_mask != 0) {
    for (int v = 0; v < kSoundVoiceCount; ++v) {
      if ((d.stream_stop_mask & (1u << v)) == 0) continue;
      setup->voices[v].status = 2;
      setup->voices[v].last_size = 128;
    }
    d.stream_stop_mask = 0;
  }
}

void open_stream_engine(SoundDriver& d) {
  SpuStreamSetup& setup = spu_stream_init();
  setup.size = kStreamSize;
  for (int i = 0; i < kSoundVoiceCount; ++i)
    setup.voices[i].buffer_address = kStreamBufferBase + static_cast<std::uint32_t>(kStreamSize) * i;
  // The library owns the setup; the driver just keeps its address.
  d.stream_setup = &setup;
  snd_install_stream_callbacks(d);
  spu_set_transfer_callback([] {
    if (snd_global()) snd_global()->bank_transfer_pending = false;
  });
}

}  // namespace

// The callbacks carry no context, so they act on the driver from snd_global and the argument goes
// unused. They do nothing while there is no global driver.
void snd_install_stream_callbacks(SoundDriver&) {
  spu_stream_set_transferred_callback([](std::uint32_t mask, int) {
    if (SoundDriver* d = snd_global()) advance_streams(*d, mask);
  });
  spu_stream_set_prepared_callback([](std::uint32_t mask, int) {
    SoundDriver* d = snd_global();
    if (d == nullptr) return;
    d->stream_pending = true;
    // The first half is already in the buffer, so the data pointer moves to the next one before
    // playback is started below.
    advance_streams(*d, mask);
    spu_stream_transfer(5, mask);
  });
  spu_stream_set_finished_callback([](std::uint32_t mask, int) {
    SoundDriver* d = snd_global();
    if (d == nullptr) return;
    // Key-off comes before the voices return to the free queue, where a new sound could take them.
    spu_set_key(0, mask);
    for (int v = 0; v < kSoundVoiceCount; ++v) {
      if ((mask & (1u << v)) == 0) continue;
      d->voices[v].active = 0;
      snd_queue_push(*d, v);
    }
    d->streamed_mask &= ~mask;
    // With the last stream gone, the next housekeeping call clears stream_pending.
    if (d->streamed_mask == 0) d->stream_clear_countdown = 1;
  });
}

void snd_stream_housekeeping(SoundDriver& d) {
  // More than 400 calls without a buffer step count as a stall: the stream engine is opened again
  // and the pending state cleared on the following call.
  if (d.stream_pending && ++d.stream_idle_ticks > 400) {
    open_stream_engine(d);
    d.stream_idle_ticks = 0;
    d.stream_clear_countdown = 1;
  } else if (d.stream_clear_countdown > 0 && --d.stream_clear_countdown == 0) {
    d.stream_pending = false;
    // Lets streamed clips start again after a loaded clip had asked for the streams to drain.
    d.retry_flag = 0;
  }
  if (d.hold_counter > 0) --d.hold_counter;
  if (d.stream_wait_mask != 0 && d.stream_setup != nullptr) {
    for (int v = 0; v < kSoundVoiceCount; ++v) {
      if ((d.stream_wait_mask & (1u << v)) == 0) continue;
      SpuStreamVoice& sv = d.stream_setup->voices[v];
      sv.data = d.stream_sample[v];
      sv.status = 6;
      d.stream_pos[v] = 0;
    }
    // If the library does not accept the start, the mask stays set and the same voices are
    // prepared and tried again on the next call.
    if (spu_stream_transfer(4, d.stream_wait_mask) == 1) {
      d.streamed_mask |= d.stream_wait_mask;
      d.stream_wait_mask = 0;
      d.hold_counter = 1;
    }
  }
}

// Reports streams alone; a bank transfer under way does not show here.
bool snd_transfer_flag(const SoundDriver& d) { return d.stream_pending; }

// Returns -1 for "try again later" and 0 when the clip is outranked. Mode 2 streams samples of
// more than 128 bytes; everything else is loaded whole into slot 4 or 5.
int snd_play_clip(SoundDriver& d, std::span<const std::uint8_t> clip, int mode, std::uint32_t* handle) {
  const ClipInfo info = clip_info(clip);
  if (d.queue_count == 0) return -1;
  const bool streamed = mode == 2 && info.samples.size() > 128;
  std::uint8_t clip_slot = 255;
  int ch = -1;
  int stream_voice = -1;
  if (streamed) {
    if (d.bank_transfer_pending || d.retry_flag) return -1;
    ch = alloc_channel(d, 0x70, info.header_word, clip_slot);
    if (ch < 0) return 0;
    clip_slot &= 1;
    stream_voice = import_effects(d, clip, 8 + clip_slot, 0, false);
    // 0x09000000 or 0x0A000000, the form resolve_effect reads as bank slot 8 or 9.
    if (handle != nullptr) *handle = 0x09000000u + (static_cast<std::uint32_t>(clip_slot) << 24);
  } else {
    if (d.bank_transfer_pending || d.stream_pending || d.clip_countdown != 0) {
      // Worked out once before the loop, so that releasing one channel does not change the answer
      // for the next.
      const bool streams_active = d.streamed_mask != 0 || spu_stream_voices() != 0;
      for (int i = 0; i < kEffectChannelCount; ++i)
        if (streams_active && d.channels[i].busy && !d.channels[i].external.empty()) snd_release_channel(d, i + 1);
      // Holds back new streamed clips so the running ones can drain and this clip can load on a
      // later try.
      d.retry_flag = 1;
      return -1;
    }
    ch = alloc_channel(d, 0x6F, info.header_word, clip_slot);
    if (ch < 0) return 0;
    clip_slot &= 1;
    clear_slot_tables(d, 4 + clip_slot);
    import_effects(d, clip, 4 + clip_slot, 0, false);
    if (handle != nullptr) *handle = static_cast<std::uint32_t>(clip_slot + 5) << 24;
  }
  EffectChannel& c = d.channels[ch];
  free_channel(c);
  const int slot = (streamed ? 8 : 4) + clip_slot;
  const std::int16_t first = index_entry(d, d.slots[slot], 0);
  setup_channel(c, info.header_word, 0, SoundSource::kTables, static_cast<std::uint32_t>(std::max<int>(first, 0)));
  if (first <= 0) c.script = static_cast<std::uint32_t>(d.slots[slot].script_end);  // no effect: ends at once
  // One above the table slot, as start_effect_track expects. Kinds 5 and 6 also tell alloc_channel
  // which channel holds which clip slot.
  c.kind = static_cast<std::uint8_t>((streamed ? 9 : 5) + clip_slot);
  c.clip_slot = clip_slot;
  c.clip_size = static_cast<std::int32_t>(info.samples.size());
  c.volume_word = 0x7F40;
  if (streamed) {
    // The stream reads straight from the clip, so the caller must keep the bytes alive while it
    // plays.
    c.external = info.samples;
    c.stream_voice = static_cast<std::int8_t>(stream_voice);
    // Until this is back at 0, clips to be loaded whole are put off.
    d.clip_countdown = 4;
  }
  return ch + 1;
}

// ---- Dump ----

bool snd_dump_bank(const SoundDriver& d, const std::string& path) {
  std::vector<std::uint8_t> out;
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  // Gives positions in the dump's own offset space, not in the file: 1008 becomes 6512, though the
  // tables begin at file byte 200. An unset position becomes 0.
  auto position = [](std::int32_t pos) -> std::uint32_t {
    if (pos < 0) return 0;
    if (static_cast<std::uint32_t>(pos) > kSoundTableAreaSize) return 0xFFFFFFFF;
    return kSoundDumpTableOffset + static_cast<std::uint32_t>(pos);
  };
  for (int slot = 0; slot < 4; ++slot) {
    const BankSlot& s = d.slots[slot];
    u32(position(s.instr_write));
    u32(position(s.instr_start));
    u32(s.ram_current);
    u32(s.ram_base);
    u32(position(s.index_start));
    u32(position(s.script_write));
    // Also serves as the start of the scripts, which follow the index directly, so no separate
    // word is written for it.
    u32(position(s.index_end));
    u32(position(s.seq_table_write));
    u32(position(s.seq_table_start));
    u32(position(s.seq_data_write));
    u32(position(s.seq_data_start));
    // Slot 2's map is at 13112 + 40 = 13152; 13112 is where the table area ends in that space.
    u32(kSoundDumpMapOffset + 20u * static_cast<std::uint32_t>(slot));
  }
  out.insert(out.end(), d.slot_valid.begin(), d.slot_valid.end());
  out.insert(out.end(), d.tables.begin(), d.tables.end());
  for (const auto& map : d.effect_maps) out.insert(out.end(), map.begin(), map.end());
  std::string error;
  // The error text is dropped, so the caller learns just whether the write worked.
  return runtime::write_file_atomic(runtime::utf8_to_path(path), out, error);
}

}  // namespace kv::psyq
