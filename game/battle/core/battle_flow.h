// The battle program's flow: its entry, the start of a battle from the field's handoff blocks, the frame loop
// with hit stop, slow motion, the victory and defeat tests and the end timer, and the exit that hands the result
// blocks back to the field and switches to it.
#pragma once

#include <cstdint>

namespace kv::game {
struct GameContext;
}

namespace kv::game::battle {

class Unit;

/// The program loop's entry for program 2129: runs battle_main (never returns normally).
[[noreturn]] void battle_program_entry(GameContext* context);

/// Battle start (handoff blocks, inventory check, resets, objects, data kinds, spell data files), then
/// battle_main_loop. Leaves only by ProgramSwitch (3100) or QuitRequested.
[[noreturn]] void battle_main();

/// The battle start of battle_main without the frame loop (the harness runs the frames itself). Throws
/// ProgramSwitch (3100) when the game header or the inventory block is missing.
void battle_start();

/// Runs the frames while the state is 4 or less, then battle_exit.
[[noreturn]] void battle_main_loop();

/// The frame loop's set-up: trace, party loader, battle_prepare_units, battle_init_display, HUD start.
void battle_loop_start();

/// One battle frame; n is the frame index given to the pacing override.
void battle_frame(std::int32_t n);

/// The end-of-fight check run when the end timer runs out.
void battle_end_check();

/// Starts the end of a won fight; the deciding unit may be null.
void battle_begin_victory(Unit* deciding_unit);

/// Ends the fight with that outcome.
void battle_end_fight(std::uint8_t outcome);

/// Ends the fight when no party member is in action (outcome 2, or 1 when all fled and someone fled).
void battle_end_party_out();

/// Reports, cleans up, hands the result blocks 12 and 10 back and throws ProgramSwitch (3100).
[[noreturn]] void battle_exit();

/// Releases the battle's objects at the end.
void battle_cleanup();

}  // namespace kv::game::battle
