// Tests of the leader stand-in: the decision and its sticky switch, the sprite swap with the stand-in's animation
// clock, the lookups in the loaded packs and in the stand-in's own pack read from the disc (damaged packs
// bounded), the message rewrite and its cache; whole-program runs show the swap on screen, the rewrite and every
// way the stand-in switches itself off.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/leader_standin.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/text/msg_system.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/sprite_packs.h"
#include "runtime/base/log.h"
#include "runtime/host/capture.h"
#include "runtime/host/game_context.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/log_checks.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/sprite_pack_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace kv::game::field {
namespace {

using kv::test::ActorHarness;
using kv::test::Anim;
using kv::test::FieldHarness;
using kv::test::ScriptArg;
using kv::test::ScriptBuilder;
using kv::test::ScriptGlobal;
using kv::test::ScriptType;
using kv::test::SpriteAnimSpec;
using kv::test::SpritePackBuilder;
using kv::test::SpritePackLayout;
using kv::test::SpriteSetSpec;

constexpr int kHeroSprite = 0;     // character 1, the hero while flag 1 is set
constexpr int kStandinSprite = 2;  // character 3
constexpr int kStandinCharacter = 3;
constexpr int kLeaderPartySlot = 1;  // the formation leader's party slot in these tests
constexpr int kOtherSprite = 5;  // a sprite nobody stands in for
// Script globals and the game header byte read by the decision.
constexpr std::size_t kControlLock = 38;
constexpr std::size_t kWorldMap = 104;
constexpr std::size_t kFormationLeader = 65;
// Flag byte 0 bit 1: script flag 1, the hero is character 1.
constexpr std::uint8_t kHeroFlagBit = 0x02;
// The stand-in's frames are numbered 10 + step, so a frame index names the stand-in's step.
constexpr int kStepFrame = 10;
// A plain test sprite: no shadow, drawn at its cel's size through the palette cache.
constexpr std::uint32_t kPlainCachedFlags = actor_flag::kAbsoluteSize | actor_flag::kNoScaledCache;
// Message codes: 0x400C names a character by sprite id (bytes 0x8C 0x80 arg), 0x4007 prints a script word.
constexpr std::uint8_t kName0 = 0x8C;
constexpr std::uint8_t kVar0 = 0x87;
constexpr std::uint8_t kCodeHigh = 0x80;

// ---- Fixture packs ----

/// One step of `steps` frames holding `hold` each, at frame 10 + k for step k (stand-in) or frame 0 (hero).
SpriteAnimSpec Steps(std::uint8_t id, int count, std::uint8_t hold, bool standin, std::uint8_t kind = 0,
                     std::uint8_t loop = 0) {
  std::vector<kv::test::SpriteStepSpec> steps;
  for (int k = 0; k < count; ++k) {
    steps.push_back({static_cast<std::uint16_t>(standin ? kStepFrame + k : 0), hold});
  }
  return Anim(id, steps, kind, loop);
}

/// A set with the hero's sprite (entry 0, animations 0-30, red cel) and the stand-in's sprite (entry 1,
/// animations 0-13, green cel). The animation pairs are the clock cases of StandinClockFollowsTheActorsPace.
SpriteSetSpec HeroAndStandinSet(int standin_sprite = kStandinSprite) {
  SpriteSetSpec set;
  kv::test::SpriteEntrySpec hero =
      kv::test::Entry(kHeroSprite, 0, 30,
                      {Steps(0, 3, 4, false), Steps(1, 2, 4, false), Steps(2, 2, 2, false), Steps(3, 1, 0, false),
                       Steps(4, 1, 0, false), Steps(5, 1, 1, false), Steps(7, 1, 4, false), Steps(14, 3, 4, false),
                       Steps(25, 1, 4, false)},
                      0, 0);
  kv::test::SpriteEntrySpec standin = kv::test::Entry(
      standin_sprite, 0, 13,
      {Steps(0, 3, 4, true), Steps(1, 3, 4, true, 0, 1), Steps(2, 3, 4, true, 1, 0), Anim(3, {{10, 3}, {11, 1}}),
       Steps(4, 2, 0, true), Steps(5, 3, 9, true, 1, 1), Steps(7, 1, 4, true)},
      1, 1);
  set.entries = {hero, standin};
  std::vector<kv::test::SpriteFrameSpec> frames(kStepFrame + 3, kv::test::Frame(0));
  set.headers = {kv::test::Header(0, {kv::test::Frame(0)}), kv::test::Header(0, frames)};
  kv::test::SpriteGraphicsSpec red;
  red.colours = std::vector<std::uint16_t>(16, 0);
  red.colours[1] = kv::test::Colour15(31, 0, 0);
  red.cels = {kv::test::SolidCel(8, 8, 1)};
  red.cels[0].anchor_x = 4;
  red.cels[0].anchor_y = 8;
  kv::test::SpriteGraphicsSpec green = red;
  green.colours[1] = kv::test::Colour15(0, 31, 0);
  set.graphics = {red, green};
  return set;
}

/// A pack of one set holding only the stand-in's sprite `sprite` (animations 0-13) with a green cel.
SpritePackBuilder StandinOnlyPack(int sprite) {
  SpriteSetSpec set = HeroAndStandinSet(sprite);
  set.entries.erase(set.entries.begin());
  SpritePackBuilder pack;
  pack.set(set);
  return pack;
}

// ---- Trace capture ----

/// The "[standin] ..." lines captured, without their vblank ("map M shows S (reason)", "map M message ...").
std::vector<std::string> standin_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[standin] vblank ", 0) != 0) continue;
    const std::size_t map = line.find(" map ");
    if (map != std::string::npos) lines.push_back(line.substr(map + 1));
  }
  return lines;
}

// ---- The unit fixture ----

class LeaderStandinTest : public ::testing::Test {
 protected:
  LeaderStandinTest() {
    leader_standin_reset();
    set_leader_standin(1, kLeaderPartySlot);
    const BlockView flags = FieldHarness::flags();
    flags.set_u8(0, flags.u8(0) | kHeroFlagBit);
    FieldHarness::leader().set_u8(leader::kSlot, 0);
    FieldHarness::leader().set_u16(leader::kCurrentMap, 5);
    set_member(kLeaderPartySlot, kStandinCharacter);
    FieldHarness::globals().set_u16(fs::kControlSlot, 0);
    pack.set(HeroAndStandinSet());
    layout = pack.layout();
    pack_slot = h.load_pack(pack.bytes());
    lead = h.spawn(0, kHeroSprite, kCentre, 0, 10, kPlainCachedFlags);
    captured_log().clear();
    runtime::log_set_sink(capture_log);
  }

