// Tests of the memory-card manager over built card images: card states, save lists, header scan, read, write,
// format, failures in a row, the summary merge and the configured card paths.
#include "game/title/memcard_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disc/release.h"
#include "psyq/kernel_events.h"
#include "psyq/memory_card_device.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/card_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title/memcard_fixture.h"

namespace kv::game::title {
namespace {

using kv::test::BuildCardImage;
using kv::test::BuildSaveBlock;
using kv::test::CardFileSpec;
using kv::test::CardSaveFile;
using kv::test::CardSaveName;
using Card = std::optional<std::vector<std::uint8_t>>;

constexpr int kCallLimit = 400;
constexpr std::uint8_t kUntouched = 0xEE;

class MemcardTest : public kv::test::MemcardFixture {
 protected:

  static std::string code() { return std::string(disc::current_release().card_code); }

  /// Writes the two card files (nullopt: no card in that slot), hands their paths over, makes the manager.
  MemcardManager& start(const Card& card0, const Card& card1 = std::nullopt) {
    const Card* cards[2] = {&card0, &card1};
    for (int c = 0; c < 2; ++c) {
      paths_[c].clear();
      if (!cards[c]->has_value()) continue;
      const auto path = dir_ / ("card" + std::to_string(c) + ".mcd");
      kv::test::write_file(path, **cards[c]);
      paths_[c] = path.string();
    }
    memcard_set_paths(paths_[0].empty() ? nullptr : paths_[0].c_str(), paths_[1].empty() ? nullptr : paths_[1].c_str());
    manager_ = memcard_manager_create();
    return *manager_;
  }

  /// Calls run_requests until `done` holds; the calls made, or -1 past the limit.
  static int run_until(MemcardManager& m, const std::function<bool()>& done, int limit = kCallLimit) {
    for (int calls = 0; calls <= limit; ++calls) {
      if (done()) return calls;
      m.run_requests();
    }
    return -1;
  }

  /// Runs until channel `c` is ready, idle with no operation awaited, and the next call works on it.
  static void run_to_idle(MemcardManager& m, int c) {
    const MemcardChannel& ch = m.channels[static_cast<std::size_t>(c)];
    ASSERT_GE(run_until(m,
                        [&] {
                          return ch.status == kCardStatusReady && ch.step == kCardStepIdle &&
                                 (ch.flags & kCardBusy) == 0 && m.current == c;
                        }),
              0);
  }

  /// The bytes of a card file as the device reads them.
  static std::vector<std::uint8_t> read_card_file(int channel, int number, std::size_t size = kSaveBlockSize) {
    std::vector<std::uint8_t> bytes(size);
    const std::int32_t fd = psyq::card_dev_open(memcard_save_file_name(channel, number), 0);
    if (fd < 0) return {};
    const std::int32_t got = psyq::card_dev_read(fd, bytes, static_cast<std::int32_t>(size));
    (void)psyq::card_dev_close(fd);
    bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
    return bytes;
  }

  static std::vector<std::int16_t> save_list(const MemcardChannel& ch) {
    return {ch.save_list.begin(), ch.save_list.end()};
  }

