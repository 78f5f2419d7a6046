// PNG files: an uncompressed writer for captures, filtered and compressed encoders for tracker images, and a
// reader of 8-bit RGB and RGBA images.
#include "disc/png.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "disc/crc32.h"
#include "disc/deflate.h"
#include "disc/inflate.h"
#include "runtime/base/bytes.h"
#include "runtime/base/error_text.h"
#include "runtime/base/file_write.h"

namespace kv::disc {

namespace {

// Converts between 32-bit pixels and the bytes of a PNG file, in both directions. On the way out,
// rows become filter-byte-plus-data records, then a zlib stream (stored blocks built by hand in
// png_write_rgba, or deflate_compress behind encode_filtered), and assemble wraps that stream in
// chunks. On the way in, png_decode_rgba walks the chunks, joins the IDAT data, inflates it, lets
// unfilter restore the rows and only then packs the pixels. paeth serves both directions, so the
// predictor that was subtracted is the one added back. No state is kept between calls.
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kColourRgb = 2;
constexpr std::uint8_t kColourRgba = 6;
constexpr std::size_t kStoredBlockMax = 65535;

// The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and let an empty span
// through. A zero width or height passes, as no pixel is then read.
bool pixels_cover(std::span<const std::uint32_t> pixels, std::uint32_t width, std::uint32_t height) {
  return static_cast<std::uint64_t>(width) * height <= pixels.size();
}

// `zlib_stream` goes unchanged into a single IDAT chunk, so it must already carry its zlib header
// and Adler-32.
std::vector<std::uint8_t> assemble(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                                   std::span<const std::uint8_t> zlib_stream) {
  std::vector<std::uint8_t> out;
  // The fixed parts take 57 bytes: signature 8, IHDR 12 + 13, and 12 each around IDAT and IEND.
  // The reserve therefore covers the whole file.
  out.reserve(zlib_stream.size() + 64);
  out.insert(out.end(), kPngSignature.begin(), kPngSignature.end());
  std::vector<std::uint8_t> ihdr;
  append_u32_be(ihdr, width);
  append_u32_be(ihdr, height);
  ihdr.push_back(8);  // bit depth
  ihdr.push_back(colour_type);
  ihdr.push_back(0);  // compression method
  ihdr.push_back(0);  // filter method
  ihdr.push_back(0);  // no interlace
  append_png_chunk(out, "IHDR", ihdr);
  append_png_chunk(out, "IDAT", zlib_stream);
  append_png_chunk(out, "IEND", {});
  return out;
}

// `a` is the byte to the left, `b` the one above, `c` the one above left. The nearest to a + b - c
// wins, ties going to a, then b; both directions depend on that order. With a=10, b=20, c=12 the
// estimate is 18, the distances are 8, 2 and 6, and 20 is returned.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = static_cast<int>(a) + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Filters every row five ways and keeps the one whose bytes, read as signed, sum to the smallest magnitude.
std::vector<std::uint8_t> encode_filtered(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                          std::uint32_t height, std::size_t bpp) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * bpp;
  std::vector<std::uint8_t> raw;
  raw.reserve((row_bytes + 1) * height);
  // The row above the first one counts as all zeros, which unfilter assumes too.
  std::vector<std::uint8_t> prev(row_bytes, 0);
  std::vector<std::uint8_t> cur(row_bytes, 0);
  std::array<std::vector<std::uint8_t>, 5> filtered;
  for (auto& f : filtered) f.resize(row_bytes);

  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
      // Byte k of the word is channel k, so a `bpp` of 3 takes red, green and blue and drops
      // alpha.
      for (std::size_t k = 0; k < bpp; ++k) cur[x * bpp + k] = static_cast<std::uint8_t>(p >> (8 * k));
    }
    for (std::size_t i = 0; i < row_bytes; ++i) {
      // The left neighbour is the same channel of the previous pixel, hence `bpp` bytes back; the
      // first pixel of a row has none and uses 0.
      const std::uint8_t a = i >= bpp ? cur[i - bpp] : 0;
      const std::uint8_t b = prev[i];
      const std::uint8_t c = i >= bpp ? prev[i - bpp] : 0;
      filtered[0][i] = cur[i];
      // Differences wrap modulo 256 and the reader's addition wraps back: 5 - 10 is stored as 251,
      // and 251 + 10 gives 5 again.
      filtered[1][i] = static_cast<std::uint8_t>(cur[i] - a);
      filtered[2][i] = static_cast<std::uint8_t>(cur[i] - b);
      // The sum is formed as an int, so its carry survives: 200 and 100 average to 150.
      filtered[3][i] = static_cast<std::uint8_t>(cur[i] - ((a + b) >> 1));
      filtered[4][i] = static_cast<std::uint8_t>(cur[i] - paeth(a, b, c));
    }
    std::size_t best = 0;
    std::uint64_t best_score = 0;
    for (std::size_t f = 0; f < filtered.size(); ++f) {
      std::uint64_t score = 0;
      // Read as signed, 251 counts as 5, so small steps down score as low as small steps up.
      for (std::uint8_t v : filtered[f]) score += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(v)));
      // On equal scores the lower filter type stays.
      if (f == 0 || score < best_score) {
        best = f;
        best_score = score;
      }
    }
    raw.push_back(static_cast<std::uint8_t>(best));
    raw.insert(raw.end(), filtered[best].begin(), filtered[best].end());
    // The unfiltered row becomes the row above for the next pass, because the reader predicts from
    // restored bytes, not filtered ones. The old buffer now in `cur` is fully overwritten before
    // it is read.
    std::swap(prev, cur);
  }
  return deflate_compress(raw);
}

}  // namespace