  ~LeaderStandinTest() override {
    runtime::log_set_sink(nullptr);
    leader_standin_reset();
    for (const char* name : {"KV_LEADER_STANDIN", "KV_LEADER_SLOT", "KV_LEADER_TRACE"}) unsetenv(name);
    FieldHarness::game().loader.archive = nullptr;
  }

  static void set_member(int slot, int character) {
    FieldHarness::member_status().set_u16(static_cast<std::size_t>(slot) * kMemberStatusSize,
                                          static_cast<std::uint32_t>(character));
  }

  /// A place in the loaded pack at a layout offset.
  PackPtr at(std::size_t offset) const { return pack_slot_ptr(pack_slot, offset); }

  /// The actor shows animation `anim` of its sprite at `step`, as the animation resolve leaves it.
  static void show(Actor* a, int anim, int step) {
    SpriteRefs refs;
    ASSERT_TRUE(sprite_entry_lookup(sprite_set_find(anim, a->sprite_id), a->sprite_id, anim, refs));
    a->set_header = refs.set_header;
    a->frame_table = refs.frame_table;
    a->cel_table = refs.cel_table;
    a->pixel_base = refs.pixel_base;
    a->palette_block = refs.palette_block;
    a->anim_record = refs.anim_record;
    a->frame_index = static_cast<std::uint16_t>(pack_anim_frame(refs.anim_record, step));
    a->anim_id = static_cast<std::int16_t>(anim);
    a->anim_step = static_cast<std::int16_t>(step);
  }

  /// The frame index leader_standin_apply gives the actor (the swap undone again); -1 when nothing was swapped.
  static int applied_frame(Actor* a) {
    StandinSave save;
    leader_standin_apply(save, a);
    const int frame = save.actor != nullptr ? a->frame_index : -1;
    leader_standin_restore(save);
    return frame;
  }

  static std::string decision() {
    std::string_view why;
    StandinPair pair;
    if (!leader_standin_decide(&pair, &why)) return "no: " + std::string(why);
    return "yes " + std::to_string(pair.standin_sprite) + " for " + std::to_string(pair.hero_sprite);
  }

  ActorHarness h;
  SpritePackBuilder pack;
  SpritePackLayout layout;
  int pack_slot = -1;
  Actor* lead = nullptr;
};

// ---- Decision ----

// Each row changes one thing of the standing scene (the stand-in on, character 3 in slot 1, the hero character 1
// walking as actor 0) and names the decision's answer with its reason.
TEST_F(LeaderStandinTest, DecisionFollowsSettingsPartyAndScene) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"standing scene", [] {}, "yes 2 for 0"},
      {"mode off", [] { set_leader_standin(0, kLeaderPartySlot); }, "no: off"},
      {"automatic without a seed", [] { set_leader_standin(7, kLeaderPartySlot); }, "no: off"},
      {"world map", [] { FieldHarness::globals().set_u8(kWorldMap, 1); }, "no: world map"},
      {"slot 9", [] { set_leader_standin(1, 9); }, "no: no leader"},
      {"header slot 9", [] { set_leader_standin(1, -1), FieldHarness::header().set_u8(kFormationLeader, 9); },
       "no: no leader"},
      {"header slot 1", [] { set_leader_standin(1, -1), FieldHarness::header().set_u8(kFormationLeader, 1); },
       "yes 2 for 0"},
      {"the hero leads", [] { set_member(kLeaderPartySlot, 1); }, "no: the hero leads"},
      {"empty slot", [] { set_member(kLeaderPartySlot, 0); }, "no: leader not active"},
      {"set-aside member", [] { set_member(kLeaderPartySlot, 0xFFFC); }, "no: leader not active"},
      {"character 13", [] { set_member(kLeaderPartySlot, 13); }, "no: leader not active"},
      {"character 12", [] { set_member(kLeaderPartySlot, 12); }, "yes 11 for 0"},
      // With flag 1 clear the hero is character 2 (sprite 1): character 1 may stand in, but actor 0 still
      // shows sprite 0.
      {"hero 2, walking actor sprite 0",
       [] { FieldHarness::flags().set_u8(0, FieldHarness::flags().u8(0) & ~kHeroFlagBit); },
       "no: walking actor's model changed"},
      {"hero 2 leads",
       [] {
         FieldHarness::flags().set_u8(0, FieldHarness::flags().u8(0) & ~kHeroFlagBit);
         set_member(kLeaderPartySlot, 2);
       },
       "no: the hero leads"},
      {"no game header", [] { field_context().header_block = BlockView{}; }, "no: off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_leader_standin(1, kLeaderPartySlot);
    set_member(kLeaderPartySlot, kStandinCharacter);
    const BlockView header = field_context().header_block;
    c.change();
    EXPECT_EQ(decision(), c.expected);
    field_context().header_block = header;
    FieldHarness::globals().set_u8(kWorldMap, 0);
    FieldHarness::header().set_u8(kFormationLeader, 0);
    FieldHarness::flags().set_u8(0, FieldHarness::flags().u8(0) | kHeroFlagBit);
  }
  EXPECT_FALSE(leader_standin_blocked());
}

// With the settings at -2 the environment decides, read once until the reset: unset or 0 is off, 1 on without
// any seed; KV_LEADER_SLOT picks the party slot, a negative one the game header's formation leader.
TEST_F(LeaderStandinTest, EnvironmentDecidesWhileTheSettingsAreMinusTwo) {
  struct Case {
    const char* standin;  // null: unset
    const char* slot;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {nullptr, "1", "no: off"},
      {"", "1", "no: off"},
      {"0", "1", "no: off"},
      {"1", "1", "yes 2 for 0"},
      {"1", "9", "no: no leader"},
      {"1", "0", "no: the hero leads"},
      {"1", "-1", "no: the hero leads"},  // header byte 65 is 0: slot 0 holds the hero
      {"1", nullptr, "no: the hero leads"},
      {"yes", "1", "no: off"},
  };
  set_member(0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.standin ? c.standin : "(unset)") + " / " + (c.slot ? c.slot : "(unset)"));
    leader_standin_reset();
    if (c.standin != nullptr) setenv("KV_LEADER_STANDIN", c.standin, 1);
    if (c.slot != nullptr) setenv("KV_LEADER_SLOT", c.slot, 1);
    EXPECT_EQ(decision(), c.expected);
    // Read once: a change of the variable counts only after the next reset.
    setenv("KV_LEADER_STANDIN", "0", 1);
    EXPECT_EQ(decision(), c.expected);
    unsetenv("KV_LEADER_STANDIN");
    unsetenv("KV_LEADER_SLOT");
  }
  // set_leader_standin overrides the environment.
  leader_standin_reset();
  setenv("KV_LEADER_STANDIN", "0", 1);
  set_leader_standin(1, kLeaderPartySlot);
  EXPECT_EQ(decision(), "yes 2 for 0");
  // No seed is active until the Archipelago logic exists, so the automatic mode stays off.
  EXPECT_FALSE(ap::ap_active());
  EXPECT_EQ(ap::active_seed(), nullptr);
}

