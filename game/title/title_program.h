// The title program's shared pieces: reads of its file image by console address, the state its screens share,
// and the --map short cut that starts a new game straight in the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"

namespace kv::game::title {

/// The title program's archive file.
inline constexpr std::int32_t kTitleProgramFile = 1;

/// The name the --map short cut gives the hero when the slot-0 stats record has none.
inline constexpr const char* kStartMapHeroName = "Taven";

/// What the title's screens share for the whole run.
struct TitleContext {
  GameContext* game = nullptr;        // the context the title program received
  GameHeaderBlock* header = nullptr;  // handoff block 2, set by new_game_start
};

/// The one title context.
TitleContext& title_context();

/// The byte at North American console address `address` of the title program's image (archive file 1), or
/// null when the image or the address is missing. Reading several bytes: use title_table.
[[nodiscard]] const std::uint8_t* title_program_ptr(std::uint32_t address);

/// The `size` bytes of the title program's image from `address` on; an empty span when the image is missing or
/// fewer than `size` bytes remain, so a table is used whole or not at all.
[[nodiscard]] std::span<const std::uint8_t> title_table(std::uint32_t address, std::size_t size);

/// The title entry while a start map is set: the first time in the process, a new game (new_game_start) with
/// hero 1, named "Taven" when the slot-0 stats record has no name, goes straight to the field (throws
/// ProgramSwitch 3100). Otherwise, and without a start map, it runs the title entry it replaced.
void run_title_start_map(GameContext& context);

/// Installs run_title_start_map as the title entry when the runtime holds a start map (--map); otherwise leaves
/// the entries alone. Installing twice keeps the first replaced entry.
void install_title_start_map();

/// Forgets that the short cut was taken and the replaced entry, and empties the title context (tests).
void title_reset_for_tests();

}  // namespace kv::game::title
