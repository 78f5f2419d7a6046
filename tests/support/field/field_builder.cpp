// Test fixtures for the field program: map scripts, map entries, program images, system graphics, field discs.
#include "tests/support/field/field_builder.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/byte_writer.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

constexpr std::size_t kScriptHeaderWords = 7;
constexpr std::uint32_t kOperandMask = 0xFFFFFFu;
// One bit fewer than the operand mask: the remaining bit of the 24-bit operand is kept for
// kLocalBit.
constexpr std::uint32_t kOffsetMask = 0x7FFFFFu;
constexpr std::uint8_t kOpWalkTrigger = 0x74;
constexpr std::uint8_t kOpWorldTrigger = 0x76;
constexpr std::uint8_t kOpButtonTrigger = 0xD9;
// For button triggers the form with heights has the lower code, 0xD8 against 0xD9. Walk and world
// triggers go the other way: their height form is the base code plus 1, 0x75 and 0x77.
constexpr std::uint8_t kOpButtonTriggerHeights = 0xD8;

constexpr std::size_t kWalkRegionBytes = 88;
constexpr std::size_t kObstacleBytes = 48;
constexpr int kZoneListKinds = 16;

constexpr std::size_t kTextBlockHeader = 456;
constexpr std::size_t kShadowAt = 354;
constexpr std::size_t kSecondShadowAt = 450;

constexpr std::uint32_t kOverlayEnd = 0x8008EF58u;  // past the 64 effect sprite records
constexpr std::size_t kOverlayNameBytes = 8;
constexpr int kPartyPackCount = 32;
constexpr int kLastFieldMap = 826;  // entry 4033

std::uint16_t half_of(std::int32_t value) {
  // Both signed and unsigned 16-bit values are accepted, so -1 and 65535 give the same half,
  // 0xFFFF. A value outside both ranges throws instead of being cut to its low bits.
  if (value < -32768 || value > 65535) throw std::invalid_argument("script argument outside 16 bits");
  return static_cast<std::uint16_t>(value);
}

// The smallest and largest x and z of a set of (x, y, z) points: the box of a walk region or an obstacle.
template <typename Points>
std::array<std::int16_t, 4> box_of(const Points& points) {
  if (std::empty(points)) return {};
  // The box starts inside out so that the first point sets all four sides. Points (0, 5, 0), (10,
  // 5, 0) and (10, 5, 20) give {0, 0, 10, 20}: x and z minimum, then x and z maximum, with y left
  // out. An empty set has returned zeros above, since this starting box would be nonsense as a
  // result.
  std::array<std::int16_t, 4> box{32767, 32767, -32768, -32768};
  for (const auto& p : points) {
    box[0] = std::min(box[0], p[0]);
    box[1] = std::min(box[1], p[2]);
    box[2] = std::max(box[2], p[0]);
    box[3] = std::max(box[3], p[2]);
  }
  return box;
}

// The fields that walk regions and obstacles share: height range, box, enabled flag and group.
void put_region_head(std::vector<std::uint8_t>& out, std::int16_t y_min, std::int16_t y_max,
                     const std::array<std::int16_t, 4>& box, std::uint8_t enabled, std::uint8_t group) {
  // The shared head takes 14 bytes: the heights at 0 and 2, the box at 4 to 11, then the two
  // single bytes. The caller passes a record already sized to its full length, because bytes 12
  // and 13 are written by index.
  bytes::put16(out, 0, static_cast<std::uint16_t>(y_min));
  bytes::put16(out, 2, static_cast<std::uint16_t>(y_max));
  for (std::size_t i = 0; i < 4; ++i) bytes::put16(out, 4 + 2 * i, static_cast<std::uint16_t>(box[i]));
  out[12] = enabled;
  out[13] = group;
}

void put_vertex(std::vector<std::uint8_t>& out, std::size_t at, const std::array<std::int16_t, 3>& v) {
  // A vertex takes 6 bytes. The callers place vertices 8 bytes apart, so 2 zero bytes follow each
  // one.
  for (std::size_t i = 0; i < 3; ++i) bytes::put16(out, at + 2 * i, static_cast<std::uint16_t>(v[i]));
}

