// Camp menu page 6, the status page: the status sheet, the portrait stream and its reveal, the talents and
// resistances dialogs and the status-only loading of the menu files.
#include "game/menu/camp/status_page.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "disc/slz.h"
#include "game/field/core/field_context.h"
#include "game/field/party/item_data.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/text_builder.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// Status and stats record fields shown as the eight attributes, in their order on the sheet.
struct AttributeField {
  // True reads the offset from the stats record, false from the status record; draw_sheet makes
  // that choice for each line.
  bool stats;
  std::size_t offset;
};
// The attribute labels are drawn as one separate text, so changing this order would put values
// beside the wrong labels.
constexpr std::array<AttributeField, 8> kAttributes = {
    {{false, 42}, {false, 48}, {false, 60}, {false, 54}, {false, 66}, {true, 4}, {true, 10}, {false, 76}}};
// When this bit of the stats flags is clear, the sheet shows string 0 of page text list 6 instead
// of an item name.
constexpr std::size_t kStatsFlagFavourite = 0x02;

// Item record bytes of the resistances: the status protection bits and the ten element values.
constexpr int kItemElements = 28;
// Also serves as the number of status protection bits, so both rows of the resistances dialog have
// ten icons.
constexpr int kElementIconCount = 10;
constexpr std::uint16_t kIconGrey = 0x7BD2;

// Slot icons of the sheet (as on the equipment page).
constexpr int kSlotIconV = 88;
constexpr int kSlotIconHeight = 9;
constexpr std::uint16_t kSlotIconClut = 0x7891;

// The status box and the portrait quad.
constexpr int kSheetW = 312, kSheetH = 200;
// The bottom edge is fixed; the reveal moves only the top edge of the quad.
constexpr int kPortraitLeft = 148, kPortraitRight = 308, kPortraitBottom = 196;
// A 15-bit direct-colour texture page at video memory (512, 0).
constexpr std::uint16_t kPortraitTpage = (kPortraitX / 64) | ((kPortraitY / 256) << 4) | (2 << 7);

// Guide bits with and without the single-member flag.
constexpr std::uint16_t kGuideSingle = 0x0506;
// Equals the single-member value with bits 0 and 12 added.
constexpr std::uint16_t kGuideFull = 0x1507;

// A missing table reads as 0, which gives an icon of zero width rather than a failed read.
int console_byte(std::uint32_t address) {
  const std::span<const std::uint8_t> bytes = menu_table_text_span(address);
  return bytes.empty() ? 0 : bytes[0];
}

// Reads two bytes, low byte first, and gives 0 when the table does not hold both.
int console_u16(std::uint32_t address) { return runtime::load_u16le(menu_table_text_span(address), 0).value_or(0); }

// Corners run top left, top right, bottom left, bottom right. Texture coordinates keep only their
// low 8 bits, so an edge at 256 becomes 0.
QuadTemplate icon_quad(int w, int h, int u, int v, std::uint16_t clut) {
  QuadTemplate q;
  q.colour = kQuadColour;
  const auto s16 = [](int x) { return static_cast<std::int16_t>(x); };
  const auto u8 = [](int x) { return static_cast<std::uint8_t>(x & 0xFF); };
  // The palette travels in the first corner and the texture page in the second, as in the GPU's
  // textured quad packet; the last two corners have no such field to fill.
  q.v[0] = {0, 0, u8(u), u8(v), clut};
  q.v[1] = {s16(w), 0, u8(u + w), u8(v), kIconTpage};
  q.v[2] = {0, s16(h), u8(u), u8(v + h), 0};
  q.v[3] = {s16(w), s16(h), u8(u + w), u8(v + h), 0};
  return q;
}

// Draws at a fixed place and puts the pen back afterwards, so icons can be mixed with strings that
// depend on the pen position.
void add_icon_at(TextBox& box, int x, int y, const QuadTemplate& q) {
  const std::int16_t keep_x = box.pen_x, keep_y = box.pen_y;
  box.pen_x = static_cast<std::int16_t>(x);
  box.pen_y = static_cast<std::int16_t>(y);
  box.add_entry_at_pen(q);
  box.pen_x = keep_x;
  box.pen_y = keep_y;
}

