// Drawing the message windows: each line rendered once into a 4-bit line image with its shadow, names,
// entries, numbers, justification, ruby and symbols and uploaded into the window's text-area cells; every
// frame the window's frame, background, prompt arrow and the revealed part of its lines as GPU packets.
//
// Index: ---- Sprite table ---- ---- Line rendering ---- ---- Packets ---- ---- Window drawing ----
#include "game/field/text/msg_window_draw.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "disc/glyphs.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_tasks.h"
#include "game/field/text/field_text.h"
#include "game/field/text/msg_system.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"

namespace kv::game::field {
namespace {

// The system graphics hold at byte 12 the offset of the sprite table, which starts 12 bytes past it.
constexpr std::size_t kSpriteTableOffsetAt = 12;
constexpr std::size_t kSpriteTableSkip = 12;
// Descriptors are 8 bytes apart, of which field_system_sprite() reads bytes 2 to 5. Descriptor 3
// starts at byte 24, so its four values come from bytes 26 to 29.
constexpr std::size_t kSpriteDescriptorBytes = 8;

// Console tables of the window drawing in the field program image.
constexpr std::uint32_t kSymbolY = 0x80076324u;            // u8 per symbol
constexpr std::uint32_t kSymbolDescriptors = 0x80076330u;  // u8 per symbol
constexpr std::uint32_t kSymbolPalettes = 0x8007633Cu;     // u32 per symbol
constexpr std::uint32_t kFrameCorners = 0x80076364u;       // 4 x u32: top-left, top-right, bottom-left, bottom-right
// Starts right behind the 16 bytes of kFrameCorners, so draw() checks both tables with a single
// 32-byte lookup. Moving either table means splitting that check.
constexpr std::uint32_t kFrameEdges = 0x80076374u;         // 4 x u32: top, bottom, left, right
constexpr int kButtonSymbols = 6;                          // symbols 0-5 are button icons

// Line images: the extra bytes behind every image, the rows uploaded per cell.
constexpr std::size_t kLineImageSlack = 176;
constexpr int kCellRows = 13;
constexpr int kCellBytes = 4;  // 8 pixels of 4 bits
constexpr int kGlyphYOffsetBase = kMsgLineHeight;
// Justification: the step that never adds a pixel.
constexpr std::int32_t kNoJustify = 0x1400000;
// One glyph in 16.16 fixed point. kNoJustify is 320 of these units, so the accumulator of a line
// with fewer counted glyphs stays below it.
constexpr std::int32_t kJustifyUnit = 65536;
// Ruby glyphs: 6 x 6 cells, 42 to a row of the frame page, from v = -72.
constexpr int kRubySize = 6;
constexpr int kRubyPerRow = 42;
constexpr int kRubyVBase = -72;
constexpr int kRubyTop = 7;
// Two full rows of 42, so a glyph of the second set has the same column as its partner in the
// first and lies two rows lower.
constexpr std::uint8_t kSecondSetOffset = 84;
constexpr int kKanaCodeBase = 166;
// The glyph fade: eight levels of 12.
constexpr std::uint8_t kFadeFull = 8;
constexpr int kFadeBrightness = 12;
// Equals kFadeFull * kFadeBrightness; used for ruby whose base glyph lies beyond the fade array
// and so has no level of its own.
constexpr int kFadeFullBrightness = 96;
constexpr int kBackgroundInset = 3;
constexpr int kArrowSize = 16;
constexpr int kArrowFromRight = 22;
constexpr int kArrowUp = 8;
constexpr int kCornerSize = 8;
constexpr int kClipInset = 4;

// GPU commands: textured rectangle (bit 0 raw texture, bit 1 semi-transparent), textured quad, shaded quad.
constexpr std::uint32_t kCmdSprite = 0x64;
constexpr std::uint32_t kCmdTexturedQuad = 0x2C;
constexpr std::uint32_t kCmdShadedQuad = 0x38;
constexpr std::uint32_t kRawBit = 0x01;
constexpr std::uint32_t kSemiBit = 0x02;

// An address outside the image reads as 0, which a caller cannot tell from a stored 0. Where that
// matters, check the range first, as draw() does for the frame tables.
std::uint32_t image_u32(std::uint32_t address) {
  const std::uint8_t* p = field_image_ptr(address, 4);
  if (p == nullptr) return 0;
  return runtime::load_u32le(std::span<const std::uint8_t>(p, 4), 0).value_or(0);
}

// Unlike image_u32(), keeps an unreadable address apart from a stored 0, so that draw() can leave
// out a symbol without table data.
std::optional<std::uint8_t> image_u8(std::uint32_t address) {
  const std::uint8_t* p = field_image_ptr(address, 1);
  if (p == nullptr) return std::nullopt;
  return *p;
}

}  // namespace

// ---- Sprite table ----

std::span<const std::uint8_t> field_system_sprites() {
  const std::span<const std::uint8_t> graphics = field_system_graphics();
  const std::optional<std::uint32_t> offset = runtime::load_u32le(graphics, kSpriteTableOffsetAt);
  if (!offset.has_value()) return {};
  // The offset is taken as signed and widened to 64 bits before the 12 is added, so the sum cannot
  // overflow and a negative start is caught by the next check.
  const std::int64_t start = static_cast<std::int64_t>(static_cast<std::int32_t>(*offset)) + kSpriteTableSkip;
  // An empty span is how draw() learns that there are no sprites; it then leaves out the frame,
  // the prompt arrow and the symbols but still draws the text.
  if (start < 0 || start >= static_cast<std::int64_t>(graphics.size())) return {};
  return graphics.subspan(static_cast<std::size_t>(start));
}

std::optional<SystemSprite> field_system_sprite(int index) {
  const std::span<const std::uint8_t> table = field_system_sprites();
  if (index < 0) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(index) * kSpriteDescriptorBytes;
  if (!runtime::range_fits(table.size(), at, kSpriteDescriptorBytes)) return std::nullopt;
  return SystemSprite{table[at + 2], table[at + 3], table[at + 4], table[at + 5]};
}

// Gives the horizontal texture offset of the icon for a mask with exactly one of bits 0 to 7 set:
// 0x0010 is bit 4 and gives 16. An empty mask, several bits or a bit from 8 up give 0, which is
// also the offset of bit 5.
int button_icon_u(std::uint32_t mask) {
  static constexpr std::array<int, 8> kIconU{96, 112, 64, 80, 16, 0, 48, 32};
  mask &= 0xFFFF;
  // Clearing the lowest set bit leaves something only if several are set: 0x30 & 0x2F is 0x20, so
  // that mask is turned away.
  if (mask == 0 || (mask & (mask - 1)) != 0) return 0;
  for (std::size_t b = 0; b < kIconU.size(); ++b) {
    if (mask == (1u << b)) return kIconU[b];
  }
  return 0;
}

// Rounds the width up to whole 8-pixel cells and adds 48 pixels: 100 gives 155 / 8 = 19 cells, 152
// pixels. The margin leaves room for the 16-pixel-wide writes of the last glyph and its shadow,
// and the rounding makes a row a whole number of 4-byte cells.
int msg_line_image_width(int width) { return std::max(kMsgCellPixels, ((width + 55) / 8) * 8); }

// ---- Line rendering ----

namespace {

/// A 4-bit line image: pixel p of row r in the low (even p) or high nibble of byte r * (width / 2) + p / 2.
struct LineImage {
  // Stays empty when the window has no cell run; the line is then laid out without pixels.
  std::vector<std::uint8_t> bytes;
  int width = 0;
};

/// Sixteen pixels of a glyph row expanded through a colour table: pixel i in bits 4i to 4i + 3.
std::uint64_t expand_row(const std::array<std::uint16_t, 16>& table, std::uint16_t bits) {
  std::uint64_t out = 0;
  for (int k = 0; k < 4; ++k) {
    // The leftmost pixel is bit 15 of the glyph row but ends up in the lowest nibble. With text
    // colour 3, bits 0x8000 look up table[8] = 0x0003, so pixel 0 gets colour 3 and the rest 0.
    out |= static_cast<std::uint64_t>(table[(bits >> (12 - 4 * k)) & 0xF]) << (16 * k);
  }
  return out;
}

/// The ruby characters of a ruby text (after its 0x400A) as ruby glyph codes.
std::vector<int> ruby_codes(std::span<const std::uint8_t> text, std::size_t pos) {
  std::vector<int> codes;
  // The character set carries over from one run of bytes to the next within this ruby text. 1 is
  // the first set; 0 adds kSecondSetOffset to each code.
  int first_set = 1;
  const auto add_bytes = [&](std::span<const std::uint8_t> bytes, int& set) {
    for (std::size_t i = 0; i < bytes.size() && codes.size() < kMsgLineRuby * 2; ++i) {
      int c = bytes[i];
      if (c == 0) break;
      if (c == kKanaSetToggle) {
        set ^= 1;
        continue;
      }
      const int next = i + 1 < bytes.size() ? bytes[i + 1] : 0;
      // A kana combines with a following voicing mark; a mark that combines with nothing stands alone.
      if (next == kVoicedMark && c >= 0xB6 && c <= 0xC4) {
        // The kana and its mark become one code and the mark's byte is skipped: 0xB6 is 182, plus
        // 40 gives 222, and less the base of 166 it is stored as 56.
        c += 40;
        ++i;
      } else if (next == kVoicedMark && c >= 0xCA && c <= 0xCE) {
        c += 35;
        ++i;
      } else if (next == kVoicedMark && c == 0xB3) {
        c = 244;
        ++i;
      } else if (next == kSemiVoicedMark && c >= 0xCA && c <= 0xCE) {
        c += 40;
        ++i;
      } else if (c == kVoicedMark || c == kSemiVoicedMark) {
        // This cancels the subtraction below, so a mark standing alone keeps its own byte value as
        // its code.
        c += kKanaCodeBase;
      }
      codes.push_back(c - kKanaCodeBase + (set == 0 ? kSecondSetOffset : 0));
    }
  };
  const std::size_t end = msg_skip_ruby(text, pos);
  std::size_t at = pos;
  while (at < end) {
    const std::uint8_t b = text[at];
    if ((b >= kKanaFirst && b <= kKanaLast) || b < 0x80) {
      std::size_t run = at;
      while (run < end &&
             ((text[run] >= kKanaFirst && text[run] <= kKanaLast) || (text[run] < 0x80 && text[run] != 0))) {
        ++run;
      }
      // A zero byte passes the test above but not the loop's, so the run is empty. Without this
      // exit the outer loop would stay at the same position for ever.
      if (run == at) break;
      add_bytes(text.subspan(at, run - at), first_set);
      at = run;
      continue;
    }
    const TextUnit unit = text_unit_at(text, at);
    if (unit.end() || unit.code == kTextRubyEnd) break;
    if (unit.code == kTextName) {
      // The name starts in the first set and toggles its own copy, so a toggle inside it does not
      // reach the ruby text that follows.
      int member_set = 1;
      add_bytes(member_name(unit.arg0), member_set);
    } else {
      codes.push_back(0);
    }
    at += unit.bytes;
  }
  return codes;
}

/// The walk of one line while it is rendered.
class LineRenderer {
 public:
  // Holds references throughout, so the window, line, record and image must outlive the renderer.
  // With draw false it still fills the glyph positions and ruby entries of the line and leaves out
  // only the pixels.
  LineRenderer(MsgWindow& window, MsgLine& line, const disc::LineMetrics& record, LineImage& image, bool draw)
      : window_(window), line_(line), record_(record), image_(image), draw_(draw) {}

