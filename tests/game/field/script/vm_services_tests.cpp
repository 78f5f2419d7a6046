// Tests of the field VM services: the five service shapes with and without their subsystem, the not-wired
// report, the trace hook and the runtime trace, the fallback actor table and the range checks on script indexes.
#include "game/field/script/vm_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/encounters.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/msg_system.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "tests/game/field/log_checks.h"
#include "tests/support/field/field_builder.h"

namespace kv::game::field {
namespace {

using kv::test::ScriptBuilder;

// ---- Capture of the hook and the log ----

std::vector<std::string>& service_hook_calls() {
  static std::vector<std::string> calls;
  return calls;
}

void record_hook(const char* name, const char* text) { service_hook_calls().push_back(std::string(name) + ":" + text); }

// A window text of one glyph.
constexpr std::uint8_t kGlyphText[] = {0x01, 0x00};

class VmServices : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::runtime::warn_once_reset();
    vm_services_reset_for_tests();
    field_world_reset_for_tests();
    cam_script_globals_reset();
    field_map_globals_reset();
    field_tasks_reset();
    service_hook_calls().clear();
    captured_log().clear();
    set_service_trace_hook(record_hook);
    kv::runtime::log_set_sink(capture_log);
    field_context().sound_state = nullptr;
  }

  void TearDown() override {
    set_service_trace_hook(nullptr);
    kv::runtime::log_set_sink(nullptr);
    field_context().sound_state = nullptr;
    field_map_globals_reset();
    field_tasks_reset();
    vm_services_reset_for_tests();
  }
};

// ---- The five shapes ----

/// The subsystem a case makes before the call.
enum class Subsystem { kNone, kFade, kMessages, kMapData, kSound };

/// Holds whatever subsystem a case made, for the length of the case.
class Made {
 public:
  explicit Made(Subsystem s) {
    switch (s) {
      case Subsystem::kNone:
        break;
      case Subsystem::kFade:
        fade_ = std::make_unique<ScreenFade>();
        break;
      case Subsystem::kMessages:
        messages_ = std::make_unique<MsgSystem>();
        msg_window_create(messages_.get(), 1, 2, 24, 4, kGlyphText, 0);
        msg_window(0)->line_height = 18;
        break;
      case Subsystem::kMapData:
        field_map_data().map_data.assign(0x100, 0);
        break;
      case Subsystem::kSound:
        field_context().sound_state = &game_context()->sound;
        break;
    }
  }
  ~Made() {
    field_context().sound_state = nullptr;
    field_map_data().map_data.clear();
  }
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;

 private:
  std::unique_ptr<ScreenFade> fade_;
  std::unique_ptr<MsgSystem> messages_;
};

struct KindCase {
  const char* label;
  Subsystem subsystem;
  std::function<int()> call;
  int expected;
  std::uint32_t reports;
  std::vector<std::string> hook;
};

TEST_F(VmServices, EachShapeForwardsOrFallsBackAsItsKindSays) {
  const KindCase cases[] = {
      // Call with fallback: trace and forward / report with the hook, then the fallback.
      {"fade_push wired",
       Subsystem::kFade,
       [] {
         fade_push(1, 20, 0, 0);
         return screen_fade()->busy(1) ? 1 : 0;
       },
       1,
       0,
       {"fade_push:1,20,0,0"}},
      {"fade_push not wired",
       Subsystem::kNone,
       [] {
         fade_push(1, 20, 0, 0);
         return 0;
       },
       0,
       1,
       {"fade_push:1,20,0,0"}},
      {"sound_play_sfx not wired",
       Subsystem::kNone,
       [] { return sound_play_sfx(5, 0, 0x7F40); },
       0,
       1,
       {"sound_play_sfx:id=5 pan=0 volume=0x7f40"}},
      // Call: trace and forward / trace only.
      {"msg_window_set_24 wired",
       Subsystem::kMessages,
       [] {
         msg_window_set_24(0, 0);
         return static_cast<int>(msg_window(0)->justify);
       },
       0,
       0,
       {"msg_window_set_24:window=0 0"}},
      {"msg_window_set_24 not wired",
       Subsystem::kNone,
       [] {
         msg_window_set_24(0, 0);
         return 0;
       },
       0,
       0,
       {"msg_window_set_24:window=0 0"}},
      // Query: forward without a trace / report without the hook, then the fallback value.
      {"zone_cell_at wired", Subsystem::kMapData, [] { return zone_cell_at(0, 10, 10); }, -1, 0, {}},
      {"zone_cell_at not wired", Subsystem::kNone, [] { return zone_cell_at(0, 10, 10); }, -1, 1, {}},
      {"camscript_done not wired", Subsystem::kNone, [] { return camscript_done(); }, 1, 1, {}},
      // Silent call with fallback: forward without a trace / report with the hook.
      {"voice_slot_invalidate wired",
       Subsystem::kSound,
       [] {
         voice_slot_invalidate(3);
         return 0;
       },
       0,
       0,
       {}},
      {"voice_slot_invalidate not wired",
       Subsystem::kNone,
       [] {
         voice_slot_invalidate(3);
         return 0;
       },
       0,
       1,
       {"voice_slot_invalidate:3"}},
      // Plain: forward / the stated default, never a trace or a report.
      {"msg_window_line_height wired", Subsystem::kMessages, [] { return msg_window_line_height(0); }, 18, 0, {}},
      {"msg_window_line_height not wired", Subsystem::kNone, [] { return msg_window_line_height(0); }, 13, 0, {}},
      {"msg_window_state_one not wired", Subsystem::kNone, [] { return msg_window_state_one(0); }, -1, 0, {}},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    vm_services_reset_for_tests();
    set_service_trace_hook(record_hook);
    service_hook_calls().clear();
    const Made made(c.subsystem);
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(service_not_wired_count(), c.reports);
    EXPECT_EQ(service_hook_calls(), c.hook);
  }
}

