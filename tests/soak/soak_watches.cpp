// The soak's watches, once a vblank: the title, battles, the field, menus, buffers, memory and progress.
#include "tests/soak/soak_run.h"

namespace kv::soak {

void Soak::watch_program() {
  const EscapeWatch::Step step = title_.step(program_ == game::kProgramKindTitle ? 1 : 0);
  note_escape(step, title_.frames(), "the title", program_name(program_));
}

void Soak::watch_battle() {
  gb::BattleGlobals& g = gb::battle_globals();
  const bool in_battle = program_ == game::kProgramKindBattle;
  // A battle moves toward its end while its state or some fighter's hit points change: a slow fight by random
  // input can last minutes and still end. The key of a battle standing still mixes the encounter, the battle's
  // state and every fighter's hit points; the whole battle has a ceiling of its own besides.
  std::uint64_t still = 0;
  std::uint64_t whole = 0;
  if (in_battle) {
    still = 0xCBF29CE484222325u;
    const auto mix = [&still](std::int64_t v) { still = (still ^ static_cast<std::uint64_t>(v)) * 0x100000001B3u; };
    mix(g.encounter);
    mix(g.state);
    const auto hit_points = [&mix](const auto& list) {
      for (const gb::Unit* unit : list) {
        if (unit != nullptr) mix(unit->stats != nullptr ? unit->stats->s32(gb::kStatsHpNow) : -1);
      }
    };
    hit_points(g.party_units);
    hit_points(g.enemy_units);
    still |= 1;  // never the key of no state
    whole = (std::uint64_t{1} << 32) + g.encounter;
  }
  if (battle_.step(static_cast<std::int64_t>(still))) {
    add("hang", "battle of encounter " + std::to_string(g.encounter) + " stood still (state and hit points) for " +
                    std::to_string(battle_.frames()) + " vblanks (" + battle_text() + ")",
        true);
  }
  if (battle_whole_.step(static_cast<std::int64_t>(whole))) {
    add("hang", "battle of encounter " + std::to_string(g.encounter) + " still on after " +
                    std::to_string(battle_whole_.frames()) + " vblanks (" + battle_text() + ")",
        true);
  }
  const bool sprite_pool = in_battle && gb::sprite_at(0) != nullptr;
  int sprites = 0;
  int scene_sprites = 0;
  for (int i = 0; sprite_pool && i < gb::kSpritePoolSize; ++i) {
    const int taken = gb::sprite_at(i)->kind != 0 ? 1 : 0;
    sprites += taken;
    scene_sprites += i >= gb::kSpriteSceneFirst ? taken : 0;
  }
  pool_step(0, sprite_pool, sprites);
  pool_step(1, sprite_pool, scene_sprites);
  int shots = 0;
  const bool shot_pool = in_battle && gb::shot_at(0) != nullptr;
  // A shot spell makes shots instead of taking a cast slot, so the soak knows its cast by the kind of shot only
  // that spell spawns: the shot spell's bolts.
  static_assert(test::kGameShotSpell == 1, "the bolts are spell 1's");
  for (unsigned i = 0; shot_pool && i < static_cast<unsigned>(gb::kShotPoolSize); ++i) {
    const std::uint16_t kind = gb::shot_at(i)->kind;
    shots += kind != 0 ? 1 : 0;
    if (kind == gb::kSpell1BoltKind) spells_.insert(test::kGameShotSpell);
  }
  pool_step(2, shot_pool, shots);
  const std::span<gb::Particle> particles = in_battle ? gb::particle_pool() : std::span<gb::Particle>();
  pool_step(3, !particles.empty(),
            static_cast<int>(std::count_if(particles.begin(), particles.end(),
                                           [](const gb::Particle& p) { return p.kind != 0; })));
  // The slots taken, not the table's count (the highest slot in use plus one, which a freed slot below it keeps).
  pool_step(4, in_battle,
            static_cast<int>(std::count_if(g.tasks.begin(), g.tasks.end(), [](const gb::Task* t) { return t != nullptr; })));
  pool_step(5, in_battle,
            static_cast<int>(std::count_if(g.window_slots.begin(), g.window_slots.end(),
                                           [](const gb::DrawList* list) { return list != nullptr; })));
  const std::int64_t scene = gb::scene_packet_bytes();
  pool_step(6, in_battle,
            scene + 256 > gb::kScenePacketBudget ? 100 : static_cast<int>(scene * 100 / gb::kScenePacketBudget));
  if (!in_battle) {
    last_item_time_ = 0;
    return;
  }
  for (const gb::Unit* unit : g.enemy_units) {
    if (unit != nullptr) enemy_kinds_.insert(demangled(typeid(*unit)));
  }
  for (int slot = 0; slot < 2; ++slot) {
    if (const gb::SpellCast* cast = gb::spell_cast_in_slot(slot); cast != nullptr) {
      spells_.insert(cast->spell_id);
      if (cast->handler_row >= 0) spell_modules_.insert(cast->handler_row);
    }
  }
  if (g.item_effect_ticks > last_item_time_) ++battle_item_uses_;
  last_item_time_ = g.item_effect_ticks;
}

// Each side of a fight that can act does: a party member starts on an order of the tactics or the target menu (the
// walk toward its target, an attack, a killer move, a spell's cast); an enemy starts an attack or a spell's cast; or a blow of the side lands (the other
// side's hit points fall). A side can act while a fighter of it is in the fight, not down or out, and not held by
// a status that keeps it from acting. Counted in fight ticks, which stand still while the battle is paused.
namespace {

bool starts_action(bool enemy, int state, int action) {
  // Party: closing in on a target for an order (state 1 with an action), attacks 9-12, casting 15, killer moves
  // 16-26. Enemies: attacks 9-13, casting 15; an enemy's approach is not an act, since an enemy whose actions never
  // start still walks up to its target. A spell's charge (state 14) is not an act of its own either: one that never
  // turns into a cast does nothing.
  if (state >= 9 && state <= 12) return true;
  if (state == 13) return enemy;
  if (state == 15) return true;
  if (enemy) return false;
  return (state == 1 && action != 0) || (state >= 16 && state <= 26);
}

// Whether a fighter whose approach ended stands beside its target (the integer parts of the offsets, as the walk
// measures them).
bool beside_target(const gb::Unit* unit) {
  if (unit == nullptr || unit->target == nullptr) return false;
  const gb::Unit& t = *unit->target;
  return approach_ended_beside((unit->x >> 12) - (t.x >> 12), (unit->y >> 12) - (t.y >> 12),
                               (unit->z >> 12) - (t.z >> 12), unit->keep_distance, unit->half_width, t.half_width);
}

bool able_to_act(const gb::Unit* unit) {
  if (unit == nullptr || gb::unit_is_out(unit) || unit->state == 5 || unit->state == 6) return false;
  // The statuses that hold a fighter where it stands (the stats' status bits 0xE6, the timed bits 0x48).
  const int status = unit->stats != nullptr ? unit->stats->u8(gb::kStatsStatus) : 0;
  return (status & 0xE6) == 0 && (unit->timed_status & 0x48) == 0;
}

}  // namespace

void Soak::report_acts(unsigned found, std::uint64_t fight) {
  const gb::BattleGlobals& g = gb::battle_globals();
  for (int side = 0; side < 2; ++side) {
    if ((found & (1u << side)) == 0) continue;
    const std::string who = std::string(side == LivenessWatch::kParty ? "the party" : "the enemies") + " of fight " +
                            std::to_string(fight) + " (encounter " + std::to_string(g.encounter) + ")";
    const std::string ticks = std::to_string(acts_.idle(side)) + " fight ticks";
    std::string text;
    if (acts_.ended()) {
      text = who + " could act and never started an action or landed a blow in the whole fight of " + ticks;
    } else if (acts_.by_drops(side)) {
      text = who + " walked up to a target and started nothing " + std::to_string(acts_.drops(side)) +
             " times in a row (" + battle_text() + ")";
    } else {
      text = who + " could act and started no action and landed no blow for " + ticks + " (" + battle_text() + ")";
    }
    add("side never acts", text, false);
  }
}

void Soak::watch_acts() {
  const gb::BattleGlobals& g = gb::battle_globals();
  const bool fight = program_ == game::kProgramKindBattle && g.state == gb::kStateFight;
  // An order refused as unreachable sets the battle's notice timer back to its full length; the notice of an earlier
  // refusal only counts down.
  if (g.unreachable_timer > unreachable_timer_) refusal_seen_ = true;
  unreachable_timer_ = g.unreachable_timer;
  if (fight && !in_fight_) {
    ++fights_;
    fighter_states_.fill(0);
    fighter_actions_.fill(0);
    side_hit_points_ = {-1, -1};
  }
  const std::uint64_t ended_fight = fights_ - (fight && !in_fight_ ? 1 : 0);
  in_fight_ = fight;
  // A fight the run plays to be lost is not judged while it does: the party is kept from fighting back, and the
  // deadly formation's knight stands once it has chosen its blades.
  if (!fight || losing()) {
    report_acts(acts_.step(0, 0, {}, {}), ended_fight);
    return;
  }
  std::array<LivenessWatch::Side, 2> sides{};
  std::array<std::int64_t, 2> hit_points{};
  const auto look = [&](const auto& list, std::size_t side, std::size_t first) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const gb::Unit* unit = list[i];
      const int state = unit != nullptr ? unit->state : 0;
      const int action = unit != nullptr ? unit->action : 0;
      std::uint8_t& before = fighter_states_[first + i];
      std::uint8_t& action_before = fighter_actions_[first + i];
      if (state != before && starts_action(side == LivenessWatch::kEnemies, state, action)) sides[side].acted = true;
      // An approach toward a target (state 1 with an action) that ends back at rest beside its target started
      // nothing. One that ends far from it gave up on the way (another fighter's body in the way, or the target
      // walked off), which is play, not a side that cannot act.
      if (before == 1 && action_before != 0 && state == 0 && beside_target(unit)) ++sides[side].dropped;
      before = static_cast<std::uint8_t>(state);
      action_before = static_cast<std::uint8_t>(action);
      sides[side].can_act = sides[side].can_act || able_to_act(unit);
      if (unit != nullptr && unit->stats != nullptr) hit_points[side] += std::max(0, unit->stats->s32(gb::kStatsHpNow));
    }
  };
  look(g.party_units, LivenessWatch::kParty, 0);
  look(g.enemy_units, LivenessWatch::kEnemies, g.party_units.size());
  // A party in flight runs for the stage's edge and takes no orders until it is gone: the flight it was ordered is
  // its act. One that never gets away leaves the battle standing still, which the progress watch finds.
  if (g.all_flee != 0) sides[LivenessWatch::kParty].acted = true;
  // A blow of one side shows as the other side's hit points falling.
  for (std::size_t side = 0; side < 2; ++side) {
    if (side_hit_points_[side] >= 0 && hit_points[side] < side_hit_points_[side]) sides[1 - side].acted = true;
    side_hit_points_[side] = hit_points[side];
  }
  const unsigned found = acts_.step(fights_, static_cast<std::uint64_t>(std::max(0, g.fight_frames)), sides[0], sides[1]);
  report_acts(found, fights_);
}

