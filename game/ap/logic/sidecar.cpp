// The save sidecar document: builder, reader with its range checks, the bench's hex form and fresh progress.
#include "game/ap/logic/sidecar.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "game/ap/seed.h"
#include "runtime/base/error_text.h"
#include "runtime/base/text_convert.h"

namespace kv::game::ap::logic {

namespace {

// Converts the progress record to a JSON document and back, and resets that record for a new run.
// Building writes the optional members only when they hold something, and reading turns their
// absence back into the matching empty value. Reading has several grades of strictness: a broken
// structure refuses the document, out-of-range list entries are dropped and reported, and a few
// single numbers fall back to 0. The bench helpers share one rule, that a place is taken only if
// its first word is 1-12. Reading fills a local record that replaces the caller's only at the very
// end.
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
// The server numbers received items with signed 32-bit indices.
constexpr std::int64_t kMaxReceivedIndex = 0x7fffffff;
// Numbers the seed reader allows for the things a sidecar records.
constexpr std::int64_t kMaxKey = 255;
constexpr std::int64_t kMaxSkill = 46;
constexpr std::int64_t kMaxMoveIndex = 31;

// Length of the shorter of the two forms accepted for "tournament_kaelor"; the other is a full
// party record of kPartyRecordBytes.
constexpr std::size_t kTournamentShortBytes = 0x60;

/// The low 32 bits of an integer, two's complement.
std::int32_t low32(std::int64_t v) {
  // Going through the unsigned types makes the cut a plain modulo 2^32, so 4294967291 comes out as
  // -5 and no value is refused.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

/// Whether the low 32 bits, read unsigned, are at most `highest` (a negative value counts as outside).
bool low32_at_most(std::int64_t v, std::uint32_t highest) {
  // Only the low half decides: -1 becomes 4294967295 and fails a limit of 7, while 4294967299
  // becomes 3 and passes. Callers therefore store such a value through low32, which keeps the same
  // half.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)) <= highest;
}

/// The first signed 16-bit little-endian word of a record.
std::int16_t first_word(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return 0;
  // Low byte first: 05 00 gives 5, and fb ff gives 0xfffb, which the signed cast below turns into
  // -5.
  const auto u = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  return static_cast<std::int16_t>(u);
}

/// The member 1-12 of a bench place, else 0.
int member_of_place(std::span<const std::uint8_t> bench, int place) {
  if (place < 0 || place > 3) return 0;
  const std::size_t at = static_cast<std::size_t>(place) * kPartyRecordBytes;
  // The whole record must lie inside the span, not just its first word. Callers such as hex_blob
  // rely on this: a nonzero result means they may take all kPartyRecordBytes of the place.
  if (bench.size() < at + kPartyRecordBytes) return 0;
  const int word = first_word(bench.subspan(at, 2));
  // A negative or larger word counts as an empty place, so a record starting with -5 is neither
  // found by bench_place_of nor written by hex_blob.
  return word >= 1 && word <= 12 ? word : 0;
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High half first, lower case: 0xa5 becomes "a5". Both decoders read the pairs in this order.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

/// Strict hex text: even length, every character a digit; false otherwise.
bool decode_hex_strict(const std::string& text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = runtime::hex_digit_value(text[i]);
    const int lo = runtime::hex_digit_value(text[i + 1]);
    // A negative digit value marks a character that is not hexadecimal. Returning here leaves
    // `out` as it was, because the bytes are still in the local vector.
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  out = std::move(bytes);
  return true;
}

/// The stash's lenient decoding: pairs from the start, a last unpaired character ignored, a character that is
/// not a hexadecimal digit read as 0.
std::vector<std::uint8_t> decode_hex_lenient(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = runtime::hex_digit_value(text[i]);
    const int lo = runtime::hex_digit_value(text[i + 1]);
    // "g5" gives 0x05 and "4g" gives 0x40. A bad digit thus changes a byte but never the length,
    // so the caller's size check still sees one byte per pair.
    bytes.push_back(static_cast<std::uint8_t>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo)));
  }
  return bytes;
}

using runtime::fail;

/// A member that is a number, or a string that is not empty.
bool number_or_text(const Json& v) {
  return v.kind == Json::Kind::number || (v.kind == Json::Kind::string && !v.as_string().empty());
}

/// Whether a bench place is taken.
bool bench_taken(const SidecarState& s) { return !bench_is_empty(s.bench); }

/// The range checks on the numbers of a read record: the sidecar is the player's own file and its hashes do not
/// cover these lists, so numbers the seed cannot give are dropped before the game uses them. Each dropped entry
/// adds one report line.
class RangeCheck {
 public:
  /// Keeps the entries of a list within [lowest, highest] (on the whole value) as 32-bit values.
  std::vector<std::int32_t> list(const Json& doc, const char* key, std::int64_t lowest, std::int64_t highest) {
    std::vector<std::int64_t> raw;
    // read_int_list turns an element that does not read as a number into 0. The lists checked here
    // all start at 1, so such an element is dropped and reported as 0.
    read_int_list(doc, key, raw);
    std::vector<std::int32_t> kept;
    kept.reserve(raw.size());
    for (const std::int64_t v : raw) {
      // The comparison uses all 64 bits before the cast below: with a range of 1-12, 4294967301 is
      // dropped instead of wrapping to member 5.
      if (v < lowest || v > highest) {
        drop(std::string("\"") + key + "\": " + std::to_string(v) + " is not " + std::to_string(lowest) + "-" +
             std::to_string(highest) + "; dropped");
        continue;
      }
      kept.push_back(static_cast<std::int32_t>(v));
    }
    return kept;
  }

