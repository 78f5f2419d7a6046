// Test fixtures for the camp menu: a field disc whose archive also holds the camp menu's files (the resource
// sets of the five kinds, entries 2980-2999, the item data 3000-3003, the save page's files 3024-3026, the item
// models of entry 4489 with their table in the menu data block, and the pictures from entry 4476), with named
// setters for the shop tables, the item ranks the random-item effects read, item models and pictures.
//
// Typical use:
//   kv::test::CampMenuDisc camp;
//   camp.field.maps[5] = kv::test::MapEntryBuilder().script(s).bytes();
//   camp.shop_list(3, {17, 18}).delivery_delays({30, 60});
//   camp.item_model(20, kv::test::BuildCampItemModelFile(16, 8));
//   const auto cue = camp.write(dir.path() / "disc").cue;   // korvane --map 5 opens its menus on it
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/field/field_builder.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kv::test {

/// First entries of the kinds' resource sets (main, shop, creation, status, save), four entries each.
inline constexpr std::array<std::uint32_t, 5> kCampSetBases{2980, 2984, 2988, 2992, 2996};
/// The item data entries read by the pages: 3000 the menu data block, 3001 the viewer's matrices, 3002 the
/// item records, 3003 the item resource file.
inline constexpr std::uint32_t kCampItemDataFirst = 3000;
/// The shop table and the delivery delays in the shop kind's menu program (file 2986).
inline constexpr std::uint32_t kCampShopTable = 0x80081C98u;
inline constexpr std::uint32_t kCampDeliveryDelays = 0x80081C86u;
/// Where shop_list places the item lists inside the shop program.
inline constexpr std::uint32_t kCampShopListArea = 0x80082000u;
/// Size of each kind's menu program image (from 0x8007e000).
inline constexpr std::size_t kCampProgramSize = 0x6000;
/// The item rank byte (random items need at least 30).
inline constexpr std::size_t kCampItemRankByte = 43;
/// The entry of every item model file, and the menu data block's record that holds the model table.
inline constexpr std::uint32_t kCampItemModelEntry = 4489;
inline constexpr std::size_t kCampModelTableRecord = 2;
/// The items page's files (its program, then its page graphics), the party pack of characters 1 and 2, and
/// where the field program keeps the font code table of plain text (legible_menus).
inline constexpr std::uint32_t kCampItemsPageFiles = 3006;
inline constexpr std::uint32_t kCampPartyPackEntry = 3111;
inline constexpr std::uint32_t kLegibleFontCodeTable = 0x80071CD8u;
/// Picture n (the picture page's) is entry 4476 + n.
inline constexpr std::uint32_t kCampPictureEntryBase = 4476;

/// A small item model file (a lit triangle in one colour) whose details block carries an item picture of
/// `width` x `lines` 4-bit texels (width a multiple of 4): the picture's first word is width | lines << 16,
/// then the texel words, each `texel_word`. The caption and third sub-blocks are one zero word each (no caption).
[[nodiscard]] std::vector<std::uint8_t> BuildCampItemModelFile(int width, int lines, std::uint16_t texel_word = 0x1111);

// ---- Creation runs (helper "campbint") ----
/// BuildCampItemModelFile's triangle with its corners at (0, -size), (size, size), (-size, size), so that the
/// creation morph's vertex dumps tell the models apart (vertex i: x, y, z and a zero pad as i16).
[[nodiscard]] std::vector<std::uint8_t> BuildCampSizedModelFile(std::int16_t size);
// ---- end of the creation runs' section ----

/// The camp menu's files on a field disc.
class CampMenuDisc {
 public:
  CampMenuDisc();

  /// The field disc (maps, field program, further entries); the camp entries are added by entries()/write().
  FieldDiscOptions field;
  /// Window art, the page graphics of every set's first page (the load screen's fixture font and strings)
  /// and files 3024-3026.
  LoadScreenFiles screen;
  /// The menu program of each kind (entry base + 2), in kind order main, shop, creation, status, save.
  std::array<MenuFileImage, 5> programs;
  /// The item records of entry 3002.
  ItemRecordBuilder items;
  /// The field program (entry 3100) unless `field.field_program` is set: the defaults and the party records'
  /// packed-field table, so that equipment lands in the stats record and HP is a wide field as in the game.
  FieldProgramImage field_program;

  /// Shop `shop`'s buy list: the zero-terminated u16 list placed in the shop program and its table entry.
  CampMenuDisc& shop_list(int shop, const std::vector<std::uint16_t>& list);
  /// The delivery delays (seconds, one i16 per delivery level).
  CampMenuDisc& delivery_delays(const std::vector<std::int16_t>& seconds);
  /// Rank byte of the item records: the random-item effects draw until an item of rank 30 or more comes up.
  CampMenuDisc& item_rank(int item, std::uint8_t rank);
  /// The model file of item `item` (1-1023; the viewer's model number is the item id): stored in entry 4489
  /// on sector bounds, its table row (start sector, sector count) in the menu data block's record 2. Items
  /// without a model get the row (-1, 0), which the viewer never requests.
  CampMenuDisc& item_model(int item, std::vector<std::uint8_t> file);
  /// Picture `n` of the picture page (entry 4476 + n), 320 x 1,200 direct-colour pixels as the disc holds them.
  CampMenuDisc& picture(int n, std::vector<std::uint8_t> pixels);

  /// Makes the root page and the items page legible in a capture: glyphs shaped as the 5x7
  /// font in the main set's page graphics, the items page's files (3006, 3007) and the menu data block; the
  /// field program's font code table and character list for plain text; the root page's texts (commands,
  /// level and time lines) and `item_names` (item id -> name) as the item-name list; and the party pack of
  /// characters 1 and 2 (entry 3111) with a face for each (hair colours kLegibleHair), which the field loads for
  /// the party and the menus draw as the members' graphics.
  CampMenuDisc& legible_menus(const std::map<int, std::string>& item_names = {});
  static constexpr std::array<std::uint16_t, 2> kLegibleHair{0x0D4A, 0x5C00};

  /// Every camp entry as archive entries (each file one SLZ block where the game unpacks it).
  [[nodiscard]] std::map<std::uint32_t, std::vector<std::uint8_t>> entries() const;
  /// The field options with the camp entries added.
  [[nodiscard]] FieldDiscOptions options() const;
  /// Writes the disc into `folder` (MakeFieldDisc).
  CdImageFiles write(const std::filesystem::path& folder) const;

 private:
  std::uint32_t next_list_ = kCampShopListArea;
  bool legible_ = false;
  std::map<int, std::string> item_names_;
  std::map<int, std::vector<std::uint8_t>> models_;
  std::map<int, std::vector<std::uint8_t>> pictures_;
};

/// Writes a title disc holding the camp menu's files, with the game's save identity in the field and title
/// programs (the save page compares it), so that the camp menu saves and the title loads; returns its cue.
std::filesystem::path WriteCampTitleDisc(const CampMenuDisc& camp, const std::filesystem::path& folder);

/// The map the whole-program camp runs start on (--map).
inline constexpr int kCampRunMap = 5;

/// Item record bytes the runs set: the usage bits, of which bit 1 makes an item usable outside battle.
inline constexpr std::size_t kItemUsageByte = 41;
inline constexpr std::uint8_t kItemUsableOnField = 0x02;

/// Base of the camp menu's whole-program runs: a CampMenuDisc written into a temporary folder and korvane run on
/// it; the runs' menu dumps go into the folder's out/.
class CampRunTest : public ::testing::Test {
 protected:
  /// Writes the disc with `script` as map kCampRunMap's script, and makes the folder out/.
  void write_disc(const ScriptBuilder& script);
  /// A map script that hands control to the leader (so the menu button opens the main menu) and then idles.
  static ScriptBuilder leader_script();
  /// Puts a page's file pair (menu program image, page graphics) at `first` and `first` + 1, one SLZ block each.
  void page_files(std::uint32_t first, const MenuFileImage& program);
  /// Runs korvane on the written disc: `args` after the program, `env` (NAME=value ..., quoted) before it.
  ShellRun run(const std::string& args, const std::string& env = "");
  /// The path prefix of a dump in out/ (the runs use "o" for the menu's opening, "c" for its closing).
  std::string out(const std::string& prefix) const;
  /// The file of one dump section, out(prefix) + "_" + section + ".bin"; empty when missing.
  std::vector<std::uint8_t> dump(const std::string& prefix, const std::string& section) const;

  TempDir dir;
  CampMenuDisc camp;
  std::filesystem::path cue;
};

}  // namespace kv::test
