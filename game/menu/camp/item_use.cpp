// The effect interpreter of item and skill use outside battle: the previews (dry runs with the random generator
// kept), the real use, the item effects by effect code and by item id, and the field-skill effects of a raise.
//
// Index: Tables · Helpers · Common steps · Dispatch · Entry points · Skills
#include "game/menu/camp/item_use.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/callways.h"
#include "game/field/party/inventory.h"
#include "game/field/party/items.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/rng.h"

namespace kv::game::menu {

namespace f = kv::game::field;

namespace {

// ---- Tables ----

/// The field's data file image that holds the item-use tables, and where it lies in console memory.
constexpr std::int32_t kUseDataFile = 3001;
constexpr std::uint32_t kUseDataBase = 0x80088000u;
constexpr std::uint32_t kFavouriteItems = 0x8008D216u;   // u16 per character id (+ 2 x id)
constexpr std::uint32_t kSkillBookSkills = 0x8008D18Au;  // byte per item id 166-187
constexpr std::uint32_t kLearnMarksB = 0x8008D190u;      // byte per item id 196-207
constexpr std::uint32_t kLearnMarksA = 0x8008D184u;      // byte per item id 208-219
constexpr std::uint32_t kPictureNumbers = 0x8008D242u;   // byte per item id 6-17
constexpr std::uint32_t kAreaPairs = 0x8008D260u;        // (first, last) i16 pairs, first 0 ends
constexpr std::uint32_t kFieldSkillList = 0x8008D2D8u;   // skill ids, 0xFF ends

// Item record bytes the interpreter reads.
constexpr int kItemPercent = 25;
constexpr int kItemEffectCode = 40;
constexpr int kItemRank = 43;

/// Random items come from ids 1-1023 and need this rank.
constexpr std::uint32_t kRandomItemRange = 1023;
constexpr int kRandomItemRank = 30;

// Status-condition bits.
constexpr int kFallen = 0x01;
constexpr int kBadStatusMask = 0x0E;

// Value types of change_stat.
constexpr int kTypeMaxHp = 2;
constexpr int kTypeHp = 3;
constexpr int kTypeMaxMp = 5;
constexpr int kTypeMp = 6;

// Restore selectors and scopes.
constexpr int kRestoreHp = 1;
constexpr int kRestoreMp = 2;
constexpr int kRestoreBoth = 3;
constexpr int kScopeTarget = 1;
constexpr int kScopeAll = 3;

// Learn-mark tables in the game header: entry (base + 12 x id + index - 1).
constexpr int kLearnTableA = 0;
constexpr int kLearnTableB = 1;
constexpr std::size_t kLearnBaseA = 76;
constexpr std::size_t kLearnBaseB = 220;
constexpr int kLearnRow = 12;
constexpr std::uint8_t kLearnMarkValue = 8;
/// Game-header byte set when the game was started with the second hero (learn marks then use index 2).
constexpr std::size_t kSecondHeroByte = 69;

/// The stats-record flag that tells the status page the favourite item is known.
constexpr std::uint8_t kFavouriteKnown = 0x02;
/// The stats record's learn bytes by point.
constexpr std::size_t kLearnBytes = 60;

// Flag bits.
constexpr int kFlagEncounterBlockA = 12;
constexpr int kFlagEncounterBlockB = 14;
constexpr int kFlagAreaMapFirst = 715;
constexpr int kFlagSkillKnownFirst = 700;
constexpr int kSkillsPerKnownFlag = 5;

/// The map data byte that allows encounters, the encounter the failed gamble starts.
constexpr std::size_t kMapEncountersAllowed = 37;
constexpr std::uint16_t kGambleEncounter = 551;
/// The maps on which the special exit works.
constexpr int kSpecialExitFirstMap = 698;
constexpr int kSpecialExitLastMap = 825;

/// Archive entry of the song that item 441 plays, and the kind and value it plays with.
constexpr std::int32_t kSongEntry = 2715;
constexpr int kSongKind = 10;
constexpr int kSongValue = 10;

/// The skill whose raise gives an item from the prize table.
constexpr int kSkillPrizes = 24;

/// Skills that raise restores.
constexpr int kSkillHealing = 18;
constexpr int kSkillCooking = 6;
constexpr int kSkillFavourite = 17;

/// The random-items skill's draw table.
struct RandomPrize {
  int item;
  int count;
};
constexpr RandomPrize kCommonPrizes[] = {{755, 5}, {756, 5}, {757, 5}, {770, 1}, {54, 1}};
constexpr RandomPrize kUncommonPrizes[] = {{172, 1}, {423, 1}, {422, 1}, {425, 1}, {65, 1}};
constexpr RandomPrize kRarePrizes[] = {{89, 1}, {90, 1}, {107, 1}, {106, 1}, {157, 1}};

// ---- Helpers ----

std::span<const std::uint8_t> use_data(std::uint32_t address) {
  return disc::image_span(kUseDataFile, kUseDataBase, address);
}

/// A byte of a use-data table, 0 when the image does not reach it.
int use_byte(std::uint32_t address) {
  const auto span = use_data(address);
  return span.empty() ? 0 : span[0];
}

int favourite_item(int character) {
  if (character <= 0) return 0;
  const auto span = use_data(kFavouriteItems + 2u * static_cast<std::uint32_t>(character));
  return span.size() >= 2 ? span[0] | (span[1] << 8) : 0;
}

int item_field(int item, int offset) { return f::ReduceGetItemData(item, offset); }

int current_map() { return f::field_context().leader.s16(f::leader::kCurrentMap); }

bool in_range(int v, int low, int high) { return v >= low && v <= high; }

/// Items whose restores gain the member's healing skill level.
bool healing_item(int item) { return in_range(item, 279, 418) || in_range(item, 758, 769) || in_range(item, 774, 821); }

void mark(ItemEffect& e, int scope) { e.scope[static_cast<std::size_t>(scope)] = 1; }

bool applying(const ItemEffect& e) { return e.change.apply != 0; }

/// Puts the generator back as it was when the guard was made (every way out of a dry run).
class RngKeeper {
 public:
  RngKeeper() : saved_(runtime::rng_save()) {}
  ~RngKeeper() { runtime::rng_restore(saved_); }
  RngKeeper(const RngKeeper&) = delete;
  RngKeeper& operator=(const RngKeeper&) = delete;

