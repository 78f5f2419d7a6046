// Menu page 17, the save and load page: the two card slots, the list of a card's 15 file rows, the questions,
// the format flow, the transfer dialog with its progress bar and the notices; plus the band drawer of the camp
// menu's panel frame hook.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/menu/framework/dialog.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/window_list.h"

namespace kv::game::title {
class MemcardManager;
}  // namespace kv::game::title

namespace kv::game::menu {

// ---- Numbers ----

/// Card statuses the page reacts to.
inline constexpr std::int32_t kSaveCardNone = 0x1141;
inline constexpr std::int32_t kSaveCardUnformatted = 0x2281;
inline constexpr std::int32_t kSaveCardReady = 0x2282;
/// Rows of a card's list, row boxes shown at once and the height of one row.
inline constexpr int kSaveRows = 15;
inline constexpr int kSaveVisibleRows = 3;
inline constexpr int kSaveRowHeight = 54;
/// Sound effects of a finished and of a failed transfer or format.
inline constexpr int kSaveSfxDone = 18;
inline constexpr int kSaveSfxFailed = 7;
/// Disc file the page loads in the field's menus (held by the session once loaded).
inline constexpr std::int32_t kSavePageExtraFile = 3026;
/// Progress of a ProgressBox before its dialog begins (target and total).
inline constexpr std::int32_t kProgressStart = 0x38400;
/// Pixels of a full progress bar and the shown value's step per frame.
inline constexpr int kProgressBarWidth = 176;
inline constexpr int kProgressStep = 76;

/// Per-language layout values of the page (French, German, other languages).
struct SavePageLayout {
  std::int16_t question_width = 200;
  std::int16_t card_cursor_x = 168;
  std::int16_t card_cell_width = 64;
  std::array<std::int16_t, 2> card_label_x{184, 248};
};
/// The layout of the running release's language.
[[nodiscard]] const SavePageLayout& save_page_layout();

// ---- Shared state of the page's classes ----

/// The selected card (0 or 1), shared by every class of the page.
std::int16_t& save_selected_card();
/// The row of the highest save serial seen on the list (the serial itself: save_list_highest_serial).
std::int32_t& save_list_highest_row();

/// Called when the save page opens in the field's menus (the camp menu installs one); null: none.
using SavePageMusicHook = void (*)();
void set_save_page_music_hook(SavePageMusicHook hook);
[[nodiscard]] SavePageMusicHook save_page_music_hook();

/// Called with a party slot after that member's set-up changed (the party code's hook; the camp menu installs
/// the voice-bank reload); null: none.
using PartyChangeHook = void (*)(int slot);
void set_party_change_hook(PartyChangeHook hook);
[[nodiscard]] PartyChangeHook party_change_hook();

/// Puts the page's statics and hooks back to their start (tests).
void save_page_state_reset();

/// Installs SaveMenu as the builder of the built-in page 17.
void install_save_page();

// ---- The page ----

/// The save and load page: the card header with the two card slots; confirming a card opens its list, a
/// format or a notice. The mode is the session's load mode.
class SaveMenu : public Panel {
 public:
  /// Tables, picture upload, header box, the 3026 load in the field's menus, the card header and its cursor.
  SaveMenu();
  /// Cancels the page's background loads.
  ~SaveMenu() override;

  /// Slot 9: the 3026 load, card statuses and selectable flags, then the panel tick.
  void tick() override;
  /// Slot 10: a load closes the page; a finished format opens the list.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 11: the panel input, then the no-card box.
  void input() override;
  /// Slot 13: the list, the format flow or a notice for the selected card.
  void on_confirm(int value) override;
  /// Slot 22: string 17 (save) or 18 (load) in the title box.
  void draw_title() override;

  /// Rewrites the card header box.
  void draw_cards();

  // Fields after the Panel part.
  BgLoadClient client;
  title::MemcardManager* cards = nullptr;
  TextBox* no_card_box = nullptr;
  TextBox* card_box = nullptr;
  std::array<std::int32_t, 2> last_status{-1, -1};
  std::int32_t last_load_id = -1;
  std::int32_t pending_load = 0;
  std::array<std::int32_t, 2> selectable{};
};

/// The list of the selected card's rows (free, saved or unreadable) with a three-row scrolling cursor.
class SaveList : public Dialog {
 public:
  /// Row boxes, highest serial, target row and the list cursor group.
  explicit SaveList(title::MemcardManager* cards);
  ~SaveList() override;

  /// Slot 9: rows follow the scroll, dialog tick, then the draw area that keeps the rows off the card header.
  void tick() override;
  /// Slot 10: a load closes the list; a save redraws its row; the card-removed notice closes it cancelled.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 11: the widget input, then once the card-removed notice when the card is no longer ready.
  void input() override;
  /// Slot 13: the transfer flow for the cursor row (not on an unloadable row in load mode).
  void on_confirm(int value) override;

  /// Redraws row i.
  void draw_row(int i);

