// Tests of the New Game option windows and screens: the common frame's fade, the sound screen and hero select
// under scripted pad input, the combat-mode marker from the title image, and the New Game music step with its
// bounded waits.
#include "game/title/new_game_windows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/title/new_game.h"
#include "game/title/new_game_flow.h"
#include "game/title/title_program.h"
#include "psyq/frame_buffers.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "tests/game/title/draw_list_packets.h"
#include "tests/game/title/title_test_support.h"
#include "tests/support/disc_builder.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::title {
namespace {

using pad_button::kCircle;
using pad_button::kCross;
using pad_button::kLeft;
using pad_button::kRight;
using pad_button::kStart;

constexpr std::uint32_t kMarkerX = 0x8004D37Cu;
constexpr std::uint32_t kMarkerY = 0x8004D388u;

constexpr std::uint64_t kScreenPressGap = 60;

TEST(ScreenFade, FallsToZeroThenClimbsPastTheTopWhenLeaving) {
  struct FadeCase {
    int step;
    int leave_after;          // frames before the leaving flag is set
    std::vector<int> levels;  // the level drawn in each frame until the screen ends
  };
  const std::vector<FadeCase> cases = {
      // Leaving at once from 240: one more step passes 255.
      {16, 0, {240}},
      // Leaving at level 208 climbs back.
      {16, 2, {240, 224, 208, 224, 240}},
      // Leaving after the fade-in finished restarts at the step.
      {32, 9, {240, 208, 176, 144, 112, 80, 48, 16, 0, 0, 32, 64, 96, 128, 160, 192, 224}},
  };
  for (const FadeCase& c : cases) {
    SCOPED_TRACE(c.step);
    ScreenFade fade{240, c.step, false};
    std::vector<int> drawn;
    bool done = false;
    for (int frame = 0; !done && frame < 100; ++frame) {
      if (frame == c.leave_after) fade.leaving = true;
      drawn.push_back(fade.level);
      done = fade.advance();
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(drawn, c.levels);
  }
}

class NewGameScreenTest : public TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    psyq::frame_buffers_reset();
    kv::test::ConsoleImageBuilder image = title_image(0x8004E000u);
    for (int i = 0; i < 3; ++i) {
      image.put_u32(kMarkerX + 4 * static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(10 + 50 * i));
      image.put_u32(kMarkerY + 4 * static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(-3 + i));
    }
    use_title_image(image);
    new_game_start(*game_context());
    runtime::Runtime& rt = runtime::runtime_instance();
    rt.vblank_callback = &vsync_pad_callback;
    rt.frame_limit = 5000;
    pad_set_ports(1);  // as the flow sets them up
    pad_set_repeat_delay(12);
    runtime::log_set_sink(&capture_log);
    draw_list_claim(flow_.list, 5760, 1);
    flow_.title = &title_context();
    flow_.load_buffer.assign(kNewGameLoadBufferSize, 0);
    flow_.sequence = new_game_sequence_buffer();
  }
  void TearDown() override {
    draw_list_release(flow_.list);
    game_context()->handoffs.free_all();
    psyq::frame_buffers_reset();
    TitleTest::TearDown();
  }

  static void script(const std::vector<std::uint16_t>& presses) {
    runtime::Runtime& rt = runtime::runtime_instance();
    std::uint64_t at = rt.vblank_count;
    for (const std::uint16_t mask : presses) {
      at += kScreenPressGap;
      rt.scripted_pad[at] = mask;
      rt.scripted_pad[at + 2] = 0;
    }
  }

  static std::uint8_t header_byte(std::size_t at) { return title_context().header->bytes[at]; }

  NewGameFlow flow_;
};

