// Camp-menu page 15: the page handler, its specialty table and the eleven creation variants. Each variant
// overrides only its candidate lists, its success draw and products, and in a few cases how the item is made,
// how rows are drawn and what the prompt demands; the phase machine is CreationPage's.
//
// Index: Numbers and helpers; Table and handler; Shared rules; Creation1; Creation5; Creation6; Creation7;
// Creation10; Creation13; Creation14; Creation16; Creation17; Customize; Cooking.
#include "game/menu/camp/creation_variants.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/creation_common.h"
#include "game/menu/camp/event_timer.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/text_sprites.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// ---- Numbers and helpers ----

// String tables of the page's own table used by the variants.
constexpr int kListVariantSkillNames = 3;  // Creation7's rows: skill id - 1
constexpr int kListVariantSkillTexts = 4;  // Creation7's details: skill id - 1
constexpr int kListMpLabel = 21;           // Creation14's left box

// Creation1.
constexpr int kC1ToolBonus = 443;
// Read as one byte per level that gives a tier row r; the row's five chance bytes then start at 5
// * r in the tier table of the chosen material.
constexpr std::uint32_t kC1TierByLevel = 0x80083bb0u;
constexpr std::uint32_t kC1TiersA = 0x80083bbcu;
constexpr std::uint32_t kC1ListsA = 0x80083bd8u;
constexpr std::uint32_t kC1TiersB = 0x80083c14u;
constexpr std::uint32_t kC1ListsB = 0x80083c30u;
// Indexed by the product id itself, so the bytes in use start at offset 6 and end at 17; roll
// compares them with a character id.
constexpr std::uint32_t kC1Characters = 0x80083c52u;
constexpr int kC1MaterialA = 1;
constexpr int kC1MaterialB = 43;
constexpr int kC1FailureA = 18;
constexpr int kC1FailureB = 30;
constexpr int kC1Tiers = 5;
constexpr int kC1PersonalFirst = 6;
constexpr int kC1PersonalLast = 17;
// Creation5.
constexpr int kC5ToolBonus = 442;
// Creation6.
constexpr int kC6ToolBonus = 460;
constexpr std::uint32_t kC6Materials = 0x80083d3cu;
constexpr std::uint32_t kC6CharacterMasks = 0x80083c62u;
constexpr std::uint32_t kC6ProductMasks = 0x80083c7cu;
// One divisor byte per product column 0 to 7. It depends on the column alone, whereas the product
// and mask tables are indexed by material row and column.
constexpr std::uint32_t kC6Chances = 0x80083d58u;
constexpr std::uint32_t kC6Products = 0x80083d60u;
constexpr std::uint32_t kC6Failures = 0x80083e20u;
constexpr int kC6SureMaterial = 289;
constexpr int kC6SureProduct = 317;
constexpr int kC6ProductCount = 8;
constexpr int kC6ChanceMax = 75;
// Creation7.
constexpr std::uint32_t kC7Skills = 0x80083e28u;
constexpr std::uint32_t kC7Products = 0x80083e54u;
constexpr std::uint32_t kC7Chances = 0x80083e8cu;
constexpr std::uint32_t kC7RareList = 0x80083e80u;
constexpr int kC7SkillLevelMin = 5;
constexpr int kC7BonusItem = 462;
constexpr int kC7BonusWorn = 165;
constexpr int kC7BonusWornSlot = 3;
constexpr int kC7ItemBonus = 10;
constexpr int kC7Failure = 163;
constexpr int kC7RareCharacter = 8;
// Creation10.
constexpr int kC10ToolBonus = 463;
constexpr std::uint32_t kC10Chances = 0x80083ea0u;
constexpr std::uint32_t kC10Kinds = 0x80083eccu;
constexpr std::uint32_t kC10Products = 0x80083ee8u;
constexpr int kC10First = 220;
constexpr int kC10Last = 225;
// Creation13.
constexpr int kC13ToolBonus = 458;
constexpr std::uint32_t kC13Chances = 0x80083f98u;
constexpr int kC13Failure = 428;
constexpr int kC13Key = 324;
// Creation14.
constexpr int kC14ToolBonus = 461;
constexpr std::size_t kGlobalArea = 49;
constexpr std::size_t kGlobalGround = 48;
// Areas count from 1, so this address and the next lie one byte before their first entry: area 1
// reads its divisor at 0x80084000. The kind chances hold 11 areas for each of 8 kinds, and their
// last byte (area 11, kind 7) is at 0x80083fff.
constexpr std::uint32_t kC14Divisors = 0x80083fffu;
constexpr std::uint32_t kC14KindChances = 0x80083fa7u;
constexpr std::uint32_t kC14RareListLow = 0x8008400cu;
constexpr std::uint32_t kC14RareListHigh = 0x80084098u;
// Indexed by ground + 4 * r with ground from 1 to 4, so the first byte read is at 0x8008403c.
constexpr std::uint32_t kC14RareChancesLow = 0x8008403bu;
// Used for grounds 5 to 8, so entry 0 starts at 0x800840c8. Ground 8 reads 0x800840cb + 4 * r, the
// very address of the table below; ground 9 therefore shares ground 8's chances.
constexpr std::uint32_t kC14RareChancesHigh = 0x800840c3u;
constexpr std::uint32_t kC14RareChancesLast = 0x800840cbu;
constexpr int kC14FirstProduct = 279;
constexpr int kC14Kinds = 8;
constexpr int kC14Areas = 11;
constexpr int kC14Grounds = 9;
constexpr int kStatusCurrentMp = 6;  // stat_value type of the current MP
// Creation16.
constexpr int kC16BonusItem = 445;
constexpr int kC16Failure = 438;
constexpr int kItemCreationValue = 43;  // item record field read by Creation16
// Creation17.
constexpr int kC17Material = 456;
constexpr std::uint32_t kC17Products = 0x80084124u;
constexpr std::uint32_t kC17Chances = 0x8008414cu;
constexpr std::uint32_t kC17RareProducts9 = 0x80084160u;
constexpr std::uint32_t kC17RareChances9 = 0x80084170u;
constexpr std::uint32_t kC17RareProducts6 = 0x80084178u;
constexpr std::uint32_t kC17RareChances6 = 0x80084188u;
// Customize.
constexpr int kCustomizeToolBonus = 459;
constexpr std::uint32_t kCustomizeMaterials = 0x80082b00u;
constexpr std::uint32_t kCustomizeAdditives = 0x80081f74u;
constexpr std::uint32_t kCustomizeValueLists = 0x80082b04u;
constexpr std::uint32_t kCustomizeValues = 0x80082b34u;
constexpr std::uint32_t kCustomizeAdditiveValues = 0x80081f98u;
constexpr std::uint32_t kCustomizeRecipes = 0x80082ad0u;
constexpr std::uint32_t kCustomizeQuality = 0x80081e56u;
// Equal to the quality table plus 20 bytes, which is entry 10 of a character's 22-byte row. The
// failure item and grade kCustomizeFailureGrade are thus the same table cell, so the two addresses
// and the row size must change together.
constexpr std::uint32_t kCustomizeFailures = 0x80081e6au;
constexpr int kCustomizeValueListCount = 12;
constexpr int kCustomizeRowBytes = 22;
constexpr int kCustomizeFailureGrade = 10;
// Recipe entries walked at most (the list ends at a zero threshold).
constexpr int kCustomizeRecipeMax = 256;
// Cooking.
constexpr int kCookingToolBonus = 509;
constexpr std::uint32_t kCookingProducts = 0x80082b64u;
constexpr std::uint32_t kCookingFailures = 0x80082ba4u;
constexpr std::uint32_t kCookingFlags = 0x80082be4u;
constexpr std::uint32_t kCookingAltProducts = 0x800828e8u;
constexpr std::uint32_t kCookingAltFlags = 0x80082904u;
constexpr std::uint32_t kCookingAltFailures = 0x80082900u;
// The four score tables hold one u16 per material row id. Base and top are the two inclusive ends
// of the amount by which one dish moves the score.
constexpr std::uint32_t kCookingWinBase = 0x80082a54u;
constexpr std::uint32_t kCookingWinTop = 0x80082a74u;
constexpr std::uint32_t kCookingLossBase = 0x80082a94u;
constexpr std::uint32_t kCookingLossTop = 0x80082ab4u;
constexpr std::size_t kGlobalCookingScore = 56;
constexpr int kCookingSkill = 28;
constexpr int kCookingScoreMax = 100;
// Flag bits of a dish. The first bit bars it below effective level 4, the second up to level 6;
// from level 7 roll tests neither. The low four bits divide the success chance.
constexpr std::uint8_t kCookingHard = 0x10;
constexpr std::uint8_t kCookingNever = 0x20;
constexpr std::uint8_t kCookingDivisor = 0x0f;
// Lies past the base phases, which end at 14, so the timeout test in Cooking::tick cannot match
// again once the page has been closed.
constexpr std::uint16_t kCookingPhaseClosed = 16;

