// The records that carry one menu (the session, the runtime, the page machine) and the nested frame loop that
// runs it inside a field frame or inside the title program.
//
// An opener runs a menu like this (every step owned, so a QuitRequested thrown from a vblank wait unwinds it):
//   MenuPageRegistration pages({{1, root_page}, {17, save_page}}, frame_hook);
//   MenuSession session;
//   MenuSessionScope open(session);            // menu_session_open .. menu_session_close
//   session.menu_type = kMenuTypeMain;
//   MenuRuntime runtime;
//   MenuRuntimeScope started(runtime, nullptr);  // menu_runtime_start .. menu_runtime_stop
//   int loaded = run_menu(runtime);
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "game/field/party/items.h"
#include "game/menu/framework/window_list.h"
#include "psyq/gpu.h"
#include "psyq/gpu_library.h"

namespace kv::game::title {
class MemcardManager;
}

namespace kv::game::menu {

class Widget;
struct WidgetDraw;
struct MenuRuntime;
struct MenuPages;

// ---- Numbers ----

/// Pages 0 to 20; page 20 ends the menu loop.
inline constexpr int kMenuPageCount = 21;
inline constexpr int kMenuPageQuit = 20;
/// Page 17 is the save page; without a registered handler the built-in one runs.
inline constexpr int kMenuPageSave = 17;
/// Depth of the page stack.
inline constexpr int kMenuPageStackDepth = 8;

/// Page machine phases.
inline constexpr std::int16_t kPagePhaseRunning = 0;
inline constexpr std::int16_t kPagePhaseEnter = 1;
inline constexpr std::int16_t kPagePhaseLeave = 2;
inline constexpr std::int16_t kPagePhaseNext = 3;

/// Menu types (the session's start page).
inline constexpr std::uint8_t kMenuTypeMain = 1;
inline constexpr std::uint8_t kMenuTypeStatus = 6;
inline constexpr std::uint8_t kMenuTypeShop = 11;
inline constexpr std::uint8_t kMenuTypeCreation = 15;
inline constexpr std::uint8_t kMenuTypeSave = 17;

/// Resource files a session may hold in a resource slot.
inline constexpr int kMenuItemFile = 3003;
inline constexpr int kMenuExtraFile = 3026;

/// The runtime's draw record: a packet pool of this many bytes and an ordering-table slot of 15 cells.
inline constexpr int kMenuPacketPoolBytes = 60000;
inline constexpr int kMenuOtCells = 15;

/// Frames of input ignored after a face or shoulder button was held.
inline constexpr std::uint8_t kMenuInputLockFrames = 4;

// ---- Session ----

/// The party and game-state blocks bound to the menu code, and the menu's request and result flags (owned by
/// the opener; bound into MenuContext while open).
struct MenuSession {
  std::uint32_t page_word = 0;
  MenuRuntime* runtime = nullptr;
  std::vector<kv::game::field::ItemRecord> item_table;
  std::uint16_t guide_bits = 0;
  std::int16_t member_slot = 0;
  std::int16_t member_scroll = 0;
  std::int16_t argument = 0;
  std::uint8_t current_page = 0;
  std::uint8_t load_mode = 0;
  std::uint8_t save_loaded = 0;
  std::uint8_t single_member = 0;
  std::uint8_t root_choice = 0;
  std::uint8_t file3026_held = 0;
  std::uint8_t file3003_held = 0;
  std::uint8_t game_over_request = 0;
  std::uint8_t specialty = 0;
  std::uint8_t menu_type = 0;
  std::uint8_t shop_result = 0;
  std::uint8_t debug_figures = 0;
  /// For each button of the header's button assignment, the index of its glyph.
  std::array<std::uint8_t, 16> button_glyphs{};
  std::uint8_t creation_done = 0;
  std::uint8_t timed_menu = 0;
  std::int8_t success_bonus = 0;
  std::uint8_t always_succeed = 0;
  std::uint8_t inventory_mark = 0;
  std::uint8_t move_request = 0;

