// Tests of the memory-card devices: events, port requests and the "bu%d0:" device calls.
#include "psyq/memory_card_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/base/log.h"
#include "tests/support/card_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::psyq {
namespace {

using kv::test::BuildCardImage;

// Fixture for the whole suite: each test starts with six armed events and no card in either port,
// drives the devices through their free functions, and reads the outcome from return values and
// from fired(). Port 0 is usually filled through insert_card(); tests that need port 1 set its
// path themselves.
class CardDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device state is global, so it is cleared before and after each test. The reset also
    // restarts event ids and descriptor numbers, which is why tests can expect exact values such
    // as descriptor 3.
    card_devices_reset();
    // The order of these pairs must match kNames in fired(), which looks names up by position. A
    // pair added here without a name there would make fired() read past that array.
    for (auto [cls, kind] : {std::pair{kEventClassCardSoftware, kEventIoEnd},
                             {kEventClassCardSoftware, kEventTimeout},
                             {kEventClassCardSoftware, kEventNewCard},
                             {kEventClassCardHardware, kEventIoEnd},
                             {kEventClassCardHardware, kEventTimeout},
                             {kEventClassCardHardware, kEventError}}) {
      // A new event starts disarmed and would miss everything fired at it, so each one is armed
      // straight away.
      const std::uint32_t id = event_slot_add(cls, kind, 0x2000, nullptr);
      event_slot_arm(id);
      ids_.push_back(id);
    }
  }
  void TearDown() override { card_devices_reset(); }

  /// Which of the armed events fired since the last call, in the order they were opened.
  std::string fired() {
    static const char* const kNames[] = {"sw-end", "sw-timeout", "sw-new", "hw-end", "hw-timeout", "hw-error"};
    std::string out;
    // Asking a slot also clears its report, so each call drains what happened since the last one.
    // Two requests without a call between them would be merged into one string, in opening order
    // rather than firing order.
    for (std::size_t i = 0; i < ids_.size(); ++i)
      if (event_slot_take_fired(ids_[i]) == 1) out += std::string(out.empty() ? "" : " ") + kNames[i];
    return out;
  }

  /// Puts a card file built from `files` on port 0.
  void insert_card(const std::vector<kv::test::CardFileSpec>& files) {
    // The file has to exist before a request uses the port, because a port whose path names no
    // file gets an empty card created there.
    kv::test::write_file(dir_ / "card0.mcd", BuildCardImage(files));
    card_slot_set_path(0, dir_ / "card0.mcd");
  }

  kv::test::TempDir dir_;
  std::vector<std::uint32_t> ids_;
};

TEST_F(CardDevice, EventsFireOnlyWhileArmedAndReportOnce) {
  // Drops the fixture's six events and restarts the numbering, so the ids below are exact. From
  // here ids_ no longer describes the open events, so this test asks the slots directly instead of
  // calling fired().
  card_devices_reset();
  EXPECT_EQ(event_slot_add(kEventClassCardSoftware, kEventIoEnd, 0, nullptr), 0xF1000000u);
  EXPECT_EQ(event_slot_add(kEventClassCardSoftware, kEventIoEnd, 0, nullptr), 0xF1000001u);
  const std::uint32_t a = 0xF1000000u, b = 0xF1000001u;
  event_fire(kEventClassCardSoftware, kEventIoEnd);  // both disarmed: neither fires
  EXPECT_EQ(event_slot_take_fired(a), 0);
  EXPECT_EQ(event_slot_arm(a), 1);
  event_fire(kEventClassCardSoftware, kEventIoEnd);
  event_fire(kEventClassCardHardware, kEventIoEnd);  // another class
  EXPECT_EQ(event_slot_disarm(a), 1);
  EXPECT_EQ(event_slot_take_fired(a), 1);  // fired before the disarm: still reported, once
  EXPECT_EQ(event_slot_take_fired(a), 0);
  EXPECT_EQ(event_slot_take_fired(b), 0);
  EXPECT_EQ(event_slot_remove(b), 1);
  EXPECT_EQ(event_slot_remove(b), 0);
  // A removed id is refused by every slot call, just like 0x1234, which was never handed out.
  EXPECT_EQ(event_slot_arm(b), 0);
  EXPECT_EQ(event_slot_disarm(b), 0);
  EXPECT_EQ(event_slot_take_fired(0x1234), 0);
  EXPECT_EQ(event_slot_add(kEventClassRootCounter2, 2, 0, nullptr), 0xF1000002u);  // ids are never reused
}

