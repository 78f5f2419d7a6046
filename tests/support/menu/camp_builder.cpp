// Test fixtures for the camp menu: the camp menu's files on a field disc, with shop tables and item ranks.
#include "tests/support/menu/camp_builder.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/byte_writer.h"
#include "tests/support/menu/graphics_block_builder.h"
#include "tests/support/menu/item_model_builder.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/title/title_builder.h"

namespace kv::test {
namespace {

// Gathers the camp menu's files in memory and writes them out as a disc that tests can run. The
// setters of CampMenuDisc patch program images or store files in maps; entries() turns that state
// into archive entries, options() lays them over the field disc's options, and write() builds the
// disc from the result. Setters therefore have to run before the call that reads them. CampRunTest
// puts a disc and a run of the program on top of this, and WriteCampTitleDisc puts the same
// options on a title disc.
std::array<MenuFileImage, 5> make_programs() {
  return {MenuFileImage::Program(kCampProgramSize), MenuFileImage::Program(kCampProgramSize),
          MenuFileImage::Program(kCampProgramSize), MenuFileImage::Program(kCampProgramSize),
          MenuFileImage::Program(kCampProgramSize)};
}

constexpr std::size_t kShopKind = 1;
using disc::kSectorUserBytes;
// Polygon flags of an item model: one colour, one normal.
constexpr std::uint16_t kPolyOneColourFlag = 0x0001;
constexpr std::uint16_t kPolyOneNormalFlag = 0x0004;

FieldProgramImage make_field_program() {
  FieldProgramImage image;
  image.defaults().party_field_flags();
  return image;
}

// Entry 4489 and the model table: model n's row at (n - 1) x 4, (-1, 0) for an item without a model.
ItemModelEntry model_entry(const std::map<int, std::vector<std::uint8_t>>& models) {
  ItemModelEntry out;
  if (models.empty()) return out;
  // The map is sorted by model number, so its last key is the highest one; the table ends at that
  // row.
  const int last = models.rbegin()->first;
  for (int n = 1; n <= last; ++n) {
    const auto found = models.find(n);
    if (found == models.end()) {
      // 0xFFFF is -1 as a signed word. The filler row keeps later rows in place: with models 1 and
      // 3 only, row 2 is filler and model 3 still sits at byte 8.
      bytes::append16(out.table, 0xFFFFu);
      bytes::append16(out.table, 0);
      continue;
    }
    std::vector<std::uint8_t> padded = found->second;
    // Rounds up to whole sectors, because the table counts in sectors: a file one byte longer than
    // a sector takes two.
    padded.resize((padded.size() + kSectorUserBytes - 1) / kSectorUserBytes * kSectorUserBytes, 0);
    // The start sector is the entry's size so far, so it must be taken before the file is
    // appended. Each file is padded, which keeps this division exact.
    bytes::append16(out.table, static_cast<std::uint32_t>(out.entry.size() / kSectorUserBytes));
    bytes::append16(out.table, static_cast<std::uint32_t>(padded.size() / kSectorUserBytes));
    out.entry.insert(out.entry.end(), padded.begin(), padded.end());
  }
  return out;
}

}  // namespace

// ---- Creation runs (helper "campbint") ----
std::vector<std::uint8_t> BuildCampSizedModelFile(std::int16_t size) {
  ItemModelRecipe model;
  // Negation promotes to int, and the braces below would reject an int that has to narrow, hence
  // the cast.
  const auto minus = static_cast<std::int16_t>(-size);
  model.vertices = {{0, minus, 0}, {size, size, 0}, {minus, size, 0}};
  model.normals = {{0, 0, -4096}};
  model.colours = {0x4080C0};
  model.polygons = {{.flags = kPolyOneColourFlag | kPolyOneNormalFlag, .vertex = {0, 1, 2}}};
  return BuildItemModelFile(
      BuildItemDetails(std::array<std::vector<std::uint8_t>, 3>{
          std::vector<std::uint8_t>(4, 0), std::vector<std::uint8_t>(4, 0), std::vector<std::uint8_t>(4, 0)}),
      BuildItemModel(model));
}
// ---- end of the creation runs' section ----

std::vector<std::uint8_t> BuildCampItemModelFile(int width, int lines, std::uint16_t texel_word) {
  // One word holds four 4-bit texels, so the width must divide by 4. Width and line count share
  // one 32-bit word, which limits each to 16 bits. Zero passes and leaves a picture with no texel
  // words.
  if (width < 0 || lines < 0 || width % 4 != 0 || width > 0xFFFF || lines > 0xFFFF) {
    throw std::invalid_argument("BuildCampItemModelFile: bad picture size");
  }
  std::vector<std::uint8_t> picture;
  bytes::put32(picture, 0, static_cast<std::uint32_t>(width) | static_cast<std::uint32_t>(lines) << 16);
  // For 16 x 8 texels this appends 16 / 4 * 8 = 32 words after the size word.
  for (int i = 0; i < width / 4 * lines; ++i) bytes::append16(picture, texel_word);
  ItemModelRecipe model;
  model.vertices = {{0, -64, 0}, {64, 64, 0}, {-64, 64, 0}};
  model.normals = {{0, 0, -4096}};
  model.colours = {0x4080C0};
  model.polygons = {{.flags = kPolyOneColourFlag | kPolyOneNormalFlag, .vertex = {0, 1, 2}}};
  return BuildItemModelFile(BuildItemDetails(std::array<std::vector<std::uint8_t>, 3>{
                                std::vector<std::uint8_t>(4, 0), picture, std::vector<std::uint8_t>(4, 0)}),
                            BuildItemModel(model));
}

CampMenuDisc::CampMenuDisc()
    : screen(BuildLoadScreenFiles()), programs(make_programs()), field_program(make_field_program()) {}

// Lists are laid one after another from kCampShopListArea. Setting a shop again repoints its table
// entry to a new list; the earlier list keeps its space.
CampMenuDisc& CampMenuDisc::shop_list(int shop, const std::vector<std::uint16_t>& list) {
  if (shop < 0 || shop > 255) throw std::invalid_argument("shop_list: shop number out of range");
  MenuFileImage& program = programs[kShopKind];
  const std::uint32_t at = next_list_;
  // The extra element is the zero terminator. The size is checked before anything is written, so a
  // list that is too long leaves the image and next_list_ as they were.
  const std::size_t bytes = 2 * (list.size() + 1);
  if (at + bytes > kMenuProgramBase + kCampProgramSize) throw std::invalid_argument("shop_list: lists too long");
  std::uint32_t address = at;
  for (const std::uint16_t item : list) {
    program.put_u16(address, item);
    address += 2;
  }
  program.put_u16(address, 0);
  // Moves past the terminator and rounds up to a multiple of 4. A first list of two items has its
  // terminator at 0x80082004, so the next list starts at 0x80082008.
  next_list_ = (address + 2 + 3) & ~3u;
  program.put_u32(kCampShopTable + 4 * static_cast<std::uint32_t>(shop), at);
  return *this;
}

// The gap from 0x80081C86 to 0x80081C98 is 18 bytes, room for nine delays; a tenth throws before
// any is written.
CampMenuDisc& CampMenuDisc::delivery_delays(const std::vector<std::int16_t>& seconds) {
  // The delays end where the shop table begins.
  if (kCampDeliveryDelays + 2 * seconds.size() > kCampShopTable) {
    throw std::invalid_argument("delivery_delays: too many levels");
  }
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    programs[kShopKind].put_u16(kCampDeliveryDelays + 2 * static_cast<std::uint32_t>(i),
                                static_cast<std::uint16_t>(seconds[i]));
  }
  return *this;
}

