// Fuzz target: arbitrary enemy data through enemy code identification, the slot code readers and the enemy
// factory. The first byte picks the slot (4 and 5 lie outside the four slots), whether the unpacked block is
// injected as a known module of a registry identity, and the release; the rest is the data from the block's
// offset on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "disc/code_module.h"
#include "fuzz/fuzz_digest.h"
#include "disc/region_map.h"
#include "disc/release.h"
#include "disc/slz.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "runtime/base/log.h"

namespace {

namespace battle = kv::game::battle;

constexpr unsigned kSlotChoices = 6;
constexpr std::uint8_t kKnownBit = 0x08;
constexpr std::uint8_t kOtherReleaseBit = 0x10;
constexpr std::uint8_t kResetFirstBit = 0x20;
constexpr std::uint8_t kStoredBlockBit = 0x40;
constexpr unsigned kInputsPerReportReset = 4096;

// Random bytes rarely form an SLZ block, so this bit wraps them in a stored (type 0) block header: "SLZ", the
// type, the packed and unpacked sizes and no next block. `out` is rewritten whole.
void stored_block(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  out.assign({'S', 'L', 'Z', 0});
  const auto n = static_cast<std::uint32_t>(bytes.size());
  for (std::uint32_t v : {n, n, 0u}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Monster types the factory builds from the enemy code slots: the first type of each distinct route, with its
// slot. Every other type is a common class or a plain enemy whatever the slots hold, so the process builds each of
// those once, here, and each routed type once with the slots as a reset leaves them.
struct RoutedType {
  int type;
  unsigned slot;
};

const std::vector<RoutedType>& routed_types() {
  static const std::vector<RoutedType> types = [] {
    std::vector<RoutedType> out;
    std::vector<battle::EnemyTypeRoute> seen;
    for (int type = 0; type < 256; ++type) {
      if (battle::create_common_enemy(type) != nullptr || battle::enemy_type_plain(type)) {
        static_cast<void>(battle::create_enemy_unit(type));
        continue;
      }
      const std::optional<battle::EnemyTypeRoute> route = battle::enemy_type_route(type);
      if (!route) continue;
      bool known = false;
      for (const battle::EnemyTypeRoute& r : seen) known = known || (r.slot == route->slot && r.entry == route->entry);
      if (known) continue;
      seen.push_back(*route);
      static_cast<void>(battle::create_enemy_unit(type));
      out.push_back({type, static_cast<unsigned>(route->slot)});
    }
    return out;
  }();
  return types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  // Buffers kept from input to input: each use rewrites them whole, and keeping them spares an allocation (up
  // to an unpacked block's 8 MiB) per input.
  static std::vector<std::uint8_t> wrapped;
  static std::vector<std::uint8_t> block;
  if ((control & kStoredBlockBit) != 0) stored_block(input, wrapped);
  const std::span<const std::uint8_t> rest = (control & kStoredBlockBit) != 0 ? std::span(wrapped) : input;
  const unsigned slot = (control & 0x07u) % kSlotChoices;

  kv::disc::code_module_reset();
  kv::disc::set_current_release((control & kOtherReleaseBit) != 0 ? kv::disc::kReleaseEurope
                                                                  : kv::disc::kReleaseNorthAmerica);
  // Every input starts from empty slots. Without the bit the slot is first filled with the same data, so the
  // identification below replaces a filled slot.
  battle::enemy_registry_reset();
  battle::reset_enemy_slots();
  static_cast<void>(routed_types());
  if ((control & kResetFirstBit) == 0) battle::identify_enemy_code(static_cast<int>(slot), rest);

  // A block that unpacks may be named as some row of its slot group, so the loaded-module readers run too.
  std::vector<kv::disc::KnownCodeModule> known;
  if ((control & kKnownBit) != 0 && slot < battle::kEnemyCodeSlots) {
    if (kv::disc::slz_unpack_block(rest, 0, block)) {
      for (const battle::EnemyKind& row : battle::enemy_kind_table()) {
        if (row.identity == 0 || row.slot_group != slot) continue;
        known.push_back(
            {kv::disc::kMappingEnemyModule, row.identity, kv::disc::normalised_code_hash(block), block.size()});
        break;
      }
      kv::disc::set_known_code_modules(known);
    }
  }

  battle::identify_enemy_code(static_cast<int>(slot), rest);

  // Read round the slot's base and the block's end, in every slot.
  const std::size_t block_size = battle::enemy_code_slot(slot).block.size();
  for (unsigned s = 0; s < kSlotChoices; ++s) {
    const std::uint32_t base = battle::enemy_code_slot_base(s);
    for (std::uint32_t at : {base - 2u, base, base + static_cast<std::uint32_t>(block_size) - 3u,
                             base + static_cast<std::uint32_t>(block_size), 0xFFFFFFFEu}) {
      static_cast<void>(battle::enemy_code_u8(s, at));
      static_cast<void>(battle::enemy_code_u16(s, at));
      static_cast<void>(battle::enemy_code_u32(s, at));
    }
  }

  // The factory with the slots as the input left them. Only a routed type's class depends on the slots, and only
  // the input's slot differs from a reset: one type of each distinct route (slot and entry) of that slot covers
  // every class the input can give.
  for (const RoutedType& routed : routed_types()) {
    if (routed.slot != slot) continue;
    std::unique_ptr<battle::EnemyUnit> unit = battle::create_enemy_unit(routed.type);
    static_cast<void>(unit);
  }

  if (kv::fuzz::digest_wanted()) {
    kv::fuzz::Digest d;
    for (unsigned s = 0; s < battle::kEnemyCodeSlots; ++s) {
      const battle::EnemyCodeSlot& state = battle::enemy_code_slot(s);
      d.add_value(static_cast<std::uint64_t>(state.kind));
      d.add(state.block);
      d.add({reinterpret_cast<const std::uint8_t*>(state.key.data()), state.key.size()});
      d.add_value(state.mapping_row != nullptr ? 1 : 0);
    }
    kv::fuzz::last_digest() = d.value();
  }
  kv::disc::code_module_reset();
  kv::disc::set_current_release(kv::disc::kReleaseNorthAmerica);
  // Each unknown block is reported once by its hash, and nearly every input holds a new one: the reports' keys
  // would grow by a million in a few minutes and run a long fuzzing session out of memory. They start afresh
  // now and then (a report's key is not part of the state an input leaves).
  static unsigned inputs = 0;
  if (++inputs % kInputsPerReportReset == 0) kv::runtime::warn_once_reset();
  return 0;
}
