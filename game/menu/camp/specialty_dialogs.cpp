// The specialty dialogs of the specialty page: oracle, music (compose and play lists), practice, scout and
// familiar; their draws from the console random generator, their effects and the talent discovery.
//
// Index: Tables and bonuses · Draws and effects · Texts · SpecialtyDialog · Oracle · Music · ComposeList ·
// PlayList · Practice · Scout · Familiar · Factory
#include "game/menu/camp/specialty_dialogs.h"

#include <algorithm>
#include <span>

#include "game/field/core/field_context.h"
#include "game/field/fx/callways.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/creation_page.h"
#include "game/menu/camp/specialty_page.h"
#include "game/menu/camp/specialty_tables.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"
#include "psyq/sound_driver.h"
#include "runtime/host/controller.h"
#include "runtime/host/rng.h"

namespace kv::game::menu {

namespace f = kv::game::field;

namespace {

// Member records.
constexpr std::size_t kStatsTalents = 32;      // u32
constexpr std::size_t kStatsFlags = 58;        // u8

// String groups of the dialogs.
constexpr int kGroupNames = 0;
// A single table slot is used for each group; the string numbers passed with a group count from 0
// within it, which is why talent names are looked up with the talent number less one.
constexpr int kGroupItemNames = 3;
constexpr int kGroupTalentNames = 9;
constexpr int kGroupTalentMessages = 10;
// String 0 is drawn beside the level number, string 1 above the item count that the music and
// familiar dialogs show.
constexpr int kGroupLevel = 14;
constexpr int kGroupOracle = 17;
constexpr int kGroupOracleMessages = 18;
constexpr int kGroupMusic = 19;
// Strings 0 and 1 are the messages for a composed song and for a failed attempt; 2 and 3 are the
// detail texts of the two music rows.
constexpr int kGroupMusicTexts = 20;
constexpr int kGroupPractice = 21;
constexpr int kGroupScout = 22;
constexpr int kGroupFamiliar = 23;
constexpr int kGroupShops = 24;
constexpr int kGroupFamiliarMessages = 25;
constexpr int kGroupSongNames = 26;
constexpr int kGroupSongTexts = 27;

// Layout.
constexpr int kDialogX = 156, kDialogY = 88, kDialogW = 156, kDialogH = 112;
constexpr int kDialogListX = 0, kDialogListY = 88, kDialogListW = 156, kDialogListH = 112;
constexpr int kListRowsVisible = 7;
constexpr int kDialogRowWidth = 128;

// Music kinds of MusicDialog::refresh.
constexpr int kRefreshCompose = 1;
constexpr int kRefreshPlay = 2;

// Reads a little-endian 16-bit value, low byte first: bytes 0x34 0x12 give 0x1234. An address that
// yields fewer than two bytes reads as 0, which callers treat as an empty entry.
int table_u16(std::uint32_t address) {
  const auto bytes = table_bytes(address);
  return bytes.size() < 2 ? 0 : bytes[0] | bytes[1] << 8;
}

f::BlockView leader() { return f::field_context().leader; }

// Goes straight to the sound driver at the fixed talent volume, whereas the dialogs request their
// confirm sound by setting their sound field.
void play_talent_sfx(int id) {
  psyq::snd_play_sfx(menu_runtime_sound(), static_cast<std::uint32_t>(id), 0, kTalentSoundVolume);
}

// ---- Texts ----

/// Strings first..first + count - 1 of the box's group from (16, 42), one per row, under a selection entry.
void add_choices(TextBox& box, std::int16_t* index, int group, int count) {
  box.set_text_attr(group);
  box.pen_x = 16;
  box.pen_y = 42;
  box.line_step = kRowStep;
  box.text_sprites().default_mode = kModeNormal;
  // Taken before the strings are added, so the selection entry covers just these rows and not text
  // already in the box, such as the level line.
  const int first = box.text_sprites().count;
  for (int i = 0; i < count; ++i) box.add_string(i);
  box.add_selection_entry(index, first, count);
}

/// Renders string n of the sprites' current list as the whole row of a list box.
void render_row_string(TextBox& box, int ring_row, int n) {
  // The list constructors must already have selected the string group, because the text is looked
  // up in the sprites' current list. With no item for this ring row, nothing is drawn.
  TextSpriteItem* item = box.select_ring_row(ring_row);
  if (item == nullptr) return;
  TextSprites& sprites = *box.sprites;
  sprites.set_pen_x(0);
  sprites.set_mode(kModeNormal);
  sprites.render_text(item, sprites.string_at(n));
  sprites.finish_item();
}

/// The list layout and scrolling cursor shared by the compose and play lists.
void make_list(Dialog& dialog, TextBox& box, std::int16_t* index, int count) {
  // An empty list is laid out as one row. The cursor group spans the rows that can be seen and
  // scrolls for the rest: 3 entries give 3 cursor rows, 20 entries give 7.
  box.set_list_layout(std::max(count, 1), kListRowsVisible, kDialogRowWidth, kRowStep, 16, 8);
  const int visible = std::clamp(count, 1, kListRowsVisible);
  make_grid_cursor_group(dialog.cursor, index, kGridScroll, 1, visible, 0, 12, 0, kRowStep, &box);
  if (dialog.cursor != nullptr) dialog.cursor->cursor_flags |= kCursorRenderAll;
}

/// Makes a confirm dialog (it takes the focus) that the opener waits for under the tag.
ConfirmDialog* open_message(Widget& opener, int tag) {
  // The dialog is handed to the opener through wait_for, and the tag comes back in the opener's
  // child_closed. The caller still has to fill in the message after this returns.
  auto* dialog = new ConfirmDialog();
  opener.wait_for(dialog, tag);
  return dialog;
}

}  // namespace

// ---- Tables and bonuses ----

int specialty_talent_mask(int specialty) {
  // Two bytes per specialty, one bit per talent. An id outside 0-255 gives mask 0, which
  // member_lacks_talent treats as no talent needed and discover_talent as nothing to find.
  if (specialty < 0 || specialty > 255) return 0;
  return table_u16(kTalentMaskTable + 2 * static_cast<std::uint32_t>(specialty)) & static_cast<int>(kTalentMaskBits);
}

int talent_chance(int character, int talent) {
  // Each character has ten bytes, counted from character 0, so character 2 and talent 3 read byte
  // 23. Out-of-range arguments give 0, a chance that discover_talent never lets succeed.
  if (character < 1 || character > f::kCharacterCount || talent < 0 || talent >= kTalentCount) return 0;
  return table_u8(kTalentChanceTable + static_cast<std::uint32_t>(talent + 10 * character));
}

int song_file(int song) {
  // The table is indexed by the song number itself, so song 1 reads the second 16-bit entry.
  // Numbers outside 1 to kSongCount give file 0.
  if (song < 1 || song > kSongCount) return 0;
  return table_u16(kSongFileTable + 2 * static_cast<std::uint32_t>(song));
}

// The Callways task keeps its three bonus bytes unsigned; the menus read them as the signed bytes the songs
// write (a song played at a negative level leaves negative bonuses). The creation song sets `creation_bonus`
// alone: that byte is the success bonus of every specialty and creation chance; `success_bonus`, set only with
// the other two by the super specialty's song, is the talent-discovery bonus; `sure_sign` waives the talents.
// The creation pages read the three through these functions too.
int callways_success_bonus() {
  const f::Callways* task = f::callways();
  return task != nullptr ? static_cast<std::int8_t>(task->creation_bonus) : 0;
}

int callways_always_succeed() {
  // Any non-zero value counts as yes. Without a running Callways task the answer is 0, so the
  // talent check applies as usual.
  const f::Callways* task = f::callways();
  return task != nullptr ? static_cast<std::int8_t>(task->sure_sign) : 0;
}

int callways_talent_bonus() {
  const f::Callways* task = f::callways();
  return task != nullptr ? static_cast<std::int8_t>(task->success_bonus) : 0;
}

int session_success_bonus() {
  // Gives 0 without a session, so the chance formulas can add it to the Callways bonus without a
  // check of their own.
  const MenuSession* s = session();
  return s != nullptr ? s->success_bonus : 0;
}

int session_always_succeed() {
  const MenuSession* s = session();
  return s != nullptr ? s->always_succeed : 0;
}

bool member_lacks_talent(int mask) {
  // True when even one talent of the mask is missing: mask 0b0110 against known 0b0010 is true. A
  // mask of 0 is never lacking. The member asked about is the current one.
  const std::uint32_t known = f::current_stats().u32(kStatsTalents);
  return (static_cast<std::uint32_t>(mask) & kTalentMaskBits & ~known) != 0;
}

// ---- Draws and effects ----

int talent_threshold(int chance, int talent_bonus_percent) {
  // C++ division truncates toward zero, as the console's did.
  return chance + talent_bonus_percent * 256 / 100;
}

// Walks the mask's talents from bit 0 up and stops at the first one found, so a call reveals one
// talent at most. Talents already known are skipped without a draw; each unknown one tried takes
// exactly one. Returns the bit index plus 1, so that 0 can mean none.
int discover_talent(int mask, const std::function<int(int)>& chance_of) {
  const f::MemberStats stats = f::current_stats();
  const std::uint32_t known = stats.u32(kStatsTalents);
  for (int i = 0; i < kTalentCount; ++i) {
    const std::uint32_t bit = 1u << i;
    if ((static_cast<std::uint32_t>(mask) & bit) == 0 || (known & bit) != 0) continue;
    const int byte = chance_of(i);
    if (byte == 0) {
      // A talent that can never show still takes its draw, so the draws that follow stay in step.
      (void)runtime::rng_below(256);
      continue;
    }
    // The bonus is a percentage scaled to the 256-step draw. With byte 20, a bonus of 10 adds 10 *
    // 256 / 100 = 25, so draws 0-44 succeed; a bonus of -10 gives -5 and no draw succeeds.
    const int chance = talent_threshold(byte, callways_talent_bonus());
    const int r = static_cast<int>(runtime::rng_below(256));
    // Signed: a negative bonus that takes the chance below 0 never reveals the talent.
    if (r >= chance) continue;
    // A found talent also pays skill points, and the sum is held at the cap before it is written
    // back to the 16-bit field.
    const int points = stats.s16(kStatsSkillPoints);
    stats.set_u16(kStatsSkillPoints,
                  static_cast<std::uint32_t>(std::min(points + kTalentSkillPoints, kSkillPointsCap)));
    // The mask read at the start is still current here because the function returns after the
    // first find.
    stats.set_u32(kStatsTalents, known | bit);
    return i + 1;
  }
  return 0;
}

// Uses the per-character chance table for discover_talent and plays the sound only on a find. The
// character is used for the chances alone: the talent is written to the current member, so callers
// pass the current character's id.
int roll_talent(int character, int mask) {
  const int talent = discover_talent(mask, [character](int i) { return talent_chance(character, i); });
  if (talent != 0) play_talent_sfx(kTalentSoundEffect);
  return talent;
}

int oracle_message(int level) {
  // Each level opens five more messages, up to the size of the list: level 3 draws from messages
  // 0-14. The earlier messages stay in the draw at higher levels.
  const int n = std::min(5 * level, kOracleMessages);
  return static_cast<int>(runtime::rng_below(static_cast<std::uint32_t>(std::max(n, 0))));
}

// Each material position stands for two songs, and the first draw picks one. Returns the song
// number if it was newly composed, else 0; the out parameter receives the picked number in either
// case.
int compose_song(int position, int level, int& song) {
  const int h = static_cast<int>(runtime::rng_below(2));
  bool made = false;
  // At level 0 the second draw is not taken at all, so the bonuses cannot make a song.
  if (level != 0) {
    // The second song of a pair is half as likely as the first: at level 6 without bonuses, h = 1
    // gives 48 / 8 = 6 in 100 and h = 0 gives 48 / 4 = 12 in 100.
    const int chance = callways_success_bonus() + session_success_bonus() + level * 8 / (h == 1 ? 8 : 4);
    made = static_cast<int>(runtime::rng_below(100)) < chance;
  }
  // Position 0 gives songs 1 and 2, position 3 gives 7 and 8. The range check that follows must
  // come before the number is used as a flag index.
  song = 2 * position + h + 1;
  if (song < 1 || song > kSongCount) return 0;
  // A song the party already has counts as a failure even when the roll succeeded.
  if (!made || f::field_flag(kSongFlagBase + song)) return 0;
  f::set_field_flag(kSongFlagBase + song, true);
  return song;
}

int play_level(int specialty, int level) {
  const bool always = callways_always_succeed() != 0 || session_always_succeed() != 0;
  // A missing talent does not stop the song but turns its level round: level 4 is played at -4,
  // and the song then leaves negative bonuses. Either always-succeed value waives the talents.
  if (!always && member_lacks_talent(specialty_talent_mask(specialty))) return -level;
  return level;
}

void practice_set(bool on) {
  const f::MemberStats stats = f::current_stats();
  const std::uint32_t old = stats.u8(kStatsFlags);
  // Only the practice bit changes; the other bits of the shared flags byte are written back as
  // they were.
  stats.set_u8(kStatsFlags, on ? old | kStatsFlagPractice : old & ~static_cast<std::uint32_t>(kStatsFlagPractice));
}

// Stores the scouting choice as two field flags and two amounts in the leader's record. At most
// one flag is on afterwards, and the return value is the signed amount that was stored for the
// choice.
int scout_apply(int specialty, int choice, int level) {
  int e = 5 * level;
  int n = 0;
  const bool always = callways_always_succeed() != 0 || session_always_succeed() != 0;
  if (!always && member_lacks_talent(specialty_talent_mask(specialty))) {
    // Without the needed talents a coin flip decides the sign: level 4 gives 20 or -20. The result
    // also goes into n, which the neutral choice below stores as its raise; with the talents n
    // stays 0.
    const int h = static_cast<int>(runtime::rng_below(2));
    n = h == 1 ? -e : e;
    e = n;
  }
  const f::BlockView record = leader();
  int raise = 0;
  int lower = 0;
  if (choice == 1) {
    f::set_field_flag(kFlagScoutRaise, true);
    f::set_field_flag(kFlagScoutLower, false);
    raise = e;
  } else if (choice == 2) {
    f::set_field_flag(kFlagScoutRaise, false);
    f::set_field_flag(kFlagScoutLower, true);
    lower = e;
  } else {
    f::set_field_flag(kFlagScoutRaise, false);
    f::set_field_flag(kFlagScoutLower, false);
    raise = n;
  }
  // The amounts go into single bytes, so a negative one is kept as its low eight bits: -20 is
  // stored as 236 and has to be read back as signed. Both bytes are written each time, which
  // clears the amount of the earlier choice.
  record.set_u8(kLeaderScoutRaise, static_cast<std::uint32_t>(raise));
  record.set_u8(kLeaderScoutLower, static_cast<std::uint32_t>(lower));
  return choice == 2 ? lower : raise;
}

// Asking has a side effect: a true answer stamps the current play time and starts the next
// interval, so call it once per confirm. Exactly kScoutRollInterval seconds after the last stamp
// is still too early.
bool scout_roll_due() {
  const f::BlockView header = f::game_header();
  const auto now = static_cast<std::uint32_t>(kv::game::play_seconds());
  const std::uint32_t last = header.u32(kHeaderLastScout);
  if (now <= last + kScoutRollInterval) return false;
  header.set_u32(kHeaderLastScout, now);
  return true;
}

bool familiar_available() {
  // Needs an item in stock, a familiar that is not already away, and neither blocking flag set.
  return f::inventory_count(kItemFamiliar) > 0 && leader().u32(kLeaderFamiliarAway) == 0 &&
         !f::field_flag(kFlagFamiliarBlockedA) && !f::field_flag(kFlagFamiliarBlockedB);
}

// Rolls the errand and records the shop it is for. When a needed talent is missing and nothing
// waives it, the errand fails without taking a draw.
bool familiar_errand(int specialty, int level) {
  bool success = false;
  const bool always = callways_always_succeed() != 0 || session_always_succeed() != 0;
  if (always || !member_lacks_talent(specialty_talent_mask(specialty))) {
    // Without bonuses level 5 gives 40, so draws 0-39 out of 100 succeed.
    const int chance = callways_success_bonus() + session_success_bonus() + 8 * level;
    success = static_cast<int>(runtime::rng_below(100)) < chance;
  }
  // Two levels share one shop: levels 1 and 2 give 0, 3 and 4 give 1, 9 and 10 give 4.
  // FamiliarDialog::on_confirm repeats this formula to name the shop, so the two must change
  // together.
  const int e = (level - 1) / 2;
  // Stored one higher than the shop index, so that a successful errand to the first shop is not
  // written as 0.
  if (success) leader().set_u8(kLeaderErrandByte, static_cast<std::uint32_t>(e + 1));
  if (MenuSession* s = session()) s->argument = static_cast<std::int16_t>(kFamiliarShopBase + e);
  return success;
}

// Puts the character's name in font slot 0 and the talent's name in slot 1 for the message. The
// talent is the 1-based number from roll_talent, so 0 must be filtered out by the caller.
void show_talent_found(Dialog& dialog, int character, int talent) {
  const MenuGlyphTable glyphs = menu_table_record(1);
  const MenuStringTable strings = menu_table_record(0);
  set_menu_font_slot(0, glyphs, strings, kGroupNames, character + kNameStringBase);
  set_menu_font_slot(1, glyphs, strings, kGroupTalentNames, talent - 1);
  make_confirm_message(dialog, kGroupTalentMessages, 1);
}

// ---- SpecialtyDialog ----

SpecialtyDialog::SpecialtyDialog(SpecialtyPage& owner) : page(&owner) {
  set_menu_offset_table(menu_context().page_graphics);
  box = new TextBox();
  box->place(kDialogX, kDialogY, kDialogW, kDialogH, 0);
  specialty = current_specialty_id();
  // The level is read once, when the dialog opens. The compose and play lists look it up again for
  // themselves on each confirm.
  level = f::specialty_level(specialty);
}

SpecialtyDialog::~SpecialtyDialog() = default;

void SpecialtyDialog::tick() {
  // Building waits for the first tick because a virtual call in the base constructor would not
  // reach the derived class's build. The flag is set first, so it happens once.
  if (!built) {
    built = true;
    build();
  }
  Dialog::tick();
}

void SpecialtyDialog::build() { draw_level_line(); }

void SpecialtyDialog::draw_level_line() {
  if (box == nullptr) return;
  // Clears the whole box, so this has to run before a dialog draws its own rows; anything drawn
  // earlier is lost.
  box->clear_text();
  box->set_text_attr(kGroupLevel);
  box->line_step = kRowStep;
  add_string_at(*box, 16, 8, kModeLabel, 0);
  add_number_at(*box, 96, 8, kModeNormal, level, 2);
}

// ---- Oracle ----

void OracleDialog::build() {
  draw_level_line();
  make_grid_cursor_group(cursor, &cursor_index, kGridWrap, 1, 1, 0, 46, 0, kRowStep, box);
  box->set_text_attr(kGroupOracle);
  add_string_at(*box, 16, 42, kModeNormal, 0);
}

void OracleDialog::on_confirm(int /*value*/) {
  ConfirmDialog* message = open_message(*this, kDialogTagMessage);
  make_confirm_message(*message, kGroupOracleMessages, oracle_message(level));
  sound = kSoundConfirm;
}

// ---- Music ----

void MusicDialog::build() {
  make_grid_cursor_group(cursor, &cursor_index, kGridWrap, 1, 2, 0, 40, 0, kRowStep, box);
  rewrite();
}

// Redraws the whole box. The compose and play lists call this with their own kind to show how many
// of the item they use up are left; kind 0 from rewrite leaves that count out.
void MusicDialog::refresh(int kind) {
  draw_level_line();
  box->set_text_attr(kGroupMusic);
  box->pen_x = 16;
  box->pen_y = 36;
  box->text_sprites().default_mode = kModeNormal;
  box->add_string(0);
  box->add_string(1);
  if (kind != kRefreshCompose && kind != kRefreshPlay) return;
  box->set_text_attr(kGroupLevel);
  add_string_at(*box, 16, 78, kModeLabel, 1);
  box->text_sprites().default_mode = kModeNormal;
  box->add_item_with_count(kind == kRefreshCompose ? kItemCompose : kItemPlay);
}

void MusicDialog::rewrite() {
  if (page != nullptr && page->details_box != nullptr) {
    TextBox& details = *page->details_box;
    details.clear_text();
    details.set_text_attr(kGroupMusicTexts);
    details.line_step = kRowStep;
    // Row 0 shows string 2 and row 1 string 3, since the first two strings of the group are the
    // compose results.
    add_string_at(details, 16, 8, kModeNormal, cursor_index + 2);
  }
  refresh(0);
}

void MusicDialog::on_confirm(int /*value*/) {
  if (page == nullptr) return;
  if (cursor_index == 1) {
    wait_for(new PlayList(*this, *page), kDialogTagMessage);
  } else {
    wait_for(new ComposeList(*this, *page), kDialogTagCompose);
  }
  sound = kSoundConfirm;
}

// The play list writes over the details text and both lists leave an item count in this box, so
// both are restored when either list closes.
void MusicDialog::child_closed(int /*tag*/, int /*close_kind*/, int /*result*/) { rewrite(); }

void MusicDialog::cursor_moved(int /*value*/) { rewrite(); }

// ---- ComposeList ----

ComposeList::ComposeList(MusicDialog& owner, SpecialtyPage& owner_page) : music(&owner), page(&owner_page) {
  box = new TextBox();
  box->place(kDialogListX, kDialogListY, kDialogListW, kDialogListH, 0);
  box->set_text_source(menu_table2_record(1), menu_table2_record(0), kGroupItemNames);
  // The counter advances for materials the party does not hold as well, so an entry's position
  // depends on the material and not on its row. compose_song needs that to find the right pair of
  // songs.
  for (int item = kMaterialFirst; item <= kMaterialLast; ++item) {
    if (f::inventory_count(item) > 0) {
      entries.push_back({static_cast<std::int16_t>(counter), static_cast<std::int16_t>(item)});
    }
    ++counter;
  }
  // A placeholder keeps the list and its cursor valid when there is nothing to show; its item 0
  // makes on_confirm return without effect.
  if (entries.empty()) entries.push_back({0, 0});
  make_list(*this, *box, &cursor_index, static_cast<int>(entries.size()));
  cursor_moved(0);
}

ComposeList::~ComposeList() {
  // When the whole menu is torn down the page may already be gone: its entry is marked dead before it is
  // deleted, so a page that the list no longer holds is left alone.
  const WindowList* list = active_widget_list();
  if (page != nullptr && list != nullptr && list->find(page) != nullptr) set_item_viewer_model(*page, 0);
}

void ComposeList::render_row(TextBox& list_box, int ring_row, int item) {
  if (item < 0 || item >= static_cast<int>(entries.size())) return;
  render_row_string(list_box, ring_row, entries[static_cast<std::size_t>(item)].item);
}

void ComposeList::cursor_moved(int /*value*/) {
  const int i = cursor_index;
  const int item = i >= 0 && i < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(i)].item : 0;
  if (page != nullptr) set_item_viewer_model(*page, item);
  // Redraws the parent's box too, so the remaining count appears as soon as the constructor makes
  // its first call here.
  if (music != nullptr) music->refresh(kRefreshCompose);
}