// A port with no path (port 0) and a port that has a path but is switched off (port 1) must look
// the same to callers: no card.
TEST_F(CardDevice, PortsWithoutACardTimeOut) {
  card_slot_set_path(1, dir_ / "card1.mcd");
  card_slot_enable(1, false);
  // Bit 4 of the channel picks the port: 0x00 is port 0 and 0x10 is port 1.
  for (std::uint32_t channel : {0x00u, 0x10u}) {
    std::vector<std::uint8_t> frame(128);
    // The three port requests return 1 even without a card; the failure arrives only through the
    // event. The frame calls below differ: they return 0 and also fire the timeout.
    EXPECT_EQ(card_port_request_a(channel), 1);
    EXPECT_EQ(fired(), "sw-timeout");
    EXPECT_EQ(card_port_request_b(channel), 1);
    EXPECT_EQ(fired(), "sw-timeout");
    EXPECT_EQ(card_port_request_c(channel), 1);
    EXPECT_EQ(fired(), "hw-timeout");
    EXPECT_EQ(card_port_write_frame(channel, 5, frame), 0);
    EXPECT_EQ(fired(), "hw-timeout");
    EXPECT_EQ(card_port_read_frame(channel, 5, frame), 0);
    EXPECT_EQ(fired(), "hw-timeout");
  }
  const std::string names[] = {"bu00:A", "bu10:A"};
  for (const std::string& name : names) {
    DirEntry entry;
    // The failure value depends on the call: -1 from open, a null pointer from first, 0 from
    // delete and format.
    EXPECT_EQ(card_dev_open(name, 0), -1);
    EXPECT_EQ(card_dev_first(name.substr(0, 5) + "*", entry), nullptr);
    EXPECT_EQ(card_dev_delete(name), 0);
    EXPECT_EQ(card_dev_format(name), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "card1.mcd"));  // a switched-off port makes no file
}

TEST_F(CardDevice, FirstRequestCreatesTheCardAndReportsANewCardUntilAcknowledged) {
  // Neither the "new" directory nor the file exists yet, so the first request has to make both.
  card_slot_set_path(1, dir_ / "new" / "card1.mcd");
  EXPECT_EQ(card_port_request_a(0x10), 1);
  EXPECT_EQ(fired(), "sw-new");
  EXPECT_EQ(kv::test::read_file(dir_ / "new" / "card1.mcd"), BuildCardImage());
  // Request b goes by the card's header, not by the new-card mark, so it reports a normal end on
  // the card that request a has just called new.
  EXPECT_EQ(card_port_request_b(0x10), 1);
  EXPECT_EQ(fired(), "sw-end");
  EXPECT_EQ(card_port_request_c(0x10), 1);
  EXPECT_EQ(fired(), "hw-end");
  EXPECT_EQ(card_port_request_a(0x10), 1);
  EXPECT_EQ(fired(), "sw-end");
  // Port 0 has no path: other channel bits do not reach port 1.
  EXPECT_EQ(card_port_request_a(0x0F), 1);
  EXPECT_EQ(fired(), "sw-timeout");
}

TEST_F(CardDevice, FrameRequestsAndTheFrameZeroAcknowledgement) {
  insert_card({});
  const std::vector<std::uint8_t> before = kv::test::read_file(dir_ / "card0.mcd");
  std::vector<std::uint8_t> frame(128, 0x5A);
  card_noop_request();
  // Without this write the request below would report "sw-new", since the card was just inserted.
  // The 0x5A bytes are dropped, so the header in frame 0 survives.
  EXPECT_EQ(card_port_write_frame(0, 0, frame), 1);  // acknowledges, changes nothing
  EXPECT_EQ(fired(), "hw-end");
  EXPECT_EQ(kv::test::read_file(dir_ / "card0.mcd"), before);
  EXPECT_EQ(card_port_request_a(0), 1);
  EXPECT_EQ(fired(), "sw-end");

  EXPECT_EQ(card_port_write_frame(0, 700, frame), 1);
  EXPECT_EQ(fired(), "hw-end");
  std::vector<std::uint8_t> back(128);
  EXPECT_EQ(card_port_read_frame(0, 700, back), 1);
  EXPECT_EQ(fired(), "hw-end");
  EXPECT_EQ(back, frame);
  // The write is already in the file when the call returns. Frames are 128 bytes, so frame 700
  // starts at byte 89600.
  EXPECT_EQ(kv::test::read_file(dir_ / "card0.mcd")[700 * 128], 0x5A);
  back.assign(128, 1);
  // Frames run from 0 to 1023, so 1024 is the first one past the end. The call still returns 1,
  // and the buffer keeps its filler of ones.
  EXPECT_EQ(card_port_read_frame(0, 1024, back), 1);  // nothing copied past the card
  EXPECT_EQ(back, std::vector<std::uint8_t>(128, 1));
}

