// The patch appliers: where patch lines change the game's data as it is loaded, each line only on a match.
#include "mods/appliers.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "disc/code_module.h"
#include "mods/mods_log.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"

namespace kv::mods {
namespace {

// Script offsets count from this byte of a loaded script block.
constexpr std::size_t kScriptBlockHeader = 28;

// The holder is created empty on first use and handed out by reference, so
// set_script_offset_mapper can replace what later apply_script_patches calls read.
std::function<std::int64_t(std::int32_t, std::int64_t)>& offset_mapper() {
  static std::function<std::int64_t(std::int32_t, std::int64_t)> mapper;
  return mapper;
}

// Reports once per key; locations and file names come from the mods folder, so control bytes are blanked.
void warn_mods_once(const std::string& key, const std::string& message) {
  kv::runtime::warn_once(key, log_safe(message));
}

// Skips, refusals and mismatches of a line share this key, so a line gives at most one problem
// report per run. log_patch_applied uses a different prefix, so an earlier problem does not
// silence a later success.
std::string problem_key(const LoadedPatch& p) { return "mods:" + p.location; }

// Little-endian read: bytes 34 12 with width 2 give 0x1234. The width must not exceed 4, or the
// shift would leave the 32-bit value.
std::uint32_t read_field(const std::uint8_t* data, std::uint32_t width) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < width; ++i) v |= std::uint32_t{data[i]} << (8 * i);
  return v;
}

