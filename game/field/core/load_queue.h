// The field's disc read queue: one task that reads queued archive entries one per pump, in request order, and
// gives its idle pumps to the party voice banks.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/core/field_tasks.h"

namespace kv::game::field {

/// Request slots of the ring; one stays empty, so at most 15 requests wait at once.
inline constexpr int kLoadRequestSlots = 16;
/// The scheduler priority of the queue task.
inline constexpr int kLoadQueuePriority = 1;

/// What the queue writes into a requester's done byte: it stays kLoadPending while the request waits; a
/// finished request holds kLoadDone when its bytes landed and kLoadFailed when the read failed or the request
/// was refused (full ring). Both finished values are non-zero, so a wait "until the byte is set" always ends;
/// a requester that uses the bytes tests for kLoadDone.
inline constexpr std::uint8_t kLoadPending = 0;
inline constexpr std::uint8_t kLoadDone = 1;
inline constexpr std::uint8_t kLoadFailed = 2;

/// One request slot. `target` and `done` belong to the requester and must stay alive until the request has
/// been read or voided (cancel, cancel_flag, clear).
struct LoadRequest {
  std::int32_t entry = 0;
  std::uint8_t valid = 0;
  std::uint32_t size = 0;  // bytes to read; 0: the whole entry
  std::span<std::uint8_t> target;
  std::uint8_t* done = nullptr;  // may be null
};

/// The field's disc read queue (priority 1).
class LoadQueue : public Task {
 public:
  /// Empty ring; becomes the instance and adds itself to the scheduler at priority 1.
  LoadQueue();
  /// Clears the instance pointer when it is this queue (load_queue_destroy leaves the scheduler first).
  ~LoadQueue() override;
  /// One pump: reads the next queued request (one per pump), or, with nothing queued, gives the turn to the
  /// party voice banks.
  void update() override;

  /// Queues a read of `size` bytes (0: the whole entry) of archive entry `entry` into `target`, then pumps
  /// once, so a request pushed into an idle queue is read before the call returns. A full ring refuses the
  /// request: false, one report, and `*done` becomes kLoadFailed at once (nothing will be read).
  bool push(std::int32_t entry, std::span<std::uint8_t> target, std::uint8_t* done, std::uint32_t size);
  /// Voids every queued request for `entry`; a read under way finishes and sets its done byte.
  void cancel(std::int32_t entry);
  /// Voids every queued request whose done byte is `done` (a requester about to free its buffer).
  void cancel_flag(const std::uint8_t* done);
  /// True while requests are queued or a read is under way.
  bool busy() const;
  /// True when no request waits.
  bool empty() const;
  /// True when 15 requests wait.
  bool full() const;
  /// Empties the ring (both indexes 0, no read under way); the waiting requests are forgotten and their done
  /// bytes never set.
  void clear();

  std::array<LoadRequest, kLoadRequestSlots> requests{};
  std::uint32_t read_index = 0;   // the next slot to read
  std::uint32_t write_index = 0;  // the next slot to fill
  std::uint8_t* current_done = nullptr;
  std::uint32_t reading = 0;  // 1 while a read is under way
  std::int32_t current_entry = 0;
};

/// The field's LoadQueue, or null.
LoadQueue* load_queue();
/// Removes the task from the scheduler, clears the instance pointer and deletes it (null allowed).
void load_queue_destroy(LoadQueue* task);
/// `queue->cancel(entry)`; nothing for a null queue.
void load_queue_cancel(LoadQueue* queue, std::int32_t entry);
/// Empties the instance's ring (nothing without a queue).
void load_queue_requests_clear();
/// Whether the instance is busy (false without a queue).
bool load_queue_busy_flag();
/// One step of a wait on the queue: runs the instance's update (nothing without a queue).
void load_queue_pump();

}  // namespace kv::game::field
