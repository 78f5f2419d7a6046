// The enemy-kind registry and the four enemy code slots: recognising the console enemy code an encounter loads
// into each slot, and reading constants out of a slot's code by console address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disc/region_map.h"
#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Creates the native unit of one enemy kind; the caller owns the result.
using EnemyKindFactory = std::unique_ptr<EnemyUnit> (*)();

/// One registry row: a console enemy code block that has a native class.
struct EnemyKind {
  const char* name;          // short name, used in reports
  std::uint64_t identity;    // North American identity of the block; 0 = the battle program's built-in code
  std::uint32_t size;        // byte size of the console block (not used for matching)
  std::uint32_t slot_group;  // code slot 0..3 the console game loads the block into
  std::uint32_t entry;       // console address of the block's enemy routine that monster types name
  EnemyKindFactory factory;  // makes the kind's unit
};

/// Number of registry rows.
inline constexpr std::size_t kEnemyKindCount = 43;
/// Number of console enemy code slots.
inline constexpr unsigned kEnemyCodeSlots = 4;

/// The registry: 43 rows in fixed order (a code slot stores the row index).
using EnemyKindTable = std::array<EnemyKind, kEnemyKindCount>;

/// The state of one console enemy code slot.
struct EnemyCodeSlot {
  std::int32_t kind = -1;                           // recognised registry row, or -1
  std::vector<std::uint8_t> block;                  // the unpacked console code block (empty when none)
  const disc::ImageMapping* mapping_row = nullptr;  // translation to the North American layout, or null
  std::string key;                                  // "enemy." and the identity in 16 lower-case hex digits
};

/// The registry table.
[[nodiscard]] const EnemyKindTable& enemy_kind_table() noexcept;

/// The index of the row whose identity and slot group are these, or -1 (identity 0 never matches).
[[nodiscard]] std::int32_t find_enemy_kind(std::uint64_t identity, std::uint32_t slot_group) noexcept;

/// The console address at which a slot's block begins (0 for a slot above 3).
[[nodiscard]] std::uint32_t enemy_code_slot_base(unsigned slot) noexcept;

/// The state of a slot 0..3; an empty slot (kind -1) for a slot above 3.
[[nodiscard]] const EnemyCodeSlot& enemy_code_slot(unsigned slot) noexcept;

/// The recognised kind of a slot, or -1 (also for a slot above 3).
[[nodiscard]] std::int32_t enemy_slot_kind(unsigned slot) noexcept;

/// Sets slots 0..3 to the built-in kinds 0, 1, 2 and none, empties their blocks (keeping the allocation) and
/// clears their mapping rows; the key texts stay.
void reset_enemy_slots();

/// Unpacks SLZ block 0 at the start of `data` into the slot, identifies it and stores the registry row found
/// (or -1, reported once per block hash); nothing for a slot outside 0..3.
void identify_enemy_code(int slot, std::span<const std::uint8_t> data);

/// The byte at a console address of a slot's code; 0 where nothing can be read or for a slot above 3.
[[nodiscard]] int enemy_code_u8(unsigned slot, std::uint32_t address);
/// The little-endian 16-bit value at a console address of a slot's code; unreadable bytes count as 0.
[[nodiscard]] int enemy_code_u16(unsigned slot, std::uint32_t address);
/// The little-endian 32-bit value at a console address of a slot's code; unreadable bytes count as 0.
[[nodiscard]] std::uint32_t enemy_code_u32(unsigned slot, std::uint32_t address);

/// Returns every slot to its first state (kind -1, no block, no key), keeping the block and key buffers (tests).
void enemy_registry_reset();

// ---- The kinds' creation functions (each makes a new unit of its kind's class) ----

std::unique_ptr<EnemyUnit> create_enemy_guardian();
std::unique_ptr<EnemyUnit> create_enemy_hollan();
std::unique_ptr<EnemyUnit> create_enemy_azrenth();
std::unique_ptr<EnemyUnit> create_enemy_tobrin();
std::unique_ptr<EnemyUnit> create_enemy_harrowhawk();
std::unique_ptr<EnemyUnit> create_enemy_gelatin();
std::unique_ptr<EnemyUnit> create_enemy_ondrake();
std::unique_ptr<EnemyUnit> create_enemy_hounddog();
std::unique_ptr<EnemyUnit> create_enemy_salamander();
std::unique_ptr<EnemyUnit> create_enemy_kitty();
std::unique_ptr<EnemyUnit> create_enemy_dobbs();
std::unique_ptr<EnemyUnit> create_enemy_ogre();
std::unique_ptr<EnemyUnit> create_enemy_garmoth();
std::unique_ptr<EnemyUnit> create_enemy_zelphine();
std::unique_ptr<EnemyUnit> create_enemy_succubus();
std::unique_ptr<EnemyUnit> create_enemy_kaelor();
std::unique_ptr<EnemyUnit> create_enemy_ghost();
std::unique_ptr<EnemyUnit> create_enemy_drouth();
std::unique_ptr<EnemyUnit> create_enemy_gargoyle();
std::unique_ptr<EnemyUnit> create_enemy_bark();
std::unique_ptr<EnemyUnit> create_enemy_wyvarn();
std::unique_ptr<EnemyUnit> create_enemy_ysmere();
std::unique_ptr<EnemyUnit> create_enemy_pellick();
std::unique_ptr<EnemyUnit> create_enemy_magichand();
std::unique_ptr<EnemyUnit> create_enemy_lover();
std::unique_ptr<EnemyUnit> create_enemy_quillam();
std::unique_ptr<EnemyUnit> create_enemy_morikan();
std::unique_ptr<EnemyUnit> create_enemy_kranvel();
std::unique_ptr<EnemyUnit> create_enemy_nocthar();
std::unique_ptr<EnemyUnit> create_enemy_snowman();
std::unique_ptr<EnemyUnit> create_enemy_bunny();
std::unique_ptr<EnemyUnit> create_enemy_stingray();
std::unique_ptr<EnemyUnit> create_enemy_fennik();
std::unique_ptr<EnemyUnit> create_enemy_controller();
std::unique_ptr<EnemyUnit> create_enemy_zerith();
std::unique_ptr<EnemyUnit> create_enemy_vethrix();
std::unique_ptr<EnemyUnit> create_enemy_eyegaunt();
std::unique_ptr<EnemyUnit> create_enemy_guardbox();
std::unique_ptr<EnemyUnit> create_enemy_malvek();
std::unique_ptr<EnemyUnit> create_enemy_slime();
std::unique_ptr<EnemyUnit> create_enemy_brisa();
std::unique_ptr<EnemyUnit> create_enemy_vashk();
std::unique_ptr<EnemyUnit> create_enemy_sorvald();

}  // namespace kv::game::battle
