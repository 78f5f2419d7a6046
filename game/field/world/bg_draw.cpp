// The background's drawing: plain pieces that scroll with the background, parallax pieces on planes of their
// own, and window pieces whose content moves and wraps inside a clipped window. Every record and index read
// from the map data is bounded by the block; a piece naming a tile, cell or colour cycle outside its table is
// skipped.
#include "game/field/world/bg_draw.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "game/field/core/field_packets.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_units.h"
#include "game/field/world/field_world.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

// In these GPU commands, bit 1 (0x02) turns on semi-transparency, so each semi code is its opaque
// partner plus 2.
constexpr std::uint32_t kCmdRect = 0x64;
constexpr std::uint32_t kCmdRectSemi = 0x66;
constexpr std::uint32_t kCmdQuad = 0x2C;
constexpr std::uint32_t kCmdQuadSemi = 0x2E;
// The plain pieces' draw mode: E1 with dithering, the layer's nine page bits.
constexpr std::uint32_t kPlainModeBase = 0xE1000200;
// Nine bits cover the texture page position, the blend mode and the colour depth of an E1 word.
constexpr std::uint32_t kPlainModePageMask = 0x1FF;
// A tint of 128 leaves a channel as it is, since (c * 128) >> 7 is c.
constexpr int kTintShift = 7;
// Texture coordinates travel in packets as single bytes, so 255 is the last texel that can be
// named.
constexpr int kTexelLimit = 255;
constexpr std::uint32_t kClutColumnMask = 63;
constexpr unsigned kClutRowShift = 6;
constexpr int kScreenW = kBgScreenWidth;
constexpr int kScreenH = kBgScreenHeight;
// The two draw buffers lie one above the other in video memory, so the second starts 224 lines
// down.
constexpr int kBufferLines = 224;

using Colour = std::array<std::uint8_t, 3>;

struct Tile {
  int u = 0, v = 0, w = 0, h = 0, flags = 0, clut_column = 0, clut_row = 0, scale = 0;
  [[nodiscard]] bool semi() const { return (flags & bg_tile::kFlagSemi) != 0; }
  [[nodiscard]] int blend() const { return (flags >> bg_tile::kBlendShift) & bg_tile::kBlendMask; }
  /// The CLUT word: row (480 + row) and the column byte ORed in whole, as plain and parallax pieces take it; a
  /// window piece keeps only the column's low six bits.
  [[nodiscard]] std::uint32_t clut(bool window_piece) const {
    const std::uint32_t column = static_cast<std::uint32_t>(clut_column);
    // With row 2 and column 0x45, the base is 482 << 6 = 0x7880. ORing the whole byte gives
    // 0x78C5, because bit 6 spills into the row part and selects row 483, while a window piece
    // keeps column 5 and gets 0x7885. The cut to 16 bits matters because callers shift the word
    // into the upper half of a packet word.
    return (static_cast<std::uint32_t>(bg_tile::kClutRowBase + clut_row) << kClutRowShift |
            (window_piece ? column & kClutColumnMask : column)) &
           0xFFFF;
  }
};

// A table of fixed-size records in the map data; its records are those that lie inside the block.
struct Table {
  BlockView map;
  std::int64_t offset = 0;
  std::size_t bytes = 0;
  int count = 0;

  // An index outside the table yields an empty view, so callers must test valid() before they use
  // a record read through an untrusted index.
  [[nodiscard]] BlockView at(int i) const {
    if (i < 0 || i >= count) return {};
    return map.sub(static_cast<std::size_t>(offset + static_cast<std::int64_t>(bytes) * i), bytes);
  }
};

void report(const char* key, const char* what) { runtime::warn_once(key, std::string("background: ") + what); }

// The table at header field `offset_field` with `count` records, cut where it leaves the block.
Table table_of(BlockView map, std::size_t offset_field, std::size_t bytes, int count, const char* key) {
  // The count starts at 0, so each early return below hands back an empty table whose lookups all
  // fail.
  Table t{map, map.s32(offset_field), bytes, 0};
  const auto size = static_cast<std::int64_t>(map.size());
  if (count <= 0) return t;
  if (t.offset < 0 || t.offset > size) {
    report(key, "a table offset lies outside the map data; its records are skipped");
    return t;
  }
  // Only whole records count: a 100-byte block with a table at 40 and 16-byte records fits 60 / 16
  // = 3, so a header count of 5 is cut to 3.
  const std::int64_t fit = (size - t.offset) / static_cast<std::int64_t>(bytes);
  if (fit < count) report(key, "a table runs past the map data; the records outside are skipped");
  t.count = static_cast<int>(std::min<std::int64_t>(fit, count));
  return t;
}

