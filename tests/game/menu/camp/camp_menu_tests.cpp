// Tests of the camp menu's entry: the request services, the kinds' resource sets (bases, sizes, the read, what
// goes into the context, damaged sets), the field position block and the location table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_requests.h"
#include "game/field/core/field_view.h"
#include "game/field/core/load_queue.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/stat_windows.h"
#include "game/field/world/actor_system.h"
#include "game/field/world_map/world_bg.h"
#include "game/menu/camp/camp_menu.h"
#include "game/menu/framework/menu_context.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/graphics_block_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::menu {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Entries = std::map<std::uint32_t, Bytes>;

class CampMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camp_menu_state_reset();
    menu_context_reset();
    runtime::warn_once_reset();
  }
  void TearDown() override {
    camp_menu_state_reset();
    menu_context_reset();
  }
};

// A resource set whose four parts are told apart by their bytes.
kv::test::MenuResourceSet distinct_set(std::uint8_t mark) {
  kv::test::MenuResourceSet set;
  set.window_art = Bytes(300, mark);
  set.unused = Bytes(40, static_cast<std::uint8_t>(mark + 1));
  // More than one sector even packed: seeded bytes that do not compress.
  std::uint32_t seed = 0x9E3779B9u * (mark + 1u);
  for (int i = 0; i < 2600; ++i) {
    seed = seed * 1103515245u + 12345u;
    set.program.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  set.page_graphics = Bytes(500, static_cast<std::uint8_t>(mark + 3));
  return set;
}

TEST_F(CampMenuTest, RequestServicesKeepKindArgumentAndWords) {
  set_camp_menu_kind(kCampKindShop);
  set_camp_menu_arg(-3);
  set_camp_menu_save_word(kCampSaveAllowed | kCampVoiceBanksOn);
  set_camp_menu_word2(0x1234);
  EXPECT_EQ(camp_menu_kind(), 2);
  EXPECT_EQ(camp_menu_request().argument, -3);
  EXPECT_EQ(camp_menu_save_word(), 3);
  EXPECT_EQ(camp_menu_word2(), 0x1234);
}

TEST_F(CampMenuTest, EachKindLoadsItsOwnSetOfFourEntries) {
  struct Case {
    int kind;
    std::int32_t base;
  };
  for (const Case c : {Case{0, 2980}, Case{1, 2980}, Case{2, 2984}, Case{3, 2988}, Case{4, 2992}, Case{5, 2996},
                       Case{6, 0}, Case{-1, 0}}) {
    CampMenuLoad load;
    camp_menu_load_set_kind(load, c.kind);
    EXPECT_EQ(load.base, c.base) << c.kind;
    EXPECT_EQ(load.step, 1) << c.kind;
  }
}

// The steps read the four entries back to back in one read; the install unpacks the window art (base) and the
// page graphics (base + 3, found after the sizes of the first three) and names base + 2 the menu file.
TEST_F(CampMenuTest, TheSetIsReadInOneReadAndInstalledIntoTheContext) {
  Entries entries;
  const kv::test::MenuResourceSet set = distinct_set(0x40);
  set.add_to(entries, 2984);
  distinct_set(0x70).add_to(entries, 2988);  // the next set must not be taken for this one
  kv::test::MenuTestDisc disc(entries);
  menu_context().window_art = Bytes(5, 1);
  menu_context().page_graphics = Bytes(5, 1);

  std::unique_ptr<CampMenuLoad> load = camp_menu_load_new();
  EXPECT_TRUE(menu_context().window_art.empty());
  EXPECT_TRUE(menu_context().page_graphics.empty());
  camp_menu_load_set_kind(*load, kCampKindShop);
  camp_menu_load_step(*load);
  EXPECT_EQ(load->step, 2);
  camp_menu_load_step(*load);
  EXPECT_EQ(load->step, 3);
  // Each entry takes whole sectors: one each, two for the program.
  EXPECT_EQ(load->sizes, (std::array<std::int32_t, 4>{2048, 2048, 4096, 2048}));
  EXPECT_EQ(load->total, 10240);
  ASSERT_EQ(load->buffer.size(), 10240u);
  camp_menu_load_step(*load);
  EXPECT_EQ(load->step, 4);
  EXPECT_EQ(Bytes(load->buffer.begin() + 8192, load->buffer.begin() + 8192 + entries[2987].size()), entries[2987]);
  EXPECT_TRUE(camp_menu_load_finish(*load));
  EXPECT_EQ(load->step, 5);

  camp_menu_load_install(*load);
  EXPECT_EQ(menu_context().window_art, set.window_art);
  EXPECT_EQ(menu_context().page_graphics, set.page_graphics);
  EXPECT_EQ(menu_file(), 2986);
}

// A set that cannot be read is tried again on later steps, then given up with one report; the set stays
// zero-filled, its parts empty, and the menu still opens (finish ends).
TEST_F(CampMenuTest, ASetThatCannotBeReadIsGivenUpAfterAFewAttempts) {
  Entries entries;
  distinct_set(0x40).add_to(entries, 2992);
  kv::test::MenuTestDisc disc(entries, {2992});
  std::unique_ptr<CampMenuLoad> load = camp_menu_load_new();
  camp_menu_load_set_kind(*load, kCampKindStatus);
  camp_menu_load_step(*load);
  camp_menu_load_step(*load);
  camp_menu_load_step(*load);
  EXPECT_EQ(load->step, 3);  // refused: tried again next frame
  EXPECT_TRUE(camp_menu_load_finish(*load));
  EXPECT_EQ(runtime::warned_keys().count("camp_load_read"), 1u);
  for (const std::uint8_t b : load->buffer) ASSERT_EQ(b, 0);
  camp_menu_load_install(*load);
  EXPECT_TRUE(menu_context().window_art.empty());
  EXPECT_TRUE(menu_context().page_graphics.empty());
  EXPECT_EQ(menu_file(), 2994);
}

// Sets whose entries are missing, or a kind without a set, read nothing (a zero length would read a whole
// entry); sizes that pass the offsets of the buffer leave the page graphics out.
TEST_F(CampMenuTest, MissingEntriesReadNothingAndInstallNothing) {
  Entries entries;
  kv::test::MenuTestDisc disc(entries);
  for (const int kind : {kCampKindSave, 9}) {
    std::unique_ptr<CampMenuLoad> load = camp_menu_load_new();
    camp_menu_load_set_kind(*load, kind);
    EXPECT_TRUE(camp_menu_load_finish(*load)) << kind;
    EXPECT_EQ(load->total, 0) << kind;
    EXPECT_TRUE(load->buffer.empty()) << kind;
    camp_menu_load_install(*load);
    EXPECT_TRUE(menu_context().window_art.empty()) << kind;
    EXPECT_TRUE(menu_context().page_graphics.empty()) << kind;
  }
  EXPECT_EQ(menu_file(), 0);  // the kind without a set names no menu file

  // Sizes that claim more than the buffer holds: the window art still unpacks, the graphics are left out.
  const kv::test::MenuResourceSet set = distinct_set(0x10);
  Entries only_art;
  set.add_to(only_art, 2980);
  CampMenuLoad load;
  load.base = 2980;
  load.buffer = only_art[2980];
  load.sizes = {static_cast<std::int32_t>(load.buffer.size()), 0x7fffffff, 0x7fffffff, 16};
  camp_menu_load_install(load);
  EXPECT_EQ(menu_context().window_art, set.window_art);
  EXPECT_TRUE(menu_context().page_graphics.empty());
}

// Block 14 is the leader record, then the flag bits, then zeros; a second one replaces the first.
TEST_F(CampMenuTest, PositionBlockCopiesTheLeaderRecordAndTheFlagBits) {
  kv::test::FieldHarness h;
  for (std::size_t i = 0; i < 672; ++i) h.leader().set_u8(i, static_cast<std::uint8_t>(i * 7 + 1));
  for (std::size_t i = 0; i < 384; ++i) h.flags().set_u8(i, static_cast<std::uint8_t>(i * 3 + 2));
  camp_make_position_block();
  h.leader().set_u8(0, 0xEE);
  camp_make_position_block();  // the older block is freed, the new one holds the change
  const auto* block = static_cast<const std::uint8_t*>(h.store().find(kv::game::kHandoffFieldPosition));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0xEE);
  for (std::size_t i = 1; i < 672; ++i) ASSERT_EQ(block[i], static_cast<std::uint8_t>(i * 7 + 1)) << i;
  for (std::size_t i = 0; i < 368; ++i) ASSERT_EQ(block[672 + i], static_cast<std::uint8_t>(i * 3 + 2)) << i;
  for (std::size_t i = 1040; i < 1088; ++i) ASSERT_EQ(block[i], 0) << i;
  int held = 0;
  for (const std::int32_t id : h.store().ids) held += id == kv::game::kHandoffFieldPosition ? 1 : 0;
  EXPECT_EQ(held, 1);
}

