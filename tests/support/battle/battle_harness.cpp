// The headless battle of the tests.
#include "tests/support/battle/battle_harness.h"

#include <utility>

#include "game/ap/item_check.h"
#include "game/battle/core/battle_data.h"
#include "game/battle/core/battle_debug.h"
#include "game/battle/core/battle_flow.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/effects/burst_fade.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/enemies/enemy_setup.h"
#include "game/battle/hud/battle_hud.h"
#include "game/battle/hud/popups.h"
#include "game/battle/hud/result_screen.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/units/party_loader.h"
#include "game/battle/units/unit_base.h"
#include "game/field/core/battle_handover.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::test {
namespace {

// Where the inventory block keeps its 1,024 check bytes (after the entries and the counts).
constexpr std::size_t kInventoryCheckOffset = 2084;

// Every game-wide part a battle touches, back to its start state.
void reset_battle_parts() {
  ClearBattleProgramImage();
  // The units and pools first: they unregister themselves from the globals' tables as they go. The effect tasks
  // go before the units and shots whose pointers to them they clear.
  game::battle::effect_tasks_destroy_all();
  game::battle::particle_pool_destroy();
  game::battle::enemy_units_clear();
  game::battle::enemy_setup_reset();
  game::battle::party_buffers_reset();
  game::battle::destroy_battle_hud();
  game::battle::destroy_result_screen();
  game::battle::burst_fade_destroy();
  game::battle::sprite_pool_destroy();
  game::battle::sprite_set_pool_reset();
  game::battle::tex_cache_pool_reset();
  game::battle::sprite_draw_reset();
  game::battle::popups_reset();
  game::battle::battle_se_reset();
  game::battle::enemy_pointer_reset();
  // Cleared only after the units and pools are gone, because destroying them still edits the
  // tables held here.
  game::battle::battle_globals_clear();
  game::battle::battle_debug_end() = {};
  game::battle::view_globals_reset();
  game::battle::stage_globals_reset();
  game::battle::battle_data_reset();
  game::battle::battle_debug_reset();
  game::battle::spell_file_table_clear();
  game::game_context_reset();
  game::program_entries_reset();
  psyq::gpu_init(psyq::gpu_state());
  psyq::gpu_state_reset();
  psyq::frame_buffers_reset();
  psyq::frame_buffers() = psyq::FrameBuffers{};  // the environments too, which a reset keeps
  runtime::runtime_reset();
  // Puts the random generator back at its start state, so a test's draws do not depend on how many
  // an earlier test made.
  runtime::rng_reset();
}

}  // namespace

// Resets on entry as well as on exit, so a battle part that was touched outside a harness does not
// leak into this test.
BattleHarness::BattleHarness() { reset_battle_parts(); }

// The reset runs first because the handoffs and the loader hold plain pointers into the blocks and
// the image disc; both are released only after the game-wide state has been reset.
BattleHarness::~BattleHarness() {
  reset_battle_parts();
  blocks_.clear();
  image_disc_.reset();
}

void BattleHarness::put_party_blocks() {
  const std::pair<std::int32_t, std::size_t> blocks[] = {{game::kHandoffGameHeader, kHarnessHeaderBytes},
                                                         {game::kHandoffMemberStatus, kHarnessStatusBytes},
                                                         {game::kHandoffMemberStats, kHarnessStatsBytes},
                                                         {game::kHandoffInventory, kHarnessInventoryBytes}};
  for (const auto& [id, size] : blocks) {
    // The harness keeps ownership and the handoff table gets only the address. Each buffer is its
    // own heap allocation, so a growing blocks_ does not move bytes already handed over.
    blocks_.push_back(std::make_unique<std::vector<std::uint8_t>>(size, 0));
    game::game_context()->handoffs.put(blocks_.back()->data(), id);
  }
}

// Recomputes the check byte of every inventory entry with salt 0. Call it after the entries are
// written; an entry changed later needs another call. Without an inventory block it does nothing.
void BattleHarness::seal_inventory() {
  auto* inventory = static_cast<std::uint8_t*>(game::game_context()->handoffs.find(game::kHandoffInventory));
  if (inventory == nullptr) return;
  for (std::uint32_t i = 0; i < game::ap::kInventoryEntryCount; ++i) {
    // Entries are little-endian 16-bit values: entry 5 is read from bytes 10 and 11, and its check
    // byte goes to 2084 + 5 = 2089.
    const auto entry = static_cast<std::uint16_t>(inventory[2 * i] | (inventory[2 * i + 1] << 8));
    inventory[kInventoryCheckOffset + i] = game::ap::inventory_check_byte(entry, i, 0);
  }
}

