// Field-map backgrounds: texture pages and colour tables into VRAM, first state of cells, windows of sprites.
#include "tools/tracker/tracker_background.h"

#include <algorithm>
#include <span>
#include <vector>

#include "disc/archive.h"
#include "disc/slz.h"
#include "runtime/base/bytes.h"
#include "tools/tracker/tracker_container.h"
#include "tools/tracker/tracker_raster.h"
#include "tools/tracker/tracker_record_fields.h"
#include "tools/tracker/tracker_sprites.h"

namespace kv::tools {

namespace {

using kv::runtime::load_u16le;
using kv::runtime::load_u32le;
using kv::runtime::load_u8;

constexpr std::int32_t kBackgroundSectionType = 0;
// Shorter records are refused before any field is read, so the colour bytes at 111 to 113 and the
// count at 114 always lie inside an accepted record.
constexpr std::size_t kRecordMinBytes = 300;
constexpr std::size_t kTextureTableMinBytes = 16;
constexpr std::size_t kDescriptorsOffset = 16;
constexpr std::size_t kDescriptorBytes = 8;
// Four leading bytes plus 256 colours of two bytes: 4 + 512 = 516.
constexpr std::size_t kColourRecordBytes = 516;
constexpr std::size_t kColourRecordColours = 4;
constexpr int kPageRows = 256;

// Background record fields read here (besides those of tracker_record_fields.h).
constexpr std::size_t kCellCountField = 100;
constexpr std::size_t kColourField = 111;
constexpr std::size_t kColourCountField = 114;

// Works inside one buffer without checking bounds. The caller must have shown that both ranges lie
// inside it.
void copy_bytes(std::vector<std::uint8_t>& data, std::size_t to, std::size_t from, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) data[to + i] = data[from + i];
}

// Puts every animated cell and colour record into the state the map starts in.
void reset_records(std::vector<std::uint8_t>& record) {
  const std::span<const std::uint8_t> view(record);
  const std::size_t size = record.size();
  // Offsets are read as signed and widened to 64 bits, so a negative one is caught by the range
  // test and adding up to 65535 cells cannot overflow.
  const std::int64_t cells = static_cast<std::int32_t>(load_u32le(view, kCellsField).value_or(0));
  const int cell_count = load_u16le(view, kCellCountField).value_or(0);
  for (int i = 0; i < cell_count; ++i) {
    const std::int64_t at = cells + static_cast<std::int64_t>(kCellBytes) * i;
    // A cell that is not wholly inside the record ends the walk; it is not skipped.
    if (at < 0 || at + static_cast<std::int64_t>(kCellBytes) > static_cast<std::int64_t>(size)) break;
    const auto c = static_cast<std::size_t>(at);
    // A value of 0x80 or more in byte 5 reads as negative here, and such a cell keeps its bytes as
    // they are.
    if (static_cast<std::int8_t>(record[c + 5]) < 0) continue;
    // The start values come from bytes 16 to 17 and 20 to 27, which are never written here, so a
    // second reset gives the same result.
    record[c + 7] = 0;
    copy_bytes(record, c + 2, c + 16, 2);
    record[c + 6] = record[c + 23];
    copy_bytes(record, c + 8, c + 20, 2);
    record[c + 10] = record[c + 22];
    copy_bytes(record, c + 12, c + 24, 4);
  }
  const std::int64_t colours = static_cast<std::int32_t>(load_u32le(view, kColoursField).value_or(0));
  const int colour_count = load_u16le(view, kColourCountField).value_or(0);
  for (int i = 0; i < colour_count; ++i) {
    const std::int64_t at = colours + static_cast<std::int64_t>(kColourBytes) * i;
    if (at < 0 || at + static_cast<std::int64_t>(kColourBytes) > static_cast<std::int64_t>(size)) break;
    const auto c = static_cast<std::size_t>(at);
    // Bytes 138 to 140 of the colour record are the start values for bytes 328 to 330.
    copy_bytes(record, c + 328, c + 138, 2);
    record[c + 330] = record[c + 140];
  }
}

// Expects blocks 0 and 1 to be the record and this table. Page j is block 2 + j and the colour
// tables follow the last page, so all blocks are asked for in rising order and the chain is never
// restarted.
void load_textures(SlzChainReader& chain, std::span<const std::uint8_t> table, std::vector<std::uint16_t>& vram) {
  const std::int64_t pages = static_cast<std::int32_t>(load_u32le(table, 0).value_or(0));
  const std::int64_t rows = static_cast<std::int32_t>(load_u32le(table, 4).value_or(0));
  std::uint32_t taken = 0;
  // Page j is read only while its descriptor lies inside the table, which bounds the loop by the table's size.
  for (std::int64_t j = 0; j < pages; ++j) {
    const std::size_t at = kDescriptorsOffset + static_cast<std::size_t>(j) * kDescriptorBytes;
    // Only the first two bytes of a descriptor are used, so a last descriptor cut short after them
    // still counts.
    if (at + 2 > table.size()) break;
    // Counted before the block is loaded, so a damaged page does not shift the colour tables: with
    // three descriptors they are in block 5 even if one page fails to unpack.
    ++taken;
    const int page = table[at];
    const int size = table[at + 1];
    const auto block = chain.load(static_cast<std::uint32_t>(2 + j));
    if (!block) continue;
    // The low two bits choose a width of 64, 128, 256 or 512 words.
    const std::size_t width = std::size_t{64} << (size & 3);
    // A short block fills only the words it has, an odd last byte is dropped, and anything past
    // 256 rows is ignored.
    const std::size_t words = std::min(block->size() / 2, width * kPageRows);
    // The low three bits of the page number choose the column and the rest the band of 256 rows.
    // Page 10 gives row 256 and column 512 + 64 * 2 = 640.
    const int row0 = kPageRows * (page >> 3);
    const int column0 = 512 + 64 * (page & 7);
    for (std::size_t k = 0; k < words; ++k) {
      const std::uint16_t value = load_u16le(*block, k * 2).value_or(0);
      put_vram(vram, column0 + static_cast<int>(k % width), row0 + static_cast<int>(k / width), value);
    }
  }
  if (rows <= 0) return;
  const auto block = chain.load(2 + taken);
  if (!block) return;
  for (std::int64_t r = 0; r < rows; ++r) {
    const std::size_t at = static_cast<std::size_t>(r) * kColourRecordBytes;
    if (at + kColourRecordBytes > block->size()) break;
    // Kind 0 clears entries 0, 16, 32 and so on up to 240, kind 1 clears entry 0 alone, and other
    // kinds keep all 256 colours.
    const int kind = (*block)[at];
    for (int k = 0; k < 256; ++k) {
      std::uint16_t colour =
          load_u16le(*block, at + kColourRecordColours + 2 * static_cast<std::size_t>(k)).value_or(0);
      // The first colour of each 16-colour table (kind 0) or of the whole table (kind 1) is transparent.
      if ((kind == 0 && k % 16 == 0) || (kind == 1 && k == 0)) colour = 0;
      put_vram(vram, k, kTableRowBase + static_cast<int>(r), colour);
    }
  }
}

}  // namespace

