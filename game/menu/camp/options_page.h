// Camp menu page 7, the options page: message speed, sound output, window colours, the three combat settings,
// the button assignment and the vibration switch, with the colour dialog that edits one window corner colour;
// plus the plain rules (value steps, combat mapping, button swap, icon cells) the page's widgets call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "game/menu/framework/dialog.h"
#include "game/menu/framework/text_box.h"

namespace kv::game::menu {

struct MenuPages;

// ---- Numbers ----

/// The page's number.
inline constexpr int kOptionsPageNumber = 7;
/// Game header bytes of the options: the four window corner colours (u32 each), the sound output mode, the
/// vibration switch and the three combat settings; the button assignment is header words 0 to 7.
inline constexpr std::size_t kHeaderWindowColours = 48;
inline constexpr std::size_t kHeaderSoundMode = 68;
inline constexpr std::size_t kHeaderVibration = 70;
inline constexpr std::size_t kHeaderCombat1 = 73;
inline constexpr std::size_t kHeaderCombat2 = 74;
inline constexpr std::size_t kHeaderCombat3 = 75;
inline constexpr int kHeaderButtonWords = 8;
/// Byte of the leader record (field state block byte 544 on) that holds the message speed.
inline constexpr std::size_t kLeaderMessageSpeed = 280;
/// The message speed shown when there is no leader record.
inline constexpr std::uint16_t kDefaultMessageSpeed = 3;
/// Bit 15 of an option value: the value's row is not the current one (no pulsing selection bar).
inline constexpr std::uint16_t kOptionInactive = 0x8000;
/// Vertical offset of the screen that is not shown (the key screen below, the option screen above).
inline constexpr int kOptionsScreenOffset = 216;
/// Child tag of the colour dialog.
inline constexpr int kColourDialogTag = 1;
/// Strings of the message-speed sample (0 to 11).
inline constexpr int kSampleSteps = 12;
/// Menu file of the page and the console addresses of its colour dialog texts and box positions.
inline constexpr std::int32_t kOptionsMenuFile = 3016;
inline constexpr std::uint32_t kColourBoxPositions = 0x80080874u;
inline constexpr std::uint32_t kColourTextStart = 0x8008054Cu;
inline constexpr std::uint32_t kColourTextBefore = 0x80080550u;
inline constexpr std::uint32_t kColourTextAfter = 0x80080554u;

// ---- Plain rules ----

/// The language's layout values of the page (French, German and the other languages differ).
struct OptionsLayout {
  std::int16_t speed_end_gap = 0;
  std::int16_t speed_x = 0;
  std::int16_t sound_step = 0;
  std::int16_t combat2_step = 0;
  std::int16_t icon_x = 0;
  std::int16_t icon_step = 0;
  std::int16_t vibration_step = 0;
};
/// The layout values of a language (0 English and others, 1 French, 2 German).
[[nodiscard]] OptionsLayout options_layout(int language);

/// Combat setting 1 as shown for a stored byte: 2 for 1, 1 for 0, 0 for anything else.
[[nodiscard]] std::int16_t combat1_shown(int stored);
/// Combat setting 1 as stored for a shown value (bit 15 ignored): 2 for 0, 0 for 1, 1 for 2 (2 for anything
/// else).
[[nodiscard]] std::uint8_t combat1_stored(std::int16_t shown);

/// The value stepped by d (-1 or +1) modulo `count` (bit 15 ignored), bit 15 kept as it was.
[[nodiscard]] std::int16_t option_step(std::int16_t value, int d, int count);

/// The icon cell (0 to 7) of a button word: entry b of 6, 7, 4, 5, 2, 0, 1, 3 for the single bit b (0 to 7),
/// else 0.
[[nodiscard]] int button_icon_cell(std::uint16_t word);

/// Assigns the lowest of bits 0 to 7 of `pressed` to action `row` (0 to 7) of the header's eight button words
/// (16 bytes): the action's old button goes to every action that had the new one. False (nothing changed) when
/// `pressed` has none of bits 0 to 7, the row is out of range or the span is shorter than 16 bytes.
bool assign_button(std::span<std::uint8_t> header, int row, std::uint32_t pressed);

// ---- The page ----

/// Page 7: two screens stacked (the six option rows, then the button assignment and vibration).
class OptionsPage : public Panel {
 public:
  /// Page graphics and picture, header box, boxes, cursor groups, the options read from the game (the entry).
  OptionsPage();
  /// Writes the options back to the leader record and the game header, applies vibration and sound output.
  ~OptionsPage() override;

  /// Slot 9: current row, screen, sample and inactive marks, then the panel tick.
  void tick() override;
  /// Slot 10: nothing.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 11: the widget input, then the button assignment on the key screen.
  void input() override;
  /// Slot 12: nothing.
  void cursor_moved(int value) override;
  /// Slot 13: the colour dialog on the colour row (sound 2); elsewhere nothing.
  void on_confirm(int value) override;
  /// Slot 14: nothing on the button rows; elsewhere the widget default.
  void on_cancel(int value) override;
  /// Slot 19: steps the current row's value; sound 1.
  void on_left_right(int direction) override;

  /// Fills options_box with the labels and choices of the six option rows.
  void draw_options();
  /// Fills keys_box with the action names, the button icons and the vibration choice.
  void draw_key_screen();
  /// Makes the four cursor groups.
  void make_cursor_groups();
  /// The group the cursor is in (-1 without a cursor or group).
  [[nodiscard]] int current_group() const;

  // Fields after the Panel part, in order.
  std::array<std::uint32_t, 4> colours{};
  TextBox* preview_box = nullptr;
  std::int16_t row_id = 0;
  TextBox* options_box = nullptr;
  TextBox* keys_box = nullptr;
  TextBox* sample_box = nullptr;
  std::int32_t sample_step = 0;
  std::int32_t sample_timer = 0;
  std::uint32_t key_screen = 0;
  std::array<std::int16_t, 4> rows{};
  // The seven option values; bit 15 is the inactive mark. Kept as i16 so that the selection entries can bind them.
  // `sound` here is the sound output option: the page's pending menu sound is Widget::sound.
  std::int16_t speed = 0;
  std::int16_t sound = 0;
  std::int16_t corner = 0;
  std::int16_t combat_1 = 0;
  std::int16_t combat_2 = 0;
  std::int16_t combat_3 = 0;
  std::int16_t vibration = 0;
};

/// The colour dialog's box: the colour image, three channel bars and the channel values.
class ColourBox : public TextBox {
 public:
  /// Slot 6: the three marker lines, then the three shaded bars.
  void draw_extra() override;

  std::int32_t red = 0;
  std::int32_t green = 0;
  std::int32_t blue = 0;
};

/// Edits the red, green and blue parts of one window corner colour of the options page.
class ColourDialog : public Dialog {
 public:
  /// The dialog over the page for the page's current corner.
  explicit ColourDialog(OptionsPage* owner_page);
  /// Slot 19: the current channel -1 (left) or +1 (right) modulo 256, then redraw; no sound.
  void on_left_right(int direction) override;
  /// The texts, the preview and the box values; writes the colour into the page's colours.
  void redraw();

  OptionsPage* page = nullptr;
  std::int16_t row = 0;
  ColourBox* box = nullptr;
  std::int16_t corner = 0;
  std::int16_t red = 0;
  std::int16_t green = 0;
  std::int16_t blue = 0;
};

/// Page handler of page 7: phase 1 notes the page, builds and pushes it; phases 2 and 3 go back.
void options_page_handler(MenuPages& pages);

}  // namespace kv::game::menu
