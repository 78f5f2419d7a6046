// Tests of the save sidecar document: builder, reader, bench hex and fresh progress.
#include "game/ap/logic/sidecar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ap/ap_fixture.h"
#include "tests/support/ap/seed_builder.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::J;

/// A 304-byte party record whose member word is `member` and whose other bytes count up from `fill`.
std::vector<std::uint8_t> Record(int member, std::uint8_t fill, std::size_t size = kPartyRecordBytes) {
  // Defaults to the full record; the tournament tests pass 0x60 or an odd size such as 200. The
  // size must be at least 2, because the member word is written over the first two bytes.
  std::vector<std::uint8_t> r(size);
  // The count wraps at 256, so with `fill` 9 byte 2 is 11 and byte 247 is 0 again. Neighbouring
  // bytes differ, which lets a comparison catch shifted or swapped bytes.
  for (std::size_t i = 0; i < size; ++i) r[i] = static_cast<std::uint8_t>(fill + i);
  // The member word is stored low byte first. A negative member keeps its two's complement bits:
  // -5 becomes the bytes 0xfb, 0xff.
  r[0] = static_cast<std::uint8_t>(member & 0xff);
  r[1] = static_cast<std::uint8_t>((member >> 8) & 0xff);
  return r;
}

// Two lower-case digits per byte, high half first, so a 304-byte record gives 608 characters.
// BenchHelpers compares this text directly with what `hex_blob` writes, so the case of the digits
// matters.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s.push_back(d[b >> 4]);
    s.push_back(d[b & 15]);
  }
  return s;
}

/// A record holding every field, with the values a game keeps.
SidecarState FullRecord() {
  // The values must stay inside the ranges the reader accepts. One outside them would be dropped
  // or refused, and FullRecordReadsBackEqual would fail on the field or on its empty log check.
  SidecarState s;
  s.seed = "S1";
  s.slot_name = "Player";
  s.received_index = 7;
  // The second id needs 33 bits, so a reader or writer that went through 32-bit integers would
  // lose it.
  s.checked = {1000, 0x100000000LL, 5};
  s.start_given = true;
  s.goal = true;
  s.characters = {2, 3};
  s.characters_waiting = {4};
  s.first_drops = {77, -3};
  s.ambushes = 2;
  // 1 and 255 are the two ends of the accepted key range:
  // NumbersOutOfRangeAreDroppedWithOneLineEach has 0 and 256 dropped.
  s.keys = {1, 255};
  s.goal_won = {400};
  s.temporary = {5};
  // The entry is slot 1, the record bytes, and 3 for `by`.
  s.stash = {StashEntry{1, Record(6, 9), 3}};
  s.save_hash = "sha256:aa";
  s.hub_view = 4;
  s.starting_character = 2;
  s.skills = {1, 46};
  // A move is coded as member * 256 + move index. This one is 799, member 3 with index 31, the
  // highest index kept; 800 is dropped as out of range.
  s.moves = {3 * 256 + 31};
  s.leader = 3;
  s.slot_0 = 2;
  const auto benched = Record(7, 1);
  // Copies into the storage a default state already has, so the bench must start at its full size.
  // Index 2 here is place 10 in the document, where places run from 8 to 11.
  std::copy(benched.begin(), benched.end(), s.bench.begin() + 2 * kPartyRecordBytes);
  s.bench_hash = "sha256:bb";
  // Member 8 at place 8. This fits the lent rules only because the bench above holds member 7 at
  // index 2, which leaves both the member and the place free.
  s.lent = {LentEntry{8, 8}};
  PendingGift item;
  item.item.name = "Potion";
  item.item.game_id = 3;
  item.item.count = 4;
  item.from = "Ann";
  s.pending.push_back(item);
  // A location entry. Its item stays at the defaults and `found` is set by hand, since that is the
  // form the reader gives back for such an entry.
  PendingGift own;
  own.location = 77;
  own.found = true;
  s.pending.push_back(own);
  s.pending_hash = "sha256:cc";
  // The short form, 0x60 bytes. The member word must be 5 or -5, or the reader refuses the whole
  // document.
  s.tournament_kaelor = Record(5, 2, 0x60);
  s.tournament_kaelor_hash = "sha256:dd";
  return s;
}

