// The party blocks of a new game: the shuffled making of the four blocks, their start values, the hero's start
// data and the talent roll.
#include "game/title/new_game.h"

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include "game/ap/item_check.h"
#include "game/title/title_program.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"

namespace kv::game::title {
namespace {

using runtime::store_u16le;
using runtime::store_u32le;
using runtime::store_u8;

// The console's bits of Cross, Circle, Triangle, Square, L1, R1, L2, R2: confirm and cancel come first.
constexpr std::array<std::uint16_t, 8> kStartButtonMasks = {0x40, 0x20, 0x10, 0x80, 0x04, 0x08, 0x01, 0x02};
// The window background's four corner colours: red, green, blue, code byte.
constexpr std::array<std::uint8_t, 16> kStartWindowColours = {0, 255, 255, 0, 0, 128, 128, 0,
                                                              0, 128, 128, 0, 0, 16,  16,  0};
constexpr std::uint8_t kVibrationOn = 1;

constexpr int kShuffleSwaps = 100;
constexpr std::uint32_t kSureChance = 100;
constexpr int kMaxTalents = 4;

// The block kinds in the order they are shuffled from.
enum BlockKind { kHeaderKind, kStatusKind, kStatsKind, kInventoryKind, kBlockKinds };

// One start value of the hero table: a field of a record, its width in bytes and the value of each hero.
struct StartValue {
  std::size_t offset;
  int width;
  std::uint32_t hero1;
  std::uint32_t hero2;
};

constexpr StartValue kStatusStart[] = {
    {0, 2, 1, 2},      {2, 1, 0, 0},      {3, 1, 1, 9},    {16, 4, 0, 0},   {20, 4, 130, 100},
    {24, 4, 130, 100}, {28, 4, 130, 100}, {32, 2, 20, 40}, {34, 2, 20, 40}, {36, 2, 20, 40},
    {40, 2, 1, 1},     {42, 2, 10, 5},    {48, 2, 5, 2},   {54, 2, 10, 8},  {60, 2, 10, 10},
    {70, 2, 10, 15},   {72, 2, 20, 30},   {78, 2, 16, 15}, {84, 2, 9, 6},
};
constexpr StartValue kStatsStart[] = {
    {0, 2, 132, 130},  {6, 2, 15, 10}, {12, 2, 0, 539}, {14, 2, 0, 681}, {60, 1, 0, 1},  {62, 1, 1, 0},
    {108, 2, 0, 1025}, {110, 1, 0, 1}, {114, 1, 1, 0},  {119, 1, 1, 0},  {204, 2, 3, 0},
};

void write_value(std::span<std::uint8_t> record, const StartValue& value, std::uint32_t v) {
  if (value.width == 1) {
    store_u8(record, value.offset, static_cast<std::uint8_t>(v));
  } else if (value.width == 2) {
    store_u16le(record, value.offset, static_cast<std::uint16_t>(v));
  } else {
    store_u32le(record, value.offset, v);
  }
}

// Stores a fresh block owned by the store. A block of this id that the store owns from before would otherwise
// be lost with its memory: it is freed and its id released first. Null (reported) when every slot is taken.
template <typename Block>
Block* store_block(HandoffStore& store, std::unique_ptr<Block> block, std::int32_t id) {
  if (void* old = store.find(id); old != nullptr) {
    if (HandoffStore::FreeBlock free_old = store.free_function(id); free_old != nullptr) {
      store.release(id);
      free_old(old);
    }
  }
  if (!store.put_owned(block.get(), id)) {
    runtime::warn_once("new_game_block_" + std::to_string(id),
                       "new game: the handoff store has no free slot for block " + std::to_string(id));
    return nullptr;
  }
  return block.release();
}

void fill_header(GameHeaderBlock& header) {
  for (std::size_t i = 0; i < kStartButtonMasks.size(); ++i) {
    store_u16le(header.span(), kHeaderButtonMasks + 2 * i, kStartButtonMasks[i]);
  }
  std::copy(kStartWindowColours.begin(), kStartWindowColours.end(), header.bytes.begin() + kHeaderWindowColours);
  header.bytes[kHeaderByte64] = 0;
  header.bytes[kHeaderVibration] = kVibrationOn;
}

// Every entry empty, each with a check byte of its own drawn salt (one draw per entry, in entry order).
void fill_inventory(InventoryBlock& inventory) {
  for (std::size_t i = 0; i < kInventoryEntries; ++i) {
    const auto salt = static_cast<std::uint8_t>(runtime::rng_below(ap::kCheckSaltCount));
    inventory.bytes[kInventoryCheckBytes + i] = ap::inventory_check_byte(0, static_cast<std::uint32_t>(i), salt);
  }
}

// Writes the header's two tables from the title program's list and tables; false when one is missing. The
// tables are indexed by character id, 1 to 12: a list entry outside that range would write past the tables
// (or, for 0, over the header bytes before them), so its row and column are skipped.
bool fill_pair_tables(GameHeaderBlock& header) {
  constexpr std::size_t kCells = kPairTableSide * kPairTableSide;
  const std::span<const std::uint8_t> ids = title_table(kCharacterListAddress, kPairTableSide);
  const std::span<const std::uint8_t> a = title_table(kPairTableAAddress, kCells);
  const std::span<const std::uint8_t> b = title_table(kPairTableBAddress, kCells);
  if (ids.empty() || a.empty() || b.empty()) return false;
  const auto valid = [](std::uint8_t id) { return id >= 1 && id <= kPairTableSide; };
  if (!std::all_of(ids.begin(), ids.end(), valid)) {
    runtime::warn_once("title_character_list",
                       "title: the character list holds an id outside 1-12; its pairs are skipped");
  }
  for (std::size_t i = 0; i < kPairTableSide; ++i) {
    if (!valid(ids[i])) continue;
    for (std::size_t j = 0; j < kPairTableSide; ++j) {
      if (!valid(ids[j])) continue;
      const std::size_t cell = kPairTableSide * ids[i] + ids[j];
      header.bytes[kHeaderPairTableA + cell] = a[kPairTableSide * i + j];
      header.bytes[kHeaderPairTableB + cell] = b[kPairTableSide * i + j];
    }
  }
  return true;
}

}  // namespace

MemberStatusRecord member_status(MemberStatusBlock& block, int slot) {
  return block.span().subspan(static_cast<std::size_t>(slot) * kMemberStatusSize).first<kMemberStatusSize>();
}

MemberStatsRecord member_stats(MemberStatsBlock& block, int slot) {
  return block.span().subspan(static_cast<std::size_t>(slot) * kMemberStatsSize).first<kMemberStatsSize>();
}

void new_game_start(GameContext& context) {
  new_game_blocks(context.handoffs);
  auto* header = context.handoffs.find_as<GameHeaderBlock>(kHandoffGameHeader);
  title_context().header = header;
  if (header != nullptr) fill_pair_tables(*header);
}

void new_game_blocks(HandoffStore& store) {
  // The kinds are shuffled first: the order fixes the order of the inventory's draws among the others.
  std::array<int, kBlockKinds> order{};
  std::iota(order.begin(), order.end(), 0);
  for (int i = 0; i < kShuffleSwaps; ++i) {
    const std::uint32_t x = runtime::rng_below(kBlockKinds);
    const std::uint32_t y = runtime::rng_below(kBlockKinds);
    std::swap(order[x], order[y]);
  }
  MemberStatusBlock* status = nullptr;
  MemberStatsBlock* stats = nullptr;
  for (const int kind : order) {
    switch (kind) {
      case kHeaderKind: {
        auto header = std::make_unique<GameHeaderBlock>();
        fill_header(*header);
        store_block(store, std::move(header), kHandoffGameHeader);
        break;
      }
      case kStatusKind:
        status = store_block(store, std::make_unique<MemberStatusBlock>(), kHandoffMemberStatus);
        break;
      case kStatsKind:
        stats = store_block(store, std::make_unique<MemberStatsBlock>(), kHandoffMemberStats);
        break;
      default: {
        auto inventory = std::make_unique<InventoryBlock>();
        fill_inventory(*inventory);
        store_block(store, std::move(inventory), kHandoffInventory);
        break;
      }
    }
  }
  if (status != nullptr && stats != nullptr) hero_start_data(member_status(*status, 0), member_stats(*stats, 0), 1);
}

void hero_start_data(MemberStatusRecord status, MemberStatsRecord stats, int hero) {
  std::fill(status.begin(), status.end(), std::uint8_t{0});
  std::fill(stats.begin(), stats.end(), std::uint8_t{0});
  if (hero == 0) return;
  if (hero != 1 && hero != 2) {
    runtime::warn_once("party_slot_init", "party_slot_init: character not ported");
    store_u16le(status, 0, static_cast<std::uint16_t>(hero));
    return;
  }
  const bool first = hero == 1;
  for (const StartValue& value : kStatusStart) write_value(status, value, first ? value.hero1 : value.hero2);
  for (const StartValue& value : kStatsStart) write_value(stats, value, first ? value.hero1 : value.hero2);
  party_talents_roll(stats, title_table(first ? kHero1TalentsAddress : kHero2TalentsAddress, kTalentTableSize));
  const std::span<const std::uint8_t> name =
      first ? title_table(kHero1NameAddress, kHero1NameSize) : title_table(kHero2NameAddress, kHero2NameSize);
  std::copy(name.begin(), name.end(), stats.begin() + kStatsName);
}

void party_talents_roll(MemberStatsRecord stats, std::span<const std::uint8_t> table) {
  store_u32le(stats, kStatsTalents, 0);
  if (table.size() < kTalentTableSize) return;
  const auto bits = [&](std::size_t entry) { return runtime::load_u16le(table, 4 * entry).value_or(0); };
  const auto chance = [&](std::size_t entry) { return runtime::load_u16le(table, 4 * entry + 2).value_or(0); };

  std::array<std::size_t, kTalentEntries> order{};
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (int i = 0; i < kShuffleSwaps; ++i) {
    const std::uint32_t x = runtime::rng_below(kTalentEntries);
    const std::uint32_t y = runtime::rng_below(kTalentEntries);
    std::swap(order[x], order[y]);
  }
  // One pass carries the last sure entry to the front, so a sure talent is never crowded out by four others.
  std::size_t carried = order[0];
  for (std::size_t p = 1; p < kTalentEntries; ++p) {
    if (chance(order[p]) == kSureChance) std::swap(order[p], carried);
  }
  order[0] = carried;

  std::uint32_t talents = 0;
  int hits = 0;
  for (const std::size_t entry : order) {
    if (runtime::rng_below(kSureChance) < chance(entry)) {
      talents |= bits(entry);
      if (++hits == kMaxTalents) break;
    }
  }
  store_u32le(stats, kStatsTalents, talents);
}

}  // namespace kv::game::title