TEST_F(CardDevice, CheckRequestReportsACardWithoutTheHeaderAsNew) {
  std::vector<std::uint8_t> bytes = BuildCardImage();
  // Spoils one header byte but keeps the full size, so the file still loads as a card and only the
  // header check can object.
  bytes[1] = 'X';
  kv::test::write_file(dir_ / "odd.mcd", bytes);
  card_slot_set_path(0, dir_ / "odd.mcd");
  EXPECT_EQ(card_port_request_b(0), 1);
  EXPECT_EQ(fired(), "sw-new");
  EXPECT_EQ(card_dev_format("bu00:"), 1);
  EXPECT_EQ(card_port_request_b(0), 1);
  EXPECT_EQ(fired(), "sw-end");
  EXPECT_EQ(card_port_request_a(0), 1);  // the format acknowledged the card
  EXPECT_EQ(fired(), "sw-end");
}

TEST_F(CardDevice, DeviceNamesAndPatterns) {
  struct NameCase {
    const char* name;
    bool ok;
    int port;
    const char* file;
  };
  // The character after "bu" is the port and must be 0 or 1; the next one is not checked, as
  // "bu1z:" shows. The colon must come fifth, and the file part may be empty.
  const NameCase names[] = {{"bu00:SAVE", true, 0, "SAVE"}, {"bu10:", true, 1, ""},  {"buX0:A", false, 0, ""},
                            {"bu20:A", false, 0, ""},       {"bu0", false, 0, ""},   {"bu00A", false, 0, ""},
                            {"bu1z:B*", true, 1, "B*"},     {"cu00:A", false, 0, ""}};
  for (const NameCase& c : names) {
    int port = -1;
    std::string file;
    EXPECT_EQ(parse_card_device_name(c.name, port, file), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.name;
      EXPECT_EQ(file, c.file) << c.name;
    }
  }
  struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A star ends the comparison, so "A*Z" matches "AQQ" without ever looking at the Z, and it may
  // stand for nothing, as in "AB*" with "AB". A question mark needs exactly one character. Without
  // a star the lengths must agree.
  const MatchCase matches[] = {{"*", "ANY", true},    {"*", "", true},       {"", "", true},       {"", "A", false},
                               {"AB*", "ABC", true},  {"AB*", "AB", true},   {"AB*", "A", false},  {"??", "XY", true},
                               {"??", "XYZ", false},  {"??", "X", false},    {"A*Z", "AQQ", true}, {"A?C", "ABC", true},
                               {"ABC", "ABD", false}, {"ABC", "ABCD", false}};
  for (const MatchCase& c : matches)
    EXPECT_EQ(card_name_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST_F(CardDevice, OpenReadWriteSeekClose) {
  std::vector<std::uint8_t> data(8192);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  insert_card({{"SAVE1", 1, data}});

  EXPECT_EQ(card_dev_open("bu00:MISSING", 1), -1);
  EXPECT_EQ(card_dev_open("bu00:SAVE1", 0x0200), -1);  // create of an existing name
  const std::int32_t fd = card_dev_open("bu00:SAVE1", 0x0001);
  // The two failed opens used up no descriptor number, so the first success still gets 3.
  EXPECT_EQ(fd, 3);

  std::vector<std::uint8_t> buffer(8192);
  EXPECT_EQ(card_dev_read(fd, buffer, 300), 256);  // rounded down to 128s
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 256, data.begin()));
  EXPECT_EQ(card_dev_seek(fd, 0, 1), 256);
  // The last argument gives the origin: 0 is the start, 1 the current position, 2 the end.
  // Positions from 0 up to and including the file size are accepted.
  EXPECT_EQ(card_dev_seek(fd, 8192, 0), 8192);   // exactly the size
  EXPECT_EQ(card_dev_read(fd, buffer, 128), 0);  // at the end
  EXPECT_EQ(card_dev_seek(fd, 8193, 0), -1);
  EXPECT_EQ(card_dev_seek(fd, 0, 1), 8192);  // the failed seek left the position
  EXPECT_EQ(card_dev_seek(fd, -128, 2), 8064);
  EXPECT_EQ(card_dev_read(fd, buffer, 512), 128);  // cut at the end of the file
  // 8192 - 9000 is negative, so the seek is refused.
  EXPECT_EQ(card_dev_seek(fd, -9000, 1), -1);
  EXPECT_EQ(fired(), "");  // a synchronous descriptor fires nothing

  EXPECT_EQ(card_dev_seek(fd, 128, 0), 128);
  const std::vector<std::uint8_t> fresh(256, 0xC3);
  EXPECT_EQ(card_dev_write(fd, fresh, 256), 256);
  const std::vector<std::uint8_t> file = kv::test::read_file(dir_ / "card0.mcd");
  // The file's data starts at 8192, after the directory block. Writing 256 bytes from position 128
  // fills file bytes 128 to 383; byte 384 must keep its old value, 384 * 13 cut to a byte, which
  // is 0x80.
  EXPECT_EQ(file[8192 + 128], 0xC3);
  EXPECT_EQ(file[8192 + 383], 0xC3);
  EXPECT_EQ(file[8192 + 384], data[384]);

  // Negative lengths and lengths longer than the buffer are refused, not rounded into a huge copy.
  EXPECT_EQ(card_dev_read(fd, buffer, -128), -1);
  // 8193 + 127 is 8320, or 65 * 128, so rounding changes nothing and only the 8192-byte buffer
  // limit can refuse it.
  EXPECT_EQ(card_dev_read(fd, buffer, 8193 + 127), -1);
  EXPECT_EQ(card_dev_write(fd, fresh, 384), -1);
  EXPECT_EQ(card_dev_write(fd, fresh, -1), -1);

  EXPECT_EQ(card_dev_close(fd), fd);
  EXPECT_EQ(card_dev_close(fd), -1);
  EXPECT_EQ(card_dev_read(fd, buffer, 128), -1);
  EXPECT_EQ(card_dev_seek(fd, 0, 0), -1);
  EXPECT_EQ(card_dev_open("bu00:SAVE1", 0), 4);  // descriptors are never reused
}

