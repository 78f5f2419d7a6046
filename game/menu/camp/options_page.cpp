// Camp menu page 7, the options page: its two screens, the colour dialog and the write-back of the options.
#include "game/menu/camp/options_page.h"

#include <algorithm>
#include <string>

#include "disc/glyphs.h"
#include "disc/slz.h"
#include "game/field/core/field_context.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_builder.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"

namespace kv::game::menu {
namespace {

// Offset-table entries of the page graphics past the strings and the glyphs: the cut point and the picture.
constexpr int kOptionsEntryCut = 2;
constexpr int kOptionsEntryPicture = 3;

// Box flag of the boxes drawn without frame and background (the sample and the colour box).
constexpr std::uint16_t kBoxBare = kBoxTitled;

// Colour modes of the labels and the choices.
constexpr std::uint16_t kModeChoice = 1;

// Cursor groups: the option rows of screen 1, the button rows and the vibration row of screen 2.
constexpr int kGroupOptions = 0;
constexpr int kGroupCombat = 1;
constexpr int kGroupButtons = 2;
constexpr int kGroupVibration = 3;
// The colour row of group 0.
constexpr int kColourRow = 2;

// The button icons: 16 x 16 cells of the window art with the pad-button colour table; the icon cell of each
// single button bit 0 to 7 (the cells hold circle, cross, triangle, square, L1, R1, L2, R2).
constexpr std::array<int, 8> kIconCellOfBit = {6, 7, 4, 5, 2, 0, 1, 3};

// The colour dialog: its box, the colour image (96 x 48 of texture page 5, colour table 0x7813), the text pen.
constexpr int kColourBoxSize = 48;
constexpr std::uint16_t kColourImagePage = 5;
constexpr std::uint16_t kColourImageClut = 0x7813;
constexpr int kColourImageW = 96;
constexpr int kColourImageH = 48;
constexpr int kColourTextX = 69;
constexpr int kColourTextY = 4;
constexpr int kChannelRowStep = 12;

// The bars of the colour box: x 16 to 64 of the box, rows 12 apart from line 4, 8 lines high.
constexpr int kColourBarLeft = 16;
constexpr int kBarWidth = 48;
constexpr int kBarTop = 4;
constexpr int kBarHeight = 8;
constexpr std::array<std::uint32_t, 3> kChannelFull = {0x0000FFu, 0x00FF00u, 0xFF0000u};

std::span<std::uint8_t> header_bytes() {
  std::uint8_t* header = ctx().header;
  if (header == nullptr) return {};
  return {header, GameHeaderBlock::kSize};
}

std::uint8_t header_byte(std::size_t offset) { return runtime::load_u8(header_bytes(), offset).value_or(0); }

// The leader record's message-speed byte, or null without a field state block.
std::uint8_t* message_speed_byte() {
  auto* state = menu_runtime_blocks().find_as<FieldStateBlockBytes>(kHandoffFieldState);
  if (state == nullptr) return nullptr;
  return state->data() + field::kLeaderRecordOffset + kLeaderMessageSpeed;
}

std::int16_t low15(std::int16_t value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value) & 0x7FFF); }

std::int16_t with_mark(std::int16_t value, bool inactive) {
  const auto bits = static_cast<std::uint16_t>(value);
  return static_cast<std::int16_t>(inactive ? (bits | kOptionInactive) : (bits & ~kOptionInactive));
}

QuadTemplate texture_quad(int w, int h, int u, int v, std::uint16_t page, std::uint16_t clut) {
  QuadTemplate q;
  q.colour = kTexturedQuadDefault;
  const auto s16 = [](int x) { return static_cast<std::int16_t>(x); };
  const auto u8 = [](int x) { return static_cast<std::uint8_t>(x & 0xFF); };
  q.v[0] = {0, 0, u8(u), u8(v), clut};
  q.v[1] = {s16(w), 0, u8(u + w), u8(v), page};
  q.v[2] = {0, s16(h), u8(u), u8(v + h), 0};
  q.v[3] = {s16(w), s16(h), u8(u + w), u8(v + h), 0};
  return q;
}