// The location table maps a word to its 1-based position and back; only positions 1-90 come back.
TEST_F(CampMenuTest, LocationWordsBecomePositionsAndPositionsOutside1To90BecomeNone) {
  kv::test::FieldProgramImage program;
  std::vector<std::uint16_t> table;
  for (int k = 0; k < 95; ++k) table.push_back(static_cast<std::uint16_t>(500 + k));
  table.push_back(0xFFFF);
  for (std::size_t k = 0; k < table.size(); ++k) {
    program.put_u16(kCampLocationTable + 2 * static_cast<std::uint32_t>(k), table[k]);
  }
  kv::test::InstalledDisc disc({{3100, program.entry()}});
  struct Case {
    int word, index;
  };
  for (const Case c : {Case{500, 1}, Case{589, 90}, Case{594, 95}, Case{499, 0}, Case{0xFFFF, 0}}) {
    EXPECT_EQ(camp_location_index(c.word), c.index) << c.word;
  }
  struct Back {
    int index, map;
  };
  for (const Back b : {Back{1, 500}, Back{90, 589}, Back{0, -1}, Back{91, -1}, Back{-5, -1}}) {
    EXPECT_EQ(camp_location_map(b.index), b.map) << b.index;
  }
}

TEST_F(CampMenuTest, LocationTableMissingFromTheImageGivesNoPosition) {
  kv::test::InstalledDisc disc(kv::test::InstalledDiscEntries{});
  EXPECT_EQ(camp_location_index(500), 0);
  EXPECT_EQ(camp_location_map(1), -1);
}

