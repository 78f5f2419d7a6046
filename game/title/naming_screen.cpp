// The naming screen: the keyboard window (tabs, character pages, the gliding cursor), the name box (typed name,
// glowing cursor cell, underscores, family name) and the screen's frame loop.
//
// Index: Keyboard data · Name box · Keyboard · Screen
#include "game/title/naming_screen.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disc/glyphs.h"
#include "game/title/new_game.h"
#include "game/title/new_game_windows.h"
#include "game/title/title_program.h"
#include "game/title/title_text.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"

// ---- Keyboard data ----

namespace kv::game::title {
namespace {

// Tables of the title program's image (North American console addresses).
constexpr std::uint32_t kPageRowsAddress = 0x8004E458u;    // i32 character rows of page 0 and page 1
constexpr std::uint32_t kPage0TableAddress = 0x8004E460u;  // rows of 10 six-byte strings
constexpr std::uint32_t kPage1TableAddress = 0x8004E58Cu;
constexpr std::uint32_t kUpTableAddress = 0x8004EAF0u;  // i32 per column: the tab reached moving up from row 1
constexpr std::uint32_t kLettersAddress = 0x8004D35Cu;  // eight 4-byte one-character strings

constexpr int kColumns = 10;
constexpr std::size_t kKeyBytes = 6;
constexpr std::size_t kRowBytes = kColumns * kKeyBytes;
constexpr std::size_t kLetterBytes = 4;
constexpr int kLetterCount = 8;
// Page row counts come from the image; a damaged count is kept to what a keyboard can show.
constexpr int kMaxPageRows = 16;

// The letters of each hero's default name, by entry of the letter table.
constexpr std::array<int, 6> kHero1Letters{0, 1, 2, 3, 4, 5};
constexpr std::array<int, 4> kHero2Letters{6, 5, 7, 2};

// The kinds of the keyboard's tabs (language_keyboard_page).
constexpr int kTabPage0 = 1;
constexpr int kTabPage1 = 2;
constexpr int kTabAccept = 3;
constexpr int kTabDelete = 4;
constexpr int kTabBack = 5;

// The text mode toggle of the console's 8-bit text; two in a row change nothing.
constexpr char kNameModeToggle = 0x40;

const disc::KeyboardLayout& layout() { return disc::language_keyboard_layout(disc::release_language()); }

int tab_kind(int tab) { return disc::language_keyboard_page(disc::release_language(), tab); }

// The up table's entry for a column; 0 when the table cannot be read.
int up_tab(int column) {
  const std::span<const std::uint8_t> table = title_table(kUpTableAddress, 4 * kColumns);
  if (table.empty() || column < 0 || column >= kColumns) return 0;
  return runtime::load_s32le(table, 4 * static_cast<std::size_t>(column)).value_or(0);
}

// The six bytes of the key at character row `row` (0 = the first) and `column` of a page; empty when missing.
std::span<const std::uint8_t> key_bytes(int page, int row, int column) {
  if (row < 0 || column < 0 || column >= kColumns) return {};
  // Keyboards with one page show page 0's table on either page.
  const std::uint32_t base = (page == 1 && layout().two_pages == 1) ? kPage1TableAddress : kPage0TableAddress;
  const std::uint32_t address =
      base + static_cast<std::uint32_t>(static_cast<std::size_t>(row) * kRowBytes + column * kKeyBytes);
  return title_table(address, kKeyBytes);
}

// A key's string: its bytes up to the first zero (at most five, the sixth being the terminator).
std::string key_string(int page, int row, int column) {
  const std::span<const std::uint8_t> key = key_bytes(page, row, column);
  std::string text;
  for (std::size_t i = 0; i + 1 < key.size() && key[i] != 0; ++i) text.push_back(static_cast<char>(key[i]));
  return text;
}

// Font codes of console text.
std::vector<std::uint8_t> codes_of(std::string_view text) { return encode_title_string(text); }

// Sound effects of the naming screen go through the title's driver like the other New Game screens'.
void sfx(std::uint32_t id) { play_title_sfx(id); }

}  // namespace

std::string drop_mode_pairs(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == kNameModeToggle && i + 1 < name.size() && name[i + 1] == kNameModeToggle) {
      ++i;  // the pair toggles the mode twice: it means nothing
      continue;
    }
    out.push_back(name[i]);
  }
  return out;
}