// The tile table has no count: an index is good while its record lies inside the block.
Table tile_table(BlockView map) {
  Table t{map, map.s32(bg_head::kTiles), bg_tile::kBytes, 0};
  const auto size = static_cast<std::int64_t>(map.size());
  // A bad offset leaves the count at 0 without a report here; read_tile reports it once a piece
  // asks for a tile.
  if (t.offset >= 0 && t.offset <= size) {
    // The cap of 65536 still covers each index a piece or cell can hold, as both are read as
    // 16-bit unsigned values.
    t.count = static_cast<int>(
        std::min<std::int64_t>((size - t.offset) / static_cast<std::int64_t>(bg_tile::kBytes), std::int64_t{1} << 16));
  }
  return t;
}

// On failure `out` is left untouched and the caller has to drop the piece or fall back.
bool read_tile(const Table& tiles, int index, Tile& out) {
  const BlockView r = tiles.at(index);
  if (!r.valid()) {
    report("bg_tile_index", "a piece names a tile outside the tile table; it is skipped");
    return false;
  }
  // The values are matched to Tile's fields by position, so this list and the field order in Tile
  // must change together.
  out = Tile{r.u8(bg_tile::kU),     r.u8(bg_tile::kV),          r.u8(bg_tile::kW),       r.u8(bg_tile::kH),
             r.u8(bg_tile::kFlags), r.u8(bg_tile::kClutColumn), r.u8(bg_tile::kClutRow), r.u8(bg_tile::kScale)};
  return true;
}

struct Tables {
  BlockView map;
  Table tiles;
  Table pieces;
  Table cells;
  Table cycles;
  Table planes;
  Table wraps;
  int plain = 0;
  int parallax = 0;
  int windows = 0;
};

Tables tables_of(BlockView map) {
  Tables t;
  t.map = map;
  t.tiles = tile_table(map);
  const int plain = map.u16(bg_head::kPlainCount);
  const int parallax = map.u16(bg_head::kParallaxCount);
  const int windows = map.u16(bg_head::kWindowCount);
  // The three groups share one table in the order plain, parallax, window, which is why their
  // counts are added before the table is bounded.
  t.pieces = table_of(map, bg_head::kPieces, bg_piece::kBytes, plain + parallax + windows, "bg_table_pieces");
  // Groups are back to back: each keeps what of it lies inside the block.
  t.plain = std::min(plain, t.pieces.count);
  // If the header says 10, 4 and 3 but only 12 records fit, the groups become 10, 2 and 0. The
  // starting index of a group is the sum of the cut counts before it, so the groups never overlap.
  t.parallax = std::min(parallax, t.pieces.count - t.plain);
  t.windows = std::min(windows, t.pieces.count - t.plain - t.parallax);
  t.cells = table_of(map, bg_head::kCells, bg_cell::kBytes, map.u16(bg_head::kCellCount), "bg_table_cell");
  t.cycles = table_of(map, bg_head::kCycles, bg_cycle::kBytes, map.u16(bg_head::kCycleCount), "bg_table_colour cycle");
  t.planes = table_of(map, bg_head::kPlanes, bg_plane::kBytes, map.u16(bg_head::kPlaneCount), "bg_table_planes");
  t.wraps = table_of(map, bg_head::kWraps, bg_wrap::kBytes, map.u16(bg_head::kWrapCount), "bg_table_windows");
  return t;
}

// What one piece draws with: its tile, layer, colour and the cell's offsets.
struct Look {
  Tile tile;
  // Kept apart from `tile` because a cell can substitute another tile, while draw_quad and the
  // replacing tint still need the piece's own.
  int own_tile_index = 0;
  int layer = 0;
  // This colour stays when the piece has neither a cell nor a colour cycle.
  Colour colour{kNeutralChannel, kNeutralChannel, kNeutralChannel};
  int dx = 0, dy = 0;
  bool has_cell = false;
};

