// The camp menu's root page (page 1 of the main menu): the eight commands, the party's member boxes, the play
// time and money line, the combat and data dialogs, and the first read of the menu's item data (entries
// 3000-3003), installed when the page closes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "game/menu/framework/dialog.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/window_list.h"

namespace kv::game::menu {

struct MenuPages;
class TextBox;
class Cursor;

// ---- Numbers ----

/// The root page's number in the page machine.
inline constexpr int kRootPage = 1;
/// Commands of the root page (the panel's choice).
inline constexpr int kRootCommandCount = 8;
inline constexpr int kRootCommandSpecialty = 0;
inline constexpr int kRootCommandItems = 1;
inline constexpr int kRootCommandEquipment = 2;
inline constexpr int kRootCommandSkills = 3;
inline constexpr int kRootCommandStatus = 4;
inline constexpr int kRootCommandOptions = 5;
inline constexpr int kRootCommandCombat = 6;
inline constexpr int kRootCommandData = 7;
/// Results above the commands: 6 the data dialog (save page), 7 + the combat dialog's choice.
inline constexpr int kRootResultData = 6;
inline constexpr int kRootResultCombat = 7;
/// Tags of the dialogs the root page waits for.
inline constexpr int kRootTagData = 1;
inline constexpr int kRootTagCombat = 2;
inline constexpr int kRootTagThird = 3;

/// The menu program file whose image holds the root page's texts.
inline constexpr std::int32_t kRootTextFile = 2982;
/// Console addresses of the root page's texts in file 2982.
inline constexpr std::uint32_t kRootLevelTexts[] = {0x80080084u, 0x80080088u, 0x80080098u, 0x8008009cu,
                                                    0x800800b0u, 0x800800b4u, 0x800800bcu};
inline constexpr std::uint32_t kRootLevelTail = 0x800800c0u;
inline constexpr std::uint32_t kRootNameText = 0x800800ccu;
inline constexpr std::uint32_t kRootTimeHead = 0x800800d0u;
inline constexpr std::uint32_t kRootTimeNumber = 0x800800bcu;
inline constexpr std::uint32_t kRootTimeColon = 0x800800dcu;  // from the 30th frame of a second on
inline constexpr std::uint32_t kRootTimeBlank = 0x8008010cu;  // before it
inline constexpr std::uint32_t kRootTimeMinutes = 0x800800e0u;
inline constexpr std::uint32_t kRootTimeAfterMinutes = 0x800800e8u;
inline constexpr std::uint32_t kRootTimeMoney = 0x800800f4u;
inline constexpr std::uint32_t kRootTimeAfterMoney = 0x800800f8u;
inline constexpr std::uint32_t kRootTimeThird = 0x80080108u;

/// Game header offsets the time line reads and writes.
inline constexpr std::size_t kHeaderPlayMinutes = 16;   // u32, written by the root page
inline constexpr std::size_t kHeaderThirdCounter = 20;  // u32
inline constexpr std::size_t kHeaderMoney = 24;         // u32

/// Hours shown once the play minutes reach 60,000.
inline constexpr int kRootMaxHours = 999;
inline constexpr std::int32_t kRootMaxHoursMinutes = 60000;
/// Frame of a second from which the time separator is shown.
inline constexpr int kRootColonFrame = 30;

// ---- The page ----

/// The root page: a Panel with the command box, the time box and one member box per party slot.
class CampMenu : public Panel {
 public:
  /// Construction steps 1-8: stats recomputed, page graphics installed, item-data read queued when the menu
  /// data block is empty, boxes, decoration, member boxes and the command cursor.
  CampMenu();
  /// Frees the item-data buffer; the client cancels its read.
  ~CampMenu() override;

  /// Slot 4: installs the item data when its read has finished (else cancels it), then Widget::detach.
  bool detach() override;
  /// Slot 9: member-box scroll, the time line, then the Panel tick.
  void tick() override;
  /// Slot 10: a chosen data (tag 1), combat (tag 2) or third (tag 3) dialog closes the page.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 13: a command (mode 0) or a member (mode 1) chosen.
  void on_confirm(int value) override;
  /// Slot 14: mode 0 ends the menu; mode 1 goes back to the command list.
  void on_cancel(int value) override;

  // Panel fields the page uses.
  std::int16_t choice = 0;                  // the command under the cursor, 0-7
  std::array<TextBox*, 12> member_boxes{};  // one per party slot, null past member_count
  std::int32_t member_count = 8;            // 8, or 12 with the bench table installed

  // Own fields, in order.
  TextBox* command_box = nullptr;
  TextBox* time_box = nullptr;
  Cursor* kept_cursor = nullptr;  // the panel's cursor while a member is chosen
  std::int16_t mode = 0;          // 0 choosing a command, 1 choosing a member
  std::int32_t last_second = -1;
  std::int32_t frames_in_second = 0;
  BgLoadClient client;
  std::array<std::int32_t, kItemDataEntries> item_data_sizes{};
  std::vector<std::uint8_t> item_data;
  int item_data_handle = 0;  // the queued read (0: none)

 private:
  void build_member_box(int slot);
  void build_time_line();
  void install_item_data();
};

/// The combat dialog: tactics, party order, formation.
class CombatMenu : public Dialog {
 public:
  /// Slot 13: closes with its choice; confirm sound.
  void on_confirm(int value) override;
  std::int16_t choice = 0;
};

/// The data dialog: save, load.
class DataMenu : public Dialog {
 public:
  /// Slot 13: Save while saving is not allowed does nothing; otherwise closes with its choice, confirm sound.
  void on_confirm(int value) override;
  std::int16_t choice = 0;
};

/// The page handler of page 1: phase 1 builds and pushes a CampMenu, phase 2 goes back (ends the menu from the
/// root), phase 3 goes to the page of the root's result.
void camp_root_page_handler(MenuPages& pages);

/// The page that a root result (the phase-3 argument) leads to; -1 for an argument of 13 or more (or below 0).
int camp_root_next_page(int argument);

/// Whether saving is allowed now (bit 0 of the camp menu's save word).
bool camp_root_save_allowed();

/// The root's time line as a plain record: hours, minutes within the hour and whether the separator shows.
struct RootPlayTime {
  std::int32_t hours = 0;
  std::int32_t minutes = 0;
  bool colon = false;
};
/// Hours (999 from 60,000 minutes on) and minutes from the play minutes; colon from the frame of the second.
RootPlayTime root_play_time(std::uint32_t play_minutes, int frame_in_second);

/// The member box's level line as a console text: the level texts of file 2982, the level, the closing text.
std::string camp_root_level_text(int level);
/// The time line as a console text: hours, the separator (or its blank), minutes, money and the third counter.
std::string camp_root_time_text(const RootPlayTime& time, std::int32_t money, std::int32_t third);

/// The EXP progress shown in a member box: the percent of the level's span already earned, 0 for an empty
/// span; `needed` is the EXP still needed for the level.
int root_exp_percent(std::int32_t span, std::int32_t needed);

}  // namespace kv::game::menu