 private:
  runtime::RngSnapshot saved_;
};

/// Selects the remembered member again when a step that walks the party returns.
class SlotKeeper {
 public:
  SlotKeeper() : slot_(f::current_slot()) {}
  ~SlotKeeper() { f::select_member(slot_); }
  SlotKeeper(const SlotKeeper&) = delete;
  SlotKeeper& operator=(const SlotKeeper&) = delete;

 private:
  int slot_;
};

// ---- Common steps ----

void restore_target(ItemEffect& e, int which, int percent) { effect_restore_percent(e, which, kScopeTarget, percent); }

/// Sets the current HP to `value` (the fallen and revived paths).
void set_hp(ItemEffect& e, int value) { f::change_stat(e.change, kTypeHp, value); }

/// After the HP restore of the same effect: one of three bad statuses, drawn.
void random_bad_status(ItemEffect& e) {
  static constexpr int kBits[] = {0x02, 0x04, 0x08};
  effect_add_status(e, kBits[runtime::rng_below(3)]);
}

/// Inflicts the fallen status; HP 0 when it took.
void knock_out(ItemEffect& e) {
  effect_add_status(e, kFallen);
  if (e.change.condition_changed != 0) set_hp(e, 0);
}

int learn_index_by_hero() { return f::game_header().u8(kSecondHeroByte) != 0 ? 2 : 1; }

/// Effect 10: revives every present member, then restores HP and MP fully on all of them.
void revive_all(ItemEffect& e) {
  for (int s = 0; s < kv::game::kPartySlots; ++s) {
    f::select_member(s);
    if (f::current_character_id() == 0) continue;
    mark(e, kScopeOneMember);
    const int status = f::current_status_flags();
    if ((status & kFallen) != 0) f::set_status_flags(e.change, status & ~kFallen & 0xFF);
    // The console tests the shared status mark here, so once one member was revived every later member is
    // set to 1 HP before the full restore (which skips members still out of action).
    if (e.change.condition_changed != 0) set_hp(e, 1);
  }
  f::select_member(e.target);
  effect_restore_percent(e, kRestoreBoth, kScopeAll, 100);
}

/// Effect 33: a gamble between a random item and an encounter.
void gamble(ItemEffect& e) {
  const auto& map = f::field_map_data().map_data;
  const bool allowed = map.size() > kMapEncountersAllowed && map[kMapEncountersAllowed] != 0;
  if (!allowed || f::field_flag(kFlagEncounterBlockA) || f::field_flag(kFlagEncounterBlockB)) return;
  if (f::chance_roll(e.change, 50)) {
    effect_random_items(e, 1);
    return;
  }
  effect_event(e, kEventEncounter, 0);
  if (applying(e)) f::field_context().leader.set_u16(f::leader::kForcedEncounter, kGambleEncounter);
}

/// Effect 42: swaps current HP and MP, each clamped to the other's maximum.
void swap_hp_mp(ItemEffect& e) {
  mark(e, kScopeOneMember);
  const std::int32_t hp = f::stat_value(e.change, kTypeHp);
  const std::int32_t mp = f::stat_value(e.change, kTypeMp);
  if (hp == mp || hp == 0 || mp == 0) return;
  const std::int32_t max_hp = f::stat_value(e.change, kTypeMaxHp);
  const std::int32_t max_mp = f::stat_value(e.change, kTypeMaxMp);
  f::change_stat(e.change, kTypeHp, f::clamp_nonneg(mp, max_hp));
  f::change_stat(e.change, kTypeMp, f::clamp_nonneg(hp, max_mp));
}

/// Effect 64: HP or MP by a coin; the other one when the first did not change.
void coin_restore(ItemEffect& e) {
  if (runtime::rng_below(2) == 0) {
    restore_target(e, kRestoreHp, 70);
    if (e.change.hp_changed == 0) restore_target(e, kRestoreMp, 70);
  } else {
    restore_target(e, kRestoreMp, 70);
    if (e.change.mp_changed == 0) restore_target(e, kRestoreHp, 70);
  }
}

/// Item 481: EXP to one short of the next level.
void exp_to_next(ItemEffect& e) {
  mark(e, kScopeOneMember);
  const f::MemberStatus status = f::current_status();
  if (!status.valid()) return;
  const int level = status.s16(f::member::kLevel);
  const std::int32_t goal = f::exp_for_level(level) - 1;
  if (level > 99 || status.s32(f::member::kExp) == goal) return;
  e.change.money_changed = 1;
  if (applying(e)) status.set_s32(f::member::kExp, goal);
}

/// Item 484: money by level for a fallen member.
void money_from_fallen(ItemEffect& e) {
  mark(e, kScopeOneMember);
  const f::MemberStatus status = f::current_status();
  if (!status.valid() || (status.u8(f::member::kConditions) & kFallen) == 0) return;
  e.change.money_changed = 1;
  if (applying(e)) f::change_money(e.change, status.s16(f::member::kLevel) * 1000);
}

// ---- Dispatch ----

void dispatch_by_item(ItemEffect& e) {
  const int item = e.item;
  if (in_range(item, 6, 17)) {
    effect_event(e, kEventPicture, static_cast<std::uint32_t>(use_byte(kPictureNumbers + item)));
  } else if (in_range(item, 166, 187)) {
    effect_learn_skill(e, use_byte(kSkillBookSkills + item));
  } else if (in_range(item, 196, 207)) {
    effect_learn_mark(e, kLearnTableB, use_byte(kLearnMarksB + item));
  } else if (in_range(item, 208, 219)) {
    effect_learn_mark(e, kLearnTableA, use_byte(kLearnMarksA + item));
  } else {
    switch (item) {
      case 441:
        effect_play_music(e);
        break;
      case 464:
        effect_learn_point(e, 6, 8);
        break;
      case 465:
        effect_learn_point(e, 6, 9);
        break;
      case 466:
        effect_learn_point(e, 6, 3);
        break;
      case 467:
        effect_learn_point(e, 9, 0);
        break;
      case 468:
        effect_learn_point(e, 9, 7);
        break;
      case 469:
        effect_learn_point(e, 9, 9);
        break;
      case 475:
        effect_random_items(e, 3);
        break;
      case 479:
        effect_set_flag(e, 713);
        break;
      case 481:
        exp_to_next(e);
        break;
      case 482:
        effect_random_items(e, 1);
        break;
      case 483:
        effect_area_map(e);
        break;
      case 484:
        money_from_fallen(e);
        break;
      case 754:
        effect_set_flag(e, 712);
        break;
      default:
        break;
    }
  }
}

void dispatch(ItemEffect& e) {
  MenuSession* session = menu_context().session;
  switch (item_field(e.item, kItemEffectCode)) {
    case 1:
      restore_target(e, kRestoreHp, 0);
      break;
    case 2:
      effect_restore_percent(e, kRestoreHp, kScopeAll, 0);
      break;
    case 3:
      restore_target(e, kRestoreMp, 0);
      break;
    case 4:
      effect_restore_percent(e, kRestoreMp, kScopeAll, 0);
      break;
    case 5:
      restore_target(e, kRestoreBoth, 0);
      break;
    case 6:
      effect_revive(e);
      if (e.change.condition_changed != 0) restore_target(e, kRestoreHp, 0);
      break;
    case 10:
      revive_all(e);
      break;
    case 21:
      effect_random_items(e, 1);
      break;
    case 32:
      effect_random_items(e, 3);
      break;
    case 33:
      gamble(e);
      break;
    case 37:
      knock_out(e);
      if (e.change.condition_changed != 0) e.sound = kUseSoundHarm;
      break;
    case 38:
    case 82:
      effect_cure_status(e, kBadStatusMask);
      break;
    case 39:
      effect_add_status(e, 0x08);
      if (e.change.condition_changed != 0) e.sound = kUseSoundHarm;
      break;
    case 42:
      swap_hp_mp(e);
      break;
    case 44:
      effect_revive(e);
      if (e.change.condition_changed != 0) restore_target(e, kRestoreBoth, 30);
      break;
    case 47:
      effect_learn_mark(e, kLearnTableB, learn_index_by_hero());
      break;
    case 48:
      restore_target(e, kRestoreMp, 30);
      break;
    case 53:
      effect_set_flag(e, 38);
      break;
    case 57:
      effect_revive(e);
      if (e.change.condition_changed != 0) {
        restore_target(e, kRestoreHp, 100);
        random_bad_status(e);
      }
      break;
    case 59:
      restore_target(e, kRestoreHp, 30);
      random_bad_status(e);
      break;
    case 60:
      mark(e, kScopeOneMember);
      if ((f::current_status_flags() & kBadStatusMask) != 0) {
        effect_cure_status(e, kBadStatusMask);
        restore_target(e, kRestoreHp, 30);
      } else {
        effect_add_status(e, 0x04);
      }
      break;
    case 61:
      mark(e, kScopePartyWide);
      if (session != nullptr && session->always_succeed == 0) {
        e.change.money_changed = 1;
        if (applying(e)) session->always_succeed = 1;
      }
      break;
    case 62:
      mark(e, kScopePartyWide);
      if (session != nullptr && session->success_bonus == 0) {
        e.change.money_changed = 1;
        if (applying(e)) session->success_bonus = 100;
      }
      break;
    case 64:
      coin_restore(e);
      break;
    case 65:
    case 93:
      effect_cure_status(e, 0x08);
      restore_target(e, kRestoreHp, 10);
      break;
    case 66:
      effect_cure_status(e, 0x02);
      restore_target(e, kRestoreHp, 10);
      break;
    case 67:
      effect_revive(e);
      effect_cure_status(e, kBadStatusMask);
      break;
    case 71:
      if (f::chance_roll(e.change, 60)) {
        restore_target(e, kRestoreBoth, 100);
      } else {
        knock_out(e);
      }
      break;
    case 75:
      effect_set_flag(e, 36);
      break;
    case 76:
      effect_learn_mark(e, kLearnTableA, learn_index_by_hero());
      break;
    case 94:
      effect_cure_status(e, 0x02);
      restore_target(e, kRestoreHp, 30);
      restore_target(e, kRestoreMp, 15);
      break;
    case 96:
      if (in_range(current_map(), kSpecialExitFirstMap, kSpecialExitLastMap)) {
        effect_event(e, kEventSpecialExit, 0);
        if (applying(e) && session != nullptr) session->move_request = 1;
      }
      break;
    case 98:
      effect_cure_status(e, 0x04);
      break;
    default:
      dispatch_by_item(e);
      break;
  }
}

}  // namespace

// ---- Common steps ----

void effect_restore_percent(ItemEffect& e, int which, int scope, int percent) {
  const SlotKeeper keep;
  const int base = percent != 0 ? percent : item_field(e.item, kItemPercent);
  for (int s = 0; s < kv::game::kPartySlots; ++s) {
    f::select_member(s);
    int p = base;
    if (healing_item(e.item)) p += f::skill_level(kSkillHealing);
    if (e.item == 756 || e.item == 757) p += 3 * f::skill_level(kSkillCooking);
    mark(e, scope == kScopeAll ? kScopeAllMembers : kScopeOneMember);
    if (scope != kScopeAll && s != e.target) continue;
    if (f::current_character_id() == 0) continue;
    if (e.item == favourite_item(f::current_character_id())) {
      effect_favourite_food(e);
      continue;
    }
    if ((which & kRestoreHp) != 0) f::change_hp_percent(e.change, p);
    if ((which & kRestoreMp) != 0) f::change_mp_percent(e.change, p);
  }
}

void effect_favourite_food(ItemEffect& e) {
  e.sound = kUseSoundFavourite;
  const f::MemberStats stats = f::current_stats();
  if (applying(e) && stats.valid()) {
    stats.set_u8(f::member::kStatsFlags, stats.u8(f::member::kStatsFlags) | kFavouriteKnown);
  }
  const int level = f::skill_level(kSkillFavourite);
  if (level >= 10) effect_cure_status(e, kBadStatusMask);
  f::change_hp_percent(e.change, level >= 1 ? 100 : 60);
  f::change_mp_percent(e.change, level >= 5 ? 100 : 60);
}

void effect_learn_skill(ItemEffect& e, int skill) {
  mark(e, kScopeOneMember);
  const bool known = skill_known(skill);
  const int level = f::skill_level(skill);
  if ((level == 0 && !known) || level >= 5) return;
  e.change.money_changed = 1;
  if (!applying(e)) return;
  const f::MemberStats stats = f::current_stats();
  const std::int8_t byte_before = stats.s8(f::member::kSkillLevels + static_cast<std::size_t>(skill));
  f::set_skill_level(skill, level + 1);
  f::StatChange raise;
  raise.init();
  if (!skill_effect_run(raise, skill)) {
    // A raise whose prize would not fit is refused: the level goes back and the book is kept.
    f::set_skill_level(skill, byte_before);
    e.refused = 1;
  }
}

void effect_area_map(ItemEffect& e) {
  mark(e, kScopePartyWide);
  const int map = current_map();
  const auto pairs = use_data(kAreaPairs);
  // The walk stops at the end marker or at the image's end, whichever comes first.
  for (std::size_t k = 0; (k + 1) * 4 <= pairs.size(); ++k) {
    const auto first = static_cast<std::int16_t>(pairs[k * 4] | pairs[k * 4 + 1] << 8);
    const auto last = static_cast<std::int16_t>(pairs[k * 4 + 2] | pairs[k * 4 + 3] << 8);
    if (first == 0) return;
    if (first <= map && map <= last) {
      const int flag = kFlagAreaMapFirst + static_cast<int>(k);
      if (f::field_flag(flag)) return;
      e.change.money_changed = 1;
      if (applying(e)) f::set_field_flag(flag, true);
      return;
    }
  }
}

void effect_play_music(ItemEffect& e) {
  mark(e, kScopePartyWide);
  e.change.money_changed = 1;
  if (!applying(e)) return;
  DiscLoader& loader = menu_runtime_files();
  const std::uint32_t size = loader.entry_size(kSongEntry);
  if (size == 0) return;
  std::vector<std::uint8_t> song(size, 0);
  if (!loader.read_entry(song, kSongEntry, 0)) return;
  if (f::Callways* task = f::callways()) task->play_music(song, kSongKind, kSongValue);
}

void effect_revive(ItemEffect& e) {
  mark(e, kScopeOneMember);
  const int status = f::current_status_flags();
  if ((status & kFallen) != 0) f::set_status_flags(e.change, status & 0xFE);
  if (e.change.condition_changed != 0) set_hp(e, 1);
}

void effect_add_status(ItemEffect& e, int bits) {
  mark(e, kScopeOneMember);
  const int status = f::current_status_flags();
  if ((status & bits) == 0) f::set_status_flags(e.change, status | bits);
}

void effect_cure_status(ItemEffect& e, int bits) {
  mark(e, kScopeOneMember);
  const int status = f::current_status_flags();
  if ((status & bits) != 0) f::set_status_flags(e.change, status & ~bits & 0xFF);
}

namespace {

/// Draws `count` random items of the needed rank and adds each to `inventory`; false at the first that does not
/// fit (the rest are not drawn). With `report`, a draw that finds no item of the rank is reported.
bool draw_random_items(f::BlockView inventory, int count, bool report) {
  for (int n = 0; n < count; ++n) {
    // The console draws until it meets an item of the rank, which never ends on an item table without one
    // (missing or patched); past the bound no item is given.
    int item = 0;
    for (int draw = 0; draw < kRandomItemDrawLimit; ++draw) {
      const int candidate = static_cast<int>(runtime::rng_below(kRandomItemRange)) + 1;
      if (item_field(candidate, kItemRank) >= kRandomItemRank) {
        item = candidate;
        break;
      }
    }
    if (item == 0) {
      if (report) {
        runtime::warn_once("menu:random_item", "menu: no item of rank " + std::to_string(kRandomItemRank) + " in " +
                                                   std::to_string(kRandomItemDrawLimit) +
                                                   " draws; no random item given");
      }
      continue;
    }
    if (f::inventory_add(inventory, item, 1, 1) == 0) return false;
  }
  return true;
}

/// Runs `give` (drawing from the generator and adding to the inventory it is handed) on a copy of the inventory
/// and keeps the result only when everything fit: then the copy becomes the inventory, just as the adds would
/// have left it; else the inventory and the generator stay as they were. False when something did not fit.
template <typename Give>
bool give_prizes(Give&& give) {
  const f::BlockView inventory = f::inventory();
  if (!inventory.fits(0, f::inv::kBlockBytes)) return give(inventory);  // no inventory: every add fails alike
  std::vector<std::uint8_t> copy(inventory.data(), inventory.data() + f::inv::kBlockBytes);
  const runtime::RngSnapshot before = runtime::rng_save();
  if (!give(f::BlockView{std::span<std::uint8_t>(copy)})) {
    runtime::rng_restore(before);
    return false;
  }
  std::copy(copy.begin(), copy.end(), inventory.data());
  return true;
}

/// Whether `give` would store everything: run on a copy of the inventory with the generator put back
/// afterwards, so a real run that follows draws the same prizes.
template <typename Give>
bool prizes_fit(Give&& give) {
  const f::BlockView inventory = f::inventory();
  if (!inventory.fits(0, f::inv::kBlockBytes)) return true;  // no inventory: nothing is given either way
  std::vector<std::uint8_t> copy(inventory.data(), inventory.data() + f::inv::kBlockBytes);
  const RngKeeper keep;
  return give(f::BlockView{std::span<std::uint8_t>(copy)});
}

}  // namespace

void effect_random_items(ItemEffect& e, int count) {
  mark(e, kScopePartyWide);
  e.change.money_changed = 1;
  if (!applying(e)) return;
  // The console adds without looking at the result, so a full inventory swallowed the prize and the used item.
  // A prize that would not fit refuses the use instead: nothing is given, nothing changes.
  if (!give_prizes([count](f::BlockView target) { return draw_random_items(target, count, true); })) e.refused = 1;
}

void effect_learn_point(ItemEffect& e, int character, int point) {
  mark(e, kScopeOneMember);
  const f::MemberStats stats = f::current_stats();
  const std::size_t at = kLearnBytes + static_cast<std::size_t>(point);
  if (f::current_character_id() != character || !stats.valid() || stats.u8(at) != 0) return;
  const int open = ap::skillsanity_learn_point_open(character, point);
  if (open < 0) {
    e.change.money_changed = 1;
    if (applying(e)) stats.set_u8(at, 1);
  } else if (open == 1) {
    e.change.money_changed = 1;
    if (applying(e)) ap::skillsanity_learn_point_used(character, point);
  }
}

void effect_set_flag(ItemEffect& e, int bit) {
  mark(e, kScopePartyWide);
  if (f::field_flag(bit)) return;
  e.change.money_changed = 1;
  if (applying(e)) f::set_field_flag(bit, true);
}

void effect_event(ItemEffect& e, std::uint32_t kind, std::uint32_t value) {
  mark(e, kScopeEvent);
  e.change.money_changed = 1;
  if (!applying(e)) return;
  e.event_kind = kind;
  e.event_value = value;
}

void effect_learn_mark(ItemEffect& e, int table, int index) {
  mark(e, kScopeOneMember);
  e.change.money_changed = 1;
  if (!applying(e)) return;
  const int id = f::current_character_id();
  // The index comes from the disc's table: one outside 1-12 would land in another member's row or in the
  // header fields before the table, so it writes nothing.
  if (id < 1 || id > f::kCharacterCount || index < 1 || index > kLearnRow) {
    runtime::warn_once("menu:learn_mark", "menu: learn mark " + std::to_string(index) + " of character " +
                                              std::to_string(id) + " is outside the table; not written");
    return;
  }
  const std::size_t base = table == kLearnTableA ? kLearnBaseA : kLearnBaseB;
  f::game_header().set_u8(base + static_cast<std::size_t>(kLearnRow * id + index - 1), kLearnMarkValue);
}

// ---- Entry points ----

int item_effect_grade(const ItemEffect& effect) {
  for (int scope = kScopeMarks - 1; scope >= 0; --scope) {
    if (effect.scope[static_cast<std::size_t>(scope)] != 0) return scope + 1;
  }
  return kGradeNone;
}

int item_effect_member_grade(const ItemEffect& effect) {
  const f::StatChange& c = effect.change;
  if (c.money_changed != 0) return kMemberGradeOther;
  if (c.condition_changed != 0) return kMemberGradeStatus;
  if (c.mp_changed != 0) return kMemberGradeMp;
  if (c.hp_changed != 0) return kMemberGradeHp;
  return kMemberGradeNone;
}

int item_effect_run(ItemEffect& effect, int item, int slot) {
  effect.item = static_cast<std::uint16_t>(item);
  effect.target = static_cast<std::int16_t>(slot);
  effect.sound = kUseSoundNone;
  {
    const SlotKeeper keep;
    f::select_member(slot);
    dispatch(effect);
  }
  if (effect.sound == kUseSoundNone) {
    const f::StatChange& c = effect.change;
    if (c.hp_changed != 0 || c.mp_changed != 0 || c.condition_changed != 0) {
      effect.sound = kUseSoundRestore;
    } else if (c.money_changed != 0 || c.coded_changed != 0) {
      effect.sound = kUseSoundOther;
    }
  }
  return effect.sound;
}

int preview_item_effect(ItemEffect& effect, int item) {
  const RngKeeper keep;
  effect.change.clear();
  item_effect_run(effect, item, 0);
  return item_effect_grade(effect);
}

int preview_item_effect_on(ItemEffect& effect, int item, int slot) {
  const RngKeeper keep;
  effect.change.clear();
  item_effect_run(effect, item, slot);
  return item_effect_member_grade(effect);
}

int apply_item_effect(ItemEffect& effect, int item, int slot) {
  effect.change.clear();
  effect.change.apply = 1;
  effect.refused = 0;
  // A refused use changes nothing, the generator included: the same use later draws the same prizes.
  const runtime::RngSnapshot before = runtime::rng_save();
  const int sound = item_effect_run(effect, item, slot);
  if (effect.refused != 0) {
    runtime::rng_restore(before);
    effect.sound = kUseSoundNone;
    return kUseSoundNone;
  }
  return sound;
}

// ---- Skills ----

namespace {

/// The prize of the random-items skill: drawn from the table and added to `inventory`; false when it does not
/// fit.
bool give_skill_prize(f::BlockView inventory) {
  const std::uint32_t r = runtime::rng_below(100);
  const std::uint32_t k = runtime::rng_below(5);
  const RandomPrize& prize = r < 60 ? kCommonPrizes[k] : r < 90 ? kUncommonPrizes[k] : kRarePrizes[k];
  return f::inventory_add(inventory, prize.item, prize.count, 1) != 0;
}

}  // namespace

bool skill_effect_prize_fits(int skill) {
  if (skill != kSkillPrizes) return true;
  return prizes_fit([](f::BlockView copy) { return give_skill_prize(copy); });
}

bool skill_known(int skill) {
  if (ap::skillsanity_skills_on()) return ap::ap_skill_listed(skill);
  const auto list = use_data(kFieldSkillList);
  for (std::size_t k = 0; k < list.size() && list[k] != 0xFF; ++k) {
    if (list[k] == skill) return f::field_flag(kFlagSkillKnownFirst + static_cast<int>(k) / kSkillsPerKnownFlag);
  }
  return false;
}

bool skill_effect_run(f::StatChange& change, int skill) {
  const int level = f::skill_level(skill);
  const int b = level == 1 ? 2 : 1;
  const int c = level == 1 ? 3 : 1;
  switch (skill) {
    case 2:
    case 3:
      f::change_code_stat(change, 2, b);
      break;
    case 5:
      f::change_code_stat(change, 4, 3);
      break;
    case 7:
      f::change_code_stat(change, 2, c);
      break;
    case 9:
      f::change_code_stat(change, 3, c);
      break;
    case 10: {
      const f::MemberStatus status = f::current_status();
      if (!status.valid() || change.apply == 0) break;
      const std::int64_t exp = status.s32(f::member::kExp);
      const std::int64_t goal = f::exp_for_level(status.s16(f::member::kLevel));
      const std::int64_t v = exp + level * (goal - exp) / 25;
      status.set_s32(f::member::kExp, static_cast<std::int32_t>(
                                          std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max())));
      break;
    }
    case 12:
      f::change_code_stat(change, 1, 2);
      break;
    case 13:
      f::change_code_stat(change, 6, 3);
      break;
    case 14:
      f::change_hp_mp(change, 0, 20 * level - 10);
      break;
    case 15:
      f::change_hp_mp(change, 1, 5);
      break;
    case 16:
      f::change_code_stat(change, 0, 20);
      break;
    case 21:
      f::change_code_stat(change, 3, 2);
      break;
    case 22:
      f::change_code_stat(change, 0, 10);
      break;
    case 23:
      f::change_code_stat(change, 4, b);
      break;
    case kSkillPrizes:
      // The console added the prize without looking at the result, so a full inventory swallowed it; here a prize
      // that does not fit is not drawn for good and the raise is refused.
      return give_prizes(give_skill_prize);
    case 25: {
      const int n = static_cast<int>(runtime::rng_below(8));
      const std::int32_t v = f::code_stat(change, n);
      f::set_code_stat(change, n, v + f::percent_of(v, 3));
      break;
    }
    case 26: {
      runtime::warn_once("menu:up_gold", "menu: skill 0x1a money bonus");
      const std::int64_t l = level;
      f::change_money(change, static_cast<std::int32_t>((l * l * l - (l - 1) * (l - 1) * (l - 1)) * 100));
      break;
    }
    case 27:
      for (const int n : {0, 4, 2, 3}) f::change_code_stat(change, n, 6);
      break;
    case 29:
      f::change_code_stat(change, 5, 3);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace kv::game::menu
