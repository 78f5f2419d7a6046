// The field state's developer variables: the dump schedule and its files, the poke and script-global lists,
// and the leader trace interval.
#include "game/field/core/field_state_env.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "runtime/base/file_write.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::game::field {
namespace {

// Sizes of the raw blocks of a state dump, in file order: block 9, 2, 3, 4 and 6.
struct DumpBlock {
  std::int32_t id;
  std::size_t size;
};
constexpr DumpBlock kDumpBlocks[] = {
    {kHandoffFieldState, kFieldStateBlockSize},       {kHandoffGameHeader, GameHeaderBlock::kSize},
    {kHandoffMemberStatus, MemberStatusBlock::kSize}, {kHandoffMemberStats, MemberStatsBlock::kSize},
    {kHandoffInventory, InventoryBlock::kSize},
};

// The most bytes one poke entry writes: the value is a 32-bit word.
constexpr long kPokeMaxBytes = 4;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// A number read as the C library's strtol reads it (leading blanks, a sign, base 0 or 16 with its "0x"
// prefix), without the locale. `used` is the count of characters taken, 0 when no digit was found; a value
// out of range saturates as strtol does.
long parse_c_long(std::string_view text, int base, std::size_t& used) {
  used = 0;
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const bool hex_prefix = i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                          i + 2 < text.size() && digit_value(text[i + 2]) < 16;
  if (base == 0) base = hex_prefix ? 16 : (i < text.size() && text[i] == '0') ? 8 : 10;
  if (base == 16 && hex_prefix) i += 2;
  const std::size_t first_digit = i;
  constexpr unsigned long kLimit = static_cast<unsigned long>(std::numeric_limits<long>::max()) + 1;
  unsigned long value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const int d = digit_value(text[i]);
    if (d >= base) break;
    if (value > (kLimit - static_cast<unsigned long>(d)) / static_cast<unsigned long>(base)) overflow = true;
    if (!overflow) value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
  }
  if (i == first_digit) return 0;
  used = i;
  if (overflow || value >= kLimit) {
    return negative ? std::numeric_limits<long>::min() : std::numeric_limits<long>::max();
  }
  const long magnitude = static_cast<long>(value);
  return negative ? -magnitude : magnitude;
}

// The low 32 bits of a parsed value, as the console's word stores keep them.
std::uint32_t low_word(long value) { return static_cast<std::uint32_t>(static_cast<unsigned long>(value)); }

// One "%2[a-z]" field: one or two lower-case letters.
std::size_t region_letters(std::string_view text) {
  std::size_t n = 0;
  while (n < 2 && n < text.size() && text[n] >= 'a' && text[n] <= 'z') ++n;
  return n;
}

}  // namespace

// ---- KV_STATE_DUMP ----

std::vector<StateDumpEntry> parse_state_dump(std::string_view text) {
  std::vector<StateDumpEntry> entries;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t i = pos;
    std::uint64_t vblank = 0;
    bool overflow = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text[i] - '0');
      if (vblank > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) vblank = vblank * 10 + digit;
      ++i;
    }
    if (i == pos || i >= text.size() || text[i] != ':') break;
    if (overflow) vblank = std::numeric_limits<std::uint64_t>::max();
    const std::size_t path_start = i + 1;
    std::size_t path_end = text.find(',', path_start);
    if (path_end == std::string_view::npos) path_end = text.size();
    entries.push_back({vblank, std::string(text.substr(path_start, path_end - path_start))});
    if (path_end >= text.size()) break;
    pos = path_end + 1;
  }
  return entries;
}

std::vector<std::string> state_dump_due(StateDumpSchedule& schedule, std::uint64_t vblank) {
  std::vector<std::string> fired;
  for (std::size_t i = schedule.next; i < schedule.entries.size(); ++i) {
    if (vblank < schedule.entries[i].vblank) continue;
    fired.push_back(schedule.entries[i].path);
    schedule.next = i + 1;
  }
  return fired;
}

