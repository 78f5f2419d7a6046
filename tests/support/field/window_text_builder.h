// Test fixtures: message-window text in the console encoding: one-byte glyph codes (0x01-0x7F), two-byte units
// ((second byte << 7) | (first byte & 0x7F)) for larger glyph codes, and the control codes 0x4000-0x400F with
// their argument bytes (line and page breaks, waits, speed, colour, centring, names, entries, numbers, ruby,
// symbols and x positions).
//
// Typical use:
//   std::vector<std::uint8_t> text = kv::test::WindowTextBuilder()
//                                        .glyphs({182, 183, 184})      // three two-byte glyph codes
//                                        .wait_button()                // 0x4002
//                                        .member(0)                    // 0x400C 0: the first member's name
//                                        .ruby({300, 301}, {0xB6, 0xDE, 0xB7})  // a base of two, ruby of two
//                                        .bytes();                     // with its terminating zero
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace kv::test {

/// The two bytes of a two-byte unit of value `value` (0 to 0x7FFF): 0x80 | the low 7 bits, then value >> 7.
std::vector<std::uint8_t> EncodeWindowUnit(std::uint32_t value);

class WindowTextBuilder {
 public:
  static constexpr std::uint32_t kLineBreak = 0x4000;
  static constexpr std::uint32_t kPageBreak = 0x4001;
  static constexpr std::uint32_t kWaitButton = 0x4002;
  static constexpr std::uint32_t kSpeed = 0x4003;
  static constexpr std::uint32_t kColour = 0x4004;
  static constexpr std::uint32_t kCentre = 0x4005;
  static constexpr std::uint32_t kTimedWait = 0x4006;
  static constexpr std::uint32_t kMemberByVariable = 0x4007;
  static constexpr std::uint32_t kEntry = 0x4008;
  static constexpr std::uint32_t kRubyBase = 0x4009;
  static constexpr std::uint32_t kRubyText = 0x400A;
  static constexpr std::uint32_t kRubyEnd = 0x400B;
  static constexpr std::uint32_t kMember = 0x400C;
  static constexpr std::uint32_t kSymbol = 0x400D;
  static constexpr std::uint32_t kNumber = 0x400E;
  static constexpr std::uint32_t kSetX = 0x400F;

  /// A glyph code: one byte for 0x01-0x7F, a two-byte unit for 0x80-0x3FFF. Throws std::invalid_argument for
  /// 0 or a code of 0x4000 or more (those are control codes).
  WindowTextBuilder& glyph(std::uint32_t code);
  /// Several glyph codes in order.
  WindowTextBuilder& glyphs(std::initializer_list<std::uint32_t> codes);
  /// `count` copies of one glyph code.
  WindowTextBuilder& repeat(std::uint32_t code, int count);
  /// A glyph code always as a two-byte unit (also below 0x80).
  WindowTextBuilder& glyph_unit(std::uint32_t code);
  /// Plain characters as one-byte glyph codes (their byte values, 0x01-0x7F).
  WindowTextBuilder& ascii(std::string_view text);

  /// 0x4000: line break.
  WindowTextBuilder& line_break();
  /// 0x4001: wait for the button, then scroll the page out.
  WindowTextBuilder& page_break();
  /// 0x4002: wait for the button.
  WindowTextBuilder& wait_button();
  /// 0x4003 n: speed index n.
  WindowTextBuilder& speed(std::uint8_t index);
  /// 0x4004 c: text colour 2c + 3.
  WindowTextBuilder& colour(std::uint8_t c);
  /// 0x4005: centre this line.
  WindowTextBuilder& centre();
  /// 0x4006 lo hi: a timed wait of `frames` (lo + 256 hi).
  WindowTextBuilder& timed_wait(std::uint16_t frames);
  /// 0x4007 v: the name of the member whose index is script variable v.
  WindowTextBuilder& member_by_variable(std::uint8_t variable);
  /// 0x4008 v: the entry chosen by script variable v.
  WindowTextBuilder& entry(std::uint8_t variable);
  /// 0x400C m: the name of party member m.
  WindowTextBuilder& member(std::uint8_t m);
  /// 0x400D g: inline symbol g.
  WindowTextBuilder& symbol(std::uint8_t g);
  /// 0x400E v: the decimal value of script variable v.
  WindowTextBuilder& number(std::uint8_t variable);
  /// 0x400F x: continue at x pixels.
  WindowTextBuilder& set_x(std::uint8_t x);
  /// A ruby group: 0x4009, the base glyph codes, 0x400A, the ruby bytes as given (half-width kana 0xA6-0xDF,
  /// voicing marks 0xDE and 0xDF, the kana-set toggle 0x40), 0x400B.
  WindowTextBuilder& ruby(std::initializer_list<std::uint32_t> base, std::initializer_list<std::uint8_t> kana);
  /// Any two-byte unit (a control code without its arguments, or any other value), for unusual texts.
  WindowTextBuilder& unit(std::uint32_t value);
  /// Raw bytes as given.
  WindowTextBuilder& raw(std::span<const std::uint8_t> bytes);

  /// The text with its terminating zero.
  [[nodiscard]] std::vector<std::uint8_t> bytes() const;
  /// The text without the terminator (to be followed by other bytes).
  [[nodiscard]] const std::vector<std::uint8_t>& body() const { return bytes_; }

 private:
  WindowTextBuilder& control(std::uint32_t code, std::initializer_list<std::uint8_t> args);

  std::vector<std::uint8_t> bytes_;
};

}  // namespace kv::test