  // Fields after the Dialog part.
  title::MemcardManager* cards = nullptr;
  BgLoadClient client;
  std::int32_t unused_flag = 0;
  std::array<TextBox*, kSaveRows> rows{};
  std::array<std::int16_t, kSaveRows> not_loadable{};
  std::int16_t cursor_row = 0;
  std::int16_t scroll = 0;  // quarter rows
  std::int16_t free_blocks = 0;
  std::int16_t saves_found = 0;
  std::int16_t row_count = 0;
  std::int16_t card_removed = 0;
};

/// The question, transfer and outcome of one row.
class LoadFlow : public Dialog {
 public:
  LoadFlow(title::MemcardManager* cards, int card_slot, int row);
  ~LoadFlow() override;
  /// Slot 9: a state's entry action once, then the dialog tick.
  void tick() override;
  /// Slot 10: moves between the waiting states.
  void child_closed(int tag, int close_kind, int result) override;

  title::MemcardManager* cards = nullptr;
  std::int32_t state = 0;
  std::int32_t last_state = -1;
  std::int32_t card_slot = 0;
  std::int32_t row = 0;
  std::array<std::uint32_t, 2> kept_last_used{};
};

/// The question, format and outcome for an unformatted card.
class FormatFlow : public Dialog {
 public:
  FormatFlow(title::MemcardManager* cards, int card_slot);
  void tick() override;
  void child_closed(int tag, int close_kind, int result) override;

  title::MemcardManager* cards = nullptr;  // not in the console's record; the flow hands it to its dialogs
  std::int32_t state = 0;
  std::int32_t last_state = -1;
  std::int32_t card_slot = 0;
};

/// Posts the format request after a short countdown and waits for the card's answer.
class FormatDialog : public Dialog {
 public:
  explicit FormatDialog(title::MemcardManager* cards);
  ~FormatDialog() override;
  /// Slot 9: the steps of the format, then the dialog tick.
  void tick() override;
  /// List 9 string 1, step 1, countdown 8.
  void begin(int card_slot);

  TextBox* box = nullptr;
  title::MemcardManager* cards = nullptr;
  std::int16_t step = 0;
  std::int16_t countdown = 0;
  std::int32_t card_slot = 0;
};

/// A yes/no question; closes cancelled when the card is removed.
class CheckDialog : public Dialog {
 public:
  explicit CheckDialog(title::MemcardManager* cards);
  /// Slot 11: once, when the card is neither ready nor unformatted, close cancelled; then the widget input.
  void input() override;
  /// Slot 13: "no" behaves as cancel; "yes" closes chosen with result 0.
  void on_confirm(int value) override;

  /// The transfer question's box, texts and choice grid.
  void layout_transfer();
  /// The format question's box, texts and choice grid (choice "no" first).
  void layout_format();
  /// layout_transfer, then question string 0.
  void ask();
  /// Choice "no", layout_transfer, then question string 4.
  void ask_overwrite();

  title::MemcardManager* cards = nullptr;
  TitledBox* box = nullptr;
  std::int16_t card_removed = 0;
  std::int16_t choice = 0;  // 0 yes, 1 no
};

/// The transfer dialog's box: a progress bar that moves toward its target.
class ProgressBox : public TextBox {
 public:
  ProgressBox();
  ~ProgressBox() override;
  /// Slot 6: the bar and its trough.
  void draw_extra() override;

  std::int32_t target = kProgressStart;
  std::int32_t total = kProgressStart;
  std::int32_t shown = 0;
};

/// Builds and writes, or reads and checks, one save block, showing the progress of the card request.
class ProgressDialog : public Dialog {
 public:
  explicit ProgressDialog(title::MemcardManager* cards);
  /// Takes the verify buffer back from the card manager.
  ~ProgressDialog() override;
  /// Posts the transfer of the mode and sets up the progress weights.
  void begin(int card_slot, int file_slot);
  /// Slot 9: progress, the outcome of the request, then the dialog tick.
  void tick() override;

  ProgressBox* box = nullptr;
  title::MemcardManager* cards = nullptr;
  std::int32_t done = 0;
  std::span<std::uint8_t> work;  // the 8,192-byte block (page storage that outlives any request)
  std::int32_t card_slot = 0;
  std::int32_t file_slot = 0;
  std::int32_t expected = -1;  // the request's byte count, -1 refused
  std::int32_t transfer_weight = 0;
  std::int32_t total = 0;
  std::span<const std::uint8_t> table;  // u16 step weights, ended by 0
};

/// The progress total of a table of u16 step weights: entries up to the first 0 (or `steps` entries), 0xFFFF
/// counting as the transfer weight; a table that ends early stops the sum.
[[nodiscard]] std::int32_t progress_weight_sum(std::span<const std::uint8_t> table, std::int32_t transfer_weight,
                                               int steps);

// ---- Notice boxes ----

/// A centred box with list 15 string 0 (the card was removed while the list was open).
TextBox* make_card_removed_box();
/// A message box of list 9 message 2.
MessageBox* make_format_done_box(Dialog& dialog);
/// A message box of list 9 message 3.
MessageBox* make_format_failed_box(Dialog& dialog);
/// A message box of list 11 (save) or 13 (load), message 3.
MessageBox* make_transfer_failed_box(Dialog& dialog, bool load_mode);

// ---- Band drawer ----

/// A 12-line flat band from x0 to x1 at y with the colour word as it stands, then its draw-mode packet (the
/// texture page word), both in cell 8 of the draw record's table (the mode takes effect first).
void draw_band(WidgetDraw* draw, std::uint32_t colour_word, int x0, int x1, int y, int tpage);

}  // namespace kv::game::menu