// Every kind registers the built pages and leaves the later half's pages to the not-ported report.
TEST_F(CampMenuTest, PageTableRegistersTheBuiltPagesOnly) {
  std::map<int, MenuPageHandler> pages;
  for (const auto& [page, handler] : camp_page_handlers()) pages[page] = handler;
  for (const int page : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 19}) {
    ASSERT_TRUE(pages.count(page)) << page;
    EXPECT_NE(pages[page], nullptr) << page;
  }
  for (const int page : {0, 12, 13, 18, 20}) EXPECT_FALSE(pages.count(page)) << page;
  EXPECT_EQ(pages[17], camp_save_page_handler);
}

// The menu frame hook reaches the developer tools' event sweep through the field hooks: nothing while the tools
// have not installed it, one press per menu frame once they have.
int& sweep_presses() {
  static int presses = 0;
  return presses;
}

TEST_F(CampMenuTest, TheMenuFrameHookPressesTheEventSweepOncePerFrameOnceInstalled) {
  field::FieldHooks& hooks = field::field_hooks();
  const auto kept = hooks.event_sweep_press;
  hooks.event_sweep_press = nullptr;
  camp_menu_frame_hook();
  sweep_presses() = 0;
  hooks.event_sweep_press = [] { ++sweep_presses(); };
  camp_menu_frame_hook();
  camp_menu_frame_hook();
  hooks.event_sweep_press = kept;
  EXPECT_EQ(sweep_presses(), 2);
}

// ---- The field's side: the per-frame check and the follow-up of a closed menu ----

// A field with its standing tasks, a walking leader steered by the pad (control slot 0) and the menu's state
// reset around it.
class CampFieldTest : public ::testing::Test {
 protected:
  CampFieldTest() : h(options()) {
    camp_menu_state_reset();
    h.globals().set_u16(kGlobalControl, 0);
  }
  ~CampFieldTest() override { camp_menu_state_reset(); }
  static kv::test::FieldHarnessOptions options() {
    kv::test::FieldHarnessOptions o;
    o.subsystems = true;
    return o;
  }
  // The header's menu button pressed this frame.
  static void press_menu_button() {
    field::field_context().pad_latched[0] = field::field_context().header_block.u16(4);
  }
  static constexpr std::size_t kGlobalControl = 16;
  kv::test::FieldHarness h;
};

