// The disc-entry viewer's logic and the dumper: finding an entry's SLZ image blocks, placing them in a private
// video memory, drawing one block through the emulated GPU, key handling and the PNG dump.
#include "tools/dev/disc_viewer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "disc/archive.h"
#include "disc/png.h"
#include "disc/slz.h"
#include "psyq/gpu_commands.h"
#include "runtime/base/bytes.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/texture_upload.h"

namespace kv::tools {
namespace {

// The shortest entry that can hold a block header past offset 0 (the scan starts at offset 4).
constexpr std::size_t kMinScannedEntry = 20;
constexpr std::size_t kScanStep = 4;

// A block is drawn only when it fits the console's limits for one screen's texture.
constexpr std::uint32_t kMaxBlockHeight = 512;
constexpr std::uint32_t kMaxBlockUnits = 1024;

// The shelf packer: widths are rounded to a 64-unit texture page column, colour tables fill rows from the
// bottom of video memory upwards.
constexpr std::uint32_t kShelfColumn = 64;
constexpr int kFirstClutRow = psyq::kVramHeight - 1;

constexpr int kClutColours = 256;

// Where the console game puts the first five images of entry 10 (x, y, colour-table row).
constexpr int kFixedPlacementEntry = 10;
struct FixedPlacement {
  int x;
  int y;
  int clut_row;
};
constexpr std::array<FixedPlacement, 5> kFixedPlacements{{
    {640, 0, 480},
    {320, 0, 481},
    {768, 256, 482},
    {832, 256, 483},
    {832, 0, 484},
}};

// A block's pixels are uploaded to (512, 0) of a fresh video memory and drawn at (0, 0), at most 512 x 512, in
// tiles of one texture page. Its colour table goes on the bottom row right of the widest indexed texture
// (256 units): a table at x 0 would lie under the picture and be drawn over by a 512-row block's lower tiles
// before the tiles to their right read it.
constexpr int kRenderX = 512;
constexpr int kRenderClutX = 768;
constexpr int kRenderClutRow = psyq::kVramHeight - 1;
constexpr int kMaxPicture = 512;
constexpr int kTile = 256;
constexpr std::uint32_t kNeutralColour = 0x808080u;
constexpr std::uint32_t kGp0DrawMode = 0xE1000000u;
constexpr std::uint32_t kGp0DrawAreaTopLeft = 0xE3000000u;
constexpr std::uint32_t kGp0DrawAreaBottomRight = 0xE4000000u;
constexpr std::uint32_t kGp0DrawOffset = 0xE5000000u;
// Textured rectangle of variable size, opaque, raw texture.
constexpr std::uint32_t kGp0RawTexturedRect = 0x65000000u;

constexpr std::size_t kTitleMax = 159;

int pixels_per_unit(std::uint32_t depth) { return depth == 0 ? 4 : depth == 1 ? 2 : 1; }

std::uint16_t word_at(const std::vector<std::uint8_t>& data, std::size_t offset) {
  return runtime::load_u16le(data, offset).value_or(0);
}

// The colour table as one 256-entry row: the first min(N, 256) entries, zeroes after them.
std::vector<std::uint16_t> clut_row_of(const ImageBlock& block) {
  std::vector<std::uint16_t> row(kClutColours, 0);
  const std::size_t count = std::min<std::size_t>(block.colour_count, kClutColours);
  for (std::size_t i = 0; i < count; ++i) row[i] = block.colour(i);
  return row;
}

// The top-left columns x rows of the block's pixel words, row by row.
std::vector<std::uint16_t> pixel_words(const ImageBlock& block, std::uint32_t columns, std::uint32_t rows) {
  std::vector<std::uint16_t> words(static_cast<std::size_t>(columns) * rows);
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      words[static_cast<std::size_t>(r) * columns + c] =
          block.pixel(static_cast<std::size_t>(r) * block.width_units + c);
    }
  }
  return words;
}

// Places blocks left to right on shelves from the top of video memory, each with the next colour-table row up
// from the bottom; full once a shelf would reach the colour tables.
class ShelfPacker {
 public:
  std::optional<FixedPlacement> place(std::uint32_t width_units, std::uint32_t height) {
    const std::uint32_t width = (width_units + kShelfColumn - 1) / kShelfColumn * kShelfColumn;
    if (cursor_ + width > static_cast<std::uint32_t>(psyq::kVramWidth)) {
      shelf_top_ += shelf_height_;
      shelf_height_ = 0;
      cursor_ = 0;
    }
    if (shelf_top_ + height > static_cast<std::uint32_t>(next_clut_row_)) return std::nullopt;
    const FixedPlacement at{static_cast<int>(cursor_), static_cast<int>(shelf_top_), next_clut_row_};
    shelf_height_ = std::max(shelf_height_, height);
    cursor_ += width;
    --next_clut_row_;
    return at;
  }

