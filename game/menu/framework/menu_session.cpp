// The menu session, the menu runtime with its frame, the page machine and the menu loop.
//
// Index:
//   ---- Registry ----      page handlers, frame hook, save page builder
//   ---- Session ----       open, close, glyph map, item table, item data (entries 3000-3003)
//   ---- Runtime ----       start (drawing, video memory, window art), stop
//   ---- Frame ----         frame begin and end, run_menu
//   ---- Page machine ----  files of a page, step, stack moves
//   ---- Owners ----        the scopes an opener holds
#include "game/menu/framework/menu_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "disc/slz.h"
#include "game/field/core/field_context.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/graphics_cache.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/text_builder.h"
#include "game/title/memcard_manager.h"
#include "mods/appliers.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"

namespace kv::game::menu {
namespace {

// Console addresses of the program's table of eight u16 button masks (title program, field program).
constexpr std::uint32_t kButtonTableTitle = 0x8004B410u;
constexpr std::uint32_t kButtonTableField = 0x800717B0u;
constexpr int kButtonWords = 8;

// Drawing set-up of a menu: two 320 x 240 buffers at (0, 0) and (0, 216), margins top, bottom, left, right.
constexpr int kBufferWidth = 320;
constexpr int kBufferHeight = 240;
constexpr int kBuffer1Y = 216;
constexpr int kMarginTop = 12;
constexpr int kMarginBottom = 12;
constexpr int kMarginLeft = 4;
constexpr int kMarginRight = 4;
// Texture page of both draw environments once the window art is up.
constexpr std::uint16_t kMenuTexturePage = 22;
// Pad ports read and the repeat delay in vblanks while a menu runs.
constexpr std::uint8_t kMenuPadPorts = 3;
constexpr std::uint8_t kMenuRepeatDelay = 12;
// Face and shoulder buttons: holding one locks the pad words of the next frames.
constexpr std::uint32_t kFaceShoulderButtons = 0xFF;
// The display comes on when this many menu frames have completed.
constexpr int kDisplayOnFrame = 2;

// Video memory the menu overwrites: the area copied aside at start and back at stop, and the two strips saved.
constexpr psyq::VramRect kKeptArea{384, 256, 64, 256};
constexpr int kKeptAreaCopyX = 320;
constexpr psyq::VramRect kKeptAreaCopy{320, 256, 64, 256};
constexpr psyq::VramRect kStripA{0, 480, 320, 16};
constexpr psyq::VramRect kStripB{512, 256, 64, 128};

// Window art: two TIMs of the pack, their pixel areas and colour-table columns; each TIM carries 16 colour
// tables of 16 colours (32 bytes) from byte 20 and its pixels from byte 544.
struct WindowArtTim {
  psyq::VramRect pixels;
  int clut_x;
};
constexpr WindowArtTim kWindowArt[2] = {{{384, 256, 64, 128}, 256}, {{384, 456, 64, 48}, 272}};
constexpr int kWindowArtCluts = 16;
constexpr int kWindowArtClutY = 480;
constexpr std::size_t kTimClutOffset = 20;
constexpr std::size_t kTimClutBytes = 32;
constexpr std::size_t kTimPixelOffset = 544;
// Two colour-table rows copied to columns 16 and 32 of rows 484-495 (16 x 1 each).
constexpr int kClutCopyFirstRow = 484;
constexpr int kClutCopyLastRow = 495;

// A page's two menu files together are never this large; a bigger pair from a damaged archive table is not read.
constexpr std::int64_t kPagePairCap = 8 * 1024 * 1024;

// GTE control registers set when a runtime starts.
constexpr unsigned kGteOfx = 24;
constexpr unsigned kGteOfy = 25;
constexpr unsigned kGteH = 26;
constexpr unsigned kGteDqa = 27;
constexpr unsigned kGteDqb = 28;
constexpr unsigned kGteZsf3 = 29;
constexpr unsigned kGteZsf4 = 30;

// ---- Registry ----

struct Registry {
  std::array<MenuPageHandler, kMenuPageCount> pages{};
  MenuFrameHook frame_hook = nullptr;
  SaveMenuBuilder save_builder = nullptr;
};

Registry& registry() {
  static Registry r;
  return r;
}

MenuSession* session_of() { return ctx().session; }

// Frees a handoff block through the free function it was stored with, then clears its id.
void free_handoff(HandoffStore& store, std::int32_t id) {
  void* block = store.find(id);
  HandoffStore::FreeBlock free_block = store.free_function(id);
  store.release(id);
  if (block != nullptr && free_block != nullptr) free_block(block);
}

std::span<std::uint8_t> block_span(void* block, std::size_t size) {
  if (block == nullptr) return {};
  return {static_cast<std::uint8_t*>(block), size};
}

}  // namespace

void register_menu_page(int index, MenuPageHandler handler) {
  if (index < 0 || index >= kMenuPageCount) return;
  registry().pages[static_cast<std::size_t>(index)] = handler;
}

MenuPageHandler menu_page_handler(int index) {
  if (index < 0 || index >= kMenuPageCount) return nullptr;
  return registry().pages[static_cast<std::size_t>(index)];
}

void set_menu_frame_hook(MenuFrameHook hook) { registry().frame_hook = hook; }
MenuFrameHook menu_frame_hook() { return registry().frame_hook; }

void menu_pages_unregister_all() {
  registry().pages.fill(nullptr);
  registry().frame_hook = nullptr;
}

void set_save_menu_builder(SaveMenuBuilder builder) { registry().save_builder = builder; }
SaveMenuBuilder save_menu_builder() { return registry().save_builder; }

void menu_session_state_reset() { registry() = Registry{}; }

// ---- Session ----

void MenuSession::release_extra_file() {
  if (file3026_held == 0) return;
  menu_resource_release(kMenuExtraFile);
  file3026_held = 0;
}

void MenuSession::match_button_glyphs() {
  for (std::size_t i = 0; i < button_glyphs.size(); ++i) button_glyphs[i] = static_cast<std::uint8_t>(i);
  const std::span<const std::uint8_t> table = menu_text_span(kButtonTableTitle, kButtonTableField);
  const std::uint8_t* header = ctx().header;
  if (table.size() < kButtonWords * 2 || header == nullptr) return;
  const std::span<const std::uint8_t> words(header, kButtonWords * 2);
  for (int i = 0; i < kButtonWords; ++i) {
    const std::uint16_t mask = runtime::load_u16le(words, static_cast<std::size_t>(i) * 2).value_or(0);
    for (int j = 0; j < kButtonWords; ++j) {
      // Every match overwrites: the last table word equal to the header word wins.
      if (runtime::load_u16le(table, static_cast<std::size_t>(j) * 2).value_or(0) == mask) {
        button_glyphs[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(j);
      }
    }
  }
}

void menu_session_open(MenuSession& session) {
  session = MenuSession{};
  MenuContext& c = ctx();
  c.session = &session;

  HandoffStore& store = menu_runtime_blocks();
  c.header = static_cast<std::uint8_t*>(store.find(kHandoffGameHeader));
  c.game_state = static_cast<std::uint8_t*>(store.find(kHandoffInventory));
  c.status_records = static_cast<std::uint8_t*>(store.find(kHandoffMemberStatus));
  c.stats_records = static_cast<std::uint8_t*>(store.find(kHandoffMemberStats));
  field::install_party_data(field::BlockView{block_span(c.header, GameHeaderBlock::kSize)},
                            field::BlockView{block_span(c.game_state, InventoryBlock::kSize)},
                            field::BlockView{block_span(c.status_records, MemberStatusBlock::kSize)},
                            field::BlockView{block_span(c.stats_records, MemberStatsBlock::kSize)});

  if (store.find(kHandoffFieldPosition) == nullptr) {
    auto* position = new field::FieldPositionBlock;
    if (!store.put_owned(position, kHandoffFieldPosition)) {
      // All 16 handoff slots are taken: the block cannot be stored, so it is not kept either.
      delete position;
      runtime::warn_once("menu_block14", "menu: no free handoff slot for the field position block");
    }
  }

  session.match_button_glyphs();
  c.menu_data.clear();
}

void menu_session_reset_items(MenuSession& session) {
  MenuContext& c = ctx();
  c.menu_data.clear();
  c.item_table = nullptr;
  c.item_count = 0;
  if (session.file3003_held != 0) {
    menu_resource_release(kMenuItemFile);
    session.file3003_held = 0;
  }
  session.item_table.clear();
  field::menu_item_table_reset();
}

void menu_session_install_items(MenuSession& session, std::vector<std::uint8_t> unpacked) {
  MenuContext& c = ctx();
  // Whole 48-byte records only: a ragged tail is no record.
  const std::size_t records = unpacked.size() / field::kItemRecordBytes;
  unpacked.resize(records * field::kItemRecordBytes);
  if (records != 0) mods::apply_item_patches(unpacked.data(), unpacked.size());
  session.item_table.assign(records, field::ItemRecord{});
  for (std::size_t r = 0; r < records; ++r) {
    std::memcpy(session.item_table[r].bytes.data(), unpacked.data() + r * field::kItemRecordBytes,
                field::kItemRecordBytes);
  }
  c.item_table = session.item_table.empty() ? nullptr : session.item_table.data();
  c.item_count = session.item_table.size();
  // The party code's getters read the field's table: it gets the same records.
  if (session.item_table.empty()) {
    field::menu_item_table_reset();
  } else {
    field::menu_item_table_load(session.item_table);
  }
}

// The image of the menu data block: colour tables at +20, the 64 x 64 pixels at +544 (a 4-bit TIM).
constexpr std::size_t kItemDataCutLength = 24;    // u32 in the menu data block's header: its own length
constexpr std::size_t kItemDataImageOffset = 28;  // u32: the offset of its SLZ-packed image
constexpr std::size_t kItemDataImageCluts = 20;
constexpr std::size_t kItemDataImagePixels = 544;
constexpr std::size_t kItemDataImageBytes = kItemDataImagePixels + std::size_t{64} * 64 * 2;
constexpr psyq::VramRect kItemDataCluts{288, 480, 16, 16};

int menu_item_data_queue(BgLoadClient& client, std::array<std::int32_t, kItemDataEntries>& sizes,
                         std::vector<std::uint8_t>& buffer) {
  DiscLoader& files = menu_runtime_files();
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::uint32_t size = files.entry_size(kItemDataFirstEntry + static_cast<std::int32_t>(i));
    sizes[i] = static_cast<std::int32_t>(std::min(size, kItemDataMaxBytes));
    total += static_cast<std::uint32_t>(sizes[i]);
  }
  // Sizes come from the disc's table: a set larger than the cap is not read (the page goes on without it).
  if (total > kItemDataMaxBytes) {
    runtime::warn_once("menu_item_data_size", "menu: the item-data entries 3000-3003 are too large; not read");
    total = 0;
  }
  buffer.assign(static_cast<std::size_t>(total), 0);
  if (total == 0) return 0;
  return bgload_queue_bytes(&client, kItemDataFirstEntry, buffer, static_cast<std::uint32_t>(total));
}

void menu_item_data_install(std::vector<std::uint8_t>& buffer, const std::array<std::int32_t, kItemDataEntries>& sizes,
                            const psyq::VramRect& pixels) {
  MenuContext& c = ctx();
  MenuSession* s = c.session;
  const std::span<const std::uint8_t> all(buffer);
  // Each entry is read within its own bytes, from the sizes taken when the read was queued.
  const auto size_at = [&](std::size_t i) { return static_cast<std::size_t>(std::max(sizes[i], 0)); };
  const auto entry_at = [&](std::size_t at, std::size_t size) {
    return at < all.size() ? all.subspan(at, std::min(all.size() - at, size)) : std::span<const std::uint8_t>{};
  };
  const std::size_t items_at = size_at(0) + size_at(1);
  const std::size_t resource_at = items_at + size_at(2);

  // Entry 3000: the menu data block.
  if (auto data = disc::slz_load_entry(entry_at(0, size_at(0)), 0, 0)) {
    c.menu_data = std::move(*data);
  } else {
    runtime::warn_once("menu_item_data", "menu: the menu data block (entry 3000) does not unpack");
  }
  // Entry 3002: the item table, with the item patch lines of the loaded mods.
  if (items_at < all.size()) {
    auto records = disc::slz_load_entry(entry_at(items_at, size_at(2)), 0, 0);
    if (records && s != nullptr) menu_session_install_items(*s, std::move(*records));
  }
  // Entry 3003: menu resource 3003, released when the session closes.
  if (resource_at < all.size()) {
    menu_resource_load(entry_at(resource_at, size_at(3)), kMenuItemFile);
    if (s != nullptr) s->file3003_held = 1;
  }
  std::vector<std::uint8_t>().swap(buffer);

  if (c.menu_data.empty()) return;
  const std::span<const std::uint8_t> block(c.menu_data);
  const std::uint32_t image_at = runtime::load_u32le(block, kItemDataImageOffset).value_or(0);
  if (image_at != 0 && image_at < block.size()) {
    if (auto image = disc::slz_load_entry(block, image_at, 0)) {
      // Both uploads read from the image: a short one uploads nothing.
      if (image->size() >= kItemDataImageBytes) {
        const std::span<const std::uint8_t> bytes(*image);
        vram_upload_queue_copy(pixels, bytes.subspan(kItemDataImagePixels, std::size_t{64} * 64 * 2));
        vram_upload_queue_copy(kItemDataCluts, bytes.subspan(kItemDataImageCluts, std::size_t{16} * 16 * 2));
      } else {
        runtime::warn_once("menu_item_data_image", "menu: the menu data block's image is shorter than 64 x 64");
      }
    }
  }
  const std::uint32_t cut = runtime::load_u32le(block, kItemDataCutLength).value_or(0);
  if (cut < c.menu_data.size()) c.menu_data.resize(cut);
}

void menu_session_close(MenuSession& session) {
  MenuContext& c = ctx();
  if (session.inventory_mark != 0 && c.game_state != nullptr) {
    c.game_state[kGameStateInventoryMark] = 1;
  }
  menu_session_reset_items(session);
  session.release_extra_file();
  // A loaded save's block 14 carries the loaded position back to the field; otherwise the block ends here.
  if (session.save_loaded == 0) free_handoff(menu_runtime_blocks(), kHandoffFieldPosition);
  if (c.session == &session) c.session = nullptr;
  std::vector<field::ItemRecord>().swap(session.item_table);
}

// ---- Runtime ----

void WidgetDrawFree::operator()(WidgetDraw* draw) const {
  if (draw == nullptr) return;
  if (draw->pool >= 0) psyq::packet_pool_release(draw->pool);
  if (draw->ot_slot >= 0) psyq::ot_slot_release(draw->ot_slot);
  delete draw;
}

MenuRuntime::MenuRuntime() = default;

MenuRuntime::~MenuRuntime() {
  // A runtime left started (an opener without a scope) is stopped here, so video memory and the context never
  // keep pointers into a dead runtime.
  if (started) menu_runtime_stop(*this);
}

namespace {

// Uploads TIM n of the window-art pack, when the pack holds it whole.
void upload_window_art_tim(const std::vector<std::uint8_t>& pack, int n) {
  const WindowArtTim& tim = kWindowArt[n];
  const std::span<const std::uint8_t> bytes(pack);
  const auto offset = runtime::load_u32le(bytes, static_cast<std::size_t>(n) * 4);
  const std::size_t pixel_bytes = static_cast<std::size_t>(tim.pixels.w) * static_cast<std::size_t>(tim.pixels.h) * 2;
  const std::size_t need = std::max(pixel_bytes + kTimPixelOffset, kWindowArtCluts * kTimClutBytes + kTimClutOffset);
  if (!offset.has_value() || *offset >= pack.size() || !runtime::range_fits(pack.size(), *offset, need)) {
    runtime::log_error_printf("[menu] window-art TIM %d does not fit the %zu-byte pack; not uploaded\n", n,
                              pack.size());
    return;
  }
  auto words = [&](std::size_t at, std::size_t count) {
    std::vector<std::uint16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = runtime::load_u16le(bytes, at + i * 2).value_or(0);
    return out;
  };
  for (int k = 0; k < kWindowArtCluts; ++k) {
    const std::vector<std::uint16_t> clut =
        words(*offset + kTimClutOffset + static_cast<std::size_t>(k) * kTimClutBytes, 16);
    const psyq::VramRect rect{static_cast<std::int16_t>(tim.clut_x), static_cast<std::int16_t>(kWindowArtClutY + k), 16,
                              1};
    psyq::upload_vram_rect(&rect, clut.data());
  }
  const std::vector<std::uint16_t> pixels = words(*offset + kTimPixelOffset, pixel_bytes / 2);
  psyq::upload_vram_rect(&tim.pixels, pixels.data());
}

std::vector<std::uint16_t> save_rect(const psyq::VramRect& rect) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h));
  psyq::download_vram_rect(&rect, out.data());
  return out;
}

