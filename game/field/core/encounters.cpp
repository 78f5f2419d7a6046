// Encounter preparation: drawing a formation from the field image's encounter tables, building the
// EncounterRecord with its speakers and voice clips, planning the preloaded reads and starting the voice banks.
#include "game/field/core/encounters.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/field/core/field_program.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/party/party_records.h"
#include "game/field/script/script_triggers.h"
#include "game/field/script/script_vm.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/field_world.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::field {
namespace {

// Flag-bit byte 1, bit 4: the leader rides the vehicle, and no encounter is prepared.
constexpr std::size_t kEncountersOffByte = 1;
constexpr std::uint8_t kEncountersOffBit = 0x10;
// Equipment effect bits that exclude listed positions of an encounter list.
constexpr std::uint32_t kExcludeABit = 1u << 3;
constexpr std::uint32_t kExcludeBBit = 1u << 4;
// Draws of one preparation at most: past this (never reached while a position is allowed) no encounter.
constexpr int kMaxDraws = 1000;

// Entries of the data kinds.
constexpr std::int32_t kKind0Entry = 1977;
// Used when none of the 15 explicit pairs names the formation but the list of 31 formations does;
// kind0_entry tests in that order, so a pair overrides this entry.
constexpr std::int32_t kKind0AltEntry = 1969;
constexpr std::int32_t kKind1Entry = 1978;
// The stage number is added to this base, so stage 10 reads entry 1357.
constexpr std::int32_t kStageEntryBase = 1347;
constexpr std::int32_t kKind3Entry = 1979;
constexpr std::int32_t kKind4Entry = 1980;
constexpr std::int32_t kKind5Entry = 1981;
constexpr std::int32_t kKind6Entry = 1983;
// The formation number is added to this base, so formation 20 reads entry 1425.
constexpr std::int32_t kFormationEntryBase = 1405;
constexpr std::int32_t kKind8Entry = 1982;
constexpr std::int32_t kKind9Entry = 1984;
// The kind count is a prefix length over the entry list: 9 covers kinds 0 to 8, so the entry of
// kind 9 (1984) is planned only when a voice clip raises the count to 11 or 12.
constexpr std::int32_t kBaseKindCount = 9;
constexpr std::int32_t kKindCountOneClip = 11;
constexpr std::int32_t kKindCountTwoClips = 12;
// Taken off the local count after sorting, so a short formation loses the two highest entries of
// its load order, not two fixed kinds.
constexpr std::int32_t kShortFormationKinds = 2;

// Speakers and their clips.
constexpr int kSpeakerDraws = 100;
// How often the first speaker may be drawn again before the same slot is accepted as the second
// speaker too.
constexpr int kSpeakerRepeats = 4;
constexpr std::int32_t kNoSpeaker = -1;
constexpr std::uint16_t kTopBandBit = 0x8000;
// Start of each band's three clips in a character's table of twelve; with a choice of 0 to 2
// added, the highest index is 9 + 2 = 11.
constexpr int kBandTop = 9, kBandHigh = 6, kBandEven = 3, kBandLow = 0;
constexpr std::uint32_t kChoiceMask = 0x7FFF;
// Compared with a 15-bit draw: 4,916 of the 32,768 values lie above this step, so speaker A moves
// on from a clip about 15 times in 100.
constexpr std::uint32_t kClipAStep = 27851;
// For speaker B 11,469 of the 32,768 values lie above the step, about 35 in 100, so B's clip
// varies more often than A's.
constexpr std::uint32_t kClipBStep = 21298;
constexpr int kChoices = 3;

// The time left before the encounter, against the disc's rate of 235,520 bytes in 60 frames.
constexpr std::int64_t kDiscBytesPerSecond = 235520;
constexpr std::int64_t kFramesPerSecond = 60;
// Milliseconds held back from the estimate, so that the spare time does not count on the very last
// second.
constexpr std::int64_t kSpareMargin = 1000;
constexpr std::int32_t kMinRaise = 3000;

// Plan and equipment flags live together so that encounters_reset can put both back with one
// assignment.
struct EncounterState {
  EncounterLoadPlan plan;
  std::uint32_t equipment_flags = 0;
};

EncounterState& encounter_state() {
  static EncounterState s;
  return s;
}

// The u16 at a console address of the field image, or nullopt when it is not mapped.
std::optional<std::uint16_t> image_u16_at(std::uint64_t address) {
  // Callers add offsets in 64 bits; a sum past the 32-bit range is refused here instead of
  // wrapping round to some other mapped address.
  if (address > 0xFFFFFFFFu) return std::nullopt;
  const std::uint8_t* p = field_image_ptr(static_cast<std::uint32_t>(address), 2);
  if (p == nullptr) return std::nullopt;
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// An unmapped address reads as 0 here, which callers cannot tell from a stored 0; image_u16_at
// keeps the two apart.
std::uint16_t image_u16(std::uint64_t address) { return image_u16_at(address).value_or(0); }

// A 0-terminated i16 list of the field image; nullopt when it does not lie in the image or runs off its end.
std::optional<std::vector<std::int16_t>> image_list(std::uint64_t address) {
  if (address > 0xFFFFFFFFu) return std::nullopt;
  const std::span<const std::uint8_t> bytes = field_image_span(static_cast<std::uint32_t>(address));
  std::vector<std::int16_t> list;
  // Steps by whole values, so an odd last byte is never read: 5 bytes give the values at 0 and 2.
  for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2) {
    const auto value = static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
    // A list that starts with its terminator comes back empty, not as nullopt; draw_formation
    // reports the two cases separately.
    if (value == 0) return list;
    list.push_back(value);
  }
  return std::nullopt;
}

// Whether `index` is among the positions of an exclusion list (a missing list excludes nothing).
bool listed(std::uint32_t list_address, std::int32_t index) {
  const auto list = image_list(list_address);
  return list && std::find(list->begin(), list->end(), index) != list->end();
}

// The index is a position in the encounter table, not a formation number, and each list counts
// only while its flag bit is set. As 0 ends an exclusion list, position 0 can never be listed and
// stays drawable whatever the flags.
bool excluded(std::int32_t index, std::uint32_t flags) {
  return ((flags & kExcludeABit) != 0 && listed(kExcludeListA, index)) ||
         ((flags & kExcludeBBit) != 0 && listed(kExcludeListB, index));
}

// The formation list of encounter table `table` (table 0 reads the address of table 1), or nullopt.
std::optional<std::vector<std::int16_t>> table_list(int table) {
  // Each slot is a 4-byte address: table 3 is read at the base plus 12, and tables 0 and 1 both at
  // the base plus 4.
  const std::uint64_t slot_address = kEncounterTableAddress + 4ull * static_cast<std::uint32_t>(std::max(table, 1));
  if (slot_address > 0xFFFFFFFFu) return std::nullopt;
  const std::uint8_t* p = field_image_ptr(static_cast<std::uint32_t>(slot_address), 4);
  if (p == nullptr) return std::nullopt;
  // The top byte is widened to unsigned before its shift, because console addresses start with
  // 0x80 and would not fit a signed int.
  const std::uint32_t address =
      static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<std::uint32_t>(p[3]) << 24);
  return image_list(address);
}