void ComposeList::on_confirm(int /*value*/) {
  const int i = cursor_index;
  if (i < 0 || i >= static_cast<int>(entries.size())) return;
  const Entry entry = entries[static_cast<std::size_t>(i)];
  if (f::inventory_count(kItemCompose) <= 0 || entry.item == 0) return;
  // The item is used up before the roll, so a failed attempt or a song already known costs it as
  // well. The refresh then shows the lowered count.
  f::inventory_remove_one(kItemCompose);
  if (music != nullptr) music->refresh(kRefreshCompose);
  int song = 0;
  const int made = compose_song(entry.position, f::specialty_level(current_specialty_id()), song);
  ConfirmDialog* message = open_message(*this, kDialogTagMessage);
  if (made == 0) {
    make_confirm_message(*message, kGroupMusicTexts, 1);
  } else {
    set_menu_font_slot(0, menu_table_record(1), menu_table_record(0), kGroupSongNames, song);
    make_confirm_message(*message, kGroupMusicTexts, 0);
  }
  sound = kSoundConfirm;
}

// ---- PlayList ----

PlayList::PlayList(MusicDialog& owner, SpecialtyPage& owner_page) : music(&owner), page(&owner_page) {
  box = new TextBox();
  box->place(kDialogListX, kDialogListY, kDialogListW, kDialogListH, 0);
  box->set_text_attr(kGroupSongNames);
  for (int song = 1; song <= kSongCount; ++song) {
    if (f::field_flag(kSongFlagBase + song)) {
      // Here the counter advances only for songs the party has, so the position is simply the row
      // number.
      entries.push_back({static_cast<std::int16_t>(counter++), static_cast<std::int16_t>(song)});
    }
  }
  if (entries.empty()) entries.push_back({0, 0});
  make_list(*this, *box, &cursor_index, static_cast<int>(entries.size()));
  cursor_moved(0);
}