void restore_rect(const psyq::VramRect& rect, const std::vector<std::uint16_t>& pixels) {
  if (pixels.size() != static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h)) return;
  psyq::upload_vram_rect(&rect, pixels.data());
}

void setup_draw_env(int buffer) {
  psyq::DrawEnv* env = psyq::buffer_draw_env(buffer);
  if (env == nullptr) return;
  env->dither = 1;
  env->clear_bg = 1;
  env->bg_r = 0;
  env->bg_g = 0;
  env->bg_b = 0;
}

void clear_runtime(MenuRuntime& runtime) {
  runtime.draw.reset();
  runtime.window_list.reset();
  runtime.pages.reset();
  runtime.cards = nullptr;
  runtime.cards_given = 0;
  runtime.input_off = 0;
  runtime.held = runtime.repeat = runtime.pressed = 0;
  runtime.vblanks = runtime.frames = runtime.speed = 0;
  runtime.strip_a.clear();
  runtime.strip_b.clear();
  runtime.owns_cards = 0;
}

}  // namespace

void menu_set_frame_buffers() {
  psyq::set_buffer0_envs(0, 0, kBufferWidth, kBufferHeight, kMarginTop, kMarginBottom, kMarginLeft, kMarginRight);
  psyq::set_buffer1_envs(0, kBuffer1Y, kBufferWidth, kBufferHeight, kMarginTop, kMarginBottom, kMarginLeft,
                         kMarginRight);
}

