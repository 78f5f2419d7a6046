// The camp menu's developer aids: block dumps around a menu, the KV_MENU_POKE pokes and the KV_MENU_RNG preset.
#include "game/menu/camp/camp_dump.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "game/field/core/field_context.h"
#include "game/menu/camp/camp_menu.h"
#include "game/menu/camp/event_timer.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/rng.h"

namespace kv::game::menu {
namespace {

namespace field = kv::game::field;

// Section sizes of the dump (the console records as the save block stores them).
constexpr std::size_t kConfigBytes = 672;
constexpr std::size_t kInventoryBytes = 3112;
constexpr std::size_t kPartyBytes = 768;
constexpr std::size_t kRecordsBytes = 1664;
constexpr std::size_t kGameStateBytes = 672;
constexpr std::size_t kFieldFlagsBytes = 160;

// Writes the bytes to the path, replacing the file; a file that cannot be opened is skipped silently.
void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(runtime::utf8_to_path(path), std::ios::binary | std::ios::trunc);
  if (!out) return;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A section is written only when its block is bound and holds the whole section.
void write_section(const std::string& prefix, const char* name, const field::BlockView& view, std::size_t size) {
  if (!view.valid() || view.size() < size) return;
  write_bytes(prefix + "_" + name + ".bin", view.bytes.first(size));
}

}  // namespace

void camp_menu_dump(const char* variable) {
  const std::optional<std::string> prefix = runtime::getenv_utf8(variable);
  if (!prefix || prefix->empty()) return;
  const field::FieldContext& c = field::field_context();
  write_section(*prefix, "config", c.header_block, kConfigBytes);
  write_section(*prefix, "inventory", c.inventory_block, kInventoryBytes);
  write_section(*prefix, "party", c.member_status, kPartyBytes);
  write_section(*prefix, "records", c.member_stats, kRecordsBytes);
  write_section(*prefix, "game_state", c.leader, kGameStateBytes);
  write_section(*prefix, "field_flags", c.script_globals, kFieldFlagsBytes);
  // The generator file: word 0 the index, words 1-56 the table (little-endian, the host order here).
  std::string error;
  (void)runtime::rng_write_state_file(runtime::utf8_to_path(*prefix + "_rng.bin"), runtime::rng_save(), error);
}

std::int64_t camp_parse_c_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // As strtol: the digits that parse count, a text without digits or out of range counts as 0.
  if (error != std::errc() || end == text.data()) return 0;
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
  const auto v = static_cast<std::int64_t>(value);
  return negative ? -v : v;
}

void camp_menu_apply_pokes(std::string_view list) {
  const field::FieldContext& c = field::field_context();
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.starts_with("flag=")) {
      const std::int64_t n = camp_parse_c_number(entry.substr(5));
      if (n >= 0 && n <= kCampPokeFlagLast) {
        const auto byte = static_cast<std::size_t>(n / 8);
        c.flag_bits.set_u8(byte, c.flag_bits.u8(byte) | (1u << (n % 8)));
      }
    } else if (entry.starts_with("var=")) {
      const std::string_view rest = entry.substr(4);
      const std::size_t colon = rest.find(':');
      if (colon != std::string_view::npos) {
        const std::int64_t offset = camp_parse_c_number(rest.substr(0, colon));
        if (offset >= 0 && offset <= kCampPokeVarLast) {
          // The value is stored as the console's 32-bit word (wrapping like its strtol result).
          const auto value =
              static_cast<std::uint32_t>(static_cast<std::uint64_t>(camp_parse_c_number(rest.substr(colon + 1))));
          c.script_globals.set_u32(static_cast<std::size_t>(offset), value);
        }
      }
    } else if (entry.starts_with("clock=")) {
      set_event_timer_start(static_cast<int>(static_cast<std::int32_t>(
          static_cast<std::uint32_t>(static_cast<std::uint64_t>(camp_parse_c_number(entry.substr(6)))))));
    }
    const std::string text(entry);
    runtime::log_printf("[menu] poke %s\n", text.c_str());
  }
}

void camp_menu_poke() {
  CampMenuRequest& request = camp_menu_request();
  if (request.poked != 0) return;
  const std::optional<std::string> list = runtime::getenv_utf8("KV_MENU_POKE");
  if (!list) return;
  request.poked = 1;
  camp_menu_apply_pokes(*list);
}

void camp_menu_rng_preset() {
  const std::optional<std::string> path = runtime::getenv_utf8("KV_MENU_RNG");
  if (!path || path->empty()) return;
  runtime::RngSnapshot snapshot;
  std::string error;
  // Only a file with all 57 words is taken (bytes after them are ignored); anything else leaves the generator
  // as it is.
  if (!runtime::rng_read_state_file(runtime::utf8_to_path(*path), snapshot, error)) return;
  runtime::rng_restore(snapshot);
}

}  // namespace kv::game::menu
