// Test fixtures: battle draw lists and the ordering-table reader.
#include "tests/support/battle/battle_ot_reader.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "game/battle/core/task_table.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"

namespace kv::test {
namespace {

// Counts table entries as well as packets, so it must stay well above the largest table plus its
// packets.
constexpr int kMaxSteps = 1 << 20;

// Finds the vector behind list.ot by comparing start addresses within the list's slot, because the
// list itself holds only a bare pointer and no length. Gives null when the pointer is unset, the
// slot number is out of range or no table of the slot starts there.
const std::vector<kv::psyq::GpuPacket>* current_table(const kv::game::battle::DrawList& list) {
  if (list.ot == nullptr || list.ot_slot < 0 || list.ot_slot >= kv::psyq::kOtSlots) return nullptr;
  for (const auto& table : kv::psyq::frame_buffers().ot_slots[static_cast<std::size_t>(list.ot_slot)].tables) {
    if (!table.empty() && table.data() == list.ot) return &table;
  }
  return nullptr;
}

}  // namespace

int BattleOtEntries(const kv::game::battle::DrawList& list) {
  const auto* table = current_table(list);
  return table == nullptr ? 0 : static_cast<int>(table->size());
}

std::vector<BattleOtPacket> ReadBattleOt(const kv::game::battle::DrawList& list) {
  std::vector<BattleOtPacket> out;
  const auto* table = current_table(list);
  if (table == nullptr) return out;
  const kv::psyq::GpuPacket* begin = table->data();
  const kv::psyq::GpuPacket* end = begin + table->size();
  int entry = 0;
  int steps = 0;
  for (const kv::psyq::GpuPacket* p = begin; p != nullptr; p = p->next) {
    if (++steps > kMaxSteps) throw std::runtime_error("battle ordering table links do not end");
    // A link that lands inside the table is the next entry; anything else is a packet.
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    // Compared as integers because ordering pointers from different arrays with < has no specified
    // result in C++, and packets live outside the table.
    if (at >= reinterpret_cast<std::uintptr_t>(begin) && at < reinterpret_cast<std::uintptr_t>(end)) {
      // Packets that follow belong to this entry until the next link back into the table, which is
      // how each packet gets its entry number.
      entry = static_cast<int>((at - reinterpret_cast<std::uintptr_t>(begin)) / sizeof(kv::psyq::GpuPacket));
      continue;
    }
    // The words are copied, so the result stays valid after the packet pool is reused.
    const std::uint32_t* words = kv::psyq::packet_words(p);
    out.push_back({entry, std::vector<std::uint32_t>(words, words + p->count)});
  }
  return out;
}

// Filters the full walk, so it throws on a cycle just as ReadBattleOt does; an entry number that
// holds no packets gives an empty list.
std::vector<BattleOtPacket> ReadBattleOtEntry(const kv::game::battle::DrawList& list, int entry) {
  std::vector<BattleOtPacket> out;
  for (auto& packet : ReadBattleOt(list)) {
    if (packet.entry == entry) out.push_back(std::move(packet));
  }
  return out;
}

game::battle::DrawList* MakeBattleDrawList(int pool_bytes, int entries) {
  game::battle::DrawList* list = game::battle::draw_list_new();
  // The pool and table slots are claimed into the list first, because ot_clear needs the claimed
  // slot number. The pointer it returns is what current_table later looks up.
  psyq::packet_pool_claim_into(list->pool_slot, pool_bytes);
  psyq::ot_slot_claim_into(list->ot_slot, entries);
  list->ot = psyq::ot_clear(list->ot_slot);
  return list;
}

}  // namespace kv::test
