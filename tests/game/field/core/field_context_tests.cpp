// Tests of the field context: the block-9 views, the field state block of a loaded save and of a new game, the
// script-global list of a new game on a given map, the system-graphics pointers and the field image access.
#include "game/field/core/field_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "disc/file_image.h"
#include "disc/release.h"
#include "game/field/core/field_state_env.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/runtime.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/disc_builder.h"

namespace kv::game::field {
namespace {

constexpr std::int32_t kFieldProgramFile = 3100;
constexpr std::uint32_t kMusicTable = 0x800750ccu;
constexpr std::uint32_t kNamesStart = 0x800734c8u;
// The image stops right after entry 90 of the music table (91 entries of 2 bytes), which lets the
// tests probe reads at its exact end.
constexpr std::uint32_t kImageEnd = kMusicTable + 2 * 91;

// The code under test keeps its state in globals and the environment, so the fixture clears both
// before and after a test. A test then neither inherits settings nor leaves any behind.
class FieldContextTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  void reset() {
    unsetenv("KV_SCRIPT_GLOBALS");
    kv::test::ResetRuntimeParts();
    disc::file_image_reset();
    disc::release_reset();
    runtime::warn_once_reset();
    field_context_reset_for_tests();
    // The disc goes last because the loader holds a pointer to its archive. The resets above run
    // while that archive still exists.
    disc_.reset();
  }

  /// A field program image with the music table (entry v = 1000 + v) and the name texts.
  static kv::test::ConsoleImageBuilder field_image() {
    kv::test::ConsoleImageBuilder image(disc::kProgramImageBase, kImageEnd - disc::kProgramImageBase);
    for (std::uint32_t v = 0; v <= 90; ++v) image.put_u16(kMusicTable + 2 * v, static_cast<std::uint16_t>(1000 + v));
    // The name texts lie 8 bytes apart. The fourth, at 0x800734e0, is left unwritten so that a
    // slot with an empty name can be tested.
    image.put_text(0x800734c8u, "Ayla\0\0\0\0");
    image.put_text(0x800734d0u, "Worldy\0\0");
    image.put_text(0x800734d8u, "Nameten");
    // The explicit length keeps the bytes after the embedded zero, since a view made from the bare
    // literal would end at "Ab".
    image.put_text(0x800734e8u, std::string_view("Ab\0cd", 5));  // name slot 4: its 5 bytes, past the 0 too
    return image;
  }

  // The loader only borrows the archive, which stays owned by `disc_`. A test that calls
  // game_context_reset() afterwards sets the pointer again.
  void use_field_image(const kv::test::ConsoleImageBuilder& image) {
    kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
    fixture.entries[kFieldProgramFile] = image.entry(0);
    disc_ = kv::test::OpenBuiltDisc(fixture);
    ASSERT_TRUE(disc_->archive_open);
    game_context()->loader.archive = &disc_->archive;
    install_file_image_source();
  }

