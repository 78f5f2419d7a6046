// Tests of the road into the battle: the transition's timing, brightness and frozen-frame copy, the start of the
// battle (front line, party ids, sprite-pack ids, the battle program's image), the blocks the exit leaves in the
// handoff store (block 5 read before the battle takes it), a refused block reported, and what the field finds
// again after the battle stub.
#include "game/field/core/battle_handover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/encounters.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/field/world/actor_system.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "tests/game/field/core/loader_fixture.h"
#include "tests/game/field/log_checks.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace kv::game::field {
namespace {

using kv::test::FieldProgramImage;

std::vector<std::uint8_t> entry_content(std::uint32_t entry) {
  std::vector<std::uint8_t> bytes(sectors_of(entry) * 2048);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(entry + i * 7);
  return bytes;
}

// The packets linked at one main ordering-table entry, first drawn first.
std::vector<psyq::GpuPacket*> packets_at(int slot) {
  std::vector<psyq::GpuPacket*> out;
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return out;
  std::vector<psyq::GpuPacket>& table = render->current_buffer->ot_main;
  const auto in_table = [&](const psyq::GpuPacket* p) { return p >= table.data() && p < table.data() + table.size(); };
  for (psyq::GpuPacket* p = table[static_cast<std::size_t>(slot)].next; p != nullptr && !in_table(p); p = p->next) {
    out.push_back(p);
  }
  return out;
}

class BattleHandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    runtime::log_set_sink(capture_log);
    runtime::rng_seed(77);
  }
  void TearDown() override { reset(); }

  static void reset() {
    runtime::log_set_sink(nullptr);
    battle_handover_reset();
    load_queue_destroy(load_queue());
    field_tasks_reset();
    field_render_context_destroy();
    resident_entries_clear();
    voice_banks_reset_for_tests();
    encounters_reset();
    item_data_reset();
    field_map_globals_reset();
    field_program_reset_for_tests();
    actor_system_reset_for_tests();
    field_context_reset_for_tests();
    kv::test::ResetRuntimeParts();
    disc::file_image_reset();
    psyq::gpu_state_reset();
    runtime::rng_reset();
    runtime::warn_once_reset();
    captured_log().clear();
  }

  /// A disc with the field program image, the battle program's image and the battle data entries.
  void install_disc(const std::function<void(FieldProgramImage&)>& edit_image = {}) {
    kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
    FieldProgramImage image;
    image.encounter_table(3, {42}).formation_level(42, 12);
    if (edit_image) edit_image(image);
    fixture.entries[3100] = image.entry();
    fixture.entries[kProgramBattle] = std::vector<std::uint8_t>(3 * 2048, 0xB7);
    for (const std::uint32_t e : {1352u, 1447u, 1977u, 1978u, 1979u, 1980u, 1981u, 1982u, 1983u, 1984u}) {
      fixture.entries[e] = entry_content(e);
    }
    disc_ = kv::test::OpenBuiltDisc(fixture);
    ASSERT_TRUE(disc_->archive_open);
    game_context()->loader.archive = &disc_->archive;
    install_file_image_source();
  }

  /// Blocks 2, 3, 4 and 6 in the game context's store; bind_blocks binds the field context and block 9 to them.
  static void make_blocks() {
    GameContext* game = game_context();
    ASSERT_TRUE(game->handoffs.put_owned(new GameHeaderBlock, kHandoffGameHeader));
    ASSERT_TRUE(game->handoffs.put_owned(new MemberStatusBlock, kHandoffMemberStatus));
    ASSERT_TRUE(game->handoffs.put_owned(new MemberStatsBlock, kHandoffMemberStats));
    ASSERT_TRUE(game->handoffs.put_owned(new InventoryBlock, kHandoffInventory));
  }
  static void bind_blocks() {
    bind_field_context(*game_context());
    field_state_block_create();
    bind_field_state_views(*field_state_block());
  }
  static void member(int slot, int character) {
    field_context().member_status.set_u16(static_cast<std::size_t>(slot) * kMemberStatusSize + member::kWord0,
                                          static_cast<std::uint32_t>(character));
  }
  static std::int16_t word0(int slot) {
    return field_context().member_status.s16(static_cast<std::size_t>(slot) * kMemberStatusSize + member::kWord0);
  }
  static FieldRenderContext& make_render() {
    FieldRenderContext& render = field_render_context_create();
    render.init();
    render.flip();
    render.clear_ordering_tables();
    return render;
  }

  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

