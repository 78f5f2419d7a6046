// The save and load hooks of the sidecar, and the check of a save before it is loaded.
#include "game/ap/logic/sidecar_hooks.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "game/ap/logic/checks.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/lists.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/party_slots.h"
#include "game/ap/logic/sidecar.h"
#include "game/ap/logic/sidecar_files.h"
#include "game/ap/seed.h"
#include "runtime/base/text_convert.h"

namespace kv::game::ap::logic {

namespace {

/// KV_AP_ANY_SAVE lets refused saves load only when it is exactly "1".
bool any_save_allowed() {
  const std::optional<std::string> value = runtime::getenv_utf8("KV_AP_ANY_SAVE");
  return value.has_value() && *value == "1";
}

/// ", bench: A, B, lent: C" for the members on the bench and lent out.
std::string bench_part(const SidecarState& s) {
  std::string out;
  bool first = true;
  for (int place = 0; place < 4; ++place) {
    const int member = party_member_at(s.bench, place);
    if (member == 0) continue;
    out += (first ? ", bench: " : ", ") + character_name(member);
    first = false;
  }
  first = true;
  for (const LentEntry& e : s.lent) {
    out += (first ? ", lent: " : ", ") + character_name(e.member);
    first = false;
  }
  return out;
}

}  // namespace

bool verify_save(const std::string& card_path, int file_slot, std::span<const std::uint8_t> block, int size) {
  if (!ap_active()) return true;
  const std::string reason = verify_save_reason(card_path, file_slot, block, size);
  if (reason.empty()) return true;
  // The slot is shown counted from 1, as the card menus number the saves.
  const std::string save = std::to_string(static_cast<std::int64_t>(file_slot) + 1);
  if (any_save_allowed()) {
    ap_log(kv::runtime::LogLevel::kWarning,
           kv::ap_net::log_safe("save " + save + ": " + reason + "; loaded anyway (KV_AP_ANY_SAVE=1)"));
    return true;
  }
  ap_log(kv::runtime::LogLevel::kError,
         kv::ap_net::log_safe("load refused, save " + save + (card_path.empty() ? "" : " of " + card_path) + ": " +
                              reason));
  return false;
}

void save_sidecar(const std::string& card_path, int file_slot, std::span<const std::uint8_t> block, int size) {
  if (!ap_active() || card_path.empty()) return;
  ApState& st = ap_state();
  const std::string path = sidecar_path(card_path, file_slot);
  if (hero_slot_swapped() && !party_split_now()) hero_slot_restore("a save");

  SidecarState copy = st.progress;
  copy.pending.assign(st.give_queue.begin(), st.give_queue.end());
  copy.save_hash = block.empty() ? std::string() : sha256_tag(block, size);
  copy.bench_hash = block.empty() || (bench_is_empty(copy.bench) && copy.lent.empty())
                        ? std::string()
                        : save_record_hash(block, size, copy.bench, copy.lent);
  copy.pending_hash =
      copy.pending.empty()
          ? std::string()
          : save_hash_with_json(block, size, pending_to_json(std::span<const PendingGift>(copy.pending)));
  copy.tournament_kaelor_hash =
      copy.tournament_kaelor.empty() ? std::string() : save_hash_with_bytes(block, size, copy.tournament_kaelor);
  copy.hub_view = hub_sidecar_view();

  std::string error;
  if (write_sidecar(path, copy, &error)) {
    ap_log("saved " + path);
    return;
  }
  ap_log(kv::runtime::LogLevel::kError, "could not save the sidecar: " + error);
  // The card save stands, but the old sidecar's hash no longer matches it and the next load would be refused:
  // tell the player now, while saving again can still fix it.
  st.notices.emplace_back(kSidecarNotSavedNotice);
}

void load_sidecar(const std::string& card_path, int file_slot) {
  if (!ap_active()) return;
  ApState& st = ap_state();
  st.goal_flags_pending = true;
  hub_view_reset();
  st.battle_ended = true;  // the killer-move check runs at the next field frame
  if (card_path.empty()) return;

  const std::string path = sidecar_path(card_path, file_slot);
  SidecarState side;
  std::string error;
  if (!read_sidecar_file(path, side, &error)) {
    ap_log(kv::runtime::LogLevel::kWarning,
           "loaded a save without Archipelago state (" + kv::ap_net::log_safe(error) + "); starting fresh");
    ap_reset_progress();
    st.progress.start_given = true;  // the seed's starting items count as given
    return;
  }

  // The waiting items of the save: a record tied to a location is rebuilt from the seed, and only for this
  // slot's own items, so a sidecar cannot name an item the seed does not give.
  std::deque<PendingGift> queue;
  std::int64_t from_save = 0;
  for (const PendingGift& gift : side.pending) {
    if (gift.location < 0) {
      queue.push_back(gift);
      ++from_save;
      continue;
    }
    const SeedLocation* location = find_location(gift.location);
    if (location == nullptr || !location->own) {
      ap_log(kv::runtime::LogLevel::kWarning, "the save's waiting item of location " + std::to_string(gift.location) +
                                                  " is not this seed's own item: dropped");
      continue;
    }
    PendingGift fresh;
    fresh.item = location->item;
    fresh.found = true;
    fresh.location = gift.location;
    queue.push_back(std::move(fresh));
    ++from_save;
  }

  std::int64_t from_checks = 0;
  if (side.seed == st.seed.seed) {
    // Checks made in this run after the save was written stay made: their own items (outside chests and gifts,
    // which give them again when opened) wait in the queue.
    for (const std::int64_t id : st.progress.checked) {
      if (contains(side.checked, id)) continue;
      const SeedLocation* location = find_location(id);
      if (location != nullptr && location->own && location->type != "chest" && location->type != "gift") {
        PendingGift gift;
        gift.item = location->item;
        gift.found = true;
        gift.location = id;
        queue.push_back(std::move(gift));
        ++from_checks;
      }
    }
    for (const std::int64_t id : st.progress.checked) {
      if (!contains(side.checked, id)) side.checked.push_back(id);
    }
    for (const std::int32_t won : st.progress.goal_won) {
      if (std::find(side.goal_won.begin(), side.goal_won.end(), won) == side.goal_won.end()) {
        side.goal_won.push_back(won);
      }
    }
    if (st.progress.goal) side.goal = true;
  } else {
    ap_log(kv::runtime::LogLevel::kWarning, kv::ap_net::log_safe("the save's sidecar is for seed " + side.seed +
                                                                 ", not " + st.seed.seed + "; using it anyway"));
  }

  hub_view_from_sidecar(side.hub_view);
  const bool slot_0_given = side.slot_0 > 0;
  const bool same_seed = side.seed == st.seed.seed && side.slot_name == st.seed.slot_name;
  st.progress = std::move(side);
  check_goal_all();

  st.deathlink_pending = false;
  st.fell_by_deathlink = false;
  st.final_boss_beaten = false;
  st.checked_set = std::set<std::int64_t>(st.progress.checked.begin(), st.progress.checked.end());
  st.heroslot_after_load = hero_slot_swapped() && !slot_0_given;
  st.give_queue = std::move(queue);

  std::string sent;
  if (st.link != nullptr && st.connected) {
    if (same_seed) {
      if (!st.progress.checked.empty()) st.link->queue_checks(st.progress.checked);
      if (st.progress.goal) st.link->flag_goal();
      sent = ", sent " + std::to_string(st.progress.checked.size()) + " checks" +
             (st.progress.goal ? " and the goal" : "");
    } else {
      sent = ", another seed's or slot's: not sent";
    }
  }
  std::string waiting;
  if (!st.give_queue.empty()) {
    waiting = ", " + std::to_string(from_save) + " items waiting from the save, " + std::to_string(from_checks) +
              " of checks it lacks";
  }
  ap_log(kv::ap_net::log_safe("loaded " + path + ": " + std::to_string(st.progress.checked.size()) +
                              " checks, received index " + std::to_string(st.progress.received_index) + sent + waiting +
                              bench_part(st.progress)));
}

}  // namespace kv::game::ap::logic