// Another actor wearing the stand-in's sprite switches the stand-in off with "own actor", and it stays off after
// that actor has gone for as long as any part of a scene runs; each row holds the scene open by one thing.
TEST_F(LeaderStandinTest, OwnActorKeepsTheStandinOffUntilThePlayerHasControlAgain) {
  std::unique_ptr<ScreenFade> fade;
  std::unique_ptr<MsgSystem> messages;
  struct Case {
    const char* name;
    std::function<void()> hold;
    std::function<void()> release;
  };
  ScriptCtx& vm = h.field().vm();
  const std::uint8_t text[] = {'H', 'i', 0};
  const std::vector<Case> cases = {
      {"nobody controlled", [] { FieldHarness::globals().set_u16(fs::kControlSlot, 0xFFFF); },
       [] { FieldHarness::globals().set_u16(fs::kControlSlot, 0); }},
      {"another actor controlled", [] { FieldHarness::globals().set_u16(fs::kControlSlot, 7); },
       [] { FieldHarness::globals().set_u16(fs::kControlSlot, 0); }},
      {"control locked", [] { FieldHarness::globals().set_u8(kControlLock, 1); },
       [] { FieldHarness::globals().set_u8(kControlLock, 0); }},
      {"trigger runs", [&] { vm.trigger_running = 3; }, [&] { vm.trigger_running = -1; }},
      {"talk", [&] { vm.talk_active = 1; }, [&] { vm.talk_active = 0; }},
      {"map change wait", [&] { vm.wait_state = kWaitMapChange; }, [&] { vm.wait_state = kWaitNone; }},
      {"fade wait", [&] { vm.wait_state = kWaitFade; }, [&] { vm.wait_state = kWaitNone; }},
      {"music wait", [&] { vm.wait_state = kWaitMusic; }, [&] { vm.wait_state = kWaitNone; }},
      {"choice wait", [&] { vm.wait_state = kWaitChoice; }, [&] { vm.wait_state = kWaitNone; }},
      {"fade runs",
       [&] {
         fade = std::make_unique<ScreenFade>();
         fade->push(1, 10, 0, 0);
       },
       [&] { fade.reset(); }},
      {"message window opening",
       [&] {
         messages = std::make_unique<MsgSystem>();
         ASSERT_EQ(msg_window_create(messages.get(), 1, 2, 24, 4, text, 0), 1);
       },
       [&] { messages.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(decision(), "yes 2 for 0");
    c.hold();
    ASSERT_NE(h.spawn(20, kStandinSprite, {100, 0, 0}, 0, 10, kPlainCachedFlags), nullptr);
    EXPECT_EQ(decision(), "no: own actor");
    actor_delete(&h.system(), 20);
    ASSERT_EQ(actor_by_slot(20), nullptr);
    EXPECT_EQ(decision(), "no: own actor");
    EXPECT_TRUE(leader_standin_blocked());
    c.release();
    EXPECT_EQ(decision(), "yes 2 for 0");
    EXPECT_FALSE(leader_standin_blocked());
  }
  // A waiting VM that is not in a scene wait (a window wait) does not hold the stand-in off.
  h.spawn(20, kStandinSprite, {100, 0, 0}, 0, 10, kPlainCachedFlags);
  EXPECT_EQ(decision(), "no: own actor");
  actor_delete(&h.system(), 20);
  vm.wait_state = kWaitWindow;
  EXPECT_EQ(decision(), "yes 2 for 0");
}

// ---- Lookups ----

TEST_F(LeaderStandinTest, AnimationIndexMapsRunningToCompassAndRefusesSceneAnimations) {
  const std::vector<std::pair<int, int>> cases = {{-1, -1}, {0, 0},  {7, 7},   {13, 13}, {14, 0},
                                                  {17, 3},  {20, 6}, {21, -1}, {25, -1}, {32767, -1}};
  for (const auto& [anim, expected] : cases) EXPECT_EQ(standin_anim_index(anim), expected) << anim;
}

// The lookup finds the first entry of the sprite whose id list holds the index and gives its places as the pack
// builder laid them out; a null set, an empty set and no match give false.
TEST_F(LeaderStandinTest, PackLookupGivesTheEntrysPlaces) {
  const PackPtr set = at(layout.sets[0].set);
  StandinPackRefs refs;
  ASSERT_TRUE(standin_pack_lookup(set, kStandinSprite, 3, &refs));
  const SpritePackLayout::Set& s = layout.sets[0];
  EXPECT_EQ(refs.set_header, at(s.headers[1].header));
  EXPECT_EQ(refs.frame_table, at(s.headers[1].frame_table));
  EXPECT_EQ(refs.cel_table, at(s.graphics[1].cel_table));
  EXPECT_EQ(refs.pixel_base, at(s.graphics[1].pixels));
  EXPECT_EQ(refs.palette_block, at(s.graphics[1].palette_block));
  EXPECT_EQ(refs.anim, at(s.entries[1].anims[3]));
  EXPECT_TRUE(standin_pack_lookup(set, kStandinSprite, 7, nullptr));
  EXPECT_FALSE(standin_pack_lookup(set, kStandinSprite, 6, &refs)) << "6 is not in the id list";
  EXPECT_FALSE(standin_pack_lookup(set, kOtherSprite, 0, &refs));
  EXPECT_FALSE(standin_pack_lookup(PackPtr{}, kStandinSprite, 0, &refs));
  std::vector<std::uint8_t> empty_set(4, 0);
  EXPECT_FALSE(standin_pack_lookup(PackPtr{&empty_set, 0}, kStandinSprite, 0, &refs));
}

// Every count and offset of the matching entry is bounded by the pack: a damaged record gives no match (one
// report), never a read past the pack.
TEST_F(LeaderStandinTest, PackLookupRefusesRecordsOutsideThePack) {
  const SpritePackLayout::Set& s = layout.sets[0];
  const std::size_t entry = s.entries[1].record;
  const std::uint32_t far = 0x7FFFFFF0u;
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint32_t value;
    int width;
    int sprite = kStandinSprite;
  };
  const std::vector<Case> cases = {
      {"entry count past the pack, no match before the end", s.set, 1000000, 4, kOtherSprite},
      {"id list offset", entry + pack::kEntryIdList, far, 4},
      {"id count past the end", s.entries[1].id_list, 255, 1},
      {"animation table offset", entry + pack::kEntryAnimTable, far, 4},
      {"animation offset", s.entries[1].anim_table + 4, far, 4},
      {"step count past the end", s.entries[1].anims[0], 0xFFFF, 2},
      {"set header offset", entry + pack::kEntrySetHeader, far, 4},
      {"graphics offset", entry + pack::kEntryGraphics, far, 4},
      {"palette offset", s.graphics[1].block + pack::kGraphicsPalette, far, 4},
      {"pixel offset", s.graphics[1].block + pack::kGraphicsPixels, far, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpritePackBuilder damaged;
    damaged.set(HeroAndStandinSet());
    if (c.width == 1) damaged.patch_u8(c.offset, static_cast<std::uint8_t>(c.value));
    if (c.width == 2) damaged.patch_u16(c.offset, static_cast<std::uint16_t>(c.value));
    if (c.width == 4) damaged.patch_u32(c.offset, c.value);
    // The id count past the end only leaves the pack when the list is the pack's last bytes: cut it there.
    std::vector<std::uint8_t> bytes = damaged.bytes();
    if (std::string_view(c.name) == "id count past the end") bytes.resize(s.entries[1].id_list + 4);
    StandinPackRefs refs;
    EXPECT_FALSE(standin_pack_lookup(PackPtr{&bytes, s.set}, c.sprite, 0, &refs));
  }
}

// ---- Sprite swap ----

// The walking leader and its two companions take the stand-in's places for the draw and get their own back at
// the restore; other actors, actors not showing the hero and a no of the decision change nothing.
TEST_F(LeaderStandinTest, SwapTakesTheStandinsPlacesAndRestorePutsThemBack) {
  show(lead, 7, 0);
  const PackPtr own_header = lead->set_header;
  const PackPtr own_cels = lead->cel_table;
  StandinSave save;
  leader_standin_apply(save, lead);
  ASSERT_EQ(save.actor, lead);
  EXPECT_EQ(save.set_header, own_header);
  EXPECT_EQ(save.cel_table, own_cels);
  EXPECT_EQ(save.frame_index, 0);
  const SpritePackLayout::Set& s = layout.sets[0];
  EXPECT_EQ(lead->set_header, at(s.headers[1].header));
  EXPECT_EQ(lead->frame_table, at(s.headers[1].frame_table));
  EXPECT_EQ(lead->cel_table, at(s.graphics[1].cel_table));
  EXPECT_EQ(lead->pixel_base, at(s.graphics[1].pixels));
  EXPECT_EQ(lead->palette_block, at(s.graphics[1].palette_block));
  EXPECT_EQ(lead->frame_index, kStepFrame);
  EXPECT_EQ(lead->sprite_id, kHeroSprite) << "the actor stays the hero";
  leader_standin_restore(save);
  EXPECT_EQ(lead->set_header, own_header);
  EXPECT_EQ(lead->cel_table, own_cels);
  EXPECT_EQ(lead->frame_index, 0);

  for (int c = 0; c < 2; ++c) {
    lead->companions[static_cast<std::size_t>(c)] = std::make_unique<Actor>();
    Actor* companion = lead->companions[static_cast<std::size_t>(c)].get();
    companion->sprite_id = kHeroSprite;
    show(companion, 7, 0);
    EXPECT_EQ(applied_frame(companion), kStepFrame) << "companion " << c;
    companion->sprite_id = kOtherSprite;
    EXPECT_EQ(applied_frame(companion), -1) << "companion " << c << " showing another sprite";
  }
  Actor* bystander = h.spawn(30, kHeroSprite, {50, 0, 0}, 0, 10, kPlainCachedFlags);
  show(bystander, 7, 0);
  EXPECT_EQ(applied_frame(bystander), -1);
  StandinSave none;
  leader_standin_apply(none, nullptr);
  EXPECT_EQ(none.actor, nullptr);
  leader_standin_restore(none);

  set_leader_standin(0, kLeaderPartySlot);
  EXPECT_EQ(applied_frame(lead), -1);
  set_leader_standin(1, kLeaderPartySlot);
  // Without a stand-in's sprite for the animation (8 is in no id list), nothing changes either.
  show(lead, 1, 0);
  lead->anim_id = 8;
  EXPECT_EQ(applied_frame(lead), -1);
}

// Inside the actor draw: the frame's packets are built from the stand-in's cel and the actor keeps its own places
// after the draw.
TEST_F(LeaderStandinTest, ActorDrawDrawsTheStandinsCelAndRestoresTheActor) {
  lead->fixed_pose = 12;  // standing, compass 0: animation 7 without the field image's pose table
  h.run_frames(1);
  const SpritePackLayout::Set& s = layout.sets[0];
  EXPECT_EQ(lead->anim_id, 7);
  EXPECT_EQ(lead->last_cel, at(s.graphics[1].cel_table)) << "drawn from the stand-in's cel 0";
  EXPECT_EQ(lead->set_header, at(s.headers[0].header)) << "the hero's places are back";
  EXPECT_EQ(lead->cel_table, at(s.graphics[0].cel_table));
  EXPECT_GT(lead->packet_count, 0);

  set_leader_standin(0, kLeaderPartySlot);
  h.run_frames(1);
  EXPECT_EQ(lead->last_cel, at(s.graphics[0].cel_table)) << "off: the hero's own cel";
}

// A scripted animation with no stand-in counterpart switches the stand-in off ("scene animation") and it stays
// off, also for the walking animations, until the player has control again.
TEST_F(LeaderStandinTest, SceneAnimationIsStickyUntilControlReturns) {
  FieldHarness::globals().set_u16(fs::kControlSlot, 0xFFFF);
  show(lead, 25, 0);
  EXPECT_EQ(applied_frame(lead), -1);
  EXPECT_TRUE(leader_standin_blocked());
  EXPECT_EQ(leader_standin_sticky_reason(), standin_reason::kSceneAnimation);
  show(lead, 7, 0);
  EXPECT_EQ(applied_frame(lead), -1);
  EXPECT_EQ(decision(), "no: scene animation");
  FieldHarness::globals().set_u16(fs::kControlSlot, 0);
  EXPECT_EQ(applied_frame(lead), kStepFrame);

  // A later scene records its own reason: the reason went with the sticky flag when control came back.
  FieldHarness::globals().set_u16(fs::kControlSlot, 0xFFFF);
  ASSERT_NE(h.spawn(20, kStandinSprite, {100, 0, 0}, 0, 10, kPlainCachedFlags), nullptr);
  EXPECT_EQ(decision(), "no: own actor");
  EXPECT_EQ(leader_standin_sticky_reason(), standin_reason::kOwnActor);
}

// The stand-in's step: the actor's own step when both animations have the same shape and id, else the stand-in's
// own clock paced by the actor's hold times (or its own when the actor's is 0), looping from its loop start or
// turning at both ends. Expected steps are worked out by hand per call.
TEST_F(LeaderStandinTest, StandinClockFollowsTheActorsPace) {
  struct Case {
    const char* name;
    int anim;    // the actor's animation (its hold times: see HeroAndStandinSet)
    int frames;  // frames a tick
    std::vector<int> steps;
  };
  const std::vector<Case> cases = {
      {"loop from step 1, held 4", 1, 1, {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2}},
      {"two frames a tick", 1, 2, {0, 1, 1, 2, 2, 1}},
      {"ping-pong, held 2", 2, 1, {0, 1, 1, 2, 2, 1, 1, 0, 0, 1, 1, 2}},
      {"actor holds 0: the stand-in's own holds 3 and 1", 3, 1, {0, 0, 1, 0, 0, 0, 1, 0}},
      {"both hold 0: the step stays", 4, 1, {0, 0, 0, 0}},
      {"ping-pong from loop step 1, held 1", 5, 1, {1, 2, 1, 2, 1, 2}},
      {"running 14 shows 0 on its own clock", 14, 1, {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    leader_standin_reset();
    set_leader_standin(1, kLeaderPartySlot);
    show(lead, c.anim, 0);
    field_context().frames_this_tick = c.frames;
    std::vector<int> got;
    for (std::size_t k = 0; k < c.steps.size(); ++k) got.push_back(applied_frame(lead) - kStepFrame);
    EXPECT_EQ(got, c.steps);
    EXPECT_EQ(leader_standin_anim_state(0).actor, lead);
  }

  // Same shape (three steps, looping) and the same id: the actor's own step is shown and the clock is let go.
  show(lead, 0, 0);
  field_context().frames_this_tick = 1;
  for (const int step : {2, 0, 1}) {
    lead->anim_step = static_cast<std::int16_t>(step);
    EXPECT_EQ(applied_frame(lead), kStepFrame + step);
  }
  EXPECT_EQ(leader_standin_anim_state(0).actor, nullptr);

  // At most 64 steps a call: 260 frames at hold 4 would be 65 steps (step 2 of the three); 64 give step 1 and
  // leave 4 frames on the timer, which the next call (no new frames) spends on one more step.
  show(lead, 14, 0);
  field_context().frames_this_tick = 260;
  EXPECT_EQ(applied_frame(lead), kStepFrame + 1);
  EXPECT_EQ(leader_standin_anim_state(0).timer, 4);
  field_context().frames_this_tick = 0;
  EXPECT_EQ(applied_frame(lead), kStepFrame + 2);
}

// ---- The stand-in's own pack ----

class LeaderStandinOwnPackTest : public LeaderStandinTest {
 protected:
  LeaderStandinOwnPackTest() {
    // The loaded pack holds only the hero: the stand-in must come from the disc.
    SpriteSetSpec hero = HeroAndStandinSet();
    hero.entries.pop_back();
    SpritePackBuilder only_hero;
    only_hero.set(hero);
    sprite_pack_slots()[static_cast<std::size_t>(pack_slot)].data = only_hero.bytes();
    show(lead, 7, 0);
  }

  /// A disc whose entries replace the party packs; given to the game's loader.
  void use_disc(const std::map<std::uint32_t, std::vector<std::uint8_t>>& entries) {
    kv::test::FieldDiscOptions options;
    options.entries = entries;
    disc = kv::test::OpenFieldDisc(options);
    ASSERT_TRUE(disc->archive_open);
    FieldHarness::game().loader.archive = &disc->archive;
  }

  std::unique_ptr<kv::test::BuiltDisc> disc;
};

// Stand-in sprites 2-6 read entry 3111 + (2 << (s - 2)), sprites 7-11 entry 3175 + (1 << (s - 7)); the swap then
// draws from the own pack ("stand-in, own pack").
TEST_F(LeaderStandinOwnPackTest, OwnPackIsReadFromTheCharactersEntry) {
  const std::vector<std::pair<int, std::uint32_t>> cases = {{2, 3113}, {3, 3115}, {4, 3119}, {5, 3127},  {6, 3143},
                                                            {7, 3176}, {8, 3177}, {9, 3179}, {10, 3183}, {11, 3191}};
  setenv("KV_LEADER_TRACE", "1", 1);
  for (const auto& [sprite, entry] : cases) {
    SCOPED_TRACE(sprite);
    leader_standin_reset();
    set_leader_standin(1, kLeaderPartySlot);
    set_member(kLeaderPartySlot, sprite + 1);
    const SpritePackBuilder own = StandinOnlyPack(sprite);
    use_disc({{entry, own.packed()}});
    captured_log().clear();
    ASSERT_EQ(applied_frame(lead), kStepFrame);
    EXPECT_EQ(leader_standin_own_character(), sprite + 1);
    const std::vector<std::uint8_t> expected = own.bytes();
    const std::span<const std::uint8_t> got = leader_standin_own_pack();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), expected.end()));
    EXPECT_EQ(standin_lines(captured_log()),
              std::vector<std::string>{"map 5 shows " + std::to_string(sprite) + " (stand-in, own pack)"});
  }
}

// A damaged or missing own pack is bounded and shows nothing ("stand-in sprite not loaded"); the character is
// remembered, so the disc is not read again every frame. The tint flag and stand-in sprite 1 never read it.
TEST_F(LeaderStandinOwnPackTest, DamagedOrMissingOwnPackShowsTheHero) {
  const SpritePackBuilder good = StandinOnlyPack(kStandinSprite);
  const SpritePackLayout own = good.layout();
  const std::size_t entry = own.sets[0].entries[0].record;
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> disc_entry;  // entry 3113; none: the default minimal pack
    int expected_frame;
  };
  auto patched = [&](const std::vector<std::pair<std::size_t, std::uint32_t>>& patches) {
    SpritePackBuilder p = StandinOnlyPack(kStandinSprite);
    for (const auto& [offset, value] : patches) p.patch_u32(offset, value);
    return p.packed();
  };
  const std::vector<Case> cases = {
      {"good pack", good.packed(), kStepFrame},
      {"minimal pack without sets", std::nullopt, -1},
      {"not an SLZ block", std::vector<std::uint8_t>(64, 0xEE), -1},
      // Counts past the pack: the sets and entries that fit are still searched, the rest ends the search.
      {"set count past the offsets", patched({{0, 0x40000000u}}), kStepFrame},
      {"entry count past the pack", patched({{own.sets[0].set, 0x10000000u}}), kStepFrame},
      {"set offset outside the pack", patched({{4, 0x7FFFFFF0u}}), -1},
      {"entry's range misses", patched({{entry + pack::kEntryLastAnim, 3}}), -1},
      {"range misses, entry count past the pack",
       patched({{entry + pack::kEntryLastAnim, 3}, {own.sets[0].set, 0x10000000u}}), -1},
      {"entry's id list outside", patched({{entry + pack::kEntryIdList, 0x7FFFFFF0u}}), -1},
  };
  setenv("KV_LEADER_TRACE", "1", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    leader_standin_reset();
    set_leader_standin(1, kLeaderPartySlot);
    std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
    if (c.disc_entry) entries[3113] = *c.disc_entry;
    use_disc(entries);
    captured_log().clear();
    EXPECT_EQ(applied_frame(lead), c.expected_frame);
    EXPECT_EQ(applied_frame(lead), c.expected_frame);
    EXPECT_EQ(leader_standin_own_character(), kStandinCharacter);
    if (c.expected_frame < 0) {
      EXPECT_EQ(standin_lines(captured_log()), std::vector<std::string>{"map 5 shows 0 (stand-in sprite not loaded)"});
    }
  }

  // The tint flag keeps the (untinted) own pack unused; stand-in sprite 1 has no own pack at all.
  use_disc({{3113, good.packed()}, {3111, StandinOnlyPack(1).packed()}});
  leader_standin_reset();
  set_leader_standin(1, kLeaderPartySlot);
  FieldHarness::globals().set_u8(kTintFlag, 1);
  EXPECT_EQ(applied_frame(lead), -1);
  EXPECT_EQ(leader_standin_own_character(), -1);
  FieldHarness::globals().set_u8(kTintFlag, 0);
  set_member(kLeaderPartySlot, 2);
  EXPECT_EQ(applied_frame(lead), -1);
  EXPECT_EQ(leader_standin_own_character(), -1);
  set_member(kLeaderPartySlot, kStandinCharacter);
  EXPECT_EQ(applied_frame(lead), kStepFrame);
}

