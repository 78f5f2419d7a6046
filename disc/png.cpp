// PNG files: an uncompressed writer for captures and filtered, compressed encoders for tracker images.
#include "disc/png.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "disc/crc32.h"
#include "disc/deflate.h"
#include "runtime/base/file_write.h"

namespace kv::disc {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kColourRgb = 2;
constexpr std::uint8_t kColourRgba = 6;
constexpr std::size_t kStoredBlockMax = 65535;

bool pixels_cover(std::span<const std::uint32_t> pixels, std::uint32_t width, std::uint32_t height) {
  return static_cast<std::uint64_t>(width) * height <= pixels.size();
}

std::vector<std::uint8_t> assemble(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                                   std::span<const std::uint8_t> zlib_stream) {
  std::vector<std::uint8_t> out;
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
  std::vector<std::uint8_t> prev(row_bytes, 0);
  std::vector<std::uint8_t> cur(row_bytes, 0);
  std::array<std::vector<std::uint8_t>, 5> filtered;
  for (auto& f : filtered) f.resize(row_bytes);

  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
      for (std::size_t k = 0; k < bpp; ++k) cur[x * bpp + k] = static_cast<std::uint8_t>(p >> (8 * k));
    }
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const std::uint8_t a = i >= bpp ? cur[i - bpp] : 0;
      const std::uint8_t b = prev[i];
      const std::uint8_t c = i >= bpp ? prev[i - bpp] : 0;
      filtered[0][i] = cur[i];
      filtered[1][i] = static_cast<std::uint8_t>(cur[i] - a);
      filtered[2][i] = static_cast<std::uint8_t>(cur[i] - b);
      filtered[3][i] = static_cast<std::uint8_t>(cur[i] - ((a + b) >> 1));
      filtered[4][i] = static_cast<std::uint8_t>(cur[i] - paeth(a, b, c));
    }
    std::size_t best = 0;
    std::uint64_t best_score = 0;
    for (std::size_t f = 0; f < filtered.size(); ++f) {
      std::uint64_t score = 0;
      for (std::uint8_t v : filtered[f]) score += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(v)));
      // On equal scores the lower filter type stays.
      if (f == 0 || score < best_score) {
        best = f;
        best_score = score;
      }
    }
    raw.push_back(static_cast<std::uint8_t>(best));
    raw.insert(raw.end(), filtered[best].begin(), filtered[best].end());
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

void append_png_chunk(std::vector<std::uint8_t>& bytes, std::string_view type, std::span<const std::uint8_t> data) {
  append_u32_be(bytes, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = bytes.size();
  for (std::size_t k = 0; k < 4; ++k) bytes.push_back(k < type.size() ? static_cast<std::uint8_t>(type[k]) : 0x20);
  bytes.insert(bytes.end(), data.begin(), data.end());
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
  z.reserve(raw.size() + raw.size() / kStoredBlockMax * 5 + 16);
  z.push_back(0x78);
  z.push_back(0x01);
  std::size_t pos = 0;
  do {
    const std::size_t len = std::min(kStoredBlockMax, raw.size() - pos);
    const bool last = pos + len == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(len));
    z.push_back(static_cast<std::uint8_t>(len >> 8));
    z.push_back(static_cast<std::uint8_t>(~len));
    z.push_back(static_cast<std::uint8_t>(~len >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
             raw.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  } while (pos < raw.size());
  append_u32_be(z, adler32_update(raw));

  const std::vector<std::uint8_t> file = assemble(width, height, kColourRgba, z);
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