// The piece's look from its own fields, its cell or its colour cycle; false when an index lies outside its
// table (the piece is skipped).
bool look_of(const Tables& t, BlockView piece, Look& look) {
  // Read as signed: a negative index means the piece has no cell. The cycle index below works the
  // same way.
  const int cell_index = piece.s16(bg_piece::kCell);
  look.own_tile_index = piece.u16(bg_piece::kTile);
  if (cell_index >= 0) {
    const BlockView cell = t.cells.at(cell_index);
    if (!cell.valid()) {
      report("bg_cell_index", "a piece names a cell outside the cell table; it is skipped");
      return false;
    }
    look.has_cell = true;
    look.layer = cell.u16(bg_cell::kLayer);
    for (std::size_t c = 0; c < 3; ++c) look.colour[c] = cell.u8(bg_cell::kColour + c);
    look.dx = cell.s16(bg_cell::kOffsetX);
    look.dy = cell.s16(bg_cell::kOffsetY);
    // A cell supplies tile, layer, colour and offsets together and returns here, so a piece with a
    // cell never consults its colour cycle.
    return read_tile(t.tiles, cell.u16(bg_cell::kTile), look.tile);
  }
  look.layer = piece.u8(bg_piece::kLayer);
  const int cycle_index = piece.s16(bg_piece::kCycle);
  if (cycle_index >= 0) {
    const BlockView cycle = t.cycles.at(cycle_index);
    if (!cycle.valid()) {
      report("bg_cycle_index", "a piece names a colour cycle outside its table; it is skipped");
      return false;
    }
    // The colour comes from the cycle's current value in the map data, so whatever advances the
    // cycle has to run before drawing.
    for (std::size_t c = 0; c < 3; ++c) look.colour[c] = cycle.u8(bg_cycle::kCurrent + c);
  }
  return read_tile(t.tiles, look.own_tile_index, look.tile);
}

void multiply_tint(const BgRenderer& r, Colour& colour) {
  for (std::size_t c = 0; c < 3; ++c) {
    // Colour 200 with tint 160 gives 32000 >> 7 = 250. With tint 200 the result is 312, which has
    // to be capped before the cast, as a byte would wrap it to 56.
    colour[c] = static_cast<std::uint8_t>(std::min(kChannelFull, (colour[c] * r.tint[c]) >> kTintShift));
  }
}

std::uint32_t mode_word(const BgRenderer& r, int blend, int layer) {
  // The masks keep the indices within 0 to 3 and 0 to kBgLayers - 1 whatever the map data holds.
  // The layer mask keeps valid layers unchanged only while kBgLayers is a power of two.
  return r.mode_words[static_cast<std::size_t>(blend & 3)][static_cast<std::size_t>(layer & (kBgLayers - 1))];
}

// Builds the packet without linking it, so the caller decides its place in the drawing order; null
// means no packet could be allocated. Scale and mirror flags are ignored, because a GPU rectangle
// maps texels to pixels one to one. Only draw_plain falls back to a quad for such tiles.
psyq::GpuPacketOf<4>* make_rect(FieldRenderContext& render, const Look& look, int x, int y,
                                bool window_piece = false) {
  auto* p = alloc_packet<4>(render);
  if (p == nullptr) return nullptr;
  const Tile& tile = look.tile;
  p->words = {colour_word(tile.semi() ? kCmdRectSemi : kCmdRect, look.colour), xy_word(x, y),
              tile.clut(window_piece) << 16 | static_cast<std::uint32_t>(tile.v) << 8 | static_cast<std::uint32_t>(tile.u),
              static_cast<std::uint32_t>(tile.h) << 16 | static_cast<std::uint32_t>(tile.w)};
  return p;
}

// The draw-mode packet of parallax and window pieces: E1 without dithering, no texture window.
psyq::GpuPacket* make_piece_mode(FieldRenderContext& render, std::uint32_t word) {
  auto* p = alloc_packet<2>(render);
  if (p == nullptr) return nullptr;
  psyq::make_mode_packet(&p->head, 0, 0, static_cast<int>(word), nullptr);
  return &p->head;
}