// Replaces the box's text source, so strings added afterwards come from the shared list until
// use_page_texts or another call switches it.
void use_shared_texts(TextBox& box, int list) {
  box.set_text_source(menu_table2_record(1), menu_table2_record(0), list);
}

// No session counts as false, which gives the page its full guide and lets confirm close it.
bool single_member() {
  const MenuSession* s = session();
  return s != nullptr && s->single_member != 0;
}

// Maps a byte position of the portrait's pixel stream to its position in the file.
std::size_t stream_to_file(std::size_t q) {
  // The first sector loses kPortraitFirstSkip bytes and every later one loses its header, so the
  // two kinds carry different amounts of pixel data.
  constexpr std::size_t first = kPortraitSectorBytes - kPortraitFirstSkip;
  constexpr std::size_t later = kPortraitSectorBytes - kPortraitSectorHeader;
  if (q < first) return kPortraitFirstSkip + q;
  const std::size_t r = q - first;
  // Stream byte `first` gives r = 0 and lands just behind the header of sector 1; byte `first +
  // later` lands just behind the header of sector 2.
  return (1 + r / later) * kPortraitSectorBytes + kPortraitSectorHeader + r % later;
}

// Uploads stream bytes [from, to) (whole pixels, taken from `pixels`, which holds the stream from byte `from`)
// to the portrait area: a partial first line, strips of whole lines, a partial last line.
void upload_stream_range(std::span<const std::uint16_t> pixels, std::size_t from, std::size_t to) {
  // Two positions advance together: `at` counts bytes from the start of the whole stream and picks
  // the place on screen memory, `taken` counts pixels already used from this chunk.
  std::size_t at = from;
  std::size_t taken = 0;
  const auto upload = [&](int x, int y, int w, int h) {
    const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                             static_cast<std::int16_t>(h)};
    std::vector<std::uint16_t> copy(pixels.begin() + static_cast<std::ptrdiff_t>(taken),
                                    pixels.begin() + static_cast<std::ptrdiff_t>(taken + std::size_t(w) * h));
    psyq::upload_vram_rect(&rect, copy.data());
    taken += static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // Two bytes per pixel; if this step differed from `taken`, later strips would show the wrong
    // pixels.
    at += static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 2;
  };
  // The range must hold whole pixels. A single leftover byte would make `available` 0 and the loop
  // would stop advancing; portrait_stream_upload rounds its length down to an even number for this
  // reason.
  while (at < to) {
    const int line = static_cast<int>(at / kPortraitLineBytes);
    const int offset = static_cast<int>(at % kPortraitLineBytes) / 2;
    const int left_in_line = kPortraitSize - offset;
    const int available = static_cast<int>((to - at) / 2);
    // A rectangle can only cover full lines when the chunk is at a line start with at least one
    // line left. Otherwise one piece of a single line goes out, which also brings the next pass
    // back to a line start.
    if (offset != 0 || available < kPortraitSize) {
      upload(kPortraitX + offset, kPortraitY + line, std::min(left_in_line, available), 1);
      continue;
    }
    // The last limit keeps the strip inside the portrait area, whose surroundings are not saved by
    // the page.
    const int lines = std::min({available / kPortraitSize, kPortraitStripLines, kPortraitSize - line});
    upload(kPortraitX, kPortraitY + line, kPortraitSize, lines);
  }
}

}  // namespace

// ---- Plain rules ----

int status_exp_gauge(int level) {
  // Gives the percentage of the level's EXP span already earned: with a span of 200 and 50 still
  // needed, (200 - 50) * 100 / 200 = 75. The 64-bit type keeps the multiplication by 100 from
  // overflowing.
  const std::int64_t span = std::int64_t{fld::exp_for_level(level)} - fld::exp_for_level(level - 1);
  // Two equal thresholds would otherwise lead to a division by zero.
  if (span == 0) return 0;
  const std::int64_t needed = fld::exp_for_level_scaled(level);
  return static_cast<int>((span - needed) * 100 / span);
}

