// A menu set up for tests over a FieldHarness: session, runtime, page machine, scripted pad and draw readers.
#include "tests/support/menu/menu_harness.h"

#include <algorithm>
#include <stdexcept>

#include "game/menu/framework/graphics_cache.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_sprites.h"
#include "game/menu/framework/window_list.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/host/controller.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"

namespace kv::test {

namespace menu = kv::game::menu;

namespace {

// Packets walked at most in one ordering table (a damaged chain never hangs a test).
constexpr std::size_t kMaxWalkedPackets = 1 << 16;

// A window-art pack with both TIMs whole: 64 x 128 and 64 x 48 words, 16 colour rows each, seeded texels.
std::vector<std::uint8_t> default_window_art() {
  return BuildWindowArtPack({BuildMenuTim(MakeMenuTim(64, 128, 16, 11)), BuildMenuTim(MakeMenuTim(64, 48, 16, 12))});
}

// The menu modules keep their state in globals, so this runs both before a harness sets anything
// up and after it has torn everything down; a test then neither inherits pages, caches or
// callbacks from the one before nor leaves its own behind.
void reset_menu_state() {
  menu::menu_session_state_reset();
  menu::menu_context_reset();
  menu::menu_vram_reset();
  menu::graphics_cache_reset();
  menu::text_sprites_state_reset();
  menu::set_bgload_callbacks(nullptr);
  kv::psyq::frame_buffers_reset();
}

}  // namespace

// Order matters here: the globals are reset first, then the fixture disc is installed, the session
// is opened and given its menu type, and the runtime starts last, on top of all of it.
MenuHarness::MenuHarness(MenuHarnessOptions options) : options_(std::move(options)) {
  FieldHarnessOptions field_options;
  field_options.record_services = false;
  field_ = std::make_unique<FieldHarness>(field_options);
  reset_menu_state();
  if (options_.disc.has_value()) disc_ = std::make_unique<MenuTestDisc>(*options_.disc);
  kv::psyq::set_vblank_callback(kv::game::vsync_pad_callback);
  kv::game::pad_reset();

  menu::set_menu_text_mode(static_cast<std::uint32_t>(options_.text_mode));
  menu::menu_session_open(session_);
  session_open_ = true;
  session_.menu_type = options_.menu_type;
  if (options_.start_runtime) start_runtime();
}

// Undoes the constructor in reverse. The runtime stops while its session is still open, and the
// disc goes before the field harness because its destructor puts the earlier archives back.
MenuHarness::~MenuHarness() {
  stop_runtime();
  if (session_open_) menu::menu_session_close(session_);
  session_open_ = false;
  kv::runtime::runtime_instance().scripted_pad.clear();
  kv::psyq::set_vblank_callback(nullptr);
  reset_menu_state();
  disc_.reset();
  field_.reset();
}

menu::WindowList& MenuHarness::windows() {
  if (!runtime_.window_list) throw std::logic_error("MenuHarness: the runtime is not started");
  return *runtime_.window_list;
}

menu::MenuPages& MenuHarness::pages() {
  if (!runtime_.pages) throw std::logic_error("MenuHarness: the runtime is not started");
  return *runtime_.pages;
}

// A second call while the runtime runs does nothing, so its `cards` are ignored. After
// stop_runtime() it can be called again.
void MenuHarness::start_runtime(kv::game::title::MemcardManager* cards) {
  if (runtime_started_) return;
  // Filled in on every start, before menu_runtime_start, so that a restarted runtime finds a pack
  // too.
  menu::menu_context().window_art = options_.window_art.value_or(default_window_art());
  menu::menu_runtime_start(runtime_, cards);
  menu::menu_loop_begin(runtime_);
  runtime_started_ = true;
}

void MenuHarness::stop_runtime() {
  if (!runtime_started_) return;
  menu::menu_loop_end(runtime_);
  menu::menu_runtime_stop(runtime_);
  runtime_started_ = false;
}

// Replaces the earlier script rather than adding to it. An empty list just drops that script and
// applies no word.
void MenuHarness::pad(const std::vector<std::uint16_t>& words) {
  kv::runtime::Runtime& rt = kv::runtime::runtime_instance();
  rt.scripted_pad.clear();
  if (words.empty()) return;
  const std::uint64_t v0 = rt.vblank_count;
  // Frame 0 reads what the vblank before it latched: that vblank has passed, so its word is applied now. Each
  // menu frame ends with one vblank, whose word the next frame reads.
  kv::game::pad_vblank(words[0], nullptr);
  // Word i is keyed to the vblank that ends frame i - 1. With v0 = 100 and three words, word 1
  // goes to key 100 and word 2 to key 101; the release below goes to key 102, the end of frame 2.
  for (std::size_t i = 1; i < words.size(); ++i) rt.scripted_pad[v0 + i - 1] = words[i];
  rt.scripted_pad[v0 + words.size() - 1] = 0;
}

// Needs a started runtime, since windows() throws without a window list.
void MenuHarness::run_frames(int n) {
  for (int i = 0; i < n; ++i) {
    menu::menu_frame_begin(runtime_);
    windows().run();
    menu::menu_frame_end(runtime_);
  }
}

// Stops at the frame in which the menu ends, so fewer than n frames may have run when this returns
// true.
bool MenuHarness::run_pages(int n) {
  for (int i = 0; i < n; ++i) {
    if (menu::menu_loop_frame(runtime_)) return true;
  }
  return false;
}

int MenuHarness::run_menu(std::uint64_t frame_limit) {
  kv::runtime::Runtime& rt = kv::runtime::runtime_instance();
  // Puts the old limit back in its destructor, so that it is restored even when run_menu leaves by
  // the QuitRequested exception.
  struct LimitRestored {
    kv::runtime::Runtime& rt;
    std::uint64_t limit;
    ~LimitRestored() { rt.frame_limit = limit; }
  } restored{rt, rt.frame_limit};
  // The runtime's limit is an absolute vblank count: at vblank 500 a limit of 60 becomes 560. Zero
  // stays zero, meaning no limit.
  rt.frame_limit = frame_limit == 0 ? 0 : rt.vblank_count + frame_limit;
  return menu::run_menu(runtime_);
}

// Walks the chain from entry 0 of the table belonging to the current frame buffer. The words are
// copied out, so the result stays valid when later frames reuse the table.
std::vector<DrawnPacket> MenuHarness::drawn_packets() const {
  std::vector<DrawnPacket> out;
  if (!runtime_.draw || runtime_.draw->ot_slot < 0) return out;
  kv::psyq::FrameBuffers& fb = kv::psyq::frame_buffers();
  const auto& table =
      fb.ot_slots[static_cast<std::size_t>(runtime_.draw->ot_slot)].tables[static_cast<std::size_t>(fb.current & 1)];
  if (table.empty()) return out;
  const kv::psyq::GpuPacket* p = &table[0];
  for (std::size_t n = 0; p != nullptr && n < kMaxWalkedPackets; ++n, p = p->next) {
    // Packets without words only link the chain, so they are passed over.
    if (p->count == 0) continue;
    const std::uint32_t* words = kv::psyq::packet_words(p);
    out.push_back(DrawnPacket{std::vector<std::uint32_t>(words, words + p->count)});
  }
  return out;
}

std::vector<DrawnPacket> MenuHarness::drawn_packets(std::uint8_t command) const {
  std::vector<DrawnPacket> out;
  for (DrawnPacket& p : drawn_packets()) {
    if (p.command() == command) out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::uint16_t> MenuHarness::vram(int x, int y, int w, int h) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const kv::psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                               static_cast<std::int16_t>(h)};
  kv::psyq::download_vram_rect(&rect, out.data());
  return out;
}

// Both halves append to the same row strings, so column part1_width is the first texel of the
// second half. A half with slot 0 or no width adds nothing.
std::vector<std::string> MenuHarness::text_item_rows(const menu::TextSpriteItem& item) {
  std::vector<std::string> rows(static_cast<std::size_t>(std::max<int>(item.height, 0)));
  const struct {
    int slot;
    int pixels;
  } halves[2] = {{item.slot1, item.part1_width}, {item.slot2, item.part2_width}};
  for (const auto& half : halves) {
    if (half.slot == 0 || half.pixels <= 0) continue;
    // Four texels share a 16-bit word, rounded up: 13 pixels take 4 words.
    const int words = (half.pixels + 3) / 4;
    const std::vector<std::uint16_t> texels =
        vram(menu::vram_rect_x(half.slot), menu::vram_rect_y(half.slot), words, item.height);
    for (int y = 0; y < item.height; ++y) {
      for (int x = 0; x < half.pixels; ++x) {
        const std::uint16_t word = texels[static_cast<std::size_t>(y * words + x / 4)];
        // The leftmost texel is in the lowest four bits. Pixel 5 is in word 1, shifted down by 4.
        const int index = (word >> ((x % 4) * 4)) & 0xF;
        rows[static_cast<std::size_t>(y)] += index == 0 ? '.' : "0123456789abcdef"[index];
      }
    }
  }
  return rows;
}

// The row of the lit pixel is the digit itself: with x = 10, field 2 looks at column 22, and a
// pixel in row 7 there reads as '7'.
std::string MenuHarness::drawn_digits(const menu::TextSpriteItem& item, int x, int fields) {
  const std::vector<std::string> rows = text_item_rows(item);
  std::string out;
  for (int field = 0; field < fields; ++field) {
    const auto column = static_cast<std::size_t>(x + 6 * field);
    char digit = ' ';
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (column < rows[r].size() && rows[r][column] != '.') digit = static_cast<char>('0' + r);
    }
    out.push_back(digit);
  }
  return out;
}

