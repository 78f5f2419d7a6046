// The camp menu's entry from the field: the request state that map scripts and the menu button set, the
// resource set of each menu kind, the five kinds (main menu, shop, item creation, status, save point), the page
// handlers every kind registers, and the field hooks that open a menu inside one field frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "game/menu/framework/graphics_cache.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"

namespace kv::game::field {
struct Field;
}  // namespace kv::game::field

namespace kv::game::menu {

// ---- Numbers ----

/// Menu kinds: 0 none or main, 1 main (the menu button), 2 shop, 3 item creation, 4 status, 5 save point.
inline constexpr int kCampKindMain = 0;
inline constexpr int kCampKindMainButton = 1;
inline constexpr int kCampKindShop = 2;
inline constexpr int kCampKindCreation = 3;
inline constexpr int kCampKindStatus = 4;
inline constexpr int kCampKindSave = 5;

/// First archive entry of each kind's resource set of four entries.
inline constexpr std::int32_t kCampBaseMain = 2980;
inline constexpr std::int32_t kCampBaseShop = 2984;
inline constexpr std::int32_t kCampBaseCreation = 2988;
inline constexpr std::int32_t kCampBaseStatus = 2992;
inline constexpr std::int32_t kCampBaseSave = 2996;
/// Entries in one resource set.
inline constexpr int kCampSetEntries = 4;

/// Save word bits: saving allowed; the map's party voice banks are on.
inline constexpr std::uint16_t kCampSaveAllowed = 0x0001;
inline constexpr std::uint16_t kCampVoiceBanksOn = 0x0002;

/// The field position block (handoff block 14, kv::game::kHandoffFieldPosition): leader record, flag bits,
/// zero tail.
inline constexpr std::size_t kFieldPositionBytes = 1088;
inline constexpr std::size_t kFieldPositionLeaderBytes = 672;
inline constexpr std::size_t kFieldPositionFlagsOffset = 672;
inline constexpr std::size_t kFieldPositionFlagBytes = 368;

/// Map table of the field program that turns a location word into a position (u16 map numbers, ended by -1).
inline constexpr std::uint32_t kCampLocationTable = 0x800750CCu;
/// Positions of the location table that survive a save and load.
inline constexpr int kCampLocationPositions = 90;

/// Result codes of the main kind.
inline constexpr int kCampResultNone = 0;
inline constexpr int kCampResultLoaded = 1;
inline constexpr int kCampResultGameOver = 2;
inline constexpr int kCampResultEncounter = 3;
inline constexpr int kCampResultFamiliar = 4;
inline constexpr int kCampResultCreation = 5;
inline constexpr int kCampResultMove = 6;

// ---- Records ----

/// The resource set being loaded for a pending menu (made by camp_menu_frame, freed by camp_menu_open).
struct CampMenuLoad {
  std::int32_t base = 0;                // first archive entry of the set (0: unknown kind)
  std::array<std::int32_t, 4> sizes{};  // byte sizes of entries base to base + 3
  std::int32_t step = 0;                // 1 to 5 (5 = read)
  std::int32_t total = 0;               // sum of the sizes
  std::vector<std::uint8_t> buffer;     // the four entries as read
};

/// The camp menu's request state (one static instance).
struct CampMenuRequest {
  std::int16_t kind = 0;               // 0 none or main, 2-5 the other kinds
  std::int16_t argument = 0;           // shop number, creation specialty or member slot
  std::uint16_t save_word = 0;         // kCampSaveAllowed | kCampVoiceBanksOn, set when the menu opens
  std::uint16_t word2 = 0;             // 0 when the menu opens
  std::unique_ptr<CampMenuLoad> load;  // null when no menu is pending
  std::int32_t dump_countdown = 0;     // field frames until the delayed debug dump
  std::uint8_t poked = 0;              // the pokes have been applied (once a run)
  std::int32_t menu_frames = 0;        // menu frames counted for the frame dump since the menu opened
  std::int32_t saved_global16 = 0;     // the script global at byte 16 kept while the menu runs
  std::uint8_t marker = 0;             // the leader stands in the save-point marker's range
};

/// The request state.
CampMenuRequest& camp_menu_request();

// ---- Field hooks ----

/// Every field frame: the delayed dump, the save-point range, and the menu button or a script's request
/// (prepares the field and switches it to state 3).
void camp_menu_frame(kv::game::field::Field& field);
/// Every field frame in state 3: loads the kind's resource set, then runs the menu to its end and puts the
/// field back (or reloads the map of a loaded save).
void camp_menu_open(kv::game::field::Field& field);

/// The field put back after a menu of `kind` that did not load a save, and the follow-up of the main menu's
/// `result` (part of camp_menu_open; `location` is the leader record's location word as the menu found it).
void camp_menu_restore_field(kv::game::field::Field& field, int kind, int result, std::uint16_t location);

/// Installs camp_menu_frame, camp_menu_open and the request services into the field hooks, the party change
/// hook (menu_member_reload) and the save page's music hook.
void install_camp_menu();

// ---- Kinds (called by camp_menu_open only) ----

/// The main menu; its result code 0-6 (kCampResult*).
int camp_menu_main();
/// The shop of `argument`; the session's shop result.
int camp_menu_shop(int argument);
/// Item creation; the argument selects a member when not negative.
int camp_menu_creation(int argument);
/// The status page of one member; the argument selects a member when not negative.
int camp_menu_status(int argument);
/// The save page of a save point.
int camp_menu_save();

// ---- Request services ----

/// Requests a kind (the map-script service set_menu_request and the button path).
void set_camp_menu_kind(int kind);
/// Sets the kind's argument.
void set_camp_menu_arg(int argument);
/// The requested kind (0 none or main).
int camp_menu_kind();
/// The save word (bit 0 saving allowed, bit 1 voice banks on).
int camp_menu_save_word();
void set_camp_menu_save_word(int word);
/// The second word (0 when a menu opens).
void set_camp_menu_word2(int word);
int camp_menu_word2();

// ---- Pages and hooks of every kind ----

/// The page handlers every kind registers: (page number, handler), pages without a handler left out.
std::vector<std::pair<int, MenuPageHandler>> camp_page_handlers();
/// Page 17: phase 1 builds the save page; phase 2 back; phase 3 leaves the save page and the page below it.
void camp_save_page_handler(MenuPages& pages);
/// The menu frame hook of every kind: Callways update, the frame-dump count, the event sweep's press.
void camp_menu_frame_hook();
/// The save page's music hook: stops the Callways task's special music.
void camp_callways_stop();
/// Hands out the field's sixteen sprite-pack slots as the menu's resource slots.
MenuSlotRef camp_slot_provider(int index);
/// Unregisters every page handler and hook and resets the text mode and the menu file to 0.
void camp_menu_reset_pages();

/// The sprite packs of bench members that no resource slot holds (empty unless the bench is active).
std::vector<std::vector<std::uint8_t>> camp_bench_sprites();

// ---- Resource set ----

/// A new load record; empties the context's window-art pack and page graphics.
std::unique_ptr<CampMenuLoad> camp_menu_load_new();
/// Frees a load record (null allowed).
void camp_menu_load_free(std::unique_ptr<CampMenuLoad>& load);
/// Sets the base from the kind (2980 for 0 and 1, 2984-2996 for 2-5, 0 above 5) and step 1.
void camp_menu_load_set_kind(CampMenuLoad& load, int kind);
/// The base entry of a kind (0 for a kind outside 0-5).
std::int32_t camp_menu_base_for_kind(int kind);
/// One load step: 1 -> 2; 2 sizes and buffer; 3 the read (stays at 3 when the disc refuses); 4 -> 5.
void camp_menu_load_step(CampMenuLoad& load);
/// Runs the remaining steps at once; true when the set is read (step 5).
bool camp_menu_load_finish(CampMenuLoad& load);
/// Puts the read set into the context: window-art pack (base), menu file base + 2, page graphics (base + 3).
/// The offsets come from the read sizes and are bounded by the buffer; a block that does not decode leaves
/// its part empty.
void camp_menu_load_install(const CampMenuLoad& load);

// ---- Field position block ----

/// Makes handoff block 14 from the leader record and the flag bits (replaces one already stored).
void camp_make_position_block();
/// The 1-based position of `map` in the field program's location table, 0 when absent or unreadable.
int camp_location_index(int map);
/// The map number at 1-based position `index` (1-90), -1 otherwise.
int camp_location_map(int index);

/// Puts the request state, the menu voice state and the dump state back to their start (tests).
void camp_menu_state_reset();

}  // namespace kv::game::menu