// ---- Not-wired report ----

TEST_F(VmServices, NotWiredIsReportedOncePerNameAndCountedEveryTime) {
  fade_push(1, 20, 0, 0);
  fade_push(2, 20, 0, 0);
  EXPECT_EQ(captured_log(), "[port] field VM: service not wired yet: fade_push\n");
  EXPECT_EQ(service_not_wired_count(), 2u);
  EXPECT_STREQ(service_last_not_wired(), "fade_push");
  EXPECT_TRUE(warned("vm_svc:fade_push"));

  // Another name gets its own line; a query's report counts without calling the hook.
  service_hook_calls().clear();
  EXPECT_EQ(actor_get_anim(3), 0);
  EXPECT_EQ(captured_log(),
            "[port] field VM: service not wired yet: fade_push\n"
            "[port] field VM: service not wired yet: actor_get_anim\n");
  EXPECT_EQ(service_not_wired_count(), 3u);
  EXPECT_STREQ(service_last_not_wired(), "actor_get_anim");
  EXPECT_TRUE(service_hook_calls().empty());
}

// ---- Trace hook and runtime trace ----

TEST_F(VmServices, TraceHookReceivesTheFormattedArguments) {
  actor_create(5, 7, 1, 2, 3, 90, 4, 0xFFFF, 0xFFFF, 0x1000F);
  ASSERT_EQ(service_hook_calls().size(), 1u);
  EXPECT_EQ(service_hook_calls()[0],
            "actor_create:slot=5 model=7 pos=1,2,3 angle=90 param=4 talk=65535 pick=65535 "
            "flags=0x1000f");

  // A long text is cut to 255 characters; without a hook nothing is formatted for it.
  service_hook_calls().clear();
  const std::string long_text(400, 'x');
  service_trace("bg_set_121", "%s", long_text.c_str());
  ASSERT_EQ(service_hook_calls().size(), 1u);
  EXPECT_EQ(service_hook_calls()[0], "bg_set_121:" + std::string(255, 'x'));
  set_service_trace_hook(nullptr);
  bg_set_121(4);
  EXPECT_EQ(service_hook_calls().size(), 1u);
}

// The runtime trace reads KV_TRACE once per process, so each check runs in a fresh child process.
TEST(VmServicesTrace, ListedNamesGoToTheRuntimeTrace) {
#ifdef _WIN32
  // GoogleTest's regular expressions on Windows are its simple ones: \d for a digit, no brackets.
  constexpr const char* kDigits = "\\d+";
#else
  constexpr const char* kDigits = "[0-9]+";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KV_TRACE", "1", 1);
        field_tasks_reset();
        ScreenFade fade;
        fade_push(1, 20, 0, 0);
        bg_set_121(4);        // not listed: no runtime trace line
        msg_window_close(3);  // not wired: the report only
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^\\[trace\\] vm fade_push\\(1,20,0,0\\) at vblank " + std::string(kDigits) +
          "\n"
          "\\[port\\] field VM: service not wired yet: msg_window_close\n$");
}

