// mod.json: the mods' own small JSON reader and the format-1 manifest check, with dotted versions.
#include "mods/mod_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include "runtime/base/text_convert.h"

namespace kv::mods {
using kv::runtime::append_utf8;

namespace {

// At most 33 arrays and objects may be open at once.
constexpr int kMaxDepth = 33;

bool at_end(const ModJsonReader& r) { return r.pos >= r.text.size(); }
// Callers must rule out at_end first, since indexing a string_view past its end is undefined. The
// loops here test at_end before each peek, and read_hex4 checks for four remaining characters up
// front.
char peek(const ModJsonReader& r) { return r.text[static_cast<std::size_t>(r.pos)]; }

// Gives 0 to 15, or -1 for any other character. The -1 is what lets read_hex4 tell a bad digit
// from a zero.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads four hex digits after "\u" (pos is on the first); fails with the escape message.
bool read_hex4(ModJsonReader& r, std::uint32_t& value) {
  // The position never exceeds the text size here, so the unsigned subtraction can't wrap.
  // Checking for all four characters once lets the loop call peek without its own end test.
  if (r.text.size() - r.pos < 4) {
    json_fail(r, "a broken \\u escape");
    return false;
  }
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(peek(r));
    ++r.pos;
    if (d < 0) {
      json_fail(r, "a broken \\u escape");
      return false;
    }
    // Each digit shifts the earlier ones up by four bits. For "00e9" the value goes 0, 0, 14, 233.
    // Four digits reach at most 0xFFFF, so it can't overflow.
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

// Matches a literal at the position and steps over it. It doesn't look at what follows: in
// "trueish" the word is accepted, and the leftover "ish" is then refused by whoever expects a
// comma, a bracket or the end.
bool read_word(ModJsonReader& r, std::string_view word) {
  // The second substr clamps its length, so a text that ends in the middle of the word compares
  // unequal instead of being read past its end.
  if (r.text.substr(static_cast<std::size_t>(r.pos)).substr(0, word.size()) != word) {
    json_fail(r, "unexpected text");
    return false;
  }
  r.pos += word.size();
  return true;
}

// Collects the longest run of number characters first and judges it afterwards as one token. "1-2"
// is therefore taken whole and refused, because from_chars stops at the second sign. The caller
// guarantees that the first character is '-' or a digit.
bool read_number(ModJsonReader& r, ModJsonValue& value) {
  const std::size_t start = static_cast<std::size_t>(r.pos);
  if (peek(r) == '-') ++r.pos;
  while (!at_end(r)) {
    const char c = peek(r);
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') {
      ++r.pos;
    } else {
      break;
    }
  }
  const std::string_view token = r.text.substr(start, static_cast<std::size_t>(r.pos) - start);
  // JSON's own grammar is stricter than this token scan; from_chars reads the decimal form without the locale,
  // accepts what the scan allows (leading zeros, "1.", "-.5") and must use up the whole token.
  double result = 0;
  const char* first = token.data();
  const char* last = token.data() + token.size();
  auto [ptr, ec] = std::from_chars(first, last, result, std::chars_format::general);
  // from_chars leaves its result untouched when the value is out of range, so one has to be chosen
  // here. 1e400 becomes infinity and -1e400 negative infinity.
  if (ec == std::errc::result_out_of_range && ptr == last) {
    // Too large for a double: infinity with the token's sign (or zero for a tiny one).
    const bool negative = !token.empty() && token[0] == '-';
    // A minus sign after the exponent letter marks the number as tiny, so 1e-400 becomes 0 and
    // -1e-400 becomes -0.0.
    const bool tiny = token.find_first_of("eE") != std::string_view::npos &&
                      token.find('-', token.find_first_of("eE")) != std::string_view::npos;
    result = tiny ? (negative ? -0.0 : 0.0)
                  : (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  } else if (ec != std::errc() || ptr != last) {
    json_fail(r, "a malformed number");
    return false;
  }
  value.kind = ModJsonValue::kNumber;
  value.number = result;
  // This goes by spelling, not by value: "1" counts as an integer, "1.0" and "1e0" don't. The
  // manifest's "format" check relies on it.
  value.is_integer = token.find_first_of(".eE") == std::string_view::npos;
  return true;
}

}  // namespace

// Skips just the four white-space characters JSON allows. Stopping at the end of the text is not
// an error here, so callers test at_end again afterwards.
void skip_json_space(ModJsonReader& r) {
  while (!at_end(r)) {
    const char c = peek(r);
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') return;
    ++r.pos;
  }
}

void json_fail(ModJsonReader& r, std::string_view message) {
  if (!r.error.empty()) return;
  const std::size_t upto = static_cast<std::size_t>(std::min<std::uint64_t>(r.pos, r.text.size()));
  const auto line = 1 + std::count(r.text.begin(), r.text.begin() + static_cast<std::ptrdiff_t>(upto), '\n');
  r.error = std::string(message) + " on line " + std::to_string(line);
}

// Decodes a string into out, which is cleared first. The position must be on the opening quote,
// which is skipped unchecked; on success it ends just after the closing quote. On failure out may
// hold the part decoded so far.
bool read_json_string(ModJsonReader& r, std::string& out) {
  out.clear();
  ++r.pos;  // the opening quote
  while (!at_end(r)) {
    // The unsigned type matters: where char is signed, the bytes of UTF-8 text from 0x80 up would
    // be negative and fall under the control-character test below. They are copied through without
    // a check of their encoding.
    const auto c = static_cast<unsigned char>(peek(r));
    ++r.pos;
    if (c == '"') return true;
    if (c < 0x20) {
      json_fail(r, "a control character inside a string");
      return false;
    }
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A backslash as the very last character leaves the loop and is reported as a string without
    // its closing quote.
    if (at_end(r)) break;
    const char e = peek(r);
    ++r.pos;
    // A result of zero or more is the byte to append. A negative one leaves the letter to the
    // switch, which handles 'u' and refuses the rest.
    if (const int byte = kv::runtime::json_escape_byte(e); byte >= 0) {
      out.push_back(static_cast<char>(byte));
      continue;
    }
    switch (e) {
      case 'u': {
        std::uint32_t v = 0;
        if (!read_hex4(r, v)) return false;
        if (v >= 0xD800 && v <= 0xDBFF && r.text.size() - r.pos >= 2 && r.text[r.pos] == '\\' &&
            r.text[r.pos + 1] == 'u') {
          r.pos += 2;
          std::uint32_t w = 0;
          if (!read_hex4(r, w)) return false;
          if (w < 0xDC00 || w > 0xDFFF) {
            json_fail(r, "a broken surrogate pair");
            return false;
          }
          append_utf8(out, 0x10000 + (v - 0xD800) * 0x400 + (w - 0xDC00));
        } else {
          // A lone surrogate is encoded as it is, not refused.
          append_utf8(out, v);
        }
        break;
      }
      default:
        json_fail(r, "an unknown escape in a string");
        return false;
    }
  }
  json_fail(r, "a string without its closing quote");
  return false;
}

// Reads one value by recursive descent and leaves the position just after it. The position must
// already be on the value's first character, with white space skipped. Members and items are
// appended without clearing, so value has to be a fresh one, and after a failure it may be half
// filled.
bool read_json_value(ModJsonReader& r, ModJsonValue& value, int depth) {
  // This runs for every value, not only for containers. The document's root is at depth 0, so a
  // 33rd nested array at depth 32 can open, but an element inside it would be at depth 33 and
  // fails. The limit also bounds the recursion, and so the stack a hostile or damaged text can
  // use.
  if (depth >= kMaxDepth) {
    json_fail(r, "nested too deeply");
    return false;
  }
  if (at_end(r)) {
    json_fail(r, "the text ends early");
    return false;
  }
  const char c = peek(r);
  if (c == '{') {
    value.kind = ModJsonValue::kObject;
    ++r.pos;
    skip_json_space(r);
    // The empty object is handled before the loop, because the loop insists on a key. That is also
    // why "{"a":1,}" fails: after a comma another key must follow.
    if (!at_end(r) && peek(r) == '}') {
      ++r.pos;
      return true;
    }
    for (;;) {
      skip_json_space(r);
      if (at_end(r) || peek(r) != '"') {
        json_fail(r, "expected a key in quotes");
        return false;
      }
      std::string key;
      if (!read_json_string(r, key)) return false;
      skip_json_space(r);
      if (at_end(r) || peek(r) != ':') {
        json_fail(r, "expected ':' after a key");
        return false;
      }
      ++r.pos;
      skip_json_space(r);
      ModJsonValue member;
      if (!read_json_value(r, member, depth + 1)) return false;
      // Repeated keys are all kept, in order; find_member decides later which one counts.
      value.members.push_back(ModJsonMember{std::move(key), std::move(member)});
      skip_json_space(r);
      if (!at_end(r) && peek(r) == ',') {
        ++r.pos;
        continue;
      }
      if (!at_end(r) && peek(r) == '}') {
        ++r.pos;
        return true;
      }
      json_fail(r, "expected ',' or '}'");
      return false;
    }
  }
  if (c == '[') {
    value.kind = ModJsonValue::kArray;
    ++r.pos;
    skip_json_space(r);
    // As with objects, an empty array has to be caught before the loop. "[1,]" is refused because
    // the ']' after the comma doesn't start a value.
    if (!at_end(r) && peek(r) == ']') {
      ++r.pos;
      return true;
    }
    for (;;) {
      skip_json_space(r);
      ModJsonValue item;
      if (!read_json_value(r, item, depth + 1)) return false;
      value.items.push_back(std::move(item));
      skip_json_space(r);
      if (!at_end(r) && peek(r) == ',') {
        ++r.pos;
        continue;
      }
      if (!at_end(r) && peek(r) == ']') {
        ++r.pos;
        return true;
      }
      json_fail(r, "expected ',' or ']'");
      return false;
    }
  }
  if (c == '"') {
    value.kind = ModJsonValue::kString;
    return read_json_string(r, value.text);
  }
  if (c == 't') {
    value.kind = ModJsonValue::kBool;
    value.flag = true;
    return read_word(r, "true");
  }
  if (c == 'f') {
    value.kind = ModJsonValue::kBool;
    value.flag = false;
    return read_word(r, "false");
  }
  if (c == 'n') {
    value.kind = ModJsonValue::kNull;
    return read_word(r, "null");
  }
  // A number can't start with '+' or '.', although the scan in read_number accepts both later in
  // the token.
  if (c == '-' || (c >= '0' && c <= '9')) return read_number(r, value);
  json_fail(r, "unexpected text");
  return false;
}

bool read_mod_json_document(std::string_view text, ModJsonValue& value, std::string& error) {
  ModJsonReader r;
  r.text = text;
  // Starting after the byte-order mark keeps its first byte from being refused as unexpected text.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") r.pos = 3;
  skip_json_space(r);
  bool ok = read_json_value(r, value, 0);
  if (ok) {
    skip_json_space(r);
    // One value must be the whole document, so "{} {}" fails here although its first object was
    // read without an error.
    if (!at_end(r)) {
      json_fail(r, "unexpected text after the end");
      ok = false;
    }
  }
  // Copied on success too, which clears an older message: a successful read leaves the reader's
  // error empty.
  error = r.error;
  return ok;
}

// ---- Manifest rules ----

bool is_valid_mod_id(std::string_view text) {
  if (text.empty() || text.size() > 48) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!plain && !(i > 0 && (c == '-' || c == '.' || c == '_'))) return false;
  }
  return true;
}