  // Walks the text from start_x until the end, a line or page break, a wait code or the measured
  // glyph count. The line must have been cleared and measured before, because the record supplies
  // both the glyph limit and the shifts of the ruby groups.
  void run(std::span<const std::uint8_t> text, int start_x, std::int32_t step) {
    x_ = start_x;
    step_ = step;
    glyph_count_ = std::max(0, record_.words[kMeasureGlyphCount]);
    const int skip_glyph = disc::language_glyph_table(disc::release_language())[2];
    std::size_t off = 0;
    // Each pass handles one unit, so size + 1 passes suffice for well-formed text, and a unit that
    // does not advance cannot hang the loop.
    for (std::size_t guard = 0; guard < text.size() + 1; ++guard) {
      const TextUnit unit = text_unit_at(text, off);
      if (unit.end()) return;
      if (!unit.control()) {
        if (glyph_index_ >= glyph_count_) return;
        // at_start_ stays true until glyph() runs, so a whole row of leading skip glyphs is caught
        // here, while the same glyph later in the line is drawn normally.
        if (window_.continuation != 0 && at_start_ && unit.code == skip_glyph) {
          // A continued line's leading skip glyphs count but take no room.
          count_glyph();
        } else {
          glyph(unit.code);
        }
        off += unit.bytes;
        continue;
      }
      switch (unit.code) {
        case kTextLineBreak:
        case kTextPageBreak:
        case kTextWaitButton:
        case kTextTimedWait:
          return;
        case kTextNameByVariable:
        case kTextName: {
          std::array<std::uint16_t, kNameSlotBytes> codes{};
          const int member = unit.code == kTextName ? unit.arg0 : script_variable(unit.arg0);
          const int n = name_glyphs(member, codes);
          for (int i = 0; i < n && glyph_index_ < glyph_count_; ++i) glyph(codes[static_cast<std::size_t>(i)]);
          break;
        }
        case kTextEntry: {
          const std::span<const std::uint8_t> entry = entry_text(unit.arg0);
          // Declared ahead of the loop because glyph() asks for both the width and the pixels of
          // each character while this scope is alive. It ends with the case, before the line's own
          // text goes on.
          FieldFontScope alternate;
          std::size_t at = 0;
          for (std::size_t g = 0; g < entry.size() && glyph_index_ < glyph_count_; ++g) {
            const TextUnit e = text_unit_at(entry, at);
            if (e.end()) break;
            if (!e.control()) glyph(e.code);
            at += e.bytes;
          }
          break;
        }
        case kTextNumber: {
          std::array<std::uint16_t, kMaxNumberGlyphs> codes{};
          const int n = field_number_glyphs(unit.arg0, codes);
          for (int i = 0; i < n && glyph_index_ < glyph_count_; ++i) glyph(codes[static_cast<std::size_t>(i)]);
          break;
        }
        case kTextSymbol:
          if (glyph_index_ >= glyph_count_) return;
          // A symbol puts no pixels into the line image; draw() paints it as a sprite from this
          // entry. Its number is stored inverted, so symbol 3 becomes 0xFFFC, and the set top bit
          // tells it from ruby, whose codes are masked to 15 bits.
          add_ruby(MsgRuby{static_cast<std::int16_t>(x_), static_cast<std::int16_t>(glyph_index_),
                           static_cast<std::uint16_t>(~static_cast<std::uint32_t>(unit.arg0))});
          x_ += symbol_width(unit.arg0);
          count_glyph();
          break;
        case kTextMoveTo:
          x_ = unit.arg0;
          break;
        case kTextColour:
          // Colour 0 gives palette index 3, colour 1 gives 5. The result is odd, which matters
          // when text is ORed over the shadow. The colour belongs to the window, so later lines
          // keep it until it is set again.
          window_.set_text_colour(2 * unit.arg0 + 3);
          break;
        case kTextRubyBase: {
          // Takes the measured shift for this ruby group in order of appearance. It is held back
          // until the group's first glyph, and a group beyond the record gets no shift.
          const std::size_t entry = kMeasureFirstGroupShift + static_cast<std::size_t>(group_);
          shift_ = entry < record_.words.size() ? record_.words[entry] : 0;
          ++group_;
          in_base_ = true;
          base_first_glyph_ = glyph_index_;
          base_start_ = -1;
          base_glyphs_.clear();
          break;
        }
        case kTextRubyStart:
          // The ruby is placed while the base glyphs are still listed. The skip then sets the
          // offset itself, so the loop continues without adding the unit's length a second time.
          place_ruby(text, off + unit.bytes);
          off = msg_skip_ruby(text, off + unit.bytes);
          continue;
        default:
          break;
      }
      off += unit.bytes;
    }
  }

