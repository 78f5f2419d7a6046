// Patch lines: the one syntax of every change a mod or a seed makes to the game's data, and its describers.
#include "mods/patch.h"

#include <array>
#include <cstdio>
#include <span>
#include "runtime/base/log.h"

namespace kv::mods {
namespace {

// One named place in a record, with offset and width in bytes. The tables serve both directions:
// parse_patch_field turns a name into a place, and patch_field_name turns a place back into its
// name. Both take the first match, so names and places must stay unique within a table.
struct NamedField {
  std::string_view name;
  std::uint32_t offset;
  std::uint32_t width;
};

// The widths here agree with default_width, so for an item "price" and a plain "0" mean the same
// four bytes. Keep the two in step when adding a field.
constexpr std::array<NamedField, 7> kItemFields = {{{"price", 0, 4},
                                                    {"atk", 8, 2},
                                                    {"def", 16, 2},
                                                    {"amount", 25, 1},
                                                    {"effect", 40, 1},
                                                    {"type", 42, 1},
                                                    {"sell", 45, 1}}};

// Some names also exist for items but lie elsewhere: "atk" is at offset 28 here and at 8 in an
// item. A name therefore has no meaning without the patch kind.
constexpr std::array<NamedField, 16> kEnemyFields = {{{"hp", 0, 4},
                                                      {"mp", 4, 4},
                                                      {"exp", 8, 4},
                                                      {"dren", 12, 4},
                                                      {"speed", 22, 2},
                                                      {"drop1", 24, 2},
                                                      {"drop2", 26, 2},
                                                      {"atk", 28, 2},
                                                      {"def", 30, 2},
                                                      {"int", 32, 2},
                                                      {"level", 36, 2},
                                                      {"eva", 38, 2},
                                                      {"acc", 40, 2},
                                                      {"guts", 54, 1},
                                                      {"drop1_odds", 55, 1},
                                                      {"drop2_odds", 56, 1}}};

// Counting '\r' as a space keeps the end of a Windows-style line from sticking to the last token.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Runs of white space count as one separator, so no token is empty. The tokens are views into the
// line, which must outlive them.
std::vector<std::string_view> split_tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above every base used here, so the single test against the base refuses both foreign
  // characters and digits too large for the base.
  return 99;
}

// Reads a whole token as an integer with the base-prefix rule (sign, then 0x hex, 0 octal, or decimal).
// Gives the signed value; numbers beyond 64 bits are refused, as they make no sense as a patch value.
std::optional<std::int64_t> parse_number(std::string_view token) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    negative = token[i] == '-';
    ++i;
  }
  int base = 10;
  // "0x1F" is read as 31 and "010" as 8, while "08" is refused because 8 is no octal digit. A lone
  // "0" takes the octal path and gives 0.
  if (token.size() - i >= 2 && token[i] == '0' && (token[i + 1] == 'x' || token[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < token.size() && token[i] == '0') {
    base = 8;
  }
  // Refuses tokens with no digits left after the sign and prefix: an empty one, "-" and "0x".
  if (i >= token.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < token.size(); ++i) {
    const int d = digit_value(token[i]);
    if (d >= base) return std::nullopt;
    // Tests before multiplying whether value * base + d still fits 64 bits; afterwards the
    // overflow could no longer be seen.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  // Negating in unsigned arithmetic avoids signed overflow. "-1" becomes 64 one bits, which the
  // cast turns back into -1.
  const std::uint64_t result = negative ? 0 - value : value;
  return static_cast<std::int64_t>(result);
}

// Keeps the low 32 bits, so "-1" gives 0xffffffff. A caller that needs a range check has to make
// it on parse_number's signed value.
std::optional<std::uint32_t> parse_u32(std::string_view token) {
  auto v = parse_number(token);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v));
}

// The width of a field given as a bare offset, without ":width". An item's offset 8 gives 2 and
// offset 25 gives 1; an enemy's offset 12 gives 4. The offset must not be negative, because a
// negative one would fall into the first range.
std::uint32_t default_width(std::int32_t kind, std::int64_t offset) {
  if (kind == kPatchItem) {
    if (offset == 0) return 4;
    if (offset <= 3) return 1;
    if (offset <= 19) return 2;
    return 1;
  }
  if (offset <= 15) return 4;
  if (offset <= 41) return 2;
  if (offset <= 57) return 1;
  if (offset == 58) return 2;
  return 1;
}

}  // namespace