TEST_F(CardDevice, DescriptorsOutliveASwitchedOffPortForSeekAndCloseOnly) {
  insert_card({{"SAVE1", 1, {}}});
  const std::int32_t fd = card_dev_open("bu00:SAVE1", 0);
  ASSERT_GE(fd, 3);
  card_slot_enable(0, false);
  std::vector<std::uint8_t> buffer(128);
  // Seek needs only the descriptor's own position and size, while read and write need the card
  // itself.
  EXPECT_EQ(card_dev_seek(fd, 128, 0), 128);
  EXPECT_EQ(card_dev_read(fd, buffer, 128), -1);
  EXPECT_EQ(card_dev_write(fd, buffer, 128), -1);
  EXPECT_EQ(card_dev_close(fd), fd);
}

TEST_F(CardDevice, CreateFlagsAndAsynchronousDescriptors) {
  insert_card({});
  // 0x38200 splits into 0x0200 for create, 0x8000 for asynchronous and 3 in the bits from 16 up,
  // the block count.
  const std::int32_t fd = card_dev_open("bu00:BIG", 0x38200);  // create, async, three blocks
  ASSERT_GE(fd, 3);
  DirEntry entry;
  ASSERT_NE(card_dev_first("bu00:BIG", entry), nullptr);
  EXPECT_EQ(entry.size, 3u * 8192);
  std::vector<std::uint8_t> buffer(128, 1);
  EXPECT_EQ(card_dev_write(fd, buffer, 128), 128);
  // The completion event has already fired when the call returns, and the return value is still
  // the full byte count.
  EXPECT_EQ(fired(), "sw-end");
  EXPECT_EQ(card_dev_read(fd, buffer, 128), 128);
  EXPECT_EQ(fired(), "sw-end");

  // 0x18200: bits 16 and up say one block.
  ASSERT_GE(card_dev_open("bu00:ONE", 0x18200), 3);
  ASSERT_NE(card_dev_first("bu00:ONE", entry), nullptr);
  EXPECT_EQ(entry.size, 8192u);
  ASSERT_GE(card_dev_open("bu00:DEFAULT", 0x0200), 3);
  ASSERT_NE(card_dev_first("bu00:DEFAULT", entry), nullptr);
  EXPECT_EQ(entry.size, 8192u);
  // A card has 15 data blocks. BIG, ONE and DEFAULT hold 3 + 1 + 1 of them, which leaves 10.
  EXPECT_EQ(card_dev_open("bu00:HUGE", 0x0F0200), -1);  // 15 blocks do not fit any more
}