CampMenuDisc& CampMenuDisc::item_rank(int item, std::uint8_t rank) {
  items.item(item).byte(kCampItemRankByte, rank);
  return *this;
}

// Only stores the file, replacing an earlier one for the same item. Sectors are assigned in item
// order when entries() runs, so the order of these calls does not matter. Item 0 is refused
// because the table's first row belongs to model 1.
CampMenuDisc& CampMenuDisc::item_model(int item, std::vector<std::uint8_t> file) {
  if (item < 1 || item > 1023) throw std::invalid_argument("item_model: item out of range");
  models_[item] = std::move(file);
  return *this;
}

CampMenuDisc& CampMenuDisc::picture(int n, std::vector<std::uint8_t> pixels) {
  if (n < 0) throw std::invalid_argument("picture: negative picture number");
  pictures_[n] = std::move(pixels);
  return *this;
}

namespace {

// The page graphics of a legible page: the string table (record 0) and the 5x7 glyphs (record 1), cut at its
// own end (entry 2: the root page cuts its graphics to that length).
std::vector<std::uint8_t> legible_page_graphics(const std::vector<std::uint8_t>& strings) {
  MenuOffsetBlock graphics(8);
  graphics.record(0, strings);
  graphics.record(1, BuildLegibleMenuGlyphs());
  // The size is read after both records are in, since it has to mark the end of the finished
  // block.
  graphics.value(2, static_cast<std::uint32_t>(graphics.size()));
  return graphics.bytes();
}

// The lists of the legible texts: digits and marks (list 0), the character list (list 1, made by the table),
// the root page's commands with the item names at their ids (list 3), the combat and data dialogs (lists 4, 5)
// and the items page's dialog titles (list 11).
std::vector<std::vector<std::string>> legible_lists(const std::map<int, std::string>& item_names) {
  std::vector<std::vector<std::string>> lists(17);
  for (std::size_t list = 0; list < lists.size(); ++list) {
    // Placeholder texts name their own place, such as L4S2 for list 4, string 2, so a capture
    // shows which string a page drew.
    for (int n = 0; n < 5; ++n) lists[list].push_back("L" + std::to_string(list) + "S" + std::to_string(n));
  }
  lists[0] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "", "", "--", "x", "/", ":", "*", "SAVE", "-", "+"};
  lists[3] = {"Specialty", "Items", "Equip", "Skills", "Status", "Options", "Combat", "Data"};
  for (const auto& [item, name] : item_names) {
    if (item < 0 || item > 1023) throw std::invalid_argument("legible_menus: item out of range");
    const auto at = static_cast<std::size_t>(item);
    // The list grows to reach the id: item 20 makes it 21 long, with ids 8-19 left empty. An id
    // from 0 to 7 replaces the command at that place.
    if (lists[3].size() <= at) lists[3].resize(at + 1);
    lists[3][at] = name;
  }
  lists[4] = {"Tactics", "Order", "Formation"};
  lists[5] = {"Save", "Load"};
  lists[11] = {"Use", "Equip"};
  return lists;
}

}  // namespace