std::vector<std::array<char, 2>> hero_default_letters(int hero) {
  const std::span<const std::uint8_t> letters = title_table(kLettersAddress, kLetterBytes * kLetterCount);
  std::vector<std::array<char, 2>> out;
  if (letters.empty() || (hero != 0 && hero != 1)) return out;
  const std::span<const int> entries =
      hero == 0 ? std::span<const int>(kHero1Letters) : std::span<const int>(kHero2Letters);
  for (int entry : entries) {
    // Two bytes of each 4-byte entry are taken: one character and its terminator.
    const std::size_t at = kLetterBytes * static_cast<std::size_t>(entry);
    out.push_back({static_cast<char>(letters[at]), static_cast<char>(letters[at + 1])});
  }
  return out;
}

std::string hero_default_name(int hero) {
  std::string name;
  for (const auto& letter : hero_default_letters(hero)) {
    for (char c : letter) {
      if (c == 0) break;
      name.push_back(c);
    }
  }
  return name;
}

}  // namespace kv::game::title

// ---- Name box ----

namespace kv::game {
namespace {

constexpr int kNameBoxPoolUnits = 128;
constexpr int kKeyboardPoolUnits = 512;

constexpr std::uint32_t kRawColour = 0x808080u;
constexpr int kTpagePicturesAdditive = 37;  // the pictures' page at VRAM (320, 0), additive blending

// The name box's pictures.
constexpr int kCellSpacing = 10;           // free cells follow every 10 pixels
constexpr int kBoxCells = kNameMaxLength;  // cells 0-7: cell 7 is where the family name starts
constexpr int kFamilyNameText = 100;       // title text id of hero 0's family name; hero 1's is the next
constexpr int kBlinkStep = 2;
constexpr int kBlinkStart = -255;

void raw_sprite(Window& window, int x, int y, int w, int h, int u, int v, std::uint16_t clut) {
  window.emit(std::array<std::uint32_t, 4>{gpu_command(title::kCmdSpriteRaw, kRawColour), gpu_xy(x, y),
                                           gpu_uv(u, v, clut), gpu_xy(w, h)});
}

// The glow colour of a corner at blink value t (-255..255): a cyan tone whose brightness is |t|.
std::uint32_t glow_colour(int t) {
  const int o = std::abs(t);
  const auto r = static_cast<std::uint32_t>((o * 64) >> 8);
  const auto g = static_cast<std::uint32_t>((o * 144) >> 8);
  const auto b = static_cast<std::uint32_t>((o * 160) >> 8);
  return r | (g << 8) | (b << 16);
}

}  // namespace

NameBoxWindow::NameBoxWindow(int hero) : Window(kNameBoxPoolUnits) {
  value = hero;
  set_default_name();
}

void NameBoxWindow::set_default_name() {
  for (auto& slot : slots) slot.fill(0);
  // One letter per slot; an unreadable letter table leaves the box empty rather than holding empty slots
  // that would count as characters.
  length = 0;
  for (const auto& letter : title::hero_default_letters(value)) {
    auto& slot = slots[static_cast<std::size_t>(length++)];
    slot[0] = letter[0];
    slot[1] = letter[1];
  }
  blink = kBlinkStart;
}

bool NameBoxWindow::add_char(std::string_view character) {
  if (length >= kNameMaxLength) return true;
  auto& slot = slots[static_cast<std::size_t>(length)];
  slot.fill(0);
  // A slot holds one console character of up to five bytes and its terminator.
  const std::size_t n = std::min(character.size(), slot.size() - 1);
  for (std::size_t i = 0; i < n && character[i] != 0; ++i) slot[i] = character[i];
  ++length;
  return length == kNameMaxLength;
}

void NameBoxWindow::delete_char() {
  if (length == 0) return;
  --length;
  slots[static_cast<std::size_t>(length)].fill(0);
  title::play_title_sfx(title::kSfxBack);
}

std::string NameBoxWindow::joined() const {
  std::string name;
  for (const auto& slot : slots) {
    for (char c : slot) {
      if (c == 0) break;
      name.push_back(c);
    }
  }
  return name;
}

bool NameBoxWindow::take_name(std::span<std::uint8_t> out) {
  const std::string name = title::drop_mode_pairs(joined());
  if (!out.empty()) {
    const std::size_t n = std::min(name.size(), out.size() - 1);
    std::memcpy(out.data(), name.data(), n);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::uint8_t{0});
  }
  if (name.empty()) return false;
  // The flag says the player renamed the hero: compare with the default the disc's letters give, so that
  // accepting the unchanged default never counts as a change whatever the release names its heroes.
  const std::string default_name = title::drop_mode_pairs(title::hero_default_name(value));
  if (GameHeaderBlock* header = title::title_context().header; header != nullptr && name != default_name) {
    if (value == 0) header->bytes[title::kHeaderHero1NameChanged] = 1;
    if (value == 1) header->bytes[title::kHeaderHero2NameChanged] = 1;
  }
  return true;
}