void menu_runtime_start(MenuRuntime& runtime, title::MemcardManager* cards) {
  if (runtime.started) menu_runtime_stop(runtime);
  clear_runtime(runtime);
  vram_coalesce_all();
  MenuContext& c = ctx();
  c.runtime = &runtime;
  if (c.session != nullptr) c.session->runtime = &runtime;
  runtime.started = true;

  vram_init();
  bgload_reset();
  graphics_cache_clear();
  pad_set_ports(kMenuPadPorts);
  pad_set_repeat_delay(kMenuRepeatDelay);

  psyq::GteState& gte = psyq::gte_state();
  psyq::gte_write_control(gte, kGteZsf3, 341);
  psyq::gte_write_control(gte, kGteZsf4, 256);
  psyq::gte_write_control(gte, kGteH, 1000);
  psyq::gte_write_control(gte, kGteDqa, static_cast<std::uint32_t>(-4194));
  psyq::gte_write_control(gte, kGteDqb, 0x1400000u);
  psyq::gte_write_control(gte, kGteOfx, 0);
  psyq::gte_write_control(gte, kGteOfy, 0);

  // The opener's card manager counts as given, so run_menu polls it instead of making its own.
  runtime.cards = cards;
  runtime.cards_given = cards != nullptr ? 1 : 0;

  runtime.draw.reset(new WidgetDraw);
  if (!psyq::packet_pool_claim_into(runtime.draw->pool, kMenuPacketPoolBytes) ||
      !psyq::ot_slot_claim_into(runtime.draw->ot_slot, kMenuOtCells)) {
    runtime::warn_once("menu_draw", "menu: no free packet pool or ordering-table slot; the menu draws nothing");
  }
  runtime.window_list = std::make_unique<WindowList>();

  menu_set_frame_buffers();
  setup_draw_env(0);
  setup_draw_env(1);

  psyq::copy_vram_rect(&kKeptArea, kKeptAreaCopyX, kKeptArea.y);
  runtime.strip_a = save_rect(kStripA);
  runtime.strip_b = save_rect(kStripB);

  upload_window_art_tim(c.window_art, 0);
  upload_window_art_tim(c.window_art, 1);
  for (int y = kClutCopyFirstRow; y <= kClutCopyLastRow; ++y) {
    const psyq::VramRect row492{256, 492, 16, 1};
    const psyq::VramRect row493{256, 493, 16, 1};
    psyq::copy_vram_rect(&row492, 16, y);
    psyq::copy_vram_rect(&row493, 32, y);
  }

  std::vector<std::uint8_t>().swap(c.window_art);
  for (int b = 0; b < 2; ++b) {
    if (psyq::DrawEnv* env = psyq::buffer_draw_env(b)) env->tpage = kMenuTexturePage;
  }
  field::select_member(0);
}