  /// Received moves: member * 256 + move index, member 1-12 and index 0-31.
  std::vector<std::int32_t> moves(const Json& doc) {
    std::vector<std::int64_t> raw;
    read_int_list(doc, "moves", raw);
    std::vector<std::int32_t> kept;
    for (const std::int64_t v : raw) {
      // 1282 splits into member 5 and move 2 (5 * 256 + 2), and the highest value kept is 12 * 256
      // + 31 = 3103. Negative input is sent to -1 explicitly, since C++ division rounds toward
      // zero and would give member 0 for -1.
      const std::int64_t member = v >= 0 ? v / 256 : -1;
      const std::int64_t index = v >= 0 ? v % 256 : -1;
      if (member < 1 || member > 12 || index > kMaxMoveIndex || index < 0) {
        drop("\"moves\": " + std::to_string(v) + " is not a member 1-12 * 256 + a move 0-31; dropped");
        continue;
      }
      kept.push_back(static_cast<std::int32_t>(v));
    }
    return kept;
  }

  /// A count within [0, highest]; anything else becomes 0, and `why` ends its report line.
  std::int64_t count(const Json& doc, const char* key, std::int64_t highest, const char* why = "") {
    const std::int64_t v = doc.get(key).as_int(0);
    // A missing key reads as 0 and passes here without a report line, as long as `highest` is not
    // negative.
    if (v >= 0 && v <= highest) return v;
    drop(std::string("\"") + key + "\": " + std::to_string(v) + " is not 0-" + std::to_string(highest) +
         "; read as 0" + why);
    return 0;
  }

  /// Logs the collected lines (only once the read has succeeded).
  void report() const {
    for (const std::string& line : lines_) ap_log("sidecar " + line);
  }

 private:
  void drop(std::string line) { lines_.push_back(std::move(line)); }
  std::vector<std::string> lines_;
};

}  // namespace

// ---- Fresh progress ----

void ap_reset_progress() {
  ApState& st = ap_state();
  // The seed's name and slot are copied from the applied seed, so that seed must already be in the
  // state when this runs; otherwise the fresh record would carry the previous seed's identity. The
  // set, queue and flags cleared below live outside the progress record, so replacing the record
  // alone would leave them holding the old run's values.
  st.progress = SidecarState{};
  st.progress.seed = st.seed.seed;
  st.progress.slot_name = st.seed.slot_name;
  st.checked_set.clear();
  st.give_queue.clear();
  st.deathlink_pending = false;
  st.fell_by_deathlink = false;
  st.final_boss_beaten = false;
  st.starting_pending = false;
  st.heroslot_after_load = false;
}

// ---- The bench ----

Json hex_blob(std::span<const std::uint8_t> bench) {
  Json out = Json::make_array();
  for (int place = 0; place < 4; ++place) {
    if (member_of_place(bench, place) == 0) continue;
    Json entry = Json::make_object();
    // The document numbers bench places 8-11, while the table in memory uses 0-3; read_bench
    // subtracts the same 8.
    entry.set("place", Json::from_int(place + 8));
    entry.set("bytes", Json::from_string(
                           hex_text(bench.subspan(static_cast<std::size_t>(place) * kPartyRecordBytes, kPartyRecordBytes))));
    out.push_back(std::move(entry));
  }
  return out;
}

