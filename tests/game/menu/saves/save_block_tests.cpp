// Tests of the save block: the zero-run packing against hand-worked streams, a built block read back by the
// independent reader, a builder's block loaded into the live blocks, the title and summary pieces, the icon and
// template in the field's menus, and the refusals of damaged, over-long and over-size blocks.
#include "game/menu/saves/save_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/text_builder.h"
#include "game/title/memcard_manager.h"
#include "runtime/base/bytes.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "tests/support/byte_writer.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::menu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Zero-run packing ----

Bytes zeros(std::size_t n) { return Bytes(n, 0); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SaveBlockZeroRun, PacksRunsAsTheGameDoesAndUnpacksThemBack) {
  struct Case {
    const char* name;
    Bytes input;
    Bytes packed;
  };
  const Case cases[] = {
      {"256 zeros", zeros(256), {0, 0, 254}},
      {"257 zeros", zeros(257), {0, 0, 254, 0}},
      {"258 zeros", zeros(258), {0, 0, 254, 0, 0, 0}},
      {"511 zeros", zeros(511), {0, 0, 254, 0, 0, 253}},
      {"a single zero between", {5, 0, 6}, {5, 0, 6}},
      {"two zeros between", {5, 0, 0, 6}, {5, 0, 0, 0, 6}},
      {"a run at the end", cat({{7}, zeros(3)}), {7, 0, 0, 1}},
      {"one zero at the end", {7, 0}, {7, 0}},
      {"no zeros", {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(2 + c.packed.size() + 16, 0xEE);
    const int result = zero_run_pack(out, c.input);
    ASSERT_EQ(result, static_cast<int>(c.packed.size() + 2));
    EXPECT_EQ(out[0] | (out[1] << 8), static_cast<int>(c.packed.size()));
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + result), c.packed);
    EXPECT_EQ(out[static_cast<std::size_t>(result)], 0xEE);        // nothing written past the stream
    EXPECT_EQ(kv::test::ZeroRunPackReference(c.input), c.packed);  // the fixture's own packer agrees

    Bytes back(c.input.size() + 64, 0xEE);
    EXPECT_EQ(zero_run_unpack(back, out), static_cast<int>(c.input.size()));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(c.input.size())), c.input);
  }
}

// The stream and the output are bounded: a count past the stream, a zero pair without its count byte and a run
// past the output are refused; the count byte just past the count is read, as the game reads it.
TEST(SaveBlockZeroRun, UnpackStaysInsideTheStreamAndTheOutput) {
  struct Case {
    const char* name;
    Bytes stream;  // count word and bytes
    std::size_t out_size;
    int expected;
  };
  const Case cases[] = {
      {"count past the stream", {5, 0, 1, 2}, 64, -1},
      {"zero pair without a count byte", {2, 0, 0, 0}, 64, -1},
      {"count byte past the count", {2, 0, 0, 0, 5}, 64, 7},
      {"run past the output", {3, 0, 0, 0, 200}, 100, -1},
      {"bytes past the output", {4, 0, 1, 2, 3, 4}, 3, -1},
      {"count zero", {0, 0, 9, 9}, 8, 0},
      {"negative count", {0, 0x80, 9}, 8, 0},
  };
  for (const Case& c : cases) {
    Bytes out(c.out_size, 0xEE);
    EXPECT_EQ(zero_run_unpack(out, c.stream), c.expected) << c.name;
  }
  Bytes small(4, 0);
  EXPECT_EQ(zero_run_pack(small, Bytes{1, 2, 3}), -1) << "a packed form larger than the output";
}

TEST(SaveBlockSums, ByteSumCountsUnsignedBytesUpToTheLength) {
  const Bytes bytes{0xFF, 0x80, 1, 2};
  EXPECT_EQ(byte_sum(bytes, 4), 0x182u);
  EXPECT_EQ(byte_sum(bytes, 2), 0x17Fu);
  EXPECT_EQ(byte_sum(bytes, 0), 0u);
  EXPECT_EQ(byte_sum(bytes, -5), 0u);
  EXPECT_EQ(byte_sum(bytes, 100), 0x182u);  // bounded by the bytes there are
}