// Draws a formation from table `table`; nullopt (reported once) when there is none to draw.
std::optional<std::int32_t> draw_formation(int table) {
  const auto list = table_list(table);
  if (!list) {
    runtime::warn_once("encounter-table-" + std::to_string(table),
                       "encounters: table " + std::to_string(table) + " does not lie in the field image; no encounter");
    return std::nullopt;
  }
  if (list->empty()) {
    runtime::warn_once("encounter-empty-" + std::to_string(table),
                       "encounters: table " + std::to_string(table) + " lists no formation; no encounter");
    return std::nullopt;
  }
  const std::uint32_t flags = party_equipment_flags();
  const auto count = static_cast<std::int32_t>(list->size());
  bool any_allowed = false;
  // Looks for one allowed position first, without using up random numbers, so the draw loop below
  // starts only when it can succeed.
  for (std::int32_t i = 0; i < count && !any_allowed; ++i) any_allowed = !excluded(i, flags);
  if (any_allowed) {
    for (int draw = 0; draw < kMaxDraws; ++draw) {
      // Excluded positions are drawn again rather than skipped to a neighbour, which keeps the
      // allowed ones equally likely: with four positions and position 2 excluded, 0, 1 and 3 share
      // the odds evenly. A formation listed twice has two chances.
      const auto index = static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(count)));
      if (!excluded(index, flags)) return (*list)[static_cast<std::size_t>(index)];
    }
  }
  runtime::warn_once("encounter-excluded-" + std::to_string(table),
                     "encounters: every formation of table " + std::to_string(table) +
                         " is excluded by the party's equipment; no encounter");
  return std::nullopt;
}