// Texel edges of one axis: start s and size n, mirrored or not.
void texel_edges(int s, int n, bool mirrored, int& lo, int& hi) {
  // Unmirrored edges run from s to s + n: the GPU leaves out the far edge, so the last texel shown
  // is s + n - 1.
  if (!mirrored) {
    lo = s;
    hi = s + n;
  } else if (s == 0) {
    // Starting at texel 0, the edge cannot step back to -1, as the byte mask in draw_quad would
    // turn that into 255.
    lo = 0;
    hi = n - 1;
  } else {
    // Mirroring puts the low edge on the undrawn far side, so the range moves back by one. For s =
    // 16 and n = 16 the edges are 15 and 31, and the pixels show 31 down to 16.
    lo = s - 1;
    hi = s - 1 + n;
  }
  // For s = 240 and n = 16 the far edge would be 256, which wraps to 0 in a byte and would stretch
  // the whole page backwards across the piece; it becomes 255 instead.
  if (hi > kTexelLimit) hi -= 1;
}

void draw_quad(FieldRenderContext& render, const BgRenderer& r, const Tables& t, const Look& look, int x, int y,
               int entry) {
  const Tile& tile = look.tile;
  // The command's semi-transparency comes from the piece's own tile, as the console reads it; everything
  // else from the tile drawn.
  Tile own;
  // Testing valid() first makes an own tile outside the table mean an opaque command, without
  // read_tile's report, since the tile drawn may come from a cell and be good.
  const bool own_semi =
      t.tiles.at(look.own_tile_index).valid() && read_tile(t.tiles, look.own_tile_index, own) && own.semi();
  const bool mirror_x = (tile.flags & bg_tile::kFlagMirrorX) != 0;
  const bool mirror_y = (tile.flags & bg_tile::kFlagMirrorY) != 0;
  // Multiplying before dividing keeps the fraction: a 16-pixel tile at half of kNaturalScale
  // covers 8 pixels, where dividing first would give 0.
  const int right = x + tile.w * tile.scale / bg_tile::kNaturalScale;
  const int bottom = y + tile.h * tile.scale / bg_tile::kNaturalScale;
  // Corners go top left, top right, bottom left, bottom right, the order in which the GPU splits a
  // quad into two triangles.
  std::array<int, 4> vx{x, right, x, right};
  std::array<int, 4> vy{y, y, bottom, bottom};
  // Mirroring swaps the corner positions and leaves the texel order alone. The horizontal swap
  // also moves both edges one pixel left, whereas the vertical swap below does not.
  if (mirror_x) vx = {right - 1, x - 1, right - 1, x - 1};
  if (mirror_y) vy = {bottom, bottom, y, y};
  int ul = 0, ur = 0, vt = 0, vb = 0;
  texel_edges(tile.u, tile.w, mirror_x, ul, ur);
  texel_edges(tile.v, tile.h, mirror_y, vt, vb);
  // A textured quad carries its own texture page and blend mode in this half word, so unlike the
  // rectangles it needs no draw-mode packet. An opaque tile takes the page word of blend 0.
  const std::uint32_t page =
      (tile.semi() ? mode_word(r, tile.blend(), look.layer) : mode_word(r, 0, look.layer)) & 0xFFFF;
  auto* p = alloc_packet<9>(render);
  if (p == nullptr) return;
  const auto uv = [](int u, int v) {
    return static_cast<std::uint32_t>(v & 0xFF) << 8 | static_cast<std::uint32_t>(u & 0xFF);
  };
  // The CLUT must ride with the first texel pair and the page with the second; the upper halves of
  // the other two are unused.
  p->words = {colour_word(own_semi ? kCmdQuadSemi : kCmdQuad, look.colour),
              xy_word(vx[0], vy[0]),
              tile.clut(false) << 16 | uv(ul, vt),
              xy_word(vx[1], vy[1]),
              page << 16 | uv(ur, vt),
              xy_word(vx[2], vy[2]),
              uv(ul, vb),
              xy_word(vx[3], vy[3]),
              uv(ur, vb)};
  render.link(entry, &p->head);
}

// The slot byte picks the ordering table entry, and for parallax and window pieces it is also the
// id matched against planes and windows. Changing it therefore alters both depth and motion.
int entry_of(BlockView piece) { return kBgOtBase + piece.u8(bg_piece::kSlot); }

// Both ends are excluded, so a box whose limits are equal or adjacent never matches.
bool strictly_inside(int lo, int value, int hi) { return lo < value && value < hi; }

