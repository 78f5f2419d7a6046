// The field VM services while parts of the field are missing, as a script meets them: the one-time not-wired
// report, the five service shapes, the fallback actor table that keeps a script's actors consistent, the map
// entry list a map change falls back to, and the services with an actor system behind them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "game/field/core/field_context.h"
#include "game/field/core/map_loading.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/log_capture.h"

namespace kv::game::field {
namespace {

// How often `needle` stands in `text`.
int count_of_text(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Two calls of a service whose part is missing (the field program is not running, so there is no loader): one
// "[port] " report, a counter of 2, the name remembered, both calls handed to the trace hook with their
// arguments, and the fallback: the map change no longer waits.
TEST(VmServicesPlay, MissingPartIsReportedOnceAndCountedEveryTime) {
  kv::test::FieldHarness h;
  kv::test::LogCapture log;
  h.vm().wait_state = kWaitMapChange;
  field_load_map(3, 1, 0);
  field_load_map(4, 0, 2);
  EXPECT_EQ(count_of_text(log.text(), "[port] field VM: service not wired yet: field_load_map\n"), 1);
  EXPECT_EQ(h.not_wired(), 2u);
  ASSERT_NE(service_last_not_wired(), nullptr);
  EXPECT_EQ(std::string(service_last_not_wired()), "field_load_map");
  EXPECT_EQ(h.service_count("field_load_map"), 2);
  EXPECT_EQ(h.last_service_text("field_load_map"), "map=4 keep=0 flags=2");
  EXPECT_EQ(h.vm().wait_state, kWaitNone);
}

// The shapes without their part: a query reports (counted) but does not reach the trace hook; a plain call traces
// and reports nothing; a plain service answers its default silently.
TEST(VmServicesPlay, ShapesWithoutTheirPart) {
  kv::test::FieldHarness h;
  EXPECT_EQ(camscript_done(), 1);  // query: report, then 1
  EXPECT_EQ(h.not_wired(), 1u);
  EXPECT_EQ(h.service_count("camscript_done"), 0);
  actor_cmd_wait(5, 30);  // call: the trace line only
  EXPECT_EQ(h.not_wired(), 1u);
  EXPECT_EQ(h.last_service_text("actor_cmd_wait"), "slot=5 30");
  EXPECT_EQ(actor_busy(5), 0);  // plain: the default
  EXPECT_EQ(fade_busy(-1), 0);
  EXPECT_EQ(msg_window_state_any(-1), -1);
  EXPECT_EQ(h.not_wired(), 1u);
}

// Without an actor system a script's actors live in the fallback table: the position given in whole units reads
// back times 4096, 90 degrees reads back as angle 1024 (-90 as -1024, 100 as 1137 truncated), the talk entry keeps
// its low 16 bits and a pickpocket entry of 0xFFFF is -1. The screen y is 120 for every slot.
TEST(VmServicesPlay, FallbackActorsAnswerWhatTheScriptGaveThem) {
  kv::test::FieldHarness h;
  actor_create(5, 7, 1, 2, -3, 90, 0x80, 0x12345, 0xFFFF, 0x1000F);
  actor_create(6, 7, 0, 0, 0, -90, 0x80, 0, 0, 0x1000F);
  actor_create(7, 7, 0, 0, 0, 100, 0x80, 0, 0, 0x1000F);
  EXPECT_EQ(actor_exists(5), 1);
  EXPECT_EQ(actor_exists(8), 0);
  const FxPoint p = actor_get_position(5);
  EXPECT_EQ(p.x.raw, 4096);
  EXPECT_EQ(p.y.raw, 8192);
  EXPECT_EQ(p.z.raw, -12288);
  EXPECT_EQ(actor_get_angle(5), 1024);
  EXPECT_EQ(actor_get_angle(6), -1024);
  EXPECT_EQ(actor_get_angle(7), 1137);
  EXPECT_EQ(actor_get_talk_entry(5), 0x2345);
  EXPECT_EQ(actor_get_pickpocket_entry(5), -1);
  EXPECT_EQ(actor_get_screen_y(5), 120);
  EXPECT_EQ(actor_get_screen_y(150), 120);

  // Flag word 0 takes set, OR and AND; another flag word changes nothing.
  actor_set_flags(5, 0, 0x10);
  actor_or_flags(5, 0, 0x3);
  actor_and_flags(5, 0, 0x12);
  actor_set_flags(5, 1, 0xFF);
  actor_or_flags(5, 1, 0x100);
  EXPECT_EQ(actor_get_flags(5), 0x12u);

  // A slot past the table gives the defaults and touches nothing.
  actor_create(194, 7, 9, 9, 9, 0, 0x80, 0, 0, 0x1000F);
  EXPECT_EQ(actor_exists(194), 0);
  EXPECT_EQ(actor_get_talk_entry(194), -1);

  actor_queue_delete(5);
  EXPECT_EQ(actor_exists(5), 0);
  actor_delete_slot(-1);
  EXPECT_EQ(actor_exists(6), 0);
  EXPECT_EQ(actor_exists(7), 0);
}

// Without the running field, the entry list of a map holds the fixed entries only: system graphics 3110, the map
// entry 3207 + map, sprite pack 3111, the common entry 3101; six entries, every other -1.
TEST(VmServicesPlay, MapEntryListFallsBackToTheFixedEntries) {
  kv::test::FieldHarness h;
  MapEntryList list;
  list.entries.fill(7);
  map_resolve_entries(list, 12, 100, 200);
  std::array<std::int16_t, kMapEntryListSize> expected{};
  expected.fill(-1);
  expected[1] = 3110;
  expected[2] = 3207 + 12;
  expected[3] = 3111;
  expected[5] = 3101;
  EXPECT_EQ(list.entries, expected);
  EXPECT_EQ(list.count, 6);
}

// With the actor system, an empty slot answers the wired defaults: no talk entry (-1), screen y 0, not busy.
TEST(VmServicesPlay, ActorQueriesOfAnEmptySlotWithTheActorSystem) {
  kv::test::FieldHarnessOptions options;
  options.subsystems = true;
  kv::test::FieldHarness h(options);
  EXPECT_EQ(actor_exists(40), 0);
  EXPECT_EQ(actor_get_talk_entry(40), -1);
  EXPECT_EQ(actor_get_pickpocket_entry(40), -1);
  EXPECT_EQ(actor_get_screen_y(40), 0);
  EXPECT_EQ(actor_busy(40), 0);
  EXPECT_EQ(h.not_wired(), 0u);
}

// The scene and field words store what the script gives.
TEST(VmServicesPlay, SceneWordsStoreTheirValues) {
  kv::test::FieldHarness h;
  set_field_active(1);
  EXPECT_EQ(field_context().field_active, 1);
  set_field_active(0);
  EXPECT_EQ(field_context().field_active, 0);
  EXPECT_EQ(h.last_service_text("set_field_active"), "0");
}

}  // namespace
}  // namespace kv::game::field
