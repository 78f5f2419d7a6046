// Tests of the New Game flow driven by scripted pad input: the choices it leaves in the game header and the name
// buffer, going back one screen on Circle, the seed's rules, the card notice and the bounded waits.
#include "game/title/new_game_flow.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/title/memcard_manager.h"
#include "game/title/new_game.h"
#include "game/title/new_game_windows.h"
#include "game/title/title_program.h"
#include "psyq/frame_buffers.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "tests/game/title/title_test_support.h"
#include "tests/support/title/title_builder.h"

namespace kv::game::title {
namespace {

// Console pad masks.
using pad_button::kCircle;
using pad_button::kCross;
using pad_button::kLeft;
using pad_button::kRight;
using pad_button::kStart;

// The default-name letters of the title image: hero 1 takes letters 0-5, hero 2 letters 6, 5, 7 and 2.
constexpr std::array<char, 8> kDefaultNameLetters{'T', 'a', 'v', 'e', 'n', 'i', 'M', 'r'};
const std::string kFirstHeroDefault = "Taveni";
const std::string kSecondHeroDefault = "Mirv";

// A press is held for two vblanks, then the pad rests long enough for a screen to fade out and the next one to
// take input (a fade-out lasts at most 32 vblanks).
constexpr std::uint64_t kPressGap = 90;
constexpr std::uint64_t kVblankGuard = 20000;

class NewGameFlowTest : public TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    psyq::frame_buffers_reset();
    memcard_paths_reset();
    kv::test::ConsoleImageBuilder image = title_image(0x8004E000u);
    for (std::size_t i = 0; i < kDefaultNameLetters.size(); ++i) {
      image.put_u8(kv::test::kNamingLetterTable + 4 * static_cast<std::uint32_t>(i),
                   static_cast<std::uint8_t>(kDefaultNameLetters[i]));
    }
    use_title_image(image);
    new_game_start(*game_context());
    runtime::Runtime& rt = runtime::runtime_instance();
    rt.vblank_callback = &vsync_pad_callback;
    rt.frame_limit = kVblankGuard;
    runtime::log_set_sink(&capture_log);
  }
  void TearDown() override {
    title_context().memcard = nullptr;
    game_context()->handoffs.free_all();
    psyq::frame_buffers_reset();
    memcard_paths_reset();
    TitleTest::TearDown();
  }

  // Each mask is pressed once, kPressGap vblanks after the previous one.
  static void script(const std::vector<std::uint16_t>& presses) {
    runtime::Runtime& rt = runtime::runtime_instance();
    std::uint64_t at = rt.vblank_count;
    for (const std::uint16_t mask : presses) {
      at += kPressGap;
      rt.scripted_pad[at] = mask;
      rt.scripted_pad[at + 2] = 0;
    }
  }

  int run(const NewGameSeedRules& rules = {}) {
    DrawList* list = &sentinel_;
    const int result = new_game_flow(&list, name_, rules);
    list_after_ = list;
    return result;
  }

  static std::uint8_t header_byte(std::size_t at) { return title_context().header->bytes[at]; }
  std::string name() const { return std::string(reinterpret_cast<const char*>(name_.data())); }

  // The prologue music of a hero went through the load queue (the fixture disc lacks it, so its read is logged).
  static bool music_requested(int hero) {
    const int entry = hero == 1 ? kEntryPrologueMusicHero2 : kEntryPrologueMusicHero1;
    return count_of(captured_log(), "read of entry " + std::to_string(entry)) > 0;
  }

  static bool queued(std::uint16_t id) {
    for (const std::uint16_t q : title_context().queue.ids) {
      if (q == id) return true;
    }
    return false;
  }

  std::array<std::uint8_t, kNewGameNameSize> name_{};
  DrawList sentinel_;
  DrawList* list_after_ = nullptr;
};

struct RowCase {
  const char* what;
  bool rank_unlocked;
  std::vector<std::uint16_t> presses;
  int sound;
  int hero;
  int vibration;
  std::array<int, 3> combat;
  int rank;
  std::string name;
};

