// Plays one spell cast with its module injected in a headless fight and records what it did.
#include "tests/support/battle/cast_runner.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_table.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cache.h"
#include "psyq/frame_buffers.h"
#include "psyq/sound_driver.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/run_marks.h"

namespace kv::test {

namespace gb = kv::game::battle;

namespace {

// An empty unit slot reads as no status, so the end of a run can query every slot.
std::uint32_t status_of(const gb::Unit* unit) {
  return unit != nullptr ? static_cast<std::uint32_t>(unit->timed_status) : 0;
}

// The partner cast's handler: it holds its slot until the other slot's cast is done (or gone).
void hold_partner(gb::SpellCast* cast) {
  // The xor swaps slots 0 and 1. A partner whose neighbour is missing ends itself at its next
  // step, so both casts must be started before the first frame runs.
  const gb::SpellCast* other = gb::spell_cast_in_slot(cast->slot ^ 1);
  if (other == nullptr || other->done != 0) cast->done = 1;
}

// A row other than `row` whose handler the partner borrows for its start.
int partner_row(int row) { return (row + 27) % gb::kSpellHandlerRows; }

// Moves the block to the heap, because start_spell_cast takes it over through a unique_ptr.
std::unique_ptr<gb::SpellBytes> owned(SpellDataBytes bytes) {
  return std::make_unique<gb::SpellBytes>(std::move(bytes));
}

// The module head has to come first, since it is what ties the cast to its handler row. Commands
// given by a test replace the default sprites and the end, so they must write their own end.
SpellDataBytes data_for_row(int row, const std::function<void(SpellDataBuilder&)>& commands) {
  const SpellModule module = BuildSpellModuleForRow(row);
  SpellDataBuilder b;
  b.module_head(b.slz(module.bytes));
  if (commands) {
    commands(b);
  } else {
    b.sprites(EndingSpriteTables(8, 4));
    b.end();
  }
  return b.build();
}

}  // namespace

// The old handler is read in the initialiser list, before the body overwrites the row.
ScopedRowHandler::ScopedRowHandler(int row, gb::SpellHandler handler) : row_(row), before_(gb::spell_handler_at(row)) {
  gb::set_spell_handler_for_tests(row, handler);
}

// Two scopes on the same row must end in reverse order of creation, or the older handler is not
// the one left in place.
ScopedRowHandler::~ScopedRowHandler() { gb::set_spell_handler_for_tests(row_, before_); }

SpellDataBytes BuildCastData(const CastPlan& plan) { return data_for_row(plan.row, plan.data); }

std::vector<std::uint32_t> CastRun::all_sounds() const {
  std::vector<std::uint32_t> out;
  for (const auto& frame : sounds) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

int CastRun::phase_frame(std::int32_t phase) const {
  // Changes of the wait add entries with an unchanged phase, so the first match is the frame of
  // entry. A phase that was entered and left within one frame has no entry and gives -1.
  for (const CastPhase& p : phases) {
    if (p.phase == phase) return p.frame;
  }
  return -1;
}

std::size_t CastRun::shots_with(void (*callback)(gb::Shot*)) const {
  return static_cast<std::size_t>(
      std::count_if(shots.begin(), shots.end(), [&](const CastTaken& t) { return t.callback == callback; }));
}

std::size_t CastRun::sound_count(std::uint32_t id) const {
  std::size_t n = 0;
  for (const auto& frame : sounds) n += static_cast<std::size_t>(std::count(frame.begin(), frame.end(), id));
  return n;
}

std::size_t CastRun::sound_count_in(int frame, std::uint32_t id) const {
  if (frame < 0 || static_cast<std::size_t>(frame) >= sounds.size()) return 0;
  const auto& ids = sounds[static_cast<std::size_t>(frame)];
  return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), id));
}

bool CastRun::camera_moved_at(int frame) const {
  return std::any_of(camera.begin(), camera.end(), [&](const CastCameraMove& m) { return m.frame == frame; });
}

std::size_t CastRun::shots_of_kind(std::int32_t kind, int frame) const {
  return static_cast<std::size_t>(std::count_if(shots.begin(), shots.end(), [&](const CastTaken& t) {
    return t.kind == kind && (frame < 0 || t.frame == frame);
  }));
}

std::size_t CastRun::sprites_of_kinds(std::int32_t low, std::int32_t high, int frame) const {
  return static_cast<std::size_t>(std::count_if(sprites.begin(), sprites.end(), [&](const CastTaken& t) {
    return t.kind >= low && t.kind <= high && (frame < 0 || t.frame == frame);
  }));
}

