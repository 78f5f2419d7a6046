// Battle data loading: installs the battle's data kinds (sound bank and music, stage, sprite sheets, texts and
// font, the two console data images, item records, enemy roster, effect sprite set, talk sound banks), builds the
// screen anchors' sprite sets from them, and keeps the list of field entries the battle preloads for the return
// to the field. Also the battle's check of the inventory handoff and the look-ups into the kind-5 and kind-9
// images.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "game/battle/core/battle_globals.h"

namespace kv::game::battle {

struct StageOpState;

/// Data kind numbers of battle_load_data.
inline constexpr int kDataSoundBank = 0;
inline constexpr int kDataClosingMusic = 1;
inline constexpr int kDataStage = 2;
inline constexpr int kDataSheets = 3;
inline constexpr int kDataTexts = 4;
inline constexpr int kDataResultImage = 5;
inline constexpr int kDataItems = 6;
inline constexpr int kDataEnemies = 7;
inline constexpr int kDataEffects = 8;
inline constexpr int kDataBattleImage = 9;
inline constexpr int kDataTalkBankA = 10;
inline constexpr int kDataTalkBankB = 11;

/// Console base addresses of the two console data images.
inline constexpr std::uint32_t kResultImageBase = 0x80085518;  // kind 5, archive file 1981
inline constexpr std::uint32_t kBattleImageBase = 0x800715d0;  // kind 9, archive file 1984
inline constexpr std::int32_t kResultImageFile = 1981;
inline constexpr std::int32_t kBattleImageFile = 1984;

/// The preload list: 17 i16 words (34 bytes); word 16 holds the number of id words in use.
inline constexpr std::size_t kPreloadListBytes = 34;
inline constexpr int kPreloadWords = 17;
inline constexpr int kPreloadCountWord = 16;
/// The byte budget of load_field_preloads.
inline constexpr std::uint32_t kPreloadBudget = 655360;

/// A sprite sheet block (kind 3 block 0 = sheet A, block 1 = sheet B) with its four header pointers, each the
/// bytes from block + header word to the block's end (empty when the block was too short or the word points
/// outside it).
struct SheetBlock {
  Bytes bytes;
  std::array<std::span<const std::uint8_t>, 4> pointers{};
};

/// Installs one data kind (0-11; any other number is ignored). `bytes` is moved in and kept or freed here;
/// `entry` is not used; `stage` is passed on to the stage op interpreter for kind 2.
void battle_load_data(int kind, std::int32_t entry, StageOpState& stage, Bytes bytes);

/// Builds the sprite sets of screen anchors 3, 4, 5 and 2 from sheets A and B, the stage set and anchor 1's set;
/// called once after all kinds were installed.
void setup_anchor_sprite_sets();

/// Fills the 34-byte preload list (sized to 34 zero bytes by the caller) from handoff 9 (field state): the map's
/// entries, the party's character entries and the extra entries. The caller passes index -1 and x = z = 0; the
/// values are taken from handoff 9. Nothing when handoff 9 is missing or the list is not 34 bytes.
void preload_list_setup(Bytes& list, std::int32_t index, std::int32_t x, std::int32_t z);

/// The 12-bit mask of the characters (ids 1-12, bit id-1) in the party (handoff 3, and the field state's guest
/// list when its flag is set).
std::uint32_t party_character_mask();

/// Reads the still-positive entries of the preload list into the preload buffer within the 640 KiB budget,
/// negating the words it loads; stops at the list's count word (never takes the count as an id); traces
/// "battle field preloads: ...". Nothing when the list is empty.
void load_field_preloads();

/// True when every one of the 1,024 inventory entries of the block (handoff 6, 3,112 bytes) carries its check
/// byte; false for a null block.
bool inventory_check(const std::uint8_t* inventory);

/// Pointer to the byte at a console address inside the kind-9 image, or null without a counterpart.
const std::uint8_t* battle_image_lookup(std::uint32_t address);

/// Pointer to the byte at a console address inside the kind-5 image, or null without a counterpart.
const std::uint8_t* result_image_lookup(std::uint32_t address);

/// Installs talk sound bank `which` (0 = kind 10, 1 = kind 11): sets talk_bank_mask (1 or 3), keeps the bytes and
/// loads them into effect slot 4 + which when not empty; waits for the driver before and after.
void load_talk_bank(int which, Bytes bytes);

/// Sheet A (0) or sheet B (1) as last installed by kind 3.
const SheetBlock& battle_sheet(int which);

/// The kept bytes of talk bank `which` (0 or 1).
const Bytes& battle_talk_bank(int which);

/// Frees the file-level data of this part (sheets, talk banks, mapping rows); battle program exit and tests.
void battle_data_reset();

/// Uploads the 256 palette entries (512 bytes) at `offset` of `block` as a colour table at (x, y); bytes past the
/// block's end (or an offset outside it) read as 0. Returns the CLUT word.
std::uint16_t data_upload_palette(std::span<const std::uint8_t> block, std::size_t offset, int x, int y);

/// Uploads the 4-bit image whose header {u16 width in pixels, u16 height} lies at `offset` of `block` to (x, y);
/// pixel bytes past the block's end read as 0. Returns the texture-page word, or -1 (a one-time report) when the
/// header itself does not lie inside the block.
std::int32_t data_upload_image(std::span<const std::uint8_t> block, std::size_t offset, int x, int y);

}  // namespace kv::game::battle