// Decodes into a zeroed local table and moves it to `bench` only after every entry has passed, so
// places the document does not mention come out empty rather than keeping older contents.
bool read_bench(const Json& value, std::vector<std::uint8_t>& bench, std::string* error) {
  std::vector<std::uint8_t> table(kBenchBytes, 0);
  if (value.kind == Json::Kind::null) {
    bench = std::move(table);
    return true;
  }
  if (value.kind != Json::Kind::array) return fail(error, "bench: an array expected");
  bool given[4] = {false, false, false, false};
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& entry = value.at(i);
    const std::int64_t given_place = entry.get("place").as_int(-1);
    // The range tests come first so that `given` is indexed only with 0-3. A missing place reads
    // as -1 and is refused here.
    if (given_place < 8 || given_place > 11 || given[given_place - 8]) {
      return fail(error, "bench: a place 8-11 (each once) expected");
    }
    const std::int64_t place = given_place - 8;
    std::vector<std::uint8_t> bytes;
    const std::string& text = entry.get("bytes").as_string();
    // Exactly 608 digits are needed. Unlike the stash, a single bad character refuses the
    // document.
    if (text.size() != kPartyRecordBytes * 2 || !decode_hex_strict(text, bytes)) {
      return fail(error, "bench: 0x130 bytes expected");
    }
    const int member = first_word(bytes);
    if (member < 1 || member > 12) return fail(error, "bench: a member (party id 1-12) expected");
    for (int other = 0; other < 4; ++other) {
      // Compares with the entries already copied into the table, so the second record of a member
      // is the one that fails, even when the two name different places.
      if (given[other] && member_of_place(table, other) == member) return fail(error, "bench: a member benched twice");
    }
    // Place 10 in the document is index 2 here, so its record starts at byte 608.
    std::memcpy(table.data() + place * static_cast<std::int64_t>(kPartyRecordBytes), bytes.data(), kPartyRecordBytes);
    given[place] = true;
  }
  bench = std::move(table);
  return true;
}

bool bench_is_empty(std::span<const std::uint8_t> bench) {
  // Only the first word of each record matters: leftover bytes behind a zero word do not make the
  // bench taken.
  for (int place = 0; place < 4; ++place) {
    if (member_of_place(bench, place) != 0) return false;
  }
  return true;
}

int bench_place_of(std::span<const std::uint8_t> bench, int member) {
  // Without this test, asking for member 0 would match the first empty place, because
  // member_of_place also answers 0 for those.
  if (member < 1 || member > 12) return -1;
  for (int place = 0; place < 4; ++place) {
    if (member_of_place(bench, place) == member) return place;
  }
  return -1;
}

void clear_bench_place(std::span<std::uint8_t> bench, int place) {
  if (place < 0 || place > 3) return;
  const std::size_t at = static_cast<std::size_t>(place) * kPartyRecordBytes;
  if (bench.size() < at + kPartyRecordBytes) return;
  // Zeroing the first word is what makes the place read as empty; the rest goes too, so no part of
  // the old record remains.
  std::memset(bench.data() + at, 0, kPartyRecordBytes);
}

// ---- Lists ----

void read_int_list(const Json& doc, const std::string& key, std::vector<std::int64_t>& out) {
  const Json& list = doc.get(key);
  std::vector<std::int64_t> values;
  values.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) values.push_back(list.at(i).as_int(0));
  // Replaces the caller's list instead of appending to it.
  out = std::move(values);
}

Json int_list_to_json(std::span<const std::int32_t> list) {
  Json out = Json::make_array();
  for (const std::int32_t v : list) out.push_back(Json::from_int(v));
  return out;
}

Json int_list_to_json(std::span<const std::int64_t> list) {
  Json out = Json::make_array();
  for (const std::int64_t v : list) out.push_back(Json::from_int(v));
  return out;
}

namespace {

Json pending_entry(const PendingGift& gift) {
  Json entry = Json::make_object();
  // A gift tied to a location is written as its id alone, and 0 counts as an id. Its item, sender
  // and found mark are not stored: read_sidecar sets `found` again and leaves the item at its
  // default, so the item has to be looked up from the location afterwards.
  if (gift.location >= 0) {
    entry.set("location", Json::from_int(gift.location));
    return entry;
  }
  entry.set("item", seed_item_to_json(gift.item));
  if (!gift.from.empty()) entry.set("from", Json::from_string(gift.from));
  if (gift.found) entry.set("found", Json::from_bool(true));
  return entry;
}

}  // namespace

