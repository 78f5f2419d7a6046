// The title program's image reads, its shared context and the --map short cut.
#include "game/title/title_program.h"

#include <algorithm>
#include <cstring>

#include "disc/file_image.h"
#include "game/title/new_game.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"

namespace kv::game::title {
namespace {

// Process-wide: the short cut is taken once per process, and the title entry it stands in front of.
struct StartMapState {
  bool taken = false;
  void (*replaced_title)(GameContext* context) = nullptr;
};

StartMapState& start_map_state() {
  static StartMapState state;
  return state;
}

void title_start_map_entry(GameContext* context) { run_title_start_map(*context); }

}  // namespace

TitleContext& title_context() {
  static TitleContext context;
  return context;
}

const std::uint8_t* title_program_ptr(std::uint32_t address) {
  return disc::program_image_ptr(kTitleProgramFile, address);
}

std::span<const std::uint8_t> title_table(std::uint32_t address, std::size_t size) {
  const std::span<const std::uint8_t> rest = disc::image_span(kTitleProgramFile, disc::kProgramImageBase, address);
  if (rest.size() < size) return {};
  return rest.first(size);
}

void run_title_start_map(GameContext& context) {
  StartMapState& state = start_map_state();
  title_context().game = &context;
  if (runtime::runtime_instance().start_map >= 0 && !state.taken) {
    state.taken = true;
    new_game_start(context);
    if (auto* stats = context.handoffs.find_as<MemberStatsBlock>(kHandoffMemberStats); stats != nullptr) {
      const MemberStatsRecord slot0 = member_stats(*stats, 0);
      if (slot0[kStatsName] == 0) {
        // The name and its terminator.
        std::memcpy(slot0.data() + kStatsName, kStartMapHeroName, std::strlen(kStartMapHeroName) + 1);
      }
    }
    if (GameHeaderBlock* header = title_context().header; header != nullptr) header->bytes[kHeaderHero] = 0;
    throw_program_switch(&context, kProgramField);
  }
  if (state.replaced_title != nullptr) state.replaced_title(&context);
}

void install_title_start_map() {
  if (runtime::runtime_instance().start_map < 0) return;
  ProgramEntries& entries = program_entries();
  if (entries.title == title_start_map_entry) return;
  start_map_state().replaced_title = entries.title;
  entries.title = title_start_map_entry;
}

void title_reset_for_tests() {
  start_map_state() = StartMapState{};
  title_context() = TitleContext{};
}

}  // namespace kv::game::title
