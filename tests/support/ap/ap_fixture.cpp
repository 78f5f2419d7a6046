/*
 * Prepares global Archipelago state for one test and reads back what was logged. The state lives
 * outside the fixture, so construction and destruction both reset it. Log queries build on one
 * another: raw lines after a start mark, then the prefixed ones, then a substring search. The free
 * functions write straight into the FieldHarness blocks.
 */
#include "tests/support/ap/ap_fixture.h"

#include "game/ap/logic/seed_apply.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <utility>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "tests/support/field/field_harness.h"

namespace kv::test {

using kv::game::ap::logic::ap_reset;
using kv::game::ap::logic::ap_state;

ApFixture::ApFixture() {
  // Lines said once (per key) are said again in each test.
  kv::runtime::warn_once_reset();
  ap_reset();
  kv::game::ap::ap_hooks_reset_for_tests();
}

// This body runs before `record_` and `capture_` are destroyed, so a link still attached during
// the reset has a valid record to write to.
ApFixture::~ApFixture() {
  ap_reset();
  kv::game::ap::ap_hooks_reset_for_tests();
}

kv::game::ap::logic::ApState& ApFixture::apply(const SeedBuilder& builder) {
  kv::game::ap::Seed seed = read_ok(builder);
  kv::game::ap::logic::apply_seed(std::move(seed));
  return ap_state();
}

// The reference is taken before the move and stays valid only while the state keeps the link.
FakeLink& ApFixture::attach() {
  auto link = std::make_unique<FakeLink>(&record_);
  FakeLink& out = *link;
  kv::game::ap::logic::attach_link(std::move(link));
  return out;
}

// The clamp keeps `substr` from throwing if the text is shorter than the mark.
std::vector<std::string> ApFixture::log_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(capture_.text().substr(std::min(log_start_, capture_.text().size())));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The prefix must start the line: "[ap] ready" gives "ready", "x [ap] ready" is skipped.
std::vector<std::string> ApFixture::ap_lines() const {
  std::vector<std::string> out;
  for (const auto& line : log_lines()) {
    if (line.rfind("[ap] ", 0) == 0) out.push_back(line.substr(5));
  }
  return out;
}

bool ApFixture::logged(const std::string& part) const {
  for (const auto& line : ap_lines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// Only the mark moves; the captured text stays.
void ApFixture::clear_log() { log_start_ = capture_.text().size(); }

namespace {

void zero(kv::game::field::BlockView block) {
  for (std::size_t i = 0; i < block.size(); ++i) block.set_u8(i, 0);
}

}  // namespace

void clear_party_records(bool with_stats) {
  zero(FieldHarness::member_status());
  if (with_stats) zero(FieldHarness::member_stats());
}

void clear_script_flags() { zero(FieldHarness::flags()); }

void set_story(std::int32_t chapter, std::int32_t step) {
  FieldHarness::globals().set_s32(0xA0, chapter);
  FieldHarness::globals().set_s32(0xA4, step);
}

void set_current_map(int map) {
  FieldHarness::leader().set_u16(kv::game::field::leader::kCurrentMap, static_cast<std::uint32_t>(map));
}

FieldHarnessOptions field_with_subsystems() {
  FieldHarnessOptions o;
  o.subsystems = true;
  return o;
}

}  // namespace kv::test