  int ruby_stored() const { return ruby_stored_; }

 private:
  struct BaseGlyph {
    int x;
    int width;
  };

  // The pending shift has to be applied before the base position is noted and the pixels are
  // written, so that ruby, glyph and reveal position agree. The pen then moves by the glyph's
  // width and one pixel of spacing.
  void glyph(int code) {
    at_start_ = false;
    x_ += shift_;
    shift_ = 0;
    const int w = field_glyph_width(code);
    if (in_base_) {
      if (base_start_ < 0) base_start_ = x_;
      base_glyphs_.push_back(BaseGlyph{x_, w});
    }
    if (draw_) window_.blit_glyph(code, image_.width, image_.bytes, x_);
    x_ += w + 1;
    count_glyph();
  }

  void count_glyph() {
    // Justification: every step's worth of glyphs the next one starts a pixel further.
    if (!(at_start_ && window_.continuation != 0)) {
      // With 10 glyphs and 3 spare pixels the step is 2.5 units, so a pixel is added after glyphs
      // 3, 5, 8 and 10. The last falls behind the text, which leaves the 3 wanted pixels between
      // glyphs.
      accumulator_ += kJustifyUnit;
      if (accumulator_ >= step_) {
        x_ += 1;
        accumulator_ -= step_;
      }
    }
    ++glyph_index_;
    // After the increment, entry n is where glyph n starts, so glyph g covers entries g to g + 1,
    // as draw() relies on. Entry 0 is not written here and keeps what line.clear() gave it.
    if (glyph_index_ < kMsgLineGlyphs)
      line_.glyph_ends[static_cast<std::size_t>(glyph_index_)] = static_cast<std::int16_t>(x_);
  }

  void add_ruby(const MsgRuby& entry) {
    // At most 32 entries: later ones overwrite the last.
    if (ruby_stored_ < kMsgLineRuby) {
      line_.ruby[static_cast<std::size_t>(ruby_stored_++)] = entry;
    } else {
      line_.ruby[kMsgLineRuby - 1] = entry;
    }
  }

