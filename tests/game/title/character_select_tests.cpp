// Tests of the character select: the member window's lines (heroes, members, wide lines), acceptance and cursor
// moves on the member grid, portraits and face thumbnails in video memory, and whole screens driven by scripted
// pad input with their reports.
#include "game/title/character_select.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/title/new_game.h"
#include "game/title/new_game_flow.h"
#include "game/title/title_program.h"
#include "game/title/title_text.h"
#include "psyq/console_host.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "tests/game/title/scripted_pad_host.h"
#include "tests/game/title/title_test_support.h"
#include "tests/support/image_block_builder.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::title {
namespace {

using Bytes = std::vector<std::uint8_t>;
using charselect::MemberLine;
using charselect::MemberRun;
using charselect::MemberWindow;
using charselect::SelectData;

using pad_button::kCircle;
using pad_button::kDown;
using pad_button::kLeft;
using pad_button::kRight;
using pad_button::kStart;
using pad_button::kUp;

// A font of 127 glyphs, height 12, glyph g being widths[g] pixels wide (default 4); masks all zero.
Bytes BuildFont(const std::map<int, int>& widths, int fallback = 4) {
  constexpr int kGlyphs = 127;
  constexpr int kHeight = 12;
  Bytes font(8 + 128 + 2 * kGlyphs * kHeight, 0);
  font[0] = kGlyphs;
  font[4] = kHeight;
  for (int g = 1; g <= kGlyphs; ++g) {
    const auto it = widths.find(g);
    font[8 + static_cast<std::size_t>(g - 1)] = static_cast<std::uint8_t>(it == widths.end() ? fallback : it->second);
  }
  return font;
}

// A text block: word 0 the offset of the list table (twelve lists), word 4 the font's offset; each list its
// strings of font codes, each ended by a zero; then the font.
Bytes BuildTextBlock(const std::map<int, std::vector<Bytes>>& lists, const Bytes& font) {
  constexpr std::size_t kLists = 12;
  constexpr std::size_t kTable = 8;
  Bytes strings;
  std::vector<std::uint32_t> offsets(kLists, 0);
  for (std::size_t l = 0; l < kLists; ++l) {
    offsets[l] = static_cast<std::uint32_t>(4 * kLists + strings.size());
    if (const auto it = lists.find(static_cast<int>(l)); it != lists.end()) {
      for (const Bytes& s : it->second) {
        strings.insert(strings.end(), s.begin(), s.end());
        strings.push_back(0);
      }
    }
    strings.push_back(0);
  }
  Bytes block(kTable + 4 * kLists, 0);
  runtime::store_u32le(block, 0, kTable);
  for (std::size_t l = 0; l < kLists; ++l) runtime::store_u32le(block, kTable + 4 * l, offsets[l]);
  block.insert(block.end(), strings.begin(), strings.end());
  runtime::store_u32le(block, 4, static_cast<std::uint32_t>(block.size()));
  block.insert(block.end(), font.begin(), font.end());
  return block;
}

// A face entry: sectors of 16 header bytes and 2,032 payload bytes; the payload holds the kind word at 4, the
// size at 16 and 18 and the 16-bit pixels from 20.
Bytes BuildFaceEntry(int w, int h, std::uint32_t kind, const std::function<std::uint16_t(int, int)>& pixel) {
  Bytes payload(20, 0);
  runtime::store_u32le(payload, 4, kind);
  runtime::store_u16le(payload, 16, static_cast<std::uint16_t>(w));
  runtime::store_u16le(payload, 18, static_cast<std::uint16_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint16_t p = pixel(x, y);
      payload.push_back(static_cast<std::uint8_t>(p & 0xFF));
      payload.push_back(static_cast<std::uint8_t>(p >> 8));
    }
  }
  Bytes entry;
  for (std::size_t at = 0; at < payload.size(); at += 2032) {
    entry.insert(entry.end(), 16, 0xAA);  // sector headers are not part of the picture
    const std::size_t n = std::min<std::size_t>(2032, payload.size() - at);
    entry.insert(entry.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                 payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    entry.resize(entry.size() + (2032 - n), 0);
  }
  return entry;
}

// The portrait picture of member m: w x 8 texels of one colour per member.
std::uint16_t PortraitColour(int member) { return static_cast<std::uint16_t>(0x0400 * member + 0x21); }
int PortraitWidth(int member) { return 16 + 2 * member; }

Bytes PortraitEntry(int member) {
  const std::uint16_t colour = PortraitColour(member);
  return kv::test::BuildImageBlockEntry({kv::test::MakeDrawnImageBlock(
      static_cast<std::uint16_t>(PortraitWidth(member)), 8, [colour](int, int) { return colour; })});
}

// The members' kind strings of block A (list 11) and detail strings (list 10) are built from font codes 1 and 2;
// font 1 makes code 1 w1 pixels wide and code 2 four.
constexpr int kKindCode = 1;
constexpr int kLabelValueCount = 4;

std::uint16_t Vram(int x, int y) {
  std::uint16_t pixel = 0;
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1};
  psyq::download_vram_rect(&rect, &pixel);
  return pixel;
}