// Stores the low bytes first and drops bits above the width: 0x1234 with width 1 stores 0x34.
void write_field(std::uint8_t* data, std::uint32_t width, std::uint32_t value) {
  for (std::uint32_t i = 0; i < width; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string field_description(const LoadedPatch& p) {
  return kv::runtime::format_text("%s %d +%#x", patch_kind_name(p.kind), p.target, p.where);
}

}  // namespace

// The mapper gets offsets counted from the start of the script, without the 28-byte block header,
// which apply_script_patches adds to the result.
void set_script_offset_mapper(std::function<std::int64_t(std::int32_t, std::int64_t)> mapper) {
  offset_mapper() = std::move(mapper);
}

// An entry that is both overridden and a duplicate is reported as overridden only. Callers must
// leave the data alone when this returns true.
bool report_patch_skipped(const LoadedPatch& p) {
  if (!p.overridden_by.empty()) {
    warn_mods_once(problem_key(p), "[mods] " + p.location + ": overridden by " + p.overridden_by +
                                       " (later in the load order); not applied");
    return true;
  }
  if (!p.duplicate_of.empty()) {
    warn_mods_once(problem_key(p),
                   "[mods] " + p.location + ": the same change as " + p.duplicate_of + "; nothing to do");
    return true;
  }
  return false;
}

void log_patch_applied(const LoadedPatch& p, const std::string& description) {
  warn_mods_once("mods+" + p.location, kv::runtime::format_text("[mods] %s: %s %#x -> %#x", p.location.c_str(),
                                                                description.c_str(), p.old, p.new_value));
}

void report_old_value_mismatch(const LoadedPatch& p, const std::string& description, std::uint32_t found) {
  std::string text = kv::runtime::format_text("[mods] %s: %s holds %#x, not %#x", p.location.c_str(),
                                              description.c_str(), found, p.old);
  // Name the latest earlier line that wrote the value found, when one explains it.
  const auto& table = loaded_mods();
  // Passing the entry's own index limits the search to lines before it; -1 stands for no
  // explanation, as for an entry without a place.
  const std::int32_t explaining = p.place ? latest_place_writer(*p.place, found, p.index, true) : -1;
  if (explaining >= 0 && static_cast<std::size_t>(explaining) < table.size()) {
    text += ": set by " + table[static_cast<std::size_t>(explaining)].location + " earlier in the load order";
  }
  text += "; skipped";
  warn_mods_once(problem_key(p), text);
}

std::int32_t apply_script_patches(std::int32_t map, std::vector<std::uint8_t>& block) {
  std::int32_t count = 0;
  for (const LoadedPatch& p : loaded_mods()) {
    if (p.kind != kPatchScript || p.target != map) continue;
    if (report_patch_skipped(p)) continue;
    // The byte offset is computed in 64 bits: a large word number must be refused, never wrap onto another word.
    std::int64_t offset = std::int64_t{p.where} * 4;
    // A mapper sees every offset. Without one, an offset above 32 bits skips the release map,
    // since the cast would wrap it: word 0x40000000 gives 0x100000000, which would become 0. It
    // stays large and fails the size test below.
    if (offset_mapper()) {
      offset = offset_mapper()(map, offset);
    } else if (offset <= std::int64_t{UINT32_MAX}) {
      offset = kv::disc::module_offset_to_release(map, static_cast<std::uint32_t>(offset));
    }
    // This must come before the unsigned cast: -1 plus the header of 28 would wrap to 27 and could
    // pass the size test.
    if (offset < 0) {
      warn_mods_once(problem_key(p), "[mods] " + p.location + ": map " + std::to_string(map) +
                                         "'s script has no such word in this release; skipped");
      continue;
    }
    const std::uint64_t at = kScriptBlockHeader + static_cast<std::uint64_t>(offset);
    // Word 10, if mapped to itself, is at 28 + 40 = 68, so the block needs at least 72 bytes.
    if (block.size() < at + 4) {
      warn_mods_once(problem_key(p), "[mods] " + p.location + ": word past the end of map " + std::to_string(map) +
                                         "'s script; skipped");
      continue;
    }
    const std::uint32_t word = *kv::runtime::load_u32le(block, static_cast<std::size_t>(at));
    const std::string description = "map " + std::to_string(map) + " word " + std::to_string(p.where);
    // The block is changed in place, so a line can expect the value that an earlier line wrote.
    if (word != p.old) {
      report_old_value_mismatch(p, description, word);
      continue;
    }
    kv::runtime::store_u32le(block, static_cast<std::size_t>(at), p.new_value);
    // The seed's own lines apply silently.
    if (p.source >= 0) log_patch_applied(p, description);
    // Lines that apply silently are counted too.
    ++count;
  }
  if (count > 0) {
    const std::string line = kv::runtime::format_text("mods: %d script word(s) patched on map %d", count, map);
    kv::runtime::trace(line.c_str());
  }
  return count;
}

std::int32_t apply_item_patches(std::uint8_t* records, std::size_t size) {
  std::int32_t count = 0;
  const auto& table = loaded_mods();
  for (const LoadedPatch& p : table) {
    if (p.kind != kPatchItem) continue;
    if (report_patch_skipped(p)) continue;
    const std::string description = field_description(p);
    // Tested after the skip report, so overridden and duplicate lines are reported even without a
    // block.
    if (records == nullptr) continue;
    // An item the block does not hold is left alone without a word.
    const std::uint64_t at =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.target)) - 1) * kItemRecordSize + p.where;
    // Item 3 at field offset 4 is at 2 x 48 + 4 = 100, so a 2-byte field needs 102 bytes. For a
    // target below 1 the computed position is meaningless and must not be used.
    if (p.target < 1 || size < at + p.width) continue;
    std::uint8_t* field = records + at;
    const std::uint32_t current = read_field(field, p.width);
    if (current == p.old) {
      write_field(field, p.width, p.new_value);
      log_patch_applied(p, description);
      ++count;
      continue;
    }
    // Already applied to this block, by this line or by a later one at the same place.
    if (current == p.new_value) continue;
    const std::int32_t latest_writer =
        p.place ? latest_place_writer(*p.place, current, std::numeric_limits<std::int32_t>::max(), false) : -1;
    if (latest_writer > p.index) continue;
    report_old_value_mismatch(p, description, current);
  }
  return count;
}