// Sends the state through JSON text and not just through a `Json` value, so number formatting and
// string escaping are covered too. The checks are EXPECT because a function that returns a value
// can't use ASSERT; after a failure the caller goes on with whatever `back` holds.
SidecarState WriteAndRead(const SidecarState& s) {
  SidecarState back;
  std::string error;
  Json doc;
  EXPECT_TRUE(Json::parse(build_sidecar(s).dump(1), doc, &error)) << error;
  EXPECT_TRUE(read_sidecar(doc, back, &error)) << error;
  return back;
}

// Compares field by field, so a new sidecar field needs a value in FullRecord and a line here to
// be covered. The list sizes are asserted before any element is indexed.
TEST(Sidecar, FullRecordReadsBackEqual) {
  kv::test::ApFixture fx;
  const SidecarState s = FullRecord();
  const SidecarState back = WriteAndRead(s);
  EXPECT_EQ(back.seed, s.seed);
  EXPECT_EQ(back.slot_name, s.slot_name);
  EXPECT_EQ(back.received_index, 7);
  EXPECT_EQ(back.checked, s.checked);
  EXPECT_TRUE(back.start_given);
  EXPECT_TRUE(back.goal);
  EXPECT_EQ(back.characters, s.characters);
  EXPECT_EQ(back.characters_waiting, s.characters_waiting);
  EXPECT_EQ(back.first_drops, s.first_drops);
  EXPECT_EQ(back.ambushes, 2);
  EXPECT_EQ(back.keys, s.keys);
  EXPECT_EQ(back.goal_won, s.goal_won);
  EXPECT_EQ(back.temporary, s.temporary);
  ASSERT_EQ(back.stash.size(), 1u);
  EXPECT_EQ(back.stash[0].slot, 1);
  EXPECT_EQ(back.stash[0].bytes, s.stash[0].bytes);
  EXPECT_EQ(back.stash[0].by, 3);
  EXPECT_EQ(back.save_hash, s.save_hash);
  EXPECT_EQ(back.hub_view, 4);
  EXPECT_EQ(back.starting_character, 2);
  EXPECT_EQ(back.skills, s.skills);
  EXPECT_EQ(back.moves, s.moves);
  EXPECT_EQ(back.leader, 3);
  EXPECT_EQ(back.slot_0, 2);
  EXPECT_EQ(back.bench, s.bench);
  EXPECT_EQ(back.bench_hash, s.bench_hash);
  ASSERT_EQ(back.lent.size(), 1u);
  EXPECT_EQ(back.lent[0].member, 8);
  EXPECT_EQ(back.lent[0].place, 8);
  ASSERT_EQ(back.pending.size(), 2u);
  EXPECT_EQ(back.pending[0].item, s.pending[0].item);
  EXPECT_EQ(back.pending[0].from, "Ann");
  // An item entry reads back with `found` false and location -1, the opposite of the location
  // entry checked next.
  EXPECT_FALSE(back.pending[0].found);
  EXPECT_EQ(back.pending[0].location, -1);
  // A location entry keeps only its id: the item stays at its defaults and `found` is set.
  EXPECT_EQ(back.pending[1].location, 77);
  EXPECT_TRUE(back.pending[1].found);
  EXPECT_EQ(back.pending[1].item, SeedItem{});
  EXPECT_EQ(back.pending_hash, s.pending_hash);
  EXPECT_EQ(back.tournament_kaelor, s.tournament_kaelor);
  EXPECT_EQ(back.tournament_kaelor_hash, s.tournament_kaelor_hash);
  // Each number the reader drops leaves a log line, so an empty log shows that every value in the
  // full record was in range.
  EXPECT_TRUE(fx.ap_lines().empty());
}

