// The soak's presses besides the random pad: routes, the shop's, a fight's cast, the fight to be lost, a fight that
// stood still, escape attempts.
#include <cstdlib>

#include "tests/soak/soak_run.h"

namespace kv::soak {

namespace {

// The presses that walk a member on the battle's stage toward `to` until it stands within `reach` whole units of
// it on each axis (none from then on): the route's steering with the stage's axes, whose first axis is the one up
// walks (+z; right walks +x), with button word 3 held when the header's move scheme is 0 (a member walks only
// while it is held).
std::uint16_t stage_walk(const gb::Unit& member, const gb::Unit& to, int reach) {
  const RouteButtons walk{pad::kUp, pad::kRight, pad::kDown, pad::kLeft, 0, 0};
  const auto whole = [](std::int32_t raw) { return runtime::to_whole(runtime::Fx12{raw}).value; };
  std::uint16_t mask = steer(walk, whole(member.z), whole(member.x), whole(to.z), whole(to.x), reach);
  const gb::BattleGlobals& g = gb::battle_globals();
  if (mask != 0 && g.game_header != nullptr && g.game_header[gb::kHeaderMoveScheme] == 0) {
    mask |= gb::battle_button(3);
  }
  return mask;
}

// A menu's scripted presses: the menu's files are read and its page drawn in the first kMenuOpen vblanks, then
// one press of the list every kMenuStep vblanks, held kMenuHold. The press due `at` vblanks into the list; none
// once the list is done.
constexpr std::uint64_t kMenuOpen = 150;
constexpr std::uint64_t kMenuStep = 14;
constexpr std::uint64_t kMenuHold = 4;
std::optional<std::uint16_t> list_press(const std::vector<std::uint16_t>& presses, std::uint64_t at) {
  if (at / kMenuStep >= presses.size()) return std::nullopt;
  return at % kMenuStep < kMenuHold ? presses[at / kMenuStep] : 0;
}

// How long the items page's presses toward the antidote go on before random play takes the page back.
constexpr std::uint64_t kPictureTries = 40 * kMenuStep;

// The fighters' hit points, mixed into one value: a blow that lands changes it.
std::uint64_t fighters_hit_points() {
  const gb::BattleGlobals& g = gb::battle_globals();
  std::uint64_t key = 0xCBF29CE484222325u;
  const auto mix = [&key](const auto& list) {
    for (const gb::Unit* unit : list) {
      const std::int64_t hp = unit != nullptr && unit->stats != nullptr ? unit->stats->s32(gb::kStatsHpNow) : -1;
      key = (key ^ static_cast<std::uint64_t>(hp)) * 0x100000001B3u;
    }
  };
  mix(g.party_units);
  mix(g.enemy_units);
  return key;
}

}  // namespace

// Escape attempts tap a button for 3 vblanks in every 10. In a menu the attempt has three thirds: cancel alone,
// which backs out of most menus; then turns of eight taps, cancel, cancel, down, confirm, start, up, right, confirm
// (the header's confirm and cancel), which leave a name entry, whose cancel deletes letters and whose start takes
// only a name that has one, by a letter typed from its keys or by the commands of its top row (one step right a
// turn until its cancel command); then turns of nine ups and a cancel, which leave the options page from its
// button rows (there cancel and confirm are buttons being assigned, and only the cursor moved past the rows reaches
// a row whose cancel closes the page). On the title: start and confirm in turn.
std::optional<std::uint16_t> Soak::route_buttons() {
  if (!free_play()) {
    router_.pause();
    return std::nullopt;
  }
  const RoleButtons roles = live_buttons();
  if (gf::field_flag(gf::kFlagRidesVehicle)) {
    // The vehicle flies only while its accelerate button is held, so a route's walking presses leave it standing:
    // a route lands it first (the cancel button, on open ground), with random play between the taps, which may
    // fly it elsewhere when it cannot land where it is.
    router_.pause();
    if (frame_ % 20 < 2) return roles.cancel;
    return std::nullopt;
  }
  if (options_.no_routes) return std::nullopt;
  const RouteButtons buttons{pad::kUp, pad::kRight, pad::kDown, pad::kLeft, roles.confirm, roles.menu};
  return router_.step(buttons, leader_place(), [this](const std::string& place) {
    if (place == "talker") return talked_;
    if (place == "whole party") return talked_ && front_members_standing();
    if (place == "story battle, whole party") return reached_.count("story battle") != 0 && front_members_standing();
    if (place == "story won") return story_won_;
    if (place == "creation ready") return creation_ready_;
    return reached_.count(place) != 0;
  });
}

bool Soak::free_play() const {
  gf::Field* field = program_ == game::kProgramKindField ? gf::field_instance() : nullptr;
  const gf::FieldContext& c = gf::field_context();
  const gf::ScriptCtx* vm = field != nullptr ? gf::script_vm() : nullptr;
  return field != nullptr && game::menu::menu_context().session == nullptr && c.leader.valid() &&
         c.script_globals.valid() && c.script_globals.s16(0x10) >= 0 && gf::service_guard_actors() &&
         (vm == nullptr || vm->wait_state == gf::kWaitNone);
}

RouteLeader Soak::leader_place() const {
  const gf::FieldContext& c = gf::field_context();
  const gf::WholePoint at = gf::to_whole(gf::actor_get_position(c.script_globals.s16(0x10)));
  return {c.leader.u16(gf::leader::kCurrentMap), at.x.value, at.z.value};
}

// A start in the camp menu: the menu button, tapped 3 vblanks in 10 while the leader is free, until the camp menu
// has opened once.
std::optional<std::uint16_t> Soak::camp_buttons() {
  if (!options_.camp || camp_opened_) return std::nullopt;
  const game::menu::MenuSession* session = game::menu::menu_context().session;
  if (session != nullptr && session->menu_type == game::menu::kMenuTypeMain) {
    camp_opened_ = true;
    return std::nullopt;
  }
  if (!free_play()) return std::nullopt;
  return frame_ % 10 < 3 ? live_buttons().menu : std::uint16_t{0};
}

// In the shop, while buying or selling has not been reached, a visit's presses after the shop has opened: the
// shop's commands run left to right (buy, sell, settle). Selling takes the sell list, one more of its first
// entry, back, on to the settlement and confirm; buying takes the buy list, down to its second entry (the potion,
// which the start money pays for), one more, back, right twice and confirm. Visits take turns while both are
// missing (a hero who holds nothing to sell still buys). After the presses random play goes on.
std::optional<std::uint16_t> Soak::shop_buttons() {
  const game::menu::MenuSession* session = game::menu::menu_context().session;
  if (session == nullptr || session->menu_type != game::menu::kMenuTypeShop) {
    shop_frames_ = 0;
    return std::nullopt;
  }
  if (shop_frames_++ == 0) ++shop_visits_;
  const bool buy = reached_.count("shop: buy") == 0;
  const bool sell = reached_.count("shop: sell") == 0;
  if (!buy && !sell) return std::nullopt;
  const RoleButtons roles = live_buttons();
  const std::uint16_t confirm = roles.confirm;
  const std::uint16_t cancel = roles.cancel;
  const std::vector<std::uint16_t> selling{pad::kRight, confirm, pad::kRight, cancel, pad::kRight, confirm};
  const std::vector<std::uint16_t> buying{confirm, pad::kDown, pad::kRight, cancel, pad::kRight, pad::kRight, confirm};
  const std::vector<std::uint16_t>& presses = sell && (!buy || shop_visits_ % 2 == 1) ? selling : buying;
  if (shop_frames_ < kMenuOpen) return 0;
  return list_press(presses, shop_frames_ - kMenuOpen);
}

// In the camp menu's main kind, a visit's presses toward one page of it not reached yet, chosen as the visit opens
// at the root page: the root's pages first, in their commands' order, then the creation page (15) and the super
// specialty page (16) once the story battle won in the game under way has given Mira her item-creation specialty
// and the party its super specialty. On the root page: down to the page's command (specialty 2, items 3, equipment
// 4, skills 5, status 6, options 7, the combat dialog for tactics 8, party order 9 and formation 10, the data
// dialog's save for 17) and confirm, down to the dialog's choice and confirm, and one confirm more for a command
// that picks a member first. For pages 15 and 16, on the items page: the third button opens its commands (the sort
// row first), down to the creation command (or once more to the super specialty one), confirm, and confirm on the
// specialty's cell (the creation list's first; the super specialty's cell 2 is down one row of two). The picture
// page (19) once the party holds an antidote, which shows its picture when used from the items page: on the items
// page, the list's cursor steps to the antidote's slot (down or up a row of two, then right or left) and confirm
// uses it, for as long as kPictureTries allows (random presses may have moved the cursor meanwhile). After the
// presses random play goes on. Like the routes, these presses serve the reach, so a run without routes (which
// stays where it started, for the watches judged there) leaves the menu to random play.
std::optional<std::uint16_t> Soak::camp_page_buttons() {
  if (options_.no_routes) return std::nullopt;
  const game::menu::MenuSession* session = game::menu::menu_context().session;
  const int page = session != nullptr && session->menu_type == game::menu::kMenuTypeMain ? session->current_page : -1;
  if (page != camp_page_) {
    if (page == 1 && camp_page_ <= 0) {  // a visit opens on page 0, which turns into the root
      camp_target_ = -1;
      std::vector<int> targets{2, 3, 4, 5, 6, 7, 8, 9, 10, game::menu::kMenuPageSave};
      if (creation_ready_) targets.insert(targets.end(), {game::menu::kCreationPage, game::menu::kSuperSpecialtyPage});
      if (antidote_slot() >= 0) targets.push_back(game::menu::kPicturePageNumber);
      for (const int target : targets) {
        if (reached_.count("camp page " + std::to_string(target)) == 0) {
          camp_target_ = target;
          break;
        }
      }
    }
    camp_page_ = page;
    camp_page_frames_ = 0;
    camp_presses_from_ = 0;
  }
  if (page < 0 || camp_target_ < 0 || reached_.count("camp page " + std::to_string(camp_target_)) != 0) {
    return std::nullopt;
  }
  const std::uint64_t at_page = camp_page_frames_++;
  const RoleButtons roles = live_buttons();
  const bool creation = camp_target_ == game::menu::kCreationPage;
  const bool super = camp_target_ == game::menu::kSuperSpecialtyPage;
  const bool picture = camp_target_ == game::menu::kPicturePageNumber;
  const game::menu::MenuContext& m = game::menu::menu_context();
  const game::menu::MenuPages* pages = m.runtime != nullptr ? m.runtime->pages.get() : nullptr;
  // The stack's root is looked at only while its page runs: a page being left keeps its entry a while after its
  // widgets are gone.
  const auto running_root = [&]() -> const game::menu::Widget* {
    const bool running = pages != nullptr && pages->page == page && pages->phase == game::menu::kPagePhaseRunning &&
                         pages->top > 0;
    return running ? pages->stack[pages->top - 1].root : nullptr;
  };
  std::vector<std::uint16_t> presses;
  if (page == 1) {
    // The root's command of the page (random presses may have moved the root's cursor before the visit's presses
    // began: up or down a step at a time until it stands there), and the choice in the dialog the command opens.
    const int command = creation || super || picture                  ? 1
                        : camp_target_ == game::menu::kMenuPageSave ? 7
                        : camp_target_ >= 8                        ? 6
                                                                   : camp_target_ - 2;
    const auto* root = dynamic_cast<const game::menu::CampMenu*>(running_root());
    if (at_page < kMenuOpen) return 0;
    if (root != nullptr && root->has_focus() && root->choice != command) {
      camp_presses_from_ = 0;
      if ((at_page - kMenuOpen) % kMenuStep >= kMenuHold) return 0;
      return root->choice < command ? pad::kDown : pad::kUp;
    }
    // The fixed presses begin at the next step once the cursor stands on the command.
    if (camp_presses_from_ == 0) camp_presses_from_ = kMenuOpen + ((at_page - kMenuOpen) / kMenuStep + 1) * kMenuStep;
    presses.push_back(roles.confirm);
    if (camp_target_ >= 8 && camp_target_ <= 10) {
      presses.insert(presses.end(), static_cast<std::size_t>(camp_target_ - 8), pad::kDown);
    }
    if (!creation && !super && !picture) presses.insert(presses.end(), {roles.confirm, roles.confirm});
  } else if (page == 3 && picture) {
    const auto* items = dynamic_cast<const game::menu::ItemsPage*>(running_root());
    const int slot = antidote_slot();
    if (at_page < kMenuOpen) return 0;
    if (items == nullptr || !items->has_focus() || slot < 0 || at_page >= kMenuOpen + kPictureTries) {
      return std::nullopt;
    }
    if ((at_page - kMenuOpen) % kMenuStep >= kMenuHold) return 0;
    const int at = items->cursor;
    if (at / 2 != slot / 2) return at / 2 < slot / 2 ? pad::kDown : pad::kUp;
    if (at != slot) return at < slot ? pad::kRight : pad::kLeft;
    return roles.confirm;
  } else if (page == 3 && (creation || super)) {
    presses = {roles.menu, pad::kDown, roles.confirm, roles.confirm};
    if (super) presses = {roles.menu, pad::kDown, pad::kDown, roles.confirm, pad::kDown, roles.confirm};
  }
  const std::uint64_t from = page == 1 ? camp_presses_from_ : kMenuOpen;
  if (at_page < from) return presses.empty() ? std::nullopt : std::optional<std::uint16_t>{0};
  return list_press(presses, at_page - from);
}

// In a fight, while a spell of the fixture's party has not been cast, the presses of one cast, once a fight, soon
// after the members take orders. Each press is chosen from what the battle shows when it is made, since random
// play before it may have moved the controlled member, turned the command ring or moved the spell menu's cursor
// (both are kept through the fight): with another member controlled, the menu button starts choosing the member
// and right steps until the caster is controlled, then the button again ends the choice; the command ring opens,
// turns to Spell and confirm opens the list; right or left steps the cursor to the spell's place and confirm takes
// it; confirm orders it on the target. Mira knows the bolt first and learns the shot spell second at level 2; Cass
// knows the flash first. Fights take turns among the spells missing; after the presses random play goes on.
std::optional<std::uint16_t> Soak::cast_buttons() {
  if (program_ != game::kProgramKindBattle || gb::battle_globals().state != gb::kStateFight) {
    cast_frames_ = 0;
    return std::nullopt;
  }
  struct Cast {
    int spell, character, place;
  };
  // Mira is party word 2, Cass party word 3.
  static constexpr std::array<Cast, 3> kCasts{
      {{test::kGameBolt, 2, 0}, {test::kGameShotSpell, 2, 1}, {test::kGameFlash, 3, 0}}};
  std::vector<Cast> missing;
  for (const Cast& c : kCasts) {
    if (spells_.count(c.spell) == 0 && knows_spell_at(c.character, c.place)) missing.push_back(c);
  }
  if (cast_frames_++ == 0) {
    ++cast_battles_;
    cast_stage_ = CastStage::kMember;
    cast_active_ = false;
  }
  if (missing.empty()) return std::nullopt;
  const Cast& cast = missing[static_cast<std::size_t>(cast_battles_) % missing.size()];
  constexpr std::uint64_t kOrders = 120;  // the members take orders
  constexpr std::uint64_t kStep = 30;
  constexpr std::uint64_t kHold = 4;
  constexpr std::uint64_t kMostPresses = 24;
  constexpr std::uint64_t kCastWait = 900;  // how long an ordered spell may charge before random play goes on
  if (cast_frames_ < kOrders) return std::nullopt;
  const std::uint64_t at = cast_frames_ - kOrders;
  if (at % kStep == 0) {
    // A step's press is held to its end even when it is the one that ends the presses.
    cast_active_ = cast_stage_ != CastStage::kOrdered && cast_stage_ != CastStage::kDone && at / kStep < kMostPresses;
    if (cast_active_) {
      cast_spell_ = cast.spell;
      cast_press_ = next_cast_press(party_slot(cast.character), cast.place);
    }
  }
  if (cast_active_) return at % kStep < kHold ? cast_press_ : 0;
  if (cast_stage_ == CastStage::kOrdered) {
    // The pad keeps still while the member charges the ordered spell, so that random presses do not give the
    // member another order or end the fight first.
    if (spells_.count(cast_spell_) == 0 && cast_frames_ - cast_ordered_at_ < kCastWait) return 0;
    cast_stage_ = CastStage::kDone;
  }
  return std::nullopt;
}

// How many fight frames a fight the run means to play to its end is played so: well inside the battle's
// stand-still bound, after which random play takes the fight back and may cast, flee or change tactics. Without the
// ring a fight could stand still where members find no way up to an enemy (the battle's "unreachable" notice) and
// strike no blow.
constexpr std::int32_t kPlayOutFrames = 3600;

// The fights the run means to play to their end: random presses leave out the menu button there, which opens the
// command ring, whose Escape flees the fight and whose Item command spends items. While no item drop has been
// reached, a fight of the field's own formation, whose ooze drops an antidote, once Dorn (party word 4, who joins
// with Mira and Cass) is in the party, so that it is won (a drop counts when the won fight leaves more items than
// it began with). The deadly fight the run means to lose (below) keeps the ring out too. So does the first fight of
// a run started in a battle, for its first kPlayOutFrames fight frames: that fight is what the start is for, and
// random presses would often flee it within seconds.
std::uint16_t Soak::fight_withheld() const {
  const gb::BattleGlobals& g = gb::battle_globals();
  if (program_ != game::kProgramKindBattle || g.state != gb::kStateFight) return 0;
  const bool drop = g.encounter == test::kGameFieldFormation && g.fight_frames < kPlayOutFrames &&
                    reached_.count("item drop") == 0 && party_slot(4) >= 0;
  const bool started_here = !options_.battle.empty() && fights_ == 1 && g.fight_frames < kPlayOutFrames;
  return drop || started_here || losing() ? live_buttons().menu : std::uint16_t{0};
}

// Once a save is made, while a game over or a load from the title has not been reached, a fight of the deadly
// formation is played to be lost, for its first kPlayOutFrames fight frames: the game over takes the run back to
// the title, whose load screen opens on the card's save at once.
bool Soak::losing() const {
  const gb::BattleGlobals& g = gb::battle_globals();
  return program_ == game::kProgramKindBattle && g.state == gb::kStateFight && g.encounter == kDeadlyFormation &&
         g.fight_frames < kPlayOutFrames && reached_.count("a save") != 0 &&
         (reached_.count("game over") == 0 || reached_.count("a load") == 0);
}

// While the deadly fight is to be lost: its knight fells the members that come at it (and stands still once it
// has chosen its blades, above), so the controlled member walks up to within kLoseReach whole units of it on each
// axis and stands there (up walks +z and right +x on the battle's stage; a header whose move scheme is 0 walks only
// while button word 3 is held). Held on into the knight's body, the member and the knight pushed at each other and
// neither struck for the rest of the fight. A fallen controlled member hands control to the next member standing:
// the cancel button starts choosing the member, right steps the choice, and cancel ends it once a standing member
// is chosen. Taps are held 3 vblanks in 10, so that each is a new press; a ring or list random play left open is
// closed by cancel.
std::optional<std::uint16_t> Soak::lose_buttons() {
  constexpr int kLoseReach = 100;
  if (!losing()) return std::nullopt;
  const gb::BattleGlobals& g = gb::battle_globals();
  const gb::Unit* knight = nullptr;
  for (const gb::Unit* unit : g.enemy_units) {
    if (unit != nullptr && !gb::unit_is_out(unit)) knight = unit;
  }
  const gb::PlayerControl* control = gb::player_control_state();
  if (knight == nullptr || control == nullptr) return std::nullopt;
  const gb::Unit* member = g.controlled_slot < g.party_units.size() ? g.party_units[g.controlled_slot] : nullptr;
  const bool fallen = member == nullptr || gb::unit_is_out(member);
  const std::uint16_t cancel = live_buttons().cancel;
  const bool tap = frame_ % 10 < 3;
  switch (control->mode) {
    case gb::kControlFree:
      if (fallen) return tap ? cancel : std::uint16_t{0};
      return stage_walk(*member, *knight, kLoseReach);
    case gb::kControlCommandInput:
      return tap ? (fallen ? pad::kRight : cancel) : std::uint16_t{0};
    default:
      return tap ? cancel : std::uint16_t{0};
  }
}

// A fight that stands still with enemies standing is one a player would take in hand: members left on "stand by" by
// random presses, an attack order that found no way to its target (the battle's "unreachable" notice, which also keeps
// the other members off that target), or blows the enemy guards; so is a fight whose party stays idle (the controlled
// member out and the others on tactics that hold back). Once the battle's progress watch has counted half its bound, or
// the party has gone a third of the liveness watch's bound without acting, the member standing nearest a standing enemy
// takes control (cancel starts choosing the member, right steps the choice, cancel ends it), walks up to within
// kPushReach whole units of that enemy on each axis and attacks (confirm opens the target choice, the cursor is stepped
// onto that enemy, confirm there strikes), until a hit point changes or the fight ends; random play then goes on. A
// fight that stays still through that is the progress watch's finding at its bound, and a party that still does not act
// the liveness watch's. A push that has not changed a hit point in kPushGiveUp vblanks (so that a party idle for a
// third of the liveness bound is sent at the enemy, and fled with if that fails, before the bound) gives up, as a
// player would with a fight blows cannot move (a caster whose strike stops short of the enemy's body, left alone with
// an enemy whose swing does not reach her either): the party flees through the command ring's Escape where the fight
// allows it, and otherwise random play takes the fight back until the party has again gone a third of the liveness
// bound without acting. A member whose target proves unreachable (the battle's notice; confirmed again, it would fail
// again for good) is passed over for the rest of the push (the cursor opens on the enemy last aimed at, so a member is
// only passed over once the cursor was on the enemy she walked up to, or eight presses did not bring it there), and the
// push gives up at once when no standing member is left to send (only a push under which the party acted gives up: a
// party that never starts an action is left to the liveness watch). Taps are held 3 vblanks in 10; a ring or list left
// open is closed by cancel, and so is a target choice of another member.
std::optional<std::uint16_t> Soak::push_buttons() {
  constexpr int kPushReach = 100;
  constexpr std::uint64_t kPushGiveUp = 900;
  constexpr int kPushAims = 8;  // cursor presses, at most, before confirm strikes whatever the cursor is on
  const gb::BattleGlobals& g = gb::battle_globals();
  if (program_ != game::kProgramKindBattle || g.state != gb::kStateFight || losing()) {
    pushing_ = false;
    return std::nullopt;
  }
  const std::uint64_t hit_points = fighters_hit_points();
  if (pushing_ && hit_points != push_hit_points_) pushing_ = false;
  const auto tap = [this](std::uint16_t button) { return frame_ % 10 < 3 ? button : std::uint16_t{0}; };
  const RoleButtons roles = live_buttons();
  // Only a push under which the party acted (its blows fall short) gives up: one under which nobody even starts an
  // action goes on, so that the liveness watch judges a party that cannot act at its bound.
  const bool acted = g.fight_frames - push_fight_from_ > static_cast<std::int64_t>(acts_.idle(LivenessWatch::kParty));
  if (pushing_ && (frame_ - push_from_ >= kPushGiveUp || push_stuck_) && acted) {
    if (push_given_up_ != fights_) {
      push_given_up_ = fights_;
      std::printf("[soak] frame %llu: the push moved no hit point in %llu vblanks; %s\n",
                  static_cast<unsigned long long>(frame_), static_cast<unsigned long long>(frame_ - push_from_),
                  g.escape_allowed != 0 ? "the party flees" : "random play takes the fight back");
      status_line();
    }
    const gb::PlayerControl* control = gb::player_control_state();
    if (g.escape_allowed == 0 || g.all_flee != 0 || control == nullptr) {
      pushing_ = false;
      return std::nullopt;
    }
    switch (control->mode) {
      case gb::kControlFree:
        return tap(roles.menu);
      case gb::kControlCommandRing:
        // Up or left turns the ring to the next slot, right or down to the one before.
        if (control->ring_slot == gb::kRingEscape) return tap(roles.confirm);
        return tap(control->ring_slot < gb::kRingEscape ? pad::kLeft : pad::kRight);
      default:
        return tap(roles.cancel);
    }
  }
  if (!pushing_) {
    // A fight that cannot be fled is not left to random play for good: once the party has again gone a third of
    // the liveness bound without acting, the member nearest an enemy is sent once more.
    const bool given_up = push_given_up_ == fights_;
    if (given_up && g.escape_allowed != 0) return std::nullopt;
    const bool still = !given_up && progress_.frames() >= options_.progress_bound / 2;
    if (!still && acts_.idle(LivenessWatch::kParty) < options_.act_bound / 3) return std::nullopt;
    pushing_ = true;
    push_hit_points_ = hit_points;
    push_from_ = frame_;
    push_passed_over_ = 0;
    push_stuck_ = false;
    push_fight_from_ = g.fight_frames;
    if (still) {
      std::printf(
          "[soak] frame %llu: the fight stood still for %llu vblanks of input; the member nearest a standing "
          "enemy goes at it\n",
          static_cast<unsigned long long>(frame_), static_cast<unsigned long long>(progress_.frames()));
    } else {
      std::printf("[soak] frame %llu: the party has not acted for %llu fight ticks; the member nearest a standing "
                  "enemy goes at it\n",
                  static_cast<unsigned long long>(frame_),
                  static_cast<unsigned long long>(acts_.idle(LivenessWatch::kParty)));
    }
    status_line();
  }
  const auto place = [](const gb::Unit* unit, bool member) {
    if (unit == nullptr) return FighterPlace{};
    const bool standing = !gb::unit_is_out(unit) && (!member || unit->removed == 0);
    return FighterPlace{runtime::to_whole(runtime::Fx12{unit->x}).value,
                        runtime::to_whole(runtime::Fx12{unit->z}).value, standing};
  };
  std::vector<FighterPlace> members;
  std::vector<FighterPlace> enemies;
  for (std::size_t i = 0; i < g.party_units.size(); ++i) {
    members.push_back(place(g.party_units[i], true));
    if ((push_passed_over_ >> i & 1u) != 0) members.back().standing = false;
  }
  for (const gb::Unit* unit : g.enemy_units) enemies.push_back(place(unit, false));
  const auto pair = nearest_fighters(members, enemies);
  const gb::PlayerControl* control = gb::player_control_state();
  if (control == nullptr) return std::nullopt;
  if (control->mode != gb::kControlTargetSelect) {
    push_aims_ = 0;
    refusal_seen_ = false;
  }
  if (!pair) {
    // Every standing member was passed over: the push gives up from the next vblank.
    push_stuck_ = true;
    return std::nullopt;
  }
  const std::size_t slot = pair->first;
  switch (control->mode) {
    case gb::kControlFree: {
      if (g.controlled_slot != slot) return tap(roles.cancel);
      // A walk that a body in the way holds on one spot for a second hands over to the target choice, whose
      // order finds its own way round.
      const gb::Unit& member = *g.party_units[slot];
      const std::uint16_t walk = stage_walk(member, *g.enemy_units[pair->second], kPushReach);
      const std::uint64_t spot = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(member.x)) << 32) |
                                 static_cast<std::uint32_t>(member.z);
      if (walk == 0 || spot != push_spot_) push_spot_at_ = frame_;
      push_spot_ = spot;
      return walk != 0 && frame_ - push_spot_at_ < 60 ? walk : tap(roles.confirm);
    }
    case gb::kControlCommandInput:
      return tap(g.controlled_slot != slot ? pad::kRight : roles.cancel);
    case gb::kControlTargetSelect: {
      // Only a refusal of this member's own order passes her over: the notice of another member's refusal stays on
      // for a while after it.
      if (g.controlled_slot == slot && refusal_seen_) push_passed_over_ |= 1u << slot;
      refusal_seen_ = false;
      if (g.controlled_slot != slot || (push_passed_over_ >> slot & 1u) != 0) return tap(roles.cancel);
      // The cursor opens on the enemy last aimed at, which may stand anywhere: it is stepped onto the enemy the
      // member walked up to before confirm strikes.
      const std::uint16_t aim = cursor_step(pair->second);
      if (aim != 0 && push_aims_ < kPushAims) {
        if (frame_ % 10 == 0) ++push_aims_;
        return tap(aim);
      }
      return tap(roles.confirm);
    }
    default:
      return tap(roles.cancel);
  }
}