// Works out the icons from the current member's equipment alone. Protection bits from several
// items add up, while for each element only the highest value counts, so values 1 and 3 give 3,
// not 4.
ResistanceIcons status_resistance_icons() {
  ResistanceIcons icons;
  int protection = 0;
  std::array<int, kElementIconCount> element{};
  for (int slot = 0; slot < fld::kEquipmentSlots; ++slot) {
    const int item = fld::equipped_item(slot);
    if (item == 0) continue;
    protection |= fld::ReduceGetItemData(item, kItemProtection);
    for (int j = 0; j < kElementIconCount; ++j) {
      element[static_cast<std::size_t>(j)] =
          std::max(element[static_cast<std::size_t>(j)], fld::ReduceGetItemData(item, kItemElements + j));
    }
  }
  // Adding 64 to a palette id moves it down one line of video memory, so each icon has its own
  // palette: k = 3 gives 0x78D2.
  const auto lit = [](int k) { return static_cast<std::uint16_t>((0x7800 + 64 * k) | 0x12); };
  for (int k = 0; k < kElementIconCount; ++k) {
    // Here 128 is the top texel row of the icon, unlike the element rows below, which name the
    // bottom line. Resistances treats the two differently.
    icons.status[static_cast<std::size_t>(k)] = {static_cast<std::int16_t>(128),
                                                 ((protection >> k) & 1) != 0 ? lit(k) : kIconGrey};
  }
  // Value 0 grey row 144; 1 row 176; 2-4 row 160; any other value repeats the previous element's icon (the
  // first element's "previous" is the value-0 icon). The row is the icon's bottom texel line.
  ResistanceIcon previous{144, kIconGrey};
  // With element values 0, 3, 7 the icons are grey row 144, then row 160 with palette 1, then the
  // same row 160 with palette 1 again, since 7 copies the icon before it.
  for (int j = 0; j < kElementIconCount; ++j) {
    const int value = element[static_cast<std::size_t>(j)];
    ResistanceIcon icon = previous;
    if (value == 0) {
      icon = {144, kIconGrey};
    } else if (value == 1) {
      icon = {176, lit(j)};
    } else if (value >= 2 && value <= 4) {
      icon = {160, lit(j)};
    }
    icons.element[static_cast<std::size_t>(j)] = icon;
    previous = icon;
  }
  return icons;
}

// Takes the stream offset reached so far and returns the new one, so a call with a longer file can
// go on where the last one stopped. Each pass handles the rest of one sector, because stream and
// file positions run in step only inside a sector.
std::size_t portrait_stream_upload(std::span<const std::uint8_t> file, std::size_t progress,
                                   void (*on_sector)(void* user, int lines), void* user) {
  while (progress < kPortraitBytes) {
    const std::size_t at = stream_to_file(progress);
    // The file does not reach this far yet; the returned progress marks where to resume.
    if (at >= file.size()) break;
    // The rest of this sector's data, bounded by the file's end and the stream's length (whole pixels).
    const std::size_t sector_end = (at / kPortraitSectorBytes + 1) * kPortraitSectorBytes;
    std::size_t length = std::min({sector_end, file.size()}) - at;
    // Dropping the lowest bit keeps to whole pixels, as upload_stream_range requires.
    length = std::min(length, kPortraitBytes - progress) & ~std::size_t{1};
    // Reached when a single byte is left before the end; without this the loop would repeat with
    // no progress.
    if (length == 0) break;
    std::vector<std::uint16_t> pixels(length / 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      // Pixels are stored low byte first: bytes 0x34, 0x12 become 0x1234.
      pixels[i] = static_cast<std::uint16_t>(file[at + 2 * i] | (file[at + 2 * i + 1] << 8));
    }
    upload_stream_range(pixels, progress, progress + length);
    progress += length;
    // The division rounds down, so a line that is only partly uploaded is not reported yet.
    if (on_sector != nullptr) on_sector(user, static_cast<int>(progress / kPortraitLineBytes));
  }
  return progress;
}

