// Test fixtures: whole disc images of the game built in memory or as files, and file images at console
// addresses.
#include "tests/support/disc_builder.h"

#include <algorithm>
#include <stdexcept>

#include "disc/release.h"
#include "tests/support/byte_writer.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/temp_dir.h"

namespace kv::test {
namespace {

using kv::disc::ArchiveEntry;
// Builds a game disc as flat 2,048-byte sectors, then wraps it in the chosen sector format for use
// in memory or on disk. BuildDiscSectors lays down the ISO 9660 volume first, then the archive
// entries and the scrambled table that locates them, keeping file data clear of the table's fixed
// place. BuildCdImage adds the sector framing, and both WriteCdImage and OpenBuiltDisc start from
// its bytes. ConsoleImageBuilder stands apart: it fills a program or data image by console address
// and packs it as an archive entry.
constexpr std::size_t kSector = 2048;
constexpr std::uint32_t kPvdLba = 16;
constexpr std::uint32_t kRootLba = 18;
constexpr std::uint32_t kTableLba = kv::disc::kArchiveTableLba;
constexpr std::uint32_t kFirstEntryLba = kTableLba + kv::disc::kArchiveTableSectors;

// ISO 9660 stores many numbers twice: little-endian, then big-endian.
void put_both32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  bytes::put32(out, at, v);
  // The big-endian copy follows the little-endian one: 0x12 is stored as 12 00 00 00 00 00 00 12.
  for (int i = 0; i < 4; ++i) out[at + 4 + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void put_both16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  bytes::put16(out, at, v);
  out[at + 2] = static_cast<std::uint8_t>(v >> 8);
  out[at + 3] = static_cast<std::uint8_t>(v);
}

// Holds two decimal digits, so v must stay below 100: 59 becomes 0x59.
std::uint8_t to_bcd(std::uint32_t v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }

// Rounds up: 2,049 bytes need two sectors, and an empty file needs none.
std::uint32_t sectors_for(std::size_t bytes) { return static_cast<std::uint32_t>((bytes + kSector - 1) / kSector); }

// One root-directory record.
std::vector<std::uint8_t> dir_record(std::string_view name, std::uint32_t extent, std::uint32_t size, bool dir) {
  // A record is 33 fixed bytes plus the name, padded to an even length. "SYSTEM.CNF;1" has 12
  // characters, so 45 becomes 46.
  std::size_t length = 33 + name.size();
  if (length % 2 != 0) ++length;
  std::vector<std::uint8_t> r(length, 0);
  r[0] = static_cast<std::uint8_t>(length);
  put_both32(r, 2, extent);
  put_both32(r, 10, size);
  r[18] = 99;  // recording date: 1999-01-01
  r[19] = 1;
  r[20] = 1;
  r[25] = dir ? 2 : 0;
  put_both16(r, 28, 1);
  r[32] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), r.begin() + 33);
  return r;
}

// A sector-addressed buffer that grows on demand. Sectors skipped over read as zero, and a later
// put over the same sectors replaces their bytes.
class SectorWriter {
 public:
  void put(std::uint32_t lba, std::span<const std::uint8_t> bytes) {
    const std::size_t end = static_cast<std::size_t>(lba) * kSector + bytes.size();
    grow_to(static_cast<std::uint32_t>((end + kSector - 1) / kSector));
    std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(lba * kSector));
  }
  void grow_to(std::uint32_t sectors) {
    // Only ever enlarges, so a smaller count leaves the data alone.
    if (data_.size() < sectors * kSector) data_.resize(sectors * kSector, 0);
  }
  // Moves the buffer out; the writer has to be filled again before further use.
  std::vector<std::uint8_t> take() { return std::move(data_); }

 private:
  std::vector<std::uint8_t> data_;
};

struct PlacedFile {
  std::string name;
  std::uint32_t lba;
  const std::vector<std::uint8_t>* bytes;
};

}  // namespace