// Finds rows from the top visible one up to ring_size - 1 below it; other rows give null.
const menu::TextSpriteItem* MenuHarness::list_row_item(menu::TextBox& box, int row) {
  if (box.list == nullptr || box.sprites == nullptr) return nullptr;
  const menu::ListLayout& l = *box.list;
  if (l.ring_size <= 0 || l.row_height <= 0) return nullptr;
  const int top = l.scroll / l.row_height;
  // Ring row i shows list row top + ((1024 - top + i) mod ring size), as the box draws its rows.
  for (int i = 0; i < l.ring_size; ++i) {
    // With ring size 8 and top 5, ring row 5 gives (1024 - 5 + 5) mod 8 = 0, so list row 5, and
    // ring row 0 gives 3, so list row 8. The second modulo keeps the remainder from going negative
    // once top exceeds 1024 + i.
    if (top + ((1024 - top + i) % l.ring_size + l.ring_size) % l.ring_size == row) {
      return box.sprites->item(l.ring_items[static_cast<std::size_t>(i)]);
    }
  }
  return nullptr;
}

int MenuHarness::drawn_mode(const menu::TextSpriteItem& item, int x) {
  const auto column = static_cast<std::size_t>(x);
  for (const std::string& row : text_item_rows(item)) {
    if (column >= row.size() || row[column] == '.') continue;
    const int index = std::stoi(std::string(1, row[column]), nullptr, 16);
    // Inverts index = 2m + 1: index 7 is mode 3, and 'd' (13) is mode 6.
    return (index - 1) / 2;
  }
  return 0;
}

}  // namespace kv::test
