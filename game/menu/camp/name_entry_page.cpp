// Camp menu page 14, the name-entry page: the name cells' operations, the keyboard's moves, one frame's input
// step, and the page that runs the name-entry screen as a frame loop of its own.
#include "game/menu/camp/name_entry_page.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "disc/slz.h"
#include "game/field/core/field_context.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_builder.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

constexpr std::uint16_t kPadStart = 0x0800;
constexpr std::uint16_t kPadSelect = 0x0100;
constexpr std::string_view kDefaultName1 = "Taven";
constexpr std::string_view kDefaultName2 = "Mirra";

// Commands of the command row (language_keyboard_page).
constexpr int kCommandPage0 = 1;
constexpr int kCommandPage1 = 2;
constexpr int kCommandEnd = 3;
constexpr int kCommandDelete = 4;
constexpr int kCommandCancel = 5;

bool is_mark(std::uint8_t b) { return b == kNameVoiced || b == kNameHalfVoiced; }

// Copies at most 19 bytes of a zero-terminated text into a 20-byte name field, zero-filled behind it.
void write_name(std::span<std::uint8_t> field, std::span<const std::uint8_t> text) {
  std::fill(field.begin(), field.end(), 0);
  if (field.empty()) return;
  for (std::size_t i = 0; i + 1 < field.size() && i < text.size() && text[i] != 0; ++i) field[i] = text[i];
}

bool name_equals(std::span<const std::uint8_t> name, std::string_view expected) {
  std::size_t length = 0;
  while (length < name.size() && name[length] != 0) ++length;
  return length == expected.size() && std::equal(expected.begin(), expected.end(), name.begin());
}

}  // namespace

// ---- Name cells ----

void NameBox::parse_name() {
  for (auto& cell : cells) cell.fill(0);
  count = 0;
  bool kana = false;
  for (std::size_t i = 0; i < old_name.size() && old_name[i] != 0 && count < kNameCells; ++i) {
    const std::uint8_t c = old_name[i];
    // A voicing mark that belongs to no character is left out.
    if (is_mark(c)) continue;
    if (c == kNameKanaToggle) {
      kana = !kana;
      continue;
    }
    const std::uint8_t next = i + 1 < old_name.size() ? old_name[i + 1] : 0;
    auto& cell = cells[static_cast<std::size_t>(count)];
    std::size_t at = 0;
    const bool kana_char = kana && c >= kNameKanaFirst && c <= kNameKanaLast;
    // Each kana cell is wrapped in '@' so that it stands alone.
    if (kana_char) cell[at++] = kNameKanaToggle;
    cell[at++] = c;
    if (is_mark(next)) {
      cell[at++] = next;
      ++i;
    }
    if (kana_char) cell[at++] = kNameKanaToggle;
    ++count;
  }
  pulse = -255;
}

int NameBox::commit(std::span<std::uint8_t> destination) {
  // The cells joined, each byte with its cell, then every pair of '@' standing together left out.
  std::vector<std::pair<std::uint8_t, int>> joined_bytes;
  for (int k = 0; k < kNameCells; ++k) {
    for (const std::uint8_t b : cells[static_cast<std::size_t>(k)]) {
      if (b == 0) break;
      joined_bytes.emplace_back(b, k);
    }
  }
  std::vector<std::pair<std::uint8_t, int>> out;
  for (std::size_t i = 0; i < joined_bytes.size(); ++i) {
    if (joined_bytes[i].first == kNameKanaToggle && i + 1 < joined_bytes.size() &&
        joined_bytes[i + 1].first == kNameKanaToggle) {
      ++i;
      continue;
    }
    out.push_back(joined_bytes[i]);
  }
  // A name longer than the field holds is cut after the last whole cell that fits with the terminator, so no
  // key text is split.
  const std::size_t limit = destination.empty() ? 0 : destination.size() - 1;
  std::size_t length = out.size();
  if (length > limit) {
    length = limit;
    while (length > 0 && out[length].second == out[length - 1].second) --length;
  }
  std::fill(destination.begin(), destination.end(), 0);
  for (std::size_t i = 0; i < length; ++i) destination[i] = out[i].first;
  if (length == 0) return 0;

  const fld::BlockView header = fld::game_header();
  if (member == 0) header.set_u8(kHeaderRenamed1, name_equals(destination, kDefaultName1) ? 0 : 1);
  if (member == 1) header.set_u8(kHeaderRenamed2, name_equals(destination, kDefaultName2) ? 0 : 1);
  return 1;
}

