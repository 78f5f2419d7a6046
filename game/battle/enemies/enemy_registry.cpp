// The enemy-kind registry rows, the four enemy code slots, their identification and their code readers.
#include "game/battle/enemies/enemy_registry.h"

#include <charconv>
#include <utility>

#include "disc/code_module.h"
#include "disc/hash.h"
#include "disc/release.h"
#include "disc/slz.h"
#include "game/battle/core/battle_globals.h"
#include "runtime/base/log.h"

namespace kv::game::battle {

namespace {

// Console addresses at which the game loads each slot's code block.
constexpr std::array<std::uint32_t, kEnemyCodeSlots> kEnemySlotBases = {0x80088110u, 0x80089f18u, 0x8008b1f0u,
                                                                        0x80088900u};

// The row index each slot holds after a reset: the battle program's own code for slots 0-2, none for slot 3.
constexpr std::array<std::int32_t, kEnemyCodeSlots> kResetKinds = {0, 1, 2, -1};

constexpr EnemyKindTable kTable = {{
    {"guardian (#2129 slot A)", 0, 0, 0, 0x80088110u, create_enemy_guardian},
    {"hollan (#2129 slot B)", 0, 0, 1, 0x80089f18u, create_enemy_hollan},
    {"azrenth (#2129 slot C)", 0, 0, 2, 0x8008b1f0u, create_enemy_azrenth},
    {"tobrin", 0x5e9f0228d768a083ull, 5348, 0, 0x80088110u, create_enemy_tobrin},
    {"harrowhawk", 0x3085673ee9f0df6eull, 2394, 0, 0x80088110u, create_enemy_harrowhawk},
    {"gelatin", 0x987b55f3986dcda2ull, 2284, 0, 0x80088110u, create_enemy_gelatin},
    {"ondrake", 0xd1da51dfd3165ca1ull, 1708, 0, 0x80088694u, create_enemy_ondrake},
    {"hounddog", 0x56bf579329a44fdaull, 1980, 0, 0x800887a4u, create_enemy_hounddog},
    {"salamander", 0xd3c7c17c8ca0531eull, 1328, 0, 0x80088518u, create_enemy_salamander},
    {"kitty", 0x27114bae8a0c4b1bull, 1172, 0, 0x80088110u, create_enemy_kitty},
    {"dobbs", 0xfa21a69db8cb84bfull, 1260, 0, 0x80088110u, create_enemy_dobbs},
    {"ogre", 0x769815051fb892a4ull, 500, 0, 0x800881dcu, create_enemy_ogre},
    {"garmoth", 0x848ca7dc10a8ac27ull, 3172, 0, 0x80088110u, create_enemy_garmoth},
    {"zelphine", 0x76948307e927c084ull, 2940, 0, 0x80088110u, create_enemy_zelphine},
    {"succubus", 0xf5bd4c5d85c71b51ull, 1960, 0, 0x80088110u, create_enemy_succubus},
    {"kaelor", 0xf457f7ac3a74ec40ull, 3220, 0, 0x80088110u, create_enemy_kaelor},
    {"ghost", 0x50bf5ad63036e944ull, 1708, 0, 0x80088110u, create_enemy_ghost},
    {"drouth", 0x7d247f198e139582ull, 2264, 0, 0x80088110u, create_enemy_drouth},
    {"gargoyle", 0x7a3f3496c0727922ull, 2016, 0, 0x800887c8u, create_enemy_gargoyle},
    {"bark", 0x4d001fd788cd7a13ull, 5512, 0, 0x80088110u, create_enemy_bark},
    {"wyvarn", 0xf1de66d9da2c48d1ull, 2640, 0, 0x80088110u, create_enemy_wyvarn},
    {"ysmere", 0x5c0b167bedea25cbull, 3632, 0, 0x80088110u, create_enemy_ysmere},
    {"pellick", 0x09007c82e2184f1dull, 1788, 0, 0x80088110u, create_enemy_pellick},
    {"magichand", 0xda6c5e17a13689c5ull, 3736, 0, 0x80088e78u, create_enemy_magichand},
    {"lover", 0x71e6ae24d6bc3e4full, 1652, 0, 0x8008865cu, create_enemy_lover},
    {"quillam", 0xec3ce74cefe14b16ull, 3208, 0, 0x80088110u, create_enemy_quillam},
    {"morikan", 0xee8bf82079eb0a2cull, 4532, 0, 0x80088110u, create_enemy_morikan},
    {"kranvel", 0xde78c17af123a10dull, 4304, 0, 0x80088110u, create_enemy_kranvel},
    {"nocthar", 0x5582e1faa52b18edull, 4812, 0, 0x80088110u, create_enemy_nocthar},
    {"snowman", 0x783a6c2ae02aea3cull, 1072, 0, 0x80088418u, create_enemy_snowman},
    {"bunny", 0x4e85d23e625f6c89ull, 1816, 1, 0x8008a508u, create_enemy_bunny},
    {"stingray", 0xed5d889c5d4aca7full, 2392, 1, 0x80089f18u, create_enemy_stingray},
    {"fennik", 0xc1d01490e0172da9ull, 1864, 1, 0x8008a538u, create_enemy_fennik},
    {"controller", 0x48f6bbef608e8cb3ull, 996, 1, 0x8008a1d4u, create_enemy_controller},
    {"zerith", 0xad60263d2f49cbb6ull, 1648, 1, 0x80089f18u, create_enemy_zerith},
    {"vethrix", 0xe1ec81d431b62619ull, 728, 1, 0x8008a0c8u, create_enemy_vethrix},
    {"eyegaunt", 0x4bd8121ca8a09a13ull, 2180, 1, 0x80089f18u, create_enemy_eyegaunt},
    {"guardbox", 0x2b82ba5af3224e01ull, 1048, 1, 0x8008a208u, create_enemy_guardbox},
    {"malvek", 0x5392aebc6640b16bull, 2496, 1, 0x80089f18u, create_enemy_malvek},
    {"slime", 0x1e81cff0e1778bc3ull, 2048, 2, 0x8008b1f0u, create_enemy_slime},
    {"brisa", 0x317eddc8175a087aull, 1876, 2, 0x8008b1f0u, create_enemy_brisa},
    {"vashk", 0xe9bed7a34084fb5aull, 3644, 2, 0x8008b1f0u, create_enemy_vashk},
    {"sorvald", 0x9ca74aa5e7c894f8ull, 13060, 3, 0x80088900u, create_enemy_sorvald},
}};

std::array<EnemyCodeSlot, kEnemyCodeSlots>& slots() {
  static std::array<EnemyCodeSlot, kEnemyCodeSlots> s;
  return s;
}

// Sets `key` to "enemy." and the identity as 16 lower-case hexadecimal digits, in the text's own buffer.
void set_identity_key(std::string& key, std::uint64_t identity) {
  std::array<char, 16> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), identity, 16).ptr;
  const auto used = static_cast<std::size_t>(end - digits.data());
  key.assign("enemy.");
  key.append(16 - used, '0');
  key.append(digits.data(), used);
}