// ---- The transition ----

TEST_F(BattleHandoverTest, TransitionModesEndAtTheirFrameWithTheDisplayOff) {
  struct Case {
    std::int32_t mode;
    std::int32_t frames_per_tick;
    std::int32_t done_at;  // the first t of the tick sequence at or past the mode's end
    std::size_t quads;     // quads drawn at the t before
  };
  FieldRenderContext& render = make_render();
  for (const Case& k :
       std::vector<Case>{{1, 1, 65, 2}, {1, 2, 66, 2}, {0, 1, 95, 16}, {0, 3, 96, 16}, {2, 1, 240, 16}}) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode << ", " << k.frames_per_tick << " frames per tick");
    field_context().frames_this_tick = k.frames_per_tick;
    psyq::set_display_enabled(1);
    BattleTransition& transition = battle_transition_create(k.mode);
    EXPECT_EQ(battle_transition_task(), &transition);
    std::int32_t done_at = -1;
    while (transition.done == 0 && transition.frame < 400) {
      const std::int32_t t = transition.frame;
      render.flip();
      render.clear_ordering_tables();
      transition.update();
      if (transition.done != 0) {
        done_at = t;
      } else {
        EXPECT_EQ(packets_at(kOtSlotTransitionQuads).size(), k.quads) << t;
        EXPECT_TRUE(psyq::display_enabled());
      }
    }
    EXPECT_EQ(done_at, k.done_at);
    EXPECT_TRUE(packets_at(kOtSlotTransitionQuads).empty());
    EXPECT_FALSE(psyq::display_enabled());
    EXPECT_EQ(transition.frame, k.done_at + k.frames_per_tick);
    battle_transition_delete();
    EXPECT_EQ(battle_transition_task(), nullptr);
  }
  EXPECT_EQ(transition_end_frame(1), 65);
  EXPECT_EQ(transition_end_frame(0), 95);
  EXPECT_EQ(transition_end_frame(2), 240);
}

TEST_F(BattleHandoverTest, FrozenFrameBrightnessHoldsThenFades) {
  struct Case {
    std::int32_t mode, t, brightness;
  };
  // The mosaics dim to 105 over their length, jump back to full at T (77 or 222) and fade over 28 frames; the
  // quick zoom holds to t = 46 and fades from 47.
  for (const Case& k : std::vector<Case>{{0, 0, 128},
                                         {0, 76, 105},
                                         {0, 77, 128},
                                         {0, 104, 5},
                                         {0, 105, 0},
                                         {2, 221, 105},
                                         {2, 222, 128},
                                         {1, 46, 128},
                                         {1, 47, 128},
                                         {1, 60, 69},
                                         {1, 75, 0},
                                         {1, 90, 0},
                                         {-1, 221, 105}}) {
    EXPECT_EQ(transition_screen_brightness(k.mode, k.t), k.brightness) << k.mode << " at " << k.t;
  }

  // The rectangles carry it: the second buffer shows its frame at row 0 in two rectangles.
  FieldRenderContext& render = make_render();
  render.current_buffer = &render.render_buffers[1];
  render.clear_ordering_tables();
  transition_draw_screen(69);
  std::vector<psyq::GpuPacket*> packets = packets_at(kOtSlotTransitionScreen);
  ASSERT_EQ(packets.size(), 4u);  // mode, rectangle, mode, rectangle
  EXPECT_EQ(psyq::packet_words(packets[1])[0], 0x64454545u);
  EXPECT_EQ(psyq::packet_words(packets[1])[3], (64u | (224u << 16)));
  EXPECT_EQ(psyq::packet_words(packets[3])[3], (256u | (224u << 16)));
  // The first buffer's shown frame lies at row 224, split over two page rows: four rectangles.
  render.current_buffer = &render.render_buffers[0];
  render.clear_ordering_tables();
  transition_draw_screen(128);
  packets = packets_at(kOtSlotTransitionScreen);
  ASSERT_EQ(packets.size(), 8u);
  EXPECT_EQ(psyq::packet_words(packets[7])[2] & 0xFF00, 224u << 8);    // (0, 0) from v 224
  EXPECT_EQ(psyq::packet_words(packets[1])[1], (256u | (32u << 16)));  // (256, 32) from v 0
}