  // Spreads the ruby characters over the base glyphs collected since kTextRubyBase, and ties each
  // to the base glyph with which it is to appear.
  void place_ruby(std::span<const std::uint8_t> text, std::size_t pos) {
    const std::vector<int> codes = ruby_codes(text, pos);
    const int r = static_cast<int>(codes.size());
    const int b = static_cast<int>(base_glyphs_.size());
    // A base without glyphs has no start, so the pen position stands in and the ruby is centred
    // there.
    const int base_start = base_start_ >= 0 ? base_start_ : x_;
    const int base_width = x_ - base_start;
    for (int k = 0; k < r; ++k) {
      int rx = 0;
      if (b == r) {
        const BaseGlyph& g = base_glyphs_[static_cast<std::size_t>(k)];
        rx = g.x + g.width / 2 - 3;
      } else if (r == 2 * b) {
        const BaseGlyph& g = base_glyphs_[static_cast<std::size_t>(k / 2)];
        const int centre = g.x + g.width / 2;
        // Two 6-pixel characters are centred over one base glyph: a glyph at 20 with width 12 has
        // its centre at 26, so they start at 20 and 26.
        rx = (k % 2 == 0) ? centre - 6 : centre;
      } else if (kRubySize * r > base_width) {
        // Ruby wider than its base sticks out equally on both sides: five characters take 30
        // pixels, so over a base of 24 starting at 40 they begin at 37.
        rx = base_start - (kRubySize * r - base_width) / 2 + kRubySize * k;
      } else {
        // Narrower ruby is spread evenly: three characters over 40 pixels have their centres at
        // 10, 20 and 30, so they start 7, 17 and 27 pixels into the base.
        rx = (base_width * (k + 1)) / (r + 1) + base_start - 3;
      }
      // Maps each ruby character to a base glyph for the reveal. Five over two glyphs give 0, 0,
      // 0, 1, 1; three over four give 0, 0, 1. The second form runs only with b above r, so
      // neither division is by zero.
      const int index = (b <= r ? k * b / r : k * r / b) + base_first_glyph_;
      add_ruby(MsgRuby{static_cast<std::int16_t>(rx), static_cast<std::int16_t>(index),
                       static_cast<std::uint16_t>(codes[static_cast<std::size_t>(k)] & 0x7FFF)});
    }
    in_base_ = false;
  }