// Nothing is read until the first find. The span does not own its bytes, so they must outlive the
// reader.
SlzChainReader::SlzChainReader(std::span<const std::uint8_t> data, std::uint64_t offset)
    : data_(data), offset_(offset) {}

std::optional<kv::disc::SlzBlockHeader> SlzChainReader::find(std::uint32_t n) {
  if (!started_ || n < index_) {
    started_ = true;
    index_ = 0;
    current_ = kv::disc::slz_block_header(data_, offset_);
    ++headers_read_;
  }
  // If the first header was bad, index_ stays 0 and no later n is below it, so the failure is
  // remembered and the header is not read again.
  if (!current_) return std::nullopt;
  // Every step moves forward by a non-zero offset, so the walk ends within the data's length. A chain that ends
  // or breaks leaves the reader on its last good block.
  while (index_ < n) {
    if (current_->next_offset == 0) return std::nullopt;
    // The step counts from the current block's own offset, not from the start of the chain.
    const std::optional<kv::disc::SlzBlockHeader> next =
        kv::disc::slz_block_header(data_, current_->offset + current_->next_offset);
    ++headers_read_;
    // The new header stays in a local until it is known to be good, so current_ and index_ always
    // describe the same block.
    if (!next) return std::nullopt;
    current_ = next;
    ++index_;
  }
  return current_;
}

// Each call unpacks afresh; no unpacked data is kept. When unpacking fails the reader already
// stands on that block, so later blocks can still be reached.
std::optional<std::vector<std::uint8_t>> SlzChainReader::load(std::uint32_t n) {
  const std::optional<kv::disc::SlzBlockHeader> block = find(n);
  if (!block) return std::nullopt;
  std::vector<std::uint8_t> out;
  if (!kv::disc::slz_unpack_block(data_, block->offset, out)) return std::nullopt;
  return out;
}

