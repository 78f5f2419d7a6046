// Test helpers around the battle's spell-data cache: archive entries for every spell, the requests a unit has
// queued, and loading what is queued until it is ready.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::game::battle {
class Unit;
}

namespace kv::test {

/// Gives spells 1..71 of every variant the archive entry `entry` in the cache's file table, so requests are
/// queued without a battle program image (the next spell_cache_reset forgets it).
void spell_cache_fixture_files(std::uint16_t entry = 3000);

/// The owner's queued requests; only those of the spell (spell >= 0) and the countdown (countdown >= 0).
std::size_t queued_spell_requests(const game::battle::Unit* owner, int spell = -1, int countdown = -1);

/// Runs the cache's per-pass step until the queue is empty and every held slot is ready (at most 64 passes);
/// battle flag 0x40 must be clear.
void spell_cache_load_all();

}  // namespace kv::test

#include <string>

#include "tests/support/log_capture.h"

namespace kv::test {

/// Switches the cache's "[cache] " trace on for its life and captures the log meanwhile (one LogCapture at a
/// time); the trace shows every request, also those the cache refuses, and every cancel.
class SpellCacheTrace {
 public:
  SpellCacheTrace();
  ~SpellCacheTrace();
  SpellCacheTrace(const SpellCacheTrace&) = delete;
  SpellCacheTrace& operator=(const SpellCacheTrace&) = delete;
  /// Requests of the spell with the countdown traced so far.
  [[nodiscard]] std::size_t requests(int spell, int countdown) const;
  /// Cancels of the unit (found in the battle's party or enemy slots) traced so far.
  [[nodiscard]] std::size_t cancels(const game::battle::Unit* unit) const;
  /// The lines captured since the last clear.
  [[nodiscard]] std::string text() const { return capture_.text().substr(from_); }
  /// Forgets the lines captured so far.
  void clear();

 private:
  LogCapture capture_;
  std::size_t from_ = 0;
  bool was_on_ = false;
};

}  // namespace kv::test
