// Camp menu page 10, the formation page: the formation list and description, the leader dialog and the 3D
// preview drawn through the geometry coprocessor into its own ordering table.
#include "game/menu/camp/formation_page.h"

#include <span>

#include "disc/slz.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// String groups of the page texts.
constexpr int kLeaderGroup = 8;
constexpr int kFormationNameGroup = 9;
constexpr int kFormationTextGroup = 10;

// Layout.
constexpr int kListX = 0, kListY = 0, kListW = 124, kListH = 200;
constexpr int kTextX = 124, kTextY = 0, kTextW = 188, kTextH = 72;
constexpr int kPreviewX = 156, kPreviewY = 88, kPreviewW = 156, kPreviewH = 112;
constexpr int kLeaderBoxW = 128, kLeaderBoxH = 92;
constexpr std::uint16_t kPageGuide = kGuideThird;
constexpr std::uint16_t kModeDescription = 6;

// The page image: a 4-bit image of 64 x 64 words at byte 544 and its 16 colours at byte 20 (the leader marker's
// texture page 5 and palette 0x7813 address exactly these two rectangles).
constexpr std::size_t kImagePixelsAt = 544;
constexpr std::size_t kImageClutAt = 20;
constexpr psyq::VramRect kImagePixels{320, 0, 64, 64};
constexpr psyq::VramRect kImageClut{304, 480, 16, 1};

// The view.
constexpr int kScreenOffsetX = 160;
constexpr int kScreenOffsetY = 130;
constexpr int kProjection = 256;
constexpr int kUnitScale = 4096;

// Preview packets.
constexpr std::uint32_t kCmdFlatLine = 0x40;
constexpr std::uint32_t kLineColour = 0xFFFFFF;
constexpr std::uint32_t kFloorColour = 16 | (32 << 8) | (128 << 16);
constexpr int kLineCell = 2;
constexpr int kFloorCell = 1;
constexpr std::uint16_t kMarkerPalette = 0x7813;
constexpr std::uint16_t kMarkerPage = 5;
constexpr int kMarkerU = 64;
constexpr int kMarkerSize = 16;
constexpr int kMarkerLeft = 2, kMarkerTop = -36;
constexpr int kMarkerFrames = 3;
constexpr int kMarkerTicks = 8;
constexpr int kFormationAnimation = 9;

// Data registers of the coprocessor.
constexpr unsigned kRegVxy0 = 0, kRegVz0 = 1;
constexpr unsigned kRegOtz = 7;
constexpr unsigned kRegSxy0 = 12;

// A little-endian value of `bytes` bytes at a console address of file 3018; 0 when it is not all there.
std::uint32_t table_value(std::uint32_t address, std::size_t bytes) {
  const std::span<const std::uint8_t> span = menu_file_span(kFormationFile, address);
  if (bytes == 2) return runtime::load_u16le(span, 0).value_or(0);
  return runtime::load_u32le(span, 0).value_or(0);
}

std::int16_t table_i16(std::uint32_t address) { return static_cast<std::int16_t>(table_value(address, 2)); }
std::int32_t table_i32(std::uint32_t address) { return static_cast<std::int32_t>(table_value(address, 4)); }

std::uint32_t xy_word(int x, int y) {
  return (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF);
}

std::uint32_t uv_word(int u, int v, std::uint16_t high) {
  return (static_cast<std::uint32_t>(high) << 16) | (static_cast<std::uint32_t>(v & 0xFF) << 8) |
         static_cast<std::uint32_t>(u & 0xFF);
}

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

ScreenPoint screen_point(std::uint32_t sxy) {
  return {static_cast<std::int16_t>(sxy & 0xFFFF), static_cast<std::int16_t>(sxy >> 16)};
}

// Loads three vertices (x, y, 0) and runs RTPT; the caller reads the screen FIFO and the depth registers.
void project_three(const std::array<ScreenPoint, 3>& v) {
  psyq::GteState& gte = psyq::gte_state();
  for (unsigned i = 0; i < 3; ++i) {
    gte_write_data(gte, kRegVxy0 + 2 * i, xy_word(v[i].x, v[i].y));
    gte_write_data(gte, kRegVz0 + 2 * i, 0);
  }
  gte_execute(gte, psyq::kCmdRtpt);
}

ScreenPoint screen_fifo(unsigned n) { return screen_point(gte_read_data(psyq::gte_state(), kRegSxy0 + n)); }

// Links a packet of N words at the cell; skipped when the pool is full.
template <std::size_t N>
void link_packet(int pool, psyq::GpuPacket* table, int cell, const std::array<std::uint32_t, N>& words) {
  auto* packet = static_cast<psyq::GpuPacketOf<N>*>(psyq::packet_alloc(pool, sizeof(psyq::GpuPacketOf<N>)));
  if (packet == nullptr) return;
  packet->head.count = static_cast<std::uint32_t>(N);
  packet->words = words;
  packet->head.next = table[cell].next;
  table[cell].next = &packet->head;
}