  MsgWindow& window_;
  MsgLine& line_;
  const disc::LineMetrics& record_;
  LineImage& image_;
  bool draw_;
  int x_ = 0;
  std::int32_t step_ = kNoJustify;
  std::int32_t accumulator_ = 0;
  int glyph_count_ = 0;
  int glyph_index_ = 0;
  bool at_start_ = true;
  // One-shot: glyph() adds it to the pen and clears it.
  int shift_ = 0;
  int group_ = 0;
  bool in_base_ = false;
  int base_first_glyph_ = 0;
  // -1 until the first glyph of the base is placed, since the start is known only after the
  // group's shift.
  int base_start_ = -1;
  std::vector<BaseGlyph> base_glyphs_;
  int ruby_stored_ = 0;
};

}  // namespace

// Precomputes four pixels for each 4-bit glyph pattern, with the pattern's top bit in the lowest
// nibble. Pattern 1010 in colour 3 becomes 0x0303. Only the low four bits of the colour reach the
// table, while text_colour keeps the full value.
void MsgWindow::set_text_colour(int c) {
  text_colour = c;
  for (int n = 0; n < 16; ++n) {
    std::uint16_t word = 0;
    for (int i = 0; i < 4; ++i) {
      if ((n >> (3 - i)) & 1) word = static_cast<std::uint16_t>(word | ((c & 0xF) << (4 * i)));
    }
    text_table[static_cast<std::size_t>(n)] = word;
  }
}

// Same layout as the text table but with the fixed colour 1, so it does not follow colour codes.
// It has to be filled before the first glyph is drawn.
void MsgWindow::init_shadow_table() {
  constexpr int kShadowColour = 1;
  for (int n = 0; n < 16; ++n) {
    std::uint16_t word = 0;
    for (int i = 0; i < 4; ++i) {
      if ((n >> (3 - i)) & 1) word = static_cast<std::uint16_t>(word | (kShadowColour << (4 * i)));
    }
    shadow_table[static_cast<std::size_t>(n)] = word;
  }
}

void MsgWindow::blit_glyph(int code, int image_width, std::span<std::uint8_t> image, int px) {
  const FieldFont font = field_font();
  const auto write = [&](int x0, int row, std::uint64_t pixels, bool overwrite) {
    // A row that starts left of or above the image is dropped whole, not clipped.
    if (x0 < 0 || row < 0) return;
    const std::size_t row_start = static_cast<std::size_t>(row) * static_cast<std::size_t>(image_width / 2);
    for (int i = 0; i < 16; ++i) {
      const int p = x0 + i;
      const std::size_t at = row_start + static_cast<std::size_t>(p / 2);
      if (at >= image.size()) return;
      const auto nibble = static_cast<std::uint8_t>((pixels >> (4 * i)) & 0xF);
      const int shift = (p & 1) * 4;
      if (overwrite) {
        // Overwriting replaces all 16 pixels, the blank ones too, so it also clears whatever an
        // earlier glyph left there.
        image[at] = static_cast<std::uint8_t>((image[at] & ~(0xF << shift)) | (nibble << shift));
      } else {
        image[at] = static_cast<std::uint8_t>(image[at] | (nibble << shift));
      }
    }
  };
  // The shadow one pixel right and one row down; where it starts on a 4-pixel boundary the console writes its
  // four words instead of ORing them.
  const bool aligned = ((px + 1) & 3) == 0;
  // The shadow must come before the text: an overwriting shadow row would otherwise wipe out
  // pixels of the glyph it belongs to.
  for (int row = 0; row < kGlyphRows; ++row) {
    write(px + 1, row + 1, expand_row(shadow_table, font.row(code, row)), aligned);
  }
  // ORed over the shadow's 1, an odd text colour keeps its value: 5 | 1 is still 5.
  for (int row = 0; row < kGlyphRows; ++row) write(px, row, expand_row(text_table, font.row(code, row)), false);
}

// Lays out one line into its slot and, if the window has cells, renders and uploads it. An invalid
// slot is ignored. Without a record the text is measured here and the given height is replaced by
// the measured one.
void MsgWindow::render_line(std::span<const std::uint8_t> text, int slot, int height, const disc::LineMetrics* record) {
  if (slot < 0 || slot >= slot_count()) return;
  disc::LineMetrics measured{};
  if (record == nullptr) {
    height = measure_line(text, &measured);
    record = &measured;
  }
  MsgLine& line = lines[static_cast<std::size_t>(slot)];
  line.clear();
  line.height = static_cast<std::int16_t>(height);
  // A line taller than the standard height has its glyphs pushed down by the difference, which
  // leaves the extra room above them.
  line.y_offset = static_cast<std::int16_t>(height - kGlyphYOffsetBase);
  const int glyphs = std::max(0, record->words[kMeasureGlyphCount]);
  line.to_reveal = static_cast<std::uint16_t>(glyphs);
  last_line_glyphs = static_cast<std::int16_t>(glyphs);
  // An empty line returns before the height totals at the end are raised, and nothing is uploaded
  // for it.
  if (glyphs == 0) return;

  int line_width = record->words[kMeasureWidth];
  int start = 0;
  int extra = 0;
  if (record->words[kMeasureCentre] != 0) {
    // With a window width of 200 and a line of 84, 100 pixels are free: the text starts at 50 and
    // the image width grows to 184, so the shifted text still fits.
    const int free = width - (line_width + 16);
    start = free / 2;
    line_width += (free / 2) * 2;
  } else if (justify != 0) {
    // Capped at one pixel per glyph, since count_glyph() adds no more than that.
    extra = std::min(glyphs, width - (line_width + 16));
  }
  // A line ended by a code keeps its natural spacing. Dividing by extra + 1 lets the final added
  // pixel fall behind the last glyph; the shift is done in 64 bits so that it cannot overflow.
  const std::int32_t step = (extra < 1 || record->words[kMeasureEndedByCode] != 0)
                                ? kNoJustify
                                : static_cast<std::int32_t>((static_cast<std::int64_t>(glyphs) << 16) / (extra + 1));

  LineImage image;
  image.width = msg_line_image_width(line_width);
  const bool draw = run != nullptr;
  if (draw) {
    image.bytes.assign(
        static_cast<std::size_t>(std::max(height, 0)) * static_cast<std::size_t>(image.width / 2) + kLineImageSlack, 0);
  }
  LineRenderer renderer(*this, line, *record, image, draw);
  renderer.run(text, start, step);
  line.ruby_count = static_cast<std::uint16_t>(renderer.ruby_stored());

  if (draw) {
    // Each segment's cells: 13 rows of 4 bytes a cell from the image (rows past its end read 0), uploaded at
    // the segment's place in the text area.
    const std::size_t stride = static_cast<std::size_t>(image.width / 2);
    // Cells already taken by earlier segments. The segments lie apart in the text area but hold
    // consecutive pieces of the one line image.
    int earlier = 0;
    for (int k = 0; k < kMsgSegmentsPerLine; ++k) {
      const auto index = static_cast<std::size_t>(slot * kMsgSegmentsPerLine + k);
      const int cells = run->lengths[index];
      if (cells == 0) continue;
      const std::size_t row_bytes = static_cast<std::size_t>(cells * kCellBytes);
      std::vector<std::uint8_t> buffer(row_bytes * kCellRows, 0);
      for (int row = 0; row < kCellRows; ++row) {
        const std::size_t from =
            static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(earlier * kCellBytes);
        for (std::size_t i = 0; i < row_bytes && from + i < image.bytes.size(); ++i) {
          buffer[static_cast<std::size_t>(row) * row_bytes + i] = image.bytes[from + i];
        }
      }
      const MsgCellRun::Segment& seg = run->segments[index];
      // Video memory is addressed in 16-bit units and a cell row is 4 bytes, hence the factor 2.
      // Five cells make a rectangle 10 units wide and 13 high, from a buffer of 260 bytes.
      const psyq::GpuRect rect{static_cast<std::int16_t>(kMsgTextAreaX + 2 * seg.column),
                               static_cast<std::int16_t>(kMsgTextAreaY + kCellRows * seg.row),
                               static_cast<std::int16_t>(2 * cells), static_cast<std::int16_t>(kCellRows)};
      psyq::upload_vram_rect(&rect, buffer.data());
      // Moving the vector keeps its storage, so the pointer just given to the upload stays valid
      // while the line holds the bytes.
      line.uploads[static_cast<std::size_t>(k)] = std::move(buffer);
      earlier += cells;
    }
  }
  height_used = static_cast<std::int16_t>(height_used + height);
  height_since_wait = static_cast<std::int16_t>(height_since_wait + height);
}

// ---- Packets ----

namespace {

/// Builds packets into the field's primitive area and links them at one ordering-table entry; once an
/// allocation fails nothing more is linked this frame.
class PacketWriter {
 public:
  explicit PacketWriter(FieldRenderContext& render) : render_(render) {}

  template <std::size_t N>
  bool emit(int entry, const std::array<std::uint32_t, N>& words) {
    // The flag makes a failed allocation final, so a smaller packet later in the frame cannot slip
    // in after a larger one was left out.
    if (full_) return false;
    auto* packet = static_cast<psyq::GpuPacketOf<N>*>(render_.alloc(sizeof(psyq::GpuPacketOf<N>)));
    if (packet == nullptr) {
      full_ = true;
      return false;
    }
    packet->head.count = static_cast<std::uint32_t>(N);
    packet->words = words;
    render_.link(entry, &packet->head);
    return true;
  }

  // Packets linked later at an entry are drawn earlier, so callers emit the draw mode after the
  // sprite that needs it. Sprites carry no texture page of their own; textured quads do.
  bool draw_mode(int entry, std::uint32_t word) { return emit<1>(entry, {word}); }

  /// A textured rectangle: modulated by `colour` when given, else raw texture.
  bool sprite(int entry, int x, int y, int u, int v, std::uint16_t clut, int w, int h, bool semi,
              std::optional<std::uint32_t> colour) {
    const std::uint32_t cmd = kCmdSprite | (colour ? 0 : kRawBit) | (semi ? kSemiBit : 0);
    return emit<4>(entry,
                   {(cmd << 24) | colour.value_or(kNeutralColour), xy_word(x, y), uv_word(u, v, clut), xy_word(w, h)});
  }

