// The spell data command stream worked by hand: the end of an empty stream, the pause a bank load costs before
// its upload, where a slot's palettes and images land in video memory, op 8's stored words and an unknown op.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/spell_cast.h"
#include "psyq/gpu.h"
#include "runtime/base/log.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/battle/spell_data_builder.h"
#include "tests/support/battle/spell_fight_fixture.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

std::uint16_t data_stream_vram(int x, int y) {
  return psyq::gpu_state().vram[static_cast<std::size_t>(y) * psyq::kVramWidth + static_cast<std::size_t>(x)];
}

void data_stream_clear_vram() { std::fill(psyq::gpu_state().vram.begin(), psyq::gpu_state().vram.end(), 0); }

// A bank of one image, 4-bit 16 x 4 or 8-bit w x h, whose first pixel bytes are 0x12, 0x34 and whose palette
// starts with `colour`.
kv::test::SpellBankImage data_stream_bank(bool eight_bit, std::uint16_t colour, std::uint16_t w = 16,
                                          std::uint16_t h = 4, int images = 1) {
  kv::test::SpellBankImage bank;
  bank.eight_bit = eight_bit;
  bank.palette = {colour, 0x1234};
  bank.images.clear();
  for (int i = 0; i < images; ++i) {
    kv::test::SpellImage image;
    image.width = w;
    image.height = h;
    image.pixels = {0x12, static_cast<std::uint8_t>(0x34 + i)};
    bank.images.push_back(image);
  }
  return bank;
}

class SpellDataStreamFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    battle_globals().state = kStateFight;
    battle_globals().flags = 0;
    battle_globals().ticks = 1;
    data_stream_clear_vram();
  }
  void TearDown() override { spell_cast_reset(); }
  SpellCast* start(const kv::test::SpellDataBuilder& b) {
    SpellCast* cast = start_spell_cast(3, &fight_.member(0), &fight_.enemy(0), 1,
                                       std::make_unique<SpellBytes>(b.build()));
    if (cast != nullptr) cast->handler = &spell_cast_end_at_once;
    return cast;
  }

  kv::test::SpellFight fight_;
};

TEST_F(SpellDataStreamFixture, EmptyBlockEndsOnTheFirstCall) {
  SpellCast* cast = start_spell_cast(3, &fight_.member(0), &fight_.enemy(0), 1, std::make_unique<SpellBytes>());
  ASSERT_NE(cast, nullptr);
  cast->run_data_commands();
  EXPECT_EQ(cast->signal, 1);
  EXPECT_EQ(cast->data_commands, nullptr);
  ASSERT_NE(cast->data_extra, nullptr);
  EXPECT_TRUE(cast->data_extra->empty());
}

TEST_F(SpellDataStreamFixture, BankLoadPausesCeilSizeOver8192TicksBeforeItsUploadThenTheEndFollows) {
  // An 8-bit 128 x 128 image: the file is 16,384 pixel bytes plus headers and palette (under 24,576), so
  // three ticks of 8,192 count it off: op 4 in call 1, pauses in calls 2 and 3, the upload in call 4 and the
  // end in call 5. Slot 0 without op 9: palette at (0, 489), image 0 at (704, 0).
  kv::test::SpellSpriteTables tables;
  tables.bank = data_stream_bank(true, 0x7C1F, 128, 128);
  kv::test::SpellDataBuilder b;
  b.sprites(tables);
  b.end();
  SpellCast* cast = start(b);
  ASSERT_NE(cast, nullptr);
  ASSERT_NE(cast->anchor.sprite_set, nullptr);
  for (int call = 1; call <= 3; ++call) {
    cast->run_data_commands();
    EXPECT_EQ(cast->uploaded_images, 0) << call;
    EXPECT_EQ(data_stream_vram(0, 489), 0) << call;
  }
  EXPECT_EQ(cast->data_wait, 1);
  cast->run_data_commands();
  EXPECT_EQ(cast->data_wait, 0);
  EXPECT_EQ(cast->uploaded_images, 1);
  EXPECT_EQ(data_stream_vram(0, 489), 0x7C1F);
  EXPECT_EQ(data_stream_vram(1, 489), 0x1234);
  EXPECT_EQ(data_stream_vram(704, 0), 0x3412);
  EXPECT_NE(cast->data_commands, nullptr);
  EXPECT_EQ(cast->signal, 0);
  cast->run_data_commands();
  EXPECT_EQ(cast->data_commands, nullptr);
  EXPECT_EQ(cast->signal, 1);
}

