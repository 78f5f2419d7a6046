// Developer injections of enemy spells, action odds and casts at given battle frames.
#pragma once

#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kv::game::battle {

/// Reads the fields of an entry as the C library's scanf family does for "%d", "%i", "%u" and "%c", without the
/// C locale: each read stops the scan at the first field that does not match, and `fields` counts the fields
/// read so far.
class EntryScanner {
 public:
  explicit EntryScanner(std::string_view text) : text_(text) {}

  /// A "%d" (auto_base false) or "%i" (auto_base true) field, its low 32 bits; "%u" reads like "%d".
  bool number(std::int32_t& out, bool auto_base) {
    if (failed_) return false;
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    std::size_t at = pos_;
    bool negative = false;
    if (at < text_.size() && (text_[at] == '-' || text_[at] == '+')) {
      negative = text_[at] == '-';
      ++at;
    }
    int base = 10;
    if (auto_base && at < text_.size() && text_[at] == '0') {
      if (at + 2 < text_.size() && (text_[at + 1] == 'x' || text_[at + 1] == 'X') &&
          std::isxdigit(static_cast<unsigned char>(text_[at + 2])) != 0) {
        base = 16;
        at += 2;
      } else {
        base = 8;
      }
    }
    std::uint64_t magnitude = 0;
    const char* first = text_.data() + at;
    const char* last = text_.data() + text_.size();
    const auto [end, ec] = std::from_chars(first, last, magnitude, base);
    if (end == first) return fail();
    if (ec == std::errc::result_out_of_range) magnitude = ~std::uint64_t{0};
    const std::uint64_t value = negative ? 0 - magnitude : magnitude;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    pos_ = static_cast<std::size_t>(end - text_.data());
    ++fields_;
    return true;
  }

  /// A "%c" field: the next character as it stands.
  bool character(char& out) {
    if (failed_ || pos_ >= text_.size()) return fail();
    out = text_[pos_++];
    ++fields_;
    return true;
  }

  /// A literal character of the format.
  bool literal(char c) {
    if (failed_ || pos_ >= text_.size() || text_[pos_] != c) return fail();
    ++pos_;
    return true;
  }

  [[nodiscard]] int fields() const { return fields_; }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int fields_ = 0;
  bool failed_ = false;
};

/// The non-empty pieces of the text between ";" (none for null): the entries of a test variable.
std::vector<std::string> split_entries(const char* value);

/// One entry of KV_BATTLE_CAST: at `frame` party member `member` casts `spell` at target `target_side`
/// ('p' party, else enemy) `target_index`.
struct ForcedCast {
  std::int32_t frame = 0;
  std::uint32_t member = 0;
  std::uint32_t spell = 0;
  std::uint32_t target_index = 0;
  char target_side = 'e';
  std::uint8_t done = 0;
};

/// Once per battle-loop pass before the player's control: applies the due entries of KV_BATTLE_ENEMY_SPELLS,
/// KV_BATTLE_ENEMY_ODDS and KV_BATTLE_CAST (read once per run); nothing without them.
void battle_spell_test_hooks();

/// The first spell of the last applied enemy spell entry (-1 at start).
std::int32_t& injected_enemy_spell();
/// The battle frame count when the last enemy spell entry was applied (-100000 at start).
std::int32_t& injection_frame();
/// The spell of the last enemy cast (-1 at start and after an entry is applied); the enemy casts store it.
std::int32_t& last_enemy_spell();

/// Forgets the variables read and every position, done flag and injection value (tests; a run reads them once).
void spell_test_hooks_reset();

}  // namespace kv::game::battle
