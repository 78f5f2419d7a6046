// Tests of the Archipelago state: the no-seed answers, the counts, key names, the chest/gift window text, the
// link's attachment, the reset, the story-window test and the field text encoding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/ap/ap_hooks.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/link_poll.h"
#include "game/field/party/party_services.h"
#include "game/field/text/field_text.h"
#include "runtime/host/runtime.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::ApFixture;
using kv::test::FakeLink;
using kv::test::SeedBuilder;

// The fixture is built but no seed is applied, so pointers come back null, lists and texts empty,
// and the count 0. A caller may therefore ask without testing for a seed first.
TEST(ApState, WithoutSeedEveryAccessorGivesTheNoSeedAnswer) {
  ApFixture ap;
  EXPECT_FALSE(ap_active());
  EXPECT_EQ(active_seed(), nullptr);
  EXPECT_EQ(find_location(7350001), nullptr);
  EXPECT_FALSE(location_checked(7350001));
  EXPECT_TRUE(ap_seed_patch_lines().empty());
  EXPECT_EQ(ap_counts(), 0u);
  EXPECT_FALSE(ap_deathlink_wanted());
  EXPECT_TRUE(ap_show_banner_text().empty());
}

// The seed and its patch lines are compared by address: both accessors hand out the state's own
// objects, so a later change of the state shows through them.
TEST(ApState, AccessorsReadTheAppliedSeed) {
  ApFixture ap;
  ap.apply(SeedBuilder(2).typical());
  ASSERT_TRUE(ap_active());
  ASSERT_NE(active_seed(), nullptr);
  EXPECT_EQ(active_seed(), &ap.state().seed);
  const SeedLocation* location = find_location(7350003);
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(location->encounter, 17);
  EXPECT_EQ(find_location(1), nullptr);
  EXPECT_TRUE(ap_deathlink_wanted());
  EXPECT_EQ(&ap_seed_patch_lines(), &ap.state().seed.patches);
  // A checked location is held in both the progress list and the lookup set. The test fills both
  // by hand, as code that changes one alone would leave the two disagreeing.
  ap.state().progress.checked.push_back(7350003);
  ap.state().checked_set.insert(7350003);
  EXPECT_TRUE(location_checked(7350003));
  EXPECT_FALSE(location_checked(7350001));
}

// The sum is the give queue, the waiting characters, the ambushes and the received items past the
// index. Here the first three make 3 + 2 + 1 = 6; index 7 of 10 items adds 3 for 9, and index 0
// adds all 10 for 16. Index 12 lies past the list and adds 0, not -2, so the unsigned sum cannot
// wrap.
TEST(ApState, CountsAddQueueWaitingAmbushesAndServerItemsNotTakenIn) {
  struct Case {
    std::int64_t received_index;
    std::uint64_t expected;
  };
  // 3 queued, 2 waiting, 1 ambush, 10 received items: the index decides the last term.
  for (const Case c : {Case{7, 9}, Case{10, 6}, Case{12, 6}, Case{0, 16}}) {
    ApFixture ap;
    ApState& s = ap.state();
    s.give_queue.resize(3);
    s.progress.characters_waiting = {4, 6};
    s.progress.ambushes = 1;
    // The two received lists are given the same length, one entry of each per item.
    s.received.resize(10);
    s.received_from.resize(10);
    s.progress.received_index = c.received_index;
    EXPECT_EQ(ap_counts(), c.expected) << "received index " << c.received_index;
  }
}