// The box is compared with a scroll position, not with where the piece lands on screen: it states
// the range of scroll values for which the piece is drawn.
bool in_piece_box(BlockView piece, int sx, int sy) {
  return strictly_inside(piece.s16(bg_piece::kBoxX0), sx, piece.s16(bg_piece::kBoxX1)) &&
         strictly_inside(piece.s16(bg_piece::kBoxY0), sy, piece.s16(bg_piece::kBoxY1));
}

// ---- Group 1 ----

void draw_plain(FieldRenderContext& render, const BgRenderer& r, const Tables& t) {
  const FieldSceneFlags& scene = field_scene_flags();
  // Within one entry, packets linked later are drawn earlier, so of two pieces in the same slot
  // the one earlier in the table ends up on top.
  for (int i = 0; i < t.plain; ++i) {
    const BlockView piece = t.pieces.at(i);
    const bool boxed = in_piece_box(piece, r.scroll_x, r.scroll_y);
    const bool has_cell = piece.s16(bg_piece::kCell) >= 0;
    if (!has_cell && !boxed) continue;
    // A piece with a cell needs cells_shown, and its box counts only while box_cull is nonzero.
    // Without a cell, the box alone decides.
    if (has_cell && (scene.cells_shown == 0 || !(boxed || scene.box_cull == 0))) continue;
    Look look;
    if (!look_of(t, piece, look)) continue;
    if (r.tint_mode != 0) {
      if (r.tint_multiply != 0) {
        multiply_tint(r, look.colour);
      } else {
        // The tint replaces the colour, and the piece shows its own tile and layer.
        look.colour = r.tint;
        look.layer = piece.u8(bg_piece::kLayer);
        if (!read_tile(t.tiles, look.own_tile_index, look.tile)) continue;
      }
    }
    // Map position minus scroll gives the screen position: a piece at 400 with scroll 320, margin
    // 0 and cell offset 5 lands at 85.
    const int x = piece.s16(bg_piece::kX) - r.scroll_x + r.margin_x + look.dx;
    const int y = piece.s16(bg_piece::kY) - r.scroll_y + r.margin_y + look.dy;
    const int entry = entry_of(piece);
    const Tile& tile = look.tile;
    // Only natural-size, unmirrored tiles can go out as rectangles; the rest need a quad's free
    // corners.
    if (tile.scale == bg_tile::kNaturalScale && (tile.flags & (bg_tile::kFlagMirrorX | bg_tile::kFlagMirrorY)) == 0) {
      auto* rect = make_rect(render, look, x, y);
      if (rect == nullptr) continue;
      render.link(entry, &rect->head);
      auto* mode = alloc_packet<2>(render);
      if (mode == nullptr) continue;
      mode->words = {kPlainModeBase | (mode_word(r, tile.blend(), look.layer) & kPlainModePageMask), 0};
      // Linked after the rectangle, hence executed before it, so this mode is the one the
      // rectangle is drawn with.
      render.link(entry, &mode->head);
    } else {
      draw_quad(render, r, t, look, x, y, entry);
    }
  }
}

// ---- Group 2 ----