// Cuts the line at its first '#' and tells whether anything but blanks is left. The caller's
// string is changed.
bool strip_patch_comment(std::string& line) {
  const std::size_t hash = line.find('#');
  if (hash != std::string::npos) line.resize(hash);
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return true;
  }
  return false;
}

// Tries the field names first, then reads "offset" or "offset:width", with a width of 1, 2 or 4.
// For an item "atk" and "8:2" give the same result. The outputs are written only on success, and
// kinds other than item and enemy have no fields.
bool parse_patch_field(std::int32_t kind, std::string_view token, std::uint32_t& offset, std::uint32_t& width) {
  if (kind != kPatchItem && kind != kPatchEnemy) return false;
  const auto fields =
      kind == kPatchItem ? std::span<const NamedField>(kItemFields) : std::span<const NamedField>(kEnemyFields);
  for (const NamedField& f : fields) {
    if (f.name == token) {
      offset = f.offset;
      width = f.width;
      return true;
    }
  }
  const std::uint32_t size = kind == kPatchItem ? kItemRecordSize : kEnemyRecordSize;
  const std::size_t colon = token.find(':');
  // Without a colon the length is npos, and substr then gives the whole token.
  const std::string_view off_text = token.substr(0, colon);
  if (off_text.empty()) return false;
  const auto off = parse_number(off_text);
  if (!off) return false;
  std::uint32_t w = 0;
  if (colon != std::string_view::npos) {
    const std::string_view width_text = token.substr(colon + 1);
    if (width_text.empty()) return false;
    const auto parsed = parse_number(width_text);
    if (!parsed || (*parsed != 1 && *parsed != 2 && *parsed != 4)) return false;
    w = static_cast<std::uint32_t>(*parsed);
  } else {
    if (*off < 0) return false;
    w = default_width(kind, *off);
  }
  // The field must lie wholly inside the record.
  if (*off < 0 || *off > static_cast<std::int64_t>(size - w)) return false;
  offset = static_cast<std::uint32_t>(*off);
  width = w;
  return true;
}

// Expects exactly five tokens: kind, target, place, old value, new value. "item 5 price 100 0x50"
// gives target 5, offset 0, width 4, old 100 and new 80. The record is replaced only when the
// whole line is accepted.
bool parse_patch_line(std::string_view line, PatchRecord& record) {
  const auto tokens = split_tokens(line);
  if (tokens.size() != 5) return false;
  std::int32_t kind = 0;
  if (tokens[0] == "script") {
    kind = kPatchScript;
  } else if (tokens[0] == "item") {
    kind = kPatchItem;
  } else if (tokens[0] == "shop") {
    kind = kPatchShop;
  } else if (tokens[0] == "enemy") {
    kind = kPatchEnemy;
  } else {
    return false;
  }
  const auto target = parse_u32(tokens[1]);
  const auto old_value = parse_u32(tokens[3]);
  const auto new_value = parse_u32(tokens[4]);
  if (!target || !old_value || !new_value) return false;
  PatchRecord r;
  r.kind = kind;
  r.target = static_cast<std::int32_t>(*target);
  r.old = *old_value;
  r.new_value = *new_value;
  switch (kind) {
    case kPatchScript:
    case kPatchShop: {
      const auto where = parse_u32(tokens[2]);
      if (!where) return false;
      if (kind == kPatchShop) {
        // The entry index is read as a number and must name one of a shop's 256 entries.
        const auto signed_where = parse_number(tokens[2]);
        // The test needs the full signed number, because parse_u32 would already have cut
        // 4294967296 down to 0. The same token was parsed just above, so the optional holds a
        // value.
        if (*signed_where < 0 || *signed_where > 255) return false;
      }
      r.where = *where;
      r.width = 4;
      break;
    }
    default: {
      // Item numbers run from 1 to 1023. An enemy's target gets no range check here.
      if (kind == kPatchItem && (r.target < 1 || r.target > 1023)) return false;
      std::uint32_t offset = 0;
      std::uint32_t width = 0;
      if (!parse_patch_field(kind, tokens[2], offset, width)) return false;
      r.where = offset;
      r.width = width;
      // Cuts both values to the field's width, so that "-1" for a one-byte field becomes 0xff, the
      // value such a byte can really hold.
      r.old &= patch_width_mask(width);
      r.new_value &= patch_width_mask(width);
      break;
    }
  }
  record = r;
  return true;
}

