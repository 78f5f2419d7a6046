// Tests of the title program's image reads, its load queue and sprite quads, the loader's disc check, and the
// --map short cut installed as the title entry.
#include "game/title/title_program.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "game/title/new_game.h"
#include "game/title/title_hooks.h"
#include "psyq/gpu_library.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "tests/game/title/title_test_support.h"

namespace kv::game::title {
namespace {

using TitleProgramTest = TitleTest;

TEST_F(TitleProgramTest, TablesAreReadWholeOrNotAtAll) {
  const std::uint32_t base = disc::kProgramImageBase;
  // Without a disc in the loader nothing resolves.
  EXPECT_EQ(title_program_ptr(base), nullptr);
  EXPECT_TRUE(title_table(base, 1).empty());

  kv::test::ConsoleImageBuilder image(base, 64);
  image.put_u32(base + 60, 0xA1B2C3D4u);
  use_title_image(image);
  const std::uint8_t* last_word = title_program_ptr(base + 60);
  ASSERT_NE(last_word, nullptr);
  EXPECT_EQ(*last_word, 0xD4);
  EXPECT_EQ(title_program_ptr(base + 64), nullptr);
  EXPECT_EQ(title_program_ptr(base - 1), nullptr);

  const std::span<const std::uint8_t> whole = title_table(base + 60, 4);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[3], 0xA1);
  EXPECT_TRUE(title_table(base + 61, 4).empty());  // three bytes remain: never a read past the image
  EXPECT_TRUE(title_table(base + 64, 0).empty());
}

// ---- Load queue ----

// A disc whose entries 20-39 each hold two sectors filled with their own number (entry 25 only one sector).
kv::test::DiscRecipe queue_disc() {
  kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
  for (std::uint32_t id = 20; id < 40; ++id) {
    fixture.entries[id] = std::vector<std::uint8_t>(id == 25 ? 2048 : 4096, static_cast<std::uint8_t>(id));
  }
  return fixture;
}

std::vector<std::uint16_t> queued_ids() {
  const TitleLoadQueue& q = title_context().queue;
  return std::vector<std::uint16_t>(q.ids.begin(), q.ids.end());
}

using TitleQueueTest = TitleTest;

TEST_F(TitleQueueTest, PushesFillTheFirstFreePositionOrMakeRoomAtAGivenOne) {
  std::array<std::uint8_t, 8> buffer{};
  title_queue_clear();
  for (std::uint16_t id = 1; id <= 16; ++id) title_queue_push(id, buffer, -1);
  title_queue_push(17, buffer, -1);  // a 17th request finds no free position
  std::vector<std::uint16_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(queued_ids(), expected);

  // At a taken position 3: 3-14 move one place back and the old 15 (id 16) is lost.
  title_queue_push(40, buffer, 3);
  expected = {1, 2, 3, 40, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(queued_ids(), expected);

  // A taken position 15 is overwritten; a position past the queue is ignored.
  title_queue_push(41, buffer, 15);
  title_queue_push(42, buffer, 16);
  expected.back() = 41;
  EXPECT_EQ(queued_ids(), expected);

  // A free explicit position leaves a gap until the queue is compacted.
  title_queue_clear();
  title_queue_push(7, buffer, 2);
  EXPECT_EQ(queued_ids()[2], 7);
  EXPECT_TRUE(title_queue_idle(0));  // position 0 is free: nothing will be read
  title_queue_compact();
  EXPECT_EQ(queued_ids()[0], 7);
  EXPECT_FALSE(title_queue_idle(0));
}

TEST_F(TitleQueueTest, StepsReadWholeEntriesAndIdleFollowsTheCurrentId) {
  use_disc(queue_disc());
  GameContext& context = *game_context();
  title_context().loader = &context.loader;
  std::vector<std::uint8_t> a(4096, 0), b(4096, 0), small(100, 0xEE);
  title_queue_clear();
  title_queue_push(21, a, -1);
  title_queue_push(25, b, -1);
  title_queue_push(22, small, -1);  // larger than its buffer: only what fits is read
  EXPECT_FALSE(title_queue_idle(21));
  EXPECT_TRUE(title_queue_idle(23));

  title_queue_step();
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](std::uint8_t v) { return v == 21; }));
  EXPECT_EQ(title_context().queue.current_id, 21);
  EXPECT_FALSE(title_queue_idle(21));  // the id read by the last step stays busy until the next step
  EXPECT_FALSE(title_queue_idle(0));

  title_queue_step();
  EXPECT_TRUE(title_queue_idle(21));
  EXPECT_TRUE(std::all_of(b.begin(), b.begin() + 2048, [](std::uint8_t v) { return v == 25; }));
  EXPECT_TRUE(std::all_of(b.begin() + 2048, b.end(), [](std::uint8_t v) { return v == 0; }));

  runtime::log_set_sink(capture_log);
  title_queue_step();
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::uint8_t v) { return v == 22; }));
  EXPECT_EQ(count_of(captured_log(), "does not fit its 100-byte buffer"), 1) << captured_log();

  title_queue_step();  // nothing queued: the current id is cleared
  EXPECT_TRUE(title_queue_idle(0));
  EXPECT_TRUE(title_queue_idle(22));
}