  /// Binds the context to the game context (with whatever blocks it holds), makes block 9 and binds its views.
  static FieldStateBlock& make_state_block() {
    // The order matters: the context must be bound before block 9 is created in it, and the block
    // must exist before its views can be bound.
    bind_field_context(*game_context());
    field_state_block_create();
    FieldStateBlock* block = field_state_block();
    EXPECT_NE(block, nullptr);
    bind_field_state_views(*block);
    return *block;
  }

  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

TEST_F(FieldContextTest, ViewsIntoTheStateBlockOverlap) {
  FieldStateBlock block;
  // These two nonzero bytes, one at the low end of its field and one at the high end, show that
  // binding clears both values in full.
  block.bytes[kScriptGlobalsOffset + fs::kWalkCounter] = 0x55;
  block.bytes[kScriptGlobalsOffset + fs::kEncounterAt + 3] = 0x66;
  bind_field_state_views(block);
  const FieldContext& ctx = field_context();
  // The leader record is the part of the script globals from byte 160 and the flag bits the part
  // from byte 1856, so a write through one view must show through the other.
  ctx.script_globals.set_u8(160, 0xA1);
  EXPECT_EQ(ctx.leader.u8(0), 0xA1);
  ctx.script_globals.set_u8(1856, 0xB2);
  EXPECT_EQ(ctx.flag_bits.u8(0), 0xB2);
  EXPECT_EQ(ctx.field_state.data(), ctx.script_globals.data());
  EXPECT_EQ(ctx.script_vm_area.data(), block.bytes.data() + kValueStackOffset);
  EXPECT_EQ(ctx.flag_bits.size(), kFlagBitsBytes);
  EXPECT_EQ(ctx.leader.size(), kLeaderRecordBytes);
  // Binding starts the walk counter and the encounter point again.
  EXPECT_EQ(ctx.field_state.s32(fs::kWalkCounter), 0);
  EXPECT_EQ(ctx.field_state.s32(fs::kEncounterAt), 0);
}

TEST_F(FieldContextTest, LoadedSaveMapsItsMusicThroughTheFieldImageTable) {
  use_field_image(field_image());
  struct Case {
    std::int16_t saved;
    std::int16_t expected;
  };
  // The save page writes the k-th table entry as k (counted from 1): the table's entry v is 1000 + v.
  const Case cases[] = {{0, -1}, {91, -1}, {-3, -1}, {1, 1000}, {90, 1089}, {45, 1044}};
  // Saved values 1 to 90 pick table entry k - 1, so 45 gives 1000 + 44 = 1044. Anything else gives
  // -1, even 91, for which the table in the image would have an entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    game_context_reset();
    game_context()->loader.archive = &disc_->archive;
    // put_owned() hands the block over to the handoffs, so the test does not delete it.
    auto* position = new FieldPositionBlock;
    position->bytes[leader::kMapMusic] = static_cast<std::uint8_t>(c.saved);
    // The value is stored low byte first. Going through the unsigned type makes -3 the bytes 0xFD,
    // 0xFF.
    position->bytes[leader::kMapMusic + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(c.saved) >> 8);
    position->bytes[leader::kCurrentMap] = 42;
    position->bytes[672] = 0x80;        // saved flag byte 0
    position->bytes[672 + 367] = 0x81;  // the last saved flag byte
    position->bytes[672 + 368] = 0x99;  // beyond the saved flags: not copied
    ASSERT_TRUE(game_context()->handoffs.put_owned(position, kHandoffFieldPosition));
    // The field context is not reset between cases, so the flag is cleared by hand. Otherwise the
    // 1 expected below could be left from the case before.
    field_context().loaded_save = 0;
    FieldStateBlock& block = make_state_block();
    const FieldContext& ctx = field_context();
    EXPECT_EQ(ctx.leader.s16(leader::kMapMusic), c.expected);
    EXPECT_EQ(ctx.leader.u16(leader::kCurrentMap), 42);
    EXPECT_EQ(ctx.flag_bits.u8(0), 0x80);
    EXPECT_EQ(ctx.flag_bits.u8(367), 0x81);
    // Only 368 flag bytes come from the save, so the 0x99 placed after them must not arrive here.
    EXPECT_EQ(ctx.flag_bits.u8(368), 0);
    EXPECT_EQ(ctx.loaded_save, 1);
    EXPECT_EQ(game_context()->handoffs.find(kHandoffFieldPosition), nullptr);  // freed and released
    EXPECT_EQ(&block, game_context()->handoffs.find(kHandoffFieldState));
  }
}

// 5 is a valid saved number, but no disc is open to supply the table, so the music must come out
// as -1 and not as the raw number.
TEST_F(FieldContextTest, LoadedSaveMusicWithoutTheFieldImageIsNone) {
  auto* position = new FieldPositionBlock;
  position->bytes[leader::kMapMusic] = 5;
  ASSERT_TRUE(game_context()->handoffs.put_owned(position, kHandoffFieldPosition));
  make_state_block();
  EXPECT_EQ(field_context().leader.s16(leader::kMapMusic), -1);
}

TEST_F(FieldContextTest, NewGameOnAFieldMapAndOnTheWorldMap) {
  use_field_image(field_image());
  struct Case {
    bool world_start;
    int map;
    int progress;
    int slot;
    int on_field;
    int flag0;
    const char* name0;
    const char* name1;
  };
  // The start decides which slot takes the member's own name. A field start puts "Hero" in slot 0
  // and the first image text in slot 1, while a world start puts the second image text in slot 0
  // and "Hero" in slot 1.
  const Case cases[] = {
      {false, 7, 3, 0, 1, 0x02, "Hero", "Ayla"},
      {true, 18, 4, 1, 0, 0x00, "Worldy\0", "Hero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    game_context_reset();
    game_context()->loader.archive = &disc_->archive;
    auto* header = new GameHeaderBlock;
    header->bytes[header::kWorldStart] = c.world_start ? 1 : 0;
    // This and the byte at 0x10 are set so that the zeros expected at the end prove that a new
    // game clears them.
    header->bytes[header::kMoney] = 0x77;
    header->bytes[0x10] = 0x11;
    auto* stats = new MemberStatsBlock;
    // The count of 5 includes the terminating zero.
    std::memcpy(stats->bytes.data() + 0x24, "Hero", 5);
    ASSERT_TRUE(game_context()->handoffs.put_owned(header, kHandoffGameHeader));
    ASSERT_TRUE(game_context()->handoffs.put_owned(stats, kHandoffMemberStats));
    make_state_block();
    const FieldContext& ctx = field_context();
    EXPECT_EQ(ctx.leader.u16(leader::kCurrentMap), c.map);
    EXPECT_EQ(ctx.leader.s32(leader::kProgress), c.progress);
    EXPECT_EQ(ctx.leader.u8(leader::kSlot), c.slot);
    EXPECT_EQ(ctx.leader.u8(leader::kOnFieldMap), c.on_field);
    // Flags count from the lowest bit, so 0x02 means that flag 1 is set, which happens only for
    // the field start.
    EXPECT_EQ(ctx.flag_bits.u8(0), c.flag0);
    EXPECT_EQ(ctx.leader.s16(leader::kMapMusic), -1);
    EXPECT_EQ(ctx.leader.u8(leader::kBrightness), 128);
    EXPECT_EQ(ctx.leader.u8(leader::kNewGameByte), 3);
    const auto name = [&ctx](int slot) {
      return std::string(reinterpret_cast<const char*>(ctx.leader.data() + leader::kNameSlots + 20 * slot));
    };
    EXPECT_EQ(name(0), std::string(c.name0));
    EXPECT_EQ(name(1), std::string(c.name1));
    EXPECT_EQ(name(2), "Nameten");
    EXPECT_EQ(name(3), "");  // zero bytes in the image
    const std::uint8_t* slot4 = ctx.leader.data() + leader::kNameSlots + 20 * 4;
    // The string is built with a length of 6 because a plain C string would stop at the zero after
    // "Ab". The sixth byte shows that nothing follows the 5 copied ones.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot4), 6), std::string("Ab\0cd\0", 6))
        << "the image's 5 bytes are copied whole";
    EXPECT_EQ(ctx.header_block.s32(header::kMoney), 0);
    EXPECT_EQ(ctx.header_block.u32(0x10), 0u);
    EXPECT_EQ(ctx.loaded_save, 0);
  }
}

TEST_F(FieldContextTest, ScriptGlobalsApplyOnlyToANewGameOnAGivenMap) {
  // Offsets are hexadecimal without a prefix, so "84" is 0x84, while values follow C notation and
  // may be negative.
  setenv("KV_SCRIPT_GLOBALS", "84=0x20,10=-1", 1);
  make_state_block();
  EXPECT_EQ(field_context().script_globals.s32(0x84), 0);  // no start map: ignored
  EXPECT_EQ(field_context().leader.u16(leader::kCurrentMap), 7);

  // The first half has already made a state block and bound the views, so both contexts start
  // afresh. The environment variable stays set, which leaves the start map as the deciding
  // difference.
  game_context_reset();
  field_context_reset_for_tests();
  runtime::runtime_instance().start_map = 12;
  make_state_block();
  const FieldContext& ctx = field_context();
  EXPECT_EQ(ctx.script_globals.s32(0x84), 0x20);
  EXPECT_EQ(ctx.script_globals.s32(0x10), -1);
  EXPECT_EQ(ctx.leader.u16(leader::kCurrentMap), 12);
  EXPECT_EQ(runtime::runtime_instance().start_map, -1);  // used once
}

TEST_F(FieldContextTest, ScriptGlobalsListKeepsInsideTheGlobals) {
  struct Case {
    const char* text;
    std::size_t offset;  // where the value must be, or kNone
    std::int32_t value;
  };
  // The largest offset value can never be a real place in the block, so it can stand for "nothing
  // written".
  constexpr std::size_t kNone = ~std::size_t{0};
  const Case cases[] = {
      {"8bc=7", 0x8bc, 7},  // the last word that fits
      {"8ec=5", kNone, 0},  // past the end: skipped
      {"8bd=5", kNone, 0},  // would pass the end by one byte
      {"-4=9", kNone, 0},   // negative: skipped
      {"20=0x7fffffff", 0x20, 0x7fffffff},
      {"20=010", 0x20, 8},     // C notation: octal
      {"-4=9,30=3", 0x30, 3},  // a skipped entry does not end the list
      {"30 3", kNone, 0},      // no "=": the list ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FieldStateBlock block;
    const BlockView globals = BlockView{block.bytes}.sub(kScriptGlobalsOffset, kScriptGlobalsBytes);
    apply_script_globals(c.text, globals);
    std::size_t written = 0;
    // Counting over the whole block, not just the globals, also catches a value written outside
    // them. The globals end at 0x8c0, so a 4-byte value fits at 0x8bc but not at 0x8bd.
    for (std::uint8_t b : block.bytes) written += b != 0;
    if (c.offset == kNone) {
      EXPECT_EQ(written, 0u);
    } else {
      EXPECT_EQ(globals.s32(c.offset), c.value);
    }
  }
  EXPECT_EQ(runtime::warned_keys().count("script-globals-range"), 1u);
}

TEST_F(FieldContextTest, SystemGraphicsPointersStayInsideTheBlock) {
  std::vector<std::uint8_t> u(64, 0);
  u[0] = 40;   // text block
  // This offset counts from its own position, byte 12, so 20 gives 32, and the part runs from
  // there to the end: 64 - 32 = 32 bytes.
  u[12] = 20;  // sprite rectangles at 20 + 12
  field_system_graphics_install(u);
  const FieldContext& ctx = field_context();
  EXPECT_EQ(ctx.system_graphics[0], 0);
  EXPECT_EQ(ctx.system_graphics[1], 40);
  EXPECT_EQ(ctx.system_graphics[2], 32);
  EXPECT_EQ(field_system_graphics_part(2).size(), 32u);

  u[0] = 200;  // past the end
  // 72 lies beyond the 64 bytes. Installing again must replace the earlier good offsets with -1,
  // not keep them.
  u[12] = 60;  // 60 + 12 is past the end
  field_system_graphics_install(u);
  EXPECT_EQ(ctx.system_graphics[1], -1);
  EXPECT_EQ(ctx.system_graphics[2], -1);
  EXPECT_TRUE(field_system_graphics_part(2).empty());
}

TEST_F(FieldContextTest, FieldImageReadsNeedTheirWholeSize) {
  EXPECT_EQ(field_image_ptr(kNamesStart, 1), nullptr);  // no disc
  use_field_image(field_image());
  ASSERT_NE(field_image_ptr(kNamesStart, 5), nullptr);
  EXPECT_EQ(field_image_ptr(kNamesStart, 5)[0], 'A');
  EXPECT_NE(field_image_ptr(kImageEnd - 2, 2), nullptr);
  // The address itself is inside the image, but 3 bytes from it would pass the end by one, so the
  // whole read is refused.
  EXPECT_EQ(field_image_ptr(kImageEnd - 2, 3), nullptr);
  EXPECT_EQ(field_image_ptr(kImageEnd, 1), nullptr);
  EXPECT_EQ(field_image_span(kImageEnd - 4).size(), 4u);
}

TEST_F(FieldContextTest, FlagsOutsideTheFlagBitsAreClear) {
  FieldStateBlock block;
  bind_field_state_views(block);
  // Flag 18 is byte 18 / 8 = 2, bit 18 % 8 = 2, which is the mask 0x04.
  field_context().flag_bits.set_u8(2, 0x04);
  EXPECT_TRUE(field_flag(18));
  EXPECT_FALSE(field_flag(17));
  EXPECT_FALSE(field_flag(-1));
  // The flag bits span 384 bytes, so this is the first number past the last flag.
  EXPECT_FALSE(field_flag(384 * 8));
}

}  // namespace
}  // namespace kv::game::field
