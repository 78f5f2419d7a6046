/*
 * Turns a monster type number into a new enemy object by searching tables of type ranges.
 * create_enemy_unit asks them in turn: the common rows, which also set sounds and hover, then the
 * plain ranges, then the routes. A route names a code slot and a routine entry; the class comes
 * from the kind the slot holds at that moment, provided its entry matches. The tables share no
 * type and together cover 1 to 207, so a number outside that run gives null, while a routed type
 * without a usable class is reported and fights as the base EnemyUnit.
 */
#include "game/battle/enemies/enemy_factory.h"

#include <array>
#include <string>

#include "game/battle/enemies/common_enemies.h"
#include "game/battle/enemies/enemy_registry.h"
#include "runtime/base/log.h"

namespace kv::game::battle {

namespace {

// A run of monster types [first, last] and what serves them.
struct TypeRange {
  int first;
  // Inclusive, so a run of one type has both ends equal, as in {146, 146}.
  int last;
};

using CommonCreate = std::unique_ptr<EnemyUnit> (*)();

// A common class with the sounds and hover it is given at creation (0: the base's default stays).
struct CommonRow {
  TypeRange range;
  CommonCreate create;
  // Zero here leaves both default sounds in place, because critical_se is applied only together
  // with this one.
  std::int16_t hit_se;
  std::int16_t critical_se;
  std::int16_t hover;
};

// Type 51 falls in {50, 52} and becomes an ooze with sounds 76 and 77 and its own hover; type 79
// falls in {78, 80} and becomes a goat with its own sounds and hover 8. The search stops at the
// first match, so a new run must not overlap another one, here or in the tables below.
constexpr std::array kCommonRows = {
    CommonRow{{1, 3}, create_enemy_knight, 0, 0, 0},       CommonRow{{121, 124}, create_enemy_knight, 0, 0, 0},
    CommonRow{{7, 9}, create_enemy_guard, 0, 0, 0},        CommonRow{{125, 127}, create_enemy_guard, 0, 0, 0},
    CommonRow{{13, 15}, create_enemy_plant, 0, 0, 0},      CommonRow{{19, 21}, create_enemy_kobold, 0, 0, 0},
    CommonRow{{22, 24}, create_enemy_thief, 0, 0, 0},      CommonRow{{132, 133}, create_enemy_thief, 0, 0, 0},
    CommonRow{{25, 27}, create_enemy_magius, 0, 0, 0},     CommonRow{{134, 135}, create_enemy_magius, 0, 0, 0},
    CommonRow{{28, 30}, create_enemy_axe, 0, 0, 0},        CommonRow{{136, 137}, create_enemy_axe, 0, 0, 0},
    CommonRow{{41, 43}, create_enemy_sandglass, 0, 0, 0},  CommonRow{{146, 146}, create_enemy_sandglass, 0, 0, 0},
    CommonRow{{50, 52}, create_enemy_ooze, 76, 77, 0},     CommonRow{{65, 67}, create_enemy_beastmaster, 77, 78, 0},
    CommonRow{{68, 70}, create_enemy_wolf, 76, 78, 0},     CommonRow{{74, 77}, create_enemy_giant, 76, 78, 0},
    CommonRow{{153, 155}, create_enemy_giant, 76, 78, 0},  CommonRow{{78, 80}, create_enemy_goat, 0, 0, 8},
    CommonRow{{156, 157}, create_enemy_goat, 0, 0, 8},     CommonRow{{96, 98}, create_enemy_archer, 75, 73, 0},
    CommonRow{{161, 162}, create_enemy_archer, 75, 73, 0}, CommonRow{{110, 112}, create_enemy_shout, 0, 0, 0},
    CommonRow{{179, 183}, create_enemy_wizard, 76, 78, 0},
};

constexpr std::array<TypeRange, 2> kPlainRanges = {{{4, 6}, {62, 64}}};

// The slot-driven types: code slot, routine entry and the type runs that need it.
struct RouteRow {
  TypeRange range;
  int slot;
  // Needed beside the slot because a slot number alone does not settle the class: types 34 and 35
  // both use slot 0 but name different routines.
  std::uint32_t entry;
};

constexpr std::array kRouteRows = {
    // Slot 0, the slot's own base routine.
    RouteRow{{34, 34}, 0, 0x80088110},
    RouteRow{{38, 40}, 0, 0x80088110},
    RouteRow{{56, 58}, 0, 0x80088110},
    RouteRow{{90, 95}, 0, 0x80088110},
    RouteRow{{99, 101}, 0, 0x80088110},
    RouteRow{{140, 142}, 0, 0x80088110},
    RouteRow{{144, 145}, 0, 0x80088110},
    RouteRow{{148, 148}, 0, 0x80088110},
    RouteRow{{170, 178}, 0, 0x80088110},
    RouteRow{{184, 184}, 0, 0x80088110},
    RouteRow{{188, 200}, 0, 0x80088110},
    RouteRow{{203, 203}, 0, 0x80088110},
    RouteRow{{205, 205}, 0, 0x80088110},
    // Slot 0, other routines.
    RouteRow{{35, 37}, 0, 0x80088694},
    RouteRow{{143, 143}, 0, 0x80088694},
    RouteRow{{47, 49}, 0, 0x800887a4},
    RouteRow{{147, 147}, 0, 0x800887a4},
    RouteRow{{84, 86}, 0, 0x80088e78},
    RouteRow{{102, 104}, 0, 0x80088418},
    RouteRow{{108, 109}, 0, 0x8008865c},
    RouteRow{{113, 116}, 0, 0x80088518},
    RouteRow{{163, 165}, 0, 0x80088518},
    RouteRow{{117, 118}, 0, 0x800887c8},
    RouteRow{{166, 166}, 0, 0x800887c8},
    RouteRow{{119, 120}, 0, 0x800881dc},
    RouteRow{{167, 169}, 0, 0x800881dc},
    // Slot 1.
    RouteRow{{10, 12}, 1, 0x8008a508},
    RouteRow{{128, 128}, 1, 0x8008a508},
    RouteRow{{16, 18}, 1, 0x8008a538},
    RouteRow{{129, 131}, 1, 0x8008a538},
    RouteRow{{44, 46}, 1, 0x8008a1d4},
    RouteRow{{53, 55}, 1, 0x80089f18},
    RouteRow{{59, 61}, 1, 0x80089f18},
    RouteRow{{81, 83}, 1, 0x80089f18},
    RouteRow{{151, 152}, 1, 0x80089f18},
    RouteRow{{158, 160}, 1, 0x80089f18},
    RouteRow{{201, 201}, 1, 0x80089f18},
    RouteRow{{204, 204}, 1, 0x80089f18},
    RouteRow{{87, 89}, 1, 0x8008a208},
    RouteRow{{105, 107}, 1, 0x8008a0c8},
    // Slot 2.
    RouteRow{{31, 33}, 2, 0x8008b1f0},
    RouteRow{{71, 73}, 2, 0x8008b1f0},
    RouteRow{{138, 139}, 2, 0x8008b1f0},
    RouteRow{{149, 150}, 2, 0x8008b1f0},
    RouteRow{{185, 187}, 2, 0x8008b1f0},
    RouteRow{{202, 202}, 2, 0x8008b1f0},
    // Slot 3.
    RouteRow{{206, 207}, 3, 0x80088900},
};

bool in(const TypeRange& r, int type) { return type >= r.first && type <= r.last; }

// The result points into a constant table at namespace scope, so it stays valid for the whole run
// and is not to be freed.
const CommonRow* common_row(int type) {
  for (const CommonRow& row : kCommonRows) {
    if (in(row.range, type)) return &row;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<EnemyUnit> create_common_enemy(int monster_type) {
  const CommonRow* row = common_row(monster_type);
  if (row == nullptr) return nullptr;
  std::unique_ptr<EnemyUnit> unit = row->create();
  if (unit == nullptr) return nullptr;
  // Written after the constructor has run, so the row's values replace those the class chose for
  // itself.
  if (row->hit_se != 0) {
    unit->hit_se[0] = row->hit_se;
    unit->hit_se[1] = row->critical_se;
  }
  if (row->hover != 0) unit->hover_amp = row->hover;
  return unit;
}

bool enemy_type_plain(int monster_type) {
  for (const TypeRange& r : kPlainRanges) {
    if (in(r, monster_type)) return true;
  }
  return false;
}

std::optional<EnemyTypeRoute> enemy_type_route(int monster_type) {
  for (const RouteRow& row : kRouteRows) {
    if (in(row.range, monster_type)) return EnemyTypeRoute{row.slot, row.entry};
  }
  return std::nullopt;
}

std::unique_ptr<EnemyUnit> create_enemy_unit(int monster_type) {
  if (std::unique_ptr<EnemyUnit> common = create_common_enemy(monster_type)) return common;
  if (enemy_type_plain(monster_type)) return std::make_unique<EnemyUnit>();
  const std::optional<EnemyTypeRoute> route = enemy_type_route(monster_type);
  if (!route) return nullptr;

  // Looked up on every call instead of being stored with the route, so the answer follows what the
  // slot holds now.
  const std::int32_t kind = enemy_slot_kind(static_cast<unsigned>(route->slot));
  const EnemyKindTable& table = enemy_kind_table();
  // A kind outside the table, negative or too large, becomes a null row; both uses below test for
  // that before reading a field.
  const EnemyKind* row = kind >= 0 && static_cast<std::size_t>(kind) < table.size()
                             ? &table[static_cast<std::size_t>(kind)]
                             : nullptr;
  // A module whose entry is not the one the type names lacks its class.
  if (row != nullptr && row->entry == route->entry && row->factory != nullptr) return row->factory();
  // Encounters create their units every battle: the report's text is made only the first time.
  runtime::warn_once("battle-enemy-module-", static_cast<std::uint64_t>(monster_type), [&] {
    std::string module;
    if (row == nullptr) {
      module = "an unknown module";
    } else if (row->entry != route->entry) {
      module = std::string("module ") + row->name + ", which lacks its class";
    } else {
      // Reached only with a row whose entry matches, so what is missing here is the factory.
      module = std::string("module ") + row->name + " (not ported yet)";
    }
    return "battle: monster type " + std::to_string(monster_type) + " uses " + module + "; base behaviour";
  });
  // A reported type still gets a fighter, and it does so on every call, even when the warning
  // itself is no longer printed.
  return std::make_unique<EnemyUnit>();
}

}  // namespace kv::game::battle
