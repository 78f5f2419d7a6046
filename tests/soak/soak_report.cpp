// The soak's report: the status line, the hang texts of a battle and a menu, and the table at the end of a run.
#include "tests/soak/soak_run.h"

namespace kv::soak {

namespace {

// The player control's mode beside the member in hand (free, command input, target choice...), when there is one.
std::string control_mode_text() {
  const gb::PlayerControl* control = gb::player_control_state();
  return control != nullptr ? " (control mode " + std::to_string(control->mode) + ")" : std::string();
}

}  // namespace

// The battle's state for a hang report: the flow, the members (state, out or not) and the sprites that are in use
// past the overlay's slots (which the end check waits on).
std::string battle_text() {
  const gb::BattleGlobals& g = gb::battle_globals();
  std::string text = "state " + std::to_string(g.state) + ", outcome " + std::to_string(g.outcome) + ", flags " +
                     std::to_string(g.flags) + ", end timer " + std::to_string(g.end_timer) + ", fight frames " +
                     std::to_string(g.fight_frames) + ", casts " + std::to_string(gb::casts_running()) +
                     ", item time " + std::to_string(g.item_effect_ticks) + ", controlled " +
                     std::to_string(g.controlled_slot) + control_mode_text() + ", all flee " + std::to_string(g.all_flee) + ", unreachable " +
                     std::to_string(g.unreachable_note) + ", freeze " + std::to_string(g.unit_freeze) + ", hit stop " +
                     std::to_string(g.hit_stop) + ", cut-in " + std::to_string(g.cut_in) + "; members";
  const auto units = [&text](const auto& list) {
    for (const gb::Unit* unit : list) {
      if (unit == nullptr) continue;
      text += " " + demangled(typeid(*unit)) + " at " + std::to_string(unit->x >> 12) + "," +
              std::to_string(unit->z >> 12) + " state " + std::to_string(unit->state) + " action " +
              std::to_string(unit->action) + " order " + std::to_string(unit->order) + " stop " +
              std::to_string(unit->stop_timer) + " blocked " + std::to_string(unit->blocked_ticks) + " target " +
              std::to_string(unit->target != nullptr ? unit->target->slot : -1) + " hp " +
              std::to_string(unit->stats != nullptr ? unit->stats->s32(gb::kStatsHpNow) : -1) +
              (gb::unit_is_out(unit) ? " out" : "") + " mp " +
              std::to_string(unit->stats != nullptr ? unit->stats->s16(gb::kStatsMp) : -1) + " keep " +
              std::to_string(unit->keep_distance);
      // An enemy's action counter B: for a knight, the blades still out (it holds its throwing pose meanwhile).
      if (const auto* enemy = dynamic_cast<const gb::EnemyUnit*>(unit)) {
        text += " counter " + std::to_string(enemy->action_counter_b);
      }
      // What keeps a member from taking an order of the pad: an action under way or a status that holds it
      // (talking), the status bits, the timed ones and the busy countdown.
      if (const auto* member = dynamic_cast<const gb::PartyUnit*>(unit)) {
        text += " talking " + std::to_string(member->talking) + " status " +
                std::to_string(member->stats != nullptr ? member->stats->u8(gb::kStatsStatus) : -1) + " timed " +
                std::to_string(member->timed_status) + " cooldown " + std::to_string(member->cooldown);
      }
      text += ",";
    }
  };
  units(g.party_units);
  text += " tactics";
  for (gb::Unit* unit : g.party_units) {
    if (auto* member = dynamic_cast<gb::PartyUnit*>(unit)) text += " " + std::to_string(gb::tactics_setting(*member));
  }
  // The controlled member's pad buttons: confirm and the command ring's.
  text += "; buttons " + std::to_string(gb::battle_button(0)) + " " + std::to_string(gb::battle_button(2));
  text += "; enemies";
  units(g.enemy_units);
  // Sprites in use by kind: how many, how many of them move (live) and how many draw from a set of their own.
  std::map<int, std::array<int, 3>> kinds;
  for (int i = 24; i < gb::kSpritePoolSize; ++i) {
    const gb::Sprite* sprite = gb::sprite_at(i);
    if (sprite == nullptr || sprite->kind == 0) continue;
    std::array<int, 3>& k = kinds[sprite->kind];
    ++k[0];
    k[1] += (sprite->motion & gb::kSpriteLive) != 0 ? 1 : 0;
    k[2] += sprite->sprite_set != nullptr ? 1 : 0;
  }
  text += "; sprites in use by kind (live, with a set)";
  for (const auto& [kind, k] : kinds) {
    text += " " + std::to_string(kind) + "x" + std::to_string(k[0]) + " (" + std::to_string(k[1]) + ", " +
            std::to_string(k[2]) + ")";
  }
  int shots = 0;
  for (unsigned i = 0; gb::shot_at(i) != nullptr; ++i) shots += gb::shot_at(i)->kind != 0 ? 1 : 0;
  return text + "; shots " + std::to_string(shots);
}
// The open menu's page machine for a hang report.
std::string menu_text() {
  const game::menu::MenuContext& m = game::menu::menu_context();
  if (m.session == nullptr) return "no menu";
  std::string text = "type " + std::to_string(m.session->menu_type) + " page " +
                     std::to_string(m.session->current_page);
  if (m.runtime != nullptr && m.runtime->pages) {
    const game::menu::MenuPages& pages = *m.runtime->pages;
    text += ", page machine page " + std::to_string(pages.page) + " phase " + std::to_string(pages.phase) +
            " stack " + std::to_string(pages.top) + ", input off " + std::to_string(m.runtime->input_off);
  }
  text += ", video memory " + std::to_string(menu_vram_percent()) + "%";
  // The game header's button assignment (confirm, cancel, then the others), which the player may change.
  const gf::BlockView header = live_header();
  if (header.valid()) {
    text += ", buttons";
    for (std::size_t i = 0; i < 8; ++i) text += " " + std::to_string(header.u16(2 * i));
  }
  return text;
}

void Soak::status_line() const {
  std::string text = std::string("[soak] frame ") + std::to_string(frame_) + " " + program_name(program_) +
                     " memory " + std::to_string(memory_in_use() >> 10) + " KiB";
  if (program_ == game::kProgramKindField && gf::field_instance() != nullptr) {
    const gf::FieldContext& c = gf::field_context();
    const gf::ScriptCtx* vm = gf::script_vm();
    std::int32_t x = 0, z = 0;
    const int slot = c.script_globals.s16(0x10) >= 0 ? c.script_globals.s16(0x10) : 0;
    // The actor services are asked only while actors exist (asked without them, they report it in the log).
    std::int32_t view_x = 0, view_y = 0;
    if (gf::service_guard_actors()) {
      const gf::FxPoint at = gf::actor_get_position(slot);
      x = at.x.raw;
      z = at.z.raw;
      view_x = gf::actor_get_view_x(slot);
      view_y = gf::actor_get_view_y(slot);
    }
    text += " map " + std::to_string(c.leader.u16(gf::leader::kCurrentMap)) + " leader at " + std::to_string(x >> 12) +
            "," + std::to_string(z >> 12) + " view " + std::to_string(view_x) + "," + std::to_string(view_y) +
            " regions " + std::to_string(gf::walk_regions().count) +
            " field state " + std::to_string(gf::field_instance()->state) + " wait " +
            std::to_string(vm != nullptr ? vm->wait_state : -1) + " control " +
            std::to_string(c.script_globals.s16(0x10)) + " encounter rate " +
            std::to_string(c.field_state.u8(gf::fs::kEncounterRate)) + " walked " +
            std::to_string(c.field_state.s32(gf::fs::kWalkCounter) >> 12) + " encounter at " +
            std::to_string(c.field_state.s32(gf::fs::kEncounterAt) >> 12);
  }
  if (!router_.goal().empty()) text += " route to " + router_.goal();
  if (program_ == game::kProgramKindBattle) text += " " + battle_text();
  if (game::menu::menu_context().session != nullptr) text += " menu " + menu_text();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}
void Soak::report(double seconds) {
  const auto join = [](const auto& values) {
    std::string text;
    for (const auto& v : values) {
      if (!text.empty()) text += ", ";
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
        text += v;
      } else {
        text += std::to_string(v);
      }
    }
    return text.empty() ? std::string("none") : text;
  };
  std::string programs;
  for (const auto& [name, count] : programs_) programs += (programs.empty() ? "" : ", ") + name + " x" + std::to_string(count);
  std::string outcomes;
  for (const auto& [name, count] : outcomes_) outcomes += (outcomes.empty() ? "" : ", ") + name + " " + std::to_string(count);
  std::printf("[soak] seed %llu: %llu frames in %.1f s, %.0f frames per second\n",
              static_cast<unsigned long long>(options_.seed), static_cast<unsigned long long>(frame_), seconds,
              seconds > 0 ? static_cast<double>(frame_) / seconds : 0.0);
  std::printf("[soak]   programs: %s; back to the title %d times\n", programs.c_str(), returns_to_title_);
  std::printf("[soak]   left only by an escape attempt: menus %d, title %d; routes walked: %d\n", menu_.escapes(),
              title_.escapes(), router_.attempts());
  std::printf("[soak]   maps: %s\n", join(maps_).c_str());
  std::printf("[soak]   menu pages: %s\n", join(menu_pages_).c_str());
  std::printf("[soak]   spells cast: %s (handler rows %s)\n", join(spells_).c_str(), join(spell_modules_).c_str());
  std::printf("[soak]   items held: %s; items used in battle: %d\n", join(items_).c_str(), battle_item_uses_);
  std::printf("[soak]   enemy kinds: %s\n", join(enemy_kinds_).c_str());
  std::printf("[soak]   battles: %d (%s)\n", battles_, outcomes.empty() ? "none" : outcomes.c_str());
  std::printf("[soak]   fights: %llu; the longest a side that could act went without acting: %llu fight ticks (%s); "
              "the longest fight in which a side never acted: %llu fight ticks; the most approaches ended in a row "
              "without acting: %d\n",
              static_cast<unsigned long long>(fights_), static_cast<unsigned long long>(acts_.longest()),
              acts_.longest_side() == LivenessWatch::kParty ? "the party" : "the enemies",
              static_cast<unsigned long long>(acts_.longest_quiet_fight()), acts_.most_drops());
  for (const PoolWatch& p : pools_) {
    std::printf("[soak]   high water %-28s %5d of %5d; full %llu vblanks, longest %llu\n", p.name().c_str(),
                p.high_water(), p.capacity(), static_cast<unsigned long long>(p.frames_full()),
                static_cast<unsigned long long>(p.longest_full()));
  }
  std::printf("[soak]   memory in use: peak %zu MiB; the most a state's low point rose: %zu KiB (%s); the most a "
              "stretch of play climbed: %lld KiB; the most every window of a run of them rose: %lld KiB\n",
              memory_.peak() >> 20, memory_.largest_growth() >> 10,
              memory_.largest_growth() > 0 ? memory_state_text(memory_.largest_growth_key()).c_str() : "none",
              static_cast<long long>(climb_.largest() >> 10), static_cast<long long>(climb_.largest_trend() >> 10));
  // The reach table: each place of the game with the first vblank it was reached at. A run of the full length
  // (in vblanks, so that a slow machine plays as much of the game as a fast one) that missed a place reports it.
  const bool judged = frame_ + 1 >= options_.reach_frames;
  std::printf("[soak]   reach (%s):\n", judged ? "every place must be reached" : "a short run: misses are not findings");
  for (const std::string& place : reach_places()) {
    const auto it = reached_.find(place);
    if (it != reached_.end()) {
      std::printf("[soak]     %-16s at frame %llu\n", place.c_str(), static_cast<unsigned long long>(it->second));
    } else {
      std::printf("[soak]     %-16s MISSED\n", place.c_str());
      if (judged) add("place not reached", place + " was not reached in " + std::to_string(frame_) + " vblanks", false);
    }
  }
  std::set<int> page_numbers;
  for (const auto& [place, frame] : reached_) {
    if (place.rfind("camp page ", 0) == 0) page_numbers.insert(std::stoi(place.substr(10)));
  }
  std::string pages;
  for (const int page : page_numbers) pages += (pages.empty() ? "" : ", ") + std::to_string(page);
  std::printf("[soak]     camp pages: %s\n", pages.empty() ? "none" : pages.c_str());
  std::printf("[soak] seed %llu: %zu finding(s)\n", static_cast<unsigned long long>(options_.seed), findings_.size());
  for (const Finding& f : findings_) {
    std::printf("[soak]   %s at frame %llu: %s; replay: scripts/soak.sh --seed %llu --frames %llu\n", f.kind.c_str(),
                static_cast<unsigned long long>(f.frame), f.text.c_str(),
                static_cast<unsigned long long>(options_.seed), static_cast<unsigned long long>(f.frame + 1));
  }
  std::fflush(stdout);
}
}  // namespace kv::soak