void NameBox::insert_key(int r, int c) {
  if (count > kNameCells - 1) return;
  const int page = keyboard != nullptr ? keyboard->page : 0;
  const auto key = name_key_text(tables, page, r, c);
  auto& cell = cells[static_cast<std::size_t>(count)];
  std::copy(key.begin(), key.end(), cell.begin());
  ++count;
  if (count == kNameCells && keyboard != nullptr) keyboard->slide_to_end();
  play_menu_sound(kNameSoundKey);
}

void NameBox::delete_last() {
  if (count <= 0) return;
  --count;
  cells[static_cast<std::size_t>(count)].fill(0);
  play_menu_sound(kNameSoundDelete);
}

// ---- Keyboard moves ----

void Keyboard::move_cursor(int dx, int dy) {
  const int n = std::max(tables.layout.button_count, 1);
  const int r_max = rows();
  const bool full = box != nullptr && box->count >= kNameCells;
  const auto column_above = [this](int c) { return tables.columns[static_cast<std::size_t>(std::clamp(c, 0, 9))]; };
  // The first column whose command column is `command`, or `fallback` when none is.
  const auto first_below = [this](int command, int fallback) {
    for (int i = 0; i < kNameKeyColumns; ++i) {
      if (tables.columns[static_cast<std::size_t>(i)] == command) return i;
    }
    return fallback;
  };

  int r = row;
  int c = column;
  if (dx < 0) {
    if (r >= 1) {
      if (c > 0) {
        c -= 1;
      } else if (r >= 2) {
        r -= 1;
        c = kNameKeyColumns - 1;
      } else {
        r = 0;
        c = column_above(kNameKeyColumns - 1);
      }
    } else {
      c = c > 0 ? c - 1 : n - 1;
    }
  } else if (dx > 0) {
    if (r >= 1) {
      if (c < kNameKeyColumns - 1) {
        c += 1;
      } else if (r < r_max) {
        r = full ? 0 : r + 1;
        c = 0;
      } else {
        c = 0;
      }
    } else if (c < n - 1) {
      c += 1;
    } else if (r_max > 0 && !full) {
      r = 1;
      c = first_below(0, 0);
    } else {
      c = 0;
    }
  } else if (dy < 0) {
    if (r == 1) {
      c = column_above(c);
      r = 0;
    } else if (r >= 2) {
      r -= 1;
    }
  } else if (dy > 0) {
    if (r == 0) {
      // Without character rows there is no row to go down to.
      if (!full && r_max > 0) {
        c = first_below(c, c);
        r = 1;
      }
    } else if (full) {
      r = 0;
    } else {
      r = std::min(r + 1, r_max);
    }
  }
  const bool moved = r != row || c != column;
  target_row = r;
  target_column = c;
  slide = 3;
  if (moved) play_menu_sound(kNameSoundMove);
}

// ---- Input ----

int name_entry_input(Keyboard& keyboard, NameBox& box, std::span<std::uint8_t> name, const NameEntryInput& input) {
  const std::uint16_t pressed = input.pressed;
  const std::uint16_t repeat = input.repeat;
  const auto& h = input.buttons;
  const auto commit = [&] {
    const int done = box.commit(name);
    play_menu_sound(done != 0 ? kNameSoundCommit : kNameSoundRefused);
    return done;
  };

  if ((pressed & kPadStart) != 0) return commit();
  if ((pressed & h[kButtonConfirm]) != 0) {
    if (keyboard.row != 0) {
      box.insert_key(keyboard.row, keyboard.column);
      return 0;
    }
    switch (name_entry_command(keyboard.tables, keyboard.column)) {
      case kCommandPage0:
      case kCommandPage1:
        keyboard.page = keyboard.column;
        play_menu_sound(kNameSoundKey);
        return 0;
      case kCommandEnd:
        return commit();
      case kCommandDelete:
        box.delete_last();
        return 0;
      case kCommandCancel:
        write_name(name, box.old_name);
        play_menu_sound(kNameSoundDelete);
        return 1;
      default:
        return 0;
    }
  }

  if ((pressed & h[kButtonCancel]) != 0) box.delete_last();
  if (keyboard.tables.layout.two_pages != 0) {
    if ((repeat & (h[kButtonPageDown] | h[kButtonPageNext])) != 0) {
      keyboard.page = 1 - keyboard.page;
      play_menu_sound(kNameSoundMove);
    }
    if ((repeat & (h[kButtonPageUp] | h[kButtonPagePrev])) != 0) {
      keyboard.page = keyboard.page - 1 < 0 ? 1 : keyboard.page - 1;
      play_menu_sound(kNameSoundMove);
    }
  }
  if ((pressed & kPadSelect) != 0) {
    play_menu_sound(kNameSoundKey);
    box.parse_name();
    if (box.count == kNameCells) keyboard.slide_to_end();
  }
  if (keyboard.slide == 0) {
    if ((repeat & kPadLeft) != 0) {
      keyboard.move_cursor(-1, 0);
    } else if ((repeat & kPadRight) != 0) {
      keyboard.move_cursor(1, 0);
    } else if ((repeat & kPadUp) != 0) {
      keyboard.move_cursor(0, -1);
    } else if ((repeat & kPadDown) != 0) {
      keyboard.move_cursor(0, 1);
    }
  }
  return 0;
}

