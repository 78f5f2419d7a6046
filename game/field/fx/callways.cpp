// The Callways task: special songs over the field music and their effects, the money items per play second,
// the walking-step effects and the battle modifiers.
#include "game/field/fx/callways.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "disc/slz.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_units.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"

namespace kv::game::field {
namespace {

// A song entry: bytes 0-3 are skipped, the SLZ stream of the sequence starts at byte 4.
constexpr std::size_t kSongSequenceOffset = 4;
// The field music comes back with this fade when a song ends.
constexpr int kFieldMusicFade = 60;
// The driver takes a stop at its next tick or two; the wait polls one vblank at a time and gives up after these
// many, so a driver that never ticks cannot hold the field (sound_request_wait bounds a save or restore alike).
constexpr int kPlayWaitVblanks = 60;
// The driver's option bit of a song played at a negative value: its notes are randomly detuned.
constexpr std::uint32_t kDriverRandomDetune = 0x8;

// Script flags of the songs' encounter-rate rule: 36 adds 10, 38 takes 10.
constexpr int kFlagRateUp = 36;
constexpr int kFlagRateDown = 38;
constexpr int kRateFlagStep = 10;
// Script flag 37: a super specialty's modifiers reach the battle.
constexpr int kFlagSuperSpecialty = 37;
constexpr std::int32_t kRateLimit = 50;

// Kind 7 calls encounter 551 + v; kind 13 draws one of the encounter numbers of this table (u16 each).
constexpr std::int32_t kCalledEncounterBase = 551;
constexpr std::uint32_t kSongEncounterTable = 0x800717A0u;

// The walking-step effects: HP regained every fifth step, EXP total held below its cap.
constexpr int kStepCycle = 100;
constexpr int kRegainEverySteps = 5;
constexpr std::int32_t kRegainPercent = 3;
constexpr std::int64_t kExpCap = 999999999;

// The battle modifiers: specialty 8 of members with stats flag bit 2, super specialty 3.
constexpr std::uint8_t kStatsFlagSpecialtyInBattle = 0x04;
constexpr int kBattleSpecialty = 8;
constexpr int kBattleSuperSpecialty = 3;

// Song kinds.
enum SongKind : int {
  kKindHeal = 1,
  kKindWide = 2,
  kKindSlot4 = 3,
  kKindSlot5 = 4,
  kKindSlot6 = 5,
  kKindMaxPercent = 6,
  kKindCallEncounter = 7,
  kKindSureSign = 8,
  kKindRateUp = 9,
  kKindRateDown = 10,
  kKindSlot2 = 11,
  kKindSlot3 = 12,
  kKindDrawEncounter = 13,
  kKindCreation = 14,
  kKindHealHp = 15,
  kKindHealMp = 16,
  kKindSuper = 17,
};

Callways*& callways_instance() {
  static Callways* task = nullptr;
  return task;
}

// The song the driver plays; kept for the run, so the driver's span into it stays valid after the task goes.
std::vector<std::uint8_t>& song_buffer() {
  static std::vector<std::uint8_t> bytes;
  return bytes;
}

// Waits while the driver still plays (after a stop), at most kPlayWaitVblanks vblanks.
void wait_while_playing(const psyq::SoundDriver& d) {
  for (int i = 0; i < kPlayWaitVblanks && psyq::snd_is_playing(d); ++i) psyq::wait_vblank(0);
}

void restart_field_music() {
  const std::vector<std::uint8_t>& sequence = field_music_sequence();
  if (!sequence.empty()) psyq::snd_play_sequence_fade(field_or_game_sound_driver(), sequence, kFieldMusicFade, false);
}

void set_header(std::size_t offset, std::int64_t v) {
  field_context().header_block.set_u16(offset, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

void add_header(std::size_t offset, std::int64_t delta) {
  const BlockView& header = field_context().header_block;
  set_header(offset, header.s16(offset) + delta);
}

std::uint8_t byte_of(std::int64_t v) { return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v)); }

// The rate rule's a - c: 10 for flag 36, less 10 for flag 38.
std::int64_t rate_flags() {
  return (field_flag(kFlagRateUp) ? kRateFlagStep : 0) - (field_flag(kFlagRateDown) ? kRateFlagStep : 0);
}

void set_rate(std::int64_t v) {
  field_context().script_globals.set_u8(fs::kEncounterModifier,
                                        byte_of(std::clamp<std::int64_t>(v, -kRateLimit, kRateLimit)));
}

bool encounters_allowed() { return field_context().script_globals.u8(fs::kEncounterRate) != 0; }

void call_encounter(std::int64_t encounter) {
  field_context().leader.set_u16(leader::kForcedEncounter,
                                 static_cast<std::uint32_t>(static_cast<std::uint64_t>(encounter)));
}

void clear_flag(int n) {
  const BlockView& flags = field_context().flag_bits;
  const auto byte = static_cast<std::size_t>(n) >> 3;
  flags.set_u8(byte, flags.u8(byte) & ~(1u << (n & 7)));
}

// The song's sequence, or nothing for an entry of 4 bytes or fewer or one that does not unpack.
std::optional<std::vector<std::uint8_t>> unpack_song(std::span<const std::uint8_t> entry) {
  if (entry.size() <= kSongSequenceOffset) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> sequence = disc::slz_load_entry(entry, kSongSequenceOffset, 0);
  if (!sequence || sequence->empty()) return std::nullopt;
  return sequence;
}

}  // namespace

// ---- The task ----

Callways::Callways() {
  const FieldContext& c = field_context();
  install_party_data(c.header_block, c.inventory_block, c.member_status, c.member_stats);
  clear_effects();
  callways_instance() = this;
}

Callways::~Callways() {
  field_task_remove(this);
  if (callways_instance() == this) callways_instance() = nullptr;
}

Callways* callways() { return callways_instance(); }

Callways* callways_create() {
  auto* task = new Callways();
  field_task_add(task, kCallwaysPriority);
  return task;
}

void callways_destroy() {
  Callways* task = callways_instance();
  if (task == nullptr) return;
  field_task_remove(task);
  callways_instance() = nullptr;
  delete task;
}

void callways_step(Callways* task) {
  if (task != nullptr) task->stepped = 1;
}

void callways_clear_rate_flags() {
  clear_flag(kFlagRateUp);
  clear_flag(kFlagRateDown);
}

void callways_refresh_rate() { field_context().script_globals.set_u8(fs::kEncounterModifier, byte_of(rate_flags())); }

const std::vector<std::uint8_t>& callways_song_buffer() { return song_buffer(); }

void callways_reset_for_tests() {
  delete callways_instance();
  callways_instance() = nullptr;
  std::vector<std::uint8_t>().swap(song_buffer());
}

// ---- Effects ----

void Callways::set_effect(int slot, int v) {
  namespace h = callways_header;
  const std::int64_t value = v;
  switch (slot) {
    case 1:
      set_header(h::kMaxHpPercent, value);
      set_header(h::kMaxMpPercent, value);
      break;
    case 2:
      set_header(h::kSlot2, value);
      break;
    case 3:
      set_header(h::kSlot3, value);
      break;
    case 4:
      set_header(h::kSlot4, value / 5);
      break;
    case 5:
      set_header(h::kSlot5, value);
      break;
    case 6:
      set_header(h::kSlot6, value);
      break;
    case 7:
      set_header(h::kSlot7, value);
      break;
    case 8:
      set_header(h::kSlot8, value);
      break;
    case 9:
      set_header(h::kSlot9, value * 15 / 50);
      break;
    case kEffectRateUp:
      set_rate(rate_flags() + value);
      break;
    case kEffectRateDown:
      set_rate(rate_flags() - value);
      break;
    case kEffectSureSign:
      sure_sign = value > 0 ? 1 : 0;
      break;
    case kEffectCreationBonus:
      creation_bonus = byte_of(value);
      break;
    case kEffectSuccessBonus:
      success_bonus = byte_of(value);
      break;
    default:
      break;
  }
}

void Callways::clear_effects() {
  for (int slot = kEffectSlotFirst; slot <= kEffectSlotLast; ++slot) set_effect(slot, 0);
}

// ---- Songs ----

bool Callways::poll_song() {
  psyq::SoundDriver& d = field_or_game_sound_driver();
  if (psyq::snd_is_playing(d)) {
    if (stepped != 0) {
      const bool hp = song_kind == kKindHeal || song_kind == kKindHealHp;
      const bool mp = song_kind == kKindHeal || song_kind == kKindHealMp;
      if (hp) {
        StatChange change;
        change.init();
        change_all_members(change, 0, song_value);
      }
      if (mp) {
        StatChange change;
        change.init();
        change_all_members(change, 1, song_value);
      }
    }
    return false;
  }
  if (saved_music) {
    // The driver copies the saved sequencer state back at its next tick and frees the record.
    d.saved = std::move(saved_music);
    d.req_restore = 1;
    if (!sound_request_wait(d.req_restore)) {
      runtime::warn_once("callways-restore",
                         "Callways: the sound driver did not take the field music back; it restarts from its start");
      d.req_restore = 0;
      d.saved.reset();
    }
  }
  return true;
}

void Callways::play_music(std::span<const std::uint8_t> sequence, int kind, int value) {
  // An empty song entry, or one that does not unpack, has nothing to start: waiting for the driver to play it
  // would never end, so the current music and every effect stay as they are.
  std::optional<std::vector<std::uint8_t>> song = unpack_song(sequence);
  if (!song) {
    runtime::warn_once("callways-song", "Callways: a song entry of " + std::to_string(sequence.size()) +
                                            " bytes holds no sequence to play; the song is not started");
    return;
  }
  psyq::SoundDriver& d = field_or_game_sound_driver();
  song_value = static_cast<std::int16_t>(value);
  if (song_kind == 0) {
    // A hand-back still pending (the battle's song coming back) is taken before the new save replaces it.
    if (d.req_restore != 0 && d.saved) sound_request_wait(d.req_restore);
    d.saved = std::make_unique<psyq::SoundSavedSong>();
    d.req_save = 1;
    psyq::snd_stop(d);
    const bool saved = sound_request_wait(d.req_save);
    d.req_save = 0;
    saved_music = std::move(d.saved);
    if (!saved) {
      // A record the driver never filled would restore silence: the field music restarts instead.
      runtime::warn_once("callways-save",
                         "Callways: the sound driver did not save the field music; it restarts after the song");
      saved_music.reset();
    }
  }
  song_kind = static_cast<std::uint8_t>(kind);
  {
    // The driver may play the previous song until the new one starts: its bytes go only after the switch.
    const std::vector<std::uint8_t> previous = std::exchange(song_buffer(), std::move(*song));
    psyq::snd_play_sequence(d, song_buffer());
  }
  for (int i = 0; i < kPlayWaitVblanks && !psyq::snd_is_playing(d); ++i) psyq::wait_vblank(0);
  if (song_value < 0) d.state_bits |= kDriverRandomDetune;

  clear_effects();
  namespace h = callways_header;
  const std::int64_t v = song_value;
  switch (song_kind) {
    case kKindWide:
      set_header(h::kSlot4, v);
      set_header(h::kSlot5, 5 * v);
      set_header(h::kSlot6, 5 * v);
      set_header(h::kSlot2, 5 * v);
      set_header(h::kSlot3, 5 * v);
      break;
    case kKindSlot4:
      set_header(h::kSlot4, v);
      break;
    case kKindSlot5:
      set_header(h::kSlot5, 5 * v);
      break;
    case kKindSlot6:
      set_header(h::kSlot6, 5 * v);
      break;
    case kKindMaxPercent:
      set_header(h::kMaxHpPercent, 5 * v);
      set_header(h::kMaxMpPercent, 5 * v);
      break;
    case kKindCallEncounter:
      if (v > 1 && encounters_allowed()) call_encounter(kCalledEncounterBase + v);
      break;
    case kKindSureSign:
      sure_sign = v > 0 ? 1 : 0;
      break;
    case kKindRateUp:
      set_rate(5 * v + rate_flags());
      break;
    case kKindRateDown:
      set_rate(rate_flags() - 5 * v);
      break;
    case kKindSlot2:
      set_header(h::kSlot2, 5 * v);
      break;
    case kKindSlot3:
      set_header(h::kSlot3, 5 * v);
      break;
    case kKindDrawEncounter:
      if (v > 1) {
        const std::uint32_t k = runtime::rng_below(static_cast<std::uint32_t>((v - 1) * 7 / 9 + 1));
        const std::uint8_t* entry = field_image_ptr(kSongEncounterTable + 2 * k, 2);
        const std::uint16_t encounter = entry != nullptr ? static_cast<std::uint16_t>(entry[0] | entry[1] << 8) : 0;
        if (encounter != 0 && encounters_allowed()) call_encounter(encounter);
      }
      break;
    case kKindCreation:
      creation_bonus = byte_of(5 * v);
      break;
    case kKindSuper:
      sure_sign = v > 0 ? 1 : 0;
      creation_bonus = byte_of(5 * v);
      success_bonus = byte_of(5 * v);
      break;
    default:
      // Kinds 0, 1, 15 and 16 act while walking (poll_song); the others do nothing.
      break;
  }
}

void Callways::stop_music(bool restart) {
  if (song_kind == 0) return;
  psyq::SoundDriver& d = field_or_game_sound_driver();
  psyq::snd_stop(d);
  wait_while_playing(d);
  if (!poll_song()) {
    runtime::warn_once("callways-error", "Callways::ERROR");
    return;
  }
  if (restart) restart_field_music();
  clear_effects();
  song_kind = 0;
}

void Callways::end_music() {
  if (song_kind == 0) return;
  psyq::SoundDriver& d = field_or_game_sound_driver();
  psyq::snd_stop(d);
  wait_while_playing(d);
  poll_song();
  restart_field_music();
  song_kind = 0;
}

// ---- Per frame ----

void Callways::update() {
  const int selection = current_slot();
  if (song_kind != 0 && poll_song()) {
    restart_field_music();
    clear_effects();
    song_kind = 0;
  }

  const std::int32_t second = play_seconds();
  if (second != last_second) {
    last_second = second;
    StatChange charge;
    charge.init();
    change_money(charge, -inventory_count(kItemMoneyCharge));
    if (second % kSecondsPerMinute == 0) {
      StatChange pay;
      pay.init();
      change_money(pay, inventory_count(kItemMoneyPay));
    }
  }

  if (stepped != 0) {
    step_count = static_cast<std::uint8_t>((step_count + 1) % kStepCycle);
    for (int slot = 0; slot < kPartySlots; ++slot) {
      select_member(slot);
      if (current_character_id() == 0) continue;
      const std::uint8_t flags = member_flags[static_cast<std::size_t>(slot)];
      if ((flags & kMemberRegainsHp) != 0 && step_count % kRegainEverySteps == 0) {
        StatChange change;
        change.init();
        change_hp_percent(change, kRegainPercent);
      }
      if ((flags & kMemberGainsExp) != 0) {
        const MemberStatus status = current_status();
        const std::int64_t exp = std::min<std::int64_t>(std::int64_t{status.s32(member::kExp)} + 1, kExpCap);
        status.set_s32(member::kExp, static_cast<std::int32_t>(exp));
      }
    }
    stepped = 0;
  }
  select_member(selection);
}

// ---- Battle modifiers ----

void Callways::member_effects() {
  namespace h = callways_header;
  party_tick();
  bool in_effect = song_kind != 0;
  std::int64_t sum = 0;
  const int selection = current_slot();
  for (int slot = 0; slot < kPartySlots; ++slot) {
    select_member(slot);
    if (current_character_id() == 0) continue;
    if ((current_stats().u8(member::kStatsFlags) & kStatsFlagSpecialtyInBattle) == 0) continue;
    sum += specialty_level(kBattleSpecialty);
    in_effect = true;
  }
  select_member(selection);

  const std::int64_t a = sum / 4;
  add_header(h::kSlot2, -a);
  add_header(h::kSlot8, a);
  add_header(h::kSlot3, -a);

  const BlockView& header = field_context().header_block;
  if (field_flag(kFlagSuperSpecialty)) {
    const std::int64_t b = super_specialty_level(kBattleSuperSpecialty);
    header.set_u8(h::kBattleEffect, 1);
    add_header(h::kSlot5, -4 * b);
    add_header(h::kSlot6, -4 * b);
    add_header(h::kSlot7, -4 * b);
    add_header(h::kSlot4, -(4 * b / 5));
    add_header(h::kSlot9, b * 60 / 50);
  } else {
    header.set_u8(h::kBattleEffect, in_effect ? 1 : 0);
  }
}

}  // namespace kv::game::field
