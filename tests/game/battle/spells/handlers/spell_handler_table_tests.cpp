// The handler table against the console game's spell code modules: every row's name, module identity, module size
// and native handler, and that each identity finds its own row.
#include "game/battle/spells/handlers/spell_handler_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "game/battle/spells/handlers/spell_handlers.h"

namespace kv::game::battle {
namespace {

// Compares the live spell handler table with a fixed expected copy, row by row. The test restores
// the handlers, checks that both tables have the same length, then uses each expected row's number
// to index the live table. The stored fields are compared directly first. The two lookup
// functions, one from identity to row and one from row to handler, are then checked against the
// same expected row. No handler is run; only the handler values are compared.
struct ExpectedRow {
  // Serves both as the index into the live table and as the result expected from the identity
  // lookup. The entries run from 0 to 54 without gaps, so each one's number equals its position in
  // kRows.
  std::int32_t row;
  std::string_view name;
  // The lookup key, so it must be unique among the rows. Many values have the top bit set, which
  // is why the type is unsigned and the literals end in ull.
  std::uint64_t identity;
  // Not usable as a key, because sizes repeat: rows 18 and 30 are both 1524 bytes, and rows 50 and
  // 53 are both 2908.
  std::uint64_t size;
  SpellHandler handler;
};

// The 55 modules in row order: name, identity, byte size and the handler that stands for each.
constexpr std::array<ExpectedRow, 55> kRows = {{
    {0, "foehn", 0xaaf512758b30accfull, 2236, &spell_handlers::foehn},
    {1, "starlight", 0x8b58fab70d17cb84ull, 3168, &spell_handlers::starlight},
    {2, "magnum_tornado", 0x6bfd24af2c836819ull, 3904, &spell_handlers::magnum_tornado},
    {3, "cure_all", 0x68588d2f05fc34b2ull, 2372, &spell_handlers::cure_all},
    {4, "thundercloud", 0xc552bc746b7733b9ull, 4172, &spell_handlers::thundercloud},
    {5, "black_saber", 0xb274234e0882f723ull, 6420, &spell_handlers::black_saber},
    {6, "earthquake", 0x534692ddbecc9245ull, 6128, &spell_handlers::earthquake},
    {7, "explode", 0xb38498bb32aedd91ull, 5660, &spell_handlers::explode},
    {8, "fairy_light", 0xfd437a2ddfa786d7ull, 4468, &spell_handlers::fairy_light},
    {9, "angel_feather", 0x06058cdfa7ee6cf8ull, 3292, &spell_handlers::angel_feather},
    {10, "dark_circle", 0xb531304fcd5d8c7bull, 3728, &spell_handlers::dark_circle},
    {11, "energy_arrow", 0x408da17ecaee754cull, 2648, &spell_handlers::energy_arrow},
    {12, "dispel", 0x0b0a16b531f1d7daull, 2608, &spell_handlers::dispel},
    {13, "earth_grave", 0xcf1ecaa4897a0fc1ull, 2360, &spell_handlers::earth_grave},
    {14, "tetanus_wind", 0x4229ee7bd07ed834ull, 2264, &spell_handlers::tetanus_wind},
    {15, "growth", 0xa0f03884c79e4261ull, 2880, &spell_handlers::growth},
    {16, "shadow_bolt", 0xc3896a6e34950e25ull, 2052, &spell_handlers::shadow_bolt},
    {17, "protection", 0xf54f2123a20b0725ull, 1848, &spell_handlers::protection},
    {18, "silence", 0x7ed5fbccc2432983ull, 1524, &spell_handlers::silence},
    {19, "hallowed_verse", 0x7bb9338340ef8dbeull, 8480, &spell_handlers::hallowed_verse},
    {20, "gremlin_lair", 0xf668249439c936b0ull, 6576, &spell_handlers::gremlin_lair},
    {21, "tractor_beam", 0x194df347f19f9c99ull, 5112, &spell_handlers::tractor_beam},
    {22, "anti", 0x923b134f9fbf7b2dull, 3820, &spell_handlers::anti},
    {23, "raise_dead", 0x25e931c96cf8e120ull, 3916, &spell_handlers::raise_dead},
    {24, "lunar_light", 0xb64cb9bcf0081599ull, 3140, &spell_handlers::lunar_light},
    {25, "extinction", 0xd8f9aa517013e37full, 2884, &spell_handlers::extinction},
    {26, "press", 0xc01be6f5285d052dull, 2628, &spell_handlers::press},
    {27, "energy_net", 0x13d96fc281732aa9ull, 2600, &spell_handlers::energy_net},
    {28, "neutral", 0x705d96c1ae6a4409ull, 2056, &spell_handlers::neutral},
    {29, "deep_mist", 0x55abe9218229d391ull, 1808, &spell_handlers::deep_mist},
    {30, "bless", 0x296a02e0f0ad2cbeull, 1524, &spell_handlers::bless},
    {31, "forget", 0xe3e611f4f52ca8e6ull, 1160, &spell_handlers::forget},
    {32, "sonic_saber", 0xd7bc50cb964fc346ull, 6132, &spell_handlers::sonic_saber},
    {33, "meteor_swarm", 0x593f079fa0ca78c0ull, 4764, &spell_handlers::meteor_swarm},
    {34, "eruption", 0xf4212c3e324257e1ull, 3856, &spell_handlers::eruption},
    {35, "polar_lattice", 0xf6009e34a2ff2387ull, 4116, &spell_handlers::polar_lattice},
    {36, "gravity_press", 0x5ae012f2edb00919ull, 3356, &spell_handlers::gravity_press},
    {37, "blood_sucker", 0x59f5b2c6eeaeecedull, 2928, &spell_handlers::blood_sucker},
    {38, "fairy_heal", 0x94396ec4c9b9e767ull, 2904, &spell_handlers::fairy_heal},
    {39, "shadow_flare", 0x812113bb6520f203ull, 2796, &spell_handlers::shadow_flare},
    {40, "reflection", 0x6133cad9ba5f04e1ull, 2856, &spell_handlers::reflection},
    {41, "delay", 0x14da3108c92485fbull, 2312, &spell_handlers::delay},
    {42, "thunderstorm", 0x29a83656e7b5e3d5ull, 2008, &spell_handlers::thunderstorm},
    {43, "haste", 0x93e30289ecad8ac0ull, 2248, &spell_handlers::haste},
    {44, "light_cross", 0x4dc6320b9d8fc461ull, 2184, &spell_handlers::light_cross},
    {45, "spell40", 0x5011d64c919f9d1aull, 1880, &spell_handlers::spell40},
    {46, "acid_rain", 0xd7a14d91b10a789bull, 1632, &spell_handlers::acid_rain},
    {47, "curse", 0x3a1b08115878ff5cull, 1636, &spell_handlers::curse},
    {48, "deep_freeze", 0x09e3adccc144b7f3ull, 4096, &spell_handlers::deep_freeze},
    {49, "tidecall", 0xf392d11840affa9dull, 2436, &spell_handlers::tidecall},
    {50, "mind_blast", 0x1928033caaf50d2eull, 2908, &spell_handlers::mind_blast},
    {51, "spicule", 0x20cbe172629bc635ull, 5136, &spell_handlers::spicule},
    {52, "wind_of_destruction", 0xf32d2833195b97afull, 7771, &spell_handlers::wind_of_destruction},
    {53, "star_flare", 0xd4d293087c50a747ull, 2908, &spell_handlers::star_flare},
    {54, "daemons_gate", 0x688cd2aa8e7fb3abull, 3493, &spell_handlers::daemons_gate},
}};

TEST(SpellHandlerTable, EveryRowNamesItsModuleAndHandler) {
  // Comes before any read of the table, so the comparison starts from the restored handlers and
  // not from what an earlier test in the same process may have set.
  restore_spell_handlers_for_tests();
  const auto& rows = spell_handler_table();
  // A fatal check, because the loop indexes by row number: with only 54 live rows, row 54 would be
  // read past the end. It also catches a surplus row, which the loop would never visit.
  ASSERT_EQ(rows.size(), kRows.size());
  for (const ExpectedRow& want : kRows) {
    // Adds the spell's name to failure messages, since the loop runs the same checks for all 55
    // rows.
    SCOPED_TRACE(want.name);
    const SpellHandlerRow& row = rows[static_cast<std::size_t>(want.row)];
    // These checks are non-fatal, so one wrong field doesn't hide the others or the rows after it.
    EXPECT_EQ(row.name, want.name);
    EXPECT_EQ(row.identity, want.identity);
    EXPECT_EQ(row.size, want.size);
    EXPECT_EQ(row.handler, want.handler);
    // No two rows share an identity, so each identity finds its own row and that row's handler.
    EXPECT_EQ(find_spell_handler(want.identity), want.row);
    // Takes the expected row, not the result of the identity lookup, so a failure in one function
    // isn't passed on to the other. For silence, the identity must give 18, and 18 must separately
    // give the silence handler.
    EXPECT_EQ(spell_handler_at(want.row), want.handler);
  }
}

}  // namespace
}  // namespace kv::game::battle