// An unmapped address gives nullopt, which equals no value, so a missing table matches nothing.
// Only the low 16 bits of the value are compared.
bool in_u16_list(std::uint32_t address, int count, std::int32_t value) {
  for (int i = 0; i < count; ++i) {
    if (image_u16_at(address + 2ull * static_cast<std::uint32_t>(i)) == static_cast<std::uint16_t>(value)) return true;
  }
  return false;
}

// The pair table is searched first and its first match wins; the list of alternative formations is
// tried next, and the common entry is what remains. Without the field image both searches fail and
// the common entry is used.
std::int32_t kind0_entry(std::int32_t formation) {
  for (int i = 0; i < kKind0PairCount; ++i) {
    const std::uint64_t pair = kKind0Pairs + 4ull * static_cast<std::uint32_t>(i);
    const auto entry = image_u16_at(pair + 2);
    if (entry && image_u16_at(pair) == static_cast<std::uint16_t>(formation)) return *entry;
  }
  return in_u16_list(kAltKind0Formations, kAltKind0FormationCount, formation) ? kKind0AltEntry : kKind0Entry;
}

// A view into the context's status block, not a copy. The slot must not be negative: the cast to
// size_t would turn -1 into a huge offset, which is why speaker_clip tests for kNoSpeaker first.
BlockView front_status(int slot) {
  return field_context().member_status.sub(static_cast<std::size_t>(slot) * kMemberStatusSize, kMemberStatusSize);
}

// The same word is the character number that speaker_clip uses to find the voice table; 0 or below
// means an empty slot.
bool present(int slot) { return front_status(slot).s16(member::kWord0) > 0; }

// Any of the three low condition bits rules a member out as a speaker, though the member still
// counts for the party's average level.
bool able(int slot) { return present(slot) && (front_status(slot).u8(member::kConditions) & 0x07) == 0; }

// The clip of a speaker: the character's voice entry at band + choice, the choice stepped while the draws
// exceed `step` (upward from 0 for speaker A, downward from 2 for speaker B).
std::uint16_t speaker_clip(std::int32_t speaker, int band, bool first) {
  if (speaker == kNoSpeaker) return 0;
  const int character = front_status(speaker).s16(member::kWord0);
  if (character < 1 || character > kCharacterCount) return 0;
  // A starts at the first clip of the band and B at the last, so two speakers of the same
  // character tend to get different clips.
  int choice = first ? 0 : kChoices - 1;
  const std::uint32_t step = first ? kClipAStep : kClipBStep;
  while ((runtime::rng_next() & kChoiceMask) > step) choice = first ? (choice + 1) % kChoices : (choice + 2) % kChoices;
  // No image means clip 0, which the record treats as no clip; the random draws above have been
  // used by then all the same.
  const auto table = battle_voice_table(character);
  return table ? (*table)[static_cast<std::size_t>(band + choice)] : 0;
}

// Milliseconds of disc time the party has to spare before the encounter, or nullopt without a leader actor.
std::optional<std::int64_t> time_to_spare(const EncounterLoadPlan& plan, std::int32_t budget) {
  // The estimate needs the leader's speed; without the actor the caller leaves the raise at 0.
  const Actor* leader_actor = actor_by_slot(field_context().leader.u8(leader::kSlot));
  if (leader_actor == nullptr) return std::nullopt;
  // The leader's walking speed.
  std::int64_t speed = leader_actor->base_speed;
  const std::int32_t scale = field_map_data().step_unit;
  // Off the world map the speed is rescaled to the map's step unit. The division comes before the
  // multiplication by 4096, so its fraction is dropped; a step unit of 0 leaves the speed as it is
  // instead of dividing by it.
  if (field_context().field_state.u8(fs::kWorldMap) == 0 && scale != 0) speed = (speed * kMapScaleUnit / scale) * 4096;
  const std::int64_t per_frame = speed * 4;
  // A leader with no speed counts as having no frames left, which also avoids a division by zero.
  const std::int64_t frames_left = per_frame == 0 ? 0 : field_context().field_state.s32(fs::kEncounterAt) / per_frame;
  std::int64_t bytes = 0;
  for (int g = 0; g < plan.group_count; ++g) bytes += plan.group_bytes[static_cast<std::size_t>(g)];
  // The reads already planned are charged against the walk: 471,040 bytes take 120 frames.
  const std::int64_t load_frames = bytes * kFramesPerSecond / kDiscBytesPerSecond;
  // With 600 frames left, 120 of them for loading and a budget of 3,000, this gives 480 * 1000 /
  // 60 = 8,000, less 3,000 and 1,000, so 4,000 ms. The result may be negative.
  return (frames_left - load_frames) * 1000 / kFramesPerSecond - budget - kSpareMargin;
}