// ---- StatusBox ----

StatusBox::StatusBox() = default;

// Tells the box how many portrait lines are in video memory. The reveal state is 0 at rest, 1
// rising, -1 falling, and -2 falling with a rise to follow. Lines that arrive during a fall
// therefore turn -1 into -2, and the new portrait waits until the old one is gone.
void StatusBox::portrait_lines(int lines) {
  target = static_cast<std::int16_t>(std::clamp(lines, 0, kPortraitSize));
  if (reveal == 0) reveal = 1;
  if (reveal == -1) reveal = -2;
}

// Also moves the reveal on by one step per call, so the animation speed depends on how often the
// box is drawn.
void StatusBox::draw_extra() {
  draw_bar(x + 5, y + 20, x + 152, y + 20, 0xFFFFFF, 0x404040);
  draw_bar(x + 48, y + 36, x + 152, y + 36, 0xFFFFFF, 0x404040);
  if (reveal < 0) {
    // The fall ends when a step would go below zero. State -2 then starts the rise and -1 comes to
    // rest; nothing is drawn in that call.
    int h = shown - kPortraitFallStep;
    if (h < 0) {
      shown = 0;
      reveal = reveal == -2 ? 1 : 0;
      return;
    }
    shown = static_cast<std::int16_t>(h);
  } else if (reveal == 1) {
    // The rise pauses once it has reached the target and goes on when portrait_lines raises it.
    if (shown < target) {
      int h = shown + kPortraitRiseStep;
      if (h > kPortraitSize) {
        h = kPortraitSize;
        reveal = 0;
      }
      shown = static_cast<std::int16_t>(h);
    }
  }
  // Without a draw record or ordering table there is nowhere to link the quad, but the reveal has
  // already moved on.
  if (shown <= 0 || draw_record == nullptr || draw_record->ot == nullptr) return;
  MenuQuad q;
  q.colour = kQuadColour;
  const int h = shown;
  const auto s16 = [](int v) { return static_cast<std::int16_t>(v); };
  const int top = kPortraitBottom - h;
  q.v[0] = {s16(x + kPortraitLeft), s16(y + top), 0, 0, 0};
  q.v[1] = {s16(x + kPortraitRight), s16(y + top), 160, 0, kPortraitTpage};
  q.v[2] = {s16(x + kPortraitLeft), s16(y + kPortraitBottom), 0, static_cast<std::uint8_t>(h), 0};
  q.v[3] = {s16(x + kPortraitRight), s16(y + kPortraitBottom), 160, static_cast<std::uint8_t>(h), 0};
  // The top byte, the GPU command, stays from kQuadColour; the lower three bytes take the box's
  // own colour.
  q.colour = (kQuadColour & 0xFF000000u) | (colour & 0xFFFFFFu);
  psyq::GpuPacket* packet = make_quad_packet(*draw_record, q);
  if (packet == nullptr) return;
  // Linked directly behind the cell's head, so the portrait is drawn before packets already in
  // this cell. The packet must take over the old link first, or those packets would be lost.
  psyq::GpuPacket& head = draw_record->ot[ot_cell];
  packet->next = head.next;
  head.next = packet;
}

// ---- StatusPage ----

StatusPage::StatusPage() {
  MenuContext& ctx = menu_context();
  set_menu_offset_table(ctx.page_graphics);
  set_menu_string_tables(menu_table_record(1), menu_table_record(0));
  // With the tables absent, the constructor still draws a partial sheet; tick installs the files
  // later and draws it again.
  if (ctx.menu_data.empty()) {
    // Opened only to show a status: the menu files come through the background loader.
    files_load = static_cast<std::int16_t>(menu_item_data_queue(client, file_sizes, file_buffer));
    mode = kStatusWaitingForFiles;
  }
  guide_bits = single_member() ? kGuideSingle : kGuideFull;
  make_header_box(*this);
  build_member_list();
  // Must exist before draw_sheet runs, which stops after queueing the portrait when there is no
  // box.
  status_box = new StatusBox();
  status_box->place(0, 0, kSheetW, kSheetH, 0);

  const psyq::GpuRect area{kPortraitX, kPortraitY, kPortraitSize, kPortraitSize};
  // The portrait borrows this part of video memory. Its contents are saved before the area is
  // cleared and the destructor puts them back, so the save has to come before any portrait upload.
  saved_vram.assign(kPortraitBytes / 2, 0);
  psyq::download_vram_rect(&area, saved_vram.data());
  psyq::fill_vram_rect(&area, 0, 0, 0);
  draw_sheet();
}

