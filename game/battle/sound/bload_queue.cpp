/*
 * Queues disc reads for the battle and carries out at most one per service call. A request goes
 * into a fixed array kept packed at the front, the service call copies slot 0 to the current
 * request, reads it at once and shifts the queue. The finished request stays current until a later
 * service call replaces or clears it, which is when callers see it as done. With drive timing on,
 * that later call also waits out a modelled seek and transfer time. Failed reads go to a separate
 * short list that callers consult after completion.
 */
#include "game/battle/sound/bload_queue.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "disc/archive.h"
#include "game/battle/core/battle_globals.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/runtime.h"

namespace kv::game::battle {

namespace {

constexpr std::size_t kSectorBytes = 2048;
// The drive model: a 31 ms seek plus 0.003 ms per sector of distance, 75 sectors a second, in NTSC vblanks.
constexpr double kSeekBase = 0.031;
constexpr double kSeekPerSector = 0.000003;
constexpr double kVblanksPerSecond = 59.94005994005994;
constexpr double kVblanksPerSector = 0.7992007992007992;

std::optional<bool>& drive_time_flag() {
  static std::optional<bool> flag;
  return flag;
}

// The environment variable is looked up once, on the first question, and only if
// bload_set_drive_time has not already decided.
bool drive_time_on() {
  auto& flag = drive_time_flag();
  if (!flag) flag = runtime::getenv_utf8("KV_BLOAD_DRIVE_TIME").has_value();
  return *flag;
}

// Only the start address counts, so views of different lengths into the same buffer match.
bool same_dest(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) { return a.data() == b.data(); }

// Drops the entries the predicate picks (at most `limit` of them) and packs the rest to the front.
template <typename Pick>
void remove_queued(Pick pick, int limit) {
  auto& q = bload_state().queue;
  std::array<LoadRequest, kBloadQueueSize> kept{};
  std::size_t n = 0;
  // Packing matters because the service call takes an id of 0 in slot 0 to mean that nothing is
  // queued.
  int removed = 0;
  for (const LoadRequest& r : q) {
    if (r.id == 0) continue;
    if (removed < limit && pick(r)) {
      ++removed;
      continue;
    }
    kept[n++] = r;
  }
  q = kept;
}

// The read call has already returned by now, so this only drops the bookkeeping; zeroing the ready
// time lets the next service call start another request without waiting.
void forget_running() {
  BloadState& s = bload_state();
  s.current = LoadRequest{};
  s.ready_vblank = 0;
}

// A destination with a null pointer matches every destination.
void forget_failures(std::int32_t id, std::span<const std::uint8_t> dest, bool any_id) {
  for (LoadRequest& f : bload_state().failures)
    if (f.id != 0 && (any_id || f.id == id) && (dest.data() == nullptr || same_dest(f.dest, dest))) f = LoadRequest{};
}

void keep_failure(const LoadRequest& r) {
  // The newest failure sits at the back; shifting discards the front slot, so the oldest goes
  // first when the list is full.
  auto& f = bload_state().failures;
  std::shift_left(f.begin(), f.end(), 1);
  f.back() = r;
}

void report_unfit(std::int32_t id, std::size_t need, std::size_t have) {
  runtime::warn_once("battle-bload-unfit-" + std::to_string(id),
                     "battle: background load " + std::to_string(id) + " needs " + std::to_string(need) +
                         " bytes but its destination holds " + std::to_string(have) + "; nothing read");
}

void report_unreadable(std::int32_t id) {
  runtime::warn_once("battle-bload-unreadable-" + std::to_string(id),
                     "battle: background load " + std::to_string(id) + " cannot be read; nothing read");
}

// Reads the request; false when nothing could be read. On success `target` is the first sector read and
// `sectors` the number read.
bool read_request(const LoadRequest& r, std::uint32_t& target, std::uint32_t& sectors) {
  DiscLoader* loader = battle_globals().disc_loader;
  if (loader == nullptr || loader->archive == nullptr || r.dest.data() == nullptr) return false;
  const auto& table = loader->archive->entries();
  if (r.id > kBloadEntryIdLimit) {
    // Ids above the limit name a single sector: the high half is the entry number plus one, the
    // low half the sector within it. For example, 0x00030005 is entry 2, sector 5.
    const std::int32_t e = (r.id >> 16) - 1;
    const auto s = static_cast<std::uint32_t>(r.id & 0xFFFF);
    if (e < 0 || static_cast<std::size_t>(e) >= table.size() || table[static_cast<std::size_t>(e)].sectors == 0)
      return false;
    if (r.dest.size() < kSectorBytes) {
      report_unfit(r.id, kSectorBytes, r.dest.size());
      return false;
    }
    if (!loader->archive->read_bytes(static_cast<std::uint32_t>(e), r.dest.first(kSectorBytes), s)) {
      report_unreadable(r.id);
      return false;
    }
    target = table[static_cast<std::size_t>(e)].lba + s;
    // Leaves the modelled head just past the sector read, so the next seek distance is measured
    // from there.
    loader->next_sector = target + 1;
    sectors = 1;
    return true;
  }
  const std::int32_t e = r.id;
  if (e < 0 || static_cast<std::size_t>(e) >= table.size() || table[static_cast<std::size_t>(e)].sectors == 0)
    return false;
  // A pair request reads two neighbouring entries as one block; any other tag gives length 0, and
  // the size check then uses the entry's own size.
  const std::uint32_t length = r.tag == kBloadTagPair ? loader->entry_size(e) + loader->entry_size(e + 1) : 0;
  const std::size_t bytes = length >= 1 ? length : loader->entry_size(e);
  if (bytes > r.dest.size()) {
    report_unfit(r.id, bytes, r.dest.size());
    return false;
  }
  loader->select(e);
  if (!loader->read(r.dest, length)) return false;  // the loader reports its own failure
  target = table[static_cast<std::size_t>(e)].lba;
  // Rounds up to whole sectors, so 2049 bytes count as 2.
  sectors = static_cast<std::uint32_t>((bytes + kSectorBytes - 1) / kSectorBytes);
  return true;
}

}  // namespace

BloadState& bload_state() {
  static BloadState state;
  return state;
}

std::uint64_t bload_drive_vblanks(std::uint32_t distance, std::uint32_t sectors) {
  // Seconds become vblanks and the fraction is cut off: distance 10000 and 1 sector give 0.061 s,
  // about 3.66, plus 0.80, hence 4.
  const double seek = (static_cast<double>(distance) * kSeekPerSector + kSeekBase) * kVblanksPerSecond;
  return static_cast<std::uint64_t>(seek + static_cast<double>(sectors) * kVblanksPerSector);
}

void bload_set_drive_time(bool on) { drive_time_flag() = on; }

void bload_request(std::int32_t id, std::span<std::uint8_t> dest, std::int16_t tag, std::int16_t priority) {
  if (id == 0) return;  // would read as an empty entry
  BloadState& s = bload_state();
  const LoadRequest r{id, s.owner_value, tag, priority, dest, false};
  auto& q = s.queue;
  if (priority >= 0) {
    for (std::size_t i = 0; i < q.size(); ++i) {
      // A smaller number is more urgent and -1 ranks behind them all. Equal priorities keep
      // arrival order: a 5 entering 3, 5, 9 lands before the 9. When the queue is full, the shift
      // pushes out its last entry.
      if (q[i].id == 0 || (q[i].priority <= priority && q[i].priority != -1)) continue;
      std::shift_right(q.begin() + static_cast<std::ptrdiff_t>(i), q.end(), 1);
      q[i] = r;
      return;
    }
  }
  // Negative priorities, and those that outrank nobody, take the first empty slot; with none left
  // the request is dropped.
  for (LoadRequest& e : q)
    if (e.id == 0) {
      e = r;
      return;
    }
}

void bload_service() {
  BloadState& s = bload_state();
  const std::int32_t ticks = battle_globals().ticks;
  // Waiting entries grow more urgent with time, even while the drive is busy. Stopping at 0 keeps
  // them from reaching -1, the least urgent value.
  for (LoadRequest& r : s.queue)
    if (r.id != 0 && r.priority > 0) r.priority = static_cast<std::int16_t>(std::max(0, r.priority - ticks));
  const std::uint64_t now = runtime::runtime_instance().vblank_count;
  if (drive_time_on() && s.ready_vblank > now) return;
  if (s.queue[0].id == 0) {
    s.current = LoadRequest{};
    return;
  }
  s.current = s.queue[0];
  DiscLoader* loader = battle_globals().disc_loader;
  // Taken before the read, because reading moves next_sector.
  const std::uint32_t head = loader != nullptr ? loader->next_sector : 0;
  std::uint32_t target = 0;
  std::uint32_t sectors = 0;
  if (read_request(s.current, target, sectors)) {
    const std::uint32_t distance = target > head ? target - head : head - target;
    s.ready_vblank = now + bload_drive_vblanks(distance, sectors);
  } else {
    // A failure sets no new ready time, so it adds no drive delay.
    s.current.failed = true;
    keep_failure(s.current);
  }
  std::shift_left(s.queue.begin(), s.queue.end(), 1);
  s.queue.back() = LoadRequest{};
}

// Id 0 asks whether everything is idle. A nonzero owner value limits the match to that owner's
// requests. True also covers failed, cancelled and never queued requests, so success needs
// bload_take_failure as well.
bool bload_done(std::int32_t id) {
  const BloadState& s = bload_state();
  if (id == 0) return s.current.id == 0 && s.queue[0].id == 0;
  const auto matches = [&](const LoadRequest& r) {
    return r.id == id && (s.owner_value == 0 || r.owner == s.owner_value);
  };
  if (matches(s.current)) return false;
  return std::none_of(s.queue.begin(), s.queue.end(), matches);
}

// Taking a failure erases it, so each recorded one is reported to a single caller.
bool bload_take_failure(std::int32_t id, std::span<const std::uint8_t> dest) {
  for (LoadRequest& f : bload_state().failures)
    if (f.id != 0 && f.id == id && same_dest(f.dest, dest)) {
      f = LoadRequest{};
      return true;
    }
  return false;
}

bool bload_other_tags(std::int16_t tag) {
  const BloadState& s = bload_state();
  if (s.current.id != 0 && s.current.tag != tag) return true;
  return std::any_of(s.queue.begin(), s.queue.end(), [&](const LoadRequest& r) { return r.id != 0 && r.tag != tag; });
}

// Cancels one request at most: the current one if it matches, otherwise the first match in the
// queue. Duplicates further back stay queued.
void bload_cancel(std::int32_t id, std::span<const std::uint8_t> dest) {
  BloadState& s = bload_state();
  forget_failures(id, dest, false);
  if (s.current.id != 0 && s.current.id == id && (dest.data() == nullptr || same_dest(dest, s.current.dest))) {
    forget_running();
    return;
  }
  remove_queued([&](const LoadRequest& r) { return r.id == id && (dest.data() == nullptr || same_dest(r.dest, dest)); },
                1);
}

void bload_cancel_dest(std::span<const std::uint8_t> dest) {
  BloadState& s = bload_state();
  forget_failures(0, dest, true);
  if (s.current.id != 0 && same_dest(dest, s.current.dest)) {
    forget_running();
    return;
  }
  remove_queued([&](const LoadRequest& r) { return same_dest(r.dest, dest); }, 1);
}

void bload_cancel_tag(std::int16_t tag) {
  BloadState& s = bload_state();
  // This tag empties the queue but leaves the current request and its wait in place, unlike an
  // ordinary tag.
  if (tag == kBloadTagAll) {
    s.queue.fill(LoadRequest{});
    return;
  }
  remove_queued([&](const LoadRequest& r) { return r.tag == tag; }, kBloadQueueSize);
  if (s.current.id != 0 && s.current.tag == tag) forget_running();
}

std::int32_t& bload_owner() { return bload_state().owner_value; }

// Also clears the owner value and the kept failures; the drive-time choice lives outside this
// state and survives.
void bload_reset() { bload_state() = BloadState{}; }

void bload_queue_reset() { bload_reset(); }

}  // namespace kv::game::battle
