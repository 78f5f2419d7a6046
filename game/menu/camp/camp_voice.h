// The party voice banks while a camp menu is open: the background loader's callback table that goes on
// loading the front members' voice banks whenever the loader has been idle, the member reload hook, and the
// developer trace and sound-memory dump.
#pragma once

#include <cstdint>

#include "game/menu/framework/window_list.h"

namespace kv::game::menu {

/// Menu voice steps: 0 nothing queued, 1 battle banks queued, 2 field clips queued, 3 done.
inline constexpr std::int16_t kMenuVoiceNothing = 0;
inline constexpr std::int16_t kMenuVoiceBanks = 1;
inline constexpr std::int16_t kMenuVoiceClips = 2;
inline constexpr std::int16_t kMenuVoiceDone = 3;

/// The menu voice state (statics): the step and the budget handed between the loading steps.
struct MenuVoiceState {
  std::int16_t step = 0;
  std::int16_t budget = 0;
};
MenuVoiceState& menu_voice_state();

/// The background loader's callback table (reset, shutdown, started, idle) installed by every camp-menu kind.
const BgLoadCallbacks* menu_voice_callbacks();
/// Reset callback (a menu runtime starts): resumes the step the field's voice-bank state kept, or step 3.
void menu_voice_init();
/// Shutdown callback (a menu runtime stops): waits for the driver, stores the step and budget in the field.
void menu_voice_shutdown();
/// Started callback (a menu read begins): stops the loading (voice_banks_reset).
void menu_voice_pause(BgLoadEntry* entry, int one, int size);
/// Idle callback: counts the idle delay down, then runs one loading step.
void menu_voice_idle(std::int32_t* idle_delay);
/// The party change hook: reloads the member's voice slot and restarts the loading at step 0.
void menu_member_reload(int slot);
/// KV_MENU_SOUND_DUMP and KV_MENU_VOICE_TRACE for the event word.
void menu_voice_trace(const char* event);

/// The state back to the start and the trace variable to be read again (tests).
void menu_voice_reset_for_tests();

}  // namespace kv::game::menu
