// Tests of field map loading: the entry lists of field and world maps, a map entry's sections (textures,
// palettes, map data, script and texts, sprite packs, section kinds), damaged entries, the party sprite packs
// over two loads, the walk counter, steering, KV_WORLD_VSYNC, an entry that cannot be read, and the item data
// that loading uses.
#include "game/field/core/map_loading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/resident_entries.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/msg_system.h"
#include "game/field/world/field_world.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"
#include "tests/game/field/log_checks.h"
#include "tests/game/field/video_memory.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/tracker_builder.h"

namespace kv::game::field {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// The blocks a field run binds: header, member status, inventory and field state in the game context's store,
/// the field context bound to them, and a fixture disc when a test gives one.
class MapLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::runtime_reset();
    game_context_reset();
    disc_registry_reset();
    reset_field_globals();
    HandoffStore& store = game_context()->handoffs;
    header = new GameHeaderBlock();
    status = new MemberStatusBlock();
    inventory = new InventoryBlock();
    state = new FieldStateBlock();
    store.put_owned(header, kHandoffGameHeader);
    store.put_owned(status, kHandoffMemberStatus);
    store.put_owned(inventory, kHandoffInventory);
    store.put_owned(state, kHandoffFieldState);
    bind_field_context(*game_context());
    bind_field_state_views(*state);
    set_party({0});
  }

  void TearDown() override {
    if (subsystems) field_destroy_subsystems();
    field_render_context_destroy();
    reset_field_globals();
    item_data_reset();
    game_context()->loader.archive = nullptr;
    field_context() = FieldContext{};
    game_context_reset();
    disc_registry_reset();
    unsetenv("KV_WORLD_VSYNC");
    runtime::runtime_reset();
  }

  static void reset_field_globals() {
    field_tasks_reset();
    field_map_globals_reset();
    resident_slots_reset();
    field_music_reset();
    field_map_hooks() = FieldMapHooks{};
  }

  /// Party members by character id, one a slot from slot 0.
  void set_party(const std::vector<int>& ids) {
    status->bytes.fill(0);
    for (std::size_t slot = 0; slot < ids.size(); ++slot) {
      field_context().member_status.set_u16(slot * kMemberStatusSize, static_cast<std::uint32_t>(ids[slot] + 1));
    }
  }

  /// Opens a field disc with the given maps and gives it to the game's loader.
  void use_disc(const std::map<int, Bytes>& maps) {
    test::FieldDiscOptions options;
    options.maps = maps;
    disc = test::OpenFieldDisc(options);
    ASSERT_TRUE(disc->archive_open);
    game_context()->loader.archive = &disc->archive;
  }

  void make_subsystems() {
    field_create_subsystems(field);
    subsystems = true;
  }

  BlockView sg() const { return field_context().script_globals; }
  BlockView ld() const { return field_context().leader; }

  Field field{};
  GameHeaderBlock* header = nullptr;
  MemberStatusBlock* status = nullptr;
  InventoryBlock* inventory = nullptr;
  FieldStateBlock* state = nullptr;
  std::unique_ptr<test::BuiltDisc> disc;
  bool subsystems = false;
};

// ---- Entry lists ----

