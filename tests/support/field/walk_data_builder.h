// Test fixtures for a field map's walk data: the zone grid with its cell lists, zone shapes of every kind, walk
// regions with their planes, obstacles and walk groups, placed into a map entry by MapEntryBuilder; and the
// field program's math tables as the current disc.
//
// Typical use:
//   kv::test::WalkDataBuilder w;
//   w.grid(4, 4).region(kv::test::WalkDataBuilder::Level({{{0, 0, 0}, {512, 0, 0}, {0, 0, 512}}}))
//    .obstacle(kv::test::WalkDataBuilder::Edge({100, 0, 0}, {100, 0, 300}))
//    .layer_zone(5, kv::test::ZoneShape::Box(0, 0, 100, 100), 7);
//   kv::test::MapEntryBuilder map;
//   w.place(map);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"

namespace kv::test {

/// A zone record's shared head (36 bytes): shape, height range, box, enabled byte and the shape's points;
/// `tail` holds the kind's own bytes after the head (for example a layer zone's layer at byte 36).
struct ZoneShape {
  std::uint8_t shape = 2;  // 0 triangle, 1 quadrilateral, 2 box only, 3 ellipse
  std::uint8_t byte1 = 0;  // bytes 1-3: a colour or a group id in some kinds
  std::uint8_t byte2 = 0;
  std::uint8_t byte3 = 0;
  std::int16_t y_min = -32768;
  std::int16_t y_max = 32767;
  std::array<std::int16_t, 4> box{};  // x min, z min, x max, z max
  std::uint8_t enabled = 1;
  std::array<std::int16_t, 8> points{};  // (x, z) pairs; an ellipse: centre x, z, radius x, z
  std::vector<std::uint8_t> tail;

  /// A triangle or quadrilateral whose box is computed from its corners.
  static ZoneShape Triangle(std::array<std::array<std::int16_t, 2>, 3> corners);
  static ZoneShape Quad(std::array<std::array<std::int16_t, 2>, 4> corners);
  /// A box-only shape.
  static ZoneShape Box(std::int16_t x_min, std::int16_t z_min, std::int16_t x_max, std::int16_t z_max);
  /// An ellipse with its box around it.
  static ZoneShape Ellipse(std::int16_t cx, std::int16_t cz, std::int16_t rx, std::int16_t rz);
  /// The same shape with a height range.
  ZoneShape heights(std::int16_t low, std::int16_t high) const;
};

/// The record of a zone shape: the 36-byte head, then its tail, zero-padded to `size` bytes.
[[nodiscard]] std::vector<std::uint8_t> BuildZoneShape(const ZoneShape& shape, std::size_t size);

/// The walk data of one map. bytes() is BuildZoneData of the grid; place() writes the grid, its origin, the pad
/// headings (when set) and every list into a MapEntryBuilder.
class WalkDataBuilder {
 public:
  static constexpr int kLayerZoneKind = 2;
  static constexpr int kTintKind = 8;
  static constexpr int kReflectionKind = 9;
  static constexpr int kProbeShapeKind = 0;
  static constexpr std::size_t kLayerZoneBytes = 40;
  static constexpr std::size_t kShapeHeadBytes = 36;

  /// The grid size in 128-unit cells (1 x 1 by default).
  WalkDataBuilder& grid(std::uint8_t width, std::uint8_t height);
  /// The grid origin in whole units (the map header's s32 at 0x28 and 0x2C).
  WalkDataBuilder& origin(std::int32_t x, std::int32_t z);
  /// A walk region or obstacle appended to cell 0's list.
  WalkDataBuilder& region(const WalkRegion& region);
  WalkDataBuilder& obstacle(const Obstacle& obstacle);
  /// A zone shape appended to list `kind` of `cell`, its record the head padded to `size` bytes (36 by default).
  WalkDataBuilder& shape(int cell, int kind, const ZoneShape& shape, std::size_t size = kShapeHeadBytes);
  /// A layer zone (list kind 2, 40 bytes) giving `layer`.
  WalkDataBuilder& layer_zone(int cell, const ZoneShape& shape, std::uint16_t layer);
  /// A talk-probe shape (list kind 0, 36 bytes).
  WalkDataBuilder& probe_shape(int cell, const ZoneShape& shape);
  /// Any record appended to list `kind` of `cell`.
  WalkDataBuilder& record(int cell, int kind, std::vector<std::uint8_t> bytes);
  /// Overwrites the count and offset of one list after building (damaged data): the offset is from the walk
  /// data block's start.
  WalkDataBuilder& damage_list(int cell, int kind, std::uint16_t count, std::uint32_t offset);

  [[nodiscard]] const ZoneGrid& zones() const { return grid_; }
  /// The walk data block.
  [[nodiscard]] std::vector<std::uint8_t> bytes() const;
  /// Writes the walk data into a map entry (grid size, origin, lists; the damage is not carried over). Returns
  /// the map builder.
  MapEntryBuilder& place(MapEntryBuilder& map) const;
  /// A map data record holding this walk data (MapEntryBuilder's default record with place() applied, then the
  /// damage written into its walk data block).
  [[nodiscard]] std::vector<std::uint8_t> map_data(MapEntryBuilder map = MapEntryBuilder()) const;

  /// A walk region on the triangle's plane: its normal scaled to length 128 (ny > 0; a level triangle gets
  /// (0, 128, 0)).
  static WalkRegion Plane(const std::array<std::array<std::int16_t, 3>, 3>& vertices);
  /// An obstacle of two vertices: a wall edge.
  static Obstacle Edge(const std::array<std::int16_t, 3>& a, const std::array<std::int16_t, 3>& b);

 private:
  ZoneGrid grid_;
  bool has_origin_ = false;
  std::int32_t origin_x_ = 0;
  std::int32_t origin_z_ = 0;
  struct Damage {
    int cell;
    int kind;
    std::uint16_t count;
    std::uint32_t offset;
  };
  std::vector<Damage> damage_;
};

/// While it lives, a disc whose archive file 3100 is the field program image with its square-root and arctangent
/// tables and an identity view base matrix is the current disc (the walk and motion code takes its distances and
/// headings from those tables).
/// Make it after the FieldHarness; only one may live at a time.
class FieldMathDisc {
 public:
  FieldMathDisc();
  ~FieldMathDisc();
  FieldMathDisc(const FieldMathDisc&) = delete;
  FieldMathDisc& operator=(const FieldMathDisc&) = delete;

 private:
  std::unique_ptr<BuiltDisc> disc_;
};

}  // namespace kv::test