 private:
  std::uint32_t cursor_ = 0;
  std::uint32_t shelf_top_ = 0;
  std::uint32_t shelf_height_ = 0;
  int next_clut_row_ = kFirstClutRow;
};

// The block's image fields from its unpacked bytes; nothing unless it is a well-formed image that fits.
std::optional<ImageBlock> image_block_of(std::vector<std::uint8_t> data) {
  const game::ImageBlockView parsed = game::parse_image_block(data);
  if (!parsed.valid || parsed.width_pixels == 0 || parsed.height == 0) return std::nullopt;
  if (static_cast<std::uint32_t>(parsed.height) > kMaxBlockHeight ||
      static_cast<std::uint32_t>(parsed.width_units) > kMaxBlockUnits) {
    return std::nullopt;
  }
  ImageBlock block;
  block.depth = static_cast<std::uint32_t>(parsed.depth);
  block.header = parsed.header;
  block.colour_offset = static_cast<std::size_t>(parsed.colours - data.data());
  block.colour_count = parsed.colour_count;
  block.width_units = static_cast<std::uint32_t>(parsed.width_units);
  block.width = static_cast<std::uint32_t>(parsed.width_pixels);
  block.height = static_cast<std::uint32_t>(parsed.height);
  block.pixel_offset = static_cast<std::size_t>(parsed.pixels - data.data());
  block.pixel_count = parsed.pixel_words;
  block.data = std::move(data);  // the vector's buffer moves with it, so the offsets stay right
  return block;
}

// Decimal and "%#x" texts without the C library's formatting.
std::string decimal(std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string alt_hex(std::uint32_t value) {
  if (value == 0) return "0";
  char buffer[16];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
  return "0x" + std::string(buffer, end);
}

const char* depth_name(std::uint32_t depth) { return depth == 0 ? "4bpp" : depth == 1 ? "8bpp" : "16bpp"; }

void write_line(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

bool write_png(const std::filesystem::path& path, const std::vector<std::uint32_t>& pixels, int width, int height) {
  if (disc::png_write_rgba(path, pixels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))) {
    return true;
  }
  write_line(stderr, "could not write " + runtime::path_to_utf8(path));
  return false;
}

}  // namespace

std::uint16_t ImageBlock::colour(std::size_t i) const { return word_at(data, colour_offset + 2 * i); }

std::uint16_t ImageBlock::pixel(std::size_t i) const { return word_at(data, pixel_offset + 2 * i); }

std::vector<std::uint64_t> find_entry_block_offsets(std::span<const std::uint8_t> entry) {
  std::vector<std::uint64_t> offsets;
  if (disc::slz_block_header(entry, 0)) {
    // A chain: every next offset is positive, so the walk moves forward and ends within the entry.
    std::optional<disc::SlzBlockHeader> header = disc::slz_block_header(entry, 0);
    while (header && offsets.size() < kMaxEntryBlockOffsets) {
      offsets.push_back(header->offset);
      if (header->next_offset == 0) break;
      header = disc::slz_block_header(entry, header->offset + header->next_offset);
    }
    return offsets;
  }
  if (entry.size() < kMinScannedEntry) return offsets;
  const std::size_t last = entry.size() / kScanStep * kScanStep - disc::kSlzHeaderBytes;
  for (std::size_t at = kScanStep; at <= last && offsets.size() < kMaxEntryBlockOffsets; at += kScanStep) {
    const std::optional<disc::SlzBlockHeader> header = disc::slz_block_header(entry, at);
    if (!header) continue;
    if (header->packed_size > entry.size() - at || header->unpacked_size > kMaxScannedUnpackedSize) continue;
    offsets.push_back(at);
  }
  return offsets;
}