TEST(SaveBlockIcon, IconIndexFollowsProgressOrMapValue) {
  struct Case {
    std::int32_t a;
    std::int16_t b;
    int index;
  };
  // Worked by hand: C = B x 104 / 1260; C < A - 2 gives ((A - 3) x 15 / 57) & 15, else 16 + (C x 15 / 104) & 15.
  const Case cases[] = {
      {10, 0, 1},    {100, 0, 9},  {5, 0, 0},     {2, 0, 16},
      {0, 1260, 31}, {0, 630, 23}, {0, -1260, 0}, {INT32_MIN, 0, 14},  // (A - 3) x 15 wraps at 32 bits
  };
  for (const Case& c : cases) EXPECT_EQ(save_icon_index(c.a, c.b), c.index) << c.a << " " << c.b;
}

// ---- Blocks over the live game state ----

constexpr std::uint32_t kTitleLoad = kv::test::kMenuLoadAddress;
// The title program's console texts of the builder.
constexpr std::uint32_t kIconFlagAt = 0x80066110u;
constexpr std::uint32_t kPrefixAt = 0x800674E0u;
constexpr std::uint32_t kSeparatorAt = 0x800674ECu;
constexpr std::uint32_t kHourMinuteAt = 0x800674F0u;
constexpr std::uint32_t kLevelPrefixAt = 0x800674F4u;
constexpr std::uint32_t kDigitsAt = 0x80067B5Cu;
constexpr std::uint32_t kFallbackIconAt = 0x80067B9Cu;
constexpr std::uint32_t kFontCodesAt = 0x8004B8C8u;

// Digit d of the fixture's digit table, and glyph of name code c of its name glyph table.
Bytes digit(int d) { return {0xA0, static_cast<std::uint8_t>(0x30 + d)}; }
Bytes glyph(int c) { return {0x90, static_cast<std::uint8_t>(0x40 + c)}; }

Bytes fallback_icon() {
  Bytes icon(416);
  for (std::size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return icon;
}

// The title program (file 1) with the identity, the builder's texts and a font code table of "Rowan".
std::map<std::uint32_t, Bytes> title_texts_disc() {
  auto image = kv::test::MenuFileImage::LoadedProgram(0x80068000u - kTitleLoad);
  image.put(kv::test::kSaveIdentityTitleAddress, kv::test::kFixtureSaveIdentity);
  image.put_u8(kIconFlagAt, 0x11);
  image.text(kPrefixAt, "PX").text(kSeparatorAt, "/").text(kHourMinuteAt, ":").text(kLevelPrefixAt, "L");
  for (int d = 0; d < 10; ++d) image.bytes_at(kDigitsAt + 2 * static_cast<std::uint32_t>(d), digit(d));
  image.bytes_at(kFallbackIconAt, fallback_icon());
  image.bytes_at(kFontCodesAt,
                 kv::test::BuildMenuFontCodeTable({{'R', ' '}, {'o', ' '}, {'w', ' '}, {'a', ' '}, {'n', ' '}}));
  return {{1, image.entry(0)}};
}

// A name glyph table at entry 4 of an offset table: code c gives glyph(c).
Bytes name_glyph_block() {
  Bytes entries;
  for (int c = 1; c <= 16; ++c) {
    const Bytes g = glyph(c);
    entries.insert(entries.end(), {g[0], g[1], 0});
  }
  kv::test::MenuOffsetBlock block(5);
  block.record(4, entries);
  return block.bytes();
}

using runtime::store_u16le;
using runtime::store_u32le;
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

using test::bytes::copy_of;

// A save made and loaded in the title's menus: a menu session over a new game's blocks and the title texts.
class SaveBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { open(true); }

  // A menu session in the title's menus, with the title program's texts on a disc or without any disc.
  void open(bool with_disc) {
    harness_.reset();
    kv::test::MenuHarnessOptions options;
    options.text_mode = 0;
    options.start_runtime = false;
    if (with_disc) options.disc = title_texts_disc();
    harness_ = std::make_unique<kv::test::MenuHarness>(options);
    glyphs_ = name_glyph_block();
    set_menu_offset_table(glyphs_);
    save_list_highest_serial() = 0;
    live_ = save_live_blocks();
  }
  void TearDown() override {
    set_menu_offset_table({});
    harness_.reset();
  }

  // A member with a character id, level and name in status and stats record k.
  void member(int k, std::int16_t id, std::uint16_t level, const std::string& name, std::uint8_t condition = 0) {
    const std::size_t s = static_cast<std::size_t>(k) * 96;
    store_u16le(live_.status, s, static_cast<std::uint16_t>(id));
    live_.status[s + 2] = condition;
    store_u16le(live_.status, s + 38, level);
    const std::size_t t = static_cast<std::size_t>(k) * 208 + 36;
    std::fill_n(live_.stats.begin() + static_cast<std::ptrdiff_t>(t), 20, 0);
    std::copy(name.begin(), name.end(), live_.stats.begin() + static_cast<std::ptrdiff_t>(t));
  }

  // No member in any party slot.
  void clear_party() {
    for (std::size_t k = 0; k < 8; ++k) store_u16le(live_.status, 96 * k, 0);
    live_.header[69] = 0;
  }

  // Seeded varied contents in every live block (many zero runs, as the game's state has them).
  void fill_live(std::uint32_t seed) {
    std::uint32_t x = seed;
    const auto next = [&] {
      x = x * 1103515245u + 12345u;
      return x >> 16;
    };
    for (auto block : {live_.header, live_.status, live_.stats, live_.game_state, live_.position})
      for (auto& b : block) b = next() % 3 == 0 ? static_cast<std::uint8_t>(next()) : 0;
    rebuild_check_bytes(live_.game_state);
  }

  std::unique_ptr<kv::test::MenuHarness> harness_;
  Bytes glyphs_;
  SaveLiveBlocks live_;
};