TEST_F(MapLoadingTest, EntryListsOfFieldAndWorldMaps) {
  struct Case {
    const char* name;
    std::vector<int> party;
    std::int32_t map, x, z;
    std::int32_t progress;
    std::uint16_t leader_map;
    std::int16_t leader_music;
    std::array<std::int16_t, 6> entries;
  };
  constexpr std::int32_t kCell = 12288;
  const std::vector<Case> cases = {
      {"field map, one member", {0}, 7, 0, 0, 0, 0, -1, {-1, 3110, 3214, 3111, -1, 3101}},
      {"field map, members 2 and 7", {2, 7}, 40, 0, 0, 0, 0, -1, {-1, 3110, 3247, 3113, 3176, 3101}},
      {"field map, no bits 7 to 11", {0, 1, 2, 3, 4, 5, 6}, 7, 0, 0, 0, 0, -1, {-1, 3110, 3214, 3173, -1, 3101}},
      {"map 2 cell 22", {0}, 2, kCell * 4 + 5, kCell * 2, 0, 0, -1, {-1, 3110, 4255 + 22, 4325, -1, 3102}},
      {"map 1 cell 38 in the progress window",
       {0},
       1,
       kCell * 2,
       kCell * 4,
       15,
       0,
       -1,
       {-1, 3110, 4116 + 63, 4188, -1, 3102}},
      {"map 1 cell 58 at progress 60", {0}, 1, kCell * 4, kCell * 6, 60, 0, -1, {-1, 3110, 4116 + 71, 4188, -1, 3102}},
      {"map 1 cell 38 outside the window", {0}, 1, kCell * 2, kCell * 4, 61, 0, -1, {-1, 3110, 4154, 4188, -1, 3102}},
      {"map 3 has one entry", {0}, 3, kCell * 5, kCell * 5, 0, 0, -1, {-1, 3110, 4320, 4329, -1, 3102}},
      {"from the leader on map 1", {0}, -1, kCell, 0, 0, 1, -1, {4190, 3110, 4117, 4189, -1, 4191}},
      {"from the leader on a field map with music", {0}, -1, 0, 0, 0, 12, 2650, {2650, 3110, 3219, 3111, -1, 3101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_party(c.party);
    ld().set_s32(leader::kProgress, c.progress);
    ld().set_u16(leader::kMapMusic, static_cast<std::uint16_t>(c.leader_music));
    ld().set_u16(leader::kCurrentMap, c.leader_map);
    ld().set_s32(leader::kPosX, c.x);
    ld().set_s32(leader::kPosZ, c.z);
    MapEntryList list;
    map_entry_list(list, c.map, c.x, c.z);
    EXPECT_EQ(list.count, 6);
    for (std::size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(list.entries[i], c.entries[i]) << "entry " << i;
    EXPECT_EQ(list.entries[6], 0);  // the place after the last extra entry
  }
}

TEST_F(MapLoadingTest, EntryListTakesTheScriptsOverridesAndAtMostTenExtras) {
  sg().set_u8(fs::kExitKind, 1);
  sg().set_s32(fs::kPartyOverrideA, 0x10000 + 3150);
  sg().set_s32(fs::kPartyOverrideB, 3180);
  sg().set_u8(fs::kReloadPackCount, 2);
  sg().set_u16(0x28, 3300);
  sg().set_u16(0x2a, 3301);
  MapEntryList list;
  map_entry_list(list, 7, 0, 0);
  EXPECT_EQ(list.count, 8);
  EXPECT_EQ(list.entries[3], 3150);
  EXPECT_EQ(list.entries[4], 3180);
  EXPECT_EQ(list.entries[6], 3300);
  EXPECT_EQ(list.entries[7], 3301);
  EXPECT_EQ(list.entries[8], 0);
  sg().set_u8(fs::kReloadPackCount, 200);
  map_entry_list(list, 7, 0, 0);
  EXPECT_EQ(list.count, 16);
}

// ---- Sections ----

constexpr int kPagePixels = 256 * 256;

TEST_F(MapLoadingTest, MapEntrySectionsAreLoadedBoundAndUploaded) {
  test::ScriptBuilder script;
  script.message("Hello");
  script.ret();
  test::TexturePage page4;  // page code 9: x 576, y 256; 4-bit texels, 64 columns
  page4.page = 9;
  page4.size = 0;
  page4.slz_type = 0;
  for (int k = 0; k < kPagePixels / 4; ++k) page4.words.push_back(static_cast<std::uint16_t>(k * 7 + 1));
  test::TexturePage page8;  // page code 2: x 640, y 0; 8-bit texels, 128 columns
  page8.page = 2;
  page8.size = 1;
  page8.slz_type = 0;
  for (int k = 0; k < kPagePixels / 2; ++k) page8.words.push_back(static_cast<std::uint16_t>(k * 3 + 2));
  test::ColourTableRecord clear_groups;
  clear_groups.kind = 0;
  clear_groups.colours.fill(0x1234);
  test::ColourTableRecord clear_first;
  clear_first.kind = 1;
  clear_first.colours.fill(0x4321);
  test::MapEntryBuilder builder;
  builder.script(script)
      .texture(page4)
      .texture(page8)
      .palette(clear_groups)
      .palette(clear_first)
      .sprite_pack(Bytes{9, 8, 7})
      .marker(5)
      .marker(11, Bytes(48, 0));
  use_disc({{7, builder.bytes()}});
  make_subsystems();
  Field::load_map(field, 7, false, 0);

  // Textures at 512 + (code & 7) x 64, (code >> 3) x 256, as wide as their colour mode makes them.
  EXPECT_EQ(vram(576, 256), 1);
  EXPECT_EQ(vram(576 + 63, 256 + 255), static_cast<std::uint16_t>((kPagePixels / 4 - 1) * 7 + 1));
  EXPECT_EQ(vram(640, 0), 2);
  EXPECT_EQ(vram(640 + 127, 255), static_cast<std::uint16_t>((kPagePixels / 2 - 1) * 3 + 2));
  // Palettes on rows 480 and 481: kind 0 clears colour 0 of each group of 16, kind 1 only colour 0.
  EXPECT_EQ(vram(0, 480), 0);
  EXPECT_EQ(vram(1, 480), 0x1234);
  EXPECT_EQ(vram(16, 480), 0);
  EXPECT_EQ(vram(0, 481), 0);
  EXPECT_EQ(vram(16, 481), 0x4321);

  FieldMapData& data = field_map_data();
  EXPECT_EQ(data.map_data, builder.map_data_bytes());
  EXPECT_EQ(data.step_unit, test::MapEntryBuilder::kDefaultStepUnit);
  EXPECT_GE(data.zone_offset, 0);
  EXPECT_EQ(data.walk_offset, data.zone_offset + 4);
  EXPECT_EQ(data.script_block, builder.script_bytes());
  EXPECT_EQ(data.text_block, builder.text_bytes());
  // The script VM runs the map's script block and the windows read its texts.
  ASSERT_NE(script_vm(), nullptr);
  EXPECT_EQ(script_vm()->script().data(), data.script_block.data());
  EXPECT_EQ(script_vm()->script().size(), data.script_block.size());
  ASSERT_NE(msg_system(), nullptr);
  EXPECT_EQ(msg_system()->text_block.data(), data.text_block.data());

  EXPECT_EQ(map_section_kinds(), (1u << 5) | (1u << 11));
  const SpritePackSlot& section_pack = sprite_pack_slots()[2];
  EXPECT_EQ(section_pack.id, -1);
  EXPECT_EQ(section_pack.data, (Bytes{9, 8, 7}));
  EXPECT_EQ(sprite_pack_slots()[0].id, 3111);  // the party's pack, from its own entry
  EXPECT_EQ(ld().u16(leader::kCurrentMap), 7);
  EXPECT_EQ(field_context().vblank_wait, 0);
  EXPECT_EQ(field_render_context()->field_mode, 1);
}

/// A graphics section with a hand-made texture table: SLZ chain of the map data, the table, then `blocks`.
Bytes GraphicsSection(std::int32_t textures, std::int32_t palettes, const std::vector<std::pair<int, int>>& records,
                      const std::vector<Bytes>& blocks, const Bytes& map_data = Bytes(0x100, 0)) {
  Bytes table(16, 0);
  const auto put32 = [&table](std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i) table[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, textures);
  put32(4, palettes);
  for (const auto& [code, mode] : records) {
    table.push_back(static_cast<std::uint8_t>(code));
    table.push_back(static_cast<std::uint8_t>(mode));
    table.resize(table.size() + 6, 0);
  }
  std::vector<Bytes> chain{test::BuildSlzBlock(0, map_data), test::BuildSlzBlock(0, table)};
  for (const Bytes& b : blocks) chain.push_back(test::BuildSlzBlock(0, b));
  return test::BuildSlzChain(chain);
}

Bytes ScriptSection(const Bytes& script, const Bytes& texts) {
  return test::BuildSlzChain({test::BuildSlzBlock(1, script), test::BuildSlzBlock(1, texts)});
}

Bytes Texels(int units, std::uint8_t fill) { return Bytes(static_cast<std::size_t>(units) * 256 * 2, fill); }

Bytes PaletteRecord(std::uint8_t kind, std::uint16_t colour) {
  Bytes record(516, 0);
  record[0] = kind;
  for (std::size_t k = 0; k < 256; ++k) {
    record[4 + 2 * k] = static_cast<std::uint8_t>(colour);
    record[5 + 2 * k] = static_cast<std::uint8_t>(colour >> 8);
  }
  return record;
}

TEST_F(MapLoadingTest, DamagedMapEntryLoadsWhatItCanWithoutACrash) {
  const Bytes script = test::ScriptBuilder().ret().build();
  const Bytes texts = test::BuildMapTextBlock(test::MapTextBlock{});
  const Bytes good_script = ScriptSection(script, texts);
  Bytes zone_past_end(0x100, 0);
  zone_past_end[0x80] = 0xF0;  // zone data at 0x7FF0, past the 256 bytes of map data
  zone_past_end[0x81] = 0x7F;
  Bytes text_past_end = texts;
  text_past_end[0] = 0xFF;
  text_past_end[1] = 0xFF;

  // Section table with more records than the entry holds (only the first is there).
  Bytes huge_count = test::BuildChunkContainer({{1, good_script}});
  huge_count[0] = 0xFF;
  huge_count[1] = 0xFF;
  huge_count[2] = 0xFF;
  huge_count[3] = 0x7F;
  // A section offset past the end, and a negative one.
  Bytes past_end = test::BuildChunkContainer({{0, Bytes(4, 0)}, {1, good_script}});
  past_end[8] = 0x00;
  past_end[9] = 0x00;
  past_end[10] = 0x10;  // offset 0x100000
  Bytes negative = past_end;
  negative[11] = 0x80;

  struct Case {
    const char* name;
    Bytes entry;
    const char* report;  // the one-time report expected, or null
    bool script_loads;
    std::uint16_t texel_at_page9 = 0;  // VRAM (576, 256) afterwards
    std::uint16_t palette_row0 = 0;    // VRAM (1, 480) afterwards
  };
  const std::vector<Case> cases = {
      {"section count past the entry", huge_count, "map_section_count", true},
      {"section offset past the entry", past_end, "map_section_offset", true},
      {"negative section offset", negative, "map_section_offset", true},
      {"texture count past its table",
       test::BuildChunkContainer({{0, GraphicsSection(1000000, 0, {{9, 0}}, {Texels(64, 0x11)})}, {1, good_script}}),
       "map_texture_count", true, 0x1111},
      {"palette count past its block",
       test::BuildChunkContainer({{0, GraphicsSection(0, 1000000, {}, {PaletteRecord(2, 0x0ABC)})}, {1, good_script}}),
       "map_palette_count", true, 0, 0x0ABC},
      {"palette count beyond the video memory rows",
       test::BuildChunkContainer({{0, GraphicsSection(0, 40, {}, {[] {
                                                        Bytes all;
                                                        for (int j = 0; j < 40; ++j) {
                                                          const Bytes r = PaletteRecord(2, 0x0123);
                                                          all.insert(all.end(), r.begin(), r.end());
                                                        }
                                                        return all;
                                                      }()})},
                                  {1, good_script}}),
       "map_palette_rows", true, 0, 0x0123},
      {"page code below video memory",
       test::BuildChunkContainer({{0, GraphicsSection(1, 0, {{0xF9, 0}}, {Texels(64, 0x22)})}, {1, good_script}}),
       "map_texture_page", true},
      {"8-bit page past the right edge",
       test::BuildChunkContainer({{0, GraphicsSection(1, 0, {{7, 1}}, {Texels(128, 0x33)})}, {1, good_script}}),
       "map_texture_page", true},
      {"texture shorter than its page",
       test::BuildChunkContainer({{0, GraphicsSection(1, 0, {{9, 0}}, {Bytes(100, 0x44)})}, {1, good_script}}),
       "map_texture_short", true},
      {"zone data past the map data",
       test::BuildChunkContainer({{0, GraphicsSection(0, 0, {}, {}, zone_past_end)}, {1, good_script}}),
       "map_zone_offset", true},
      {"texts starting past their block", test::BuildChunkContainer({{1, ScriptSection(script, text_past_end)}}),
       "map_text_start", true},
      {"sections that are not SLZ data",
       test::BuildChunkContainer({{0, Bytes(64, 0xEE)}, {2, Bytes(3, 1)}, {1, good_script}}), nullptr, true},
      {"no script section", test::BuildChunkContainer({{5, test::BuildSlzBlock(0, Bytes(4, 0))}}), "map_no_script",
       false},
      {"an entry of two bytes", Bytes{1, 0}, "map_no_script", false},
      {"an empty entry", Bytes{}, "map_no_script", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::runtime_reset();
    reset_field_globals();
    int script_binds = 0;
    std::span<std::uint8_t> text_seen;
    field_map_hooks().on_text = [&](std::span<std::uint8_t> block) { text_seen = block; };
    field_map_hooks().on_script = [&] { ++script_binds; };
    map_scene_setup_bytes(field, c.entry, 7);
    if (c.report != nullptr) {
      EXPECT_TRUE(warned(c.report)) << c.report;
    }
    // The hooks always hand over the current blocks, so nothing keeps reading freed ones.
    EXPECT_EQ(script_binds, 1);
    EXPECT_EQ(text_seen.data(), field_map_data().text_block.data());
    EXPECT_EQ(field_map_data().script_block, c.script_loads ? script : Bytes{});
    EXPECT_EQ(vram(576, 256), c.texel_at_page9);
    EXPECT_EQ(vram(1, 480), c.palette_row0);
    EXPECT_EQ(vram(5, 0), 0);  // nothing past video memory's edges wrapped round to its other side
    EXPECT_EQ(vram(5, 7), 0);
  }
}

TEST_F(MapLoadingTest, SectionPacksSkipWhenSlotsTwoToFifteenAreFull) {
  for (int s = 2; s < kSpritePackSlots; ++s) sprite_pack_slots()[static_cast<std::size_t>(s)].id = 5000 + s;
  map_scene_setup_bytes(field, test::BuildChunkContainer({{2, test::BuildSlzBlock(0, Bytes{1, 2})}}), 7);
  EXPECT_TRUE(warned("map_sprite_pack_full"));
  EXPECT_EQ(sprite_pack_slots()[0].id, 0);  // the party's slots are not taken
  EXPECT_EQ(sprite_pack_slots()[1].id, 0);
}

// ---- Whole loads ----

TEST_F(MapLoadingTest, SameFieldMapTwiceKeepsThePartyPacksInSlotsZeroAndOne) {
  use_disc({{7, test::MapEntryBuilder().sprite_pack().bytes()}});
  set_party({2, 7});
  Field::load_map(field, 7, false, 0);
  auto& slots = sprite_pack_slots();
  ASSERT_EQ(slots[0].id, 3113);
  ASSERT_EQ(slots[1].id, 3176);
  EXPECT_EQ(slots[2].id, -1);
  ASSERT_FALSE(slots[0].data.empty());
  slots[0].data[0] = 0x5A;  // marks the packs held now
  slots[1].data[0] = 0x5B;
  Field::load_map(field, 7, false, 0);
  EXPECT_EQ(slots[0].id, 3113);
  EXPECT_EQ(slots[1].id, 3176);
  EXPECT_EQ(slots[0].data[0], 0x5A);  // kept, not read again
  EXPECT_EQ(slots[1].data[0], 0x5B);
  EXPECT_EQ(slots[2].id, -1);  // the map's own pack again, in the first slot from 2
  EXPECT_EQ(slots[3].id, 0);
  // Another party: slot 0 is read again, slot 1 is freed (no member 7 to 11 any more).
  set_party({0});
  Field::load_map(field, 7, false, 0);
  EXPECT_EQ(slots[0].id, 3111);
  EXPECT_EQ(slots[0].data[0], 0);
  EXPECT_EQ(slots[1].id, 0);
  EXPECT_TRUE(slots[1].data.empty());
}

// After a battle the background keeps the scroll it saved when the battle began (target, overrides, view height):
// the map load points it at the leader afresh only on a fresh placement, so a scroll a script fixed stays fixed.
TEST_F(MapLoadingTest, AfterABattleTheBackgroundKeepsTheScrollItSaved) {
  use_disc({{7, test::MapEntryBuilder().bytes()}});
  make_subsystems();
  ld().set_u16(leader::kCurrentMap, 7);
  sg().set_u16(bg_saved::kOverrideX, 40);
  sg().set_u16(bg_saved::kOverrideY, 50);
  sg().set_u8(bg_saved::kView224, 0);
  sg().set_u16(bg_saved::kTargetX, 123);
  sg().set_u16(bg_saved::kTargetY, 45);
  sg().set_u8(fs::kAfterBattle, 1);
  Field::load_map(field, 7, false, 0);
  const BgRenderer* bg = bg_renderer();
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bg->override_x, 40);
  EXPECT_EQ(bg->override_y, 50);
  EXPECT_EQ(bg->view_224, 0);
  EXPECT_EQ(bg->target_x, 123);
  EXPECT_EQ(bg->target_y, 45);

  // A fresh placement on the same map: no overrides, the target on the leader.
  Field::load_map(field, 7, false, 0);
  bg = bg_renderer();
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bg->override_x, kBgNoOverride);
  EXPECT_EQ(bg->override_y, kBgNoOverride);
  const Actor* leader_actor = actor_by_slot(ld().u8(leader::kSlot));
  ASSERT_NE(leader_actor, nullptr);
  EXPECT_EQ(bg->target_x, static_cast<std::uint16_t>(actor_screen_x(leader_actor)));
}

TEST_F(MapLoadingTest, WalkCounterIsBoundedByTheMap) {
  use_disc({{7, test::MapEntryBuilder().bytes()}});
  struct Case {
    std::uint8_t rate;
    std::int32_t walked;
    std::int32_t after;
    bool threshold_reset;
  };
  constexpr std::int32_t kStep = 1 << 12;
  for (const Case& c : {Case{5, 40000 * kStep, 30000 * kStep, true}, Case{5, 100 * kStep, 100 * kStep, false},
                        Case{0, 100 * kStep, 0, true}, Case{5, -kStep, 0, true}}) {
    SCOPED_TRACE(c.walked);
    sg().set_u8(fs::kEncounterRate, c.rate);
    sg().set_s32(fs::kWalkCounter, c.walked);
    field_context().poison_threshold = 77;
    Field::load_map(field, 7, false, 0);
    EXPECT_EQ(sg().s32(fs::kWalkCounter), c.after);
    EXPECT_EQ(field_context().poison_threshold, c.threshold_reset ? 1 : 77);
    EXPECT_EQ(sg().s32(fs::kEncounterAt), 0);
    EXPECT_EQ(field_context().field_active, 1);
  }
}

TEST_F(MapLoadingTest, SteeringFollowsTheMapHeaderExceptOnListedMaps) {
  const Bytes steer = test::MapEntryBuilder().header_u16(0x0c, 100).header_u16(0x18, 50).bytes();
  const Bytes level = test::MapEntryBuilder().header_u16(0x0c, 50).header_u16(0x18, 50).bytes();
  use_disc({{7, steer}, {8, level}, {161, steer}, {456, steer}, {466, steer}, {467, steer}});
  for (const auto& [map, expected] :
       std::vector<std::pair<int, int>>{{7, 1}, {8, 0}, {161, 0}, {456, 0}, {466, 0}, {467, 1}}) {
    SCOPED_TRACE(map);
    Field::load_map(field, map, false, 0);
    EXPECT_EQ(leader_control_mode().camera_relative, expected);
  }
}

TEST_F(MapLoadingTest, WorldVsyncOverridesOnlyTheWorldMap) {
  struct Case {
    const char* value;
    std::uint8_t wait;
  };
  for (const Case c : {Case{nullptr, 2}, Case{"0", 2}, Case{"abc", 2}, Case{"-3", 2}, Case{"", 2}, Case{"1", 1},
                       Case{"4", 4}, Case{"7frames", 7}, Case{"100000", 255}}) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    EXPECT_EQ(world_vblank_wait(c.value), c.wait);
  }
  use_disc({{7, test::MapEntryBuilder().bytes()}});
  setenv("KV_WORLD_VSYNC", "4", 1);
  field_context().vblank_wait = 9;
  Field::load_map(field, 7, false, 0);
  EXPECT_EQ(field_context().vblank_wait, 0);
  // A world map whose entries the disc lacks still loads (empty data) and takes the variable.
  Field::load_map(field, 2, false, 0);
  EXPECT_EQ(field_context().vblank_wait, 4);
  EXPECT_EQ(sg().u8(fs::kWorldMap), 1);
  EXPECT_EQ(ld().s32(leader::kPosX), 86054);  // the fixed start of a fresh world load
  EXPECT_EQ(ld().u16(leader::kWorldView), 3736);
}

// ---- An entry that cannot be read ----

// Asserts the recorded behaviour: a failed read leaves the entry buffer empty, not zeroed at the entry's size.
TEST_F(MapLoadingTest, EntryThatCannotBeReadGivesNoBytesAndTheMapGoesOn) {
  // Entry 600's table row runs two sectors past the end of the image.
  constexpr std::int32_t kTruncated = 600;
  test::DiscRecipe fixture = test::MakeFieldDiscRecipe(test::FieldDiscOptions{});
  const auto sectors = static_cast<std::uint32_t>(test::BuildDiscSectors(fixture).size() / 2048);
  fixture.table_rows[kTruncated] = disc::ArchiveEntry{sectors - 1, 3};
  disc = test::OpenBuiltDisc(fixture);
  ASSERT_TRUE(disc->archive_open);
  game_context()->loader.archive = &disc->archive;
  struct Case {
    const char* name;
    bool queue;
    bool resident;
  };
  const Case cases[] = {{"read through the queue", true, false},
                        {"read without a queue", false, false},
                        {"a resident entry", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::warn_once_reset();
    resident_slots_reset();
    std::unique_ptr<LoadQueue, void (*)(LoadQueue*)> queue(c.queue ? new LoadQueue() : nullptr, load_queue_destroy);
    if (c.resident) {
      ASSERT_EQ(resident_entry_request(kTruncated, 2, 0, 0), 1);
    }
    field_entry_buffer().bytes.assign(8, 0xEE);
    std::uint8_t done = kLoadPending;
    EXPECT_TRUE(map_entry_load(field, kTruncated, c.resident ? &done : nullptr, 0).empty());
    if (c.resident) {
      EXPECT_EQ(done, kLoadFailed);
      EXPECT_TRUE(resident_entry_failed(kTruncated));
    } else {
      // No zero bytes are left behind to be taken for the entry.
      EXPECT_TRUE(field_entry_buffer().bytes.empty());
      EXPECT_EQ(field_entry_buffer().size, 0u);
      EXPECT_TRUE(warned("map_entry_read"));
    }
    EXPECT_TRUE(entry_bytes(kTruncated).empty());
  }
}

TEST_F(MapLoadingTest, StashCarriesTheInventoryOverABattle) {
  inventory_add_one(0);
  inventory_add_one(5);
  inventory_add_one(5);
  EXPECT_EQ(inventory_count(5), 2);
  EXPECT_EQ(inventory_count(0), 0);
  inventory_remove_one(5);
  EXPECT_EQ(inventory_count(5), 1);
  inventory_add_one(9);
  inventory_stash_take();  // no block 17: an empty stash
  ASSERT_NE(inventory_stash_holder(), nullptr);
  inventory_move_to_stash();
  EXPECT_EQ(inventory_count(5), 0);
  EXPECT_EQ(inventory_count(9), 0);
  for (int i = 0; i < kInventoryEntries; ++i) {
    ASSERT_TRUE(inventory_slot_valid(field_context().inventory_block, i)) << i;
  }
  // Over the battle the stash lives in handoff block 17, and comes back from there.
  ASSERT_TRUE(inventory_stash_hand_off());
  EXPECT_EQ(inventory_stash_holder(), nullptr);
  EXPECT_NE(game_context()->handoffs.find(kHandoffInventoryStash), nullptr);
  inventory_stash_take();
  EXPECT_EQ(game_context()->handoffs.find(kHandoffInventoryStash), nullptr);
  ASSERT_NE(inventory_stash_holder(), nullptr);
  EXPECT_EQ(inventory_stash_holder()->held, 1);
  inventory_restore_from_stash();
  EXPECT_EQ(inventory_count(5), 1);
  EXPECT_EQ(inventory_count(9), 1);
  EXPECT_EQ(inventory_stash_holder()->held, 0);
  inventory_restore_from_stash();  // nothing held: nothing added twice
  EXPECT_EQ(inventory_count(5), 1);
  inventory_clear_entries();
  EXPECT_EQ(inventory_count(9), 0);
}

}  // namespace
}  // namespace kv::game::field