// The menu button or a script's request opens a menu only while the field walks and nothing holds the field.
// A script (or the flags) holding the field keeps the button out but lets a requested kind through; global byte
// 147 keeps both out. A refused request stays for a later frame.
TEST_F(CampFieldTest, TheFrameCheckOpensOnlyWhatTheFieldLetsThrough) {
  enum Hold { kNone, kVmMapLoad, kVmFade, kVmMusic, kVmTrigger, kFlag1Bit4, kFlag1Bit6, kNoControl, kByte38, kByte147 };
  struct Case {
    const char* name;
    Hold hold;
    bool button_opens;
    bool request_opens;
  };
  const Case cases[] = {
      {"nothing holds the field", kNone, true, true},
      {"a script waits for a map load", kVmMapLoad, false, true},
      {"a script waits for a fade", kVmFade, false, true},
      {"a script waits for music", kVmMusic, false, true},
      {"a talk or trigger script starts", kVmTrigger, false, true},
      {"flag byte 1 bit 4", kFlag1Bit4, false, true},
      {"flag byte 1 bit 6", kFlag1Bit6, false, true},
      {"nobody is steered", kNoControl, false, true},
      {"global byte 38", kByte38, false, true},
      {"global byte 147", kByte147, false, false},
  };
  for (const Case& c : cases) {
    for (const bool by_request : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_request ? ", a requested shop" : ", the menu button"));
      camp_menu_state_reset();
      field::Field& f = h.field();
      f.state = field::kStateWalk;
      h.globals().set_u16(kGlobalControl, c.hold == kNoControl ? 0xFFFF : 0);
      h.globals().set_u8(38, c.hold == kByte38 ? 1 : 0);
      h.globals().set_u8(147, c.hold == kByte147 ? 1 : 0);
      h.flags().set_u8(1, c.hold == kFlag1Bit4 ? 0x10 : c.hold == kFlag1Bit6 ? 0x40 : 0);
      h.vm().wait_state = c.hold == kVmMapLoad ? field::kWaitMapChange
                          : c.hold == kVmFade  ? field::kWaitFade
                          : c.hold == kVmMusic ? field::kWaitMusic
                                               : 0;
      h.vm().trigger_running = c.hold == kVmTrigger ? 4 : -1;
      field::field_context().pad_latched[0] = 0;
      if (by_request) {
        set_camp_menu_kind(kCampKindShop);
        set_camp_menu_arg(3);
      } else {
        press_menu_button();
      }
      camp_menu_frame(f);
      const bool opens = by_request ? c.request_opens : c.button_opens;
      EXPECT_EQ(f.state, opens ? field::kStateCampMenu : field::kStateWalk);
      EXPECT_EQ(camp_menu_request().load != nullptr, opens);
      EXPECT_EQ(camp_menu_kind(), by_request ? kCampKindShop : 0) << "a request stays until a menu closes";
      if (opens) {
        EXPECT_EQ(camp_menu_request().load->base, by_request ? 2984 : 2980);
        EXPECT_EQ(h.globals().s16(kGlobalControl), -1) << "nobody is steered while the menu runs";
        EXPECT_EQ(camp_menu_request().saved_global16, c.hold == kNoControl ? -1 : 0);
      }
    }
  }
  // Outside the walk state nothing happens, whatever is pressed or requested.
  camp_menu_state_reset();
  h.field().state = field::kStateGameOver;
  set_camp_menu_kind(kCampKindShop);
  press_menu_button();
  camp_menu_frame(h.field());
  EXPECT_EQ(h.field().state, field::kStateGameOver);
  EXPECT_EQ(camp_menu_request().load, nullptr);
}