// The higher id is added first, so a pick by order of insertion would fail here. Key 7 has no
// definition in the seed and takes the numbered text.
TEST(ApState, KeyNameFallsBackToKeyNumberAndEachCallOverwritesTheText) {
  ApFixture ap;
  SeedBuilder seed(2);
  seed.item("7340009", kv::test::J(R"({"kind": "key", "key": 4, "name": "Tower key"})"));
  seed.item("7340008", kv::test::J(R"({"kind": "key", "key": 4, "name": "Lower id key"})"));
  ap.apply(seed);
  const char* first = ap_key_name(7);
  EXPECT_STREQ(first, "Key 7");
  // The definition of the lowest AP id names the key.
  const std::string expected = seed_item_text(ap.state().seed.items.at(7340008));
  EXPECT_EQ(std::string(ap_key_name(4)), expected);
  // The pointer from the call for key 7 now reads key 4's text, since both calls write the same
  // buffer. A caller that needs two names at once must copy the first, as the line above does with
  // std::string.
  EXPECT_STREQ(first, expected.c_str()) << "the text of the first call is overwritten";
}

// Builds the expected banner bytes: an opening of three, the pair 129, 128 between two messages
// but not before the first or after the last, and a closing of six.
std::vector<std::uint8_t> window(const std::vector<std::vector<std::uint8_t>>& messages) {
  std::vector<std::uint8_t> out{131, 128, 1};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) out.insert(out.end(), {129, 128});
    out.insert(out.end(), messages[i].begin(), messages[i].end());
  }
  out.insert(out.end(), {131, 128, 0, 130, 128, 0});
  return out;
}

// A message may have 34 characters. One of 35 keeps its first 33 and ends in a period, so the cut
// text is again 34 long.
TEST(ApState, BannerTextFramesTheMessagesOfThisVblankAndCutsLongOnes) {
  ApFixture ap;
  ApState& s = ap.state();
  kv::runtime::Runtime& runtime = kv::runtime::runtime_instance();
  runtime.vblank_count = 40;
  const std::string exact(34, 'A');
  const std::string longer = std::string(33, 'B') + "CD";
  s.deferred_messages = {exact, longer};
  // The deferred messages count as this vblank's only because this number equals the runtime's
  // count, 40 in both.
  s.deferred_vblank = 40;
  s.placeholders_this_vblank = {1024};
  const std::span<const std::uint8_t> text = ap_show_banner_text();
  const std::vector<std::uint8_t> expected =
      window({field_text_bytes(exact), field_text_bytes(std::string(33, 'B') + ".")});
  EXPECT_EQ(std::vector<std::uint8_t>(text.begin(), text.end()), expected);
  // The span looks into the state's own buffer and owns nothing, so it holds only as long as that
  // buffer is left alone.
  EXPECT_EQ(text.data(), s.banner_text.data());
  // Showing the banner takes the messages out, which keeps them from being shown twice; the vblank
  // number and the placeholder list stay as they were.
  EXPECT_TRUE(s.deferred_messages.empty());
  EXPECT_EQ(s.deferred_vblank, 40u);
  EXPECT_EQ(s.placeholders_this_vblank.size(), 1u);
  // Nothing deferred any more: no window.
  EXPECT_TRUE(ap_show_banner_text().empty());

  // Messages of an earlier vblank stay for the notice queue.
  s.deferred_messages = {"Got it"};
  // The messages still carry vblank 40 while the runtime is at 41, so the banner neither shows nor
  // removes them.
  runtime.vblank_count = 41;
  EXPECT_TRUE(ap_show_banner_text().empty());
  EXPECT_EQ(s.deferred_messages.size(), 1u);
  // The runtime instance is shared by the tests of this program, so the count goes back to 0.
  runtime.vblank_count = 0;
}

// The replacement works byte by byte: the accented letter is two bytes in UTF-8 and becomes two
// question marks.
TEST(ApState, FieldTextShowsHighBytesAsQuestionMarksAndDropsControlBytes) {
  EXPECT_EQ(field_text_bytes("a\xc3\xa9z"), field_text_bytes("a??z"));
  // Control bytes are left out, the recorded choice: from a peer's name or text they would act as window commands.
  EXPECT_EQ(field_text_bytes("line\none\x7f\x01"), field_text_bytes("lineone"));
  // The 9 already in the vector has to survive, which shows that the function appends and does not
  // start the text anew.
  std::vector<std::uint8_t> out{9};
  append_field_text(out, "ab");
  std::vector<std::uint8_t> expected{9};
  const std::vector<std::uint8_t> ab = field_text_bytes("ab");
  expected.insert(expected.end(), ab.begin(), ab.end());
  EXPECT_EQ(out, expected);
  // Without this check the comparisons above would also pass if the encoder returned nothing at
  // all.
  EXPECT_FALSE(ab.empty());
}