void check_range(int value, int low, int high, const char* what) {
  if (value < low || value > high) throw std::invalid_argument(std::string(what) + " out of range");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Map scripts

std::uint32_t VarOperand(ScriptVar var) {
  if (var.offset > kOffsetMask) throw std::invalid_argument("script variable offset above 23 bits");
  return var.offset | (var.local ? ScriptBuilder::kLocalBit : 0u);
}

std::uint32_t TypedOperand(ScriptType type, ScriptVar var) {
  if (var.offset > 0xFFFFu) throw std::invalid_argument("typed variable offset above 16 bits");
  // The type sits from bit 16 up, directly above the offset, which is why the offset has 16 bits
  // here and not the 23 of VarOperand. A type of value 2 at offset 0x1234 gives 0x021234 before
  // the local bit.
  return (std::uint32_t{static_cast<std::uint8_t>(type)} << 16) | var.offset |
         (var.local ? ScriptBuilder::kLocalBit : 0u);
}

std::uint32_t IndexedOperand(ScriptType type) { return std::uint32_t{static_cast<std::uint8_t>(type)} << 16; }

std::uint32_t ScriptWord(std::uint8_t code, std::uint32_t operand) {
  // The operation code fills the top byte, so a larger operand would change the code. Code 0x74
  // with operand 5 gives 0x74000005.
  if (operand > kOperandMask) throw std::invalid_argument("script operand above 24 bits");
  return (std::uint32_t{code} << 24) | operand;
}

// Not marked explicit at its uses: plain numbers in an argument list convert to 16-bit arguments,
// next to the wide and label forms made by the functions below.
ScriptArg::ScriptArg(std::int32_t value) : kind_(Kind::kHalf), value_(half_of(value)) {}

ScriptArg::ScriptArg(Kind kind, std::uint32_t value, std::string_view label)
    : kind_(kind), value_(value), label_(label) {}

// A wide or code argument takes two halves and has to start on a word boundary, which emit_args
// checks; code16 takes a single half and can stand anywhere.
ScriptArg ScriptArg::wide(std::uint32_t value) { return {Kind::kWide, value, {}}; }
ScriptArg ScriptArg::code(std::string_view label) { return {Kind::kCode, 0, label}; }
ScriptArg ScriptArg::code16(std::string_view label) { return {Kind::kCode16, 0, label}; }

// Expects x0 < x1 and z0 < z1. Swapping just one of the pairs would turn the order of the corners
// round, and the region test would then keep the points on the wrong side of the edges.
ScriptTrigger SquareTrigger(std::int16_t x0, std::int16_t z0, std::int16_t x1, std::int16_t z1) {
  ScriptTrigger t;
  // Clockwise with x to the right and z up: the region test keeps points on the right of every edge.
  t.corners = {x0, z0, x0, z1, x1, z1, x1, z0};
  return t;
}

ScriptBuilder& ScriptBuilder::word(std::uint32_t value) {
  code_.push_back(value);
  return *this;
}

ScriptBuilder& ScriptBuilder::op(std::uint8_t code, std::uint32_t operand) { return word(ScriptWord(code, operand)); }

ScriptBuilder& ScriptBuilder::op(std::uint8_t code, std::uint32_t operand, std::uint32_t next) {
  word(ScriptWord(code, operand));
  return word(next);
}

void ScriptBuilder::reference(Fixup how, std::string_view label) {
  // The patch refers to the word pushed last, so this has to be called straight after that word
  // and before another one. The label is stored by name and looked up in build(), which lets a
  // script refer to a label it places later.
  patches_.push_back({code_.size() - 1, how, std::string(label)});
}

// Arguments in the immediate form: argument 0 in the low half of the operation word, then two arguments to a
// word (low half first); n arguments take n / 2 following words, so an even count leaves the last high half 0.
void ScriptBuilder::emit_args(std::uint32_t first_word, std::span<const ScriptArg> args) {
  struct Half {
    std::uint16_t value = 0;
    // Points into the caller's arguments, which stay alive during emit_args; reference() makes its
    // own copy of the text.
    const std::string* label = nullptr;  // a code word index patched in at build()
    bool whole = false;                  // the label fills the whole word that this low half opens
  };
  std::vector<Half> halves;
  for (const ScriptArg& a : args) {
    switch (a.kind_) {
      case ScriptArg::Kind::kHalf:
        halves.push_back({static_cast<std::uint16_t>(a.value_)});
        break;
      case ScriptArg::Kind::kCode16:
        halves.push_back({0, &a.label_});
        break;
      case ScriptArg::Kind::kWide:
      case ScriptArg::Kind::kCode:
        // Half 0 lies in the operation word, so following words start at halves 1, 3, 5 and so on:
        // a 32-bit argument fits only when an odd number of halves precedes it. After one argument
        // it is accepted; after eight it throws, which is why a walk trigger has an ignored ninth
        // argument before its code index.
        if (halves.size() % 2 == 0) throw std::invalid_argument("a 32-bit script argument must fill a whole word");
        if (a.kind_ == ScriptArg::Kind::kCode) {
          // The label needs the full word, so an empty second half is added to keep the later
          // arguments in their right places. The `whole` mark makes build() replace the word
          // instead of patching its low half.
          halves.push_back({0, &a.label_, true});
          halves.push_back({});
        } else {
          halves.push_back({static_cast<std::uint16_t>(a.value_)});
          halves.push_back({static_cast<std::uint16_t>(a.value_ >> 16)});
        }
        break;
    }
  }
  code_.push_back(first_word | (halves.empty() ? 0u : halves[0].value));
  if (!halves.empty() && halves[0].label != nullptr) reference(Fixup::kHalfLow, *halves[0].label);
  // Six arguments, as in door(), give 3 following words. Those hold halves 1 and 2, 3 and 4, then
  // 5 alone, and the missing half 6 is read as a blank one instead of past the end of the list.
  const std::size_t words = halves.size() / 2;
  for (std::size_t w = 0; w < words; ++w) {
    const Half low = halves[1 + 2 * w];
    const Half high = 2 + 2 * w < halves.size() ? halves[2 + 2 * w] : Half{};
    code_.push_back(std::uint32_t{low.value} | std::uint32_t{high.value} << 16);
    // Both references follow the push directly, so they patch this word. A word can need two
    // patches when two 16-bit labels share it.
    if (low.label != nullptr) reference(low.whole ? Fixup::kWord : Fixup::kHalfLow, *low.label);
    if (high.label != nullptr) reference(Fixup::kHalfHigh, *high.label);
  }
}

ScriptBuilder& ScriptBuilder::ext(std::uint8_t code, std::initializer_list<ScriptArg> args) {
  return ext(code, std::span<const ScriptArg>(args.begin(), args.size()));
}

ScriptBuilder& ScriptBuilder::ext(std::uint8_t code, std::span<const ScriptArg> args) {
  emit_args(ScriptWord(code), args);
  return *this;
}

// kLocalBit in the operand, with no arguments behind the word, is what tells the stack form from
// the immediate form. The arguments must have been pushed before.
ScriptBuilder& ScriptBuilder::ext_stack(std::uint8_t code) { return op(code, kLocalBit); }

ScriptBuilder& ScriptBuilder::page(std::uint8_t page_code, std::uint8_t number, std::initializer_list<ScriptArg> args) {
  return page(page_code, number, std::span<const ScriptArg>(args.begin(), args.size()));
}

ScriptBuilder& ScriptBuilder::page(std::uint8_t page_code, std::uint8_t number, std::span<const ScriptArg> args) {
  // The number occupies bits 16 to 22, so 5 becomes operand 0x050000. A larger number would run
  // into the bit that page_stack sets to mark the stack form.
  if (number > 0x7F) throw std::invalid_argument("page operation above 127");
  emit_args(ScriptWord(page_code, std::uint32_t{number} << 16), args);
  return *this;
}

ScriptBuilder& ScriptBuilder::page_stack(std::uint8_t page_code, std::uint8_t number) {
  if (number > 0x7F) throw std::invalid_argument("page operation above 127");
  return op(page_code, kLocalBit | std::uint32_t{number} << 16);
}

ScriptBuilder& ScriptBuilder::push(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  // A value that fits 24 unsigned bits goes into the operation word; the rest take a second word.
  // 0xFFFFFF needs one word, while -1 is 0xFFFFFFFF as bits and needs two, so the length of the
  // code depends on the values pushed.
  if (bits <= kOperandMask) return op(kOpPush, bits);
  return op(kOpPushNext, 0, bits);
}

ScriptBuilder& ScriptBuilder::push_code(std::string_view label) {
  // The operand is emitted as 0 because the 24-bit patch is ORed in at build(); call(), jump() and
  // jump_if_zero() rely on the same thing.
  op(kOpPush);
  reference(Fixup::kOperand24, label);
  return *this;
}

ScriptBuilder& ScriptBuilder::store(ScriptType type, ScriptVar var, std::int32_t value) {
  return op(kOpStoreNext, TypedOperand(type, var), static_cast<std::uint32_t>(value));
}

ScriptBuilder& ScriptBuilder::label(std::string_view name) {
  // emplace keeps an existing entry, so its result shows a name used twice. Letting that pass
  // would silently send jumps to the first place.
  if (!labels_.emplace(std::string(name), here()).second) {
    throw std::invalid_argument("script label placed twice: " + std::string(name));
  }
  return *this;
}

// Like the jumps below, it may name a label that has not been placed yet. A name that is still
// missing when build() runs throws there, not here.
ScriptBuilder& ScriptBuilder::call(std::string_view label) {
  op(kOpCall);
  reference(Fixup::kOperand24, label);
  return *this;
}

ScriptBuilder& ScriptBuilder::jump(std::string_view label) {
  op(kOpJump);
  reference(Fixup::kOperand24, label);
  return *this;
}

ScriptBuilder& ScriptBuilder::jump_if_zero(std::string_view label) {
  op(kOpJumpIfZero);
  reference(Fixup::kOperand24, label);
  return *this;
}

ScriptBuilder& ScriptBuilder::ret() { return op(kOpReturn); }

ScriptBuilder& ScriptBuilder::sleep(std::int16_t frames) { return ext(kOpSleep, {frames}); }

ScriptBuilder& ScriptBuilder::trigger(const ScriptTrigger& region, std::string_view label) {
  const bool heights = region.heights.has_value();
  std::uint8_t code = 0;
  switch (region.kind) {
    case TriggerKind::kWalk:
      code = static_cast<std::uint8_t>(kOpWalkTrigger + (heights ? 1 : 0));
      break;
    case TriggerKind::kWorld:
      code = static_cast<std::uint8_t>(kOpWorldTrigger + (heights ? 1 : 0));
      break;
    case TriggerKind::kButton:
      code = heights ? kOpButtonTriggerHeights : kOpButtonTrigger;
      break;
  }
  const auto& c = region.corners;
  // Without heights both values stay 0 and are not emitted, because the two forms have different
  // operation codes and different argument counts.
  const std::int16_t low = heights ? region.heights->first : 0;
  const std::int16_t high = heights ? region.heights->second : 0;
  if (region.stack_form) {
    // Stack form: the mask (button triggers), the corners, the code word index, then the height range.
    if (region.kind == TriggerKind::kButton) push(static_cast<std::int32_t>(region.button_mask));
    // The push order is the order in which the operation's arguments are laid down, so it must not
    // change. A negative corner takes two words and a non-negative one takes a single word, which
    // makes the length of this form vary.
    for (const std::int16_t v : c) push(v);
    push_code(label);
    if (heights) {
      push(low);
      push(high);
    }
    return ext_stack(code);
  }
  // Immediate form. Walk triggers: the corners, an ignored ninth argument, then the code word index as a whole
  // word. World triggers: the code word index as the ninth argument. Button triggers: the op word's own half
  // ignored, the mask as a whole word, the corners, then the code word index as a whole word.
  switch (region.kind) {
    case TriggerKind::kWalk:
      if (heights) {
        ext(code, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 0, ScriptArg::code(label), low, high});
      } else {
        // Eight corners and the 0 make nine halves, an odd count, so the code index starts on a
        // word boundary. Without the 0 emit_args would throw.
        ext(code, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 0, ScriptArg::code(label)});
      }
      break;
    case TriggerKind::kWorld:
      if (heights) {
        ext(code, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], ScriptArg::code16(label), low, high});
      } else {
        // The ninth argument is half 8, the high half of the fourth following word, so build()
        // patches it as kHalfHigh. It holds 16 bits: a label beyond code word 65535 throws at
        // build().
        ext(code, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], ScriptArg::code16(label)});
      }
      break;
    case TriggerKind::kButton:
      if (heights) {
        ext(code, {0, ScriptArg::wide(region.button_mask), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7],
                   ScriptArg::code(label), low, high});
      } else {
        // The leading 0 fills the operation word's half, so the mask takes halves 1 and 2 and the
        // corners halves 3 to 10. That makes eleven halves, and the code index again starts a
        // word.
        ext(code, {0, ScriptArg::wide(region.button_mask), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7],
                   ScriptArg::code(label)});
      }
      break;
  }
  return *this;
}

ScriptBuilder& ScriptBuilder::door(std::int16_t map, std::int16_t mode, std::int16_t x, std::int16_t y, std::int16_t z,
                                   std::int16_t angle) {
  return ext(kOpDoor, {map, mode, x, y, z, angle});
}

int ScriptBuilder::add_message(std::vector<std::uint8_t> text) {
  // The terminating 0 is added here, so callers pass the text without it. The returned number is
  // the message's place in the order of adding, counted from 0, and build() writes the offset
  // table in that order.
  text.push_back(0);
  messages_.push_back(std::move(text));
  return static_cast<int>(messages_.size() - 1);
}

