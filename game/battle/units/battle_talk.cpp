#include "game/battle/units/battle_talk.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "game/battle/core/battle_data.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/units/unit_base.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::game::battle {

namespace {

// The talk tables of characters 1..12 in the battle program image, 84 bytes each.
constexpr std::uint32_t kTalkTables = 0x800799D4u;
// The flee-line and requested-line entry tables (16-bit per character type) in the kind-9 image.
constexpr std::uint32_t kFleeLines = 0x800815D6u;
constexpr std::uint32_t kRequestedLines = 0x800815EEu;
// Bytes of the game header (handoff block 2) that the relationship look-ups may read.
constexpr std::size_t kGameHeaderBytes = 672;
constexpr std::size_t kRelationA = 75;
constexpr std::size_t kRelationB = 219;

struct TalkVariables {
  bool loaded = false;
  bool trace = false;
  bool off = false;
  std::int64_t flee = -1;
};

TalkVariables& variables() {
  static TalkVariables v;
  if (!v.loaded) {
    v.loaded = true;
    v.trace = runtime::getenv_utf8("KV_TALK_TRACE").has_value();
    v.off = runtime::getenv_utf8("KV_TALK_OFF").has_value();
    v.flee = -1;
    if (const std::optional<std::string> text = runtime::getenv_utf8("KV_TALK_FLEE"); text && !text->empty()) {
      char* end = nullptr;
      const long long n = std::strtoll(text->c_str(), &end, 0);
      if (end != nullptr && *end == '\0') v.flee = n;
    }
  }
  return v;
}

// The party unit of slot i as a member, or null (an empty slot, the placeholder, an enemy).
PartyUnit* member_at(int i) {
  if (i < 0 || i > 3) return nullptr;
  return dynamic_cast<PartyUnit*>(battle_globals().party_units[static_cast<std::size_t>(i)]);
}

std::uint16_t character_of(const UnitStats* stats) {
  return stats == nullptr ? 0 : static_cast<std::uint16_t>(stats->s16(0));
}

// A byte of the game header; 0 without a header or beyond the block.
std::uint8_t header_byte_checked(std::size_t off) {
  const std::uint8_t* header = battle_globals().game_header;
  return (header == nullptr || off >= kGameHeaderBytes) ? 0 : header[off];
}

// The 16-bit entry of a line table in the kind-9 image; 0 when the image does not hold both bytes.
std::int32_t line_entry(std::uint32_t table, std::uint16_t type) {
  const std::uint32_t address = table + 2u * type;
  const std::uint8_t* lo = battle_image_lookup(address);
  const std::uint8_t* hi = battle_image_lookup(address + 1);
  if (lo == nullptr || hi == nullptr) return 0;
  return static_cast<std::int32_t>(*lo | (*hi << 8));
}

}  // namespace

TalkState& talk_state() {
  static TalkState state;
  return state;
}

void talk_reload_variables() { variables().loaded = false; }

void talk_trace(const char* event, const BObj* object, std::uint32_t value) {
  if (!variables().trace) return;
  int index = -1;
  const auto& g = battle_globals();
  for (int i = 0; i < 4; ++i) {
    if (object != nullptr && g.party_units[static_cast<std::size_t>(i)] == object) index = i;
  }
  runtime::log_printf("[talk] vblank %llu rng %u %s p%d %08x\n",
                      static_cast<unsigned long long>(runtime::runtime_instance().vblank_count),
                      runtime::rng_draw_count(), event, index, value);
}

void talk_trace_member(const char* event, const BObj* member, std::uint32_t value) { talk_trace(event, member, value); }

