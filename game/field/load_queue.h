// The least of the field's disc read queue that map loading needs until the real queue is built: the LoadQueue
// task, whose reads are done at the moment they are queued, so the queue is never busy.
#pragma once

#include <cstdint>
#include <span>

#include "game/field/field_tasks.h"

namespace kv::game::field {

/// The field's disc read queue (priority 1). While the queue reads at push time, its frame update has
/// nothing to do.
class LoadQueue : public Task {
 public:
  /// Adds itself to the scheduler at priority 1 and becomes the instance.
  LoadQueue();
  /// Leaves the scheduler; clears the instance pointer when it is this queue.
  ~LoadQueue() override;
  /// One frame: advances one queued read (none are ever left queued).
  void update() override;

  /// Whether requests are queued or a read is under way.
  bool busy() const;
  /// Empties the request ring.
  void clear();
  /// Reads `size` bytes (the whole entry for 0, never more than `buffer` holds) of archive entry `entry` into
  /// `buffer` through the field's disc loader, then sets `*done` (when given) whether or not the read worked.
  /// True when the read worked; a failed read leaves the buffer as it was.
  bool push(std::int32_t entry, std::span<std::uint8_t> buffer, bool* done, std::uint32_t size);
};

/// The field's LoadQueue, or null.
LoadQueue* load_queue();
/// Removes the task from the scheduler, clears the instance pointer and deletes it (null allowed).
void load_queue_destroy(LoadQueue* task);
/// Drops the pending requests (freeing their buffers) and clears the busy flag.
void load_queue_requests_clear();
/// The busy flag: requests queued or a read under way.
bool load_queue_busy_flag();
/// One step of a wait on the queue: runs the queue's frame update (nothing without a queue).
void load_queue_pump();

}  // namespace kv::game::field