TEST_F(TitleQueueTest, AFailedReadCountsAsDoneAndDrainEmptiesAFullQueue) {
  use_disc(queue_disc());
  title_context().loader = &game_context()->loader;
  std::vector<std::uint8_t> buffer(4096, 0x5A);
  runtime::log_set_sink(capture_log);
  title_queue_clear();
  title_queue_push(300, buffer, -1);  // an empty entry: the loader reports it, the buffer is untouched
  for (std::uint16_t id = 20; id < 35; ++id) title_queue_push(id, buffer, -1);
  title_queue_drain();
  EXPECT_TRUE(title_queue_idle(0));
  EXPECT_EQ(buffer[0], 34);  // the last read wins
  EXPECT_NE(captured_log().find("[loader] read of entry 300"), std::string::npos) << captured_log();
}

TEST_F(TitleQueueTest, RemoveDropsTheCurrentOrTheFirstMatchingRequest) {
  use_disc(queue_disc());
  title_context().loader = &game_context()->loader;
  std::vector<std::uint8_t> a(4096), b(4096);
  title_queue_clear();
  title_queue_push(21, a, -1);
  title_queue_push(22, a, -1);
  title_queue_push(22, b, -1);
  title_queue_push(23, b, -1);
  title_queue_push(22, a, -1);
  title_queue_step();  // 21 is current

  // The current id with another buffer is not the current request: nothing queued matches either.
  title_queue_remove(21, b.data());
  EXPECT_EQ(title_context().queue.current_id, 21);
  title_queue_remove(21, nullptr);
  EXPECT_EQ(title_context().queue.current_id, 0);

  // An id queued twice: only the first request (of that buffer, when one is given) goes, the rest close up.
  title_queue_remove(22, b.data());
  std::vector<std::uint16_t> expected = {22, 23, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(queued_ids(), expected);
  EXPECT_EQ(title_context().queue.buffers[1].data(), b.data());
  title_queue_remove(22, nullptr);
  expected = {23, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(queued_ids(), expected);
  title_queue_remove(99, nullptr);  // not queued: nothing changes
  EXPECT_EQ(queued_ids(), expected);
}

TEST_F(TitleQueueTest, LoadEntryIntoGivesTheWholeEntryOrNothing) {
  use_disc(queue_disc());
  DiscLoader& loader = game_context()->loader;
  const std::vector<std::uint8_t> entry = load_entry_into(loader, 25);
  ASSERT_EQ(entry.size(), 2048u);
  EXPECT_TRUE(std::all_of(entry.begin(), entry.end(), [](std::uint8_t v) { return v == 25; }));
  EXPECT_TRUE(load_entry_into(loader, 300).empty());   // unused entry
  EXPECT_TRUE(load_entry_into(loader, 9999).empty());  // outside the table
  loader.archive = nullptr;
  EXPECT_TRUE(load_entry_into(loader, 25).empty());
}

// ---- Disc check ----

TEST_F(TitleTest, HoldsDiscAnswersTwoForNoOrAForeignArchive) {
  struct Case {
    const char* name;
    bool with_disc;
    std::uint32_t key_word;
    int disc;  // the disc whose marker the fixture carries
    int for_1;
    int for_2;
  };
  const Case cases[] = {
      {"no archive", false, disc::kArchiveKeyWord, 1, 2, 2},
      {"Disc 1", true, disc::kArchiveKeyWord, 1, 1, 0},
      {"Disc 2", true, disc::kArchiveKeyWord, 2, 0, 1},
      {"foreign key word", true, disc::kArchiveKeyWord ^ 1u, 1, 2, 2},
  };
  for (const Case& c : cases) {
    reset();
    if (c.with_disc) {
      kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, c.disc);
      fixture.key_word = c.key_word;
      use_disc(fixture);
    }
    const DiscLoader& loader = game_context()->loader;
    EXPECT_EQ(loader.holds_disc(1), c.for_1) << c.name;
    EXPECT_EQ(loader.holds_disc(2), c.for_2) << c.name;
  }
}

// ---- Sprite quads ----

TEST(TitleSpriteQuad, CornersTextureAndCommandFollowTheRectangle) {
  struct Case {
    int semi;
    std::uint32_t command;
  };
  for (const Case c : {Case{0, 0x2C808080u}, Case{1, 0x2E808080u}, Case{7, 0x2E808080u}}) {
    psyq::GpuPacketOf<kSpriteQuadWords> packet;
    make_sprite_quad(&packet.head, 280, 129, 16, 10, 32, 224, 0x780A, 0x0112, 0x80, c.semi);
    EXPECT_EQ(packet.head.count, 9u);
    const std::array<std::uint32_t, 9> expected = {
        c.command,
        (129u << 16) | 280u,
        (0x780Au << 16) | (224u << 8) | 32u,
        (129u << 16) | 296u,
        (0x0112u << 16) | (224u << 8) | 48u,
        (139u << 16) | 280u,
        (234u << 8) | 32u,
        (139u << 16) | 296u,
        (234u << 8) | 48u,
    };
    EXPECT_EQ(packet.words, expected) << c.semi;
  }
  // Texture coordinates are 8 bits each: a quad reaching past 255 wraps them, as the console's bytes did.
  psyq::GpuPacketOf<kSpriteQuadWords> wide;
  make_sprite_quad(&wide.head, 0, 0, 64, 64, 224, 224, 0, 0, 0x10, 0);
  EXPECT_EQ(wide.words[0], 0x2C101010u);
  EXPECT_EQ(wide.words[8] & 0xFFFFu, (32u << 8) | 32u);
}

// ---- KV_LOAD_SAVE ----

// The save the menus were asked for, and their answer.
struct LoadSlotCall {
  int card = -1;
  int position = -1;
  bool memcard = false;
};
LoadSlotCall g_load_slot;
int fake_menu_load_slot(MemcardManager* memcard, int card, int position) {
  g_load_slot = {card, position, memcard != nullptr};
  return 1;
}

TEST_F(TitleTest, LoadSaveNamesThePositionAndTheCardByItsLowestBit) {
  struct Case {
    const char* value;
    int card;
    int position;
  };
  const Case cases[] = {{"5", 0, 5}, {"1:5", 1, 5}, {"2:5", 0, 5}, {"3:12", 1, 12}};
  for (const Case& c : cases) {
    reset();
    g_load_slot = {};
    title_hooks().menu_load_slot = fake_menu_load_slot;
    ASSERT_EQ(setenv("KV_LOAD_SAVE", c.value, 1), 0);
    int next = 0;
    try {
      run_title(game_context());
    } catch (const ProgramSwitch& s) {
      next = s.next_program;
    }
    unsetenv("KV_LOAD_SAVE");
    EXPECT_EQ(next, kProgramField) << c.value;
    EXPECT_EQ(g_load_slot.card, c.card) << c.value;
    EXPECT_EQ(g_load_slot.position, c.position) << c.value;
    EXPECT_TRUE(g_load_slot.memcard) << c.value;
    // Leaving for the field frees the run's card manager; the fresh party blocks were made first.
    EXPECT_EQ(title_context().memcard, nullptr) << c.value;
    EXPECT_NE(game_context()->handoffs.find(kHandoffGameHeader), nullptr) << c.value;
  }
}

// The --map short cut after the fresh party blocks the title makes first; the program it switches to, or 0 when
// it returned.
int take_short_cut() {
  new_game_start(*game_context());
  try {
    take_start_map_short_cut(*game_context());
  } catch (const ProgramSwitch& next) {
    return next.next_program;
  }
  return 0;
}

using TitleStartMapTest = TitleTest;

TEST_F(TitleStartMapTest, StartMapGoesToTheFieldOnceAProcess) {
  runtime::runtime_instance().start_map = 0;
  EXPECT_EQ(take_short_cut(), kProgramField);
  HandoffStore& store = game_context()->handoffs;
  auto* header = store.find_as<GameHeaderBlock>(kHandoffGameHeader);
  auto* stats = store.find_as<MemberStatsBlock>(kHandoffMemberStats);
  auto* status = store.find_as<MemberStatusBlock>(kHandoffMemberStatus);
  ASSERT_NE(header, nullptr);
  ASSERT_NE(stats, nullptr);
  ASSERT_NE(status, nullptr);
  ASSERT_NE(store.find(kHandoffInventory), nullptr);
  EXPECT_EQ(title_context().header, header);
  EXPECT_EQ(header->bytes[kHeaderHero], 0);
  EXPECT_EQ(status->bytes[0], 1);  // hero 1 in slot 0
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stats->data() + kStatsName)), "Taven");

  // Taken once per process: later title runs go on to the title.
  EXPECT_EQ(take_short_cut(), 0);
  EXPECT_EQ(take_short_cut(), 0);
}

