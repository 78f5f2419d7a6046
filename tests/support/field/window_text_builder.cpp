// Test fixtures: message-window text in the console encoding.
#include "tests/support/field/window_text_builder.h"

#include <stdexcept>
#include <string>

namespace kv::test {
namespace {

// Builds window text by appending to one byte buffer. Glyph codes are range-checked and take one
// or two bytes; control codes go through control(), which writes a two-byte unit and then the
// argument bytes as given. The calls return the builder, so the order of a chain is the order of
// the bytes. bytes() copies the buffer and closes the copy with a zero, so the builder can be
// extended afterwards.
constexpr std::uint32_t kLargestUnit = 0x7FFF;
constexpr std::uint32_t kFirstControl = 0x4000;
constexpr std::uint8_t kOneByteLimit = 0x80;

}  // namespace

std::vector<std::uint8_t> EncodeWindowUnit(std::uint32_t value) {
  if (value > kLargestUnit) throw std::invalid_argument("window text unit above 0x7FFF: " + std::to_string(value));
  // 182 (0xB6) gives B6 01 and 0x4002 gives 82 80. The limit of 0x7FFF keeps value >> 7 within one
  // byte; a larger value would lose its top bits in the cast.
  return {static_cast<std::uint8_t>(0x80 | (value & 0x7F)), static_cast<std::uint8_t>(value >> 7)};
}

WindowTextBuilder& WindowTextBuilder::glyph(std::uint32_t code) {
  if (code == 0 || code >= kFirstControl) {
    throw std::invalid_argument("window text glyph code outside 1-0x3FFF: " + std::to_string(code));
  }
  if (code < kOneByteLimit) {
    bytes_.push_back(static_cast<std::uint8_t>(code));
    return *this;
  }
  return unit(code);
}

WindowTextBuilder& WindowTextBuilder::glyphs(std::initializer_list<std::uint32_t> codes) {
  for (const std::uint32_t code : codes) glyph(code);
  return *this;
}

WindowTextBuilder& WindowTextBuilder::repeat(std::uint32_t code, int count) {
  for (int i = 0; i < count; ++i) glyph(code);
  return *this;
}

// Below 0x80 the second byte is zero: 0x41 becomes C1 00. Such text holds a zero byte before its
// terminator.
WindowTextBuilder& WindowTextBuilder::glyph_unit(std::uint32_t code) {
  if (code == 0 || code >= kFirstControl) {
    throw std::invalid_argument("window text glyph code outside 1-0x3FFF: " + std::to_string(code));
  }
  return unit(code);
}

WindowTextBuilder& WindowTextBuilder::ascii(std::string_view text) {
  // The cast keeps a character above 0x7F from turning negative where char is signed; it then
  // becomes a two-byte unit. A zero character throws, with the characters before it already
  // appended.
  for (const char ch : text) glyph(static_cast<std::uint8_t>(ch));
  return *this;
}

WindowTextBuilder& WindowTextBuilder::unit(std::uint32_t value) {
  // Encoding comes before the insert, so a value that throws leaves the buffer unchanged.
  const std::vector<std::uint8_t> encoded = EncodeWindowUnit(value);
  bytes_.insert(bytes_.end(), encoded.begin(), encoded.end());
  return *this;
}

WindowTextBuilder& WindowTextBuilder::raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

WindowTextBuilder& WindowTextBuilder::control(std::uint32_t code, std::initializer_list<std::uint8_t> args) {
  unit(code);
  bytes_.insert(bytes_.end(), args.begin(), args.end());
  return *this;
}

WindowTextBuilder& WindowTextBuilder::line_break() { return control(kLineBreak, {}); }
WindowTextBuilder& WindowTextBuilder::page_break() { return control(kPageBreak, {}); }
WindowTextBuilder& WindowTextBuilder::wait_button() { return control(kWaitButton, {}); }
WindowTextBuilder& WindowTextBuilder::speed(std::uint8_t index) { return control(kSpeed, {index}); }
WindowTextBuilder& WindowTextBuilder::colour(std::uint8_t c) { return control(kColour, {c}); }
WindowTextBuilder& WindowTextBuilder::centre() { return control(kCentre, {}); }
WindowTextBuilder& WindowTextBuilder::timed_wait(std::uint16_t frames) {
  // Low byte first: 300 frames (0x012C) are written as 2C 01.
  return control(kTimedWait, {static_cast<std::uint8_t>(frames & 0xFF), static_cast<std::uint8_t>(frames >> 8)});
}
WindowTextBuilder& WindowTextBuilder::member_by_variable(std::uint8_t variable) {
  return control(kMemberByVariable, {variable});
}
WindowTextBuilder& WindowTextBuilder::entry(std::uint8_t variable) { return control(kEntry, {variable}); }
WindowTextBuilder& WindowTextBuilder::member(std::uint8_t m) { return control(kMember, {m}); }
WindowTextBuilder& WindowTextBuilder::symbol(std::uint8_t g) { return control(kSymbol, {g}); }
WindowTextBuilder& WindowTextBuilder::number(std::uint8_t variable) { return control(kNumber, {variable}); }
WindowTextBuilder& WindowTextBuilder::set_x(std::uint8_t x) { return control(kSetX, {x}); }

WindowTextBuilder& WindowTextBuilder::ruby(std::initializer_list<std::uint32_t> base,
                                           std::initializer_list<std::uint8_t> kana) {
  control(kRubyBase, {});
  for (const std::uint32_t code : base) glyph(code);
  control(kRubyText, {});
  // The kana bypass glyph(), which would turn a byte such as 0xB6 into a two-byte unit.
  bytes_.insert(bytes_.end(), kana.begin(), kana.end());
  return control(kRubyEnd, {});
}

std::vector<std::uint8_t> WindowTextBuilder::bytes() const {
  std::vector<std::uint8_t> out = bytes_;
  out.push_back(0);
  return out;
}

}  // namespace kv::test