std::vector<std::uint8_t> apply_shop_patches(std::int32_t shop, const std::uint16_t* items) {
  std::vector<std::uint16_t> work;
  // A shop list is at most 256 entries; the bound keeps a list without its terminator from running on.
  if (items != nullptr) {
    for (std::size_t i = 0; i < 256 && items[i] != 0; ++i) work.push_back(items[i]);
  }
  const std::size_t given = work.size();
  // Removals are only marked until the output is built, so entry numbers in later lines keep their
  // meaning.
  std::vector<bool> removed(given, false);
  bool any_applied = false;
  for (const LoadedPatch& p : loaded_mods()) {
    if (p.kind != kPatchShop || p.target != shop) continue;
    if (report_patch_skipped(p)) continue;
    const std::string description = field_description(p);
    const std::size_t e = p.where;
    bool applied = false;
    // The position just past the given list stands for its terminator, so a line there must expect
    // 0. It stays fixed while entries are added, so several lines can append, in table order.
    if (e == given) {
      if (p.old == 0) {
        work.push_back(static_cast<std::uint16_t>(p.new_value));
        applied = true;
      } else {
        report_old_value_mismatch(p, description, 0);
      }
    } else if (e < given) {
      if (work[e] != p.old) {
        report_old_value_mismatch(p, description, work[e]);
      } else {
        if (p.new_value != 0) {
          work[e] = static_cast<std::uint16_t>(p.new_value);
        } else {
          removed[e] = true;
        }
        applied = true;
      }
    } else {
      report_old_value_mismatch(p, description, 0);
    }
    if (applied) {
      log_patch_applied(p, description);
      any_applied = true;
    }
  }
  std::vector<std::uint8_t> out;
  out.reserve((work.size() + 1) * 2);
  for (std::size_t i = 0; i < work.size(); ++i) {
    // Appended entries have no removal flag, hence the index test first. With stock 5, 7, 9,
    // removing entry 1 and appending 12 at entry 3 gives 5, 9, 12, 0.
    if (i < given && removed[i]) continue;
    out.push_back(static_cast<std::uint8_t>(work[i]));
    out.push_back(static_cast<std::uint8_t>(work[i] >> 8));
  }
  // The terminator is written even for a null or empty list, so the result is never empty.
  out.push_back(0);
  out.push_back(0);
  if (any_applied) {
    const std::string line = "mods: shop " + std::to_string(shop) + " stock patched";
    kv::runtime::trace(line.c_str());
  }
  return out;
}

// All calls share one static buffer. A non-null record must have kEnemyRecordSize readable bytes;
// it is copied, never written.
const std::uint8_t* apply_enemy_patches(std::uint16_t enemy, const std::uint8_t* record) {
  static std::array<std::uint8_t, kEnemyRecordSize> copy{};
  bool named = false;
  for (const LoadedPatch& p : loaded_mods()) {
    if (p.kind != kPatchEnemy || p.target != enemy) continue;
    // The buffer is refilled once per call, at the first line naming the enemy, so patches from
    // earlier calls do not build up. A null record starts from zeros.
    if (!named) {
      if (record != nullptr) {
        std::memcpy(copy.data(), record, copy.size());
      } else {
        copy.fill(0);
      }
      named = true;
    }
    if (report_patch_skipped(p)) continue;
    const std::string description = field_description(p);
    // Parsed enemy fields always lie inside the 92-byte record.
    const std::uint32_t current = read_field(copy.data() + p.where, p.width);
    if (current == p.old) {
      write_field(copy.data() + p.where, p.width, p.new_value);
      log_patch_applied(p, description);
    } else {
      report_old_value_mismatch(p, description, current);
    }
  }
  // The copy is returned even when every line naming the enemy was skipped or mismatched, so a
  // changed pointer does not mean changed data.
  return named ? copy.data() : record;
}

}  // namespace kv::mods