  /// Releases resource file 3026 when the session holds it.
  void release_extra_file();
  /// Rebuilds the glyph map from the header's button assignment and the program's button table.
  void match_button_glyphs();
};

/// Zeroes the session, binds it into the context, installs handoff blocks 2, 6, 3 and 4 as the party data,
/// makes a zeroed block 14 when there is none, builds the glyph map and empties the menu data block.
void menu_session_open(MenuSession& session);
/// Sets game-state byte 3108 when the inventory mark is set, drops the item data and the held files, frees
/// block 14 unless a save was loaded, and unbinds the session.
void menu_session_close(MenuSession& session);
/// Empties the context's menu data block and current item table (also the field's item lookups), releases file
/// 3003 when held and empties the session's item table.
void menu_session_reset_items(MenuSession& session);
/// Makes the whole 48-byte records of an unpacked item file (entry 3002), with the loaded item patches applied,
/// the session's item table, and points the context's current item table and the field's item lookups
/// (ReduceGetItemData) at them until menu_session_reset_items. A ragged tail is dropped.
void menu_session_install_items(MenuSession& session, std::vector<std::uint8_t> unpacked);

// ---- Item data ----

/// The item data a page reads when the context's menu data block is missing: archive entries 3000 (the menu
/// data block), 3001, 3002 (the item table) and 3003 (the item resource file), which lie one after another.
inline constexpr std::int32_t kItemDataFirstEntry = 3000;
inline constexpr int kItemDataEntries = 4;
/// A set of item-data entries larger than this is not read (the sizes come from the disc's table).
inline constexpr std::uint32_t kItemDataMaxBytes = 8u << 20;

/// Takes the byte sizes of entries 3000-3003 into `sizes`, sizes `buffer` to their sum (zeroed) and queues one
/// background read of that many bytes from entry 3000 through `client`; returns the load's handle, 0 when
/// nothing was queued (no bytes, or more than kItemDataMaxBytes, reported once).
int menu_item_data_queue(BgLoadClient& client, std::array<std::int32_t, kItemDataEntries>& sizes,
                         std::vector<std::uint8_t>& buffer);
/// Installs what menu_item_data_queue read, then frees `buffer`: entry 3000 unpacked becomes the context's
/// menu data block, entry 3002 unpacked the open session's item table, entry 3003 menu resource 3003 (the
/// session releases it). Then the block's image (SLZ at the offset in its byte 28) has its 64 x 64 pixels
/// queued to `pixels` and its colour tables to (288, 480), and the block is cut to the length in its byte 24.
void menu_item_data_install(std::vector<std::uint8_t>& buffer, const std::array<std::int32_t, kItemDataEntries>& sizes,
                            const psyq::VramRect& pixels);

// ---- Runtime ----

/// Frees a draw record: releases its packet pool and ordering-table slot, then deletes it.
struct WidgetDrawFree {
  void operator()(WidgetDraw* draw) const;
};
using WidgetDrawPtr = std::unique_ptr<WidgetDraw, WidgetDrawFree>;

/// The drawing set-up, root window list, card manager and frame counters of one running menu (owned by the
/// opener; bound into MenuContext while started).
struct MenuRuntime {
  WidgetDrawPtr draw;
  std::unique_ptr<WindowList> window_list;
  std::unique_ptr<MenuPages> pages;
  kv::game::title::MemcardManager* cards = nullptr;
  std::int16_t cards_given = 0;
  std::int16_t input_off = 0;
  std::uint32_t held = 0;
  std::uint32_t repeat = 0;
  std::uint32_t pressed = 0;
  std::int32_t vblanks = 0;
  std::int32_t frames = 0;
  std::int32_t speed = 0;
  /// Video memory (0, 480, 320, 16) and (512, 256, 64, 128) saved at start, put back at stop.
  std::vector<std::uint16_t> strip_a;
  std::vector<std::uint16_t> strip_b;
  std::uint8_t owns_cards = 0;
  /// Set by menu_runtime_start, cleared by menu_runtime_stop (a second stop does nothing).
  bool started = false;

  MenuRuntime();
  ~MenuRuntime();
  MenuRuntime(const MenuRuntime&) = delete;
  MenuRuntime& operator=(const MenuRuntime&) = delete;
};

/// Sets up drawing, video memory, the window art and the root window list for a menu; `cards` is the card
/// manager to poll (null: run_menu makes one). Undone by menu_runtime_stop.
void menu_runtime_start(MenuRuntime& runtime, kv::game::title::MemcardManager* cards);
/// Frees every object of the runtime and puts video memory, the frame buffers and the GPU back as they were
/// at start; safe on a runtime that was never started or is already stopped.
void menu_runtime_stop(MenuRuntime& runtime);
/// Sets the menu's two frame buffers, 320 x 240 at (0, 0) and (0, 216) with margins 12, 12, 4, 4 (both areas
/// filled black).
void menu_set_frame_buffers();
/// Start of a menu frame: display on at the third frame, buffer flip, frame hook, loader step, pad words.
void menu_frame_begin(MenuRuntime& runtime);
/// End of a menu frame: card polling, uploads, the vblank wait, environments and this frame's drawing.
void menu_frame_end(MenuRuntime& runtime);
/// Runs menu frames until the page machine reaches page 20; returns the session's save-loaded flag (0 without
/// a session). A QuitRequested from the vblank wait passes through; the opener's scopes then undo the menu.
int run_menu(MenuRuntime& runtime);
/// run_menu's steps before its loop: the page machine, the card manager (unless given), counters, queues.
void menu_loop_begin(MenuRuntime& runtime);
/// One pass of run_menu's loop: frame begin, page machine, window list, frame end; true when page 20 ended
/// the menu (the frame is then not run on).
bool menu_loop_frame(MenuRuntime& runtime);
/// run_menu's step after its loop: empties the upload queue; the session's save-loaded flag.
int menu_loop_end(MenuRuntime& runtime);

// ---- Page machine ----

/// One page entered: its root widget and its page number.
struct MenuPageEntry {
  Widget* root = nullptr;
  std::int16_t page = 0;
};

/// The page machine: moves between numbered pages and reads each page's pair of menu files.
struct MenuPages {
  std::int16_t page = 0;
  std::int16_t phase = kPagePhaseRunning;
  std::int16_t argument = 0;
  BgLoadClient client;
  Widget* root = nullptr;
  std::int16_t top = 0;
  std::array<MenuPageEntry, kMenuPageStackDepth> stack{};
  std::vector<std::uint8_t> program_image;
  std::vector<std::uint8_t> read_buffer;
  std::int32_t pair = 0;
  std::int32_t first_size = 0;
  std::int32_t second_size = 0;
  std::int16_t loading = 0;

