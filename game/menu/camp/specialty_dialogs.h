// The dialogs of the specialties used from the specialty page (oracle, music with its compose and play lists,
// practice, scout, familiar), their random draws and effects, and the talent discovery they share.
#pragma once

#include <functional>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/menu/framework/dialog.h"
#include "game/menu/framework/window_list.h"

namespace kv::game::menu {

class SpecialtyPage;
class TextBox;

// ---- Numbers ----

/// Tables of menu file 3004 (console addresses).
inline constexpr std::uint32_t kTalentMaskTable = 0x80084032u;    // u16 + 2 x specialty id
inline constexpr std::uint32_t kTalentChanceTable = 0x80083fb2u;  // u8 + talent + 10 x character id
inline constexpr std::uint32_t kSongFileTable = 0x800841deu;      // u16 + 2 x song number

/// Talents 1-10 (bit i of the talent bits and of a mask = talent i + 1).
inline constexpr int kTalentCount = 10;
inline constexpr std::uint32_t kTalentMaskBits = 0x3ffu;
/// A discovered talent: skill points added (up to the cap) and its sound effect.
inline constexpr int kTalentSkillPoints = 100;
inline constexpr int kSkillPointsCap = 999;
inline constexpr int kTalentSoundEffect = 51;
inline constexpr int kTalentSoundVolume = 32576;

/// Items: the composer's item, the materials 45-52, the player's item and the familiar's item.
inline constexpr int kItemCompose = 44;
inline constexpr int kMaterialFirst = 45;
inline constexpr int kMaterialLast = 52;
inline constexpr int kItemPlay = 53;
inline constexpr int kItemFamiliar = 418;
/// Songs 1-16, known while field flag 46 + song is set.
inline constexpr int kSongCount = 16;
inline constexpr int kSongFlagBase = 46;

/// Field flags: the familiar is unavailable while 12 or 14 is set; scout raise (34) and lower (35).
inline constexpr int kFlagFamiliarBlockedA = 12;
inline constexpr int kFlagFamiliarBlockedB = 14;
inline constexpr int kFlagScoutRaise = 34;
inline constexpr int kFlagScoutLower = 35;

/// Leader-record offsets (the field state's running values).
inline constexpr std::size_t kLeaderScoutRaise = 614;    // s8
inline constexpr std::size_t kLeaderScoutLower = 615;    // s8
inline constexpr std::size_t kLeaderErrandByte = 648;    // u8: 1 + (level - 1) / 2
inline constexpr std::size_t kLeaderFamiliarAway = 660;  // u32: non-zero while the familiar is away
/// Game-header u32: the play-time seconds of the last scout talent roll.
inline constexpr std::size_t kHeaderLastScout = 84;
/// Play seconds that must pass between two scout talent rolls.
inline constexpr std::uint32_t kScoutRollInterval = 60;
/// Stats flags bit 2: practice on.
inline constexpr std::uint8_t kStatsFlagPractice = 0x04;
/// The familiar's shops: 90 + (level - 1) / 2.
inline constexpr int kFamiliarShopBase = 90;
/// The oracle draws from at most this many messages.
inline constexpr int kOracleMessages = 36;

/// Wait tags of the dialogs' children.
inline constexpr int kDialogTagMessage = 1;
inline constexpr int kDialogTagCompose = 2;
inline constexpr int kDialogTagTalent = 2;

// ---- Tables and bonuses ----

/// The specialty's talent mask (bits 0-9); 0 when missing.
int specialty_talent_mask(int specialty);
/// The chance byte (256ths) of revealing talent `talent` (0-9) for a character; 0 when missing.
int talent_chance(int character, int talent);
/// The disc file of song `song`'s sequence; 0 when missing.
int song_file(int song);
/// The Callways task's success bonus (percentage points, signed); 0 without the task.
int callways_success_bonus();
/// The Callways task's always-succeed byte; 0 without the task.
int callways_always_succeed();
/// The Callways task's talent bonus (percentage points, signed); 0 without the task.
int callways_talent_bonus();
/// The menu session's success bonus (signed); 0 without a session.
int session_success_bonus();
/// The menu session's always-succeed byte; 0 without a session.
int session_always_succeed();
/// Whether the mask has a talent bit that the current member's talent bits lack.
bool member_lacks_talent(int mask);

// ---- Draws and effects (plain functions over the current member and the field state) ----

/// Draws the talents of the mask that the current member lacks, in order (one rng_below (256) per candidate,
/// also for a chance of 0), until the first success: its draw below chance_of (talent index) plus the Callways
/// talent bonus as 256ths. The learned talent gives +100 skill points (at most 999) and its bit. Returns the
/// talent 1-10, or 0; plays nothing (the specialty dialogs and the creation page each play their own sound).
int discover_talent(int mask, const std::function<int(int)>& chance_of);
/// A talent chance in 256ths: chance c plus the talent bonus (signed percent) x 256 / 100, truncated toward 0.
[[nodiscard]] int talent_threshold(int chance, int talent_bonus_percent);
/// `discover_talent` with the character's talent chances, and sound effect 51 on success. Returns the talent
/// 1-10, or 0.
int roll_talent(int character, int mask);
/// The oracle's message for a level: rng_below (min (5 x level, 36)).
int oracle_message(int level);
/// One compose of material position p (0-7) at a specialty level: the draws, and on success the song's flag.
/// Returns the song 1-16 when it was made and newly known, 0 when the roll failed or the song was known.
/// `song` receives the song number either way. Consumes nothing (the caller removes item 44 first).
int compose_song(int position, int level, int& song);
/// The signed play level: the level, negated when no always-succeed byte is set and the member lacks a talent
/// of the specialty's mask.
int play_level(int specialty, int level);
/// Sets or clears the current member's practice bit.
void practice_set(bool on);
/// Scout choice (0 neither, 1 raise, 2 lower) at a level: the draw, the flags 34/35 and bytes 614/615.
/// Returns the value written to the chosen byte.
int scout_apply(int specialty, int choice, int level);
/// Whether the scout may roll for a talent now: the play seconds are more than 60 past the header's last scout
/// time (unsigned); the header then takes the play seconds.
bool scout_roll_due();
/// The familiar's errand at a level: the success draw (when allowed), the errand byte on success and the
/// session's argument (the shop 90 + (level - 1) / 2). Returns success.
bool familiar_errand(int specialty, int level);
/// Whether the familiar can be sent: item 418 held, not away, flags 12 and 14 clear.
bool familiar_available();

/// Makes the talent-found message on the dialog: message 1 of group 10 with the member's name and the
/// talent's name as arguments.
void show_talent_found(Dialog& dialog, int character, int talent);

// ---- Dialogs ----

/// The base of the specialty dialogs: a box at (156, 88), 156 x 112; the specialty and its level.
class SpecialtyDialog : public Dialog {
 public:
  /// The dialog over the page; specialty := current_specialty_id, level := its specialty_level.
  explicit SpecialtyDialog(SpecialtyPage& page);
  ~SpecialtyDialog() override;
  /// Slot 9: slot 21 once at the first tick, then the dialog tick.
  void tick() override;
  /// Slot 21: the level line.
  virtual void build();
  /// Clears the box and writes the level line (string 0 of group 14 and the level).
  void draw_level_line();

