// Checked little-endian reads and writes on byte spans: every access to outside data goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kv::runtime {

using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

/// True when [offset, offset + length) lies inside a buffer of `size` bytes (no overflow).
[[nodiscard]] constexpr bool range_fits(std::size_t size, std::size_t offset, std::size_t length) noexcept {
  return offset <= size && length <= size - offset;
}

/// The sub-span [offset, offset + length), or an empty optional when it leaves the span.
[[nodiscard]] inline std::optional<ByteSpan> sub_span(ByteSpan data, std::size_t offset, std::size_t length) noexcept {
  if (!range_fits(data.size(), offset, length)) return std::nullopt;
  return data.subspan(offset, length);
}

/// The bytes from `offset` to the span's end; empty when `offset` lies at or past the end.
[[nodiscard]] constexpr ByteSpan tail_from(ByteSpan data, std::size_t offset) noexcept {
  if (offset >= data.size()) return {};
  return data.subspan(offset);
}

/// Reads one byte at `offset`, or nothing when out of range.
[[nodiscard]] constexpr std::optional<std::uint8_t> load_u8(ByteSpan data, std::size_t offset) noexcept {
  if (!range_fits(data.size(), offset, 1)) return std::nullopt;
  return data[offset];
}

/// Reads a little-endian 16-bit value at `offset`, or nothing when out of range.
[[nodiscard]] constexpr std::optional<std::uint16_t> load_u16le(ByteSpan data, std::size_t offset) noexcept {
  if (!range_fits(data.size(), offset, 2)) return std::nullopt;
  return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

/// Reads a little-endian 32-bit value at `offset`, or nothing when out of range.
[[nodiscard]] constexpr std::optional<std::uint32_t> load_u32le(ByteSpan data, std::size_t offset) noexcept {
  if (!range_fits(data.size(), offset, 4)) return std::nullopt;
  return static_cast<std::uint32_t>(data[offset]) | (static_cast<std::uint32_t>(data[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(data[offset + 2]) << 16) | (static_cast<std::uint32_t>(data[offset + 3]) << 24);
}

/// Reads a little-endian signed 16-bit value at `offset`, or nothing when out of range.
[[nodiscard]] constexpr std::optional<std::int16_t> load_s16le(ByteSpan data, std::size_t offset) noexcept {
  auto v = load_u16le(data, offset);
  if (!v) return std::nullopt;
  return static_cast<std::int16_t>(*v);
}

/// Reads a little-endian signed 32-bit value at `offset`, or nothing when out of range.
[[nodiscard]] constexpr std::optional<std::int32_t> load_s32le(ByteSpan data, std::size_t offset) noexcept {
  auto v = load_u32le(data, offset);
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

/// Reads a big-endian 16-bit value at `offset` (ISO 9660 and PNG carry some), or nothing when out of range.
[[nodiscard]] constexpr std::optional<std::uint16_t> load_u16be(ByteSpan data, std::size_t offset) noexcept {
  if (!range_fits(data.size(), offset, 2)) return std::nullopt;
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

/// Reads a big-endian 32-bit value at `offset`, or nothing when out of range.
[[nodiscard]] constexpr std::optional<std::uint32_t> load_u32be(ByteSpan data, std::size_t offset) noexcept {
  if (!range_fits(data.size(), offset, 4)) return std::nullopt;
  return (static_cast<std::uint32_t>(data[offset]) << 24) | (static_cast<std::uint32_t>(data[offset + 1]) << 16) |
         (static_cast<std::uint32_t>(data[offset + 2]) << 8) | static_cast<std::uint32_t>(data[offset + 3]);
}

/// The byte at `offset`, or 0 when out of range: for data whose missing fields read as 0.
[[nodiscard]] constexpr std::uint8_t u8_or_zero(ByteSpan data, std::size_t offset) noexcept {
  return load_u8(data, offset).value_or(0);
}

/// The little-endian 16-bit value at `offset`, or 0 when out of range.
[[nodiscard]] constexpr std::uint16_t u16le_or_zero(ByteSpan data, std::size_t offset) noexcept {
  return load_u16le(data, offset).value_or(0);
}

/// The little-endian signed 16-bit value at `offset`, or 0 when out of range.
[[nodiscard]] constexpr std::int16_t s16le_or_zero(ByteSpan data, std::size_t offset) noexcept {
  return load_s16le(data, offset).value_or(0);
}

/// The little-endian 32-bit value at `offset`, or 0 when out of range.
[[nodiscard]] constexpr std::uint32_t u32le_or_zero(ByteSpan data, std::size_t offset) noexcept {
  return load_u32le(data, offset).value_or(0);
}

/// Writes one byte at `offset`; false (nothing written) when out of range.
constexpr bool store_u8(MutableByteSpan data, std::size_t offset, std::uint8_t value) noexcept {
  if (!range_fits(data.size(), offset, 1)) return false;
  data[offset] = value;
  return true;
}

/// Writes a little-endian 16-bit value at `offset`; false (nothing written) when out of range.
constexpr bool store_u16le(MutableByteSpan data, std::size_t offset, std::uint16_t value) noexcept {
  if (!range_fits(data.size(), offset, 2)) return false;
  data[offset] = static_cast<std::uint8_t>(value);
  data[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  return true;
}

/// Writes a little-endian 32-bit value at `offset`; false (nothing written) when out of range.
constexpr bool store_u32le(MutableByteSpan data, std::size_t offset, std::uint32_t value) noexcept {
  if (!range_fits(data.size(), offset, 4)) return false;
  data[offset] = static_cast<std::uint8_t>(value);
  data[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  data[offset + 2] = static_cast<std::uint8_t>(value >> 16);
  data[offset + 3] = static_cast<std::uint8_t>(value >> 24);
  return true;
}

/// A forward reader over a byte span. The first out-of-range read marks it failed; every read after that
/// gives 0, so a record can be read field by field and checked once with `ok()`.
class ByteReader {
 public:
  explicit constexpr ByteReader(ByteSpan data, std::size_t offset = 0) noexcept : data_(data), pos_(offset) {
    if (offset > data.size()) fail();
  }

  [[nodiscard]] constexpr bool ok() const noexcept { return ok_; }
  [[nodiscard]] constexpr std::size_t position() const noexcept { return pos_; }
  [[nodiscard]] constexpr std::size_t remaining() const noexcept { return ok_ ? data_.size() - pos_ : 0; }

  constexpr std::uint8_t u8() noexcept { return take<std::uint8_t>(load_u8(data_, pos_), 1); }
  constexpr std::uint16_t u16() noexcept { return take<std::uint16_t>(load_u16le(data_, pos_), 2); }
  constexpr std::uint32_t u32() noexcept { return take<std::uint32_t>(load_u32le(data_, pos_), 4); }
  constexpr std::int16_t s16() noexcept { return static_cast<std::int16_t>(u16()); }
  constexpr std::int32_t s32() noexcept { return static_cast<std::int32_t>(u32()); }

  /// The next `length` bytes, or an empty span (and the reader failed) when fewer remain.
  constexpr ByteSpan bytes(std::size_t length) noexcept {
    if (!ok_ || !range_fits(data_.size(), pos_, length)) {
      fail();
      return {};
    }
    ByteSpan out = data_.subspan(pos_, length);
    pos_ += length;
    return out;
  }

  constexpr void skip(std::size_t length) noexcept { (void)bytes(length); }

  constexpr void seek(std::size_t offset) noexcept {
    if (offset > data_.size()) {
      fail();
      return;
    }
    pos_ = offset;
  }

 private:
  template <typename T, typename Opt>
  constexpr T take(Opt value, std::size_t width) noexcept {
    if (!ok_ || !value) {
      fail();
      return 0;
    }
    pos_ += width;
    return *value;
  }
  constexpr void fail() noexcept { ok_ = false; }

  ByteSpan data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

/// Views a text's bytes as a byte span (no copy).
[[nodiscard]] inline ByteSpan as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kv::runtime