void talk_reset() {
  TalkState& t = talk_state();
  t.phase = 0;
  t.counter = 0;
  t.opening_handle = 0;
  t.flee_latch = 0;
  for (auto& table : t.tables) table.fill(0);

  auto& g = battle_globals();
  if (g.sound != nullptr) {
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t flag = psyq::snd_bank_flag(*g.sound, i);
      const std::uint32_t space = static_cast<std::uint32_t>(psyq::snd_bank_space(*g.sound, i));
      talk_trace("bank", nullptr, (flag << 24) | (0xF400u - space) | (static_cast<std::uint32_t>(i) << 28));
    }
    // snd_dump_bank makes the file path from the UTF-8 text itself.
    if (const std::optional<std::string> path = runtime::getenv_utf8("KV_TALK_SOUND_DUMP"); path && !path->empty()) {
      psyq::snd_dump_bank(*g.sound, *path);
    }
  }

  // The member status records of handoff block 3 (read here: the party's stats pointers are set up later).
  HandoffStore* store = g.handoffs != nullptr ? g.handoffs : &game_context()->handoffs;
  const auto* status = static_cast<const std::uint8_t*>(store->find(kHandoffMemberStatus));
  for (std::size_t i = 0; i < 4 && status != nullptr; ++i) {
    const std::uint8_t* record = status + i * kStatusRecordBytes;
    const auto id = static_cast<std::uint16_t>(record[0] | (record[1] << 8));
    if (id < 1 || id > 12) continue;
    const std::uint32_t address = kTalkTables + static_cast<std::uint32_t>(kTalkTableBytes) * (id - 1u);
    const std::uint8_t* first = battle_image_ptr(address);
    // The table must lie in the image as a whole; otherwise the member keeps a zero table.
    if (first == nullptr || battle_image_ptr(address + kTalkTableBytes - 1) == nullptr) continue;
    for (int k = 0; k < kTalkTableBytes; ++k) t.tables[i][static_cast<std::size_t>(k)] = first[k];
  }
}

void talk_begin(PartyUnit* member, std::uint32_t handle) {
  talk_trace("talk", member, handle);
  if (member == nullptr) return;
  member->talking = 1;
  member->talk_handle = static_cast<std::int32_t>(handle);
}

void talk_update() {
  const TalkVariables& v = variables();
  auto& g = battle_globals();
  TalkState& t = talk_state();

  // The flight of KV_TALK_FLEE: once per battle, re-armed while the battle is in its first two frames.
  if (g.battle_frames < 2) t.flee_latch = 0;
  if (v.flee >= 0 && g.battle_frames >= v.flee && t.flee_latch == 0) {
    t.flee_latch = 1;
    g.all_flee = 1;
    for (int i = 0; i < 4; ++i) {
      PartyUnit* m = member_at(i);
      if (m != nullptr && !unit_is_out(m)) m->flee_timer = 60;
    }
  }
  if (v.off) return;

  switch (t.phase) {
    case 0:
      if (g.battle_frames >= 130) t.phase = 1;
      break;
    case 1: {
      // The opening speaker speaks when its bank is loaded and it is in action; either way the exchange goes on,
      // so the answer may come without an opening line.
      PartyUnit* speaker = member_at(g.talk_first);
      if ((g.talk_bank_mask & 1) != 0 && speaker != nullptr && !unit_is_out(speaker)) {
        const std::int32_t handle = play_battle_se(0x5000000u, speaker);
        t.opening_handle = static_cast<std::uint32_t>(handle);
        talk_trace("op1", speaker, t.opening_handle);
        talk_begin(speaker, t.opening_handle);
      }
      t.counter = 0;
      t.phase = 2;
      break;
    }
    case 2:
      t.counter = static_cast<std::uint8_t>(t.counter + g.ticks);
      if (t.counter > 60) t.phase = 3;
      break;
    case 3:
      if (!battle_se_active(static_cast<std::int32_t>(t.opening_handle))) {
        PartyUnit* answer = member_at(g.talk_answer);
        if ((g.talk_bank_mask & 2) != 0 && answer != nullptr && !unit_is_out(answer)) {
          const auto handle = static_cast<std::uint32_t>(play_battle_se(0x6000000u, answer));
          talk_trace("op2", answer, handle);
          talk_begin(answer, handle);
        }
        t.phase = 4;
      }
      break;
    default:
      break;
  }
}