  std::string paths_[2];
};

/// The heard-sound table of a game header as bytes.
std::vector<std::uint8_t> heard_table(const GameHeaderBlock& header) {
  return {header.bytes.begin() + kHeaderHeardTable, header.bytes.begin() + kHeaderHeardTable + kHeaderHeardTableSize};
}

// ---- Card states ----

TEST_F(MemcardTest, ReportsWhatEachSlotHolds) {
  struct Case {
    const char* name;
    Card card0;
    Card card1;
    std::int16_t status0;
    std::int16_t status1;
    int title_state;
    int presence;
  };
  const std::string c = code();
  const std::vector<std::uint8_t> empty = BuildCardImage();
  const std::vector<std::uint8_t> saves = BuildCardImage({CardSaveFile(c, 4, 1000)});
  const Case cases[] = {
      {"no cards", std::nullopt, std::nullopt, kCardStatusNoCard, kCardStatusNoCard, 3, 1},
      {"unformatted", kv::test::BuildUnformattedCardImage(), std::nullopt, kCardStatusUnformatted, kCardStatusNoCard, 3,
       0},
      {"formatted and empty", empty, std::nullopt, kCardStatusReady, kCardStatusNoCard, 1, 0},
      {"saves listed", saves, std::nullopt, kCardStatusReady, kCardStatusNoCard, 2, 0},
      {"saves in the second slot", std::nullopt, saves, kCardStatusNoCard, kCardStatusReady, 2, 0},
      // The second card is looked at only when the first is not ready.
      {"first ready without saves", empty, saves, kCardStatusReady, kCardStatusReady, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset_cards();
    MemcardManager& m = start(k.card0, k.card1);
    EXPECT_EQ(memcard_title_state(m), 0);
    EXPECT_EQ(memcard_presence(m), -1);
    for (int call = 0; call < 60; ++call) m.run_requests();
    EXPECT_EQ(m.channels[0].status, k.status0);
    EXPECT_EQ(m.channels[1].status, k.status1);
    EXPECT_EQ(memcard_title_state(m), k.title_state);
    EXPECT_EQ(memcard_presence(m), k.presence);
  }
}

TEST_F(MemcardTest, ListsSavesAgainstTheCardsFreeBlocks) {
  struct Case {
    const char* name;
    std::vector<CardFileSpec> files;
    std::int16_t file_count;
    std::int16_t free_blocks;
    std::int16_t save_count;
    std::vector<std::int16_t> list;
  };
  const std::string c = code();
  const Case cases[] = {
      {"empty card", {}, 0, 15, 0, {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15}},
      // Three free blocks: three free numbers are offered, then save 9 moves up into the next free place.
      {"saves 2 and 9, three free blocks",
       {CardSaveFile(c, 2, 100), {"OTHERGAME", 10, {}}, CardSaveFile(c, 9, 100)},
       3,
       3,
       2,
       {-1, 2, -3, -4, 9, -6, -7, -8, -16, -10, -11, -12, -13, -14, -15}},
      // Numbers 00 and 16 count as saves but have no place in the list.
      {"numbers outside 1-15",
       {{CardSaveName(c, 0), 1, {}}, {CardSaveName(c, 16), 1, {}}, CardSaveFile(c, 15, 100)},
       3,
       12,
       3,
       {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, 15, -14, -16}},
      // A full card: nothing free, the saves close up from the top.
      {"full card",
       {CardSaveFile(c, 5, 100), CardSaveFile(c, 12, 100), {"OTHERGAME", 13, {}}},
       3,
       0,
       2,
       {5, 12, -3, -4, -16, -6, -7, -8, -9, -10, -11, -16, -13, -14, -15}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset_cards();
    MemcardManager& m = start(BuildCardImage(k.files));
    run_to_idle(m, 0);
    const MemcardChannel& ch = m.channels[0];
    EXPECT_EQ(ch.file_count, k.file_count);
    EXPECT_EQ(ch.free_blocks, k.free_blocks);
    EXPECT_EQ(ch.save_count, k.save_count);
    EXPECT_EQ(save_list(ch), k.list);
  }
}

TEST_F(MemcardTest, HeaderScanKeepsEachSavesRecord) {
  const std::string c = code();
  MemcardManager& m = start(std::nullopt, BuildCardImage({CardSaveFile(c, 3, 700), CardSaveFile(c, 11, 900)}));
  run_to_idle(m, 1);
  const MemcardChannel& ch = m.channels[1];
  for (int number : {3, 11}) {
    SCOPED_TRACE(number);
    const std::vector<std::uint8_t> block = BuildSaveBlock(number, number == 3 ? 700 : 900);
    const auto& record = ch.headers[static_cast<std::size_t>(number - 1)];
    EXPECT_TRUE(std::equal(record.begin(), record.end(), block.begin() + kSaveHeaderOffset));
    EXPECT_EQ(runtime::load_u16le(record, kHeaderRecordSaveLength), number == 3 ? 700 : 900);
  }
  EXPECT_EQ(ch.headers[0], (std::array<std::uint8_t, kSaveHeaderSize>{}));
}

// ---- Requests ----

TEST_F(MemcardTest, ReadRequestFillsTheBlockWithinItsSize) {
  struct Case {
    const char* name;
    std::uint16_t save_length;
    std::size_t bytes_read;
  };
  const Case cases[] = {
      {"rounded up to whole frames", 1000, 1024},
      {"a whole block", 8192, 8192},
      // The length comes from the card: a longer one stops at the end of the caller's block.
      {"longer than the block", 0xFFFF, 8192},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset_cards();
    MemcardManager& m = start(BuildCardImage({CardSaveFile(code(), 6, k.save_length)}));
    run_to_idle(m, 0);
    MemcardChannel& ch = m.channels[0];
    std::vector<std::uint8_t> block(kSaveBlockSize, kUntouched);
    ASSERT_TRUE(memcard_post_read(ch, 5, block));
    // Steps 7 to 11 and the wait for the transfer.
    EXPECT_EQ(run_until(m, [&] { return memcard_request_ended(ch); }), 6);
    EXPECT_EQ(ch.flags & (kCardRequest | kCardRequestFailed), 0);
    const std::vector<std::uint8_t> file = BuildSaveBlock(6, k.save_length);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(k.bytes_read), file.begin()));
    EXPECT_TRUE(std::all_of(block.begin() + static_cast<std::ptrdiff_t>(k.bytes_read), block.end(),
                            [](std::uint8_t b) { return b == kUntouched; }));
  }
}

TEST_F(MemcardTest, PostersRefuseWhatCannotRun) {
  const std::string c = code();
  // No free block: save 3 moves up to position 0 and position 2 offers nothing.
  MemcardManager& m = start(BuildCardImage({CardSaveFile(c, 3, 100), {"OTHERGAME", 14, {}}}));
  std::vector<std::uint8_t> block(kSaveBlockSize);
  MemcardChannel& ch = m.channels[0];
  EXPECT_FALSE(memcard_post_read(ch, 0, block)) << "not idle yet";
  run_to_idle(m, 0);
  EXPECT_FALSE(memcard_post_read(ch, 1, block)) << "no save there";
  EXPECT_FALSE(memcard_post_write(ch, 2, block, 100)) << "neither a save nor a free number";
  EXPECT_FALSE(memcard_post_read(ch, 15, block)) << "outside the list";
  EXPECT_FALSE(memcard_post_format(ch)) << "formatted already";
  ASSERT_TRUE(memcard_post_read(ch, 0, block));
  EXPECT_FALSE(memcard_post_write(ch, 0, block, 100)) << "a request is in progress";
}

TEST_F(MemcardTest, WriteMarksReadsBackAndRelists) {
  struct Case {
    const char* name;
    int position;
    int number;
    int calls;
  };
  const Case cases[] = {
      {"over an existing save", 1, 2, 13},
      {"into a free number, creating the file", 3, 4, 15},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset_cards();
    MemcardManager& m = start(BuildCardImage({CardSaveFile(code(), 2, 300)}));
    run_to_idle(m, 0);
    MemcardChannel& ch = m.channels[0];
    std::vector<std::uint8_t> verify(kSaveBlockSize, kUntouched);
    m.verify_buffer = verify;
    std::vector<std::uint8_t> block = BuildSaveBlock(40, 5000);
    const std::vector<std::uint8_t> original = block;
    ASSERT_TRUE(memcard_post_write(ch, k.position, block, 5000));
    EXPECT_EQ(run_until(m, [&] { return memcard_request_ended(ch); }), k.calls);
    EXPECT_EQ(ch.flags & (kCardRequest | kCardRequestFailed), 0);

    // The block carries the "UU" mark, and so do the file, its header record and the read-back.
    std::vector<std::uint8_t> marked = original;
    marked[kSaveHeaderOffset + kHeaderRecordMark] = 'U';
    marked[kSaveHeaderOffset + kHeaderRecordMark + 1] = 'U';
    EXPECT_EQ(block, marked);
    // 5,000 bytes go out as whole frames; the rest of the file keeps what it held.
    std::vector<std::uint8_t> expected_file =
        k.number == 2 ? BuildSaveBlock(2, 300) : std::vector<std::uint8_t>(kSaveBlockSize, 0);
    std::copy_n(marked.begin(), 5120, expected_file.begin());
    EXPECT_EQ(read_card_file(0, k.number), expected_file);
    EXPECT_EQ(m.write_count, 5000);
    EXPECT_TRUE(std::equal(verify.begin(), verify.begin() + 5000, marked.begin()));
    const auto& record = ch.headers[static_cast<std::size_t>(k.position)];
    EXPECT_TRUE(std::equal(record.begin(), record.end(), marked.begin() + kSaveHeaderOffset));
    EXPECT_EQ(ch.save_list[static_cast<std::size_t>(k.position)], k.number);
    EXPECT_EQ(ch.save_count, k.number == 2 ? 1 : 2);
  }
}

TEST_F(MemcardTest, FormatRunsAtTheNextLoadPhase) {
  MemcardManager& m = start(kv::test::BuildUnformattedCardImage());
  MemcardChannel& ch = m.channels[0];
  ASSERT_GE(run_until(m, [&] { return ch.status == kCardStatusUnformatted; }), 0);
  EXPECT_EQ(memcard_title_state(m), 3);
  ASSERT_TRUE(memcard_post_format(ch));
  ASSERT_GE(run_until(m, [&] { return ch.status == kCardStatusReady && ch.step == kCardStepIdle; }), 0);
  EXPECT_EQ(ch.flags & (kCardFormatRequested | kCardFormatFailed), 0);
  EXPECT_EQ(memcard_title_state(m), 1);
  const std::vector<std::uint8_t> file = kv::test::read_file(paths_[0]);
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file[0], 'M');
  EXPECT_EQ(file[1], 'C');
}

TEST_F(MemcardTest, FormatThatCannotBeSavedSetsTheFailedFlag) {
  const auto folder = dir_ / "cards";
  kv::test::write_file(folder / "card0.mcd", kv::test::BuildUnformattedCardImage());
  paths_[0] = (folder / "card0.mcd").string();
  memcard_set_paths(paths_[0].c_str(), nullptr);
  manager_ = memcard_manager_create();
  MemcardManager& m = *manager_;
  MemcardChannel& ch = m.channels[0];
  ASSERT_GE(run_until(m, [&] { return ch.status == kCardStatusUnformatted; }), 0);
  std::filesystem::remove_all(folder);  // the card stays loaded but can no longer be saved
  ASSERT_TRUE(memcard_post_format(ch));
  ASSERT_GE(run_until(m, [&] { return (ch.flags & kCardFormatFailed) != 0; }), 0);
  EXPECT_EQ(ch.flags & kCardFormatRequested, 0);
}

// ---- Failures ----

TEST_F(MemcardTest, TenFailuresInARowStartTheChannelOver) {
  struct Case {
    const char* name;
    bool read_posted;
    int calls_before_giving_up;  // each failure costs one call with a read (the open), two at idle
    std::int16_t status_after;
  };
  const Case cases[] = {
      // The read in progress ends as failed, so a menu waiting for it goes on.
      {"a read in progress", true, 11, kCardStatusError},
      {"idle", false, 20, kCardStatusUnknown},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset_cards();
    MemcardManager& m = start(BuildCardImage({CardSaveFile(code(), 1, 100)}));
    run_to_idle(m, 0);
    MemcardChannel& ch = m.channels[0];
    std::vector<std::uint8_t> block(kSaveBlockSize);
    if (k.read_posted) {
      ASSERT_TRUE(memcard_post_read(ch, 0, block));
    }
    psyq::card_slot_enable(0, false);
    for (int call = 0; call < k.calls_before_giving_up; ++call) m.run_requests();
    EXPECT_EQ(ch.retries, 0);
    EXPECT_EQ(ch.status, kCardStatusReady);
    EXPECT_EQ((ch.flags & kCardRequest) != 0, k.read_posted);
    m.run_requests();
    EXPECT_EQ(ch.status, k.status_after);
    EXPECT_NE(ch.flags & kCardInfoPhase, 0);
    EXPECT_EQ(ch.flags & kCardFilesPhase, 0);
    EXPECT_EQ(ch.flags & kCardRequest, 0);
    EXPECT_EQ((ch.flags & kCardRequestFailed) != 0, k.read_posted);
    if (k.read_posted) {
      EXPECT_TRUE(memcard_request_ended(ch));
    }

    // With the card gone the channel shows no card; back in, it is scanned again.
    ASSERT_GE(run_until(m, [&] { return ch.status == kCardStatusNoCard; }), 0);
    psyq::card_slot_enable(0, true);
    run_to_idle(m, 0);
    EXPECT_EQ(ch.save_list[0], 1);
  }
}

TEST_F(MemcardTest, HardwareEventWaitsEndWithoutAnEvent) {
  MemcardManager& m = start(BuildCardImage());
  // Hardware events that never fire: the new-card acknowledgement must not wait for ever.
  for (std::size_t k = 4; k < 8; ++k) ASSERT_EQ(psyq::event_slot_disarm(m.events[k]), 1);
  MemcardChannel& ch = m.channels[0];
  ASSERT_GE(run_until(m, [&] { return (ch.flags & kCardClearPhase) != 0; }), 0);
  m.run_requests();
  EXPECT_EQ(ch.flags & (kCardClearPhase | kCardBusy), 0);
  EXPECT_NE(ch.flags & kCardInfoPhase, 0);
  run_to_idle(m, 0);

  // The new-card reset of the files phase likewise returns to idle.
  ch.step = kCardStepNewCardReset;
  m.run_requests();
  EXPECT_EQ(ch.step, kCardStepIdle);
}

// ---- Summary merge ----

TEST(HeaderCheckWord, ZeroForAnEmptyTableAndSensitiveToEachWord) {
  std::array<std::uint8_t, kHeaderHeardTableSize> table{};
  EXPECT_EQ(header_check_word(table), 0u);
  const std::uint32_t none = header_check_word(table);
  table[0] = 1;
  const std::uint32_t first = header_check_word(table);
  table[0] = 0;
  table[128] = 1;  // the same word value 32 words later
  const std::uint32_t later = header_check_word(table);
  table[255] = 0x80;
  const std::uint32_t last_bit = header_check_word(table);
  EXPECT_NE(first, none);
  EXPECT_NE(later, first);
  EXPECT_NE(last_bit, later);

  // Only the last word set: the 63 zero words before it leave h at 0, so one round gives the stored word.
  struct Stored {
    std::size_t byte;
    std::uint8_t value;
    std::uint32_t word;
  };
  for (const Stored& c : {
           // w = 1: h = 0x9E3779B1; h ^ (h >> 15) = 0x9E3779B1 ^ 0x00013C6E = 0x9E3645DF; rotl 7 = 0x1B22EFCF.
           Stored{252, 0x01, 0x1B22EFCFu},
           // w = 0x80000000: h = 0x80000000 (the multiplier is odd); ^ 0x00010000 = 0x80010000; rotl 7 = 0x00800040.
           Stored{255, 0x80, 0x00800040u},
       }) {
    SCOPED_TRACE(c.byte);
    std::array<std::uint8_t, 672> header{};
    header[kHeaderHeardTable + c.byte] = c.value;
    header_store_check_word(header);
    EXPECT_EQ(runtime::load_u32le(header, kHeaderHeardCheck), c.word);
  }
}

TEST_F(MemcardTest, SummaryMergeOrsEverySaveIntoTheHeader) {
  struct Case {
    const char* name;
    bool tampered;
  };
  const Case cases[] = {
      {"a valid check word is recomputed", false},
      // A header whose check word did not hold stays flagged after the merge.
      {"a tampered header stays flagged", true},
  };
  const auto summary = [](std::initializer_list<std::pair<std::size_t, std::uint8_t>> bits) {
    std::vector<std::uint8_t> s(kSaveSummarySize, 0);
    for (auto [at, value] : bits) s[at] = value;
    return s;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset_cards();
    auto* header = new GameHeaderBlock{};
    header->bytes[kHeaderHeardTable] = 0x01;
    header_store_check_word(header->span());
    constexpr std::uint32_t kTamperedWord = 0x12345678u;
    if (k.tampered) {
      ASSERT_TRUE(runtime::store_u32le(header->span(), kHeaderHeardCheck, kTamperedWord));
    }
    ASSERT_TRUE(game_context()->handoffs.put_owned(header, kHandoffGameHeader));

    const std::string c = code();
    MemcardManager& m = start(BuildCardImage({CardSaveFile(c, 1, 900, summary({{0, 0x02}, {255, 0x80}})),
                                              CardSaveFile(c, 3, 900, summary({{0, 0x04}, {10, 0x10}}))}),
                              BuildCardImage({CardSaveFile(c, 7, 900, summary({{20, 0x08}}))}));
    memcard_set_summary_merge(m, 1);
    int polls = 0;
    while ((m.summaries[0].state != 3 || m.summaries[1].state != 3) && polls++ < kCallLimit) m.poll();
    ASSERT_LT(polls, kCallLimit);
    EXPECT_EQ(memcard_take_summary_status(m), -1);
    EXPECT_EQ(memcard_take_summary_status(m), 0);

    std::vector<std::uint8_t> expected(kHeaderHeardTableSize, 0);
    expected[0] = 0x01 | 0x02 | 0x04;
    expected[10] = 0x10;
    expected[20] = 0x08;
    expected[255] = 0x80;
    EXPECT_EQ(heard_table(*header), expected);
    const std::uint32_t stored = runtime::load_u32le(header->span(), kHeaderHeardCheck).value_or(0);
    const std::uint32_t computed =
        header_check_word(header->span().subspan<kHeaderHeardTable, kHeaderHeardTableSize>());
    if (k.tampered)
      EXPECT_EQ(stored, kTamperedWord);
    else
      EXPECT_EQ(stored, computed);

    // Switched off, the merge states drop back.
    memcard_set_summary_merge(m, 0);
    m.poll();
    EXPECT_EQ(m.summaries[0].state, 0);
    EXPECT_EQ(m.summaries[1].state, 0);
  }
}

// The summary read is posted only at idle with no card check awaited: a check that fails (here the card is out
// for one check) would otherwise take the read's first step back to step 11, which ends it at once, and the
// merge would wait for it for ever.
TEST_F(MemcardTest, SummaryReadWaitsForTheAwaitedCardCheck) {
  auto* header = new GameHeaderBlock{};
  ASSERT_TRUE(game_context()->handoffs.put_owned(header, kHandoffGameHeader));
  std::vector<std::uint8_t> summary(kSaveSummarySize, 0);
  summary[5] = 0x20;
  MemcardManager& m = start(BuildCardImage({CardSaveFile(code(), 2, 900, summary)}));
  run_to_idle(m, 0);
  MemcardChannel& ch = m.channels[0];
  memcard_set_summary_merge(m, 1);
  psyq::card_slot_enable(0, false);
  m.poll();  // the idle check is issued and awaited
  ASSERT_NE(ch.flags & kCardBusy, 0);
  EXPECT_EQ(ch.step, kCardStepIdle);
  EXPECT_EQ(m.summaries[0].state, 1);
  psyq::card_slot_enable(0, true);
  int polls = 0;
  while (m.summaries[0].state != 3 && polls++ < kCallLimit) m.poll();
  ASSERT_LT(polls, kCallLimit);
  EXPECT_EQ(memcard_take_summary_status(m), -1);
  EXPECT_EQ(heard_table(*header)[5], 0x20);
}

// ---- Paths ----

TEST_F(MemcardTest, SetPathsKeepsThemAndEnablesOnlyGivenCards) {
  struct Case {
    const char* name;
    const char* card1;
    const char* card2;
    bool enabled0;
    bool enabled1;
  };
  const Case cases[] = {
      {"second card only", nullptr, "/tmp/kv-cards/second.mcd", false, true},
      {"empty counts as none", "", "/tmp/kv-cards/second.mcd", false, true},
      {"both", "/tmp/kv-cards/first.mcd", "/tmp/kv-cards/second.mcd", true, true},
      {"neither", nullptr, nullptr, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset_cards();
    memcard_set_paths(k.card1, k.card2);
    EXPECT_EQ(psyq::card_slot(0).enabled, k.enabled0);
    EXPECT_EQ(psyq::card_slot(1).enabled, k.enabled1);
    EXPECT_EQ(memcard_image_path(0), k.card1 != nullptr ? k.card1 : "");
    EXPECT_EQ(memcard_image_path(1), k.card2 != nullptr ? k.card2 : "");
    if (k.enabled1) {
      EXPECT_EQ(psyq::card_slot(1).path, std::filesystem::path(k.card2));
    }
  }
}

}  // namespace
}  // namespace kv::game::title
