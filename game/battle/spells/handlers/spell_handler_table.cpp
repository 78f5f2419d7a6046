// The table of the 55 native spell handlers, found by code-module identity.
#include "game/battle/spells/handlers/spell_handler_table.h"

#include "game/battle/spells/handlers/spell_handlers.h"

namespace kv::game::battle {

namespace {

// Identities and sizes of the console game's spell code modules and their native handlers (null: not written yet).
constexpr std::array<SpellHandlerRow, kSpellHandlerRows> kShippedRows = {{
    {"foehn", 0xaaf512758b30accfull, 2236, &spell_handlers::foehn},
    {"starlight", 0x8b58fab70d17cb84ull, 3168, &spell_handlers::starlight},
    {"magnum_tornado", 0x6bfd24af2c836819ull, 3904, &spell_handlers::magnum_tornado},
    {"cure_all", 0x68588d2f05fc34b2ull, 2372, &spell_handlers::cure_all},
    {"thundercloud", 0xc552bc746b7733b9ull, 4172, &spell_handlers::thundercloud},
    {"black_saber", 0xb274234e0882f723ull, 6420, &spell_handlers::black_saber},
    {"earthquake", 0x534692ddbecc9245ull, 6128, &spell_handlers::earthquake},
    {"explode", 0xb38498bb32aedd91ull, 5660, &spell_handlers::explode},
    {"fairy_light", 0xfd437a2ddfa786d7ull, 4468, &spell_handlers::fairy_light},
    {"angel_feather", 0x06058cdfa7ee6cf8ull, 3292, &spell_handlers::angel_feather},
    {"dark_circle", 0xb531304fcd5d8c7bull, 3728, &spell_handlers::dark_circle},
    {"energy_arrow", 0x408da17ecaee754cull, 2648, &spell_handlers::energy_arrow},
    {"dispel", 0x0b0a16b531f1d7daull, 2608, &spell_handlers::dispel},
    {"earth_grave", 0xcf1ecaa4897a0fc1ull, 2360, &spell_handlers::earth_grave},
    {"tetanus_wind", 0x4229ee7bd07ed834ull, 2264, &spell_handlers::tetanus_wind},
    {"growth", 0xa0f03884c79e4261ull, 2880, &spell_handlers::growth},
    {"shadow_bolt", 0xc3896a6e34950e25ull, 2052, &spell_handlers::shadow_bolt},
    {"protection", 0xf54f2123a20b0725ull, 1848, &spell_handlers::protection},
    {"silence", 0x7ed5fbccc2432983ull, 1524, &spell_handlers::silence},
    {"hallowed_verse", 0x7bb9338340ef8dbeull, 8480, &spell_handlers::hallowed_verse},
    {"gremlin_lair", 0xf668249439c936b0ull, 6576, &spell_handlers::gremlin_lair},
    {"tractor_beam", 0x194df347f19f9c99ull, 5112, &spell_handlers::tractor_beam},
    {"anti", 0x923b134f9fbf7b2dull, 3820, &spell_handlers::anti},
    {"raise_dead", 0x25e931c96cf8e120ull, 3916, &spell_handlers::raise_dead},
    {"lunar_light", 0xb64cb9bcf0081599ull, 3140, &spell_handlers::lunar_light},
    {"extinction", 0xd8f9aa517013e37full, 2884, &spell_handlers::extinction},
    {"press", 0xc01be6f5285d052dull, 2628, &spell_handlers::press},
    {"energy_net", 0x13d96fc281732aa9ull, 2600, &spell_handlers::energy_net},
    {"neutral", 0x705d96c1ae6a4409ull, 2056, &spell_handlers::neutral},
    {"deep_mist", 0x55abe9218229d391ull, 1808, &spell_handlers::deep_mist},
    {"bless", 0x296a02e0f0ad2cbeull, 1524, &spell_handlers::bless},
    {"forget", 0xe3e611f4f52ca8e6ull, 1160, &spell_handlers::forget},
    {"sonic_saber", 0xd7bc50cb964fc346ull, 6132, &spell_handlers::sonic_saber},
    {"meteor_swarm", 0x593f079fa0ca78c0ull, 4764, &spell_handlers::meteor_swarm},
    {"eruption", 0xf4212c3e324257e1ull, 3856, &spell_handlers::eruption},
    {"polar_lattice", 0xf6009e34a2ff2387ull, 4116, &spell_handlers::polar_lattice},
    {"gravity_press", 0x5ae012f2edb00919ull, 3356, &spell_handlers::gravity_press},
    {"blood_sucker", 0x59f5b2c6eeaeecedull, 2928, &spell_handlers::blood_sucker},
    {"fairy_heal", 0x94396ec4c9b9e767ull, 2904, &spell_handlers::fairy_heal},
    {"shadow_flare", 0x812113bb6520f203ull, 2796, &spell_handlers::shadow_flare},
    {"reflection", 0x6133cad9ba5f04e1ull, 2856, &spell_handlers::reflection},
    {"delay", 0x14da3108c92485fbull, 2312, &spell_handlers::delay},
    {"thunderstorm", 0x29a83656e7b5e3d5ull, 2008, &spell_handlers::thunderstorm},
    {"haste", 0x93e30289ecad8ac0ull, 2248, &spell_handlers::haste},
    {"light_cross", 0x4dc6320b9d8fc461ull, 2184, &spell_handlers::light_cross},
    {"spell40", 0x5011d64c919f9d1aull, 1880, &spell_handlers::spell40},
    {"acid_rain", 0xd7a14d91b10a789bull, 1632, &spell_handlers::acid_rain},
    {"curse", 0x3a1b08115878ff5cull, 1636, &spell_handlers::curse},
    {"deep_freeze", 0x09e3adccc144b7f3ull, 4096, &spell_handlers::deep_freeze},
    {"tidecall", 0xf392d11840affa9dull, 2436, &spell_handlers::tidecall},
    {"mind_blast", 0x1928033caaf50d2eull, 2908, &spell_handlers::mind_blast},
    {"spicule", 0x20cbe172629bc635ull, 5136, &spell_handlers::spicule},
    {"wind_of_destruction", 0xf32d2833195b97afull, 7771, &spell_handlers::wind_of_destruction},
    {"star_flare", 0xd4d293087c50a747ull, 2908, &spell_handlers::star_flare},
    {"daemons_gate", 0x688cd2aa8e7fb3abull, 3493, &spell_handlers::daemons_gate},
}};

// Hands out the one mutable copy of the table that the lookups and the test hooks share. The
// static is filled from kShippedRows on the first call, whichever function makes it, and
// kShippedRows itself stays constant so that a restore has something to copy from. New code that
// needs the handlers as currently installed has to come through here, because reading kShippedRows
// would miss overrides.
std::array<SpellHandlerRow, kSpellHandlerRows>& live_rows() {
  static std::array<SpellHandlerRow, kSpellHandlerRows> rows = kShippedRows;
  return rows;
}

}  // namespace

// Returns a reference to the live array, not a snapshot: a caller that keeps it sees later
// overrides and the restore through the same reference.
const std::array<SpellHandlerRow, kSpellHandlerRows>& spell_handler_table() { return live_rows(); }

// Scans linearly and returns an index instead of a handler, so the result can be stored and later
// passed to spell_handler_at. For example, 0x68588d2f05fc34b2 matches cure_all and gives 3.
std::int32_t find_spell_handler(std::uint64_t identity) {
  // Identity 0 means no module, so it is refused before the scan and could not match even a row
  // whose identity were 0.
  if (identity == 0) return -1;
  const auto& rows = live_rows();
  for (std::int32_t i = 0; i < kSpellHandlerRows; ++i) {
    const SpellHandlerRow& row = rows[static_cast<std::size_t>(i)];
    // A matching row with a null handler does not end the scan; the loop goes on and falls through
    // to -1 if no later row fits. The check reads the live handler, so overriding row 3 with null
    // makes the cure_all identity return -1 until the restore.
    if (row.identity == identity && row.handler != nullptr) return i;
  }
  return -1;
}

// Accepts the -1 of find_spell_handler directly and turns it into null, so callers can chain the
// two and test only the final pointer. The range check has to come before the cast, since -1 as
// std::size_t would become a huge index.
SpellHandler spell_handler_at(std::int32_t row) {
  if (row < 0 || row >= kSpellHandlerRows) return nullptr;
  return live_rows()[static_cast<std::size_t>(row)].handler;
}

// Replaces only the handler; name, identity and size stay, so find_spell_handler still reaches the
// row by the same identity. A null handler is accepted and makes the row count as not written.
void set_spell_handler_for_tests(std::int32_t row, SpellHandler handler) {
  if (row < 0 || row >= kSpellHandlerRows) return;
  live_rows()[static_cast<std::size_t>(row)].handler = handler;
}

// Copies all rows back in one assignment, so it undoes any number of overrides. The array stays at
// its address, and references from spell_handler_table remain valid.
void restore_spell_handlers_for_tests() { live_rows() = kShippedRows; }

}  // namespace kv::game::battle