// Drops whatever is still queued under this list's client, because the client object goes away
// with the list.
PlayList::~PlayList() { bgload_cancel_client(&client); }

void PlayList::render_row(TextBox& list_box, int ring_row, int item) {
  if (item < 0 || item >= static_cast<int>(entries.size())) return;
  render_row_string(list_box, ring_row, entries[static_cast<std::size_t>(item)].song);
}

void PlayList::tick() {
  Dialog::tick();
  // Nothing happens until the load queued by on_confirm has finished; a load of 0 means none is
  // pending.
  if (load == 0 || !bgload_idle_for(&client)) return;
  const BgLoadEntry* entry = bgload_entry(load);
  f::Callways* task = f::callways();
  // The music starts only if the load delivered data without failing and the Callways task is
  // running. Otherwise the steps below still release the entry and turn input back on, so a failed
  // load does not lock the list.
  if (entry != nullptr && !entry->target.empty() && (entry->flags & kBgLoadFailed) == 0 && task != nullptr) {
    task->play_music(entry->target, loading_song, level);
  }
  // Cancelled only after play_music has been given the data, because that data is reached through
  // the load entry.
  bgload_cancel(load);
  flags = static_cast<std::uint16_t>(flags & ~kWidgetInputOff);
  load = 0;
  loading_song = 0;
}