void append_u32_be(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 24));
  bytes.push_back(static_cast<std::uint8_t>(value >> 16));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

// `data` must not view `bytes` itself, since appending may reallocate that vector.
void append_png_chunk(std::vector<std::uint8_t>& bytes, std::string_view type, std::span<const std::uint8_t> data) {
  append_u32_be(bytes, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = bytes.size();
  // A type shorter than four letters is padded with spaces and a longer one is cut, so the field
  // keeps its width.
  for (std::size_t k = 0; k < 4; ++k) bytes.push_back(k < type.size() ? static_cast<std::uint8_t>(type[k]) : 0x20);
  bytes.insert(bytes.end(), data.begin(), data.end());
  // The CRC starts at the type, which is why `type_at` is taken after the length has been written.
  const std::uint32_t crc = crc32_update(bytes.data() + type_at, bytes.size() - type_at, 0);
  append_u32_be(bytes, crc);
}

bool png_write_rgba(const std::filesystem::path& path, std::span<const std::uint32_t> pixels, std::uint32_t width,
                    std::uint32_t height, runtime::FileSync sync) {
  if (!pixels_cover(pixels, width, height)) return false;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> raw;
  raw.reserve((row_bytes + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter None
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
      for (int k = 0; k < 4; ++k) raw.push_back(static_cast<std::uint8_t>(p >> (8 * k)));
    }
  }

  // zlib stream of stored blocks: header 78 01, blocks of at most 65,535 bytes, Adler-32.
  std::vector<std::uint8_t> z;
  // Each stored block adds a 5-byte header. The 16 spare bytes cover the header of a last, partly
  // filled block, the 2-byte zlib header and the 4-byte Adler-32.
  z.reserve(raw.size() + raw.size() / kStoredBlockMax * 5 + 16);
  z.push_back(0x78);
  z.push_back(0x01);
  std::size_t pos = 0;
  // The body runs at least once, so an image without rows still gets the one final block a deflate
  // stream needs.
  do {
    const std::size_t len = std::min(kStoredBlockMax, raw.size() - pos);
    const bool last = pos + len == raw.size();
    // Bit 0 marks the final block and the two type bits above it are 0 for stored. Stored data
    // ends on a byte boundary, so each block header starts on a fresh byte.
    z.push_back(last ? 1 : 0);
    // The length goes low byte first, followed by its complement. For 70,000 raw bytes the second
    // block holds 4,465 (0x1171), written as 71 11 8E EE.
    z.push_back(static_cast<std::uint8_t>(len));
    z.push_back(static_cast<std::uint8_t>(len >> 8));
    z.push_back(static_cast<std::uint8_t>(~len));
    z.push_back(static_cast<std::uint8_t>(~len >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
             raw.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  } while (pos < raw.size());
  // The checksum covers the raw rows, not the blocks around them, and is stored high byte first,
  // unlike the block lengths.
  append_u32_be(z, adler32_update(raw));

  const std::vector<std::uint8_t> file = assemble(width, height, kColourRgba, z);
  // The reason for a failed write stays here; the caller learns only that it failed.
  std::string error;
  return runtime::write_file_atomic(path, file, error, ".tmp", sync);
}

std::vector<std::uint8_t> png_encode_rgb(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                         std::uint32_t height) {
  if (!pixels_cover(pixels, width, height)) return {};
  return assemble(width, height, kColourRgb, encode_filtered(pixels, width, height, 3));
}

std::vector<std::uint8_t> png_encode_rgb_into(const std::vector<std::uint32_t>& pixels, std::uint32_t width,
                                              std::uint32_t height) {
  return png_encode_rgb(pixels, width, height);
}

std::vector<std::uint8_t> png_encode_rgba(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                          std::uint32_t height) {
  if (!pixels_cover(pixels, width, height)) return {};
  return assemble(width, height, kColourRgba, encode_filtered(pixels, width, height, 4));
}

}  // namespace kv::disc

// ---- Reading ----

namespace kv::disc {

namespace {

constexpr const char* kNotPng = "not a PNG file";
constexpr const char* kPngCutShort = "the PNG file is cut short";
constexpr const char* kPngBadChunk = "a damaged PNG chunk";
constexpr const char* kPngUnsupported = "a PNG format other than 8-bit RGB or RGBA without interlace";
constexpr const char* kPngTooLarge = "the PNG image is larger than allowed";
constexpr const char* kPngBadData = "damaged PNG image data";
// Width and height take four bytes each, followed by five single-byte fields.
constexpr std::size_t kIhdrBytes = 13;
constexpr std::uint8_t kZlibDeflate = 8;
constexpr std::uint8_t kZlibPresetDictionary = 0x20;

using runtime::fail;

// Undoes the five row filters in place; `raw` holds each row's filter byte followed by its bytes.
bool unfilter(std::vector<std::uint8_t>& raw, std::size_t row_bytes, std::uint32_t height, std::size_t bpp) {
  // Rows go top to bottom and bytes left to right, because each prediction needs neighbours that
  // are already restored. `raw` must hold (row_bytes + 1) x height bytes; the caller checks this
  // first.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = raw.data() + static_cast<std::size_t>(y) * (row_bytes + 1);
    const std::uint8_t filter = row[0];
    std::uint8_t* cur = row + 1;
    // One full stride back from the first data byte is the first data byte of the row above, past
    // that row's filter byte.
    const std::uint8_t* up = y > 0 ? cur - (row_bytes + 1) : nullptr;
    for (std::size_t x = 0; x < row_bytes; ++x) {
      const std::uint8_t a = x >= bpp ? cur[x - bpp] : 0;
      const std::uint8_t b = up != nullptr ? up[x] : 0;
      const std::uint8_t c = (up != nullptr && x >= bpp) ? up[x - bpp] : 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          cur[x] = static_cast<std::uint8_t>(cur[x] + a);
          break;
        case 2:
          cur[x] = static_cast<std::uint8_t>(cur[x] + b);
          break;
        case 3:
          cur[x] = static_cast<std::uint8_t>(cur[x] + ((a + b) >> 1));
          break;
        case 4:
          cur[x] = static_cast<std::uint8_t>(cur[x] + paeth(a, b, c));
          break;
        default:
          // Rows before this one are already restored, so after a failure `raw` is a mixture and
          // must be discarded.
          return false;
      }
    }
  }
  return true;
}

}  // namespace

bool png_decode_rgba(std::span<const std::uint8_t> file, std::vector<std::uint32_t>& pixels, std::uint32_t& width,
                     std::uint32_t& height, std::string* error, std::uint64_t max_pixels) {
  // The outputs are emptied first and filled only after every check has passed, so a refused file
  // leaves no pixels and a size of 0 x 0.
  pixels.clear();
  width = 0;
  height = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  if (file.size() < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin())) {
    return fail(error, kNotPng);
  }
  std::size_t at = kPngSignature.size();
  bool have_header = false;
  bool ended = false;
  std::uint8_t colour = 0;
  std::vector<std::uint8_t> compressed;
  // `at` never passes the end of the file, so the subtractions below cannot wrap. Only IEND ends
  // the loop normally; without it the walk ends as cut short, and bytes after it are not looked
  // at.
  while (!ended) {
    // Each chunk: its data length, four type letters, the data and the CRC-32 of type and data.
    if (file.size() - at < 12) return fail(error, kPngCutShort);
    const std::uint32_t length = runtime::load_u32be(file, at).value_or(0);
    // The remaining space is computed by subtraction, since adding 12 to a huge length could
    // overflow where size_t has 32 bits.
    if (length > file.size() - at - 12) return fail(error, kPngCutShort);
    const std::uint8_t* type = file.data() + at + 4;
    const std::uint8_t* data = type + 4;
    if (crc32_update(type, 4 + static_cast<std::size_t>(length), 0) != runtime::load_u32be(file, at + 8 + length)) {
      return fail(error, kPngBadChunk);
    }
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    // The first chunk must be IHDR, so the size and format are known before image data is
    // collected.
    if (!have_header) {
      if (name != "IHDR" || length != kIhdrBytes) return fail(error, kPngBadChunk);
      w = runtime::load_u32be(file, at + 8).value_or(0);
      h = runtime::load_u32be(file, at + 12).value_or(0);
      colour = data[9];
      // After the two sizes come bit depth, colour type, compression, filter method and interlace,
      // at bytes 8 to 12.
      if (data[8] != 8 || (colour != kColourRgb && colour != kColourRgba) || data[10] != 0 || data[11] != 0 ||
          data[12] != 0) {
        return fail(error, kPngUnsupported);
      }
      if (w == 0 || h == 0) return fail(error, kPngBadChunk);
      // Checked before anything is inflated, because the size of the raw buffer follows from these
      // two numbers.
      if (static_cast<std::uint64_t>(w) * h > max_pixels) return fail(error, kPngTooLarge);
      have_header = true;
    } else if (name == "IDAT") {
      // A writer may split the stream at any byte, even inside the zlib header, so the pieces are
      // joined before decoding.
      compressed.insert(compressed.end(), data, data + length);
    } else if (name == "IEND") {
      ended = true;
    }
    // Length, type and CRC take 12 bytes beside the data. Chunks of other types are stepped over
    // here once their CRC has matched.
    at += 12 + static_cast<std::size_t>(length);
  }

  // The image data is one zlib stream: a two-byte header, raw deflate data and an Adler-32.
  if (compressed.size() < 2) return fail(error, kPngBadData);
  const std::uint8_t cmf = compressed[0];
  const std::uint8_t flg = compressed[1];
  // The two header bytes, read as one big-endian number, must divide by 31: 78 01 is 30,721 = 31 x
  // 991.
  if ((cmf & 0x0F) != kZlibDeflate || ((cmf << 8) | flg) % 31 != 0 || (flg & kZlibPresetDictionary) != 0) {
    return fail(error, kPngBadData);
  }
  const std::size_t bpp = colour == kColourRgba ? 4 : 3;
  const std::size_t row_bytes = static_cast<std::size_t>(w) * bpp;
  // Each row has one filter byte more than its pixels: a 2 x 2 RGB image needs (6 + 1) x 2 = 14
  // bytes.
  const std::uint64_t raw_size = static_cast<std::uint64_t>(row_bytes + 1) * h;
  std::vector<std::uint8_t> raw;
  // The limit stops a stream that is too long and the comparison catches one that is too short.
  // unfilter must come last, as it indexes `raw` by the full size. The trailing Adler-32 is passed
  // along, and inflate ignores bytes after the final block.
  if (!inflate(compressed.data() + 2, compressed.size() - 2, raw, raw_size, nullptr) || raw.size() != raw_size ||
      !unfilter(raw, row_bytes, h, bpp)) {
    return fail(error, kPngBadData);
  }

  pixels.resize(static_cast<std::size_t>(w) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = raw.data() + static_cast<std::size_t>(y) * (row_bytes + 1) + 1;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * bpp;
      // RGB bytes 10 20 30 (hex) become the opaque word 0xFF302010.
      const std::uint32_t alpha = bpp == 4 ? p[3] : 0xFFu;
      pixels[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint32_t>(p[0]) |
                                                         (static_cast<std::uint32_t>(p[1]) << 8) |
                                                         (static_cast<std::uint32_t>(p[2]) << 16) | (alpha << 24);
    }
  }
  width = w;
  height = h;
  return true;
}

}  // namespace kv::disc