TEST_F(NewGameFlowTest, ScriptedRowLeavesTheChoicesInTheHeaderAndTheName) {
  const std::vector<RowCase> cases = {
      {"second hero, stereo, vibration on, combat mode 2, no rank screen",
       false,
       {kRight, kCross,           // sound: mode 1
        kLeft, kCross,            // vibration: on
        kRight, kCross,           // hero select: the second hero
        kStart,                   // naming: the default name
        kRight, kRight, kCross},  // combat mode 2
       1,
       1,
       1,
       {2, 1, 1},
       0,
       kSecondHeroDefault},
      {"first hero, vibration off, the rank screen offered",
       true,
       {kCross,                   // sound: mode 0
        kRight, kCross,           // vibration: off
        kCross,                   // hero select: the first hero
        kStart,                   // naming
        kRight, kLeft, kCross,    // combat mode 0
        kRight, kRight, kStart},  // battle rank 2
       0,
       0,
       0,
       {1, 0, 0},
       2,
       kFirstHeroDefault},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.what);
    new_game_start(*game_context());
    title_context().rank_unlocked = c.rank_unlocked ? 1 : 0;
    name_.fill(0);
    captured_log().clear();
    script(c.presses);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(header_byte(kHeaderSoundMode), c.sound);
    EXPECT_EQ(header_byte(kHeaderHero), c.hero);
    EXPECT_EQ(header_byte(kHeaderVibration), c.vibration);
    EXPECT_EQ(header_byte(kHeaderCombatMode), c.combat[0]);
    EXPECT_EQ(header_byte(kHeaderCombatMode + 1), c.combat[1]);
    EXPECT_EQ(header_byte(kHeaderCombatMode + 2), c.combat[2]);
    EXPECT_EQ(header_byte(kHeaderBattleRank), c.rank);
    EXPECT_EQ(name(), c.name);
    // The flow's list is handed back released; the hero's prologue music was requested.
    EXPECT_EQ(list_after_, nullptr);
    EXPECT_TRUE(music_requested(c.hero));
    EXPECT_FALSE(queued(kEntryNewGameSounds));
    EXPECT_FALSE(queued(kEntryNewGameMusic));
    for (const psyq::PacketPool& pool : psyq::frame_buffers().pools) EXPECT_EQ(pool.buffers[0], nullptr);
  }
}

TEST_F(NewGameFlowTest, CircleGoesBackExactlyOneScreen) {
  // Each Circle lands one screen back; a press meant for another screen would leave other header values.
  script({kCross,            // sound
          kCircle,           // vibration -> sound
          kRight, kCross,    // sound: mode 1
          kCross,            // vibration
          kCircle,           // hero select -> vibration
          kCross,            // vibration
          kRight, kCross,    // hero select: the second hero
          kStart,            // naming
          kCircle,           // combat mode -> naming (no character select without a seed)
          kStart,            // naming
          kRight, kCross});  // combat mode 1
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(header_byte(kHeaderSoundMode), 1);
  EXPECT_EQ(header_byte(kHeaderHero), 1);
  EXPECT_EQ(header_byte(kHeaderCombatMode), 0);
  EXPECT_EQ(header_byte(kHeaderCombatMode + 1), 1);
  EXPECT_EQ(name(), kSecondHeroDefault);
}

TEST_F(NewGameFlowTest, BackingOutOfTheSoundScreenEndsTheFlowWithNothingQueued) {
  script({kCircle});
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(list_after_, nullptr);
  EXPECT_TRUE(title_queue_idle(0));
}

