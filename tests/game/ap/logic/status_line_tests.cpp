// Tests of the status line's exact texts, piece by piece.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/seed_apply.h"
#include "game/ap/logic/status_line.h"
#include "tests/support/ap/ap_fixture.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::ApFixture;

// A story seed with its options at their defaults and three locations.
Seed story_seed() {
  Seed seed;
  seed.seed = "S7";
  seed.slot_name = "Ann";
  seed.locations.resize(3);
  // The ids are 100, 101 and 102; the tests that mark locations as checked use these numbers.
  for (std::size_t i = 0; i < seed.locations.size(); ++i) seed.locations[i].id = static_cast<std::int64_t>(100 + i);
  return seed;
}

// The whole text for story_seed with nothing received and no link. It is 66 characters long, a
// length one of the tests below cuts at, so a change here has to be carried over there.
constexpr const char* kFirstLine = "seed S7 | slot Ann | checks 0/3 | received 0 | waiting 0 | offline";

TEST(StatusLine, WithoutSeedSaysOff) {
  ApFixture ap;
  EXPECT_EQ(ap_status_line(), "Archipelago off (no seed)");
}

// The text must equal the first line exactly, so any further line that appears while its options
// are at their defaults fails the test.
TEST(StatusLine, DefaultStorySeedIsOneLine) {
  ApFixture ap;
  apply_seed(story_seed());
  EXPECT_EQ(ap_status_line(), kFirstLine);
  // Keys received on a story seed without doors or shop shuffling are not shown.
  ap.state().progress.keys = {3};
  EXPECT_EQ(ap_status_line(), kFirstLine);
}

// The link word is chosen in order: without a link it is "offline" even if `connected` is set,
// then "wrong seed" wins over "connected", and "connecting" is what remains. The pending mark has
// no bar of its own but follows the piece before it, which is "offline" when DeathLink is off.
TEST(StatusLine, FirstLineShowsCountsLinkDeathLinkAndGoal) {
  struct Case {
    bool link, connected, wrong_seed, deathlink, pending, goal;
    const char* tail;
  };
  for (const Case& c : {
           Case{true, false, false, false, false, false, "connecting"},
           Case{true, true, false, false, false, false, "connected"},
           Case{true, false, true, false, false, false, "wrong seed"},
           Case{true, true, true, false, false, false, "wrong seed"},
           Case{false, true, false, true, true, true, "offline | DeathLink (pending) | goal"},
           Case{false, false, false, false, true, false, "offline (pending)"},
           Case{false, false, false, true, false, false, "offline | DeathLink"},
       }) {
    // A new fixture for each case, so a link attached in one doesn't carry over to the next.
    ApFixture ap;
    Seed seed = story_seed();
    seed.deathlink = c.deathlink;
    apply_seed(seed);
    if (c.link) ap.attach();
    ApState& s = ap.state();
    s.connected = c.connected;
    s.wrong_seed = c.wrong_seed;
    s.deathlink_pending = c.pending;
    s.progress.goal = c.goal;
    EXPECT_EQ(ap_status_line(), std::string("seed S7 | slot Ann | checks 0/3 | received 0 | waiting 0 | ") + c.tail);
  }

  ApFixture ap;
  apply_seed(story_seed());
  ApState& s = ap.state();
  s.checked_set = {100, 102};
  s.progress.received_index = 4;
  s.give_queue.resize(2);
  s.progress.characters_waiting = {3};
  // The waiting count adds the two queued gifts and the one waiting character. Only the first 66
  // characters are compared, which leaves open what may follow the first line.
  EXPECT_EQ(ap_status_line().substr(0, 66), "seed S7 | slot Ann | checks 2/3 | received 4 | waiting 3 | offline");
}

// One changed option is enough to bring up the whole line, with the others shown at their
// defaults. The number of first drops comes from the progress and is shown even while the option
// is off.
TEST(StatusLine, OptionsLineShownWhenAnOptionDiffersFromItsDefault) {
  struct Case {
    void (*change)(Seed&);
    const char* line;
  };
  for (const Case& c : {
           Case{[](Seed& s) { s.encounter_rate = 0; },
                "\n  characters off | first drops off (2) | exp x1 | dren x1 | encounters 0%"},
           Case{[](Seed& s) {
                  s.character_items = true;
                  s.first_drop = true;
                  s.exp_multiplier = 3;
                  s.dren_multiplier = 2;
                },
                "\n  characters on | first drops on (2) | exp x3 | dren x2 | encounters 100%"},
       }) {
    ApFixture ap;
    Seed seed = story_seed();
    c.change(seed);
    apply_seed(seed);
    ap.state().progress.first_drops = {5, 6};
    EXPECT_EQ(ap_status_line(), std::string(kFirstLine) + c.line);
  }
}

