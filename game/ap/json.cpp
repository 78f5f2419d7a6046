// The JSON value: constructors, lookups that never fail, and the two mutators.
#include "game/ap/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace kv::game::ap {

namespace {

// Magnitude from which a double no longer counts as an exact integer (not 2^63: keeps a margin).
constexpr double kExactIntegerLimit = 9e18;
// 2^63 as a double: every double in [-2^63, 2^63) truncates to a valid signed 64-bit integer.
constexpr double kTwoPow63 = 9223372036854775808.0;

bool double_fits_int64(double x) { return std::isfinite(x) && x >= -kTwoPow63 && x < kTwoPow63; }

// Truncation toward zero that never converts an out-of-range double (which would be undefined):
// NaN gives 0, magnitudes beyond the range saturate.
std::int64_t truncate_saturating(double x) {
  if (std::isnan(x)) return 0;
  if (x >= kTwoPow63) return std::numeric_limits<std::int64_t>::max();
  if (x < -kTwoPow63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

bool parse_c_integer(std::string_view text, std::int64_t& out) {
  std::size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '0') {
    // "0x" counts as a prefix only when a hexadecimal digit follows; otherwise the "0" is the number.
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && digit_value(text[i + 2]) < 16) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  const std::size_t first = i;
  // Accumulate the magnitude in unsigned 64 bits, noting overflow instead of letting it happen.
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const int d = digit_value(text[i]);
    if (d >= base) break;
    const auto b = static_cast<std::uint64_t>(base);
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) / b) {
      overflow = true;
    } else {
      magnitude = magnitude * b + static_cast<std::uint64_t>(d);
    }
  }
  if (i == first || i != text.size()) return false;
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // -2^63 itself and everything beyond it give the lowest value, as strtoll clamps.
    out = (overflow || magnitude > kMaxPositive) ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude);
  } else {
    out = (overflow || magnitude > kMaxPositive) ? std::numeric_limits<std::int64_t>::max()
                                                 : static_cast<std::int64_t>(magnitude);
  }
  return true;
}

Json::Json(Json&& other) noexcept
    : kind(other.kind),
      bool_value(other.bool_value),
      is_integer(other.is_integer),
      int_value(other.int_value),
      double_value(other.double_value),
      string_value(std::move(other.string_value)),
      elements(std::move(other.elements)),
      member_map(std::move(other.member_map)) {
  other.string_value.clear();
}

Json& Json::operator=(Json&& other) noexcept {
  if (this == &other) return *this;
  kind = other.kind;
  bool_value = other.bool_value;
  is_integer = other.is_integer;
  int_value = other.int_value;
  double_value = other.double_value;
  string_value = std::move(other.string_value);
  other.string_value.clear();
  // Take the source's containers before releasing ours: ours may own the source.
  std::shared_ptr<Array> new_elements = std::move(other.elements);
  std::shared_ptr<Members> new_members = std::move(other.member_map);
  elements = std::move(new_elements);
  member_map = std::move(new_members);
  return *this;
}

Json Json::from_bool(bool b) {
  Json v;
  v.kind = Kind::boolean;
  v.bool_value = b;
  return v;
}

Json Json::from_int(std::int64_t i) {
  Json v;
  v.kind = Kind::number;
  v.is_integer = true;
  v.int_value = i;
  v.double_value = static_cast<double>(i);
  return v;
}

Json Json::from_double(double x) {
  Json v;
  v.kind = Kind::number;
  v.double_value = x;
  v.int_value = truncate_saturating(x);
  v.is_integer = std::isfinite(x) && x == std::floor(x) && std::fabs(x) < kExactIntegerLimit;
  if (v.is_integer) v.int_value = static_cast<std::int64_t>(x);  // -0.0 gives 0
  return v;
}

Json Json::from_string(std::string text) {
  Json v;
  v.kind = Kind::string;
  v.string_value = std::move(text);
  text.clear();
  return v;
}