// The share of the menus' video memory held by allocations, in percent (100 once a request for a rectangle would
// not fit, whatever is left in smaller pieces), or -1 before the menu areas exist. The allocator splits its areas
// into records without losing any, so the records' whole area is the areas' size.
int menu_vram_percent() {
  std::int64_t whole = 0;
  std::int64_t held = 0;
  for (const game::menu::VramSlot& slot : game::menu::vram_slots()) {
    if ((slot.flags & game::menu::kVramSlotInUse) == 0) continue;
    const std::int64_t area = std::int64_t{slot.w} * slot.h;
    whole += area;
    if ((slot.flags & game::menu::kVramSlotFree) == 0) held += area;
  }
  if (whole <= 0) return -1;
  return static_cast<int>(held * 100 / whole);
}
void Soak::watch_field() {
  gf::Field* field = program_ == game::kProgramKindField ? gf::field_instance() : nullptr;
  const gf::FieldContext& c = gf::field_context();
  std::int64_t wait_key = 0;
  if (field != nullptr) {
    if (c.leader.valid()) maps_.insert(c.leader.u16(gf::leader::kCurrentMap));
    // A script waiting on the camp menu is watched as the menu is.
    if (const gf::ScriptCtx* vm = gf::script_vm();
        vm != nullptr && vm->wait_state != gf::kWaitNone && vm->wait_state != gf::kWaitCampMenu) {
      wait_key = (static_cast<std::int64_t>(c.leader.u16(gf::leader::kCurrentMap)) << 8) + vm->wait_state;
    }
    if (frame_ % 60 == 0 && c.inventory_block.size() >= gf::inv::kBlockBytes) {
      for (std::size_t i = 0; i < 1024; ++i) {
        const std::uint16_t entry = c.inventory_block.u16(gf::inv::kEntries + 2 * i);
        if (gf::inventory_entry_count(entry) > 0) items_.insert(gf::inventory_entry_id(entry));
      }
    }
  }
  if (wait_.step(wait_key)) {
    const gf::ScriptCtx* vm = gf::script_vm();
    add("hang", "the field script on map " + std::to_string(wait_key >> 8) + " has waited in wait state " +
                    std::to_string(wait_key & 0xFF) + " for " + std::to_string(wait_.frames()) +
                    " vblanks of random input (wait argument " + std::to_string(vm != nullptr ? vm->wait_arg : -1) +
                    ", field state " + std::to_string(field != nullptr ? field->state : -1) + ")",
        true);
  }
  const gf::EffectPool& effects = gf::effect_pool();
  int records = 0;
  for (int i = 0; field != nullptr && effects.records && i < effects.record_count; ++i) {
    records += effects.records[static_cast<std::size_t>(i)].kind != gf::fx_kind::kFree ? 1 : 0;
  }
  pool_step(7, field != nullptr && effects.record_count > 0, records);
  pool_step(8, field != nullptr, gf::field_task_count());
  int windows = 0;
  for (int n = 0; field != nullptr && n < gf::kMsgWindowCount; ++n) windows += gf::msg_window(n) != nullptr ? 1 : 0;
  pool_step(9, field != nullptr && gf::msg_system() != nullptr, windows);
  const gf::FieldRenderContext* render = field != nullptr ? gf::field_render_context() : nullptr;
  int prim = 0;
  if (render != nullptr && render->prim_limit > 0) {
    prim = render->prim_used + 64 > render->prim_limit ? 100 : static_cast<int>(render->prim_used * 100 / render->prim_limit);
  }
  pool_step(10, render != nullptr && render->prim_limit > 0, prim);
}
void Soak::watch_menu() {
  const game::menu::MenuSession* session = game::menu::menu_context().session;
  if (session != nullptr) {
    menu_pages_.insert("type " + std::to_string(session->menu_type) + " page " + std::to_string(session->current_page));
  }
  const EscapeWatch::Step step = menu_.step(session != nullptr ? 1 + session->menu_type : 0);
  note_escape(step, menu_.frames(), "a menu", menu_text());
  const int allocated = menu_vram_percent();
  pool_step(13, session != nullptr && allocated >= 0, allocated);
}