// Addresses only have meaning inside the file named by the page's descriptor. Moving a variant to
// another descriptor makes all its table constants point at other data.
int u16_at(const CreationPage& page, std::uint32_t address) {
  return creation_u16(page.descriptor->menu_file, address);
}
std::vector<std::uint16_t> list_at(const CreationPage& page, std::uint32_t address) {
  return creation_list(page.descriptor->menu_file, address);
}
fld::BlockView script_globals() { return fld::field_context().script_globals; }

/// A zero-terminated u16 list of the menu data block's record n (empty when the record is missing).
std::vector<std::uint16_t> menu_data_list(int n) {
  const std::vector<std::uint8_t>& block = menu_context().menu_data;
  // A zero offset word marks a missing record, and so does a block too short to hold the word.
  // Testing it first keeps menu_table2_record from being asked for a record that is not there.
  if (runtime::load_u32le(block, 4 * static_cast<std::size_t>(n)).value_or(0) == 0) return {};
  const std::span<const std::uint8_t> record = menu_table2_record(n);
  std::vector<std::uint16_t> out;
  // The list ends at a zero, at the end of the record or at kCreationListMax entries, whichever
  // comes first. A trailing odd byte is ignored because two bytes must remain.
  for (std::size_t i = 0; i + 2 <= record.size() && out.size() < kCreationListMax; i += 2) {
    const std::uint16_t v = static_cast<std::uint16_t>(record[i] | record[i + 1] << 8);
    if (v == 0) break;
    out.push_back(v);
  }
  return out;
}

/// Draws a list row of the current box: `row` (or the blank string) into ring row `ring_row`.
template <typename Render>
void render_list_row(TextBox& box, int ring_row, Render&& render) {
  // Selecting the ring row yields the sprite to draw into; without one the row is skipped and the
  // callback does not run.
  TextSpriteItem* sprite = box.select_ring_row(ring_row);
  if (sprite == nullptr) return;
  TextSprites& s = *box.sprites;
  s.set_pen_x(0);
  render(s, sprite);
  s.finish_item();
}

// Turns a row index from the list box into the row, or null when there is no list or the index is
// outside it. The row renderers draw null as a blank line, which covers an empty list.
const CreationRow* row_of(const CreationPage& page, int item) {
  if (!page.list || item < 0 || static_cast<std::size_t>(item) >= page.list->rows.size()) return nullptr;
  return &page.list->rows[static_cast<std::size_t>(item)];
}

/// Marks a redraw loop that ran past its bound: the attempt makes nothing.
void give_up_redraws(CreationPage& page, const char* key, const char* message) {
  // Both items are cleared along with the success flag, so a product left from an earlier step
  // cannot be handed out. The caller must return at once, or its later lines would set them again.
  runtime::warn_once(key, message);
  page.success = 0;
  page.success_item = 0;
  page.failure_item = 0;
}

// ---- Table and handler ----

constexpr std::array<CreationVariantRow, 11> kVariantTable{{
    {1, &kCreationSpecialtyDescriptor, 0, 59, 0, 1},
    {4, &kCreationCookingDescriptor, 0, 94, 0, 1},
    {5, &kCreationSpecialtyDescriptor, 54, 59, 0, 0},
    {6, &kCreationSpecialtyDescriptor, 0, 94, 0, 1},
    {7, &kCreationSpecialtyDescriptor, 164, 59, kCreationFirstFromPageTable, 1},
    {10, &kCreationSpecialtyDescriptor, 0, 59, 0, 1},
    {11, &kCreationCookingDescriptor, 0, 59, 0, 1},
    {13, &kCreationSpecialtyDescriptor, 419, 59, 0, 1},
    {14, &kCreationSpecialtyDescriptor, 0, 59, kCreationNoMaterials, 1},
    {16, &kCreationSpecialtyDescriptor, 440, 59, 0, 1},
    {17, &kCreationSpecialtyDescriptor, 0, 94, 0, 1},
}};