void pen_at(TextBox& box, int x, int y) {
  box.pen_x = static_cast<std::int16_t>(x);
  box.pen_y = static_cast<std::int16_t>(y);
}

// String n of the box's current list at (x, y).
void add_string_at(TextBox& box, int n, int x, int y) {
  pen_at(box, x, y);
  box.add_string(n);
}

// A selection entry bound to `value` over strings 0 to xs.size() - 1 of `list`, string i at (xs[i], y).
void choice_run(TextBox& box, int list, std::int16_t* value, std::initializer_list<int> xs, int y) {
  box.set_text_attr(list);
  box.add_selection_entry(value, box.text_sprites().count, static_cast<int>(xs.size()));
  int n = 0;
  for (const int x : xs) add_string_at(box, n++, x, y);
}

// A console text of the page's menu file (empty when missing).
std::string options_file_text(std::uint32_t address) {
  const std::span<const std::uint8_t> bytes = menu_file_span(kOptionsMenuFile, address);
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < kTextMax && bytes[i] != 0; ++i) {
    text.push_back(static_cast<char>(bytes[i]));
  }
  return text;
}

// Installs the page graphics: offset table, the page picture's uploads, the cut and the string tables.
void install_page_graphics() {
  MenuContext& c = ctx();
  set_menu_offset_table(c.page_graphics);
  // Record 3 is an SLZ block whose second word is its payload length; the block spans that + 16 bytes.
  std::optional<std::vector<std::uint8_t>> picture;
  const std::span<const std::uint8_t> record = menu_table_record(kOptionsEntryPicture);
  if (const auto size = runtime::load_u32le(record, 4)) {
    const std::size_t span = std::min<std::size_t>(record.size(), std::size_t{*size} + 16);
    picture = disc::slz_load_entry(record.first(span), 0, 0);
  }
  // The page graphics are cut before the picture record; the records before the cut stay valid.
  const std::uint32_t cut = menu_offset_value(kOptionsEntryCut);
  if (cut < c.page_graphics.size()) {
    c.page_graphics.resize(cut);
    set_menu_offset_table(c.page_graphics);
  }
  if (picture && picture->size() >= kPictureBytes) {
    vram_upload_queue(psyq::VramRect{320, 0, 64, 64}, picture->data() + kPicturePixels);
    vram_upload_queue(psyq::VramRect{304, 480, 16, 16}, picture->data() + kPicturePalettes);
    vram_upload_queue_move(std::move(*picture));
  }
  set_menu_string_tables(menu_table_record(kEntryGlyphs), menu_table_record(kEntryStrings));
}

}  // namespace

// ---- Plain rules ----

OptionsLayout options_layout(int language) {
  const disc::LanguageUiTable& t = disc::language_sprite_table(language);
  // Fields 4 to 10 of the language's screen table, in the page's order.
  OptionsLayout l;
  l.speed_end_gap = t.field(4);
  l.speed_x = t.field(5);
  l.sound_step = t.field(6);
  l.combat2_step = t.field(7);
  l.icon_x = t.field(8);
  l.icon_step = t.field(9);
  l.vibration_step = t.field(10);
  return l;
}

std::int16_t combat1_shown(int stored) {
  switch (stored) {
    case 1:
      return 2;
    case 0:
      return 1;
    default:
      return 0;
  }
}

std::uint8_t combat1_stored(std::int16_t shown) {
  switch (low15(shown)) {
    case 1:
      return 0;
    case 2:
      return 1;
    default:
      return 2;
  }
}

std::int16_t option_step(std::int16_t value, int d, int count) {
  if (count <= 0) return value;
  const int v = low15(value);
  const int stepped = ((v + d) % count + count) % count;
  return static_cast<std::int16_t>((static_cast<std::uint16_t>(value) & kOptionInactive) | stepped);
}

int button_icon_cell(std::uint16_t word) {
  for (int b = 0; b < 8; ++b) {
    if (word == (1u << b)) return kIconCellOfBit[static_cast<std::size_t>(b)];
  }
  return 0;
}