// ---- Message rewrite ----

// Each row: a message, and what is shown (the same bytes at the same place, or a copy with the hero's name code
// made the stand-in's) and whether the stand-in is switched off by it.
TEST_F(LeaderStandinTest, MessagesNamingTheHeroAreRewritten) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> text;
    std::vector<std::uint8_t> shown;  // empty: the text itself
    bool sticky;
  };
  const std::uint8_t e = kHeroSprite;
  const std::uint8_t s = kStandinSprite;
  const std::vector<Case> cases = {
      {"plain text", {'H', 'i', 0}, {}, false},
      {"hero named twice",
       {'A', kName0, kCodeHigh, e, '&', kName0, kCodeHigh, e, 0, 'x'},
       {'A', kName0, kCodeHigh, s, '&', kName0, kCodeHigh, s, 0},
       false},
      {"argument 0 does not end the text", {kName0, kCodeHigh, e, 'x', 0}, {kName0, kCodeHigh, s, 'x', 0}, false},
      {"two-byte terminator", {kName0, kCodeHigh, e, 0x80, 0x00, 'x', 0}, {kName0, kCodeHigh, s, 0x80, 0x00}, false},
      {"code 0x4006's two argument bytes are skipped",
       {0x86, kCodeHigh, kName0, kCodeHigh, kName0, kCodeHigh, e, 0},
       {0x86, kCodeHigh, kName0, kCodeHigh, kName0, kCodeHigh, s, 0},
       false},
      {"another character named", {kName0, kCodeHigh, 7, 0}, {}, false},
      {"no terminator inside the block", {kName0, kCodeHigh, e, 'x'}, {}, false},
      {"argument past the block", {'x', kName0, kCodeHigh}, {}, false},
      {"names the stand-in after the hero", {kName0, kCodeHigh, e, kName0, kCodeHigh, s, 0}, {}, true},
      {"script word 20 holds the stand-in", {kVar0, kCodeHigh, 6, 0}, {}, true},
      {"script word 21 does not",
       {kVar0, kCodeHigh, 7, kName0, kCodeHigh, e, 0},
       {kVar0, kCodeHigh, 7, kName0, kCodeHigh, s, 0},
       false},
  };
  // Script word k + 14 at byte 56 + 4k: word 20 (k = 6) holds the stand-in's sprite, word 21 (k = 7) 9.
  FieldHarness::globals().set_u32(56 + 4 * 6, kStandinSprite);
  FieldHarness::globals().set_u32(56 + 4 * 7, 9);
  FieldHarness::globals().set_u16(fs::kControlSlot, 0xFFFF);  // a scene: the sticky switch holds
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> shown = rewrite_standin_message(c.text);
    if (c.shown.empty()) {
      EXPECT_EQ(shown.data(), c.text.data());
      EXPECT_EQ(shown.size(), c.text.size());
    } else {
      EXPECT_NE(shown.data(), c.text.data());
      EXPECT_EQ(std::vector<std::uint8_t>(shown.begin(), shown.end()), c.shown);
    }
    EXPECT_EQ(leader_standin_blocked(), c.sticky);
    if (c.sticky) {
      EXPECT_EQ(leader_standin_sticky_reason(), standin_reason::kNamesStandin);
      // While switched off, a message naming the hero is shown as it is.
      const std::vector<std::uint8_t> hero = {kName0, kCodeHigh, e, 0};
      EXPECT_EQ(rewrite_standin_message(hero).data(), hero.data());
      FieldHarness::globals().set_u16(fs::kControlSlot, 0);
      ASSERT_EQ(decision(), "yes 2 for 0");
      FieldHarness::globals().set_u16(fs::kControlSlot, 0xFFFF);
    }
  }
  set_leader_standin(0, kLeaderPartySlot);
  const std::vector<std::uint8_t> hero = {kName0, kCodeHigh, e, 0};
  EXPECT_EQ(rewrite_standin_message(hero).data(), hero.data()) << "off: unchanged";
  EXPECT_EQ(rewrite_standin_message({}).data(), nullptr);
}