int game_header_byte(std::size_t offset) { return fld::game_header().u8(offset); }

// The leader slot of the header, bounded to the front slots (0 otherwise).
int bounded_leader() {
  const int leader = game_header_byte(kHeaderLeader);
  return (leader >= 0 && leader < kFormationPlaces) ? leader : 0;
}

// The page image into video memory and the page graphics cut to their own length.
void load_page_graphics() {
  MenuContext& ctx = menu_context();
  set_menu_offset_table(ctx.page_graphics);
  if (auto image = disc::slz_load_entry(menu_table_record(3), 0, 0); image && image->size() > kImagePixelsAt - 1) {
    const std::span<const std::uint8_t> bytes(*image);
    vram_upload_queue_copy(kImagePixels, bytes.subspan(kImagePixelsAt));
    vram_upload_queue_copy(kImageClut, bytes.subspan(kImageClutAt));
  }
  const std::uint32_t cut = menu_offset_value(2);
  if (cut < ctx.page_graphics.size()) {
    ctx.page_graphics.resize(cut);
    set_menu_offset_table(ctx.page_graphics);
  }
  set_menu_string_tables(menu_table_record(1), menu_table_record(0));
}

}  // namespace

// ---- Tables ----

FormationPlace formation_place(int formation, int place) {
  if (formation < 0 || formation >= kFormationCount || place < 0 || place >= kFormationPlaces) return {};
  const std::uint32_t at =
      kFormationPlaceTable + 32 * static_cast<std::uint32_t>(formation) + 8 * static_cast<std::uint32_t>(place);
  return {table_i16(at), table_i32(at + 4)};
}

std::array<std::int16_t, 4> formation_floor_line(int n) {
  if (n < 0 || n >= kFormationFloorLines) return {};
  const std::uint32_t at = kFormationFloorLineTable + 8 * static_cast<std::uint32_t>(n);
  return {table_i16(at), table_i16(at + 2), table_i16(at + 4), table_i16(at + 6)};
}

std::array<std::int16_t, 4> formation_floor_rect() {
  const std::uint32_t at = kFormationFloorRect;
  return {table_i16(at), table_i16(at + 2), table_i16(at + 4), table_i16(at + 6)};
}

std::array<std::int16_t, 3> formation_view_angles() {
  std::array<std::int16_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    out[i] = static_cast<std::int16_t>(table_i16(kFormationViewAngles + 2 * static_cast<std::uint32_t>(i)) & 0xFFF);
  }
  return out;
}

std::array<std::int32_t, 3> formation_view_translation() {
  std::array<std::int32_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = table_i32(kFormationViewTranslation + 4 * static_cast<std::uint32_t>(i));
  return out;
}

int preview_depth_cell(int average_depth) {
  const int d = kPreviewDepthBase - average_depth;
  return (d >= 0 && d < kPreviewCells) ? d : -1;
}

int bounded_formation(int value) {
  if (value >= 0 && value < kFormationCount) return value;
  runtime::warn_once("menu_formation", "menu: the game header's formation " + std::to_string(value) +
                                           " is not one of the 13; formation 0 is shown");
  return 0;
}

FormationMarker& formation_marker() {
  static FormationMarker marker;
  return marker;
}

void formation_marker_reset() { formation_marker() = {}; }

// ---- FormationPreview ----

FormationPreview::FormationPreview() {
  for (AnimGraphic& g : graphics) {
    anim_graphic_init(g);
    g.cache_slot = graphics_cache_lookup(kTextBoxCacheX0, kTextBoxCacheY0, kTextBoxCacheX1, kTextBoxCacheY1);
  }
  if (draw_record != nullptr) pool = draw_record->pool;
  psyq::ot_slot_claim_into(ot_slot, kPreviewCells);
  load_view();
}

FormationPreview::~FormationPreview() { release(); }

void FormationPreview::load_view() {
  psyq::gte_set_screen_offset(kScreenOffsetX, kScreenOffsetY);
  psyq::gte_set_projection(kProjection);
  const std::array<std::int16_t, 3> angles = formation_view_angles();
  const std::array<std::int32_t, 3> t = formation_view_translation();
  psyq::GteMatrix view;
  psyq::rotation_from_angles(psyq::ShortVector{angles[0], angles[1], angles[2], 0}, view);
  psyq::matrix_set_translation(view, psyq::LongVector{t[0], t[1], t[2]});
  psyq::scale_matrix_columns(view, psyq::LongVector{kUnitScale, kUnitScale, kUnitScale});
  psyq::gte_set_rotation(view);
  psyq::gte_set_translation(view);
}