TEST_F(BattleHandoverTest, CaptureCopiesTheShownFrameWithTheMaskBit) {
  FieldRenderContext& render = make_render();
  for (const int buffer : {0, 1}) {
    SCOPED_TRACE(buffer);
    render.current_buffer = &render.render_buffers[static_cast<std::size_t>(buffer)];
    const int row = buffer == 0 ? 224 : 0;
    const std::uint16_t pixel = static_cast<std::uint16_t>(0x1234 + buffer);
    const psyq::GpuRect at{7, static_cast<std::int16_t>(row + 3), 1, 1};
    psyq::upload_vram_rect(&at, &pixel);
    transition_capture_screen();
    std::uint16_t copied = 0;
    const psyq::GpuRect copy{327, 3, 1, 1};
    psyq::download_vram_rect(&copy, &copied);
    EXPECT_EQ(copied, pixel | 0x8000);
  }
}

// ---- The start of the battle ----

TEST_F(BattleHandoverTest, FrontLineFixFindsAFrontMemberAndALeader) {
  make_blocks();
  bind_blocks();
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> members;  // slot, character
    int leader_before;
    int leader_after;
    int slot0_after;
  };
  const std::vector<Case> cases{
      {"empty front row: the first back member moves to slot 0", {{5, 3}, {6, 7}}, 0, 0, 3},
      {"a leader byte past the eight records", {{2, 4}}, 200, 2, 0},
      {"a leader in the back row", {{1, 5}, {3, 6}, {6, 9}}, 6, 1, 0},
      {"a leader in the front row stays", {{1, 5}, {3, 6}}, 3, 3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (int slot = 0; slot < kPartySlots; ++slot) member(slot, 0);
    for (const auto& [slot, character] : k.members) member(slot, character);
    field_context().header_block.set_u8(65, static_cast<std::uint32_t>(k.leader_before));
    front_line_fix();
    EXPECT_EQ(field_context().header_block.u8(65), k.leader_after);
    EXPECT_EQ(word0(0), k.slot0_after);
  }
}

// The leader record keeps the leader's place in whole map units: the hand-over drops the fraction of each 1.12
// coordinate by a shift right of 12 (so a point half a unit above height -56 is kept as -57), and the map
// change and the map load read the record back as whole units.
TEST_F(BattleHandoverTest, StartBattleKeepsTheLeaderPlaceInWholeUnits) {
  install_disc();
  make_blocks();
  bind_blocks();
  make_render();
  new LoadQueue();
  member(0, 1);
  FieldContext& c = field_context();
  c.leader.set_u8(leader::kSlot, 3);
  ActorSystem* system = actor_system_create();
  ASSERT_NE(system, nullptr);
  Actor* a = actor_spawn(system, 3, 0, WholePoint{1234, -56, 789}, 0, -1, 0, -1, 0);
  ASSERT_NE(a, nullptr);
  a->position[0] += 4095;  // just under one unit more: still 1234
  a->position[1] -= 2048;  // half a unit higher (y points down): -56.5 floors to -57
  a->position[2] -= 1;     // a hair below 789: 788

  Field field;
  Field::start_battle(field, 0);

  EXPECT_EQ(c.leader.s32(leader::kPosX), 1234);
  EXPECT_EQ(c.leader.s32(leader::kPosY), -57);
  EXPECT_EQ(c.leader.s32(leader::kPosZ), 788);
}

TEST_F(BattleHandoverTest, StartBattleSavesTheSceneAndQueuesTheBattleImage) {
  install_disc();
  make_blocks();
  bind_blocks();
  make_render();
  new LoadQueue();
  FieldContext& c = field_context();
  member(0, 1);
  member(1, -4);  // away: the battle sees an empty slot, the id stays in the script globals
  member(2, 12);
  std::array<SpritePackSlot, kSpritePackSlots>& packs = sprite_pack_slots();
  packs[0] = {std::vector<std::uint8_t>(16, 1), 3111, 0};
  packs[4] = {std::vector<std::uint8_t>(16, 1), 3119, 0};
  field_entry_buffer().bytes.assign(64, 1);

  Field field;
  Field::start_battle(field, 0);

  const BattleTransition* transition = battle_transition_task();
  ASSERT_NE(transition, nullptr);
  EXPECT_EQ(transition->mode, 0);
  EXPECT_EQ(transition->frame, 0);
  // The scheduler holds the transition and the load queue again, both at priority 1.
  EXPECT_EQ(field_task_count(), 2);
  EXPECT_EQ(field_task_at(0), transition);
  EXPECT_EQ(field_task_at(1), load_queue());
  // The image of the idle queue is read within the push.
  EXPECT_TRUE(program_image_ready());
  EXPECT_EQ(program_image_entry(), kProgramBattle);
  EXPECT_EQ(program_image_buffer(), std::vector<std::uint8_t>(3 * 2048, 0xB7));
  EXPECT_EQ(c.vblank_wait, 2);
  // Party ids and sprite-pack ids in the script globals.
  EXPECT_EQ(c.script_globals.s32(56), 1);
  EXPECT_EQ(c.script_globals.s32(60), -4);
  EXPECT_EQ(c.script_globals.s32(64), 12);
  EXPECT_EQ(word0(1), 0);
  EXPECT_EQ(c.script_globals.s32(96), 3111);
  EXPECT_EQ(c.script_globals.s32(100), -1);
  for (const SpritePackSlot& slot : packs) {
    EXPECT_TRUE(slot.data.empty());
    EXPECT_EQ(slot.id, 0);
  }
  EXPECT_TRUE(field_entry_buffer().bytes.empty());
}