void PartyUnit::talk_end_check() {
  if (talk_handle == 0 || battle_se_active(talk_handle)) return;
  talk_trace("talkend", this, static_cast<std::uint32_t>(talk_handle));
  talk_handle = 0;
  talking = 0;
}

void talk_fury(PartyUnit* member, std::uint32_t handle) {
  talk_trace("fury", member, handle);
  if (member == nullptr) return;
  member->action = 0;
  member->begin_action();
  member->talk_handle = static_cast<std::int32_t>(handle);
  member->talking = 1;
  std::uint8_t status = 0;
  if (member->stats != nullptr) {
    status = static_cast<std::uint8_t>(member->stats->u8(kStatsStatus) | 0x10);
    member->stats->set_u8(kStatsStatus, status);
  }
  member->fury_timer = 1200;
  talk_trace("fury_state", member,
             (static_cast<std::uint32_t>(member->state) << 24) | (static_cast<std::uint32_t>(member->action) << 16) |
                 (static_cast<std::uint32_t>(status) << 8) | member->talking);
  talk_trace("fury_ticks", member, 1200);
}

void talk_extra_line(PartyUnit* member) {
  talk_trace("extra", member, 0);
  if (unit_is_out(member)) return;
  const std::int32_t entry =
      line_entry(kFleeLines, character_of(member->stats)) + static_cast<std::int32_t>(runtime::rng_below(2));
  voice_stream_request(entry, member, -1);
}

std::int32_t talk_line(PartyUnit* member) {
  talk_trace("line", member, 0);
  if (unit_is_out(member)) return -1;
  const std::int32_t entry =
      line_entry(kRequestedLines, character_of(member->stats)) + static_cast<std::int32_t>(runtime::rng_below(4));
  const std::int32_t handle = voice_stream_request(entry, member, 0);
  talk_trace("line_ret", member, static_cast<std::uint32_t>(handle));
  if (handle == -1) return -1;
  talk_begin(member, static_cast<std::uint32_t>(handle));
  return handle;
}

void PartyUnit::ally_talk() {
  talk_trace("ally", this, 0);
  auto& g = battle_globals();
  const std::size_t s = character_of(stats);
  for (int i = 0; i < 4; ++i) {
    PartyUnit* c = member_at(i);
    if (c == nullptr || c == this || unit_is_out(c) || c->state >= 2) continue;
    const std::size_t l = character_of(g.party_stats[static_cast<std::size_t>(i)]);
    // Character ids come from the status records: a pair beyond the header's tables reads as no friendship.
    const std::int32_t a = header_byte_checked(kRelationA + s + 12 * l);
    const std::int32_t b = header_byte_checked(kRelationB + s + 12 * l);
    const std::int32_t d = b + 2 * a;
    if (d <= 7) continue;
    if (d * 590 < static_cast<std::int32_t>(runtime::rng_next() & 0x7FFF)) continue;
    const std::size_t step = a < 7 ? 0 : (a < 10 ? 2 : 4);
    std::size_t k = 0;
    if (s == 1) {
      k = (header_byte_checked(66) != 0 ? 6 : 0) + step;
    } else if (s == 2) {
      k = (header_byte_checked(67) != 0 ? 18 : 12) + step;
    } else {
      k = 6 * s + 6 + step;
    }
    const auto& table = talk_state().tables[static_cast<std::size_t>(i)];
    const std::int32_t line = k + 1 < table.size() ? (table[k] | (table[k + 1] << 8)) : 0;
    const std::int32_t handle = voice_stream_request(line, this, -1);
    if (handle != -1) {
      talk_fury(c, static_cast<std::uint32_t>(handle));
      return;
    }
  }
}

}  // namespace kv::game::battle
