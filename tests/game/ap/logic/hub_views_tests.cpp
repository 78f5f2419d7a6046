// Tests of the story views: on at a chamber's map load, kept across its maps, ended with a report and the kept
// flags written back, won views ended by settled free play or redirected by cut_to, reset and the sidecar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/logic_hooks.h"
#include "runtime/host/runtime.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_harness.h"

namespace {

namespace logic = kv::game::ap::logic;
namespace fld = kv::game::field;
using kv::test::ApFixture;
using kv::test::FieldHarness;
using kv::test::J;
using kv::test::SeedBuilder;

// Chamber 0: "Warden" (encounter 17, maps 40 and 41) with a view and no ask; chamber 1: "Seer" (encounter 18,
// map 60) with a view and an ask; chamber 2: "Ghost" (encounter 19, map 70) without a view.
SeedBuilder chambers_seed(const std::string& until = "free_play") {
  SeedBuilder b(3);
  b.option("world_mode", SeedBuilder::Json::from_string("hub"));
  b.boss(J(R"({"encounter": 17, "name": "Warden", "map": 40, "maps": [41],
               "view": {"chapter": 12, "step": 300, "flags": {"800": true, "801": false, "802": false},
                        "globals": {"0x200": {"size": 2, "value": 513}},
                        "keep": [800, 801], "after_maps": [45], "until": ")" +
           until + R"(", "done_flag": 900, "cut_to": {"map": 90, "x": 1, "y": 2, "z": 3}}})"));
  b.boss(J(R"({"encounter": 18, "name": "Seer", "map": 60, "view": {"chapter": 20, "step": 5},
               "ask": {"text": "Enter?"}})"));
  b.boss(J(R"({"encounter": 19, "name": "Ghost", "map": 70})"));
  return b;
}

class HubViews : public ::testing::Test {
 protected:
  void SetUp() override { use(chambers_seed()); }
  void TearDown() override { logic::hub_state_apply(nullptr); }
  void use(const SeedBuilder& b) {
    seed_ = kv::test::read_ok(b);
    // An entry reaching past the overlay, which the seed reader refuses: the view must leave it out too.
    seed_.bosses[0].view.globals.push_back({831, 4, 1});
    logic::hub_state_apply(&seed_);
    ap_.clear_log();
  }
  static void map(int n) { kv::test::set_current_map(n); }
  static void load(int n) {
    map(n);
    logic::hub_map_loaded(n);
  }
  static logic::HubState& hub() { return logic::hub_state(); }
  // Chamber 1 ("Seer", map 60) answered by its ask with yes or no, then its map loads.
  static void answered_then_load(bool yes) {
    hub().answered = 1;
    hub().answered_chamber = 1;
    hub().answered_yes = yes ? 1 : 0;
    load(60);
  }

