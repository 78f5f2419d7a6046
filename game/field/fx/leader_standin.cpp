// The leader stand-in: the decision with its sticky switch, the sprite swap of the walking leader and its
// companions (the stand-in's animation kept in step with the actor's own), the stand-in's own sprite pack read
// from the disc, and the rewrite of messages that name the hero.
#include "game/field/fx/leader_standin.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disc/slz.h"
#include "game/ap/ap_hooks.h"
#include "game/ap/seed.h"
#include "game/field/core/field_context.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/msg_system.h"
#include "game/field/world/actor_system.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/runtime.h"

namespace kv::game::field {

namespace {

namespace reason = standin_reason;

// Settings: -2 lets the environment variable decide; modes 0 off, 1 on, others automatic (Archipelago).
constexpr int kFromEnvironment = -2;
constexpr int kModeOff = 0;
constexpr int kModeOn = 1;
// The value of an environment variable that is not set or empty.
constexpr int kUnset = -1;

// Script-global bytes read here.
constexpr std::size_t kSgControlSlot = 16;  // s16, -1 nobody
constexpr std::size_t kSgControlLock = 38;  // u8
constexpr std::size_t kSgWords = 56;        // i32 word k + 14 at 56 + 4 k
constexpr std::size_t kSgWorldMap = 104;    // u8
// The game header's formation-leader slot byte.
constexpr std::size_t kHeaderFormationLeader = 65;
// Script flag 1: set means the hero is character 1 (sprite 0), clear character 2 (sprite 1).
constexpr int kHeroFlag = 1;
constexpr int kCharacters = 12;

// VM wait states during which the scene is still scripted: map change, fade, music, choice.
constexpr std::array<std::int32_t, 4> kScriptedWaits = {kWaitMapChange, kWaitFade, kWaitMusic, kWaitChoice};

// Animation ids 0-13 are the compass and standing sets the stand-in has; 14-20 (running) show 0-6.
constexpr int kOwnAnims = 14;
constexpr int kRunAnimsEnd = 21;
// The stand-in clock advances at most this many steps in one draw.
constexpr int kAdvanceLimit = 64;

// The stand-in's own pack on the disc: sprites 2-6 at 3111 + (2 << (s - 2)), 7-11 at 3175 + (1 << (s - 7)).
constexpr int kOwnPackFirstSprite = 2;
constexpr int kOwnPackSecondRun = 7;
constexpr int kOwnPackLastSprite = 11;
constexpr std::int32_t kOwnPackBaseA = 3111;
constexpr std::int32_t kOwnPackBaseB = 3175;
// A sprite pack is a few dozen kilobytes; an entry claiming more than this is not read.
constexpr std::uint32_t kOwnPackEntryCap = 16u << 20;

// Message texts: font code bytes; a byte with bit 7 set starts a two-byte code.
constexpr std::uint8_t kTwoByteMark = 0x80;
constexpr std::uint32_t kCodeName = 0x400C;      // one argument: a character's sprite id
constexpr std::uint32_t kCodeVariable = 0x4007;  // one argument: a script-global word index
constexpr std::size_t kScanLimit = 16384;

struct StandinMessage {
  const std::uint8_t* source = nullptr;
  int hero_sprite = -1;
  int standin_sprite = -1;
  std::vector<std::uint8_t> source_bytes;  // through the terminator
  std::vector<std::uint8_t> rewritten;
};

struct StandinState {
  int mode = kFromEnvironment;
  int slot = kFromEnvironment;
  bool env_read = false;
  int env_mode = kUnset;
  int env_slot = kUnset;
  bool trace_read = false;
  bool trace_on = false;
  bool sticky = false;
  std::string_view sticky_reason;
  bool traced = false;
  int trace_map = 0;
  int trace_sprite = 0;
  std::string_view trace_reason;
  std::array<StandinAnimState, 3> anims{};
  std::vector<std::uint8_t> own_pack;
  int own_character = -1;
  // A deque keeps every rewritten copy in place while entries are added: the spans handed out stay valid.
  std::deque<StandinMessage> messages;
  int message_map = -1;
};

StandinState& standin_state() {
  static StandinState s;
  return s;
}

// The integer value of a variable that is set and not empty; kUnset otherwise (also for text that is no number).
int env_value(const char* name) {
  const std::optional<std::string> text = runtime::getenv_utf8(name);
  if (!text || text->empty()) return kUnset;
  int value = kUnset;
  if (std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc{}) return kUnset;
  return value;
}

void read_environment() {
  StandinState& st = standin_state();
  if (st.env_read) return;
  st.env_read = true;
  st.env_mode = env_value("KV_LEADER_STANDIN");
  st.env_slot = env_value("KV_LEADER_SLOT");
}

bool standin_trace_on() {
  StandinState& st = standin_state();
  if (!st.trace_read) {
    st.trace_read = true;
    st.trace_on = runtime::getenv_utf8("KV_LEADER_TRACE").has_value();
  }
  return st.trace_on;
}

int current_map() { return field_context().leader.u16(leader::kCurrentMap); }

int hero_sprite() { return field_flag(kHeroFlag) ? 0 : 1; }

void set_sticky(std::string_view why) {
  StandinState& st = standin_state();
  // A reason already recorded for this scene is kept.
  if (!st.sticky) st.sticky_reason = why;
  st.sticky = true;
}

// "[standin] ... shows" for the walking leader, whenever map, sprite or reason differ from the last line's.
void trace_shows(int sprite, std::string_view why) {
  if (!standin_trace_on()) return;
  StandinState& st = standin_state();
  const int map = current_map();
  if (st.traced && map == st.trace_map && sprite == st.trace_sprite && why == st.trace_reason) return;
  st.traced = true;
  st.trace_map = map;
  st.trace_sprite = sprite;
  st.trace_reason = why;
  runtime::log_printf("[standin] vblank %llu map %d shows %d (%.*s)\n",
                      static_cast<unsigned long long>(runtime::runtime_instance().vblank_count), map, sprite,
                      static_cast<int>(why.size()), why.data());
}

void trace_message(std::string_view what, long long a, long long b) {
  if (!standin_trace_on()) return;
  runtime::log_printf("[standin] vblank %llu map %d message %.*s %lld %lld\n",
                      static_cast<unsigned long long>(runtime::runtime_instance().vblank_count), current_map(),
                      static_cast<int>(what.size()), what.data(), a, b);
}

// The player walks freely again: the controlled actor is the walking leader, control is not locked, no script
// scene (trigger, talk, scripted wait), no fade and no busy message window.
bool player_has_control(const FieldContext& c) {
  if (!c.script_globals.valid() || !c.leader.valid()) return false;
  const int controlled = c.script_globals.s16(kSgControlSlot);
  if (controlled == -1 || controlled != c.leader.u8(leader::kSlot)) return false;
  if (c.script_globals.u8(kSgControlLock) != 0) return false;
  if (const ScriptCtx* vm = script_vm()) {
    if (vm->trigger_running != -1 || vm->talk_active != 0) return false;
    for (const std::int32_t wait : kScriptedWaits) {
      if (vm->wait_state == wait) return false;
    }
  }
  if (const ScreenFade* fade = screen_fade(); fade != nullptr && fade->busy(-1)) return false;
  const int windows = msg_window_state(-1);
  return windows == -1 || windows == kMsgIdle;
}

// The automatic mode: an active seed whose stand-in options ask for it.
bool seed_asks() {
  if (!ap::ap_active()) return false;
  const ap::Seed* seed = ap::active_seed();
  return seed != nullptr && (seed->standin_options[0] != 0 || seed->standin_options[1] != 0);
}

// ---- Sprite data of the stand-in ----

// The animation record's head and its m four-byte steps lie inside the pack.
bool anim_fits(PackPtr anim) {
  if (!anim.fits(0, pack::kAnimSteps)) return false;
  const std::uint64_t steps = anim.u16(pack::kAnimStepCount);
  return anim.fits(pack::kAnimSteps, steps * pack::kAnimStepBytes);
}

// A matching entry whose records leave the pack is refused as a whole, once reported.
bool refuse_entry(const char* what) {
  runtime::warn_once(std::string("standin:") + what,
                     std::string("leader stand-in: a sprite entry's ") + what + " lies outside its pack; not shown");
  return false;
}

// The stand-in's own pack: the first set with an entry of `sprite` whose range encloses `anim`. A set offset
// outside the pack ends the search; an entry that does not fit gives no set.
PackPtr own_pack_set_find(int anim, int sprite) {
  StandinState& st = standin_state();
  if (st.own_pack.empty()) return {};
  const PackPtr pack{&st.own_pack, 0};
  const std::uint64_t sets = pack.u32(pack::kSetCount);
  for (std::uint64_t k = 0; k < sets; ++k) {
    const std::uint64_t at = pack::kSetOffsets + 4 * k;
    if (!pack.fits(at, 4)) return {};
    const PackPtr set = pack + pack.u32(at);
    if (!set.fits(0, pack::kEntries)) return {};
    const std::uint64_t entries = set.u32(pack::kEntryCount);
    for (std::uint64_t e = 0; e < entries; ++e) {
      const PackPtr entry = set + (pack::kEntries + pack::kEntryBytes * e);
      if (!entry.fits(0, pack::kEntryBytes)) return {};
      if (entry.s32(pack::kEntrySpriteId) == sprite && entry.s32(pack::kEntryFirstAnim) <= anim &&
          anim <= entry.s32(pack::kEntryLastAnim)) {
        return set;
      }
    }
  }
  return {};
}

// The archive entry of a stand-in sprite's own pack (sprites 2-11).
std::int32_t own_pack_entry(int sprite) {
  if (sprite < kOwnPackSecondRun) return kOwnPackBaseA + (2 << (sprite - kOwnPackFirstSprite));
  return kOwnPackBaseB + (1 << (sprite - kOwnPackSecondRun));
}

// Makes the own pack hold `character`'s pack: another character's (or none) is dropped and the pack read from the
// disc. The character is remembered even when the read fails, so a missing pack is not read again every frame.
void ensure_own_pack(int character) {
  StandinState& st = standin_state();
  if (st.own_character == character) return;
  std::vector<std::uint8_t>().swap(st.own_pack);
  st.own_character = character;
  DiscLoader* disc = field_context().disc;
  if (disc == nullptr) return;
  const std::int32_t entry = own_pack_entry(character - 1);
  const std::uint32_t size = disc->entry_size(entry);
  if (size == 0) return;
  if (size > kOwnPackEntryCap) {
    runtime::warn_once("standin:pack_size", "leader stand-in: archive entry " + std::to_string(entry) + " holds " +
                                                std::to_string(size) + " bytes, more than a sprite pack; not read");
    return;
  }
  std::vector<std::uint8_t> packed(size);
  if (!disc->read_entry(packed, entry, 0)) return;
  std::string error;
  std::optional<std::vector<std::uint8_t>> unpacked = disc::slz_load_entry(packed, 0, 0, &error);
  if (!unpacked) {
    runtime::warn_once("standin:pack_unpack",
                       "leader stand-in: archive entry " + std::to_string(entry) + " does not unpack: " + error);
    return;
  }
  st.own_pack = std::move(*unpacked);
}

// ---- The stand-in's animation clock ----

// The next step c of an animation of m steps whose loop start is j (ping-pong turning at both ends).
std::int16_t next_step(int c, int m, int j, bool ping_pong, std::uint8_t& forward) {
  if (!ping_pong) return static_cast<std::int16_t>(c + 1 < m ? c + 1 : j);
  if (forward != 0) {
    if (c + 1 < m) return static_cast<std::int16_t>(c + 1);
    forward = 0;
    return static_cast<std::int16_t>(c > j ? c - 1 : c);
  }
  if (c > j) return static_cast<std::int16_t>(c - 1);
  forward = 1;
  return static_cast<std::int16_t>(c + 1 < m ? c + 1 : c);
}

// The stand-in step to show for the actor: the actor's own step when both animations have the same shape,
// else the stand-in's own clock, paced by the actor's hold times.
int standin_step(StandinAnimState& clock, const Actor& a, int d, PackPtr anim) {
  const int m = pack_anim_steps(anim);
  const PackPtr own = a.anim_record;
  const int own_steps = pack_anim_steps(own);
  if (m == own_steps && anim.u8(pack::kAnimKind) == own.u8(pack::kAnimKind) && d == a.anim_id) {
    clock.actor = nullptr;
    return a.anim_step;
  }
  if (clock.actor != &a || clock.anim != d) clock = StandinAnimState{&a, d, 0, 0, 1};
  const int own_step = a.anim_step >= 0 && a.anim_step < own_steps ? a.anim_step : 0;
  int hold = pack_anim_duration(own, own_step);
  if (hold == 0) hold = pack_anim_duration(anim, clock.step >= 0 && clock.step < m ? clock.step : 0);
  if (hold == 0) return clock.step;
  const int loop = anim.u8(pack::kAnimLoopStart);
  const int j = loop < m ? loop : 0;
  const bool ping_pong = anim.u8(pack::kAnimKind) == pack::kAnimKindPingPong;
  int timer = clock.timer + field_context().frames_this_tick;
  for (int n = 0; n < kAdvanceLimit && timer >= hold; ++n) {
    timer -= hold;
    clock.step = next_step(clock.step, m, j, ping_pong, clock.forward);
  }
  clock.timer = static_cast<std::int16_t>(timer);
  return clock.step;
}

// ---- Messages ----

// Argument bytes after a two-byte code.
int code_arguments(std::uint32_t code) {
  switch (code) {
    case 0x4003:
    case 0x4004:
    case 0x4007:
    case 0x4008:
    case 0x400C:
    case 0x400D:
    case 0x400E:
    case 0x400F:
      return 1;
    case 0x4006:
      return 2;
    default:
      return 0;
  }
}

// The cached copy for this source and pair, or a new one (a new map empties the cache first).
std::span<const std::uint8_t> cached_rewrite(std::span<const std::uint8_t> source, const std::vector<std::size_t>& at,
                                             const StandinPair& pair) {
  StandinState& st = standin_state();
  const int map = current_map();
  if (map != st.message_map) {
    st.messages.clear();
    st.message_map = map;
  }
  for (const StandinMessage& m : st.messages) {
    if (m.source == source.data() && m.hero_sprite == pair.hero_sprite && m.standin_sprite == pair.standin_sprite &&
        std::equal(m.source_bytes.begin(), m.source_bytes.end(), source.begin(), source.end())) {
      return m.rewritten;
    }
  }
  StandinMessage& m = st.messages.emplace_back();
  m.source = source.data();
  m.hero_sprite = pair.hero_sprite;
  m.standin_sprite = pair.standin_sprite;
  m.source_bytes.assign(source.begin(), source.end());
  m.rewritten = m.source_bytes;
  for (const std::size_t i : at) m.rewritten[i] = static_cast<std::uint8_t>(pair.standin_sprite);
  trace_message("rewritten", static_cast<long long>(at.size()), pair.standin_sprite);
  return m.rewritten;
}

}  // namespace

// ---- Decision ----

bool leader_standin_decide(StandinPair* pair, std::string_view* why) {
  StandinState& st = standin_state();
  const FieldContext& c = field_context();
  auto no = [why](std::string_view text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (player_has_control(c)) {
    st.sticky = false;
    st.sticky_reason = {};
  }
  read_environment();
  const int mode = st.mode == kFromEnvironment ? st.env_mode : st.mode;
  if (mode == kModeOff) return no(reason::kOff);
  if (mode != kModeOn && !seed_asks()) return no(reason::kOff);
  if (!c.leader.valid() || !c.header_block.valid() || !c.member_status.valid() || !c.script_globals.valid() ||
      !c.flag_bits.valid()) {
    return no(reason::kOff);
  }
  if (c.script_globals.u8(kSgWorldMap) != 0) return no(reason::kWorldMap);
  int slot = st.slot == kFromEnvironment ? st.env_slot : st.slot;
  if (slot < 0) slot = c.header_block.u8(kHeaderFormationLeader);
  if (slot >= kPartySlots) return no(reason::kNoLeader);
  const int h = c.member_status.s16(static_cast<std::size_t>(slot) * kMemberStatusSize);
  const int hero = hero_sprite();
  if (h == hero + 1) return no(reason::kHeroLeads);
  if (h <= 0 || h > kCharacters) return no(reason::kNotActive);
  const Actor* walking = actor_by_slot(c.leader.u8(leader::kSlot));
  if (walking != nullptr && walking->sprite_id != hero) return no(reason::kModelChanged);
  // Another actor of the scene already wears the stand-in's sprite: two of it would show.
  for (int s = 0; s < kSteppedActorSlots; ++s) {
    const Actor* a = actor_by_slot(s);
    if (a != nullptr && a != walking && a->sprite_id == h - 1) {
      set_sticky(reason::kOwnActor);
      return no(st.sticky_reason);
    }
  }
  if (st.sticky) return no(st.sticky_reason);
  if (why != nullptr) *why = {};
  if (pair != nullptr) *pair = StandinPair{h - 1, hero};
  return true;
}

bool leader_standin_active(StandinPair* pair) { return leader_standin_decide(pair, nullptr); }

// ---- Sprite swap ----

void leader_standin_apply(StandinSave& save, Actor* actor) {
  save = StandinSave{};
  if (actor == nullptr || !actor->anim_record || !actor->set_header) return;
  const FieldContext& c = field_context();
  if (!c.leader.valid()) return;
  const Actor* walking = actor_by_slot(c.leader.u8(leader::kSlot));
  if (walking == nullptr) return;
  int which = -1;
  if (actor == walking) {
    which = 0;
  } else if (walking->companions[0].get() == actor) {
    which = 1;
  } else if (walking->companions[1].get() == actor) {
    which = 2;
  }
  if (which < 0) return;
  const bool leader_itself = which == 0;

  StandinPair pair;
  std::string_view why;
  if (!leader_standin_decide(&pair, &why)) {
    if (leader_itself) trace_shows(actor->sprite_id, why);
    return;
  }
  if (actor->sprite_id != pair.hero_sprite) return;
  const int d = standin_anim_index(actor->anim_id);
  if (d < 0) {
    // A scripted animation the stand-in has no counterpart for: the scene shows the hero until control returns.
    set_sticky(reason::kSceneAnimation);
    if (leader_itself) trace_shows(actor->sprite_id, reason::kSceneAnimation);
    return;
  }

  StandinPackRefs refs;
  std::string_view shown;
  if (standin_pack_lookup(sprite_set_find(d, pair.standin_sprite), pair.standin_sprite, d, &refs)) {
    shown = reason::kStandin;
  } else if (c.script_globals.u8(fs::kPacksTinted) == 0 && pair.standin_sprite >= kOwnPackFirstSprite &&
             pair.standin_sprite <= kOwnPackLastSprite) {
    // The own pack is not tinted with the loaded ones, so it stays unused while they are.
    ensure_own_pack(pair.standin_sprite + 1);
    if (standin_pack_lookup(own_pack_set_find(d, pair.standin_sprite), pair.standin_sprite, d, &refs)) {
      shown = reason::kStandinOwnPack;
    }
  }
  if (shown.empty()) {
    if (leader_itself) trace_shows(actor->sprite_id, reason::kNotLoaded);
    return;
  }

  const int step = standin_step(standin_state().anims[static_cast<std::size_t>(which)], *actor, d, refs.anim);
  const int steps = pack_anim_steps(refs.anim);
  save.actor = actor;
  save.set_header = actor->set_header;
  save.frame_table = actor->frame_table;
  save.cel_table = actor->cel_table;
  save.pixel_base = actor->pixel_base;
  save.palette_block = actor->palette_block;
  save.frame_index = actor->frame_index;
  actor->set_header = refs.set_header;
  actor->frame_table = refs.frame_table;
  actor->cel_table = refs.cel_table;
  actor->pixel_base = refs.pixel_base;
  actor->palette_block = refs.palette_block;
  actor->frame_index = static_cast<std::uint16_t>(pack_anim_frame(refs.anim, step >= 0 && step < steps ? step : 0));
  if (leader_itself) trace_shows(pair.standin_sprite, shown);
}

void leader_standin_restore(StandinSave& save) {
  if (save.actor == nullptr) return;
  Actor& a = *save.actor;
  a.set_header = save.set_header;
  a.frame_table = save.frame_table;
  a.cel_table = save.cel_table;
  a.pixel_base = save.pixel_base;
  a.palette_block = save.palette_block;
  a.frame_index = save.frame_index;
}

// ---- Message rewrite ----

std::span<const std::uint8_t> rewrite_standin_message(std::span<const std::uint8_t> text) {
  if (text.data() == nullptr || text.empty()) return text;
  StandinPair pair;
  if (!leader_standin_decide(&pair, nullptr)) return text;
  const BlockView globals = field_context().script_globals;
  std::vector<std::size_t> at;
  std::size_t i = 0;
  std::size_t end = 0;
  // The scan stops at the text's end; a text that runs past its block or the scan limit is shown as it is.
  while (end == 0) {
    if (i > kScanLimit || i >= text.size()) return text;
    const std::uint8_t first = text[i];
    if ((first & kTwoByteMark) == 0) {
      ++i;
      if (first == 0) end = i;
      continue;
    }
    if (i + 1 >= text.size()) return text;
    const std::uint32_t code = (static_cast<std::uint32_t>(text[i + 1]) << 7) | (first & 0x7Fu);
    i += 2;
    if (code == 0) {
      end = i;
      continue;
    }
    const int args = code_arguments(code);
    if (args > 0 && i + static_cast<std::size_t>(args) > text.size()) return text;
    if (code == kCodeName && text[i] == pair.standin_sprite) {
      // The message names the stand-in itself: showing the swap now would put the character there twice.
      set_sticky(reason::kNamesStandin);
      trace_message("names the stand-in", pair.standin_sprite, 0);
      return text;
    }
    if (code == kCodeName && text[i] == pair.hero_sprite) at.push_back(i);
    if (code == kCodeVariable) {
      const int k = text[i];
      const std::int32_t word = globals.s32(kSgWords + 4 * static_cast<std::size_t>(k));
      if (word == pair.standin_sprite) {
        set_sticky(reason::kNamesStandin);
        trace_message("names the stand-in (variable)", k, word);
        return text;
      }
    }
    i += static_cast<std::size_t>(args);
  }
  if (at.empty()) return text;
  return cached_rewrite(text.first(end), at, pair);
}

// ---- Settings and state ----

void set_leader_standin(int mode, int slot) {
  standin_state().mode = mode;
  standin_state().slot = slot;
}

void leader_standin_reset() { standin_state() = StandinState{}; }

bool leader_standin_blocked() { return standin_state().sticky; }

std::string_view leader_standin_sticky_reason() { return standin_state().sticky_reason; }

int standin_anim_index(int anim_id) {
  if (anim_id >= 0 && anim_id < kOwnAnims) return anim_id;
  if (anim_id >= kOwnAnims && anim_id < kRunAnimsEnd) return anim_id - kOwnAnims;
  return -1;
}

bool standin_pack_lookup(PackPtr set, int sprite_id, int index, StandinPackRefs* out) {
  if (!set || !set.fits(0, pack::kEntries)) return false;
  const std::uint64_t entries = set.u32(pack::kEntryCount);
  for (std::uint64_t e = 0; e < entries; ++e) {
    const PackPtr entry = set + (pack::kEntries + pack::kEntryBytes * e);
    if (!entry.fits(0, pack::kEntryBytes)) return refuse_entry("record");
    if (entry.s32(pack::kEntrySpriteId) != sprite_id) continue;
    const PackPtr ids = set + entry.u32(pack::kEntryIdList);
    if (!ids.fits(0, 1)) return refuse_entry("id list");
    const std::uint64_t count = ids.u8(0);
    if (!ids.fits(1, count)) return refuse_entry("id list");
    for (std::uint64_t j = 0; j < count; ++j) {
      if (ids.u8(1 + j) != index) continue;
      const PackPtr table = set + entry.u32(pack::kEntryAnimTable);
      if (!table.fits(pack::kAnimTableOffsets + 4 * j, 4)) return refuse_entry("animation table");
      const PackPtr anim = table + table.u32(pack::kAnimTableOffsets + 4 * j);
      if (!anim_fits(anim)) return refuse_entry("animation");
      const PackPtr header = set + entry.u32(pack::kEntrySetHeader);
      if (!header.fits(0, pack::kSetHeaderBytes)) return refuse_entry("set header");
      const PackPtr graphics = set + entry.u32(pack::kEntryGraphics);
      const std::size_t cels =
          pack_frame_format(header) == pack::kFrameFormatShort ? pack::kCelTableShort : pack::kCelTableLong;
      if (!graphics.fits(0, cels)) return refuse_entry("graphics block");
      const PackPtr palette = graphics + graphics.u32(pack::kGraphicsPalette);
      if (!palette.fits(0, pack::kPaletteColours)) return refuse_entry("palette block");
      const PackPtr pixels = graphics + graphics.u32(pack::kGraphicsPixels);
      if (!pixels.fits(0, 1)) return refuse_entry("pixel data");
      if (out != nullptr) {
        out->set_header = header;
        out->frame_table = header + pack::kFrameTable;
        out->cel_table = graphics + cels;
        out->pixel_base = pixels;
        out->palette_block = palette;
        out->anim = anim;
      }
      return true;
    }
  }
  return false;
}

int leader_standin_own_character() { return standin_state().own_character; }

std::span<const std::uint8_t> leader_standin_own_pack() { return standin_state().own_pack; }

const StandinAnimState& leader_standin_anim_state(int index) {
  static const StandinAnimState none{};
  if (index < 0 || index >= static_cast<int>(standin_state().anims.size())) return none;
  return standin_state().anims[static_cast<std::size_t>(index)];
}

}  // namespace kv::game::field