bool assign_button(std::span<std::uint8_t> header, int row, std::uint32_t pressed) {
  if (header.size() < kHeaderButtonWords * 2u || row < 0 || row >= kHeaderButtonWords) return false;
  if ((pressed & 0xFF) == 0) return false;
  const auto m = static_cast<std::uint16_t>(lowest_button_bit(pressed));
  const auto word_at = [&](int i) { return static_cast<std::size_t>(i) * 2; };
  const std::uint16_t old = runtime::load_u16le(header, word_at(row)).value_or(0);
  runtime::store_u16le(header, word_at(row), 0);
  // The action's old button goes to every action that had the new one.
  for (int i = 0; i < kHeaderButtonWords; ++i) {
    if (runtime::load_u16le(header, word_at(i)).value_or(0) == m) runtime::store_u16le(header, word_at(i), old);
  }
  runtime::store_u16le(header, word_at(row), m);
  return true;
}

// ---- OptionsPage ----

OptionsPage::OptionsPage() {
  install_page_graphics();
  make_header_box(*this);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    colours[i] = runtime::load_u32le(header_bytes(), kHeaderWindowColours + 4 * i).value_or(0);
  }

  preview_box = new TextBox();
  preview_box->place(164, 72, 80, 32, 0);
  sample_box = new TextBox();
  sample_box->place(136, 8, 80, 16, 0);
  sample_box->set_flags(kBoxBare);
  options_box = new TextBox();
  options_box->place(0, 0, 312, 200, 0);
  keys_box = new TextBox();
  keys_box->place(0, 0, 312, 200, 0);

  make_cursor_groups();

  const std::uint8_t* speed_byte = message_speed_byte();
  speed = speed_byte != nullptr ? *speed_byte : kDefaultMessageSpeed;
  sound = header_byte(kHeaderSoundMode);
  combat_1 = combat1_shown(header_byte(kHeaderCombat1));
  combat_2 = header_byte(kHeaderCombat2);
  combat_3 = header_byte(kHeaderCombat3);
  vibration = header_byte(kHeaderVibration);
  corner = 0;

  draw_options();
  draw_key_screen();

  options_box->offset[1] = 0;
  preview_box->offset[1] = 0;
  sample_box->offset[1] = 0;
  keys_box->offset[1] = kOptionsScreenOffset;
}

OptionsPage::~OptionsPage() {
  // The byte stores keep the low byte of each value, which drops the inactive marks.
  if (std::uint8_t* speed_byte = message_speed_byte()) *speed_byte = static_cast<std::uint8_t>(speed);
  const std::span<std::uint8_t> header = header_bytes();
  runtime::store_u8(header, kHeaderSoundMode, static_cast<std::uint8_t>(sound));
  runtime::store_u8(header, kHeaderCombat1, combat1_stored(combat_1));
  runtime::store_u8(header, kHeaderCombat2, static_cast<std::uint8_t>(combat_2));
  runtime::store_u8(header, kHeaderCombat3, static_cast<std::uint8_t>(combat_3));
  runtime::store_u8(header, kHeaderVibration, static_cast<std::uint8_t>(vibration));
  for (std::size_t i = 0; i < colours.size(); ++i) {
    runtime::store_u32le(header, kHeaderWindowColours + 4 * i, colours[i]);
  }
  pad_set_actuator(0, header_byte(kHeaderVibration) != 0 ? 1 : 0);
  psyq::snd_set_output_mode(menu_runtime_sound(), header_byte(kHeaderSoundMode));
}

int OptionsPage::current_group() const {
  if (cursor == nullptr) return -1;
  const int g = cursor->current_group;
  if (g < 0 || g >= Cursor::kGroups || cursor->groups[static_cast<std::size_t>(g)] == nullptr) return -1;
  return g;
}

void OptionsPage::make_cursor_groups() {
  make_grid_cursor_group(cursor, &rows[0], 0, 1, 3, 0, 26, 0, 21, options_box);
  make_grid_cursor_group(cursor, &rows[1], 0, 1, 3, 0, 116, 0, 21, options_box);
  make_grid_cursor_group(cursor, &rows[2], 0, 1, 8, 120, 26, 0, 14, keys_box);
  make_grid_cursor_group(cursor, &rows[3], 0, 1, 1, 0, 144, 0, 0, keys_box);
}

