// Runs the battle program headless in tests: resets the battle, view and stage globals and the game context,
// gives the handoff blocks a battle starts from, runs the battle start and single frames, and catches the
// program switch of the exit.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/disc_builder.h"

namespace kv::game::field {
struct BattleHandoff;
}

namespace kv::test {

/// Sizes of the handoff blocks the battle reads.
inline constexpr std::size_t kHarnessHeaderBytes = 672;
inline constexpr std::size_t kHarnessStatusBytes = 768;
inline constexpr std::size_t kHarnessStatsBytes = 1664;
inline constexpr std::size_t kHarnessInventoryBytes = 3112;

/// A headless battle: constructing it resets the game context, BattleGlobals, the view and stage globals and the
/// debug end; destroying it frees what the battle left.
class BattleHarness {
 public:
  BattleHarness();
  ~BattleHarness();
  BattleHarness(const BattleHarness&) = delete;
  BattleHarness& operator=(const BattleHarness&) = delete;

  /// Zeroed game header (block 2), party status (3), stats (4) and inventory (6), put into the handoff store
  /// (owned by the harness). The inventory's check bytes are left for the caller.
  void put_party_blocks();
  /// Gives every inventory entry of block 6 its check byte (salt 0), so the battle's inventory check passes.
  void seal_inventory();
  /// Puts a battle handoff (block 5) with the configuration words (its data buffers empty, for the caller to
  /// fill); the store frees it.
  game::field::BattleHandoff* put_battle_handoff(const std::array<std::int32_t, 48>& config);
  /// Data kind `kind`'s bytes (as the battle reads them) for every battle handoff put_battle_handoff puts from
  /// here on, with that kind's size word set when it is 0 (the battle reads kinds up to the first size word of 0).
  void battle_data(int kind, std::vector<std::uint8_t> bytes);
  /// Puts a zeroed field-state block (9).
  void put_field_state();

  /// Makes the image the battle program (archive file 2129) of the current disc, for the image's tables.
  void install_program_image(const BattleProgramImage& image);
  /// Installs the image with further archive entries on the same disc and makes that disc the game context's
  /// loader's archive, so the battle reads those entries (spell data, ...) through battle_globals().disc_loader.
  void install_program_disc(const BattleProgramImage& image,
                            const std::map<std::uint32_t, std::vector<std::uint8_t>>& entries);
  /// The set-up of tests that drive single routines: put_party_blocks(), a program image with the math tables,
  /// and the battle globals' game header pointed at block 2.
  void set_up_party_and_math();

  /// The game header bytes (block 2) or null.
  std::uint8_t* header();

  /// Writes the eight button words (the pad bits of the battle's commands) at the start of the game header.
  void put_button_words(const std::array<std::uint16_t, 8>& words);

  /// Runs battle_start; the next program number when it threw ProgramSwitch.
  std::optional<int> start();
  /// Runs the frame loop's set-up (battle_loop_start).
  void loop_start();
  /// Runs one frame.
  void frame();
  /// Runs battle_exit; the next program number of its ProgramSwitch.
  int exit();
  /// Runs frames while the state is 4 or less, at most `limit`; the number run.
  int run_until_leave(int limit);

  /// The battle globals.
  game::battle::BattleGlobals& g();

 private:
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> blocks_;
  std::unique_ptr<BuiltDisc> image_disc_;
  std::map<int, std::vector<std::uint8_t>> data_kinds_;
  std::int32_t frame_index_ = 0;
};

}  // namespace kv::test