Json pending_to_json(std::span<const PendingGift> pending) {
  Json out = Json::make_array();
  for (const PendingGift& gift : pending) out.push_back(pending_entry(gift));
  return out;
}

// A deque's elements are not contiguous, so it cannot be passed as a span and needs this overload;
// both produce the same entries.
Json pending_to_json(const std::deque<PendingGift>& pending) {
  Json out = Json::make_array();
  for (const PendingGift& gift : pending) out.push_back(pending_entry(gift));
  return out;
}

// ---- The document ----

Json build_sidecar(const SidecarState& s) {
  Json doc = Json::make_object();
  // Waiting gifts, lent members, a taken bench or the tournament record each raise the version to
  // 3. A record with only a stash and skills, for example, still says 2. The reader takes 1 to 3
  // and handles them all alike, so the number does not steer its parsing.
  const bool version3 = !s.pending.empty() || !s.lent.empty() || bench_taken(s) || !s.tournament_kaelor.empty();
  doc.set("format", Json::from_string(kSidecarFormat));
  doc.set("version", Json::from_int(version3 ? 3 : 2));
  doc.set("seed", Json::from_string(s.seed));
  doc.set("slot_name", Json::from_string(s.slot_name));
  doc.set("received_index", Json::from_int(s.received_index));
  doc.set("start_given", Json::from_bool(s.start_given));
  doc.set("goal", Json::from_bool(s.goal));
  doc.set("checked", int_list_to_json(std::span<const std::int64_t>(s.checked)));
  doc.set("characters", int_list_to_json(std::span<const std::int32_t>(s.characters)));
  doc.set("characters_waiting", int_list_to_json(std::span<const std::int32_t>(s.characters_waiting)));
  doc.set("first_drops", int_list_to_json(std::span<const std::int32_t>(s.first_drops)));
  doc.set("ambushes", Json::from_int(s.ambushes));
  doc.set("keys", int_list_to_json(std::span<const std::int32_t>(s.keys)));
  doc.set("goal_won", int_list_to_json(std::span<const std::int32_t>(s.goal_won)));
  if (!s.temporary.empty()) doc.set("temporary", int_list_to_json(std::span<const std::int32_t>(s.temporary)));
  if (!s.stash.empty()) {
    Json stash = Json::make_array();
    for (const StashEntry& e : s.stash) {
      Json entry = Json::make_object();
      entry.set("slot", Json::from_int(e.slot));
      entry.set("bytes", Json::from_string(hex_text(e.bytes)));
      if (e.by != 0) entry.set("by", Json::from_int(e.by));
      stash.push_back(std::move(entry));
    }
    doc.set("stash", std::move(stash));
  }
  if (!s.save_hash.empty()) doc.set("save_hash", Json::from_string(s.save_hash));
  // Left out when negative, and the reader's default for a missing "hub_view" is -1, so "none"
  // survives the round trip while 0 stays a real value. The members below use 0 for "none"
  // instead.
  if (s.hub_view >= 0) doc.set("hub_view", Json::from_int(s.hub_view));
  if (s.starting_character > 0) doc.set("starting_character", Json::from_int(s.starting_character));
  if (!s.skills.empty()) doc.set("skills", int_list_to_json(std::span<const std::int32_t>(s.skills)));
  if (!s.moves.empty()) doc.set("moves", int_list_to_json(std::span<const std::int32_t>(s.moves)));
  if (s.leader > 0) doc.set("leader", Json::from_int(s.leader));
  if (s.slot_0 > 0) doc.set("slot_0", Json::from_int(s.slot_0));
  if (bench_taken(s)) doc.set("bench", hex_blob(s.bench));
  if (!s.lent.empty()) {
    Json lent = Json::make_array();
    for (const LentEntry& e : s.lent) {
      Json entry = Json::make_object();
      entry.set("id", Json::from_int(e.member));
      // Already in the document's 8-11 numbering, as read_sidecar stores it, so nothing is added
      // here as hex_blob does.
      entry.set("place", Json::from_int(e.place));
      lent.push_back(std::move(entry));
    }
    doc.set("lent", std::move(lent));
  }
  // The hash goes out only with a bench or a lent list, so one left in the record after both have
  // emptied is not written.
  if ((bench_taken(s) || !s.lent.empty()) && !s.bench_hash.empty()) {
    doc.set("bench_hash", Json::from_string(s.bench_hash));
  }
  if (!s.pending.empty()) {
    doc.set("pending", pending_to_json(std::span<const PendingGift>(s.pending)));
    if (!s.pending_hash.empty()) doc.set("pending_hash", Json::from_string(s.pending_hash));
  }
  if (!s.tournament_kaelor.empty()) {
    doc.set("tournament_kaelor", Json::from_string(hex_text(s.tournament_kaelor)));
    if (!s.tournament_kaelor_hash.empty()) {
      doc.set("tournament_kaelor_hash", Json::from_string(s.tournament_kaelor_hash));
    }
  }
  return doc;
}

