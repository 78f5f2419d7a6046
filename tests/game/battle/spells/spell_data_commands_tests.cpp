// Tests of the spell data commands: the command stream that loads a cast's sub-files, uploads its bank images,
// plays its sound records and stores words for its handler.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "disc/code_module.h"
#include "disc/slz.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "psyq/gpu.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/spell_data_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using test::SpellArg;
using test::SpellBankImage;
using test::SpellDataBuilder;
using test::SpellDataBytes;
using test::SpellImage;

std::uint16_t Vram(int x, int y) {
  return psyq::gpu_state().vram[static_cast<std::size_t>(y) * psyq::kVramWidth + static_cast<std::size_t>(x)];
}

// Palette id and texture-page word as the console's video library makes them.
std::uint16_t ClutId(int x, int y) { return static_cast<std::uint16_t>((x >> 4) | (y << 6)); }
std::uint16_t TPage(int depth, int x, int y) {
  return static_cast<std::uint16_t>((depth << 7) | ((x >> 6) & 15) | ((y >> 4) & 0x10) | ((y << 2) & 0x800));
}

// An image whose every pixel byte is `fill`.
SpellImage Filled(std::uint16_t w, std::uint16_t h, bool eight_bit, std::uint8_t fill) {
  return SpellImage{w, h, std::vector<std::uint8_t>(eight_bit ? std::size_t{w} * h : std::size_t{w} * h / 2, fill)};
}

// A bank whose palette entry i is 0x100 + i + `tint`.
SpellBankImage Bank(std::vector<SpellImage> images, bool eight_bit = false, std::uint16_t tint = 0) {
  SpellBankImage bank;
  bank.eight_bit = eight_bit;
  for (std::uint16_t i = 0; i < 256; ++i) bank.palette.push_back(static_cast<std::uint16_t>(0x100 + i + tint));
  bank.images = std::move(images);
  return bank;
}

class SpellDataCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<test::BattleHarness>();
    sprite_set_pool_reset();
    psyq::gpu_state_reset();
    runtime::warn_once_reset();
    battle_globals().ticks = 1;
  }
  void TearDown() override {
    runtime::warn_once_reset();
    battle_globals().ticks = 1;
    harness_.reset();
  }

  static std::unique_ptr<SpellCast> Cast(const SpellDataBytes& data, std::uint8_t slot = 0) {
    auto cast = std::make_unique<SpellCast>();
    cast->slot = slot;
    cast->data_commands = std::make_unique<SpellBytes>(data);
    return cast;
  }
  // Runs steps until the stream ends (at most `limit`); the number of steps run.
  static int RunToEnd(SpellCast& cast, int limit = 200) {
    int n = 0;
    while (cast.data_commands && n < limit) {
      cast.run_data_commands();
      ++n;
    }
    return n;
  }

  std::unique_ptr<test::BattleHarness> harness_;
};

TEST_F(SpellDataCommandsTest, StreamEndsOnOpZeroOrShortTail) {
  struct Case {
    const char* name;
    SpellDataBytes data;
  };
  SpellDataBuilder zero;
  zero.end().word(5u);
  for (const Case& c : {Case{"empty", {}}, Case{"three bytes", {1, 2, 3}}, Case{"op 0", zero.build()}}) {
    auto cast = Cast(c.data);
    auto older = std::make_unique<SpellBytes>(SpellBytes{9});
    cast->data_extra = std::move(older);
    cast->run_data_commands();
    EXPECT_EQ(cast->signal, 1) << c.name;
    EXPECT_EQ(cast->data_commands, nullptr) << c.name;
    ASSERT_NE(cast->data_extra, nullptr) << c.name;
    EXPECT_EQ(*cast->data_extra, c.data) << c.name;
    EXPECT_EQ(cast->data_pos, 0u) << c.name;
  }
}