TEST_F(NewGameFlowTest, SeedRulesSkipTheScreensTheSeedDecides) {
  struct SeedCase {
    const char* what;
    NewGameSeedRules rules;
    std::vector<std::uint16_t> presses;
    int hero;
    int rank;
    std::string name;
    std::vector<std::string> lines;
  };
  const std::vector<SeedCase> cases = {
      {"story route 2 and difficulty 1",
       {2, {}, 0, 1},
       {kCross, kCross, kCross},  // sound, vibration, combat mode
       1,
       1,
       kSecondHeroDefault,
       {"[ap] story route Mirra (the seed's): New Game skips the hero select and the naming screen (Mirv)\n",
        "[ap] difficulty Galaxy (the seed's): New Game skips the Battle Rank screen\n"}},
      {"any difficulty offers the rank screen",
       {0, {}, 0, 3},
       {kCross, kCross, kCross, kStart, kCross, kRight, kRight, kRight, kCross},
       0,
       2,
       kFirstHeroDefault,
       {"[ap] difficulty any (the seed's): New Game offers the Battle Rank screen\n",
        "[ap] difficulty: Universe picked\n"}},
  };
  for (const SeedCase& c : cases) {
    SCOPED_TRACE(c.what);
    new_game_start(*game_context());
    captured_log().clear();
    name_.fill(0);
    script(c.presses);
    ASSERT_EQ(run(c.rules), 0);
    EXPECT_EQ(header_byte(kHeaderHero), c.hero);
    EXPECT_EQ(header_byte(kHeaderBattleRank), c.rank);
    EXPECT_EQ(name(), c.name);
    EXPECT_TRUE(music_requested(c.hero));
    EXPECT_FALSE(music_requested(1 - c.hero));
    for (const std::string& line : c.lines) EXPECT_EQ(count_of(captured_log(), line), 1) << line;
  }
}

TEST_F(NewGameFlowTest, WithoutASeedTheRulesAnswerNoSeed) {
  const NewGameSeedRules rules = new_game_seed_rules();
  EXPECT_EQ(rules.story, 0);
  EXPECT_TRUE(rules.candidates.empty());
  EXPECT_EQ(rules.fixed, 0);
  EXPECT_EQ(rules.difficulty, -1);
}

TEST_F(NewGameFlowTest, CardNoticeShowsWithoutCardsAndCircleThereGoesBackToTheTitle) {
  // No card paths: both slots answer as empty, so the notice comes first.
  MemcardManagerPtr manager = memcard_manager_create();
  title_context().memcard = manager.get();
  struct NoticeCase {
    const char* what;
    std::vector<std::uint16_t> presses;
    bool sound_screen_ran;
  };
  const std::vector<NoticeCase> cases = {
      {"Circle backs out of the notice", {kCircle}, false},
      {"Cross goes on to the sound screen", {kCross, kCircle}, true},
  };
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.what);
    title_context().header->bytes[kHeaderSoundMode] = 0xEE;  // the sound screen always writes it
    script(c.presses);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(header_byte(kHeaderSoundMode) != 0xEE, c.sound_screen_ran);
  }
}

TEST_F(NewGameFlowTest, ACardStateThatNeverSettlesEndsTheWaitWithoutTheNotice) {
  // A manager whose card events never fire (none were opened) keeps both channels undecided.
  MemcardManager undecided{};
  title_context().memcard = &undecided;
  script({kCircle});
  const std::uint64_t start = runtime::runtime_instance().vblank_count;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(count_of(captured_log(), "the card state did not settle"), 1);
  EXPECT_LT(runtime::runtime_instance().vblank_count - start, 1000u);
}

TEST_F(NewGameFlowTest, MissingMusicEntriesAreReportedAndTheScreensGoOn) {
  // The fixture disc holds neither the sound screen's music nor the New Game music.
  script({kCross, kCross, kCross, kStart, kCross});
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(count_of(captured_log(), "the sound screen's music could not be read"), 1);
  EXPECT_EQ(count_of(captured_log(), "the New Game music could not be read"), 1);
}

TEST(NewGameFlowTables, CombatModeBytesAndRankNames) {
  EXPECT_EQ(combat_mode_bytes(0), (std::array<std::uint8_t, 3>{1, 0, 0}));
  EXPECT_EQ(combat_mode_bytes(1), (std::array<std::uint8_t, 3>{0, 1, 0}));
  EXPECT_EQ(combat_mode_bytes(2), (std::array<std::uint8_t, 3>{2, 1, 1}));
  EXPECT_STREQ(battle_rank_name(0), "Earth");
  EXPECT_STREQ(battle_rank_name(1), "Galaxy");
  EXPECT_STREQ(battle_rank_name(2), "Universe");
  EXPECT_STREQ(battle_rank_name(7), "Universe");
}

}  // namespace
}  // namespace kv::game::title