void OptionsPage::draw_options() {
  const OptionsLayout layout = options_layout(disc::release_language());
  TextBox& box = *options_box;
  box.clear_text();
  TextSprites& sprites = box.text_sprites();

  // Labels; the underline follows row_id from the first label's sprite item on.
  sprites.default_mode = kModeLabel;
  box.line_step = 21;
  box.marker_offset = sprites.count;
  box.marker_index = &row_id;
  box.set_text_attr(4);
  add_string_at(box, 0, 16, 22);
  add_string_at(box, 1, 16, 43);
  add_string_at(box, 3, 16, 64);
  add_string_at(box, 4, 16, 112);
  add_string_at(box, 5, 16, 133);
  add_string_at(box, 6, 16, 154);
  box.set_text_attr(3);
  add_string_at(box, 0, 16, 175);

  // Choices: each run one selection entry over its strings, all on one line.
  sprites.default_mode = kModeChoice;
  box.line_step = 14;
  box.set_text_attr(5);
  add_string_at(box, 0, 136, 22);
  add_string_at(box, 1, 136 + layout.speed_end_gap, 22);
  box.set_text_attr(6);
  box.add_selection_entry(&speed, sprites.count, 8);
  for (int i = 0; i < 8; ++i) add_string_at(box, i, layout.speed_x + 10 * i, 22);
  choice_run(box, 8, &sound, {136, 136 + layout.sound_step, 136 + layout.sound_step + 56}, 43);
  box.set_text_attr(10);
  box.add_selection_entry(&corner, sprites.count, 4);
  add_string_at(box, 0, 136, 71);
  add_string_at(box, 1, 248, 71);
  add_string_at(box, 2, 136, 89);
  add_string_at(box, 3, 248, 89);
  choice_run(box, 11, &combat_1, {136, 184, 248}, 112);
  choice_run(box, 12, &combat_2, {136, 136 + layout.combat2_step}, 133);
  choice_run(box, 13, &combat_3, {136, 216}, 154);
}

void OptionsPage::draw_key_screen() {
  const OptionsLayout layout = options_layout(disc::release_language());
  TextBox& box = *keys_box;
  box.clear_text();
  TextSprites& sprites = box.text_sprites();

  sprites.default_mode = kModeLabel;
  box.set_text_attr(14);
  add_string_at(box, 0, 16, 22);
  add_string_at(box, 1, 16, 140);

  sprites.default_mode = kModeChoice;
  box.set_text_attr(15);
  box.line_step = 14;
  for (int i = 0; i < kHeaderButtonWords; ++i) add_string_at(box, i, 136, 22 + 14 * i);

  // The icon of each action's button.
  for (int i = 0; i < kHeaderButtonWords; ++i) {
    const std::uint16_t word = runtime::load_u16le(header_bytes(), static_cast<std::size_t>(i) * 2).value_or(0);
    const int c = button_icon_cell(word);
    pen_at(box, layout.icon_x + i * layout.icon_step, 20 + 14 * i);
    box.add_entry_at_pen(texture_quad(kIconSize, kIconSize, kIconSize * c, 0, kWindowArtPage, kButtonIconClut));
  }

  choice_run(box, 16, &vibration, {136, 136 + layout.vibration_step}, 140);
}

