// Fixture disc of whole battle runs: the field disc (new-game data, a field map to come back to), the battle
// program image and the battle's data kinds stored at the archive entries that the field's encounter preparation
// names for a formation and stage, so that `korvane --battle F:S` loads them all from the disc.
//
//   kv::test::BattleRunDisc disc;                      // formation 1, stage 3, two enemies
//   disc.options.entries[4000] = ...;                  // more archive entries (party sprite files, ...)
//   const auto cue = disc.write(dir.path() / "disc");  // the cue the game opens
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/party_sprite_builder.h"
#include "tests/support/battle/result_tables_builder.h"
#include "tests/support/field/field_builder.h"

namespace kv::test {

/// Archive entries of the battle's data kinds 0-12 for a formation and stage, as the field's encounter preparation
/// fills the record's entry words: 1977, 1978, 1347 + stage, 1979, 1980, 1981, 1983, 1405 + formation, 1982,
/// 1984, then 0 for both voice clips and kind 12. Kind 0 is 1977 for every formation not listed in the field
/// image's kind-0 tables (the fixture field image lists none).
std::array<std::int32_t, 13> EncounterKindEntries(int formation, int stage);

/// The potion of the item runs: item 5, effect number 1 (one restore shot: value % of the target's maximum HP),
/// value 50.
inline constexpr int kRunPotion = 5;
inline constexpr std::uint8_t kRunPotionEffect = 1;
inline constexpr std::uint8_t kRunPotionValue = 50;

/// The disc of whole battle runs.
class BattleRunDisc {
 public:
  /// The field map the run comes back to (its script only returns).
  static constexpr int kFieldMap = 5;
  /// Enemy placements of the roster: slot 0 and slot 1, both of a type with a fixture record.
  static constexpr std::array<std::int16_t, 2> kEnemyType{5, 6};
  // Placement x and z: 4100 spans the stage's width (depth), 0 is its middle.
  static constexpr std::array<std::int16_t, 2> kEnemyX{1025, -1230};
  static constexpr std::array<std::int16_t, 2> kEnemyZ{1025, -410};
  static constexpr std::array<std::int32_t, 2> kEnemyHp{1000, 800};
  /// The enemies' names: the 16 bytes at 76 of each enemy record, zero after the text.
  static constexpr std::array<std::string_view, 2> kEnemyName{"goblin", "imp"};
  /// The stage area (whole world units) and its background colour.
  static constexpr std::array<std::int16_t, 4> kStageArea{-400, -300, 400, 300};

  /// Every kind 0-9 filled with a small valid block; the roster places the two enemies; the party is the debug
  /// start's first hero in slot 0.
  explicit BattleRunDisc(int formation = 1, int stage = 3);

  /// The kinds to store (change before write()).
  BattleDataBuilder data;
  /// The battle program image (2129): math tables, camera priorities 1, opening camera modes 1, 8, 9, 13 for the
  /// placement modes; write() adds the party's tables to a copy.
  BattleProgramImage image;
  /// The first entry of the party's files: member in slot s has its main sprite file at kPartyFirstEntry + 8 s.
  static constexpr std::uint32_t kPartyFirstEntry = 4000;
  /// The members whose sprite and killer-move files write() stores (PutPartyRunFiles; each main sprite file's
  /// sections 0-3 replaced by sixteen animations of one one-frame sequence over one 8 x 8 cell), with each
  /// character's data file (all tables zero) at its entry unless options.entries holds one there.
  std::vector<PartyRunMember> party{{0, 1, {}}};
  /// The field disc's options: map kFieldMap whose script returns. Further archive entries go into
  /// options.entries; write() adds the program image, the party files and the data kinds beside them.
  FieldDiscOptions options;
  int formation;
  int stage;

