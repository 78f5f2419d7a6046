// zlib as the independent reference for the deflate, inflate, CRC-32 and PNG tests.
#include "tests/support/zlib_reference.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kv::test {

// Uses zlib to compress, decompress and checksum test data, and builds and decodes PNG files on
// top of that. decode_png checks the chunks, joins their image data, inflates it through
// zlib_uncompress and undoes the row filters to get packed pixels; BuildPng goes the other way
// from rows that are already filtered. Both decoders return nullopt on malformed input, and
// zlib_uncompress also refuses bytes left over after the stream's end.
std::optional<std::vector<std::uint8_t>> zlib_uncompress(std::span<const std::uint8_t> stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::uint8_t buf[16384];
  int rc = Z_OK;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // A truncated stream ends here too: once the input runs out, inflate makes no progress and
    // returns Z_BUF_ERROR, so the loop can't spin.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (rc != Z_STREAM_END);
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!ok) return std::nullopt;
  return out;
}

std::vector<std::uint8_t> zlib_deflate_raw(std::span<const std::uint8_t> data, int level) {
  z_stream z{};
  // Negative window bits: raw deflate data without the zlib wrapper.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case length, so one deflate call with Z_FINISH can complete the
  // stream; the buffer is then cut to total_out.
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::uint32_t zlib_crc32(std::span<const std::uint8_t> data) {
  return static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

namespace {

// Reads a big-endian number, as PNG stores them; the caller must make sure that four bytes exist
// at `at`.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

// PNG's Paeth predictor: picks whichever of left, above and upper left is nearest to a + b - c.
// Ties must go to a, then b. For a = 10, b = 20, c = 15 the estimate is 15, so c wins.
int paeth_predict(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> file) {
  static const std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 || !std::equal(kSig, kSig + 8, file.begin())) return std::nullopt;
  DecodedPng png;
  std::vector<std::uint8_t> idat;
  bool have_header = false;
  bool have_end = false;
  std::size_t pos = 8;
  while (pos + 12 <= file.size() && !have_end) {
    const std::uint32_t len = be32(file, pos);
    // The loop condition leaves at least 12 bytes (length, type, CRC), so this subtraction can't
    // wrap, however large `len` is.
    if (file.size() - pos - 12 < len) return std::nullopt;
    const std::string type(reinterpret_cast<const char*>(file.data() + pos + 4), 4);
    const auto body = file.subspan(pos + 8, len);
    // The CRC covers the type and the body but not the length field, hence the start at pos + 4
    // and len + 4 bytes.
    const auto crc = static_cast<std::uint32_t>(crc32(0L, file.data() + pos + 4, static_cast<uInt>(len + 4)));
    if (crc != be32(file, pos + 8 + len)) return std::nullopt;
    if (type == "IHDR") {
      // The length test comes first, so the body bytes read after it exist. Only 8-bit,
      // non-interlaced images pass.
      if (len != 13 || body[8] != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return std::nullopt;
      png.width = be32(body, 0);
      png.height = be32(body, 4);
      png.colour_type = body[9];
      have_header = true;
    } else if (type == "IDAT") {
      idat.insert(idat.end(), body.begin(), body.end());
    } else if (type == "IEND") {
      have_end = true;
    } else {
      // Ancillary chunks are refused as well, not skipped.
      return std::nullopt;
    }
    pos += 12 + len;
  }
  if (!have_header || !have_end || pos != file.size()) return std::nullopt;
  if (png.colour_type != 2 && png.colour_type != 6) return std::nullopt;
  auto raw = zlib_uncompress(idat);
  if (!raw) return std::nullopt;
  const std::size_t bpp = png.colour_type == 6 ? 4 : 3;
  const std::size_t row = png.width * bpp;
  // Each row carries one filter byte in front: 2 x 3 RGB pixels need (6 + 1) * 3 = 21 bytes.
  if (raw->size() != (row + 1) * png.height) return std::nullopt;
  // The first row has nothing above it, and PNG filters treat that missing row as zeros.
  std::vector<std::uint8_t> prev(row, 0), cur(row, 0);
  for (std::uint32_t y = 0; y < png.height; ++y) {
    const std::uint8_t* line = raw->data() + y * (row + 1);
    const std::uint8_t f = line[0];
    png.filters.push_back(f);
    for (std::size_t i = 0; i < row; ++i) {
      // The left neighbour is the same channel one whole pixel back, taken from bytes already
      // decoded in this row.
      const int a = i >= bpp ? cur[i - bpp] : 0;
      const int b = prev[i];
      const int c = i >= bpp ? prev[i - bpp] : 0;
      int pred = 0;
      switch (f) {
        case 0:
          pred = 0;
          break;
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          // Added as int, so the sum keeps its ninth bit: 200 and 100 give 150.
          pred = (a + b) / 2;
          break;
        case 4:
          pred = paeth_predict(a, b, c);
          break;
        default:
          return std::nullopt;
      }
      // Filters work modulo 256, which the cast provides: 250 + 10 becomes 4.
      cur[i] = static_cast<std::uint8_t>(line[1 + i] + pred);
    }
    for (std::uint32_t x = 0; x < png.width; ++x) {
      const std::uint8_t* p = cur.data() + x * bpp;
      const std::uint32_t alpha = bpp == 4 ? p[3] : 0xFF;
      // Red lands in the lowest byte and alpha in the highest, so opaque red is 0xFF0000FF.
      png.pixels.push_back(p[0] | (p[1] << 8) | (p[2] << 16) | (alpha << 24));
    }
    std::swap(prev, cur);
  }
  return png;
}

// `rows` is compressed as given, so it must already hold the filter byte before each row; its
// length is not compared with `width` and `height`.
std::vector<std::uint8_t> BuildPng(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rows,
                                   PngHeaderFields header) {
  std::vector<std::uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const auto put32 = [](std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32(out, zlib_crc32(typed));
  };
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {header.bit_depth, header.colour_type, 0, 0, header.interlace});
  chunk("IHDR", ihdr);
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> idat(size);
  compress(idat.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
  // compress has replaced the bound in `size` with the real length.
  idat.resize(size);
  chunk("IDAT", idat);
  chunk("IEND", {});
  return out;
}

}  // namespace kv::test