TEST_F(NewGameScreenTest, SoundScreenStoresTheModeAndBacksOutWhenCircleComesWithStart) {
  struct SoundCase {
    const char* what;
    int start;  // the driver's mode, which the window opens on
    std::vector<std::uint16_t> presses;
    int mode;
    bool backed_out;
  };
  const std::vector<SoundCase> cases = {
      {"Left at the first mode stays there", 0, {kLeft, kLeft, kCross}, 0, false},
      {"Right stops at the third mode", 1, {kRight, kRight, kRight, kStart}, 2, false},
      {"Right then Circle keeps the mode and backs out", 0, {kRight, kCircle}, 1, true},
      {"Start and Circle together back out", 2, {kStart | kCircle}, 2, true},
  };
  for (const SoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    game_context()->sound.output_mode = static_cast<std::uint8_t>(c.start);
    game_context()->sound.output_mode_value = 0xEE;
    script(c.presses);
    run_sound_screen(flow_);
    EXPECT_EQ(header_byte(kHeaderSoundMode), c.mode);
    EXPECT_EQ(flow_.backed_out, c.backed_out);
    // The driver hears every choice: its output mode follows the window's value.
    EXPECT_EQ(game_context()->sound.output_mode_value, c.mode);
    EXPECT_TRUE(title_queue_idle(kEntryNewGameSounds));
  }
}

TEST_F(NewGameScreenTest, HeroSelectStoresTheHeroUnderTheCursorEvenWhenBackingOut) {
  struct HeroCase {
    const char* what;
    std::vector<std::uint16_t> presses;
    int hero;
    bool backed_out;
  };
  const std::vector<HeroCase> cases = {
      {"Right picks the second hero", {kRight, kCross}, 1, false},
      {"Left and Right together from the first hero wrap to the second", {kLeft | kRight, kCross}, 1, false},
      {"Right then Left comes back to the first", {kRight, kLeft, kCross}, 0, false},
      {"backing out keeps the hero under the cursor", {kRight, kCircle}, 1, true},
  };
  for (const HeroCase& c : cases) {
    SCOPED_TRACE(c.what);
    title_context().header->bytes[kHeaderHero] = 0xEE;
    script(c.presses);
    run_hero_select(flow_);
    EXPECT_EQ(header_byte(kHeaderHero), c.hero);
    EXPECT_EQ(flow_.backed_out, c.backed_out);
  }
}

// Left on the first hero wraps to the second whenever Right is held, not only in the frame Right repeats: with
// Right held throughout, the second Left brings the cursor back to the first hero and the third wraps again.
TEST_F(NewGameScreenTest, HeroSelectLeftWithRightHeldWrapsToTheSecondHero) {
  runtime::Runtime& rt = runtime::runtime_instance();
  title_context().header->bytes[kHeaderHero] = 0xEE;
  const std::uint64_t at = rt.vblank_count + kScreenPressGap;
  rt.scripted_pad = {
      {at, kLeft | kRight},     {at + 2, kRight}, {at + 4, kLeft | kRight},       {at + 6, kRight},
      {at + 8, kLeft | kRight}, {at + 10, 0},     {at + kScreenPressGap, kCross}, {at + kScreenPressGap + 2, 0}};
  run_hero_select(flow_);
  EXPECT_EQ(header_byte(kHeaderHero), 1);
  EXPECT_FALSE(flow_.backed_out);
}

// The packets linked in a list's entry, in drawing order.

TEST_F(NewGameScreenTest, CombatModeMarkerStandsAtTheImageTablesOffsetOfTheChoice) {
  CombatModeWindow window;
  window.set_rect(36, 118, 232, 114);
  for (int value = 0; value < 3; ++value) {
    SCOPED_TRACE(value);
    window.value = value;
    psyq::frame_flip();
    draw_list_begin_frame(window.list);
    window.update();
    const std::vector<std::uint32_t> marker{gpu_command(0x65, 0x808080),
                                            gpu_xy(36 + 8 + 10 + 50 * value, 118 + 8 - 3 + value),
                                            gpu_uv(0, 160, 0x7809), gpu_xy(14, 11)};
    int found = 0;
    for (const auto& packet : Linked(window.list)) found += packet == marker ? 1 : 0;
    EXPECT_EQ(found, 1);
  }
}

