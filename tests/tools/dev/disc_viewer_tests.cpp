// Tests of the disc-entry viewer and dumper: block offsets, placement, drawing, the PNG dump, the viewer's keys
// and (under a display) its window.
#include "tools/dev/disc_viewer.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/base/text_convert.h"
#include "runtime/host/presenter.h"
#include "tests/support/disc_builder.h"
#include "tests/support/display_check.h"
#include "tests/support/image_block_builder.h"
#include "tests/support/leak_check.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace kv::tools {
namespace {

using kv::test::BuildImageBlock;
using kv::test::BuildImageBlockEntry;
using kv::test::ImageBlockSpec;
using kv::test::MakeImageBlock;
using kv::test::ReferenceTexel;
using kv::test::Rgba15;

// Alpha sits in the top byte, so a video memory word of 0 is expected as opaque black and not as
// 0.
constexpr std::uint32_t kBlack = 0xFF000000u;

// The map is keyed by archive entry number; numbers left out are unused entries. The archive is
// part of the returned object, so a test keeps that object for as long as it uses disc->archive.
// The open check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
std::unique_ptr<kv::test::BuiltDisc> DiscWith(std::map<std::uint32_t, std::vector<std::uint8_t>> entries) {
  kv::test::DiscRecipe fixture;
  fixture.entries = std::move(entries);
  auto disc = kv::test::OpenBuiltDisc(fixture);
  EXPECT_TRUE(disc->archive_open);
  return disc;
}

// An ImageBlock over the block's bytes as the splitter would fill it, not placed anywhere.
ImageBlock BlockOf(const ImageBlockSpec& fixture) {
  ImageBlock block;
  block.data = BuildImageBlock(fixture);
  // The low two bits of the header choose the depth: 0 is 4-bit, 1 is 8-bit, 2 is 16-bit, and 3 is
  // drawn like 2.
  block.depth = fixture.header & 3u;
  block.header = fixture.header;
  block.colour_offset = 4;
  block.colour_count = fixture.colours.size();
  block.width_units = fixture.width_units;
  // A width unit is one 16-bit word, which holds four 4-bit texels, two 8-bit texels or one 16-bit
  // texel. So 80 units at depth 0 are 320 pixels, and 40 units at depth 1 are 80.
  block.width = fixture.width_units * (block.depth == 0 ? 4u : block.depth == 1 ? 2u : 1u);
  block.height = fixture.height;
  // The colour table starts after 4 bytes and takes 2 bytes a colour; 4 more bytes stand between
  // it and the pixels. With 16 colours the pixels start at 8 + 32 = 40.
  block.pixel_offset = 8 + 2 * fixture.colours.size();
  // This counts 16-bit words, not texels, so it matches width_units * height whatever the depth.
  block.pixel_count = fixture.pixels.size();
  return block;
}

// The three blocks of the main fixture entry: 4-bit with 16 colours, 8-bit with a 300-entry table, 16-bit.
std::vector<ImageBlockSpec> ThreeBlocks() {
  // The 300-entry table is longer than an 8-bit index can reach, so the tests that use this entry
  // also show what becomes of colours past the 256th.
  return {MakeImageBlock(0, 80, 16, 16, 1), MakeImageBlock(1, 40, 20, 300, 2), MakeImageBlock(2, 64, 10, 0, 3)};
}

// Compares a picture with the texels a reference decoder gives for the same block. The expected
// size is passed in because a wide block is cut when drawn. The ASSERTs leave this helper and not
// the calling test, and they come first so that the loops below stay inside the pixel vector.
void ExpectPictureMatches(const ViewerPicture& picture, const ImageBlockSpec& fixture, int width, int height,
                          const std::string& what) {
  ASSERT_EQ(picture.width, width) << what;
  ASSERT_EQ(picture.height, height) << what;
  ASSERT_EQ(picture.pixels.size(), static_cast<std::size_t>(width) * height) << what;
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t want = ReferenceTexel(fixture, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      // The order of the two conditions matters: every mismatch raises the count, but only the
      // first three are reported one by one. The total is checked after the loops.
      if (picture.pixels[static_cast<std::size_t>(y) * width + x] != want && ++wrong <= 3) {
        ADD_FAILURE() << what << ": pixel (" << x << "," << y << ")";
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

// ---- Block offsets ----

std::vector<std::uint8_t> Header(std::uint8_t type, std::uint32_t packed, std::uint32_t unpacked,
                                 std::uint32_t next = 0) {
  // next is the distance from this header to the following one, not an offset in the entry, and 0
  // ends the chain. The packed size includes the 16 header bytes, so a header without data has
  // packed size 16.
  return kv::test::BuildSlzHeader(type, packed, unpacked, next);
}

// An entry with a header at offset 0 is walked along its next fields; any other entry is searched
// from offset 4 on. The cases pin both paths and the limits a header must meet to count.
TEST(DiscViewerOffsets, ChainsAreFollowedAndOtherEntriesScannedEveryFourBytes) {
  struct Placed {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  // The limits follow from the 16-byte header. In 36 bytes the header at 20 ends at 20 + 16 = 36
  // and fits, while packed size 17 would end at 37 and is refused. An entry of 38 bytes is rounded
  // down to 36, so its last scanned offset is again 20. In the two chain cases a valid header is
  // left outside the chain; its absence from the result shows that no scan follows the walk.
  const struct {
    const char* name;
    std::size_t size;
    std::vector<Placed> headers;
    std::vector<std::uint64_t> want;
  } cases[] = {
      {"a chain from offset 0 is never scanned",
       96,
       {{0, Header(0, 16, 0, 32)}, {32, Header(0, 16, 0, 0)}, {64, Header(0, 16, 0)}},
       {0, 32}},
      {"a chain ends at an offset without a header", 96, {{0, Header(0, 16, 0, 16)}, {48, Header(0, 16, 0)}}, {0}},
      {"offset 4 is found when offset 0 holds none", 64, {{4, Header(1, 20, 100)}}, {4}},
      {"a header may end at the entry's end", 36, {{20, Header(0, 16, 0)}}, {20}},
      {"the last scanned offset rounds the size down", 38, {{20, Header(0, 16, 0)}}, {20}},
      {"a packed size past the end is refused", 36, {{20, Header(0, 17, 0)}}, {}},
      {"unpacked size 0x1FFFFF is accepted", 64, {{8, Header(1, 20, 0x1FFFFF)}}, {8}},
      {"unpacked size 0x200000 is refused", 64, {{8, Header(1, 20, 0x200000)}}, {}},
      {"offsets off the 4-byte grid are not looked at", 64, {{6, Header(0, 16, 0)}}, {}},
      {"type 3 is not a block", 64, {{4, Header(3, 16, 0)}}, {}},
      {"an entry of 20 bytes is scanned", 20, {{4, Header(0, 16, 0)}}, {4}},
      {"several scanned headers come in order",
       128,
       {{12, Header(0, 16, 0)}, {40, Header(2, 30, 64)}, {100, Header(1, 28, 8)}},
       {12, 40, 100}},
  };
  for (const auto& c : cases) {
    // The filler must not pass for a header itself: a packed size made of 0xEE bytes runs far past
    // these short entries. Thus the offsets found can come just from the headers copied in below.
    std::vector<std::uint8_t> entry(c.size, 0xEE);
    for (const Placed& p : c.headers) std::copy(p.bytes.begin(), p.bytes.end(), entry.begin() + p.at);
    EXPECT_EQ(find_entry_block_offsets(entry), c.want) << c.name;
  }
  // One byte less than the 20-byte entry above, which is the shortest that has room for a header
  // at offset 4.
  EXPECT_TRUE(find_entry_block_offsets(std::vector<std::uint8_t>(19, 0)).empty());
}

TEST(DiscViewerOffsets, ALongChainIsBoundedAndMovesForward) {
  // 2,000 headers each pointing 16 bytes on: the walk stops at the bound.
  std::vector<std::uint8_t> entry;
  // Each header is a whole block of 16 bytes, so its next value of 16 lands exactly on the
  // following one.
  for (int i = 0; i < 2000; ++i) {
    const std::vector<std::uint8_t> h = Header(0, 16, 0, 16);
    entry.insert(entry.end(), h.begin(), h.end());
  }
  const std::vector<std::uint64_t> offsets = find_entry_block_offsets(entry);
  ASSERT_EQ(offsets.size(), kMaxEntryBlockOffsets);
  // The first offset is 0, so n offsets end at 16 * (n - 1); three would end at 32. A header taken
  // twice would leave the last offset short of this.
  EXPECT_EQ(offsets.back(), 16u * (kMaxEntryBlockOffsets - 1));
}

// ---- Splitting ----

TEST(DiscViewerSplit, ImageBlocksArePackedOnShelvesWithTablesFromTheBottomRow) {
  // Blocks go left to right, each taking its width rounded up to a multiple of 64 units, because a
  // texture page can start just at such an x. Colour tables take one row each, counted upwards
  // from row 511, and a block without colours uses no row.
  const std::vector<ImageBlockSpec> specs = ThreeBlocks();
  auto disc = DiscWith({{42, BuildImageBlockEntry(specs)}});
  const EntryView view = split_entry_blocks(disc->archive, 42);
  ASSERT_TRUE(view.present);
  ASSERT_EQ(view.blocks.size(), 3u);
  // tpage is x / 64 plus the depth shifted left by 7: the second block gives 128 / 64 = 2 and
  // 0x80, so 0x82. clut is the table's row times 64 as the table starts at x 0: 511 * 64 = 0x7FC0
  // and 510 * 64 = 0x7F80.
  const struct {
    std::uint32_t depth, width, height;
    int x, y;
    std::uint16_t tpage, clut;
    int clut_row;
  } want[] = {
      {0, 320, 16, 0, 0, 0x0000, 0x7FC0, 511},   // W 80 takes 128 units of the shelf
      {1, 80, 20, 128, 0, 0x0082, 0x7F80, 510},  // page 2, 8-bit
      {2, 64, 10, 192, 0, 0x0103, 0x0000, -1},   // page 3, 16-bit, no table
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const ImageBlock& b = view.blocks[i];
    const ImageBlockSpec& fixture = specs[i];
    EXPECT_EQ(b.number, static_cast<int>(i));
    EXPECT_EQ(b.depth, want[i].depth);
    EXPECT_EQ(b.width, want[i].width);
    EXPECT_EQ(b.height, want[i].height);
    EXPECT_EQ(b.x, want[i].x);
    EXPECT_EQ(b.y, want[i].y);
    EXPECT_EQ(b.tpage, want[i].tpage);
    EXPECT_EQ(b.clut, want[i].clut);
    EXPECT_EQ(b.colour_count, fixture.colours.size());
    // The pixels and the first 256 colours sit in the view's video memory where the fields say.
    for (std::uint32_t r = 0; r < fixture.height; ++r) {
      for (std::uint32_t c = 0; c < fixture.width_units; ++c) {
        // Video memory is 1024 words a row, whereas the block's own rows are width_units words
        // long, so the two indexes step differently.
        ASSERT_EQ(view.gpu.vram[(b.y + r) * 1024 + b.x + c], fixture.pixels[r * fixture.width_units + c]) << i;
      }
    }
    if (want[i].clut_row >= 0) {
      // All 256 places of the table's row are checked. After the 16 colours of the first block the
      // rest must be 0, and of the 300 colours of the second the last 44 are not compared.
      for (std::size_t k = 0; k < 256; ++k) {
        const std::uint16_t colour = k < fixture.colours.size() ? fixture.colours[k] : 0;
        ASSERT_EQ(view.gpu.vram[static_cast<std::size_t>(want[i].clut_row) * 1024 + k], colour) << i;
      }
    }
  }
}

TEST(DiscViewerSplit, ShelvesWrapAtTheRightEdgeAndEndAtTheColourTables) {
  // In the first case 600 units take 640, and 640 + 500 passes 1024, so the second block goes to y
  // 30, the height of the first shelf. There 500 units take 512 and 100 take 128, which gives x
  // 512 and 640. In the other cases a shelf ending at 400 + 109 = 509 fits and one ending at 510
  // does not, although no table is in use. The 1 by 1 block after it would have room, but placing
  // stops at the first block that does not fit.
  const struct {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;  // width units, height
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      {"a block that would pass x 1024 opens a shelf under the tallest one",
       {{600, 30}, {500, 50}, {100, 10}, {20, 60}},
       {{0, 0}, {0, 30}, {512, 30}, {640, 30}}},
      {"a shelf may reach the row under the next table",
       {{1024, 200}, {1024, 200}, {1024, 109}},
       {{0, 0}, {0, 200}, {0, 400}}},
      {"a shelf that would pass it drops the rest of the entry",
       {{1024, 200}, {1024, 200}, {1024, 110}, {1, 1}},
       {{0, 0}, {0, 200}}},
  };
  for (const auto& c : cases) {
    std::vector<ImageBlockSpec> specs;
    for (const auto& [w, h] : c.sizes) specs.push_back(MakeImageBlock(2, w, h, 0, w + h));
    auto disc = DiscWith({{42, BuildImageBlockEntry(specs, 0)}});
    const EntryView view = split_entry_blocks(disc->archive, 42);
    std::vector<std::pair<int, int>> got;
    for (const ImageBlock& b : view.blocks) got.emplace_back(b.x, b.y);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The first five blocks of entry 10 have set places for pixels and for tables, on rows 480 to 484.
// The sixth gets x 0, y 0 and row 511, which shows that the five before it do not move the shelf
// or the next table row.
TEST(DiscViewerSplit, EntryTenPlacesItsFirstFiveBlocksAtFixedPositions) {
  std::vector<ImageBlockSpec> specs;
  for (std::uint32_t i = 0; i < 6; ++i) specs.push_back(MakeImageBlock(2, 16, 8, 1, 100 + i));
  auto disc = DiscWith({{10, BuildImageBlockEntry(specs)}});
  const EntryView view = split_entry_blocks(disc->archive, 10);
  ASSERT_EQ(view.blocks.size(), 6u);
  const struct {
    int x, y, row;
  } want[] = {{640, 0, 480}, {320, 0, 481}, {768, 256, 482}, {832, 256, 483}, {832, 0, 484}, {0, 0, 511}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(view.blocks[i].x, want[i].x) << i;
    EXPECT_EQ(view.blocks[i].y, want[i].y) << i;
    // These are 16-bit blocks, yet each carries one colour, so it gets a table row and a clut
    // value: row 480 gives 480 * 64 = 0x7800.
    EXPECT_EQ(view.blocks[i].clut, want[i].row * 64) << i;
    EXPECT_EQ(view.gpu.vram[static_cast<std::size_t>(want[i].row) * 1024], specs[i].colours[0]) << i;
    EXPECT_EQ(view.gpu.vram[static_cast<std::size_t>(want[i].y) * 1024 + want[i].x], specs[i].pixels[0]) << i;
  }
}

TEST(DiscViewerSplit, FixedBlocksNearTheEdgeWrapInsideVideoMemory) {
  // Entry 10's fourth block sits at x 832: a block 300 units wide runs past x 1024 and wraps to x 0 on the
  // same rows, as the console's transfer does.
  std::vector<ImageBlockSpec> specs;
  // Three blocks of one pixel use up the first three places, so that the wide block becomes the
  // fourth.
  for (int i = 0; i < 3; ++i) specs.push_back(MakeImageBlock(2, 1, 1, 0, 7 + i));
  specs.push_back(MakeImageBlock(2, 300, 4, 0, 11));
  auto disc = DiscWith({{10, BuildImageBlockEntry(specs)}});
  const EntryView view = split_entry_blocks(disc->archive, 10);
  ASSERT_EQ(view.blocks.size(), 4u);
  // The size is checked before the loops index into the memory; it also shows that the wide block
  // did not make the memory grow.
  ASSERT_EQ(view.gpu.vram.size(), 1024u * 512u);
  const ImageBlockSpec& wide = specs[3];
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c < 300; ++c) {
      // From x 832 there are 192 columns to the right edge. Column 191 lands on x 1023, column 192
      // on x 0, and the last 108 columns fill x 0 to 107 of the same row.
      ASSERT_EQ(view.gpu.vram[(256 + r) * 1024 + (832 + c) % 1024], wide.pixels[r * 300 + c]) << r << "," << c;
    }
  }
}

TEST(DiscViewerSplit, BlocksThatAreNotImagesAreSkipped) {
  // The block says 4 by 4, so it needs 16 pixel words; its bytes are cut below while the sizes in
  // it stay as they are.
  ImageBlockSpec truncated = MakeImageBlock(2, 4, 4, 0, 5);
  std::vector<std::uint8_t> truncated_bytes = BuildImageBlock(truncated);
  truncated_bytes.resize(8 + 2 * 10);  // 10 of the 16 pixel words
  const ImageBlockSpec good = MakeImageBlock(2, 2, 2, 0, 6);
  // Each refused block breaks one rule: too short, zero width, zero height, 513 rows, 1025 units,
  // or missing pixels. The good block comes after them, so it is found just when a refused block
  // is passed over and does not end the walk.
  const std::vector<std::vector<std::uint8_t>> blocks = {
      kv::test::BuildSlzBlock(1, std::vector<std::uint8_t>{2, 0, 0, 0, 1, 0}),  // shorter than 8 bytes
      kv::test::BuildSlzBlock(1, BuildImageBlock(MakeImageBlock(2, 0, 5, 0, 1))),
      kv::test::BuildSlzBlock(1, BuildImageBlock(MakeImageBlock(2, 5, 0, 0, 1))),
      kv::test::BuildSlzBlock(0, BuildImageBlock(MakeImageBlock(2, 1, 513, 0, 1))),
      kv::test::BuildSlzBlock(0, BuildImageBlock(MakeImageBlock(2, 1025, 1, 0, 1))),
      kv::test::BuildSlzBlock(1, truncated_bytes),
      kv::test::BuildSlzBlock(1, BuildImageBlock(good)),
      // Last in the chain: a stored block that claims more bytes than the entry holds, so it does not unpack.
      Header(0, 16, 0x100000),
  };
  const std::vector<std::uint8_t> entry = kv::test::BuildSlzChain(blocks);

  auto disc = DiscWith({{42, entry}});
  const EntryView view = split_entry_blocks(disc->archive, 42);
  ASSERT_TRUE(view.present);
  ASSERT_EQ(view.blocks.size(), 1u);
  // The good block is the seventh in the chain but gets number 0: numbers count the blocks that
  // were kept, not their places in the entry.
  EXPECT_EQ(view.blocks[0].number, 0);
  EXPECT_EQ(view.blocks[0].width, 2u);
  EXPECT_EQ(view.blocks[0].pixel(3), good.pixels[3]);
  // In a block 2 units wide, pixel word 3 is column 1 of row 1, which is word 1024 + 1 of video
  // memory as the block sits at x 0, y 0.
  EXPECT_EQ(view.gpu.vram[1024 + 1], good.pixels[3]);
}

TEST(DiscViewerSplit, AnEntryOfRawBytesIsScannedForBlocks) {
  const ImageBlockSpec a = MakeImageBlock(0, 8, 4, 16, 21);
  const ImageBlockSpec hidden = MakeImageBlock(2, 3, 3, 0, 22);
  const ImageBlockSpec c = MakeImageBlock(2, 5, 2, 0, 23);
  // Eight bytes without a header at offset 0 send the entry down the scanning path and keep the
  // first block on the 4-byte grid.
  std::vector<std::uint8_t> entry = {'J', 'U', 'N', 'K', 'J', 'U', 'N', 'K'};
  const auto append = [&entry](const std::vector<std::uint8_t>& bytes) {
    entry.insert(entry.end(), bytes.begin(), bytes.end());
  };
  append(kv::test::BuildSlzBlock(1, BuildImageBlock(a)));  // at offset 8
  while (entry.size() % 4 != 2) entry.push_back(0xAA);
  // The padding above brings the offset to 2 past a multiple of 4. Were this block found, it would
  // be the second in the view and the checks on the count and on width 5 would fail.
  append(kv::test::BuildSlzBlock(0, BuildImageBlock(hidden)));  // off the 4-byte grid: never found
  while (entry.size() % 4 != 0) entry.push_back(0xAA);
  append(kv::test::BuildSlzBlock(2, BuildImageBlock(c)));

  auto disc = DiscWith({{42, entry}});
  const EntryView view = split_entry_blocks(disc->archive, 42);
  ASSERT_EQ(view.blocks.size(), 2u);
  EXPECT_EQ(view.blocks[0].width, 32u);
  EXPECT_EQ(view.blocks[1].width, 5u);
  // The first block is 8 units wide and takes 64, so the next one starts at x 64.
  EXPECT_EQ(view.blocks[1].x, 64);
  EXPECT_EQ(view.blocks[1].pixel(9), c.pixels[9]);
}

TEST(DiscViewerSplit, MissingEntriesAreNotPresentAndEmptyOnesHaveNoBlocks) {
  auto disc = DiscWith({{5, std::vector<std::uint8_t>(4096, 0x11)}});
  // A negative number, an unused entry and numbers far above the one in use must all give the same
  // empty view rather than an error.
  for (const int entry : {-1, 4, 4608, 99999}) {
    const EntryView view = split_entry_blocks(disc->archive, entry);
    EXPECT_FALSE(view.present) << entry;
    EXPECT_TRUE(view.blocks.empty()) << entry;
  }
  // An entry that exists but has no blocks is told apart from a missing one by present alone, as
  // the block list is empty in both.
  const EntryView raw = split_entry_blocks(disc->archive, 5);
  EXPECT_TRUE(raw.present);
  EXPECT_TRUE(raw.blocks.empty());

  // Destroying a view empties its video memory and clears present, so afterwards it reads like the
  // view of a missing entry.
  EntryView view = split_entry_blocks(disc->archive, 5);
  viewer_blocks_destroy(view);
  EXPECT_TRUE(view.gpu.vram.empty());
  EXPECT_FALSE(view.present);
}

// ---- Drawing one block ----

TEST(DiscViewerRender, BlocksDrawAsTheirDecodedTexels) {
  // Drawing must give every texel as the reference decoder does. The blocks come straight from
  // BlockOf, not from the splitter, so a wrong placement cannot hide or cause a failure here.
  ImageBlockSpec short_table = MakeImageBlock(1, 24, 6, 100, 34);  // indexes from 100 on have no colour
  ImageBlockSpec depth3 = MakeImageBlock(3, 8, 2, 0, 35);
  ImageBlockSpec zeros = MakeImageBlock(0, 4, 4, 16, 36);
  // Each zeroed word clears four neighbouring 4-bit texels at once, since the block is at depth 0.
  for (std::size_t i = 0; i < zeros.pixels.size(); i += 3) zeros.pixels[i] = 0;  // transparent texels
  // width and height are the size of the picture to expect, which stops at 512 a side: 300 units
  // at 8-bit are 600 pixels, drawn as 512. A block of 300 by 300 needs two 256-pixel tiles each
  // way.
  const struct {
    const char* name;
    ImageBlockSpec fixture;
    int width, height;
  } cases[] = {
      {"4-bit, W 80", MakeImageBlock(0, 80, 16, 16, 31), 320, 16},
      {"8-bit, 300 colours", MakeImageBlock(1, 40, 20, 300, 32), 80, 20},
      {"8-bit, 100 colours", short_table, 48, 6},
      {"16-bit", MakeImageBlock(2, 64, 10, 0, 33), 64, 10},
      {"depth 3 as 16-bit", depth3, 8, 2},
      {"4-bit with transparent texels", zeros, 16, 4},
      {"16-bit across four tiles", MakeImageBlock(2, 300, 300, 0, 37), 300, 300},
      {"8-bit cut at 512 pixels", MakeImageBlock(1, 300, 3, 256, 38), 512, 3},
      {"16-bit 1024 units wide", MakeImageBlock(2, 1024, 4, 0, 39), 512, 4},
      // Wider than is drawn: the undrawn columns must not wrap round over the colour table; full height: the
      // lower tiles must not draw over the table before the tiles to their right read it.
      {"4-bit 600 units, 512 rows", MakeImageBlock(0, 600, 512, 16, 40), 512, 512},
      {"8-bit 512 rows", MakeImageBlock(1, 256, 512, 256, 41), 512, 512},
      {"4-bit 1024 units", MakeImageBlock(0, 1024, 2, 16, 42), 512, 2},
  };
  for (const auto& c : cases) {
    ExpectPictureMatches(render_image_block(BlockOf(c.fixture)), c.fixture, c.width, c.height, c.name);
  }
}

TEST(DiscViewerRender, ABlockWithoutItsPixelsDrawsNothing) {
  ImageBlock block = BlockOf(MakeImageBlock(2, 4, 4, 0, 1));
  // One 16-bit word is taken off while pixel_count keeps its old value, so the fields promise more
  // than the data holds. Width 0 is how the renderer says that it drew nothing.
  block.data.resize(block.data.size() - 2);
  EXPECT_EQ(render_image_block(block).width, 0);
  EXPECT_EQ(render_image_block(ImageBlock{}).width, 0);
}

// ---- Dumper ----

TEST(DiscViewerDump, WritesVideoMemoryAndOnePictureABlock) {
  const std::vector<ImageBlockSpec> specs = ThreeBlocks();
  auto disc = DiscWith({{42, BuildImageBlockEntry(specs)}});
  kv::test::TempDir dir;
  // Neither of the two folder levels exists yet, so the dump has to create both.
  const std::filesystem::path out = dir / "out" / "deeper";
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(dump_disc_entry(disc->archive, 42, out), 0);
  const std::string lines = ::testing::internal::GetCapturedStdout();
  const auto path_of = [&out](const char* name) { return kv::runtime::path_to_utf8(out / name); };
  // The lines come in block order. A tpage or clut of 0 is written as a bare 0 and other values
  // carry the 0x prefix, as printf does with its # flag.
  EXPECT_EQ(lines, "block 0: 4bpp 320x16 at VRAM (0,0) tpage 0 clut 0x7fc0 -> " + path_of("block0.png") +
                       "\nblock 1: 8bpp 80x20 at VRAM (128,0) tpage 0x82 clut 0x7f80 -> " + path_of("block1.png") +
                       "\nblock 2: 16bpp 64x10 at VRAM (192,0) tpage 0x103 clut 0 -> " + path_of("block2.png") + "\n");

  const std::pair<int, int> widths[] = {{320, 16}, {80, 20}, {64, 10}};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string name = "block" + std::to_string(i) + ".png";
    const auto png = kv::test::decode_png(kv::test::read_file(out / name));
    ASSERT_TRUE(png) << name;
    // The decoded file is put in a ViewerPicture so that the saved pixels go through the same
    // comparison as drawn ones.
    ViewerPicture picture{png->pixels, static_cast<int>(png->width), static_cast<int>(png->height)};
    ExpectPictureMatches(picture, specs[i], widths[i].first, widths[i].second, name);
  }

  // vram.png: the blocks' raw words and their colour tables on the bottom rows, black elsewhere.
  std::vector<std::uint32_t> want(1024 * 512, kBlack);
  // The x positions are those of the splitting test: the first block takes 128 units and the
  // second 64, all on the shelf at y 0.
  const int xs[] = {0, 128, 192};
  for (std::size_t i = 0; i < 3; ++i) {
    const ImageBlockSpec& s = specs[i];
    for (std::uint32_t r = 0; r < s.height; ++r) {
      for (std::uint32_t c = 0; c < s.width_units; ++c)
        want[r * 1024 + xs[i] + c] = Rgba15(s.pixels[r * s.width_units + c]);
    }
  }
  for (std::size_t k = 0; k < 256; ++k) {
    // Only 16 colours belong to this row; the other 240 words are 0 and come out black. The row
    // above holds the first 256 of the second block's 300 colours.
    want[511 * 1024 + k] = Rgba15(k < 16 ? specs[0].colours[k] : 0);
    want[510 * 1024 + k] = Rgba15(specs[1].colours[k]);
  }
  const auto vram = kv::test::decode_png(kv::test::read_file(out / "vram.png"));
  ASSERT_TRUE(vram);
  EXPECT_EQ(vram->width, 1024u);
  EXPECT_EQ(vram->height, 512u);
  EXPECT_TRUE(vram->pixels == want);
}

TEST(DiscViewerDump, AMissingEntryIsReportedAndWritesNothing) {
  auto disc = DiscWith({{42, BuildImageBlockEntry(ThreeBlocks())}});
  kv::test::TempDir dir;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dump_disc_entry(disc->archive, 43, dir / "out"), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "entry 43 not present\n");
  // The missing entry is noticed before the output folder is made, so a mistyped number leaves no
  // empty folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(DiscViewerDump, AFileThatCannotBeWrittenIsReportedInTheResult) {
  auto disc = DiscWith({{42, BuildImageBlockEntry(ThreeBlocks())}});
  kv::test::TempDir dir;
  // Folders where vram.png and block1.png would go: those two cannot be written, the others still are.
  std::filesystem::create_directories(dir / "out" / "vram.png" / "x");
  std::filesystem::create_directories(dir / "out" / "block1.png" / "x");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // A failed file does not end the dump, but the result is 1 even though the other pictures are
  // written.
  EXPECT_EQ(dump_disc_entry(disc->archive, 42, dir / "out"), 1);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  const std::string lines = ::testing::internal::GetCapturedStdout();
  // The order of the messages shows that vram.png is written before the block pictures.
  EXPECT_EQ(errors, "could not write " + kv::runtime::path_to_utf8(dir / "out" / "vram.png") + "\ncould not write " +
                        kv::runtime::path_to_utf8(dir / "out" / "block1.png") + "\n");
  EXPECT_NE(lines.find("block 1: 8bpp"), std::string::npos);
  EXPECT_TRUE(kv::test::decode_png(kv::test::read_file(dir / "out" / "block0.png")));
  EXPECT_TRUE(kv::test::decode_png(kv::test::read_file(dir / "out" / "block2.png")));
}

TEST(DiscViewerDump, AFolderThatCannotBeMadeThrows) {
  auto disc = DiscWith({{42, BuildImageBlockEntry(ThreeBlocks())}});
  kv::test::TempDir dir;
  // A plain file stands where a parent folder is needed, so the folder cannot be created whatever
  // rights the user has. This ends in an exception, unlike a picture that cannot be written, which
  // is reported through the result.
  kv::test::write_file(dir / "file", std::string_view("x"));
  EXPECT_THROW(dump_disc_entry(disc->archive, 42, dir / "file" / "out"), std::filesystem::filesystem_error);
}

// ---- Viewer keys ----

// Entries 0, 1, 3 and 8 hold blocks; entry 5 is present without any; 2, 4, 6 and 7 are unused.
std::unique_ptr<kv::test::BuiltDisc> ViewerDisc() {
  // Entry 0 is given a block on purpose: stepping left from entry 1 must stop there because entry
  // 0 is left out, not because it is empty.
  return DiscWith({{0, BuildImageBlockEntry({MakeImageBlock(2, 4, 4, 0, 50)})},
                   {1, BuildImageBlockEntry({MakeImageBlock(2, 4, 4, 0, 51)})},
                   {3, BuildImageBlockEntry(ThreeBlocks())},
                   {5, std::vector<std::uint8_t>(2048, 0x33)},
                   {8, BuildImageBlockEntry({MakeImageBlock(2, 4, 4, 0, 52), MakeImageBlock(2, 8, 2, 0, 53)})}});
}

TEST(DiscViewerKeys, ArrowsStepThroughEntriesWithBlocksAndThroughBlocks) {
  auto disc = ViewerDisc();
  DiscViewer viewer(disc->archive, 3);
  ASSERT_TRUE(viewer.redraw());
  EXPECT_EQ(viewer.title(), "Korvane - entry #3 - block 0/3");
  // redraw tells whether a new picture was made. A second call without a key in between returns
  // false.
  EXPECT_FALSE(viewer.redraw());  // nothing asked for since

  // The steps build on each other, so their order matters. Changing the entry starts again at
  // block 0: the viewer goes from block 2 of entry 3 to block 0 of entry 8. The VRAM view is kept
  // across entries until it is toggled again.
  const struct {
    ViewerKey key;
    const char* title;
  } steps[] = {
      {ViewerKey::kDown, "Korvane - entry #3 - block 1/3"},
      {ViewerKey::kDown, "Korvane - entry #3 - block 2/3"},
      {ViewerKey::kDown, "Korvane - entry #3 - block 0/3"},   // wraps
      {ViewerKey::kUp, "Korvane - entry #3 - block 2/3"},     // wraps back
      {ViewerKey::kRight, "Korvane - entry #8 - block 0/2"},  // 4 and 6-7 unused, 5 without blocks
      {ViewerKey::kDown, "Korvane - entry #8 - block 1/2"},
      {ViewerKey::kRight, "Korvane - entry #8 - block 1/2"},  // no later entry: nothing changes
      {ViewerKey::kToggleVram, "Korvane - entry #8 - VRAM"},
      {ViewerKey::kLeft, "Korvane - entry #3 - VRAM"},  // the VRAM view stays on
      {ViewerKey::kToggleVram, "Korvane - entry #3 - block 0/3"},
      {ViewerKey::kLeft, "Korvane - entry #1 - block 0/1"},
      {ViewerKey::kLeft, "Korvane - entry #1 - block 0/1"},  // entry 0 is never stepped to
      {ViewerKey::kOther, "Korvane - entry #1 - block 0/1"},
  };
  for (const auto& s : steps) {
    // press returns whether the viewer should go on, not whether the key did something: it is true
    // even for a key without a meaning and false for Escape. Here each press also asks for a
    // redraw, including those that leave the title as it was.
    EXPECT_TRUE(viewer.press(s.key));
    ASSERT_TRUE(viewer.redraw()) << s.title;
    EXPECT_EQ(viewer.title(), s.title);
  }
  EXPECT_FALSE(viewer.press(ViewerKey::kEscape));
}

TEST(DiscViewerKeys, PicturesAreTheSelectedBlockOrTheVideoMemory) {
  auto disc = ViewerDisc();
  DiscViewer viewer(disc->archive, 3);
  viewer.press(ViewerKey::kDown);
  ASSERT_TRUE(viewer.redraw());
  // The expected picture comes from the viewer's own renderer, so this checks which block is
  // selected; the pixels themselves are checked in the drawing tests.
  const ViewerPicture block1 = render_image_block(viewer.view().blocks[1]);
  EXPECT_EQ(viewer.picture().width, 80);
  EXPECT_EQ(viewer.picture().pixels, block1.pixels);

  viewer.press(ViewerKey::kToggleVram);
  ASSERT_TRUE(viewer.redraw());
  std::vector<std::uint32_t> vram;
  psyq::vram_to_rgba(viewer.view().gpu, vram);
  EXPECT_EQ(viewer.picture().width, 1024);
  EXPECT_EQ(viewer.picture().height, 512);
  EXPECT_TRUE(viewer.picture().pixels == vram);
}

TEST(DiscViewerKeys, EntriesWithoutBlocksShowVideoMemoryAndMissingOnesNothing) {
  auto disc = ViewerDisc();
  // Without blocks there is nothing to select, so the picture is the whole video memory although
  // the VRAM view is off and the title still counts blocks as 0/0.
  DiscViewer empty(disc->archive, 5);
  ASSERT_TRUE(empty.redraw());
  EXPECT_EQ(empty.title(), "Korvane - entry #5 - block 0/0");
  EXPECT_EQ(empty.picture().width, 1024);
  EXPECT_TRUE(std::all_of(empty.picture().pixels.begin(), empty.picture().pixels.end(),
                          [](std::uint32_t p) { return p == kBlack; }));
  empty.press(ViewerKey::kDown);  // no blocks to select: nothing changes
  empty.press(ViewerKey::kToggleVram);
  ASSERT_TRUE(empty.redraw());
  EXPECT_EQ(empty.title(), "Korvane - entry #5 - VRAM");

  // A missing entry leaves the viewer without picture or title, but it can still be stepped away
  // from: right from 4 passes entry 5, which has no blocks, and reaches 8.
  DiscViewer missing(disc->archive, 4);
  EXPECT_FALSE(missing.redraw());
  EXPECT_FALSE(missing.has_picture());
  EXPECT_TRUE(missing.title().empty());
  missing.press(ViewerKey::kRight);
  ASSERT_TRUE(missing.redraw());
  EXPECT_EQ(missing.title(), "Korvane - entry #8 - block 0/2");

  DiscViewer out_of_range(disc->archive, 99999);
  // From a number outside the archive neither direction finds an entry, not even left, where lower
  // entries with blocks exist. The viewer keeps the number and has nothing to draw.
  out_of_range.press(ViewerKey::kLeft);
  out_of_range.press(ViewerKey::kRight);
  EXPECT_EQ(out_of_range.entry(), 99999);
  EXPECT_FALSE(out_of_range.redraw());
}

// ---- Viewer window ----

// The GL driver keeps allocations past the window's end.
using kv::test::IgnoreLeaks;

// This looks just at whether a variable is set, not at whether the display answers. That is why
// the window tests also pass the error output to stop_if_display_lost after the run.
bool have_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

void push_key(SDL_Keycode key) {
  // Zeroed so that the fields not filled in below, such as the window id, are 0. SDL copies the
  // event into its queue, so the same object can be changed and pushed again as the key's release.
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = key;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  e.type = SDL_EVENT_KEY_UP;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

TEST(DiscViewerWindow, DrawsTheFirstEntryAndFollowsScriptedKeys) {
  if (!have_display()) GTEST_SKIP() << "no display";
  IgnoreLeaks ignore;
  auto disc = ViewerDisc();
  std::vector<std::string> titles;
  int lit_pixels = 0;
  // The hook runs once for each drawn frame, with a count that starts at 1. It notes the title of
  // that frame and then queues the key for the next, so each title shows the effect of the key
  // pushed one frame earlier.
  const ViewerFrameHook hook = [&](int frames, runtime::Presenter& presenter, const DiscViewer&) {
    titles.push_back(SDL_GetWindowTitle(presenter.window));
    if (frames == 1) {
      std::vector<std::uint32_t> read;
      int w = 0;
      int h = 0;
      ASSERT_TRUE(presenter.read_pixels(read, w, h));
      // The top byte is masked off because an opaque black pixel has its alpha bits set and would
      // otherwise count as lit.
      lit_pixels = static_cast<int>(
          std::count_if(read.begin(), read.end(), [](std::uint32_t p) { return (p & 0x00FFFFFFu) != 0; }));
    }
    const SDL_Keycode keys[] = {SDLK_DOWN, SDLK_RIGHT, SDLK_V, SDLK_ESCAPE};
    // Escape is queued in frame 4 and ends the viewer before a fifth frame is drawn, hence exactly
    // four titles.
    if (frames <= 4) push_key(keys[frames - 1]);
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The limit of 100 frames is a backstop: should Escape not work, the run still ends, and the
  // list of titles is then too long.
  const int status = run_disc_viewer(disc->archive, 3, 100, hook);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  const std::string output = ::testing::internal::GetCapturedStdout();
  test::stop_if_display_lost("the disc viewer", errors);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "viewer closed\n");
  const std::vector<std::string> want = {"Korvane - entry #3 - block 0/3", "Korvane - entry #3 - block 1/3",
                                         "Korvane - entry #8 - block 0/2", "Korvane - entry #8 - VRAM"};
  EXPECT_EQ(titles, want);
  // The first picture has 320 * 16 = 5120 pixels before any scaling, so the bound leaves room for
  // dark texels and still fails on a blank window.
  EXPECT_GT(lit_pixels, 1000);
}

TEST(DiscViewerWindow, AFrameLimitEndsTheViewer) {
  if (!have_display()) GTEST_SKIP() << "no display";
  IgnoreLeaks ignore;
  auto disc = ViewerDisc();
  int frames_seen = 0;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // No key is pushed here, so the limit of 1 alone has to end the loop. The hook overwrites the
  // count in each frame, so a second frame would leave 2 in it.
  const int status = run_disc_viewer(disc->archive, 3, 1,
                                     [&](int frames, runtime::Presenter&, const DiscViewer&) { frames_seen = frames; });
  const std::string errors = ::testing::internal::GetCapturedStderr();
  const std::string output = ::testing::internal::GetCapturedStdout();
  test::stop_if_display_lost("the disc viewer", errors);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "viewer closed\n");
  EXPECT_EQ(frames_seen, 1);
}

}  // namespace
}  // namespace kv::tools