// Each specialty in kVariantTable needs a case here, because make_creation_variant uses the result
// without testing it for null.
CreationPage* construct_variant(int specialty) {
  switch (specialty) {
    case 1:
      return new Creation1();
    case 4:
      return new Customize();
    case 5:
      return new Creation5();
    case 6:
      return new Creation6();
    case 7:
      return new Creation7();
    case 10:
      return new Creation10();
    case 11:
      return new Cooking();
    case 13:
      return new Creation13();
    case 14:
      return new Creation14();
    case 16:
      return new Creation16();
    case 17:
      return new Creation17();
    default:
      return nullptr;
  }
}

}  // namespace

// Returns a copy of the table row, or nothing for a specialty that has no variant on this page.
std::optional<CreationVariantRow> creation_variant_row(int specialty) {
  for (const CreationVariantRow& row : kVariantTable) {
    if (row.specialty == specialty) return row;
  }
  return std::nullopt;
}

// The constructor runs before the table values are stored, so it cannot depend on tool_item,
// sound_id, layout or variation_on. The row's descriptor is not applied here: each constructor
// passes its own to CreationPage, and the two have to agree.
CreationPage* make_creation_variant(int specialty) {
  const std::optional<CreationVariantRow> row = creation_variant_row(specialty);
  if (!row) return nullptr;
  CreationPage* page = construct_variant(specialty);
  page->tool_item = row->tool_item;
  page->sound_id = row->sound_id;
  page->layout = row->layout;
  page->variation_on = row->variation_on;
  return page;
}

void creation_page_handler(MenuPages& pages) {
  switch (pages.phase) {
    case kPagePhaseEnter: {
      pages.note_page();
      // Without a session the specialty counts as 0, which has no table row; the handler then logs
      // once and goes back instead of pushing a page.
      const MenuSession* s = menu_context().session;
      CreationPage* page = make_creation_variant(s != nullptr ? s->specialty : 0);
      if (page == nullptr) {
        runtime::warn_once("menu:page0f_variant", "menu: page 0xf variant not ported");
        pages.back();
        return;
      }
      pages.push(page);
      break;
    }
    // Both phases end the same way: this page has no follow-up page of its own, so leaving and
    // moving on each go back.
    case kPagePhaseLeave:
    case kPagePhaseNext:
      pages.back();
      break;
    default:
      break;
  }
}

// ---- Shared rules ----

int creation_tool_bonus(int item) { return fld::inventory_count(item) > 0 ? kCreationToolBonus : 0; }

int creation_pick(int entries) { return draw_n(entries); }

// Owning an entry opens the list up to the one after it. The draw covers the entries up to the
// last owned one plus one more, capped at the list's end. With 5 entries and the last owned at
// index 1, j is 2 and the draw is among indices 0 to 2; with none owned only index 0 can come up.
// Gaps below the last owned entry do not matter.
int creation_pick_owned(int entries, const std::uint16_t* list) {
  if (entries <= 0 || list == nullptr) return 0;
  int j = 0;
  for (int i = 0; i < entries; ++i) {
    if (fld::inventory_count(list[i]) > 0) j = i + 1;
  }
  return draw_n(std::min(j + 1, entries));
}

// The draw is 0 to 99, so the threshold reads as a percentage: 0 or less fails and 100 or more
// succeeds. The generator advances even then, which keeps the number of draws independent of the
// bonus.
bool creation_draw_below(int threshold) { return static_cast<int>(runtime::rng_below(100)) < threshold; }

// ---- Creation1 ----

Creation1::Creation1() : CreationPage(&kCreationSpecialtyDescriptor) {}

void Creation1::list_first() {
  list->add_owned(kC1MaterialA);
  list->add_owned(kC1MaterialB);
}

// Picks the tier, then draws success, and only then chooses a product from the tier's list. The
// order of the draws is part of the result for a given generator state.
void Creation1::roll() {
  const int b = bonus + creation_tool_bonus(kC1ToolBonus);
  // These stay 0 for an item that is neither material. The chance sums are then 0, no list is read
  // and the product ends as 0.
  std::uint32_t tiers = 0;
  std::uint32_t lists = 0;
  if (first_item == kC1MaterialA) {
    failure_item = kC1FailureA;
    tiers = kC1TiersA;
    lists = kC1ListsA;
  } else if (first_item == kC1MaterialB) {
    failure_item = kC1FailureB;
    tiers = kC1TiersB;
    lists = kC1ListsB;
  }
  // The tier: the first whose running sum of the level's five chance bytes exceeds the draw.
  const int d = draw_n(100);
  const int r = u8_at(*this, at(kC1TierByLevel, level));
  int k = 0;
  int sum = 0;
  // With chance bytes 50, 30, 20, 0, 0 and a draw of 60 the sums run 50, 80, so tier 1 is taken.
  // If the bytes add up to no more than the draw, k keeps its start value, tier 0.
  for (int i = 0; i < kC1Tiers; ++i) {
    sum += tiers != 0 ? u8_at(*this, at(tiers, kC1Tiers * r + i)) : 0;
    if (d < sum) {
      k = i;
      break;
    }
  }
  // Level 5 without a bonus gives a threshold of 50. At level 0 nothing is drawn and success keeps
  // the value it had on entry.
  if (level != 0) success = creation_draw_below(b + 8 * level + 10) ? 1 : 0;
  if (success == 0) {
    // A failed attempt leaves before a product is chosen, so the no-fail setting has to be
    // consulted here: later there would be no success_item to hand out.
    if (!ap::ap_no_fail_crafting()) return;
    success = 1;
  }
  // Product list k of the consecutive zero-terminated lists.
  std::uint32_t address = lists;
  // Tier lists are stored back to back without an index, so the k lists before the wanted one are
  // measured and skipped. A list of 3 entries takes 2 * (3 + 1) = 8 bytes, its terminator
  // included.
  for (int i = 0; i < k && address != 0; ++i) {
    address = at(address, 2 * (static_cast<int>(list_at(*this, address).size()) + 1));
  }
  const std::vector<std::uint16_t> products = address != 0 ? list_at(*this, address) : std::vector<std::uint16_t>{};
  const int pos = creation_pick(static_cast<int>(products.size()));
  // Guards the empty list, for which the picked position is not a valid index; the product is then
  // 0.
  int p = pos < static_cast<int>(products.size()) ? products[static_cast<std::size_t>(pos)] : 0;
  // Personal products: the one of a random able member.
  if (p >= kC1PersonalFirst && p <= kC1PersonalLast) {
    // A product from 6 to 17 is only a placeholder for "someone's personal item". The member is
    // drawn anew and the product whose table byte matches that member replaces it; if none
    // matches, the product first drawn stays.
    const int slot = fld::random_active_slot();
    const int c = slot >= 0 ? fld::select_member_id(slot) : 0;
    for (int kk = kC1PersonalFirst; kk <= kC1PersonalLast; ++kk) {
      if (u8_at(*this, at(kC1Characters, kk)) == c) p = kk;
    }
  }
  success_item = to_i16(p);
}