TEST_F(NewGameScreenTest, CharacterWindowStandsOnTheChosenHerosSide) {
  CharacterWindow window;
  window.set_rect(36, 120, 232, 114);
  psyq::frame_flip();
  draw_list_begin_frame(window.list);
  window.update();
  EXPECT_EQ(window.x, 8);
  window.value = 1;
  window.update();
  EXPECT_EQ(window.x, 312 - 232);
}

class MusicStepTest : public NewGameScreenTest {
 protected:
  // Puts a disc whose entry 2675 holds `entry` (and the title image) into the loader and reads it through the
  // queue as the flow does.
  void read_music_entry(const std::vector<std::uint8_t>& entry) {
    kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
    fixture.entries[kTitleProgramFile] = title_image(0x8004E000u).entry(0);
    fixture.entries[kEntryNewGameMusic] = entry;
    disc_ = kv::test::OpenBuiltDisc(fixture);
    ASSERT_TRUE(disc_->archive_open);
    game_context()->loader.archive = &disc_->archive;
    title_queue_push(kEntryNewGameMusic, flow_.load_buffer, 0);
    title_queue_step();
    title_queue_step();
  }
};

TEST_F(MusicStepTest, AnUnreadableMusicEntryEndsTheStepsInsteadOfWaiting) {
  struct BadCase {
    const char* what;
    std::vector<std::uint8_t> entry;
  };
  std::vector<std::uint8_t> far_bank(2048, 0);
  far_bank[0] = 0xFF;
  far_bank[1] = 0xFF;  // the bank would start 65,535 bytes in, past the entry
  const std::vector<BadCase> cases = {{"the bank offset points past the entry", far_bank}, {"the entry is empty", {}}};
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    runtime::warn_once_reset();
    captured_log().clear();
    read_music_entry(c.entry);
    title_context().new_game_music_step = 1;
    title_music_step(flow_.load_buffer, flow_.sequence);
    EXPECT_EQ(title_context().new_game_music_step, 0u);
    EXPECT_EQ(count_of(captured_log(), "the New Game music could not be read"), 1);
  }
}

TEST_F(MusicStepTest, UnpacksTheSequenceAndPlaysItOnceTheDriverIsIdle) {
  const std::vector<std::uint8_t> sequence{'p', 'Q', 'E', 'S', 1, 2, 3, 4};
  std::vector<std::uint8_t> buffer(64, 0);
  const std::vector<std::uint8_t> packed = kv::test::BuildSlzBlock(0, sequence);
  std::copy(packed.begin(), packed.end(), buffer.begin() + 4);
  title_context().new_game_music_step = 2;
  title_music_step(buffer, flow_.sequence);
  EXPECT_EQ(title_context().new_game_music_step, 3u);
  EXPECT_TRUE(std::equal(sequence.begin(), sequence.end(), flow_.sequence.begin()));
  title_music_step(buffer, flow_.sequence);  // the driver is idle
  EXPECT_EQ(title_context().new_game_music_step, 4u);
}

TEST_F(MusicStepTest, ADriverThatStaysBusyIsWaitedForOnlySoLong) {
  std::vector<std::uint8_t> buffer(64, 0);
  title_context().new_game_music_step = 2;
  title_music_step(buffer, flow_.sequence);  // nothing to unpack: the sequence stays as it was
  game_context()->sound.bank_transfer_pending = true;
  title_music_step(buffer, flow_.sequence);
  EXPECT_EQ(title_context().new_game_music_step, 3u);
  for (int frame = 0; frame < 10000 && title_context().new_game_music_step == 3; ++frame) {
    title_music_step(buffer, flow_.sequence);
  }
  EXPECT_EQ(title_context().new_game_music_step, 4u);
  game_context()->sound.bank_transfer_pending = false;
}

}  // namespace
}  // namespace kv::game::title
