// The JSON text reader: one sweep, stops at the first problem with "line N: message".
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "game/ap/json.h"
#include "runtime/base/text_convert.h"

namespace kv::game::ap {

using kv::runtime::append_utf8;

// The reader's working buffers, kept from one read to the next by a reader of many small values.
struct JsonReadBuffers {
  std::vector<Json::Members::value_type> members;
  std::vector<Json> elements;
  std::string scratch_text;
};

namespace {

// Containers nested deeper than this inside the top-level value are refused: it bounds the recursion.
constexpr int kMaxDepth = 65;
// Objects with at most this many members out of key order are sorted in place without a buffer.
constexpr std::size_t kInsertionSortLimit = 16;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// When a decimal floating-point token lies outside the double range, from_chars reports it without a value;
// strtod gives an infinity for a too-large magnitude and zero for a too-small one. This tells the two apart
// from the decimal exponent of the first non-zero digit.
double out_of_range_value(const char* begin, const char* end) {
  const char* p = begin;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  long long position = 0;  // decimal exponent of the first non-zero digit, before the exponent part
  bool found = false;
  long long integer_digits = 0;
  bool after_point = false;
  long long fraction_index = 0;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      after_point = true;
      continue;
    }
    if (!after_point) {
      ++integer_digits;
      if (!found && *p != '0') {
        found = true;
        position = 0;
        integer_digits = 1;
      }
    } else {
      ++fraction_index;
      if (!found && *p != '0') {
        found = true;
        position = -fraction_index;
      }
    }
  }
  if (found && position == 0) position = integer_digits - 1;
  long long exponent = 0;
  if (p < end) {
    ++p;
    bool exp_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
    for (; p < end && is_digit(*p); ++p) {
      if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  const bool overflow = found && position + exponent > 0;
  const double magnitude = overflow ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

// Reads values in one of two modes: building them (kBuild true) or only checking the text (kBuild false). A check
// sweeps the same bytes and fails with the same message at the same place as a build, without allocating.
class JsonReader {
 public:
  JsonReader(std::string_view text, JsonReadBuffers& buffers)
      : data_(text.data()),
        size_(text.size()),
        member_stack_(buffers.members),
        element_stack_(buffers.elements),
        scratch_text_(buffers.scratch_text) {}

  bool read_document(Json& out) {
    if (!read_value<true>(out, 0)) return false;
    return at_end();
  }

  // As read_document, but when the top-level value is an object, the value of its member `key` (of the last
  // occurrence), if an array, is only checked: its member is an empty array and the elements' texts are listed.
  bool read_document_listing(Json& out, std::string_view key, std::vector<std::string_view>& elements, bool& listed) {
    skip_space();
    if (pos_ < size_ && data_[pos_] == '{') {
      listing_key_ = key;
      listed_ = &elements;
      listed_flag_ = &listed;
    }
    if (!read_value<true>(out, 0)) return false;
    return at_end();
  }

  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] std::size_t error_line() const { return error_line_; }

 private:
  bool at_end() {
    skip_space();
    if (pos_ != size_) return fail("trailing text");
    return true;
  }

  bool fail(const char* message) { return fail(std::string(message)); }
  bool fail(std::string message) {
    if (error_.empty()) {
      std::size_t line = 1;
      for (std::size_t i = 0; i < pos_ && i < size_; ++i) line += data_[i] == '\n' ? 1 : 0;
      error_line_ = line;
      error_ = std::move(message);
    }
    return false;
  }

  void skip_space() {
    while (pos_ < size_ && is_space(data_[pos_])) ++pos_;
  }

  // After an element of an array or an object: steps over a ',' (more elements follow) or the closing bracket
  // (the container ends); anything else fails with a message naming both.
  enum class Next { kMore, kEnd, kFailed };
  Next after_element(char close) {
    skip_space();
    if (pos_ < size_ && data_[pos_] == ',') {
      ++pos_;
      return Next::kMore;
    }
    if (pos_ < size_ && data_[pos_] == close) {
      ++pos_;
      return Next::kEnd;
    }
    fail(close == '}' ? "',' or '}' expected" : "',' or ']' expected");
    return Next::kFailed;
  }

  bool starts_with(const char* literal, std::size_t n) const {
    return size_ - pos_ >= n && std::memcmp(data_ + pos_, literal, n) == 0;
  }

  // In a check, `out` is never touched.
  template <bool kBuild>
  bool read_value(Json& out, int depth) {
    if (depth == kMaxDepth) return fail("nested too deep");
    skip_space();
    if (pos_ >= size_) return fail("value expected");
    const char c = data_[pos_];
    if (c == '{') return read_object<kBuild>(out, depth);
    if (c == '[') return read_array<kBuild>(out, depth);
    if (c == '"') {
      if constexpr (kBuild) {
        std::string text;
        if (!read_string<true>(text)) return false;
        out = Json::from_string(std::move(text));
        return true;
      } else {
        return read_string<false>(scratch_text_);
      }
    }
    // Only the literal's own bytes are compared; the byte after it is left for the caller.
    if (starts_with("true", 4)) {
      pos_ += 4;
      if constexpr (kBuild) out = Json::from_bool(true);
      return true;
    }
    if (starts_with("false", 5)) {
      pos_ += 5;
      if constexpr (kBuild) out = Json::from_bool(false);
      return true;
    }
    if (starts_with("null", 4)) {
      pos_ += 4;
      if constexpr (kBuild) out = Json();
      return true;
    }
    if (is_digit(c) || c == '-') return read_number<kBuild>(out);
    std::string message = "unexpected '";
    message.push_back(c);
    message.push_back('\'');
    return fail(std::move(message));
  }

  // Members are gathered on one stack shared by every nesting level and moved into an array of the exact size when
  // the object closes, so an object costs one allocation for its members.
  template <bool kBuild>
  bool read_object(Json& out, int depth) {
    ++pos_;
    const std::size_t base = member_stack_.size();
    bool in_order = true;
    // Only the top-level object of a listing read lists a member's elements.
    const bool listing = kBuild && depth == 0 && listed_ != nullptr;
    skip_space();
    if (pos_ < size_ && data_[pos_] == '}') {
      ++pos_;
      if constexpr (kBuild) out = Json::make_object();
      return true;
    }
    for (;;) {
      skip_space();
      if (pos_ >= size_ || data_[pos_] != '"') return fail("key expected");
      if constexpr (!kBuild) {
        if (!read_string<false>(scratch_text_)) return false;
        skip_space();
        if (pos_ >= size_ || data_[pos_] != ':') return fail("':' expected");
        ++pos_;
        if (!read_value<false>(out, depth + 1)) return false;
      } else {
        std::string key;
        if (!read_string<true>(key)) return false;
        skip_space();
        if (pos_ >= size_ || data_[pos_] != ':') return fail("':' expected");
        ++pos_;
        Json value;
        if (listing && key == listing_key_) {
          if (!read_listed_member(value)) return false;
        } else if (!read_value<true>(value, depth + 1)) {
          return false;
        }
        if (member_stack_.size() > base && !(member_stack_.back().first < key)) in_order = false;
        member_stack_.emplace_back(std::move(key), std::move(value));
      }
      const Next next = after_element('}');
      if (next == Next::kFailed) return false;
      if (next == Next::kEnd) break;
    }
    if constexpr (!kBuild) return true;
    std::vector<Json::Members::value_type> entries;
    entries.reserve(member_stack_.size() - base);
    for (std::size_t i = base; i < member_stack_.size(); ++i) entries.push_back(std::move(member_stack_[i]));
    member_stack_.resize(base);
    if (!in_order) sort_members(entries);
    out = Json();
    out.kind = Json::Kind::object;
    out.member_map = std::make_shared<Json::Members>(std::move(entries));
    return true;
  }

  // Puts members into key order; of a key that occurs more than once the last occurrence wins.
  static void sort_members(std::vector<Json::Members::value_type>& entries) {
    if (entries.size() <= kInsertionSortLimit) {
      // A few members: an insertion sort in place, stable (an entry moves only past greater keys), no buffer.
      for (std::size_t i = 1; i < entries.size(); ++i) {
        if (!(entries[i].first < entries[i - 1].first)) continue;
        Json::Members::value_type moving = std::move(entries[i]);
        std::size_t j = i;
        for (; j > 0 && moving.first < entries[j - 1].first; --j) entries[j] = std::move(entries[j - 1]);
        entries[j] = std::move(moving);
      }
    } else {
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Of a run of equal keys, only its last entry (the latest in the text, as the sort is stable) stays.
      if (i + 1 < entries.size() && entries[i].first == entries[i + 1].first) continue;
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
    entries.resize(kept);
  }

  // The value of the listed member, at depth 1: an array is checked and its elements' texts listed (an earlier
  // occurrence's list is dropped, as the last occurrence wins); any other value is built as usual.
  bool read_listed_member(Json& value) {
    listed_->clear();
    *listed_flag_ = false;
    skip_space();
    if (pos_ >= size_ || data_[pos_] != '[') return read_value<true>(value, 1);
    ++pos_;
    skip_space();
    if (pos_ < size_ && data_[pos_] == ']') {
      ++pos_;
    } else {
      for (;;) {
        skip_space();
        const std::size_t start = pos_;
        if (!read_value<false>(value, 2)) return false;
        listed_->emplace_back(data_ + start, pos_ - start);
        const Next next = after_element(']');
        if (next == Next::kFailed) return false;
        if (next == Next::kEnd) break;
      }
    }
    value = Json::make_array();
    *listed_flag_ = true;
    return true;
  }

  template <bool kBuild>
  bool read_array(Json& out, int depth) {
    ++pos_;
    const std::size_t base = element_stack_.size();
    skip_space();
    if (pos_ < size_ && data_[pos_] == ']') {
      ++pos_;
      if constexpr (kBuild) out = Json::make_array();
      return true;
    }
    for (;;) {
      if constexpr (kBuild) {
        Json value;
        if (!read_value<true>(value, depth + 1)) return false;
        element_stack_.push_back(std::move(value));
      } else if (!read_value<false>(out, depth + 1)) {
        return false;
      }
      const Next next = after_element(']');
      if (next == Next::kFailed) return false;
      if (next == Next::kEnd) break;
    }
    if constexpr (!kBuild) return true;
    auto elements = std::make_shared<Json::Array>();
    elements->reserve(element_stack_.size() - base);
    for (std::size_t i = base; i < element_stack_.size(); ++i) elements->push_back(std::move(element_stack_[i]));
    element_stack_.resize(base);
    out = Json();
    out.kind = Json::Kind::array;
    out.elements = std::move(elements);
    return true;
  }

  template <bool kBuild>
  bool read_number(Json& out) {
    const std::size_t start = pos_;
    if (data_[pos_] == '-') ++pos_;
    bool floating = false;
    while (pos_ < size_) {
      const char c = data_[pos_];
      if (is_digit(c) || c == '+' || c == '-') {
      } else if (c == '.' || c == 'e' || c == 'E') {
        floating = true;
      } else {
        break;
      }
      ++pos_;
    }
    const char* begin = data_ + start;
    const char* end = data_ + pos_;
    if (floating) {
      double value = 0.0;
      const auto result = std::from_chars(begin, end, value, std::chars_format::general);
      if (result.ptr != end || begin == end) return fail("bad number");
      if (result.ec == std::errc::result_out_of_range) {
        if constexpr (kBuild) value = out_of_range_value(begin, end);
      } else if (result.ec != std::errc()) {
        return fail("bad number");
      }
      if constexpr (kBuild) out = Json::from_double(value);
      return true;
    }
    std::int64_t value = 0;
    const auto result = std::from_chars(begin, end, value, 10);
    if (result.ptr != end || begin == end) return fail("bad number");
    if (result.ec == std::errc::result_out_of_range) {
      // Beyond the 64-bit range the integer reads as the nearest extreme, as strtoll gives it.
      value = *begin == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    } else if (result.ec != std::errc()) {
      return fail("bad number");
    }
    if constexpr (kBuild) out = Json::from_int(value);
    return true;
  }

  bool read_hex4(std::uint32_t& value) {
    if (size_ - pos_ < 4) return fail("short \\u escape");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = runtime::hex_digit_value(data_[pos_++]);
      if (h < 0) return fail("bad \\u escape");
      value = (value << 4) | static_cast<std::uint32_t>(h);
    }
    return true;
  }

  // A check reads the escapes as a build does but appends nothing to `out`.
  template <bool kBuild>
  bool read_string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      // Copy a run of plain bytes at once.
      std::size_t run = pos_;
      while (run < size_ && data_[run] != '"' && data_[run] != '\\') ++run;
      if constexpr (kBuild) out.append(data_ + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= size_) return fail("unterminated string");
      const char b = data_[pos_++];
      if (b == '"') return true;
      // A backslash.
      if (pos_ >= size_) return fail("unterminated string");
      const char e = data_[pos_++];
      if (const int byte = kv::runtime::json_escape_byte(e); byte >= 0) {
        if constexpr (kBuild) out.push_back(static_cast<char>(byte));
        continue;
      }
      switch (e) {
        case 'u': {
          std::uint32_t u = 0;
          if (!read_hex4(u)) return false;
          if (u >= 0xD800 && u <= 0xDBFF && size_ - pos_ >= 2 && data_[pos_] == '\\' && data_[pos_ + 1] == 'u') {
            pos_ += 2;
            std::uint32_t v = 0;
            if (!read_hex4(v)) return false;
            // The second half is not checked: a value outside DC00-DFFF still combines by the formula.
            const std::uint32_t cp = 0x10000u + (u - 0xD800u) * 0x400u + (v - 0xDC00u);
            // Four bytes above 0xFFFF; a combination that falls lower (from a bad second half) is at least
            // 0x2400, so it takes three bytes as the rule asks.
            if constexpr (kBuild) append_utf8(out, cp);
          } else if constexpr (kBuild) {
            append_utf8(out, u);
          }
          break;
        }
        default:
          return fail("bad escape");
      }
    }
  }

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::string error_;
  std::size_t error_line_ = 0;
  // Members and elements are gathered on stacks shared by every nesting level; checked strings go to scratch text.
  std::vector<Json::Members::value_type>& member_stack_;
  std::vector<Json>& element_stack_;
  std::string& scratch_text_;
  // A listing read: the member whose array is listed, where the element texts go and whether it was an array.
  std::string_view listing_key_;
  std::vector<std::string_view>* listed_ = nullptr;
  bool* listed_flag_ = nullptr;
};

}  // namespace

