// Test fixtures for the overlay sections of a map entry and the script operations that reach the overlays.
#include "tests/support/field/overlay_builder.h"

#include <array>

namespace kv::test {

namespace {

// The script operations of the overlays.
constexpr std::uint8_t kExtPathStart = 0x9C;
// The kExt codes go through ScriptBuilder::ext().
constexpr std::uint8_t kExtPathAddPoint = 0x9E;
constexpr std::uint8_t kExtMirrorLine = 0xBF;
constexpr std::uint8_t kExtPathActive = 0xEA;
// The kPage codes are numbered within page 0xFE and must go through ScriptBuilder::page() with
// kPageFe, not through ext().
constexpr std::uint8_t kPagePathEntries = 0x2A;
constexpr std::uint8_t kPagePathStay = 0x2B;
constexpr std::uint8_t kPageMapItemByte = 0x33;
constexpr std::uint8_t kPageTextPanel = 0x35;
constexpr std::uint8_t kPageTimerStart = 0x36;
constexpr std::uint8_t kPageTimerLeft = 0x37;
// Push the accumulator (0x0E naming global flag 0), then store a 32-bit variable from the stack (0x01).
constexpr std::uint8_t kOpPushAccumulator = 0x0E;
constexpr std::uint8_t kOpStoreS32 = 0x01;

/// The stand-in bytes of an overlay program section: the kind and a few recognisable bytes.
std::vector<std::uint8_t> overlay_program(int kind) {
  // The kind comes first, so the bytes of two different overlay sections differ and a test can
  // tell them apart.
  return {static_cast<std::uint8_t>(kind), 0x4F, 0x56, 0x4C, 0, 0, 0, 0};
}

}  // namespace

// ---- Sections ----

MapEntryBuilder& TextPanelOverlaySection(MapEntryBuilder& map) {
  // The kind is given twice, as the section's kind and as the first byte of its contents; the two
  // should stay the same in each of these helpers.
  return map.marker(kSectionTextPanelOverlay, overlay_program(kSectionTextPanelOverlay));
}

MapEntryBuilder& PathOverlaySection(MapEntryBuilder& map) {
  return map.marker(kSectionPathOverlay, overlay_program(kSectionPathOverlay));
}

MapEntryBuilder& MirrorOverlaySection(MapEntryBuilder& map) {
  return map.marker(kSectionMirrorOverlay, overlay_program(kSectionMirrorOverlay));
}

MapEntryBuilder& RainbowSection(MapEntryBuilder& map) {
  return map.marker(kSectionRainbow, overlay_program(kSectionRainbow));
}

MapEntryBuilder& EndingSection(MapEntryBuilder& map) {
  return map.marker(kSectionEnding, overlay_program(kSectionEnding));
}

MapEntryBuilder& MapItemSection(MapEntryBuilder& map, const ItemRecordBuilder& items, int count) {
  // Unlike the marker sections this one carries real data. The records are built at the time of
  // the call, so items set afterwards are not in it. The byte that MapItemByte() asks for, offset
  // 25, is the one ItemRecordBuilder's amount() sets.
  return map.marker(kSectionMapItems, items.records(count));
}

// ---- Script operations ----

ScriptBuilder& PathStart(ScriptBuilder& s, const PathStartArgs& a) {
  // The list order is the operand order of the operation: both points, then the four settings.
  // {.x1 = 300, .z1 = 400, .start_percent = 50} gives 0, 0, 0, 300, 0, 400, 0, 0, 0, 50.
  return s.ext(kExtPathStart,
               {a.x0, a.y0, a.z0, a.x1, a.y1, a.z1, a.value, a.animation, a.orientation, a.start_percent});
}

ScriptBuilder& PathAddPoint(ScriptBuilder& s, std::int16_t x, std::int16_t y, std::int16_t z) {
  return s.ext(kExtPathAddPoint, {x, y, z});
}

ScriptBuilder& PathSetEntries(ScriptBuilder& s, const ScriptArg& start_entry, const ScriptArg& end_entry) {
  // The entries are passed on as ScriptArg rather than plain numbers, so a label reference such as
  // ScriptArg::code16() reaches page() intact.
  const std::array<ScriptArg, 2> args{start_entry, end_entry};
  return s.page(ScriptBuilder::kPageFe, kPagePathEntries, args);
}

ScriptBuilder& PathSetStay(ScriptBuilder& s, int stay_at_start, int stay_at_end) {
  return s.page(ScriptBuilder::kPageFe, kPagePathStay, {stay_at_start, stay_at_end});
}

// The answer is left in the accumulator; follow with StoreAccumulator() to keep it in a variable.
ScriptBuilder& PathActiveQuery(ScriptBuilder& s) { return s.ext(kExtPathActive); }

ScriptBuilder& MirrorLineAdd(ScriptBuilder& s, std::int16_t x1, std::int16_t z1, std::int16_t x2, std::int16_t z2,
                             std::int16_t layer) {
  // The line is given in x and z only, each end as a pair, with the layer last.
  return s.ext(kExtMirrorLine, {x1, z1, x2, z2, layer});
}

ScriptBuilder& TextPanelOverlayOp(ScriptBuilder& s, bool on, std::int16_t x, std::int16_t y) {
  // x and y are passed even when `on` is false, so the operation has three operands in both cases.
  return s.page(ScriptBuilder::kPageFe, kPageTextPanel, {on ? 1 : 0, x, y});
}

ScriptBuilder& TimerStartRequest(ScriptBuilder& s) { return s.page(ScriptBuilder::kPageFe, kPageTimerStart); }

// Takes no operands and answers through the accumulator, as PathActiveQuery() does.
ScriptBuilder& TimerSecondsLeft(ScriptBuilder& s) { return s.page(ScriptBuilder::kPageFe, kPageTimerLeft); }

ScriptBuilder& MapItemByte(ScriptBuilder& s, std::int16_t n) {
  return s.page(ScriptBuilder::kPageFe, kPageMapItemByte, {n});
}

ScriptBuilder& StoreAccumulator(ScriptBuilder& s, ScriptVar var) {
  // The order matters: the store takes its value from the stack, so the accumulator has to be
  // pushed first. One call emits two operations.
  return s.op(kOpPushAccumulator).op(kOpStoreS32, VarOperand(var));
}

}  // namespace kv::test