  /// Enemy record values of fight(): body size (whole units), walking speed (whole units per tick) and the odds
  /// (out of 1,024) of the think's target branch.
  static constexpr std::int16_t kFighterHalfWidth = 16;
  static constexpr std::uint16_t kFighterSpeed = 3;
  static constexpr std::uint8_t kFighterTargetOdds = 255;
  /// What an enemy of fight() is worth when it is beaten: its record's EXP (u32 at 8) and money (u32 at 12).
  /// (No member initialisers: the defaulted argument of fight() is made inside the class; `{}` gives zeros.)
  struct EnemyReward {
    std::int32_t exp;
    std::int32_t money;
  };
  /// Makes the units fight: every frame of the members' and the enemies' sprites carries a body box (+-8 x 16
  /// pixels) and an attack box (+-24 x 16 pixels, both sides), the enemies get a sprite kind of those frames, a
  /// body size, a walking speed and the odds of choosing a target; their HP become `enemy_hp` and their EXP and
  /// money `rewards`.
  BattleRunDisc& fight(const std::array<std::int32_t, 2>& enemy_hp, const std::array<EnemyReward, 2>& rewards = {});
  /// Whether fight() was called (the members' files then carry the boxed frames).
  bool fighters = false;
  /// Non-zero: every killer-move file of the party's members holds playable sprite sections (animations 0..20
  /// each playing this many one-tick key frames of one image in row 3), zero hit records and a level record of
  /// step 100, maximum 2, so the moves run at level 0 through their key frames to their ends; 0 keeps the seeded
  /// files of MakeKillerMoveFile.
  int move_frames = 0;
  /// Damage to one member's killer-move file, by (party slot, killer-move slot 0..3): kMissing leaves the file
  /// off the disc, so the member is built without it; kNegativeLevel makes it the playable file of move_frames
  /// (20 when move_frames is 0) with a level record of step 100 and maximum -5, so the move's level reads -5.
  enum class MoveDamage { kMissing, kNegativeLevel };
  std::map<std::pair<int, int>, MoveDamage> damaged_moves;

  /// One enemy of formation_roster(): its monster type, placement (x, z), HP, reward and attack value.
  struct RunEnemy {
    std::int16_t type;
    std::int16_t x;
    std::int16_t z;
    std::int32_t hp;
    EnemyReward reward;
    std::uint16_t attack;
  };
  /// Another formation's roster (data kind 7, stored at 1405 + formation by put_entries and write) whose enemies
  /// fight as fight()'s do (the same boxed frames, here for all 64 animations an enemy class may play, body size,
  /// speed, target odds and MP 20), each with its own attack value, and `setup_flags` in its end entry (bit 0 forbids
  /// escape). Sets `fighters` (the members' files then carry the
  /// boxed frames too). The formation and stage of the constructor keep their own roster in `data`.
  BattleRunDisc& formation_roster(int formation_number, const std::vector<RunEnemy>& enemies,
                                  std::int16_t setup_flags = 0);
  /// formation_roster() whose roster also carries the enemy code block of each recipe of `code` (BuildEnemyCodeBlock,
  /// in order, each at its recipe's slot); returns the built blocks, whose known-module rows the caller registers
  /// where the run should recognise them.
  std::vector<EnemyCodeBlock> formation_roster_with_code(int formation_number, const std::vector<RunEnemy>& enemies,
                                                         const std::vector<EnemyCodeBlockRecipe>& code,
                                                         std::int16_t setup_flags = 0);
  /// The rosters of formation_roster() by formation.
  std::map<int, DataBytes> formation_rosters;
  /// An enemy's item drops: the first item and its chance (out of 256), then the other item and its chance; an
  /// item 0 drops nothing.
  struct EnemyDrop {
    std::int16_t first = 0;
    std::uint8_t first_chance = 0;
    std::int16_t other = 0;
    std::uint8_t other_chance = 0;
  };
  /// The drops of formation_roster()'s enemies by formation, in roster order; set before formation_roster().
  /// Enemies without an entry drop nothing.
  std::map<int, std::vector<EnemyDrop>> enemy_drops;

  /// Stores the result screen's tables (the characters' level lists and growth records) as data kind 5, the
  /// battle's copy of archive file 1981.
  BattleRunDisc& result_tables(const ResultTablesBuilder& tables);

  /// The resident sound effects of sound_effects(): kind-0 effects 1..kSoundEffects.
  static constexpr std::uint32_t kSoundEffects = 128;
  /// Archive entries the debug start loads the battle's sounds from: the instrument bank and the block whose
  /// SLZ block 0 is the resident effect table.
  static constexpr std::uint32_t kSoundBankEntry = 8;
  static constexpr std::uint32_t kSoundTableEntry = 9;
  /// Makes the battle's sound effects heard: entry kSoundBankEntry holds an instrument bank and entry
  /// kSoundTableEntry a resident effect table in which effect n (1..kSoundEffects) starts one effect track on a
  /// short sequence and carries heard number n, so a played effect n sets bit n - 1 of the game header's heard
  /// table; write() then makes the boot executable a FakeBootImage (loaded at its base) with the sound driver's
  /// tables. Without it the disc has neither, and no effect gets a channel.
  BattleRunDisc& sound_effects();
  /// Whether sound_effects() was called.
  bool sounds = false;