TEST_F(TitleStartMapTest, ANameFromTheTitleImageIsKept) {
  kv::test::ConsoleImageBuilder image = title_image(kHero1NameAddress + kHero1NameSize);
  image.put_text(kHero1NameAddress, "Arden");
  use_title_image(image);
  runtime::runtime_instance().start_map = 12;
  EXPECT_EQ(take_short_cut(), kProgramField);
  auto* stats = game_context()->handoffs.find_as<MemberStatsBlock>(kHandoffMemberStats);
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stats->data() + kStatsName)), "Arden");
}

TEST_F(TitleStartMapTest, WithoutAStartMapTheTitleGoesOn) {
  ASSERT_LT(runtime::runtime_instance().start_map, 0);
  EXPECT_EQ(take_short_cut(), 0);
}

// The short cut takes the blocks the title made as they are: a second new game would replace them (and draw the
// shuffle and the talents again).
TEST_F(TitleStartMapTest, TheBlocksMadeBeforeTheShortCutGoToTheField) {
  runtime::runtime_instance().start_map = 5;
  new_game_start(*game_context());
  HandoffStore& store = game_context()->handoffs;
  void* header = store.find(kHandoffGameHeader);
  void* status = store.find(kHandoffMemberStatus);
  void* stats = store.find(kHandoffMemberStats);
  void* inventory = store.find(kHandoffInventory);
  ASSERT_NE(header, nullptr);
  auto* h = static_cast<GameHeaderBlock*>(header);
  h->bytes[kHeaderHero] = 1;
  h->bytes[100] = 0x5A;  // a byte a fresh header leaves 0
  int next = 0;
  try {
    take_start_map_short_cut(*game_context());
  } catch (const ProgramSwitch& to) {
    next = to.next_program;
  }
  EXPECT_EQ(next, kProgramField);
  EXPECT_EQ(store.find(kHandoffGameHeader), header);
  EXPECT_EQ(store.find(kHandoffMemberStatus), status);
  EXPECT_EQ(store.find(kHandoffMemberStats), stats);
  EXPECT_EQ(store.find(kHandoffInventory), inventory);
  EXPECT_EQ(h->bytes[100], 0x5A);
  EXPECT_EQ(h->bytes[kHeaderHero], 0);  // hero 1
}

}  // namespace
}  // namespace kv::game::title