void PlayList::cursor_moved(int /*value*/) {
  const int i = cursor_index;
  const int song = i >= 0 && i < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(i)].song : 0;
  if (page != nullptr && page->details_box != nullptr) {
    TextBox& details = *page->details_box;
    details.clear_text();
    details.set_text_attr(kGroupSongTexts);
    details.line_step = kRowStep;
    details.pen_x = 16;
    details.pen_y = 8;
    details.text_sprites().default_mode = kModeText;
    details.add_string_value(song, 1);
  }
  if (music != nullptr) music->refresh(kRefreshPlay);
}

void PlayList::on_confirm(int /*value*/) {
  const int i = cursor_index;
  if (i < 0 || i >= static_cast<int>(entries.size())) return;
  const int song = entries[static_cast<std::size_t>(i)].song;
  // The placeholder entry has song 0 and ends here, before an item is spent.
  if (f::inventory_count(kItemPlay) <= 0 || song == 0) return;
  f::inventory_remove_one(kItemPlay);
  if (music != nullptr) music->refresh(kRefreshPlay);
  // A load still pending from an earlier play is dropped: the newer song replaces it.
  if (load != 0) bgload_cancel(load);
  load = bgload_queue(&client, song_file(song), 0, {}, 0, 0);
  loading_song = song;
  const int specialty = current_specialty_id();
  // The level is fixed before the talent roll. A talent discovered by this very play therefore
  // does not help it: the song still runs at the negative level, and the next one benefits.
  level = play_level(specialty, f::specialty_level(specialty));
  const int talent = roll_talent(f::current_character_id(), specialty_talent_mask(specialty));
  if (talent != 0) show_talent_found(*open_message(*this, kDialogTagMessage), f::current_character_id(), talent);
  // Input stays off while the song loads; tick turns it back on once the load is done.
  flags = static_cast<std::uint16_t>(flags | kWidgetInputOff);
  sound = kSoundConfirm;
}

