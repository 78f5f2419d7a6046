// Test fixtures for the overlay sections of a map entry (kinds 7 to 12) and the script operations that reach the
// overlays: the guided path, the mirror lines, the text-panel overlay with its event timer, and the map's item
// table.
//
// Typical use:
//   kv::test::MapEntryBuilder map;
//   kv::test::PathOverlaySection(map);
//   kv::test::ScriptBuilder s;
//   kv::test::PathStart(s, {.x1 = 300, .z1 = 400, .start_percent = 50});
//   kv::test::PathAddPoint(s, 300, 0, 800).ret();
//   map.script(s);
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/field/field_builder.h"
#include "tests/support/field/item_record_builder.h"

namespace kv::test {

// ---- Sections ----

/// The section kinds of the overlays (bit 1 << kind of the map's section-kind set).
inline constexpr int kSectionTextPanelOverlay = 7;
inline constexpr int kSectionPathOverlay = 8;
inline constexpr int kSectionMirrorOverlay = 9;
inline constexpr int kSectionRainbow = 10;
inline constexpr int kSectionMapItems = 11;
inline constexpr int kSectionEnding = 12;
/// The byte of a map item record that the item query ("overlay_801f9fb8") answers.
inline constexpr std::size_t kMapItemQueryByte = 25;

/// A section of kind 7 (text-panel overlay and event timer), 8 (steering path), 9 (mirror lines), 10 (rainbow)
/// or 12 (ending). The map carries the overlay by carrying the section; its bytes stand for the overlay's own
/// program, which the port does not read (a few marker bytes here).
MapEntryBuilder& TextPanelOverlaySection(MapEntryBuilder& map);
MapEntryBuilder& PathOverlaySection(MapEntryBuilder& map);
MapEntryBuilder& MirrorOverlaySection(MapEntryBuilder& map);
MapEntryBuilder& RainbowSection(MapEntryBuilder& map);
MapEntryBuilder& EndingSection(MapEntryBuilder& map);
/// Section 11: the map's item table, the records of items 1 to `count` in order (count 0: up to the highest
/// item set).
MapEntryBuilder& MapItemSection(MapEntryBuilder& map, const ItemRecordBuilder& items, int count = 0);

// ---- Script operations ----

/// The arguments of the path start (whole map units; orientation 0-7; start percent of the path's length).
struct PathStartArgs {
  std::int16_t x0 = 0, y0 = 0, z0 = 0;
  std::int16_t x1 = 0, y1 = 0, z1 = 0;
  std::int16_t value = 0;
  std::int16_t animation = 0;
  std::int16_t orientation = 0;
  std::int16_t start_percent = 0;
};
/// "overlay_801f9fe8" (ext 0x9C): starts a path from point 0 to point 1.
ScriptBuilder& PathStart(ScriptBuilder& s, const PathStartArgs& args);
/// "overlay_801fa120" (ext 0x9E): appends a point to the path.
ScriptBuilder& PathAddPoint(ScriptBuilder& s, std::int16_t x, std::int16_t y, std::int16_t z);
/// The path's end entries (page 0xFE operation 0x2A): code word indexes, usually ScriptArg::code16(label); -1
/// none.
ScriptBuilder& PathSetEntries(ScriptBuilder& s, const ScriptArg& start_entry, const ScriptArg& end_entry);
/// The path's stay flags (page 0xFE operation 0x2B).
ScriptBuilder& PathSetStay(ScriptBuilder& s, int stay_at_start, int stay_at_end);
/// Ext 0xEA: the accumulator becomes 1 while a path is active and its value is not -1, else 0.
ScriptBuilder& PathActiveQuery(ScriptBuilder& s);
/// "overlay_801f9bb4" (ext 0xBF): a mirror line from (x1, z1) to (x2, z2) whose companions draw on `layer`.
ScriptBuilder& MirrorLineAdd(ScriptBuilder& s, std::int16_t x1, std::int16_t z1, std::int16_t x2, std::int16_t z2,
                             std::int16_t layer);
/// Page 0xFE operation 0x35: with `on`, the event timer off and the text-panel overlay made at screen (x, y)
/// when none exists; without, the overlay destroyed.
ScriptBuilder& TextPanelOverlayOp(ScriptBuilder& s, bool on, std::int16_t x = 0, std::int16_t y = 0);
/// Page 0xFE operation 0x36: global flag 19, which starts the event timer at the overlay's next frame.
ScriptBuilder& TimerStartRequest(ScriptBuilder& s);
/// Page 0xFE operation 0x37 ("overlay_801f9f54"): the accumulator takes the event timer's seconds left.
ScriptBuilder& TimerSecondsLeft(ScriptBuilder& s);
/// Page 0xFE operation 0x33 ("overlay_801f9fb8"): the accumulator takes the map item byte of item n.
ScriptBuilder& MapItemByte(ScriptBuilder& s, std::int16_t n);
/// Copies the accumulator into a 32-bit variable (pushes it with 0x0E, stores it with 0x01).
ScriptBuilder& StoreAccumulator(ScriptBuilder& s, ScriptVar var);

}  // namespace kv::test