// The builder's block read back by the independent reader: sums, summary frame, title, icon, and a packed state
// that holds the live blocks (the header with its grown save counter, check bytes zero).
TEST_F(SaveBlockTest, BuiltBlockReadsBackWithTheLiveBlocks) {
  fill_live(7);
  clear_party();
  member(2, 1, 12, "Ro");
  member(5, 1, 34, "Rowan", 0x04);
  member(6, -1, 9, "");
  store_u32le(live_.header, 16, 125);  // 2 hours 5 minutes
  store_u32le(live_.header, 20, 4321);
  store_u32le(live_.header, 36, 7);
  save_list_highest_serial() = 41;
  const std::uint32_t draws = runtime::rng_draw_count();

  Bytes block(kSaveBlockBytes, 0);
  const int length = save_block_make(block, live_, 3);
  ASSERT_GT(length, 898);
  EXPECT_EQ(runtime::rng_draw_count() - draws, 1024u) << "one fresh salt per inventory entry";

  const auto r = kv::test::ReadSaveBlock(block);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.stored_length, length);
  EXPECT_EQ(r.marker, 0) << "the card write sets the marker";
  EXPECT_EQ(r.icon_flag, 0x11);
  EXPECT_EQ(r.block_count, 1);
  EXPECT_EQ(r.identity, kv::test::kFixtureSaveIdentity);
  EXPECT_EQ(copy_of(r.icon), fallback_icon());
  // "PX", file 03, "/", 2 hours, ":", 05 minutes, "/", the later leader's name "Rowan" as glyphs, "L", level 34.
  const Bytes title = cat({{'P', 'X'},
                           digit(0),
                           digit(3),
                           {'/'},
                           digit(2),
                           {':'},
                           digit(0),
                           digit(5),
                           {'/'},
                           glyph(1),
                           glyph(2),
                           glyph(3),
                           glyph(4),
                           glyph(5),
                           {'L'},
                           digit(3),
                           digit(4)});
  EXPECT_EQ(Bytes(block.begin() + 4, block.begin() + 4 + static_cast<std::ptrdiff_t>(title.size())), title);
  EXPECT_EQ(block[4 + title.size()], 0);
  EXPECT_EQ(r.play_minutes, 125u);
  EXPECT_EQ(r.battles, 4321u);
  EXPECT_EQ(copy_of(r.colours), Bytes(live_.header.begin() + 48, live_.header.begin() + 64));
  EXPECT_EQ(r.serial, 42);
  EXPECT_EQ(copy_of(r.leader_name), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
  // Party summary: slot 5 (character 1, condition 4, level 34); slot 6's negative id shows as 0.
  EXPECT_EQ(Bytes(r.party.begin() + 20, r.party.begin() + 28), (Bytes{1, 4, 34, 0, 0, 0, 9, 0}));

  EXPECT_EQ(get_u32(live_.header, 36), 8u) << "the save counter grows before packing";
  EXPECT_EQ(r.header, copy_of(live_.header));
  EXPECT_EQ(r.status, copy_of(live_.status));
  EXPECT_EQ(r.stats, copy_of(live_.stats));
  Bytes game = copy_of(live_.game_state);
  std::fill_n(game.begin() + 2084, 1024, 0);
  EXPECT_EQ(r.game_state, game);
  EXPECT_EQ(r.position, copy_of(live_.position));
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(field::inventory_slot_valid(field::BlockView{live_.game_state}, i)) << "entry " << i;
}

