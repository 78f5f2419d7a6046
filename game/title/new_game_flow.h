// The New Game flow: the row of screens between the title screen's New Game and the prologue (card notice,
// sound, vibration, hero select, naming, character select, combat mode, battle rank), and the context it hands
// to each screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game/title/draw_list.h"
#include "game/title/title_program.h"

namespace kv::game::title {

/// Byte sizes of the flow's buffers.
inline constexpr std::size_t kNewGameLoadBufferSize = 327680;
inline constexpr std::size_t kNewGameSequenceSize = 32768;
inline constexpr std::size_t kNewGameNameSize = 16;

/// Game header bytes the flow writes (besides the hero, byte 69, and vibration, byte 70, of new_game.h).
inline constexpr std::size_t kHeaderSoundMode = 68;
inline constexpr std::size_t kHeaderCombatMode = 73;  // three bytes, 73-75
inline constexpr std::size_t kHeaderBattleRank = 79;

/// What the flow hands to every screen it runs.
struct NewGameFlow {
  TitleContext* title = nullptr;
  /// The flow's own draw list (pictures, backdrops and fades of the screens).
  DrawList list;
  /// Archive entries 2674 and 2675 are queued into it (zero-filled).
  std::vector<std::uint8_t> load_buffer;
  /// The sequence the screens' music plays (new_game_sequence_buffer).
  std::span<std::uint8_t> sequence;
  /// Receives the entered name (given by the caller; 16 bytes).
  std::span<std::uint8_t> name;
  /// Set by a screen that the player left with Circle.
  bool backed_out = false;
  /// Frames left before the display is switched on (2 when a screen starts).
  int display_count = 0;
};

/// The 32,768-byte buffer the New Game screens' music sequences are unpacked into. The sound driver plays a
/// sequence in place until another replaces it, which happens only after the flow has ended, so the buffer lives
/// for the whole process.
[[nodiscard]] std::span<std::uint8_t> new_game_sequence_buffer();

/// What an Archipelago seed decides about a new game (the "no seed" values by default).
struct NewGameSeedRules {
  int story = 0;                // 0 any hero, 1 or 2 the hero the seed fixes
  std::vector<int> candidates;  // members the character select offers; empty: none offered
  int fixed = 0;                // the member the seed fixes (1-12), or 0
  int difficulty = -1;          // -1 no seed, 0-2 the seed's battle rank, 3 any rank
};

/// The rules of the active seed through the Archipelago hooks (clears the recorded starting member when the seed
/// offers candidates).
[[nodiscard]] NewGameSeedRules new_game_seed_rules();

/// Runs the whole row of New Game screens under the active seed's rules; the flow's draw list is handed out
/// through `list_out` for the time of the flow and cleared again before the return. 0 when the player finished
/// the row (header bytes 68-70, 73-75, 79 and the name written), 1 when the player backed out of the first
/// screen (or of the card notice).
int new_game_flow(DrawList** list_out, std::span<std::uint8_t> name);
/// new_game_flow under the given rules.
int new_game_flow(DrawList** list_out, std::span<std::uint8_t> name, const NewGameSeedRules& rules);

// ---- The screens whose loops belong to the flow (each sets flow.backed_out) ----

/// The notice shown while no card is in either slot; ends on Start/Cross, a card inserted (both go on) or
/// Circle (backed out). Waits for the card state first; returns without showing anything when a card is there,
/// when the title has no card manager, or when the card state never settles.
void run_memcard_notice(NewGameFlow& flow);
/// The vibration screen; writes header byte 70 (1 on, 0 off) and sets the port's actuator.
void run_vibration_screen(NewGameFlow& flow);
/// The combat-mode screen; writes header bytes 73-75 and clears byte 79. `rank_follows` keeps the music playing
/// on confirm (the battle-rank screen comes next).
void run_combat_mode_screen(NewGameFlow& flow, bool rank_follows);
/// The battle-rank screen; writes header byte 79 (0-2).
void run_battle_rank_screen(NewGameFlow& flow);

/// The combat-mode bytes 73-75 of a choice 0-2 (other values give choice 0's).
[[nodiscard]] std::array<std::uint8_t, 3> combat_mode_bytes(int choice);
/// The name of a battle rank 0-2 ("Earth", "Galaxy", "Universe"); values above 2 name rank 2.
[[nodiscard]] const char* battle_rank_name(int rank);

}  // namespace kv::game::title