StatusPage::~StatusPage() {
  // The requests refer to this page's client member, so they must be gone before the page is.
  bgload_cancel_client(&client);
  if (saved_vram.size() == kPortraitBytes / 2) {
    const psyq::GpuRect area{kPortraitX, kPortraitY, kPortraitSize, kPortraitSize};
    psyq::upload_vram_rect(&area, saved_vram.data());
    // Waits for the transfer to finish while saved_vram still exists.
    psyq::gpu_sync(0);
  }
}

bool StatusPage::has_menu_data() const { return !menu_context().menu_data.empty(); }

// Rebuilds everything for the current member. It runs from the constructor, after the menu files
// are installed and on each member change, so it must cope with missing menu data and with a
// portrait load still under way.
void StatusPage::draw_sheet() {
  const int b = fld::current_character_id();
  // 1. The portrait: a new load, the old portrait falls away.
  bgload_cancel(portrait_load);
  portrait_load = 0;
  // Without a valid character the load stays 0, and tick then finishes the portrait step without
  // an upload.
  if (b > 0) portrait_load = static_cast<std::int16_t>(bgload_queue(&client, kPortraitEntryBase + b, 0, {}, 0, 0));
  portrait_progress = 0;
  // Makes tick handle the new load. The waiting-for-files mode is left alone, since tick leaves it
  // by itself after the installation.
  if (mode == kStatusPortraitDone) mode = kStatusPortraitPending;
  if (status_box == nullptr) return;
  StatusBox& box = *status_box;
  // A target below zero holds back any rise until portrait_lines reports the first lines of the
  // new portrait.
  box.target = -8;
  box.reveal = -1;

  // 2. The sheet.
  box.clear_text();
  // Item names and equipment totals need the menu files; until then they are left out.
  const bool data = has_menu_data();
  if (data) use_shared_texts(box, 3);

  // 3. Slot icons.
  box.line_step = 14;
  box.pen_x = 8;
  box.pen_y = 100;
  for (int j = 0; j < 9; ++j) {
    const int u = console_byte(kStatusIconU + static_cast<std::uint32_t>(j));
    const int w = console_byte(kStatusIconWidth + static_cast<std::uint32_t>(j));
    // With a line step of 14 from y 100, icons 5 and 6 are at y 170 and 184, so this places icons
    // 7 and 8 next to them.
    if (j == 7) {
      box.pen_x = 40;
      box.pen_y = 170;
    }
    QuadTemplate q = icon_quad(w, kSlotIconHeight, u, kSlotIconV, kSlotIconClut);
    // Overrides the bottom row from icon_quad: the texture ends at 88 + 8 = 96, although the quad
    // is 9 lines high.
    q.v[2].v = q.v[3].v = static_cast<std::uint8_t>(kSlotIconV + 8);
    box.add_entry_at_pen(q);
  }
  // 4. Equipped items.
  if (data) {
    box.pen_x = 48;
    box.pen_y = 96;
    // The item id is itself the string number in shared list 3. Empty slots are not skipped; they
    // add string 0.
    for (int slot = 0; slot < fld::kEquipmentSlots; ++slot) box.add_string(fld::equipped_item(slot));
  }
  // 5. The member's graphic.
  box.pen_x = 8;
  box.pen_y = 32;
  add_member_graphic(box, b, 3, 0);

  // 6. Name and title.
  box.line_step = 12;
  box.pen_x = 5;
  box.pen_y = 8;
  use_page_texts(box, 13);
  // Character ids start at 1 and the strings at 0, so character 2 uses string 1.
  box.add_string(b - 1);
  box.line_step = 14;
  box.pen_x = 48;
  box.pen_y = 24;
  use_page_texts(box, 11);
  // Character 2 has two titles: the usual string 1, or string 12 once field flag 732 is set.
  if (b == 2) {
    box.add_string(fld::field_flag(732) ? 12 : 1);
  } else {
    box.add_string(b - 1);
  }

  const fld::MemberStatus status = fld::current_status();
  const fld::MemberStats stats = fld::current_stats();
  // 7. HP and MP.
  box.line_step = 8;
  box.pen_x = 48;
  box.pen_y = 40;
  box.ensure_text_sprites(menu_table_string(kStatusTextHpMp));
  box.pen_x = 80;
  box.pen_y = 40;
  box.add_hp_mp_entry(fld::current_slot());

  // 8. Level and EXP.
  const int level = status.s16(fld::member::kEffectiveLevel);
  {
    TextBuilder line;
    text_builder_init(line);
    append_text(line, kStatusTextLevel);
    append_text(line, kStatusTextLevelEnd);
    text_builder_append_number(line, level);
    box.pen_x = 48;
    box.pen_y = 56;
    box.ensure_text_sprites(line.c_str());
  }
  box.pen_x = 48;
  box.pen_y = 64;
  box.ensure_text_sprites(menu_table_string(kStatusTextExp));
  {
    TextBuilder line;
    text_builder_init(line);
    append_text(line, kStatusTextOpen);
    append_text(line, kStatusTextExpStart);
    text_builder_append_number(line, status.s32(fld::member::kExp));
    append_text(line, kStatusTextClose);
    box.pen_x = 80;
    box.pen_y = 64;
    box.ensure_text_sprites(line.c_str());
  }
  // 9. EXP still needed with its gauge.
  box.pen_x = 80;
  box.pen_y = 72;
  box.add_number_entry(level, fld::exp_for_level_scaled(level), status_exp_gauge(level));

  // 10. The eight attributes.
  box.line_step = 9;
  box.pen_x = 160;
  box.pen_y = 8;
  box.ensure_text_sprites(menu_table_string(kStatusTextAttributes));
  box.pen_x = 184;
  box.pen_y = 8;
  for (std::size_t k = 0; k < kAttributes.size(); ++k) {
    const AttributeField& f = kAttributes[k];
    TextBuilder line;
    text_builder_init(line);
    // Only the first line carries the opening text, while each line gets its own closing text.
    if (k == 0) append_text(line, kStatusTextOpen);
    append_text(line, kStatusTextAttribute);
    text_builder_append_number(line, f.stats ? stats.s16(f.offset) : status.s16(f.offset));
    append_text(line, kStatusTextClose);
    box.ensure_text_sprites(line.c_str());
  }

  // 11. The favourite item.
  box.line_step = 12;
  box.pen_x = 160;
  box.pen_y = 168;
  box.ensure_text_sprites(menu_table_string(kStatusTextFavourite));
  box.pen_x = 192;
  box.pen_y = 180;
  // The table holds one 16-bit item id per character, so character 3 reads at offset 6. The lower
  // bound of 0 keeps a negative id from becoming a huge unsigned offset.
  if ((stats.u8(fld::member::kStatsFlags) & kStatsFlagFavourite) != 0 && data) {
    box.add_item_name(console_u16(kStatusFavouriteItems + 2u * static_cast<std::uint32_t>(std::max(b, 0))));
  } else {
    use_page_texts(box, 6);
    box.add_string(0);
  }

  // 12. The equipment totals.
  box.line_step = 11;
  box.pen_x = 224;
  box.pen_y = 8;
  box.ensure_text_sprites(menu_table_string(kStatusTextTotals));
  box.pen_x = 264;
  box.pen_y = 8;
  // The labels above are drawn in either case; the numbers follow with the redraw after
  // installation.
  if (data) {
    for (int k = 0; k < fld::kEquipmentTotals; ++k) {
      TextBuilder line;
      text_builder_init(line);
      if (k == 0) append_text(line, kStatusTextOpen);
      append_text(line, kStatusTextTotal);
      text_builder_append_number(line, fld::equipment_stat_total(item_view, k));
      append_text(line, kStatusTextClose);
      box.ensure_text_sprites(line.c_str());
    }
  }
}