void menu_runtime_stop(MenuRuntime& runtime) {
  if (!runtime.started) return;
  runtime.started = false;
  psyq::gpu_reset(1);
  runtime.draw.reset();
  if (runtime.window_list) {
    // The list is still reachable as the active list while its widgets are destroyed (they look for parents
    // waiting on them there); only then is the pointer cleared.
    delete runtime.window_list.get();
    (void)runtime.window_list.release();
  }
  runtime.pages.reset();
  if (runtime.owns_cards != 0) title::memcard_manager_free(runtime.cards);
  runtime.cards = nullptr;
  runtime.owns_cards = 0;
  bgload_cancel_all();
  vram_reset();
  std::vector<std::uint8_t>().swap(ctx().page_graphics);
  psyq::gpu_reset(1);
  psyq::set_display_enabled(0);
  psyq::copy_vram_rect(&kKeptAreaCopy, kKeptArea.x, kKeptArea.y);
  restore_rect(kStripA, runtime.strip_a);
  restore_rect(kStripB, runtime.strip_b);
  psyq::gpu_sync(0);
  vram_coalesce_all();
  MenuContext& c = ctx();
  if (c.runtime == &runtime) c.runtime = nullptr;
  if (c.session != nullptr && c.session->runtime == &runtime) c.session->runtime = nullptr;
  std::vector<std::uint16_t>().swap(runtime.strip_a);
  std::vector<std::uint16_t>().swap(runtime.strip_b);
}