// Pins down what a state without progress writes. Optional parts such as the bench, the stash, the
// moves and the hub view must stay out of the document while they are at their defaults.
TEST(Sidecar, FreshRecordIsVersion2WithTheListedKeysOnly) {
  const Json doc = build_sidecar(SidecarState{});
  std::vector<std::string> keys;
  // Collected in the order `members()` gives and compared as a vector, so the order counts as
  // well; the expected list is alphabetical.
  for (const auto& [k, v] : doc.members()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ambushes", "characters", "characters_waiting", "checked", "first_drops",
                                            "format", "goal", "goal_won", "keys", "received_index", "seed",
                                            "slot_name", "start_given", "version"}));
  EXPECT_EQ(doc.get("version").as_int(0), 2);
  SidecarState back;
  // The error pointer may be null. The document has no hub view, and a missing one reads as -1,
  // not 0.
  ASSERT_TRUE(read_sidecar(doc, back, nullptr));
  EXPECT_EQ(back.hub_view, -1);

  SidecarState lent;
  // A lent member together with a bench hash raises the version from 2 to 3. The empty bench
  // itself is left out, yet its hash is written. In the next test a bench hash with neither bench
  // nor lent entry doesn't survive the round trip.
  lent.lent = {LentEntry{4, 9}};
  lent.bench_hash = "sha256:x";
  const Json with_lent = build_sidecar(lent);
  EXPECT_EQ(with_lent.get("version").as_int(0), 3);
  EXPECT_TRUE(with_lent.contains("lent"));
  EXPECT_TRUE(with_lent.contains("bench_hash"));
  EXPECT_FALSE(with_lent.contains("bench"));
}

// Goes through writer and reader together, so it fixes the outcome and not which side drops the
// value. A hash whose part is absent comes back empty, and a single number out of range comes back
// as its default without the document being refused.
TEST(Sidecar, HashesWithoutTheirPartAndOutOfRangeSinglesReadBackEmpty) {
  SidecarState s;
  s.bench_hash = "sha256:b";
  s.pending_hash = "sha256:p";
  s.tournament_kaelor_hash = "sha256:t";
  s.hub_view = -7;
  // Members run from 1 to 12, so 13 reads back as 0, as does the leader -1 below. The 12 in
  // `slot_0` is the top of the range and must survive.
  s.starting_character = 13;
  s.leader = -1;
  s.slot_0 = 12;
  // Only `by` is out of range. The entry must be kept with `by` at 0, because throwing it out
  // would lose the stashed record.
  s.stash = {StashEntry{0, Record(1, 0), 13}};
  const SidecarState back = WriteAndRead(s);
  EXPECT_EQ(back.bench_hash, "");
  EXPECT_EQ(back.pending_hash, "");
  EXPECT_EQ(back.tournament_kaelor_hash, "");
  EXPECT_EQ(back.hub_view, -1);
  EXPECT_EQ(back.starting_character, 0);
  EXPECT_EQ(back.leader, 0);
  EXPECT_EQ(back.slot_0, 12);
  ASSERT_EQ(back.stash.size(), 1u);
  EXPECT_EQ(back.stash[0].by, 0);
}

/// A valid minimal document with one member replaced by `patch` (JSON text of an object merged on top).
Json Doc(const std::string& patch) {
  // Starts from a document the reader accepts, so when a patched one is refused the patch is the
  // cause.
  Json doc = build_sidecar(SidecarState{});
  const Json extra = J(patch);
  // Merges the top level only: a patched array or object replaces the old value whole. A key can
  // be added or replaced this way but not removed.
  for (const auto& [k, v] : extra.members()) doc.set(k, v);
  return doc;
}