// Builds the fight first, then the things a cast needs around it. The cast slots, trigger flag,
// camera, scene list and anchors are battle-wide globals, so only one runner should be alive at a
// time.
CastRunner::CastRunner(CastRunnerOptions options) : options_(std::move(options)) {
  MoveRunnerOptions o;
  o.party = options_.party.empty()
                ? std::vector<PartyRecordBuilder>(4, PartyRecordBuilder().id(1).hp(1000, 1000, 500).mp(999, 999, 999))
                : options_.party;
  o.enemies = options_.enemies.empty() ? std::vector<PartyRecordBuilder>(3, PartyRecordBuilder().id(17).hp(5000, 5000, 5000))
                                       : options_.enemies;
  o.make_member = options_.make_member;
  o.make_enemy = options_.make_enemy;
  o.sound_effects = options_.sound_effects;
  o.held_sounds = options_.keep_sounds;
  update_units_ = options_.update_units;
  keep_sounds_ = options_.keep_sounds;
  runner_ = std::make_unique<MoveRunner>(std::move(o));
  // Installed after MoveRunner is built, as it takes the place of the image that one set up. All
  // 256 affinity values get the same entry, so no element changes a hit.
  if (options_.plain_elements) {
    BattleProgramImage image;
    image.math_tables();
    for (int a = 0; a < 256; ++a) image.affinity_factor(a, 2);
    runner_->harness().install_program_image(image);
  }
  // Every row's module is known, so a cast and its partner both find their rows.
  std::vector<disc::KnownCodeModule> known;
  for (int row = 0; row < gb::kSpellHandlerRows; ++row) known.push_back(BuildSpellModuleForRow(row).known);
  modules_ = std::make_unique<ScopedSpellModules>(std::move(known));
  // Drops casts that an earlier test may have left in the global slots.
  gb::spell_cast_reset();
  *gb::spell_trigger_flag() = 0;
  gb::BattleGlobals& g = gb::battle_globals();
  g.camera_owner = std::make_unique<gb::Camera>();
  // The globals keep both an owner and a plain typed pointer to the same camera. The destructor
  // clears the plain pointer first, so it never dangles.
  g.camera = static_cast<gb::Camera*>(g.camera_owner.get());
  g.scene_list = MakeBattleDrawList(200000, 1569);
  // The screen anchors, from which the battle's shared effect sprites (debris, sparkles, status marks) spawn.
  for (auto& anchor : g.anchors) {
    if (anchor == nullptr) anchor = std::make_unique<gb::BObj>();
  }
}

// Casts and fades go while the fight still exists. The explicit resets also fix the order: the
// fight is destroyed before the known modules, whereas plain member destruction would take the
// modules first.
CastRunner::~CastRunner() {
  gb::spell_cast_reset();
  gb::destroy_all_screen_fades();
  gb::BattleGlobals& g = gb::battle_globals();
  g.camera = nullptr;
  g.camera_owner.reset();
  for (auto& anchor : g.anchors) anchor.reset();
  runner_.reset();
  modules_.reset();
}

gb::Unit& CastRunner::unit(int side, int slot) {
  if (side == 0) return member(slot);
  return enemy(slot);
}

gb::SpellCast* CastRunner::start(const CastPlan& plan) {
  // Checked before any unit or global is touched, so a bad row leaves the fight as it was.
  if (plan.row < 0 || plan.row >= gb::kSpellHandlerRows) throw std::out_of_range("CastRunner: no such row");
  gb::Unit& caster = unit(plan.caster_side, plan.caster_slot);
  gb::Unit& target = unit(plan.target_side, plan.target_slot);
  const bool partnered = plan.slot == 1 || plan.combo != 0;
  // The partner needs another row, because its handler is swapped while it starts. With rows
  // 0..54, row 40 borrows row 12: (40 + 27) % 55.
  const int other_row = partner_row(plan.row);
  const auto start_partner = [&]() -> gb::SpellCast* {
    // The swap lasts only until this lambda returns. The partner keeps the holding handler it was
    // bound to at its start, and the row has its own back for later casts.
    const ScopedRowHandler hold(other_row, hold_partner);
    const std::uint16_t combo = target.combo;
    // The partner is cast by the target at the caster, with the sides reversed. Its clash role is
    // zeroed for the start and then put back, so only the cast under test carries a role.
    target.combo = 0;
    gb::SpellCast* partner = gb::start_spell_cast(plan.kind, &target, &caster, 0, owned(data_for_row(other_row, {})));
    target.combo = combo;
    if (partner != nullptr) partner->strength = plan.partner_strength;
    return partner;
  };
  // Start order decides the slots: a partner started first takes slot 0 and leaves slot 1 to the
  // cast under test. For slot 0 the partner follows the cast instead.
  if (partnered && plan.slot == 1) start_partner();
  caster.combo = static_cast<std::uint16_t>(plan.combo);
  gb::SpellCast* cast = gb::start_spell_cast(plan.kind, &caster, &target, plan.power, owned(BuildCastData(plan)));
  if (partnered && plan.slot == 0) start_partner();
  // Slot and pointer are both kept, so cast() can tell this cast from a later one in the same
  // slot.
  cast_slot_ = cast != nullptr ? cast->slot : -1;
  cast_ = cast;
  return cast;
}