TEST(ApState, FieldTextWidthAddsEachGlyphsWidthPlusOne) {
  EXPECT_EQ(field_text_width(""), 0);
  EXPECT_EQ(field_text_width("no font loaded"), 0);
  // A font whose every glyph code up to 0x3FFF is 5 pixels wide: each shown character adds 6.
  constexpr std::int32_t kCodes = 0x4000;
  std::vector<std::uint8_t> font(static_cast<std::size_t>(kCodes) + 16, 5);
  // The first four bytes, low byte first, spell 0x4000, the same number as kCodes; the remaining
  // bytes keep the width 5.
  font[0] = 0x00;
  font[1] = 0x40;
  font[2] = 0;
  font[3] = 0;
  kv::game::field::field_font_set(font);
  EXPECT_EQ(field_text_width(""), 0);
  // Two characters of 5 + 1 pixels each make 12.
  EXPECT_EQ(field_text_width("ab"), 12);
  EXPECT_EQ(field_text_width("a\xff\n"), 12) << "a high byte counts as '?', a control byte as nothing";
  // The font is global to the field code, so it is taken out again, and the width falls back to 0
  // as before loading.
  kv::game::field::field_font_set({});
  EXPECT_EQ(field_text_width("ab"), 0);
}

// Attaching null with no link held installs no poll and logs no connection attempt.
TEST(ApState, AttachLinkInstallsThePollAndReplacingItDeletesTheOldLink) {
  ApFixture ap;
  ap.apply(SeedBuilder(1));
  kv::runtime::Runtime& runtime = kv::runtime::runtime_instance();

  attach_link(nullptr);
  EXPECT_EQ(runtime.ap_poll, nullptr);
  EXPECT_FALSE(ap.logged("connecting to the server"));

  FakeLink::Record first;
  attach_link(std::make_unique<FakeLink>(&first));
  EXPECT_EQ(runtime.ap_poll, &poll_link);
  EXPECT_TRUE(ap.logged("connecting to the server"));
  // Set by hand so that the next attach has something to clear: a new link must not inherit the
  // old one's connected state.
  ap.state().connected = true;

  FakeLink::Record second;
  attach_link(std::make_unique<FakeLink>(&second));
  EXPECT_EQ(first.deleted, 1);
  EXPECT_EQ(second.deleted, 0);
  EXPECT_FALSE(ap.state().connected);
  EXPECT_FALSE(ap.state().wrong_seed);

  // Null deletes the held link and removes the poll. It must come before the test ends: the
  // records are declared after the fixture and die first, and the fake link reports its deletion
  // through a pointer to its record.
  attach_link(nullptr);
  EXPECT_EQ(second.deleted, 1);
  EXPECT_EQ(runtime.ap_poll, nullptr);
}

// The reset also takes the seed's hook table away, the recorded choice: afterwards every hook answers as in a run
// that never applied a seed.
TEST(ApState, ResetDropsSeedLinkPollAndHooks) {
  ApFixture ap;
  ap.apply(SeedBuilder(2).typical());
  ap.attach();
  // Moved off its default so that the check after the reset proves the progress was cleared.
  ap.state().progress.goal = true;
  ASSERT_TRUE(kv::game::ap::ap_active());
  EXPECT_NE(kv::game::field::party_ap_hooks().tournament_keep, nullptr) << "the seed installs the field's party hooks";
  ap_reset();
  EXPECT_EQ(kv::game::field::party_ap_hooks().tournament_keep, nullptr);
  EXPECT_FALSE(ap_active());
  EXPECT_FALSE(kv::game::ap::ap_active()) << "the hooks' table is removed";
  EXPECT_EQ(ap.link_record().deleted, 1);
  EXPECT_EQ(kv::runtime::runtime_instance().ap_poll, nullptr);
  EXPECT_TRUE(ap.state().seed.locations.empty());
  EXPECT_FALSE(ap.state().progress.goal);
  // The fresh state is not all zeros: the hub view starts at -1 and the program at 1.
  EXPECT_EQ(ap.state().progress.hub_view, -1);
  EXPECT_EQ(ap.state().program, 1);
}