// The item ids are not checked here; one out of range throws later, when entries() builds the
// lists.
CampMenuDisc& CampMenuDisc::legible_menus(const std::map<int, std::string>& item_names) {
  legible_ = true;
  item_names_ = item_names;
  const std::vector<std::uint8_t> codes = BuildMenuFontCodeTable(LegibleFontCodes());
  // This reaches the disc only while field.field_program is unset, because options() prefers that
  // one.
  field_program.put(kLegibleFontCodeTable, codes);
  // The root page's texts in the main kind's program (file 2982): the level and name lines, the time line.
  MenuFileImage& root = programs[0];
  for (const std::uint32_t address : {0x80080088u, 0x80080098u, 0x8008009cu, 0x800800b0u, 0x800800b4u, 0x800800c0u}) {
    root.text(address, "");
  }
  root.text(0x80080084u, "Lv").text(0x800800bcu, "%2d").text(0x800800ccu, "");
  root.text(0x800800d0u, "Time").text(0x800800dcu, ":").text(0x8008010cu, " ").text(0x800800e0u, "%02d");
  root.text(0x800800e8u, "  Money").text(0x800800f4u, "%7d").text(0x800800f8u, "  Battles").text(0x80080108u, "%3d");
  return *this;
}

std::map<std::uint32_t, std::vector<std::uint8_t>> CampMenuDisc::entries() const {
  std::map<std::uint32_t, std::vector<std::uint8_t>> out;
  const std::vector<std::uint8_t> legible_strings =
      legible_ ? BuildLegibleStringTable(legible_lists(item_names_)) : std::vector<std::uint8_t>{};
  for (std::size_t kind = 0; kind < kCampSetBases.size(); ++kind) {
    MenuResourceSet set;
    set.window_art = screen.window_art;
    set.program = programs[kind].bytes();
    // Only the main kind gets the legible graphics; the other four keep those of the load screen.
    set.page_graphics = legible_ && kind == 0 ? legible_page_graphics(legible_strings) : screen.page_graphics;
    set.add_to(out, kCampSetBases[kind]);
  }
  // Item data: the menu data block, the viewer's matrices, the records (unpacked by the pages) and the
  // item resource file.
  const ItemModelEntry models = model_entry(models_);
  std::map<std::size_t, std::vector<std::uint8_t>> records_of_block;
  if (!models.table.empty()) records_of_block[kCampModelTableRecord] = models.table;
  if (legible_) {
    // The shared texts: the item names (list 3) and the marks of the item rows over the legible glyphs.
    records_of_block[0] = legible_strings;
    records_of_block[1] = BuildLegibleMenuGlyphs();
  }
  out[kCampItemDataFirst] = BuildSlzBlock(1, BuildMenuDataBlock(records_of_block, {}));
  if (!models.entry.empty()) out[kCampItemModelEntry] = models.entry;
  for (const auto& [n, pixels] : pictures_) out[kCampPictureEntryBase + static_cast<std::uint32_t>(n)] = pixels;
  out[kCampItemDataFirst + 1] = std::vector<std::uint8_t>(16, 0);
  std::vector<std::uint8_t> records = items.records();
  // Without any item set, one zeroed record stands in, so the entry still unpacks to a whole
  // record.
  if (records.empty()) records.assign(ItemRecordBuilder::kRecordBytes, 0);
  out[kCampItemDataFirst + 2] = BuildSlzBlock(1, records);
  out[kCampItemDataFirst + 3] = BuildSlzBlock(1, std::vector<std::uint8_t>(16, 0));
  // Assigned after the entries above, so the load screen's file wins where an id is shared.
  for (auto& [id, bytes] : screen.entries()) out[id] = bytes;
  if (legible_) {
    // The items page's files and the party pack of characters 1 and 2 with their faces.
    if (!out.count(kCampItemsPageFiles)) out[kCampItemsPageFiles] = BuildSlzBlock(1, programs[0].bytes());
    if (!out.count(kCampItemsPageFiles + 1)) {
      out[kCampItemsPageFiles + 1] = BuildSlzBlock(1, legible_page_graphics(legible_strings));
    }
    const GraphicsRecordRecipe faces = {MemberFaceEntry(1, kLegibleHair[0]), MemberFaceEntry(2, kLegibleHair[1])};
    out[kCampPartyPackEntry] = BuildSlzBlock(1, BuildGraphicsBlock({faces}));
  }
  return out;
}

