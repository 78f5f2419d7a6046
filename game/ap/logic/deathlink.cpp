// DeathLink: received ones dropped or left pending, the fall in battle, the one a game over sends, and the
// program switches that drop a pending one.
#include "game/ap/logic/deathlink.h"

#include <string>

#include "ap_net/link.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/game_records.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/units/member_status.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"

namespace kv::game::ap::logic {

namespace {

// Program kinds as the program runner reports them.
constexpr int kKindTitle = 0;
constexpr int kKindBattle = 2;
constexpr int kKindCredits = 3;

// The field state block's byte that is 0 while the running battle may be lost without a game over.
constexpr std::size_t kLoseAllowedByte = 510;
constexpr std::uint8_t kKnockedOutBit = 0x01;

std::string vblank_text() { return std::to_string(kv::runtime::runtime_instance().vblank_count); }

}  // namespace

void ap_deathlink_received(std::string_view source, std::string_view cause) {
  ApState& state = ap_state();
  if (!state.active) return;
  // The name is the server's text: blank its control bytes before it reaches a log line.
  const std::string name = source.empty() ? std::string("someone") : kv::ap_net::log_safe(source);
  const char* dropped = nullptr;
  if (state.program == kKindTitle) {
    dropped = "on the title";
  } else if (state.program == kKindCredits) {
    dropped = "in the credits";
  } else if (state.final_boss_beaten || script_flag_set(kEndingFlag)) {
    dropped = "in the ending";
  }
  if (dropped != nullptr) {
    ap_log("DeathLink from " + name + " dropped: " + dropped);
    return;
  }
  state.deathlink_pending = true;
  state.deathlink_source = name;
  std::string line = "DeathLink received from " + name;
  if (!cause.empty()) line += ": " + kv::ap_net::log_safe(cause);
  ap_log(line);
}

void deathlink_in_battle() {
  ApState& state = ap_state();
  if (!state.active) return;
  kv::game::battle::BattleGlobals& globals = kv::game::battle::battle_globals();
  if (globals.handoffs != nullptr) {
    const auto* block = static_cast<const std::uint8_t*>(globals.handoffs->find(kv::game::kHandoffFieldState));
    // Every block 9 is a full field state block (2,624 bytes), so the byte lies inside it.
    if (block != nullptr) state.lose_allowed = block[kLoseAllowedByte] == 0;
  }
  if (!state.deathlink_pending) return;
  // It waits for the fighting state, for a running spell cast to end, and through a battle the story lets the
  // party lose (a loss there is no game over, so a fall would be lost).
  if (globals.state != kv::game::battle::kStateFight) return;
  if ((globals.flags & kv::game::battle::kFlagSpellCast) != 0) return;
  if (state.lose_allowed) return;
  state.deathlink_pending = false;
  state.fell_by_deathlink = true;
  for (kv::game::battle::Unit* unit : globals.party_units) {
    if (unit == nullptr || unit->stats == nullptr || kv::game::battle::unit_is_out(unit)) continue;
    // The state a fatal hit leaves: no HP and the knock-out bit; the battle's loss handling does the rest.
    unit->stats->set_s32(kv::game::battle::kStatsHpNow, 0);
    unit->stats->set_u8(kv::game::battle::kStatsStatus,
                        static_cast<std::uint8_t>(unit->stats->u8(kv::game::battle::kStatsStatus) | kKnockedOutBit));
  }
  ap_log("DeathLink from " + state.deathlink_source + ": the party falls in battle");
}

void ap_game_over() {
  ApState& state = ap_state();
  if (!state.active) return;
  const bool from_deathlink = state.fell_by_deathlink;
  state.fell_by_deathlink = false;
  if (state.deathlink_pending) ap_log("DeathLink from " + state.deathlink_source + " dropped: the party fell anyway");
  state.deathlink_pending = false;
  if (from_deathlink) return;
  if (!state.seed.deathlink) return;
  if (state.link != nullptr && state.connected) {
    ap_log("game over: DeathLink sent");
    state.link->queue_deathlink(state.seed.slot_name + "'s party fell");
  } else {
    ap_log("game over: DeathLink not sent (offline)");
  }
}

void ap_program_switched(int kind) {
  ApState& state = ap_state();
  state.program = kind;
  if (kind == kKindBattle) {
    state.lose_allowed = false;
    if (state.active) ap_log("a battle at vblank " + vblank_text());
    state.free_play_frames = 0;
    return;
  }
  state.free_play_frames = 0;
  if (!state.active || (kind != kKindTitle && kind != kKindCredits)) return;
  ap_log(std::string(kind == kKindTitle ? "the title" : "the credits") + " at vblank " + vblank_text());
  if (state.deathlink_pending) {
    ap_log("DeathLink from " + state.deathlink_source + " dropped: " +
           (kind == kKindTitle ? "back on the title" : "the credits"));
  }
  state.deathlink_pending = false;
  state.fell_by_deathlink = false;
}

}  // namespace kv::game::ap::logic
