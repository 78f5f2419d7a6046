// Whole-program runs of item creation, the super specialties, the valuables list and the event timer: korvane
// started on a CampMenuDisc fixture map opens a camp menu (the menu button after the script handed control to the
// leader, or a script's request for the item-creation kind), a scripted pad drives the pages, and the state dumps
// taken when the menu opened and after it closed show what the attempts changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/bytes.h"
#include "runtime/host/rng.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/menu/camp_builder.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::CountOf;
using kv::test::KorvanePresses;
using kv::test::read_file;
using kv::test::ScriptBuilder;
using kv::test::ShellQuote;

std::vector<std::string> waits(int n) { return std::vector<std::string>(static_cast<std::size_t>(n), "wait"); }

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The generator's draws of the preset as a list: value k is what the k-th rng_below(n) after the preset gives.
struct PresetDraws {
  explicit PresetDraws(const kv::runtime::RngSnapshot& preset) : state(preset) {}
  /// The k-th draw (from 0) taken modulo n, with every draw before it taken as well.
  std::uint32_t at(int k, std::uint32_t n) const {
    kv::runtime::rng_restore(state);
    for (int i = 0; i < k; ++i) (void)kv::runtime::rng_below(2);
    return kv::runtime::rng_below(n);
  }
  /// The generator state after `k` draws.
  kv::runtime::RngSnapshot after(int k) const {
    kv::runtime::rng_restore(state);
    for (int i = 0; i < k; ++i) (void)kv::runtime::rng_below(2);
    return kv::runtime::rng_save();
  }
  kv::runtime::RngSnapshot state;
};

// The shared camp run fixture (disc, out/ folder, page files, dumps) with the generator presets these runs use.
class CampCreationRun : public kv::test::CampRunTest {
 protected:
  /// Writes generator preset number `variant` as the preset file and returns it: the table of a fixed seed with
  /// every word mixed with the variant (seeds alone give only four patterns of low bits, so of draws modulo 4).
  kv::runtime::RngSnapshot preset(std::uint32_t variant) {
    kv::runtime::rng_seed(4242);
    kv::runtime::RngSnapshot snapshot = kv::runtime::rng_save();
    for (std::size_t i = 0; i < snapshot.words.size(); ++i) {
      snapshot.words[i] ^= (variant + 1) * 2654435761u + static_cast<std::uint32_t>(i) * 40503u;
    }
    std::string error;
    EXPECT_TRUE(kv::runtime::rng_write_state_file(rng_file(), snapshot, error)) << error;
    return snapshot;
  }
  std::filesystem::path rng_file() const { return dir.path() / "preset_rng.bin"; }
  /// Specialty 10 (skill 22, which new-game member 1 has at level 1) on file 3008's Creation10 tables: the four
  /// chance bytes of level 1 (0x80083ea0 + 4 + q) and the products of kind 0 for q = 0-3 (0x80083ee8 + 2q); item
  /// records up to the tool-bonus item 463, so every item of these runs has one.
  void creation10_page(const std::vector<unsigned char>& chances, const std::vector<unsigned short>& products) {
    camp.field_program.specialty(10, 22, 0, 0);
    auto program = kv::test::MenuFileImage::Program(kv::test::kCreationVariantFileBytes);
    kv::test::SetCreationBytes(program, 0x80083ea4u, chances);
    kv::test::SetCreationWords(program, 0x80083ee8u, products);
    page_files(3008, program);
    camp.items.item(463);
  }
  /// Expects the generator of the closing dump to be `draws`' preset moved on by `n` draws.
  void expect_generator_after(const PresetDraws& draws, int n) {
    const kv::runtime::RngSnapshot expected = draws.after(n);
    std::string error;
    const std::filesystem::path expected_file = dir.path() / "expected_rng.bin";
    ASSERT_TRUE(kv::runtime::rng_write_state_file(expected_file, expected, error)) << error;
    EXPECT_EQ(dump("c", "rng"), read_file(expected_file));
  }
  using CampRunTest::run;
  /// A traced run of `frames` frames with the menu dumps at its opening ("o") and closing ("c"), `env` after them.
  kv::test::ShellRun run(int frames, const std::string& input, const std::string& env) {
    return run(
        "--frames " + std::to_string(frames) + " --map " + std::to_string(kv::test::kCampRunMap) + " --input " + input,
        "KV_TRACE=1 KV_MENU_DUMP_OPEN=" + ShellQuote(out("o")) + " KV_MENU_DUMP=" + ShellQuote(out("c")) + " " + env);
  }
};

// ---- Item creation from two materials (Creation10) ----

