// Tests of the bench table: its place helpers and its "bench" form in the save sidecar.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/ap_hooks.h"
#include "game/ap/json.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/bench_table.h"
#include "game/ap/logic/sidecar.h"

namespace kv::game::ap::logic {
namespace {

// 304 bytes whose first word is the member and whose other bytes count up from `seed`, as hex digits.
std::string place_hex(int member, std::uint8_t seed, bool upper = false) {
  static const char* lower_digits = "0123456789abcdef";
  static const char* upper_digits = "0123456789ABCDEF";
  const char* digits = upper ? upper_digits : lower_digits;
  std::string out;
  for (std::size_t i = 0; i < kPartyRecordBytes; ++i) {
    // The member goes in low byte first and the rest wraps at 8 bits. Member -4 becomes FC FF,
    // which lets the refusal test feed a negative id.
    const std::uint8_t b = i == 0   ? static_cast<std::uint8_t>(member)
                           : i == 1 ? static_cast<std::uint8_t>((member >> 8) & 0xFF)
                                    : static_cast<std::uint8_t>(seed + i);
    // The high half of each byte comes first, so 304 bytes give 608 digits.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The place here is the document's number, 8 to 11, not the table's index, 0 to 3.
Json entry(std::int64_t place, std::string bytes) {
  Json e = Json::make_object();
  e.set("place", Json::from_int(place));
  e.set("bytes", Json::from_string(std::move(bytes)));
  return e;
}

Json array_of(std::vector<Json> entries) {
  Json a = Json::make_array();
  for (Json& e : entries) a.push_back(std::move(e));
  return a;
}

TEST(BenchTable, ReadsPlacesAndKeepsTheRestEmpty) {
  // The filler is not zero, so the zeros found later in unlisted places must have been written by
  // the reader.
  std::vector<std::uint8_t> table(kBenchBytes, 0xEE);
  std::string error;
  // Document places 9 and 11 land at table indexes 1 and 3. The second entry is in upper case,
  // which the reader takes as well.
  ASSERT_TRUE(read_bench_json(array_of({entry(9, place_hex(3, 1)), entry(11, place_hex(12, 7, true))}), table, &error))
      << error;
  EXPECT_EQ(party_member_at(table, 0), 0);
  EXPECT_EQ(party_member_at(table, 1), 3);
  EXPECT_EQ(party_member_at(table, 2), 0);
  EXPECT_EQ(party_member_at(table, 3), 12);
  EXPECT_EQ(table[0], 0);  // places not listed are zero
  EXPECT_EQ(table[kPartyRecordBytes + 5], 6);
  // 7 + 303 is 310, which wraps to 54 in a byte; this is the last byte of the last place.
  EXPECT_EQ(table[3 * kPartyRecordBytes + 303], static_cast<std::uint8_t>(7 + 303));
  EXPECT_FALSE(bench_empty(table));
  // The answer is the table index, not the document's place 11.
  EXPECT_EQ(bench_place_of(table, 12), 3);
  // Member 0 marks an empty place, so looking it up finds nothing even though two places are
  // empty.
  EXPECT_EQ(bench_place_of(table, 0), -1);
  EXPECT_EQ(bench_place_of(table, 13), -1);
  EXPECT_EQ(party_member_at(table, 4), 0);  // beyond the table
  EXPECT_EQ(party_member_at(table, -1), 0);

  // The writer gives the same places back, in lower case.
  const Json written = hex_blob(table);
  // Only occupied places are written, in table order and with the document's numbers.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written.at(0).get("place").as_int(-1), 9);
  EXPECT_EQ(written.at(1).get("place").as_int(-1), 11);
  EXPECT_EQ(written.at(1).get("bytes").as_string(), place_hex(12, 7));
  // Handed over without a size: the reader itself brings the table to its full length.
  std::vector<std::uint8_t> again;
  ASSERT_TRUE(read_bench_json(written, again, &error)) << error;
  EXPECT_EQ(again, table);

  // Null is the empty bench; an empty bench writes an empty array.
  ASSERT_TRUE(read_bench_json(Json(), table, &error));
  EXPECT_EQ(table, std::vector<std::uint8_t>(kBenchBytes, 0));
  EXPECT_TRUE(bench_empty(table));
  EXPECT_EQ(hex_blob(table).size(), 0u);
}

TEST(BenchTable, RefusesBadDocumentsAndLeavesTheTable) {
  const std::string good = place_hex(4, 0);
  std::string bad_digit = good;
  // The length stays at 608 digits, so this text can be refused only for its digit.
  bad_digit[100] = 'g';
  struct Case {
    const char* what;
    Json value;
    const char* error;
  };
  // Each pair of entries breaks one rule alone: the repeated place holds two different members,
  // and the repeated member sits in two different places. A wrong length, a wrong digit and a
  // wrong type share one message.
  const Case cases[] = {
      {"an object", Json::make_object(), "bench: an array expected"},
      {"a number", Json::from_int(8), "bench: an array expected"},
      {"place 7", array_of({entry(7, good)}), "bench: a place 8-11 (each once) expected"},
      {"place 12", array_of({entry(12, good)}), "bench: a place 8-11 (each once) expected"},
      {"place twice", array_of({entry(8, good), entry(8, place_hex(5, 0))}),
       "bench: a place 8-11 (each once) expected"},
      {"no place", array_of({Json::make_object()}), "bench: a place 8-11 (each once) expected"},
      {"607 digits", array_of({entry(8, good.substr(1))}), "bench: 0x130 bytes expected"},
      {"a non-hex digit", array_of({entry(8, bad_digit)}), "bench: 0x130 bytes expected"},
      {"bytes a number", array_of({[] {
         Json e = Json::make_object();
         e.set("place", Json::from_int(8));
         e.set("bytes", Json::from_int(1));
         return e;
       }()}),
       "bench: 0x130 bytes expected"},
      {"member 0", array_of({entry(8, place_hex(0, 0))}), "bench: a member (party id 1-12) expected"},
      {"member 13", array_of({entry(8, place_hex(13, 0))}), "bench: a member (party id 1-12) expected"},
      {"member -4", array_of({entry(8, place_hex(-4, 0))}), "bench: a member (party id 1-12) expected"},
      {"benched twice", array_of({entry(8, good), entry(10, place_hex(4, 9))}), "bench: a member benched twice"},
  };
  for (const Case& c : cases) {
    // In the cases with two entries the first one is good, so an unchanged filler shows that
    // nothing reaches the table until the whole document has passed.
    std::vector<std::uint8_t> table(kBenchBytes, 0xAB);
    std::string error;
    EXPECT_FALSE(read_bench_json(c.value, table, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(table, std::vector<std::uint8_t>(kBenchBytes, 0xAB)) << c.what;
  }
  std::vector<std::uint8_t> table;
  EXPECT_FALSE(read_bench_json(Json::make_object(), table, nullptr));  // no error text wanted
}

// A record is the 96 status bytes followed by the 208 stats bytes, 304 in all, and its member is
// the first status word.
TEST(BenchTable, PlaceStoresAndClears) {
  std::vector<std::uint8_t> table(kBenchBytes, 0);
  std::vector<std::uint8_t> status(96, 0x11);
  std::vector<std::uint8_t> stats(208, 0x22);
  status[0] = 6;
  status[1] = 0;
  store_member_records(table, 2, status, stats);
  // Index 4 would start just behind the last place; storing there, like clearing it below, does
  // nothing.
  store_member_records(table, 4, status, stats);  // nothing beyond the table
  EXPECT_EQ(party_member_at(table, 2), 6);
  // Bytes 95 and 96 are the two sides of the seam between status and stats.
  EXPECT_EQ(table[2 * kPartyRecordBytes + 95], 0x11);
  EXPECT_EQ(table[2 * kPartyRecordBytes + 96], 0x22);
  // The next place is still zero, so the record did not run over its end.
  EXPECT_EQ(table[3 * kPartyRecordBytes], 0);
  clear_bench_place(table, 4);
  EXPECT_EQ(bench_place_of(table, 6), 2);
  clear_bench_place(table, 2);
  EXPECT_TRUE(bench_empty(table));
  // Clearing zeroes the whole record, not just the member word that marks the place as empty.
  EXPECT_EQ(table, std::vector<std::uint8_t>(kBenchBytes, 0));
}

}  // namespace
}  // namespace kv::game::ap::logic