// ---- Practice ----

void PracticeDialog::build() {
  draw_level_line();
  // The cursor starts on the member's present setting, row 1 for on and row 0 for off, which is
  // how on_confirm reads it back.
  cursor_index = (f::current_stats().u8(kStatsFlags) & kStatsFlagPractice) != 0 ? 1 : 0;
  make_grid_cursor_group(cursor, &cursor_index, kGridWrap, 1, 2, 0, 46, 0, kRowStep, box);
  add_choices(*box, &cursor_index, kGroupPractice, 2);
}

void PracticeDialog::on_confirm(int /*value*/) {
  practice_set(cursor_index != 0);
  close_cancel();
  sound = kSoundConfirm;
}

// ---- Scout ----

void ScoutDialog::build() {
  draw_level_line();
  // The starting row mirrors the stored flags: 0 for neither, 1 for raise, 2 for lower. These are
  // the choice numbers that scout_apply takes.
  cursor_index = 0;
  if (f::field_flag(kFlagScoutRaise)) cursor_index = 1;
  if (f::field_flag(kFlagScoutLower)) cursor_index = 2;
  make_grid_cursor_group(cursor, &cursor_index, kGridWrap, 1, 3, 0, 46, 0, kRowStep, box);
  add_choices(*box, &cursor_index, kGroupScout, 3);
}