std::vector<std::uint8_t> BuildPsxExe(std::uint32_t load_address, std::span<const std::uint8_t> text) {
  std::vector<std::uint8_t> out(kSector, 0);
  const std::string_view magic = "PS-X EXE";
  std::copy(magic.begin(), magic.end(), out.begin());
  // The entry point equals the load address, so execution starts at the first byte of the text.
  bytes::put32(out, 0x10, load_address);  // initial pc
  bytes::put32(out, 0x18, load_address);
  bytes::put32(out, 0x1C, static_cast<std::uint32_t>(text.size()));
  bytes::put32(out, 0x30, 0x801FFF00u);  // initial stack
  out.resize(kSector + text.size());
  std::copy(text.begin(), text.end(), out.begin() + kSector);
  return out;
}

std::vector<std::uint8_t> BuildArchiveTable(const std::map<std::uint32_t, ArchiveEntry>& rows, std::uint32_t key_word) {
  std::vector<std::uint8_t> table(kv::disc::kArchiveTableBytes, 0);
  std::uint32_t key = kv::disc::kArchiveKeyStart;
  // The key advances for each entry, used or not, so a row's scrambling depends on its position in
  // the table. Skipping unused rows would put the later ones out of step.
  for (std::uint32_t i = 0; i < kv::disc::kArchiveEntryCount; ++i) {
    const std::uint32_t k = key;
    const std::uint32_t step = k ^ (k << kv::disc::kArchiveKeyShift);
    key = step ^ kv::disc::kArchiveKeyConstant;
    std::uint32_t word = k;  // a word equal to the key marks an unused entry
    std::uint8_t count = 0;
    auto row = rows.find(i);
    // Row 0 carries the key word instead of a file location, so an entry given for number 0 is not
    // recorded in the table.
    if (i == 0) {
      word = key_word ^ kv::disc::kArchiveKeyStart;
    } else if (row != rows.end() && row->second.sectors != 0) {
      const std::uint32_t time = row->second.lba + 150;  // LBA 0 is CD time 00:02:00
      // Packs minute, second and frame as BCD from the low byte up, with the sector count's high
      // byte on top. LBA 312 is time 462, or 00:06:12; with 300 sectors (0x12C) the word is
      // 0x01120600 before scrambling.
      const std::uint32_t decoded = to_bcd(time / 4500) | (to_bcd(time / 75 % 60) << 8) | (to_bcd(time % 75) << 16) |
                                    (((row->second.sectors >> 8) & 0xFFu) << 24);
      word = decoded ^ k;
      // The count's low byte lives in a separate array and is scrambled with `step`, the key
      // before its constant is mixed in. For 300 sectors that byte is 0x2C.
      count = static_cast<std::uint8_t>((row->second.sectors & 0xFFu) ^ (step & 0xFFu));
    }
    bytes::put32(table, i * 4, word);
    table[kv::disc::kArchiveCountBytesOffset + i] = count;
  }
  return table;
}

DiscRecipe MakeGameDiscRecipe(int release, int disc) {
  DiscRecipe fixture;
  const kv::disc::ReleaseInfo& row = kv::disc::release_row(release);
  // Any disc number other than 2 selects the Disc 1 boot id and marker entry.
  fixture.boot_id = std::string(disc == 2 ? row.disc2_boot_id : row.disc1_boot_id);
  fixture.entries[disc == 2 ? 7u : 6u] = std::vector<std::uint8_t>(kSector, static_cast<std::uint8_t>(disc));
  return fixture;
}