// Needs a finished plan, because time_to_spare sums its group sizes. The load is started only from
// the idle step; a load already under way is just enabled again.
void start_voice_banks(Field& field, const EncounterLoadPlan& plan) {
  VoiceBankState& voices = voice_bank_state();
  if (voices.load_step == kVoiceBanksIdle) {
    std::int32_t raise = 0;
    if (field_context().voice_banks_forced == 0) {
      if (const auto spare = time_to_spare(plan, voice_banks_cost()); spare && *spare > 0) {
        // A small positive spare is lifted to the minimum, so 500 becomes 3,000, while zero or
        // less leaves the raise at 0. The upper bound keeps the cast to 32 bits from overflowing.
        raise = static_cast<std::int32_t>(std::clamp<std::int64_t>(*spare, kMinRaise, INT32_MAX / 2));
      }
      field.last_encounter_rate = field_context().field_state.u8(fs::kEncounterRate);
    }
    voice_banks_start_load(raise);
  }
  voice_banks_enable(load_queue(), true);
}

// Sorts the record's load order in place, keeping sorted_kind in step, then merges runs of
// consecutive entries into groups. It must follow encounter_build, which refills the load order
// and the kind count.
void plan_reads(EncounterLoadPlan& plan, EncounterRecord& record) {
  const DiscLoader* disc = field_context().disc;
  // Sizes are 0 without a disc loader, so the groups still form but carry no bytes; a size above
  // the signed range is capped instead of turning negative.
  const auto entry_size = [disc](std::int32_t entry) {
    return disc == nullptr ? 0 : static_cast<std::int32_t>(std::min<std::uint32_t>(disc->entry_size(entry), INT32_MAX));
  };
  // The clamp keeps the sort inside the 13 words of the load order whatever count the record
  // holds.
  int n = std::clamp(record[enc::kKindCount], 0, kPreparedEntries);
  // Starts as position = kind; each swap below moves the kind along with its entry, so the
  // grouping can still tell which entries are voice clips.
  for (int i = 0; i < kPreparedEntries; ++i) plan.sorted_kind[static_cast<std::size_t>(i)] = i;
  for (int i = 0; i < n; ++i) {
    for (int m = i + 1; m < n; ++m) {
      std::int32_t& low = record[enc::kLoadOrder + static_cast<std::size_t>(i)];
      std::int32_t& high = record[enc::kLoadOrder + static_cast<std::size_t>(m)];
      if (high < low) {
        std::swap(low, high);
        std::swap(plan.sorted_kind[static_cast<std::size_t>(i)], plan.sorted_kind[static_cast<std::size_t>(m)]);
      }
    }
  }
  // Done after the sort, since the count drops entries from its end. Only the local count shrinks;
  // the record keeps its kind count and all its entries.
  for (int i = 0; i < kShortFormationCount; ++i) {
    if (image_u16_at(kShortFormations + 2ull * static_cast<std::uint32_t>(i)) ==
        static_cast<std::uint16_t>(record[enc::kFormation])) {
      n -= kShortFormationKinds;
    }
  }
  plan.group_count = 0;
  plan.group_entry.fill(0);
  plan.group_bytes.fill(0);
  plan.group_entries.fill(0);
  int groups = 0;
  for (int k = 0; k < n; ++k) {
    const std::int32_t entry = record[enc::kLoadOrder + static_cast<std::size_t>(k)];
    const int kind = plan.sorted_kind[static_cast<std::size_t>(k)];
    // With stage 5, formation 20 and no clips the order is 1352, 1425, 1977 to 1983: the first two
    // stand alone and the last seven join, which makes three groups. A voice clip opens a new
    // group even when its number follows the previous one. The k > 0 test also ensures that a
    // group exists to join.
    const bool joins = k > 0 && kind != enc::kKindVoiceA && kind != enc::kKindVoiceB &&
                       entry == runtime::wrap_add(record[enc::kLoadOrder + static_cast<std::size_t>(k - 1)], 1);
    if (joins) {
      const auto g = static_cast<std::size_t>(groups - 1);
      plan.group_bytes[g] = runtime::wrap_add(plan.group_bytes[g], entry_size(entry));
      ++plan.group_entries[g];
    } else {
      const auto g = static_cast<std::size_t>(groups++);
      plan.group_entry[g] = entry;
      plan.group_bytes[g] = entry_size(entry);
      plan.group_entries[g] = 1;
    }
  }
  plan.group_count = static_cast<std::uint8_t>(groups);
}

}  // namespace