TEST_F(CardDevice, ListingWithWildcards) {
  insert_card(
      {{"BASLUS-0001", 1, {}}, {"BASLUS-0002", 1, {}}, {"XY", 2, {}}, {"ABCDEFGHIJKLMNOPQRST", 1, {}}, {"Q", 1, {}}});
  auto list = [](const char* pattern) {
    std::vector<std::string> names;
    DirEntry entry;
    // The search started by first is carried on by next, with the same entry filled again, so each
    // name is copied out before moving on.
    for (DirEntry* e = card_dev_first(pattern, entry); e != nullptr; e = card_dev_next(entry)) {
      names.emplace_back(e->name);
      EXPECT_EQ(e->attribute, 0x51u);
      EXPECT_EQ(e->next, nullptr);
    }
    return names;
  };
  // Names come back in directory order, and the 20-letter one is cut to 19 characters.
  EXPECT_EQ(list("bu00:*"), (std::vector<std::string>{"BASLUS-0001", "BASLUS-0002", "XY", "ABCDEFGHIJKLMNOPQRS", "Q"}));
  EXPECT_EQ(list("bu00:BA*"), (std::vector<std::string>{"BASLUS-0001", "BASLUS-0002"}));
  EXPECT_EQ(list("bu00:??"), (std::vector<std::string>{"XY"}));
  EXPECT_EQ(list("bu00:BASLUS-000?"), (std::vector<std::string>{"BASLUS-0001", "BASLUS-0002"}));
  EXPECT_TRUE(list("bu00:NONE").empty());

  DirEntry entry;
  ASSERT_NE(card_dev_first("bu00:XY", entry), nullptr);
  EXPECT_EQ(entry.size, 16384u);
  // Block 0 is the directory and the two BASLUS files take blocks 1 and 2, so XY starts at 3.
  EXPECT_EQ(entry.first_block, 3u);
  // A failed first call leaves nothing for next.
  ASSERT_NE(card_dev_first("bu00:*", entry), nullptr);
  EXPECT_EQ(card_dev_first("nonsense", entry), nullptr);
  // If the failed call had left the earlier search alive, this would return "BASLUS-0002".
  EXPECT_EQ(card_dev_next(entry), nullptr);
}

TEST_F(CardDevice, DeleteAndFormat) {
  insert_card({{"A", 1, {}}, {"B", 2, {}}});
  EXPECT_EQ(card_dev_delete("bu00:B"), 1);
  EXPECT_EQ(card_dev_delete("bu00:B"), 0);
  DirEntry entry;
  EXPECT_EQ(card_dev_first("bu00:B", entry), nullptr);
  ASSERT_NE(card_dev_first("bu00:A", entry), nullptr);
  // Format uses only the port part of the name; whatever follows the colon is ignored.
  EXPECT_EQ(card_dev_format("bu00:ignored"), 1);
  EXPECT_EQ(card_dev_first("bu00:*", entry), nullptr);
  EXPECT_EQ(card_slot(0).new_card, false);
}

TEST_F(CardDevice, SaveFailuresReachTheCaller) {
  insert_card({{"SAVE", 1, {}}});
  const std::int32_t fd = card_dev_open("bu00:SAVE", 0);
  ASSERT_EQ(fd, 3);
  // Saving goes through this temporary name, and a directory sitting there cannot be written as a
  // file. The descriptor is opened beforehand, so only the saves fail.
  std::filesystem::create_directories(dir_ / "card0.mcd.tmp");  // every save now fails
  const std::vector<std::uint8_t> data(128, 7);
  EXPECT_EQ(card_dev_write(fd, data, 128), -1);
  EXPECT_EQ(card_dev_seek(fd, 0, 1), 0);  // the position did not advance
  EXPECT_EQ(card_port_write_frame(0, 300, data), 0);
  // The card is present but could not be saved, hence an error and not the timeout of an empty
  // port.
  EXPECT_EQ(fired(), "hw-error");
  EXPECT_EQ(card_dev_format("bu00:"), 0);
  EXPECT_EQ(card_dev_delete("bu00:SAVE"), 0);
  EXPECT_EQ(card_dev_open("bu00:NEW", 0x0200), -1);
}

