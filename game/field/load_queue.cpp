// The least of the field's disc read queue until the real queue is built: reads happen when they are queued.
#include "game/field/load_queue.h"

#include <algorithm>

#include "game/field/field_context.h"
#include "runtime/host/game_context.h"

namespace kv::game::field {
namespace {

constexpr int kLoadQueuePriority = 1;

LoadQueue*& instance() {
  static LoadQueue* queue = nullptr;
  return queue;
}

// The field's loader once the context is bound, else the game context's own.
DiscLoader& field_loader() {
  if (DiscLoader* disc = field_context().disc) return *disc;
  return game_context()->loader;
}

}  // namespace

LoadQueue::LoadQueue() {
  instance() = this;
  field_task_add(this, kLoadQueuePriority);
}

LoadQueue::~LoadQueue() {
  if (instance() == this) instance() = nullptr;
}

void LoadQueue::update() {}

bool LoadQueue::busy() const { return false; }

void LoadQueue::clear() {}

bool LoadQueue::push(std::int32_t entry, std::span<std::uint8_t> buffer, bool* done, std::uint32_t size) {
  DiscLoader& loader = field_loader();
  const std::uint32_t wanted = size != 0 ? size : loader.entry_size(entry);
  // A read never writes past the buffer it was given: a request larger than the buffer reads what fits.
  const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(wanted, buffer.size()));
  const bool ok = length > 0 && loader.read_entry(buffer, entry, length);
  if (done != nullptr) *done = true;
  return ok;
}

LoadQueue* load_queue() { return instance(); }

void load_queue_destroy(LoadQueue* task) {
  if (task == nullptr) return;
  field_task_remove(task);
  delete task;
}

void load_queue_requests_clear() {
  if (LoadQueue* queue = load_queue()) queue->clear();
}

bool load_queue_busy_flag() { return false; }

void load_queue_pump() {
  if (LoadQueue* queue = load_queue()) queue->update();
}

}  // namespace kv::game::field
