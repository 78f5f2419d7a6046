// Camp menu page 6, the status page: one member's full status sheet with the portrait streamed from the disc
// and revealed from the bottom, the talents and resistances dialogs, and the status-only loading of the menu
// files; plus the plain rules (EXP gauge, resistance icons, portrait stream) the page's widgets call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game/menu/framework/dialog.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/window_list.h"

namespace kv::game::menu {

struct MenuPages;

// ---- Numbers ----

/// The page's number, and the name-change page that confirm leads to.
inline constexpr int kStatusPageNumber = 6;
inline constexpr int kStatusNamePageNumber = 14;
/// Child tag of both dialogs.
inline constexpr int kStatusDialogTag = 1;
/// Page modes.
inline constexpr std::int32_t kStatusWaitingForFiles = -1;
inline constexpr std::int32_t kStatusPortraitPending = 0;
inline constexpr std::int32_t kStatusPortraitDone = 1;
/// The portrait: archive entry 4464 + character id, 160 x 160 direct-colour pixels at (512, 0) in video memory.
inline constexpr std::int32_t kPortraitEntryBase = 4464;
inline constexpr int kPortraitX = 512;
inline constexpr int kPortraitY = 0;
inline constexpr int kPortraitSize = 160;
inline constexpr std::size_t kPortraitLineBytes = 320;
inline constexpr std::size_t kPortraitBytes = 51200;
/// The portrait file's sectors: a 16-byte header each, 20 more bytes before the first sector's data.
inline constexpr std::size_t kPortraitSectorBytes = 2048;
inline constexpr std::size_t kPortraitSectorHeader = 16;
inline constexpr std::size_t kPortraitFirstSkip = 36;
/// Lines of one upload strip.
inline constexpr int kPortraitStripLines = 8;
/// Reveal steps per frame: falling and rising.
inline constexpr int kPortraitFallStep = 32;
inline constexpr int kPortraitRiseStep = 4;
/// The page's menu file and its console addresses.
inline constexpr std::int32_t kStatusMenuFile = 2994;
inline constexpr std::uint32_t kStatusIconU = 0x8008165Cu;
inline constexpr std::uint32_t kStatusIconWidth = 0x80081668u;
inline constexpr std::uint32_t kStatusFavouriteItems = 0x80081612u;
inline constexpr std::uint32_t kStatusTextLevelHeader = 0x80081274u;
inline constexpr std::uint32_t kStatusTextLevelEnd = 0x80081280u;
inline constexpr std::uint32_t kStatusTextHpMp = 0x80081284u;
inline constexpr std::uint32_t kStatusTextLevel = 0x80081290u;
inline constexpr std::uint32_t kStatusTextExp = 0x800812A0u;
inline constexpr std::uint32_t kStatusTextOpen = 0x800812B0u;
inline constexpr std::uint32_t kStatusTextExpStart = 0x800812B4u;
inline constexpr std::uint32_t kStatusTextClose = 0x800812B8u;
inline constexpr std::uint32_t kStatusTextAttributes = 0x800812BCu;
inline constexpr std::uint32_t kStatusTextAttribute = 0x800812E4u;
inline constexpr std::uint32_t kStatusTextFavourite = 0x800812E8u;
inline constexpr std::uint32_t kStatusTextTotals = 0x800812FCu;
inline constexpr std::uint32_t kStatusTextTotal = 0x80081314u;

// ---- Plain rules ----

/// The EXP gauge of level L: 0 when exp_for_level (L) - exp_for_level (L - 1) is 0, else (span - still needed)
/// x 100 / span, with still needed = exp_for_level_scaled (L) of the current member.
[[nodiscard]] int status_exp_gauge(int level);

/// One icon of the resistances dialog: its texel row (the top row of a status icon, the bottom row of an element
/// icon, as the page draws them) and colour-table word.
struct ResistanceIcon {
  std::int16_t v = 0;
  std::uint16_t clut = 0;
};
/// The ten status icons and the ten element icons of the current member's equipment.
struct ResistanceIcons {
  std::array<ResistanceIcon, 10> status{};
  std::array<ResistanceIcon, 10> element{};
};
/// The icons for the current member's seven equipped items (status protection bits OR-ed, largest element
/// value per element).
[[nodiscard]] ResistanceIcons status_resistance_icons();

/// Copies the portrait pixels of `file` from byte `progress` of the pixel stream on into video memory at
/// (512, 0), strip by strip within each sector; returns the new progress. A short file stops where its data
/// ends. `on_sector` (may be null) is called with the complete lines after each sector.
std::size_t portrait_stream_upload(std::span<const std::uint8_t> file, std::size_t progress,
                                   void (*on_sector)(void* user, int lines), void* user);

// ---- The page ----

/// The whole status sheet with the portrait revealed from the bottom.
class StatusBox : public TextBox {
 public:
  StatusBox();
  /// Slot 6: the two shaded bars, the reveal step and the portrait quad.
  void draw_extra() override;
  /// Target height := lines; a still box starts rising (0 -> 1, -1 -> -2).
  void portrait_lines(int lines);