// The same message asked for again on the same map gets the very same copy; a changed source, another stand-in or
// another map gets a fresh one. The trace names each rewrite and each message that names the stand-in.
TEST_F(LeaderStandinTest, RewrittenCopiesAreCachedPerMap) {
  setenv("KV_LEADER_TRACE", "1", 1);
  leader_standin_reset();
  set_leader_standin(1, kLeaderPartySlot);
  std::vector<std::uint8_t> text = {'A', kName0, kCodeHigh, kHeroSprite, 0};
  const std::span<const std::uint8_t> first = rewrite_standin_message(text);
  ASSERT_NE(first.data(), text.data());
  EXPECT_EQ(rewrite_standin_message(text).data(), first.data());
  // Other messages added to the cache leave the first copy where it is.
  std::vector<std::vector<std::uint8_t>> others(40, std::vector<std::uint8_t>{kName0, kCodeHigh, kHeroSprite, 0});
  for (auto& other : others) rewrite_standin_message(other);
  EXPECT_EQ(rewrite_standin_message(text).data(), first.data());
  EXPECT_EQ(first[3], kStandinSprite);

  text[0] = 'B';
  const std::span<const std::uint8_t> changed = rewrite_standin_message(text);
  EXPECT_NE(changed.data(), first.data());
  EXPECT_EQ(changed[0], 'B');

  set_member(kLeaderPartySlot, 5);
  const std::span<const std::uint8_t> other_standin = rewrite_standin_message(text);
  EXPECT_EQ(other_standin[3], 4);
  EXPECT_EQ(first[3], kStandinSprite) << "earlier copies stay valid on the same map";

  set_member(kLeaderPartySlot, kStandinCharacter);
  captured_log().clear();
  FieldHarness::leader().set_u16(leader::kCurrentMap, 6);
  const std::span<const std::uint8_t> fresh = rewrite_standin_message(text);
  EXPECT_EQ(std::vector<std::uint8_t>(fresh.begin(), fresh.end()),
            (std::vector<std::uint8_t>{'B', kName0, kCodeHigh, kStandinSprite, 0}));
  EXPECT_EQ(standin_lines(captured_log()), std::vector<std::string>{"map 6 message rewritten 1 2"});

  captured_log().clear();
  FieldHarness::globals().set_u32(56 + 4 * 3, kStandinSprite);
  const std::vector<std::uint8_t> names = {kName0, kCodeHigh, kStandinSprite, 0};
  const std::vector<std::uint8_t> variable = {kVar0, kCodeHigh, 3, 0};
  FieldHarness::globals().set_u16(fs::kControlSlot, 0xFFFF);
  rewrite_standin_message(names);
  FieldHarness::globals().set_u16(fs::kControlSlot, 0);
  rewrite_standin_message(variable);
  EXPECT_EQ(standin_lines(captured_log()),
            (std::vector<std::string>{"map 6 message names the stand-in 2 0",
                                      "map 6 message names the stand-in (variable) 3 2"}));
}