  ApFixture ap_;
  FieldHarness field_;
  kv::game::ap::Seed seed_;
};

TEST_F(HubViews, EnteringAChamberTurnsItsViewOnAndItsMapsKeepIt) {
  load(40);
  ASSERT_TRUE(logic::hub_view_on());
  EXPECT_EQ(ap_.ap_lines(), (std::vector<std::string>{
                                "hub: story view on: map 40 (Warden, encounter 17): chapter 12 step 300, 3 flags, "
                                "2 globals"}));
  std::int32_t v = 0;
  EXPECT_TRUE(logic::hub_read_globals(0xA0, 4, 0, v));
  EXPECT_EQ(v, 12);
  v = 0;
  EXPECT_TRUE(logic::hub_read_globals(0x200, 2, 0, v));
  EXPECT_EQ(v, 513);
  // The entry reaching past byte 831 is left out.
  EXPECT_EQ(hub().view.mask[831], 0);

  load(41);
  load(45);  // an after_maps map
  EXPECT_TRUE(logic::hub_view_on());
  EXPECT_TRUE(logic::hub_read_flag(800, v));
  EXPECT_EQ(v, 1);

  ap_.clear_log();
  load(50);
  EXPECT_FALSE(logic::hub_view_on());
  EXPECT_EQ(ap_.ap_lines(), (std::vector<std::string>{
                                "hub: story view off: map 50 (Warden, encounter 17; map 50 loaded): dropped nothing"}));
}

TEST_F(HubViews, ViewOffReportsDropsAndWritesBackOnlyKeptFlags) {
  FieldHarness::flags().set_u8(100, 0x02);  // flag 801 set for real, 800 and 802 clear
  const std::int32_t chapter = FieldHarness::globals().s32(0xA0);
  load(40);
  logic::hub_store_globals(0xA0, 4, 13, 0, 0x10);
  logic::hub_store_globals(0x201, 1, 9, 0, 0x14);
  logic::hub_store_flag(800, 1);  // kept: set for real
  logic::hub_store_flag(802, 1);  // not kept: dropped
  logic::hub_party_change(1, 3);
  logic::hub_party_change(1, 4);
  ap_.clear_log();
  load(50);
  EXPECT_EQ(ap_.ap_lines(), (std::vector<std::string>{
                                "hub: story view off: map 50 (Warden, encounter 17; map 50 loaded): dropped chapter 13, "
                                "G[0x200] 2305, flag 802=1, 2 party changes; kept flag 800=1"}));
  EXPECT_TRUE(FieldHarness::flag(800));
  EXPECT_TRUE(FieldHarness::flag(801));  // kept but never stored: its real value stays
  EXPECT_FALSE(FieldHarness::flag(802));
  // The chapter and the globals stay at the hub's state.
  EXPECT_EQ(FieldHarness::globals().s32(0xA0), chapter);
}

TEST_F(HubViews, ChambersWithoutAViewOrWithoutAYesOnlyLog) {
  load(70);
  load(60);
  EXPECT_FALSE(logic::hub_view_on());
  EXPECT_EQ(ap_.ap_lines(),
            (std::vector<std::string>{
                "hub: chamber map 70 (Ghost, encounter 19): no story view, the scene plays at the hub's state",
                "hub: chamber map 60 (Seer, encounter 18): no story view (not asked: a load or another way in), the "
                "map at the hub's state"}));
  ap_.clear_log();
  answered_then_load(false);
  EXPECT_TRUE(ap_.logged("(the answer was no)"));
  answered_then_load(true);
  EXPECT_TRUE(logic::hub_view_on());
  EXPECT_EQ(hub().answered, 0);
}

TEST_F(HubViews, WonViewEndsAfterTenSettledChecks) {
  load(40);
  logic::hub_boss_won(18);  // another boss: nothing
  EXPECT_EQ(hub().view.won, 0);
  logic::hub_boss_won(17);
  EXPECT_EQ(hub().view.won, 1);
  FieldHarness::state().set_u16(384 + fld::fs::kControlSlot, 0);  // the player has the controls
  auto& vblank = kv::runtime::runtime_instance().vblank_count;
  auto checks = [&](int n, std::uint64_t step) {
    for (int i = 0; i < n; ++i) {
      vblank += step;
      logic::hub_free_play_check();
    }
  };
  checks(9, 1);
  EXPECT_TRUE(logic::hub_view_on());
  checks(1, 6);  // a gap of more than 4 vblanks restarts the count
  checks(8, 1);
  EXPECT_TRUE(logic::hub_view_on());
  // The controls locked by a script (the byte that giving control back clears) restart the count, though the
  // player's control word still names the leader.
  FieldHarness::state().set_u8(384 + fld::fs::kEncountersHeld, 1);
  checks(1, 1);
  FieldHarness::state().set_u8(384 + fld::fs::kEncountersHeld, 0);
  checks(9, 1);
  EXPECT_TRUE(logic::hub_view_on());
  checks(1, 1);
  EXPECT_FALSE(logic::hub_view_on());
  EXPECT_TRUE(ap_.logged("; free play after the battle): dropped nothing"));
}

TEST_F(HubViews, CutToRedirectsTheFirstTransferOutAndItsLoadEndsTheView) {
  use(chambers_seed("transfer"));
  load(40);
  logic::HubTransfer t{41, 0, 5, 6, 7, 2, 0};
  EXPECT_FALSE(logic::hub_view_cut_to(t)) << "not won yet";
  logic::hub_boss_won(17);
  logic::hub_free_play_check();  // "transfer": free play never ends it
  EXPECT_TRUE(logic::hub_view_on());
  EXPECT_FALSE(logic::hub_view_cut_to(t)) << "inside the chamber";
  t[logic::kTransferMap] = 100;
  EXPECT_TRUE(logic::hub_view_cut_to(t));
  EXPECT_EQ(t, (logic::HubTransfer{90, 0, 1, 2, 3, 2, 0}));  // no cut dir: the target keeps its own
  EXPECT_TRUE(ap_.logged("hub: story view: Warden, encounter 17: the transfer to map 100 goes to map 90 (1, 2, 3) "
                         "instead (cut_to)"));
  EXPECT_FALSE(logic::hub_view_cut_to(t)) << "once";
  ap_.clear_log();
  load(41);  // even a chamber map ends the view after the cut
  EXPECT_TRUE(ap_.logged("hub: story view off: map 41 (Warden, encounter 17; map 41 loaded)"));
}

TEST_F(HubViews, WonChamberPlaysAViewOnlyUntilItsDoneFlag) {
  ap_.state().active = true;
  ap_.state().progress.goal_won.push_back(17);
  load(40);
  EXPECT_TRUE(logic::hub_view_on());
  EXPECT_EQ(hub().view.won, 1);
  EXPECT_TRUE(ap_.logged("hub: story view: Warden, encounter 17 won before; on until flag 900 is set"));
  load(50);
  ap_.clear_log();
  FieldHarness::flags().set_u8(900 / 8, 1u << (900 % 8));
  load(40);
  EXPECT_FALSE(logic::hub_view_on());
  EXPECT_TRUE(ap_.ap_lines().empty());
}

TEST_F(HubViews, ResetAndSidecarView) {
  load(40);
  EXPECT_EQ(logic::hub_sidecar_view(), -1) << "a chamber without an ask";
  logic::hub_view_reset();
  EXPECT_FALSE(logic::hub_view_on());
  EXPECT_TRUE(ap_.logged("hub: story view reset (New Game or a load): nothing written back"));

  // A save inside an asked view brings the view back with the map's load.
  answered_then_load(true);
  ASSERT_TRUE(logic::hub_view_on());
  const std::int32_t saved = logic::hub_sidecar_view();
  EXPECT_EQ(saved, 18);
  logic::hub_view_reset();
  ap_.clear_log();
  logic::hub_view_from_sidecar(saved);
  EXPECT_TRUE(ap_.logged("hub: ask: Seer, encounter 18: the save was made in its story view (a yes): on again with "
                         "the map's load"));
  load(60);
  EXPECT_TRUE(logic::hub_view_on());
}

TEST_F(HubViews, WorldMapLoadEndsTheQuietVisit) {
  hub().quiet.insert(1);
  load(50);
  EXPECT_EQ(hub().quiet.size(), 1u);
  load(909);
  EXPECT_TRUE(hub().quiet.empty());
  EXPECT_TRUE(ap_.logged("hub: ask: Seer, encounter 18: the world map (map 909): asks again"));
  for (const int m : {909, 980, 1048, 1110, 1113, 1114}) EXPECT_TRUE(logic::hub_world_map(m)) << m;
  for (const int m : {908, 981, 1047, 1111, 1112, 1115}) EXPECT_FALSE(logic::hub_world_map(m)) << m;
}

}  // namespace