// The direction whose press moves the battle's target cursor toward enemy `wanted` on the screen (the cursor
// steps to the enemy nearest it on the pressed side), or 0 when the cursor is on it or either is gone.
std::uint16_t Soak::cursor_step(std::size_t wanted) const {
  const gb::BattleGlobals& g = gb::battle_globals();
  if (g.target_slot == wanted || g.target_slot >= g.enemy_units.size() || wanted >= g.enemy_units.size()) return 0;
  const gb::Unit* cursor = g.enemy_units[g.target_slot];
  const gb::Unit* enemy = g.enemy_units[wanted];
  if (cursor == nullptr || enemy == nullptr) return 0;
  const int dx = enemy->screen_x - cursor->screen_x;
  const int dy = enemy->screen_y - cursor->screen_y;
  if (std::abs(dx) >= std::abs(dy)) return dx >= 0 ? pad::kRight : pad::kLeft;
  return dy >= 0 ? pad::kDown : pad::kUp;
}

// On the title's load screen, until a save has been loaded from it: confirm, tapped 3 vblanks in 40, takes the
// card, the newest save (the list opens on it) and yes.
std::optional<std::uint16_t> Soak::load_buttons() {
  const game::menu::MenuSession* session = game::menu::menu_context().session;
  if (program_ != game::kProgramKindTitle || session == nullptr || session->menu_type != game::menu::kMenuTypeSave ||
      reached_.count("a load") != 0) {
    return std::nullopt;
  }
  return frame_ % 40 < 3 ? live_buttons().confirm : std::uint16_t{0};
}