  /// One member's victory line for voices(): the member's character id, the archive entry named as its line, and
  /// what that entry holds.
  struct VoiceLine {
    enum class Clip { kShort, kLong, kUnreadable };
    int character = 1;
    std::uint32_t entry = 0;
    /// kShort and kLong: BuildVoiceClip of kShortClipBlocks or kLongClipBlocks (streamed by the driver);
    /// kUnreadable: a one-sector table row that lies past the disc's end, so its read fails.
    Clip clip = Clip::kShort;
    /// Zero sectors stored after the clip, making the entry (and its read) longer.
    std::uint32_t padding_sectors = 0;
  };
  /// Makes each line the only victory line of its character: the battle image (kind 9, based at 0x800715D0, its
  /// first 64 bytes kept) gets the line's entry as the character's first victory line (u16 at 0x8008158C + 4 c)
  /// and the counts word 0x001 (u16 at 0x8008158E + 4 c: no line of grades 0 and 1, one of grade 2, so that every
  /// grade picks this entry); the clip is stored at the entry.
  BattleRunDisc& voices(const std::vector<VoiceLine>& lines);
  /// The lines of voices().
  std::vector<VoiceLine> voice_lines;
  /// The first sector an unreadable line's table row names (far past the fixture disc's end).
  static constexpr std::uint32_t kUnreadableLba = 0x100000;

  /// A fixture spell of spells(): its id, its tables and the archive entry of its spell data.
  struct RunSpell {
    /// Spell id 1..71.
    int id = 1;
    /// Cast kind: 1 bolt (hits every enemy), 2 flash (heals the party).
    std::uint8_t kind = 1;
    /// MP cost byte.
    std::uint8_t cost = 4;
    /// Charge delay in frames.
    std::uint8_t delay = 20;
    /// Own-side byte: non-zero aims it at the caster's side (a flash: 1).
    std::uint8_t ally = 0;
    /// Base power of its attack row.
    std::uint8_t power = 100;
    /// Archive entry of its spell data (every file table variant 0..4 of the id names it).
    std::uint32_t entry = 4600;
    /// With a module row: when not empty, the data's sprite tables are AttackCellSpriteTables(64, 8, 2, these
    /// cells) instead (animations whose listed cells carry an attack box, as a striking double's do).
    std::vector<int> attack_cells;
    /// Handler-table row whose module head (BuildSpellModuleForRow) leads its data; -1: none (a built-in cast).
    int module_row = -1;
  };
  /// Bank 0 of every fixture spell's data: one 16 x 16 4-bit image whose pixels are all kSpellPixel and whose
  /// palette colours are all kSpellColour.
  static constexpr std::uint8_t kSpellPixel = 0x5A;
  static constexpr std::uint16_t kSpellColour = 0x1234;
  /// Puts the spells onto the disc: their cost, delay, own-side, data (1), kind and power rows in the program
  /// image, every variant 0..4 of the file table naming `entry`, and at `entry` the spell data (op 4 loading the
  /// bank above, then op 0). With `caster_class` 9..12 that class's spell list in the image is the spells (in
  /// order). The damage factor of affinity 0 becomes 2 (full damage: a hit's element bits scale it by factor / 2),
  /// so spell hits on the fixture units land. Call before write(). The member's MP and class live in the debug
  /// start's hand-over blocks, not on the disc: pass spell_pokes() to the run (KV_BATTLE_POKE).
  BattleRunDisc& spells(const std::vector<RunSpell>& list, std::int16_t mp = 99, int caster_class = 0);
  /// The spells of spells(), the MP and the caster class it was given.
  std::vector<RunSpell> run_spells;
  std::int16_t run_mp = 0;
  int run_class = 0;
  /// KV_BATTLE_POKE items (comma-separated, without the name) that give the member in party slot 0 spells()'s MP
  /// (status record: MP, maximum MP and current MP at 32, 34, 36) and, with a caster class, that class (status
  /// byte 3) and every list position learned (member stats bytes 60..60 + n - 1 set to 1). Empty without spells().
  /// The party loader sets the class from the character's own row for characters 1, 2, 3, 8 and 11, over the
  /// poke: with those, give the class the character already has (character 2: class 9).
  [[nodiscard]] std::string spell_pokes() const;

