// Playing the fixture game in korvane: the pad, the leg runner and the state readers.
#include "tests/support/game/fixture_play.h"

#include <gtest/gtest.h>

#include <memory>

#include "disc/release.h"
#include "runtime/base/bytes.h"
#include "tests/support/card_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::test::play {

using Bytes = std::vector<std::uint8_t>;

// ---- Driving korvane ----

Pad& Pad::press(int frame, const std::string& buttons, int frames) {
  // Each entry in events_ gives the buttons from its frame until the next entry, so a press needs
  // a second entry, "none", to release it. That one is added only when its frame is still free:
  // with "cross" already at 104, press(100, "up") leaves it there and "up" passes straight into
  // "cross".
  events_[frame] = buttons;
  if (!events_.contains(frame + frames)) events_[frame + frames] = "none";
  return *this;
}

Pad& Pad::repeat(int first, int last, int step, const std::string& button) {
  // `last` itself is left out: repeat(100, 120, 10, "cross") presses at 100 and 110. `step` must
  // be positive, or the loop does not end.
  for (int frame = first; frame < last; frame += step) press(frame, button);
  return *this;
}

std::string Pad::input() const {
  std::string text;
  // The map iterates by frame, so the list comes out in time order whatever the order of the
  // calls; press(920, "up") alone gives "920:up,924:none".
  for (const auto& [frame, buttons] : events_)
    text += (text.empty() ? "" : ",") + std::to_string(frame) + ":" + buttons;
  return text;
}

void Presses(Pad& pad, const std::vector<std::pair<int, const char*>>& presses) {
  for (const auto& [frame, button] : presses) pad.press(frame, button);
}

const FixtureGameFiles& GameFiles() {
  // The folder comes first because the game is written below it. Both statics are set up on the
  // first call, so a process that plays no leg writes no game.
  static const auto folder = std::make_unique<TempDir>();
  static const FixtureGameFiles files = MakeFixtureGame(folder->path() / "game");
  return files;
}

const std::filesystem::path& RunFolder() {
  static const auto folder = std::make_unique<TempDir>();
  return folder->path();
}

LegRun Play(const Leg& leg) {
  const FixtureGameFiles& game = GameFiles();
  LegRun run;
  run.card = RunFolder() / (leg.name + ".mcd");
  // The run plays on a copy, so its saves leave the start card as it was, and a later leg can take
  // this run's LegRun::card as its own start card.
  write_file(run.card, read_file(leg.start_card.empty() ? game.card1 : leg.start_card));
  // An Archipelago game's saves come with their sidecars: "<card without extension>.slotNN.ap.json".
  if (!leg.start_card.empty()) {
    // The ".slot" in the prefix keeps cards with similar names apart: sidecars of "town2" do not
    // match "town.slot".
    const std::string from = leg.start_card.stem().string() + ".slot";
    for (const auto& entry : std::filesystem::directory_iterator(leg.start_card.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(from) && name.ends_with(".ap.json")) {
        // The part after the start card's stem is kept, so "town.slot03.ap.json" becomes
        // "cave.slot03.ap.json" for a leg named "cave". The slot number has to survive, as it ties
        // the sidecar to its save.
        write_file(RunFolder() / (leg.name + name.substr(leg.start_card.stem().string().size())),
                   read_file(entry.path()));
      }
    }
  }
  std::string dumps;
  for (const auto& [vblank, name] : leg.dumps) {
    // Builds a list such as "1100:<run folder>/town_talked". The leg's name in the path keeps
    // dumps of the same name from different legs apart.
    dumps +=
        (dumps.empty() ? "" : ",") + std::to_string(vblank) + ":" + (RunFolder() / (leg.name + "_" + name)).string();
  }
  // A leg without presses plays without input.
  const std::string input = leg.pad.input();
  const std::string args = "--frames " + std::to_string(leg.frames) + " --disc2 " + ShellQuote(game.disc2.string()) +
                           " --memcard1 " + ShellQuote(run.card.string()) + (input.empty() ? "" : " --input " + input) +
                           " " + leg.args;
  const std::string env = "KV_TRACE=1 KV_AUTO_ADVANCE=1 KV_STATE_DUMP=" + ShellQuote(dumps) + " " + leg.env;
  run.shell =
      RunKorvaneOnDisc(RunFolder() / (leg.name + "_home"), leg.disc1.empty() ? game.disc1 : leg.disc1, args, env);
  // The dumps are read back once the run has returned. They are keyed by name alone, so two dumps
  // of one leg need different names even at different vblanks.
  for (const auto& [vblank, name] : leg.dumps) {
    run.dumps[name] = ReadStateDump(RunFolder() / (leg.name + "_" + name));
  }
  return run;
}

// ---- Reading the state ----

std::int32_t S32(const Bytes& b, std::size_t at) {
  return static_cast<std::int32_t>(kv::runtime::load_u32le(b, at).value_or(0));
}
std::int32_t S16(const Bytes& b, std::size_t at) {
  // The cast to int16_t extends the sign: 0xFFFE reads as -2. Callers that want an unsigned value
  // mask the result with 0xFFFF, as MapOf does.
  return static_cast<std::int16_t>(kv::runtime::load_u16le(b, at).value_or(0));
}