// While the flag byte 1 bit 4 rides the vehicle, the opening keeps the leader's place in the saved-position set
// of the world map it is on: x, y, z and, in the set's i16, the leader's byte 33.
TEST_F(CampFieldTest, TheOpeningKeepsTheLeaderInTheSavedPositionSetOfItsWorldMap) {
  struct Case {
    std::uint8_t world_map;
    std::size_t x, z, y, byte;
  };
  for (const Case c : {Case{1, 0x26c, 0x270, 0x28c, 0x27c}, Case{2, 0x274, 0x278, 0x290, 0x27e}}) {
    SCOPED_TRACE(static_cast<int>(c.world_map));
    camp_menu_state_reset();
    field::ActorSystem* system = field::actor_system();
    ASSERT_NE(system, nullptr);
    field::Actor* leader = field::actor_spawn(system, 0, 0, field::whole_point(1200, -40, 3000), 0, -1, -1, -1, 0);
    ASSERT_NE(leader, nullptr);
    leader->layer = 77;
    h.leader().set_u8(36, 0);
    h.globals().set_u8(104, c.world_map);
    h.flags().set_u8(1, 0x10);
    set_camp_menu_kind(kCampKindStatus);  // the flag keeps the button out; a request opens
    h.field().state = field::kStateWalk;
    camp_menu_frame(h.field());
    ASSERT_EQ(h.field().state, field::kStateCampMenu);
    EXPECT_EQ(h.leader().s32(8), 1200);
    EXPECT_EQ(h.leader().s32(c.x), 1200);
    EXPECT_EQ(h.leader().s32(c.y), -40);
    EXPECT_EQ(h.leader().s32(c.z), 3000);
    EXPECT_EQ(h.leader().u16(c.byte), 77);
    field::actor_delete(system, 0);
    h.globals().set_u8(104, 0);
  }
}

// The opening empties the field's eleven request records. Over a world map it also lets go of the terrain block
// the world map is reading (the pending read is given up) and clears the world map's entry-held flag; a field map
// leaves both alone. The closing sets the flag again over either kind of map.
TEST_F(CampFieldTest, TheOpeningEmptiesTheRequestListAndTheClosingGivesTheWorldMapItsEntryBack) {
  field::WorldMapState& world = field::world_map_state();
  for (const std::uint8_t world_map : {0, 2}) {
    SCOPED_TRACE(world_map != 0 ? "over world map 2" : "over a field map");
    camp_menu_state_reset();
    for (field::FieldRequest& record : field::field_request_list()) record = {7, -3};
    world.entry_held = 1;
    world.pending_entry = 4200;
    world.pending_done = field::kLoadPending;
    h.globals().set_u8(104, world_map);
    set_camp_menu_kind(kCampKindStatus);
    h.field().state = field::kStateWalk;
    camp_menu_frame(h.field());
    ASSERT_EQ(h.field().state, field::kStateCampMenu);
    for (const field::FieldRequest& record : field::field_request_list()) {
      EXPECT_EQ(record.kind, 0);
      EXPECT_EQ(record.value, 0);
    }
    EXPECT_EQ(world.entry_held, world_map != 0 ? 0 : 1);
    EXPECT_EQ(world.pending_entry, world_map != 0 ? -1 : 4200);

    camp_menu_restore_field(h.field(), kCampKindStatus, kCampResultNone, 0xFFFF);
    EXPECT_EQ(world.entry_held, 1);
    EXPECT_EQ(h.field().state, field::kStateWalk);
  }
  h.globals().set_u8(104, 0);
  field::world_bg_reset_for_tests();
}

