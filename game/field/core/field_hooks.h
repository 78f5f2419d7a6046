// What the field asks of the programs built over it (the camp menu and the developer tools): registered hooks
// that do nothing until their owner installs them.
#pragma once

namespace kv::game::field {

struct Field;

struct FieldHooks {
  /// The camp menu's per-frame check: sets field state 3 when the menu is requested.
  void (*camp_menu_frame)(Field& field) = nullptr;
  /// Runs the camp menu inside one field frame (state 3).
  void (*camp_menu_open)(Field& field) = nullptr;
  /// The camp menu kind requested (0 none).
  int (*camp_menu_kind)() = nullptr;
  void (*set_camp_menu_kind)(int kind) = nullptr;
  void (*set_camp_menu_arg)(int value) = nullptr;
  /// The event timer's start second (-1 off) as the camp menu keeps it; the field keeps its own until then.
  int (*event_timer_start)() = nullptr;
  void (*set_event_timer_start)(int second) = nullptr;
  int (*party_specialty_level)(int slot, int specialty) = nullptr;
  int (*party_super_specialty6)() = nullptr;
  void (*party_clear_bond)(int id) = nullptr;
  /// The developer tools' event sweep, once per frame before the state dispatch.
  void (*event_sweep_frame)(Field& field) = nullptr;
  /// The developer tools' event sweep: presses its pending choice (called once per menu frame by the camp menu).
  void (*event_sweep_press)() = nullptr;
};

/// The installed hooks (all null until their owners install them).
FieldHooks& field_hooks();

}  // namespace kv::game::field