// ---- Frame ----

void menu_frame_begin(MenuRuntime& runtime) {
  if (runtime.frames == kDisplayOnFrame) psyq::set_display_enabled(1);
  psyq::frame_flip();
  if (runtime.draw) runtime.draw->ot = psyq::ot_clear(runtime.draw->ot_slot);
  if (MenuFrameHook hook = registry().frame_hook) hook();
  bgload_step();

  if (runtime.input_off != 0) {
    runtime.held = runtime.repeat = runtime.pressed = 0;
  } else {
    runtime.held = lowest_button_bit(pad_current(0));
    runtime.repeat = lowest_button_bit(pad_pressed_repeat(0));
    runtime.pressed = lowest_button_bit(pad_pressed_latched(0));
  }
  MenuContext& c = ctx();
  if (c.input_lock != 0) {
    --c.input_lock;
    runtime.held = runtime.repeat = runtime.pressed = 0;
  } else if ((runtime.held & kFaceShoulderButtons) != 0) {
    c.input_lock = kMenuInputLockFrames;
  }
  pad_clear_latched(0);
  graphics_cache_frame_start();
}

void menu_frame_end(MenuRuntime& runtime) {
  if (runtime.cards != nullptr) runtime.cards->run_requests();
  psyq::gpu_sync(0);
  vram_upload_flush();
  int count = 0;
  switch (runtime.speed) {
    case 1:
      count = 1;
      break;
    case 2:
      count = 2;
      break;
    case 3:
      count = 10;
      break;
    case 4:
      count = 60;
      break;
    default:
      count = 0;
      break;
  }
  const int waited = psyq::wait_vblank(count);
  runtime.frames += 1;
  runtime.vblanks = waited;
  psyq::frame_apply_envs();
  if (runtime.draw && runtime.draw->ot_slot >= 0) psyq::ot_draw(runtime.draw->ot_slot);
}