// The follow-up of the main menu's result once the field is back (kind 0): the fade in and the field's state.
TEST_F(CampFieldTest, EachResultOfTheMainMenuHasItsFollowUp) {
  struct Case {
    const char* name;
    int result;
    bool world_map;
    std::uint8_t flag1;
    int state;
    std::int16_t control;  // the control slot afterwards (the menu kept 0)
    std::int32_t aux_entry;
  };
  const Case cases[] = {
      {"nothing: the field walks on", kCampResultNone, false, 0, field::kStateWalk, 0, -1},
      {"game over", kCampResultGameOver, false, 0, field::kStateGameOverStart, -1, -1},
      {"an encounter", kCampResultEncounter, false, 0, field::kStateForcedEncounter, -1, -1},
      {"the familiar's errand (kind 2 of byte 648)", kCampResultFamiliar, false, 0, 27, -1, 4035 + 2},
      {"creation done on the world map", kCampResultCreation, true, 0, 17, -1, 2706},
      {"creation done on a field map", kCampResultCreation, false, 0, field::kStateWalk, 0, -1},
      {"creation done on the world map under flag byte 1 bit 6", kCampResultCreation, true, 0x40, field::kStateWalk, 0,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camp_menu_state_reset();
    h.globals().set_u8(104, c.world_map ? 1 : 0);
    h.flags().set_u8(1, c.flag1);
    h.leader().set_u8(648, 2);
    h.globals().set_s32(56, 9);
    camp_menu_request().saved_global16 = 0;
    h.field().forced_return_slot = 5;
    h.field().state = field::kStateCampMenu;
    field::ScreenFade* fade = field::screen_fade();
    ASSERT_NE(fade, nullptr);
    fade->read_index = fade->write_index;  // no step queued
    camp_menu_restore_field(h.field(), kCampKindMain, c.result, 0xFFFF);
    EXPECT_EQ(h.field().state, c.state);
    EXPECT_EQ(h.globals().s16(kGlobalControl), c.control);
    EXPECT_EQ(field::field_context().menu_closed, 1);
    EXPECT_EQ(camp_menu_kind(), 0);
    if (c.aux_entry >= 0) EXPECT_EQ(field::aux_entry_id(), c.aux_entry);
    // The encounter hands the field back to the member the menu kept.
    EXPECT_EQ(h.field().forced_return_slot, c.result == kCampResultEncounter ? 0 : 5);
    if (c.result == kCampResultFamiliar) {
      EXPECT_EQ(h.globals().s32(60), c.aux_entry);
      EXPECT_EQ(h.globals().s32(56), 0);
    }
    // The screen fades back in, except after item creation (its own follow-up fades) and the move.
    EXPECT_EQ(fade->busy(-1), c.result != kCampResultCreation);
    h.globals().set_u8(104, 0);
    h.flags().set_u8(1, 0);
  }
}

// A script that requests a kind the camp menu does not have (above 5) gets the opening and the closing without a
// menu: one report, the field walks again with its control slot back, the request is gone and the screen fades in.
TEST_F(CampFieldTest, ARequestedKindWithoutAMenuOpensNothingAndGivesTheFieldBack) {
  kv::test::LogCapture log;
  runtime::warn_once_reset();
  set_camp_menu_kind(7);
  h.field().state = field::kStateWalk;
  camp_menu_frame(h.field());
  ASSERT_EQ(h.field().state, field::kStateCampMenu);
  ASSERT_NE(camp_menu_request().load, nullptr);
  EXPECT_EQ(camp_menu_request().load->base, 0);
  field::ScreenFade* fade = field::screen_fade();
  ASSERT_NE(fade, nullptr);
  fade->read_index = fade->write_index;  // the fade out has run
  camp_menu_open(h.field());
  EXPECT_EQ(h.field().state, field::kStateWalk);
  EXPECT_EQ(camp_menu_kind(), 0);
  EXPECT_EQ(camp_menu_request().load, nullptr);
  EXPECT_EQ(h.globals().s16(kGlobalControl), 0);
  EXPECT_TRUE(fade->busy(-1)) << "the screen fades back in";
  EXPECT_NE(log.text().find("camp menu kind 7 has no menu"), std::string::npos) << log.text();
}

// ---- The bench's member sprites ----

// The bench record the hooks hand out in these tests (four places of 304 bytes, the character id first).
std::array<std::uint8_t, ap::kApBenchBytes>& test_bench() {
  static std::array<std::uint8_t, ap::kApBenchBytes> bench{};
  return bench;
}
std::span<std::uint8_t> bench_hook() { return test_bench(); }

// With a bench, the main menu reads the sprite packs of the members (party and bench) whose sprites no resource
// slot holds: bits 2-6 of the member mask (characters 3-7) pick entry 3111 + 2 x those five bits, bits 7-11
// (characters 8-12) entry 3175 + those five bits. Each pack is kept when it unpacks to more than 3 bytes.
TEST(CampBenchSprites, PacksOfTheMembersWithoutSpritesComeFromTheDisc) {
  struct Case {
    const char* name;
    bool bench;                       // the hooks hand out a bench record
    std::vector<int> party;           // character ids in party slots 0..
    std::vector<int> benched;         // character ids in bench places 0..
    std::vector<int> held;            // graphics numbers (character id - 1) a resource slot holds
    std::string line;                 // the line printed, empty for none
    std::vector<std::uint8_t> packs;  // the first byte of each pack kept, in order
  };
  // Party 1, 2, 4 with their sprites held; benched 9 and 5 without: mask bits 8 and 4 = 0x110. Bits 2-6 give
  // (0x110 >> 2) & 31 = 4, entry 3111 + 8 = 3119; bits 7-11 give 0x110 >> 7 = 2, entry 3175 + 2 = 3177.
  // Benched 12 alone: mask 0x800, entry 3175 + 16 = 3191, which holds a pack of 3 bytes (left out).
  // Benched 3 and 7: mask 0x44, (0x44 >> 2) & 31 = 17, entry 3111 + 34 = 3145, which holds no SLZ block.
  const Case cases[] = {
      {"no bench: nothing is read", false, {1, 2, 4}, {9, 5}, {0, 1, 3}, "", {}},
      {"two members without sprites",
       true,
       {1, 2, 4},
       {9, 5},
       {0, 1, 3},
       "[menu] bench: member sprites 0x110 from the disc (2 packs)\n",
       {0x19, 0x77}},
      {"every member's sprites held", true, {1, 2, 4}, {9, 5}, {0, 1, 3, 4, 8}, "", {}},
      {"a pack of 3 bytes is left out",
       true,
       {1, 2},
       {12},
       {0, 1},
       "[menu] bench: member sprites 0x800 from the disc (0 packs)\n",
       {}},
      {"an entry that does not unpack is left out",
       true,
       {1},
       {3, 7},
       {0},
       "[menu] bench: member sprites 0x044 from the disc (0 packs)\n",
       {}},
  };
  std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
  entries[3119] = kv::test::BuildSlzBlock(1, std::vector<std::uint8_t>(40, 0x19));
  entries[3177] = kv::test::BuildSlzBlock(1, std::vector<std::uint8_t>(40, 0x77));
  entries[3191] = kv::test::BuildSlzBlock(0, std::vector<std::uint8_t>(3, 0x55));
  entries[3145] = std::vector<std::uint8_t>(64, 0xEE);
  kv::test::MenuHarness h(kv::test::MenuDiscOptions(entries));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::ClearParty();
    for (std::size_t slot = 0; slot < c.party.size(); ++slot) {
      kv::test::PutMember(kv::test::PartyRecordBuilder().id(c.party[slot]), static_cast<int>(slot));
    }
    test_bench().fill(0);
    for (std::size_t place = 0; place < c.benched.size(); ++place) {
      test_bench()[place * ap::kApBenchPlaceBytes] = static_cast<std::uint8_t>(c.benched[place]);
    }
    ap::ApHooks hooks;
    hooks.ap_bench = bench_hook;
    ap::install_ap_hooks(c.bench ? &hooks : nullptr);
    std::vector<kv::test::GraphicsRecordRecipe> records;
    for (const int g : c.held) records.push_back({kv::test::MakeGraphicsEntry(g, 3, {3})});
    menu_resource_release(3200);
    menu_resource_load(kv::test::BuildSlzBlock(0, kv::test::BuildGraphicsBlock(records)), 3200);

    kv::test::LogCapture log;
    const std::vector<std::vector<std::uint8_t>> packs = camp_bench_sprites();
    ap::install_ap_hooks(nullptr);
    EXPECT_EQ(log.text(), c.line);
    ASSERT_EQ(packs.size(), c.packs.size());
    for (std::size_t i = 0; i < packs.size(); ++i) {
      ASSERT_EQ(packs[i].size(), 40u);
      EXPECT_EQ(packs[i][0], c.packs[i]);
    }
  }
  menu_resource_release(3200);
}

// The view is set up from the map again as the menu closes, but a zoom and a view distance the field had changed
// stay: the view does not jump back to the map's own when the menu closes.
TEST_F(CampFieldTest, TheViewKeepsItsZoomAndDistanceOverTheMenu) {
  field::field_view().zoom = 6000;
  field::field_view().distance = 321;
  camp_menu_restore_field(h.field(), kCampKindMain, kCampResultNone, 0xFFFF);
  EXPECT_EQ(field::field_view().zoom, 6000);
  EXPECT_EQ(field::field_view().distance, 321);
}

}  // namespace
}  // namespace kv::game::menu
