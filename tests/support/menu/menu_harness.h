// A menu set up for tests: a FieldHarness's blocks (game header, party records, inventory, field state), an
// optional fixture disc, a menu session and a started menu runtime bound into the menu context, the page
// machine made as run_menu makes it, a scripted pad (one pad word per menu frame), and readers of what a
// frame drew (the runtime's ordering table walked into packets) and of video memory.
//
// Typical use:
//   kv::test::MenuHarness h;                        // session open, runtime started, text mode 1
//   auto* dialog = new kv::game::menu::ConfirmDialog(...);
//   h.pad({0, 0, kv::game::pad_button::kCircle});  // frames 0 and 1 idle, frame 2 presses circle
//   h.run_frames(3);                                // menu frames without the page machine
//   auto sprites = h.drawn_packets(0x64);           // textured rectangles of the last frame
//
// Page machine tests register pages (register_menu_page) and call run_pages (the page machine runs first in
// each frame, as in run_menu) or run_menu (the real loop, ended by page 20 or by the frame limit).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/menu/framework/menu_session.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/menu/menu_builder.h"

namespace kv::game::menu {
class TextBox;
struct TextSpriteItem;
}

namespace kv::test {

/// What a MenuHarness sets up.
struct MenuHarnessOptions {
  /// Menu text mode: 1 field menus (the default), 0 the title's menus.
  int text_mode = 1;
  /// The session's menu type (its start page).
  std::uint8_t menu_type = 0;
  /// Archive entries of a fixture disc (MenuTestDisc) that the file images and the disc loader read (page file
  /// pairs, texts by console address); none: no disc.
  std::optional<std::map<std::uint32_t, std::vector<std::uint8_t>>> disc;
  /// The context's window-art pack before the runtime starts; none: a pack with both TIMs whole (seeded texels).
  std::optional<std::vector<std::uint8_t>> window_art;
  /// Start the runtime (false: only the session is open; start_runtime() later).
  bool start_runtime = true;
};

/// One packet of a drawn ordering table: its command words (the first word's top byte is the command).
struct DrawnPacket {
  std::vector<std::uint32_t> words;
  std::uint8_t command() const { return words.empty() ? 0 : static_cast<std::uint8_t>(words[0] >> 24); }
};

/// The menu set up for one test. Only one may live at a time (it holds a FieldHarness). The destructor stops
/// the runtime, closes the session, unregisters pages and hooks and puts the menu state back to its start.
class MenuHarness {
 public:
  explicit MenuHarness(MenuHarnessOptions options = {});
  ~MenuHarness();
  MenuHarness(const MenuHarness&) = delete;
  MenuHarness& operator=(const MenuHarness&) = delete;

  FieldHarness& field() { return *field_; }
  kv::game::menu::MenuSession& session() { return session_; }
  kv::game::menu::MenuRuntime& runtime() { return runtime_; }
  /// The root window list of the runtime.
  kv::game::menu::WindowList& windows();
  /// The page machine (made by the harness as run_menu makes it).
  kv::game::menu::MenuPages& pages();

  /// Starts the runtime (when the options left it stopped); `cards` as menu_runtime_start takes it.
  void start_runtime(kv::game::title::MemcardManager* cards = nullptr);
  /// Stops the runtime (the destructor does it too).
  void stop_runtime();

  /// Scripts port 0: words[i] is held during the i-th menu frame from now on; the pad is idle afterwards.
  void pad(const std::vector<std::uint16_t>& words);

  /// Runs n menu frames without the page machine: frame begin, the root window list, frame end.
  void run_frames(int n);
  /// Runs up to n menu frames as run_menu does (page machine first); true when page 20 ended the menu.
  bool run_pages(int n);
  /// The real run_menu; a frame limit (vblanks from now, 0: none) ends it with QuitRequested.
  int run_menu(std::uint64_t frame_limit = 0);

  /// The packets of the runtime's ordering table as the last frame drew them, in drawing order; with a
  /// command byte, only the packets whose first word has it.
  std::vector<DrawnPacket> drawn_packets() const;
  std::vector<DrawnPacket> drawn_packets(std::uint8_t command) const;
  /// A video-memory rectangle's pixels, row after row.
  static std::vector<std::uint16_t> vram(int x, int y, int w, int h);
  /// A text sprite item's 4-bit texels as they lie in video memory (both halves side by side), one string per
  /// row: '.' for colour index 0, else the index as a hex digit.
  static std::vector<std::string> text_item_rows(const kv::game::menu::TextSpriteItem& item);
  /// The number drawn with DigitMenuFont in `fields` 6-pixel fields from column `x` of a text item: per field the
  /// digit whose one pixel lies in the field's first column, a space when that column is empty.
  static std::string drawn_digits(const kv::game::menu::TextSpriteItem& item, int x, int fields);
  /// The sprite item a box's list draws list row `row` on at its current scroll (the ring row that row lands on);
  /// null when the row is not in the ring.
  static const kv::game::menu::TextSpriteItem* list_row_item(kv::game::menu::TextBox& box, int row);
  /// The colour mode (1-6) a DigitMenuFont digit was drawn in, read from its one pixel in column `x` of a text
  /// item (mode m paints colour index 2m + 1); 0 when the column is empty.
  static int drawn_mode(const kv::game::menu::TextSpriteItem& item, int x);

 private:
  MenuHarnessOptions options_;
  std::unique_ptr<FieldHarness> field_;
  std::unique_ptr<MenuTestDisc> disc_;
  kv::game::menu::MenuSession session_;
  kv::game::menu::MenuRuntime runtime_;
  bool session_open_ = false;
  bool runtime_started_ = false;
};

}  // namespace kv::test