std::string decimal(std::uint64_t value) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return std::string(digits.data(), end);
}

// One byte of a slot's code: a loaded (or unrecognised) block is read through the release mapping; the
// built-in rows are the battle program's own code, read from its image. Nothing readable gives 0.
std::uint32_t code_byte(unsigned slot, std::uint32_t address) {
  const EnemyCodeSlot& s = slots()[slot];
  const bool built_in = s.kind >= 0 && static_cast<std::size_t>(s.kind) < kEnemyKindCount &&
                        kTable[static_cast<std::size_t>(s.kind)].identity == 0;
  const std::uint8_t* p = built_in ? battle_image_ptr(address)
                                   : disc::region_ptr(s.mapping_row, s.block, kEnemySlotBases[slot], address,
                                                      s.key.empty() ? nullptr : s.key.c_str());
  return p != nullptr ? *p : 0u;
}

// Little-endian value of `count` bytes, each read on its own so a partly readable value keeps its bytes.
std::uint32_t code_value(unsigned slot, std::uint32_t address, unsigned count) {
  if (slot >= kEnemyCodeSlots) return 0;
  std::uint32_t v = 0;
  for (unsigned i = 0; i < count; ++i) v |= code_byte(slot, address + i) << (8 * i);
  return v;
}

}  // namespace

