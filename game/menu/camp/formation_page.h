// Camp menu page 10, the formation page: the party's battle formation (one of 13) and, through the leader
// dialog, the party leader among the front slots; a 3D preview shows the four front members at the formation's
// places on a perspective floor projected through the geometry coprocessor, with a marker above the leader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "game/menu/framework/dialog.h"
#include "game/menu/framework/graphics_cache.h"
#include "game/menu/framework/text_box.h"

namespace kv::game::menu {

struct MenuPages;
class TitledBox;

// ---- Numbers ----

/// The page's number in the page machine.
inline constexpr int kFormationPage = 10;
/// Formations, front places and floor lines.
inline constexpr int kFormationCount = 13;
inline constexpr int kFormationPlaces = 4;
inline constexpr int kFormationFloorLines = 8;
/// Game header bytes: the battle formation (0-12) and the leader slot (0-3).
inline constexpr std::size_t kHeaderFormation = 64;
inline constexpr std::size_t kHeaderLeader = 65;
/// The menu file that holds the formation tables, and the tables (console addresses).
inline constexpr std::int32_t kFormationFile = 3018;
inline constexpr std::uint32_t kFormationPlaceTable = 0x800808f4u;       // + 32 f + 8 i: i16 x, i32 y at +4
inline constexpr std::uint32_t kFormationFloorLineTable = 0x80080a94u;   // + 8 n: i16 x0, y0, x1, y1
inline constexpr std::uint32_t kFormationFloorRect = 0x80080ad4u;        // i16 x0, y0, x1, y1
inline constexpr std::uint32_t kFormationViewAngles = 0x80080adcu;       // 3 x i16, 12-bit angles
inline constexpr std::uint32_t kFormationViewTranslation = 0x80080ae4u;  // 3 x i32
/// The preview's own ordering table, and the depth it draws members at: 1780 - average depth. The table has one
/// more cell after the 1024, which only links the table's end into the owner's chain.
inline constexpr int kPreviewCells = 1024;
inline constexpr int kPreviewDepthBase = 1780;
/// The wait tag of the leader dialog.
inline constexpr int kLeaderDialogTag = 1;

// ---- Tables of file 3018 (every missing value reads as 0) ----

/// A formation place: x (i16) and y (i32).
struct FormationPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

/// Place i (0-3) of formation f (0-12); the origin for a formation or place outside those ranges.
[[nodiscard]] FormationPlace formation_place(int formation, int place);
/// Floor line n (0-7) as x0, y0, x1, y1; zeros outside.
[[nodiscard]] std::array<std::int16_t, 4> formation_floor_line(int n);
/// The floor rectangle as x0, y0, x1, y1.
[[nodiscard]] std::array<std::int16_t, 4> formation_floor_rect();
/// The view's three rotation angles (kept to 12 bits) and its translation.
[[nodiscard]] std::array<std::int16_t, 3> formation_view_angles();
[[nodiscard]] std::array<std::int32_t, 3> formation_view_translation();

/// The preview cell of an average depth: 1780 - z, or -1 when that lies outside 0-1023 (not drawn).
[[nodiscard]] int preview_depth_cell(int average_depth);
/// A formation number read from the game header, bounded: 0-12 as they are, anything else 0 (one-time report).
[[nodiscard]] int bounded_formation(int value);

/// The marker animation shared by every preview: a tick counter 0-7 advanced once per drawn preview frame, and
/// the marker frame 0-2 that advances when the counter wraps.
struct FormationMarker {
  std::int32_t tick = 0;
  std::int32_t frame = 0;
};
FormationMarker& formation_marker();
/// Counter and frame back to 0 (tests).
void formation_marker_reset();

// ---- The preview ----

/// The 3D preview box: four member graphics, the formation shown and its own 1024-cell ordering table, linked
/// into the owner's table at the box's cell each frame.
class FormationPreview : public TextBox {
 public:
  /// A text box, formation 0, the four graphics on the text boxes' cache region, the owner's packet pool and a
  /// 1024-cell ordering-table slot; loads the view (screen offset (160, 130), projection 256, the table's angles
  /// and translation).
  FormationPreview();
  /// Releases what detach has not released yet.
  ~FormationPreview() override;

  /// Slot 4: releases the graphics and the table slot, then the text box's detach.
  bool detach() override;
  /// Slot 6: the preview of the formation shown.
  void draw_extra() override;

  /// Loads the view matrix, screen offset and projection into the coprocessor.
  static void load_view();

  // Fields after the TextBox part, in order.
  std::array<AnimGraphic, kFormationPlaces> graphics{};
  std::int32_t formation = 0;
  std::int32_t pool = -1;
  std::int32_t ot_slot = -1;
  psyq::GpuPacket* table = nullptr;

 private:
  void release();
  void unlink_from_owner();
  psyq::GpuPacket* spliced_cell_ = nullptr;  // the owner's cell the table was linked into, null when none
  psyq::GpuPacket* spliced_next_ = nullptr;  // what that cell led to before the link
  bool released_ = false;
};

// ---- The page ----

/// Page 10: the formation list, its description and the preview.
class FormationPage : public Panel {
 public:
  /// Tables, graphics, header box, list box, description box, preview, cursor over the 13 formations.
  FormationPage();
  ~FormationPage() override;

  /// Slot 12: redraws the list and the description and shows the formation under the cursor.
  void cursor_moved(int value) override;
  /// Slot 13: chooses the formation (header byte 64); sound 2.
  void on_confirm(int value) override;
  /// Slot 15: opens the leader dialog.
  void on_third_button(int value) override;

  /// The list box (names, the chosen formation highlighted) and the description of the cursor's formation.
  void draw_list();

  // Fields after the Panel part, in order.
  std::int16_t page_cursor = 0;
  TextBox* description_box = nullptr;
  TextBox* list_box = nullptr;
  FormationPreview* preview = nullptr;
  std::int16_t chosen = 0;
};

/// The leader dialog: one of the front members becomes the party leader (header byte 65).
class LeaderDialog : public Dialog {
 public:
  LeaderDialog();
  ~LeaderDialog() override;

  /// Slot 13: nothing (sound 7) on an empty slot; else header byte 65 = the slot, closes with 0, sound 2.
  void on_confirm(int value) override;

  // Fields after the Dialog part, in order.
  std::int16_t pick = 0;
  TitledBox* box = nullptr;
};

/// Page handler of page 10: phase 1 notes the page, builds and pushes it; phases 2 and 3 go back.
void formation_page_handler(MenuPages& pages);

}  // namespace kv::game::menu
