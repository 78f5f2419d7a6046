// The program dispatcher, the resets of the game context, the controller's vblank callback and the battle stub.
#include "runtime/host/program_loop.h"

#include <cstring>

#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/controller.h"
#include "runtime/host/input_events.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::game {
namespace {

// The random generator's seed at the start of a run.
constexpr std::uint32_t kStartSeed = 0x4E421714u;
constexpr int kBattleStubVblanks = 60;
constexpr std::uint16_t kOutcomeVictory = 0;

// A program that does not exist yet: reported, then the run idles on the vblank so the window stays alive and
// the quit prompt, the frame limit and window closing still end the run.
[[noreturn]] void idle_not_ported(int program) {
  runtime::log_warning_printf("[port] program #%d is not ported yet\n", program);
  for (;;) psyq::wait_vblank(0);
}

void title_stand_in(GameContext*) { idle_not_ported(kProgramTitle); }
void credits_stand_in(GameContext*) { idle_not_ported(kProgramCredits); }
void battle_stand_in(GameContext*) { idle_not_ported(kProgramBattle); }
void field_stand_in(GameContext*) { idle_not_ported(kProgramField); }

ProgramEntries stand_ins() {
  ProgramEntries entries;
  entries.title = title_stand_in;
  entries.credits = credits_stand_in;
  entries.battle = battle_stand_in;
  entries.field = field_stand_in;
  return entries;
}

void tell_program(int kind) {
  if (program_entries().program_switched != nullptr) program_entries().program_switched(kind);
}

void run_title(GameContext* context) {
  tell_program(kProgramKindTitle);
  program_entries().title(context);
}

}  // namespace

ProgramEntries& program_entries() {
  static ProgramEntries entries = stand_ins();
  return entries;
}

void program_entries_reset() { program_entries() = stand_ins(); }

void throw_program_switch(GameContext*, int next_program) { throw ProgramSwitch{next_program}; }

void run_program(int program) {
  GameContext* context = game_context();
  if (program == kProgramTitle) {
    run_title(context);
    return;
  }
  if (program == kProgramCredits) {
    tell_program(kProgramKindCredits);
    program_entries().credits(context);
    // The credits returning (instead of switching) go on to the title.
    run_title(context);
    return;
  }
  if (program == kProgramBattle) {
    tell_program(kProgramKindBattle);
    if (runtime::getenv_utf8("KV_BATTLE_STUB").has_value()) battle_stub(context);
    program_entries().battle(context);
    return;
  }
  tell_program(kProgramKindField);
  if (program == kProgramField) {
    program_entries().field(context);
    return;
  }
  idle_not_ported(program);
}

void vsync_pad_callback() {
  runtime::Runtime& rt = runtime::runtime_instance();
  const std::uint16_t buttons = runtime::runtime_pad_buttons(rt);
  std::uint8_t analog[4] = {};
  const bool have_analog = runtime::runtime_pad_analog(rt, analog);
  pad_vblank(buttons, have_analog ? analog : nullptr);
}

int new_game_context(bool keep_random, disc::Archive* archive) {
  GameContext* context = game_context();
  pad_reset();
  context->loader.archive = archive;
  context->handoffs.clear();
  psyq::snd_clear_requests(context->sound);
  psyq::gpu_reset(0);
  psyq::set_vblank_callback(vsync_pad_callback);
  if (!keep_random) runtime::rng_seed(kStartSeed);
  psyq::snd_init(context->sound);
  return kProgramTitle;
}

void back_to_title(GameContext* context) {
  psyq::snd_shutdown(context->sound);
  disc::Archive* archive = context->loader.archive;
  pad_reset();
  // The blocks of the ended game are dropped here: free those that can be freed instead of leaking them.
  context->handoffs.free_all();
  context->loader.archive = archive;
  psyq::snd_clear_requests(context->sound);
  psyq::gpu_reset(0);
  psyq::set_vblank_callback(vsync_pad_callback);
  psyq::snd_init(context->sound);
  throw ProgramSwitch{kProgramTitle};
}

void battle_stub(GameContext* context) {
  HandoffStore& store = context->handoffs;
  int encounter = -1;
  for (int i = 0; i < HandoffStore::kSlots; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    if (store.ids[slot] != kHandoffBattle) continue;
    if (void* block = store.blocks[slot]; block != nullptr) {
      // The encounter record's first word is the encounter number.
      std::int32_t number = 0;
      std::memcpy(&number, block, sizeof number);
      encounter = number;
      if (store.free_functions[slot] != nullptr) store.free_functions[slot](block);
      store.blocks[slot] = nullptr;
    }
    break;
  }
  store.release(kHandoffBattle);
  for (int i = 0; i < kBattleStubVblanks; ++i) psyq::wait_vblank(0);
  if (void* header = store.find(kHandoffGameHeader);
      header != nullptr && program_entries().set_last_battle_outcome != nullptr) {
    program_entries().set_last_battle_outcome(header, kOutcomeVictory);
  }
  runtime::runtime_instance().trace("battle stub: victory, back to the field");
  if (program_entries().battle_ended != nullptr) program_entries().battle_ended(encounter, kOutcomeVictory);
  throw ProgramSwitch{kProgramField};
}

}  // namespace kv::game
