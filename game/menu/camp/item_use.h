// Item and skill use outside battle: the effect interpreter that the camp menu runs when an item is used on the
// field, a skill is learned from an item or a field skill is raised. Every change goes through a StatChange, so
// the same code runs as a dry run (marks only) or for real; dry runs keep the random generator as they found it.
#pragma once

#include <array>
#include <cstdint>

#include "game/field/party/party_records.h"

namespace kv::game::menu {

// ---- The record of one use ----

/// Scope marks, in record order.
inline constexpr int kScopeOneMember = 0;
inline constexpr int kScopeRow = 1;
inline constexpr int kScopeAllMembers = 2;
inline constexpr int kScopePartyWide = 3;
inline constexpr int kScopeEvent = 4;
inline constexpr int kScopeMarks = 5;

/// Grades of a party-level dry run: the highest scope mark set.
inline constexpr int kGradeNone = 0;
inline constexpr int kGradeOneMember = 1;
inline constexpr int kGradeRow = 2;
inline constexpr int kGradeAllMembers = 3;
inline constexpr int kGradePartyWide = 4;
inline constexpr int kGradeEvent = 5;

/// Grades of a dry run on one member: what would change there.
inline constexpr int kMemberGradeNone = 0;
inline constexpr int kMemberGradeHp = 1;
inline constexpr int kMemberGradeMp = 2;
inline constexpr int kMemberGradeStatus = 3;
inline constexpr int kMemberGradeOther = 4;

/// Event kinds written by a real use.
inline constexpr std::uint32_t kEventNone = 0;
inline constexpr std::uint32_t kEventPicture = 1;
inline constexpr std::uint32_t kEventEncounter = 2;
inline constexpr std::uint32_t kEventSpecialExit = 3;

/// Sound codes of a use.
inline constexpr std::uint16_t kUseSoundNone = 0;
inline constexpr std::uint16_t kUseSoundRestore = 19;
inline constexpr std::uint16_t kUseSoundFavourite = 22;
inline constexpr std::uint16_t kUseSoundHarm = 35;
inline constexpr std::uint16_t kUseSoundOther = 40;

/// The random-item draw gives up after this many draws without an item of the needed rank (no item then).
inline constexpr int kRandomItemDrawLimit = 4096;

/// The record one use works on. The caller zeroes it before the first call for an item and passes the same
/// record to the preview, the member preview and the real use.
struct ItemEffect {
  kv::game::field::StatChange change;
  std::uint32_t event_kind = 0;
  std::uint32_t event_value = 0;
  std::uint16_t item = 0;
  std::int16_t target = 0;
  std::uint16_t sound = 0;
  /// One member, a row of members (never marked), all members, party-wide, event; accumulate over calls.
  std::array<std::uint8_t, kScopeMarks> scope{};
  /// Set by a real use that was refused because its prize would not fit in the inventory: nothing changed (the
  /// random generator included), the used item is to be kept and the inventory-full notice shown.
  std::uint8_t refused = 0;
};

// ---- Entry points ----

/// Dry run on target slot 0 with the generator saved and restored; the grade 0-5 from the scope marks.
int preview_item_effect(ItemEffect& effect, int item);
/// Dry run on `slot` with the generator saved and restored; 4 other, 3 status, 2 MP, 1 HP changed, else 0.
int preview_item_effect_on(ItemEffect& effect, int item, int slot);
/// The real use on `slot`; returns the sound code. The generator is not saved, except that a use refused for a
/// prize that would not fit (effect.refused) puts it back and returns 0.
int apply_item_effect(ItemEffect& effect, int item, int slot);
/// Stores item and target, runs the item's effect on the member in `slot` (the selection is put back) and
/// settles the sound code, which it returns. The value-change part is used as the caller set it.
int item_effect_run(ItemEffect& effect, int item, int slot);
/// The grade 0-5 of the record's scope marks.
int item_effect_grade(const ItemEffect& effect);
/// The member grade 0-4 of the record's changed marks.
int item_effect_member_grade(const ItemEffect& effect);

/// Whether the current party knows field skill `skill` (the Archipelago skill list when its skill mode is on).
bool skill_known(int skill);
/// The effect of field skill `skill` whose level has just risen, the current member being the one who raised it.
/// False when the skill's prize (the random-items skill) would not fit in the inventory: then nothing is given and
/// the generator is as it was, and the caller undoes the raise.
[[nodiscard]] bool skill_effect_run(kv::game::field::StatChange& change, int skill);
/// Whether the item a raise of `skill` gives (the random-items skill's prize) would fit in the inventory; true for
/// skills without a prize. The generator is put back, so the raise that follows draws the same prize.
bool skill_effect_prize_fits(int skill);

// ---- Inner steps (the target is the current member while they run) ----

/// Restores HP (which bit 0) and/or MP (bit 1) by `percent` (0: the item's byte 25) on the target (scope 1) or
/// on every member (scope 3).
void effect_restore_percent(ItemEffect& effect, int which, int scope, int percent);
/// The member's favourite item: restores by the member's skill 17 level and records the favourite as known.
void effect_favourite_food(ItemEffect& effect);
/// Raises a known (or already levelled) skill below level 5 by one and runs its effect.
void effect_learn_skill(ItemEffect& effect, int skill);
/// Sets the area-map flag of the area holding the current map.
void effect_area_map(ItemEffect& effect);
/// Plays the song of archive entry 2715 through the Callways task.
void effect_play_music(ItemEffect& effect);
/// Clears the fallen bit; HP becomes 1 when it did.
void effect_revive(ItemEffect& effect);
/// Sets status bits `bits` when they are clear.
void effect_add_status(ItemEffect& effect, int bits);
/// Clears status bits `bits` when any is set.
void effect_cure_status(ItemEffect& effect, int bits);
/// Adds `count` random items of rank 30 or more (draws only when applying).
void effect_random_items(ItemEffect& effect, int count);
/// Opens learn point `point` of `character` when the target is that character.
void effect_learn_point(ItemEffect& effect, int character, int point);
/// Sets field flag bit `bit` when it is clear.
void effect_set_flag(ItemEffect& effect, int bit);
/// Records an event of `kind` with `value` (written only when applying).
void effect_event(ItemEffect& effect, std::uint32_t kind, std::uint32_t value);
/// Writes 8 into the target's learn-mark entry `index` of table A (`table` 0) or B (`table` 1).
void effect_learn_mark(ItemEffect& effect, int table, int index);

}  // namespace kv::game::menu