std::vector<std::uint8_t> BuildDiscSectors(const DiscRecipe& fixture) {
  SectorWriter disc;
  // The volume descriptors start at sector 16; the sectors before it stay zero.
  disc.grow_to(kPvdLba);

  // Root-directory files, in this order: SYSTEM.CNF, the boot executable, the extra files.
  std::vector<IsoFile> files;
  if (!fixture.no_system_cnf) {
    const std::string text =
        fixture.system_cnf ? *fixture.system_cnf
                        : "BOOT = cdrom:\\" + fixture.boot_id + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    files.push_back({"SYSTEM.CNF;1", std::vector<std::uint8_t>(text.begin(), text.end())});
  }
  if (!fixture.no_exe) {
    files.push_back(
        {fixture.boot_id + ";1", fixture.exe.empty() ? BuildPsxExe(fixture.exe_load_address, fixture.exe_text) : fixture.exe});
  }
  files.insert(files.end(), fixture.files.begin(), fixture.files.end());

  if (fixture.with_iso) {
    // Records never cross a sector: a record that does not fit starts the next sector.
    std::vector<std::vector<std::uint8_t>> records;
    // The names 0 and 1 stand for the directory itself and its parent. The root is its own parent,
    // so both point to kRootLba; their size is filled in once it is known.
    records.push_back(dir_record(std::string_view("\0", 1), kRootLba, 0, true));
    records.push_back(dir_record(std::string_view("\1", 1), kRootLba, 0, true));
    for (const IsoFile& f : files)
      records.push_back(dir_record(f.name, 0, static_cast<std::uint32_t>(f.bytes.size()), false));
    std::uint32_t root_sectors = 1;
    std::size_t used = 0;
    // The first pass only measures the root directory, because file data starts right after it. A
    // record's length does not depend on its extent, so the zero extents do not affect the count.
    // The packing rule must match the one used when the records are copied below.
    for (const auto& r : records) {
      if (used + r.size() > kSector) {
        ++root_sectors;
        used = 0;
      }
      used += r.size();
    }
    // File data follows the root directory, jumping over the archive table.
    std::uint32_t cursor = kRootLba + root_sectors;
    std::vector<std::uint32_t> file_lba;
    for (const IsoFile& f : files) {
      const std::uint32_t n = sectors_for(f.bytes.size());
      // Moves a file past the table when its sectors would touch it. With the table in sectors 300
      // to 311, a five-sector file at 298 would end at 302, so it starts at 312 instead.
      if (fixture.with_archive && cursor < kFirstEntryLba && cursor + n > kTableLba) cursor = kFirstEntryLba;
      file_lba.push_back(cursor);
      disc.put(cursor, f.bytes);
      cursor += n;
    }
    std::vector<std::uint8_t> root(root_sectors * kSector, 0);
    std::size_t at = 0;
    for (std::size_t r = 0; r < records.size(); ++r) {
      std::vector<std::uint8_t>& rec = records[r];
      // Records 0 and 1 are the two directory entries, so file r - 2 belongs to record r.
      if (r == 0 || r == 1) {
        put_both32(rec, 10, root_sectors * static_cast<std::uint32_t>(kSector));
      } else {
        put_both32(rec, 2, file_lba[r - 2]);
      }
      // At offset 2,030 a 34-byte record would cross into the next sector, so it moves to 2,048.
      if (at % kSector + rec.size() > kSector) at = (at / kSector + 1) * kSector;
      std::copy(rec.begin(), rec.end(), root.begin() + static_cast<std::ptrdiff_t>(at));
      at += rec.size();
    }
    disc.put(kRootLba, root);

    std::vector<std::uint8_t> pvd(kSector, 0);
    // Type 1 marks the primary volume descriptor; the descriptor in the next sector has type 255
    // and ends the list.
    pvd[0] = 1;
    const std::string_view magic = "CD001";
    std::copy(magic.begin(), magic.end(), pvd.begin() + 1);
    pvd[6] = 1;
    std::fill(pvd.begin() + 8, pvd.begin() + 72, ' ');
    put_both16(pvd, 120, 1);
    put_both16(pvd, 124, 1);
    put_both16(pvd, 128, static_cast<std::uint16_t>(kSector));
    std::vector<std::uint8_t> root_record =
        dir_record(std::string_view("\0", 1), kRootLba, root_sectors * static_cast<std::uint32_t>(kSector), true);
    // The root's record has a fixed 34-byte place at offset 156: 33 bytes plus a one-byte name.
    std::copy(root_record.begin(), root_record.end(), pvd.begin() + 156);
    pvd[881] = 1;
    std::vector<std::uint8_t> terminator(kSector, 0);
    terminator[0] = 255;
    std::copy(magic.begin(), magic.end(), terminator.begin() + 1);
    terminator[6] = 1;
    disc.put(kPvdLba, pvd);
    disc.put(kPvdLba + 1, terminator);
    disc.grow_to(cursor);
  }

  if (fixture.with_archive) {
    std::vector<std::uint8_t> current = disc.take();
    // Entries start after the table or after the ISO data, whichever ends later, so large root
    // files push them back. The buffer is taken out to learn its size and then put back.
    std::uint32_t cursor = std::max<std::uint32_t>(kFirstEntryLba, sectors_for(current.size()));
    disc.put(0, current);
    std::map<std::uint32_t, ArchiveEntry> rows;
    for (const auto& [number, bytes] : fixture.entries) {
      const std::uint32_t n = sectors_for(bytes.size());
      rows[number] = ArchiveEntry{cursor, n};
      disc.put(cursor, bytes);
      cursor += n;
    }
    // Applied after the real entries, so these rows override the table alone; the entry data stays
    // where it was written.
    for (const auto& [number, row] : fixture.table_rows) rows[number] = row;
    disc.put(kTableLba, BuildArchiveTable(rows, fixture.key_word));
    disc.grow_to(cursor);
  }
  disc.grow_to(fixture.min_sectors);
  return disc.take();
}