bool Json::parse(const std::string& text, Json& out, std::string* error) {
  JsonReadBuffers buffers;
  JsonReader reader(text, buffers);
  Json value;
  if (!reader.read_document(value)) {
    if (error != nullptr) *error = "line " + std::to_string(reader.error_line()) + ": " + reader.error();
    return false;
  }
  out = std::move(value);
  return true;
}

bool Json::parse_listing(const std::string& text, std::string_view key, Json& out, JsonListedArray& listed,
                         std::string* error) {
  JsonReadBuffers buffers;
  JsonReader reader(text, buffers);
  Json value;
  JsonListedArray list;
  if (!reader.read_document_listing(value, key, list.elements, list.listed)) {
    if (error != nullptr) *error = "line " + std::to_string(reader.error_line()) + ": " + reader.error();
    return false;
  }
  out = std::move(value);
  listed = std::move(list);
  return true;
}

void JsonListedArray::build(std::size_t i, Json& out) {
  out = Json();
  if (i >= elements.size()) return;
  if (!buffers_) buffers_ = std::make_shared<JsonReadBuffers>();
  // The text was checked whole when it was listed, so this read succeeds; were the text changed since, a failure
  // leaves null.
  JsonReader reader(elements[i], *buffers_);
  Json value;
  if (reader.read_document(value)) out = std::move(value);
}

}  // namespace kv::game::ap