// Titles: hours from the play minutes, 999 from 60,000 minutes on with the real minutes; the leader name keeps
// at most 7 codes.
TEST_F(SaveBlockTest, TitleShowsCappedHoursAndAShortLeaderName) {
  struct Case {
    std::uint32_t minutes;
    Bytes hours;
    Bytes mins;
  };
  const Case cases[] = {
      {0, digit(0), cat({digit(0), digit(0)})},
      {59999, cat({digit(9), digit(9), digit(9)}), cat({digit(5), digit(9)})},
      {60000, cat({digit(9), digit(9), digit(9)}), cat({digit(0), digit(0)})},
      {100000, cat({digit(9), digit(9), digit(9)}), cat({digit(4), digit(0)})},
  };
  clear_party();
  member(0, 1, 7, "Rowanowan");
  for (const Case& c : cases) {
    store_u32le(live_.header, 16, c.minutes);
    Bytes block(kSaveBlockBytes, 0);
    ASSERT_GT(save_block_make(block, live_, 12), 0);
    const Bytes title = cat({{'P', 'X'},
                             digit(1),
                             digit(2),
                             {'/'},
                             c.hours,
                             {':'},
                             c.mins,
                             {'/'},
                             glyph(1),
                             glyph(2),
                             glyph(3),
                             glyph(4),
                             glyph(5),
                             glyph(2),
                             glyph(3),
                             {'L'},
                             digit(7)});
    EXPECT_EQ(Bytes(block.begin() + 4, block.begin() + 4 + static_cast<std::ptrdiff_t>(title.size() + 1)),
              cat({title, {0}}))
        << c.minutes;
    EXPECT_EQ(Bytes(block.begin() + 600, block.begin() + 608), (Bytes{1, 2, 3, 4, 5, 2, 3, 0})) << c.minutes;
  }
}

// A builder's block loads into the live blocks; every check byte is drawn afresh and valid.
TEST_F(SaveBlockTest, BuilderBlockLoadsIntoTheLiveBlocks) {
  kv::test::SaveBlockBuilder save;
  save.identity = kv::test::kFixtureSaveIdentity;
  std::uint8_t v = 1;
  for (auto* block : {&save.header, &save.status, &save.stats, &save.game_state, &save.position})
    for (std::size_t i = 0; i < block->size(); i += 5) (*block)[i] = v++;
  Bytes block = save.build();
  const std::uint32_t draws = runtime::rng_draw_count();
  ASSERT_EQ(save_block_unpack(block, live_), 1);
  EXPECT_EQ(runtime::rng_draw_count() - draws, 1024u);
  EXPECT_EQ(copy_of(live_.header), save.header);
  EXPECT_EQ(copy_of(live_.status), save.status);
  EXPECT_EQ(copy_of(live_.stats), save.stats);
  EXPECT_EQ(copy_of(live_.position), save.position);
  Bytes game = copy_of(live_.game_state);
  Bytes expected_game = save.game_state;
  std::fill_n(game.begin() + 2084, 1024, 0);
  std::fill_n(expected_game.begin() + 2084, 1024, 0);
  EXPECT_EQ(game, expected_game);
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(field::inventory_slot_valid(field::BlockView{live_.game_state}, i)) << "entry " << i;
}