// Builds handoff block 5 from the configuration and the data kinds registered so far, so
// battle_data calls must come before this one.
game::field::BattleHandoff* BattleHarness::put_battle_handoff(const std::array<std::int32_t, 48>& config) {
  auto* handoff = new game::field::BattleHandoff{};
  handoff->encounter = config;
  constexpr std::size_t kSizeWords = 15;  // the size word of data kind k is configuration word 15 + k
  for (const auto& [kind, bytes] : data_kinds_) {
    const auto k = static_cast<std::size_t>(kind);
    // A negative kind turns into a huge index in the cast and is skipped here along with kinds
    // that are too large.
    if (k >= handoff->data.size() || kSizeWords + k >= handoff->encounter.size()) continue;
    handoff->data[k] = bytes;
    std::int32_t& size = handoff->encounter[kSizeWords + k];
    // A size already given in the configuration wins, which lets a test declare a size that
    // differs from the real byte count. For kind 3 the word is 15 + 3 = 18.
    if (size == 0) size = static_cast<std::int32_t>(bytes.size());
  }
  game::game_context()->handoffs.put_owned(handoff, game::kHandoffBattle);
  return handoff;
}

// Registering the same kind again replaces its earlier bytes.
void BattleHarness::battle_data(int kind, std::vector<std::uint8_t> bytes) { data_kinds_[kind] = std::move(bytes); }

void BattleHarness::put_field_state() {
  blocks_.push_back(std::make_unique<std::vector<std::uint8_t>>(4096, 0));
  game::game_context()->handoffs.put(blocks_.back()->data(), game::kHandoffFieldState);
}

void BattleHarness::install_program_image(const BattleProgramImage& image) {
  image_disc_ = InstallBattleProgramImage(image);
}

void BattleHarness::install_program_disc(const BattleProgramImage& image,
                                         const std::map<std::uint32_t, std::vector<std::uint8_t>>& entries) {
  image_disc_ = InstallBattleProgramImage(image, entries);
  // The loader points into image_disc_, so the disc has to stay in place for as long as the battle
  // loads from it.
  game::game_context()->loader.archive = &image_disc_->archive;
}

void BattleHarness::set_up_party_and_math() {
  put_party_blocks();
  install_program_image(BattleProgramImage().math_tables());
  // The party blocks must already be in place here, since header() looks the game header up in the
  // handoff table.
  game::battle::battle_globals().game_header = header();
}

std::uint8_t* BattleHarness::header() {
  return static_cast<std::uint8_t*>(game::game_context()->handoffs.find(game::kHandoffGameHeader));
}

// Writes the eight words little-endian into header bytes 0-15, so 0x1234 in word 1 becomes 0x34 at
// byte 2 and 0x12 at byte 3. The header block must have been put first, as the pointer is used
// unchecked.
void BattleHarness::put_button_words(const std::array<std::uint16_t, 8>& words) {
  std::uint8_t* h = header();
  for (std::size_t i = 0; i < words.size(); ++i) {
    h[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
    h[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
}

// A program change arrives as a thrown ProgramSwitch. The result is that program's number, or
// empty when the start returns normally and the battle can go on; other exceptions pass through.
std::optional<int> BattleHarness::start() {
  try {
    game::battle::battle_start();
  } catch (const game::ProgramSwitch& next) {
    return next.next_program;
  }
  return std::nullopt;
}

void BattleHarness::loop_start() { game::battle::battle_loop_start(); }

// Passes the current frame number and then advances it, so direct calls and run_until_leave share
// one running count.
void BattleHarness::frame() { game::battle::battle_frame(frame_index_++); }

int BattleHarness::exit() {
  try {
    game::battle::battle_exit();
  } catch (const game::ProgramSwitch& next) {
    return next.next_program;
  }
}

// Runs frames until the state passes kStateResult or `limit` frames have run, and returns how many
// ran. The state is tested before each frame, so a battle already past it gives 0. A result equal
// to `limit` does not tell whether the battle left on the last frame; check the state for that.
int BattleHarness::run_until_leave(int limit) {
  int n = 0;
  while (n < limit && g().state <= game::battle::kStateResult) {
    frame();
    ++n;
  }
  return n;
}

game::battle::BattleGlobals& BattleHarness::g() { return game::battle::battle_globals(); }

}  // namespace kv::test