// The sources are added from weakest to strongest, so each step shows the new one winning over
// those already present.
TEST(ApState, LocationPlayerNameComesFromTheSeedThenTheLinkThenTheNumber) {
  ApFixture ap;
  ap.apply(SeedBuilder(1));
  SeedLocation location;
  location.player = 3;
  EXPECT_EQ(location_player_name(location), "player 3");
  ap.attach();
  ap.link_record().players[3] = "Ruth";
  EXPECT_EQ(location_player_name(location), "Ruth");
  location.player_name = "Named";
  EXPECT_EQ(location_player_name(location), "Named");
}

TEST(ApState, ScriptFlagsAndStoryWindowsReadTheField) {
  ApFixture ap;
  EXPECT_FALSE(script_flag_set(1)) << "no field: no flags";
  kv::test::FieldHarness h;
  // Flag n is bit n % 8 of byte n / 8: flag 730 is bit 2 of byte 91. The old byte is read first so
  // that its seven other flags keep their values.
  auto set_flag = [](int n, bool on) {
    const auto byte = static_cast<std::size_t>(n / 8);
    const auto bit = static_cast<std::uint32_t>(1u << (n % 8));
    const std::uint32_t old = kv::test::FieldHarness::flags().u8(byte);
    kv::test::FieldHarness::flags().set_u8(byte, on ? (old | bit) : (old & ~bit));
  };
  using kv::test::set_story;
  set_flag(730, true);
  EXPECT_TRUE(script_flag_set(730));
  EXPECT_FALSE(script_flag_set(731));
  EXPECT_FALSE(script_flag_set(-1));
  EXPECT_FALSE(script_flag_set(1 << 30)) << "outside the flag area";

  // The last field names a flag, and with zeros elsewhere the window simply follows it. The -1 in
  // the range below means no flag is asked for.
  StoryWindow by_flag{0, 0, 0, 0, 0, 730};
  EXPECT_TRUE(story_window_open(by_flag));
  set_flag(730, false);
  EXPECT_FALSE(story_window_open(by_flag));

  const StoryWindow range{0, 12, 300, 14, 0, -1};
  struct Case {
    std::int32_t chapter, step;
    bool open;
  };
  // Chapter and step compare as a pair, chapter first, and both ends belong to the window. So
  // 13/9999 is open although its step is beyond either bound's, while 14/1 is just past the end at
  // 14/0.
  for (const Case c :
       {Case{12, 299, false}, Case{12, 300, true}, Case{13, 9999, true}, Case{14, 0, true}, Case{14, 1, false}}) {
    set_story(c.chapter, c.step);
    EXPECT_EQ(story_window_open(range), c.open) << c.chapter << "/" << c.step;
  }

  // Route 2 is the story with flag 1 clear: with it set the window is closed whatever the position.
  set_story(13, 0);
  set_flag(1, false);
  StoryWindow route2 = range;
  route2.route = 2;
  StoryWindow route1 = range;
  route1.route = 1;
  EXPECT_TRUE(story_window_open(route2));
  EXPECT_FALSE(story_window_open(route1));
  set_flag(1, true);
  EXPECT_FALSE(story_window_open(route2));
  EXPECT_TRUE(story_window_open(route1));
}

}  // namespace
}  // namespace kv::game::ap::logic