// ---- Creation5 ----

Creation5::Creation5() : CreationPage(&kCreationSpecialtyDescriptor) {}

// Offers the 200 ids from 824 to 1023 and then the items of list B. Both groups are things that
// creation_base_of is later asked to turn back into their base item.
void Creation5::list_first() {
  for (int item = kCreationVariantBase; item <= kCreationVariantLast; ++item) list->add_owned(item);
  for (const std::uint16_t item : menu_data_list(kCreationVariantListB)) list->add_owned(item);
}

void Creation5::roll() {
  const int b = bonus + creation_tool_bonus(kC5ToolBonus);
  // Level 4 without a bonus gives a threshold of 5 * 4 + 30 = 50.
  if (level != 0) success = creation_draw_below(5 * level + b + 30) ? 1 : 0;
  // A failure names the variant itself as its result, which fits make_item: on failure that item
  // is neither taken nor added.
  failure_item = first_item;
  success_item = to_i16(creation_base_of(first_item));
}

// Replaces the base version because a success converts a whole stack, not one unit. A failure
// costs the tool alone.
void Creation5::make_item() {
  if (success == 0) {
    fld::inventory_remove_one(tool_item);
    made_item = failure_item;
    return;
  }
  // The console converted the whole stack and lost the units whose base item no longer fit (count 20); here
  // only the units that fit are converted and the rest stays in the variant's stack. When not even one fits,
  // the attempt is refused like any product that cannot be stored: nothing is taken.
  if (success_item != 0 && !creation_product_fits(success_item, first_item, 0, tool_item)) {
    refused = 1;
    made_item = 0;
    return;
  }
  // The tool goes first, so the fit checks in the loop pass 0 for it; passing it again would count
  // its slot as freed twice.
  fld::inventory_remove_one(tool_item);
  // The count is taken before the loop because each pass removes a unit. With 5 variants and room
  // for 3 base items, three are converted and two remain as they were.
  const int n = fld::inventory_count(first_item);
  for (int i = 0; i < n; ++i) {
    // Checked again for each unit, since every added base item changes what still fits.
    if (success_item != 0 && !creation_product_fits(success_item, first_item, 0, 0)) break;
    fld::inventory_remove_one(first_item);
    if (success_item != 0) fld::inventory_add(fld::inventory(), success_item, 1, 1);
  }
  made_item = success_item;
}

// On failure nothing is added, so there is nothing to fit. On success it asks for room for one
// unit with the same arguments as make_item, so both agree on what is refused.
bool Creation5::product_fits() const {
  return success == 0 || creation_product_fits(success_item, first_item, 0, tool_item);
}

// ---- Creation6 ----

Creation6::Creation6() : CreationPage(&kCreationSpecialtyDescriptor) {}

// Materials take a row id whether owned or not, so the id equals the position in the table. roll
// depends on that to find the material's product row.
void Creation6::list_first() {
  for (const std::uint16_t item : list_at(*this, kC6Materials)) list->add_owned(item);
  // The sure material takes a row id only when owned.
  if (fld::inventory_count(kC6SureMaterial) > 0) list->add_owned(kC6SureMaterial);
}

void Creation6::roll() {
  const int b = bonus + creation_tool_bonus(kC6ToolBonus);
  // A bit mask of what this character may make; a product is allowed when its own mask shares at
  // least one bit.
  const int mine = u16_at(*this, at(kC6CharacterMasks, 2 * character));
  // Eight products per material: row id 3 covers entries 24 to 31 of both the product and the mask
  // table.
  const int row = kC6ProductCount * first_row_id;
  // Redraw the product until the character may make it; a table that offers none would never end.
  int a = 0;
  for (int tries = 0;; ++tries) {
    if (tries == kCreationRedrawLimit) {
      give_up_redraws(*this, "menu_creation6_redraws",
                      "menu: the creation tables offer no product for this member; nothing made");
      return;
    }
    a = draw_n(kC6ProductCount);
    // The sure material has no row of its own to test, so the first draw is accepted; the values
    // read with it below are overwritten at the end.
    if (first_item == kC6SureMaterial) break;
    if ((u16_at(*this, at(kC6ProductMasks, 2 * (row + a))) & mine) != 0) break;
  }
  const int c = u8_at(*this, at(kC6Chances, a));
  // Level 6 with divisor 2 gives 60 / 2 = 30. The cap of 75 applies before the bonus, so the final
  // threshold can lie above it. A zero divisor leaves only the bonus.
  const int chance = c != 0 ? std::min(10 * level / c, kC6ChanceMax) : 0;
  if (level != 0) success = creation_draw_below(b + chance) ? 1 : 0;
  const int failures = static_cast<int>(list_at(*this, kC6Failures).size());
  // The failure item is drawn even after a success, so the number of draws here does not depend on
  // the outcome.
  failure_item = s16_at(*this, at(kC6Failures, 2 * creation_pick(failures)));
  success_item = s16_at(*this, at(kC6Products, 2 * (row + a)));
  // Must come last: it overrides both the drawn product and the success flag, and so succeeds at
  // level 0 too.
  if (first_item == kC6SureMaterial) {
    success_item = kC6SureProduct;
    success = 1;
  }
}

// ---- Creation7 ----

Creation7::Creation7() : CreationPage(&kCreationSpecialtyDescriptor) {}

// The row's item field holds a skill id counted from 1, while the strings count from 0. A missing
// row asks for string -1 to get a blank line.
void Creation7::render_row(TextBox& box, int ring_row, int item) {
  const CreationRow* row = row_of(*this, item);
  render_list_row(box, ring_row, [&](TextSprites& s, TextSpriteItem* sprite) {
    s.render_text(sprite, s.string_at(row != nullptr ? row->item - 1 : -1));
  });
}

void Creation7::list_first() {
  // Skill rows: only the skills the member knows at level 5 or more are examined (and take row ids).
  for (const std::uint16_t skill : list_at(*this, kC7Skills)) {
    // The skill level goes into the row's count field, since a skill has no inventory count.
    const int lvl = fld::skill_level(skill);
    if (lvl < kC7SkillLevelMin) continue;
    list->add(list->examine(), skill, lvl);
  }
  // Rows hold skills here, so the right box has to be switched to the table of skill names before
  // it is drawn.
  if (right_box != nullptr) use_page_texts(*right_box, kListVariantSkillNames);
}

