// The field program (program 3100): the Field object, its frame loop and its per-frame state machine, the
// random encounters, the game-over sequence and the developer dumps of the field state.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/base/fixed_units.h"
#include "runtime/host/game_context.h"

namespace kv::game::field {

/// Field frame states handled by field_update.
enum FieldState : std::int32_t {
  kStateWalk = 0,
  kStateLoadMap = 1,
  kStateForcedTransition = 2,
  kStateCampMenu = 3,
  kStateBattleTransition = 4,
  kStateBattleHandOver = 5,
  kStateGameOverStart = 6,
  kStateGameOver = 7,
  kStateBackToTitle = 8,
  kStatePartyWindow = 15,
  kStatePartyWindowClose = 16,
  kStateForcedEncounter = 33,
};

/// The running field program (one instance, zeroed at creation).
struct Field {
  GameContext* game_ctx = nullptr;
  std::int32_t state = 0;
  std::int32_t countdown = 0;
  std::int32_t target_map = 0;
  std::int32_t last_encounter_rate = 0;
  std::int32_t envs_pending = 0;
  runtime::Fx12 encounter_extra_walk{};  // the extra walk after the encounter data are armed
  std::int32_t forced_return_slot = 0;
  // Work words of the world sequences (world_states.cpp); `countdown` is their state timer.
  std::int32_t lift_height = 0;                // whole units
  std::int32_t base_height = 0;                // 1.12
  std::array<std::int32_t, 3> landing_spot{};  // x, height, z (1.12)

  /// Program entry; never returns (leaves by ProgramSwitch or QuitRequested). Owns the Field for its life,
  /// so an exception that leaves the program frees it.
  static void enter(GameContext* game);
  /// Binds the context and block 9 (made when absent), takes back what a battle returned, makes the field
  /// subsystems and runs the loop.
  static void init(Field& field);
  /// The frame loop; leaves only by an exception.
  static void run(Field& field);
  /// One frame of the random encounters: chooses the encounter point, arms the prepared encounter and starts
  /// the battle when the leader has walked far enough.
  static void encounter_step(Field& field);
  /// Raises a rate of 1 to 9 to 10 and starts or stops the party voice banks as the rate comes and goes.
  static void voice_bank_follow(Field& field);
  /// One frame of the game-over countdown (state 7); state 8 when it has run out.
  static void game_over_step(Field& field);
  /// Loads a map (keep: the leader stays where the leader record says; mode: music source).
  static void load_map(Field& field, int map, bool keep, int mode);
  /// Starts the battle transition of an encounter of `kind` (the battle program image is queued).
  static void start_battle(Field& field, int kind);
  /// Hands the encounter over to the battle program: frees the field subsystems and the Field, then switches
  /// to program 2129.
  [[noreturn]] static void exit_to_battle(Field& field, int kind);
};

/// Makes a Field for `game`, makes it the running instance and runs `body` on it. The Field is owned here: it
/// is freed when `body` returns or an exception leaves it (the program's exits throw), never while frames that
/// use it are still on the stack. When the run ends inside (QuitRequested) the field subsystems are deleted too.
/// Field::enter is this with Field::init.
void field_run_owned(GameContext* game, void (*body)(Field& field));

/// Installs Field::enter as the field program's entry and the game header's battle-outcome writer.
void install_field_program();

/// The running Field, or null.
Field* field_instance();
/// The field's game context, else the running one.
GameContext* field_game_context(const Field& field);
/// Whether field_free has been called on the Field that field_run_owned owns (it is freed on the way out).
bool field_marked_freed();
/// Deletes a Field (null allowed) and clears the instance pointer when it is the running one. The Field made by
/// Field::enter is only marked for deletion: enter frees it when the exception that leaves the program passes.
void field_free(Field* field);
/// One frame of the state machine.
void field_update(Field& field);
/// Starts the game-over sequence.
void field_begin_game_over(Field& field);
/// The poison step over the eight member status records.
void party_poison_step();
/// KV_TRACE_LEADER: the leader's line every N vblanks.
void field_trace_leader(Field& field);
/// KV_STATE_DUMP: writes blocks 9, 2, 3, 4 and 6 at the listed vblanks.
void field_state_dump();
/// KV_STATE_POKE: the listed writes into the leader record, flag bits or script globals (bounded by region).
void field_state_poke();
/// Switches to disc `disc_index` when the start map lies there.
void field_change_disc(Field& field, int disc_index, bool keep_screen);
/// The game-over tint colour and switch that the screen fade hands to its tint hook.
struct BgTint {
  std::int16_t r = 0, g = 0, b = 0;
  bool on = false;
};
BgTint& field_bg_tint();

// ---- Per-frame pieces (callable alone) ----

/// Frames to advance for `elapsed` vblanks since the previous frame: 1 for 0, else at most 3.
std::int32_t frames_for_elapsed(std::uint64_t elapsed);
/// The encounter rate `rate` adjusted by the modifier `m` (percent): lower for m > 0 (at least 3), higher for
/// m < 0.
std::int32_t adjusted_encounter_rate(std::int32_t rate, std::int32_t m);
/// The modifier of the encounter rate: the leader record's two modifiers, the field state's, and the party
/// equipment flags' bits 0 to 2.
std::int32_t encounter_rate_modifier();
/// The encounter distance (a walk in 1.12 steps) for the adjusted rate `r` on the world map or a field map of
/// `step_unit`.
runtime::Fx12 choose_encounter_distance(std::int32_t r, bool world_map, std::int32_t step_unit);
/// The game-over picture's brightness at countdown t.
std::int32_t game_over_picture_brightness(std::int32_t t);
/// The step unit of the loaded map (16-bit word at 0x68 of the map header; 0 without a map).
std::int32_t field_map_step_unit();

/// Resets the field program's process state: no running Field, the KV_ variables read again (tests).
void field_program_reset_for_tests();

}  // namespace kv::game::field