void NameBoxWindow::update() {
  const std::vector<std::uint8_t> codes = title::codes_of(joined());
  std::vector<std::int32_t> offsets(codes.size() + 1, 0);
  const int glyphs = title::title_glyph_offsets(codes, offsets);
  auto cell = [&](int k) {
    if (k <= glyphs) return offsets[static_cast<std::size_t>(k)];
    return offsets[static_cast<std::size_t>(glyphs)] + kCellSpacing * (k - glyphs);
  };

  const int k = length;
  if (k <= kNameMaxLength - 1) {
    raw_sprite(*this, x + (cell(k) + cell(k + 1)) / 2 - 4, y + 19, 24, 13, 32, 224, 0x7880);
    blink += kBlinkStep;
    if (blink > 255) blink -= 510;
    std::array<std::uint32_t, 4> colours{};
    for (int i = 0; i < 4; ++i) {
      int t = blink + 128 * i;
      if (t > 255) t -= 512;
      colours[static_cast<std::size_t>(i)] = glow_colour(t);
    }
    const int left = x + 8 + cell(k);
    const int right = x + 8 + cell(k + 1);
    push_shaded_quad(colours, {left, right, left, right}, {y + 8, y + 8, y + 20, y + 20});
    push_mode(0, 1, kTpagePicturesAdditive);
  }

  push_screen_area();
  bool underscores = false;
  for (int c = glyphs; c < kBoxCells; ++c) {
    raw_sprite(*this, x + 8 + cell(c), y + 17, 10, 3, 16, 224, 0x7802);
    underscores = true;
  }
  if (underscores) push_mode(0, 0, title::kTpagePictures);
  draw_text(0, 0, codes, 0);
  draw_message(cell(kBoxCells), 0, kFamilyNameText + value, 0);
  push_clip();
}

// ---- Keyboard ----

NameKeyboardWindow::NameKeyboardWindow() : Window(kKeyboardPoolUnits) {
  runtime::runtime_instance().trace("0x800478e8");
  value = 0;
  row = 0;
  target_row = 0;
  glide = 0;
  column = title::layout().start_column;
  target_column = column;
}

int NameKeyboardWindow::page_rows(int page) {
  const std::span<const std::uint8_t> rows = title::title_table(title::kPageRowsAddress, 8);
  if (rows.empty() || page < 0 || page > 1) return 0;
  const std::int32_t n = runtime::load_s32le(rows, 4 * static_cast<std::size_t>(page)).value_or(0);
  return std::clamp(n, 0, title::kMaxPageRows);
}

void NameKeyboardWindow::move_cursor(const NameBoxWindow& box, int dx, int dy) {
  if (glide != 0) return;
  const int rows = page_rows(value);
  const int last_tab = title::layout().button_count - 1;
  const bool full = box.length >= kNameMaxLength;
  int c = column;
  int r = row;
  // Down from tab `tab` lands on the first column whose up entry is that tab (else the same column).
  auto column_below = [&](int tab, int fallback) {
    for (int k = 0; k < title::kColumns; ++k) {
      if (title::up_tab(k) == tab) return k;
    }
    return fallback;
  };
  if (dx < 0) {
    if (row == 0) {
      c = column == 0 ? last_tab : column - 1;
    } else if (column > 0) {
      c = column - 1;
    } else if (row == 1) {
      r = 0;
      c = title::up_tab(title::kColumns - 1);
    } else {
      r = row - 1;
      c = title::kColumns - 1;
    }
  } else if (dx > 0) {
    if (row == 0) {
      if (column < last_tab) {
        c = column + 1;
      } else if (full) {
        c = 0;
      } else {
        r = 1;
        c = column_below(0, 0);
      }
    } else if (column < title::kColumns - 1) {
      c = column + 1;
    } else if (full && row != rows) {
      r = 0;
      c = 0;
    } else {
      c = 0;
      if (row != rows) r = row + 1;
    }
  } else if (dy < 0) {
    if (row == 1) {
      r = 0;
      c = title::up_tab(column);
    } else if (row > 1) {
      r = row - 1;
    }
  } else if (dy > 0) {
    if (row == 0) {
      if (!full) {
        r = 1;
        c = column_below(column, column);
      }
    } else if (full) {
      // With a full name Down leaves for the tab row; a column past the last tab lands on the last tab
      // rather than on a tab that does not exist.
      r = 0;
      c = std::min(column, std::max(last_tab, 0));
    } else {
      r = std::min(row + 1, rows);
    }
  }
  target_column = c;
  target_row = r;
  glide = 3;
  if (c != column || r != row) title::sfx(title::kSfxMove);
}

