#include "tests/support/battle/battle_run_disc.h"

#include <algorithm>

#include "game/ap/item_check.h"
#include "game/battle/core/battle_data.h"
#include "tests/support/battle/member_data_builder.h"
#include "tests/support/battle/spell_data_builder.h"
#include "tests/support/battle/voice_clip_builder.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/sound_builder.h"

namespace kv::test {

std::array<std::int32_t, 13> EncounterKindEntries(int formation, int stage) {
  return {1977, 1978, 1347 + stage, 1979, 1980, 1981, 1983, 1405 + formation, 1982, 1984, 0, 0, 0};
}

namespace {

BattleImageTableRecipe small_image(std::uint16_t colour, std::uint8_t fill) {
  BattleImageTableRecipe image;
  image.palette = {0, colour, colour, colour};
  image.width = 8;
  image.height = 2;
  image.pixel_fill = fill;
  return image;
}

// The effect sprite sets (the effect set and the two sheets) answer every sprite kind the battle spawns from them
// (up to kind 72): a kind past the animation table would read the tables behind it as its animation.
constexpr int kEffectAnimations = 72;

// The animations of the members' sprite sets: every animation a member may play (its states' poses, killer moves
// and the member's own moves reach past 16); an animation past the table would read the sequence table behind it.
constexpr int kMemberAnimations = 64;

// Animations 0 to `animations` - 1 (sixteen by default) all showing sequence 0, one frame long: the anchors' and
// members' sprites find their frames.
SpriteDataBuilder one_frame(int animations = 16) {
  SpriteDataBuilder frames;
  for (int a = 0; a < animations; ++a) frames.animation(a, 0, 0);
  frames.sequence(0, {{0, 0, 4}});
  frames.simple_cells(0).cell(0, 0, {0, 8, 8, 0}).resident_image(0, 0, {0, 0, 0, 0, 8, 8, 0, 0});
  return frames;
}

// Sequences 0 (two frames of 4 ticks) for the first `animations` animations (sixteen by default), in full cells
// (row 0) whose box set 1 holds a body box of +-8 x 16 pixels and an attack box of +-24 x 16 pixels, so that a unit
// in an attack state hits what stands within 96.0 of it on either side.
SpriteDataBuilder boxed_frames(int animations = 16) {
  SpriteDataBuilder frames;
  for (int a = 0; a < animations; ++a) frames.animation(a, 0, 0);
  frames.sequence(0, {{0, 0, 4}, {0, 0, 4}});
  frames.cell(0, 0, {0, 8, 8, 0, 0, 0, 0, 1})
      .resident_image(0, 0, {0, 0, 0, 0, 8, 8, 0, 0})
      .hit_boxes(0, 1, {{{-8, 0, 8, 16}, {0, 0, 0, 0}, {-24, 0, 24, 16}, {0, 0, 0, 0}}});
  return frames;
}

// The effect sprite set of the run disc (kind 8): small images in both rows, animations of one frame whose cell
// (a simple cell: no hit boxes, no parts) both rows' layouts hold, and the effect data blocks `effects` behind the
// header's effect pointers 1 onward. The set's tables are read from where the header points on, so a row without
// its layout would take the bytes that follow (the row's image table) for its cells.
BattleEffectRecipe run_effects(std::vector<DataBytes> effects) {
  const SpriteDataBuilder frames = one_frame(kEffectAnimations);
  BattleEffectRecipe recipe;
  recipe.layout0 = frames.layouts[0];
  recipe.image0 = small_image(0x4444, 0x33);
  recipe.layout1 = frames.layouts[0];
  recipe.image1 = small_image(0x5555, 0x44);
  recipe.effects = std::move(effects);
  recipe.animations = frames.animations;
  recipe.sequences = frames.sequences;
  return recipe;
}

// A playable killer-move file: its sprite sections make animations 0..20 play sequence 0, `frames` one-tick key
// frames of one 16 x 16 resident image in row 3 (the row of a move set's own frames; the image table's first word
// is left to the file's own palette offset); its hit records are zero and its level record (step 100, maximum 2,
// no bonus) keeps a member below 100 uses at level 0.
KillerMoveFile playable_move_file(std::uint16_t seed, int frames) {
  SpriteDataBuilder data;
  for (int a = 0; a <= 20; ++a) data.animation(a, 0, 0);
  data.sequence(0, std::vector<SpriteFrameRecipe>(static_cast<std::size_t>(frames), SpriteFrameRecipe{0, 3, 1}));
  data.cell(3, 0, {0, 8, 8, 0}).resident_image(3, 0, {0, 0, 0, 0, 16, 16, 0, 0});
  KillerMoveFile file = MakeKillerMoveFile(seed);
  file.sections[0] = data.animations;
  file.sections[1] = data.sequences;
  file.sections[2] = data.layouts[3];
  file.sections[3].assign(data.images[3].begin() + 4, data.images[3].end());
  file.params_a = {};
  file.params_b = {};
  file.growth = {100, 0, 2, 0, 0, 0, 0, 0};
  return file;
}

EnemyRosterBuilder two_enemies() {
  EnemyRosterBuilder roster;
  for (std::size_t i = 0; i < BattleRunDisc::kEnemyType.size(); ++i) {
    roster.place({BattleRunDisc::kEnemyType[i], BattleRunDisc::kEnemyX[i], BattleRunDisc::kEnemyZ[i], 0, 0, 0});
    roster.stats(i, BattleRunDisc::kEnemyHp[i], 20, 30);
    const std::string_view name = BattleRunDisc::kEnemyName[i];
    std::copy(name.begin(), name.end(), roster.record(i).begin() + 76);
  }
  return roster;
}

}  // namespace

BattleRunDisc::BattleRunDisc(int formation_, int stage_) : formation(formation_), stage(stage_) {
  options.maps[kFieldMap] = MapEntryBuilder().script(ScriptBuilder().ret()).bytes();
  // The opening camera runs (placement mode 0 opens with mode 1) and releases the members into their entry fade.
  image.math_tables().opening_camera_modes({1, 8, 9, 13});
  std::array<std::uint8_t, 18> priorities{};
  priorities.fill(1);
  image.camera_priorities(priorities);

  const DataBytes bank = BuildBank(0, {InstrumentSpec{0x77, 0, {}}}, DataBytes(64, 0));
  const SpriteDataBuilder frames = one_frame(kEffectAnimations);
  BattleSheetRecipe sheet_a;
  sheet_a.image = small_image(0x1111, 0x11);
  sheet_a.palette_block = {0, 0x2222};
  BattleSheetRecipe sheet_b;
  sheet_b.image = small_image(0x3333, 0x22);
  const BattleEffectRecipe effects = run_effects({DataBytes(8, 1)});
  for (DataBytes* animations : {&sheet_a.animations, &sheet_b.animations}) *animations = frames.animations;
  for (DataBytes* sequences : {&sheet_a.sequences, &sheet_b.sequences}) *sequences = frames.sequences;
  // The sheets' frames need their cell: without a layout the set would read the image table behind it as cells.
  for (DataBytes* layouts : {&sheet_a.layouts, &sheet_b.layouts}) *layouts = frames.layouts[0];
  ItemRecordBuilder items;
  items.item(1).price(10);
  data.sound(bank, BuildSequence(1, 100, {}))
      .closing_music(BuildSequence(2, 100, {}))
      .stage(BuildRunStage())
      .sheets(sheet_a, sheet_b)
      .texts({0, 0, 0, 0}, DataBytes(16, 0), {0, 0x7FFF})
      .console_image(5, DataBytes(64, 0x55))
      .items(items, 1)
      .enemies(two_enemies())
      .effects(effects)
      .console_image(9, DataBytes(64, 0x99));
}

namespace {

// The animations of formation_roster()'s sprite kind: every animation an enemy class may play, all boxed.
constexpr int kRosterAnimations = 64;

// The knight's throw (animation 5) lets its blades go from frame 10 and holds frame 10 while they are out: the
// rosters' animation 5 plays sequence 1, twelve boxed frames of 4 ticks, so that a knight of the fixture game
// finishes its throw as the game's own knights do. The other animations keep sequence 0's two frames.
constexpr int kThrowAnimation = 5;
constexpr int kThrowFrames = 12;

SpriteDataBuilder roster_frames() {
  SpriteDataBuilder frames = boxed_frames(kRosterAnimations);
  frames.animation(kThrowAnimation, 0, 1);
  frames.sequence(1, std::vector<SpriteFrameRecipe>(kThrowFrames, SpriteFrameRecipe{0, 0, 4}));
  return frames;
}

// Makes the roster's enemies fight: the boxed frames' sprite kind, and per enemy its HP (MP 20, attack 30), body
// size, walking speed, target odds and reward.
void make_fighters(EnemyRosterBuilder& roster, const std::vector<std::int32_t>& hp,
                   const std::vector<BattleRunDisc::EnemyReward>& rewards,
                   const SpriteDataBuilder& frames = boxed_frames(), const std::vector<std::uint16_t>& attack = {}) {
  EnemyKindBlockRecipe kind;
  kind.animations = frames.animations;
  kind.sequences = frames.sequences;
  EnemyKindRowLayout row;
  row.layout = frames.layouts[0];
  row.palette = {0, 0x6666};
  row.width = 8;
  row.height = 8;
  row.pixel_fill = 0x11;
  kind.own_rows = {row};
  roster.kind_block(BuildEnemyKindBlock(kind));
  for (std::size_t i = 0; i < hp.size(); ++i) {
    roster.stats(i, hp[i], 20, i < attack.size() ? attack[i] : 30);
    auto& r = roster.record(i);
    PutEnemyRecordField(r, 16, BattleRunDisc::kFighterHalfWidth, 2);      // half width
    PutEnemyRecordField(r, 18, 2 * BattleRunDisc::kFighterHalfWidth, 2);  // height
    PutEnemyRecordField(r, 20, BattleRunDisc::kFighterHalfWidth, 2);      // half depth
    PutEnemyRecordField(r, 22, BattleRunDisc::kFighterSpeed, 2);
    PutEnemyRecordField(r, 64, BattleRunDisc::kFighterTargetOdds, 1);  // odds of the target branch
    PutEnemyRecordField(r, 8, static_cast<std::uint32_t>(rewards[i].exp), 4);
    PutEnemyRecordField(r, 12, static_cast<std::uint32_t>(rewards[i].money), 4);
  }
}

}  // namespace

BattleRunDisc& BattleRunDisc::fight(const std::array<std::int32_t, 2>& enemy_hp,
                                    const std::array<EnemyReward, 2>& rewards) {
  fighters = true;
  EnemyRosterBuilder roster = two_enemies();
  if (escape_forbidden) roster.setup_flags(1);
  make_fighters(roster, {enemy_hp.begin(), enemy_hp.end()}, {rewards.begin(), rewards.end()});
  data.enemies(roster);
  return *this;
}

BattleRunDisc& BattleRunDisc::formation_roster(int formation_number, const std::vector<RunEnemy>& enemies,
                                               std::int16_t setup_flags) {
  formation_roster_with_code(formation_number, enemies, {}, setup_flags);
  return *this;
}

std::vector<EnemyCodeBlock> BattleRunDisc::formation_roster_with_code(int formation_number,
                                                                      const std::vector<RunEnemy>& enemies,
                                                                      const std::vector<EnemyCodeBlockRecipe>& code,
                                                                      std::int16_t setup_flags) {
  fighters = true;
  EnemyRosterBuilder roster;
  std::vector<std::int32_t> hp;
  std::vector<EnemyReward> rewards;
  std::vector<std::uint16_t> attack;
  for (const RunEnemy& enemy : enemies) {
    roster.place({enemy.type, enemy.x, enemy.z, 0, 0, 0});
    hp.push_back(enemy.hp);
    rewards.push_back(enemy.reward);
    attack.push_back(enemy.attack);
  }
  roster.setup_flags(setup_flags);
  make_fighters(roster, hp, rewards, roster_frames(), attack);
  // The drops: item ids (u16 at 24 and 26) and their chances (bytes 55 and 56) of each enemy record.
  if (const auto drops = enemy_drops.find(formation_number); drops != enemy_drops.end()) {
    for (std::size_t i = 0; i < drops->second.size() && i < enemies.size(); ++i) {
      const EnemyDrop& drop = drops->second[i];
      auto& r = roster.record(i);
      PutEnemyRecordField(r, 24, static_cast<std::uint16_t>(drop.first), 2);
      PutEnemyRecordField(r, 26, static_cast<std::uint16_t>(drop.other), 2);
      PutEnemyRecordField(r, 55, drop.first_chance, 1);
      PutEnemyRecordField(r, 56, drop.other_chance, 1);
    }
  }
  std::vector<EnemyCodeBlock> blocks;
  for (const EnemyCodeBlockRecipe& recipe : code) blocks.push_back(BuildEnemyCodeBlock(roster, recipe));
  formation_rosters[formation_number] = BattleDataBuilder().enemies(roster).kind(game::battle::kDataEnemies);
  return blocks;
}

BattleRunDisc& BattleRunDisc::result_tables(const ResultTablesBuilder& tables) {
  data.console_image(5, tables.bytes());
  return *this;
}

BattleRunDisc& BattleRunDisc::sound_effects() {
  sounds = true;
  constexpr std::uint32_t kStartTrack = 0x03000000;  // script word: start an effect track on sequence 0
  constexpr std::uint32_t kPriority = 0x05000000;    // header word: priority 5, group 0, heard number below
  std::vector<std::vector<std::uint32_t>> records;
  for (std::uint32_t n = 1; n <= kSoundEffects; ++n) records.push_back({kPriority | n, kStartTrack, 0});
  const DataBytes table = BuildResidentTable({{60, 50, 40, 100, 0x80}}, records);
  options.entries[kSoundBankEntry] = BuildBank(0, {InstrumentSpec{0x78, 0, {}}}, DataBytes(64, 0));
  options.entries[kSoundTableEntry] = BuildSlzBlock(1, table);
  return *this;
}

BattleRunDisc& BattleRunDisc::voices(const std::vector<VoiceLine>& lines) {
  constexpr std::uint32_t kImageBase = 0x800715D0u;   // the battle image (kind 9)
  constexpr std::uint32_t kFirstLine = 0x8008158Cu;   // + 4 c: u16 first victory line of character c
  constexpr std::uint32_t kLineCounts = 0x8008158Eu;  // + 4 c: u16 lines of grades 0, 1, 2 (8, 4, 4 bits)
  constexpr std::uint32_t kCharacters = 13;           // ids 0..12
  voice_lines = lines;
  ConsoleImageBuilder image(kImageBase, kLineCounts + 4 * kCharacters - kImageBase);
  image.put(kImageBase, DataBytes(64, 0x99));
  for (const VoiceLine& line : lines) {
    const auto c = static_cast<std::uint32_t>(line.character);
    image.put_u16(kFirstLine + 4 * c, static_cast<std::uint16_t>(line.entry));
    image.put_u16(kLineCounts + 4 * c, 0x001);
    if (line.clip == VoiceLine::Clip::kUnreadable) continue;
    DataBytes clip = BuildVoiceClip(line.clip == VoiceLine::Clip::kLong ? kLongClipBlocks : kShortClipBlocks);
    clip.resize(clip.size() + 2048u * line.padding_sectors, 0);
    options.entries[line.entry] = std::move(clip);
  }
  data.console_image(9, image.bytes());
  return *this;
}

BattleRunDisc& BattleRunDisc::spells(const std::vector<RunSpell>& list, std::int16_t mp, int caster_class) {
  run_spells = list;
  run_mp = mp;
  run_class = caster_class;
  PutRunSpells(image, options.entries, list, caster_class);
  return *this;
}

void PutRunSpells(BattleProgramImage& image, std::map<std::uint32_t, std::vector<std::uint8_t>>& entries,
                  const std::vector<BattleRunDisc::RunSpell>& list, int caster_class) {
  std::vector<std::uint8_t> ids;
  for (const BattleRunDisc::RunSpell& spell : list) {
    image.spell_cost(spell.id, spell.cost)
        .spell_delay(spell.id, spell.delay)
        .spell_ally(spell.id, spell.ally)
        .spell_data(spell.id, 1)
        .spell_kind(spell.id, spell.kind)
        .spell_power(spell.id, spell.power, 0, 0);
    for (int variant = 0; variant < 5; ++variant) {
      image.spell_file(spell.id, variant, static_cast<std::uint16_t>(spell.entry));
    }
    // A handler's data: animations 0..63 each one frame of 8 ticks, so the handler's sprites end and its wait
    // for its effects to be done is met.
    SpellSpriteTables tables = spell.module_row < 0         ? SpellSpriteTables{}
                               : spell.attack_cells.empty() ? EndingSpriteTables(64, 8)
                                                            : AttackCellSpriteTables(64, 8, 2, spell.attack_cells);
    // The handler's sprites draw the frames' cell: with no layout, a sprite of the set has no cell to draw.
    if (spell.module_row >= 0 && spell.attack_cells.empty()) tables.frames = one_frame().layouts[0];
    tables.bank.palette.assign(256, BattleRunDisc::kSpellColour);
    tables.bank.images = {SpellImage{16, 16, std::vector<std::uint8_t>(16 * 16 / 2, BattleRunDisc::kSpellPixel)}};
    SpellDataBuilder block;
    if (spell.module_row >= 0) block.module_head(block.slz(BuildSpellModuleForRow(spell.module_row).bytes));
    block.sprites(tables).end();
    entries[spell.entry] = block.build();
    ids.push_back(static_cast<std::uint8_t>(spell.id));
  }
  if (caster_class >= 9 && caster_class <= 12) image.class_spell_list(caster_class, ids);
  // A hit's elements scale its damage by factor / 2 per element bit: affinity 0 (the fixture units' resistance
  // bytes) takes full damage, so the bolt's element-7 hit lands.
  image.affinity_factor(0, 2);
}

void PutRunParty(ConsoleImageBuilder& image, std::map<std::uint32_t, std::vector<std::uint8_t>>& entries,
                 const std::vector<PartyRunMember>& party, bool fighters) {
  PutPartyRunFiles(image, entries, party, BattleRunDisc::kPartyFirstEntry);
  // Each member's sprite data (sections 0-3: animations, sequences, first layout, first image table) name one
  // frame, so that the member is drawn rather than refused.
  for (const PartyRunMember& m : party) {
    PartySpriteFile file = MakePartySpriteFile(static_cast<std::uint16_t>(m.id));
    const SpriteDataBuilder frames = fighters ? boxed_frames(kMemberAnimations) : one_frame(kMemberAnimations);
    file.sections[0].raw = frames.animations;
    file.sections[1].raw = frames.sequences;
    file.sections[2].raw = frames.layouts[0];
    file.sections[3].raw = frames.images[0];
    entries[BattleRunDisc::kPartyFirstEntry + 8u * static_cast<std::uint32_t>(m.slot)] = BuildPartySpriteFile(file);
    // The character's data file (its parameter tables all zero) unless the entries already hold one.
    const std::int32_t data_entry = MemberDataEntry(m.id);
    if (data_entry > 0 && entries.count(static_cast<std::uint32_t>(data_entry)) == 0) {
      entries[static_cast<std::uint32_t>(data_entry)] = BuildMemberDataFile({});
    }
  }
}

DataBytes BuildEndingSheets() {
  const SpellSpriteTables tables = EndingSpriteTables(64, 8);
  BattleSheetRecipe sheet_a;
  sheet_a.image = small_image(0x1111, 0x11);
  sheet_a.palette_block = {0, 0x2222};
  BattleSheetRecipe sheet_b;
  sheet_b.image = small_image(0x3333, 0x22);
  // The frames' cell (image 0 of row 0): without a layout the set would read the image table behind it as cells.
  const DataBytes layout = one_frame().layouts[0];
  for (BattleSheetRecipe* sheet : {&sheet_a, &sheet_b}) {
    sheet->animations = tables.animations;
    sheet->sequences = tables.sequences;
    sheet->layouts = layout;
  }
  return BattleDataBuilder().sheets(sheet_a, sheet_b).kind(game::battle::kDataSheets);
}

DataBytes BuildRunStage() {
  const auto& area = BattleRunDisc::kStageArea;
  return StageOpListBuilder()
      .area(10, 20, 30, 0x100, area[0], area[1], area[2], area[3])
      .light(0, -4096, 0, 128, 128, 128)
      .build();
}

DataBytes BuildEndingEffectBlock() {
  const SpellSpriteTables tables = EndingSpriteTables(64, 8);
  BattleEffectRecipe effects;
  effects.animations = tables.animations;
  effects.sequences = tables.sequences;
  // Both rows' layouts hold the frames' cell, as the run disc's own effect set does.
  effects.layout0 = one_frame().layouts[0];
  effects.layout1 = effects.layout0;
  effects.image0 = small_image(0x4444, 0x33);
  effects.image1 = small_image(0x5555, 0x44);
  effects.effects = {DataBytes(8, 1)};
  return BattleDataBuilder().effects(effects).kind(game::battle::kDataEffects);
}

std::string BattleRunDisc::spell_pokes() const {
  if (run_spells.empty()) return {};
  // Hand-over blocks of the debug start: 3 the members' status records (the battle units' stats), 4 their
  // stats records (the learned list positions); slot 0 starts at offset 0 of both.
  const std::string mp = std::to_string(run_mp);
  std::string pokes = "3:32=" + mp + "/2,3:34=" + mp + "/2,3:36=" + mp + "/2";
  if (run_class >= 9 && run_class <= 12) {
    pokes += ",3:3=" + std::to_string(run_class) + "/1";
    for (std::size_t i = 0; i < run_spells.size(); ++i) pokes += ",4:" + std::to_string(60 + i) + "=1/1";
  }
  return pokes;
}

BattleRunDisc& BattleRunDisc::effect_models(const std::vector<DataBytes>& models) {
  data.effects(run_effects(models));
  return *this;
}

BattleRunDisc& BattleRunDisc::battle_font(int glyphs, std::uint8_t width, std::uint16_t row) {
  BattleFontRecipe font;
  font.height = kFontHeight;
  font.widths.assign(static_cast<std::size_t>(glyphs), width);
  font.rows.assign(static_cast<std::size_t>(glyphs), std::vector<std::uint16_t>(kFontHeight, row));
  data.texts({0, 0, 0, 0}, BuildBattleFont(font), {0, 0x7FFF});
  return *this;
}

BattleRunDisc& BattleRunDisc::battle_item(int id, std::uint8_t effect, std::uint8_t value) {
  battle_items.push_back({id, effect, value});
  ItemRecordBuilder items;
  items.item(1).price(10);
  for (const auto& [item, number, amount] : battle_items) {
    items.item(item)
        .byte(40, static_cast<std::uint8_t>(number))
        .byte(41, 1)
        .byte(25, static_cast<std::uint8_t>(amount));
  }
  data.items(items);
  return *this;
}

std::string BattleRunDisc::InventoryPokes(int slot, int id, int count) {
  const auto entry = static_cast<std::uint16_t>(id | count << 10);
  const std::uint8_t check = game::ap::inventory_check_byte(entry, static_cast<std::uint32_t>(slot), 0);
  return "6:" + std::to_string(2 * slot) + "=" + std::to_string(entry) + "/2,6:" + std::to_string(2084 + slot) + "=" +
         std::to_string(check) + "/1";
}

BattleRunDisc& BattleRunDisc::no_escape() {
  escape_forbidden = true;
  data.enemies(two_enemies().setup_flags(1));
  return *this;
}

void BattleRunDisc::put_entries(std::map<std::uint32_t, std::vector<std::uint8_t>>& entries_out) const {
  for (const auto& [id, bytes] : options.entries) entries_out[id] = bytes;
  BattleProgramImage program = image;
  PutRunParty(program, entries_out, party, fighters);
  if (move_frames > 0) {
    for (const PartyRunMember& m : party) {
      for (std::size_t k = 0; k < m.moves.size(); ++k) {
        if (m.moves[k] == 0) continue;
        const std::uint32_t entry = kPartyFirstEntry + 8u * static_cast<std::uint32_t>(m.slot) + 1u + k;
        entries_out[entry] =
            BuildKillerMoveFile(playable_move_file(static_cast<std::uint16_t>(16 * m.id + m.moves[k]), move_frames));
      }
    }
  }
  for (const auto& [at, damage] : damaged_moves) {
    const int slot = at.first;
    const int k = at.second;
    const std::uint32_t entry =
        kPartyFirstEntry + 8u * static_cast<std::uint32_t>(slot) + 1u + static_cast<std::uint32_t>(k);
    if (damage == MoveDamage::kMissing) {
      entries_out.erase(entry);
      continue;
    }
    const auto member =
        std::find_if(party.begin(), party.end(), [&](const PartyRunMember& m) { return m.slot == slot; });
    const int id = member != party.end() ? member->id : 0;
    const int move = member != party.end() && k >= 0 && k < 4 ? member->moves[static_cast<std::size_t>(k)] : 0;
    KillerMoveFile file =
        playable_move_file(static_cast<std::uint16_t>(16 * id + move), move_frames > 0 ? move_frames : 20);
    // Step 100, maximum -5 (0xFFFB): every use count gives the level min(uses / 100, -5) = -5.
    file.growth = {100, 0, 0xFB, 0xFF, 0, 0, 0, 0};
    entries_out[entry] = BuildKillerMoveFile(file);
  }
  entries_out[2129] = program.entry();
  const auto kind_entries = entries();
  for (int k = 0; k < 13; ++k) {
    const std::int32_t entry = kind_entries[static_cast<std::size_t>(k)];
    if (entry > 0 && !data.kind(k).empty()) entries_out[static_cast<std::uint32_t>(entry)] = data.kind(k);
  }
  for (const auto& [number, roster] : formation_rosters) {
    entries_out[static_cast<std::uint32_t>(EncounterKindEntries(number, stage)[game::battle::kDataEnemies])] = roster;
  }
}

std::filesystem::path BattleRunDisc::write(const std::filesystem::path& folder) const {
  FieldDiscOptions disc = options;
  put_entries(disc.entries);
  const bool unreadable_lines = std::any_of(voice_lines.begin(), voice_lines.end(), [](const VoiceLine& line) {
    return line.clip == VoiceLine::Clip::kUnreadable;
  });
  if (!sounds && !unreadable_lines) return MakeFieldDisc(disc, folder).cue;
  DiscRecipe recipe = MakeFieldDiscRecipe(disc);
  for (const VoiceLine& line : voice_lines) {
    if (line.clip == VoiceLine::Clip::kUnreadable) recipe.table_rows[line.entry] = {kUnreadableLba, 1};
  }
  if (!sounds) return WriteCdImage(recipe, folder, "Field", true).cue;
  FakeBootImage boot;
  boot.fill_sound_tables();
  recipe.exe_load_address = FakeBootImage::kBase;
  recipe.exe_text = boot.bytes();
  return WriteCdImage(recipe, folder, "Field", true).cue;
}

}  // namespace kv::test