// Button taps, each held for one vblank and followed by five quiet ones.
std::vector<std::uint16_t> SelectTaps(std::initializer_list<std::uint16_t> buttons) {
  std::vector<std::uint16_t> script(4, 0);
  for (std::uint16_t b : buttons) {
    script.push_back(b);
    script.insert(script.end(), 5, 0);
  }
  return script;
}

class CharacterSelectTest : public TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    psyq::frame_buffers_reset();
    psyq::gpu_state_reset();
    title_text_reset();
    game_context()->handoffs.put(&header_, kHandoffGameHeader);
    title_context().header = &header_;
    runtime::log_set_sink(capture_log);
  }
  void TearDown() override {
    psyq::frame_buffers_reset();
    title_text_reset();
    TitleTest::TearDown();
  }

  /// A disc with the select's texts (kind strings of `kind_width` pixels for member 3), the label image,
  /// portraits and faces of every member.
  void UseSelectDisc(int kind_width = 20) {
    kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
    fixture.entries[kTitleProgramFile] = title_image(0x80050000u).entry(0);
    std::map<int, std::vector<Bytes>> lists_a;
    for (int row = 0; row < 12; ++row) {
      lists_a[11].push_back(Bytes{kKindCode});  // one glyph of kind_width
      lists_a[10].push_back(Bytes{2, 2});       // two glyphs of 4
    }
    lists_a[7] = {Bytes{2}, Bytes{2}, Bytes{2, 2, 2}};
    font_1_ = BuildFont({{kKindCode, kind_width}});
    fixture.entries[2995] = kv::test::BuildSlzBlock(1, BuildTextBlock(lists_a, font_1_));
    std::map<int, std::vector<Bytes>> lists_b;
    for (int k = 0; k < kLabelValueCount; ++k) lists_b[3].push_back(Bytes{static_cast<std::uint8_t>(10 + k)});
    fixture.entries[3000] = kv::test::BuildSlzBlock(1, BuildTextBlock(lists_b, BuildFont({})));
    // Member m's label index is m mod 4.
    kv::test::ConsoleImageBuilder labels(0x8007E000u, 0xA100);
    for (int m = 1; m <= 12; ++m)
      labels.put_u16(0x80088012u + 2u * static_cast<std::uint32_t>(m), static_cast<std::uint16_t>(m % 4));
    fixture.entries[2994] = labels.entry(0);
    for (int m = 1; m <= 12; ++m) fixture.entries[3027u + static_cast<std::uint32_t>(m)] = PortraitEntry(m);
    for (int m = 1; m <= 12; ++m) {
      fixture.entries[4464u + static_cast<std::uint32_t>(m)] =
          BuildFaceEntry(44, 44, 2, [m](int, int) { return static_cast<std::uint16_t>(m); });
    }
    for (const auto& [entry, bytes] : extra_) fixture.entries[entry] = bytes;
    disc_ = kv::test::OpenBuiltDisc(fixture);
    ASSERT_TRUE(disc_->archive_open);
    game_context()->loader.archive = &disc_->archive;
    install_file_image_source();
  }

  SelectData LoadData() {
    SelectData data;
    data.block_a = load_entry_block0(game_context()->loader, 2995);
    data.font_1 = Bytes(data.block_a.begin() + runtime::load_u32le(data.block_a, 4).value_or(0), data.block_a.end());
    data.block_b = load_entry_block0(game_context()->loader, 3000);
    data.font_2 = Bytes(data.block_b.begin() + runtime::load_u32le(data.block_b, 4).value_or(0), data.block_b.end());
    return data;
  }

  GameHeaderBlock header_;
  Bytes font_1_;
  std::map<std::uint32_t, Bytes> extra_;
};

// ---- Member lines ----

Bytes CodesOf(const MemberRun& run) {
  Bytes codes;
  for (std::uint8_t c : run.codes) {
    if (c == 0) break;
    codes.push_back(c);
  }
  return codes;
}