// ---- The exit ----

struct ExitRun {
  int program = 0;
  bool fill_store = false;
};

ExitRun& exit_run() {
  static ExitRun run;
  return run;
}

// What the field holds when the hand-over is due: the encounter of table 3 prepared, its groups preloaded
// except 1447, two trigger-bound entries, a stash that holds item 17, and the data buffer of a kind filled.
void prepare_exit_state() {
  GameContext* game = game_context();
  bind_field_context(*game);
  field_state_block_create();
  bind_field_state_views(*field_state_block());
  FieldContext& c = field_context();
  c.member_status.set_u16(member::kWord0, 1);
  c.header_block.set_s32(header::kBattleCount, 5);
  Field* field = field_instance();
  encounter_prepare(*field, 3, 5);
  std::vector<std::uint8_t> group;
  for (std::uint32_t e = 1977; e <= 1983; ++e) {
    const std::vector<std::uint8_t> bytes = entry_content(e);
    group.insert(group.end(), bytes.begin(), bytes.end());
  }
  resident_entry_place(1977, 1, group);
  resident_entry_place(1352, 1, entry_content(1352));
  resident_entry_place(3300, 2, std::vector<std::uint8_t>(8, 1), 2);
  resident_entry_place(3301, 2, std::vector<std::uint8_t>(8, 1), 5);
  inventory_stash_init();
  inventory_add(c.inventory_block, 17, 3, 0);
  stash_inventory();
  c.battle_data[11] = {9, 9};  // filled after the build: handed over as it is
  if (exit_run().fill_store) {
    static int dummy = 0;
    for (std::int32_t id = 100; game->handoffs.put(&dummy, id); ++id) {
    }
  }
}

void run_exit(GameContext* game) {
  exit_run().program = 0;
  try {
    field_run_owned(game, [](Field& field) {
      prepare_exit_state();
      Field::exit_to_battle(field, 0);
    });
  } catch (const ProgramSwitch& next) {
    exit_run().program = next.next_program;
  }
}

