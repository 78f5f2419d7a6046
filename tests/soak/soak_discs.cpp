// The soak's game: the shared fixture game, whose bolt carries a spell handler module and whose encounter field also
// draws a formation of an enemy kind with a code module, so that random play meets module-carrying spells and enemy
// kinds too, and, now and then, a formation that wins, so that it meets the game over. The modules' rows are registered by the soak program, as the tests register theirs.
#include "tests/soak/soak_discs.h"

#include <vector>

#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/spell_data_builder.h"
#include "tests/support/card_builder.h"
#include "tests/support/game/fixture_game.h"
#include "tests/support/temp_dir.h"

namespace kv::soak {

SoakGame soak_discs(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  test::FixtureGame fixture;
  // The fixture's spells as it lists them, with the bolt's data led by a handler module.
  std::vector<test::BattleRunDisc::RunSpell> spells;
  for (const test::GameSpell& g : test::kGameSpells) {
    test::BattleRunDisc::RunSpell spell;
    spell.id = g.id;
    spell.kind = g.kind;
    spell.cost = g.cost;
    spell.ally = g.ally;
    spell.entry = g.entry;
    if (g.id == test::kGameBolt) spell.module_row = kBoltModuleRow;
    spells.push_back(spell);
  }
  test::PutRunSpells(fixture.battle.image, fixture.battle.options.entries, spells, 0);

  // The module kind's formation on the fixture's stage, its roster carrying the kind's block in its code slot,
  // drawn by the encounter field beside the fixture's own formation.
  const std::vector<test::BattleRunDisc::RunEnemy> module_enemies{
      {kModuleKindType, 1025, 0, kModuleKindHp, {30, 20}, kModuleKindAttack}};
  const std::vector<test::EnemyCodeBlock> blocks = fixture.battle.formation_roster_with_code(
      kModuleFormation, module_enemies, {test::KindCodeBlockRecipe(kModuleKind)});
  const test::GameEnemy& knight = test::kGameFieldEnemies[0];
  fixture.battle.formation_roster(kDeadlyFormation,
                                  {{knight.type, knight.x, knight.z, kDeadlyHp, {knight.exp, knight.money}, kDeadlyAttack}});
  std::vector<std::int16_t> table;
  for (int i = 0; i < 8; ++i) table.insert(table.end(), {test::kGameFieldFormation, kModuleFormation});
  table.insert(table.end(), {kDeadlyFormation, kDeadlyFormation});
  fixture.camp.field_program.encounter_table(test::kGameEncounterTable, table);

  SoakGame game;
  game.modules.push_back(test::BuildSpellModuleForRow(kBoltModuleRow).known);
  for (const test::EnemyCodeBlock& block : blocks) game.modules.push_back(block.module);
  const test::FixtureGameFiles files = fixture.write(folder);
  game.disc1 = files.disc1;
  game.disc2 = files.disc2;
  game.card1 = files.card1;
  game.card2 = folder / "card2.mcd";
  test::write_file(game.card2, test::BuildCardImage());
  return game;
}

}  // namespace kv::soak
