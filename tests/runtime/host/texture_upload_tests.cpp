// Tests of image-block parsing and the texture and colour-table uploads into video memory.
#include "runtime/host/texture_upload.h"

#include <gtest/gtest.h>

#include <vector>

#include "psyq/gpu.h"
#include "psyq/gpu_library.h"
#include "tests/support/slz_encoder.h"

namespace kv::game {
namespace {

// An image block: header word, N colours, W, H, then W x H pixel words (or `pixel_words` when given).
std::vector<std::uint8_t> image_block(std::uint16_t header, std::size_t colours, std::uint16_t w, std::uint16_t h,
                                      long pixel_words = -1) {
  std::vector<std::uint16_t> words = {header, static_cast<std::uint16_t>(colours)};
  // Colours count up from 0x100, so a value found in video memory tells which entry it came from:
  // 0x1FF is entry 255.
  for (std::size_t i = 0; i < colours; ++i) words.push_back(static_cast<std::uint16_t>(0x100 + i));
  words.push_back(w);
  words.push_back(h);
  // A negative pixel_words fills the whole W x H area; a smaller count builds a block whose header
  // promises more than it holds.
  const std::size_t count = pixel_words < 0 ? std::size_t{w} * h : static_cast<std::size_t>(pixel_words);
  // Pixels are numbered from 0x4000 in row order, so in a block 2 words wide the one at (1, 1) is
  // 0x4003.
  for (std::size_t i = 0; i < count; ++i) words.push_back(static_cast<std::uint16_t>(0x4000 + i));
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t word : words) {
    // Words are stored low byte first.
    bytes.push_back(static_cast<std::uint8_t>(word));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return bytes;
}

// Video memory is one array of 1024-word rows, so (2, 480) is word 480 * 1024 + 2 = 491522.
std::uint16_t vram(const psyq::GpuState& gpu, int x, int y) { return gpu.vram[static_cast<std::size_t>(y) * 1024 + x]; }

TEST(ImageBlock, ValidOnlyWhenHeaderAndPixelsAreThere) {
  const std::vector<std::uint8_t> full = image_block(0, 16, 16, 64);
  // The 4 words besides colours and pixels are the header, the colour count, the width and the
  // height.
  ASSERT_EQ(full.size(), 2u * (4 + 16 + 1024));
  const ImageBlockView view = parse_image_block(full);
  ASSERT_TRUE(view.valid);
  EXPECT_EQ(view.depth, 0);
  // The block gives its width in 16-bit units; at 4 bits each unit holds four pixels, so 16 units
  // are 64 pixels.
  EXPECT_EQ(view.width_pixels, 64);
  EXPECT_EQ(view.width_units, 16);
  EXPECT_EQ(view.height, 64);
  EXPECT_EQ(view.colour_count, 16u);
  EXPECT_EQ(view.pixel_words, 1024u);
  // The pixels start after 4 + 16 = 20 words. The view points into the caller's bytes, so they
  // must outlive it.
  EXPECT_EQ(view.pixels, full.data() + 2 * 20);

  // One missing pixel word makes the whole block invalid, and the width then reads 0 instead of
  // the 64 in the header.
  const std::vector<std::uint8_t> short_one = image_block(0, 16, 16, 64, 1023);
  EXPECT_FALSE(parse_image_block(short_one).valid);
  EXPECT_EQ(parse_image_block(short_one).width_pixels, 0);
  EXPECT_FALSE(parse_image_block(std::span(full.data(), 7)).valid);
  EXPECT_FALSE(parse_image_block(std::span(full.data(), 2 * 19)).valid);   // colours cut short
  EXPECT_FALSE(parse_image_block(std::span(full.data() + 1, 100)).valid);  // odd address

  // Depth 0 gives four pixels per unit, 1 gives two, and both 2 and 3 give one. 0xFFFC reads as
  // depth 0 because its low two bits are 0.
  const struct {
    std::uint16_t header;
    int width_pixels;
  } depths[] = {{1, 32}, {2, 16}, {3, 16}, {0xFFFC, 64}};
  for (const auto& d : depths) {
    EXPECT_EQ(parse_image_block(image_block(d.header, 0, 16, 1)).width_pixels, d.width_pixels) << d.header;
  }
}

TEST(TextureUpload, EightBitBlockGivesItsPageWordAndColourRow) {
  psyq::GpuState gpu;
  const std::vector<std::uint8_t> entry =
      kv::test::BuildSlzChain({kv::test::BuildSlzBlock(0, std::vector<std::uint8_t>{1, 2, 3}),
                               kv::test::BuildSlzBlock(1, image_block(1, 3, 2, 2))});
  const UploadResult result = load_image_entry(gpu, entry, 1, 640, 256, 480);
  ASSERT_TRUE(result.ok);
  // The page word combines the 8-bit depth (0x80), the lower half of video memory for y = 256
  // (0x10) and the column 640 / 64 = 10 (0x0A).
  EXPECT_EQ(result.word, 0x9A);
  EXPECT_EQ(vram(gpu, 0, 480), 0x100);
  EXPECT_EQ(vram(gpu, 2, 480), 0x102);
  EXPECT_EQ(vram(gpu, 3, 480), 0);  // entries past N are 0
  EXPECT_EQ(vram(gpu, 640, 256), 0x4000);
  EXPECT_EQ(vram(gpu, 641, 257), 0x4003);
  EXPECT_EQ(vram(gpu, 642, 256), 0);

  EXPECT_FALSE(load_image_entry(gpu, entry, 5, 0, 0, 0).ok);  // no such block
  EXPECT_FALSE(load_image_entry(gpu, entry, 0, 0, 0, 0).ok);  // not an image block
}

TEST(TextureUpload, OnlyTheFirst256ColoursAreUploaded) {
  psyq::GpuState gpu;
  // The pixel goes to (512, 0), clear of the colour row at y = 10, so the check just past entry
  // 255 reads untouched memory.
  const std::vector<std::uint8_t> entry = kv::test::BuildSlzBlock(1, image_block(1, 300, 1, 1));
  ASSERT_TRUE(load_image_entry(gpu, entry, 0, 512, 0, 10).ok);
  EXPECT_EQ(vram(gpu, 255, 10), 0x1FF);
  EXPECT_EQ(vram(gpu, 256, 10), 0);
}

// A width or height of 32,768 or more cannot be put in the transfer rectangle: nothing reaches video memory, and
// the load says it failed rather than handing back a page word for a texture that is not there.
TEST(TextureUpload, ASizeTheTransferCannotHoldIsAFailedLoad) {
  // The limit is that of a signed 16-bit size, 32,767. It applies to the width in units, which is
  // why the 4-bit case fails at the same number as the 16-bit one.
  const struct {
    const char* name;
    std::uint16_t header, w, h;
    bool ok;
  } cases[] = {
      {"16-bit, 32,767 wide", 2, 32767, 1, true},
      {"16-bit, 32,768 wide", 2, 32768, 1, false},
      {"4-bit, 32,768 units wide", 0, 32768, 1, false},
      {"32,768 high", 2, 1, 32768, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    psyq::GpuState gpu;
    const std::vector<std::uint8_t> entry = kv::test::BuildSlzBlock(1, image_block(c.header, 0, c.w, c.h));
    EXPECT_EQ(load_image_entry(gpu, entry, 0, 0, 0, 0).ok, c.ok);
    if (!c.ok) EXPECT_EQ(vram(gpu, 0, 0), 0);
  }
}

TEST(TextureUpload, ColourTableEntriesNeed532Bytes) {
  psyq::GpuState gpu;
  // The 256 colours start at byte 20 and take 512 bytes, which gives 532. Bytes 20 and 21 are the
  // first colour, 530 and 531 the last.
  std::vector<std::uint8_t> block(532, 0);
  block[20] = 0x34;
  block[21] = 0x12;
  block[530] = 0xCD;
  block[531] = 0x0B;
  const UploadResult ok = load_clut_entry(gpu, kv::test::BuildSlzBlock(0, block), 0, 483);
  ASSERT_TRUE(ok.ok);
  // The colour-table word is y * 64 + x / 16, here 483 * 64 = 30912.
  EXPECT_EQ(ok.word, 30912);
  EXPECT_EQ(vram(gpu, 0, 483), 0x1234);
  EXPECT_EQ(vram(gpu, 255, 483), 0x0BCD);

  block.pop_back();
  // Row 100 is used because row 483 already holds colours from the load above, which would hide
  // whether this one wrote anything.
  const UploadResult short_one = load_clut_entry(gpu, kv::test::BuildSlzBlock(0, block), 0, 100);
  EXPECT_FALSE(short_one.ok);
  EXPECT_EQ(short_one.word, 0);
  EXPECT_EQ(vram(gpu, 0, 100), 0);
}

TEST(TextureUpload, DirectUploadsConvertTheWidthByDepth) {
  psyq::GpuState gpu;
  std::vector<std::uint16_t> colours(256, 0x7FFF);
  EXPECT_EQ(upload_clut(gpu, colours.data(), 0, 483), 30912);
  // With x = 32 and y = 1 the word is 64 + 2 = 66.
  EXPECT_EQ(upload_clut(gpu, colours.data(), 32, 1), 66);
  // Eight words are exactly the two rows of four units uploaded below, so (131, 1) is the last
  // word written and column 132 the first outside.
  const std::vector<std::uint16_t> pixels(8, 0x1111);
  // 16 pixels at 4 bits are 4 units; two rows.
  EXPECT_EQ(upload_texture(gpu, pixels.data(), 0, 1, 128, 0, 16, 2), psyq::tpage_word(0, 1, 128, 0));
  EXPECT_EQ(vram(gpu, 131, 1), 0x1111);
  EXPECT_EQ(vram(gpu, 132, 0), 0);
}

}  // namespace
}  // namespace kv::game