int ScriptBuilder::message(std::string_view text) { return add_message({text.begin(), text.end()}); }

int ScriptBuilder::message_bytes(std::span<const std::uint8_t> bytes) {
  return add_message({bytes.begin(), bytes.end()});
}

ScriptBuilder& ScriptBuilder::entry_word(std::string_view label) {
  // The name is resolved in build(), so the label may be placed after this call. It takes
  // precedence over the entry that the idle tail sets.
  entry_label_ = std::string(label);
  return *this;
}

ScriptBuilder& ScriptBuilder::locals(std::uint32_t variable_base, std::uint32_t flag_base) {
  local_base_ = variable_base;
  local_flag_base_ = flag_base;
  return *this;
}

ScriptBuilder& ScriptBuilder::code_padding(std::uint32_t words) {
  // The zero words go in front of the code. Label indexes count from the code's first word, so
  // they do not change; the code base and the entry word in the header move up by this many words.
  padding_ = words;
  return *this;
}

ScriptBuilder& ScriptBuilder::idle_tail(bool on) {
  idle_tail_ = on;
  return *this;
}

std::uint32_t ScriptBuilder::label_index(std::string_view name) const {
  const auto it = labels_.find(name);
  if (it == labels_.end()) throw std::invalid_argument("script label never placed: " + std::string(name));
  return it->second;
}