int NameKeyboardWindow::press(NameBoxWindow& box) {
  if (row == 0) {
    switch (title::tab_kind(column)) {
      case title::kTabDelete:
        box.delete_char();
        return 0;
      case title::kTabBack:
        return 2;
      case title::kTabAccept:
        return 1;
      case title::kTabPage0:
      case title::kTabPage1:
        value = column;
        title::sfx(title::kSfxPage);
        return 0;
      default:
        return 0;
    }
  }
  if (box.length >= kNameMaxLength) return 0;
  if (box.add_char(title::key_string(value, row - 1, column))) {
    // The name is full: the cursor travels to the accept tab.
    target_column = title::layout().accept_column;
    target_row = 0;
    glide = 4;
  }
  title::sfx(title::kSfxPage);
  return 0;
}

void NameKeyboardWindow::update() {
  const int spacing = title::layout().button_spacing;
  auto place = [&](int c, int r) {
    const int px = r == 0 ? 12 + c * spacing : 12 + 19 * c + (c >= 5 ? 8 : 0);
    return std::array<int, 2>{px, 14 * r};
  };
  std::array<int, 2> at = place(column, row);
  if (glide != 0) {
    const std::array<int, 2> to = place(target_column, target_row);
    // The cursor is drawn (4 - g) quarters of the way to its target; the last step arrives.
    for (std::size_t i = 0; i < 2; ++i) at[i] += (to[i] - at[i]) * (4 - glide) / 4;
    if (glide-- == 1) {
      column = target_column;
      row = target_row;
    }
  }
  raw_sprite(*this, at[0] + x - 8, at[1] + y + 14, 16, 24, 0, 224, 0x7807);
  push_mode(0, 0, title::kTpagePictures);

  push_screen_area();
  const int rows = page_rows(value);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < title::kColumns; ++j) {
      const bool under = row == i + 1 && column == j;
      draw_text(12 + 19 * j + (j >= 5 ? 8 : 0), 14 + 14 * i, title::codes_of(title::key_string(value, i, j)),
                under ? title::kTextUnderline : 0);
    }
  }
  const int tabs = title::layout().button_count;
  for (int i = 0; i < tabs; ++i) {
    const bool under = row == 0 && column == i;
    draw_message(12 + i * spacing, 0, 110 + i, under ? (title::kTextUnderline | 4) : 4);
  }
  push_clip();
  draw_shade();
}

}  // namespace kv::game

// ---- Screen ----