void FormationPreview::release() {
  if (released_) return;
  released_ = true;
  for (AnimGraphic& g : graphics) graphics_cache_release(g);
  unlink_from_owner();
  if (ot_slot >= 0) psyq::ot_slot_release(ot_slot);
  ot_slot = -1;
  table = nullptr;
}

bool FormationPreview::detach() {
  release();
  return TextBox::detach();
}

void FormationPreview::unlink_from_owner() {
  if (spliced_cell_ == nullptr) return;
  psyq::GpuPacket* cell = spliced_cell_;
  spliced_cell_ = nullptr;
  if (table == nullptr) return;
  // The owner's chain from the cell to the next cell (packets put at the head of the cell after the splice come
  // before the table). A cell the owner has cleared since no longer leads to the table.
  ot_unsplice(cell, cell + 1, &table[0], spliced_next_);
}

void FormationPreview::draw_extra() {
  if (ot_slot < 0) return;
  // A table still linked into the owner's (a second draw before the owner cleared its own) comes out first, or
  // the owner's chain would loop through it.
  unlink_from_owner();
  table = psyq::ot_clear(ot_slot);
  if (table == nullptr) return;

  FormationMarker& marker = formation_marker();
  const int marker_v = kMarkerSize * marker.frame;
  const int leader = game_header_byte(kHeaderLeader);
  psyq::GteState& gte = psyq::gte_state();

  for (int i = 0; i < kFormationPlaces; ++i) {
    const FormationPlace place = formation_place(formation, i);
    // The place's y is an i32 negated and kept to 16 bits, as the vertex register holds it.
    const int y = static_cast<std::int16_t>(static_cast<std::uint32_t>(0) - static_cast<std::uint32_t>(place.y));
    project_three({ScreenPoint{place.x, y}, ScreenPoint{place.x, y}, ScreenPoint{place.x, y}});
    const ScreenPoint s = screen_fifo(0);
    gte_execute(gte, psyq::kCmdAvsz3);
    const int z = static_cast<int>(gte_read_data(gte, kRegOtz));
    // Members and markers outside the table's depth range are not drawn.
    const int d = preview_depth_cell(z);
    if (d < 0) continue;
    if (i == leader) {
      const int x0 = s.x + kMarkerLeft;
      const int y0 = s.y + kMarkerTop;
      link_packet<9>(pool, table, d,
                     {(kCmdTexturedQuad << 24) | (colour & 0xFFFFFFu), xy_word(x0, y0),
                      uv_word(kMarkerU, marker_v, kMarkerPalette), xy_word(x0 + kMarkerSize, y0),
                      uv_word(kMarkerU + kMarkerSize, marker_v, kMarkerPage), xy_word(x0, y0 + kMarkerSize),
                      uv_word(kMarkerU, marker_v + kMarkerSize, 0), xy_word(x0 + kMarkerSize, y0 + kMarkerSize),
                      uv_word(kMarkerU + kMarkerSize, marker_v + kMarkerSize, 0)});
    }
    const int id = fld::select_member_id(i);
    if (id != 0) {
      AnimGraphic& g = graphics[static_cast<std::size_t>(i)];
      g.set(s.x, s.y, id - 1, kFormationAnimation, kUnitScale - z, colour, 0);
      g.sync_frame();
      g.draw_into(pool, table, kPreviewCells, d);
    }
  }

  for (int n = 0; n < kFormationFloorLines; ++n) {
    const std::array<std::int16_t, 4> line = formation_floor_line(n);
    project_three({ScreenPoint{line[0], line[1]}, ScreenPoint{line[2], line[3]}, ScreenPoint{line[2], line[3]}});
    const ScreenPoint a = screen_fifo(0);
    const ScreenPoint b = screen_fifo(1);
    link_packet<3>(pool, table, kLineCell, {(kCmdFlatLine << 24) | kLineColour, xy_word(a.x, a.y), xy_word(b.x, b.y)});
  }

  const std::array<std::int16_t, 4> r = formation_floor_rect();
  project_three({ScreenPoint{r[0], r[1]}, ScreenPoint{r[2], r[1]}, ScreenPoint{r[0], r[3]}});
  const ScreenPoint c0 = screen_fifo(0);
  const ScreenPoint c1 = screen_fifo(1);
  const ScreenPoint c2 = screen_fifo(2);
  project_three({ScreenPoint{r[2], r[3]}, ScreenPoint{r[2], r[3]}, ScreenPoint{r[2], r[3]}});
  const ScreenPoint c3 = screen_fifo(0);
  link_packet<5>(pool, table, kFloorCell,
                 {(kCmdFlatQuad << 24) | kFloorColour, xy_word(c0.x, c0.y), xy_word(c1.x, c1.y), xy_word(c2.x, c2.y),
                  xy_word(c3.x, c3.y)});

  // The marker's frame: each of the three shows for 8 drawn frames.
  marker.tick = (marker.tick + 1) % kMarkerTicks;
  if (marker.tick == 0) marker.frame = (marker.frame + 1) % kMarkerFrames;

  // The whole table into the owner's table at the box's cell; its end goes on with what the cell held (a member
  // or marker at depth cell 1023 is drawn too).
  if (draw_record == nullptr || draw_record->ot == nullptr || ot_cell >= kWidgetOtCells) return;
  psyq::GpuPacket* cell = &draw_record->ot[ot_cell];
  spliced_next_ = ot_splice(table, kPreviewCells, *cell);
  spliced_cell_ = cell;
}