int MapOf(const StateDump& d) { return S16(d.field, kLeaderRecord + kLeaderMap) & 0xFFFF; }
std::array<std::int32_t, 3> PositionOf(const StateDump& d) {
  const std::size_t at = kLeaderRecord + kLeaderPosition;
  return {S32(d.field, at), S32(d.field, at + 4), S32(d.field, at + 8)};
}
std::int32_t MoneyOf(const StateDump& d) { return S32(d.header, kMoney); }
bool FlagOf(const StateDump& d, int n) {
  // Flags are packed eight to a byte, lowest bit first: flag 1000 is bit 0 of byte 125. Unlike S32
  // and S16, at() throws when the block is too short.
  return (d.field.at(kFlagBits + static_cast<std::size_t>(n / 8)) >> (n % 8) & 1) != 0;
}

std::vector<int> ItemOrder(const Bytes& inventory) {
  std::vector<int> ids;
  for (std::size_t i = 0; i < kInventoryEntries; ++i) {
    const std::uint16_t entry = kv::runtime::load_u16le(inventory, 2 * i).value_or(0);
    // Only the low ten bits are the id, so 0x0805 gives 5. Empty entries are skipped, so a
    // position in the result is not necessarily an entry number.
    if (entry != 0) ids.push_back(entry & 0x3FF);
  }
  return ids;
}

Member MemberOf(const Bytes& status, const Bytes& stats, int slot) {
  // Status and stats are separate blocks with record sizes of their own, so the slot needs an
  // offset into each.
  const std::size_t st = kStatusBytes * static_cast<std::size_t>(slot);
  const std::size_t ms = kStatsBytes * static_cast<std::size_t>(slot);
  Member m;
  m.word0 = S16(status, st);
  m.exp = S32(status, st + 16);
  m.max_hp = S32(status, st + 24);
  m.max_mp = S16(status, st + 34);
  m.level = S16(status, st + 40);
  m.sp = S16(stats, ms + 26);
  // The name ends at the first zero byte or after eight characters, so a name of full length needs
  // no terminator.
  for (std::size_t i = 0; i < 8 && stats.at(ms + 36 + i) != 0; ++i) m.name += static_cast<char>(stats.at(ms + 36 + i));
  // Seven u16 values fill bytes 12 to 25 of the stats record, right before sp at 26; the mask
  // undoes the sign extension of S16.
  for (std::size_t k = 0; k < m.equipment.size(); ++k) m.equipment[k] = S16(stats, ms + 12 + 2 * k) & 0xFFFF;
  for (std::size_t k = 0; k < m.learned.size(); ++k) m.learned[k] = stats.at(ms + 60 + k);
  return m;
}
Member MemberOf(const StateDump& d, int slot) { return MemberOf(d.status, d.stats, slot); }

std::int32_t ExpForLevel(int level) {
  std::int32_t total = 0;
  // The integer division raises the factor by one every ten levels: 5 for levels 1-10, 6 for
  // 11-20. The totals start 10, 35, 85.
  for (int l = 1; l <= level; ++l) total += ((l - 1) / 10 + 5) * (l * l + 1);
  return total;
}
// A member leaves level L on reaching ExpForLevel(L): from level 1, 34 EXP gives level 2 and 35
// gives level 3. The result is never below the level passed in, and no highest level is applied.
int LevelAfter(int level, std::int32_t exp) {
  while (exp >= ExpForLevel(level)) ++level;
  return level;
}

std::vector<SaveBlockContents> SavesOnCard(const std::filesystem::path& card) {
  const Bytes image = read_file(card);
  const std::string code(kv::disc::current_release().card_code);
  std::vector<SaveBlockContents> saves;
  for (int number = 1; number <= 15; ++number) {
    // Numbers without a file are skipped, so an index into the result does not tell the file's
    // number.
    const Bytes file = ReadCardFile(image, CardSaveName(code, number));
    if (!file.empty()) saves.push_back(ReadSaveBlock(file));
  }
  return saves;
}

std::optional<SaveBlockContents> NewestSave(const std::filesystem::path& card) {
  std::optional<SaveBlockContents> newest;
  for (SaveBlockContents& save : SavesOnCard(card)) {
    // The strict comparison keeps the lower-numbered file when two serials are equal. Without any
    // save the result stays empty.
    if (!newest || save.serial > newest->serial) newest = std::move(save);
  }
  return newest;
}

void ExpectClean(const std::string& output) {
  // A text sprite that finds no room in video memory means a text screen read the game's data wrongly (or the
  // fixture lacks a table the screen needs): the fixture game's own texts always fit.
  for (const char* report : {"Sanitizer", "runtime error:", "is not ported yet", "CVram::Valloc Error"}) {
    // EXPECT lets the loop go on after a hit, so one run can fail for several reports, each
    // printed with the whole output.
    EXPECT_EQ(output.find(report), std::string::npos) << report << "\n" << output;
  }
}

}  // namespace kv::test::play