void menu_loop_begin(MenuRuntime& runtime) {
  runtime.pages = std::make_unique<MenuPages>();
  if (runtime.cards_given == 0 && runtime.cards == nullptr) {
    runtime.cards = title::memcard_manager_create().release();
    runtime.owns_cards = 1;
  }
  runtime.frames = 0;
  vram_upload_clear();
  runtime.speed = 0;
  graphics_cache_reset();
  if (runtime.draw) runtime.draw->ot = psyq::ot_clear(runtime.draw->ot_slot);
}

bool menu_loop_frame(MenuRuntime& runtime) {
  menu_frame_begin(runtime);
  if (runtime.pages && menu_pages_step(*runtime.pages) == 1) return true;
  if (runtime.window_list) runtime.window_list->run();
  menu_frame_end(runtime);
  return false;
}

int menu_loop_end(MenuRuntime& /*runtime*/) {
  vram_upload_clear();
  const MenuSession* session = session_of();
  return session != nullptr ? session->save_loaded : 0;
}

int run_menu(MenuRuntime& runtime) {
  // The upload queue may hold buffers of the menu's pages; it is emptied also when a quit unwinds the loop.
  struct UploadsCleared {
    ~UploadsCleared() { vram_upload_clear(); }
  } uploads_cleared;
  menu_loop_begin(runtime);
  while (!menu_loop_frame(runtime)) {
  }
  return menu_loop_end(runtime);
}

// ---- Page machine ----

std::pair<int, int> menu_page_files(int n, int specialty) {
  switch (n) {
    case 1:
      return {2982, 2983};
    case 2:
      return {3004, 3005};
    case 3:
      return {3006, 3007};
    case 4:
      return {3012, 3013};
    case 5:
      return {3014, 3015};
    case 6:
      return {2994, 2995};
    case 7:
      return {3016, 3017};
    case 8:
    case 9:
    case 10:
      return {3018, 3019};
    case 11:
    case 12:
    case 13:
      return {2986, 2987};
    case 14:
      return {3022, 3023};
    case 15:
      return (specialty == 4 || specialty == 11) ? std::pair{2990, 2991} : std::pair{3008, 3009};
    case 16:
      return {3010, 3011};
    case 17:
      return {2998, 2999};
    case 19:
      return {3020, 3021};
    default:
      return {0, 0};
  }
}

MenuPages::~MenuPages() = default;