TEST_F(CharacterSelectTest, MemberLinesOfAMember) {
  UseSelectDisc();
  title_text().font = BuildFont({});
  SelectData data = LoadData();
  MemberWindow window(&data);
  window.set_member(3);
  const std::vector<MemberLine>& lines = window.lines();
  // Name, kind, label and the member's three description lines.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].colour, 4);
  ASSERT_EQ(lines[0].runs.size(), 1u);
  EXPECT_EQ(lines[0].runs[0].font, 0);
  EXPECT_EQ(CodesOf(lines[0].runs[0]), CodesOf(MemberRun{encode_title_string(charselect::member_full_name(3)), 0}));

  ASSERT_EQ(lines[1].runs.size(), 3u);
  EXPECT_EQ(lines[1].colour, 0);
  EXPECT_EQ(CodesOf(lines[1].runs[0]), Bytes{kKindCode});
  EXPECT_EQ(lines[1].runs[0].font, 1);
  EXPECT_EQ(lines[1].runs[1].font, 0);
  EXPECT_EQ(CodesOf(lines[1].runs[2]), (Bytes{2, 2}));
  EXPECT_EQ(lines[1].runs[2].font, 1);

  // Label: string 2 of list 7 of block A, ": ", then string (3 mod 4) of list 3 of block B in font 2.
  ASSERT_EQ(lines[2].runs.size(), 3u);
  EXPECT_EQ(CodesOf(lines[2].runs[0]), (Bytes{2, 2, 2}));
  EXPECT_EQ(CodesOf(lines[2].runs[2]), Bytes{13});
  EXPECT_EQ(lines[2].runs[2].font, 2);
  for (std::size_t i = 3; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].colour, 0);
    EXPECT_EQ(lines[i].runs.size(), 1u);
  }
}

TEST_F(CharacterSelectTest, KindLineSplitsFrom217Pixels) {
  // Kind (w) + ". " (two title glyphs of 4) + detail (two glyphs of 4) = w + 16.
  struct Case {
    int kind_width;
    std::size_t lines;
  };
  for (const Case& c : {Case{200, 6}, Case{201, 7}}) {
    SCOPED_TRACE(c.kind_width);
    UseSelectDisc(c.kind_width);
    title_text().font = BuildFont({});
    SelectData data = LoadData();
    MemberWindow window(&data);
    window.set_member(3);
    ASSERT_EQ(window.lines().size(), c.lines);
    EXPECT_EQ(member_lines_width(window.lines()[1].runs, &data), c.lines == 6 ? 216 : c.kind_width);
    if (c.lines == 7) {
      EXPECT_EQ(CodesOf(window.lines()[2].runs[0]), (Bytes{2, 2}));
      EXPECT_EQ(window.lines()[2].runs[0].font, 1);
    }
    // The title font is the title's own again after measuring.
    EXPECT_EQ(title_text().font, BuildFont({}));
  }
}

TEST_F(CharacterSelectTest, HeroLinesComeFromTheTitleTextTable) {
  UseSelectDisc();
  // Text table: ids 39 and 41 (hero 2's lines 0 and 2); the others are missing.
  Bytes table;
  auto record = [&](std::uint16_t id, std::uint16_t offset) {
    table.push_back(static_cast<std::uint8_t>(id & 0xFF));
    table.push_back(static_cast<std::uint8_t>(id >> 8));
    table.push_back(static_cast<std::uint8_t>(offset & 0xFF));
    table.push_back(static_cast<std::uint8_t>(offset >> 8));
  };
  record(39, 12);
  record(41, 14);
  record(0xFFFF, 0);
  table.insert(table.end(), {5, 0, 6, 7, 0});
  title_text().text_table = table;
  MemberWindow window(nullptr);
  window.set_member(2);
  const std::vector<MemberLine>& lines = window.lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(CodesOf(lines[0].runs[0]), Bytes{5});
  EXPECT_EQ(lines[0].colour, 4);
  EXPECT_EQ(CodesOf(lines[1].runs[0]), Bytes{});
  EXPECT_EQ(CodesOf(lines[2].runs[0]), (Bytes{6, 7}));
  EXPECT_EQ(lines[2].colour, 0);
}

TEST_F(CharacterSelectTest, WideDescriptionLinesAreKeptAndReportedOnce) {
  UseSelectDisc();
  title_text().font = BuildFont({}, 12);  // every title glyph 12 wide: the descriptions no longer fit
  SelectData data = LoadData();
  MemberWindow window(&data);
  window.set_member(4);
  window.set_member(4);
  EXPECT_EQ(window.lines().size(), 6u);
  const std::string report = "[port] [ap] character select: a line wider than the window: ";
  EXPECT_EQ(count_of(captured_log(), report), 3);  // three lines, each once
}

// ---- Acceptance and the cursor ----