// Works on a copy of field, so the disc can be written again after further setter calls.
FieldDiscOptions CampMenuDisc::options() const {
  FieldDiscOptions options = field;
  if (!options.field_program) options.field_program = field_program.entry();
  // Camp entries replace those in field.entries under the same id; a file put there by hand lasts
  // only under ids that entries() leaves unfilled.
  for (auto& [id, bytes] : entries()) options.entries[id] = bytes;
  return options;
}

CdImageFiles CampMenuDisc::write(const std::filesystem::path& folder) const {
  return MakeFieldDisc(options(), folder, "Camp");
}

// ---- Whole-program runs ----

void CampRunTest::write_disc(const ScriptBuilder& script) {
  camp.field.maps[kCampRunMap] = MapEntryBuilder().script(script).bytes();
  cue = camp.write(dir.path() / "disc").cue;
  std::filesystem::create_directories(dir.path() / "out");
}

ScriptBuilder CampRunTest::leader_script() {
  ScriptBuilder script;
  script.ext(0x84, {}).sleep(2000).ret();
  return script;
}

// Changes only the camp in memory, so it must come before write_disc.
void CampRunTest::page_files(std::uint32_t first, const MenuFileImage& program) {
  camp.field.entries[first] = BuildSlzBlock(1, program.bytes());
  camp.field.entries[first + 1] = BuildSlzBlock(1, camp.screen.page_graphics);
}

// Needs write_disc first, which sets cue and makes the folder out/.
ShellRun CampRunTest::run(const std::string& args, const std::string& env) {
  return RunKorvaneOnDisc(dir.path(), cue, args, env);
}

std::string CampRunTest::out(const std::string& prefix) const { return (dir.path() / "out" / prefix).string(); }

std::vector<std::uint8_t> CampRunTest::dump(const std::string& prefix, const std::string& section) const {
  return read_file(out(prefix) + "_" + section + ".bin");
}

std::filesystem::path WriteCampTitleDisc(const CampMenuDisc& camp, const std::filesystem::path& folder) {
  // A fresh program takes the place of the camp's own, so changes made to camp.field_program do
  // not reach the title disc.
  FieldProgramImage program;
  program.defaults();
  program.put(kSaveIdentityFieldAddress, kFixtureSaveIdentity);
  TitleProgramImage title;
  TitleImageTables(title);
  title.put(kSaveIdentityTitleAddress, kFixtureSaveIdentity);
  TitleDiscOptions options;
  options.field = camp.options();
  // Has to follow the assignment of camp.options(), which would otherwise overwrite both programs
  // and lose the save identity.
  options.field.field_program = program.entry();
  options.field.title_program = title.entry();
  return MakeTitleDisc(options, folder).cue;
}

}  // namespace kv::test