std::vector<std::uint8_t> ScriptBuilder::build() const {
  // Patches and the idle tail go into a copy. The builder itself stays as it was, so build() can
  // be called again, also after more code has been added.
  std::vector<std::uint32_t> code = code_;
  for (const Patch& p : patches_) {
    const std::uint32_t index = label_index(p.label);
    std::uint32_t& w = code[p.word];
    switch (p.how) {
      case Fixup::kOperand24:
        if (index > kOperandMask) throw std::invalid_argument("code word index above 24 bits");
        // ORing is enough because the words patched this way were emitted with operand 0. The
        // 16-bit cases below clear their half first and keep the other one, which may hold the
        // operation code or another argument.
        w |= index;
        break;
      case Fixup::kHalfLow:
        if (index > 0xFFFFu) throw std::invalid_argument("code word index above 16 bits");
        w = (w & 0xFFFF0000u) | index;
        break;
      case Fixup::kHalfHigh:
        if (index > 0xFFFFu) throw std::invalid_argument("code word index above 16 bits");
        w = (w & 0xFFFFu) | index << 16;
        break;
      case Fixup::kWord:
        w = index;
        break;
    }
  }
  std::uint32_t entry = 0;
  if (idle_tail_) {
    // Sleep one frame, jump back: the script waits here for good without running past its end.
    const auto idle = static_cast<std::uint32_t>(code.size());
    // For a script of 10 words the tail is words 10 and 11: the sleep at 10 and a jump back to 10.
    // The entry is 10 as well, so the script's main thread starts in the wait unless entry_word()
    // names another place.
    code.push_back(ScriptWord(kOpSleep, 1));
    code.push_back(ScriptWord(kOpJump, idle));
    entry = idle;
  }
  // Comes after the tail so that an explicit entry label wins. With neither a label nor a tail the
  // entry stays at code word 0.
  if (entry_label_) entry = label_index(*entry_label_);

  std::vector<std::uint8_t> body;
  std::vector<std::uint8_t> texts;
  for (const auto& m : messages_) {
    // The table holds 16-bit offsets, so the limit applies to where a text starts; the last text
    // may run beyond it. The offsets count from the end of the table: two messages of 3 and 5
    // bytes with their terminators get 0 and 3.
    if (texts.size() > 0xFFFFu) throw std::invalid_argument("message texts above 64 KiB");
    bytes::append16(body, static_cast<std::uint16_t>(texts.size()));
    texts.insert(texts.end(), m.begin(), m.end());
  }
  body.insert(body.end(), texts.begin(), texts.end());
  bytes::pad_to_4(body);
  body.resize(body.size() + 4 * std::size_t{padding_}, 0);
  // Padding has made the size a multiple of 4, so the division is exact. Two messages of 3 and 5
  // bytes give a 4-byte table and 8 bytes of text, and the code starts at body word 3. It does not
  // count the 7 header words, which are put in front afterwards.
  const auto code_base = static_cast<std::uint32_t>(body.size() / 4);
  for (const std::uint32_t w : code) bytes::put32(body, body.size(), w);

  const std::array<std::uint32_t, kScriptHeaderWords> header{
      0,                                             // the message offset table opens the body
      code_base,                                     // the code's first word, in body words
      code_base + entry,                             // the entry word, in body words
      static_cast<std::uint32_t>(messages_.size()),  // message count
      0,                                             // not read by the interpreter
      local_base_,                                   // local variables
      local_flag_base_,                              // local flags
  };
  std::vector<std::uint8_t> out;
  for (const std::uint32_t h : header) bytes::put32(out, out.size(), h);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Map entries

std::vector<std::uint8_t> BuildWalkRegion(const WalkRegion& region) {
  // The record starts as zeros, so bytes not written below stay 0. The box is worked out from the
  // three vertices and cannot disagree with them; the heights, by contrast, are taken as given and
  // are not compared with the vertices' y.
  std::vector<std::uint8_t> out(kWalkRegionBytes, 0);
  put_region_head(out, region.y_min, region.y_max, box_of(region.vertices), region.enabled, region.group);
  out[14] = region.own_headings;
  out[15] = region.sets_layer;
  for (std::size_t i = 0; i < 3; ++i) put_vertex(out, 16 + 8 * i, region.vertices[i]);
  for (std::size_t i = 0; i < 3; ++i) bytes::put32(out, 48 + 4 * i, static_cast<std::uint32_t>(region.normal[i]));
  bytes::put16(out, 64, region.step_height);
  for (std::size_t i = 0; i < 8; ++i) bytes::put16(out, 68 + 2 * i, static_cast<std::uint16_t>(region.headings[i]));
  out[84] = region.layer;
  return out;
}

std::vector<std::uint8_t> BuildObstacle(const Obstacle& obstacle) {
  // Vertices lie at 16, 24, 32 and 40, and a fifth would start at 48, the end of the record. Fewer
  // are accepted, even none: the count byte tells how many are used, and the box of an empty list
  // is all zeros.
  if (obstacle.vertices.size() > 4) throw std::invalid_argument("an obstacle has at most 4 vertices");
  std::vector<std::uint8_t> out(kObstacleBytes, 0);
  put_region_head(out, obstacle.y_min, obstacle.y_max, box_of(obstacle.vertices), obstacle.enabled, obstacle.group);
  out[14] = static_cast<std::uint8_t>(obstacle.vertices.size());
  for (std::size_t i = 0; i < obstacle.vertices.size(); ++i) put_vertex(out, 16 + 8 * i, obstacle.vertices[i]);
  return out;
}

std::vector<std::uint8_t> BuildZoneData(const ZoneGrid& grid) {
  // Cell 0 always exists: it holds the map-wide lists that the field reads as the walk data.
  const std::size_t cells = std::max<std::size_t>(1, std::size_t{grid.width} * grid.height);
  // All cell heads come first and the records are appended behind them. The two size bytes keep
  // the given width and height, even when they are 0 and the single cell exists only for the
  // map-wide lists.
  std::vector<std::uint8_t> out(kZoneHeadBytes + cells * kZoneCellBytes, 0);
  out[0] = grid.width;
  out[1] = grid.height;
  for (const auto& [where, records] : grid.lists) {
    const auto [cell, kind] = where;
    // Checked against the grid's size at the time of building, so zone_grid() may be called after
    // the records were added.
    check_range(cell, 0, static_cast<int>(cells) - 1, "zone cell");
    check_range(kind, 0, kZoneListKinds - 1, "zone list kind");
    const std::size_t head = kZoneHeadBytes + static_cast<std::size_t>(cell) * kZoneCellBytes;
    bytes::pad_to_4(out);
    bytes::put16(out, head + 2 * static_cast<std::size_t>(kind), static_cast<std::uint16_t>(records.size()));
    // The offset counts from the start of the zone data and is taken after the padding and before
    // the records are appended, so it points at the first record. Within a cell head, kind 1 has
    // its count at +2 and its offset at +36: sixteen 16-bit counts fill the first 32 bytes. A list
    // that was not given keeps count 0 and offset 0.
    bytes::put32(out, head + 32 + 4 * static_cast<std::size_t>(kind), static_cast<std::uint32_t>(out.size()));
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

std::vector<std::uint8_t> BuildMapTextBlock(const MapTextBlock& block) {
  std::vector<std::uint8_t> out(kTextBlockHeader, 0);
  // The texts start at the block + this value + 8.
  bytes::put32(out, 0, static_cast<std::uint32_t>(kTextBlockHeader - 8));
  std::copy(block.shadow.begin(), block.shadow.end(), out.begin() + kShadowAt);
  std::copy(block.second_shadow.begin(), block.second_shadow.end(), out.begin() + kSecondShadowAt);
  // Texts follow the header in order, each closed by a 0. No offsets are stored for them, so a
  // text is found by counting terminators, and an empty string still takes its place with one
  // byte.
  for (const std::string& t : block.texts) {
    out.insert(out.end(), t.begin(), t.end());
    out.push_back(0);
  }
  return out;
}

std::vector<std::uint8_t> MinimalSpritePack() { return std::vector<std::uint8_t>(4, 0); }

MapEntryBuilder::MapEntryBuilder() {
  background_.width = 320;
  background_.height = 240;
  step_unit(kDefaultStepUnit);
  projection(kDefaultProjection);
  // Pad direction k (up, up-right, right, ...) walks at angle 512 k.
  headings({0, 512, 1024, 1536, 2048, 2560, 3072, 3584});
  // The smallest usable entry: a script that returns at once and a block without texts. The
  // defaults go through the same setters that tests call, so a later call simply replaces them.
  script(ScriptBuilder().ret());
  text_block(MapTextBlock{});
}

MapEntryBuilder& MapEntryBuilder::background(const BackgroundSpec& background) {
  background_ = background;
  return *this;
}

MapEntryBuilder& MapEntryBuilder::start(std::int32_t x, std::int16_t y, std::int32_t z) {
  header_u32(kStartX, static_cast<std::uint32_t>(x));
  header_u16(kStartY, static_cast<std::uint16_t>(y));
  return header_u32(kStartZ, static_cast<std::uint32_t>(z));
}

MapEntryBuilder& MapEntryBuilder::step_unit(std::uint16_t value) { return header_u16(kStepUnit, value); }
MapEntryBuilder& MapEntryBuilder::projection(std::uint16_t value) { return header_u16(kProjection, value); }

MapEntryBuilder& MapEntryBuilder::zone_origin(std::int32_t x, std::int32_t z) {
  header_u32(kZoneOriginX, static_cast<std::uint32_t>(x));
  return header_u32(kZoneOriginZ, static_cast<std::uint32_t>(z));
}

MapEntryBuilder& MapEntryBuilder::headings(const std::array<std::int16_t, 8>& angles) {
  for (std::size_t i = 0; i < angles.size(); ++i) header_u16(kHeadings + 2 * i, static_cast<std::uint16_t>(angles[i]));
  return *this;
}

MapEntryBuilder& MapEntryBuilder::header_u16(std::size_t offset, std::uint16_t value) {
  // Values are kept by offset until the record is built. A second write at the same offset
  // replaces the first, its width included, which is how a test overrides the constructor's step
  // unit or projection.
  header_[offset] = {2, value};
  return *this;
}

MapEntryBuilder& MapEntryBuilder::header_u32(std::size_t offset, std::uint32_t value) {
  header_[offset] = {4, value};
  return *this;
}

MapEntryBuilder& MapEntryBuilder::zone_grid(std::uint8_t width, std::uint8_t height) {
  zones_.width = width;
  zones_.height = height;
  return *this;
}

MapEntryBuilder& MapEntryBuilder::walk_region(const WalkRegion& region) {
  // Regions and obstacles go to the lists of cell 0 whatever the size of the grid; zone_record()
  // reaches the other cells. The record is encoded now, so later changes to the caller's region
  // have no effect.
  return zone_record(0, kWalkRegionList, BuildWalkRegion(region));
}

MapEntryBuilder& MapEntryBuilder::obstacle(const Obstacle& obstacle) {
  return zone_record(0, kObstacleList, BuildObstacle(obstacle));
}

MapEntryBuilder& MapEntryBuilder::zone_record(int cell, int kind, std::vector<std::uint8_t> record) {
  zones_.lists[{cell, kind}].push_back(std::move(record));
  return *this;
}

MapEntryBuilder& MapEntryBuilder::map_data(std::vector<std::uint8_t> record) {
  map_data_ = std::move(record);
  return *this;
}

MapEntryBuilder& MapEntryBuilder::texture(const TexturePage& page) {
  textures_.push_back(page);
  return *this;
}

MapEntryBuilder& MapEntryBuilder::palette(const ColourTableRecord& record) {
  palettes_.push_back(record);
  return *this;
}

MapEntryBuilder& MapEntryBuilder::script(const ScriptBuilder& builder) { return script_block(builder.build()); }

MapEntryBuilder& MapEntryBuilder::script_block(std::vector<std::uint8_t> block) {
  script_ = std::move(block);
  return *this;
}

MapEntryBuilder& MapEntryBuilder::text_block(const MapTextBlock& block) { return text_block(BuildMapTextBlock(block)); }

MapEntryBuilder& MapEntryBuilder::text_block(std::vector<std::uint8_t> block) {
  text_ = std::move(block);
  return *this;
}

MapEntryBuilder& MapEntryBuilder::sprite_pack(std::vector<std::uint8_t> pack) {
  extra_.push_back({2, std::move(pack), false});
  return *this;
}

MapEntryBuilder& MapEntryBuilder::marker(int kind, std::vector<std::uint8_t> bytes) {
  // Stored like a sprite pack, compressed when bytes() runs. raw_section() takes any kind and
  // skips the compression, which allows a section that is not valid compressed data.
  check_range(kind, 5, 12, "marker section kind");
  extra_.push_back({kind, std::move(bytes), false});
  return *this;
}

MapEntryBuilder& MapEntryBuilder::raw_section(std::int32_t kind, std::vector<std::uint8_t> bytes) {
  extra_.push_back({kind, std::move(bytes), true});
  return *this;
}

MapEntryBuilder& MapEntryBuilder::omit_section(int kind) {
  // Leaves out the builder's own graphics or script section. A section with the same kind added
  // through raw_section() is still written.
  check_range(kind, 0, 1, "omitted section kind");
  (kind == 0 ? with_graphics_ : with_script_) = false;
  return *this;
}

MapEntryBuilder& MapEntryBuilder::slz_type(std::uint8_t type) {
  slz_type_ = type;
  return *this;
}

std::vector<std::uint8_t> MapEntryBuilder::map_data_bytes() const {
  // A record given through map_data() is used unchanged: the background, header values and zones
  // set on the builder then play no part.
  if (map_data_) return *map_data_;
  std::vector<std::uint8_t> record = BuildBackgroundRecord(background_);
  for (const auto& [offset, field] : header_) {
    if (field.first == 2) {
      bytes::put16(record, offset, static_cast<std::uint16_t>(field.second));
    } else {
      bytes::put32(record, offset, field.second);
    }
  }
  bytes::pad_to_4(record);
  // Written after the header values, so a value that a test put at this offset does not survive.
  // The zones are appended right behind the padded record, and its size at this point is therefore
  // their offset.
  bytes::put32(record, kZoneOffset, static_cast<std::uint32_t>(record.size()));
  const std::vector<std::uint8_t> zones = BuildZoneData(zones_);
  record.insert(record.end(), zones.begin(), zones.end());
  return record;
}

std::vector<std::uint8_t> MapEntryBuilder::script_bytes() const { return script_; }
std::vector<std::uint8_t> MapEntryBuilder::text_bytes() const { return text_; }

std::vector<std::uint8_t> MapEntryBuilder::bytes() const {
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> sections;
  if (with_graphics_) sections.push_back({0, BuildBackgroundSection(map_data_bytes(), textures_, palettes_)});
  if (with_script_) {
    // Script and texts share one section as a chain of two compressed blocks, with the script
    // first. Extra sections follow in the order they were added.
    sections.push_back({1, BuildSlzChain({BuildSlzBlock(slz_type_, script_), BuildSlzBlock(slz_type_, text_)})});
  }
  for (const Section& s : extra_) sections.push_back({s.kind, s.raw ? s.bytes : BuildSlzBlock(slz_type_, s.bytes)});
  return BuildChunkContainer(sections);
}

// ---------------------------------------------------------------------------------------------------------------
// Program images and the system graphics

FieldProgramImage::FieldProgramImage()
    : ConsoleImageBuilder(kv::disc::kProgramImageBase, kEnd - kv::disc::kProgramImageBase) {}

// Fills both tables by formula. The square-root entries run from 4096 at index 64 to 8176 at index
// 255, so they fit in a signed half.
FieldProgramImage& FieldProgramImage::math_tables() {
  // Square root: the field looks up d = the top 6 to 8 significant bits of its argument (64-255) and shifts the
  // entry by half the argument's magnitude, so entry d = sqrt(d) x 512 gives sqrt(a) for every a.
  for (int d = 64; d <= 255; ++d) sqrt_entry(d, static_cast<std::int16_t>(std::lround(std::sqrt(d) * 512.0)));
  // Arctangent of r / 1024 in 12-bit angles (4,096 a turn).
  for (int r = 0; r <= 1024; ++r) {
    // The index is the ratio in 1/1024 steps: 0 gives angle 0, and 1024, a ratio of 1, gives 512,
    // an eighth of a turn. The table covers no steeper ratio than that.
    atan_entry(r, static_cast<std::int16_t>(std::lround(std::atan(r / 1024.0) * 2048.0 / std::numbers::pi)));
  }
  return *this;
}

FieldProgramImage& FieldProgramImage::defaults() {
  math_tables();
  // The identity matrix, with 4,096 standing for 1.0.
  view_base_matrix({4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
  // Music 1 to 90 gets entries 2641 to 2730, a different one for each number, so a wrong index
  // shows up as a wrong entry.
  for (int m = 1; m <= 90; ++m) music(m, static_cast<std::uint16_t>(2640 + m));
  for (int k = 0; k < kPartyPackCount; ++k) sprite_pack(k, static_cast<std::uint16_t>(kPartyPackEntryA + 2 * k));
  const std::array<std::int32_t, 4> speeds{2, 4, 8, 2};
  for (int i = 0; i < 4; ++i) message_speed(i, speeds[static_cast<std::size_t>(i)]);
  // Neighbouring indexes share a kind: 0 and 1 give 0, 2 and 3 give 1, up to 14 and 15, which give
  // 7.
  for (int i = 0; i < 16; ++i) wipe_kind(i, static_cast<std::uint32_t>((i / 2) % 8));
  for (int k = 0; k < 6; ++k) restore_position(k, k);
  for (int i = 0; i < 12; ++i) {
    const std::string text = "Name" + std::to_string(i);
    // Cut to the bytes that the field copies for this index, because name_text() throws on a
    // longer text. "Name10" has 6 characters and would not fit a shorter slot.
    name_text(i, std::string_view(text).substr(0, kNameTextLengths[static_cast<std::size_t>(i)]));
  }
  for (int g = 0; g < kWindowSymbols; ++g) window_symbol(g, 16, 0, static_cast<std::uint8_t>(19 + g), 0x7FC1);
  return window_frame({0, 1, 2, 3}, {4, 5, 6, 7});
}

FieldProgramImage& FieldProgramImage::sqrt_entry(int index, std::int16_t value) {
  check_range(index, 64, 255, "square-root index");
  // The table is addressed from index 0 although entries exist from 64 on, so the first one lies
  // 128 bytes past kSqrtTable.
  put_u16(kSqrtTable + 2 * static_cast<std::uint32_t>(index), static_cast<std::uint16_t>(value));
  return *this;
}

FieldProgramImage& FieldProgramImage::atan_entry(int index, std::int16_t value) {
  check_range(index, 0, 1024, "arctangent index");
  put_u16(kAtanTable + 2 * static_cast<std::uint32_t>(index), static_cast<std::uint16_t>(value));
  return *this;
}

FieldProgramImage& FieldProgramImage::music(int index, std::uint16_t entry) {
  // The table ends where the vehicle values begin (0x80075190).
  check_range(index, 0, 97, "map-music index");
  put_u16(kMusicTable + 2 * static_cast<std::uint32_t>(index), entry);
  return *this;
}

// ---- Field movie tables ----

FieldProgramImage& FieldProgramImage::movie(int number, std::uint16_t entry) {
  // The movie table ends where the sequence table begins.
  check_range(number, 0, static_cast<int>((kSequenceTable - kMovieTable) / 2) - 1, "movie number");
  put_u16(kMovieTable + 2 * static_cast<std::uint32_t>(number), entry);
  return *this;
}

FieldProgramImage& FieldProgramImage::sequence(int number, std::uint16_t entry) {
  check_range(number, 0, kSequenceNumbers - 1, "sequence number");
  put_u16(kSequenceTable + 2 * static_cast<std::uint32_t>(number), entry);
  return *this;
}

FieldProgramImage& FieldProgramImage::sprite_pack(int index, std::uint16_t entry) {
  check_range(index, 0, static_cast<int>((kSqrtTable - kSpritePackTable) / 2) - 1, "sprite-pack index");
  put_u16(kSpritePackTable + 2 * static_cast<std::uint32_t>(index), entry);
  return *this;
}

FieldProgramImage& FieldProgramImage::view_base_matrix(const std::array<std::int16_t, 9>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    put_u16(kViewBaseMatrix + 2 * static_cast<std::uint32_t>(i), static_cast<std::uint16_t>(rows[i]));
  }
  return *this;
}

FieldProgramImage& FieldProgramImage::message_speed(int option, std::int32_t value) {
  check_range(option, 0, 3, "message-speed option");
  put_u32(kMessageSpeeds + 4 * static_cast<std::uint32_t>(option), static_cast<std::uint32_t>(value));
  return *this;
}

FieldProgramImage& FieldProgramImage::wipe_kind(int index, std::uint32_t kind) {
  check_range(index, 0, 15, "wipe index");
  put_u32(kWipeKinds + 4 * static_cast<std::uint32_t>(index), kind);
  return *this;
}

FieldProgramImage& FieldProgramImage::restore_position(int position, std::int32_t value) {
  check_range(position, 0, 5, "restore position");
  put_u32(kRestorePositions + 4 * static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(value));
  return *this;
}

FieldProgramImage& FieldProgramImage::name_text(int index, std::string_view text) {
  check_range(index, 0, 11, "name text index");
  const std::size_t length = kNameTextLengths[static_cast<std::size_t>(index)];
  if (text.size() > length) throw std::invalid_argument("name text longer than the bytes the field copies");
  const std::uint32_t at = kNameTexts + 8 * static_cast<std::uint32_t>(index);
  // Clears the bytes first, so a shorter text leaves nothing of a longer one set before. The names
  // start 8 bytes apart, but only `length` bytes are cleared; the rest of the slot is left as it
  // was.
  put(at, std::vector<std::uint8_t>(length, 0));
  put_text(at, text);
  return *this;
}

FieldProgramImage& FieldProgramImage::window_symbol(int symbol, std::uint8_t width, std::uint8_t y,
                                                    std::uint8_t descriptor, std::uint32_t palette) {
  check_range(symbol, 0, kWindowSymbols - 1, "window symbol");
  const auto g = static_cast<std::uint32_t>(symbol);
  // A symbol is spread over four parallel tables: three with one byte a symbol and one with a
  // 32-bit palette word. They are written together so that a symbol cannot be left half defined.
  put_u8(kSymbolWidths + g, width);
  put_u8(kSymbolY + g, y);
  put_u8(kSymbolDescriptors + g, descriptor);
  put_u32(kSymbolPalettes + 4 * g, palette);
  return *this;
}

FieldProgramImage& FieldProgramImage::window_frame(const std::array<std::uint32_t, 4>& corners,
                                                   const std::array<std::uint32_t, 4>& edges) {
  for (std::uint32_t i = 0; i < 4; ++i) {
    put_u32(kFrameCorners + 4 * i, corners[i]);
    put_u32(kFrameEdges + 4 * i, edges[i]);
  }
  return *this;
}

FieldProgramImage& FieldProgramImage::encounter_table(int table, const std::vector<std::int16_t>& formations) {
  // The address words end where the map-music table begins.
  check_range(table, 0, static_cast<int>((kMusicTable - kEncounterTables) / 4) - 1, "encounter table");
  std::vector<std::uint8_t> list;
  for (const std::int16_t f : formations) bytes::append16(list, static_cast<std::uint16_t>(f));
  // The 0 ends the list, so a formation of 0 inside it would cut it short for a reader that stops
  // there.
  bytes::append16(list, 0);
  // The table holds the address of the list, which goes into the image's free area. Setting the
  // same table again points it at a new list, and the old one keeps its space until the area is
  // full.
  put_u32(kEncounterTables + 4 * static_cast<std::uint32_t>(table), place(list));
  return *this;
}

FieldProgramImage& FieldProgramImage::courier(int kind, std::int16_t sprite, const std::array<std::int16_t, 4>& anims) {
  // The address words end where the short-formation table begins.
  check_range(kind, 0, static_cast<int>((kShortFormations - kCourierAnimLists) / 4) - 1, "courier kind");
  put_u16(kCourierSprites + 2 * static_cast<std::uint32_t>(kind), static_cast<std::uint16_t>(sprite));
  std::vector<std::uint8_t> list;
  // Four animations are written without a terminator, since the length is fixed, unlike the
  // encounter lists.
  for (const std::int16_t a : anims) bytes::append16(list, static_cast<std::uint16_t>(a));
  put_u32(kCourierAnimLists + 4 * static_cast<std::uint32_t>(kind), place(list));
  return *this;
}

FieldProgramImage& FieldProgramImage::called_encounter(int index, std::uint16_t encounter) {
  // The list ends where the field flag table begins (0x80071968).
  check_range(index, 0, 227, "called-encounter index");
  put_u16(kCalledEncounters + 2 * static_cast<std::uint32_t>(index), encounter);
  return *this;
}

FieldProgramImage& FieldProgramImage::party_field_flags() {
  constexpr std::uint8_t kStats = 0x01;
  constexpr std::uint8_t kWide = 0x02;
  field_flag(1, kWide);
  for (int f = 9; f <= 17; ++f) field_flag(f, kStats);
  return *this;
}

FieldProgramImage& FieldProgramImage::field_flag(int field, std::uint8_t flags) {
  check_range(field, 0, 31, "packed field index");
  put_u8(kFieldFlagTable + static_cast<std::uint32_t>(field), flags);
  return *this;
}

FieldProgramImage& FieldProgramImage::specialty(int row, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  // Sixteen rows end where the super specialty table begins.
  check_range(row, 1, 16, "specialty row");
  // Rows count from 1 here and take 3 bytes, so row 16 lies at +45 to +47. The super specialties
  // below count from 0 and take 2 bytes a row.
  const std::uint32_t at = kSpecialtyTable + 3 * static_cast<std::uint32_t>(row - 1);
  put_u8(at, a);
  put_u8(at + 1, b);
  put_u8(at + 2, c);
  return *this;
}

FieldProgramImage& FieldProgramImage::super_specialty(int row, std::uint8_t a, std::uint8_t b) {
  check_range(row, 0, 7, "super specialty row");
  const std::uint32_t at = kSuperSpecialtyTable + 2 * static_cast<std::uint32_t>(row);
  put_u8(at, a);
  put_u8(at + 1, b);
  return *this;
}

FieldProgramImage& FieldProgramImage::default_name(int character, std::string_view text) {
  check_range(character, 1, 12, "character");
  // A name of exactly 8 characters is accepted and fills the slot with no terminating 0; shorter
  // ones are followed by zeros.
  if (text.size() > 8) throw std::invalid_argument("default name longer than its 8-byte slot");
  const std::uint32_t at = kDefaultNames + 8 * static_cast<std::uint32_t>(character - 1);
  const std::array<std::uint8_t, 8> zero{};
  put(at, zero);
  put_text(at, text);
  return *this;
}

FieldProgramImage& FieldProgramImage::talent(int character, int pair, std::uint16_t bits, std::uint16_t chance) {
  check_range(character, 1, 12, "character");
  check_range(pair, 0, 9, "talent pair");
  // Characters count from 1 and have their rows at separate addresses, looked up in kTalentRows. A
  // pair takes 4 bytes, the bits and then the chance, so pair 9 starts at +36.
  const std::uint32_t at = kTalentRows[static_cast<std::size_t>(character - 1)] + 4 * static_cast<std::uint32_t>(pair);
  put_u16(at, bits);
  put_u16(at + 2, chance);
  return *this;
}

FieldProgramImage& FieldProgramImage::exclusion_list(int which, const std::vector<std::int16_t>& positions) {
  check_range(which, 0, 1, "exclusion list");
  // List A ends where list B begins, list B where the encounter table addresses begin.
  const std::uint32_t at = which == 0 ? kExcludeListA : kExcludeListB;
  const std::uint32_t end = which == 0 ? kExcludeListB : kEncounterTables;
  // The added 1 is the terminating 0, which has to fit before the next table as well. In a space
  // of 20 bytes a list could hold 9 positions.
  if (2 * (positions.size() + 1) > end - at) throw std::invalid_argument("exclusion list too long");
  std::uint32_t address = at;
  for (const std::int16_t position : positions) {
    // Checked while writing, so when a later position is 0 the earlier ones are already in the
    // image. The list is then without its new terminator.
    if (position == 0) throw std::invalid_argument("exclusion list position 0 would end the list");
    put_u16(address, static_cast<std::uint16_t>(position));
    address += 2;
  }
  put_u16(address, 0);
  return *this;
}

FieldProgramImage& FieldProgramImage::short_formation(int index, std::uint16_t formation) {
  check_range(index, 0, 9, "short formation index");
  put_u16(kShortFormations + 2 * static_cast<std::uint32_t>(index), formation);
  return *this;
}

FieldProgramImage& FieldProgramImage::alt_kind0_formation(int index, std::uint16_t formation) {
  check_range(index, 0, 30, "alternate kind-0 formation index");
  put_u16(kKind0Alternates + 2 * static_cast<std::uint32_t>(index), formation);
  return *this;
}

FieldProgramImage& FieldProgramImage::kind0_pair(int index, std::uint16_t formation, std::uint16_t entry) {
  check_range(index, 0, 14, "kind-0 pair index");
  put_u16(kKind0Pairs + 4 * static_cast<std::uint32_t>(index), formation);
  put_u16(kKind0Pairs + 4 * static_cast<std::uint32_t>(index) + 2, entry);
  return *this;
}

FieldProgramImage& FieldProgramImage::formation_level(int formation, std::uint16_t level) {
  // The levels end where the battle voice table begins.
  check_range(formation, 0, static_cast<int>((kBattleVoices - kFormationLevels) / 2) - 1, "formation");
  put_u16(kFormationLevels + 2 * static_cast<std::uint32_t>(formation), level);
  return *this;
}

FieldProgramImage& FieldProgramImage::battle_voices(int character, const std::array<std::uint16_t, 12>& entries) {
  check_range(character, 1, 12, "battle voice character");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A row is 24 bytes, twelve halves. The character number is used as it is, not reduced by 1,
    // so character 1 starts at +24 and the first row of the table is left alone.
    put_u16(kBattleVoices + 24 * static_cast<std::uint32_t>(character) + 2 * static_cast<std::uint32_t>(i), entries[i]);
  }
  return *this;
}

std::uint32_t FieldProgramImage::place(std::span<const std::uint8_t> bytes) {
  const std::uint32_t at = next_free_;
  put(at, bytes);  // throws when the area is full
  // Rounds up to a multiple of 4, so the next list starts aligned: 10 bytes placed at 0x100 move
  // the free address to 0x10C. It changes after put() has succeeded, so a list that does not fit
  // leaves it as it was.
  next_free_ = (at + static_cast<std::uint32_t>(bytes.size()) + 3u) & ~3u;
  return at;
}

FieldOverlayImage::FieldOverlayImage() : ConsoleImageBuilder(kBase, kOverlayEnd - kBase) {
  hero_name("Taven");
  for (int i = 0; i < 12; ++i) name(i, "Name" + std::to_string(i + 1));
}

FieldOverlayImage& FieldOverlayImage::hero_name(std::string_view text) {
  // One byte less than the slot, so that a terminating 0 always remains. name() below takes the
  // full 8 bytes and may leave no terminator.
  if (text.size() >= kOverlayNameBytes) throw std::invalid_argument("hero name above 7 bytes");
  put(kHeroName, std::vector<std::uint8_t>(kOverlayNameBytes, 0));
  put_text(kHeroName, text);
  return *this;
}

FieldOverlayImage& FieldOverlayImage::name(int index, std::string_view text) {
  check_range(index, 0, 11, "name index");
  if (text.size() > kOverlayNameBytes) throw std::invalid_argument("name above 8 bytes");
  const std::uint32_t at = kNames + static_cast<std::uint32_t>(kOverlayNameBytes) * static_cast<std::uint32_t>(index);
  put(at, std::vector<std::uint8_t>(kOverlayNameBytes, 0));
  put_text(at, text);
  return *this;
}

FieldOverlayImage& FieldOverlayImage::effect_sprite(int index, const std::array<std::uint16_t, 4>& words) {
  check_range(index, 0, kEffectSpriteCount - 1, "effect sprite index");
  const std::uint32_t at = kEffectSprites + 8 * static_cast<std::uint32_t>(index);
  // Four halves make up the 8 bytes of a record, and they are written in the order given.
  for (std::size_t i = 0; i < words.size(); ++i) put_u16(at + 2 * static_cast<std::uint32_t>(i), words[i]);
  return *this;
}

TitleProgramImage::TitleProgramImage()
    : ConsoleImageBuilder(kv::disc::kProgramImageBase, kEnd - kv::disc::kProgramImageBase) {
  std::array<std::uint8_t, 12> ids{};
  std::array<std::uint8_t, 144> a{};
  std::array<std::uint8_t, 144> b{};
  for (std::size_t i = 0; i < 12; ++i) {
    ids[i] = static_cast<std::uint8_t>(i + 1);  // character ids 1-12
    for (std::size_t j = 0; j < 12; ++j) {
      // The two tables follow different patterns, both within 0 to 15. Row 1, column 2 holds 3 in
      // the first and 13 in the second, so a test can tell which table a value came from.
      a[12 * i + j] = static_cast<std::uint8_t>((i + j) % 16);
      b[12 * i + j] = static_cast<std::uint8_t>((3 * i + 5 * j) % 16);
    }
  }
  character_list(ids).table(0, a).table(1, b).hero_name(1, "Taven").hero_name(2, "Mirra");
  std::array<TalentEntry, 10> talents_table{};
  for (std::size_t k = 0; k < talents_table.size(); ++k) {
    // Talent k has just bit k set, so the ten are distinct. The first has chance 100 and the
    // others 25, and both heroes get the same list.
    talents_table[k] = {static_cast<std::uint16_t>(1u << k), static_cast<std::uint16_t>(k == 0 ? 100 : 25)};
  }
  talents(1, talents_table).talents(2, talents_table);
}

TitleProgramImage& TitleProgramImage::character_list(const std::array<std::uint8_t, 12>& ids) {
  put(kCharacterList, ids);
  return *this;
}

TitleProgramImage& TitleProgramImage::table(int which, const std::array<std::uint8_t, 144>& values) {
  check_range(which, 0, 1, "title table");
  put(which == 0 ? kTableA : kTableB, values);
  return *this;
}

TitleProgramImage& TitleProgramImage::hero_name(int hero, std::string_view text) {
  check_range(hero, 1, 2, "hero");
  // "Taven" leaves two zero bytes in its 7, while "Mirra" fills its 5 completely and has no
  // terminator here.
  const std::size_t length = hero == 1 ? 7 : 5;
  if (text.size() > length) throw std::invalid_argument("hero name longer than the bytes a new game copies");
  const std::uint32_t at = hero == 1 ? kHero1Name : kHero2Name;
  put(at, std::vector<std::uint8_t>(length, 0));
  put_text(at, text);
  return *this;
}

TitleProgramImage& TitleProgramImage::talents(int hero, const std::array<TalentEntry, 10>& entries) {
  check_range(hero, 1, 2, "hero");
  const std::uint32_t at = hero == 1 ? kHero1Talents : kHero2Talents;
  for (std::uint32_t k = 0; k < entries.size(); ++k) {
    put_u16(at + 4 * k, entries[k].bits);
    put_u16(at + 4 * k + 2, entries[k].chance);
  }
  return *this;
}

namespace {

constexpr std::uint16_t kTexture1Width = 64;
constexpr std::uint16_t kTexture1Height = 64;
constexpr std::size_t kTexture2Bytes = 256 * 48 * 2;
constexpr std::size_t kTexture2At = 0x208;

// 256 colours: a grey ramp in each group of 16.
void append_grey_palette(std::vector<std::uint8_t>& out) {
  for (int i = 0; i < 256; ++i) {
    // Each group of 16 runs from 0 to 30 in steps of 2, the same in the three 5-bit channels.
    // Colour 17 is the second of its group: g is 2, and the word is 2 | 64 | 2048 = 0x0842.
    const auto g = static_cast<std::uint16_t>((i % 16) * 2);
    bytes::append16(out, static_cast<std::uint16_t>(g | g << 5 | g << 10));
  }
}

}  // namespace

SystemGraphicsBuilder::SystemGraphicsBuilder() : texts_(16, 0) {
  for (int k = 0; k < kDefaultDescriptors; ++k) {
    // The default descriptors cut a sheet into 16 x 16 cells, sixteen to a row. For k = 18 that is
    // column 2 of row 1, from (32, 16) to (48, 32). The game-over descriptor is set after the
    // loop, so it wins if its index falls within the grid.
    const auto u = static_cast<std::uint8_t>(16 * (k % 16));
    const auto v = static_cast<std::uint8_t>(16 * (k / 16));
    descriptor(k, u, v, static_cast<std::uint8_t>(u + 16), static_cast<std::uint8_t>(v + 16));
  }
  descriptor(kGameOverDescriptor, 0, 192, 128, 224);
}

SystemGraphicsBuilder& SystemGraphicsBuilder::descriptor(int index, std::uint8_t u0, std::uint8_t v0, std::uint8_t u1,
                                                         std::uint8_t v1) {
  check_range(index, 0, 255, "sprite descriptor");
  // Grows the list just far enough; skipped indexes become all-zero descriptors. A higher index
  // makes record C longer and moves its palette and texture back, which bytes() allows for by
  // working out their offsets.
  if (descriptors_.size() <= static_cast<std::size_t>(index)) descriptors_.resize(static_cast<std::size_t>(index) + 1);
  descriptors_[static_cast<std::size_t>(index)] = {u0, v0, u1, v1};
  return *this;
}

SystemGraphicsBuilder& SystemGraphicsBuilder::party_texts(std::vector<std::uint8_t> text_block) {
  texts_ = std::move(text_block);
  return *this;
}

std::vector<std::uint8_t> SystemGraphicsBuilder::bytes() const {
  constexpr std::size_t kHeaderBytes = 32;
  std::vector<std::uint8_t> out(kHeaderBytes, 0);
  // The header is a list of offsets from the start of the block: the texts at word 0, record C at
  // word 3 and record D at word 4. The other words stay 0.
  bytes::put32(out, 0, static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), texts_.begin(), texts_.end());
  bytes::pad_to_4(out);

  // Record C: palette and texture offsets, a spare word, the sprite descriptors, then palette 1 and texture 1.
  const std::size_t c = out.size();
  bytes::put32(out, 12, static_cast<std::uint32_t>(c));
  out.resize(c + 12, 0);
  for (const auto& d : descriptors_) {
    const std::size_t at = out.size();
    out.resize(at + 8, 0);
    // A descriptor takes 8 bytes with its four coordinates at +2 to +5, and the bytes around them
    // stay 0.
    std::copy(d.begin(), d.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 2));
  }
  // Offsets inside record C count from the record's own start, not from the block's. They can be
  // filled in only now, since the number of descriptors decides where the palette begins.
  bytes::put32(out, c, static_cast<std::uint32_t>(out.size() - c));
  bytes::append16(out, 256);
  bytes::append16(out, 0);
  append_grey_palette(out);
  bytes::pad_to_4(out);
  bytes::put32(out, c + 4, static_cast<std::uint32_t>(out.size() - c));
  bytes::append16(out, kTexture1Width);
  bytes::append16(out, kTexture1Height);
  out.resize(out.size() + std::size_t{kTexture1Width} * kTexture1Height * 2, 0);
  bytes::pad_to_4(out);

  // Record D: palette 2 at +4, texture 2 at +0x208.
  const std::size_t d = out.size();
  bytes::put32(out, 16, static_cast<std::uint32_t>(d));
  bytes::append16(out, 256);
  bytes::append16(out, 0);
  append_grey_palette(out);
  // The 4 bytes of head and 512 of palette end at 0x204, so this adds 4 zero bytes up to the
  // texture at 0x208 and then the blank texture itself.
  out.resize(d + kTexture2At + kTexture2Bytes, 0);
  return out;
}

std::vector<std::uint8_t> SystemGraphicsBuilder::entry() const { return BuildSlzBlock(2, bytes()); }

// ---------------------------------------------------------------------------------------------------------------
// Whole field discs

DiscRecipe MakeFieldDiscRecipe(const FieldDiscOptions& options) {
  // Starts from the general game disc and lays the field's entries over it. The steps below run
  // from general to specific, so a later one replaces what an earlier one wrote under the same
  // entry number.
  DiscRecipe disc = MakeGameDiscRecipe(options.release, options.disc);
  disc.format = options.format;
  disc.entries[1] = options.title_program ? *options.title_program : TitleProgramImage().entry();
  disc.entries[3100] = options.field_program ? *options.field_program : FieldProgramImage().defaults().entry();
  disc.entries[3101] = options.field_overlay ? *options.field_overlay : FieldOverlayImage().entry();
  disc.entries[3110] = options.system_graphics ? *options.system_graphics : SystemGraphicsBuilder().entry();
  if (options.party_sprite_packs) {
    // Compressed once and shared by all 64 entries: the A entries lie two apart, matching the
    // sprite-pack table of FieldProgramImage::defaults(), and the B entries follow one another.
    const std::vector<std::uint8_t> pack = BuildSlzBlock(1, MinimalSpritePack());
    for (std::uint32_t k = 0; k < kPartyPackCount; ++k) {
      disc.entries[kPartyPackEntryA + 2 * k] = pack;
      disc.entries[kPartyPackEntryB + k] = pack;
    }
  }
  for (const auto& [map, entry] : options.maps) {
    // Maps 1 to 3 are world maps, whose data lie in other entries.
    if (map < 0 || (map >= 1 && map <= 3) || map > kLastFieldMap) {
      throw std::invalid_argument("not a field map number: " + std::to_string(map));
    }
    disc.entries[kFieldMapEntryBase + static_cast<std::uint32_t>(map)] = entry;
  }
  // After the maps and defaults, so a test can replace whichever entry it names, the programs
  // included.
  for (const auto& [number, entry] : options.entries) disc.entries[number] = entry;
  for (const auto& [number, sectors] : options.cut_short) {
    // The entry's data is dropped, but its table row stays and gives a position and length. The
    // reader thus finds an entry that the table promises and the disc does not hold.
    disc.entries.erase(number);
    disc.table_rows[number] = {kCutShortLba, sectors};
  }
  return disc;
}

CdImageFiles MakeFieldDisc(const FieldDiscOptions& options, const std::filesystem::path& folder,
                           std::string_view base) {
  return WriteCdImage(MakeFieldDiscRecipe(options), folder, base, true);
}

std::unique_ptr<BuiltDisc> OpenFieldDisc(const FieldDiscOptions& options) {
  return OpenBuiltDisc(MakeFieldDiscRecipe(options));
}

// ---------------------------------------------------------------------------------------------------------------
// An installed disc

namespace {

disc::CurrentArchive& installed_archive() {
  // Static because the disc layer is given a plain function, which has no object to ask; the
  // function returns whatever archive is recorded here at the time of the call.
  static disc::CurrentArchive value;
  return value;
}

disc::CurrentArchive installed_archive_source() { return installed_archive(); }

}  // namespace

InstalledDisc::InstalledDisc(InstalledDiscEntries entries) {
  // Clears the file image state before the new archive is made current, so nothing of an earlier
  // disc carries over.
  disc::file_image_reset();
  DiscRecipe fixture;
  fixture.entries = std::move(entries);
  disc_ = OpenBuiltDisc(fixture);
  // Points into disc_, so the archive is good as long as this object lives; the destructor
  // therefore takes the entry back.
  installed_archive() = {&disc_->archive, 1};
  disc::set_current_archive_source(installed_archive_source);
}

InstalledDisc::~InstalledDisc() {
  // A newer disc may have replaced this one already (assigned over it); it stays installed.
  if (installed_archive().archive != &disc_->archive) return;
  disc::file_image_reset();
  // The source function stays set and from now on returns an empty archive, instead of a pointer
  // into the disc about to be destroyed.
  installed_archive() = {};
}

#ifdef _WIN32
namespace {

std::string Utf8(const std::filesystem::path& path) {
  // path::string() on Windows converts to the active code page and can fail on or change some
  // characters, so the path goes through UTF-8 explicitly.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool IsVariableName(std::string_view name) {
  // An empty name fails here, which also turns down a word such as "=value". A digit may appear
  // later in the name, but not first.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

// No POSIX shell on Windows: the same variables are set and removed for the child alone, `env` and `args` are
// split into words as the shell would (plain words and ShellQuote's quoting only), and korvane.exe is started
// directly with both of its output streams read together.
ShellRun RunKorvaneOnDisc(const std::filesystem::path& home, const std::filesystem::path& cue, const std::string& args,
                          const std::string& env) {
  std::vector<std::string> unset = {"APPDATA", "ProgramData", "USERPROFILE"};
  for (const char* name : {"KV_TRACE", "KV_VM_TRACE", "KV_ACTOR_TRACE", "KV_DBG_SLOT", "KV_TRACE_LEADER",
                           "KV_BATTLE_STUB", "KV_STATE_DUMP"}) {
    unset.emplace_back(name);
  }
  std::vector<std::pair<std::string, std::string>> set;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) {
    set.emplace_back(name, Utf8(home / name));
  }
  set.emplace_back("SDL_VIDEO_DRIVER", "dummy");
  set.emplace_back("SDL_AUDIO_DRIVER", "dummy");
  std::vector<std::string> words;
  std::string error;
  if (!SplitShellWords(env, words, error)) {
    ADD_FAILURE() << "RunKorvaneOnDisc's variables: " << error;
    // A bad variable list fails the test and also returns status -1 with the reason as output,
    // because ADD_FAILURE does not leave the function.
    return ShellRun{-1, error};
  }
  for (const auto& word : words) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos || !IsVariableName(std::string_view(word).substr(0, equals))) {
      error = "the word \"" + word + "\" of the variables \"" + env + "\" is not NAME=value";
      ADD_FAILURE() << "RunKorvaneOnDisc's variables: " << error;
      return ShellRun{-1, error};
    }
    // Split at the first equals sign, so A=b=c sets A to "b=c", and "A=" sets an empty value.
    set.emplace_back(word.substr(0, equals), word.substr(equals + 1));
  }
  std::vector<std::string> arguments = {"--headless", "--no-audio"};
  if (!SplitShellWords(args, words, error)) {
    ADD_FAILURE() << "RunKorvaneOnDisc's arguments: " << error;
    return ShellRun{-1, error};
  }
  arguments.insert(arguments.end(), words.begin(), words.end());
  arguments.push_back("--disc1");
  arguments.push_back(Utf8(cue));
  std::filesystem::path program = built_program_path("korvane");
  // Appends to the file name itself, where /= would add a new path component.
  program += ".exe";
  return RunProgramDirectly(Utf8(program), arguments, set, unset);
}
#else
ShellRun RunKorvaneOnDisc(const std::filesystem::path& home, const std::filesystem::path& cue, const std::string& args,
                          const std::string& env) {
  // env changes the variables for the child alone, so the test process keeps its own. The
  // inherited trace and stub settings are removed so that the developer's environment cannot
  // change the run.
  std::string command = "env -u APPDATA -u ProgramData -u USERPROFILE";
  for (const char* name : {"KV_TRACE", "KV_VM_TRACE", "KV_ACTOR_TRACE", "KV_DBG_SLOT", "KV_TRACE_LEADER",
                           "KV_BATTLE_STUB", "KV_STATE_DUMP"}) {
    command += std::string(" -u ") + name;
  }
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) {
    command += std::string(" ") + name + "=" + ShellQuote((home / name).string());
  }
  // `env` and `args` go in unquoted, so the shell splits them into words and the caller has to
  // quote what contains spaces. As `env` comes after the fixed assignments, it can replace them,
  // the SDL drivers for example.
  command += " SDL_VIDEO_DRIVER=dummy SDL_AUDIO_DRIVER=dummy " + env + " ";
  command += ShellQuote(built_program_path("korvane").string()) + " --headless --no-audio " + args + " --disc1 " +
             ShellQuote(cue.string()) + " 2>&1";
  return RunShell(command);
}
#endif