EntryView split_entry_blocks(const disc::Archive& archive, int entry) {
  EntryView view;
  view.entry = entry;
  if (entry < 0) return view;
  const std::optional<std::vector<std::uint8_t>> bytes = archive.read_entry(static_cast<std::uint32_t>(entry));
  if (!bytes) return view;
  view.present = true;
  psyq::gpu_init(view.gpu);

  ShelfPacker packer;
  for (const std::uint64_t offset : find_entry_block_offsets(*bytes)) {
    std::vector<std::uint8_t> unpacked;
    if (!disc::slz_unpack_block(*bytes, offset, unpacked)) continue;
    std::optional<ImageBlock> block = image_block_of(std::move(unpacked));
    if (!block) continue;
    block->number = static_cast<std::int32_t>(view.blocks.size());

    FixedPlacement at{};
    if (entry == kFixedPlacementEntry && view.blocks.size() < kFixedPlacements.size()) {
      at = kFixedPlacements[view.blocks.size()];
    } else if (const std::optional<FixedPlacement> packed = packer.place(block->width_units, block->height)) {
      at = *packed;
    } else {
      break;  // no room left: this block and the rest of the entry are dropped
    }
    block->x = at.x;
    block->y = at.y;
    if (block->colour_count > 0) {
      const std::vector<std::uint16_t> row = clut_row_of(*block);
      game::upload_clut(view.gpu, row.data(), 0, at.clut_row);
      block->clut = static_cast<std::uint16_t>(at.clut_row * 64);
    }
    // Uploads wrap at the edges of video memory as the console's transfers do; nothing lands outside it.
    const std::vector<std::uint16_t> words = pixel_words(*block, block->width_units, block->height);
    block->tpage = static_cast<std::uint16_t>(
        game::upload_texture(view.gpu, words.data(), static_cast<int>(block->depth), 0, at.x, at.y,
                             static_cast<int>(block->width), static_cast<int>(block->height)));
    view.blocks.push_back(std::move(*block));
  }
  return view;
}

ViewerPicture render_image_block(const ImageBlock& block) {
  ViewerPicture picture;
  const std::size_t needed = static_cast<std::size_t>(block.width_units) * block.height;
  if (block.width == 0 || block.height == 0 || block.pixel_count < needed ||
      block.pixel_offset + 2 * needed > block.data.size()) {
    return picture;
  }
  psyq::GpuState gpu;
  psyq::gpu_init(gpu);
  std::uint16_t clut = block.clut;
  if (block.colour_count > 0) {
    const std::vector<std::uint16_t> row = clut_row_of(block);
    clut = static_cast<std::uint16_t>(game::upload_clut(gpu, row.data(), kRenderClutX, kRenderClutRow));
  }

  const int per_unit = pixels_per_unit(block.depth);
  const int w = std::min<int>(static_cast<int>(block.width), kMaxPicture);
  const int h = std::min<int>(static_cast<int>(block.height), kMaxPicture);
  // Only the part that is drawn is uploaded: a wider block would wrap round to x 0 and over its colour table.
  const std::uint32_t columns = std::min<std::uint32_t>(block.width_units, kMaxPicture / per_unit);
  const std::vector<std::uint16_t> words = pixel_words(block, columns, static_cast<std::uint32_t>(h));
  game::upload_texture(gpu, words.data(), static_cast<int>(block.depth), 0, kRenderX, 0,
                       static_cast<int>(columns) * per_unit, h);

  const std::uint32_t area[3] = {
      kGp0DrawAreaTopLeft,
      kGp0DrawAreaBottomRight | static_cast<std::uint32_t>(w - 1) | static_cast<std::uint32_t>(h - 1) << 10,
      kGp0DrawOffset,
  };
  for (const std::uint32_t word : area) psyq::gpu_gp0(gpu, &word, 1);

  // Tiles of one texture page each, column by column; what lies past w x h is clipped by the drawing area.
  const std::uint32_t colour_mode = std::min<std::uint32_t>(block.depth, 2);
  for (int px = 0; px < w; px += kTile) {
    for (int py = 0; py < h; py += kTile) {
      const auto page_x = static_cast<std::uint32_t>((kRenderX + px / per_unit) / 64);
      const std::uint32_t page_y = py >= kTile ? 0x10u : 0u;
      const std::uint32_t mode = kGp0DrawMode | (page_x & 0xFu) | page_y | colour_mode << 7;
      psyq::gpu_gp0(gpu, &mode, 1);
      const auto u = static_cast<std::uint32_t>((px / per_unit) % 64 * per_unit);
      const auto tile_w = static_cast<std::uint32_t>(std::min(kTile, static_cast<int>(block.width) - px));
      const auto tile_h = static_cast<std::uint32_t>(std::min(kTile, static_cast<int>(block.height) - py));
      const std::uint32_t rect[4] = {
          kGp0RawTexturedRect | kNeutralColour,
          static_cast<std::uint32_t>(py) << 16 | static_cast<std::uint32_t>(px),
          static_cast<std::uint32_t>(clut) << 16 | (u & 0xFFu),
          tile_h << 16 | tile_w,
      };
      psyq::gpu_gp0(gpu, rect, 4);
    }
  }

  gpu.disp_x = 0;
  gpu.disp_y = 0;
  gpu.disp_w = w;
  gpu.disp_h = h;
  gpu.visible_h = 0;
  gpu.rgb24 = 0;
  psyq::gpu_display_pixels(gpu, picture.pixels, picture.width, picture.height);
  return picture;
}

