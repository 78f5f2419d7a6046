// The menus' card requests on the memory-card manager's slot records (read, write, format and their tests), the
// title's load screen and direct load of one save with the settings every load applies, the last-used card
// entries of the game header, and the camp menu's name hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::game::title {
class MemcardManager;
struct MemcardChannel;
}  // namespace kv::game::title

namespace kv::game::menu {

class TextSprites;

/// The card slot record as the menus see it: the title's card channel (summary frames `headers`, `flags`,
/// `status`, request state `step`, `free_blocks`, saves found `save_count`, file-slot numbers `save_list`,
/// request buffer `transfer`, `byte_count`, offset `file_position`, file slot `position`, write source `data`).
using CardSlotRecord = title::MemcardChannel;

/// Rounds a card slot request may wait for an answer before giving up.
inline constexpr int kCardRequestRounds = 2000;
/// GameHeader bytes of the two last-used card entries (u32 each: the row saved to or loaded from, plus 1).
inline constexpr std::size_t kHeaderLastUsed = 408;

/// The card slot record of `card_slot` (0 or 1), or null.
[[nodiscard]] title::MemcardChannel* card_slot_record(title::MemcardManager& cards, int card_slot);

/// Whether a request can be posted on the card slot now: idle (request state 20) with no request in progress
/// and no card check awaited. A card check the manager has just issued on this idle slot is finished first (a
/// few manager steps), so a request is not refused for the half of the idle frames in which the check waits.
bool card_slot_ready_to_post(title::MemcardManager& cards, int card_slot);
/// Posts a read of file slot `file_slot` into `buffer` with the stored length of its summary frame as the byte
/// count; returns the byte count, or -1 (nothing posted) when the slot is not idle, the file slot is out of range
/// or holds no save, the buffer is smaller than 8,192 bytes, or the stored length is negative or above 8,192.
int card_read_request(title::MemcardManager& cards, int card_slot, std::span<std::uint8_t> buffer, int file_slot);
/// Asks for a format: 0x2000 (format requested) when the card is unformatted, else 0x4000 (format failed).
int card_format_request(title::MemcardManager& cards, int card_slot);
/// After a write: -1 the card is not ready, 0 the request is pending, 1 the read-back equals the written block,
/// -2 it differs.
int card_write_verified(title::MemcardManager& cards, int card_slot);
/// Whether a card can be chosen on the save page: unformatted, or ready with no pending load of the page and a
/// request state of 7-11, 20 or 22-33.
[[nodiscard]] bool card_selectable(const title::MemcardManager& cards, int card_slot, bool page_load_pending);

/// The title program's load screen over the preloaded data (files 3024-3026 back to back); 1 when a save was
/// loaded.
int title_load_screen(title::MemcardManager* manager, std::span<std::uint8_t> data);
/// Loads the save of `file_slot` on card `card_slot` without a menu: 1 loaded, 0 for every failure (the game
/// state is then as it was).
int menu_slot_load(title::MemcardManager& cards, int card_slot, int file_slot);
/// menu_slot_load after setting the menu text mode to 0 (the title's hook; a null manager answers 0).
int menu_load_slot(title::MemcardManager* cards, int card_slot, int file_slot);

/// The settings every successful load applies: the play-seconds counter from the play minutes, the first pad's
/// vibration and the sound output mode from the loaded GameHeader.
void apply_loaded_settings();

/// The last-used entry of a card (0 none, else row + 1); 0 without a header.
[[nodiscard]] std::uint32_t last_used_entry(int card_slot);
/// Sets the last-used entry of a card (nothing without a header or for a card slot other than 0 and 1).
void set_last_used_entry(int card_slot, std::uint32_t value);
/// Clears both last-used entries.
void clear_last_used_entries();

/// The name text for the camp menu's font code 0x4006 (n = its parameter minus 1): the name of character n + 1 in
/// the field state's name table, 20 bytes; empty for n outside 0-11 or without a field state. Shaped as the text
/// sprites' name hook (set_menu_name_hook); only n is used.
[[nodiscard]] std::span<const std::uint8_t> camp_name_hook(int n, int parameter = 0, int zero = 0,
                                                           TextSprites* sprites = nullptr);

}  // namespace kv::game::menu
