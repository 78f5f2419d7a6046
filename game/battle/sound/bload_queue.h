// The battle's background load queue: during a fight further archive entries (voice clips, an enemy spell's
// extra data) are read without stopping the battle. Requests wait in a queue of 16 ordered by priority; once
// per frame the head is read through the game context's disc loader. With KV_BLOAD_DRIVE_TIME the queue then
// stays busy for as long as the console's CD drive would have needed for the read (seek plus transfer), so
// that code which waits on a load sees the console's waits.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kv::game::battle {

/// Entries of the queue.
inline constexpr int kBloadQueueSize = 16;
/// Requester groups: voice streams, an enemy spell's extra data, a read of two consecutive entries.
inline constexpr std::int16_t kBloadTagVoice = 4;
inline constexpr std::int16_t kBloadTagEnemyData = 5;
inline constexpr std::int16_t kBloadTagPair = 6;
/// bload_cancel_tag of this tag empties everything.
inline constexpr std::int16_t kBloadTagAll = 255;
/// Ids above this name one 2,048-byte sector: ((entry + 1) << 16) + sector.
inline constexpr std::int32_t kBloadEntryIdLimit = 0xFFFF;

/// One queue entry.
struct LoadRequest {
  std::int32_t id = 0;           // 0 = empty; up to 0xFFFF an archive entry; above, an entry's one sector
  std::int32_t owner = 0;        // the queue's owner value at the time of the request
  std::int16_t tag = 0;          // the requester's group
  std::int16_t priority = 0;     // 0 and up, smaller first; -1 = after everything
  std::span<std::uint8_t> dest;  // where the bytes go; every read is bounded by it
  bool failed = false;           // set when the read could not be made (nothing was read)
};

/// The program-wide queue state.
struct BloadState {
  std::array<LoadRequest, kBloadQueueSize> queue{};     // packed from entry 0 in service order
  LoadRequest current;                                  // the request last begun; id 0 when none
  std::int32_t owner_value = 0;                         // stamped into new requests
  std::uint64_t ready_vblank = 0;                       // the modelled drive is busy before this vblank count
  std::array<LoadRequest, kBloadQueueSize> failures{};  // requests whose read failed, newest last
};

/// The queue state (for tests and the trace).
BloadState& bload_state();

/// Queues a read of `id` into `dest`: with priority 0 or more before the first entry of greater priority or of
/// -1 (the last entry falls out when the queue is full); with -1, or when no such entry exists, in the first
/// empty entry, or dropped silently when the queue is full.
void bload_request(std::int32_t id, std::span<std::uint8_t> dest, std::int16_t tag, std::int16_t priority);
/// Once per battle frame: ages the waiting priorities by the frame's ticks, then (unless the modelled drive is
/// still busy) begins the head request, reads it and moves the queue on.
void bload_service();
/// For id 0: nothing runs and the queue is empty. Otherwise: no request of this id (and of the owner value,
/// when that is not 0) runs or waits.
bool bload_done(std::int32_t id);
/// True when the read of `id` into `dest` failed; the failure is forgotten by the call.
bool bload_take_failure(std::int32_t id, std::span<const std::uint8_t> dest);
/// True when the running request or a queued one has another tag than `tag`.
bool bload_other_tags(std::int16_t tag);
/// Forgets the running request when it has this id (and this destination unless `dest` is empty); otherwise
/// removes the first queued entry with them.
void bload_cancel(std::int32_t id, std::span<const std::uint8_t> dest);
/// Forgets the running request when it reads into `dest`; otherwise removes the first queued entry reading
/// into `dest`.
void bload_cancel_dest(std::span<const std::uint8_t> dest);
/// Tag 255 empties every entry; another tag removes its queued entries and forgets a running request of it.
void bload_cancel_tag(std::int16_t tag);
/// The owner value stamped into new requests.
std::int32_t& bload_owner();
/// Empties the queue, the running request and the failures; owner value and drive time 0.
void bload_reset();
/// The battle's name for bload_reset (called when a battle begins and ends).
void bload_queue_reset();

/// Switches the drive-time model on or off in place of KV_BLOAD_DRIVE_TIME (tests).
void bload_set_drive_time(bool on);

/// The vblanks the modelled drive needs for a read of `sectors` sectors `distance` sectors away from the head
/// (dropping the fraction): a 31 ms seek plus 0.003 ms per sector of distance, and 75 sectors a second.
std::uint64_t bload_drive_vblanks(std::uint32_t distance, std::uint32_t sectors);

}  // namespace kv::game::battle