TEST_F(SpellDataStreamFixture, SlotOneUsesPaletteRow491AndImageRow256UntilOp9SwapsTheRow) {
  kv::test::SpellDataBuilder a;
  a.end();
  ASSERT_NE(start(a), nullptr);  // slot 0 is taken
  // Op 7 (bank 1): two 4-bit images at (704, 256) and (768, 256); then op 9 (bank 2): palette on row 489.
  kv::test::SpellDataBuilder b;
  b.bank({0, 0, 0, 0}, data_stream_bank(false, 0x0421, 16, 4, 2));
  b.op(9, {b.slz({0, 0, 0, 0}), b.bank_image(data_stream_bank(false, 0x5555))});
  b.end();
  SpellCast* cast = start(b);
  ASSERT_NE(cast, nullptr);
  ASSERT_EQ(cast->slot, 1);
  cast->run_data_commands();  // op 7
  cast->run_data_commands();  // pause ends: upload
  EXPECT_EQ(data_stream_vram(0, 491), 0x0421);
  EXPECT_EQ(data_stream_vram(0, 489), 0);
  EXPECT_EQ(data_stream_vram(704, 256), 0x3412);
  EXPECT_EQ(data_stream_vram(768, 256), 0x3512);
  EXPECT_EQ(cast->uploaded_images, 2);
  EXPECT_EQ(cast->data_count_b, 1);
  cast->run_data_commands();  // op 9
  EXPECT_EQ(cast->data_flag, 1);
  cast->run_data_commands();
  EXPECT_EQ(data_stream_vram(0, 489), 0x5555);
  EXPECT_EQ(data_stream_vram(0, 491), 0x0421);
  // Image n = 2 of slot 1: x 704, y 256 x (1 + 1) = 512, which wraps to row 0.
  EXPECT_EQ(data_stream_vram(704, 0), 0x3412);
  EXPECT_EQ(cast->uploaded_images, 3);
}

TEST_F(SpellDataStreamFixture, Op8StoresWholeWordsOfItsLengthInZeros) {
  kv::test::SpellDataBuilder b;
  const kv::test::SpellFile words = b.words({0x11223344u, 0x55667788u, 0x99AABBCCu});
  b.store(10u, words);  // 10 bytes: two words copied, two zero bytes
  b.store(8u, 0x7FFFFFF0u);  // a source outside the data: zeros only
  b.end();
  SpellCast* cast = start(b);
  ASSERT_NE(cast, nullptr);
  cast->run_data_commands();
  const std::vector<std::uint8_t> stored{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0, 0};
  EXPECT_EQ(cast->stored_commands, stored);
  cast->run_data_commands();
  EXPECT_EQ(cast->stored_commands, std::vector<std::uint8_t>(8, 0));
}

TEST_F(SpellDataStreamFixture, UnknownOpIsReportedOnceAndTheNextWordIsReadAsAnOp) {
  runtime::warn_once_reset();
  kv::test::LogCapture log;
  kv::test::SpellDataBuilder b;
  b.op(12);
  b.op(6, {99u});
  b.op(12);
  b.end();
  SpellCast* cast = start(b);
  ASSERT_NE(cast, nullptr);
  cast->run_data_commands();
  EXPECT_EQ(cast->signal, 1);
  EXPECT_EQ(cast->data_pos, 4u);
  EXPECT_TRUE(kv::test::Warned("battle-spell-data-op-12"));
  cast->run_data_commands();  // op 6 skips 99
  EXPECT_EQ(cast->data_pos, 12u);
  cast->run_data_commands();  // op 12 again: no second report
  EXPECT_EQ(kv::test::Occurrences(log.text(), "battle: spell data command 12 unknown"), 1u);
  cast->run_data_commands();
  EXPECT_EQ(cast->data_commands, nullptr);
}

TEST_F(SpellDataStreamFixture, ModelsFillEightSlotsAndANinthLoadsNothingButStillPauses) {
  kv::test::SpellDataBuilder b;
  const kv::test::SpellFile m = b.slz(std::vector<std::uint8_t>(100, 7));
  for (int i = 0; i < 9; ++i) b.load_model(m);
  b.end();
  SpellCast* cast = start(b);
  ASSERT_NE(cast, nullptr);
  for (int i = 0; i < 9; ++i) {
    cast->run_data_commands();  // op 3
    EXPECT_EQ(cast->data_wait, 2) << i;
    cast->run_data_commands();  // 100 bytes: one tick of pause
    EXPECT_EQ(cast->data_wait, 0) << i;
  }
  EXPECT_EQ(cast->data_count_a, 9);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(cast->model_files[k], std::vector<std::uint8_t>(100, 7)) << k;
  cast->run_data_commands();
  EXPECT_EQ(cast->data_commands, nullptr);
}

}  // namespace
}  // namespace kv::game::battle