  /// A textured quad over (x0, y0)-(x1, y1) from (u0, v0)-(u1, v1), corners top-left, top-right,
  /// bottom-left, bottom-right.
  bool quad(int entry, int x0, int y0, int x1, int y1, int u0, int v0, int u1, int v1, std::uint16_t clut,
            std::uint16_t page, bool semi, std::optional<std::uint32_t> colour) {
    const std::uint32_t cmd = kCmdTexturedQuad | (colour ? 0 : kRawBit) | (semi ? kSemiBit : 0);
    // The palette goes with the first corner and the texture page with the second, as the GPU
    // expects; the last two corners have that half empty.
    return emit<9>(
        entry, {(cmd << 24) | colour.value_or(kNeutralColour), xy_word(x0, y0), uv_word(u0, v0, clut), xy_word(x1, y0),
                uv_word(u1, v0, page), xy_word(x0, y1), uv_word(u0, v1, 0), xy_word(x1, y1), uv_word(u1, v1, 0)});
  }

  bool area(int entry, const MsgRect& rect) {
    if (full_) return false;
    auto* packet = static_cast<psyq::GpuPacketOf<2>*>(render_.alloc(sizeof(psyq::GpuPacketOf<2>)));
    if (packet == nullptr) {
      full_ = true;
      return false;
    }
    const psyq::GpuRect r{rect.x, rect.y, rect.w, rect.h};
    psyq::make_area_packet(&packet->head, &r);
    render_.link(entry, &packet->head);
    return true;
  }

  bool full() const { return full_; }

 private:
  FieldRenderContext& render_;
  bool full_ = false;
};

/// A colour channel under the tint: value x factor / 128, at most 255.
int tinted(int value, int factor) { return std::min(255, value * factor / 128); }

}  // namespace

// ---- Window drawing ----

MsgRect MsgWindow::clip_rect() const {
  // An override is returned untouched: it is neither clamped to the screen nor moved to the
  // current buffer, so whoever sets it must give final coordinates.
  if (clip_override != 0) return clip_override_rect;
  const FieldRenderContext* render = field_render_context();
  // The vertical start of the buffer being drawn. Adding it and clamping to one screen height
  // keeps the lines out of the other buffer.
  const int top = render != nullptr && render->current_buffer != nullptr ? render->current_buffer->draw_env.clip.y : 0;
  const int x0 = std::clamp(shown.x + kClipInset, 0, kMsgScreenWidth);
  const int x1 = std::clamp(shown.x + shown.w - kClipInset, 0, kMsgScreenWidth);
  const int y0 = std::clamp(top + shown.y + kClipInset, top, top + kMsgScreenHeight);
  const int y1 = std::clamp(top + shown.y + shown.h - kClipInset, top, top + kMsgScreenHeight);
  // A window less than 8 pixels wide or high has its insets crossing, so the size is held at 0
  // rather than going negative.
  return MsgRect{static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0),
                 static_cast<std::int16_t>(std::max(0, x1 - x0)), static_cast<std::int16_t>(std::max(0, y1 - y0))};
}

void MsgWindow::set_clip_rect(const MsgRect& rect) {
  clip_override_rect = rect;
  clip_override = 1;
}