void draw_parallax(FieldRenderContext& render, const BgRenderer& r, const Tables& t) {
  if (t.planes.count == 0) return;
  const FieldSceneFlags& scene = field_scene_flags();
  // cx and cy are the scroll at which the screen sits in the middle of the area. When the width
  // exceeds the screen by 200, cx is 100.
  const int cx = (t.map.u16(bg_head::kCentreWidth) - kScreenW) / 2;
  const int cy = (t.map.u16(bg_head::kCentreHeight) - kScreenH) / 2;
  const int px = scene.parallax_x;
  const int py = scene.parallax_y;
  for (int i = 0; i < t.planes.count; ++i) {
    const BlockView plane = t.planes.at(i);
    const std::int32_t base_x = plane.s16(bg_plane::kBaseX);
    const std::int32_t base_y = plane.s16(bg_plane::kBaseY);
    std::int32_t cur_x = 0;
    std::int32_t cur_y = 0;
    // The horizontal value alone chooses between rates and overrides for both axes.
    if (px == kBgNoOverride) {
      // With cx 100, scroll 60 and a rate of half kPercent, the plane lies 20 from its base. At
      // the centred scroll it lies exactly on its base, whatever the rate.
      cur_x = base_x + (cx - r.scroll_x) * plane.s16(bg_plane::kRateX) / kPercent;
      cur_y = base_y + (cy - r.scroll_y) * plane.s16(bg_plane::kRateY) / kPercent;
    } else {
      // Above kFixedAbove the scroll drops out of the sum, so the plane stands still on that axis;
      // otherwise the override is added to normal one-to-one scrolling.
      cur_x = base_x + px + (px > bg_plane::kFixedAbove ? cx - bg_plane::kFixedBase : cx - r.scroll_x);
      cur_y = base_y + py + (py > bg_plane::kFixedAbove ? cy - bg_plane::kFixedBase : cy - r.scroll_y);
    }
    // The positions are written into the map block and read back by the piece loop below, so this
    // loop has to finish first and the block has to be writable.
    plane.set_u16(bg_plane::kCurrentX, static_cast<std::uint32_t>(cur_x));
    plane.set_u16(bg_plane::kCurrentY, static_cast<std::uint32_t>(cur_y));
  }
  for (int i = 0; i < t.parallax; ++i) {
    const BlockView piece = t.pieces.at(t.plain + i);
    const int id = piece.u8(bg_piece::kSlot);
    int sx = 0;
    int sy = 0;
    for (int k = 0; k < t.planes.count; ++k) {
      const BlockView plane = t.planes.at(k);
      if (plane.u8(bg_plane::kId) != id) continue;
      // This turns the plane's position back into a scroll value. With base 0 and full rate it is
      // cx - (cx - scroll), the plain scroll. If no plane has the id, both values stay 0 and the
      // piece keeps a fixed place.
      sx = cx - plane.s16(bg_plane::kCurrentX);
      sy = cy - plane.s16(bg_plane::kCurrentY);
      break;
    }
    // The box is tested against the plane's own scroll, not the renderer's.
    if (!in_piece_box(piece, sx, sy)) continue;
    Look look;
    if (!look_of(t, piece, look)) continue;
    // Parallax and window pieces multiply in each nonzero tint mode; only plain pieces can have
    // their colour replaced.
    if (r.tint_mode != 0) multiply_tint(r, look.colour);
    const int x = piece.s16(bg_piece::kX) + r.margin_x - sx + look.dx;
    const int y = piece.s16(bg_piece::kY) + r.margin_y - sy + look.dy;
    auto* rect = make_rect(render, look, x, y);
    if (rect == nullptr) continue;
    const int entry = entry_of(piece);
    // The draw mode follows the rectangle in drawing order, so it is linked first.
    if (psyq::GpuPacket* mode = make_piece_mode(render, mode_word(r, look.tile.blend(), look.layer))) {
      render.link(entry, mode);
    }
    render.link(entry, &rect->head);
  }
}

// ---- Group 3 ----

// One axis of a window's content: mode 0 moves by the speed each frame, a stepped axis one pixel per |speed|
// frames; the offset wraps within the size (the remainder keeps the dividend's sign).
void move_axis(BlockView wrap, std::size_t mode_field, std::size_t speed_field, std::size_t offset_field,
               std::size_t timer_field, int size) {
  // The size must be at least 1 for the remainders below, which WindowBounds guarantees through
  // width() and height().
  const std::int64_t speed = wrap.s32(speed_field);
  std::int64_t offset = wrap.s16(offset_field);
  if (wrap.u8(mode_field) == 0) {
    // With size 64, offset 60 and speed 10 the result is 70 % 64 = 6; offset -60 and speed -10
    // give -6.
    offset = (offset + speed) % size;
  } else {
    std::int64_t timer = wrap.s16(timer_field);
    const std::int64_t period = std::llabs(speed);
    // With speed 3 and a timer starting at 0, the fourth call makes the first step and sets the
    // timer to 1, so later steps follow every third call. Speed 0 only lets the timer run.
    if (speed != 0 && timer >= period) {
      offset = (offset + (speed > 0 ? 1 : -1)) % size;
      timer -= period;
    }
    wrap.set_u16(timer_field, static_cast<std::uint32_t>(timer + 1));
  }
  wrap.set_u16(offset_field, static_cast<std::uint32_t>(offset));
}

// The bounds include both ends, so 10 to 73 is 64 wide. Reversed bounds give a size of 1, which
// keeps the wrapping remainder defined.
struct WindowBounds {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  [[nodiscard]] int width() const { return std::max(1, x1 - x0 + 1); }
  [[nodiscard]] int height() const { return std::max(1, y1 - y0 + 1); }
};