// Accepts one to four groups of one to nine digits with single dots between them. "0.01.00"
// passes; "1..2" and "1." fail because a group without digits follows a dot. Nine digits keep each
// part far below the overflow guard in parse_dotted_version.
bool is_dotted_version(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  for (;;) {
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
      ++digits;
    }
    if (digits < 1 || digits > 9) return false;
    if (++parts > 4) return false;
    if (i == text.size()) return true;
    if (text[i] != '.') return false;
    ++i;
  }
}

bool is_patch_file_name(std::string_view text) {
  // ".patch" alone is six characters, so the minimum of seven demands a name before it, as in
  // "a.patch". The ending is compared with its case, so "a.PATCH" is refused.
  if (text.size() < 7 || !text.ends_with(".patch") || text.front() == '.') return false;
  // Refusing slashes, backslashes and colons keeps the entry a bare file name, without a folder or
  // a drive.
  return text.find_first_of("/:\\") == std::string_view::npos;
}

// Splits at the dots and never fails: "1..2" gives 1, 0, 2, "1.x" gives 1, 0, and an empty text
// gives an empty list. A dot at the very end adds no part. Strict checking is left to
// is_dotted_version.
std::vector<std::int64_t> parse_dotted_version(std::string_view text) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    // Leading white space and a sign, then the leading digits; a part without digits gives 0.
    std::size_t i = 0;
    while (i < part.size() && (part[i] == ' ' || part[i] == '\t' || part[i] == '\n' || part[i] == '\r' ||
                               part[i] == '\v' || part[i] == '\f'))
      ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
    std::int64_t value = 0;
    while (i < part.size() && part[i] >= '0' && part[i] <= '9') {
      // A digit that could push the value past 64 bits is dropped instead of added, which avoids
      // signed overflow. The index still moves on, so the loop ends.
      if (value < (std::numeric_limits<std::int64_t>::max() - 9) / 10) value = value * 10 + (part[i] - '0');
      ++i;
    }
    out.push_back(negative ? -value : value);
    start = end + 1;
  }
  return out;
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto pa = parse_dotted_version(a);
  const auto pb = parse_dotted_version(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Padding the shorter list with zeros makes "1.2" equal to "1.2.0". Parts compare as numbers,
    // so "1.10" is newer than "1.9".
    const std::int64_t x = i < pa.size() ? pa[i] : 0;
    const std::int64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

// Changes ASCII letters only and doesn't depend on the locale; the bytes of UTF-8 names pass
// through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// Searches from the back, so the last of several equal keys wins. The pointer leads into the
// object's own list and is valid only while that object lives unchanged.
const ModJsonValue* find_member(const ModJsonValue& object, std::string_view key) {
  for (auto it = object.members.rbegin(); it != object.members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

const std::set<std::string, std::less<>>& known_keys() {
  // Must list every key validate_mod_json reads; a key missing here would be used and still be
  // reported as unknown.
  static const std::set<std::string, std::less<>> keys = {
      "format",           "id",   "name",     "version", "author",        "description",
      "min_port_version", "tags", "homepage", "patches", "declared_risks"};
  return keys;
}

}  // namespace

bool read_text_key(const ModJsonValue& object, std::string_view key, std::string& field, bool wanted,
                   std::string& error, std::vector<std::string>* warnings) {
  const ModJsonValue* value = find_member(object, key);
  // A missing key is not an error here: the field is emptied and the read succeeds. Callers that
  // require a value, such as "id" and "name", test for an empty field themselves, so an empty text
  // and a missing key are treated alike.
  if (value == nullptr) {
    field.clear();
    if (wanted && warnings != nullptr) warnings->push_back("mod.json has no \"" + std::string(key) + "\"");
    return true;
  }
  if (value->kind != ModJsonValue::kString) {
    error = "mod.json's \"" + std::string(key) + "\" must be text";
    return false;
  }
  field = value->text;
  return true;
}

bool validate_mod_json(std::string_view text, ModManifest& manifest, std::string* error_out,
                       std::vector<std::string>* warnings) {
  std::string error;
  // Returns false so that each check can end in "return fail(...)". The caller's error text is
  // written only on failure and is left as it was on success.
  auto fail = [&](std::string message) {
    if (error_out != nullptr) *error_out = std::move(message);
    return false;
  };
  ModJsonValue root;
  std::string read_error;
  if (!read_mod_json_document(text, root, read_error)) return fail("mod.json isn't valid JSON: " + read_error);
  if (root.kind != ModJsonValue::kObject) return fail("mod.json must hold a JSON object");

  // Everything is gathered in this local manifest and moved out at the very end, so a failure
  // leaves the caller's manifest untouched. Warnings added before a failure do stay in the
  // caller's list.
  ModManifest m;
  const ModJsonValue* format = find_member(root, "format");
  if (format == nullptr || format->kind != ModJsonValue::kNumber || !format->is_integer) {
    return fail("mod.json has no \"format\" number (1 for this layout)");
  }
  // A value outside the 32-bit range counts as below 1.
  std::int32_t n = 0;
  // The range has to be tested before the cast, since converting a double that doesn't fit an
  // int32 is undefined. An integer of several hundred digits arrives here as infinity; it leaves n
  // at 0 and is refused below.
  if (std::isfinite(format->number) && format->number >= static_cast<double>(INT32_MIN) &&
      format->number <= static_cast<double>(INT32_MAX)) {
    n = static_cast<std::int32_t>(format->number);
  }
  m.format = n;
  // Newer formats are refused before any other key is read, so the player sees this message and
  // not a complaint about a key whose meaning may have changed.
  if (n > 1) return fail("mod.json is in format " + std::to_string(n) + ", made for a newer version of the port");
  if (n < 1) return fail("mod.json's \"format\" must be 1");

  // The first key that isn't text stops the chain, and its message is passed on. The keys read
  // with true only give a warning when they are missing.
  if (!read_text_key(root, "id", m.id, false, error, warnings) ||
      !read_text_key(root, "name", m.name, false, error, warnings) ||
      !read_text_key(root, "version", m.version, false, error, warnings) ||
      !read_text_key(root, "author", m.author, true, error, warnings) ||
      !read_text_key(root, "description", m.description, true, error, warnings) ||
      !read_text_key(root, "min_port_version", m.min_port_version, true, error, warnings) ||
      !read_text_key(root, "homepage", m.homepage, false, error, warnings)) {
    return fail(error);
  }
  if (m.id.empty()) return fail("mod.json has no \"id\"");
  if (!is_valid_mod_id(m.id)) {
    return fail("mod.json's id \"" + m.id + "\" isn't valid (up to 48 lower-case letters, digits, '-', '_' or '.')");
  }
  if (m.name.empty()) return fail("mod.json has no \"name\"");
  if (!is_dotted_version(m.version)) return fail("mod.json's \"version\" must be numbers with dots, like 1.0.0");
  if (!m.min_port_version.empty() && !is_dotted_version(m.min_port_version)) {
    return fail("mod.json's \"min_port_version\" must be numbers with dots, like 0.01.00");
  }

  // Tags are optional. A wrong type only gives a warning, and list entries that aren't text are
  // dropped without one.
  if (const ModJsonValue* tags = find_member(root, "tags")) {
    if (tags->kind == ModJsonValue::kArray) {
      for (const auto& t : tags->items) {
        if (t.kind == ModJsonValue::kString) m.tags.push_back(t.text);
      }
    } else if (warnings != nullptr) {
      warnings->push_back("mod.json's \"tags\" isn't a list (ignored)");
    }
  }

  const ModJsonValue* patches = find_member(root, "patches");
  if (patches == nullptr || patches->kind != ModJsonValue::kArray || patches->items.empty()) {
    return fail("mod.json has no \"patches\" list naming its .patch files");
  }
  if (patches->items.size() > 32) return fail("mod.json lists more than 32 patch files");
  std::set<std::string> seen;
  for (const auto& p : patches->items) {
    if (p.kind != ModJsonValue::kString || !is_patch_file_name(p.text)) {
      return fail("mod.json's \"patches\" must list file names ending in .patch (no folders)");
    }
    // Names are compared in lower case, so "A.patch" and "a.patch" count as the same file, as they
    // would on a file system that ignores case. The list itself keeps the original spelling and
    // order.
    if (!seen.insert(ascii_lower(p.text)).second) return fail("mod.json lists " + p.text + " twice");
    m.patches.push_back(p.text);
  }

  if (const ModJsonValue* risks = find_member(root, "declared_risks")) {
    if (risks->kind != ModJsonValue::kArray) {
      if (warnings != nullptr) warnings->push_back("mod.json's \"declared_risks\" isn't a list (ignored)");
    } else {
      for (const auto& entry : risks->items) {
        // An entry that isn't an object gets null pointers here, so the one test below covers
        // wrong types and missing keys alike.
        const ModJsonValue* rule = entry.kind == ModJsonValue::kObject ? find_member(entry, "rule") : nullptr;
        const ModJsonValue* reason = entry.kind == ModJsonValue::kObject ? find_member(entry, "reason") : nullptr;
        if (rule == nullptr || reason == nullptr || rule->kind != ModJsonValue::kString ||
            reason->kind != ModJsonValue::kString) {
          if (warnings != nullptr) {
            warnings->push_back("a \"declared_risks\" entry needs a \"rule\" and a \"reason\" (ignored)");
          }
          continue;
        }
        DeclaredRisk risk{rule->text, reason->text, {}};
        // "lines" is optional: if it is missing or not a list, the risk is kept with no lines, and
        // entries that aren't text are skipped.
        if (const ModJsonValue* lines = find_member(entry, "lines"); lines && lines->kind == ModJsonValue::kArray) {
          for (const auto& l : lines->items) {
            if (l.kind == ModJsonValue::kString) risk.lines.push_back(l.text);
          }
        }
        m.declared_risks.push_back(std::move(risk));
      }
    }
  }

  if (warnings != nullptr) {
    // Goes over the raw members, so an unknown key that appears twice is reported twice.
    for (const auto& [key, value] : root.members) {
      if (!known_keys().contains(key)) warnings->push_back("mod.json has an unknown key \"" + key + "\" (ignored)");
    }
  }
  manifest = std::move(m);
  return true;
}

}  // namespace kv::mods