namespace kv::game::title {
namespace {

// The colour run that the naming screen cycles: ten 16-bit colours at VRAM (135, 480).
constexpr psyq::GpuRect kColourRun{135, 480, 10, 1};
constexpr int kColourRunPeriod = 4;   // frames between rotations
constexpr int kColourRunRotated = 9;  // entries 0-8 rotate; entry 9 stays

// Language table entries of the naming screen: the banner's width and the heading's x.
constexpr std::size_t kLangBannerWidth = 43;
constexpr std::size_t kLangHeadingX = 44;
constexpr int kPortraitClut = 0x7880;

void clamp_cursor(NameKeyboardWindow& keyboard) {
  const int rows = NameKeyboardWindow::page_rows(keyboard.value);
  keyboard.row = std::min(keyboard.row, rows);
  keyboard.target_row = std::min(keyboard.target_row, rows);
}

}  // namespace

void run_naming_screen(NewGameFlow& flow) {
  TitleContext& context = title_context();
  const int hero = context.header != nullptr && context.header->bytes[kHeaderHero] == 1 ? 1 : 0;
  NameKeyboardWindow keyboard;
  keyboard.set_rect(80, 110, 232, 100);
  NameBoxWindow box(hero);
  box.set_rect(160, 48, 172, 24);
  flow.backed_out = false;

  std::array<std::uint16_t, 10> colour_run{};
  psyq::download_vram_rect(&kColourRun, colour_run.data());

  // The hero's prologue music loads while the player types. A request still pending from an earlier visit is
  // dropped first so that coming back here never queues it twice.
  const auto music = static_cast<std::uint16_t>(hero == 0 ? kEntryPrologueMusicHero1 : kEntryPrologueMusicHero2);
  title_queue_remove(music, context.prologue_music.data());
  title_queue_push(music, context.prologue_music, -1);

  const disc::LanguageUiTable& language = disc::language_sprite_table(disc::release_language());
  const bool two_pages = layout().two_pages != 0;
  pad_clear_latched(0);
  ScreenFade fade{240, 32, false};
  int frame = 0;
  bool done = false;
  while (!done) {
    screen_frame_begin({&flow.list, &keyboard.list, &box.list});
    fade.push(box.list, 8);
    done = fade.advance();

    if (++frame % kColourRunPeriod == 0) {
      std::rotate(colour_run.begin(), colour_run.begin() + 1, colour_run.begin() + kColourRunRotated);
    }
    psyq::upload_vram_rect(&kColourRun, colour_run.data());

    const std::uint16_t pressed = pad_pressed_latched(0);
    const std::uint16_t repeat = pad_pressed_repeat(0);
    pad_clear_latched(0);
    if (!fade.leaving) {
      auto accept = [&] {
        if (box.take_name(flow.name)) {
          sfx(kSfxConfirm);
          fade.leaving = true;
        } else {
          sfx(kSfxRefused);
        }
      };
      if ((pressed & pad_button::kStart) != 0) {
        accept();
      } else if ((pressed & pad_button::kCross) != 0) {
        const int result = keyboard.press(box);
        if (result == 1) {
          accept();
        } else if (result == 2) {
          sfx(kSfxBack);
          flow.backed_out = true;
          fade.leaving = true;
        }
      } else {
        if ((pressed & pad_button::kCircle) != 0) box.delete_char();
        if (two_pages && (repeat & (pad_button::kR1 | pad_button::kR2)) != 0) {
          keyboard.value ^= 1;
          sfx(kSfxMove);
          clamp_cursor(keyboard);
        }
        if (two_pages && (repeat & (pad_button::kL1 | pad_button::kL2)) != 0) {
          keyboard.value = keyboard.value == 0 ? 1 : keyboard.value - 1;
          sfx(kSfxMove);
          clamp_cursor(keyboard);
        }
        if ((pressed & pad_button::kSelect) != 0) {
          sfx(kSfxPage);
          box.set_default_name();
        }
        if ((repeat & pad_button::kLeft) != 0) keyboard.move_cursor(box, -1, 0);
        if ((repeat & pad_button::kRight) != 0) keyboard.move_cursor(box, 1, 0);
        if ((repeat & pad_button::kUp) != 0) keyboard.move_cursor(box, 0, -1);
        if ((repeat & pad_button::kDown) != 0) keyboard.move_cursor(box, 0, 1);
      }
    }
    clamp_cursor(keyboard);

    push_sprite(flow.list, kCmdSprite, kGreyPicture, 8, 12, language.fields[kLangBannerWidth], 32, 0, 160, 0x7801);
    draw_list_push_mode(flow.list, 0, 0, 5);
    push_sprite(flow.list, kCmdSpriteSemi, kGreyHeading, language.fields[kLangHeadingX], 28, 168, 16, 0, 208, 0x7806);
    draw_list_push_mode(flow.list, 0, 0, 37);
    push_sprite(flow.list, kCmdSprite, kGreyPicture, 0, 0, kPortraitWidths[static_cast<std::size_t>(hero)],
                kScreenHeight, 0, 0, kPortraitClut);
    draw_list_push_mode(flow.list, 0, 0, ((4 * hero + 5) % 16) | 0x110);
    keyboard.update();
    box.update();
    push_backdrop(flow.list, BackdropKind::kA);
    title_music_step(flow.load_buffer, flow.sequence);
    screen_frame_end(flow, 2, {&flow.list, &keyboard.list, &box.list});
  }
  if (flow.backed_out) title_queue_remove(music, context.prologue_music.data());
}

}  // namespace kv::game::title