void viewer_blocks_destroy(EntryView& view) {
  view.blocks.clear();
  view.blocks.shrink_to_fit();
  view.gpu.vram.clear();
  view.gpu.vram.shrink_to_fit();
  view.present = false;
}

int dump_disc_entry(const disc::Archive& archive, int entry, const std::filesystem::path& folder) {
  EntryView view = split_entry_blocks(archive, entry);
  if (!view.present) {
    write_line(stderr, "entry " + decimal(entry) + " not present");
    return 1;
  }
  std::filesystem::create_directories(folder);

  // A file that cannot be written is reported and makes the run's result 1; the other files are still written.
  int result = 0;
  std::vector<std::uint32_t> vram;
  psyq::vram_to_rgba(view.gpu, vram);
  if (!write_png(folder / "vram.png", vram, psyq::kVramWidth, psyq::kVramHeight)) result = 1;

  for (const ImageBlock& block : view.blocks) {
    const ViewerPicture picture = render_image_block(block);
    const std::filesystem::path path = folder / ("block" + decimal(block.number) + ".png");
    if (!write_png(path, picture.pixels, picture.width, picture.height)) result = 1;
    write_line(stdout, "block " + decimal(block.number) + ": " + depth_name(block.depth) + " " + decimal(block.width) +
                           "x" + decimal(block.height) + " at VRAM (" + decimal(block.x) + "," + decimal(block.y) +
                           ") tpage " + alt_hex(block.tpage) + " clut " + alt_hex(block.clut) + " -> " +
                           runtime::path_to_utf8(path));
  }
  viewer_blocks_destroy(view);
  return result;
}

// ---- Viewer state ----

DiscViewer::DiscViewer(const disc::Archive& archive, int first_entry)
    : archive_(archive), view_(split_entry_blocks(archive, first_entry)) {}

bool DiscViewer::press(ViewerKey key) {
  redraw_ = true;
  const int count = static_cast<int>(view_.blocks.size());
  switch (key) {
    case ViewerKey::kEscape:
      return false;
    case ViewerKey::kRight:
      step_entry(1);
      break;
    case ViewerKey::kLeft:
      step_entry(-1);
      break;
    case ViewerKey::kDown:
      if (view_.present && count > 0) selected_ = (selected_ + 1) % count;
      break;
    case ViewerKey::kUp:
      if (view_.present && count > 0) selected_ = (selected_ + count - 1) % count;
      break;
    case ViewerKey::kToggleVram:
      vram_view_ = !vram_view_;
      break;
    case ViewerKey::kOther:
      break;
  }
  return true;
}

void DiscViewer::step_entry(int direction) {
  const auto count = static_cast<std::int64_t>(archive_.entries().size());
  for (std::int64_t i = static_cast<std::int64_t>(view_.entry) + direction; i >= 1 && i < count; i += direction) {
    if (archive_.entries()[static_cast<std::size_t>(i)].sectors == 0) continue;
    EntryView next = split_entry_blocks(archive_, static_cast<int>(i));
    if (!next.present || next.blocks.empty()) continue;
    view_ = std::move(next);
    selected_ = 0;
    return;
  }
}

bool DiscViewer::redraw() {
  if (!redraw_ || !view_.present) return false;
  std::string what;
  if (vram_view_ || view_.blocks.empty()) {
    picture_.width = psyq::kVramWidth;
    picture_.height = psyq::kVramHeight;
    psyq::vram_to_rgba(view_.gpu, picture_.pixels);
    what = vram_view_ ? "VRAM" : "block 0/0";
  } else {
    picture_ = render_image_block(view_.blocks[static_cast<std::size_t>(selected_)]);
    what = "block " + decimal(selected_) + "/" + decimal(static_cast<std::int64_t>(view_.blocks.size()));
  }
  title_ = "Korvane - entry #" + decimal(view_.entry) + " - " + what;
  if (title_.size() > kTitleMax) title_.resize(kTitleMax);
  redraw_ = false;
  return true;
}

}  // namespace kv::tools