TEST(StatusLine, ReceivedMembersAmbushesAndSetAsideGifts) {
  ApFixture ap;
  Seed seed = story_seed();
  seed.open_world = false;
  seed.bench = true;
  seed.items[1].kind = "item";
  apply_seed(seed);
  ApState& s = ap.state();
  // The names must come out in this order of arrival, not sorted by id.
  s.progress.characters = {5, 3, 7};
  s.progress.characters_waiting = {5};
  // Kaelor (5) is both waiting and on the bench; Soline (3) is on the bench.
  s.progress.bench[0] = 5;
  s.progress.bench[kPartyRecordBytes] = 3;
  s.progress.ambushes = 2;
  // `kept` sits between the two set-aside gifts in the queue and must not appear in the text,
  // while the other two keep their queue order.
  PendingGift kept;
  PendingGift aside_a;
  aside_a.set_aside = true;
  aside_a.item.game_id = 12;
  aside_a.item.count = 2;
  PendingGift aside_b = aside_a;
  aside_b.item.count = 1;
  s.give_queue = {aside_a, kept, aside_b};
  const std::string text = ap_status_line();
  // Looks for the three lines as one unbroken piece, so their order and the absence of anything
  // between them are checked too. Names and item texts come from the same helpers as the game's,
  // so the test doesn't depend on their wording.
  EXPECT_NE(text.find("\n  received characters: " + character_name(5) + " (waiting) " + character_name(3) +
                      " (bench) " + character_name(7) + "\n  ambushes waiting 2\n  inventory full, set aside: " +
                      seed_item_text(aside_a.item) + ", " + seed_item_text(aside_b.item)),
            std::string::npos)
      << text;
}

// Each case changes something that brings up the world line. A shop value of 1 reads "specials"
// and 2 reads "full"; 3 is no known value and reads "off", yet it still makes the line appear
// because it is not the default 0.
TEST(StatusLine, WorldLineWithDoorsShopsAndKeys) {
  struct Case {
    void (*change)(Seed&);
    const char* line;
  };
  for (const Case& c : {
           Case{[](Seed& s) { s.doors.resize(2); },
                "\n  world story | Orvath teleporter off | doors 2 (1 ignored) | shops off | keys"},
           Case{[](Seed& s) {
                  s.open_world = true;
                  s.orvath_teleporter = true;
                  s.shuffle_shops = 1;
                },
                "\n  world open | Orvath teleporter on | doors 0 (1 ignored) | shops specials | keys"},
           Case{[](Seed& s) {
                  s.hub = true;
                  s.shuffle_shops = 2;
                },
                "\n  world hub | Orvath teleporter off | doors 0 (1 ignored) | shops full | keys"},
           Case{[](Seed& s) { s.shuffle_shops = 3; },
                "\n  world story | Orvath teleporter off | doors 0 (1 ignored) | shops off | keys"},
       }) {
    ApFixture ap;
    Seed seed = story_seed();
    c.change(seed);
    apply_seed(seed);
    // Added after the seed is applied. The ignored count comes from the state and not from the
    // seed's doors, so it is 1 even with 0 doors.
    ap.state().ignored_doors.insert(9);
    const std::string text = ap_status_line();
    // Each expected line stops at "keys", so the same text serves twice: first followed by "none",
    // then by the keys in the order they were received.
    EXPECT_NE(text.find(std::string(c.line) + " none"), std::string::npos) << text;
    ap.state().progress.keys = {7, 2};
    EXPECT_NE(ap_status_line().find(std::string(c.line) + " Key 7 Key 2"), std::string::npos) << ap_status_line();
  }
}

// The goal list comes from the seed and the won list from the progress. With nothing won the line
// ends in "none" and not in an empty space.
TEST(StatusLine, GoalAllListAndWonEncounters) {
  ApFixture ap;
  Seed seed = story_seed();
  seed.goal_all = {17, 539};
  apply_seed(seed);
  EXPECT_EQ(ap_status_line(), std::string(kFirstLine) + "\n  goal.all 17 539 | won none");
  ap.state().progress.goal_won = {539};
  EXPECT_EQ(ap_status_line(), std::string(kFirstLine) + "\n  goal.all 17 539 | won 539");
}

// The kept data is judged by size alone. Below 96 bytes, 0x60, nothing is shown, so 95 behaves
// like 0; 96 holds the slot, and 304, a full party record, holds slot and record.
TEST(StatusLine, TournamentLineByTheSizeOfKaelorsKeptData) {
  struct Case {
    std::size_t bytes;
    const char* ending;
  };
  for (const Case& c : {Case{0, nullptr}, Case{95, nullptr}, Case{96, ", slot)"}, Case{304, ", slot and record)"}}) {
    ApFixture ap;
    apply_seed(story_seed());
    ap.state().progress.tournament_kaelor.assign(c.bytes, 0);
    const std::string text = ap_status_line();
    if (c.ending == nullptr) {
      EXPECT_EQ(text, kFirstLine) << c.bytes;
    } else {
      EXPECT_NE(text.find("\n  tournament: Kaelor's own data held ("), std::string::npos) << text;
      // Only the start and the end of the line are fixed here; what stands between them is left
      // open.
      EXPECT_EQ(text.substr(text.size() - std::string(c.ending).size()), c.ending) << text;
    }
  }
}

// The limit counts the label too: "seed " takes 5 bytes, which leaves 314 of the 400 letters. The
// rest of the first line, from the slot name on, falls away with the cut.
TEST(StatusLine, FormattedPieceIsCutAfter319Bytes) {
  ApFixture ap;
  Seed seed = story_seed();
  seed.seed = std::string(400, 's');
  apply_seed(seed);
  const std::string text = ap_status_line();
  EXPECT_EQ(text.size(), 319u);
  EXPECT_EQ(text, "seed " + std::string(314, 's'));
}

}  // namespace
}  // namespace kv::game::ap::logic