std::vector<std::uint8_t> BuildSectorImage(std::span<const std::uint8_t> user_data, SectorFormat format) {
  const std::uint32_t count = sectors_for(user_data.size());
  if (format == SectorFormat::kPlain2048) {
    std::vector<std::uint8_t> out(count * kSector, 0);
    std::copy(user_data.begin(), user_data.end(), out.begin());
    return out;
  }
  const bool mode2 = format == SectorFormat::kRawMode2Form1;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 2352, 0);
  for (std::uint32_t lba = 0; lba < count; ++lba) {
    // Each raw sector has 12 sync bytes and a 4-byte header. User data then starts at 16 in Mode
    // 1, or at 24 in Mode 2 after the 8-byte subheader.
    std::uint8_t* s = out.data() + static_cast<std::size_t>(lba) * 2352;
    s[0] = 0x00;
    std::fill(s + 1, s + 11, 0xFF);
    s[11] = 0x00;
    // The header holds absolute CD time, which runs 150 frames ahead of the LBA: sector 300 is
    // 00:06:00.
    const std::uint32_t time = lba + 150;
    s[12] = to_bcd(time / 4500);
    s[13] = to_bcd(time / 75 % 60);
    s[14] = to_bcd(time % 75);
    s[15] = mode2 ? 2 : 1;
    std::uint8_t* data = s + (mode2 ? 24 : 16);
    if (mode2) {
      s[18] = s[22] = 0x08;  // subheader, twice: a data sector of Form 1
    }
    const std::size_t from = static_cast<std::size_t>(lba) * kSector;
    // The last sector may be only partly filled; the rest of its data area stays zero.
    const std::size_t n = std::min(kSector, user_data.size() - from);
    std::copy_n(user_data.begin() + static_cast<std::ptrdiff_t>(from), n, data);
    // EDC and ECC stay zero: the reader does not check them.
  }
  return out;
}

std::vector<std::uint8_t> BuildCdImage(const DiscRecipe& fixture) {
  return BuildSectorImage(BuildDiscSectors(fixture), fixture.format);
}