bool read_sidecar(const Json& doc, SidecarState& out, std::string* error) {
  if (doc.get("format").as_string() != kSidecarFormat) return fail(error, "not an apav2 save sidecar");
  const Json& version = doc.get("version");
  if (!number_or_text(version)) return fail(error, "unsupported sidecar version");
  const std::int64_t v = version.as_int(kInt64Min);
  const auto v32 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
  // A version that cannot be read yields kInt64Min and is refused. Otherwise the low 32 bits
  // decide, so 4294967298 is taken as 2.
  if (v == kInt64Min || v32 < 1 || v32 > 3) return fail(error, "unsupported sidecar version");

  SidecarState s;
  RangeCheck check;
  s.seed = doc.get("seed").as_string();
  s.slot_name = doc.get("slot_name").as_string();
  // The index of the next server item to give: one the game cannot have written is read as 0, the index a save
  // without a sidecar starts from, so the server's items are given again, whatever index the game held before.
  s.received_index = check.count(doc, "received_index", kMaxReceivedIndex,
                                 ", as for a save without a sidecar: the server's items are given again");
  s.start_given = doc.get("start_given").as_bool(false);
  s.goal = doc.get("goal").as_bool(false);
  read_int_list(doc, "checked", s.checked);
  s.characters = check.list(doc, "characters", 1, 12);
  s.characters_waiting = check.list(doc, "characters_waiting", 1, 12);
  {
    std::vector<std::int64_t> raw;
    read_int_list(doc, "first_drops", raw);
    // No range check here: values are cut to 32 bits and kept, so 4294967295 is stored as -1.
    // "goal_won" below is read the same way.
    for (const std::int64_t d : raw) s.first_drops.push_back(low32(d));
  }
  // An ambush waits for each ambush trap taken in: never more than the items received plus the seed's own finds.
  const Seed* seed = active_seed();
  // Needs received_index to be read first. With 40 items received and 300 locations, 340 ambushes
  // are kept and 341 is read as 0. If the index itself fell back to 0, only the locations count.
  // Without an active seed, the 32-bit limit is the only bound.
  const std::int64_t ambush_cap =
      s.received_index + (seed != nullptr ? static_cast<std::int64_t>(seed->locations.size()) : kMaxReceivedIndex);
  s.ambushes = static_cast<std::int32_t>(check.count(doc, "ambushes", std::min(ambush_cap, kMaxReceivedIndex)));
  s.keys = check.list(doc, "keys", 1, kMaxKey);
  {
    std::vector<std::int64_t> raw;
    read_int_list(doc, "goal_won", raw);
    for (const std::int64_t w : raw) s.goal_won.push_back(low32(w));
  }
  s.temporary = check.list(doc, "temporary", 1, 12);

  const Json& stash = doc.get("stash");
  for (std::size_t i = 0; i < stash.size(); ++i) {
    const Json& entry = stash.at(i);
    const std::int64_t slot = entry.get("slot").as_int(-1);
    const std::string& text = entry.get("bytes").as_string();
    if (text.size() < 2) return fail(error, "stash: a slot 0-7 and 0x130 bytes expected");
    std::vector<std::uint8_t> bytes = decode_hex_lenient(text);
    // A missing slot reads as -1 and fails. The size is that of the decoded bytes, so 609
    // characters still pass, as the unpaired last one is ignored.
    if (!low32_at_most(slot, 7) || bytes.size() != kPartyRecordBytes) {
      return fail(error, "stash: a slot 0-7 and 0x130 bytes expected");
    }
    const std::int64_t by = entry.get("by").as_int(0);
    StashEntry e;
    e.slot = low32(slot);
    e.bytes = std::move(bytes);
    // An out-of-range "by" becomes 0 rather than refusing the stash entry, and 0 is also what
    // build_sidecar expresses by leaving the member out.
    e.by = low32_at_most(by, 12) ? low32(by) : 0;
    s.stash.push_back(std::move(e));
  }

  s.save_hash = doc.get("save_hash").as_string();
  s.hub_view = low32(doc.get("hub_view").as_int(-1));
  const auto member_or_zero = [&doc](const char* key) {
    const std::int64_t m = doc.get(key).as_int(0);
    // A value such as 13 turns into 0 without a report line, unlike the numbers that go through
    // RangeCheck.
    return low32_at_most(m, 12) ? low32(m) : 0;
  };
  s.starting_character = member_or_zero("starting_character");
  s.skills = check.list(doc, "skills", 1, kMaxSkill);
  s.moves = check.moves(doc);
  s.leader = member_or_zero("leader");
  s.slot_0 = member_or_zero("slot_0");

  std::string bench_error;
  // The bench has to be read before "lent", whose checks look up members and places in it.
  if (!read_bench(doc.get("bench"), s.bench, &bench_error)) return fail(error, bench_error);
  s.bench_hash = doc.get("bench_hash").as_string();

  const Json& lent = doc.get("lent");
  if (lent.kind != Json::Kind::null) {
    if (lent.kind != Json::Kind::array) return fail(error, "lent: an array expected");
    for (std::size_t i = 0; i < lent.size(); ++i) {
      const std::int64_t member = lent.at(i).get("id").as_int(0);
      const std::int64_t place = lent.at(i).get("place").as_int(0);
      bool ok = member >= 1 && member <= 12 && place >= 8 && place <= 11;
      for (const LentEntry& e : s.lent) {
        if (e.member == member || e.place == place) ok = false;
      }
      // A lent member may not also sit on the bench, and the place named must be empty there:
      // place 9 is checked as index 1. Testing `ok` first keeps out-of-range numbers from being
      // narrowed to int.
      if (ok && bench_place_of(s.bench, static_cast<int>(member)) != -1) ok = false;
      if (ok && member_of_place(s.bench, static_cast<int>(place - 8)) != 0) ok = false;
      if (!ok) return fail(error, "lent: a member 1-12 off the bench and an empty bench place 8-11 each expected");
      s.lent.push_back(LentEntry{static_cast<std::int32_t>(member), static_cast<std::int32_t>(place)});
    }
  }

  const Json& pending = doc.get("pending");
  if (pending.kind != Json::Kind::null) {
    if (pending.kind != Json::Kind::array) return fail(error, "pending: a list expected");
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const Json& element = pending.at(i);
      const std::string path = "pending[" + std::to_string(i) + "]";
      PendingGift gift;
      if (!element.contains("location")) {
        // The entry reader receives `error` and a path such as "pending[2].item", so its failure
        // is passed on without another message.
        if (!read_seed_item_entry(element.get("item"), gift.item, error, path + ".item")) return false;
        gift.from = element.get("from").as_string();
        gift.found = element.get("found").as_bool(false);
        gift.location = -1;
      } else {
        const Json& location = element.get("location");
        // A value of the wrong kind and one that does not convert both end as kInt64Min, so the
        // single negative test below covers them along with negative ids.
        const std::int64_t id = number_or_text(location) ? location.as_int(kInt64Min) : kInt64Min;
        if (id < 0) return fail(error, path + ": a location id expected");
        gift.location = id;
        gift.found = true;
      }
      s.pending.push_back(std::move(gift));
    }
  }
  s.pending_hash = doc.get("pending_hash").as_string();

  const Json& kaelor = doc.get("tournament_kaelor");
  if (kaelor.kind != Json::Kind::null) {
    std::vector<std::uint8_t> bytes;
    const std::string& text = kaelor.as_string();
    // Takes 96 or 304 bytes whose first word is 5 or -5. The strict decoding must come first,
    // since the size and word tests look at the bytes it fills.
    const bool ok = kaelor.kind == Json::Kind::string && !text.empty() && decode_hex_strict(text, bytes) &&
                    (bytes.size() == kTournamentShortBytes || bytes.size() == kPartyRecordBytes) &&
                    (first_word(bytes) == 5 || first_word(bytes) == -5);
    if (!ok) return fail(error, "tournament_kaelor: Kaelor's 0x60 or 0x130 bytes expected");
    s.tournament_kaelor = std::move(bytes);
  }
  s.tournament_kaelor_hash = doc.get("tournament_kaelor_hash").as_string();

  // Report lines appear only once nothing can refuse the document any more, so a failed read logs
  // no dropped entries and leaves `out` alone.
  check.report();
  out = std::move(s);
  return true;
}

}  // namespace kv::game::ap::logic