TEST_F(SpellDataCommandsTest, EndWaitsForTheSoundDriver) {
  test::BattleSoundProbe probe;
  auto cast = Cast(SpellDataBuilder().end().build());
  probe.driver().clip_countdown = 3;
  cast->run_data_commands();
  cast->run_data_commands();
  EXPECT_EQ(cast->signal, 1);
  EXPECT_NE(cast->data_commands, nullptr);
  EXPECT_EQ(cast->data_extra, nullptr);
  probe.driver().clip_countdown = 0;
  cast->run_data_commands();
  EXPECT_EQ(cast->data_commands, nullptr);
  EXPECT_NE(cast->data_extra, nullptr);
  EXPECT_EQ(cast->data_pos, 0u);
}

// Op 4 then op 0: the command frame, ceil(size / 8192 / ticks) pause frames ending with the upload, then the end.
TEST_F(SpellDataCommandsTest, Op4PausesByImageSizeThenUploadsBank0) {
  struct Case {
    std::uint16_t width, height;
    bool eight_bit;
    std::int32_t ticks;
    std::size_t file_size;  // 528 header and palette + 4 + pixel bytes
    int pause_frames;
  };
  for (const Case& c :
       {Case{16, 16, false, 1, 660, 1}, Case{256, 64, true, 1, 16916, 3}, Case{256, 64, true, 2, 16916, 2},
        Case{128, 128, true, 1, 16916, 3}, Case{256, 63, true, 1, 16660, 3}, Case{256, 32, true, 1, 8724, 2},
        Case{12, 1321, true, 1, 16384, 2}}) {  // exactly two ticks of transfer
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " ticks " << c.ticks);
    psyq::gpu_state_reset();
    battle_globals().ticks = c.ticks;
    SpellDataBuilder b;
    test::SpellSpriteTables tables;
    tables.animations = {1, 2, 3, 4, 5, 6, 7, 8};
    tables.sequences = {9, 9, 9, 9};
    tables.frames = {7, 7, 7, 7, 7, 7, 7, 7};
    tables.bank = Bank({Filled(c.width, c.height, c.eight_bit, 0x5A)}, c.eight_bit);
    b.sprites(tables).end();
    auto cast = Cast(b.build());
    SpriteSet* set = cast->anchor.sprite_set;
    ASSERT_NE(set, nullptr);
    // The anchor draws nowhere until the sprite tables come; the second effect object into the scene list.
    EXPECT_EQ(cast->anchor.draw_list, nullptr);
    EXPECT_EQ(cast->anchor2.draw_list, battle_globals().scene_list);

    cast->run_data_commands();
    EXPECT_EQ(cast->data_wait, 1);
    EXPECT_EQ(cast->transfer_left, static_cast<std::int32_t>(c.file_size));
    EXPECT_EQ(cast->image_files[0].size(), c.file_size);
    EXPECT_EQ(cast->sprite_data, (SpellBytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(cast->sprite_frames, (SpellBytes{9, 9, 9, 9}));
    EXPECT_EQ(cast->anim_files[0], (SpellBytes{7, 7, 7, 7, 7, 7, 7, 7}));
    EXPECT_EQ(set->animations.data(), cast->sprite_data.data());
    EXPECT_EQ(set->sequences.data(), cast->sprite_frames.data());
    EXPECT_EQ(set->layouts[0].data(), cast->anim_files[0].data());
    EXPECT_EQ(set->images[0].data(), cast->image_files[0].data());
    EXPECT_EQ(set->images[0].size(), c.file_size);
    EXPECT_EQ(cast->anchor.draw_list, battle_globals().scene_list);

    for (int i = 1; i < c.pause_frames; ++i) {
      cast->run_data_commands();
      EXPECT_EQ(cast->uploaded_images, 0) << "pause frame " << i;
    }
    EXPECT_EQ(Vram(704, 0), 0);
    cast->run_data_commands();  // last pause frame: the upload
    EXPECT_EQ(cast->data_wait, 0);
    EXPECT_EQ(cast->uploaded_images, 1);
    EXPECT_EQ(set->palette[0], ClutId(0, 489));
    EXPECT_EQ(set->tpage[0], TPage(c.eight_bit ? 1 : 0, 704, 0));
    EXPECT_EQ(Vram(0, 489), 0x100);
    EXPECT_EQ(Vram(255, 489), 0x1FF);
    EXPECT_EQ(Vram(704, 0), 0x5A5A);
    EXPECT_EQ(cast->signal, 0);
    EXPECT_NE(cast->data_commands, nullptr);
    cast->run_data_commands();  // the end
    EXPECT_EQ(cast->data_commands, nullptr);
  }
}

// Six images of one bank: x by the count's parity and depth, y by count / 2 and the slot; y 512 wraps to row 0.
TEST_F(SpellDataCommandsTest, ImagesArePlacedByCountAndSlot) {
  struct Case {
    std::uint8_t slot;
    bool eight_bit;
    std::vector<std::array<int, 3>> visible;  // x, y, image number whose marker is there at the end
  };
  const std::vector<Case> cases = {
      // Slot 0: images 4 and 5 land on row 512 = row 0, over images 0 and 1.
      {0, false, {{704, 0, 4}, {768, 0, 5}, {704, 256, 2}, {768, 256, 3}}},
      {0, true, {{704, 0, 4}, {832, 0, 5}, {704, 256, 2}, {832, 256, 3}}},
      // Slot 1: images 0 and 1 on row 256, images 2 and 3 on row 512 = row 0, 4 and 5 on row 768 = row 256.
      {1, false, {{704, 256, 4}, {768, 256, 5}, {704, 0, 2}, {768, 0, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << int{c.slot} << " eight-bit " << c.eight_bit);
    psyq::gpu_state_reset();
    std::vector<SpellImage> images;
    for (int i = 0; i < 6; ++i) images.push_back(Filled(8, 2, c.eight_bit, static_cast<std::uint8_t>(0x10 + i)));
    SpellDataBuilder b;
    b.bank({1, 1, 1, 1}, Bank(images, c.eight_bit)).end();
    auto cast = Cast(b.build(), c.slot);
    RunToEnd(*cast);
    EXPECT_EQ(cast->uploaded_images, 6);
    for (const auto& [x, y, n] : c.visible) {
      const auto marker = static_cast<std::uint16_t>((0x10 + n) * 0x101);
      EXPECT_EQ(Vram(x, y), marker) << x << "," << y;
    }
    EXPECT_EQ(cast->anchor.sprite_set->tpage[1], TPage(c.eight_bit ? 1 : 0, 704, c.slot == 1 ? 256 : 0));
  }
}

// Image blocks whose pixel bytes end off a 4-byte boundary: the next block starts 2 bytes further on.
TEST_F(SpellDataCommandsTest, UnalignedImageBlocksMoveOnByTwo) {
  const SpellBankImage bank = Bank({Filled(6, 1, true, 0x21), Filled(4, 1, true, 0x43)}, true);
  EXPECT_EQ(test::SpellBankImageBlockOffset(bank, 1), 528u + 4u + 6u + 2u);
  SpellDataBuilder b;
  b.bank({1, 1, 1, 1}, bank).end();
  auto cast = Cast(b.build());
  RunToEnd(*cast);
  EXPECT_EQ(cast->uploaded_images, 2);
  EXPECT_EQ(Vram(704, 0), 0x2121);
  EXPECT_EQ(Vram(832, 0), 0x4343);
  EXPECT_EQ(Vram(833, 0), 0x4343);
}

TEST_F(SpellDataCommandsTest, PaletteRowFollowsSlotAndDataFlag) {
  struct Case {
    std::uint8_t slot;
    std::uint32_t op;
    int row;
  };
  for (const Case& c : {Case{0, 7, 489}, Case{1, 7, 491}, Case{1, 9, 489}, Case{0, 9, 491}}) {
    SCOPED_TRACE(testing::Message() << "slot " << int{c.slot} << " op " << c.op);
    psyq::gpu_state_reset();
    SpellDataBuilder b;
    const auto frames = b.slz({1, 1, 1, 1});
    const auto image = b.bank_image(Bank({Filled(8, 2, false, 1)}, false, 0x20));
    b.op(c.op, {frames, image}).end();
    auto cast = Cast(b.build(), c.slot);
    RunToEnd(*cast);
    EXPECT_EQ(cast->data_flag, c.op == 9 ? 1 : 0);
    EXPECT_EQ(cast->data_count_b, 1);
    EXPECT_EQ(cast->anchor.sprite_set->palette[1], ClutId(0, c.row));
    EXPECT_EQ(Vram(0, c.row), 0x120);
    EXPECT_EQ(Vram(0, c.row == 489 ? 491 : 489), 0);
  }
}

TEST_F(SpellDataCommandsTest, Op3FillsEightModelSlotsThenOnlyPauses) {
  SpellDataBuilder b;
  test::BattleModelObject object;
  object.groups[0].push_back(test::ModelRecord(0));
  const auto model = b.model({object});
  for (int i = 0; i < 9; ++i) b.load_model(model);
  b.end();
  auto cast = Cast(b.build());
  const SpellBytes expected = test::BuildBattleModel({object});
  for (int i = 0; i < 9; ++i) {
    cast->run_data_commands();
    EXPECT_EQ(cast->data_wait, 2);
    EXPECT_EQ(cast->data_count_a, i + 1);
    EXPECT_EQ(cast->transfer_left, i < 8 ? static_cast<std::int32_t>(expected.size()) : 0) << i;
    cast->run_data_commands();
    EXPECT_EQ(cast->data_wait, 0);
  }
  for (const SpellBytes& m : cast->model_files) EXPECT_EQ(m, expected);
  EXPECT_EQ(cast->uploaded_images, 0);
  cast->run_data_commands();
  EXPECT_EQ(cast->data_commands, nullptr);
}

// Nine op 7 commands: banks 1..7 load and upload, the ninth (counter 8) loads bank 0 and uploads nothing.
TEST_F(SpellDataCommandsTest, Op7WrapsTheBankButUploadsOnlyUpToCounter7) {
  SpellDataBuilder b;
  for (int i = 1; i <= 9; ++i)
    b.bank({static_cast<std::uint8_t>(i), 0, 0, 0}, Bank({Filled(8, 2, false, static_cast<std::uint8_t>(i))}));
  b.load_bank(0u, b.bank_image(Bank({Filled(8, 2, false, 0x77)})));  // frame table 0: left as it was
  b.end();
  auto cast = Cast(b.build());
  RunToEnd(*cast);
  EXPECT_EQ(cast->data_count_b, 10);
  EXPECT_EQ(cast->uploaded_images, 7);
  // Counter 8 and 9 went to banks 0 and 1; the tenth (bank 2) had no frame table.
  EXPECT_EQ(cast->anim_files[0], (SpellBytes{8, 0, 0, 0}));
  EXPECT_EQ(cast->anim_files[1], (SpellBytes{9, 0, 0, 0}));
  EXPECT_EQ(cast->anim_files[2], (SpellBytes{2, 0, 0, 0}));
  EXPECT_EQ(cast->anchor.sprite_set->images[2].data(), cast->image_files[2].data());
  EXPECT_EQ(cast->image_files[2].size(), 528u + 4u + 8u);
  // The last uploaded image (bank 7, the seventh image) is at x 704, y 256 x 3 = 768 = row 256.
  EXPECT_EQ(Vram(704, 256), 0x0707);
}

TEST_F(SpellDataCommandsTest, Op4WithEndBeforeStartKeepsTheAnimationTable) {
  SpellDataBuilder b;
  const auto sequences = b.slz({3, 3, 3, 3});
  const auto frames = b.slz({4, 4, 4, 4});
  const auto image = b.bank_image(Bank({Filled(8, 2, false, 1)}));
  b.load_sprites(SpellArg::end_of(sequences), sequences, frames, image).end();
  auto cast = Cast(b.build());
  cast->sprite_data = {42};
  cast->run_data_commands();
  EXPECT_EQ(cast->sprite_data, (SpellBytes{42}));
  EXPECT_EQ(cast->sprite_frames, (SpellBytes{3, 3, 3, 3}));
  EXPECT_EQ(cast->anim_files[0], (SpellBytes{4, 4, 4, 4}));
  EXPECT_EQ(cast->anchor.sprite_set->animations.data(), cast->sprite_data.data());
}

// With the sprite-set pool empty the cast has no set: the files still load, nothing is bound or uploaded.
TEST_F(SpellDataCommandsTest, WithoutASpriteSetFilesLoadButNothingUploads) {
  std::vector<SpriteSet*> taken;
  for (SpriteSet* s = sprite_set_alloc(); s != nullptr; s = sprite_set_alloc()) taken.push_back(s);
  SpellDataBuilder b;
  b.sprites({}).bank({5, 5, 5, 5}, Bank({Filled(8, 2, false, 0x33)})).end();
  auto cast = Cast(b.build());
  ASSERT_EQ(cast->anchor.sprite_set, nullptr);
  RunToEnd(*cast);
  EXPECT_FALSE(cast->image_files[0].empty());
  EXPECT_EQ(cast->anim_files[1], (SpellBytes{5, 5, 5, 5}));
  EXPECT_EQ(cast->uploaded_images, 0);
  EXPECT_EQ(Vram(704, 0), 0);
  for (SpriteSet* s : taken) sprite_set_free(s);
}

TEST_F(SpellDataCommandsTest, FailedUnpackLeavesEmptyFileAndOneFramePause) {
  SpellDataBuilder b;
  const auto junk = b.words({0xFFFFFFFFu, 0xFFFFFFFFu});
  b.load_model(junk).load_bank(junk, junk).end();
  auto cast = Cast(b.build());
  cast->model_files[0] = {1};
  cast->run_data_commands();
  EXPECT_TRUE(cast->model_files[0].empty());
  EXPECT_EQ(cast->transfer_left, 0);
  cast->run_data_commands();
  EXPECT_EQ(cast->data_wait, 0);
  cast->run_data_commands();
  EXPECT_TRUE(cast->image_files[1].empty());
  cast->run_data_commands();
  EXPECT_EQ(cast->uploaded_images, 0);
  EXPECT_EQ(cast->data_wait, 0);
}

class SpellDataSoundTest : public SpellDataCommandsTest {
 protected:
  void SetUp() override {
    SpellDataCommandsTest::SetUp();
    probe_ = std::make_unique<test::BattleSoundProbe>();
  }
  void TearDown() override {
    probe_.reset();
    SpellDataCommandsTest::TearDown();
  }
  // Sample byte counts of the voice clips on the busy channels.
  std::vector<std::int32_t> Playing() {
    std::vector<std::int32_t> out;
    for (const psyq::EffectChannel& ch : probe_->driver().channels)
      if (ch.busy && ch.clip_size != 0) out.push_back(ch.clip_size);
    return out;
  }
  std::unique_ptr<test::BattleSoundProbe> probe_;
};

// Op 5: A, or B when B is non-zero and bits 8-14 of one draw are 0; an offset outside the data plays nothing.
TEST_F(SpellDataSoundTest, Op5PlaysRecordAOrRarelyRecordB) {
  struct Case {
    const char* name;
    bool b_present;
    std::uint32_t draw;
    bool a_outside;
    int plays;  // 0 none, 1 A, 2 B
    std::uint32_t draws;
  };
  for (const Case& c :
       {Case{"B 0", false, 0, false, 1, 0}, Case{"bits set", true, 0x7F00u, false, 1, 1},
        Case{"bit 8", true, 0x100u, false, 1, 1}, Case{"bits 8-14 clear", true, 0xFFFF80FFu, false, 2, 1},
        Case{"A outside", false, 0, true, 0, 0}}) {
    SCOPED_TRACE(c.name);
    probe_->clear();
    SpellDataBuilder b;
    const auto a = b.sound_record(8);      // 8 blocks of 16 sample bytes
    const auto other = b.sound_record(9);  // 9 blocks
    b.sound(c.a_outside ? SpellArg(0x100000u) : SpellArg(a), c.b_present ? SpellArg(other) : SpellArg(0u)).end();
    const SpellDataBytes data = b.build();
    auto cast = Cast(data);
    auto log = test::RngDrawLog::Scripted({c.draw});
    cast->run_data_commands();
    EXPECT_EQ(log.count(), c.draws);
    if (c.plays == 0)
      EXPECT_TRUE(Playing().empty());
    else
      EXPECT_EQ(Playing(), std::vector<std::int32_t>{c.plays == 2 ? 144 : 128});
    EXPECT_EQ(cast->data_pos, 12u);
  }
}

// Op 8 keeps L bytes (zeros, then L / 4 words from X when they lie within the data); a length beyond the data
// block is refused with one report and nothing stored.
TEST_F(SpellDataCommandsTest, Op8StoresWordsAndRefusesHugeLengths) {
  struct Case {
    const char* name;
    std::int64_t length;  // -1: past the data block by 1
    bool x_inside;
    SpellBytes expected;
  };
  for (const Case& c :
       {Case{"two words", 8, true, {1, 0, 0, 0, 2, 0, 0, 0}}, Case{"six bytes", 6, true, {1, 0, 0, 0, 0, 0}},
        Case{"copy leaves the data", 12, true, SpellBytes(12, 0)}, Case{"X outside", 8, false, SpellBytes(8, 0)},
        Case{"zero", 0, true, {}}, Case{"4 GiB - 4", 0xFFFFFFFC, true, {}}, Case{"past the block", -1, true, {}}}) {
    SCOPED_TRACE(c.name);
    runtime::warn_once_reset();
    test::LogCapture log;
    SpellDataBuilder b;
    const auto words = b.words({1, 2});
    // The stream is 16 bytes, the words 8: the block is 24 bytes.
    const std::uint32_t length = c.length < 0 ? 25u : static_cast<std::uint32_t>(c.length);
    b.store(length, c.x_inside ? SpellArg(words) : SpellArg(0x7FFFFFF0u)).end();
    auto cast = Cast(b.build());
    cast->stored_commands = {5};
    cast->run_data_commands();
    EXPECT_EQ(cast->stored_commands, c.expected);
    const bool refused = length > 24;
    EXPECT_EQ(log.text().find("battle: spell data command 8 stores") != std::string::npos, refused) << log.text();
    EXPECT_EQ(cast->data_pos, 12u);
  }
}

TEST_F(SpellDataCommandsTest, UnknownOpsAreReportedOnceAndTheNextWordIsAnOp) {
  test::LogCapture log;
  SpellDataBuilder b;
  b.op(12).op(1).op(12).op(2).op(10).skip(12u).op(0xFFFFFFFFu).end();
  auto cast = Cast(b.build());
  std::vector<std::uint64_t> positions;
  for (int i = 0; i < 7; ++i) {
    cast->run_data_commands();
    positions.push_back(cast->data_pos);
  }
  EXPECT_EQ(positions, (std::vector<std::uint64_t>{4, 8, 12, 16, 20, 28, 32}));
  EXPECT_EQ(cast->signal, 1);
  const std::string& text = log.text();
  const std::string line12 = "battle: spell data command 12 unknown";
  ASSERT_NE(text.find(line12), std::string::npos) << text;
  EXPECT_EQ(text.find(line12, text.find(line12) + 1), std::string::npos) << text;
  EXPECT_NE(text.find("[port] battle: spell data command 4294967295 unknown"), std::string::npos) << text;
  const auto keys = runtime::warned_keys();
  for (const char* key :
       {"battle-spell-data-op-1", "battle-spell-data-op-2", "battle-spell-data-op-10", "battle-spell-data-op-12"})
    EXPECT_EQ(keys.count(key), 1u) << key;
  cast->run_data_commands();
  EXPECT_EQ(cast->data_commands, nullptr);
}

// Damaged data can name any of four billion commands: those from 256 up share one report, so the log holds a line
// for the first of them only.
TEST_F(SpellDataCommandsTest, UnknownOpsFrom256UpShareOneReport) {
  test::LogCapture log;
  SpellDataBuilder b;
  b.op(300).op(70000).op(0xFFFFFFFFu).end();
  auto cast = Cast(b.build());
  for (int i = 0; i < 3; ++i) cast->run_data_commands();
  const std::string& text = log.text();
  EXPECT_NE(text.find("battle: spell data command 300 unknown"), std::string::npos) << text;
  EXPECT_EQ(text.find("battle: spell data command 70000 unknown"), std::string::npos) << text;
  EXPECT_EQ(text.find("battle: spell data command 4294967295 unknown"), std::string::npos) << text;
  EXPECT_EQ(runtime::warned_keys().count("battle-spell-data-op-256"), 1u);
}

TEST_F(SpellDataCommandsTest, ArgumentsPastTheEndReadZero) {
  // Op 8 with its last argument cut off: L = 4 from the data, X = 0 read past the end.
  SpellDataBytes data = SpellDataBuilder().word(8u).word(4u).build();
  auto cast = Cast(data);
  cast->run_data_commands();
  EXPECT_EQ(cast->stored_commands, (SpellBytes{8, 0, 0, 0}));
  EXPECT_EQ(cast->data_pos, 12u);
  cast->run_data_commands();
  EXPECT_EQ(cast->data_commands, nullptr);
}

TEST(SpellDataBuilderTest, HeadsNameTheModuleAndItsIdentity) {
  const auto module = test::BuildSpellModuleForRow(0);  // foehn: 2236 bytes
  const auto other = test::BuildSpellModule(0x8b58fab70d17cb84ull, 100);
  EXPECT_EQ(module.bytes.size(), 2236u);
  EXPECT_NE(module.known.normalised_hash, other.known.normalised_hash);
  EXPECT_EQ(module.known.kind, 3);

  SpellDataBuilder plain;
  const auto at = plain.slz(module.bytes);
  plain.module_head(at).end();
  const SpellDataBytes a = plain.build();
  EXPECT_EQ(a[0], 6);
  EXPECT_EQ(a[4], 12);

  SpellDataBuilder after_sound;
  const auto record = after_sound.sound_record();
  const auto at2 = after_sound.slz(module.bytes);
  after_sound.sound(record).module_head(at2).end();
  const SpellDataBytes c = after_sound.build();
  EXPECT_EQ(c[0], 5);
  EXPECT_EQ(c[12], 6);
  EXPECT_EQ(c[16] | c[17] << 8, static_cast<int>(after_sound.offset_of(at2)));
  EXPECT_EQ(c[4], 24);

  const auto unpacked = disc::slz_load_entry(c, after_sound.offset_of(at2), 0);
  ASSERT_TRUE(unpacked.has_value());
  test::ScopedSpellModules known({module.known, other.known});
  EXPECT_EQ(disc::code_module_id(3, *unpacked), 0xaaf512758b30accfull);
}

}  // namespace
}  // namespace kv::game::battle