  MenuPages() = default;
  ~MenuPages();
  MenuPages(const MenuPages&) = delete;
  MenuPages& operator=(const MenuPages&) = delete;

  /// Puts every field back to its start (page 0, phase 0, not loading, empty stack, no pair); cancels the
  /// client's reads.
  void init();
  /// Page n with phase 1 (enter), then queues its file pair.
  void go_to(int n);
  /// Leaves the current page: the page below it is entered again, or page 20 when there is none.
  void back();
  /// Pushes the page's root widget on the stack and clears the phase.
  void push(Widget* root_widget);
  /// The session's current page = this page.
  void note_page();
};

/// A page handler: called with the page machine whenever it dispatches its page.
using MenuPageHandler = void (*)(MenuPages& pages);
/// The menu frame hook: called at the start of every menu frame.
using MenuFrameHook = void (*)();
/// Builds the save page's root widget for the built-in page 17 (the save page installs it).
using SaveMenuBuilder = Widget* (*)();

/// Registers the handler of page `index` (null unregisters; an index outside 0-20 is ignored).
void register_menu_page(int index, MenuPageHandler handler);
/// The handler registered for page `index`, null for none or an index outside 0-20.
MenuPageHandler menu_page_handler(int index);
/// Sets the menu frame hook (null: none).
void set_menu_frame_hook(MenuFrameHook hook);
MenuFrameHook menu_frame_hook();
/// Unregisters every page handler and the frame hook.
void menu_pages_unregister_all();
/// Sets the builder of the built-in save page (null: page 17 without a handler counts as not ported).
void set_save_menu_builder(SaveMenuBuilder builder);
SaveMenuBuilder save_menu_builder();

/// One step of the page machine; 1 when the menu is to end.
int menu_pages_step(MenuPages& pages);
/// Queues page n's file pair without changing page or phase.
void menu_pages_start(MenuPages& pages, int n);
/// Sets loading, enters the session's menu type with phase 1 and queues its pair.
void menu_pages_begin(MenuPages& pages);
/// The archive entries of page n's file pair (first file, second file); {0, 0} for a page without files.
/// `specialty` is the session's specialty (page 15 reads 2990 and 2991 for specialties 4 and 11).
std::pair<int, int> menu_page_files(int n, int specialty);

// ---- Owners for the opener ----

/// Opens a session on construction and closes it on destruction.
class MenuSessionScope {
 public:
  explicit MenuSessionScope(MenuSession& session);
  ~MenuSessionScope();
  MenuSessionScope(const MenuSessionScope&) = delete;
  MenuSessionScope& operator=(const MenuSessionScope&) = delete;

 private:
  MenuSession& session_;
};

/// Starts a runtime on construction and stops it on destruction.
class MenuRuntimeScope {
 public:
  MenuRuntimeScope(MenuRuntime& runtime, kv::game::title::MemcardManager* cards);
  ~MenuRuntimeScope();
  MenuRuntimeScope(const MenuRuntimeScope&) = delete;
  MenuRuntimeScope& operator=(const MenuRuntimeScope&) = delete;

 private:
  MenuRuntime& runtime_;
};

/// Registers page handlers and the frame hook on construction; unregisters every handler and the hook on
/// destruction.
class MenuPageRegistration {
 public:
  MenuPageRegistration(std::initializer_list<std::pair<int, MenuPageHandler>> pages, MenuFrameHook hook = nullptr);
  ~MenuPageRegistration();
  MenuPageRegistration(const MenuPageRegistration&) = delete;
  MenuPageRegistration& operator=(const MenuPageRegistration&) = delete;
};

/// For a page that runs its own frame loop on its own buffers: saves video-memory rectangles and both frame
/// buffers' environments; restore() (or the destructor, also while a QuitRequested unwinds the loop) puts them
/// back once: the menu's buffers (menu_set_frame_buffers), their environments as saved, then the rectangles.
class MenuScreenSave {
 public:
  explicit MenuScreenSave(std::span<const psyq::VramRect> rects);
  ~MenuScreenSave();
  MenuScreenSave(const MenuScreenSave&) = delete;
  MenuScreenSave& operator=(const MenuScreenSave&) = delete;
  void restore();

 private:
  std::vector<psyq::VramRect> rects_;
  std::vector<std::vector<std::uint16_t>> saved_;
  std::array<psyq::DrawEnv, 2> draw_env_{};
  std::array<psyq::DisplayEnv, 2> display_env_{};
  std::array<std::int32_t, 2> area_y_{};
  bool restored_ = false;
};

/// Puts the page handlers, the frame hook and the save page builder back to none (tests).
void menu_session_state_reset();

}  // namespace kv::game::menu