// Takes the line by value because stripping the comment edits it. False means that nothing was
// added, either for a blank line or for one that doesn't parse; only the second kind goes into the
// unparsed list, with its comment already removed.
bool add_patch_line(std::string line, const std::string& location, std::int32_t source,
                    std::vector<SourcedPatch>& patches, std::vector<UnparsedPatchLine>* unparsed) {
  if (!strip_patch_comment(line)) return false;
  PatchRecord record;
  if (!parse_patch_line(line, record)) {
    if (unparsed != nullptr) unparsed->push_back(UnparsedPatchLine{location, line});
    return false;
  }
  SourcedPatch sourced;
  // Assigns only the PatchRecord part of the object; the location and source are filled in next.
  static_cast<PatchRecord&>(sourced) = record;
  sourced.location = location;
  sourced.source = source;
  patches.push_back(std::move(sourced));
  return true;
}

// Names the place without its values. An item's offset 0 with width 4 reads "item 5 price"; a
// place with no name is written as offset and width, like "enemy 3 +0x10:2".
std::string describe_patch(const PatchRecord& r) {
  switch (r.kind) {
    case kPatchScript:
      return kv::runtime::format_text("map %d word %#x", r.target, r.where);
    case kPatchShop:
      return kv::runtime::format_text("shop %d entry %u", r.target, r.where);
    default:
      break;
  }
  if (auto name = patch_field_name(r.kind, r.where, r.width)) {
    // The copy into a std::string supplies the terminating zero that %s needs, which a string_view
    // doesn't promise.
    return kv::runtime::format_text("%s %d %s", patch_kind_name(r.kind), r.target, std::string(*name).c_str());
  }
  return kv::runtime::format_text("%s %d +%#x:%d", patch_kind_name(r.kind), r.target, r.where,
                                  static_cast<int>(r.width));
}

std::string describe_patch_value(const PatchRecord& r, std::uint32_t value) {
  switch (r.kind) {
    case kPatchScript:
      // The width of 10 includes the "0x", so 0x1f is shown as 0x0000001f.
      return kv::runtime::format_text("%#010x", value);
    case kPatchShop:
      // In a shop entry, 0 stands for no item.
      return value == 0 ? std::string("nothing (removed)") : kv::runtime::format_text("item %#x", value);
    default:
      return kv::runtime::format_text("%u", value);
  }
}

const char* patch_kind_name(std::int32_t kind) {
  switch (kind) {
    case kPatchScript:
      return "script";
    case kPatchItem:
      return "item";
    case kPatchShop:
      return "shop";
    case kPatchEnemy:
      return "enemy";
    default:
      return "?";
  }
}

// Any width other than 1 or 2 keeps all 32 bits.
std::uint32_t patch_width_mask(std::uint32_t width) {
  switch (width) {
    case 1:
      return 0xffu;
    case 2:
      return 0xffffu;
    default:
      return 0xffffffffu;
  }
}

// Offset and width must both match: an item's 0:4 is "price", but 0:1 has no name. The returned
// view points at a string literal, so it stays valid.
std::optional<std::string_view> patch_field_name(std::int32_t kind, std::uint32_t offset, std::uint32_t width) {
  std::span<const NamedField> fields;
  if (kind == kPatchItem) {
    fields = kItemFields;
  } else if (kind == kPatchEnemy) {
    fields = kEnemyFields;
  } else {
    return std::nullopt;
  }
  for (const NamedField& f : fields) {
    if (f.offset == offset && f.width == width) return f.name;
  }
  return std::nullopt;
}

}  // namespace kv::mods
