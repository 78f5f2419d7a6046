// The battle HUD: a 320 x 40 strip at the top of the screen with one panel per party member (name, HP and MP
// numbers and bars, status marks), the item cooldown gauge, the highlight and cursor over the controlled
// member and the flash of a member's panel; while the player's target cursor is open, the controlled member
// alone in more detail with the two killer moves. The same window draws the pause box. A DebugWindow takes a
// window slot beside it and draws nothing. The player's control also draws two marks of its own through here into
// the overlay list: the charge gauge over a charging member and the bottom panel under its icons.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/hud/battle_windows.h"

namespace kv::game::battle {

/// Packet pool units (x 40 bytes) of the HUD and of the debug window.
inline constexpr int kHudPackets = 80;
inline constexpr int kDebugWindowPackets = 8;

/// Console addresses of the HUD's strings in the battle program image.
inline constexpr std::uint32_t kHudLabelHp = 0x8006D118u;
inline constexpr std::uint32_t kHudLabelMp = 0x8006D11Cu;
inline constexpr std::uint32_t kHudMarkA = 0x8006D120u;
inline constexpr std::uint32_t kHudMarkB = 0x8006D124u;
inline constexpr std::uint32_t kHudMarkC = 0x8006D128u;
inline constexpr std::uint32_t kHudSlash = 0x8006D12Cu;

/// The party strip (slot 3 = draw).
class BattleHud : public BWindow {
 public:
  BattleHud();
  ~BattleHud() override = default;
  /// Slot 3.
  void body() override { draw(); }
  /// Spawns mode (kind -1) and cursor (kind 4) sprites unplaced, nulls the others without releasing them,
  /// resets the pulse, clears the flash colours, sets the shown values to the real ones, visible 1, cover 0.
  void show();
  /// Non-zero: show; 0: visible 0 and releases the mode, cursor, mark, button and gauge sprites.
  void set_visible(std::int32_t flag);
  /// The HP/MP bar: shaded fill, dark rest and a shadow line (linked in that order).
  void draw_bar(std::int32_t bx, std::int32_t by, std::int32_t bar_width, std::int32_t value, std::int32_t max);
  /// Slot 3 body: pause box, shown values, the command or panel view, flash decay, cover clip.
  void draw();

  Sprite* mode_sprite = nullptr;            // indicator at (288, 7)
  Sprite* cursor_sprite = nullptr;          // kind 4 under the controlled member's panel
  Sprite* mark_sprite = nullptr;            // player-control mark (kind 5 or 35), grows through scale_y
  std::array<Sprite*, 2> button_sprites{};  // killer-move button icons (command view)
  std::array<Sprite*, 4> member_sprites{};  // kind 44 under a panel while the member's state byte is 5
  Sprite* gauge_sprite = nullptr;           // kind 59 at (270, 28)
  Sprite* gauge_empty_sprite = nullptr;     // kind 60 at (272, 15) while the cooldown is 0
  std::int16_t pulse_phase = -255;          // -256..255
  std::int16_t pulse_level = 0;             // 0..256
  std::array<std::int32_t, 4> shown_hp{};   // HP each bar shows
  std::array<std::int32_t, 4> shown_mp{};   // MP each bar shows
  std::uint8_t visible = 0;                 // only the pause box is drawn while 0
  std::int32_t cover_height = 0;            // rows at the top another window covers (0 or 16)

 private:
  void panel_view();
  void command_view();
  void draw_number(std::int32_t nx, std::int32_t ny, std::int32_t value, std::int32_t clut);
  void spawn_at(Sprite*& sprite, std::int32_t kind, std::int32_t sx, std::int32_t sy);
};

/// A window that holds a slot and draws nothing.
class DebugWindow : public BWindow {
 public:
  DebugWindow();
  ~DebugWindow() override = default;
};

/// Text colour of an HP number: 10 at 0, 15 below max / 4, else 0.
std::int32_t hud_hp_colour(std::int32_t hp, std::int32_t max_hp);
/// Text colour of an MP number: 0 with max 0, else as HP.
std::int32_t hud_mp_colour(std::int32_t mp, std::int32_t max_mp);
/// Sprite kind of a killer move's button icon for a GameHeader button mask (0 for an unknown mask).
std::int32_t hud_button_icon(std::uint32_t mask);

/// Spell charge ticks that fill the player's charge gauge (16 pixels).
inline constexpr std::int32_t kChargeGaugeFull = 60;

/// The charge gauge over the controlled member, linked into the overlay list: unless a spell is being cast (flag
/// 0x40), while the member is in action and its charge count is not 0, five packets at x0 = its screen x + (draw_scale_x x 16 >> 12), y0 = its screen y: a
/// draw-mode reset, a black semi-transparent 18 x 8 shadow at (x0 + 2, y0 - 7), the 18 x 8 frame at (x0, y0 - 9),
/// the shaded fill from (x0 + 1, y0 - 8) to (x0 + 17, y0 - 2) and the empty part of (16 - f) x 6 at
/// (x0 + 1 + f, y0 - 8), f = count x 16 / 60 kept within 0..16. Nothing for a null member.
void hud_charge_gauge(const Unit* member);
/// The bottom panel's two semi-transparent shaded quads at panel x, and the draw-mode reset drawn before them,
/// linked into the overlay list.
void hud_panel_quads(std::int32_t panel_x);

/// Deletes the message window, debug window and HUD, then makes a new HUD and debug window.
void create_battle_hud();
/// Opens the HUD at (0, 0, 320, 40) and the debug window at (0, 40, 16, 16).
void open_battle_hud();
/// Deletes the message window, the debug window and the HUD and clears their pointers.
void destroy_battle_hud();
/// The current HUD or null.
BattleHud* battle_hud();
/// The current debug window or null.
DebugWindow* debug_window();

/// Battle set-up: create_battle_hud (with the battle objects).
void battle_windows_create();
/// Battle end: destroy_battle_hud.
void battle_windows_destroy();
/// As the battle loop begins: BattleHud::show on the current HUD and the panel flash colours cleared.
void battle_hud_start();
/// Display set-up: open_battle_hud, then the opening burst.
void battle_windows_open();

}  // namespace kv::game::battle
