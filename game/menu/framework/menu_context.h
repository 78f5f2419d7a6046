// The one menu context shared by all menu code, menu texts and tables by console address, the current menu
// program file, the sixteen resource slots and the accessors through which menu code reaches the game context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game/field/party/items.h"

namespace kv::psyq {
struct SoundDriver;
}

namespace kv::game {
struct GameContext;
class HandoffStore;
class DiscLoader;
}  // namespace kv::game

namespace kv::game::menu {

struct MenuRuntime;
struct MenuSession;

// ---- Console addresses and files ----

/// The title program (mode 0 texts) and the field program (mode 1 texts outside the menu areas).
inline constexpr std::int32_t kTitleProgramFile = 1;
inline constexpr std::int32_t kFieldProgramFile = 3100;
/// The common menu data file and where its image lies in console memory.
inline constexpr std::int32_t kMenuCommonFile = 2981;
inline constexpr std::uint32_t kMenuCommonBase = 0x800D1B28u;
inline constexpr std::uint32_t kMenuCommonEnd = 0x800E14D0u;  // exclusive: 63,912 bytes
/// Where the current menu program's image lies in console memory, and the end of the menu program area.
inline constexpr std::uint32_t kMenuProgramBase = 0x8007E000u;
inline constexpr std::uint32_t kMenuProgramLast = 0x800D1B27u;  // inclusive: 342,824 bytes
/// The load address of the title and field programs.
inline constexpr std::uint32_t kMenuProgramLoadAddress = 0x8002F810u;

/// Text modes: 0 while the title's menus run, 1 while field menus run.
inline constexpr std::uint32_t kMenuTextTitle = 0;
inline constexpr std::uint32_t kMenuTextField = 1;

/// Handoff block 6: the byte that the items page's inventory mark sets at session close.
inline constexpr std::size_t kGameStateInventoryMark = 3108;

// ---- The context ----

/// The menu context: one static instance for the whole run (menu_context); everything starts zero or empty.
struct MenuContext {
  MenuRuntime* runtime = nullptr;                 // the running menu runtime, null when none
  MenuSession* session = nullptr;                 // the open menu session, null outside one
  std::vector<std::uint8_t> window_art;           // unpacked window-art pack (TIMs behind a u32 offset table)
  std::vector<std::uint8_t> page_graphics;        // unpacked graphics file of the current page
  std::vector<std::uint8_t> menu_data;            // entry 3000 unpacked and cut to its own length header
  const field::ItemRecord* item_table = nullptr;  // current item table (item n is record n - 1), or null
  std::size_t item_count = 0;                     // records behind item_table
  std::uint8_t* header = nullptr;                 // handoff block 2 (GameHeader)
  std::uint8_t* game_state = nullptr;             // handoff block 6 (inventory and game state, 3112 bytes)
  std::uint8_t* status_records = nullptr;         // handoff block 3 (8 x 96 bytes)
  std::uint8_t* stats_records = nullptr;          // handoff block 4 (8 x 208 bytes)
  std::uint8_t input_lock = 0;                    // frames of input still to be ignored
};

/// The menu context.
MenuContext& menu_context();

/// Empties the context, the text mode, the menu file, the built-in slots and the slot provider (tests).
void menu_context_reset();

/// Sets the menu text mode (0 title, non-zero field).
void set_menu_text_mode(std::uint32_t mode);
/// The menu text mode.
std::uint32_t menu_text_mode();

/// Sets the archive entry of the menu program addressed at 0x8007e000 (0 = none).
void set_menu_file(std::int32_t file);
/// The current menu file (0 = none).
std::int32_t menu_file();

/// Pointer into a file image for the console address pair: `a` in the title program (mode 0), `b` in the
/// field's copy (other modes: common menu file, current menu file or field program); null when unmapped,
/// and for b = 0 in field mode after a one-time "menu_table" report.
const std::uint8_t* menu_text(std::uint32_t a, std::uint32_t b);
/// menu_text with the bytes up to the end of the image; empty when unmapped.
std::span<const std::uint8_t> menu_text_span(std::uint32_t a, std::uint32_t b);

/// The field-address half of menu_text alone (no mode test, no report for 0).
const std::uint8_t* menu_table_text(std::uint32_t b);
/// menu_table_text with the bytes up to the end of the image; empty when unmapped.
std::span<const std::uint8_t> menu_table_text_span(std::uint32_t b);
// Both take a console address. An index of an offset table (an int) is a different thing, read with
// menu_table_entry / menu_table_record (text_builder.h); any argument that is not a u32 address fails to compile
// here instead of being taken for an address.
template <typename T>
const std::uint8_t* menu_table_text(T) = delete;
template <typename T>
std::span<const std::uint8_t> menu_table_text_span(T) = delete;

/// Pointer into the image of archive file `file` based at 0x8007e000, or null.
const std::uint8_t* menu_file_text(std::int32_t file, std::uint32_t b);
/// menu_file_text with the bytes up to the end of the image; empty when unmapped.
std::span<const std::uint8_t> menu_file_span(std::int32_t file, std::uint32_t b);

// ---- Resource slots ----

inline constexpr int kMenuResourceSlots = 16;

/// One resource slot: an unpacked resource file and the archive entry it came from (meaningless while empty).
struct MenuResourceSlot {
  std::vector<std::uint8_t> bytes;
  std::int32_t file = 0;
};

/// A slot as a provider hands it out: its byte vector and its id (both non-null for a valid index).
struct MenuSlotRef {
  std::vector<std::uint8_t>* bytes = nullptr;
  std::int32_t* file = nullptr;
};

/// Hands out slot 0-15 in place of the built-in array (the camp menu hands out the field's sprite-pack slots).
using MenuSlotProvider = MenuSlotRef (*)(int index);

/// Installs the slot provider; null restores the built-in slots.
void set_menu_slot_provider(MenuSlotProvider provider);

/// Unpacks the SLZ block at the head of `block` into a free slot under id `file`, unless a loaded slot already
/// holds `file`; slot 15 is reused when none is free. A block that does not decode leaves the slot empty.
void menu_resource_load(std::span<const std::uint8_t> block, std::int32_t file);
/// Frees the first loaded slot that holds `file`; nothing when none does.
void menu_resource_release(std::int32_t file);
/// Slot `index` (0-15) through the provider (or the built-in slots); both pointers null when the slot is
/// free or the index is out of range.
MenuSlotRef menu_resource_slot(int index);
/// The bytes of slot `index`, or null when it is free or the index is out of range.
const std::vector<std::uint8_t>* menu_resource_bytes(int index);

// ---- Game context ----

/// The game context (not the MenuRuntime).
GameContext& menu_runtime();
/// The game context's handoff store.
HandoffStore& menu_runtime_blocks();
/// The game context's disc loader.
DiscLoader& menu_runtime_files();
/// The game context's sound driver state.
psyq::SoundDriver& menu_runtime_sound();

}  // namespace kv::game::menu