TEST(CharacterSelectRules, AcceptedMembers) {
  const std::array<int, 2> allowed{5, 9};
  struct Case {
    int member, hero, fixed;
    bool accepted;
  };
  for (const Case& c :
       {Case{1, 1, 0, true}, Case{5, 1, 0, true}, Case{9, 2, 0, true}, Case{2, 1, 0, false}, Case{6, 1, 0, false},
        Case{6, 1, 6, true}, Case{5, 1, 6, false}, Case{1, 1, 6, false}, Case{1, 1, 1, true}}) {
    SCOPED_TRACE(testing::Message() << c.member << " hero " << c.hero << " fixed " << c.fixed);
    EXPECT_EQ(character_select_accepts(c.member, c.hero, c.fixed, allowed), c.accepted);
  }
  EXPECT_TRUE(character_select_accepts(2, 2, 0, {}));
  EXPECT_FALSE(character_select_accepts(3, 2, 0, {}));
}

TEST(CharacterSelectRules, CursorMovesOnTheFourByThreeGrid) {
  struct Case {
    int from;
    std::uint16_t buttons;
    int to;
  };
  const Case cases[] = {
      {6, kLeft, 5},
      {5, kLeft, 5},
      {7, kRight, 8},
      {8, kRight, 8},
      {6, kUp, 2},
      {2, kUp, 2},
      {6, kDown, 10},
      {10, kDown, 10},
      {6, kLeft | kRight, 6},
      {5, kLeft | kRight, 6},
      {8, kLeft | kRight, 8},
      {6, kUp | kDown, 6},
      {2, kUp | kDown, 6},
      {12, kUp | kDown, 12},
      {1, kRight | kDown, 6},
      {12, kLeft | kUp, 7},
      {9, kLeft | kRight, 10},                 // the bottom row's first column moves right too
      {1, kLeft | kRight | kUp | kDown, 6},    // first column and top row: right and down at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " buttons " << c.buttons);
    EXPECT_EQ(character_select_move(c.from, c.buttons), c.to);
  }
}

// ---- Pictures ----

TEST_F(CharacterSelectTest, PortraitsGoToTheirSlots) {
  extra_[3027 + 7] = Bytes(2048, 0);  // member 7's entry holds no picture
  UseSelectDisc();
  EXPECT_EQ(load_portrait(game_context()->loader, 0, 5), PortraitWidth(5));
  EXPECT_EQ(Vram(320, 256), PortraitColour(5));
  EXPECT_EQ(Vram(320 + PortraitWidth(5) - 1, 263), PortraitColour(5));
  EXPECT_EQ(load_portrait(game_context()->loader, 1, 9), PortraitWidth(9));
  EXPECT_EQ(Vram(576, 256), PortraitColour(9));
  EXPECT_EQ(Vram(320, 256), PortraitColour(5));

  EXPECT_EQ(load_portrait(game_context()->loader, 1, 7), 0);
  EXPECT_EQ(load_portrait(game_context()->loader, 0, 13), 0);
  EXPECT_EQ(load_portrait(game_context()->loader, 2, 5), 0);
}

TEST_F(CharacterSelectTest, FaceThumbnailsAverageEachBox) {
  // Member 1: columns alternate red 2 and 4 (mean 3); member 2 black (stays opaque); member 3 of the wrong
  // kind; member 4 only 11 x 11, so every other cell pixel has no source pixel; member 5 an entry too short.
  extra_[4465] = BuildFaceEntry(44, 44, 2, [](int x, int) { return static_cast<std::uint16_t>(x % 2 ? 4 : 2); });
  extra_[4466] = BuildFaceEntry(44, 44, 2, [](int, int) { return std::uint16_t{0}; });
  extra_[4467] = BuildFaceEntry(44, 44, 1, [](int, int) { return std::uint16_t{0x7FFF}; });
  extra_[4468] = BuildFaceEntry(11, 11, 2, [](int, int) { return std::uint16_t{0x1CE7}; });
  extra_[4469] = Bytes(100, 1);
  UseSelectDisc();
  const std::vector<std::uint16_t> thumbs = build_face_thumbnails(game_context()->loader);
  ASSERT_EQ(thumbs.size(), 132u * 44u);
  auto at = [&](int member, int c, int r) {
    const int x = ((member - 1) % 6) * 22 + c;
    const int y = ((member - 1) / 6) * 22 + r;
    return thumbs[static_cast<std::size_t>(y * 132 + x)];
  };
  EXPECT_EQ(at(1, 0, 0), 3);
  EXPECT_EQ(at(1, 21, 21), 3);
  EXPECT_EQ(at(2, 5, 5), 0x8000);
  EXPECT_EQ(at(3, 5, 5), 0);
  EXPECT_EQ(at(4, 0, 0), 0);  // columns 0 to 0 and rows 0 to 0: an empty box
  EXPECT_EQ(at(4, 1, 1), 0x1CE7);
  EXPECT_EQ(at(4, 2, 1), 0);
  EXPECT_EQ(at(5, 5, 5), 0);
  EXPECT_EQ(at(12, 10, 10), 12);  // the disc's own face of member 12
}