// ---- Whole-program runs ----

// Script operations and globals used by the runs.
constexpr std::uint8_t kQueueDelete = 0x71;
constexpr std::uint8_t kJoin = 0xAE;
constexpr std::uint8_t kSwapCharacters = 0xB0;
constexpr std::uint8_t kOpenWindow = 0x67;  // default place, own window number
constexpr std::uint16_t kDefaultColourAt = 0x6C;

/// The vblank of each "[standin]" trace line with the rest of the line ("map M shows S (reason)").
std::vector<std::pair<long, std::string>> timed_standin_lines(const std::string& output) {
  std::vector<std::pair<long, std::string>> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[standin] vblank ", 0) != 0) continue;
    const long vblank = std::strtol(line.c_str() + 17, nullptr, 10);
    const std::size_t map = line.find(" map ");
    if (map != std::string::npos) lines.emplace_back(vblank, line.substr(map + 1));
  }
  return lines;
}

std::vector<std::string> texts_of(const std::vector<std::pair<long, std::string>>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(line.second);
  return texts;
}

class LeaderStandinRun : public ::testing::Test {
 protected:
  /// The map: the hero's sprite 0 (red) and sprite 3 (green) loaded with the map; sprite 2 (green) only in its
  /// own pack, archive entry 3113. Actor 0, the walking leader, stands where the view puts the screen's centre.
  std::filesystem::path write_disc(ScriptBuilder& s) {
    kv::test::MapEntryBuilder map;
    kv::test::ApplyActorView(map, kv::test::ActorViewSpec{});
    map.header_u16(kDefaultColourAt, 0x8080).header_u16(kDefaultColourAt + 2, 0x80);
    SpriteSetSpec set = HeroAndStandinSet(3);
    SpritePackBuilder pack;
    pack.set(set);
    map.sprite_pack(pack.bytes());
    map.script(s);
    options.maps[kMap] = map.bytes();
    options.entries[3113] = StandinOnlyPack(kStandinSprite).packed();
    return kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  }