// Emits one frame of the window. At kMsgOtWindow the link order is the reverse of the drawing
// order: the clip area linked last takes effect first, then the lines are drawn, then the full
// area is restored, and the frame linked first is drawn last and unclipped.
void MsgWindow::draw() {
  if (window_state == kMsgDead) return;
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return;
  PacketWriter out(*render);
  const MsgSystem* system = msg_system();
  const bool tint_on = system != nullptr && system->tint_on != 0;
  const std::array<std::uint8_t, 3> tint = system != nullptr ? system->tint : std::array<std::uint8_t, 3>{};
  std::optional<std::uint32_t> sprite_colour;
  // Without a tint the colour stays unset, which makes the packet writer use raw texture commands.
  if (tint_on) sprite_colour = rgb_word(tint[0], tint[1], tint[2]);
  const bool sprites = !field_system_sprites().empty();
  const int sx = shown.x;
  const int sy = shown.y;
  const int sw = shown.w;
  const int sh = shown.h;
  const int top = render->current_buffer->draw_env.clip.y;
  const FieldContext& c = field_context();

  // 1. The frame: four corners, then the edges between them.
  if (frame_flag != 0 && sprites && field_image_ptr(kFrameCorners, 32) != nullptr) {
    // A window smaller than a corner, in either direction, shows only part of the corner sprites.
    const int cw = std::min(sw, kCornerSize);
    const int ch = std::min(sh, kCornerSize);
    const int right = sx + std::max(sw - kCornerSize, 0);
    const int bottom = sy + std::max(sh - kCornerSize, 0);
    const std::array<std::array<int, 2>, 4> at{{{sx, sy}, {right, sy}, {sx, bottom}, {right, bottom}}};
    for (int i = 0; i < 4; ++i) {
      int descriptor = static_cast<int>(image_u32(kFrameCorners + 4u * static_cast<std::uint32_t>(i)));
      // While the window is an 8-pixel bar its right ends use their own cap.
      if ((i == 1 || i == 3) && sh == kCornerSize) descriptor = kMsgFlatRightCornerDescriptor;
      const std::optional<SystemSprite> d = field_system_sprite(descriptor);
      if (!d) continue;
      out.sprite(kMsgOtWindow, at[static_cast<std::size_t>(i)][0], at[static_cast<std::size_t>(i)][1], d->u0, d->v0,
                 kMsgFramePalette, cw, ch, false, sprite_colour);
      out.draw_mode(kMsgOtWindow, kMsgFrameDrawMode);
    }
    const auto edge = [&](int i) { return field_system_sprite(static_cast<int>(image_u32(kFrameEdges + 4u * i))); };
    // At 16 pixels or less the corners already meet and there is no gap to fill; the height is
    // treated the same way below.
    if (sw > 2 * kCornerSize) {
      if (const auto d = edge(0)) {
        // One quad stretches the edge sprite between the corners: a window 100 wide gets 84
        // pixels. The texture ends one texel early along the stretched direction and runs to its
        // full end across it.
        out.quad(kMsgOtWindow, sx + 8, sy, sx + sw - 8, sy + (d->v1 - d->v0), d->u0, d->v0, d->u1 - 1, d->v1,
                 kMsgFramePalette, kMsgFramePage, false, sprite_colour);
      }
      if (const auto d = edge(1)) {
        out.quad(kMsgOtWindow, sx + 8, sy + sh - (d->v1 - d->v0), sx + sw - 8, sy + sh, d->u0, d->v0, d->u1 - 1, d->v1,
                 kMsgFramePalette, kMsgFramePage, false, sprite_colour);
      }
    }
    if (sh > 2 * kCornerSize) {
      if (const auto d = edge(2)) {
        out.quad(kMsgOtWindow, sx, sy + 8, sx + (d->u1 - d->u0), sy + sh - 8, d->u0, d->v0, d->u1, d->v1 - 1,
                 kMsgFramePalette, kMsgFramePage, false, sprite_colour);
      }
      if (const auto d = edge(3)) {
        out.quad(kMsgOtWindow, sx + sw - (d->u1 - d->u0), sy + 8, sx + sw, sy + sh - 8, d->u0, d->v0, d->u1, d->v1 - 1,
                 kMsgFramePalette, kMsgFramePage, false, sprite_colour);
      }
    }
  }

  // 2. The background: a shaded quad inset 3 pixels, with the window's vertex colours.
  if (background_flag != 0) {
    std::array<std::uint32_t, 4> colours{};
    for (std::size_t i = 0; i < 4; ++i) {
      int r = bg_colours[i][0];
      int g = bg_colours[i][1];
      int b = bg_colours[i][2];
      if (tint_on) {
        r = tinted(r, tint[0]);
        g = tinted(g, tint[1]);
        b = tinted(b, tint[2]);
      }
      colours[i] = rgb_word(r, g, b);
    }
    const std::uint32_t cmd = kCmdShadedQuad | (semi_transparent != 0 ? kSemiBit : 0);
    const int x0 = sx + kBackgroundInset;
    const int x1 = sx + sw - kBackgroundInset;
    const int y0 = sy + kBackgroundInset;
    const int y1 = sy + sh - kBackgroundInset;
    out.emit<8>(kMsgOtBackground, {(cmd << 24) | colours[0], xy_word(x0, y0), colours[1], xy_word(x1, y0), colours[2],
                                   xy_word(x0, y1), colours[3], xy_word(x1, y1)});
    // The shaded quad has no texture page word, so its blending mode comes from this draw mode.
    out.draw_mode(kMsgOtBackground, kMsgTextDrawMode);
  }

  // 3. The prompt arrow while the window waits.
  if ((window_state == kMsgWaitButton || window_state == kMsgWaitPage || window_state == kMsgTimedWait) &&
      prompt_arrow != 0 && sprites) {
    if (const std::optional<SystemSprite> d = field_system_sprite(kMsgArrowDescriptor)) {
      // Bits 2 to 4 of the counter choose one of eight frames 16 pixels apart, each held for four
      // counts: 13 & 0x1C is 12, so the offset is 48.
      out.sprite(kMsgOtArrow, sx + sw - kArrowFromRight, sy + sh - kArrowUp, (anim_counter & 0x1C) * 4 + d->u0, d->v0,
                 kMsgArrowPalette, kArrowSize, kArrowSize, false, sprite_colour);
      out.draw_mode(kMsgOtArrow, kMsgFrameDrawMode);
    }
  }

  // 4. The full screen as the draw area again once this window's lines are drawn.
  out.area(kMsgOtWindow, MsgRect{0, static_cast<std::int16_t>(top), kMsgScreenWidth, kMsgScreenHeight});

  // 5. The lines: the revealed part of each as up to three sprites of its cells, fading glyphs alone.
  const int slots = slot_count();
  int above = 0;
  for (int i = 0; i < slots && run != nullptr; ++i) {
    const int slot = slot_of(i);
    MsgLine& line = lines[static_cast<std::size_t>(slot)];
    const int line_top = y + scroll_offset + above;
    // Added before the unrevealed lines are skipped, so they still take their height and the lines
    // below keep their place.
    above += line.height;
    const int revealed = line.revealed;
    if (revealed <= 0) continue;
    const int kept = std::min(revealed, kMsgLineGlyphs);
    int solid = revealed;  // glyphs drawn by the segment sprites
    bool fading = false;
    if (fade_in_glyphs != 0 && line.fade_done == 0) {
      bool all_full = true;
      for (int g = 0; g < kept; ++g) {
        auto& level = line.fade[static_cast<std::size_t>(g)];
        // Fading follows the frames passed in this tick, so its speed does not depend on how often
        // the window is drawn. Negative counts are taken as 0.
        level = static_cast<std::uint8_t>(std::min<int>(level + std::max(0, c.frames_this_tick), kFadeFull));
        if (level < kFadeFull) all_full = false;
      }
      if (all_full) {
        // From here on the levels are no longer looked at: while the flag is set, newly revealed
        // glyphs appear solid at once.
        line.fade_done = 1;
      } else {
        int p = 0;
        while (p < kept && line.fade[static_cast<std::size_t>(p)] >= kFadeFull) ++p;
        // The last fully bright glyph is still drawn alone. Levels 8, 8, 8, 5, 2 give p = 3 and
        // solid = 2, so glyphs 2, 3 and 4 get their own quads.
        solid = p > 0 ? p - 1 : 0;
        fading = true;
      }
    }
    const int glyph_y = line_top + line.y_offset + kMsgTextInset;
    // The cells of each segment, as far as the revealed width reaches.
    const auto segment_sprites = [&](int glyph_count) {
      // Entry n is where glyph n starts, so this is the right end of the first n glyphs.
      const int reach = line.glyph_ends[static_cast<std::size_t>(std::clamp(glyph_count, 0, kMsgLineGlyphs - 1))];
      int s = 0;
      for (int k = 0; k < kMsgSegmentsPerLine; ++k) {
        const auto index = static_cast<std::size_t>(slot * kMsgSegmentsPerLine + k);
        const int cells = run->lengths[index];
        if (cells == 0) continue;
        if (reach > s) {
          const MsgCellRun::Segment& seg = run->segments[index];
          // The last segment reached is cut to size: with segments of 64 and 80 pixels and a reach
          // of 100, the sprites are 64 and 36 wide.
          out.sprite(kMsgOtWindow, x + s + kMsgTextInset, glyph_y, kMsgCellPixels * seg.column, kCellRows * seg.row,
                     kMsgLinePalette, std::min(reach - s, kMsgCellPixels * cells), kCellRows, false, sprite_colour);
          out.draw_mode(kMsgOtWindow, kMsgTextDrawMode);
        }
        s += kMsgCellPixels * cells;
      }
    };
    segment_sprites(solid);
    if (fading) {
      // Each fading glyph alone, semi-transparent, as bright as its level.
      for (int g = solid; g < revealed && g + 1 < kMsgLineGlyphs; ++g) {
        const int level = line.fade[static_cast<std::size_t>(g)];
        int brightness = level * kFadeBrightness;
        std::array<int, 3> rgb{brightness, brightness, brightness};
        if (tint_on) {
          for (std::size_t ch = 0; ch < 3; ++ch) rgb[ch] = tinted(brightness, tint[ch]);
        }
        const int gx0 = line.glyph_ends[static_cast<std::size_t>(g)];
        const int gx1 = line.glyph_ends[static_cast<std::size_t>(g + 1)];
        // The glyph's pixels may lie in two segments: one quad per piece.
        int s = 0;
        for (int k = 0; k < kMsgSegmentsPerLine; ++k) {
          const auto index = static_cast<std::size_t>(slot * kMsgSegmentsPerLine + k);
          const int cells = run->lengths[index];
          if (cells == 0) continue;
          const int seg_end = s + kMsgCellPixels * cells;
          // The glyph's span is cut to this segment: pixels 60 to 72 across a boundary at 64 give
          // pieces 60 to 64 and 64 to 72.
          const int a = std::max(gx0, s);
          const int b = std::min(gx1, seg_end);
          if (a < b) {
            const MsgCellRun::Segment& seg = run->segments[index];
            const int u = kMsgCellPixels * seg.column + (a - s);
            const int v = kCellRows * seg.row;
            out.quad(kMsgOtWindow, x + a + kMsgTextInset, glyph_y, x + b + kMsgTextInset, glyph_y + kCellRows, u, v,
                     u + (b - a), v + kCellRows, kMsgLinePalette, kMsgFadePage, true, rgb_word(rgb[0], rgb[1], rgb[2]));
          }
          s = seg_end;
        }
      }
    }
    // Ruby glyphs and symbols.
    const int count = std::min<int>(line.ruby_count, kMsgLineRuby);
    for (int r = 0; r < count; ++r) {
      const MsgRuby& e = line.ruby[static_cast<std::size_t>(r)];
      const bool symbol = (e.code & 0x8000) != 0;
      const int rx = e.x + x + kMsgTextInset;
      if (fading && e.glyph_index >= solid && e.glyph_index < revealed) {
        if (symbol) continue;  // a symbol shows once its glyph is solid
        const int brightness = e.glyph_index >= kMsgLineGlyphs
                                   ? kFadeFullBrightness
                                   : line.fade[static_cast<std::size_t>(e.glyph_index)] * kFadeBrightness;
        std::array<int, 3> rgb{brightness, brightness, brightness};
        if (tint_on) {
          for (std::size_t ch = 0; ch < 3; ++ch) rgb[ch] = tinted(brightness, tint[ch]);
        }
        // Code 50 is column 8 of row 1, so its cell starts at u = 48 and v = 6 - 72.
        out.sprite(kMsgOtWindow, rx, line_top + kRubyTop, kRubySize * (e.code % kRubyPerRow),
                   kRubySize * (e.code / kRubyPerRow) + kRubyVBase, kMsgRubyPalette, kRubySize, kRubySize, true,
                   rgb_word(rgb[0], rgb[1], rgb[2]));
        out.draw_mode(kMsgOtWindow, kMsgFadeDrawMode);
        continue;
      }
      // Ruby and symbols wait for their glyph. Without a fade, solid equals the revealed count, so
      // this also hides entries not reached yet.
      if (e.glyph_index >= solid) continue;
      if (!symbol) {
        out.sprite(kMsgOtWindow, rx, line_top + kRubyTop, kRubySize * (e.code % kRubyPerRow),
                   kRubySize * (e.code / kRubyPerRow) + kRubyVBase, kMsgRubyPalette, kRubySize, kRubySize, false,
                   sprite_colour);
        out.draw_mode(kMsgOtWindow, kMsgFrameDrawMode);
        continue;
      }
      // Undoes the inversion made when the entry was stored: 0xFFFC gives symbol 3. The cast drops
      // the upper bits that come from integer promotion.
      const int g = static_cast<std::uint16_t>(~e.code);
      const std::optional<std::uint8_t> sym_y = image_u8(kSymbolY + static_cast<std::uint32_t>(g));
      const std::optional<std::uint8_t> sym_d = image_u8(kSymbolDescriptors + static_cast<std::uint32_t>(g));
      if (!sym_y || !sym_d || !sprites) continue;
      const std::optional<SystemSprite> d = field_system_sprite(*sym_d);
      if (!d) continue;
      const auto palette = static_cast<std::uint16_t>(image_u32(kSymbolPalettes + 4u * static_cast<std::uint32_t>(g)));
      int u = d->u0;
      // Button icons follow the player's button assignment.
      if (g < kButtonSymbols) u += button_icon_u(c.flag_bits.u16(2 * static_cast<std::size_t>(g)));
      out.sprite(kMsgOtWindow, rx, line_top + *sym_y - 1, u, d->v0, palette, d->u1 - d->u0, d->v1 - d->v0, false,
                 sprite_colour);
      out.draw_mode(kMsgOtWindow, kMsgFrameDrawMode);
    }
  }

  // 6. The owner's drawing over the lines.
  if (draw_hook != nullptr && window_state != kMsgOpening) draw_hook(*this, x, y, slots);

  // 7. The window's inside as the draw area of its lines (linked last, so drawn first).
  out.area(kMsgOtWindow, clip_rect());
}

}  // namespace kv::game::field