bool write_state_dump(const std::string& path, const HandoffStore& store) {
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // A developer dump, not a file the player owns: written in place.
  std::unique_ptr<std::FILE, FileCloser> file(runtime::open_file(runtime::utf8_to_path(path), "wb"));
  if (!file) return false;
  if (store.find(kHandoffFieldState) == nullptr) return true;
  for (const DumpBlock& block : kDumpBlocks) {
    const void* bytes = store.find(block.id);
    if (bytes != nullptr) {
      std::fwrite(bytes, 1, block.size, file.get());
    } else {
      // A missing block is written as zeros so every block stays at its fixed place in the file.
      const std::vector<std::uint8_t> zeros(block.size, 0);
      std::fwrite(zeros.data(), 1, zeros.size(), file.get());
    }
  }
  return true;
}

// ---- KV_STATE_POKE ----

int apply_state_poke(std::string_view text, BlockView script_globals, BlockView leader_record, BlockView flag_bits) {
  int applied = 0;
  std::size_t pos = 0;
  for (;;) {
    std::string_view rest = text.substr(pos);
    // "%2[a-z]:%i:%u:%n"
    const std::size_t letters = region_letters(rest);
    if (letters == 0 || letters >= rest.size() || rest[letters] != ':') break;
    const std::string_view region_name = rest.substr(0, letters);
    std::size_t i = letters + 1;
    std::size_t used = 0;
    const long offset = parse_c_long(rest.substr(i), 0, used);
    if (used == 0) break;
    i += used;
    if (i >= rest.size() || rest[i] != ':') break;
    ++i;
    const long count = parse_c_long(rest.substr(i), 10, used);
    if (used == 0) break;
    i += used;
    if (offset < 0) break;
    // "%u" stops the scan at a missing ":" after the count, but the three items were read: the entry still
    // applies, with its value read from there.
    if (i < rest.size() && rest[i] == ':') ++i;
    bool merge = false;
    if (i < rest.size() && rest[i] == '|') {
      merge = true;
      ++i;
    }
    const long value = parse_c_long(rest.substr(i), 0, used);
    i += used;

    const BlockView region = region_name == "gs" ? leader_record : region_name == "sf" ? flag_bits : script_globals;
    // A count read as unsigned: a negative one is a huge count.
    if (count == 0) {
      // Nothing to write.
    } else if (count < 0 || count > kPokeMaxBytes) {
      runtime::warn_once("state-poke-count", "KV_STATE_POKE: byte counts above 4 are skipped");
    } else if (!region.fits(static_cast<std::size_t>(offset), static_cast<std::size_t>(count))) {
      runtime::warn_once("state-poke-range", "KV_STATE_POKE: an entry past the end of its region was skipped");
    } else {
      const auto word = low_word(value);
      for (long b = 0; b < count; ++b) {
        const auto at = static_cast<std::size_t>(offset + b);
        const auto byte = static_cast<std::uint8_t>(word >> (8 * b));
        region.set_u8(at, merge ? static_cast<std::uint8_t>(region.u8(at) | byte) : byte);
      }
      ++applied;
    }
    if (i >= rest.size() || rest[i] != ',') break;
    pos += i + 1;
  }
  return applied;
}

// ---- KV_SCRIPT_GLOBALS ----

void apply_script_globals(std::string_view text, BlockView script_globals) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::string_view rest = text.substr(pos);
    std::size_t used = 0;
    const long offset = parse_c_long(rest, 16, used);
    if (used == 0 || used >= rest.size() || rest[used] != '=') break;
    std::size_t i = used + 1;
    const long value = parse_c_long(rest.substr(i), 0, used);
    i += used;
    // A 32-bit word must lie wholly inside the script globals; a negative offset is skipped as well.
    if (offset < 0 || !script_globals.fits(static_cast<std::size_t>(offset), 4)) {
      runtime::warn_once("script-globals-range", "KV_SCRIPT_GLOBALS: an offset outside the script globals was skipped");
    } else {
      script_globals.set_u32(static_cast<std::size_t>(offset), low_word(value));
    }
    // Each entry is followed by one separator character of any kind.
    if (i >= rest.size()) break;
    pos += i + 1;
  }
}

// ---- KV_TRACE_LEADER ----

std::uint64_t parse_trace_interval(const char* value) {
  if (value == nullptr) return 0;
  std::size_t used = 0;
  const long n = parse_c_long(value, 10, used);
  return n > 0 ? static_cast<std::uint64_t>(n) : 1;
}

}  // namespace kv::game::field
