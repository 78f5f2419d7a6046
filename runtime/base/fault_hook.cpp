// Faults the game's own code makes on request: one switch a fault, all off unless a test program sets one.
#include "runtime/base/fault_hook.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace kv::runtime {
namespace {

using Switches = std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Fault::kCount)>;

Switches& switches() {
  static Switches values{};
  return values;
}

// The blocks the memory faults took. They stay reachable until the program ends, so the soak's memory watch
// sees the growth alone: LeakSanitizer has nothing to report at exit.
struct GrowthBlocks {
  std::mutex lock;
  std::vector<std::unique_ptr<char[]>> blocks;
};

GrowthBlocks& growth_blocks() {
  static GrowthBlocks held;
  return held;
}

}  // namespace

std::uint64_t fault_value(Fault fault) {
  const auto n = static_cast<std::size_t>(fault);
  return n < switches().size() ? switches()[n].load(std::memory_order_relaxed) : 0;
}

void fault_set(Fault fault, std::uint64_t value) {
  const auto n = static_cast<std::size_t>(fault);
  if (n < switches().size()) switches()[n].store(value, std::memory_order_relaxed);
}

void fault_reset() {
  for (auto& value : switches()) value.store(0, std::memory_order_relaxed);
}

void fault_leak(std::size_t bytes) {
  if (bytes == 0) return;
  auto block = std::make_unique<char[]>(bytes);
  // Written through, so the block is memory in use and not only an address range.
  std::memset(block.get(), 1, bytes);
  GrowthBlocks& held = growth_blocks();
  const std::lock_guard<std::mutex> guard(held.lock);
  held.blocks.push_back(std::move(block));
}

void fault_vblanks(std::uint64_t from, std::uint64_t to) {
  if (to <= from) return;
  if (const std::uint64_t bytes = fault_value(Fault::kMemoryLeak)) fault_leak(bytes * (to - from));
  if (const std::uint64_t bytes = fault_value(Fault::kMemorySteps)) {
    for (std::uint64_t step = to / 500 - from / 500; step > 0; --step) fault_leak(bytes);
  }
}

}  // namespace kv::runtime
