// Small set-ups shared by the menu tests: button map, sound recorder, party records, inventory, party-table disc.
#include "tests/support/menu/menu_test_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "game/field/party/inventory.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_task.h"
#include "psyq/gpu_library.h"
#include "tests/support/field/field_builder.h"

namespace kv::test {

namespace fld = kv::game::field;

namespace {

// Writes test data straight into the live game header, the member blocks and an inventory view,
// and reads menu sounds and video memory back. The member views are looked up in the field context
// at each call, so those blocks have to be bound first. Sounds share one static record, filled by
// the listener that MenuSoundLog hooks. StartMenu ends the old harness, makes a new one over the
// disc, writes the button map and empties the record.
constexpr std::size_t kStatusBytes = 96;
constexpr std::size_t kStatsBytes = 208;
constexpr std::size_t kPartySlots = 8;
constexpr std::uint32_t kFieldProgramEntry = 3100;

}  // namespace

void WriteMenuButtonMap(const std::array<std::uint16_t, 8>& map) {
  std::uint8_t* header = kv::game::menu::menu_context().header;
  // A failed ASSERT leaves only this function; the calling test runs on unless it checks for fatal
  // failures itself.
  ASSERT_NE(header, nullptr) << "no game header is bound (is a MenuHarness alive?)";
  for (std::size_t i = 0; i < map.size(); ++i) {
    // Low byte first: kCancel 0x0040 is word 1 and becomes 0x40 at byte 2 and 0x00 at byte 3.
    header[2 * i] = static_cast<std::uint8_t>(map[i] & 0xFF);
    header[2 * i + 1] = static_cast<std::uint8_t>(map[i] >> 8);
  }
}

std::vector<int>& MenuSounds() {
  static std::vector<int> played;
  return played;
}

std::vector<int> MenuButtonSounds() {
  std::vector<int> out;
  for (const int code : MenuSounds()) {
    if (code != kv::game::menu::kSoundMove) out.push_back(code);
  }
  return out;
}

MenuSoundLog::MenuSoundLog() {
  MenuSounds().clear();
  kv::game::menu::set_menu_sound_listener([](int code) { MenuSounds().push_back(code); });
}

// The record is not cleared here, so its sounds can still be read after the log has ended.
MenuSoundLog::~MenuSoundLog() { kv::game::menu::set_menu_sound_listener(nullptr); }

// Slot 2 starts at byte 192. The slot is not checked here; PutMember does that before it asks for
// the view.
fld::BlockView MemberStatus(int slot) {
  return fld::field_context().member_status.sub(kStatusBytes * static_cast<std::size_t>(slot), kStatusBytes);
}

fld::BlockView MemberStats(int slot) {
  return fld::field_context().member_stats.sub(kStatsBytes * static_cast<std::size_t>(slot), kStatsBytes);
}

void PutMember(const PartyRecordBuilder& b, int slot) {
  ASSERT_TRUE(slot >= 0 && static_cast<std::size_t>(slot) < kPartySlots) << "party slot " << slot;
  const fld::BlockView status = MemberStatus(slot);
  const fld::BlockView stats = MemberStats(slot);
  // The copies below write through raw pointers, so the view sizes have to be proved first.
  ASSERT_EQ(status.size(), kStatusBytes) << "no member status block is bound";
  ASSERT_EQ(stats.size(), kStatsBytes) << "no member stats block is bound";
  std::copy(b.status().begin(), b.status().end(), status.data());
  std::copy(b.stats().begin(), b.stats().end(), stats.data());
}

void ClearParty() {
  const fld::BlockView status = fld::field_context().member_status;
  const fld::BlockView stats = fld::field_context().member_stats;
  for (std::size_t i = 0; i < kPartySlots * kStatusBytes; ++i) status.set_u8(i, 0);
  for (std::size_t i = 0; i < kPartySlots * kStatsBytes; ++i) stats.set_u8(i, 0);
}

void PutInventoryEntry(fld::BlockView inventory, int slot, int id, int count) {
  // Item 10 with count 3 gives 10 + 3072 = 3082 (0x0C0A). An id of 1024 or more would run into the
  // count bits.
  inventory.set_u16(2 * static_cast<std::size_t>(slot), static_cast<std::uint32_t>(id | count << 10));
  fld::inventory_refresh_check(inventory, slot);
}

void ClearInventory(fld::BlockView inventory) {
  // Goes through PutInventoryEntry so that each check byte is refreshed along with its zeroed
  // word.
  for (int slot = 0; slot < fld::kInventoryEntries; ++slot) PutInventoryEntry(inventory, slot, 0, 0);
}

MenuHarnessOptions MenuDiscOptions(std::map<std::uint32_t, std::vector<std::uint8_t>> entries) {
  MenuHarnessOptions options;
  options.disc = std::move(entries);
  return options;
}

MenuHarnessOptions PartyTablesDisc(std::map<std::uint32_t, std::vector<std::uint8_t>> entries) {
  // Replaces any entry 3100 the caller passed in.
  entries[kFieldProgramEntry] = FieldProgramImage().party_field_flags().entry();
  return MenuDiscOptions(std::move(entries));
}

std::vector<std::uint8_t> SpecialtySkillsFieldProgram() {
  FieldProgramImage program;
  program.party_field_flags();
  // Specialty 5, for example, gets skill 5 first and two zeros (no skill) after it.
  for (int s = 1; s <= 16; ++s) program.specialty(s, static_cast<std::uint8_t>(s), 0, 0);
  return program.entry();
}

std::vector<std::uint8_t> SpecialtyTablesFieldProgram(const std::map<int, SpecialtySkills>& specialties,
                                                      const std::map<int, SuperSpecialtyParts>& supers) {
  FieldProgramImage program;
  program.party_field_flags();
  for (const auto& [row, skills] : specialties) program.specialty(row, skills[0], skills[1], skills[2]);
  for (const auto& [row, parts] : supers) program.super_specialty(row, parts[0], parts[1]);
  return program.entry();
}

void MenuPageTest::StartMenu(std::map<std::uint32_t, std::vector<std::uint8_t>> entries, MenuHarnessOptions options) {
  options.disc = std::move(entries);
  h_.reset();  // one harness at a time: the earlier one ends before the next starts
  h_ = std::make_unique<MenuHarness>(std::move(options));
  WriteMenuButtonMap();
  // Drops whatever was recorded while the harness was being made.
  MenuSounds().clear();
}

std::vector<std::uint16_t> ReadVram(int x, int y, int w, int h) {
  // Sized before the download, which writes through the bare pointer.
  std::vector<std::uint16_t> out(static_cast<std::size_t>(w * h));
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
  psyq::download_vram_rect(&rect, out.data());
  return out;
}

}  // namespace kv::test