// Every damage is refused before anything live changes: a changed byte under the sum, a stored length or
// packed count outside the block or the summed part, a stream that decodes past the work buffer.
TEST_F(SaveBlockTest, DamagedOrOutOfBoundsBlocksAreRefusedAndChangeNothing) {
  kv::test::SaveBlockBuilder save;
  for (std::size_t i = 0; i < save.stats.size(); i += 3) save.stats[i] = 0x5A;
  const Bytes good = save.build();
  const std::size_t packed_end = 898 + (good[896] | (good[897] << 8));
  struct Case {
    const char* name;
    void (*damage)(Bytes& block, std::size_t packed_end);
    bool reseal;
  };
  const Case cases[] = {
      {"title byte", [](Bytes& b, std::size_t) { b[5] ^= 1; }, false},
      {"icon byte", [](Bytes& b, std::size_t) { b[300] ^= 1; }, false},
      {"stored length", [](Bytes& b, std::size_t) { b[538] ^= 1; }, false},
      {"header tail byte", [](Bytes& b, std::size_t) { b[700] ^= 1; }, false},
      {"last packed byte", [](Bytes& b, std::size_t end) { b[end - 1] ^= 1; }, false},
      {"stored length past the block", [](Bytes& b, std::size_t) { store_u16le(b, 538, 9000); }, true},
      {"stored length below the packed bytes", [](Bytes& b, std::size_t) { store_u16le(b, 538, 897); }, true},
      {"packed count past the stored length",
       [](Bytes& b, std::size_t end) { store_u16le(b, 896, static_cast<std::uint16_t>(end - 898 + 10)); }, true},
      {"stream decoding past the work buffer",
       [](Bytes& b, std::size_t) {
         for (std::size_t i = 0; i < 40; ++i) {
           b[898 + 3 * i] = 0;
           b[899 + 3 * i] = 0;
           b[900 + 3 * i] = 255;
         }
         store_u16le(b, 896, 120);
         store_u16le(b, 538, 898 + 120);
       },
       true},
  };
  fill_live(3);
  const Bytes header = copy_of(live_.header), status = copy_of(live_.status), stats = copy_of(live_.stats),
              game = copy_of(live_.game_state), position = copy_of(live_.position);
  for (const Case& c : cases) {
    Bytes block = good;
    c.damage(block, packed_end);
    if (c.reseal) kv::test::ResealSaveBlock(block);
    EXPECT_EQ(save_block_unpack(block, live_), -2) << c.name;
    EXPECT_EQ(copy_of(live_.header), header) << c.name;
    EXPECT_EQ(copy_of(live_.status), status) << c.name;
    EXPECT_EQ(copy_of(live_.stats), stats) << c.name;
    EXPECT_EQ(copy_of(live_.game_state), game) << c.name;
    EXPECT_EQ(copy_of(live_.position), position) << c.name;
  }
  Bytes block = good;
  EXPECT_EQ(save_block_unpack(block, live_), 1) << "the undamaged block loads";
}

// A state whose packed form passes the 7,294 bytes after offset 898 is refused, not cut: no write is posted and
// the header's save counter stays.
TEST_F(SaveBlockTest, OverSizePackedStateIsRefused) {
  // Pairs of zeros between non-zero bytes pack 3 bytes into 4.
  for (auto block : {live_.status, live_.stats, live_.game_state, live_.position})
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = i % 3 == 2 ? 1 : 0;
  store_u32le(live_.header, 36, 5);
  title::MemcardManager cards;
  title::MemcardChannel& ch = cards.channels[0];
  ch.status = title::kCardStatusReady;
  ch.step = title::kCardStepIdle;
  ch.save_list.fill(-1);
  Bytes block(kSaveBlockBytes, 0);
  EXPECT_EQ(save_block_make(block, live_, 1), -1);
  EXPECT_EQ(save_block_build(cards, block, 0, 0), -1);
  EXPECT_EQ(get_u32(live_.header, 36), 5u);
  EXPECT_EQ(ch.flags & title::kCardRequest, 0);
  EXPECT_EQ(ch.step, title::kCardStepIdle);
}

