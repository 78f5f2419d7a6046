// The save sidecar document: the progress record as JSON, its reader with range checks, the bench's hex form,
// and the fresh progress put in place at New Game, a seed's application and a load without a sidecar.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "game/ap/json.h"
#include "game/ap/logic/ap_state.h"

namespace kv::game::ap::logic {

/// The one format name a sidecar document carries.
inline constexpr const char* kSidecarFormat = "apav2-save";

/// Puts a fresh progress record for the applied seed in place and empties the checked set, the give queue and
/// the DeathLink, goal, starting and hero-slot flags.
void ap_reset_progress();

// ---- The bench: four 304-byte party records ----

/// The bench as a JSON array of {"place": 8-11, "bytes": 608 hex digits}, one per place holding a member 1-12.
Json hex_blob(std::span<const std::uint8_t> bench);
/// Reads a "bench" value into a 1,216-byte bench; null gives an all-zero bench. The output changes only on
/// success; on failure *error (when given) holds the reason.
bool read_bench(const Json& value, std::vector<std::uint8_t>& bench, std::string* error);
/// True when no place of the bench holds a member 1-12.
bool bench_is_empty(std::span<const std::uint8_t> bench);
/// The first place 0-3 holding this member (1-12), else -1.
int bench_place_of(std::span<const std::uint8_t> bench, int member);
/// Zeroes place 0-3 of the bench; nothing for another place.
void clear_bench_place(std::span<std::uint8_t> bench, int place);

// ---- The document ----

/// The sidecar document of a progress record (never fails).
Json build_sidecar(const SidecarState& state);
/// Reads a sidecar document into `out`; false with the first problem in *error, `out` then untouched.
/// Numbers that the seed cannot give (member, key, skill and move numbers, counts) are dropped with one "[ap] "
/// line each; a received index or an ambush count out of range is read as 0.
bool read_sidecar(const Json& doc, SidecarState& out, std::string* error);
/// The list member `key` of an object as integers (element default 0); missing gives an empty list.
void read_int_list(const Json& doc, const std::string& key, std::vector<std::int64_t>& out);
/// A list of integers as a JSON array.
Json int_list_to_json(std::span<const std::int32_t> list);
Json int_list_to_json(std::span<const std::int64_t> list);
/// The waiting gifts as the document's "pending" array, in order.
Json pending_to_json(std::span<const PendingGift> pending);
Json pending_to_json(const std::deque<PendingGift>& pending);

}  // namespace kv::game::ap::logic