// A refusal must be complete: the reader returns false, gives the exact message and leaves the
// caller's state as it was, even where an earlier part of the document was good.
TEST(Sidecar, RefusalsGiveTheirMessageAndLeaveTheRecord) {
  const std::string bench_ok = Hex(Record(3, 0));
  const std::string stash_ok = Hex(Record(1, 0));
  struct Case {
    std::string patch;
    std::string message;
  };
  // Some patches differ from a good one in a single detail. The bench text ending in zz keeps its
  // 608 characters, so only the non-hex digits can refuse it. Kaelor's 200 bytes have the right
  // member but neither allowed size, and the last 0x60 record has one digit too many, 193 instead
  // of 192. A list entry's position is part of the pending messages, so the second entry reports
  // pending[1].
  const std::vector<Case> cases = {
      {R"({"format": "apav1-save"})", "not an apav2 save sidecar"},
      {R"({"format": null})", "not an apav2 save sidecar"},
      {R"({"version": 4})", "unsupported sidecar version"},
      {R"({"version": 0})", "unsupported sidecar version"},
      {R"({"version": "two"})", "unsupported sidecar version"},
      {R"({"version": ""})", "unsupported sidecar version"},
      {R"({"version": null})", "unsupported sidecar version"},
      {R"({"version": 4294967298})", "unsupported sidecar version"},  // low 32 bits 2, but see below
      {R"({"stash": [{"slot": 8, "bytes": ")" + stash_ok + R"("}]})", "stash: a slot 0-7 and 0x130 bytes expected"},
      {R"({"stash": [{"bytes": ")" + stash_ok + R"("}]})", "stash: a slot 0-7 and 0x130 bytes expected"},
      {R"({"stash": [{"slot": 0, "bytes": "a"}]})", "stash: a slot 0-7 and 0x130 bytes expected"},
      {R"({"stash": [{"slot": 0, "bytes": "abcd"}]})", "stash: a slot 0-7 and 0x130 bytes expected"},
      {R"({"bench": {}})", "bench: an array expected"},
      {R"({"bench": [{"place": 12, "bytes": ")" + bench_ok + R"("}]})", "bench: a place 8-11 (each once) expected"},
      {R"({"bench": [{"place": 8, "bytes": ")" + bench_ok + R"("}, {"place": 8, "bytes": ")" + bench_ok + R"("}]})",
       "bench: a place 8-11 (each once) expected"},
      {R"({"bench": [{"place": 8, "bytes": ")" + bench_ok.substr(2) + R"(zz"}]})", "bench: 0x130 bytes expected"},
      {R"({"bench": [{"place": 8, "bytes": ")" + Hex(Record(13, 0)) + R"("}]})",
       "bench: a member (party id 1-12) expected"},
      {R"({"bench": [{"place": 8, "bytes": ")" + bench_ok + R"("}, {"place": 9, "bytes": ")" + bench_ok + R"("}]})",
       "bench: a member benched twice"},
      {R"({"lent": {}})", "lent: an array expected"},
      {R"({"lent": [{"id": 13, "place": 8}]})",
       "lent: a member 1-12 off the bench and an empty bench place 8-11 each expected"},
      {R"({"lent": [{"id": 2, "place": 8}, {"id": 2, "place": 9}]})",
       "lent: a member 1-12 off the bench and an empty bench place 8-11 each expected"},
      {R"({"lent": [{"id": 2, "place": 8}, {"id": 4, "place": 8}]})",
       "lent: a member 1-12 off the bench and an empty bench place 8-11 each expected"},
      {R"({"bench": [{"place": 8, "bytes": ")" + bench_ok + R"("}], "lent": [{"id": 3, "place": 9}]})",
       "lent: a member 1-12 off the bench and an empty bench place 8-11 each expected"},
      {R"({"bench": [{"place": 8, "bytes": ")" + bench_ok + R"("}], "lent": [{"id": 4, "place": 8}]})",
       "lent: a member 1-12 off the bench and an empty bench place 8-11 each expected"},
      {R"({"pending": {}})", "pending: a list expected"},
      {R"({"pending": [{"location": -1}]})", "pending[0]: a location id expected"},
      {R"({"pending": [{"location": 3}, {"location": ""}]})", "pending[1]: a location id expected"},
      {R"({"pending": [{"item": {"kind": "item", "game_id": 3, "count": 21}}]})", "pending[0].item: count 1-20 expected"},
      {R"({"tournament_kaelor": "0500"})", "tournament_kaelor: Kaelor's 0x60 or 0x130 bytes expected"},
      {R"({"tournament_kaelor": ")" + Hex(Record(4, 0, 0x60)) + R"("})",
       "tournament_kaelor: Kaelor's 0x60 or 0x130 bytes expected"},
      {R"({"tournament_kaelor": ")" + Hex(Record(5, 0, 200)) + R"("})",
       "tournament_kaelor: Kaelor's 0x60 or 0x130 bytes expected"},
      {R"({"tournament_kaelor": ")" + Hex(Record(5, 0, 0x60)) + R"(0"})",
       "tournament_kaelor: Kaelor's 0x60 or 0x130 bytes expected"},
      {R"({"tournament_kaelor": 5})", "tournament_kaelor: Kaelor's 0x60 or 0x130 bytes expected"},
  };
  for (const Case& c : cases) {
    SidecarState out;
    // A marker set before the read. If the reader filled the state while still checking, the empty
    // seed of the document would overwrite it.
    out.seed = "kept";
    std::string error;
    const Json doc = Doc(c.patch);
    const bool ok = read_sidecar(doc, out, &error);
    // The one accepted case, found by its text, so this literal must match the table entry
    // character for character. 4294967298 is 2^32 + 2, which leaves 2 in the low 32 bits.
    if (c.patch == R"({"version": 4294967298})") {
      // The version is compared in its low 32 bits, as the format says.
      EXPECT_TRUE(ok) << error;
      continue;
    }
    EXPECT_FALSE(ok) << c.patch;
    EXPECT_EQ(error, c.message) << c.patch;
    EXPECT_EQ(out.seed, "kept") << c.patch;
  }
}