TEST_F(CardDevice, ADamagedDirectoryIsReportedOnceAndItsBrokenFileHidden) {
  std::vector<std::uint8_t> bytes = BuildCardImage({{"BROKEN", 2, {}}, {"FINE", 1, {}}});
  // Links count data blocks from zero, so 0 means block 1, where BROKEN starts; block 2 is its
  // second and last block.
  kv::test::SetCardLink(bytes, 2, 0);  // the chain loops back to its first block
  kv::test::write_file(dir_ / "damaged.mcd", bytes);
  card_slot_set_path(0, dir_ / "damaged.mcd");
  const std::string key = "memcard-directory:" + (dir_ / "damaged.mcd").string();
  // Warned keys outlive a test, so they are cleared first to make the count below belong to this
  // one, and cleared again at the end.
  kv::runtime::warn_once_reset();
  DirEntry entry;
  ASSERT_NE(card_dev_first("bu00:*", entry), nullptr);
  EXPECT_STREQ(entry.name, "FINE");
  EXPECT_EQ(card_dev_next(entry), nullptr);
  EXPECT_EQ(kv::runtime::warned_keys().count(key), 1u);
  EXPECT_EQ(card_dev_open("bu00:BROKEN", 0), -1);
  kv::runtime::warn_once_reset();
}

TEST_F(CardDevice, ABrokenFileCanBeDeletedAndIsNeverMadeTwice) {
  std::vector<std::uint8_t> bytes = BuildCardImage({{"BROKEN", 2, {}}, {"FINE", 1, {}}});
  kv::test::SetCardLink(bytes, 2, 0);  // the chain loops back to its first block
  kv::test::write_file(dir_ / "damaged.mcd", bytes);
  card_slot_set_path(0, dir_ / "damaged.mcd");
  // The listing hides the broken file, but its name still occupies the directory, so creating it
  // again is refused until it is deleted.
  EXPECT_EQ(card_dev_open("bu00:BROKEN", kCardOpenCreate), -1);
  EXPECT_EQ(card_dev_delete("bu00:BROKEN"), 1);
  // The delete reached the card file: both blocks are free there.
  CardImage saved;
  ASSERT_TRUE(card_load(saved, dir_ / "damaged.mcd", false));
  // 15 data blocks less the one held by FINE. Loading the file separately shows what was saved,
  // not what the port holds in memory.
  EXPECT_EQ(card_count_free_blocks(saved), 14);
  EXPECT_GE(card_dev_open("bu00:BROKEN", kCardOpenCreate), 3);
  kv::runtime::warn_once_reset();
}

TEST_F(CardDevice, ACardFileThatCannotBeCheckedIsNeverReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: makes a symbolic link loop, which the Windows build's std::filesystem cannot create";
#endif
  // A link loop in the card's place: the system cannot say whether the card is there.
  std::filesystem::create_symlink("card0.mcd", dir_ / "card0.mcd");
  card_slot_set_path(0, dir_ / "card0.mcd");
  kv::runtime::warn_once_reset();
  EXPECT_EQ(card_port_request_a(0), 1);
  EXPECT_EQ(fired(), "sw-timeout");
  DirEntry entry;
  EXPECT_EQ(card_dev_first("bu00:*", entry), nullptr);
  // Had the failed check been taken for a missing file, a fresh card would have been created in
  // the link's place.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "card0.mcd"));
  EXPECT_EQ(kv::runtime::warned_keys().count("memcard-load:" + (dir_ / "card0.mcd").string()), 1u);
  kv::runtime::warn_once_reset();
}

TEST_F(CardDevice, SettingAPathAgainLoadsTheNewCard) {
  insert_card({{"FIRST", 1, {}}});
  DirEntry entry;
  ASSERT_NE(card_dev_first("bu00:*", entry), nullptr);
  EXPECT_STREQ(entry.name, "FIRST");
  kv::test::write_file(dir_ / "other.mcd", BuildCardImage({{"SECOND", 1, {}}}));
  // Setting a path must drop the card already loaded for the port; otherwise the listing below
  // would still show FIRST.
  card_slot_set_path(0, dir_ / "other.mcd");
  ASSERT_NE(card_dev_first("bu00:*", entry), nullptr);
  EXPECT_STREQ(entry.name, "SECOND");
  // A file that cannot be a card is retried by every request and never replaced.
  kv::test::write_file(dir_ / "short.mcd", std::vector<std::uint8_t>(100, 1));
  card_slot_set_path(0, dir_ / "short.mcd");
  EXPECT_EQ(card_port_request_a(0), 1);
  EXPECT_EQ(fired(), "sw-timeout");
  // The size is unchanged, so the request did not put an empty card over a file it could not load.
  EXPECT_EQ(kv::test::read_file(dir_ / "short.mcd").size(), 100u);
}

}  // namespace
}  // namespace kv::psyq