void StatusPage::install_menu_data() {
  // This page's icon image goes to (384, 0).
  menu_item_data_install(file_buffer, file_sizes, psyq::VramRect{384, 0, 64, 64});
  // Clearing the id also keeps tick and detach from installing the same files twice.
  bgload_cancel(files_load);
  files_load = 0;
}

void StatusPage::tick() {
  // The page moves from waiting for files to portrait pending to portrait done. The redraw here
  // fills in what the first sheet left out and queues the portrait afresh.
  if (mode == kStatusWaitingForFiles && files_load != 0 && bgload_idle_for(&client) && bgload_done(files_load)) {
    install_menu_data();
    mode = kStatusPortraitPending;
    draw_sheet();
  }
  if (mode == kStatusPortraitPending && bgload_done(-1)) {
    if (const BgLoadEntry* entry = portrait_load != 0 ? bgload_entry(portrait_load) : nullptr) {
      const auto on_sector = [](void* user, int lines) { static_cast<StatusBox*>(user)->portrait_lines(lines); };
      // Reads from the entry's buffer, so the load may be cancelled only after this call. Each
      // sector raises the box's target, and the reveal then runs over the following draws.
      portrait_progress = portrait_stream_upload(entry->target, portrait_progress, on_sector, status_box);
      bgload_cancel(portrait_load);
      portrait_load = 0;
    }
    // Set even when there was nothing to upload, so the step is not tried again until draw_sheet
    // asks for it.
    mode = kStatusPortraitDone;
  }
  Panel::tick();
}