  std::int16_t shown = 0;   // h, 0-160
  std::int16_t target = 0;  // lines of the portrait available
  std::int16_t reveal = 0;  // 0 still, 1 rising, -1 falling, -2 falling then rising again
};

/// Page 6: one member's status sheet.
class StatusPage : public Panel {
 public:
  /// Tables, status-only loading, guide bits, header box, member list, status box, video memory saved and
  /// cleared, the sheet (the page's entry).
  StatusPage();
  /// Writes the saved video memory back and cancels the page's loads.
  ~StatusPage() override;

  /// Slot 3: cancels the portrait load, mode 1, then the panel's close.
  void request_close() override;
  /// Slot 4: installs missing menu data when its load is idle, else cancels the page's loads; then detaches.
  bool detach() override;
  /// Slot 9: installs the menu data when it arrives, streams the finished portrait, then the panel tick.
  void tick() override;
  /// Slot 13: closes with 0 (the name-change page) unless the session shows only one member.
  void on_confirm(int value) override;
  /// Slot 14: cancels the portrait load, then the widget's cancel.
  void on_cancel(int value) override;
  /// Slot 15: the talents dialog.
  void on_third_button(int value) override;
  /// Slot 16: the resistances dialog and the panel's fourth-button step (with menu data only).
  void on_fourth_button(int value) override;
  /// Slot 21: draws the sheet of the new member.
  void member_changed() override;
  /// Slot 23: the panel's header (this page has no member box).
  void draw_member_header() override;

  /// Queues the member's portrait and redraws the whole sheet.
  void draw_sheet();
  /// Installs the four menu files read by the status-only load.
  void install_menu_data();
  /// Whether the menu data block is loaded.
  [[nodiscard]] bool has_menu_data() const;

  // Fields after the Panel part, in order.
  std::int32_t mode = kStatusPortraitPending;
  std::int16_t portrait_load = 0;
  StatusBox* status_box = nullptr;
  std::vector<std::uint16_t> saved_vram;
  BgLoadClient client;
  std::array<std::int32_t, kItemDataEntries> file_sizes{};
  std::vector<std::uint8_t> file_buffer;
  std::size_t portrait_progress = 0;
  std::int16_t files_load = 0;
};

/// The member's talents, with the description of the talent under the cursor.
class Talents : public Dialog {
 public:
  Talents();
  ~Talents() override;
  /// Slot 12: refresh.
  void cursor_moved(int value) override;
  /// Slot 13: silent, nothing.
  void on_confirm(int value) override;
  /// Redraws the list and the description.
  void refresh();

  std::int16_t pick = 0;
  TitledBox* list_box = nullptr;
  TextBox* description = nullptr;
};

/// The resistances given by the member's equipment.
class Resistances : public Dialog {
 public:
  Resistances();
  ~Resistances() override;
  /// Slot 13: silent, nothing.
  void on_confirm(int value) override;

  TitledBox* box = nullptr;
};

/// Makes a Talents dialog (the skills page opens it too).
Talents* make_talents_dialog();

/// Page handler of page 6: phase 1 notes the page, builds and pushes it; phase 2 goes back; phase 3 goes to
/// page 14.
void status_page_handler(MenuPages& pages);

}  // namespace kv::game::menu