TEST(Sidecar, LenientAndAcceptedForms) {
  // "version" as text; a stash text one character too long; a non-hex stash character decodes as 0; a Kaelor
  // record of -5; a pending entry with both "location" and "item" is a location entry.
  std::string stash = Hex(Record(2, 0)) + "x";
  // Characters 4 and 5 are the two digits of byte 2, which is 2 in this record. Reading 0 there
  // shows that the bad digits were replaced. The bench is stricter and refuses the same kind of
  // text.
  stash[4] = 'g';
  stash[5] = 'Z';
  const Json doc = Doc(R"({"version": "3", "stash": [{"slot": 7, "bytes": ")" + stash + R"("}],
      "tournament_kaelor": ")" + Hex(Record(-5, 0, kPartyRecordBytes)) + R"(",
      "pending": [{"location": 12, "item": {"kind": "item", "game_id": 3}}], "leader": 12})");
  SidecarState out;
  std::string error;
  ASSERT_TRUE(read_sidecar(doc, out, &error)) << error;
  ASSERT_EQ(out.stash.size(), 1u);
  EXPECT_EQ(out.stash[0].slot, 7);
  // The text has 609 characters; the odd last one is ignored and the record still has 304 bytes.
  EXPECT_EQ(out.stash[0].bytes.size(), kPartyRecordBytes);
  EXPECT_EQ(out.stash[0].bytes[2], 0);
  EXPECT_EQ(out.tournament_kaelor.size(), kPartyRecordBytes);
  ASSERT_EQ(out.pending.size(), 1u);
  EXPECT_EQ(out.pending[0].location, 12);
  EXPECT_TRUE(out.pending[0].found);
  EXPECT_EQ(out.pending[0].item, SeedItem{});
  EXPECT_EQ(out.leader, 12);
}

// A number out of range costs only itself: the read succeeds, the good neighbours stay in their
// lists, and each loss is logged.
TEST(Sidecar, NumbersOutOfRangeAreDroppedWithOneLineEach) {
  kv::test::ApFixture fx;
  // Of the moves, 769 is 3 * 256 + 1 and stays. 800 is 3 * 256 + 32, one past the last move index,
  // and 12 has member 0, so both go, as does -5. The ambush count is above 2147483647 and reads as
  // 0.
  const Json doc = Doc(R"({"characters": [0, 3, 13], "characters_waiting": [-1, 12], "temporary": [99],
      "keys": [0, 9, 256], "skills": [47, 46, 0], "moves": [769, 800, -5, 12], "received_index": -4,
      "ambushes": 3000000000})");
  SidecarState out;
  out.received_index = 5;  // the index the record held before
  std::string error;
  ASSERT_TRUE(read_sidecar(doc, out, &error)) << error;
  EXPECT_EQ(out.characters, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(out.characters_waiting, (std::vector<std::int32_t>{12}));
  EXPECT_TRUE(out.temporary.empty());
  EXPECT_EQ(out.keys, (std::vector<std::int32_t>{9}));
  EXPECT_EQ(out.skills, (std::vector<std::int32_t>{46}));
  EXPECT_EQ(out.moves, (std::vector<std::int32_t>{769}));
  // A damaged index reads as 0, the index a save without a sidecar starts from, whatever the record held.
  EXPECT_EQ(out.received_index, 0);
  EXPECT_EQ(out.ambushes, 0);
  // 2 characters, 1 waiting, 1 temporary, 2 keys, 2 skills, 3 moves, the index and the ambushes.
  EXPECT_EQ(fx.ap_lines().size(), 13u);
  // Two messages are compared in full, one for a list and one for a single value; the other lines
  // are covered by the count above.
  EXPECT_TRUE(fx.logged("sidecar \"characters\": 13 is not 1-12; dropped"));
  EXPECT_TRUE(fx.logged(
      "sidecar \"received_index\": -4 is not 0-2147483647; read as 0, as for a save without a sidecar: the "
      "server's items are given again"));

  // Past the top as well; a missing index is a fresh game's 0 too.
  SidecarState high;
  // Set to 5 again before each read, so a reader that merely left the field alone would fail the
  // check for 0.
  high.received_index = 5;
  ASSERT_TRUE(read_sidecar(Doc(R"({"received_index": 2147483648})"), high, &error)) << error;
  EXPECT_EQ(high.received_index, 0);
  high.received_index = 5;
  Json missing = Doc("{}");
  // Doc always supplies a received index, so the key has to be taken out of the parsed object by
  // hand.
  missing.member_map->erase("received_index");
  ASSERT_TRUE(read_sidecar(missing, high, &error)) << error;
  EXPECT_EQ(high.received_index, 0);
}