gb::SpellCast* CastRunner::cast() const {
  if (cast_slot_ < 0) return nullptr;
  gb::SpellCast* c = gb::spell_cast_in_slot(cast_slot_);
  return c == cast_ ? c : nullptr;
}

// Each frame takes marks of the pools, steps the battle, and records the differences. Damage,
// draws and frame numbers count from the start of this call, not from start(), so a cast played
// over several calls has its record split between them.
CastRun CastRunner::run(int frames, bool stop_at_finish, std::int32_t ticks) {
  CastRun out;
  BattleUnits& units = runner_->units();
  std::array<std::int32_t, 8> enemy_hp{};
  std::array<std::int32_t, 4> member_hp{};
  for (int i = 0; i < 8; ++i) enemy_hp[static_cast<std::size_t>(i)] = HpOrZero(units.enemy(i));
  for (int i = 0; i < 4; ++i) member_hp[static_cast<std::size_t>(i)] = HpOrZero(units.member(i));
  RngDrawLog log;
  gb::BattleGlobals& g = gb::battle_globals();
  // No real state is expected to match -1, so the first frame with a cast records its phase.
  CastPhase last{-1, -1, -1};
  CastCameraMove last_camera{};
  if (g.camera != nullptr) {
    // The present camera is the reference, so a move made before this run is not reported in frame
    // 0.
    last_camera = {-1, g.camera->mode, g.camera->eye_target, g.camera->look_target};
  }
  // With kept channels a sound started in a frame is one whose channel's start count moved.
  std::array<std::int16_t, gb::kSeChannels> serials{};
  // Channels are numbered from 1 and the array from 0: channel 3 is kept at index 2.
  const auto read_serials = [&serials]() {
    for (int c = 1; c <= gb::kSeChannels; ++c) {
      serials[static_cast<std::size_t>(c - 1)] = gb::battle_se_channel_serial(c);
    }
  };
  read_serials();
  for (int frame = 0; frame < frames; ++frame) {
    if (keep_sounds_) {
      gb::battle_se_update();
    } else {
      runner_->sounds().clear();
    }
    // Marks taken before anything steps. A shot needs its age and callback as well as its kind,
    // because a slot can be freed and taken again within one frame.
    std::array<ShotMark, gb::kShotPoolSize> shots{};
    for (int i = 0; i < gb::kShotPoolSize; ++i) {
      if (const gb::Shot* s = gb::shot_at(static_cast<unsigned>(i)))
        shots[static_cast<std::size_t>(i)] = {s->kind, s->age, s->callback};
    }
    std::array<std::int16_t, gb::kSpritePoolSize> sprites{};
    for (int i = 0; i < gb::kSpritePoolSize; ++i) {
      if (const gb::Sprite* s = gb::sprite_at(i)) sprites[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(s->kind);
    }
    std::array<std::uint16_t, gb::kParticleSlots> particles{};
    const auto pool = gb::particle_pool();
    for (std::size_t i = 0; i < pool.size() && i < particles.size(); ++i) particles[i] = pool[i].kind;

    g.ticks = ticks;
    psyq::frame_flip();
    g.scene_list->ot = psyq::ot_clear(g.scene_list->ot_slot);
    // Zeroed each frame, so the count read after the step is that frame's drawing alone.
    gb::scene_packet_bytes() = 0;
    if (update_units_) {
      for (gb::Unit* u : g.party_units) {
        if (u != nullptr) u->update();
      }
      for (gb::Unit* u : g.enemy_units) {
        if (u != nullptr) u->update();
      }
    }
    // Records what the step took, then makes the current pools the reference, so the shots, sprites and
    // particles that shot callbacks and sprites take during the pool updates are recorded too.
    const auto note_taken = [&]() {
      for (int i = 0; i < gb::kShotPoolSize; ++i) {
        const gb::Shot* s = gb::shot_at(static_cast<unsigned>(i));
        const ShotMark& before = shots[static_cast<std::size_t>(i)];
        if (s == nullptr || s->kind == 0) continue;
        // A filled slot is new if it was empty, or if its age fell: age 12 before and 0 now means
        // another shot took the slot. A live shot that switches kind or callback is entered again
        // too.
        if (before.kind == 0 || s->age < before.age || s->callback != before.callback || s->kind != before.kind) {
          out.shots.push_back({frame, i, s->kind, s->callback, {s->x, s->y, s->z, 0}});
        }
      }
      for (int i = 0; i < gb::kSpritePoolSize; ++i) {
        const gb::Sprite* s = gb::sprite_at(i);
        // Sprites have no such age test: one counts only when its slot was empty at the last mark
        // and it is already live.
        if (s != nullptr && s->kind != 0 && (s->motion & gb::kSpriteLive) != 0 &&
            sprites[static_cast<std::size_t>(i)] == 0) {
          out.sprites.push_back({frame, i, s->kind, nullptr, {s->x, s->y, s->z, 0}});
        }
      }
      for (std::size_t i = 0; i < pool.size() && i < particles.size(); ++i) {
        if (pool[i].kind != 0 && particles[i] == 0) out.particles.push_back({frame, static_cast<int>(i), pool[i].kind});
      }
      for (int i = 0; i < gb::kShotPoolSize; ++i) {
        if (const gb::Shot* s = gb::shot_at(static_cast<unsigned>(i)))
          shots[static_cast<std::size_t>(i)] = {s->kind, s->age, s->callback};
      }
      // Marks unplaced sprites too, so one that goes live after this point is taken for an old
      // one.
      for (int i = 0; i < gb::kSpritePoolSize; ++i) {
        if (const gb::Sprite* s = gb::sprite_at(i)) sprites[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(s->kind);
      }
      for (std::size_t i = 0; i < pool.size() && i < particles.size(); ++i) particles[i] = pool[i].kind;
    };
    gb::run_battle_tasks();
    // Notes what the tasks took before the pools step, since a short-lived shot or sprite could be
    // gone afterwards.
    note_taken();

    gb::shot_pool_update();
    gb::sprite_pool_update();
    gb::update_particles();
    note_taken();
    if (keep_sounds_) {
      BattleSoundProbe& probe = runner_->sounds();
      std::vector<std::uint32_t> started;
      for (int c = 1; c <= gb::kSeChannels; ++c) {
        // A changed start count finds a sound even when the same id restarts on its channel. Two
        // starts on one channel in a frame show as one, with the later id.
        if (gb::battle_se_channel_serial(c) == serials[static_cast<std::size_t>(c - 1)]) continue;
        const std::uint32_t id = psyq::snd_channel_sound(probe.driver(), c);
        if (id != 0) started.push_back(id);
      }
      out.sounds.push_back(std::move(started));
      // Start counts and ids are read before the driver ticks, so a sound that ends during the
      // ticks is still listed as started.
      read_serials();
      probe.tick(ticks);
      std::array<CastChannel, 8> channels{};
      for (int c = 1; c <= 8; ++c) {
        channels[static_cast<std::size_t>(c - 1)] = {psyq::snd_channel_sound(probe.driver(), c), probe.volume(c)};
      }
      out.channels.push_back(channels);
    } else {
      out.sounds.push_back(runner_->sounds().playing());
    }
    out.packet_bytes.push_back(gb::scene_packet_bytes());
    // Set before the early exit below, so the finishing frame is counted.
    out.frames = frame + 1;

    if (g.camera != nullptr) {
      const gb::Camera& c = *g.camera;
      const CastCameraMove now{frame, c.mode, c.eye_target, c.look_target};
      if (now.mode != last_camera.mode || now.eye != last_camera.eye || now.look != last_camera.look) {
        out.camera.push_back(now);
      }
      last_camera = now;
    }

    gb::SpellCast* c = cast();
    if (c != nullptr) {
      if (c->phase != last.phase || c->wait_frames != last.wait_frames) {
        last = {frame, c->phase, c->wait_frames};
        out.phases.push_back(last);
      }
      // Followed while the cast holds its slot, since the cast object can no longer be read once
      // it has left.
      out.strength = c->strength;
      if (c->done != 0 && !out.done) {
        out.done = true;
        out.done_frame = frame;
      }
    } else if (cast_slot_ >= 0) {
      // A cast can set done and leave within one frame, so done is never seen here. Its done frame
      // is then the finish frame.
      if (!out.done) {
        out.done = true;
        out.done_frame = frame;
      }
      out.finished = true;
      out.finish_frame = frame;
      // Makes the finish a one-time event: further frames, or a later run, do not report it again.
      cast_slot_ = -1;
      if (stop_at_finish) break;
    }
  }
  for (int i = 0; i < 8; ++i) {
    // Start minus end: 5000 down to 4880 gives 120, and 900 healed to 1000 gives -100.
    out.enemy_damage[static_cast<std::size_t>(i)] = enemy_hp[static_cast<std::size_t>(i)] - HpOrZero(units.enemy(i));
    out.enemy_status[static_cast<std::size_t>(i)] = status_of(units.enemy(i));
  }
  for (int i = 0; i < 4; ++i) {
    out.member_damage[static_cast<std::size_t>(i)] = member_hp[static_cast<std::size_t>(i)] - HpOrZero(units.member(i));
    out.member_status[static_cast<std::size_t>(i)] = status_of(units.member(i));
  }
  out.draws = log.values();
  return out;
}

}  // namespace kv::test