  // Fields after the Dialog fields, in order.
  SpecialtyPage* page = nullptr;
  std::int16_t cursor_index = 0;
  TextBox* box = nullptr;
  std::int32_t specialty = 0;
  std::int32_t level = 0;
  bool built = false;
  std::int32_t success = 0;
};

/// Specialty 2: a random message per confirm.
class OracleDialog : public SpecialtyDialog {
 public:
  using SpecialtyDialog::SpecialtyDialog;
  void build() override;
  void on_confirm(int value) override;
};

/// Specialty 3: compose (0) or play (1).
class MusicDialog : public SpecialtyDialog {
 public:
  using SpecialtyDialog::SpecialtyDialog;
  void build() override;
  void on_confirm(int value) override;
  void child_closed(int tag, int close_kind, int result) override;
  void cursor_moved(int value) override;
  /// The box text; kind 1 (compose) and 2 (play) add item 44 or 53 with its count.
  void refresh(int kind);
  /// The page's details box and the box for the choice under the cursor.
  void rewrite();
};

/// The materials held, to compose a song from.
class ComposeList : public Dialog {
 public:
  struct Entry {
    std::int16_t position = 0;
    std::int16_t item = 0;
  };
  ComposeList(MusicDialog& music, SpecialtyPage& page);
  /// Clears the page's item viewer model.
  ~ComposeList() override;
  void render_row(TextBox& box, int ring_row, int item) override;
  void cursor_moved(int value) override;
  void on_confirm(int value) override;

  std::int16_t cursor_index = 0;
  TextBox* box = nullptr;
  std::vector<Entry> entries;
  std::int32_t counter = 0;
  MusicDialog* music = nullptr;
  SpecialtyPage* page = nullptr;
};

/// The known songs, to play one.
class PlayList : public Dialog {
 public:
  struct Entry {
    std::int16_t index = 0;
    std::int16_t song = 0;
  };
  PlayList(MusicDialog& music, SpecialtyPage& page);
  /// Cancels the client's loads.
  ~PlayList() override;
  void render_row(TextBox& box, int ring_row, int item) override;
  /// Slot 9: the dialog tick, then hands a loaded song to the Callways task.
  void tick() override;
  void cursor_moved(int value) override;
  void on_confirm(int value) override;

  std::int16_t cursor_index = 0;
  std::int32_t level = 0;
  TextBox* box = nullptr;
  std::vector<Entry> entries;
  std::int32_t counter = 0;
  MusicDialog* music = nullptr;
  SpecialtyPage* page = nullptr;
  BgLoadClient client;
  int load = 0;
  /// The song being loaded (kept with the load).
  std::int32_t loading_song = 0;
};

/// Specialty 8: practice on or off.
class PracticeDialog : public SpecialtyDialog {
 public:
  using SpecialtyDialog::SpecialtyDialog;
  void build() override;
  void on_confirm(int value) override;
};

/// Specialty 9: raise, lower or neither.
class ScoutDialog : public SpecialtyDialog {
 public:
  using SpecialtyDialog::SpecialtyDialog;
  void build() override;
  void on_confirm(int value) override;
  void child_closed(int tag, int close_kind, int result) override;
};

/// Specialty 12: sends the familiar on an errand to a shop.
class FamiliarDialog : public SpecialtyDialog {
 public:
  using SpecialtyDialog::SpecialtyDialog;
  void build() override;
  void on_confirm(int value) override;
  void child_closed(int tag, int close_kind, int result) override;
  /// The level line, the errand text and item 418 with its count.
  void refresh();
};

/// Makes the dialog of a page specialty (2, 3, 8, 9, 12) over the page; null for any other.
SpecialtyDialog* make_specialty_dialog(SpecialtyPage& page, int specialty);

}  // namespace kv::game::menu