WindowBounds bounds_of(BlockView wrap) {
  return {wrap.s16(bg_wrap::kX0), wrap.s16(bg_wrap::kY0), wrap.s16(bg_wrap::kX1), wrap.s16(bg_wrap::kY1)};
}

// Clip areas are given in video memory coordinates and need this offset, while the positions in
// the pieces' packets are left without it.
int buffer_base(const FieldRenderContext& render) {
  return render.current_buffer == &render.render_buffers[1] ? kBufferLines : 0;
}

// The window's clip rectangle: its fixed bounds on screen, cut to the screen and the current buffer.
void write_clip(BlockView wrap, const BgRenderer& r, int base) {
  const WindowBounds b = bounds_of(wrap);
  int x = b.x0 - r.scroll_x + r.margin_x;
  int y = b.y0 - r.scroll_y + r.margin_y + base;
  int w = b.width();
  int h = b.height();
  // A window starting at -20 with width 64 keeps its visible 44 pixels and starts at 0; moving x
  // alone would push its right edge outwards.
  if (x < 0) {
    w += x;
    x = 0;
  }
  w = std::min(w, kScreenW - x);
  if (y < base) {
    h -= base - y;
    y = base;
  }
  h = std::min(h, base + kBufferLines - y);
  wrap.set_u16(bg_wrap::kClip, static_cast<std::uint32_t>(x));
  wrap.set_u16(bg_wrap::kClip + 2, static_cast<std::uint32_t>(y));
  // A window wholly off the screen ends with a negative size here, which is stored as 0.
  wrap.set_u16(bg_wrap::kClip + 4, static_cast<std::uint32_t>(std::max(0, w)));
  wrap.set_u16(bg_wrap::kClip + 6, static_cast<std::uint32_t>(std::max(0, h)));
}

psyq::GpuPacket* make_area(FieldRenderContext& render, int x, int y, int w, int h) {
  auto* p = alloc_packet<2>(render);
  if (p == nullptr) return nullptr;
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
  psyq::make_area_packet(&p->head, &rect);
  return &p->head;
}