EncounterLoadPlan& prepared_encounter_list() { return encounter_state().plan; }

void encounter_prepare(Field& field, int formation_or_table, int stage) {
  FieldContext& c = field_context();
  EncounterLoadPlan& plan = encounter_state().plan;
  if ((c.flag_bits.u8(kEncountersOffByte) & kEncountersOffBit) != 0) return;
  // Compares the arguments, not the formation drawn, so asking for the same table again keeps the
  // earlier draw; clearing encounter_prepared forces a new one.
  if (c.encounter_prepared != 0 && formation_or_table == plan.last_formation && stage == plan.last_stage) return;

  std::int32_t formation = 0;
  if (formation_or_table < 0) {
    // A fixed formation, such as -25 for formation 25, goes past both the trigger check and the
    // draw.
    formation = runtime::wrap_neg(formation_or_table);
  } else {
    // A script trigger that preloaded data keeps the random encounters away while the leader stands in it.
    if (const std::int32_t tag = resident_level2_tag(); tag != -1) {
      if (const ScriptCtx* vm = script_vm(); vm != nullptr && trigger_contains_leader(*vm, tag)) return;
    }
    const auto drawn = draw_formation(formation_or_table);
    // Nothing has been changed up to here, so a failed draw leaves an earlier preparation as it
    // was.
    if (!drawn) return;
    formation = *drawn;
  }

  plan.last_formation = formation_or_table;
  plan.last_stage = stage;
  c.field_state.set_s32(fs::kArmedAt, 0);
  // The order of the next steps matters: the build fills the entries that plan_reads sorts and
  // groups, and start_voice_banks needs the group sizes of the finished plan.
  encounter_build(c.encounter, formation, stage);
  resident_entries_free(kResidentAllLevels);
  plan_reads(plan, c.encounter);
  c.encounter_prepared = 1;
  start_voice_banks(field, plan);
}

// The formation must be stored before the voices are picked, because battle_voices_pick reads it
// from the record to look up the formation's level.
void encounter_build(EncounterRecord& record, int formation, int stage) {
  record[enc::kFormation] = formation;
  record[enc::kStage] = stage;
  record[enc::kKindCount] = kBaseKindCount;
  const std::uint32_t voices = battle_voices_pick(record);
  const auto clip_a = static_cast<std::int32_t>(voices & 0xFFFF);
  const auto clip_b = static_cast<std::int32_t>(voices >> 16);
  // The position in this array is the data kind, so the order must stay in line with the kind
  // numbers: the clips have to sit at 10 and 11. The thirteenth kind has no entry.
  const std::array<std::int32_t, kBattleDataKinds> entries{kind0_entry(formation),
                                                           kKind1Entry,
                                                           runtime::wrap_add(kStageEntryBase, stage),
                                                           kKind3Entry,
                                                           kKind4Entry,
                                                           kKind5Entry,
                                                           kKind6Entry,
                                                           runtime::wrap_add(kFormationEntryBase, formation),
                                                           kKind8Entry,
                                                           kKind9Entry,
                                                           clip_a,
                                                           clip_b,
                                                           0};
  // Both lists start out the same; only the load order is sorted later, so the first list can
  // still be looked up by kind.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    record[enc::kEntries + k] = entries[k];
    record[enc::kLoadOrder + k] = entries[k];
  }
  if (clip_a != 0) record[enc::kKindCount] = kKindCountOneClip;
  // Comes second so that clip B overrides the count for one clip; 12 covers both clip kinds.
  if (clip_b != 0) record[enc::kKindCount] = kKindCountTwoClips;
  // Stops before word 46, because the speakers were already written there by battle_voices_pick
  // above.
  for (std::size_t w = enc::kBattleWords; w < enc::kVoiceMemberA; ++w) record[w] = 0;  // words and group starts
  // Swapping with an empty vector gives the memory back, which clear() alone need not do.
  for (std::vector<std::uint8_t>& data : field_context().battle_data) std::vector<std::uint8_t>().swap(data);
}