const EnemyKindTable& enemy_kind_table() noexcept { return kTable; }

std::int32_t find_enemy_kind(std::uint64_t identity, std::uint32_t slot_group) noexcept {
  if (identity == 0) return -1;  // the built-in rows are set by a reset, never found by identity
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].identity == identity && kTable[i].slot_group == slot_group) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::uint32_t enemy_code_slot_base(unsigned slot) noexcept {
  return slot < kEnemyCodeSlots ? kEnemySlotBases[slot] : 0u;
}

const EnemyCodeSlot& enemy_code_slot(unsigned slot) noexcept {
  static const EnemyCodeSlot none;
  return slot < kEnemyCodeSlots ? slots()[slot] : none;
}

std::int32_t enemy_slot_kind(unsigned slot) noexcept { return enemy_code_slot(slot).kind; }

void reset_enemy_slots() {
  for (unsigned i = 0; i < kEnemyCodeSlots; ++i) {
    EnemyCodeSlot& s = slots()[i];
    s.kind = kResetKinds[i];
    s.block.clear();
    s.mapping_row = nullptr;
  }
}

void identify_enemy_code(int slot_number, std::span<const std::uint8_t> data) {
  const auto slot = static_cast<unsigned>(slot_number);
  if (slot >= kEnemyCodeSlots) return;
  EnemyCodeSlot& s = slots()[slot];

  // The block unpacks into the slot's own buffer, whose allocation serves encounter after encounter. A block
  // that does not unpack is left empty rather than partly used.
  if (!disc::slz_unpack_block(data, 0, s.block)) s.block.clear();

  const disc::ImageMapping* row = nullptr;
  const std::uint64_t identity = disc::code_module_id(disc::kMappingEnemyModule, s.block, &row);
  s.mapping_row = row;
  // A block is recognised only among the rows of the slot it was loaded into.
  s.kind = find_enemy_kind(identity, slot);
  set_identity_key(s.key, identity);

  // Another release's block is usable only when its mapping row vouches for it; the kind found stays, so its
  // class is still created, and its reads give 0.
  if (disc::current_release().index != disc::kReleaseNorthAmerica) {
    if (row == nullptr || !disc::region_fix_image(row, s.block)) s.block.clear();
  }

  if (s.kind == -1) {
    runtime::warn_once("battle-enemy-module-unknown-", disc::bytes_fnv1a(s.block), [slot] {
      return "battle: unknown enemy code block for slot " + decimal(slot) + " (monsters there use the base class)";
    });
  }
}

int enemy_code_u8(unsigned slot, std::uint32_t address) { return static_cast<int>(code_value(slot, address, 1)); }

int enemy_code_u16(unsigned slot, std::uint32_t address) { return static_cast<int>(code_value(slot, address, 2)); }

std::uint32_t enemy_code_u32(unsigned slot, std::uint32_t address) { return code_value(slot, address, 4); }

void enemy_registry_reset() {
  for (EnemyCodeSlot& s : slots()) {
    std::vector<std::uint8_t> block = std::move(s.block);
    std::string key = std::move(s.key);
    block.clear();
    key.clear();
    s = EnemyCodeSlot{};
    s.block = std::move(block);
    s.key = std::move(key);
  }
}


}  // namespace kv::game::battle