void Creation7::show_choice(int item) {
  // The choice is a skill and has no item model, so the viewer is cleared instead of being given
  // the skill id as if it were an item.
  set_item_viewer_model(*this, 0);
  if (details_box == nullptr) return;
  details_box->clear_text();
  details_box->pen_x = 16;
  details_box->pen_y = 8;
  details_box->line_step = kRowStep;
  use_page_texts(*details_box, kListVariantSkillTexts);
  if (item == 0) return;
  TextSprites& s = details_box->text_sprites();
  // The text mode belongs to the shared sprites, so it is saved and put back for whatever draws
  // into this box next.
  const std::uint16_t before = s.default_mode;
  s.default_mode = kModeText;
  details_box->add_string_value(item - 1, 1);
  s.default_mode = before;
}

void Creation7::roll() {
  int b = bonus;
  // The carried item and the worn one add 10 each and stack, for up to 20 on top of the page's
  // bonus.
  if (fld::inventory_count(kC7BonusItem) > 0) b += kC7ItemBonus;
  if (fld::equipped_item(kC7BonusWornSlot) == kC7BonusWorn) b += kC7ItemBonus;
  const std::vector<std::uint16_t> skills = list_at(*this, kC7Skills);
  // The skill is searched for in the full table because row ids count only the skills that passed
  // the level test, so first_row_id is not its table position.
  int pos = static_cast<int>(skills.size());
  for (std::size_t i = 0; i < skills.size(); ++i) {
    if (skills[i] == first_item) {
      pos = static_cast<int>(i);
      break;
    }
  }
  if (level != 0) {
    const int c = u8_at(*this, at(kC7Chances, pos));
    // Level 7 with divisor 3 gives 56 / 3 = 18, rounded down.
    const int chance = c != 0 ? 8 * level / c : 0;
    success = creation_draw_below(chance + b) ? 1 : 0;
  }
  success_item = s16_at(*this, at(kC7Products, 2 * pos));
  failure_item = kC7Failure;
  // This character has a 10 percent chance (draws 0 to 9) of a rare product. It replaces only the
  // product: success was already drawn with the skill's own chance. For other characters the extra
  // draw is not made.
  if (character == kC7RareCharacter && draw_n(100) <= 9) {
    const std::vector<std::uint16_t> rare = list_at(*this, kC7RareList);
    const int n = static_cast<int>(rare.size());
    success_item = n > 0 ? to_i16(rare[static_cast<std::size_t>(creation_pick_owned(n, rare.data()))]) : 0;
  }
  // The skill is no inventory item: nothing of it is consumed.
  first_item = 0;
}

// ---- Creation10 ----

Creation10::Creation10() : CreationPage(&kCreationSpecialtyDescriptor) {}

// Items 220 to 225 take row ids 0 to 5 in order, owned or not. roll needs these fixed positions
// for its table of pairs.
void Creation10::list_first() {
  for (int item = kC10First; item <= kC10Last; ++item) list->add_owned(item);
}

void Creation10::list_second() {
  // One unit of the first choice is set aside while the list is built, so the second list shows what is left.
  fld::inventory_remove_one(first_item);
  for (int item = kC10First; item <= kC10Last; ++item) list->add_owned(item);
  // Gives the unit back before returning, so an early exit added between the removal and this line
  // would lose it. If the player had only one, that item does not appear in the second list.
  fld::inventory_add_one(first_item);
}

void Creation10::roll() {
  const int b = bonus + creation_tool_bonus(kC10ToolBonus);
  // One draw from 0 to 3 selects both the chance column and the product, so each of the four
  // outcomes has its own odds. At level 3 with q = 2 the chance is byte 14.
  const int q = draw_n(4);
  if (level != 0) success = creation_draw_below(b + u8_at(*this, at(kC10Chances, 4 * level + q))) ? 1 : 0;
  // The pair of row ids picks a kind: first 1 and second 4 read byte 10. Each kind has four
  // products, so kind 2 with q = 1 takes entry 9.
  const int k = u8_at(*this, at(kC10Kinds, 6 * first_row_id + second_row_id));
  success_item = s16_at(*this, at(kC10Products, 2 * (q + 4 * k)));
}

// ---- Creation13 ----

Creation13::Creation13() : CreationPage(&kCreationSpecialtyDescriptor) {}

void Creation13::render_row(TextBox& box, int ring_row, int item) {
  const CreationRow* row = row_of(*this, item);
  render_list_row(box, ring_row, [&](TextSprites& s, TextSpriteItem* sprite) {
    if (row == nullptr || row->item == 0) {
      s.render_text(sprite, s.string_at(0));
      return;
    }
    // The count is shown also when it is 0: the list offers products the player does not own.
    s.render_text(sprite, s.string_at(row->item));
    // Item names and the separator come from different string tables, so the sprites' selected
    // table is switched for the count and restored afterwards.
    const int selected = s.list;
    s.list = kListNames;
    s.set_pen_x(kRowSeparatorX);
    s.render_text(sprite, s.string_at(kCountSeparator));
    s.set_pen_x(kRowCountX);
    s.render_number(row->count);
    s.list = to_i16(selected);
  });
}

// Lists are cumulative: each level keeps what lower levels offered. roll uses the row id to find
// the chance byte, so the order of the adds is tied to that table and a product inserted midway
// would shift the odds of those after it.
void Creation13::list_first() {
  // Adds the product regardless of ownership, unlike add_owned, because these rows are things to
  // make and not things to use up.
  const auto add = [this](int item) { list->add(list->examine(), item, fld::inventory_count(item)); };
  const bool key = fld::inventory_count(kC13Key) > 0;
  add(421);
  add(420);
  if (level >= 2) {
    add(430);
    add(431);
  }
  if (level >= 3) {
    add(429);
    add(433);
  }
  if (level >= 4) add(435);
  if (level >= 5) add(432);
  if (level >= 6) {
    add(426);
    if (key) add(427);
  }
  if (level >= 7) {
    add(423);
    if (key) {
      add(436);
      if (level >= 8) {
        for (const int item : {422, 434, 424, 425}) add(item);
      }
    }
  }
}