// ---- The screen's owners ----

namespace {

// Video memory the screen overwrites, saved and put back; the European keyboard also covers (384, 0).
constexpr std::array<psyq::VramRect, 5> kSavedRects = {{
    {320, 0, 64, 256},
    {320, 256, 232, 240},
    {256, 480, 256, 2},
    {0, 456, 320, 24},
    {384, 0, 64, 64},
}};

// Pad set-up of the screen: port 0 only, 12 vblanks before a held button repeats.
constexpr std::uint8_t kScreenPadPorts = 1;
constexpr std::uint8_t kScreenRepeatDelay = 12;
// The page data's SLZ blocks and what they hold.
constexpr std::uint32_t kBlockLabels = 0;
constexpr std::uint32_t kBlockFont = 1;
constexpr std::uint32_t kBlockColours = 2;
constexpr std::uint32_t kBlockImage = 3;
constexpr std::size_t kColourBlockMin = 532;  // 256 colours from byte 20
constexpr std::size_t kColourBlockAt = 20;

// Saves the video memory, the frame buffers' environments (MenuScreenSave) and the pad set-up the screen
// changes; restore() (or the destructor, also while a QuitRequested unwinds) puts the menu's drawing and
// everything saved back once.
class EntryScreen {
 public:
  explicit EntryScreen(bool european)
      : saved_(std::span<const psyq::VramRect>(kSavedRects)
                   .first(european ? kSavedRects.size() : kSavedRects.size() - 1)) {
    const PadState& pads = pad_state();
    ports_ = pads.port_mask;
    repeat_ = pads.repeat_delay;
    psyq::gpu_sync(0);
  }
  ~EntryScreen() { restore(); }
  EntryScreen(const EntryScreen&) = delete;
  EntryScreen& operator=(const EntryScreen&) = delete;

  void restore() {
    if (restored_) return;
    restored_ = true;
    saved_.restore();
    pad_set_ports(ports_);
    pad_set_repeat_delay(repeat_);
  }

