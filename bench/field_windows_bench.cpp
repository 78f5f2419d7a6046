// Benchmark of the field's message windows: the cost of one frame with five open windows revealing text (the
// render context flipped and its ordering tables cleared, then every standing task), lines measured, rendered
// into the text area and scrolled as they come, each window's frame, background and lines queued as packets.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_smoke.h"
#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/text/field_text.h"
#include "game/field/text/msg_system.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_font_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/window_text_builder.h"

namespace {

namespace field = kv::game::field;

constexpr int kWindows = 5;
// Each window: 24 cells across, four lines, one below the other (five use 480 of the text area's 589 cells).
constexpr int kWindowCellX = 1;
constexpr int kWindowCellY = 1;
constexpr int kWindowCells = 24;
constexpr int kWindowLines = 4;
constexpr int kWindowCellStep = 5;
// Lines of one text, their glyphs, and a one-frame timed wait after every second line so that the windows
// scroll on by themselves instead of waiting for the button.
constexpr int kTextLines = 6;
constexpr int kLineGlyphs = 20;
constexpr int kLinesPerWait = 2;
constexpr std::uint16_t kWaitFrames = 1;
// Texts kept queued behind the one being revealed.
constexpr int kQueuedTexts = 2;
// Frames run before timing: every window opened and has moved on to a later text.
constexpr int kWarmUpFrames = 400;
constexpr int kSmokeWarmUpFrames = 200;
constexpr int kFontGlyphs = 127;
constexpr std::uint32_t kFontSeed = 5;
constexpr std::uint32_t kFieldProgramEntry = 3100;

// The field program image (the window frame's descriptors, the message speeds) and the system graphics (the
// sprite table and palettes), as the field has them while a map runs.
class FieldTables {
 public:
  FieldTables() {
    disc_ = std::make_unique<kv::test::InstalledDisc>(
        kv::test::InstalledDiscEntries{{kFieldProgramEntry, kv::test::FieldProgramImage().defaults().entry()}});
    field::field_system_graphics_install(kv::test::SystemGraphicsBuilder().bytes());
  }
  FieldTables(const FieldTables&) = delete;
  FieldTables& operator=(const FieldTables&) = delete;

 private:
  std::unique_ptr<kv::test::InstalledDisc> disc_;
};

/// Six lines of 20 glyphs, each ended by a line break, with a one-frame wait after every second one.
std::vector<std::uint8_t> window_text() {
  kv::test::WindowTextBuilder text;
  std::uint32_t code = 2;  // code 1 ends a line
  for (int line = 0; line < kTextLines; ++line) {
    for (int g = 0; g < kLineGlyphs; ++g) {
      text.glyph(code);
      code = code + 1 < static_cast<std::uint32_t>(kFontGlyphs) ? code + 1 : 2;
    }
    text.line_break();
    if ((line + 1) % kLinesPerWait == 0) text.timed_wait(kWaitFrames);
  }
  return text.bytes();
}

/// Keeps kQueuedTexts texts behind the one being revealed; counts the texts queued per window.
void top_up(const std::vector<std::uint8_t>& text, std::array<int, kWindows>& queued) {
  for (int n = 0; n < kWindows; ++n) {
    field::MsgWindow* window = field::msg_window(n);
    if (window == nullptr) continue;
    while (window->queued_texts() <= kQueuedTexts && window->queue_text(text)) ++queued[static_cast<std::size_t>(n)];
  }
}

void BM_FiveMessageWindowsRevealing(benchmark::State& state) {
  const int warm_up = kv::bench::smoke_run() ? kSmokeWarmUpFrames : kWarmUpFrames;
  kv::test::FieldHarnessOptions options;
  options.subsystems = true;
  options.record_services = false;
  kv::test::FieldHarness h(options);
  FieldTables tables;
  const std::vector<std::uint8_t> font = kv::test::BuildFieldFont(kv::test::PatternedFieldFont(kFontGlyphs, kFontSeed));
  field::field_font_set(font);
  field::MsgSystem* system = field::msg_system();
  if (system == nullptr) {
    state.SkipWithError("the field's subsystems made no message system");
    return;
  }
  const std::vector<std::uint8_t> text = window_text();
  for (int n = 0; n < kWindows; ++n) {
    if (field::msg_window_create(system, kWindowCellX, kWindowCellY + kWindowCellStep * n, kWindowCells, kWindowLines,
                                 text, n) != 1 ||
        field::msg_window(n)->run == nullptr) {
      state.SkipWithError("a window or its text area could not be made");
      return;
    }
    field::msg_window(n)->keep_open = 1;
  }
  std::array<int, kWindows> queued{};
  top_up(text, queued);

  // Before timing: every window has gone through texts of its queue and is neither waiting for the button
  // nor idle.
  std::array<int, kWindows> taken{};
  for (int frame = 0; frame < warm_up; ++frame) {
    h.run_frames(1);
    top_up(text, taken);
  }
  for (int n = 0; n < kWindows; ++n) {
    const field::MsgWindow* window = field::msg_window(n);
    if (window == nullptr || window->window_state == field::kMsgWaitButton || window->window_state == field::kMsgIdle ||
        taken[static_cast<std::size_t>(n)] == 0) {
      state.SkipWithError("a window stopped revealing its texts");
      return;
    }
  }

  for (auto _ : state) {
    h.run_frames(1);
    top_up(text, taken);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["windows"] = kWindows;
}
BENCHMARK(BM_FiveMessageWindowsRevealing)->Unit(benchmark::kMicrosecond);

}  // namespace