void Creation13::roll() {
  const int b = bonus + creation_tool_bonus(kC13ToolBonus);
  // A zero chance byte marks a product that cannot be drawn at all; no_rescue ends as 1 in exactly
  // that case, at level 0 as well as above it.
  const int c = u8_at(*this, at(kC13Chances, first_row_id));
  if (level != 0 && c != 0) {
    // Level 5 with divisor 4 gives 80 / 4 = 20 percent before the bonus.
    success = creation_draw_below(16 * level / c + b) ? 1 : 0;
    no_rescue = 0;
  } else {
    no_rescue = (level == 0 && c != 0) ? 0 : 1;
  }
  failure_item = kC13Failure;
  success_item = first_item;
}

void Creation13::make_item() {
  // The chosen product is not consumed; only the tool is.
  first_item = 0;
  // The base version reads first_item, so it has to be zeroed before this call; otherwise a unit
  // of the product would be taken as a material.
  CreationPage::make_item();
}

// This check can run before make_item has cleared first_item, so it passes 0 for the first
// material explicitly. Both outcomes yield an item here, so the one that applies is tested.
bool Creation13::product_fits() const {
  return creation_product_fits(success != 0 ? success_item : failure_item, 0, second_item, tool_item);
}

// ---- Creation14 ----

Creation14::Creation14() : CreationPage(&kCreationSpecialtyDescriptor) {}

void Creation14::on_confirm(int value) {
  // Only the prompt's first answer starts an attempt and needs the MP rule; other phases and the
  // second answer go to the base handler.
  if (phase != kCreationPhasePrompt || cursor_index != 0) {
    CreationPage::on_confirm(value);
    return;
  }
  fld::StatChange change;
  change.init();
  const int mp = fld::stat_value(change, kStatusCurrentMp);
  // With too few MP the confirmation is ignored: no attempt is made, no counter moves and the
  // prompt stays open.
  if (mp < kCreation14Mp) return;
  // The MP are paid once the attempt stands (it reads no MP), so an attempt refused because its product cannot
  // be stored costs nothing.
  if (confirm_attempt(value)) fld::change_stat(change, kStatusCurrentMp, mp - kCreation14Mp);
}

void Creation14::show_prompt() {
  CreationPage::show_prompt();
  // The member guide bit is added after the base call and with OR, so the bits the base may have
  // set are kept.
  guide_bits = static_cast<std::uint16_t>(guide_bits | kGuideMembers);
}

// This variant has no materials, so the left box shows the MP that pay for the attempt.
void Creation14::draw_materials() {
  if (left_box == nullptr) return;
  use_page_texts(*left_box, kListMpLabel);
  TextSprites& s = left_box->text_sprites();
  const std::uint16_t before = s.default_mode;
  s.default_mode = kModeLabel;
  left_box->add_string(1);
  s.default_mode = before;
  // The member's MP in 4 digits, 32 pixels right of and 14 above the pen (beside the label).
  fld::StatChange change;
  change.clear();
  s.next_x = to_i16(left_box->pen_x + 32);
  s.next_y = to_i16(left_box->pen_y - kRowStep);
  s.add_number(fld::stat_value(change, kStatusCurrentMp), 4);
}

void Creation14::roll() {
  const int b = bonus + creation_tool_bonus(kC14ToolBonus);
  // The place decides what can be found: area selects the divisor and kind chances, ground selects
  // the rare list and its chances.
  const int area = script_globals().u8(kGlobalArea);
  const int ground = script_globals().u8(kGlobalGround);
  // Without the area context nothing can be made (the attempt still counts and its MP is paid).
  if (area < 1 || area > kC14Areas || ground < 1 || ground > kC14Grounds) return;
  const int d = u8_at(*this, at(kC14Divisors, area));
  const int e = draw_n(100);
  int kind = 0;
  int sum = 0;
  // Each kind has a block of 11 area bytes, so area 3 and kind 2 read byte 25. The first running
  // sum above the draw wins; kind 0 is the fallback when none does.
  for (int j = 0; j < kC14Kinds; ++j) {
    sum += u8_at(*this, at(kC14KindChances, area + kC14Areas * j));
    if (e < sum) {
      kind = j;
      break;
    }
  }
  // Kinds 0 to 5 are the products 279 to 284; kinds 6 and 7 both lead to the rare lists below.
  if (kind <= 5) {
    success_item = to_i16(kC14FirstProduct + kind);
    no_rescue = 0;
    if (level != 0) {
      // Level 4 with divisor 2 gives (20 + 40) / 2 = 30. A zero divisor leaves the bonus alone.
      const int chance = d != 0 ? (5 * level + 40) / d : 0;
      success = creation_draw_below(chance + b) ? 1 : 0;
    }
    return;
  }
  const std::uint32_t rare = ground <= 4 ? kC14RareListLow : kC14RareListHigh;
  // The position r picks the product and also its chance row of four bytes, one for each ground.
  const int r = creation_pick(static_cast<int>(list_at(*this, rare).size()));
  success_item = s16_at(*this, at(rare, 2 * r));
  int h = 0;
  if (ground <= 4) {
    h = u8_at(*this, at(kC14RareChancesLow, ground + 4 * r));
  } else if (ground <= 8) {
    h = u8_at(*this, at(kC14RareChancesHigh, ground + 4 * r));
  } else {
    h = u8_at(*this, at(kC14RareChancesLast, 4 * r));
  }
  no_rescue = h == 0 ? 1 : 0;
  // The chance byte is scaled by the level in tenths: 60 at level 5 gives 30 before the bonus. A
  // zero byte skips the draw, so the bonus cannot make such a product succeed.
  if (level != 0 && h != 0) success = creation_draw_below(h * level / 10 + b) ? 1 : 0;
}

// ---- Creation16 ----

Creation16::Creation16() : CreationPage(&kCreationSpecialtyDescriptor) {}

void Creation16::list_first() {
  list->add_owned(439);
  list->add_owned(kC16BonusItem);
}

void Creation16::list_second() {
  // Every inventory entry of an item with a creation value, in inventory order.
  const fld::BlockView inv = fld::inventory();
  for (int slot = 0; slot < fld::kInventoryEntries; ++slot) {
    const std::uint16_t entry = inv.u16(2 * static_cast<std::size_t>(slot));
    const int id = fld::inventory_entry_id(entry);
    const int count = fld::inventory_entry_count(entry);
    // Empty slots and used-up entries are skipped here, and items whose creation value is 0 just
    // below; neither kind takes a row id.
    if (id == 0 || count == 0) continue;
    if (fld::ReduceGetItemData(id, kItemCreationValue) == 0) continue;
    list->add(list->examine(), id, count);
  }
}

