// The Archipelago state set up for a test: reset before and after, a fixture seed applied, an optional FakeLink
// attached, the log lines of the state captured. Tests of the rules that touch the party, inventory or scripts put
// a FieldHarness beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "tests/support/ap/fake_link.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/log_capture.h"

namespace kv::test {

class ApFixture {
 public:
  /// Resets the state (and the hooks' flags) and starts capturing the log (a LogCapture: no other at the same time).
  ApFixture();
  /// Resets the state again and stops capturing.
  ~ApFixture();
  ApFixture(const ApFixture&) = delete;
  ApFixture& operator=(const ApFixture&) = delete;

  /// Reads the builder's seed (the test fails when it does not read) and applies it.
  kv::game::ap::logic::ApState& apply(const SeedBuilder& builder);
  /// Attaches a FakeLink recording into `link_record()`; the state owns the link.
  FakeLink& attach();
  FakeLink::Record& link_record() { return record_; }

  kv::game::ap::logic::ApState& state() { return kv::game::ap::logic::ap_state(); }
  /// Log lines written since the fixture started (or since the last `clear_log`).
  std::vector<std::string> log_lines() const;
  /// The "[ap] " lines only, without the prefix.
  std::vector<std::string> ap_lines() const;
  /// Whether some "[ap] " line contains `part`.
  bool logged(const std::string& part) const;
  void clear_log();

 private:
  LogCapture capture_;
  FakeLink::Record record_;
  std::size_t log_start_ = 0;
};

// ---- The field blocks the rules read, on the FieldHarness in place ----

/// Every party slot empty: the status records (and, with `with_stats`, the stats records) zeroed.
void clear_party_records(bool with_stats = true);
/// Every script flag clear.
void clear_script_flags();
/// The story position: the chapter and step script globals.
void set_story(std::int32_t chapter, std::int32_t step);
/// The current map of the leader record.
void set_current_map(int map);
/// FieldHarness options with the field's subsystems (message windows, fades, the script VM they make).
FieldHarnessOptions field_with_subsystems();

}  // namespace kv::test