// Unpacks the map's record and table, fills a private VRAM image from them, draws the sprites as
// 15-bit colours and widens the result. The output is written only after the last check, so a
// failure leaves it as it was.
bool load_map_background(const kv::disc::Archive& archive, int map, Background& out, std::string& error) {
  const std::string name = "map " + std::to_string(map);
  std::vector<std::uint16_t> vram(kVramWords, 0);
  const std::int64_t number = std::int64_t{kFieldMapFirstEntry} + map;
  const auto& entries = archive.entries();
  // An entry of zero sectors counts as absent, the same as a number outside the archive.
  if (number < 0 || number >= static_cast<std::int64_t>(entries.size()) ||
      entries[static_cast<std::size_t>(number)].sectors == 0) {
    error = name + ": no container on this disc";
    return false;
  }
  const auto data = archive.read_entry(static_cast<std::uint32_t>(number));
  if (!data || data->size() < 12) {
    error = name + ": container not readable";
    return false;
  }
  const std::span<const std::uint8_t> entry(*data);
  const auto offset = find_container_section(entry, kBackgroundSectionType);
  // Checked before subspan, which has no defined result for an offset past the end.
  if (!offset || *offset < 0 || *offset >= static_cast<std::int64_t>(entry.size())) {
    error = name + ": no background section";
    return false;
  }
  const auto section = entry.subspan(static_cast<std::size_t>(*offset));
  SlzChainReader chain(section, 0);
  auto record = chain.load(0);
  const auto table = chain.load(1);
  if (!record || record->size() < kRecordMinBytes || !table || table->size() < kTextureTableMinBytes) {
    error = name + ": background section not readable";
    return false;
  }
  load_textures(chain, *table, vram);
  // Has to run before the sprites are collected, since they are built from the cells this puts
  // into their first state.
  reset_records(*record);

  const std::span<const std::uint8_t> view(*record);
  const int width = load_u16le(view, kWidthField).value_or(0);
  const int height = load_u16le(view, kHeightField).value_or(0);
  if (width < 1 || width > kMaxBackgroundSide || height < 1 || height > kMaxBackgroundSide) {
    error = name + ": no background";
    return false;
  }
  const int red = load_u8(view, kColourField).value_or(0);
  const int green = load_u8(view, kColourField + 1).value_or(0);
  const int blue = load_u8(view, kColourField + 2).value_or(0);
  // Five bits for each channel with red lowest: red 255, green 128 and blue 8 give 31 + 16 * 32 +
  // 1 * 1024 = 1567.
  const auto fill = static_cast<std::uint16_t>((red >> 3) | (green >> 3) << 5 | (blue >> 3) << 10);
  std::vector<std::uint16_t> image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);

  std::vector<SpriteDrawRecord> sprites;
  // Without scroll layers, one pass over the whole background is enough; otherwise sprites are
  // collected again for each window position.
  if (load_u16le(view, kScrollLayerCountField).value_or(0) == 0) {
    collect_background_sprites(view, 0, 0, true, sprites);
    draw_background_sprites(sprites, image, width, vram, 0, 0, width, height);
  } else {
    // Drawn in screen windows as the console shows them; the last window of a row or column is moved back so
    // that it ends at the background's edge.
    for (int ty = 0; ty < height; ty += kScreenWindowHeight) {
      for (int tx = 0; tx < width; tx += kScreenWindowWidth) {
        // The largest start is the width less one window, or 0 when the background is narrower
        // than a window; the right edge is then cut to the width.
        const int x = std::min(tx, std::max(width, kScreenWindowWidth) - kScreenWindowWidth);
        const int y = std::min(ty, std::max(height, kScreenWindowHeight) - kScreenWindowHeight);
        const int right = std::min(width, x + kScreenWindowWidth);
        const int bottom = std::min(height, y + kScreenWindowHeight);
        sprites.clear();
        collect_background_sprites(view, x, y, false, sprites);
        // A window that was moved back overlaps the one before it. Filling it first removes those
        // earlier pixels, which would otherwise show wherever the new sprites leave gaps.
        for (int row = y; row < bottom; ++row) {
          std::fill(image.begin() + static_cast<std::ptrdiff_t>(row) * width + x,
                    image.begin() + static_cast<std::ptrdiff_t>(row) * width + right, fill);
        }
        draw_background_sprites(sprites, image, width, vram, x, y, right, bottom);
      }
    }
  }

  out.width = width;
  out.height = height;
  out.pixels.resize(image.size());
  for (std::size_t i = 0; i < image.size(); ++i) {
    const std::uint32_t p = image[i];
    // Repeats the top bits at the bottom so that the full range is reached: 31 becomes 248 + 7 =
    // 255 and 16 becomes 128 + 4 = 132.
    const auto widen = [](std::uint32_t c) { return c << 3 | c >> 2; };
    out.pixels[i] = 0xFF000000u | widen(p >> 10 & 31) << 16 | widen(p >> 5 & 31) << 8 | widen(p & 31);
  }
  return true;
}

}  // namespace kv::tools
