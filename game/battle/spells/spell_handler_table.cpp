// The table of the 55 native spell handlers, found by code-module identity.
#include "game/battle/spells/spell_handler_table.h"

namespace kv::game::battle {

namespace {

// Identities and sizes of the console game's spell code modules; the handlers arrive with each spell.
constexpr std::array<SpellHandlerRow, kSpellHandlerRows> kShippedRows = {{
    {"foehn", 0xaaf512758b30accfull, 2236, nullptr},
    {"starlight", 0x8b58fab70d17cb84ull, 3168, nullptr},
    {"magnum_tornado", 0x6bfd24af2c836819ull, 3904, nullptr},
    {"cure_all", 0x68588d2f05fc34b2ull, 2372, nullptr},
    {"thundercloud", 0xc552bc746b7733b9ull, 4172, nullptr},
    {"black_saber", 0xb274234e0882f723ull, 6420, nullptr},
    {"earthquake", 0x534692ddbecc9245ull, 6128, nullptr},
    {"explode", 0xb38498bb32aedd91ull, 5660, nullptr},
    {"fairy_light", 0xfd437a2ddfa786d7ull, 4468, nullptr},
    {"angel_feather", 0x06058cdfa7ee6cf8ull, 3292, nullptr},
    {"dark_circle", 0xb531304fcd5d8c7bull, 3728, nullptr},
    {"energy_arrow", 0x408da17ecaee754cull, 2648, nullptr},
    {"dispel", 0x0b0a16b531f1d7daull, 2608, nullptr},
    {"earth_grave", 0xcf1ecaa4897a0fc1ull, 2360, nullptr},
    {"tetanus_wind", 0x4229ee7bd07ed834ull, 2264, nullptr},
    {"growth", 0xa0f03884c79e4261ull, 2880, nullptr},
    {"shadow_bolt", 0xc3896a6e34950e25ull, 2052, nullptr},
    {"protection", 0xf54f2123a20b0725ull, 1848, nullptr},
    {"silence", 0x7ed5fbccc2432983ull, 1524, nullptr},
    {"hallowed_verse", 0x7bb9338340ef8dbeull, 8480, nullptr},
    {"gremlin_lair", 0xf668249439c936b0ull, 6576, nullptr},
    {"tractor_beam", 0x194df347f19f9c99ull, 5112, nullptr},
    {"anti", 0x923b134f9fbf7b2dull, 3820, nullptr},
    {"raise_dead", 0x25e931c96cf8e120ull, 3916, nullptr},
    {"lunar_light", 0xb64cb9bcf0081599ull, 3140, nullptr},
    {"extinction", 0xd8f9aa517013e37full, 2884, nullptr},
    {"press", 0xc01be6f5285d052dull, 2628, nullptr},
    {"energy_net", 0x13d96fc281732aa9ull, 2600, nullptr},
    {"neutral", 0x705d96c1ae6a4409ull, 2056, nullptr},
    {"deep_mist", 0x55abe9218229d391ull, 1808, nullptr},
    {"bless", 0x296a02e0f0ad2cbeull, 1524, nullptr},
    {"forget", 0xe3e611f4f52ca8e6ull, 1160, nullptr},
    {"sonic_saber", 0xd7bc50cb964fc346ull, 6132, nullptr},
    {"meteor_swarm", 0x593f079fa0ca78c0ull, 4764, nullptr},
    {"eruption", 0xf4212c3e324257e1ull, 3856, nullptr},
    {"polar_lattice", 0xf6009e34a2ff2387ull, 4116, nullptr},
    {"gravity_press", 0x5ae012f2edb00919ull, 3356, nullptr},
    {"blood_sucker", 0x59f5b2c6eeaeecedull, 2928, nullptr},
    {"fairy_heal", 0x94396ec4c9b9e767ull, 2904, nullptr},
    {"shadow_flare", 0x812113bb6520f203ull, 2796, nullptr},
    {"reflection", 0x6133cad9ba5f04e1ull, 2856, nullptr},
    {"delay", 0x14da3108c92485fbull, 2312, nullptr},
    {"thunderstorm", 0x29a83656e7b5e3d5ull, 2008, nullptr},
    {"haste", 0x93e30289ecad8ac0ull, 2248, nullptr},
    {"light_cross", 0x4dc6320b9d8fc461ull, 2184, nullptr},
    {"spell40", 0x5011d64c919f9d1aull, 1880, nullptr},
    {"acid_rain", 0xd7a14d91b10a789bull, 1632, nullptr},
    {"curse", 0x3a1b08115878ff5cull, 1636, nullptr},
    {"deep_freeze", 0x09e3adccc144b7f3ull, 4096, nullptr},
    {"tidecall", 0xf392d11840affa9dull, 2436, nullptr},
    {"mind_blast", 0x1928033caaf50d2eull, 2908, nullptr},
    {"spicule", 0x20cbe172629bc635ull, 5136, nullptr},
    {"wind_of_destruction", 0xf32d2833195b97afull, 7771, nullptr},
    {"star_flare", 0xd4d293087c50a747ull, 2908, nullptr},
    {"daemons_gate", 0x688cd2aa8e7fb3abull, 3493, nullptr},
}};

// The working copy of the shipped rows, made at the first call. Lookups read it and the two test
// functions write it, while kShippedRows stays constant as the source for the restore.
std::array<SpellHandlerRow, kSpellHandlerRows>& live_rows() {
  static std::array<SpellHandlerRow, kSpellHandlerRows> rows = kShippedRows;
  return rows;
}

}  // namespace

// Gives a reference to the working copy, not a snapshot, so handlers set or restored later show
// through it. Its indices are the ones that find_spell_handler returns and spell_handler_at takes.
const std::array<SpellHandlerRow, kSpellHandlerRows>& spell_handler_table() { return live_rows(); }

// Searches from the first row and returns the index of the first match, or -1. A row with a null
// handler counts as absent: the identity of foehn gives 0 while row 0 has a handler and -1 while
// it has none. A caller therefore can't tell an unknown identity from a known one without a
// handler.
std::int32_t find_spell_handler(std::uint64_t identity) {
  // An identity of 0 is turned away before the search, so it can't match a row.
  if (identity == 0) return -1;
  const auto& rows = live_rows();
  for (std::int32_t i = 0; i < kSpellHandlerRows; ++i) {
    const SpellHandlerRow& row = rows[static_cast<std::size_t>(i)];
    if (row.identity == identity && row.handler != nullptr) return i;
  }
  return -1;
}

// Out-of-range rows give null, so the -1 of a failed find_spell_handler can be passed straight in.
// Null is also the answer for a valid row without a handler.
SpellHandler spell_handler_at(std::int32_t row) {
  if (row < 0 || row >= kSpellHandlerRows) return nullptr;
  return live_rows()[static_cast<std::size_t>(row)].handler;
}

// Changes just the handler; the row keeps its name, identity and size, so find_spell_handler finds
// it by the same identity. Passing null hides the row from that search again. A row out of range
// is ignored.
void set_spell_handler_for_tests(std::int32_t row, SpellHandler handler) {
  if (row < 0 || row >= kSpellHandlerRows) return;
  live_rows()[static_cast<std::size_t>(row)].handler = handler;
}

// Copies the whole shipped table back, so overrides in several rows go at once. The array is
// assigned in place, and references from spell_handler_table stay valid.
void restore_spell_handlers_for_tests() { live_rows() = kShippedRows; }

}  // namespace kv::game::battle
