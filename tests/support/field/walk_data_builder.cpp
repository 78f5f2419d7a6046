// Test fixtures for a field map's walk data: zone grid, zone shapes, walk regions, obstacles.
#include "tests/support/field/walk_data_builder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "disc/file_image.h"
#include "tests/support/byte_writer.h"

namespace kv::test {
namespace {

// Sixteen 16-bit counts, one per list kind, come first in a cell and take these 32 bytes.
constexpr std::size_t kListOffsets = 32;
// Where the map data hold the 32-bit offset of their zone data.
constexpr std::size_t kMapZoneOffset = 0x80;
constexpr double kNormalLength = 128.0;
constexpr std::int32_t kFieldProgramEntry = 3100;
constexpr std::uint32_t kViewBaseMatrix = 0x80072E2C;  // 3 x 3 s16, 1.12
// 1.0 in the 1.12 format of the matrix.
constexpr std::uint16_t kFixedOne = 4096;

// A function-local static, so it is set up on first use. The fixture fills it and the source
// function below reads it.
kv::disc::CurrentArchive& math_disc_archive() {
  static kv::disc::CurrentArchive archive;
  return archive;
}

kv::disc::CurrentArchive math_disc_source() { return math_disc_archive(); }

std::uint32_t get32(const std::vector<std::uint8_t>& in, std::size_t at) {
  // Reading the offset at 0x80 needs at least 132 bytes.
  if (in.size() < at + 4) throw std::invalid_argument("map data too short for its zone offset");
  return std::uint32_t{in[at]} | std::uint32_t{in[at + 1]} << 8 | std::uint32_t{in[at + 2]} << 16 |
         std::uint32_t{in[at + 3]} << 24;
}

// Returns x min, z min, x max, z max. The corners (0, 0), (10, 4) and (-2, 6) give {-2, 0, 10, 6}.
template <std::size_t N>
std::array<std::int16_t, 4> corner_box_of(const std::array<std::array<std::int16_t, 2>, N>& corners) {
  // Starting from the first corner rather than from zeros keeps the origin out of the box of a
  // shape that lies away from it.
  std::array<std::int16_t, 4> box{corners[0][0], corners[0][1], corners[0][0], corners[0][1]};
  for (const auto& c : corners) {
    box[0] = std::min(box[0], c[0]);
    box[1] = std::min(box[1], c[1]);
    box[2] = std::max(box[2], c[0]);
    box[3] = std::max(box[3], c[1]);
  }
  return box;
}

}  // namespace

// ---- Zone shapes ----

ZoneShape ZoneShape::Triangle(std::array<std::array<std::int16_t, 2>, 3> corners) {
  ZoneShape s;
  s.shape = 0;
  // The box is derived from the corners, so the two cannot disagree.
  s.box = corner_box_of(corners);
  for (std::size_t i = 0; i < 3; ++i) {
    s.points[2 * i] = corners[i][0];
    s.points[2 * i + 1] = corners[i][1];
  }
  return s;
}

ZoneShape ZoneShape::Quad(std::array<std::array<std::int16_t, 2>, 4> corners) {
  ZoneShape s;
  s.shape = 1;
  s.box = corner_box_of(corners);
  for (std::size_t i = 0; i < 4; ++i) {
    s.points[2 * i] = corners[i][0];
    s.points[2 * i + 1] = corners[i][1];
  }
  return s;
}

ZoneShape ZoneShape::Box(std::int16_t x_min, std::int16_t z_min, std::int16_t x_max, std::int16_t z_max) {
  ZoneShape s;
  s.shape = 2;
  // The limits are stored as given, without sorting, and `points` keeps its defaults.
  s.box = {x_min, z_min, x_max, z_max};
  return s;
}

ZoneShape ZoneShape::Ellipse(std::int16_t cx, std::int16_t cz, std::int16_t rx, std::int16_t rz) {
  ZoneShape s;
  s.shape = 3;
  // Centre 100 with radius 30 gives the limits 70 and 130. The sums are cut to 16 bits, so centre
  // plus or minus radius must fit that range.
  s.box = {static_cast<std::int16_t>(cx - rx), static_cast<std::int16_t>(cz - rz), static_cast<std::int16_t>(cx + rx),
           static_cast<std::int16_t>(cz + rz)};
  s.points[0] = cx;
  s.points[1] = cz;
  s.points[2] = rx;
  s.points[3] = rz;
  return s;
}

// Works on a copy, so the caller must use the result; the shape it is called on keeps its heights.
ZoneShape ZoneShape::heights(std::int16_t low, std::int16_t high) const {
  ZoneShape s = *this;
  s.y_min = low;
  s.y_max = high;
  return s;
}

std::vector<std::uint8_t> BuildZoneShape(const ZoneShape& shape, std::size_t size) {
  std::vector<std::uint8_t> out(WalkDataBuilder::kShapeHeadBytes, 0);
  out[0] = shape.shape;
  out[1] = shape.byte1;
  out[2] = shape.byte2;
  out[3] = shape.byte3;
  bytes::put16(out, 4, static_cast<std::uint16_t>(shape.y_min));
  bytes::put16(out, 6, static_cast<std::uint16_t>(shape.y_max));
  for (std::size_t i = 0; i < 4; ++i) bytes::put16(out, 8 + 2 * i, static_cast<std::uint16_t>(shape.box[i]));
  out[16] = shape.enabled;
  // The points take bytes 20 to 35; bytes 17 to 19 after the enabled flag stay zero.
  for (std::size_t i = 0; i < 8; ++i) bytes::put16(out, 20 + 2 * i, static_cast<std::uint16_t>(shape.points[i]));
  out.insert(out.end(), shape.tail.begin(), shape.tail.end());
  // `size` is a minimum: a shorter record is padded with zeros, a longer one is never cut.
  if (out.size() < size) out.resize(size, 0);
  return out;
}

// ---- The builder ----

WalkDataBuilder& WalkDataBuilder::grid(std::uint8_t width, std::uint8_t height) {
  grid_.width = width;
  grid_.height = height;
  return *this;
}

WalkDataBuilder& WalkDataBuilder::origin(std::int32_t x, std::int32_t z) {
  // The flag lets place() tell an origin of (0, 0) from one that was never set. bytes() does not
  // use the origin.
  has_origin_ = true;
  origin_x_ = x;
  origin_z_ = z;
  return *this;
}

WalkDataBuilder& WalkDataBuilder::region(const WalkRegion& region) {
  // Walk regions and obstacles have no cell of their own and always go into the lists of cell 0.
  return record(0, kWalkRegionList, BuildWalkRegion(region));
}

WalkDataBuilder& WalkDataBuilder::obstacle(const Obstacle& obstacle) {
  return record(0, kObstacleList, BuildObstacle(obstacle));
}

WalkDataBuilder& WalkDataBuilder::shape(int cell, int kind, const ZoneShape& shape, std::size_t size) {
  return record(cell, kind, BuildZoneShape(shape, size));
}

WalkDataBuilder& WalkDataBuilder::layer_zone(int cell, const ZoneShape& shape, std::uint16_t layer) {
  ZoneShape s = shape;
  // Replaces any tail the caller's shape had. Layer 0x0102 becomes the bytes 02 01 00 00.
  s.tail = {static_cast<std::uint8_t>(layer & 0xFF), static_cast<std::uint8_t>(layer >> 8), 0, 0};
  // The parameter hides the method of the same name, hence the explicit `this`.
  return this->shape(cell, kLayerZoneKind, s, kLayerZoneBytes);
}

WalkDataBuilder& WalkDataBuilder::probe_shape(int cell, const ZoneShape& shape) {
  return this->shape(cell, kProbeShapeKind, shape);
}

WalkDataBuilder& WalkDataBuilder::record(int cell, int kind, std::vector<std::uint8_t> bytes) {
  // The first record of a cell and kind creates its list; later ones follow in call order.
  grid_.lists[{cell, kind}].push_back(std::move(bytes));
  return *this;
}

WalkDataBuilder& WalkDataBuilder::damage_list(int cell, int kind, std::uint16_t count, std::uint32_t offset) {
  // Only noted here: bytes() and map_data() apply the damage, place() leaves it out.
  damage_.push_back({cell, kind, count, offset});
  return *this;
}

std::vector<std::uint8_t> WalkDataBuilder::bytes() const {
  std::vector<std::uint8_t> out = BuildZoneData(grid_);
  for (const Damage& d : damage_) {
    // A negative cell wraps in this sum, but the check below throws before `head` is used to
    // write.
    const std::size_t head = kZoneHeadBytes + static_cast<std::size_t>(d.cell) * kZoneCellBytes;
    if (d.cell < 0 || d.kind < 0 || d.kind > 15 || head + kZoneCellBytes > out.size()) {
      throw std::invalid_argument("damage_list names a cell or kind outside the grid");
    }
    // Only the count and offset are overwritten; the records stay in place. For kind 3 these are
    // at +6 and +44 of the cell.
    bytes::put16(out, head + 2 * static_cast<std::size_t>(d.kind), d.count);
    bytes::put32(out, head + kListOffsets + 4 * static_cast<std::size_t>(d.kind), d.offset);
  }
  return out;
}

MapEntryBuilder& WalkDataBuilder::place(MapEntryBuilder& map) const {
  map.zone_grid(grid_.width, grid_.height);
  if (has_origin_) map.zone_origin(origin_x_, origin_z_);
  for (const auto& [where, records] : grid_.lists) {
    for (const auto& r : records) map.zone_record(where.first, where.second, r);
  }
  return map;
}

// Takes the map by value, so placing the zone data does not change the caller's builder.
std::vector<std::uint8_t> WalkDataBuilder::map_data(MapEntryBuilder map) const {
  place(map);
  std::vector<std::uint8_t> record = map.map_data_bytes();
  if (damage_.empty()) return record;
  // The map builder lays the lists out as BuildZoneData does, so the damaged block replaces its zone data.
  const std::size_t zone = get32(record, kMapZoneOffset);
  const std::vector<std::uint8_t> walk = bytes();
  // The zone data must be the last part of the record and equally long in both builds. Otherwise
  // the copy would overwrite other map data or run past the end.
  if (zone + walk.size() != record.size()) throw std::logic_error("the map's zone data differ from the builder's");
  std::copy(walk.begin(), walk.end(), record.begin() + static_cast<std::ptrdiff_t>(zone));
  return record;
}

WalkRegion WalkDataBuilder::Plane(const std::array<std::array<std::int16_t, 3>, 3>& vertices) {
  WalkRegion r;
  r.vertices = vertices;
  std::array<double, 3> u{};
  std::array<double, 3> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    u[i] = vertices[1][i] - vertices[0][i];
    v[i] = vertices[2][i] - vertices[0][i];
  }
  // The cross product of two sides is computed in double because products of 16-bit differences
  // can exceed 32 bits. Vertices (0, 0, 0), (0, 0, 10) and (10, 0, 0) give (0, 100, 0), stored as
  // (0, 128, 0).
  std::array<double, 3> n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (length == 0) throw std::invalid_argument("a walk region needs three vertices that span a plane");
  // Flips the normal so that its y is not negative, whichever way round the vertices run. For a
  // vertical plane y is 0 and the vertex order still decides the direction.
  const double sign = n[1] < 0 ? -1.0 : 1.0;
  for (std::size_t i = 0; i < 3; ++i)
    r.normal[i] = static_cast<std::int32_t>(std::lround(sign * n[i] * kNormalLength / length));
  return r;
}