  /// Makes item `id` (2..1023) usable in battle (record byte 41 bit 0) with effect number `effect` (byte 40) and
  /// value `value` (byte 25) in data kind 6 (item 1 stays the constructor's plain record). Call before write().
  BattleRunDisc& battle_item(int id, std::uint8_t effect, std::uint8_t value);
  /// The items of battle_item(): id, effect number, value.
  std::vector<std::array<int, 3>> battle_items;
  /// KV_BATTLE_POKE items (without the name) that put `count` of item `id` into inventory slot `slot` of the debug
  /// start's inventory (hand-over block 6: the u16 entry id | count << 10 at 2 slot and its check byte, salt 0, at
  /// 2084 + slot).
  [[nodiscard]] static std::string InventoryPokes(int slot, int id, int count);
  /// Puts `models` behind the effect data's pointers 1 onward (the battle's common effect models are the first
  /// three); by default the effect data holds one block of eight bytes of 1.
  BattleRunDisc& effect_models(const std::vector<DataBytes>& models);

  /// Gives the battle texts (data kind 4) a font: glyph i + 1 of width `width` whose rows are all `row` (bit 15 the
  /// leftmost pixel), for the glyphs 1..glyphs, and the font palette {0, 0x7FFF}: a glyph's pixels are drawn white,
  /// its shadow (colour 2) not at all. The message block stays empty. Call before write().
  BattleRunDisc& battle_font(int glyphs, std::uint8_t width, std::uint16_t row);
  /// The glyph rows' height of battle_font().
  static constexpr std::uint32_t kFontHeight = 12;

  /// Makes the roster's end entry forbid escape (set-up flags bit 0); fight() keeps it.
  BattleRunDisc& no_escape();
  bool escape_forbidden = false;

  /// The entry of each kind (EncounterKindEntries of this formation and stage).
  [[nodiscard]] std::array<std::int32_t, 13> entries() const { return EncounterKindEntries(formation, stage); }
  /// Writes the disc into `folder` and returns the cue the game opens. Each kind that is set and has an entry is
  /// stored at that entry (an entry already in options.entries is replaced), and so are 2129 and the party files.
  [[nodiscard]] std::filesystem::path write(const std::filesystem::path& folder) const;
  /// The battle's archive entries as write() stores them, added to `entries` (replacing any there): options.entries
  /// (spell data, voice clips, ...), the party files, 2129 and each set kind at its entry. The field's maps and
  /// program images of `options` are left out; a game that holds the battle among other content starts here.
  void put_entries(std::map<std::uint32_t, std::vector<std::uint8_t>>& entries) const;
};

/// The spell part of BattleRunDisc::spells(): each spell's cost, delay, own-side, data (1), kind and power rows in
/// the image, every variant 0..4 of its file table naming its entry, and at that entry of `entries` its spell data
/// (the row's module head first when module_row >= 0, then op 4 loading kSpellPixel / kSpellColour bank 0, then
/// op 0; with a module row the sprite tables are EndingSpriteTables(64, 8), so the handler's sprites end, or those
/// of RunSpell::attack_cells); with `caster_class` 9..12 that class's spell list is the spells (in order); affinity
/// 0's damage factor becomes 2.
void PutRunSpells(BattleProgramImage& image, std::map<std::uint32_t, std::vector<std::uint8_t>>& entries,
                  const std::vector<BattleRunDisc::RunSpell>& list, int caster_class);

/// The effect sprite set (data kind 8, packed as the battle reads it) whose animations 0..63 each play one frame of
/// 8 ticks (EndingSpriteTables(64, 8)), with small images in both rows: screen anchor 0 gets a sprite set from it,
/// and sprites spawned on that set with a loop limit end.
DataBytes BuildEndingEffectBlock();
/// The sprite sheets (data kind 3, packed) whose animations 0..63 each play one frame of 8 ticks, as in
/// BuildEndingEffectBlock: screen anchors 3 and 4 get their sprite sets from them.
DataBytes BuildEndingSheets();
/// The party's files of a run disc in `entries`: PutPartyRunFiles (first entry kPartyFirstEntry), each member's
/// main sprite file whose animations 0-15 loop one frame (with fighters: two frames with body and attack boxes)
/// and its data file (parameter tables all zero) unless `entries` already holds one.
void PutRunParty(ConsoleImageBuilder& image, std::map<std::uint32_t, std::vector<std::uint8_t>>& entries,
                 const std::vector<PartyRunMember>& party, bool fighters);
/// The stage op list (data kind 2) of BattleRunDisc: the stage area kStageArea and one light, so units are placed
/// within the area.
DataBytes BuildRunStage();

}  // namespace kv::test