// The press that brings the battle's command input one step nearer to ordering the spell at `place` of the
// member in battle slot `caster`.
std::uint16_t Soak::next_cast_press(int caster, int place) {
  const auto [confirm, cancel, ring] = live_buttons();
  const gb::PlayerControl* control = gb::player_control_state();
  const int controlled = gb::battle_globals().controlled_slot;
  switch (control->mode) {
    case gb::kControlFree:
      // Once the target choice closed, the order stands; the caster carries it out once another member is the
      // controlled one, so the button starts choosing that member.
      if (cast_stage_ == CastStage::kTarget) cast_stage_ = CastStage::kHandBack;
      if (cast_stage_ == CastStage::kHandBack) return cancel;
      return controlled != caster ? cancel : ring;
    case gb::kControlCommandInput:
      // Choosing the controlled member; after the list it chooses a spell's target among the party.
      if (cast_stage_ == CastStage::kTarget) return confirm;
      if (cast_stage_ == CastStage::kHandBack) {
        if (controlled == caster) return pad::kRight;
        cast_stage_ = CastStage::kOrdered;
        cast_ordered_at_ = cast_frames_;
        return cancel;
      }
      return controlled != caster ? pad::kRight : cancel;
    case gb::kControlCommandRing:
      // A ring random play opened for another member closes first. Up or left turns the ring to the next slot,
      // right or down to the one before.
      if (controlled != caster) return cancel;
      if (control->ring_slot == gb::kRingSpell) return confirm;
      return control->ring_slot == 3 ? pad::kLeft : pad::kRight;
    case gb::kControlMenu: {
      gb::ListMenu* menu = gb::open_list_menu();
      if (menu == nullptr || menu->phase != 1) return 0;
      const auto* spells = dynamic_cast<const gb::SpellMenu*>(menu);
      if (spells == nullptr || controlled != caster) return cancel;
      if (spells->spell_at(place) == 0) {
        // Not castable after all: leave the list and let random play go on.
        cast_stage_ = CastStage::kDone;
        return cancel;
      }
      const int index = menu->column + 2 * menu->row;
      if (index != place) return index < place ? pad::kRight : pad::kLeft;
      cast_stage_ = CastStage::kTarget;
      return confirm;
    }
    case gb::kControlTargetSelect:
      cast_stage_ = CastStage::kTarget;
      return confirm;
    default:
      return 0;
  }
}