// Drops the portrait load and marks it done, so ticks during the closing do not take it up again.
void StatusPage::request_close() {
  bgload_cancel(portrait_load);
  portrait_load = 0;
  mode = kStatusPortraitDone;
  Panel::close();
}

bool StatusPage::detach() {
  // Files that are complete but not yet installed are still installed here, so the load is not
  // wasted. Otherwise the client's requests are cancelled and both ids cleared, because the
  // portrait load belongs to the same client.
  if (!has_menu_data() && files_load != 0) {
    if (bgload_idle_for(&client) && bgload_done(files_load)) {
      install_menu_data();
    } else {
      bgload_cancel_client(&client);
      files_load = 0;
      portrait_load = 0;
    }
  }
  return Widget::detach();
}

void StatusPage::on_confirm(int value) {
  if (single_member()) {
    // With a single member, confirm keeps the page open and silences the button.
    sound = 0;
    return;
  }
  close_with(0);
  Widget::on_confirm(value);
}

void StatusPage::on_cancel(int value) {
  bgload_cancel(portrait_load);
  portrait_load = 0;
  portrait_progress = 0;
  // As the load id is now 0, a tick in this mode uploads nothing and returns to done.
  if (mode == kStatusPortraitDone) mode = kStatusPortraitPending;
  Widget::on_cancel(value);
}

void StatusPage::on_third_button(int /*value*/) {
  Talents* talents = make_talents_dialog();
  wait_for(talents, kStatusDialogTag);
  sound = kSoundConfirm;
}

void StatusPage::on_fourth_button(int value) {
  // Without the menu data the press does nothing: the framework's button sound stays.
  if (!has_menu_data()) return;
  auto* dialog = new Resistances();
  wait_for(dialog, kStatusDialogTag);
  Panel::on_fourth_button(value);
  // Set after the base handler, so that this sound is the one that stays.
  sound = kSoundFourth;
}

void StatusPage::member_changed() { draw_sheet(); }

void StatusPage::draw_member_header() { Panel::draw_member_header(); }

// ---- Talents ----