void Soak::watch_buffers() {
  const psyq::FrameBuffers& buffers = psyq::frame_buffers();
  const int pools = static_cast<int>(std::count_if(buffers.pools.begin(), buffers.pools.end(),
                                                   [](const psyq::PacketPool& p) { return p.buffers[0] != nullptr; }));
  const int slots = static_cast<int>(std::count_if(buffers.ot_slots.begin(), buffers.ot_slots.end(),
                                                   [](const psyq::OtSlot& s) { return !s.tables[0].empty(); }));
  pool_step(11, true, pools);
  pool_step(12, true, slots);
}

// The state memory is judged in: the program, with the field's map or the battle's encounter, and the open menu.
// The title after the game has been played is a state of its own: by then the run holds what play loads once and
// keeps (the program images read, the field's render buffers), which the title at boot does not.
constexpr std::uint64_t kTitleAfterPlay = std::uint64_t{1} << 32;

std::uint64_t memory_state(int program, bool played) {
  std::uint64_t key = static_cast<std::uint64_t>(program + 1) << 40;
  if (program == game::kProgramKindTitle && played) key += kTitleAfterPlay;
  if (program == game::kProgramKindField && gf::field_instance() != nullptr && gf::field_context().leader.valid()) {
    key += std::uint64_t{gf::field_context().leader.u16(gf::leader::kCurrentMap)} << 16;
  }
  if (program == game::kProgramKindBattle) key += static_cast<std::uint64_t>(gb::battle_globals().encounter & 0xFFFF) << 16;
  // Each menu page reads files of its own.
  if (const game::menu::MenuSession* session = game::menu::menu_context().session; session != nullptr) {
    key += 1u + session->menu_type + (static_cast<std::uint64_t>(session->current_page & 0xFF) << 8);
  }
  return key;
}

