// Tests of the New Game option windows and screens: the lines each option window draws for its choice, the
// common frame's fade, the sound screen and hero select under scripted pad input, the combat-mode marker from the title image, and the New Game music step with its
// bounded waits.
#include "game/title/new_game_windows.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <tuple>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/title/new_game.h"
#include "game/title/new_game_flow.h"
#include "game/title/title_program.h"
#include "game/title/title_text.h"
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

// ---- The option windows' lines ----

/// A title font of height 2 for the option windows' lines: glyph 1 is 3 wide, glyph 2 is 5 wide.
std::vector<std::uint8_t> BuildOptionLinesFont() {
  std::vector<std::uint8_t> out = {2, 0, 0, 0, 2, 0, 0, 0, 3, 5, 0, 0};
  for (int glyph = 0; glyph < 2; ++glyph) out.insert(out.end(), {0x00, 0x80, 0x00, 0x00});  // two rows each
  return out;
}

/// A text table giving each id 0..220 a one-glyph string: glyph 1 for the ids in `wanted`, glyph 2 otherwise.
std::vector<std::uint8_t> BuildOptionLinesTable(const std::set<int>& wanted) {
  constexpr int kIds = 221;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kIds + 1) * 4, 0);
  for (int id = 0; id < kIds; ++id) {
    const std::size_t offset = out.size();
    const std::size_t at = static_cast<std::size_t>(id) * 4;
    out[at] = static_cast<std::uint8_t>(id);
    out[at + 1] = static_cast<std::uint8_t>(id >> 8);
    out[at + 2] = static_cast<std::uint8_t>(offset);
    out[at + 3] = static_cast<std::uint8_t>(offset >> 8);
    out.push_back(wanted.count(id) != 0 ? 1 : 2);
    out.push_back(0);
  }
  out[static_cast<std::size_t>(kIds) * 4] = out[static_cast<std::size_t>(kIds) * 4 + 1] = 0xFF;
  return out;
}

// Each option window's lines for a choice: the ids it draws, where (content origin = window origin + 8) and in
// which text colour. Ids it should draw give a 3-wide glyph, every other id a 5-wide one, so a wrong id shows.
// In the North American release the vibration title stands at x 84 and sound choice 2 has four lines.
TEST_F(NewGameScreenTest, OptionWindowsDrawTheLinesOfTheirChoice) {
  struct Line {
    int id, x, y, colour;
  };
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Window>()> make;
    int value;
    std::vector<Line> lines;
    std::int32_t release = disc::kReleaseNorthAmerica;
  };
  const auto six = [](int base, int x) {
    std::vector<Line> out;
    for (int i = 1; i <= 6; ++i) out.push_back({base + i, x, 14 * i, 0});
    return out;
  };
  const auto with_title = [](Line title, std::vector<Line> rest) {
    rest.insert(rest.begin(), title);
    return rest;
  };
  const std::vector<Case> cases = {
      {"sound 0", [] { return std::make_unique<SoundWindow>(); }, 0, with_title({0, 80, 0, 4}, six(0, 8))},
      {"sound 2", [] { return std::make_unique<SoundWindow>(); }, 2,
       {{14, 80, 0, 4}, {15, 8, 14, 0}, {16, 8, 28, 0}, {17, 8, 42, 0}, {18, 8, 56, 0}}},
      {"vibration 1", [] { return std::make_unique<VibrationWindow>(); }, 1,
       {{53, 84, 0, 4}, {54, 8, 14, 0}, {55, 8, 28, 0}, {56, 8, 42, 0}, {57, 8, 56, 0}}},
      {"vibration 0", [] { return std::make_unique<VibrationWindow>(); }, 0, with_title({46, 84, 0, 4}, six(46, 8))},
      {"combat mode 2", [] { return std::make_unique<CombatModeWindow>(); }, 2,
       with_title({72, 72, 0, 4}, six(72, 8))},
      {"battle rank 1", [] { return std::make_unique<BattleRankWindow>(); }, 1,
       with_title({157, 80, 0, 4}, six(157, 4))},
      {"hero 1", [] { return std::make_unique<CharacterWindow>(); }, 1,
       with_title({39, 4, 0, 4}, six(39, 4))},
      {"no card", [] { return std::make_unique<MemcardNoticeWindow>(); }, 0,
       {{200, 4, 0, 4}, {204, 4, 14, 0}, {205, 4, 28, 0}}},
      {"notice 5", [] { return std::make_unique<MemcardNoticeWindow>(); }, 5,
       {{201, 4, 0, 4}, {206, 4, 14, 0}, {207, 4, 28, 0}}},
      // German: five lines for sound choice 2; French: the vibration title at x 48.
      {"German sound 2", [] { return std::make_unique<SoundWindow>(); }, 2,
       {{14, 80, 0, 4}, {15, 8, 14, 0}, {16, 8, 28, 0}, {17, 8, 42, 0}, {18, 8, 56, 0}, {19, 8, 70, 0}},
       disc::kReleaseGermany},
      {"French vibration 0", [] { return std::make_unique<VibrationWindow>(); }, 0,
       with_title({46, 48, 0, 4}, six(46, 8)), disc::kReleaseFrance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<int> wanted;
    for (const Line& l : c.lines) wanted.insert(l.id);
    disc::set_current_release(c.release);
    title_text_reset();
    title_text().font = BuildOptionLinesFont();
    title_text().glyphs.assign(kGlyphCacheBytes, 0);
    title_text().text_table = BuildOptionLinesTable(wanted);
    std::unique_ptr<Window> window = c.make();
    window->set_rect(36, 118, 232, 114);
    window->value = c.value;
    psyq::frame_flip();
    draw_list_begin_frame(window->list);
    title_text_begin_frame();
    window->update();
    // The hero window moves itself to the right for hero 1 (312 - 232 = 80) before drawing.
    const int ox = window->x + 8;
    const int oy = window->y + 8;
      std::set<std::tuple<int, int, int, int>> drawn;  // x, y, colour, sprite width of each text sprite
    for (const auto& p : Linked(window->list)) {
      if (p.size() != 4 || (p[0] >> 24) != 0x65 || (p[2] >> 16) < 0x7E40 || (p[2] >> 16) >= 0x7E80) continue;
      drawn.insert({static_cast<std::int16_t>(p[1] & 0xFFFF), static_cast<std::int16_t>(p[1] >> 16),
                    static_cast<int>((p[2] >> 16) - 0x7E40), static_cast<int>(p[3] & 0xFFFF)});
    }
    std::set<std::tuple<int, int, int, int>> expected;
    for (const Line& l : c.lines) expected.insert({ox + l.x, oy + l.y, l.colour, 4});  // a 3-wide glyph takes a 4-wide sprite
    EXPECT_EQ(drawn, expected);
  }
  title_text_reset();
  disc::release_reset();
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