void Creation16::roll() {
  // The bonus comes from choosing item 445 as the first material, not from merely owning it as
  // with the other variants' tools.
  const int b = bonus + (first_item == kC16BonusItem ? kCreationToolBonus : 0);
  if (level != 0) {
    // The item's value, three per level and the bonus add up to a threshold out of 256. With value
    // 40, level 5 and a bonus of 10 it is 40 + 15 + 25 = 80, about 31 percent.
    const int value = fld::ReduceGetItemData(second_item, kItemCreationValue);
    // The bonus in 256ths, truncated toward zero as the console's division did.
    success = static_cast<int>(runtime::rng_below(256)) < value + 3 * level + b * 256 / 100 ? 1 : 0;
  }
  success_item = second_item;
  failure_item = kC16Failure;
}

// The choices are cleared before the base version runs, since it takes whatever they name.
// success_item was copied from the second choice in roll and is not affected.
void Creation16::make_item() {
  // Neither choice is consumed: the second item is duplicated and only the tool is used up.
  first_item = 0;
  second_item = 0;
  CreationPage::make_item();
}

// No material frees a slot, so only the tool is passed along with the product to be stored.
bool Creation16::product_fits() const {
  return creation_product_fits(success != 0 ? success_item : failure_item, 0, 0, tool_item);
}

// ---- Creation17 ----

Creation17::Creation17() : CreationPage(&kCreationSpecialtyDescriptor) {}

void Creation17::list_first() { list->add_owned(kC17Material); }

// Draws a product from the normal list, or for two characters now and then from a rare one. No
// tool adds to the page's bonus here.
void Creation17::roll() {
  std::uint32_t products = kC17Products;
  std::uint32_t chances = kC17Chances;
  bool rare = false;
  if (character == 9) {
    rare = creation_draw_below(10);
    if (rare) {
      products = kC17RareProducts9;
      chances = kC17RareChances9;
    }
  }
  // Same odds as for character 9: draws 0 to 9 out of 100. The conditions exclude each other, so
  // at most one rare draw is made.
  if (character == 6 && draw_n(100) <= 9) {
    products = kC17RareProducts6;
    chances = kC17RareChances6;
    rare = true;
  }
  const std::vector<std::uint16_t> list_p = list_at(*this, products);
  const int n = static_cast<int>(list_p.size());
  // A rare list opens step by step with what the player already owns, while the normal list is
  // drawn evenly. The index then serves both the chance and the product table, which must stay
  // parallel.
  const int index = rare && n > 0 ? creation_pick_owned(n, list_p.data()) : draw_n(n);
  if (level != 0) {
    const int c = u8_at(*this, at(chances, index));
    const int chance = c != 0 ? 16 * level / c : 0;
    success = creation_draw_below(chance + bonus) ? 1 : 0;
  }
  success_item = s16_at(*this, at(products, 2 * index));
}

// ---- Customize ----

Customize::Customize() : CreationPage(&kCreationCookingDescriptor) {}

void Customize::list_first() {
  // The table holds one address per character, and that address leads to the character's own
  // material list.
  const std::uint32_t address = u32_at(*this, at(kCustomizeMaterials, 4 * character));
  for (const std::uint16_t item : list_at(*this, address)) {
    // A material may stand in the list more than once; without this test an owned one would get
    // several rows.
    const bool listed = std::any_of(list->rows.begin(), list->rows.end(),
                                    [item](const CreationRow& r) { return r.item == static_cast<std::int16_t>(item); });
    if (!listed) list->add_owned(item);
  }
}

void Customize::list_second() {
  // Additives take a row id even when not owned, since roll looks up the additive's value by that
  // position.
  for (const std::uint16_t item : list_at(*this, kCustomizeAdditives)) list->add_owned(item);
}

// Builds a quality score from material, additive, level and bonus. A matching recipe may then fix
// the product or the failure; otherwise the score selects a graded product from the character's
// row.
void Customize::roll() {
  const int b = bonus + creation_tool_bonus(kCustomizeToolBonus);
  // The material's value: its entry in the first of the twelve value lists that holds it.
  int v = 0;
  for (int i = 0; i < kCustomizeValueListCount; ++i) {
    const std::vector<std::uint16_t> items = list_at(*this, u32_at(*this, at(kCustomizeValueLists, 4 * i)));
    const auto found = std::find(items.begin(), items.end(), static_cast<std::uint16_t>(first_item));
    if (found == items.end()) continue;
    const int j = static_cast<int>(found - items.begin());
    // Each value list has a table of values in the same order, so the position found in one is
    // used in the other. A material in none of the lists counts as 0.
    v = u16_at(*this, at(u32_at(*this, at(kCustomizeValues, 4 * i)), 2 * j));
    break;
  }
  const int w = u16_at(*this, at(kCustomizeAdditiveValues, 2 * second_row_id));
  // The random part runs from 0 to 5 * level, so up to 20 at level 4. With values 30 and 10, a
  // draw of 12 and no bonus, h is 52.
  const int h = v + w + draw_n(5 * level + 1) + b;
  // h stays beside the capped q because a negative score is told apart further down.
  const int q = std::min(h, 100);
  if (level != 0) success = creation_draw_below(b + 60 + level) ? 1 : 0;
  const std::uint32_t row = at(kCustomizeQuality, kCustomizeRowBytes * character);
  failure_item = s16_at(*this, at(kCustomizeFailures, kCustomizeRowBytes * character));

  // Recipes: (threshold, result, additive) and a zero-terminated list of materials; a zero threshold ends them.
  std::uint32_t recipe = u32_at(*this, at(kCustomizeRecipes, 4 * character));
  for (int n = 0; recipe != 0 && n < kCustomizeRecipeMax; ++n) {
    const int t = s16_at(*this, recipe);
    if (t == 0) break;
    const int o = s16_at(*this, at(recipe, 2));
    const int s = s16_at(*this, at(recipe, 4));
    const std::vector<std::uint16_t> materials = list_at(*this, at(recipe, 6));
    // Steps to the next recipe before the match test, so that the continue below cannot loop on
    // the same one. Three header words and three materials with their terminator take 6 + 8 = 14
    // bytes.
    recipe = at(recipe, 6 + 2 * (static_cast<int>(materials.size()) + 1));
    const bool holds =
        std::find(materials.begin(), materials.end(), static_cast<std::uint16_t>(first_item)) != materials.end();
    // Material and additive must both match, and the first recipe that does settles the matter;
    // later ones are not read.
    if (!holds || s != second_item) continue;
    // The score has to exceed the threshold, so an equal score fails. A result of -1 fails at any
    // score. In both cases success_item is not set here, and the graded product below can still
    // fill it.
    if (q <= t || o == -1) {
      success = 0;
    } else if (o >= 1) {
      success_item = to_i16(o);
    }
    break;
  }
  // Runs when no recipe supplied a product. A score of 52 is first below step 60, which gives
  // grade 6; 80 and more give grade 9, and a negative score takes the failure cell of the row.
  if (success_item == 0) {
    int g = 9;
    if (h < 0) {
      g = kCustomizeFailureGrade;
    } else {
      static constexpr std::array<int, 9> kSteps{5, 10, 20, 30, 40, 50, 60, 70, 80};
      for (int i = 0; i < static_cast<int>(kSteps.size()); ++i) {
        if (q < kSteps[static_cast<std::size_t>(i)]) {
          g = i;
          break;
        }
      }
    }
    success_item = s16_at(*this, at(row, 2 * g));
  }
  // Getting the same item back is not a success. This has to follow both ways of choosing the
  // product, and no_rescue is set for it too.
  if (success != 0 && success_item == first_item) success = 0;
  if (success_item == first_item) no_rescue = 1;
}