std::uint16_t Soak::escape_buttons() {
  ++escape_frame_;
  if (escape_frame_ % 10 >= 3) return 0;
  const std::uint64_t tap = escape_frame_ / 10;
  if (menu_.escaping()) {
    const RoleButtons buttons = live_buttons();
    const std::uint16_t confirm = buttons.confirm;
    const std::uint16_t cancel = buttons.cancel;
    const std::uint64_t third = std::max<std::uint64_t>(options_.escape_frames / 3, 1);
    if (escape_frame_ / third == 0) return cancel;
    if (escape_frame_ / third >= 2) return tap % 10 == 9 ? cancel : pad::kUp;
    constexpr std::array<int, 8> kTurn{0, 0, 1, 2, 3, 4, 5, 2};  // cancel, down, confirm, start, up, right
    const std::array<std::uint16_t, 6> roles{cancel, pad::kDown, confirm, pad::kStart, pad::kUp, pad::kRight};
    return roles[static_cast<std::size_t>(kTurn[tap % kTurn.size()])];
  }
  return tap % 2 == 0 ? pad::kStart : pad::kCross;
}

const char* escape_presses(const std::string& what) {
  return what == "the title"
             ? "start and confirm"
             : "cancel; cancel, cancel, down, confirm, start, up, right and confirm; nine ups and cancel";
}

void Soak::note_escape(EscapeWatch::Step step, std::uint64_t frames, const std::string& what,
                       const std::string& state) {
  switch (step) {
    case EscapeWatch::Step::kAttempt:
      escape_frame_ = 0;
      std::printf("[soak] frame %llu: %s not left by random input for %llu vblanks; pressing %s (%s)\n",
                  static_cast<unsigned long long>(frame_), what.c_str(), static_cast<unsigned long long>(frames),
                  escape_presses(what), state.c_str());
      std::fflush(stdout);
      break;
    case EscapeWatch::Step::kHang:
      add("hang",
          what + " was not left by random input nor by " + std::to_string(options_.escape_frames) + " vblanks of " +
              escape_presses(what) + " (" + state + ")",
          true);
      break;
    default:
      break;
  }
}
}  // namespace kv::soak