std::uint32_t battle_voices_pick(EncounterRecord& record) {
  int present_count = 0, able_count = 0;
  std::int32_t level_sum = 0;
  for (int slot = 0; slot < kPartyFrontSlots; ++slot) {
    if (!present(slot)) continue;
    ++present_count;
    level_sum = runtime::wrap_add(level_sum, front_status(slot).s16(member::kEffectiveLevel));
    if (able(slot)) ++able_count;
  }
  // Leaves before words 46 and 47 are written, so the record keeps whatever they held; it also
  // guards the division below.
  if (present_count == 0 || able_count == 0) return 0;

  // Members who are present but unable count here too. The fraction is dropped: levels 10, 11 and
  // 13 average 11.
  const std::int32_t average = level_sum / present_count;
  const std::uint16_t level = image_u16(kFormationLevels + 2ull * static_cast<std::uint32_t>(record[enc::kFormation]));
  int band = kBandLow;
  // Tested first, because a level with bit 15 set would otherwise just look like a very high
  // number. For an average of 20, levels from 24 up take the high band, 16 to 23 the even band and
  // 15 or less the low one.
  if ((level & kTopBandBit) != 0) {
    band = kBandTop;
  } else if (level > average + 3) {
    band = kBandHigh;
  } else if (level >= average - 4) {
    band = kBandEven;
  }

  std::int32_t speaker_a = kNoSpeaker, speaker_b = kNoSpeaker;
  int repeats = 0;
  // The limit ends the search even when draws keep hitting empty or unable slots; a speaker not
  // found by then stays -1 and has no clip.
  for (int draw = 0; draw < kSpeakerDraws; ++draw) {
    const auto slot = static_cast<std::int32_t>(runtime::rng_below(kPartyFrontSlots));
    if (!able(slot)) continue;
    // The first four repeats of speaker A are passed over and a fifth makes the same slot speaker
    // B, so one able member among several present can fill both roles.
    if (slot == speaker_a && repeats < kSpeakerRepeats) {
      ++repeats;
      continue;
    }
    if (speaker_a == kNoSpeaker) {
      speaker_a = slot;
      if (present_count == 1) break;
    } else {
      speaker_b = slot;
      break;
    }
  }
  record[enc::kVoiceMemberA] = speaker_a;
  record[enc::kVoiceMemberB] = speaker_b;

  // A is evaluated before B since both take numbers from the same random sequence; swapping the
  // lines would change the clips chosen.
  const std::uint16_t clip_a = speaker_clip(speaker_a, band, true);
  const std::uint16_t clip_b = speaker_clip(speaker_b, band, false);
  // Equal clips are reported once, as A only; this also covers the case where both are 0.
  if (clip_b == clip_a) return clip_a;
  return clip_a | (static_cast<std::uint32_t>(clip_b) << 16);
}

// The table starts with an unused row for character 0: rows are 24 bytes, so character 1 is read
// at 0x8007BE00.
std::optional<std::array<std::uint16_t, kBattleVoicesPerCharacter>> battle_voice_table(int character) {
  if (character < 1 || character > kCharacterCount) return std::nullopt;
  const std::uint32_t address =
      kBattleVoiceTable + 2u * kBattleVoicesPerCharacter * static_cast<std::uint32_t>(character);
  const std::uint8_t* p = field_image_ptr(address, 2 * kBattleVoicesPerCharacter);
  if (p == nullptr) return std::nullopt;
  std::array<std::uint16_t, kBattleVoicesPerCharacter> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return table;
}

// With three groups, none or one ready gives 0, two give 1 and three give 2. A plan without groups
// and without ready entries counts as complete.
int encounter_load_status() {
  const int ready = resident_entries_ready_count(kResidentEncounterLevel);
  const int groups = encounter_state().plan.group_count;
  if (ready + 1 < groups) return 0;
  return ready == groups ? 2 : 1;
}

std::uint32_t party_equipment_flags() { return encounter_state().equipment_flags; }

void party_equipment_flags_set(std::uint32_t flags) { encounter_state().equipment_flags = flags; }

// Replaces the whole state, groups and sizes included, whereas field_reset_globals only clears the
// plan's last arguments.
void encounters_reset() { encounter_state() = EncounterState{}; }

}  // namespace kv::game::field
