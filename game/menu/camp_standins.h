// Stand-ins for the camp menu's services that the menu framework calls (the menu kinds, the voice-bank
// callbacks during menus, the page reset), under the names the camp menu library will carry. Until it lands
// each does the least: a kind reports once that it is not ported and returns 0; the voice-bank callbacks
// change nothing.
#pragma once

#include <cstdint>

#include "game/menu/window_list.h"

namespace kv::game::menu {

// ---- Menu kinds (called by the camp menu's opener only) ----

/// The main menu; its result code 0-6 (0 here).
int camp_menu_main();
/// The shop of `argument`; the session's shop result (0 here).
int camp_menu_shop(int argument);
/// Item creation; the argument selects a member when not negative.
int camp_menu_creation(int argument);
/// The status page of one member; the argument selects a member when not negative.
int camp_menu_status(int argument);
/// The save page of a save point.
int camp_menu_save();

/// Unregisters every page handler and hook and resets the text mode and the menu file to 0.
void camp_menu_reset_pages();

// ---- Voice banks during menus ----

/// The background loader's callback table of the party voice banks (reset, shutdown, started, idle).
const BgLoadCallbacks* menu_voice_callbacks();
/// Reset callback: a menu runtime starts.
void menu_voice_init();
/// Shutdown callback: a menu runtime stops.
void menu_voice_shutdown();
/// Started callback: a menu read begins.
void menu_voice_pause(BgLoadEntry* entry, int one, int size);
/// Idle callback: a frame in which nothing is pending, with the idle delay.
void menu_voice_idle(std::int32_t* idle_delay);

}  // namespace kv::game::menu
