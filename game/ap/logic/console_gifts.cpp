/*
 * Turns text typed at the debug console into a seed item and queues it as a gift, and marks a
 * location checked while queuing the item found there. The typed text goes through a fixed chain
 * of readings, from the seed's own definitions down to traps, and the first one that matches
 * decides. Nothing is queued until the whole text has resolved, so a bad spec only yields an
 * error. Both entry points need an active seed and refuse without one.
 */
#include "game/ap/logic/console_gifts.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/give_queue.h"
#include "game/ap/seed.h"

namespace kv::game::ap::logic {

namespace {

// Ids from 1024 up are left out because checks.cpp takes 1024-9999 as placeholder values.
constexpr std::int64_t kGameItemLast = 1023;
constexpr std::int64_t kKeyLast = 255;
constexpr std::int32_t kDrenLossDefault = 10;

bool is_digit_in_base(char c, int base) {
  // The cast matters: the C character functions are undefined for a negative char, which a
  // non-ASCII byte can be.
  if (base == 16) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  if (base == 8) return c >= '0' && c <= '7';
  return c >= '0' && c <= '9';
}

// Call only after `is_digit_in_base` has accepted the character; any other character gives a
// meaningless number. Both cases work: 'C' and 'c' give 12.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// The whole text as one integer in the C library's base-0 syntax (an optional sign, then decimal, "0x"
// hexadecimal or leading-0 octal); nothing for any other text or a value beyond 64 bits.
std::optional<std::int64_t> whole_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // Needs a digit after the prefix: a bare "0x" falls to the octal branch and fails on the 'x'.
  // "0x10" reads as 16, "010" as 8, and a lone "0" stays decimal.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit_in_base(c, base)) return std::nullopt;
    const std::uint64_t next = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit_value(c));
    // The division catches a product that wrapped around 64 bits. Holding the magnitude to
    // INT64_MAX also keeps the negation below from overflowing.
    if (next > static_cast<std::uint64_t>(INT64_MAX) || next / static_cast<std::uint64_t>(base) < value) {
      return std::nullopt;
    }
    value = next;
  }
  const auto magnitude = static_cast<std::int64_t>(value);
  return negative ? -magnitude : magnitude;
}

// The text's leading decimal number with an optional sign (0 when there is none), held to +-1,000,000 so that a
// long run of digits cannot overflow; every caller clamps to a far smaller range.
std::int64_t leading_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = std::min<std::int64_t>(value * 10 + (c - '0'), 1'000'000);
  }
  return negative ? -value : value;
}

// Step 4: "key:N".
std::optional<SeedItem> key_item(const Seed& seed, std::string_view text) {
  constexpr std::string_view kPrefix = "key:";
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view digits = text.substr(kPrefix.size());
  std::int64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') break;
    // Capping at 256 stops overflow while keeping too large numbers out of range: "key:300" goes
    // 3, 30, 256 and is refused below. "key:" and "key:-1" stay at 0 and are refused too.
    n = std::min<std::int64_t>(n * 10 + (c - '0'), kKeyLast + 1);
  }
  if (n < 1 || n > kKeyLast) return std::nullopt;
  // The seed's own definition is preferred since it carries its name; otherwise a bare key with
  // only the number is made.
  for (const auto& [id, item] : seed.items) {
    if (item.kind == "key" && item.key == n) return item;
  }
  SeedItem key;
  key.kind = "key";
  key.key = static_cast<std::int32_t>(n);
  return key;
}

// Step 5: "trap:KIND[:ARG]".
std::optional<SeedItem> trap_item(std::string_view text) {
  constexpr std::string_view kPrefix = "trap:";
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = text.substr(kPrefix.size());
  std::string_view kind = rest;
  // Unset means no second colon, which differs from an empty argument: "trap:dren_loss" takes the
  // default 10, "trap:dren_loss:" reads 0 and is raised to 1, and "trap:dren_loss:250" is held to
  // 100.
  std::optional<std::string_view> arg;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    kind = rest.substr(0, colon);
    arg = rest.substr(colon + 1);
  }
  SeedItem trap;
  trap.kind = "trap";
  trap.name = std::string(kind);
  trap.trap = std::string(kind);
  if (kind == "dren_loss") {
    trap.percent = arg ? static_cast<std::int32_t>(std::clamp<std::int64_t>(leading_decimal(*arg), 1, 100))
                       : kDrenLossDefault;
    return trap;
  }
  if (kind == "status") {
    const std::string ailment = arg ? std::string(*arg) : std::string("poison");
    if (ailment != "poison" && ailment != "paralysis" && ailment != "stone") return std::nullopt;
    trap.status = ailment;
    return trap;
  }
  if (kind == "ambush") return trap;
  return std::nullopt;
}

std::optional<SeedItem> item_of_text(const Seed& seed, const std::string& text) {
  // 1. The seed's own definitions, by name or Archipelago id, in ascending id order.
  for (const auto& [id, item] : seed.items) {
    // Ids compare as plain decimal text, so "12" finds the seed's id 12 first, while "0x0C" or
    // "+12" skips it and reaches game item 12 below.
    if (item.name == text || std::to_string(id) == text) return item;
  }
  // 2. A game item id.
  if (const auto n = whole_integer(text); n && *n >= 1 && *n <= kGameItemLast) {
    SeedItem item;
    item.kind = "item";
    item.game_id = static_cast<std::int32_t>(*n);
    item.count = 1;
    return item;
  }
  // 3. A party member.
  if (const int member = character_from_text(text); member >= 1 && member <= 12) {
    SeedItem item;
    item.kind = "character";
    item.character = member;
    item.name = text;
    return item;
  }
  if (auto key = key_item(seed, text)) return key;
  return trap_item(text);
}

}  // namespace

// `error` may be null and is written only on failure.
bool console_give_spec(const std::string& typed, const std::string& sender, std::string* error) {
  const Seed* seed = active_seed();
  if (seed == nullptr) {
    if (error != nullptr) *error = "no seed loaded";
    return false;
  }
  const std::optional<SeedItem> item = item_of_text(*seed, typed);
  if (!item) {
    if (error != nullptr) {
      *error = "unknown item '" + typed +
               "' (an AP item id or name of the seed, a game item id, a character, or trap:KIND)";
    }
    return false;
  }
  queue_gift(*item, sender);
  return true;
}

// Returns false for a location already checked, so its item cannot be queued twice; `send_check`
// alone would return true there.
bool check_location(std::int64_t id) {
  if (!ap_active() || location_checked(id)) return false;
  const SeedLocation* location = find_location(id);
  if (location == nullptr) return false;
  PendingGift gift;
  gift.item = location->item;
  gift.found = true;
  gift.location = id;
  const bool own = location->own;
  if (!send_check(id, true)) return false;
  // Only an own item is queued; for another player's, `send_check` has already done everything.
  if (own) give_queue_push(std::move(gift));
  return true;
}

}  // namespace kv::game::ap::logic