// ---- Text offsets ----

TEST_F(VmServices, TextsAreTracedAsOffsetsFromTheScriptsMessageTexts) {
  std::unique_ptr<FieldStateBlock> state = std::make_unique<FieldStateBlock>();
  bind_field_state_views(*state);
  ScriptBuilder s;
  s.message("Hello");
  const int bye = s.message("Bye");
  std::vector<std::uint8_t> script = s.build();
  script_block_set(script);
  {
    ScriptCtx vm;
    vm.bind_map_script();
    msg_window_open(1, 2, 20, 3, vm.message(bye), 4, 1);
    notice_show(kGlyphText, 0, 7, 1);  // a text outside the script has no offset
  }
  script_block_set({});
  field_context() = FieldContext{};
  ASSERT_EQ(service_hook_calls().size(), 2u);
  EXPECT_EQ(service_hook_calls()[0], "msg_window_open:rect=1,2,20,3 text=+0x6 window=4");
  EXPECT_EQ(service_hook_calls()[1], "notice_show:text=+0xffffffffffffffff hold=0 window=7 top=1");
}

// ---- Fallback actor table ----

TEST_F(VmServices, FallbackActorTableAnswersConsistently) {
  actor_create(5, 7, 1, 2, 3, 90, 4, 0x1234, 0xFFFF, 0x1000F);
  EXPECT_EQ(actor_exists(5), 1);
  EXPECT_EQ(actor_get_position(5), fx_point(4096, 8192, 12288));
  EXPECT_EQ(actor_get_angle(5), 1024);
  EXPECT_EQ(actor_get_talk_entry(5), 0x1234);
  EXPECT_EQ(actor_get_pickpocket_entry(5), -1);

  // Angles are truncated toward zero.
  actor_create(6, 0, 0, 0, 0, -1, 0, 0, 0, 0);
  EXPECT_EQ(actor_get_angle(6), -11);

  actor_set_position(5, fx_point(100, -200, 300));
  EXPECT_EQ(actor_get_position(5), fx_point(100, -200, 300));
  actor_set_anim(5, 37);
  actor_set_layer(5, 2);
  actor_set_offset48(5, 9);
  actor_set_view_pos(5, 40, 50);
  EXPECT_EQ(actor_get_anim(5), 37);
  EXPECT_EQ(actor_get_layer(5), 2);
  EXPECT_EQ(actor_get_offset48(5), 9);
  EXPECT_EQ(actor_get_view_x(5), 40);
  EXPECT_EQ(actor_get_view_y(5), 50);

  // Only flag word 0 is kept.
  actor_set_flags(5, 0, 0x0F);
  actor_or_flags(5, 0, 0x100);
  actor_and_flags(5, 0, 0xFFFFFFFE);
  actor_set_flags(5, 1, 0xFFFFFFFF);
  EXPECT_EQ(actor_get_flags(5), 0x10Eu);

  // The screen y is the middle of the screen for every slot, in range or not.
  EXPECT_EQ(actor_get_screen_y(5), 120);
  EXPECT_EQ(actor_get_screen_y(300), 120);

  actor_queue_delete(5);
  EXPECT_EQ(actor_exists(5), 0);
  EXPECT_EQ(actor_exists(6), 1);
  actor_delete_slot(-1);
  EXPECT_EQ(actor_exists(6), 0);
  // A deleted entry keeps its other words until the slot is created again.
  EXPECT_EQ(actor_get_anim(5), 37);
}

TEST_F(VmServices, ActorSlotsOutsideTheTableGiveDefaultsAndTouchNothing) {
  const auto before = fallback_actors();
  for (int slot : {-5, 194, 100000}) {
    SCOPED_TRACE(slot);
    actor_create(slot, 1, 1, 1, 1, 90, 0, 3, 3, 0);
    actor_set_position(slot, fx_point(1, 2, 3));
    actor_set_flags(slot, 0, 1);
    actor_delete_slot(slot);
    EXPECT_EQ(actor_exists(slot), 0);
    EXPECT_EQ(actor_get_talk_entry(slot), -1);
    EXPECT_EQ(actor_get_pickpocket_entry(slot), -1);
    EXPECT_EQ(actor_get_position(slot), FxPoint{});
  }
  EXPECT_EQ(fallback_actors(), before);
  EXPECT_TRUE(warned("vm_svc_range:actor_create"));
}

// ---- Range checks on script indexes ----