// Follows one record through the bench helpers: placed, found, written as JSON, read back and
// cleared.
TEST(Sidecar, BenchHelpers) {
  std::vector<std::uint8_t> bench(kBenchBytes, 0);
  EXPECT_TRUE(bench_is_empty(bench));
  EXPECT_EQ(hex_blob(bench).size(), 0u);
  const auto r = Record(9, 4);
  std::copy(r.begin(), r.end(), bench.begin() + 3 * kPartyRecordBytes);
  EXPECT_FALSE(bench_is_empty(bench));
  // The result is the index from 0 to 3 inside the bench, not the document's place, which is 8
  // more: index 3 is written as place 11 below.
  EXPECT_EQ(bench_place_of(bench, 9), 3);
  EXPECT_EQ(bench_place_of(bench, 13), -1);
  // Member 0 must not be found, although the three unused places hold a member word of 0.
  EXPECT_EQ(bench_place_of(bench, 0), -1);
  const Json blob = hex_blob(bench);
  // Unused places are not written, so one benched member gives one entry.
  ASSERT_EQ(blob.size(), 1u);
  EXPECT_EQ(blob.at(0).get("place").as_int(0), 11);
  EXPECT_EQ(blob.at(0).get("bytes").as_string(), Hex(r));
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(read_bench(blob, back, nullptr));
  EXPECT_EQ(back, bench);
  // `back` still holds the record from the read before. A null value must wipe it to a zeroed
  // bench of full size, not leave it or shrink it.
  ASSERT_TRUE(read_bench(Json(), back, nullptr));
  EXPECT_TRUE(bench_is_empty(back));
  EXPECT_EQ(back.size(), kBenchBytes);
  clear_bench_place(bench, 3);
  // Index 4 is one past the last place, so writing there would run over the end of the vector.
  clear_bench_place(bench, 4);  // ignored
  EXPECT_TRUE(bench_is_empty(bench));
  // A negative member word is a member set aside, not one on the bench.
  const auto aside = Record(-2, 0);
  std::copy(aside.begin(), aside.end(), bench.begin());
  EXPECT_TRUE(bench_is_empty(bench));
}

TEST(Sidecar, ResetProgressKeepsTheSeedAndClearsTheRest) {
  kv::test::ApFixture fx;
  ApState& st = fx.apply(kv::test::SeedBuilder(4).typical());
  // The checked locations and the waiting gifts live both in the saved progress and in the running
  // state, so the test fills both sides and expects both to be cleared.
  st.progress.checked = {1, 2};
  st.progress.characters = {3};
  st.checked_set = {1, 2};
  st.give_queue.push_back(PendingGift{});
  st.deathlink_pending = st.fell_by_deathlink = st.final_boss_beaten = true;
  st.starting_pending = st.heroslot_after_load = true;
  // Works on the shared state without an argument; `st` refers to that same state, so the checks
  // below see the result.
  ap_reset_progress();
  // The new progress must name the applied seed and slot again. Both come from `st.seed`, which
  // the reset leaves in place.
  EXPECT_EQ(st.progress.seed, st.seed.seed);
  EXPECT_EQ(st.progress.slot_name, st.seed.slot_name);
  EXPECT_TRUE(st.progress.checked.empty());
  EXPECT_TRUE(st.progress.characters.empty());
  EXPECT_TRUE(st.checked_set.empty());
  EXPECT_TRUE(st.give_queue.empty());
  EXPECT_FALSE(st.deathlink_pending || st.fell_by_deathlink || st.final_boss_beaten || st.starting_pending ||
               st.heroslot_after_load);
}

}  // namespace
}  // namespace kv::game::ap::logic