std::string memory_state_text(std::uint64_t key) {
  const int program = static_cast<int>(key >> 40) - 1;
  std::string text = program_name(program);
  if ((key & kTitleAfterPlay) != 0) text += " after play";
  const std::uint64_t place = (key >> 16) & 0xFFFF;
  if (program == game::kProgramKindField) text += " map " + std::to_string(place);
  if (program == game::kProgramKindBattle) text += " encounter " + std::to_string(place);
  if ((key & 0xFF) != 0) {
    text += " menu type " + std::to_string((key & 0xFF) - 1) + " page " + std::to_string((key >> 8) & 0xFF);
  }
  return text;
}

void Soak::watch_memory() {
  if (frame_ % 60 != 0) return;
  // The title keeps what each of its screens read for the rest of the run: that is not judged.
  std::size_t kept = 0;
  if (program_ == game::kProgramKindTitle) {
    const game::title::TitleContext& t = game::title::title_context();
    for (const std::size_t size : {t.title_picture.capacity(), t.new_game_data.capacity(), t.sound_test_data.capacity(),
                                   t.load_data.capacity(), t.prologue_music.capacity()}) {
      kept += size;
    }
  }
  const std::size_t used = memory_in_use();
  const std::size_t bytes = used > kept ? used - kept : 0;
  const std::uint64_t state = memory_state(program_, returns_to_title_ > 0);
  // A climb is judged through one stretch of the field on one map or of one battle, the menus opened over it
  // included: a camp menu takes a few hundred KiB and gives them back. Maps differ by a MiB and more (the world
  // map over the story map), so a stretch ends with its map. The title's own menu stays over its opening with
  // what it read, and the title is judged by the rule below alone.
  constexpr std::uint64_t kMenuBits = 0xFFFF;
  if (climb_.sample(state & ~kMenuBits, program_ == game::kProgramKindField || program_ == game::kProgramKindBattle,
                    bytes, state & kMenuBits)) {
    const std::string where = program_ == game::kProgramKindField
                                  ? "the field (on map " + std::to_string((state >> 16) & 0xFFFF) + ")"
                                  : memory_state_text(climb_.found_stretch());
    const std::string climbed =
        climb_.found_by_trend()
            ? " the use rose in each of " + std::to_string(options_.climb_windows) + " windows of " +
                  std::to_string(options_.climb_window * 60) + " vblanks in a row, by " +
                  std::to_string(options_.climb_step >> 10) + " KiB or more each, from " +
                  std::to_string(climb_.found_base() >> 10) + " KiB to " + std::to_string(climb_.found_level() >> 10) +
                  " KiB"
            : " the use climbed to " + std::to_string(climb_.found_level() >> 10) + " KiB, " +
                  std::to_string((climb_.found_level() - climb_.found_base()) >> 10) +
                  " KiB above its lowest in this stretch of play (" + std::to_string(climb_.found_base() >> 10) +
                  " KiB)";
    add("memory keeps growing", "in " + where + climbed, false);
  }
  if (memory_.sample(frame_, state, bytes)) {
    add("memory keeps growing", "in " + memory_state_text(memory_.largest_growth_key()) + " the lowest use of the last " +
                                    std::to_string(options_.memory_window) + " vblanks is " +
                                    std::to_string(memory_.found_level() >> 10) + " KiB, " +
                                    std::to_string((memory_.found_level() - memory_.found_base()) >> 10) +
                                    " KiB above its lowest before (" + std::to_string(memory_.found_base() >> 10) +
                                    " KiB)",
        false);
  }
}