int ItemCount(const std::vector<std::uint8_t>& inventory, int item) {
  int n = 0;
  // Reads at most 1,024 two-byte entries; bytes after those and an odd last byte are ignored.
  for (std::size_t i = 0; i + 1 < inventory.size() && i < 2 * 1024; i += 2) {
    const int entry = inventory[i] | (inventory[i + 1] << 8);
    // The low 10 bits are the item and the next 5 its count. 0x0C05 is 3 of item 5. Counts are
    // added up, so an item listed in several entries gives their sum.
    if ((entry & 0x3FF) == item) n += (entry >> 10) & 0x1F;
  }
  return n;
}

BattleHandBack MakeBattleHandBack(const std::vector<std::int16_t>& words,
                                  const std::map<std::int32_t, std::vector<std::uint8_t>>& contents) {
  if (words.size() > 16) throw std::invalid_argument("a battle's hand-back list holds at most 16 words");
  BattleHandBack out;
  // Seventeen halves: room for 16 words, then their count at index 16, byte 32. Unused words stay
  // 0, so a reader needs the count to tell them from given ones.
  out.list.assign(34, 0);
  const auto put = [&](std::size_t i, std::int32_t value) {
    out.list[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
    out.list[2 * i + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    put(i, words[i]);
    if (words[i] >= -1) continue;
    // A word below -1 names its contents by its positive value: -300 looks up key 300. The bytes
    // are joined in the order of the words, with no separator, and a word without an entry in
    // `contents` adds nothing.
    const auto kept = contents.find(-words[i]);
    if (kept != contents.end()) out.bytes.insert(out.bytes.end(), kept->second.begin(), kept->second.end());
  }
  put(16, static_cast<std::int32_t>(words.size()));
  return out;
}

StateDump ReadStateDump(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  StateDump d;
  // The order of this list is the order of the blocks in the file, and the loop below cuts the
  // bytes accordingly.
  const std::array<std::pair<std::vector<std::uint8_t>*, std::size_t>, 5> blocks{{{&d.field, kStateDumpField},
                                                                                  {&d.header, kStateDumpHeader},
                                                                                  {&d.status, kStateDumpStatus},
                                                                                  {&d.stats, kStateDumpStats},
                                                                                  {&d.inventory, kStateDumpInventory}}};
  std::size_t total = 0;
  for (const auto& block : blocks) total += block.second;
  // A missing file reads as no bytes, so it ends here too, as does a dump that is too short or too
  // long. The caller gets either complete blocks or empty ones.
  if (bytes.size() != total) return d;
  auto at = bytes.begin();
  for (const auto& [block, size] : blocks) {
    block->assign(at, at + static_cast<std::ptrdiff_t>(size));
    at += static_cast<std::ptrdiff_t>(size);
  }
  return d;
}

}  // namespace kv::test