Json Json::make_object() {
  Json v;
  v.kind = Kind::object;
  v.member_map = std::make_shared<Members>();
  return v;
}

Json Json::make_array() {
  Json v;
  v.kind = Kind::array;
  v.elements = std::make_shared<Array>();
  return v;
}

const Json& Json::shared_null() {
  static const Json null_value;
  return null_value;
}

const std::string& Json::shared_empty_text() {
  static const std::string empty;
  return empty;
}

const Json::Members& Json::shared_empty_members() {
  static const Members empty;
  return empty;
}

bool Json::as_bool(bool def) const {
  if (kind == Kind::boolean) return bool_value;
  if (kind == Kind::number) return int_value != 0;
  return def;
}

std::int64_t Json::as_int(std::int64_t def) const {
  if (kind == Kind::number) {
    if (is_integer) return int_value;
    // A number beyond the 64-bit range (1e400, 1e19) or NaN has no integer: the default, never a conversion.
    if (!double_fits_int64(double_value)) return def;
    return static_cast<std::int64_t>(double_value);
  }
  if (kind == Kind::string && !string_value.empty()) {
    std::int64_t value = 0;
    return parse_c_integer(string_value, value) ? value : def;
  }
  return def;
}

const std::string& Json::as_string() const { return kind == Kind::string ? string_value : shared_empty_text(); }

std::size_t Json::size() const {
  if (kind == Kind::array && elements) return elements->size();
  if (kind == Kind::object && member_map) return member_map->size();
  return 0;
}

const Json& Json::at(std::size_t i) const {
  if (kind == Kind::array && elements && i < elements->size()) return (*elements)[i];
  return shared_null();
}

bool Json::contains(const std::string& key) const { return find(key) != nullptr; }

const Json& Json::get(const std::string& key) const {
  const Json* value = find(key);
  return value != nullptr ? *value : shared_null();
}

const Json::Members& Json::members() const {
  return kind == Kind::object && member_map ? *member_map : shared_empty_members();
}

void Json::reset_scalars() {
  bool_value = false;
  is_integer = true;
  int_value = 0;
  double_value = 0.0;
  string_value.clear();
}

void Json::set(const std::string& key, Json v) {
  if (kind != Kind::object || !member_map) {
    // The value becomes a new empty object; copies that shared the old containers keep them.
    reset_scalars();
    elements.reset();
    kind = Kind::object;
    member_map = std::make_shared<Members>();
  }
  member_map->insert_or_assign(key, std::move(v));
}

void Json::push_back(Json v) {
  if (kind != Kind::array || !elements) {
    reset_scalars();
    member_map.reset();
    kind = Kind::array;
    elements = std::make_shared<Array>();
  }
  elements->push_back(std::move(v));
}

const Json* JsonMembers::find_by_halves(std::string_view key) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const value_type& entry, std::string_view k) { return entry.first < k; });
  return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

std::vector<JsonMembers::value_type>::iterator JsonMembers::lower_bound(std::string_view key) {
  return std::lower_bound(entries_.begin(), entries_.end(), key,
                          [](const value_type& entry, std::string_view k) { return entry.first < k; });
}

void JsonMembers::insert_or_assign(std::string key, Json value) {
  // Keys that arrive in order go to the end without a search.
  if (entries_.empty() || entries_.back().first < key) {
    entries_.emplace_back(std::move(key), std::move(value));
    return;
  }
  const auto it = lower_bound(key);
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  entries_.emplace(it, std::move(key), std::move(value));
}

Json& JsonMembers::operator[](std::string_view key) {
  const auto it = lower_bound(key);
  if (it != entries_.end() && it->first == key) return it->second;
  return entries_.emplace(it, std::string(key), Json())->second;
}

std::size_t JsonMembers::erase(std::string_view key) {
  const auto it = lower_bound(key);
  if (it == entries_.end() || it->first != key) return 0;
  entries_.erase(it);
  return 1;
}

}  // namespace kv::game::ap