// ---- Cooking ----

Cooking::Cooking() : CreationPage(&kCreationCookingDescriptor) {}

void Cooking::tick() {
  // The base phase machine runs first, so the timeout is judged by the phase this frame ends in.
  CreationPage::tick();
  const MenuSession* s = menu_context().session;
  // Time can run out only while the player is choosing a material or answering the prompt; an
  // attempt already under way is played to its end.
  if ((phase == kCreationPhaseFirstList || phase == kCreationPhasePrompt) && s != nullptr && s->timed_menu != 0 &&
      event_timer_seconds_left() == 0) {
    close_cancel();
    phase = kCookingPhaseClosed;
  }
}

// Adjusts the event score by the outcome before the base version makes the item. Without a timed
// menu it does nothing extra.
void Cooking::finish() {
  const MenuSession* s = menu_context().session;
  if (s != nullptr && s->timed_menu != 0) {
    const int r = first_row_id;
    int d = 0;
    int e = 0;
    int sign = 0;
    if (success != 0) {
      d = u16_at(*this, at(kCookingWinBase, 2 * r));
      // e is the width of the range, and draw_n(e + 1) includes its top: base 3 and top 7 give 3
      // to 7 points.
      e = u16_at(*this, at(kCookingWinTop, 2 * r)) - d;
      sign = -1;
    } else {
      d = u16_at(*this, at(kCookingLossBase, 2 * r));
      e = u16_at(*this, at(kCookingLossTop, 2 * r)) - d;
      sign = 1;
    }
    const fld::BlockView globals = script_globals();
    // Success lowers the score and failure raises it. The sum is made in 64 bits and then held to
    // 0 to 100, so a score of 4 less 7 ends at 0.
    const std::int64_t score = static_cast<std::int64_t>(globals.s32(kGlobalCookingScore)) +
                               sign * static_cast<std::int64_t>(d + draw_n(e + 1));
    globals.set_s32(kGlobalCookingScore,
                    static_cast<std::int32_t>(std::clamp<std::int64_t>(score, 0, kCookingScoreMax)));
  }
  CreationPage::finish();
}

void Cooking::list_first() {
  // The three groups take row ids 0 to 5, 6 to 14 and 15, owned or not. The cooking tables are
  // indexed by these ids, so the order must not change.
  for (int item = 279; item <= 284; ++item) list->add_owned(item);
  for (int item = 782; item <= 790; ++item) list->add_owned(item);
  list->add_owned(822);
}

void Cooking::roll() {
  const int b = bonus + creation_tool_bonus(kCookingToolBonus);
  int effective = level;
  const MenuSession* s = menu_context().session;
  if (s != nullptr && s->timed_menu != 0) {
    // The cooking event: a higher score makes the dish harder (the skill softens it).
    const std::int64_t score = script_globals().s32(kGlobalCookingScore);
    // Level 8, score 60 and skill 4 give 8 - (60 - 20) / 10 = 4. When the skill part exceeds the
    // score the level rises: with score 0 the same cook gets 10.
    const std::int64_t lowered = level - (score - 5 * fld::skill_level(kCookingSkill)) / 10;
    effective = static_cast<int>(std::clamp<std::int64_t>(lowered, 0, 0x7fff));
  }
  const int r = first_row_id;
  std::uint32_t products = u32_at(*this, at(kCookingProducts, 4 * r));
  std::uint32_t failures = u32_at(*this, at(kCookingFailures, 4 * r));
  std::uint32_t flag_bytes = u32_at(*this, at(kCookingFlags, 4 * r));
  // Row 2 is item 281; for these four characters it has its own dishes, flags and failures. All
  // three addresses are exchanged together because the flags run parallel to the dishes.
  if (r == 2 && (character == 1 || character == 2 || character == 6 || character == 8)) {
    products = kCookingAltProducts;
    flag_bytes = kCookingAltFlags;
    failures = kCookingAltFailures;
  }
  const int m = static_cast<int>(list_at(*this, products).size());
  int f = creation_pick(m);
  int flags = flag_bytes != 0 ? u8_at(*this, at(flag_bytes, f)) : 0;
  // From effective level 7 the first pick stands, whatever its flags say.
  if (effective <= 6) {
    // Redraw while the dish is too hard for the level; a table that offers no other dish would never end.
    for (int tries = 0; ((flags & kCookingHard) != 0 && effective < 4) || (flags & kCookingNever) != 0; ++tries) {
      if (tries == kCreationRedrawLimit) {
        give_up_redraws(*this, "menu_cooking_redraws",
                        "menu: the cooking tables offer no dish for this level; nothing made");
        return;
      }
      // Dish and flags have to be redrawn as a pair, since f also selects the product after the
      // loop.
      f = creation_pick(m);
      flags = flag_bytes != 0 ? u8_at(*this, at(flag_bytes, f)) : 0;
    }
  }
  success_item = products != 0 ? s16_at(*this, at(products, 2 * f)) : 0;
  if (effective != 0) {
    const int divisor = flags & kCookingDivisor;
    // Effective level 5 with divisor 2 gives (50 + 50) / 2 = 50. The cap of 90 comes before the
    // bonus; a zero divisor leaves only the bonus.
    const int chance = divisor != 0 ? std::min((10 * effective + 50) / divisor, 90) : 0;
    success = creation_draw_below(chance + b) ? 1 : 0;
  }
  const int n = static_cast<int>(list_at(*this, failures).size());
  // An empty failure list leaves failure_item as it was and makes no draw.
  if (n != 0) failure_item = s16_at(*this, at(failures, 2 * draw_n(n)));
}

}  // namespace kv::game::menu
