// Tests of GP0 command splitting and lengths, the decoding of drawing commands into primitives, fill, copy,
// image upload and the E1-E6 state commands.
#include "psyq/gpu_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/gpu_packets.h"

namespace kv::psyq {
namespace {

using kv::test::Rgb15;

using kv::test::RunGp0;
using kv::test::VramPixel;

// Feeds hand-built GP0 words to the command code at three levels: the length of a command, its
// decoding into a primitive, and whole streams run against VRAM. Decoded primitives are turned
// into text, so one comparison covers the flags and every vertex. The stream tests read back
// pixels and state fields, and often end with a state command whose effect shows that the parser
// resumed at the right word. Each test makes its own GpuState, so nothing carries over between
// them.
std::size_t count_nonzero(const GpuState& gpu) {
  std::size_t n = 0;
  for (std::uint16_t p : gpu.vram) n += p != 0;
  return n;
}

TEST(GpuCommands, CommandLengthsByCode) {
  struct Case {
    std::uint32_t word;
    std::size_t length;
  };
  // Lengths count the command word itself, and 0 means the length depends on the data, as for
  // polylines and uploads. A flat textured quad, 0x2C, is 1 command word + 4 positions + 4 texture
  // words = 9; gouraud shading, 0x3C, adds a colour for each of the three later vertices, giving
  // 12.
  const Case cases[] = {
      {0x20000000, 4}, {0x30000000, 6},  {0x28000000, 5},  {0x38000000, 8}, {0x24000000, 7}, {0x34000000, 9},
      {0x2C000000, 9}, {0x3C000000, 12}, {0x3F000000, 12}, {0x40000000, 3}, {0x50000000, 4}, {0x48000000, 0},
      {0x58000000, 0}, {0x60000000, 3},  {0x64000000, 4},  {0x68000000, 2}, {0x7C000000, 3}, {0x74000000, 3},
      {0x80000000, 4}, {0x9F000000, 4},  {0xA0000000, 0},  {0xBF000000, 0}, {0xC0000000, 3}, {0x02000000, 3},
      {0x00000000, 1}, {0x01000000, 1},  {0x1F000000, 1},  {0xE0000000, 1}, {0xE1000000, 1}, {0xFF000000, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(gpu_command_length(c.word), c.length) << std::hex << c.word;
}

// ---- Decoding drawing commands ----

std::string text(const RasterVertex& v) {
  // The expected strings in both decoding tests spell out this layout, so a change here has to be
  // carried into them.
  return std::to_string(v.x) + "," + std::to_string(v.y) + " rgb " + std::to_string(v.r) + "," + std::to_string(v.g) +
         "," + std::to_string(v.b) + " uv " + std::to_string(v.u) + "," + std::to_string(v.v);
}

// The flag words come in a fixed order and only when set, while clut and tpage are printed even
// when 0, so a value left behind by mistake would show.
std::string text(const PrimFlags& f) {
  std::string out;
  if (f.textured) out += "tex ";
  if (f.raw) out += "raw ";
  if (f.semi) out += "semi ";
  if (f.gouraud) out += "gouraud ";
  return out + "clut " + std::to_string(f.clut) + " tpage " + std::to_string(f.tpage);
}

// A polygon or rectangle command decoded (by its code) into text: the flags, then each vertex, or the
// rectangle's corner and size; "short" when the decoder turns it down.
std::string decoded(const GpuState& gpu, const std::vector<std::uint32_t>& words, std::size_t count) {
  // Codes from 0x60 up go to the rectangle decoder and the rest to the polygon decoder. Lines,
  // 0x40 to 0x5F, must not be passed in; they have their own test. The list must hold at least one
  // word.
  if (words[0] >> 24 >= 0x60) {
    RasterRect r;
    if (!gpu_decode_rect(gpu, words.data(), count, r)) return "short";
    return text(r.flags) + " | " + text(r.at) + " | " + std::to_string(r.width) + "x" + std::to_string(r.height);
  }
  RasterPolygon p;
  if (!gpu_decode_polygon(gpu, words.data(), count, p)) return "short";
  std::string out = text(p.flags);
  // Stops at the decoded vertex count, so a triangle prints three vertices and a quad four.
  for (int k = 0; k < p.vertices; ++k) out += " | " + text(p.v[k]);
  return out;
}

TEST(GpuCommands, DecodesPolygonsAndRectangles) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;
    std::string want;
    std::size_t cut = 0;  // words left off the end
  };
  // Positions hold y in the high half and x in the low half, and the offset of 10, -5 is added:
  // 0x00020001 is 1, 2 and becomes 11, -3. Coordinates are 11-bit signed, so 0x7FF is -1 and gives
  // x 9, while 0x400 is -1024 and gives x -1014. Red is the lowest colour byte, so 0x112233 reads
  // as 51, 34, 17.
  const Case cases[] = {
      {"flat triangle, offset added, colour on every vertex",
       {0x20112233, 0x00020001, 0x00040003, 0x00060005},
       "clut 0 tpage 0 | 11,-3 rgb 51,34,17 uv 0,0 | 13,-1 rgb 51,34,17 uv 0,0 | 15,1 rgb 51,34,17 uv 0,0"},
      {"11-bit coordinates sign-extend, bit 11 and up ignored",
       {0x20000000, 0x000007FF, 0x04000C00, 0xF3FF0BFF},
       "clut 0 tpage 0 | 9,-5 rgb 0,0,0 uv 0,0 | -1014,-1029 rgb 0,0,0 uv 0,0 | 1033,1018 rgb 0,0,0 uv 0,0"},
      {"gouraud quad, a colour word before each later vertex",
       {0x38000010, 0x00000000, 0x00000020, 0x00000001, 0x00003000, 0x00010000, 0x00400000, 0x00010001},
       "gouraud clut 0 tpage 0 | 10,-5 rgb 16,0,0 uv 0,0 | 11,-5 rgb 32,0,0 uv 0,0 | 10,-4 rgb 0,48,0 uv 0,0 | "
       "11,-4 rgb 0,0,64 uv 0,0"},
      {"textured triangle, CLUT from vertex 0's word and page from vertex 1's",
       {0x24808080, 0x00000000, 0x7A3F0201, 0x00000008, 0x018A0403, 0x00080000, 0xFFFF0605},
       "tex clut 31295 tpage 394 | 10,-5 rgb 128,128,128 uv 1,2 | 18,-5 rgb 128,128,128 uv 3,4 | "
       "10,3 rgb 128,128,128 uv 5,6"},
      {"raw semi gouraud textured quad",
       {0x3F000001, 0x00000000, 0x00010203, 0x00000002, 0x00000002, 0x00020000, 0x00000004, 0x00020000, 0x00000005,
        0x00000006, 0x00020002, 0x00000007},
       "tex raw semi gouraud clut 1 tpage 2 | 10,-5 rgb 1,0,0 uv 3,2 | 12,-5 rgb 2,0,0 uv 0,0 | "
       "10,-3 rgb 4,0,0 uv 5,0 | 12,-3 rgb 6,0,0 uv 7,0"},
      {"flat quad, one colour on all four vertices",
       {0x28AABBCC, 0x00000000, 0x00010002, 0x00030004, 0x00050006},
       "clut 0 tpage 0 | 10,-5 rgb 204,187,170 uv 0,0 | 12,-4 rgb 204,187,170 uv 0,0 | 14,-2 rgb 204,187,170 uv 0,0 | "
       "16,0 rgb 204,187,170 uv 0,0"},
      {"flat textured quad, the high halves of the last two texture words unread",
       {0x2C102030, 0x00000000, 0x12340102, 0x00010001, 0x00560304, 0x00020002, 0xFFFF0506, 0x00030003, 0xABCD0708},
       "tex clut 4660 tpage 86 | 10,-5 rgb 48,32,16 uv 2,1 | 11,-4 rgb 48,32,16 uv 4,3 | 12,-3 rgb 48,32,16 uv 6,5 | "
       "13,-2 rgb 48,32,16 uv 8,7"},
      {"gouraud triangle",
       {0x30000001, 0x00000000, 0x00000002, 0x00000005, 0x00000003, 0x00050000},
       "gouraud clut 0 tpage 0 | 10,-5 rgb 1,0,0 uv 0,0 | 15,-5 rgb 2,0,0 uv 0,0 | 10,0 rgb 3,0,0 uv 0,0"},
      {"gouraud textured triangle, each later vertex's colour word before its position",
       {0x34000040, 0x00000000, 0x00070908, 0x00005000, 0x00000001, 0x01000B0A, 0x00600000, 0x00010000, 0x00000D0C},
       "tex gouraud clut 7 tpage 256 | 10,-5 rgb 64,0,0 uv 8,9 | 11,-5 rgb 0,80,0 uv 10,11 | 10,-4 rgb 0,0,96 uv "
       "12,13"},
      {"raw bit without a texture",
       {0x23000000, 0, 0, 0},
       "semi clut 0 tpage 0 | 10,-5 rgb 0,0,0 uv 0,0 | 10,-5 rgb 0,0,0 uv 0,0 | 10,-5 rgb 0,0,0 uv 0,0"},
      {"cut-short polygon", {0x2C000000, 0, 0, 0, 0, 0, 0, 0, 0}, "short", 1},
      {"free-size rectangle, size word masked to 1,023 x 511",
       {0x62030201, 0x0014FFFE, 0xFFFFFFFF},
       "semi clut 0 tpage 777 | 8,15 rgb 1,2,3 uv 0,0 | 1023x511"},
      {"raw textured 16 x 16 sprite, CLUT and u, v from its texture word, page from the draw mode",
       {0x7D808080, 0x00000000, 0x79C01234},
       "tex raw clut 31168 tpage 777 | 10,-5 rgb 128,128,128 uv 52,18 | 16x16"},
      {"one-pixel size", {0x68FFFFFF, 0x00000000}, "clut 0 tpage 777 | 10,-5 rgb 255,255,255 uv 0,0 | 1x1"},
      {"8 x 8 textured",
       {0x74000000, 0x00000000, 0x0000FFEE},
       "tex clut 0 tpage 777 | 10,-5 rgb 0,0,0 uv 238,255 | 8x8"},
      {"cut-short textured free-size rectangle", {0x64000000, 0, 0, 0}, "short", 1},
  };
  GpuState gpu;
  gpu.offset_x = 10;
  gpu.offset_y = -5;
  // Rectangles carry no page word and must report this value. Untextured polygons must report 0
  // instead, so the two sources cannot be confused.
  gpu.draw_mode = 777;
  // The cut shortens only the count handed to the decoder, so "short" has to come from the count
  // and not from the words.
  for (const Case& c : cases) EXPECT_EQ(decoded(gpu, c.words, c.words.size() - c.cut), c.want) << c.name;
}

TEST(GpuCommands, DecodesLinesSegmentBySegment) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;
    std::vector<std::string> want;
  };
  // Each segment starts where the previous one ended, so three positions give two segments. Where
  // a gouraud polyline expects a position, 0x55555555 is read as one: the low 11 bits of 0x5555
  // are 0x555, or 1365, which is -683 when signed, and the offset of 100, 200 makes it -583, -483.
  const Case cases[] = {
      {"a line is one segment, words after it unread",
       {0x42102030, 0x00010002, 0x0003FFFF, 0x00050006},
       {"semi clut 0 tpage 0 | 102,201 rgb 48,32,16 uv 0,0 - 99,203 rgb 48,32,16 uv 0,0"}},
      {"a gouraud line takes its second colour",
       {0x50000001, 0x00000000, 0x00000002, 0x00000001},
       {"gouraud clut 0 tpage 0 | 100,200 rgb 1,0,0 uv 0,0 - 101,200 rgb 2,0,0 uv 0,0"}},
      {"a polyline runs to its terminator",
       {0x48000009, 0x00000000, 0x00000001, 0x00010001, 0x55555555, 0x00020002},
       {"clut 0 tpage 0 | 100,200 rgb 9,0,0 uv 0,0 - 101,200 rgb 9,0,0 uv 0,0",
        "clut 0 tpage 0 | 101,200 rgb 9,0,0 uv 0,0 - 101,201 rgb 9,0,0 uv 0,0"}},
      {"any word with 5 in both top nibbles ends it",
       {0x48000009, 0x00000000, 0x00000001, 0x50005000},
       {"clut 0 tpage 0 | 100,200 rgb 9,0,0 uv 0,0 - 101,200 rgb 9,0,0 uv 0,0"}},
      {"a word with 5 in one top nibble is a vertex",
       {0x48000009, 0x00000000, 0x40005000},
       {"clut 0 tpage 0 | 100,200 rgb 9,0,0 uv 0,0 - 100,200 rgb 9,0,0 uv 0,0"}},
      {"a gouraud polyline's terminator stands where a colour would; where a position is, it is one",
       {0x58000001, 0x00000000, 0x00000002, 0x55555555, 0x55555555, 0x00000003},
       {"gouraud clut 0 tpage 0 | 100,200 rgb 1,0,0 uv 0,0 - -583,-483 rgb 2,0,0 uv 0,0"}},
      {"an unterminated polyline ends with its words; a colour without a position is dropped",
       {0x58000001, 0x00000000, 0x00000002, 0x00000004, 0x00000003},
       {"gouraud clut 0 tpage 0 | 100,200 rgb 1,0,0 uv 0,0 - 104,200 rgb 2,0,0 uv 0,0"}},
      {"a lone vertex is no segment", {0x48000009, 0x00000000, 0x55555555}, {}},
      {"too short for a vertex", {0x40000009}, {}},
  };
  GpuState gpu;
  gpu.offset_x = 100;
  gpu.offset_y = 200;
  for (const Case& c : cases) {
    GpuLineDecoder decoder(gpu, c.words.data(), c.words.size());
    std::vector<std::string> got;
    RasterLine line;
    while (decoder.next(line)) got.push_back(text(line.flags) + " | " + text(line.p) + " - " + text(line.q));
    // Once the segments have run out, another call must keep returning false.
    EXPECT_FALSE(decoder.next(line)) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(GpuCommands, RunExecutesCommandsInOrder) {
  GpuState gpu;
  kv::test::PolygonSpec quad;
  quad.gouraud = true;
  quad.textured = true;
  quad.raw = true;
  quad.tpage = 0x100;  // 15-bit texels at page column 0
  // The quad is 4 x 4 pixels and its u and v run from 0 to 4, so each pixel takes one texel: 101,
  // 101 reads texel 1, 1, which is vram[1025].
  quad.vertices = {{100, 100}, {104, 100}, {100, 104}, {104, 104}};
  quad.vertices[1].u = 4;
  quad.vertices[2].v = 4;
  quad.vertices[3].u = 4;
  quad.vertices[3].v = 4;
  // These four pixels are the top left 2 x 2 texels of the page. The quad is raw, so they must
  // arrive unchanged despite the vertex colours.
  gpu.vram[0] = 0x1234;
  gpu.vram[1] = 0x1234;
  gpu.vram[1024] = 0x1234;
  gpu.vram[1025] = 0x1234;
  std::vector<std::uint32_t> words = kv::test::BuildPolygon(quad);
  // Four vertices with a colour, a position and a texture word each make 12; the first colour
  // shares its word with the command code.
  ASSERT_EQ(words.size(), 12u);
  // Bit 9 turns dithering on and goes to its own field, so 0x203 leaves 0x003 in draw_mode.
  words.push_back(0xE1000203);
  RunGp0(gpu, words);
  EXPECT_EQ(VramPixel(gpu, 100, 100), 0x1234);
  EXPECT_EQ(VramPixel(gpu, 101, 101), 0x1234);
  EXPECT_EQ(gpu.draw_mode, 0x003);  // the E1 after the quad replaced the quad's page
  EXPECT_EQ(gpu.dither_on, 1);
}

TEST(GpuCommands, PolylineRunsToItsTerminator) {
  GpuState gpu;
  const std::vector<std::uint32_t> words{
      0x48FFFFFF, kv::test::Gp0Position(0, 0), kv::test::Gp0Position(3, 0), kv::test::Gp0Position(3, 2), 0x55555555,
      0xE1000200};
  RunGp0(gpu, words);
  // Dithering can only have come from the E1 word, so the polyline stopped at its terminator and
  // the next word ran as a command.
  EXPECT_EQ(gpu.dither_on, 1);
  EXPECT_EQ(VramPixel(gpu, 0, 0), 0x7FFF);
  EXPECT_EQ(VramPixel(gpu, 3, 2), 0x7FFF);
  EXPECT_EQ(count_nonzero(gpu), 6u);  // 4 + 3 pixels, the shared corner once

  // Without a terminator the polyline takes every word, so the E1 word is read as a vertex.
  GpuState open;
  const std::vector<std::uint32_t> unterminated{0x48FFFFFF, kv::test::Gp0Position(0, 0), kv::test::Gp0Position(3, 0),
                                                0xE1000200};
  RunGp0(open, unterminated);
  EXPECT_EQ(open.dither_on, 0);
}

TEST(GpuCommands, ShortDrawingCommandsDrawNothing) {
  GpuState gpu;
  kv::test::PolygonSpec tri;
  tri.textured = true;
  tri.tpage = 0x100;
  tri.vertices = {{0, 0}, {8, 0}, {0, 8}};
  // This one white texel is the baseline: a count that stays at 1 means none of the cut commands
  // drew anything.
  gpu.vram[0] = 0x7FFF;
  std::vector<std::uint32_t> words = kv::test::BuildPolygon(tri);
  ASSERT_EQ(words.size(), 7u);
  // The triangle needs 7 words and is given 6. The line, fill and copy below are each one word
  // short as well.
  gpu_gp0(gpu, words.data(), 6);
  EXPECT_EQ(count_nonzero(gpu), 1u);
  EXPECT_EQ(gpu.draw_mode, 0);  // not even the page is taken
  const std::vector<std::uint32_t> line{0x40FFFFFF, kv::test::Gp0Position(1, 1), kv::test::Gp0Position(5, 1)};
  gpu_gp0(gpu, line.data(), 2);
  EXPECT_EQ(count_nonzero(gpu), 1u);
  const std::vector<std::uint32_t> fill = kv::test::BuildFill(0, 16, 16, 16, 255, 255, 255);
  gpu_gp0(gpu, fill.data(), 2);
  const std::vector<std::uint32_t> copy = kv::test::BuildCopy(0, 0, 0, 1, 1, 1);
  gpu_gp0(gpu, copy.data(), 3);
  EXPECT_EQ(count_nonzero(gpu), 1u);
}

TEST(GpuCommands, UploadTakesItsPixelWordsAndThenTheNextCommand) {
  GpuState gpu;
  // Pixels are packed two to a word, so three of them take 2 words after the 3 header words, 5 in
  // all.
  std::vector<std::uint32_t> words = kv::test::BuildUpload(1022, 511, 3, 1, {0x1111, 0x2222, 0x3333});
  ASSERT_EQ(words.size(), 5u);
  words[4] |= 0xE1000000u;  // the unused high half of the last word is not a command
  words.push_back(0xE6000001);
  RunGp0(gpu, words);
  EXPECT_EQ(VramPixel(gpu, 1022, 511), 0x1111);
  EXPECT_EQ(VramPixel(gpu, 1023, 511), 0x2222);
  EXPECT_EQ(VramPixel(gpu, 0, 511), 0x3333);  // wrapped
  // Run as a command, the last word, 0xE1003333, would have set draw_mode to 0x133; staying at 0
  // shows it was taken as pixel data.
  EXPECT_EQ(gpu.draw_mode, 0);
  // The E6 word took effect, so parsing resumed right after the fifth word.
  EXPECT_EQ(gpu.mask_set, 1);
}

TEST(GpuCommands, UploadSizeZeroMeansWholeRowsAndShortDataIsZero) {
  GpuState gpu;
  std::vector<std::uint16_t> row(1024, 0x0101);
  // A width of 0 stands for 1,024. Starting at column 5, the row wraps past the right edge and
  // fills columns 0 to 4 as well.
  RunGp0(gpu, kv::test::BuildUpload(5, 7, 0, 1, row));
  for (int x = 0; x < 1024; ++x) ASSERT_EQ(VramPixel(gpu, x, 7), 0x0101) << x;

  // A cut-short upload writes zero for the pixels it has no words for.
  GpuState short_gpu;
  // Filled beforehand so that the zeros checked below are seen to be written, not left over.
  for (int x = 0; x < 4; ++x) short_gpu.vram[x] = 0x7777;
  // The header asks for 4 x 1 pixels, but the single data word holds only two, the low half first:
  // 0x1111, then 0x2222.
  const std::vector<std::uint32_t> cut{0xA0000000, 0x00000000, 0x00010004, 0x22221111};
  RunGp0(short_gpu, cut);
  EXPECT_EQ(VramPixel(short_gpu, 0, 0), 0x1111);
  EXPECT_EQ(VramPixel(short_gpu, 1, 0), 0x2222);
  EXPECT_EQ(VramPixel(short_gpu, 2, 0), 0);
  EXPECT_EQ(VramPixel(short_gpu, 3, 0), 0);

  // An upload header with fewer than three words does nothing.
  const std::vector<std::uint32_t> header_only{0xA0000000, 0x00000000};
  RunGp0(short_gpu, header_only);
  EXPECT_EQ(VramPixel(short_gpu, 0, 0), 0x1111);
}

TEST(GpuCommands, FillRoundsToSixteenColumnsAndIgnoresDrawState) {
  GpuState gpu;
  // A one-pixel clip area, a drawing offset and both mask settings would stop or shift an ordinary
  // primitive; the fill has to land as if none were set.
  gpu.clip_x2 = 0;
  gpu.clip_y2 = 0;
  gpu.offset_x = 100;
  gpu.mask_check = 1;
  gpu.mask_set = 1;
  // Sets the mask bit of one pixel inside the fill, which mask_check would protect from a normal
  // draw.
  gpu.vram[static_cast<std::size_t>(2) * 1024 + 0x200] = 0x8000;
  // The left edge 0x1F7 rounds down to 0x1F0 and the width 20 rounds up to 32, so columns 0x1F0 to
  // 0x20F are filled on rows 2 to 4, 96 pixels in all.
  RunGp0(gpu, kv::test::BuildFill(0x1F7, 2, 20, 3, 0x10, 0x20, 0xFF));
  // Each 8-bit colour loses its low three bits: 0x10 becomes 2, 0x20 becomes 4 and 0xFF becomes
  // 31.
  const std::uint16_t want = Rgb15(2, 4, 31);
  EXPECT_EQ(VramPixel(gpu, 0x1EF, 2), 0);
  EXPECT_EQ(VramPixel(gpu, 0x1F0, 2), want);
  EXPECT_EQ(VramPixel(gpu, 0x200, 2), want);  // mask bit ignored
  EXPECT_EQ(VramPixel(gpu, 0x20F, 4), want);
  EXPECT_EQ(VramPixel(gpu, 0x210, 2), 0);
  EXPECT_EQ(VramPixel(gpu, 0x1F0, 5), 0);
  EXPECT_EQ(count_nonzero(gpu), 32u * 3u);
  // Zero height, or a width that rounds to 0, fills nothing.
  GpuState none;
  RunGp0(none, kv::test::BuildFill(0, 0, 0, 5, 255, 255, 255));
  RunGp0(none, kv::test::BuildFill(0, 0, 16, 0, 255, 255, 255));
  EXPECT_EQ(count_nonzero(none), 0u);
  // Width 1,023 rounds up to all 1,024 columns; a fill at the bottom wraps to the top.
  RunGp0(none, kv::test::BuildFill(0, 511, 1023, 2, 255, 255, 255));
  EXPECT_EQ(VramPixel(none, 1023, 511), 0x7FFF);
  EXPECT_EQ(VramPixel(none, 1023, 0), 0x7FFF);
  // A fill past the right edge goes on from column 0 of the same row.
  GpuState right;
  // 1008 + 32 is 1040, so 16 columns fit before the edge and the other 16 land in columns 0 to 15.
  RunGp0(right, kv::test::BuildFill(1008, 40, 32, 1, 255, 255, 255));
  EXPECT_EQ(count_nonzero(right), 32u);
  EXPECT_EQ(VramPixel(right, 1023, 40), 0x7FFF);
  EXPECT_EQ(VramPixel(right, 15, 40), 0x7FFF);
  EXPECT_EQ(VramPixel(right, 16, 40), 0);
}

TEST(GpuCommands, CopyCommandMovesPixelsWithOverlap) {
  GpuState gpu;
  for (int x = 0; x < 4; ++x) gpu.vram[static_cast<std::size_t>(9) * 1024 + 20 + x] = static_cast<std::uint16_t>(x + 1);
  RunGp0(gpu, kv::test::BuildCopy(20, 9, 22, 9, 4, 1));
  // Source columns 20 to 23 overlap target columns 22 to 25. Copying pixel by pixel from the left
  // would read back its own output and give 1, 2, 1, 2, 1, 2, so the source has to be read before
  // it is overwritten.
  const std::uint16_t want[6] = {1, 2, 1, 2, 3, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(VramPixel(gpu, 20 + i, 9), want[i]) << i;
}

TEST(GpuCommands, StateCommandsSetTheirFields) {
  GpuState gpu;
  RunGp0(gpu, {0xE100FBFF});  // every kept E1 bit set
  // Only bits 0 to 8 and bit 11 stay in draw_mode; dithering and the two flips go to fields of
  // their own.
  EXPECT_EQ(gpu.draw_mode, 0x9FF);
  EXPECT_EQ(gpu.dither_on, 1);
  EXPECT_EQ(gpu.flip_x, 1);
  EXPECT_EQ(gpu.flip_y, 1);
  RunGp0(gpu, {kv::test::BuildTextureWindow(1, 2, 3, 31)});
  EXPECT_EQ(gpu.tw_mask_x, 1);
  EXPECT_EQ(gpu.tw_mask_y, 2);
  EXPECT_EQ(gpu.tw_offset_x, 3);
  EXPECT_EQ(gpu.tw_offset_y, 31);
  RunGp0(gpu, kv::test::BuildDrawArea(16, 8, 1000, 500));
  EXPECT_EQ(gpu.clip_x1, 16);
  EXPECT_EQ(gpu.clip_y1, 8);
  EXPECT_EQ(gpu.clip_x2, 1000);
  EXPECT_EQ(gpu.clip_y2, 500);
  // The corners are inclusive, so zero words leave a draw area of the single pixel 0, 0, not an
  // empty one.
  RunGp0(gpu, {0xE3000000, 0xE4000000});
  EXPECT_EQ(gpu.clip_x1, 0);
  EXPECT_EQ(gpu.clip_y1, 0);
  EXPECT_EQ(gpu.clip_x2, 0);
  EXPECT_EQ(gpu.clip_y2, 0);
  // The shift binds tighter than the or, so 0x400 lands in the y field above the 11 bits of x.
  // Both fields are signed: 0x7FF is -1 and 0x400 is -1024.
  RunGp0(gpu, {0xE5000000u | 0x7FFu | 0x400u << 11});
  EXPECT_EQ(gpu.offset_x, -1);
  EXPECT_EQ(gpu.offset_y, -1024);
  RunGp0(gpu, {kv::test::BuildDrawOffset(1023, 5)});
  EXPECT_EQ(gpu.offset_x, 1023);
  EXPECT_EQ(gpu.offset_y, 5);
  // Bit 0 sets the mask bit on drawn pixels and bit 1 checks it, so a value of 2 turns on the
  // check alone.
  RunGp0(gpu, {0xE6000002});
  EXPECT_EQ(gpu.mask_set, 0);
  EXPECT_EQ(gpu.mask_check, 1);
  // An E1 word replaces the whole mode, so the page bits and dithering set at the top of this test
  // are cleared too.
  RunGp0(gpu, {0xE1000400});  // bit 10 (draw to display) is not kept
  EXPECT_EQ(gpu.draw_mode, 0);
  EXPECT_EQ(gpu.dither_on, 0);
}

TEST(GpuCommands, UnknownCodesAndDownloadsChangeNothing) {
  GpuState gpu;
  // A full copy, VRAM included, so a stray write to any pixel would be noticed.
  const GpuState before = gpu;
  // The 0xC0 download is three words long, so the last two words here are its parameters and not
  // commands.
  RunGp0(gpu,
         {0x00FFFFFF, 0x01000000, 0x1F123456, 0xE0FFFFFF, 0xE7FFFFFF, 0xFFFFFFFF, 0xC0000000, 0x00000000, 0x00010001});
  EXPECT_EQ(gpu.vram, before.vram);
  EXPECT_EQ(gpu.draw_mode, before.draw_mode);
  EXPECT_EQ(gpu.clip_x2, before.clip_x2);
  EXPECT_EQ(gpu.mask_set, before.mask_set);
  // An empty word list and a null packet list must both return without reading anything.
  gpu_gp0(gpu, nullptr, 0);
  gpu_run_packets(gpu, nullptr, 4);
}

}  // namespace
}  // namespace kv::psyq