std::string BuildCueSheet(std::string_view track_name, SectorFormat format) {
  const char* mode = format == SectorFormat::kPlain2048  ? "MODE1/2048"
                     : format == SectorFormat::kRawMode1 ? "MODE1/2352"
                                                         : "MODE2/2352";
  // The track is named without a folder, so the cue sheet and the track file have to stay
  // together.
  return "FILE \"" + std::string(track_name) + "\" BINARY\n  TRACK 01 " + mode + "\n    INDEX 01 00:00:00\n";
}

CdImageFiles WriteCdImage(const DiscRecipe& fixture, const std::filesystem::path& folder, std::string_view base,
                          bool with_cue) {
  CdImageFiles out;
  const std::string track_name = std::string(base) + (fixture.format == SectorFormat::kPlain2048 ? ".iso" : ".bin");
  out.track = folder / track_name;
  write_file(out.track, BuildCdImage(fixture));
  // `image` starts as the track and switches to the cue sheet only when `with_cue` asks for one.
  out.image = out.track;
  if (with_cue) {
    out.cue = folder / (std::string(base) + ".cue");
    write_file(out.cue, BuildCueSheet(track_name, fixture.format));
    out.image = out.cue;
  }
  return out;
}

std::unique_ptr<BuiltDisc> OpenBuiltDisc(const DiscRecipe& fixture) {
  auto disc = std::make_unique<BuiltDisc>();
  std::string error;
  disc->image = kv::disc::open_cd_image_bytes(BuildCdImage(fixture), "built.bin", &error);
  // An image that does not open throws, but a failed archive open is only recorded in
  // `archive_open`. Tests can therefore still use discs built without a table.
  if (!disc->image) throw std::runtime_error("built disc does not open: " + error);
  disc->archive_open = disc->archive.open(*disc->image);
  return disc;
}

ConsoleImageBuilder::ConsoleImageBuilder(std::uint32_t base, std::size_t size, std::uint8_t fill)
    : base_(base), bytes_(size, fill) {}

std::size_t ConsoleImageBuilder::at(std::uint32_t address, std::size_t length) const {
  // The subtraction is unsigned, so an address below the base wraps to a huge offset and fails the
  // check. With base 0x80010000, address 0x8000FFFF gives 0xFFFFFFFF.
  const std::uint32_t offset = address - base_;
  // Comparing the length with the space left avoids an overflowing sum. In a 16-byte image, 4
  // bytes at offset 14 throw because only 2 remain.
  if (offset > bytes_.size() || length > bytes_.size() - offset) {
    throw std::out_of_range("console address outside the image");
  }
  return offset;
}

ConsoleImageBuilder& ConsoleImageBuilder::put(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // at() checks the whole span before the copy begins, so a put that throws changes nothing.
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at(address, bytes.size())));
  return *this;
}

ConsoleImageBuilder& ConsoleImageBuilder::put_u8(std::uint32_t address, std::uint8_t value) {
  bytes_[at(address, 1)] = value;
  return *this;
}

ConsoleImageBuilder& ConsoleImageBuilder::put_u16(std::uint32_t address, std::uint16_t value) {
  const std::size_t o = at(address, 2);
  bytes::put16(bytes_, o, value);
  return *this;
}

ConsoleImageBuilder& ConsoleImageBuilder::put_u32(std::uint32_t address, std::uint32_t value) {
  const std::size_t o = at(address, 4);
  bytes::put32(bytes_, o, value);
  return *this;
}

ConsoleImageBuilder& ConsoleImageBuilder::put_text(std::uint32_t address, std::string_view text) {
  std::copy(text.begin(), text.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at(address, text.size())));
  return *this;
}

std::vector<std::uint8_t> ConsoleImageBuilder::entry(std::uint8_t slz_type) const {
  // Packs the whole image, including fill bytes that were never set. The result is a separate
  // block, so later puts do not reach it.
  return BuildSlzBlock(slz_type, bytes_);
}

}  // namespace kv::test
