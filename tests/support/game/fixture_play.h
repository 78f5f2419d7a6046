// Playing the fixture game in korvane: timed pad presses, runs ("legs") on the fixture game with their own memory
// card and state dumps, and readers of the dumped and saved state that playthroughs check at their checkpoints.
//
//   kv::test::play::Leg leg;
//   leg.name = "town";
//   leg.frames = 1200;
//   leg.pad.press(920, "up").press(940, "cross", 2);
//   leg.dumps = {{1100, "talked"}};
//   const kv::test::play::LegRun run = kv::test::play::Play(leg);
//   EXPECT_EQ(kv::test::play::MoneyOf(run.dumps.at("talked")), 1000);
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/field/field_builder.h"
#include "tests/support/game/fixture_game.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/shell.h"
#include "tests/support/state_dump_offsets.h"

namespace kv::test::play {

// ---- Driving korvane ----

/// The pad of a run: timed presses turned into korvane's "--input" list. A press holds its buttons from its frame
/// for `frames` vblanks; a later press at the same frame replaces an earlier one.
class Pad {
 public:
  Pad& press(int frame, const std::string& buttons, int frames = 4);
  /// The same button every `step` vblanks from `first` while before `last`.
  Pad& repeat(int first, int last, int step, const std::string& button);
  [[nodiscard]] std::string input() const;

 private:
  std::map<int, std::string> events_;
};

/// Presses of 4 vblanks at the given vblanks.
void Presses(Pad& pad, const std::vector<std::pair<int, const char*>>& presses);

/// The fixture game, written once per process into a folder that lives as long as the process.
const FixtureGameFiles& GameFiles();

/// The folder of the runs' cards, homes and dumps, as long-lived as the game's.
const std::filesystem::path& RunFolder();

/// One korvane run of a leg: its output, its dumps by name and the card it played with.
struct LegRun {
  ShellRun shell;
  std::map<std::string, StateDump> dumps;
  std::filesystem::path card;
};

/// What a leg plays: its name (unique in the process: it names the leg's card, home and dumps), the card it starts
/// from (empty: a blank card), its length, pad, dumps (vblank and name) and further variables and options.
struct Leg {
  std::string name;
  std::filesystem::path start_card;
  int frames = 0;
  Pad pad;
  std::vector<std::pair<int, std::string>> dumps;
  std::string env;
  std::string args;             // further options
  std::filesystem::path disc1;  // another first disc (empty: the fixture game's)
};

/// Runs korvane on the fixture game with both discs and the leg's own card (a copy of its start card, with the
/// Archipelago sidecars beside it), headless, with the message windows' and result pages' auto-advance of a
/// headless run made explicit.
LegRun Play(const Leg& leg);

// ---- Reading the state ----

// The offsets of the state dump's blocks that the checks read (tests/support/state_dump_offsets.h), here too for
// the tests that take this namespace whole.
using kv::test::kFlagBits;
using kv::test::kInventoryEntries;
using kv::test::kLeaderMap;
using kv::test::kLeaderPosition;
using kv::test::kLeaderRecord;
using kv::test::kMoney;
using kv::test::kStatsBytes;
using kv::test::kStatusBytes;

/// The leader record's courier values: the order list (ten u16, item id in bits 0-9, count in bits 10-14) and the
/// return time (i32, play seconds); script flag 13 (byte 1, bit 5 of the flag bits), the courier is away.
inline constexpr std::size_t kLeaderOrders = 592;
inline constexpr std::size_t kLeaderCourierReturn = 660;
inline constexpr int kFlagCourierAway = 13;

/// The story battle's money (formation 2: three enemies of 20 money each).
inline constexpr std::int32_t kStoryMoney = 3 * 20;

/// Little-endian values of a block; 0 past its end.
std::int32_t S32(const std::vector<std::uint8_t>& b, std::size_t at);
std::int32_t S16(const std::vector<std::uint8_t>& b, std::size_t at);

/// The leader record's map, position, the money and a script flag of a dump.
int MapOf(const StateDump& d);
std::array<std::int32_t, 3> PositionOf(const StateDump& d);
std::int32_t MoneyOf(const StateDump& d);
bool FlagOf(const StateDump& d, int n);

using kv::test::ItemCount;
/// The item ids of the inventory's non-empty entries in entry order.
std::vector<int> ItemOrder(const std::vector<std::uint8_t>& inventory);

/// A party slot's status and stats records as the checks read them.
struct Member {
  int word0 = 0;  // the character's party word (script id + 1), 0 for an empty slot
  std::int32_t exp = 0;
  std::int32_t max_hp = 0;
  std::int32_t max_mp = 0;
  int level = 0;
  int sp = 0;
  std::string name;
  std::array<int, 7> equipment{};
  std::array<int, 12> learned{};
};
Member MemberOf(const std::vector<std::uint8_t>& status, const std::vector<std::uint8_t>& stats, int slot);
Member MemberOf(const StateDump& d, int slot);

/// Total EXP needed for each level: entry L = entry L-1 + ((L - 1) / 10 + 5) x (L x L + 1), entry 0 = 0.
std::int32_t ExpForLevel(int level);
/// The level a member of level `level` reaches with `exp` EXP.
int LevelAfter(int level, std::int32_t exp);

/// The game's save files on a card, numbers 1-15 in order.
std::vector<SaveBlockContents> SavesOnCard(const std::filesystem::path& card);
/// The newest save on a card (the highest serial).
std::optional<SaveBlockContents> NewestSave(const std::filesystem::path& card);

/// Expects nothing the sanitizers report, no runtime error and no text sprite without room in a run's output.
void ExpectClean(const std::string& output);

}  // namespace kv::test::play