void ScoutDialog::on_confirm(int /*value*/) {
  // Applied before the talent roll, so a talent found now first counts the next time scouting is
  // set.
  scout_apply(specialty, cursor_index, level);
  int talent = 0;
  // The roll is limited by play time, so confirming again and again does not give more chances to
  // find a talent.
  if (scout_roll_due()) talent = roll_talent(f::current_character_id(), specialty_talent_mask(specialty));
  if (talent != 0) {
    show_talent_found(*open_message(*this, kDialogTagMessage), f::current_character_id(), talent);
  } else {
    close_cancel();
  }
  sound = kSoundConfirm;
}

void ScoutDialog::child_closed(int tag, int /*close_kind*/, int /*result*/) {
  // When a talent message was opened, the dialog stays beneath it and closes only here; without a
  // message on_confirm closes it at once.
  if (tag == kDialogTagMessage) close_cancel();
}

// ---- Familiar ----

void FamiliarDialog::refresh() {
  // Clears the box through the level line, so the row and the item count are both drawn afresh.
  // on_confirm relies on this to show the stock after an item is spent.
  draw_level_line();
  const bool unavailable = leader().u32(kLeaderFamiliarAway) != 0 || f::inventory_count(kItemFamiliar) <= 0;
  box->set_text_attr(kGroupFamiliar);
  add_string_at(*box, 16, 36, unavailable ? kModeDim : kModeNormal, 0);
  box->set_text_attr(kGroupLevel);
  add_string_at(*box, 16, 78, kModeLabel, 1);
  box->text_sprites().default_mode = kModeNormal;
  box->add_item_with_count(kItemFamiliar);
}