TEST_F(VmServices, ScriptIndexesAreCheckedBeforeUse) {
  const Made made(Subsystem::kMessages);
  // Windows 20 and -1 are not opened, closed or queried.
  msg_window_open(1, 2, 20, 3, kGlyphText, 20, 1);
  msg_window_open_default(kGlyphText, -1, 1);
  msg_window_close(25);
  EXPECT_TRUE(warned("vm_svc_range:msg_window_open"));
  EXPECT_TRUE(warned("vm_svc_range:msg_window_open_default"));
  EXPECT_TRUE(warned("vm_svc_range:msg_window_close"));
  EXPECT_EQ(msg_window_state_any(20), -1);
  EXPECT_EQ(msg_window_exists(20), 0);
  std::int32_t x = 1, y = 1, w = 1, h = 1;
  msg_window_line_geometry(40, 0, x, y, w, h);
  EXPECT_EQ(x + y + w + h, 0);

  // Sprite-pack slots 0-15, prepared encounter entries 0-12.
  EXPECT_EQ(sprite_pack_slot_id(16), 0);
  EXPECT_EQ(sprite_pack_slot_id(-1), 0);
  prepared_encounter_list().group_entry[12] = 77;
  prepared_encounter_list().group_bytes[12] = 88;
  EXPECT_EQ(encounter_entry_id(12), 77);
  EXPECT_EQ(encounter_entry_extra(12), 88);
  EXPECT_EQ(encounter_entry_id(13), 0);
  EXPECT_EQ(encounter_entry_extra(-1), 0);
  encounters_reset();

  // A frame-word block never reads past what the caller holds.
  const std::int32_t words[2] = {1, 2};
  sprite_anim_set_frame_bytes(0, 0, 16, words);
  EXPECT_EQ(service_hook_calls().back(), "sprite_anim_set_frame_bytes:0,0 count=16");
}

// ---- Edge cases of the notes ----

TEST_F(VmServices, MissingLoaderOrFieldLetsTheScriptRunOn) {
  std::unique_ptr<FieldStateBlock> state = std::make_unique<FieldStateBlock>();
  bind_field_state_views(*state);
  {
    ScriptCtx vm;
    vm.wait_state = kWaitMapChange;
    field_load_map(12, 1, 0);
    EXPECT_EQ(vm.wait_state, kWaitNone);
    vm.wait_state = kWaitBattle;
    field_exit_to_program(1);
    EXPECT_EQ(vm.wait_state, kWaitNone);
  }
  field_context() = FieldContext{};
  EXPECT_EQ(service_not_wired_count(), 2u);

  // Without a loader an entry counts as loaded at once.
  std::uint8_t done = 0;
  field_load_entry(2650, &done, 0);
  EXPECT_EQ(done, 1);
  MapEntryList list;
  map_resolve_entries(list, 4, 0, 0);
  const std::array<std::int16_t, 16> expected{-1, 3110, 3211, 3111, -1, 3101, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(list.entries, expected);
  EXPECT_EQ(list.count, 6);
}

TEST_F(VmServices, OverlaysWithoutTheirSectionConsumeTheirArguments) {
  std::unique_ptr<FieldStateBlock> state = std::make_unique<FieldStateBlock>();
  bind_field_state_views(*state);
  ScriptBuilder s;
  s.label("op").ext(0x64, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}).label("next").ret();
  std::vector<std::uint8_t> script = s.build();
  script_block_set(script);
  {
    ScriptCtx vm;
    vm.bind_map_script();
    vm.code_pos = vm.code_offset_of(static_cast<std::uint32_t>(s.label_index("op")));
    vm.op_word = vm.next_word();
    overlay_801f9fe8();
    EXPECT_EQ(vm.code_pos, vm.code_offset_of(static_cast<std::uint32_t>(s.label_index("next"))));
    EXPECT_EQ(script_args()[9], 9);
  }
  script_block_set({});
  field_context() = FieldContext{};
  EXPECT_EQ(service_hook_calls().back(), "overlay_801f9fe8:0,1,2,...");

  // The text-panel overlay's existence follows the last create or destroy.
  EXPECT_EQ(overlay_801f9800_exists(), 0);
  overlay_801f9800_create(1, 2);
  EXPECT_EQ(overlay_801f9800_exists(), 1);
  overlay_801f9800_destroy();
  EXPECT_EQ(overlay_801f9800_exists(), 0);
}

}  // namespace
}  // namespace kv::game::field
