// The program loop's building blocks: the program switch, the dispatcher that enters the program for a number,
// the two resets of the game context, the controller's vblank callback and the battle stub.
#pragma once

#include <cstdint>

#include "runtime/host/game_context.h"

namespace kv::disc {
class Archive;
}

namespace kv::game {

/// Console program numbers.
inline constexpr int kProgramTitle = 1;
inline constexpr int kProgramField = 3100;
inline constexpr int kProgramBattle = 2129;
inline constexpr int kProgramCredits = 3107;

/// Ends the running program; the loop runs the program it names. Thrown by value, caught by reference.
class ProgramSwitch {
 public:
  int next_program = 0;
};

/// The program kinds told to the Archipelago logic.
inline constexpr int kProgramKindTitle = 0;
inline constexpr int kProgramKindField = 1;
inline constexpr int kProgramKindBattle = 2;
inline constexpr int kProgramKindCredits = 3;

/// Where run_program goes for each program and what it tells the Archipelago logic. The programs that are not
/// ported yet start as stand-ins that report it and idle on the vblank; each program installs its own entry.
struct ProgramEntries {
  void (*title)(GameContext* context) = nullptr;
  void (*credits)(GameContext* context) = nullptr;
  void (*battle)(GameContext* context) = nullptr;
  void (*field)(GameContext* context) = nullptr;
  /// ap_program_switched; null until the Archipelago logic is there.
  void (*program_switched)(int kind) = nullptr;
  /// ap_battle_ended; null until the Archipelago logic is there.
  void (*battle_ended)(int encounter, int outcome) = nullptr;
  /// Writes the game header's last-battle-outcome word; null until the field's header block is there.
  void (*set_last_battle_outcome)(void* game_header, std::uint16_t outcome) = nullptr;
};

/// The entries (programs install theirs; tests install fakes).
ProgramEntries& program_entries();
/// Back to the stand-ins and no Archipelago hooks (tests).
void program_entries_reset();

/// Throws ProgramSwitch with the next program number.
[[noreturn]] void throw_program_switch(GameContext* context, int next_program);

/// Enters the program for a number (1 title, 3107 credits then title, 2129 battle or the stub, 3100 field);
/// any other number reports "[port] program #N is not ported yet" and idles on the vblank until the run ends.
void run_program(int program);

/// Resets the context for a fresh run with the Disc 1 archive (the generator reseeded unless `keep_random`);
/// returns the first program number, 1.
int new_game_context(bool keep_random, disc::Archive* archive);

/// After a game over: resets the context keeping the archive and the generator, frees the handoff blocks still
/// stored, and switches to the title.
[[noreturn]] void back_to_title(GameContext* context);

/// The vblank callback installed by both resets: this vblank's buttons and sticks to the controller layer.
void vsync_pad_callback();

/// The stand-in battle of KV_BATTLE_STUB: drops the battle handoff, waits 60 vblanks, records a victory and
/// returns to the field.
[[noreturn]] void battle_stub(GameContext* context);

}  // namespace kv::game
