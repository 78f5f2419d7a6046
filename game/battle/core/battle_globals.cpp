/*
 * Owns the battle's one state record and decodes little-endian numbers from the program image and
 * the item block. The record is a function-local static built on first use, so the accessor and
 * the clear work on the same object. Integer reads give 0 for absent bytes, which callers cannot
 * tell from a stored 0. Item fields come from the record's item_block, so they read 0 while it is
 * empty.
 */
#include "game/battle/core/battle_globals.h"

#include <new>
#include <string>

#include "disc/file_image.h"
#include "game/battle/core/battle_debug.h"
#include "runtime/base/log.h"

namespace kv::game::battle {

namespace {

constexpr std::int64_t kItemRecordSize = 48;

BattleGlobals& globals_instance() {
  static BattleGlobals g;
  return g;
}

// True when the image holds every byte of [address, address + n).
bool image_covers(std::uint32_t address, std::uint32_t n) {
  // Each byte is looked up separately, since a pointer for the first does not prove that the next
  // is held.
  for (std::uint32_t i = 0; i < n; ++i) {
    if (disc::program_image_ptr(kBattleProgram, address + i) == nullptr) return false;
  }
  return true;
}

}  // namespace

BattleGlobals::BattleGlobals() = default;
BattleGlobals::~BattleGlobals() = default;

BattleGlobals& battle_globals() { return globals_instance(); }

void battle_globals_clear() {
  BattleGlobals& g = globals_instance();
  // Destroy the owned objects first, in a fixed order; a destructor may still look at the record.
  for (auto& a : g.anchors) a.reset();
  g.party_loader.reset();
  // The raw pointer goes first, so the camera's destructor cannot reach the dying object through
  // the record.
  g.camera = nullptr;
  g.camera_owner.reset();
  g.draw_lists.clear();
  // Rebuilding in place keeps the record's address, so references from battle_globals stay usable,
  // and restores the non-zero defaults too.
  g.~BattleGlobals();
  new (&g) BattleGlobals();
}

BattleDebugEnd& battle_debug_end() {
  static BattleDebugEnd record;
  return record;
}

const std::uint8_t* battle_image_ptr(std::uint32_t address) { return disc::program_image_ptr(kBattleProgram, address); }

std::uint16_t battle_image_u16(std::uint32_t address) {
  if (!image_covers(address, 2)) return 0;
  const std::uint8_t* p = battle_image_ptr(address);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint16_t battle_table_u16(std::uint32_t address) { return battle_image_u16(address); }

std::int32_t battle_image_s32(std::uint32_t address) {
  if (!image_covers(address, 4)) return 0;
  const std::uint8_t* p = battle_image_ptr(address);
  const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return static_cast<std::int32_t>(v);
}

std::int32_t item_data_field(std::int32_t id, std::int32_t offset) {
  const BattleGlobals& g = globals_instance();
  if (id <= 0 || offset < 0) return 0;
  const std::int64_t pos = kItemRecordSize * (static_cast<std::int64_t>(id) - 1) + offset;
  // Four bytes are required even for a one-byte field: with a block of exactly two records (96
  // bytes), id 2 at offset 45 gives 93 + 4 = 97 and reads 0.
  if (pos + 4 > static_cast<std::int64_t>(g.item_block.size())) return 0;
  const std::uint8_t* p = g.item_block.data() + pos;
  if (offset == 0) {
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(v);
  }
  if (offset >= 4 && offset <= 18) return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
  return p[0];
}

void report_not_ported(const char* name) {
  // The name is part of the key, so each distinct name is reported once.
  runtime::warn_once(std::string("battle-not-ported-") + name, std::string("battle: ") + name + " not ported yet");
}

}  // namespace kv::game::battle