// Specialty 10 is skill 22 in the field program, which new-game member 1 has at level 1: level 1. File 3008's
// Creation10 tables: the chance bytes of level 1 (0x80083ea0 + 4 + q) are 100, 100, 0, 0 and item 463 (the tool
// bonus) is not held, so the attempt succeeds exactly when its first draw q = draw (4) is 0 or 1 (the success
// draw below 100 always, below 0 never); the product kind k of every material pair is 0 and its products for
// q = 0-3 (0x80083ee8 + 2q) are 300-303. Creation10 has no failure product. The talent mask is 0 (no talent
// check, no talent discovery) and the menu data block has no variant lists (both variant draws change nothing).
//
// Draws of one cycle (the Parts' order): the second list sets one unit of the first material aside and gives it
// back (two check-byte draws), the attempt draws q, the success draw and the two variant draws, making the item
// removes both materials and adds the product (one check-byte draw each): 9 draws on success, 8 on failure.
// The test picks a preset whose first attempt succeeds and whose second fails.
//
// Items 220 and 221 (two of each) and the products have models of different sizes: KV_CREATION_DUMP at morph
// frame 12 writes the vertices of the two models that the morph's first record blends.
TEST_F(CampCreationRun, TwoMaterialsMakeTheProductByTheChanceTableAndTheMorphPlays) {
  creation10_page({100, 100, 0, 0}, {300, 301, 302, 303});
  camp.item_model(220, kv::test::BuildCampSizedModelFile(40));
  camp.item_model(221, kv::test::BuildCampSizedModelFile(50));
  for (int p = 300; p <= 303; ++p)
    camp.item_model(p, kv::test::BuildCampSizedModelFile(static_cast<std::int16_t>(p - 240)));
  ScriptBuilder script;
  script.ext(0x84, {});
  for (int item : {220, 220, 221, 221}) script.page(0xFF, 0x60, {item});
  script.sleep(2000).ret();
  write_disc(script);

  // Draw positions after the preset: the first cycle's q at 2, the second cycle's q at 9 + 2.
  constexpr int kBefore = 0;
  std::uint32_t variant = 0;
  for (; variant < 64; ++variant) {
    const PresetDraws d(preset(variant));
    if (d.at(kBefore + 2, 4) < 2 && d.at(kBefore + 11, 4) >= 2) break;
  }
  ASSERT_LT(variant, 64u);
  const PresetDraws draws(preset(variant));
  const int product = 300 + static_cast<int>(draws.at(kBefore + 2, 4));

  // Root: Items; the third button opens the commands; down to Creation, confirm; the choice's cell 5 (specialty
  // 10: right, down, down), confirm. Each cycle: the first list's 220, the second list's 221 (220 is first
  // while one unit of it is left), the prompt's first answer; the morph (300 frames); confirm the one message
  // (the product's on success, the plain failure line on failure).
  const std::vector<std::string> cycle = std::vector<std::string>{"cross", "wait", "down", "cross", "wait", "cross"} +
                                         waits(24) + std::vector<std::string>{"cross"} + waits(4);
  const std::vector<std::string> buttons =
      std::vector<std::string>{"down",  "cross", "wait", "wait",  "wait", "triangle", "down", "cross",
                               "right", "down",  "down", "cross", "wait", "wait",     "wait", "wait"} +
      cycle + cycle + std::vector<std::string>{"circle", "wait", "wait", "circle", "wait", "wait", "circle"};
  const std::string input = "40:triangle,42:none," + KorvanePresses(100, 20, buttons);
  const int frames = 100 + 20 * static_cast<int>(buttons.size()) + 60;
  const auto r =
      run(frames, input,
          "KV_MENU_RNG=" + ShellQuote(rng_file().string()) + " KV_CREATION_DUMP=" + ShellQuote(out("m") + ":12"));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  for (const char* report : {"Sanitizer", "runtime error:", "not ported", "did not load"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;

  const Bytes inventory_before = dump("o", "inventory");
  const Bytes inventory = dump("c", "inventory");
  const Bytes header = dump("c", "config");
  ASSERT_EQ(inventory_before.size(), 3112u) << r.output;
  ASSERT_EQ(inventory.size(), 3112u) << r.output;
  ASSERT_EQ(header.size(), 672u);
  EXPECT_EQ(kv::test::ItemCount(inventory_before, 220), 2);
  EXPECT_EQ(kv::test::ItemCount(inventory_before, 221), 2);
  // Both attempts used both materials; only the first made its product.
  EXPECT_EQ(kv::test::ItemCount(inventory, 220), 0) << r.output;
  EXPECT_EQ(kv::test::ItemCount(inventory, 221), 0);
  for (int p = 300; p <= 303; ++p) EXPECT_EQ(kv::test::ItemCount(inventory, p), p == product ? 1 : 0) << p;
  // Attempts (game header i32 at 32) and successes (at 40).
  EXPECT_EQ(kv::runtime::load_u32le(header, 32).value_or(0), 2u);
  EXPECT_EQ(kv::runtime::load_u32le(header, 40).value_or(0), 1u);
  // The generator after the menu: exactly the two cycles' 9 + 8 draws.
  expect_generator_after(draws, kBefore + 17);

  // The morph dumps (record 0 blends model A into model D): A is the first material (220, size 40) in both
  // attempts; D the item made, the first attempt's product (size product - 240). The failed attempt makes
  // nothing, its D is missing and writes no D files, so those stay the first attempt's.
  const auto vertices = [](int size) {
    Bytes v;
    for (const int xyz : {0, -size, 0, 0, size, size, 0, 0, -size, size, 0, 0}) {
      v.push_back(static_cast<std::uint8_t>(xyz & 0xFF));
      v.push_back(static_cast<std::uint8_t>((xyz >> 8) & 0xFF));
    }
    return v;
  };
  EXPECT_EQ(read_file(out("m") + "_a_v.bin"), vertices(40)) << r.output;
  EXPECT_EQ(read_file(out("m") + "_b_v.bin"), vertices(product - 240));
}

// Mend: a product that could not be stored was refused only once the item was made, after the attempt had been
// counted and its draws taken, and the page then showed the specialty's failure line. The Creation10 fixture
// above with every chance byte of level 1 at 100 and every product 300: the attempt succeeds whatever it draws
// and makes item 300, which the script has given twenty times, a full stack. Confirming the prompt opens the
// inventory-full notice and nothing changes: both materials and the stack stay, the game header's attempt and
// success counters stay 0, and the generator has moved only by the check-byte draws of the two times the second
// list was built (one unit of the first material set aside and given back: two draws each).
// Pad: the way to the page as above; 220, 221, the prompt's first answer (the notice); confirm the notice;
// cancel at the prompt (back to the second list, built again), cancel there (back to the first list), cancel
// (the page closes), then the items page and the main menu.
TEST_F(CampCreationRun, AProductThatCannotBeStoredIsRefusedAtThePromptWithTheInventoryFullNotice) {
  creation10_page({100, 100, 100, 100}, {300, 300, 300, 300});
  ScriptBuilder script;
  script.ext(0x84, {});
  for (int item : {220, 220, 221, 221}) script.page(0xFF, 0x60, {item});
  for (int i = 0; i < 20; ++i) script.page(0xFF, 0x60, {300});
  script.sleep(2000).ret();
  write_disc(script);
  const PresetDraws draws(preset(0));

  const std::vector<std::string> buttons = {
      "down", "cross", "wait", "wait", "wait", "triangle", "down", "cross", "right",  "down",  "down",
      "cross", "wait", "wait", "wait", "wait", "cross",    "wait", "down",  "cross",  "wait",  "cross",
      "wait", "cross", "wait", "circle", "wait", "circle", "wait", "circle", "wait", "wait", "circle",
      "wait", "wait", "circle"};
  const std::string input = "40:triangle,42:none," + KorvanePresses(100, 20, buttons);
  const int frames = 100 + 20 * static_cast<int>(buttons.size()) + 60;
  const auto r = run(frames, input, "KV_MENU_RNG=" + ShellQuote(rng_file().string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  EXPECT_EQ(CountOf(r.output, "[trace] menu_notice The inventory is full"), 1) << r.output;
  EXPECT_EQ(CountOf(r.output, "[trace] creation_refused"), 1) << r.output;
  for (const char* report : {"Sanitizer", "runtime error:", "not ported"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;

  const Bytes before = dump("o", "inventory");
  const Bytes after = dump("c", "inventory");
  const Bytes header = dump("c", "config");
  ASSERT_EQ(after.size(), 3112u) << r.output;
  ASSERT_EQ(header.size(), 672u);
  EXPECT_EQ(kv::test::ItemCount(before, 300), 20);
  EXPECT_EQ(kv::test::ItemCount(after, 220), 2);
  EXPECT_EQ(kv::test::ItemCount(after, 221), 2);
  EXPECT_EQ(kv::test::ItemCount(after, 300), 20);
  EXPECT_EQ(kv::runtime::load_u32le(header, 32).value_or(0), 0u) << "no attempt counted";
  EXPECT_EQ(kv::runtime::load_u32le(header, 40).value_or(0), 0u);
  expect_generator_after(draws, 4);
}

// ---- A super specialty's story flag (Super6) ----

// Super specialty 6 of the field program is specialty 3 (skill 6) with specialty 2 (skill 22). Members 4 and 10
// join: both have skill 6 at level 5, so specialty 3 is at level 5 for each, two experts (above 3); new-game
// member 1 has skill 22, so specialty 2 is known: the super level is (5 + 5) / 3 = 3, above 0, and the items
// page's super-specialty choice lists super specialty 6 (cell 5). The script gives its tool, item 54.
// Root: Items; the third button opens the commands; down twice to the super specialties, confirm; cell 5
// (right, down, down), confirm. Page 16 (files 3010/3011) opens Super6 at its prompt: the first answer takes
// item 54, clears story flags 735 and 736 and sets 736 (flag n is bit n mod 8 of flag byte n / 8), and shows
// message 1; confirm it; the cycle comes back to the prompt; cancels close the page, the items page and the menu.
// The game header's attempt counters stay (a choice page makes no attempt).
TEST_F(CampCreationRun, SuperSpecialtySixTakesItsToolAndSetsStoryFlag736) {
  camp.field_program.specialty(3, 6, 0, 0).specialty(2, 22, 0, 0).super_specialty(6, 3, 2);
  camp.items.item(54);
  page_files(3010, kv::test::MenuFileImage::Program(kv::test::kCreationVariantFileBytes));
  ScriptBuilder script;
  script.ext(0x84, {}).ext(0xAE, {3}).ext(0xAE, {9}).page(0xFF, 0x60, {54}).sleep(2000).ret();
  write_disc(script);

  const std::vector<std::string> buttons = {"down",  "cross", "wait",   "wait", "wait",  "triangle", "down", "down",
                                            "cross", "right", "down",   "down", "cross", "wait",     "wait", "wait",
                                            "wait",  "cross", "wait",   "wait", "cross", "wait",     "wait", "circle",
                                            "wait",  "wait",  "circle", "wait", "wait",  "circle"};
  const std::string input = "40:triangle,42:none," + KorvanePresses(100, 20, buttons);
  const int frames = 100 + 20 * static_cast<int>(buttons.size()) + 80;
  const auto before = dir.path() / "before.bin";
  const auto after = dir.path() / "after.bin";
  const auto r = run(frames, input,
                     "KV_STATE_DUMP=" + ShellQuote("30:" + before.string() + "," + std::to_string(frames - 10) + ":" +
                                                   after.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  for (const char* report : {"Sanitizer", "runtime error:", "not ported"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;

  const kv::test::StateDump b = kv::test::ReadStateDump(before);
  const kv::test::StateDump a = kv::test::ReadStateDump(after);
  ASSERT_FALSE(b.field.empty()) << r.output;
  ASSERT_FALSE(a.field.empty()) << r.output;
  constexpr std::size_t kFlagBits = 2240;
  const auto flag = [&](const Bytes& field, int n) {
    return (field[kFlagBits + static_cast<std::size_t>(n / 8)] >> (n % 8)) & 1;
  };
  // The members the super level counts are there: characters 4 and 10 in slots 1 and 2 (status word 0).
  ASSERT_EQ(kv::runtime::load_u16le(b.status, 96).value_or(0), 4u) << r.output;
  ASSERT_EQ(kv::runtime::load_u16le(b.status, 192).value_or(0), 10u);
  EXPECT_EQ(flag(b.field, 736), 0);
  EXPECT_EQ(flag(b.field, 735), 0);
  EXPECT_EQ(kv::test::ItemCount(b.inventory, 54), 1);
  EXPECT_EQ(flag(a.field, 736), 1) << r.output;
  EXPECT_EQ(flag(a.field, 735), 0);
  EXPECT_EQ(kv::test::ItemCount(a.inventory, 54), 0) << r.output;
  // Every other flag byte as it was.
  for (std::size_t i = 0; i < 368; ++i) {
    if (i == 92) continue;
    EXPECT_EQ(a.field[kFlagBits + i], b.field[kFlagBits + i]) << i;
  }
  EXPECT_EQ(kv::runtime::load_u32le(a.header, 32), kv::runtime::load_u32le(b.header, 32));
}

// ---- The event timer's overlay in timed creation menus ----

// The map script sets story flag 19 (page 0xFE operation 0x36: the event timer's start request), puts 25 into
// the counter (script global 56) and requests the item-creation kind, a timed menu, which shows the overlay at
// (16, 164); a cancel at frame 400 closes that menu. 600 frames later the script requests it again; a cancel at
// frame 1500 closes the second menu.
//
// Worked by hand: the first menu's first panel tick finds flag 19 set and the timer off and starts it at the
// play second then, 0 (the menu opens within the first second). The time bar is left x 80 / 300 pixels from
// x 16 + 42 = 58, the counter bar 25 x 80 / 100 = 20 pixels at y 164 + 16. Frame 200 (play second 3, in the
// first menu): left 297, bar 79 (x 58-136). Frame 1450 (play second 24, in the second menu): the timer kept its
// start across the menus and the second menu did not restart it: left 276, bar 73 (x 58-130); a timer restarted
// by the second menu (opened at second 10) would show 76.
// Colours on the capture: the frame band (144, 112, 80) is opaque; the fill (255, 32, 128) adds to it (page word
// 32: mode 1, additive), 5-bit channels (18, 14, 10) + (31, 4, 16) -> (31, 18, 26), shown as (255, 148, 214); the
// frame alone shows as (148, 115, 82). Rows 165 and 181 lie above the overlay's texts.
TEST_F(CampCreationRun, EventTimerOverlayRunsAcrossTimedCreationMenus) {
  ScriptBuilder script;
  script.page(0xFE, 0x36).store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(56), 25);
  script.page(0xFF, 0x7F, {1}).sleep(600).page(0xFF, 0x7F, {1}).sleep(2000).ret();
  write_disc(script);
  const auto captures = dir.path() / "captures";
  const std::string input = KorvanePresses(400, 20, {"circle"}) + "," + KorvanePresses(1500, 20, {"circle"});
  const auto r = run("--frames 1600 --map " + std::to_string(kv::test::kCampRunMap) + " --input " + input +
                         " --capture " + ShellQuote(captures.string()) + " --capture-frames 200,1450",
                     "KV_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_open kind 3 at"), 2) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 2) << r.output;
  for (const char* report : {"Sanitizer", "runtime error:", "not ported"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;

  struct Colour {
    std::uint32_t r, g, b;
    bool operator==(const Colour&) const = default;
  };
  constexpr Colour kFilled{255, 148, 214};
  constexpr Colour kFrameOnly{148, 115, 82};
  struct Case {
    int frame;
    int last_time_pixel;  // the time bar's last filled x
  };
  for (const Case c : {Case{200, 136}, Case{1450, 130}}) {
    SCOPED_TRACE(c.frame);
    const auto frame = kv::test::ReadCapture(captures, c.frame);
    ASSERT_TRUE(frame.has_value()) << r.output;
    ASSERT_EQ(frame->width, 320u);
    ASSERT_GE(frame->height, 192u);
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint32_t p = frame->pixels[y * frame->width + x];
      return Colour{p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF};
    };
    const auto x_last = static_cast<std::uint32_t>(c.last_time_pixel);
    EXPECT_TRUE(at(58, 165) == kFilled);
    EXPECT_TRUE(at(x_last, 165) == kFilled);
    EXPECT_TRUE(at(x_last + 1, 165) == kFrameOnly);
    EXPECT_TRUE(at(137, 165) == kFrameOnly);
    // The counter: 20 pixels of 80.
    EXPECT_TRUE(at(77, 181) == kFilled);
    EXPECT_TRUE(at(78, 181) == kFrameOnly);
    EXPECT_TRUE(at(137, 181) == kFrameOnly);
  }
}
}  // namespace

// ---- The valuables list's close ----

// Root: Items; the third button opens the commands; down three times to the valuables, confirm. Cancel closes
// the valuables dialog: its cursor is swept in that frame while its list box (frame style 1) plays its closing
// animation for four more frames, drawing its ring rows, which look at the dialog's cursor. Cancels then close
// the commands, the items page and the menu. The run ends without a sanitizer report.
TEST_F(CampCreationRun, TheValuablesListClosesAfterItsCursorIsGone) {
  write_disc(leader_script());
  const std::vector<std::string> buttons =
      std::vector<std::string>{"down", "cross", "wait", "wait", "wait", "triangle", "down", "down", "down", "cross"} +
      waits(2) + std::vector<std::string>{"circle"} + waits(2) + std::vector<std::string>{"circle"} + waits(2) +
      std::vector<std::string>{"circle", "wait", "wait", "circle"};
  const std::string input = "40:triangle,42:none," + KorvanePresses(100, 20, buttons);
  const auto r = run(100 + 20 * static_cast<int>(buttons.size()) + 60, input, "");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  for (const char* report : {"Sanitizer", "runtime error:", "not ported"})
    EXPECT_EQ(r.output.find(report), std::string::npos) << report << "\n" << r.output;
}