void draw_windows(FieldRenderContext& render, const BgRenderer& r, const Tables& t) {
  // With windows hidden the function returns before move_axis, so their content also stands still
  // and resumes from the same offset.
  if (t.wraps.count == 0 || field_scene_flags().windows_shown == 0) return;
  const int base = buffer_base(render);
  // All windows move and get their clip before any piece is drawn, because pieces sharing a window
  // must see the same offset. Each call is one step of motion, so a second call in a frame would
  // double the speed.
  for (int i = 0; i < t.wraps.count; ++i) {
    const BlockView wrap = t.wraps.at(i);
    const WindowBounds b = bounds_of(wrap);
    move_axis(wrap, bg_wrap::kModeX, bg_wrap::kSpeedX, bg_wrap::kOffsetX, bg_wrap::kTimerX, b.width());
    move_axis(wrap, bg_wrap::kModeY, bg_wrap::kSpeedY, bg_wrap::kOffsetY, bg_wrap::kTimerY, b.height());
    write_clip(wrap, r, base);
  }
  // Declared outside the loop so that a piece without a matching window inherits the offsets last
  // used; before any match they are 0.
  int off_x = 0;
  int off_y = 0;
  for (int i = 0; i < t.windows; ++i) {
    const BlockView piece = t.pieces.at(t.plain + t.parallax + i);
    const int id = piece.u8(bg_piece::kSlot);
    BlockView wrap;
    for (int k = 0; k < t.wraps.count && !wrap.valid(); ++k) {
      if (t.wraps.at(k).u8(bg_wrap::kId) == id) wrap = t.wraps.at(k);
    }
    if (wrap.valid()) {
      off_x = wrap.s16(bg_wrap::kOffsetX);
      off_y = wrap.s16(bg_wrap::kOffsetY);
    } else {
      // No window has the id: the last window, with the offsets of the piece before.
      wrap = t.wraps.at(t.wraps.count - 1);
    }
    const WindowBounds b = bounds_of(wrap);
    // The window overlaps the screen while their centres are closer than half their summed widths.
    // With a 320-pixel screen and bounds 0 to 99 the limit is 210, so scroll 99 still passes and
    // scroll 100, which puts the window just off the left side, does not.
    const bool across =
        std::abs((b.x0 + b.x1 + 1) / 2 - r.scroll_x - kScreenW / 2) < ((b.x1 - b.x0 + kScreenW + 1) >> 1);
    const bool down = std::abs((b.y0 + b.y1 + 1) / 2 - kScreenH / 2 - r.scroll_y) < ((b.y1 - b.y0 + kScreenH + 1) >> 1);
    if (!across || !down) continue;
    Look look;
    if (!look_of(t, piece, look)) continue;
    if (r.tint_mode != 0) multiply_tint(r, look.colour);
    const int entry = entry_of(piece);
    // In drawing order: clip area, draw mode, copies, the rectangle, the full area again. Linked backwards.
    if (psyq::GpuPacket* full = make_area(render, 0, base, kScreenW, kBufferLines)) render.link(entry, full);
    const int px = piece.s16(bg_piece::kX) + off_x;
    const int py = piece.s16(bg_piece::kY) + off_y;
    const int x = px + r.margin_x - r.scroll_x + look.dx;
    const int y = py + r.margin_y - r.scroll_y + look.dy;
    auto* rect = make_rect(render, look, x, y, true);
    if (rect == nullptr) continue;
    render.link(entry, &rect->head);
    int shift_x = 0;
    int shift_y = 0;
    // A piece crossing one edge must reappear at the opposite one. With bounds 0 to 63 and a width
    // of 16, a piece at -5 gets a copy at 59, and one at 56 gets a copy at -8. The clip area hides
    // what falls outside.
    if (px < b.x0) {
      shift_x = b.width();
    } else if (px + look.tile.w > b.x1) {
      shift_x = -b.width();
    }
    if (py < b.y0) {
      shift_y = b.height();
    } else if (py + look.tile.h > b.y1) {
      shift_y = -b.height();
    }
    std::array<std::array<int, 2>, 3> copies{};
    int n = 0;
    if (shift_x != 0) copies[static_cast<std::size_t>(n++)] = {shift_x, 0};
    if (shift_y != 0) copies[static_cast<std::size_t>(n++)] = {0, shift_y};
    // A piece crossing a corner also needs the diagonal copy, or the opposite corner would stay
    // empty.
    if (shift_x != 0 && shift_y != 0) copies[static_cast<std::size_t>(n++)] = {shift_x, shift_y};
    for (int c = n - 1; c >= 0; --c) {
      const auto& s = copies[static_cast<std::size_t>(c)];
      if (auto* copy = make_rect(render, look, x + s[0], y + s[1], true)) render.link(entry, &copy->head);
    }
    if (psyq::GpuPacket* mode = make_piece_mode(render, mode_word(r, look.tile.blend(), look.layer))) {
      render.link(entry, mode);
    }
    const BlockView clip = wrap.sub(bg_wrap::kClip, 8);
    // Linked last, so the clip takes effect before the piece's mode and rectangles. The full area
    // linked first is executed after them, which keeps the clip from cutting whatever is drawn
    // next.
    if (psyq::GpuPacket* area = make_area(render, clip.s16(0), clip.s16(2), clip.s16(4), clip.s16(6))) {
      render.link(entry, area);
    }
  }
}

}  // namespace

// Groups linked later are drawn earlier within a shared entry, so window pieces lie beneath
// parallax pieces and those beneath plain ones. Reordering these calls would change the layering.
void bg_draw(const BgRenderer& renderer, BlockView map) {
  bg_draw_plain(renderer, map);
  bg_draw_parallax(renderer, map);
  bg_draw_windows(renderer, map);
}

// Does nothing without a render context or a valid block. The tables are derived from the header
// anew on each call, so a changed header takes effect at once.
void bg_draw_plain(const BgRenderer& renderer, BlockView map) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || !map.valid()) return;
  draw_plain(*render, renderer, tables_of(map));
}

// Besides drawing, this updates the planes' current positions in the map block.
void bg_draw_parallax(const BgRenderer& renderer, BlockView map) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || !map.valid()) return;
  draw_parallax(*render, renderer, tables_of(map));
}

// Also advances the window content stored in the map block, so it should run once per frame.
void bg_draw_windows(const BgRenderer& renderer, BlockView map) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || !map.valid()) return;
  draw_windows(*render, renderer, tables_of(map));
}

}  // namespace kv::game::field
