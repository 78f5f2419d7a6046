// The field's disc read queue: a 16-slot request ring read one request per pump through the disc loader, each
// request finished through its requester's done byte; idle pumps drive the party voice banks.
#include "game/field/core/load_queue.h"

#include <string>

#include "game/field/core/field_context.h"
#include "game/field/core/voice_banks.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"

namespace kv::game::field {
namespace {

constexpr std::uint32_t kIndexMask = kLoadRequestSlots - 1;

LoadQueue*& queue_instance() {
  static LoadQueue* queue = nullptr;
  return queue;
}

std::uint32_t next_index(std::uint32_t index) { return (index + 1) & kIndexMask; }

// Voice-bank transfers run only at steps 1 and 2 while the banks are on.
bool voice_banks_streaming() {
  const VoiceBankState& voices = voice_bank_state();
  return voices.enabled != 0 && (voices.load_step == kVoiceBanksStarted || voices.load_step == kVoiceBanksClips);
}

// An idle pump is the voice banks' turn: one transfer, or the move to the next step.
void voice_banks_turn() {
  if (!voice_banks_streaming()) return;
  VoiceBankState& voices = voice_bank_state();
  if (voice_bank_pending()) {
    voice_bank_load_step();
  } else if (voices.load_step == kVoiceBanksStarted) {
    voices.budget = voice_clip_choose(voices.budget);
    voices.load_step = kVoiceBanksClips;
  } else {
    voices.load_step = kVoiceBanksLoaded;
    voices.enabled = 0;
    voice_banks_reset();
  }
}

}  // namespace

LoadQueue::LoadQueue() {
  queue_instance() = this;
  field_task_add(this, kLoadQueuePriority);
}

LoadQueue::~LoadQueue() {
  if (queue_instance() == this) queue_instance() = nullptr;
}

bool LoadQueue::empty() const { return read_index == write_index; }

bool LoadQueue::full() const { return next_index(write_index) == read_index; }

bool LoadQueue::busy() const { return reading != 0 || !empty(); }

void LoadQueue::update() {
  if (reading == 0 && empty()) {
    voice_banks_turn();
    return;
  }
  // Queued disc reads always go before voice-bank streaming: a transfer under way is abandoned and redone later.
  if (voice_banks_streaming()) voice_banks_reset();
  while (read_index != write_index && requests[read_index].valid == 0) read_index = next_index(read_index);
  if (read_index == write_index || reading != 0) return;
  LoadRequest& request = requests[read_index];
  DiscLoader& loader = field_loader();
  if (!loader.select(request.entry)) return;  // left at the head for the next pump
  reading = 1;
  current_done = request.done;
  current_entry = request.entry;
  const std::span<std::uint8_t> target = request.target;
  const std::uint32_t size = request.size;
  request = LoadRequest{};
  read_index = next_index(read_index);
  const bool ok = loader.read(target, size);
  if (!ok) {
    // The loader has logged the failure; the requester learns it through its done byte and goes on without it.
    runtime::warn_once("load-queue-read", "load queue: entry " + std::to_string(current_entry) +
                                              " could not be read; its requester goes on without it");
  }
  if (current_done != nullptr) *current_done = ok ? kLoadDone : kLoadFailed;
  current_done = nullptr;
  reading = 0;
}

bool LoadQueue::push(std::int32_t entry, std::span<std::uint8_t> target, std::uint8_t* done, std::uint32_t size) {
  if (done != nullptr) *done = kLoadPending;
  bool queued = false;
  if (full()) {
    // A request the ring cannot take is refused visibly: its requester sees it finished and failed, rather
    // than waiting for a read that was never queued.
    runtime::warn_once("load-queue-full", "load queue: " + std::to_string(kLoadRequestSlots - 1) +
                                              " reads are waiting; the read of entry " + std::to_string(entry) +
                                              " is refused");
    if (done != nullptr) *done = kLoadFailed;
  } else {
    requests[write_index] = LoadRequest{entry, 1, size, target, done};
    write_index = next_index(write_index);
    queued = true;
  }
  update();
  return queued;
}

void LoadQueue::cancel(std::int32_t entry) {
  // While a read is under way the walk starts at its slot, which the read has already voided.
  std::uint32_t i = reading != 0 ? (read_index - 1) & kIndexMask : read_index;
  for (; i != write_index; i = next_index(i)) {
    if (requests[i].valid != 0 && requests[i].entry == entry) requests[i].valid = 0;
  }
}

void LoadQueue::cancel_flag(const std::uint8_t* done) {
  if (done == nullptr) return;
  for (std::uint32_t i = read_index; i != write_index; i = next_index(i)) {
    if (requests[i].valid != 0 && requests[i].done == done) requests[i].valid = 0;
  }
}

void LoadQueue::clear() {
  read_index = 0;
  write_index = 0;
  current_done = nullptr;
  reading = 0;
  // The forgotten requests lie outside the empty ring; their buffers are dropped so nothing refers to them.
  requests.fill(LoadRequest{});
}

LoadQueue* load_queue() { return queue_instance(); }

void load_queue_destroy(LoadQueue* task) {
  if (task == nullptr) return;
  field_task_remove(task);
  delete task;
}

void load_queue_cancel(LoadQueue* queue, std::int32_t entry) {
  if (queue != nullptr) queue->cancel(entry);
}

void load_queue_requests_clear() {
  if (LoadQueue* queue = load_queue()) queue->clear();
}

bool load_queue_busy_flag() {
  const LoadQueue* queue = load_queue();
  return queue != nullptr && queue->busy();
}

void load_queue_pump() {
  if (LoadQueue* queue = load_queue()) queue->update();
}

}  // namespace kv::game::field