void OptionsPage::tick() {
  const int g = current_group();
  bool key_screen_shown = key_screen != 0;
  if (g == kGroupOptions) {
    row_id = rows[0];
    key_screen_shown = false;
    sample_box->clear_text();
    if (rows[0] == 0) {
      sample_box->set_text_attr(7);
      pen_at(*sample_box, 0, 0);
      sample_box->add_string(sample_step);
      ++sample_timer;
      const int s = low15(speed);
      if (s != 0) {
        if (sample_timer >= s) {
          sample_timer = 0;
          if (++sample_step >= kSampleSteps) sample_step = 0;
        }
      } else if (sample_timer <= 4) {
        // Speed 0 (instant): the finished sample flashes for one frame in every five.
        sample_step = 0;
      } else {
        sample_step = kSampleSteps - 1;
        sample_timer = 0;
      }
    }
  } else if (g == kGroupCombat) {
    row_id = static_cast<std::int16_t>(rows[1] + 3);
    key_screen_shown = false;
  } else if (g == kGroupButtons) {
    row_id = static_cast<std::int16_t>(rows[2] + 6);
    key_screen_shown = true;
  } else if (g == kGroupVibration) {
    row_id = static_cast<std::int16_t>(rows[3] + 7);
    key_screen_shown = true;
  }

  // The two screens are stacked: the one not shown lies 216 lines away.
  key_screen = key_screen_shown ? 1 : 0;
  const std::int16_t upper = key_screen_shown ? static_cast<std::int16_t>(-kOptionsScreenOffset) : 0;
  options_box->offset[1] = upper;
  preview_box->offset[1] = upper;
  sample_box->offset[1] = upper;
  keys_box->offset[1] = key_screen_shown ? 0 : static_cast<std::int16_t>(kOptionsScreenOffset);

  // Only the current row's value shows its pulsing bar (none while on the button rows).
  std::int16_t* values[8] = {&speed, &sound, &corner, &combat_1, &combat_2, &combat_3, nullptr, &vibration};
  for (int n = 0; n < 8; ++n) {
    if (values[n] == nullptr) continue;
    *values[n] = with_mark(*values[n], !(n == row_id && g != kGroupButtons));
  }

  Panel::tick();
}

void OptionsPage::child_closed(int /*tag*/, int /*close_kind*/, int /*result*/) {}

void OptionsPage::input() {
  Widget::input();
  if (key_screen != 1 || current_group() != kGroupButtons) return;
  if ((pad_pressed & 0xFF) == 0) return;
  if (!assign_button(header_bytes(), rows[2], pad_pressed)) return;
  draw_key_screen();
  if (MenuSession* s = ctx().session) s->match_button_glyphs();
}

void OptionsPage::cursor_moved(int /*value*/) {}

void OptionsPage::on_confirm(int value) {
  if (value == kGroupOptions + 1 && rows[0] == kColourRow) {
    new ColourDialog(this);
    Widget::sound = kSoundConfirm;
    return;
  }
  Widget::sound = 0;
}

void OptionsPage::on_cancel(int value) {
  // On the button rows cancel is a button to assign, not a way out.
  if (value == kGroupButtons + 1) {
    Widget::sound = 0;
    return;
  }
  Widget::on_cancel(value);
}

void OptionsPage::on_left_right(int direction) {
  const int d = direction == 1 ? -1 : 1;
  const int g = current_group();
  if (g == kGroupOptions) {
    switch (rows[0]) {
      case 0:
        speed = option_step(speed, d, 8);
        break;
      case 1:
        sound = option_step(sound, d, 3);
        break;
      case 2:
        corner = option_step(corner, d, 4);
        break;
      default:
        break;
    }
  } else if (g == kGroupCombat) {
    switch (rows[1]) {
      case 0:
        combat_1 = option_step(combat_1, d, 3);
        break;
      case 1:
        combat_2 = option_step(combat_2, d, 2);
        break;
      case 2:
        combat_3 = option_step(combat_3, d, 2);
        break;
      default:
        break;
    }
  } else if (g == kGroupVibration) {
    vibration = option_step(vibration, d, 2);
  }
  on_side_input(-direction);
}

// ---- ColourBox ----