TEST_F(BattleHandoverTest, ExitLeavesTheEncounterAndTheKeptBlocksThenTheFieldFindsThemAfterTheBattle) {
  install_disc();
  make_blocks();
  install_field_program();
  psyq::set_display_enabled(1);
  GameContext* game = game_context();
  run_exit(game);
  EXPECT_EQ(exit_run().program, kProgramBattle);
  EXPECT_EQ(field_instance(), nullptr);

  // Block 5 as the battle program finds it.
  auto* handoff = game->handoffs.find_as<BattleHandoff>(kHandoffBattle);
  ASSERT_NE(handoff, nullptr);
  std::int32_t first_word = 0;
  std::memcpy(&first_word, handoff, sizeof first_word);
  EXPECT_EQ(first_word, 42);
  // The field's record, with the group-start bytes (words 42-45) filled in.
  for (std::size_t w = 0; w < enc::kGroupStart; ++w) EXPECT_EQ(handoff->encounter[w], field_context().encounter[w]);
  EXPECT_EQ(handoff->encounter[enc::kStage], 5);
  const auto* group_start = reinterpret_cast<const std::uint8_t*>(&handoff->encounter[enc::kGroupStart]);
  // Load order 1352 (kind 2), 1447 (kind 7, not resident), 1977-1983 (kinds 0, 1, 3, 4, 5, 8, 6).
  const std::vector<std::uint8_t> starts(group_start, group_start + 13);
  EXPECT_EQ(starts, (std::vector<std::uint8_t>{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(handoff->data[2], entry_content(1352));
  EXPECT_TRUE(handoff->data[7].empty());
  const std::vector<std::pair<int, std::uint32_t>> kinds{{0, 1977}, {1, 1978}, {3, 1979}, {4, 1980},
                                                         {5, 1981}, {8, 1982}, {6, 1983}};
  for (const auto& [kind, entry] : kinds)
    EXPECT_EQ(handoff->data[static_cast<std::size_t>(kind)], entry_content(entry));
  EXPECT_TRUE(handoff->data[9].empty());  // kind 9 is not loaded without a voice clip
  EXPECT_EQ(handoff->data[11], (std::vector<std::uint8_t>{9, 9}));

  // The kept blocks, the kept resident entries and the field's marks.
  EXPECT_NE(game->handoffs.find(kHandoffInventoryStash), nullptr);
  EXPECT_NE(game->handoffs.find(kHandoffSoundBanks), nullptr);
  EXPECT_NE(resident_entry(3300, nullptr, nullptr), nullptr);
  EXPECT_EQ(resident_entry(3301, nullptr, nullptr), nullptr);
  const FieldContext& c = field_context();
  EXPECT_EQ(c.field_state.u8(fs::kAfterBattle), 1);
  EXPECT_EQ(c.header_block.s32(header::kBattleCount), 6);
  EXPECT_FALSE(psyq::display_enabled());
  EXPECT_TRUE(program_image_buffer().empty());

  // The stand-in battle takes block 5 and records a victory in the header.
  c.header_block.set_u16(header::kBattleResult, 0x55);
  int next = 0;
  try {
    battle_stub(game);
  } catch (const ProgramSwitch& s) {
    next = s.next_program;
  }
  EXPECT_EQ(next, kProgramField);
  EXPECT_EQ(game->handoffs.find(kHandoffBattle), nullptr);
  EXPECT_EQ(c.header_block.u16(header::kBattleResult), 0);

  // The field's take-back: the stash with its item, the sound-bank holder, the kept resident entry.
  inventory_stash_init();
  EXPECT_EQ(game->handoffs.find(kHandoffInventoryStash), nullptr);
  EXPECT_EQ(inventory_stash_state(), 1);
  ASSERT_NE(inventory_stash_block(), nullptr);
  EXPECT_EQ(inventory_stash_block()->bytes[0] | (inventory_stash_block()->bytes[1] << 8), 17 | (3 << 10));
  bank_holder_restore();
  EXPECT_EQ(game->handoffs.find(kHandoffSoundBanks), nullptr);
  field_restore_after_battle();  // the battle handed nothing back
  EXPECT_NE(resident_entry(3300, nullptr, nullptr), nullptr);
}

// The battle hands back the map entries it read (block 12 the list, block 10 their bytes in list order). The field
// frees its resident entries and takes them back as ready level-2 entries, list positions 0-5 in the order of the
// field image's table; on the world map it reads the map cell (position 2) from the disc when the battle did not
// keep it, and marks it kept in the list. Block 10 goes, block 12 stays for the map load's music.
TEST_F(BattleHandoverTest, TheEntriesTheBattleKeptComeBackAsResidentEntries) {
  install_disc([](FieldProgramImage& image) {
    for (int k = 0; k < 6; ++k) image.restore_position(k, k);
    image.restore_position(3, 5).restore_position(5, 3);
  });
  make_blocks();
  bind_blocks();
  GameContext* game = game_context();
  const auto put_bytes = [&](const std::vector<std::uint8_t>& bytes, std::int32_t id) {
    auto* block = new std::uint8_t[bytes.size() + 1];
    std::copy(bytes.begin(), bytes.end(), block);
    ASSERT_TRUE(game->handoffs.put(block, id, [](void* p) { delete[] static_cast<std::uint8_t*>(p); }));
  };
  std::map<std::int32_t, std::vector<std::uint8_t>> contents;
  for (const std::int32_t e : {1977, 1978, 1980, 1981, 1982})
    contents[e] = entry_content(static_cast<std::uint32_t>(e));
  // Position 2 (the map cell) was not kept; position 4 names no entry.
  const std::vector<std::int16_t> words{-1977, -1978, 1979, -1980, -1, -1981, -1982};
  struct Case {
    bool world;
    std::vector<std::int32_t> slots;  // resident entries in slot order
    std::int16_t word2;               // list position 2 afterwards
  };
  const Case cases[] = {
      {true, {1977, 1978, 1979, 1981, 1980, 1982}, -1979},
      {false, {1977, 1978, 1981, 1980, 1982}, 1979},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.world ? "world map" : "field map");
    resident_entries_clear();
    ASSERT_TRUE(resident_entry_place(3300, 2, std::vector<std::uint8_t>(8, 1)));
    field_context().field_state.set_u8(fs::kWorldMap, c.world ? 1 : 0);
    const kv::test::BattleHandBack back = kv::test::MakeBattleHandBack(words, contents);
    put_bytes(back.bytes, kHandoffBattleResult);
    put_bytes(back.list, kHandoffBattleResult2);

    field_restore_after_battle();
    EXPECT_EQ(game->handoffs.find(kHandoffBattleResult), nullptr);
    const auto* list = static_cast<const std::uint8_t*>(game->handoffs.find(kHandoffBattleResult2));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(static_cast<std::int16_t>(list[4] | (list[5] << 8)), c.word2);
    EXPECT_EQ(resident_entry(3300, nullptr, nullptr), nullptr);
    std::vector<std::int32_t> slots;
    for (const ResidentEntry& slot : resident_entries()) {
      if (slot.level == 0) continue;
      slots.push_back(slot.entry);
      EXPECT_EQ(slot.level, kResidentTriggerLevel);
      EXPECT_EQ(slot.ready, kLoadDone);
      EXPECT_EQ(slot.data, entry_content(static_cast<std::uint32_t>(slot.entry))) << slot.entry;
    }
    EXPECT_EQ(slots, c.slots);
    void* old_list = game->handoffs.find(kHandoffBattleResult2);
    HandoffStore::FreeBlock free_list = game->handoffs.free_function(kHandoffBattleResult2);
    game->handoffs.release(kHandoffBattleResult2);
    free_list(old_list);
  }
}

TEST_F(BattleHandoverTest, ARefusedBlockIsReportedAndTheBattleStillStarts) {
  install_disc();
  make_blocks();
  exit_run().fill_store = true;
  GameContext* game = game_context();
  run_exit(game);
  exit_run().fill_store = false;
  EXPECT_EQ(exit_run().program, kProgramBattle);
  EXPECT_EQ(game->handoffs.find(kHandoffBattle), nullptr);
  EXPECT_NE(captured_log().find("[port] field: the handoff store is full; the encounter (block 5) is not handed"),
            std::string::npos)
      << captured_log();
  EXPECT_NE(captured_log().find("the inventory stash (block 17) is not handed"), std::string::npos);
  // The stash stays with the field, still holding its items.
  EXPECT_EQ(inventory_stash_state(), 1);
  for (std::int32_t id = 100; id < 100 + HandoffStore::kSlots; ++id) game->handoffs.release(id);
}

// ---- The whole round trip ----

// korvane on a fixture map whose script gives item 17, sets the inventory aside and asks for an encounter (ext
// 0xB7); with KV_BATTLE_STUB the battle stand-in takes block 5, reports a victory and the field starts again on the
// same map, where the script goes on after the encounter: the item it gives again and the one the stash brings
// back over the battle lie in the inventory together, and the accumulator holds the battle's result.
TEST(BattleRoundTrip, TheStubBattleReturnsToTheFieldWithTheStashAndTheBattleResult) {
  constexpr int kMap = 5;
  kv::test::ScriptBuilder s;
  s.store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(0), 1234)  // the accumulator, before the battle
      .page(0xFF, 0x60, {17})                                           // give item 17
      .page(0xFE, 0x10)                                                 // set the inventory aside
      .sleep(20)
      .ext(0xB7, {42, 2, 0})   // prepare formation 42 on stage 2 and leave for the battle
      .page(0xFF, 0x60, {17})  // the script goes on after the battle: item 17 again
      .page(0xFE, 0x11)        // and the stash given back
      .ret();
  kv::test::FieldDiscOptions options;
  options.maps[kMap] = kv::test::MapEntryBuilder().script(s).bytes();
  options.entries[kProgramBattle] = kv::test::ConsoleImageBuilder(disc::kProgramImageBase, 4096).entry(2);
  for (const std::uint32_t e : {1349u, 1447u, 1977u, 1978u, 1979u, 1980u, 1981u, 1982u, 1983u, 1984u}) {
    options.entries[e] = entry_content(e);
  }
  kv::test::TempDir dir;
  const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;

  std::string dumps;
  std::vector<std::filesystem::path> paths;
  for (int vblank = 20; vblank <= 1600; vblank += 20) {
    paths.push_back(dir.path() / ("dump" + std::to_string(vblank) + ".bin"));
    dumps += (dumps.empty() ? "" : ",") + std::to_string(vblank) + ":" + paths.back().string();
  }
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 1600 --map " + std::to_string(kMap),
                                            "KV_BATTLE_STUB=1 KV_TRACE=1 KV_STATE_DUMP=" + kv::test::ShellQuote(dumps));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("battle stub: victory, back to the field"), std::string::npos) << r.output;

  struct Dump {
    std::int32_t accumulator = 0;
    std::int32_t battles = 0;
    int item17 = 0;
  };
  std::vector<Dump> seen;
  for (const auto& path : paths) {
    const kv::test::StateDump dump = kv::test::ReadStateDump(path);
    if (dump.field.empty()) continue;
    Dump d;
    d.accumulator = static_cast<std::int32_t>(runtime::load_u32le(dump.field, 384).value_or(0));
    d.battles = static_cast<std::int32_t>(runtime::load_u32le(dump.header, header::kBattleCount).value_or(0));
    for (std::size_t i = 0; i < 1024; ++i) {
      const std::uint16_t e = runtime::load_u16le(dump.inventory, 2 * i).value_or(0);
      if ((e & 0x3FF) == 17) d.item17 += (e >> 10) & 0x1F;
    }
    seen.push_back(d);
  }
  ASSERT_FALSE(seen.empty()) << r.output;
  // Before the battle: the item set aside, the accumulator as the script set it, no battle counted.
  EXPECT_EQ(seen.front().item17, 0);
  EXPECT_EQ(seen.front().accumulator, 1234);
  EXPECT_EQ(seen.front().battles, 0);
  // After it: one battle counted, the victory (0) as the accumulator, the stashed item back beside the new one.
  bool counted = false, both_items = false;
  for (const Dump& d : seen) {
    counted = counted || d.battles == 1;
    both_items = both_items || (d.battles == 1 && d.item17 == 2 && d.accumulator == 0);
  }
  EXPECT_TRUE(counted) << r.output;
  std::string table;
  for (const Dump& d : seen) {
    table += std::to_string(d.battles) + "/" + std::to_string(d.item17) + "/" + std::to_string(d.accumulator) + " ";
  }
  EXPECT_TRUE(both_items) << table;
}