// Progress while input flows, outside the states that have a watch of their own (menus, script waits, the title,
// the credits, escape attempts): in the field the map, the field state, the controlled leader and the tile it
// stands on; in a battle the battle state, the member in hand, the fighters' hit points and where they stand.
void Soak::watch_progress() {
  std::uint64_t key = 0;
  int control = 0;
  int map = -1;
  const auto mix = [&key](std::int64_t value) {
    key = (key ^ static_cast<std::uint64_t>(value)) * 0x100000001B3u;
  };
  const bool own_watch = game::menu::menu_context().session != nullptr || escaping();
  if (!own_watch && program_ == game::kProgramKindField && gf::field_instance() != nullptr) {
    const gf::FieldContext& c = gf::field_context();
    const gf::ScriptCtx* vm = gf::script_vm();
    if (c.leader.valid() && c.script_globals.valid() && (vm == nullptr || vm->wait_state == gf::kWaitNone)) {
      key = 0xCBF29CE484222325u;
      map = c.leader.u16(gf::leader::kCurrentMap);
      control = c.script_globals.s16(0x10);
      std::int32_t x = 0, z = 0;
      // Asked only while the actors exist: without them (a map or battle hand-over) the service would report
      // itself not wired, a line of the soak's own making.
      if (control >= 0 && gf::service_guard_actors()) {
        const gf::FxPoint at = gf::actor_get_position(control);
        x = at.x.raw;
        z = at.z.raw;
      }
      for (const std::int64_t v : {std::int64_t{1}, std::int64_t{map}, std::int64_t{gf::field_instance()->state},
                                   std::int64_t{control}, std::int64_t{x >> 12}, std::int64_t{z >> 12}}) {
        mix(v);
      }
    }
  } else if (!own_watch && program_ == game::kProgramKindBattle) {
    const gb::BattleGlobals& g = gb::battle_globals();
    key = 0xCBF29CE484222325u;
    for (const std::int64_t v : {std::int64_t{2}, std::int64_t{g.state}, std::int64_t{g.controlled_slot}}) mix(v);
    const auto units = [&mix](const auto& list) {
      for (const gb::Unit* unit : list) {
        if (unit == nullptr) continue;
        mix(unit->x >> 12);
        mix(unit->z >> 12);
        mix(unit->stats != nullptr ? unit->stats->s32(gb::kStatsHpNow) : -1);
      }
    };
    units(g.party_units);
    units(g.enemy_units);
  }
  if (key == 0) {
    progress_.step(0, last_mask_);
    return;
  }
  key |= 1;  // never the key of no state
  if (progress_.step(key, last_mask_)) {
    const std::string frames = std::to_string(progress_.frames());
    if (program_ == game::kProgramKindField && control < 0) {
      add("no progress", "no controlled leader on map " + std::to_string(map) + " for " + frames +
                             " vblanks of input, and no script waiting", true);
    } else if (program_ == game::kProgramKindField) {
      add("no progress", "map " + std::to_string(map) + ", field state and the leader's place unchanged for " +
                             frames + " vblanks of input", true);
    } else {
      add("no progress", "battle state, fighters' hit points and places unchanged for " + frames +
                             " vblanks of input (" + battle_text() + ")", true);
    }
  }
}
// A leader who cannot walk, seen by the leader's map and spot: vblanks of free play with a direction pressed,
// outside the vehicle (which flies only while its accelerate button is held), add up on one spot whatever menus,
// script waits or other programs come between them.
void Soak::watch_walk() {
  const bool free = free_play() && !gf::field_flag(gf::kFlagRidesVehicle) && !escaping();
  const RouteLeader place = free ? leader_place() : RouteLeader{};
  const std::uint64_t key = (static_cast<std::uint64_t>(place.map & 0xFFFF) << 48) ^
                            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(place.x) & 0xFFFFFF) << 24) ^
                            (static_cast<std::uint32_t>(place.z) & 0xFFFFFF);
  constexpr std::uint16_t kDirections = pad::kUp | pad::kDown | pad::kLeft | pad::kRight;
  if (walk_.step(free, key, (last_mask_ & kDirections) != 0)) {
    add("no progress", "the leader stayed at " + std::to_string(place.x) + "," + std::to_string(place.z) + " on map " +
                           std::to_string(place.map) + " for " + std::to_string(walk_.frames()) +
                           " vblanks of free play with a direction pressed",
        true);
  }
}

}  // namespace kv::soak