void MenuPages::init() {
  bgload_cancel_client(&client);
  page = 0;
  phase = kPagePhaseRunning;
  argument = 0;
  root = nullptr;
  top = 0;
  stack = {};
  std::vector<std::uint8_t>().swap(program_image);
  std::vector<std::uint8_t>().swap(read_buffer);
  pair = 0;
  first_size = 0;
  second_size = 0;
  loading = 0;
}

void menu_pages_start(MenuPages& pages, int n) {
  const MenuSession* session = session_of();
  const auto [first, second] = menu_page_files(n, session != nullptr ? session->specialty : 0);
  if (first == 0) return;
  DiscLoader& files = menu_runtime_files();
  pages.first_size = static_cast<std::int32_t>(std::min<std::uint32_t>(files.entry_size(first), INT32_MAX));
  pages.second_size = static_cast<std::int32_t>(std::min<std::uint32_t>(files.entry_size(second), INT32_MAX));
  if (pages.loading == 0) return;
  if (pages.pair != 0 && pages.pair != first) {
    const std::int64_t total = std::int64_t{pages.first_size} + pages.second_size;
    if (total == 0) {
      // Neither file is on the disc: there is nothing to read (a zero-length read would mean the whole entry).
    } else if (total > kPagePairCap) {
      runtime::warn_once("menu_pair" + std::to_string(first),
                         "menu: the files of page " + std::to_string(n) + " are too large; not read");
    } else {
      // Both files are consecutive archive entries: one read from the first covers the second. The buffer
      // holds whole sectors, which is what the loader writes.
      const std::uint32_t length = static_cast<std::uint32_t>(total);
      pages.read_buffer.assign((length + kBgLoadSectorBytes - 1) / kBgLoadSectorBytes * kBgLoadSectorBytes, 0);
      bgload_queue_bytes(&pages.client, first, pages.read_buffer, length);
    }
  }
  pages.pair = first;
}

void menu_pages_begin(MenuPages& pages) {
  pages.loading = 1;
  const MenuSession* session = session_of();
  pages.page = session != nullptr ? session->menu_type : 0;
  pages.phase = kPagePhaseEnter;
  menu_pages_start(pages, pages.page);
}

void MenuPages::go_to(int n) {
  page = static_cast<std::int16_t>(n);
  phase = kPagePhaseEnter;
  menu_pages_start(*this, n);
}

namespace {

void quit_pages(MenuPages& pages) {
  pages.page = kMenuPageQuit;
  pages.phase = kPagePhaseEnter;
  pages.top = 0;
}

// Enters the page at stack[top] again (phase 1) and queues its files.
void reenter_top(MenuPages& pages) {
  pages.page = pages.stack[static_cast<std::size_t>(pages.top)].page;
  pages.phase = kPagePhaseEnter;
  menu_pages_start(pages, pages.page);
}

}  // namespace

void MenuPages::back() {
  if (top <= 1) {
    quit_pages(*this);
    return;
  }
  // The page left and the page below it are both popped; the page below pushes itself again on entry.
  top = static_cast<std::int16_t>(top - 2);
  reenter_top(*this);
}

void MenuPages::push(Widget* root_widget) {
  if (top >= kMenuPageStackDepth) {
    // Deeper than the console's stack: the oldest entry gives way instead of writing past the stack.
    runtime::warn_once("menu_stack", "menu: page stack full; the oldest page is dropped");
    std::move(stack.begin() + 1, stack.end(), stack.begin());
    top = kMenuPageStackDepth - 1;
  }
  if (top < 0) top = 0;
  stack[static_cast<std::size_t>(top)] = MenuPageEntry{root_widget, page};
  root = root_widget;
  phase = kPagePhaseRunning;
  top = static_cast<std::int16_t>(top + 1);
}

void MenuPages::note_page() {
  if (MenuSession* session = session_of()) session->current_page = static_cast<std::uint8_t>(page);
}