  /// The opening of every run's script: the leader (actor 0, the hero's sprite, standing pose 12) under the
  /// player's control.
  static void open_scene(ScriptBuilder& s) {
    s.ext(kFade, {kFadeInFromBlack, 10})
        .ext(kCreateActor, {0, kHeroSprite, 0, -1000, 0, 0, 1, 0, 0})
        .ext(kSetFlags, {0, 0, low_half(kPlainCachedFlags), high_half(kPlainCachedFlags)})
        .ext(kSetPose, {0, 12})
        .store(ScriptType::kS16, ScriptGlobal(fs::kControlSlot), 0);
  }

  kv::test::TempDir dir;
  kv::test::FieldDiscOptions options;
};

// Character 3 (sprite 2, only in its own pack) leads from party slot 1: the walking leader is drawn with the
// stand-in's green cel at the screen's centre and no red of the hero's cel shows anywhere; a message naming the
// hero is rewritten.
TEST_F(LeaderStandinRun, WalkingLeaderShowsTheFormationLeaderAndMessagesAreRewritten) {
  ScriptBuilder s;
  const std::vector<std::uint8_t> hello = {'H', 'i', ' ', kName0, kCodeHigh, kHeroSprite, 0};
  const int message = s.message_bytes(std::span<const std::uint8_t>(hello.data(), hello.size() - 1));
  open_scene(s);
  s.sleep(5).ext(kJoin, {2}).sleep(65).ext(kOpenWindow, {0, ScriptArg::wide(message), 1}).sleep(3000).ret();
  const auto cue = write_disc(s);
  const std::filesystem::path captures = dir.path() / "captures";
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                            "--frames 100 --map " + std::to_string(kMap) + " --capture " +
                                                kv::test::ShellQuote(captures.string()) + " --capture-frames 60",
                                            "KV_LEADER_STANDIN=1 KV_LEADER_SLOT=1 KV_LEADER_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::vector<std::string> lines = texts_of(timed_standin_lines(r.output));
  ASSERT_GE(lines.size(), 3u) << r.output.substr(0, 4000);
  // Before the join the slot is empty; then the stand-in for good, and the message's rewrite.
  EXPECT_EQ(lines[0], "map 5 shows 0 (leader not active)");
  EXPECT_EQ(lines[1], "map 5 shows 2 (stand-in, own pack)");
  EXPECT_EQ(lines[2], "map 5 message rewritten 1 2");
  EXPECT_EQ(lines.size(), 3u) << r.output.substr(0, 4000);

  std::ifstream in(captures / kv::runtime::capture_file_name(60), std::ios::binary);
  ASSERT_TRUE(in) << r.output.substr(0, 4000);
  const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::optional<kv::test::DecodedPng> screen = kv::test::decode_png(png);
  ASSERT_TRUE(screen.has_value());
  // Pixels are 0xAABBGGRR. The 8 x 8 cel stands on the centre (160, 120) with its bottom-centre anchor.
  int green = 0;
  int red = 0;
  for (std::uint32_t y = 0; y < screen->height; ++y) {
    for (std::uint32_t x = 0; x < screen->width; ++x) {
      const std::uint32_t p = screen->pixels[y * screen->width + x];
      const int r8 = static_cast<int>(p & 0xFF);
      const int g8 = static_cast<int>((p >> 8) & 0xFF);
      if (r8 > 128 && g8 < 64) ++red;
      if (g8 > 128 && r8 < 64) {
        ++green;
        EXPECT_TRUE(x >= 156 && x < 164 && y >= 112 && y < 120) << "green at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(red, 0);
  EXPECT_EQ(green, 64) << "the stand-in's 8 x 8 texels at the leader's place";
}

// One run through the scene's ways of switching the stand-in off, in the trace's order: an empty leader slot, the
// own pack, another actor wearing the stand-in (sticky until control returns, well after the actor went), a
// scripted animation (sticky likewise), the hero leading, the stand-in from the loaded packs, a stand-in without
// any sprite, a message naming the stand-in, and the world map.
TEST_F(LeaderStandinRun, StandinSwitchesItselfOffInTheScenesCases) {
  constexpr int kHeld = 40;  // frames control stays away after the cause has gone
  ScriptBuilder s;
  const std::vector<std::uint8_t> names = {kName0, kCodeHigh, 1};
  const int message = s.message_bytes(names);
  open_scene(s);
  s.sleep(10).ext(kJoin, {2}).sleep(10);
  // Own actor: actor 20 wears sprite 2 for 10 frames while the scene holds control; control returns 40 later.
  s.store(ScriptType::kS16, ScriptGlobal(fs::kControlSlot), -1)
      .ext(kCreateActor, {20, kStandinSprite, 100, -1000, 0, 0, 1, 0, 0})
      .sleep(10)
      .ext(kQueueDelete, {20})
      .sleep(kHeld)
      .store(ScriptType::kS16, ScriptGlobal(fs::kControlSlot), 0)
      .sleep(10);
  // Scene animation: pose 40 (animation 40) for 10 frames, then the standing pose; control returns 40 later.
  s.store(ScriptType::kS16, ScriptGlobal(fs::kControlSlot), -1)
      .ext(kSetPose, {0, 40})
      .sleep(10)
      .ext(kSetPose, {0, 12})
      .sleep(kHeld)
      .store(ScriptType::kS16, ScriptGlobal(fs::kControlSlot), 0)
      .sleep(10);
  // The hero leads: characters 1 and 3 swap slots, and back.
  s.ext(kSwapCharacters, {0, 2}).sleep(10).ext(kSwapCharacters, {0, 2}).sleep(10);
  // Character 4 (sprite 3, in the loaded pack) joins into slot 2 and swaps into slot 1 with character 3.
  s.ext(kJoin, {3}).ext(kSwapCharacters, {2, 3}).sleep(10);
  // Character 2 (sprite 1, in no pack) joins into slot 3 and swaps into slot 1.
  s.ext(kJoin, {1}).ext(kSwapCharacters, {1, 3}).sleep(10);
  // A message naming the stand-in (sprite 1), then the world-map flag.
  s.ext(kOpenWindow, {0, ScriptArg::wide(message), 1}).sleep(10);
  s.store(ScriptType::kU8, ScriptGlobal(static_cast<int>(kWorldMap)), 1).sleep(3000).ret();
  const auto cue = write_disc(s);
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 400 --map " + std::to_string(kMap),
                                            "KV_LEADER_STANDIN=1 KV_LEADER_SLOT=1 KV_LEADER_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::vector<std::pair<long, std::string>> lines = timed_standin_lines(r.output);
  EXPECT_EQ(texts_of(lines), (std::vector<std::string>{
                                 "map 5 shows 0 (leader not active)",
                                 "map 5 shows 2 (stand-in, own pack)",
                                 "map 5 shows 0 (own actor)",
                                 "map 5 shows 2 (stand-in, own pack)",
                                 "map 5 shows 0 (scene animation)",
                                 "map 5 shows 2 (stand-in, own pack)",
                                 "map 5 shows 0 (the hero leads)",
                                 "map 5 shows 2 (stand-in, own pack)",
                                 "map 5 shows 3 (stand-in)",
                                 "map 5 shows 0 (stand-in sprite not loaded)",
                                 "map 5 message names the stand-in 1 0",
                                 "map 5 shows 0 (message names the stand-in)",
                                 "map 5 shows 0 (world map)",
                             }))
      << r.output.substr(0, 6000);
  ASSERT_EQ(lines.size(), 13u);
  // The sticky cases stay off for the 10 frames of their cause and the 40 after it.
  EXPECT_GE(lines[3].first - lines[2].first, 10 + kHeld);
  EXPECT_GE(lines[5].first - lines[4].first, 10 + kHeld);
}

// Settings from the environment that keep the stand-in off for the whole run: the first trace line says why.
TEST_F(LeaderStandinRun, EnvironmentSettingsKeepItOff) {
  struct Case {
    const char* env;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"KV_LEADER_STANDIN=0 KV_LEADER_SLOT=1", "map 5 shows 0 (off)"},
      {"KV_LEADER_SLOT=1", "map 5 shows 0 (off)"},
      {"KV_LEADER_STANDIN=1 KV_LEADER_SLOT=9", "map 5 shows 0 (no leader)"},
  };
  ScriptBuilder s;
  open_scene(s);
  s.ext(kJoin, {2}).sleep(3000).ret();
  const auto cue = write_disc(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 30 --map " + std::to_string(kMap),
                                              std::string(c.env) + " KV_LEADER_TRACE=1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(texts_of(timed_standin_lines(r.output)), std::vector<std::string>{c.expected})
        << r.output.substr(0, 3000);
  }
}

}  // namespace
}  // namespace kv::game::field
