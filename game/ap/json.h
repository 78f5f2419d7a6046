// The system's own JSON value: null, bool, number with an exact-integer flag, string, shared array, shared
// ordered object. Lookups never fail: a missing member or element is a shared null value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::game::ap {

class JsonMembers;
struct JsonListedArray;
struct JsonReadBuffers;

class Json {
 public:
  enum class Kind : std::int32_t { null = 0, boolean = 1, number = 2, string = 3, array = 4, object = 5 };
  using Array = std::vector<Json>;
  // Members are kept in key order; keys compare as bytes of unsigned value, a prefix first: "10" < "9" < "B" < "a".
  using Members = JsonMembers;

  Kind kind = Kind::null;
  bool bool_value = false;
  bool is_integer = true;
  std::int64_t int_value = 0;
  double double_value = 0.0;
  std::string string_value;
  std::shared_ptr<Array> elements;
  std::shared_ptr<Members> member_map;

  Json() = default;
  ~Json() = default;
  /// Copies share the source's array or member map.
  Json(const Json&) = default;
  Json& operator=(const Json&) = default;
  /// Moves take the text and the containers, leaving the source's text and pointers empty.
  Json(Json&& other) noexcept;
  Json& operator=(Json&& other) noexcept;

  /// A boolean value.
  static Json from_bool(bool b);
  /// An exact integer number.
  static Json from_int(std::int64_t i);
  /// A number from a double; exact integer when integral and below 9e18 in magnitude.
  static Json from_double(double x);
  /// A string value; the text is moved in.
  static Json from_string(std::string text);
  /// A new empty object.
  static Json make_object();
  /// A new empty array.
  static Json make_array();

  /// Boolean value, or whether a number's integer is not 0, else def.
  [[nodiscard]] bool as_bool(bool def) const;
  /// A number's integer, or a whole string read by the C integer rule (base 0), else def.
  [[nodiscard]] std::int64_t as_int(std::int64_t def) const;
  /// A string's text, else the shared empty text.
  [[nodiscard]] const std::string& as_string() const;
  /// Elements of an array or members of an object; 0 for every other kind.
  [[nodiscard]] std::size_t size() const;
  /// Element i of an array, else the shared null value.
  [[nodiscard]] const Json& at(std::size_t i) const;
  /// Whether an object has this member.
  [[nodiscard]] bool contains(const std::string& key) const;
  [[nodiscard]] bool contains(const char* key) const;
  /// An object's member, else the shared null value.
  [[nodiscard]] const Json& get(const std::string& key) const;
  [[nodiscard]] const Json& get(const char* key) const;
  /// An object's member, else null: one lookup where contains() and get() would take two.
  [[nodiscard]] const Json* find(std::string_view key) const;
  /// An object's members in key order, else the shared empty member map.
  [[nodiscard]] const Members& members() const;

  /// Makes the value an object when it is not one, then sets the member (replacing an earlier value).
  void set(const std::string& key, Json v);
  /// Makes the value an array when it is not one, then appends v.
  void push_back(Json v);

  /// Parses JSON text; on failure the output is untouched and *error (when given) holds "line N: message".
  static bool parse(const std::string& text, Json& out, std::string* error);
  /// Parses as parse() does (same checks, same messages), except that when the top-level value is an object and
  /// the last occurrence of its member `key` is an array, that array's elements are checked but not built: the
  /// member holds an empty array and `listed` the elements' texts, to be built one at a time. A document with a
  /// long list then never stands in memory whole. On failure neither output is touched.
  static bool parse_listing(const std::string& text, std::string_view key, Json& out, JsonListedArray& listed,
                            std::string* error);
  /// Writes the value as JSON text ending in a line feed; indent 0 or less gives the compact form.
  [[nodiscard]] std::string dump(int indent) const;

  /// Appends the value's text at a nesting depth (used by dump).
  void write_value(std::string& out, int indent, int depth) const;

  /// The shared null value, the shared empty text and the shared empty member map.
  static const Json& shared_null();
  static const std::string& shared_empty_text();
  static const Members& shared_empty_members();

 private:
  void reset_scalars();
};

/// An object's members: one array of (key, value) pairs sorted by key bytes, each key once. A parsed object's
/// members take one allocation instead of one per member, and lookups and freeing walk contiguous memory.
class JsonMembers {
 public:
  using value_type = std::pair<std::string, Json>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  JsonMembers() = default;
  /// Takes pairs already sorted by key with no key twice.
  explicit JsonMembers(std::vector<value_type> sorted) : entries_(std::move(sorted)) {}

  [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const { return entries_.end(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  /// The member's value, else null.
  [[nodiscard]] const Json* find(std::string_view key) const {
    // Objects read from seeds hold a handful of members: a straight scan that compares lengths first beats a
    // binary search there (and, inlined with a literal key, compares a known number of bytes).
    if (entries_.size() <= kLinearSearchLimit) {
      for (const value_type& entry : entries_) {
        const std::string& k = entry.first;
        if (k.size() == key.size() && (key.empty() || std::memcmp(k.data(), key.data(), key.size()) == 0)) {
          return &entry.second;
        }
      }
      return nullptr;
    }
    return find_by_halves(key);
  }
  /// Whether the member is there (0 or 1).
  [[nodiscard]] std::size_t count(std::string_view key) const { return find(key) != nullptr ? 1 : 0; }
  /// Sets the member, replacing an earlier value; keeps the key order.
  void insert_or_assign(std::string key, Json value);
  /// The member's value, added as null when missing.
  Json& operator[](std::string_view key);
  /// Removes the member; the number removed (0 or 1).
  std::size_t erase(std::string_view key);

 private:
  static constexpr std::size_t kLinearSearchLimit = 8;

  [[nodiscard]] const Json* find_by_halves(std::string_view key) const;
  // The first entry whose key is not below key.
  [[nodiscard]] std::vector<value_type>::iterator lower_bound(std::string_view key);

  std::vector<value_type> entries_;
};

inline const Json* Json::find(std::string_view key) const {
  return kind == Kind::object && member_map ? member_map->find(key) : nullptr;
}

inline bool Json::contains(const char* key) const { return find(key) != nullptr; }

inline const Json& Json::get(const char* key) const {
  const Json* value = find(key);
  return value != nullptr ? *value : shared_null();
}

/// The elements of an array that Json::parse_listing checked but did not build: their texts, which point into the
/// parsed text (it must outlive them).
struct JsonListedArray {
  bool listed = false;                     // the member's last value was an array
  std::vector<std::string_view> elements;  // the text of each element, in order

  [[nodiscard]] std::size_t size() const { return elements.size(); }
  /// Builds element i into out (null when i is past the end). The reader's buffers are kept for the next element,
  /// so one list is built from one thread at a time.
  void build(std::size_t i, Json& out);

 private:
  std::shared_ptr<JsonReadBuffers> buffers_;
};

/// Reads a whole text by the C library's strtoll rule with base 0 (leading spaces, a sign, "0x" hexadecimal,
/// leading-0 octal), clamping beyond the 64-bit range; false when the text is not consumed in full.
bool parse_c_integer(std::string_view text, std::int64_t& out);

}  // namespace kv::game::ap
