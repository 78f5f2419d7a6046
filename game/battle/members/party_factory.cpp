#include "game/battle/members/party_factory.h"

#include <optional>
#include <string>
#include <utility>

#include "disc/region_map.h"
#include "disc/release.h"
#include "disc/slz.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/members/member_classes.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/runtime.h"

namespace kv::game::battle {

namespace {

// A data file is loaded into console main memory, so an entry larger than that memory is not one of ours:
// a damaged archive table must not make the battle allocate and read hundreds of megabytes.
constexpr std::uint32_t kMaxMemberDataEntry = 2u * 1024u * 1024u;

bool valid_character(int character) { return character >= kFirstCharacter && character <= kLastCharacter; }

// Loads the character's data file into its store record (the loaded flag is already set).
void load_member_file(int character, MemberData& record) {
  const std::int32_t entry = member_data_entry(character);
  DiscLoader* loader = battle_globals().disc_loader;
  const std::uint32_t size = loader != nullptr ? loader->entry_size(entry) : 0;
  if (size > kMaxMemberDataEntry) {
    runtime::runtime_instance().warn_once("battle-module-data-" + std::to_string(entry),
                                          "battle: the data file (entry " + std::to_string(entry) + ") of character " +
                                              std::to_string(character) + " is too large to be one; its moves read 0");
  } else if (size != 0) {
    std::vector<std::uint8_t> buffer(size, 0);
    // A failed read leaves the zeros (the loader reports it). A file that does not unpack gives nothing: the
    // data stays as clear_member_data left it, empty, and is never a part of a file.
    loader->read_entry(buffer, entry, 0);
    std::optional<std::vector<std::uint8_t>> unpacked = disc::slz_load_entry(buffer, 0, 0);
    if (unpacked) record.data = std::move(*unpacked);
  }
  record.mapping_row = disc::image_mapping_row(entry, 0);
  record.image_name = disc::image_name(entry, 0);
  if (disc::current_release().index != disc::kReleaseNorthAmerica) {
    if (record.mapping_row == nullptr || !disc::region_fix_image(record.mapping_row, record.data)) {
      record.data.clear();
    }
  }
}

}  // namespace

const std::array<PartyCharacterRow, 12>& party_character_table() {
  // A creation function answers null while its class is not ported; the character then fights as a plain PartyUnit.
  static const std::array<PartyCharacterRow, 12> table{{
      {1, "TavenUnit", 2131, create_taven_unit},
      {2, "MirraUnit", 2135, create_mirra_unit},
      {3, "SolineUnit", 2137, create_soline_unit},
      {4, "DufreyUnit", 2139, create_dufrey_unit},
      {5, "KaelorUnit", 2143, create_kaelor_unit},
      {6, "QuennaUnit", 2155, create_quenna_unit},
      {7, "BrannocUnit", 2147, create_brannoc_unit},
      {8, "OrrinUnit", 2141, create_orrin_unit},
      {9, "VeldaUnit", 2153, create_velda_unit},
      {10, "HalricUnit", 2151, create_halric_unit},
      {11, "ElwynUnit", 2157, create_elwyn_unit},
      {12, "MinariUnit", 2159, create_minari_unit},
  }};
  return table;
}

std::int32_t member_data_entry(int character) {
  if (!valid_character(character)) return -1;
  return party_character_table()[static_cast<std::size_t>(character - kFirstCharacter)].data_entry;
}

std::unique_ptr<PartyUnit> create_party_unit(int character) {
  if (!valid_character(character)) {
    const std::string id = std::to_string(character);
    runtime::runtime_instance().warn_once("battle-module-" + id, "battle: the party-character module of character " +
                                                                     id + " is not ported (no killer moves)");
    return std::make_unique<PartyUnit>();
  }
  const PartyCharacterRow& row = party_character_table()[static_cast<std::size_t>(character - kFirstCharacter)];
  if (row.create != nullptr) {
    if (std::unique_ptr<PartyUnit> unit = row.create()) return unit;
  }
  report_not_ported(row.class_name);
  return std::make_unique<PartyUnit>();
}

std::array<MemberData, 13>& member_data_store() {
  static std::array<MemberData, 13> store;
  return store;
}

int load_member_data(int character, std::uint32_t address) {
  if (!valid_character(character)) return 0;
  MemberData& record = member_data_store()[static_cast<std::size_t>(character)];
  if (record.loaded == 0) {
    // Set first: a load that fails is not tried again in the same battle.
    record.loaded = 1;
    load_member_file(character, record);
  }
  const std::uint8_t* byte =
      disc::region_ptr(record.mapping_row, record.data, kMemberDataBase, address, record.image_name.c_str());
  return byte != nullptr ? *byte : 0;
}

void clear_member_data() {
  for (MemberData& record : member_data_store()) {
    record.data.clear();
    record.loaded = 0;
    record.mapping_row = nullptr;
  }
}

}  // namespace kv::game::battle