// ---- The screen ----

class CharacterSelectScreenTest : public CharacterSelectTest {
 protected:
  void SetUp() override {
    CharacterSelectTest::SetUp();
    UseSelectDisc();
    previous_host_ = &psyq::console_host();
    pad_set_ports(1);
    pad_set_repeat_delay(12);
    flow_.title = &title_context();
    draw_list_claim(flow_.list, 5760, 1);
  }
  void TearDown() override {
    draw_list_release(flow_.list);
    psyq::set_console_host(previous_host_);
    CharacterSelectTest::TearDown();
  }

  int Run(int hero, int fixed, std::vector<int> allowed, int previous, std::vector<std::uint16_t> script) {
    ScriptedPadHost host(std::move(script));
    psyq::set_console_host(&host);
    const int picked = run_character_select(flow_, hero, fixed, allowed, previous);
    psyq::set_console_host(previous_host_);
    return picked;
  }

  psyq::ConsoleHost* previous_host_ = nullptr;
  NewGameFlow flow_;
};

TEST_F(CharacterSelectScreenTest, PickingAnAllowedMember) {
  // From hero 1 Down to member 5 (allowed), Right to 6 (refused twice, reported once), Left back to 5, Start.
  const int picked = Run(1, 0, {5, 9}, 0, SelectTaps({kDown, kRight, kStart, kStart, kLeft, kStart}));
  EXPECT_EQ(picked, 5);
  EXPECT_FALSE(flow_.backed_out);
  EXPECT_EQ(count_of(captured_log(), "[ap] character select opens: 3 of 12 to pick\n"), 1);
  EXPECT_EQ(count_of(captured_log(), "[port] [ap] character select: this seed's party has no place for that member"),
            1);
  EXPECT_EQ(count_of(captured_log(), std::string("[ap] character select: ") + charselect::member_full_name(5) + "\n"),
            1);
  // The heroes' portraits are back in their slots for the hero select.
  EXPECT_EQ(Vram(320, 256), PortraitColour(1));
  EXPECT_EQ(Vram(576, 256), PortraitColour(2));
  // The thumbnails hold every member's face.
  EXPECT_EQ(Vram(576 + 22 * 4, 0), 5);
}

TEST_F(CharacterSelectScreenTest, OpeningsAndEndings) {
  struct Case {
    const char* what;
    int hero, fixed;
    std::vector<int> allowed;
    int previous;
    std::vector<std::uint16_t> script;
    int picked;
    bool backed_out;
    std::string opening, closing;
  };
  const std::string taven = charselect::member_full_name(1);
  const std::string mirra = charselect::member_full_name(2);
  const std::string kaelor = charselect::member_full_name(5);
  const std::string orrin = charselect::member_full_name(8);
  const Case cases[] = {
      {"empty list: only the hero",
       2,
       0,
       {},
       0,
       SelectTaps({kLeft, kStart, kRight, kStart}),
       2,
       false,
       "1 of 12 to pick",
       mirra + " (the hero: nobody extra)"},
      {"fixed member equal to the hero",
       1,
       1,
       {},
       7,
       SelectTaps({kDown, kStart}),
       1,
       false,
       taven + " to confirm",
       taven + " (the hero: nobody extra)"},
      {"fixed member: the cursor does not move",
       1,
       8,
       {3},
       0,
       SelectTaps({kLeft, kStart}),
       8,
       false,
       orrin + " to confirm",
       orrin},
      {"backing out keeps the member under the cursor",
       1,
       0,
       {5},
       5,
       SelectTaps({kCircle}),
       5,
       true,
       "2 of 12 to pick",
       kaelor + " (backed out)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    captured_log().clear();
    runtime::warn_once_reset();
    EXPECT_EQ(Run(c.hero, c.fixed, c.allowed, c.previous, c.script), c.picked);
    EXPECT_EQ(flow_.backed_out, c.backed_out);
    EXPECT_EQ(count_of(captured_log(), "[ap] character select opens: " + c.opening + "\n"), 1);
    EXPECT_EQ(count_of(captured_log(), "[ap] character select: " + c.closing + "\n"), 1);
  }
}

}  // namespace
}  // namespace kv::game::title