// The build posts the write on an idle card slot: pending flag, request state 22, the block and its stored
// length, the file slot; the title carries the row's file number. A slot that is not idle is refused untouched.
TEST_F(SaveBlockTest, BuildPostsTheWriteOnlyOnAnIdleSlot) {
  title::MemcardManager cards;
  title::MemcardChannel& ch = cards.channels[1];
  ch.status = title::kCardStatusReady;
  ch.step = title::kCardStepIdle;
  for (int p = 0; p < 15; ++p) ch.save_list[static_cast<std::size_t>(p)] = static_cast<std::int16_t>(-(p + 1));
  store_u32le(live_.header, 36, 0);
  Bytes block(kSaveBlockBytes, 0);
  const int length = save_block_build(cards, block, 1, 6);
  ASSERT_GT(length, 898);
  EXPECT_NE(ch.flags & title::kCardRequest, 0);
  EXPECT_EQ(ch.step, title::kCardStepWrite);
  EXPECT_EQ(ch.position, 6);
  EXPECT_EQ(ch.byte_count, length);
  EXPECT_EQ(ch.file_position, 0);
  EXPECT_EQ(ch.transfer.data(), block.data());
  EXPECT_EQ(Bytes(block.begin() + 6, block.begin() + 10), cat({digit(0), digit(7)})) << "file number 7";

  Bytes second(kSaveBlockBytes, 0);
  EXPECT_EQ(save_block_build(cards, second, 1, 6), -1);
  EXPECT_EQ(get_u32(live_.header, 36), 1u) << "only the posted save counted";
  EXPECT_EQ(second, Bytes(kSaveBlockBytes, 0));
}

// The Archipelago check of a loaded block names the save by the file slot the caller read (and whose sidecar it
// loads next), not by the channel's position: a card task after the read (the summary scan) moves the position.
int& verified_slot() {
  static int slot = -1;
  return slot;
}

TEST_F(SaveBlockTest, TheLoadChecksTheSaveUnderTheFileSlotItWasReadFrom) {
  kv::test::SaveBlockBuilder save;
  save.identity = kv::test::kFixtureSaveIdentity;
  Bytes block = save.build();
  title::MemcardManager cards;
  title::MemcardChannel& ch = cards.channels[0];
  ch.status = title::kCardStatusReady;
  ch.step = title::kCardStepIdle;
  ch.transfer = block;
  ch.position = 0;  // where the summary scan left it; the read was for slot 6
  ap::ApHooks hooks;
  hooks.verify_save = [](const std::string&, int slot, std::span<const std::uint8_t>, int) {
    verified_slot() = slot;
    return true;
  };
  ap::install_ap_hooks(&hooks);
  verified_slot() = -1;
  EXPECT_EQ(save_block_load(cards, 0, 6), 1);
  EXPECT_EQ(verified_slot(), 6);
  // A file slot outside the card's fifteen is refused before any check.
  verified_slot() = -1;
  EXPECT_EQ(save_block_load(cards, 0, 15), -2);
  EXPECT_EQ(save_block_load(cards, 0, -1), -2);
  EXPECT_EQ(verified_slot(), -1);
  ap::install_ap_hooks(nullptr);
}

// The summary check: the identity of the running program, the written marker and the frame's own sum.
TEST_F(SaveBlockTest, SummaryCheckNeedsIdentityMarkerAndSum) {
  kv::test::SaveBlockBuilder save;
  save.identity = kv::test::kFixtureSaveIdentity;
  const Bytes good = save.build();
  struct Case {
    const char* name;
    void (*change)(Bytes& frame);
    bool valid;
  };
  const Case cases[] = {
      {"as written", [](Bytes&) {}, true},
      {"other identity", [](Bytes& f) { f[3] ^= 1; }, false},
      {"marker not set", [](Bytes& f) { store_u16le(f, 24, 0); }, false},
      {"a summary byte changed", [](Bytes& f) { f[40] ^= 1; }, false},
      {"the summary sum changed", [](Bytes& f) { f[16] ^= 1; }, false},
      {"the block sum changed (it is summed)", [](Bytes& f) { f[20] ^= 1; }, false},
  };
  for (const Case& c : cases) {
    Bytes frame(good.begin() + 512, good.begin() + 640);
    c.change(frame);
    EXPECT_EQ(save_summary_valid(frame), c.valid) << c.name;
  }
  title::MemcardManager cards;
  std::copy(good.begin() + 512, good.begin() + 640, cards.channels[1].headers[14].begin());
  EXPECT_TRUE(save_summary_valid_at(cards, 1, 14));
  EXPECT_FALSE(save_summary_valid_at(cards, 1, 15));
  EXPECT_FALSE(save_summary_valid_at(cards, 2, 14));

  // Without the program image there is no identity: every frame is invalid, a zero identity included.
  open(false);
  save.identity = {};
  const Bytes zero_identity = save.build();
  EXPECT_FALSE(save_summary_valid(std::span<const std::uint8_t>(zero_identity).subspan(512, 128)));
}

