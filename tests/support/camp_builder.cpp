// Test fixtures for the camp menu: the camp menu's files on a field disc, with shop tables and item ranks.
#include "tests/support/camp_builder.h"

#include <stdexcept>

#include "tests/support/slz_encoder.h"

namespace kv::test {
namespace {

// Builds the camp menu's archive entries on top of a field disc. The setters edit state held in
// the object: shop lists and delivery delays go by console address into the second program image,
// ranks into the item records. entries() then packs that state into numbered entries, options()
// lays those over the field's own entries, and write() turns the result into disc files. The
// setters return the object so that calls chain, and they must run before the calls that read the
// state.
std::array<MenuFileImage, 5> make_programs() {
  return {MenuFileImage::Program(kCampProgramSize), MenuFileImage::Program(kCampProgramSize),
          MenuFileImage::Program(kCampProgramSize), MenuFileImage::Program(kCampProgramSize),
          MenuFileImage::Program(kCampProgramSize)};
}

constexpr std::size_t kShopKind = 1;

}  // namespace

CampMenuDisc::CampMenuDisc() : screen(BuildLoadScreenFiles()), programs(make_programs()) {}

// Lists are laid end to end from next_list_, and the shop's table slot gets the address of its
// list. A second call for the same shop repoints the slot, while the earlier list keeps its space.
CampMenuDisc& CampMenuDisc::shop_list(int shop, const std::vector<std::uint16_t>& list) {
  if (shop < 0 || shop > 255) throw std::invalid_argument("shop_list: shop number out of range");
  MenuFileImage& program = programs[kShopKind];
  const std::uint32_t at = next_list_;
  const std::size_t bytes = 2 * (list.size() + 1);
  // Checked before the first write, so a list that is too long leaves the image and next_list_ as
  // they were.
  if (at + bytes > kMenuProgramBase + kCampProgramSize) throw std::invalid_argument("shop_list: lists too long");
  std::uint32_t address = at;
  for (const std::uint16_t item : list) {
    program.put_u16(address, item);
    address += 2;
  }
  program.put_u16(address, 0);
  // Steps over the terminator and rounds up to a multiple of 4. Two items at an aligned address A
  // put the terminator at A + 4, and the next list starts at A + 8.
  next_list_ = (address + 2 + 3) & ~3u;
  program.put_u32(kCampShopTable + 4 * static_cast<std::uint32_t>(shop), at);
  return *this;
}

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

std::map<std::uint32_t, std::vector<std::uint8_t>> CampMenuDisc::entries() const {
  std::map<std::uint32_t, std::vector<std::uint8_t>> out;
  // The sets share the window art and page graphics; their programs come from separate images.
  for (std::size_t kind = 0; kind < kCampSetBases.size(); ++kind) {
    MenuResourceSet set;
    set.window_art = screen.window_art;
    set.program = programs[kind].bytes();
    set.page_graphics = screen.page_graphics;
    set.add_to(out, kCampSetBases[kind]);
  }
  // Item data: the menu data block, the viewer's matrices, the records (unpacked by the pages) and the
  // item resource file.
  out[kCampItemDataFirst] = BuildSlzBlock(1, BuildMenuDataBlock({}, {}));
  out[kCampItemDataFirst + 1] = std::vector<std::uint8_t>(16, 0);
  std::vector<std::uint8_t> records = items.records();
  // With no records set, one zeroed record stands in, so the packed block still has a full record.
  if (records.empty()) records.assign(ItemRecordBuilder::kRecordBytes, 0);
  out[kCampItemDataFirst + 2] = BuildSlzBlock(1, records);
  out[kCampItemDataFirst + 3] = BuildSlzBlock(1, std::vector<std::uint8_t>(16, 0));
  // Copied last, so a screen entry wins over one built above under the same number.
  for (auto& [id, bytes] : screen.entries()) out[id] = bytes;
  return out;
}

FieldDiscOptions CampMenuDisc::options() const {
  FieldDiscOptions options = field;
  // Camp entries replace field entries of the same number. The work is done on a copy, so `field`
  // keeps its own.
  for (auto& [id, bytes] : entries()) options.entries[id] = bytes;
  return options;
}

CdImageFiles CampMenuDisc::write(const std::filesystem::path& folder) const {
  return MakeFieldDisc(options(), folder, "Camp");
}

}  // namespace kv::test