void FamiliarDialog::build() {
  refresh();
  make_grid_cursor_group(cursor, &cursor_index, kGridWrap, 1, 1, 0, 40, 0, kRowStep, box);
}

void FamiliarDialog::on_confirm(int /*value*/) {
  if (!familiar_available()) return;
  // The item is spent whether or not the errand succeeds.
  f::inventory_remove_one(kItemFamiliar);
  refresh();
  success = 0;
  // Kept in a member because child_closed needs the outcome after the message has been dismissed.
  success = familiar_errand(specialty, level) ? 1 : 0;
  ConfirmDialog* message = open_message(*this, kDialogTagMessage);
  if (success != 0) {
    const int e = (level - 1) / 2;
    set_menu_font_slot(0, menu_table_record(1), menu_table_record(0), kGroupShops, e);
    make_confirm_message(*message, kGroupFamiliarMessages, 0);
  } else {
    make_confirm_message(*message, kGroupFamiliarMessages, 1);
  }
  sound = kSoundConfirm;
}

void FamiliarDialog::child_closed(int tag, int /*close_kind*/, int /*result*/) {
  if (tag != kDialogTagMessage) return;
  // A successful errand closes the dialog with result 0. Only a failed one goes on to the talent
  // roll, and the dialog then stays open for another try.
  if (success != 0) {
    close_with(0);
    return;
  }
  const int talent = roll_talent(f::current_character_id(), specialty_talent_mask(specialty));
  // The second message has its own tag, so closing it does not come back through the check above
  // and roll again.
  if (talent != 0) show_talent_found(*open_message(*this, kDialogTagTalent), f::current_character_id(), talent);
}

// ---- Factory ----

SpecialtyDialog* make_specialty_dialog(SpecialtyPage& page, int specialty) {
  // The new dialog is passed to the caller, who has to take charge of it. Specialties without a
  // dialog here give nullptr, so the result must be checked before use.
  switch (specialty) {
    case kSpecialtyOracle:
      return new OracleDialog(page);
    case kSpecialtyMusic:
      return new MusicDialog(page);
    case kSpecialtyPractice:
      return new PracticeDialog(page);
    case kSpecialtyScout:
      return new ScoutDialog(page);
    case kSpecialtyFamiliar:
      return new FamiliarDialog(page);
    default:
      return nullptr;
  }
}

}  // namespace kv::game::menu