// ---- The field's menus: icon, template and the position block ----

// File 3027: an SLZ block whose data begins with two i32 offsets of SLZ icon groups; each group holds 16 icons.
Bytes icon_group(std::uint8_t seed) {
  Bytes g(7000);
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return g;
}
Bytes icon_file() {
  const Bytes g0 = kv::test::BuildSlzBlock(0, icon_group(1));
  const Bytes g1 = kv::test::BuildSlzBlock(0, icon_group(2));
  Bytes data(8, 0);
  store_u32le(data, 0, 8);
  store_u32le(data, 4, static_cast<std::uint32_t>(8 + g0.size()));
  data.insert(data.end(), g0.begin(), g0.end());
  data.insert(data.end(), g1.begin(), g1.end());
  return kv::test::BuildSlzBlock(0, data);
}

TEST(SaveBlockFieldMenus, IconTemplateAndPositionComeFromTheFieldState) {
  kv::test::MenuHarnessOptions options;
  options.text_mode = 1;
  options.start_runtime = false;
  options.disc = std::map<std::uint32_t, Bytes>{{3027, icon_file()}};
  kv::test::MenuHarness h(options);
  SaveLiveBlocks live = save_live_blocks();
  ASSERT_EQ(live.position.size(), 1088u) << "the session made block 14";
  // The field state: progress word 0, map value 630 -> icon 23 (group 1, icon 7); leader record and flag bits.
  auto state = kv::test::FieldHarness::state();
  for (std::size_t i = 0; i < 672; ++i) state.set_u8(544 + i, static_cast<std::uint8_t>(i + 1));
  for (std::size_t i = 0; i < 368; ++i) state.set_u8(2240 + i, static_cast<std::uint8_t>(200 - i));
  state.set_u32(544, 0);
  state.set_u16(1132, 630);

  Bytes block(kSaveBlockBytes, 0);
  const int length = save_block_make(block, live, 1);
  ASSERT_GT(length, 0);
  const Bytes group = icon_group(2);
  const std::size_t i = 7;
  Bytes icon(group.begin() + 20 + 32 * i, group.begin() + 20 + 32 * i + 32);
  for (std::size_t f = 0; f < 3; ++f)
    for (std::size_t u = 0; u < 16; ++u) {
      const std::size_t from = 544 + 384 * i + 8 * (3 * u + f);
      icon.insert(icon.end(), group.begin() + static_cast<std::ptrdiff_t>(from),
                  group.begin() + static_cast<std::ptrdiff_t>(from + 8));
    }
  EXPECT_EQ(Bytes(block.begin() + 96, block.begin() + 512), icon);
  // Template bytes stay at 608-639 and past the packed state.
  EXPECT_EQ(Bytes(block.begin() + 608, block.begin() + 640),
            Bytes(group.begin() + 1108 + 608, group.begin() + 1108 + 640));
  EXPECT_EQ(block[static_cast<std::size_t>(length) + 10], group[1108 + static_cast<std::size_t>(length) + 10]);
  // Block 14 holds the leader record and the flag bits, and the packed state holds block 14.
  EXPECT_EQ(Bytes(live.position.begin(), live.position.begin() + 672), Bytes(state.data() + 544, state.data() + 1216));
  EXPECT_EQ(Bytes(live.position.begin() + 672, live.position.begin() + 1040),
            Bytes(state.data() + 2240, state.data() + 2608));
  EXPECT_EQ(live.position[5], 6);
  EXPECT_EQ(live.position[672 + 3], 197);
  const auto r = kv::test::ReadSaveBlock(block);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.position, copy_of(live.position));
}

}  // namespace
}  // namespace kv::game::menu