void ColourBox::draw_extra() {
  const std::array<std::int32_t, 3> values = {red, green, blue};
  const std::uint32_t marker = colour_divide(kCmdLineWord, static_cast<int>(colour & 0xFF), 0xFFFFFF);
  for (int k = 0; k < 3; ++k) {
    const int lx = x + kColourBarLeft + values[static_cast<std::size_t>(k)] * kBarWidth / 256;
    const int top = y + kBarTop + kChannelRowStep * k;
    const std::uint32_t words[3] = {marker, pack_xy(lx, top), pack_xy(lx, top + kBarHeight)};
    menu_emit(draw_record, ot_cell, words, 3);
  }
  for (int k = 0; k < 3; ++k) {
    const int x0 = x + kColourBarLeft;
    const int x1 = x0 + kBarWidth;
    const int y0 = y + kBarTop + kChannelRowStep * k;
    const int y1 = y0 + kBarHeight;
    const std::uint32_t full = kChannelFull[static_cast<std::size_t>(k)];
    const std::uint32_t words[8] = {
        kCmdGouraudQuadWord, pack_xy(x0, y0), full, pack_xy(x1, y0), 0, pack_xy(x0, y1), full, pack_xy(x1, y1)};
    menu_emit(draw_record, ot_cell, words, 8);
  }
}

// ---- ColourDialog ----

ColourDialog::ColourDialog(OptionsPage* owner_page) : page(owner_page) {
  corner = owner_page != nullptr ? static_cast<std::int16_t>(low15(owner_page->corner) & 3) : 0;
  if (owner_page != nullptr) owner_page->wait_for(this, kColourDialogTag);

  const std::span<const std::uint8_t> place_at =
      menu_file_span(kOptionsMenuFile, kColourBoxPositions + 4u * static_cast<std::uint32_t>(corner));
  const int bx = runtime::load_s16le(place_at, 0).value_or(0);
  const int by = runtime::load_s16le(place_at, 2).value_or(0);
  box = new ColourBox();
  box->place(bx, by, kColourBoxSize, kColourBoxSize, 0);
  box->set_flags(kBoxBare);

  const std::uint32_t word = owner_page != nullptr ? owner_page->colours[static_cast<std::size_t>(corner)] : 0;
  red = static_cast<std::int16_t>(word & 0xFF);
  green = static_cast<std::int16_t>((word >> 8) & 0xFF);
  blue = static_cast<std::int16_t>((word >> 16) & 0xFF);
  make_grid_cursor_group(cursor, &row, 0, 1, 3, 0, 6, 0, kChannelRowStep, box);
  redraw();
}

void ColourDialog::on_left_right(int direction) {
  const int d = direction == 1 ? -1 : 1;
  std::int16_t* channel = row == 0 ? &red : row == 1 ? &green : &blue;
  *channel = static_cast<std::int16_t>((*channel + d) & 0xFF);
  redraw();
  sound = 0;
}

void ColourDialog::redraw() {
  box->clear_text();
  pen_at(*box, 0, 0);
  box->add_entry_at_pen(texture_quad(kColourImageW, kColourImageH, 0, 0, kColourImagePage, kColourImageClut));

  pen_at(*box, kColourTextX, kColourTextY);
  box->line_step = kChannelRowStep;
  TextBuilder text;
  text_builder_init(text);
  text_builder_set(text, options_file_text(kColourTextStart).c_str());
  const std::string before = options_file_text(kColourTextBefore);
  const std::string after = options_file_text(kColourTextAfter);
  for (const std::int16_t value : {red, green, blue}) {
    text_builder_append(text, before.c_str());
    text_builder_append_number(text, value);
    text_builder_append(text, after.c_str());
  }
  box->add_text(text.c_str());

  if (page != nullptr) {
    page->colours[static_cast<std::size_t>(corner)] = static_cast<std::uint32_t>(blue) << 16 |
                                                      static_cast<std::uint32_t>(green) << 8 |
                                                      static_cast<std::uint32_t>(red);
    if (page->preview_box != nullptr) page->preview_box->set_colours(&page->colours);
  }
  box->red = red;
  box->green = green;
  box->blue = blue;
}

// ---- Page handler ----

void options_page_handler(MenuPages& pages) {
  switch (pages.phase) {
    case kPagePhaseEnter:
      pages.note_page();
      pages.push(new OptionsPage);
      break;
    case kPagePhaseLeave:
    case kPagePhaseNext:
      pages.back();
      break;
    default:
      break;
  }
}

}  // namespace kv::game::menu
