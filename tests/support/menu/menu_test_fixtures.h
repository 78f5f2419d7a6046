// Small set-ups that the menu tests share on top of a MenuHarness: the button map written into the game header,
// a recorder of the menu sounds, party records and inventory entries put into the field blocks, and a disc
// whose field program holds the party records' field table.
//
// Typical use:
//   kv::test::MenuHarness h(kv::test::PartyTablesDisc());
//   kv::test::WriteMenuButtonMap();                        // confirm 0x0020, cancel 0x0040, ...
//   kv::test::MenuSoundLog sounds;                         // records every menu sound while it lives
//   kv::test::PutMember(kv::test::PartyRecordBuilder().id(1), 0);
//   kv::test::PutInventoryEntry(kv::game::field::inventory(), 0, 10, 3);
//   ... EXPECT_EQ(kv::test::MenuButtonSounds(), (std::vector<int>{...}));
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "game/field/core/field_context.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/menu/menu_harness.h"

namespace kv::test {

/// The pad bits of the button map the menu tests use, one per menu action in the header's order.
namespace menu_button {
inline constexpr std::uint16_t kConfirm = 0x0020;
inline constexpr std::uint16_t kCancel = 0x0040;
inline constexpr std::uint16_t kThird = 0x0010;
inline constexpr std::uint16_t kFourth = 0x0080;
inline constexpr std::uint16_t kPageUp = 0x0004;
inline constexpr std::uint16_t kPageDown = 0x0008;
inline constexpr std::uint16_t kPagePrev = 0x0001;
inline constexpr std::uint16_t kPageNext = 0x0002;
}  // namespace menu_button

/// The eight button words (confirm, cancel, third, fourth, page up, page down, previous page, next page).
inline constexpr std::array<std::uint16_t, 8> kMenuButtonMap = {
    menu_button::kConfirm, menu_button::kCancel,   menu_button::kThird,    menu_button::kFourth,
    menu_button::kPageUp,  menu_button::kPageDown, menu_button::kPagePrev, menu_button::kPageNext};

/// Writes `map` into the game header's eight button words (little-endian u16 at 0-15 of menu_context().header);
/// fails the test when no header is bound.
void WriteMenuButtonMap(const std::array<std::uint16_t, 8>& map = kMenuButtonMap);

/// The menu sounds recorded since the live MenuSoundLog began, in playing order.
std::vector<int>& MenuSounds();
/// MenuSounds() without the cursor's move sound (for tests that place the cursor by hand).
std::vector<int> MenuButtonSounds();

/// Records the menu sounds into MenuSounds() while it lives: clears the record and hooks the menu's sound
/// listener; the destructor unhooks it. One at a time.
class MenuSoundLog {
 public:
  MenuSoundLog();
  ~MenuSoundLog();
  MenuSoundLog(const MenuSoundLog&) = delete;
  MenuSoundLog& operator=(const MenuSoundLog&) = delete;
};

/// Copies a party record's status (96 bytes) and stats (208 bytes) into member slot 0-7 of the field blocks.
void PutMember(const PartyRecordBuilder& b, int slot = 0);
/// Zeroes the status and stats records of all eight member slots.
void ClearParty();
/// The status and the stats record of member slot 0-7 in the field blocks.
kv::game::field::BlockView MemberStatus(int slot);
kv::game::field::BlockView MemberStats(int slot);

/// Puts `count` of item `id` into inventory slot `slot` (the word id | count << 10) with a fresh check byte.
void PutInventoryEntry(kv::game::field::BlockView inventory, int slot, int id, int count);
/// Empties every inventory slot (word 0, fresh check byte).
void ClearInventory(kv::game::field::BlockView inventory);

/// Harness options with a fixture disc of `entries` (archive entry -> file bytes).
MenuHarnessOptions MenuDiscOptions(std::map<std::uint32_t, std::vector<std::uint8_t>> entries);

/// Harness options with a fixture disc whose field program (entry 3100) holds the party records' field table
/// (field 1 wide, fields 9-17 in the stats record, so that equipment reads the stats record), plus `entries`.
MenuHarnessOptions PartyTablesDisc(std::map<std::uint32_t, std::vector<std::uint8_t>> entries = {});

/// The field program (entry 3100) with the party records' field table and specialty s (1-16) led by skill s
/// alone, so that a member's skill s gives specialty s its level.
std::vector<std::uint8_t> SpecialtySkillsFieldProgram();

/// A specialty row's three skill ids (0: no skill) and a super specialty row's specialties A and B.
using SpecialtySkills = std::array<std::uint8_t, 3>;
using SuperSpecialtyParts = std::array<std::uint8_t, 2>;
/// The field program (entry 3100) with the party records' field table, the given specialty rows (1-16, any of
/// them made of several skills) and super specialty rows (0-7); every other row is zero (no specialty).
std::vector<std::uint8_t> SpecialtyTablesFieldProgram(const std::map<int, SpecialtySkills>& specialties,
                                                      const std::map<int, SuperSpecialtyParts>& supers = {});

/// The pixels of a rectangle of video memory, row by row.
std::vector<std::uint16_t> ReadVram(int x, int y, int w, int h);

/// Base of the page fixtures: StartMenu makes the harness over a fixture disc and writes the standard button
/// map; the menu sounds are recorded for the whole test (MenuSounds(), MenuButtonSounds(); the record starts empty
/// once the harness is made). The harness goes
/// before the sound recorder when the fixture ends.
class MenuPageTest : public ::testing::Test {
 protected:
  /// Makes `h_` over a disc of `entries` (the other options as given; an earlier harness ends first) and writes
  /// kMenuButtonMap.
  void StartMenu(std::map<std::uint32_t, std::vector<std::uint8_t>> entries, MenuHarnessOptions options = {});

  MenuSoundLog sounds_;
  std::unique_ptr<MenuHarness> h_;
};

}  // namespace kv::test