 private:
  MenuScreenSave saved_;
  std::uint8_t ports_ = 0;
  std::uint8_t repeat_ = 0;
  bool restored_ = false;
};

// Fills the unit-level text buffers from the page data for one run of the screen and empties them (keeping
// their memory) when it ends.
class TextBuffers {
 public:
  explicit TextBuffers(std::span<const std::uint8_t> page_data) {
    NameEntryText& t = name_entry_text();
    t.labels = disc::slz_load_entry(page_data, 0, kBlockLabels).value_or(std::vector<std::uint8_t>{});
    t.font = disc::slz_load_entry(page_data, 0, kBlockFont).value_or(std::vector<std::uint8_t>{});
    t.bitmap.assign(kTextBitmapBytes, 0);
    t.pen_x = 0;
    t.band = 0;
    t.frame = 0;
  }
  ~TextBuffers() {
    NameEntryText& t = name_entry_text();
    t.labels.clear();
    t.font.clear();
    t.bitmap.clear();
  }
  TextBuffers(const TextBuffers&) = delete;
  TextBuffers& operator=(const TextBuffers&) = delete;
};

// The page data: record 0 of the page graphics through the chain of SLZ blocks that begins there.
std::span<const std::uint8_t> page_data() {
  const std::span<const std::uint8_t> record = menu_table_record(0);
  std::uint64_t at = 0;
  std::uint64_t end = 0;
  // A chain longer than the record can hold is broken; its walk stops at the record's end.
  for (std::size_t blocks = 0; blocks < record.size() / disc::kSlzHeaderBytes + 1; ++blocks) {
    const auto header = disc::slz_block_header(record, at);
    if (!header) break;
    end = std::min<std::uint64_t>(record.size(), at + disc::kSlzHeaderBytes + header->packed_size);
    if (header->next_offset == 0) break;
    at += header->next_offset;
  }
  return record.first(static_cast<std::size_t>(end));
}

// Uploads the page data's colours, image and the portrait (step 8 of the screen's start).
void upload_screen_images(std::span<const std::uint8_t> data, std::span<const std::uint8_t> portrait) {
  psyq::GpuState& gpu = psyq::gpu_state();
  if (auto colours = disc::slz_load_entry(data, 0, kBlockColours); colours && colours->size() >= kColourBlockMin) {
    std::array<std::uint16_t, 256> row{};
    for (std::size_t i = 0; i < row.size(); ++i) {
      row[i] = runtime::load_u16le(*colours, kColourBlockAt + 2 * i).value_or(0);
    }
    upload_clut(gpu, row.data(), 0, kTextClutRow);
  }
  load_image_entry(gpu, data, kBlockImage, 320, 0, 480);
  psyq::gpu_sync(0);
  if (!portrait.empty()) load_image_entry(gpu, portrait, 0, 320, 256, kTextClutRow);
}

std::uint16_t header_button(int word) { return fld::game_header().u16(static_cast<std::size_t>(word) * 2); }

// The member's 20-byte name field in the current stats record (empty without one).
std::span<std::uint8_t> name_field() { return fld::current_stats().sub(kNameFieldOffset, kNameFieldBytes).bytes; }

// Step 15: the member's name into the field state's name table entry of character c.
void copy_to_name_table(int c) {
  if (c < 1 || c > fld::kCharacterCount) return;
  auto* state = menu_runtime_blocks().find_as<FieldStateBlockBytes>(kHandoffFieldState);
  if (state == nullptr) return;
  const std::span<std::uint8_t> name = name_field();
  if (name.size() != kNameFieldBytes) return;
  const std::size_t at = fld::kLeaderRecordOffset + fld::leader::kNameSlots +
                         static_cast<std::size_t>(c - 1) * fld::leader::kNameSlotBytes;
  std::copy(name.begin(), name.end(), state->bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

// ---- RenamePage ----

RenamePage::RenamePage() { flags |= kWidgetInputOff; }

RenamePage::~RenamePage() { bgload_cancel_client(&client); }

void RenamePage::tick() {
  Panel::tick();
  switch (state) {
    case kNameStateLoading:
      if (load != 0 && bgload_done(load)) state = kNameStateEntry;
      break;
    case kNameStateEntry:
      run_entry();
      state = kNameStateDone;
      break;
    default:
      break;
  }
}

void RenamePage::run_entry() {
  // 1. The portrait bytes, taken out of the load.
  std::vector<std::uint8_t> portrait;
  if (BgLoadEntry* entry = load != 0 ? bgload_entry(load) : nullptr) {
    if ((entry->flags & kBgLoadOwnsBuffer) != 0) {
      portrait = std::move(entry->buffer);
    } else if (!entry->target.empty()) {
      const std::size_t bytes = std::min<std::size_t>(
          static_cast<std::size_t>(std::max(entry->sectors, 0)) * kBgLoadSectorBytes, entry->target.size());
      portrait.assign(entry->target.begin(), entry->target.begin() + static_cast<std::ptrdiff_t>(bytes));
    }
    entry->flags = static_cast<std::uint16_t>(entry->flags & ~kBgLoadOwnsBuffer);
    entry->target = {};
    bgload_cancel(load);
  }
  load = 0;

  // 2. The menu frame ends here; the screen runs its own frames.
  MenuRuntime* runtime = menu_context().runtime;
  if (runtime != nullptr) menu_frame_end(*runtime);
  const int c = fld::current_character_id();
  const int k = c - 1;
  const NameEntryTables tables = load_name_entry_tables();
  const std::span<const std::uint8_t> data = page_data();
  {
    // 4 to 6. Video memory and buffers saved; the screen's pads and buffers.
    EntryScreen screen(disc::language_is_european(tables.language));
    pad_set_ports(kScreenPadPorts);
    pad_set_repeat_delay(kScreenRepeatDelay);
    psyq::set_buffer0_envs(0, 0, kScreenW, kScreenH, 0, 0, 0, 0);
    psyq::set_buffer1_envs(0, kScreenH, kScreenW, kScreenH, 0, 0, 0, 0);
    for (int b = 0; b < 2; ++b) {
      psyq::DrawEnv* env = psyq::buffer_draw_env(b);
      env->clear_bg = 1;
      env->bg_r = env->bg_g = env->bg_b = 0;
      psyq::buffer_display_env(b)->interlace = 0;
    }
    {
      // 7 to 9. The background's draw record, the text buffers and the images.
      BackgroundWindow background;
      TextBuffers text(data);
      upload_screen_images(data, portrait);
      {
        // 10. The windows.
        Keyboard keyboard(tables);
        NameBox box(k, name_field(), tables);
        keyboard.box = &box;
        box.keyboard = &keyboard;

        // 11. The cycling colours; the latched buttons cleared.
        NameEntryText& t = name_entry_text();
        const psyq::GpuRect cycle{kCycleColoursX, kCycleColoursY, kCycleColours, 1};
        psyq::download_vram_rect(&cycle, t.cycle.data());
        pad_clear_latched(0);

        // 12. The portrait's width.
        int portrait_width = 0;
        if (k >= 0 && k < kNamePortraits) {
          const auto widths =
              menu_file_span(kNameEntryProgramFile, kNamePortraitWidths + static_cast<std::uint32_t>(k));
          if (!widths.empty()) portrait_width = widths[0];
        }
        int done = 0;
        int level = kNameFadeStart;
        int display_count = 2;
        NameEntryInput input;
        for (int b = 0; b < 8; ++b) input.buttons[static_cast<std::size_t>(b)] = header_button(b);

        for (;;) {
          // a. Flip, clear the three tables, pen to (0, 0).
          psyq::frame_flip();
          background.begin_frame();
          keyboard.begin_frame();
          box.begin_frame();
          name_text_frame_start();

          // b. The fade: a subtractive grey over everything, in the keyboard's table (drawn last).
          int next = std::max(level - kNameFadeStep, 0);
          if (level != 0) {
            const auto grey = static_cast<std::uint32_t>(std::min(level + 8, 255));
            const std::uint32_t rect[3] = {0x62000000u | grey * 0x010101u, 0, kScreenH << 16 | kScreenW};
            keyboard.emit(rect);
            keyboard.emit_mode(1, 64);
            if (done != 0) next = level + kNameFadeStep;
            // The screen ends when the fade-out would pass 255: this frame is not drawn.
            if (done != 0 && next > 255) break;
          } else if (done != 0) {
            next = kNameFadeStep;
          }

          // c. Input.
          input.pressed = pad_pressed_latched(0);
          input.repeat = pad_pressed_repeat(0);
          pad_clear_latched(0);
          if (done == 0) done = name_entry_input(keyboard, box, name_field(), input);

          // d. The cursor row within the page's rows.
          keyboard.row = std::min(keyboard.row, keyboard.rows());

          // e to g. Draw, finish the frame, draw the tables.
          draw_name_background(background, portrait_width, tables);
          keyboard.draw();
          box.draw();
          name_text_frame_end();
          background.draw_table();
          box.draw_table();
          keyboard.draw_table();
          if (display_count == 1) psyq::set_display_enabled(1);
          if (display_count > 0) --display_count;

          // h. The next level.
          level = next;
        }
        // 14. Two vblanks before the windows go, two more before the background's record.
        psyq::wait_vblank(0);
        psyq::wait_vblank(0);
      }
      psyq::wait_vblank(0);
      psyq::wait_vblank(0);
    }
    screen.restore();
  }
  // 15. The name (new or old) into the field state's name table.
  copy_to_name_table(c);
  // 16. The menu's drawing again.
  if (runtime != nullptr) menu_frame_begin(*runtime);
  // 17. The page closes with its fade.
  close_cancel();
}

// ---- Page handler ----

void name_entry_page_handler(MenuPages& pages) {
  switch (pages.phase) {
    case kPagePhaseEnter: {
      pages.note_page();
      auto* page = new RenamePage;
      set_menu_offset_table(menu_context().page_graphics);
      const int c = fld::current_character_id();
      page->load = static_cast<std::int16_t>(bgload_queue(&page->client, kNamePortraitEntryBase + c, 0, {}, 0, 0));
      page->state = kNameStateLoading;
      pages.push(page);
      break;
    }
    case kPagePhaseLeave:
    case kPagePhaseNext:
      pages.back();
      break;
    default:
      break;
  }
}

}  // namespace kv::game::menu