Obstacle WalkDataBuilder::Edge(const std::array<std::int16_t, 3>& a, const std::array<std::int16_t, 3>& b) {
  Obstacle o;
  o.vertices = {a, b};
  return o;
}

// ---- The math tables ----

FieldMathDisc::FieldMathDisc() {
  // All instances would share the one static archive, so a second one is refused before it changes
  // anything.
  if (math_disc_archive().archive != nullptr) throw std::logic_error("FieldMathDisc: only one may live at a time");
  kv::disc::file_image_reset();
  DiscRecipe recipe;
  FieldProgramImage image;
  image.math_tables();
  // The actors' view turns the map by this matrix; identity keeps the header's view as it is.
  for (std::uint32_t i = 0; i < 3; ++i) image.put_u16(kViewBaseMatrix + 8 * i, kFixedOne);
  recipe.entries[kFieldProgramEntry] = image.entry();
  disc_ = OpenBuiltDisc(recipe);
  // The archive pointer refers into disc_, which must therefore live as long as the source is
  // installed.
  math_disc_archive() = {&disc_->archive, 1};
  kv::disc::set_current_archive_source(math_disc_source);
}

FieldMathDisc::~FieldMathDisc() {
  // The source is removed and the pointer cleared before disc_ is destroyed, as members go after
  // this body. Clearing it also lets the next FieldMathDisc be built.
  kv::disc::set_current_archive_source(nullptr);
  kv::disc::file_image_reset();
  math_disc_archive() = {};
}

}  // namespace kv::test