// korvane on a fixture map whose script sets the inventory aside and gives it back (page 0xFE ops 0x10 and 0x11)
// in the two ways that would lose items: a second stash while the first still holds the party's items, and a give-back
// into an inventory that cannot take a stashed stack. A pause before the last give-back lets the state dumps show
// the inventory in between; the last dump shows every item kept.
TEST(StashRun, TheStashNeverLosesTheItemsItHolds) {
  constexpr int kMap = 5;
  constexpr int kItemA = 17;
  constexpr int kItemB = 18;
  struct Case {
    const char* name;
    std::function<void(kv::test::ScriptBuilder&)> script;
    std::array<int, 2> between;  // items A and B during the pause
    std::array<int, 2> after;
  };
  const auto give = [](kv::test::ScriptBuilder& s, int item, int count) {
    for (int i = 0; i < count; ++i) s.page(0xFF, 0x60, {item});
  };
  const Case cases[] = {
      // A is set aside; B comes; the second stash does nothing, so B stays and A comes back.
      {"a second stash while one is held",
       [&](kv::test::ScriptBuilder& s) {
         give(s, kItemA, 1);
         s.page(0xFE, 0x10);
         give(s, kItemB, 1);
         s.page(0xFE, 0x10).sleep(60).page(0xFE, 0x11);
       },
       {0, 1},
       {1, 1}},
      // 3 of A set aside, 18 of A given: 18 + 3 would pass 20, so the 3 stay stashed; once the 18 are taken the
      // next give-back brings them.
      {"a stack that does not fit stays stashed",
       [&](kv::test::ScriptBuilder& s) {
         give(s, kItemA, 3);
         s.page(0xFE, 0x10);
         give(s, kItemA, 18);
         s.page(0xFE, 0x11).sleep(60).page(0xFF, 0x63, {kItemA, 18}).page(0xFE, 0x11);
       },
       {18, 0},
       {3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::ScriptBuilder s;
    s.sleep(10);
    c.script(s);
    s.sleep(10).ret();
    kv::test::FieldDiscOptions options;
    options.maps[kMap] = kv::test::MapEntryBuilder().script(s).bytes();
    kv::test::TempDir dir;
    const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
    std::string dumps;
    std::vector<std::filesystem::path> paths;
    for (int vblank = 10; vblank <= 290; vblank += 10) {
      paths.push_back(dir.path() / ("dump" + std::to_string(vblank) + ".bin"));
      dumps += (dumps.empty() ? "" : ",") + std::to_string(vblank) + ":" + paths.back().string();
    }
    const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 300 --map " + std::to_string(kMap),
                                              "KV_STATE_DUMP=" + kv::test::ShellQuote(dumps));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::array<int, 2>> seen;
    for (const auto& path : paths) {
      const kv::test::StateDump d = kv::test::ReadStateDump(path);
      if (d.inventory.size() != kv::test::kStateDumpInventory) continue;
      seen.push_back({kv::test::ItemCount(d.inventory, kItemA), kv::test::ItemCount(d.inventory, kItemB)});
    }
    ASSERT_FALSE(seen.empty()) << r.output;
    EXPECT_NE(std::find(seen.begin(), seen.end(), c.between), seen.end()) << r.output;
    EXPECT_EQ(seen.back(), c.after) << r.output;
    // Entries that stay stashed are a full inventory, a normal state: an information line, not a "[port]" one.
    if (c.after[0] == 3) {
      const std::size_t kept = r.output.find("stashed entries do not fit in the inventory");
      ASSERT_NE(kept, std::string::npos) << r.output;
      const std::size_t line = r.output.rfind('\n', kept);
      EXPECT_NE(r.output.compare(line == std::string::npos ? 0 : line + 1, 6, "[port]"), 0) << r.output;
    }
  }
}

// A scripted battle (ext 0xB7) whose data lies on a damaged disc. Entry 1447 (formation 42's) cut short: its
// read fails, which counts as done as at the field's own hand-over, so the battle starts and the stub's victory
// brings the field back. Entry 1447 claiming 10,000 sectors (20,480,000 bytes, more than a resident entry may
// hold): its request is refused, the entry never arrives, and the battle is dropped with one report while the
// script goes on to its next word. Either way the field never freezes: the script's next store lands.
TEST(BattleRoundTrip, AScriptedBattleWhoseEntryCannotBeReadStillEndsItsWait) {
  constexpr int kMap = 5;
  constexpr std::uint32_t kFormationEntry = 1447;
  struct Case {
    const char* name;
    std::uint32_t sectors;
    bool battle;
  };
  for (const Case& c : {Case{"a failed read", 1, true}, Case{"a refused request", 10000, false}}) {
    SCOPED_TRACE(c.name);
    kv::test::ScriptBuilder s;
    s.sleep(20)
        .ext(0xB7, {42, 2, 0})  // prepare formation 42 on stage 2 and leave for the battle
        .store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(0x200), 77)
        .sleep(2000)
        .ret();
    kv::test::FieldDiscOptions options;
    options.maps[kMap] = kv::test::MapEntryBuilder().script(s).bytes();
    options.entries[kProgramBattle] = kv::test::ConsoleImageBuilder(disc::kProgramImageBase, 4096).entry(2);
    for (const std::uint32_t e : {1349u, 1977u, 1978u, 1979u, 1980u, 1981u, 1982u, 1983u, 1984u}) {
      options.entries[e] = entry_content(e);
    }
    options.cut_short[kFormationEntry] = c.sectors;
    kv::test::TempDir dir;
    const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
    const auto dump = dir.path() / "dump.bin";
    const auto r = kv::test::RunKorvaneOnDisc(
        dir.path(), cue, "--frames 1600 --map " + std::to_string(kMap),
        "KV_BATTLE_STUB=1 KV_TRACE=1 KV_STATE_DUMP=" + kv::test::ShellQuote("1580:" + dump.string()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string dropped = "the battle is dropped and the script goes on";
    EXPECT_EQ(r.output.find("battle stub: victory, back to the field") != std::string::npos, c.battle) << r.output;
    int reports = 0;
    for (std::size_t at = r.output.find(dropped); at != std::string::npos; at = r.output.find(dropped, at + 1)) {
      ++reports;
    }
    EXPECT_EQ(reports, c.battle ? 0 : 1) << r.output;
    const kv::test::StateDump d = kv::test::ReadStateDump(dump);
    ASSERT_FALSE(d.field.empty()) << r.output;
    EXPECT_EQ(runtime::load_u32le(d.field, 384 + 0x200).value_or(0), 77u) << r.output;
  }
}

}  // namespace
}  // namespace kv::game::field