namespace {

// Takes the page's files once their read is done: the first becomes the program image and the current menu
// file, the second the page graphics.
void take_page_files(MenuPages& pages) {
  bgload_cancel_client(&pages.client);
  if (pages.read_buffer.empty()) return;
  const std::span<const std::uint8_t> bytes(pages.read_buffer);
  if (auto image = disc::slz_load_entry(bytes, 0, 0)) pages.program_image = std::move(*image);
  set_menu_file(pages.pair);
  if (pages.second_size != 0) {
    auto graphics = disc::slz_load_entry(bytes, static_cast<std::uint64_t>(pages.first_size), 0);
    if (graphics) {
      ctx().page_graphics = std::move(*graphics);
    } else {
      ctx().page_graphics.clear();
    }
  }
  std::vector<std::uint8_t>().swap(pages.read_buffer);
}

void report_not_ported(MenuPages& pages) {
  const std::string number = std::to_string(pages.page);
  runtime::warn_once("menu_page" + number, "menu: page " + number + " is not ported yet");
  if (pages.phase != kPagePhaseEnter) return;
  pages.top = static_cast<std::int16_t>(pages.top - 1);
  if (pages.top < 0) {
    quit_pages(pages);
    return;
  }
  reenter_top(pages);
}

void builtin_save_page(MenuPages& pages) {
  if (pages.phase == kPagePhaseEnter) {
    pages.note_page();
    pages.push(registry().save_builder());
    return;
  }
  if (pages.phase != kPagePhaseLeave && pages.phase != kPagePhaseNext) return;
  if (pages.top <= 1) {
    quit_pages(pages);
    return;
  }
  pages.top = static_cast<std::int16_t>(pages.top - 2);
  reenter_top(pages);
}

}  // namespace

int menu_pages_step(MenuPages& pages) {
  const MenuRuntime* runtime = ctx().runtime;
  const MenuTask* focus = (runtime != nullptr && runtime->window_list) ? runtime->window_list->focus() : nullptr;
  if (focus != nullptr) {
    // A dialog or another page's widget holds the focus, or the page is still open: nothing to do.
    if (pages.root == nullptr || focus != static_cast<const MenuTask*>(pages.root)) return 0;
    if (pages.root->close_kind == kCloseOpen) return 0;
    pages.phase = pages.root->close_kind;
    pages.argument = pages.root->result;
    pages.root = nullptr;
  } else if (pages.loading != 0) {
    if (!bgload_idle_for(&pages.client)) return 0;
    take_page_files(pages);
  }

  const int page = pages.page;
  if (page == kMenuPageQuit) return 1;
  if (MenuPageHandler handler = menu_page_handler(page); handler != nullptr && page < kMenuPageQuit) {
    handler(pages);
    return 0;
  }
  if (page == 0) {
    menu_pages_begin(pages);
    return 0;
  }
  if (page == kMenuPageSave && registry().save_builder != nullptr) {
    builtin_save_page(pages);
    return 0;
  }
  report_not_ported(pages);
  return 0;
}

// ---- Owners ----

MenuSessionScope::MenuSessionScope(MenuSession& session) : session_(session) { menu_session_open(session_); }
MenuSessionScope::~MenuSessionScope() { menu_session_close(session_); }

MenuRuntimeScope::MenuRuntimeScope(MenuRuntime& runtime, title::MemcardManager* cards) : runtime_(runtime) {
  menu_runtime_start(runtime_, cards);
}
MenuRuntimeScope::~MenuRuntimeScope() { menu_runtime_stop(runtime_); }

MenuPageRegistration::MenuPageRegistration(std::initializer_list<std::pair<int, MenuPageHandler>> pages,
                                           MenuFrameHook hook) {
  for (const auto& [index, handler] : pages) register_menu_page(index, handler);
  set_menu_frame_hook(hook);
}
MenuPageRegistration::~MenuPageRegistration() { menu_pages_unregister_all(); }

MenuScreenSave::MenuScreenSave(std::span<const psyq::VramRect> rects) : rects_(rects.begin(), rects.end()) {
  saved_.reserve(rects_.size());
  for (const psyq::VramRect& r : rects_) saved_.push_back(save_rect(r));
  psyq::FrameBuffers& fb = psyq::frame_buffers();
  for (std::size_t b = 0; b < 2; ++b) {
    draw_env_[b] = fb.draw_env[b];
    display_env_[b] = fb.display_env[b];
    area_y_[b] = fb.area_y[b];
  }
}

MenuScreenSave::~MenuScreenSave() { restore(); }

void MenuScreenSave::restore() {
  if (restored_) return;
  restored_ = true;
  psyq::gpu_reset(1);
  // The menu's buffers again (this fills both areas black), then their environments exactly as they were; the
  // saved rectangles last, so one that overlaps a buffer area keeps its pixels.
  menu_set_frame_buffers();
  psyq::FrameBuffers& fb = psyq::frame_buffers();
  for (std::size_t b = 0; b < 2; ++b) {
    fb.draw_env[b] = draw_env_[b];
    fb.display_env[b] = display_env_[b];
    fb.area_y[b] = area_y_[b];
  }
  for (std::size_t i = 0; i < rects_.size(); ++i) restore_rect(rects_[i], saved_[i]);
  psyq::gpu_sync(0);
}

}  // namespace kv::game::menu
