// The developer variables of the field state: KV_STATE_DUMP (raw blocks at chosen vblanks), KV_STATE_POKE
// (writes into the field state at entry), KV_TRACE_LEADER (the leader's line) and KV_SCRIPT_GLOBALS (script
// globals of a new game started on a given map). Each parser takes the text, so tests need no environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/field/core/field_context.h"

namespace kv::game::field {

/// One KV_STATE_DUMP entry: the vblank at which it fires and the file it writes.
struct StateDumpEntry {
  std::uint64_t vblank = 0;
  std::string path;
};
/// The entries of a KV_STATE_DUMP text, up to the first that is malformed.
std::vector<StateDumpEntry> parse_state_dump(std::string_view text);

/// The dump schedule: the entries still to fire.
struct StateDumpSchedule {
  std::vector<StateDumpEntry> entries;
  std::size_t next = 0;  // entries before this one have fired or been retired
};
/// The entries that fire at `vblank`, in list order: each entry still in the schedule whose vblank has come
/// fires, and firing retires it and every earlier one.
std::vector<std::string> state_dump_due(StateDumpSchedule& schedule, std::uint64_t vblank);
/// Writes blocks 9, 2, 3, 4 and 6 of the handoff store (only when block 9 exists) raw to `path`; false when it
/// cannot be opened.
bool write_state_dump(const std::string& path, const HandoffStore& store);

/// Applies a KV_STATE_POKE text to the three regions; an entry whose bytes would pass its region's end is
/// skipped (one-time report). Returns the number of entries applied.
int apply_state_poke(std::string_view text, BlockView script_globals, BlockView leader_record, BlockView flag_bits);

/// Applies a KV_SCRIPT_GLOBALS text to the script globals; entries outside them are skipped.
void apply_script_globals(std::string_view text, BlockView script_globals);

/// The KV_TRACE_LEADER interval: 0 for unset, else the number (1 for a non-positive or non-numeric value).
std::uint64_t parse_trace_interval(const char* value);

}  // namespace kv::game::field