// ---- FormationPage ----

FormationPage::FormationPage() {
  load_page_graphics();
  make_header_box(*this);
  list_box = new TextBox();
  list_box->place(kListX, kListY, kListW, kListH, 0);
  description_box = new TextBox();
  description_box->place(kTextX, kTextY, kTextW, kTextH, 0);
  preview = new FormationPreview();
  preview->place(kPreviewX, kPreviewY, kPreviewW, kPreviewH, 0);
  preview->set_flags(kBoxTitled);
  chosen = static_cast<std::int16_t>(bounded_formation(game_header_byte(kHeaderFormation)));
  page_cursor = chosen;
  make_grid_cursor_group(cursor, &page_cursor, 0, 1, kFormationCount, 0, 12, 0, kRowStep, list_box);
  preview->formation = page_cursor;
  guide_bits = kPageGuide;
  draw_list();
}

FormationPage::~FormationPage() = default;

void FormationPage::draw_list() {
  if (preview != nullptr) {
    preview->clear_text();
    preview->formation = page_cursor;
  }
  if (list_box != nullptr) {
    TextBox& box = *list_box;
    box.clear_text();
    use_page_texts(box, kFormationNameGroup);
    box.pen_x = 16;
    box.pen_y = 8;
    box.line_step = kRowStep;
    box.marker_index = &page_cursor;
    box.marker_offset = box.text_sprites().count;
    box.add_selection_entry(&chosen, box.text_sprites().count, kFormationCount);
    for (int n = 0; n < kFormationCount; ++n) box.add_string(n);
  }
  if (description_box != nullptr) {
    TextBox& box = *description_box;
    box.clear_text();
    use_page_texts(box, kFormationTextGroup);
    box.pen_x = 8;
    box.pen_y = 8;
    box.line_step = kRowStep;
    box.text_sprites().default_mode = kModeDescription;
    box.add_string(page_cursor);
    box.text_sprites().default_mode = kModeNormal;
  }
}

void FormationPage::cursor_moved(int /*value*/) { draw_list(); }

void FormationPage::on_confirm(int value) {
  chosen = page_cursor;
  fld::game_header().set_u8(kHeaderFormation, static_cast<std::uint32_t>(page_cursor));
  Widget::on_confirm(value);
}

void FormationPage::on_third_button(int /*value*/) {
  auto* dialog = new LeaderDialog();
  wait_for(dialog, kLeaderDialogTag);
  sound = kSoundConfirm;
}

// ---- LeaderDialog ----

LeaderDialog::LeaderDialog() {
  box = new TitledBox();
  box->centre(kLeaderBoxW, kLeaderBoxH, 1);
  use_page_texts(*box, kLeaderGroup);
  box->pen_x = 10;
  box->pen_y = 5;
  box->add_string(0);
  use_page_texts(*box, kListNames);
  for (int i = 0; i < kFormationPlaces; ++i) {
    const int id = fld::select_member_id(i);
    if (id == 0) continue;
    box->pen_x = 16;
    box->pen_y = static_cast<std::int16_t>(28 + kRowStep * i);
    box->add_string(id + kNameStringBase);
  }
  pick = static_cast<std::int16_t>(bounded_leader());
  make_grid_cursor_group(cursor, &pick, 0, 1, kFormationPlaces, 0, 32, 0, kRowStep, box);
}

LeaderDialog::~LeaderDialog() = default;

void LeaderDialog::on_confirm(int value) {
  if (closing != 0) return;
  // An empty slot cannot lead: the framework's "nothing" sound stays and the dialog stays open.
  if (fld::select_member_id(pick) == 0) return;
  fld::game_header().set_u8(kHeaderLeader, static_cast<std::uint32_t>(pick));
  close_with(0);
  Widget::on_confirm(value);
}

// ---- Page handler ----

void formation_page_handler(MenuPages& pages) {
  if (pages.phase == kPagePhaseEnter) {
    pages.note_page();
    pages.push(new FormationPage());
  } else if (pages.phase == kPagePhaseLeave || pages.phase == kPagePhaseNext) {
    pages.back();
  }
}

}  // namespace kv::game::menu