Talents::Talents() {
  list_box = new TitledBox();
  list_box->centre(256, 104, 0);
  description = new TextBox();
  description->centre_below(256, 40, *list_box, 0);
  description->layout_rect[1] = static_cast<std::int16_t>(description->layout_rect[1] - 8);
  // Two columns and five rows, 112 and 14 pixels apart. These must match the spacing in refresh,
  // or the cursor would point beside the talents.
  make_grid_cursor_group(cursor, &pick, 0, 2, 5, 0, 28, 112, 14, list_box);
  refresh();
}

Talents::~Talents() = default;

void Talents::refresh() {
  const std::uint32_t talents = fld::current_stats().u32(fld::member::kTalents);
  list_box->clear_text();
  use_page_texts(*list_box, 3);
  list_box->pen_x = 10;
  list_box->pen_y = 5;
  list_box->add_string(0);
  list_box->set_text_attr(4);
  // Talent k is bit k and keeps its own cell, so a missing talent leaves a gap and the cursor
  // index still equals the talent number. Talent 5 goes to the right column, at x 128, y 24 + 14 *
  // 2 = 52.
  for (int k = 0; k < 10; ++k) {
    if (((talents >> k) & 1) == 0) continue;
    list_box->pen_x = static_cast<std::int16_t>(k % 2 == 0 ? 16 : 128);
    list_box->pen_y = static_cast<std::int16_t>(24 + 14 * (k / 2));
    list_box->add_string(k);
  }
  description->clear_text();
  // The range test comes first because `pick` is used as a shift count. For a talent the member
  // lacks, the description stays blank.
  if (pick >= 0 && pick < 10 && ((talents >> pick) & 1) != 0) {
    use_page_texts(*description, 5);
    description->pen_x = 16;
    description->pen_y = 8;
    description->line_step = 14;
    description->text_sprites().default_mode = 1;
    description->add_string_value(pick, 1);
  }
}

void Talents::cursor_moved(int /*value*/) { refresh(); }

void Talents::on_confirm(int /*value*/) { sound = 0; }

Talents* make_talents_dialog() { return new Talents(); }

// ---- Resistances ----

Resistances::Resistances() {
  box = new TitledBox();
  box->centre(200, 88, 0);
  use_page_texts(*box, 8);
  box->pen_x = 10;
  box->pen_y = 5;
  box->add_string(0);
  // The title came from the page texts; the two row labels are strings 0 and 1 of shared list 1,
  // so the source changes in between.
  use_shared_texts(*box, 1);
  box->line_step = 16;
  // The icons are worked out once, when the dialog is built.
  const ResistanceIcons icons = status_resistance_icons();
  box->pen_x = 8;
  box->pen_y = 32;
  box->add_string(0);
  for (int k = 0; k < kElementIconCount; ++k) {
    const ResistanceIcon& icon = icons.status[static_cast<std::size_t>(k)];
    add_icon_at(*box, 32 + kIconSize * k, 32, icon_quad(kIconSize, kIconSize, kIconSize * k, icon.v, icon.clut));
  }
  box->pen_x = 8;
  box->pen_y = 56;
  box->add_string(1);
  for (int j = 0; j < kElementIconCount; ++j) {
    const ResistanceIcon& icon = icons.element[static_cast<std::size_t>(j)];
    // The element rows give the icon's bottom line, so one icon height is taken off to reach the
    // top row that icon_quad expects.
    add_icon_at(*box, 32 + kIconSize * j, 56,
                icon_quad(kIconSize, kIconSize, kIconSize * j, icon.v - kIconSize, icon.clut));
  }
}

Resistances::~Resistances() = default;

void Resistances::on_confirm(int /*value*/) { sound = 0; }

// ---- Page handler ----

void status_page_handler(MenuPages& pages) {
  // Entering notes the page before pushing it, leaving goes back, and the third phase opens the
  // name page; any other phase does nothing.
  if (pages.phase == kPagePhaseEnter) {
    pages.note_page();
    auto* page = new StatusPage();
    pages.push(page);
  } else if (pages.phase == kPagePhaseLeave) {
    pages.back();
  } else if (pages.phase == kPagePhaseNext) {
    pages.go_to(kStatusNamePageNumber);
  }
}

}  // namespace kv::game::menu
