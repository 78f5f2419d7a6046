#include "game/battle/effects/effect_tasks.h"

#include <algorithm>
#include <cstdlib>

#include "game/battle/core/battle_debug.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/scene/gpu_words.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/title/window.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

using runtime::low32;
using runtime::mul64;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_sub;

namespace {

// The program-wide list of live effect tasks. At program exit (a run that quits in the middle of a battle) the
// tasks still listed are deleted after their owners' pointers have been forgotten, since the owners may be gone.
struct Registry {
  std::vector<Task*> tasks;
  Registry() { tasks.reserve(kTaskSlots); }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry() {
    while (!tasks.empty()) {
      Task* task = tasks.back();
      if (auto* t = dynamic_cast<RibbonTrail*>(task)) t->back_ref = nullptr;
      if (auto* gh = dynamic_cast<Ghost*>(task)) gh->back_ref = nullptr;
      if (auto* a = dynamic_cast<Afterimage*>(task)) a->back_ref = nullptr;
      delete task;  // its destructor takes it out of the list
    }
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

// What every effect task's destructor does besides clearing its owner's pointer.
void leave(Task* task) {
  task_remove(task);
  effect_task_unregister(task);
}

// Pause test of the effect tasks: a task with the cast mark is not held by the spell-cast flag.
bool paused_for(std::uint8_t cast_mark) {
  const std::uint8_t flags = battle_globals().flags;
  return cast_mark != 0 ? (flags & ~kFlagSpellCast & 0xFF) != 0 : flags != 0;
}

// A screen point and depth of one recorded trail point.
using Projected = ViewProjection;

// The size factor of a trail point: zoom x (65536 / (z >> 5), or -1 for a point nearer than 32) >> 10.
std::int32_t depth_factor(std::int32_t z) {
  const std::int32_t zoom = view_globals().zoom;
  const std::int32_t f = z < 32 ? -1 : 65536 / (z >> 5);
  return sra(low32(mul64(zoom, f)), 10);
}

// One corner offset: trig x (size x factor >> 12) >> 13.
std::int32_t corner_offset(std::int32_t trig, std::int32_t size, std::int32_t factor) {
  return sra(low32(mul64(trig, sra(low32(mul64(size, factor)), 12))), 13);
}

std::array<std::uint8_t, 3> tint_of(const std::array<std::uint8_t, 3>& c, std::int32_t level) {
  std::array<std::uint8_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>((level * c[i]) >> 7);
  return out;
}

std::array<std::uint8_t, 3> unpack(std::uint32_t colour) {
  return {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
          static_cast<std::uint8_t>(colour >> 16)};
}

}  // namespace

// ---- Registry ----

void effect_task_register(Task* task) { registry().tasks.push_back(task); }

void effect_task_unregister(Task* task) {
  auto& list = registry().tasks;
  const auto it = std::find(list.begin(), list.end(), task);
  if (it == list.end()) return;
  *it = list.back();
  list.pop_back();
}

void effect_tasks_destroy_all() {
  auto& list = registry().tasks;
  while (!list.empty()) delete list.back();  // each destructor takes its task out of the list
}

std::span<Task* const> effect_tasks() { return registry().tasks; }

void copy_object_state(BObj& image, const BObj& s) {
  image.x = s.x;
  image.y = s.y;
  image.z = s.z;
  image.position_w = s.position_w;
  image.facing = s.facing;
  image.velocity = s.velocity;
  image.extra_word = s.extra_word;
  image.screen_x = s.screen_x;
  image.screen_y = s.screen_y;
  image.screen_dx = s.screen_dx;
  image.screen_dy = s.screen_dy;
  image.lift = s.lift;
  image.frame_left = s.frame_left;
  image.frame_right = s.frame_right;
  image.depth = s.depth;
  image.anim_word = s.anim_word;
  image.anim = s.anim;
  image.frame_timer = s.frame_timer;
  image.frame_ticks = s.frame_ticks;
  image.half_width = s.half_width;
  image.height = s.height;
  image.half_depth = s.half_depth;
  image.angle = s.angle;
  image.palette_match = s.palette_match;
  image.sprite_set = s.sprite_set;
  image.reverse = s.reverse;
  image.frame = s.frame;
  image.blend = s.blend;
  image.tint_kind = s.tint_kind;
  image.tint = s.tint;
  image.loops = s.loops;
  image.loop_limit = s.loop_limit;
  image.draw_flags = s.draw_flags;
  image.box_valid = s.box_valid;
  image.ground_state = s.ground_state;
  image.depth_bias = s.depth_bias;
  image.hit_landed = s.hit_landed;
  image.palette_override = s.palette_override;
  image.tex_cache = s.tex_cache;
  image.scale_x = s.scale_x;
  image.scale_y = s.scale_y;
  image.draw_scale_x = s.draw_scale_x;
  image.draw_scale_y = s.draw_scale_y;
  image.draw_list = s.draw_list;
  // The copy draws from the source's texture-cache entry and never frees it.
  image.shared_cache = 1;
}

// ---- Ribbon trail ----

RibbonTrail::~RibbonTrail() {
  if (back_ref != nullptr) *back_ref = nullptr;
  leave(this);
}

RibbonTrail* ribbon_trail_spawn(BObj* source, std::int32_t length, std::int32_t colour_old, std::int32_t colour_new) {
  auto* t = new RibbonTrail();
  t->length = static_cast<std::uint8_t>(length);
  t->cast_mark = (battle_globals().flags & kFlagSpellCast) != 0 ? 1 : 0;
  t->colour_old = colour_old;
  t->colour_new = colour_new;
  t->source = source;
  task_add(t, kEffectTaskLayer);
  effect_task_register(t);
  return t;
}

void RibbonTrail::update() {
  trail_trace(TrailTraceView{this, length, head, stop, source, level, point});
  const BattleGlobals& g = battle_globals();
  if (g.cut_in != 0 && cast_mark == 0) return;
  if (g.state > kStateOver) {
    delete this;
    return;
  }
  if (paused_for(cast_mark)) {
    draw();
    return;
  }
  // A trail of length 0 would divide by zero: its points fade in one step.
  const std::int32_t fade = length == 0 ? 256 : 256 / length;
  int alive = 0;
  for (std::int32_t& v : level) {
    if (v == 0) continue;
    v = std::max(0, v - fade);
    if (v > 0) ++alive;
  }
  if (stop != 0) {
    if (alive == 0) {
      delete this;
      return;
    }
  } else if (g.state == kStateFight && source != nullptr) {
    point[head] = {source->x, source->y, source->z, source->position_w};
    level[head] = 256;
    head = head == 0 ? kTrailPoints - 1 : static_cast<std::uint8_t>(head - 1);
  }
  draw();
}

void RibbonTrail::draw() {
  const BattleGlobals& g = battle_globals();
  DrawList* list = g.scene_list;
  if (source == nullptr || list == nullptr || list->ot == nullptr) return;
  if (!scene_list_has_room(list, std::int32_t{length} * 48)) return;
  const ViewGlobals& view = view_globals();
  const std::int32_t a = source->half_width;
  const std::int32_t b = source->height;
  const std::int32_t sine = battle_sin(view.pitch);
  const std::int32_t lift = sine >= 0 ? 16 * sine : 0;
  const std::int32_t raise = owned != 0 ? 0 : 2 * b;

  const auto project_slot = [&](int slot) {
    const Vec4& p = point[static_cast<std::size_t>(slot)];
    const std::int32_t dx = sra(wrap_sub(p[0], view.frame_eye.x), 12);
    const std::int32_t dy = sra(wrap_sub(wrap_sub(wrap_sub(p[1], lift), view.frame_eye.y), 0x10000), 12) - raise;
    const std::int32_t dz = sra(wrap_sub(p[2], view.frame_eye.z), 12);
    return project_view_at(dx, dy, dz);
  };
  // Up to four segments read each point (as their previous, newer, older or next point), and the projection
  // depends on the point alone: each point is projected once per draw. The coprocessor is still left as one
  // projection per read leaves it: the registers of the last read point's projection, and screen and depth FIFOs
  // holding the last reads in order.
  psyq::GteState& gte = psyq::gte_state();
  std::array<Projected, kTrailPoints> projected;
  std::uint32_t known = 0;
  int last_read = -1, last_made = -1;
  std::array<std::int16_t, 3> fifo_x = gte.sx, fifo_y = gte.sy;
  std::array<std::uint16_t, 4> fifo_z = gte.sz;
  const auto read = [&](int slot) {
    const std::size_t s = static_cast<std::size_t>(slot);
    if ((known & (1u << s)) == 0) {
      projected[s] = project_slot(slot);
      known |= 1u << s;
      last_made = slot;
    }
    last_read = slot;
    const Projected& p = projected[s];
    fifo_x = {fifo_x[1], fifo_x[2], static_cast<std::int16_t>(p.x)};
    fifo_y = {fifo_y[1], fifo_y[2], static_cast<std::int16_t>(p.y)};
    fifo_z = {fifo_z[1], fifo_z[2], fifo_z[3], static_cast<std::uint16_t>(p.z)};
    return p;
  };
  // The direction from a read point to the next slot's, worked out once: up to three segments use it.
  std::array<std::int32_t, kTrailPoints> turn;
  std::uint32_t turn_known = 0;
  const auto angle_after = [&](int slot) {
    const std::size_t s = static_cast<std::size_t>(slot);
    if ((turn_known & (1u << s)) == 0) {
      const Projected& from = projected[s];
      const Projected& to = projected[(s + 1) & 31];
      turn[s] = std::abs(battle_atan2(to.y - from.y, to.x - from.x));
      turn_known |= 1u << s;
    }
    return turn[s];
  };

  bool have_previous = false;
  std::array<std::int32_t, 2> prev1{}, prev3{};  // corners 1 and 3 of the previous drawn segment
  for (int i = 0; i < length; ++i) {
    const int h = head;
    const int newer = (h + 1 + i) & 31;
    const int older = (h + 2 + i) & 31;
    const int next = (h + 3 + i) & 31;
    const int prev = (h + i) & 31;  // the newer slot of the previous i
    if (level[static_cast<std::size_t>(newer)] == 0 || level[static_cast<std::size_t>(older)] == 0) continue;
    const bool use_prev = i > 0 && level[static_cast<std::size_t>(prev)] != 0;
    const bool use_next = level[static_cast<std::size_t>(next)] != 0;
    if (i > 0) read(prev);
    const Projected pn = read(newer);
    const Projected po = read(older);
    read(next);
    const std::int32_t zsum = pn.z + po.z;
    if (zsum < 448 || zsum >= 98688) continue;

    const std::int32_t c = angle_after(newer);
    const std::int32_t d = (use_next ? (c + angle_after(older)) / 2 : c) + 1024;
    const std::int32_t fn = depth_factor(pn.z);
    const std::int32_t fo = depth_factor(po.z);
    const std::int32_t cos_d = battle_cos(d), sin_d = battle_sin(d);
    const std::array<std::int32_t, 2> c1{po.x + corner_offset(cos_d, a, fn), po.y - corner_offset(sin_d, b, fn)};
    const std::array<std::int32_t, 2> c3{po.x - corner_offset(cos_d, a, fo), po.y + corner_offset(sin_d, b, fo)};
    // A segment after a drawn one starts at that one's far corners; only the first works out its own.
    std::array<std::int32_t, 2> c0 = prev1, c2 = prev3;
    if (!have_previous) {
      const std::int32_t e = (use_prev ? (angle_after(prev) + c) / 2 : c) + 1024;
      const std::int32_t cos_e = battle_cos(e), sin_e = battle_sin(e);
      c0 = {pn.x + corner_offset(cos_e, a, fn), pn.y - corner_offset(sin_e, b, fn)};
      c2 = {pn.x - corner_offset(cos_e, a, fo), pn.y + corner_offset(sin_e, b, fo)};
    }
    have_previous = true;
    prev1 = c1;
    prev3 = c3;

    const std::uint32_t col_new =
        game::scale_colour(static_cast<std::uint32_t>(colour_new), level[static_cast<std::size_t>(newer)]);
    const std::uint32_t col_old =
        game::scale_colour(static_cast<std::uint32_t>(colour_old), level[static_cast<std::size_t>(older)]);
    // Far points give a negative entry: the one bounding helper keeps it inside the table.
    const int entry = ot_entry_bounded(std::int64_t{1558} - zsum / 64, kModelOtEntries);
    psyq::GpuPacket* quad = scene_packet(8);
    if (quad == nullptr) break;
    std::uint32_t* w = psyq::packet_words(quad);
    w[0] = 0x3A000000u | col_new;
    w[1] = xy_word(c0[0], c0[1]);
    w[2] = col_new;
    w[3] = xy_word(c1[0], c1[1]);
    w[4] = col_old;
    w[5] = xy_word(c2[0], c2[1]);
    w[6] = col_old;
    w[7] = xy_word(c3[0], c3[1]);
    scene_link(quad, entry);
    psyq::GpuPacket* mode = scene_packet(2);
    if (mode == nullptr) break;
    psyq::make_mode_packet(mode, 0, 1, blend, nullptr);
    scene_link(mode, entry);
    scene_charge(48);
  }
  if (last_read < 0) return;
  if (last_read != last_made) project_slot(last_read);
  gte.sx = fifo_x;
  gte.sy = fifo_y;
  gte.sz = fifo_z;
}

// ---- Ghost ----

Ghost::~Ghost() {
  if (back_ref != nullptr) *back_ref = nullptr;
  leave(this);
}

Ghost* ghost_spawn(const BObj* source, std::uint32_t colour) {
  auto* gh = new Ghost();
  gh->colour = unpack(colour);
  gh->level = 128;
  if (source != nullptr) copy_object_state(gh->image, *source);
  task_add(gh, kEffectTaskLayer);
  effect_task_register(gh);
  return gh;
}

void spawn_ghost(Unit* unit, std::uint32_t colour) {
  if (unit != nullptr) ghost_spawn(unit, colour);
}

void Ghost::update() {
  const BattleGlobals& g = battle_globals();
  if (g.cut_in != 0) return;
  if (g.state >= kStateResult) {
    delete this;
    return;
  }
  image.blend = 2;
  image.tint_kind = 1;
  image.tint = tint_of(colour, level);
  image.project();
  if (image.draw_sprite(g.flags) == -1) {
    delete this;
    return;
  }
  if (g.flags != 0) return;
  level -= 4 * g.ticks;
  if (level <= 0) delete this;
}

// ---- Afterimage ----

Afterimage::~Afterimage() {
  if (back_ref != nullptr) *back_ref = nullptr;
  leave(this);
}

Afterimage* afterimage_spawn(BObj* source, std::int32_t count, std::uint32_t colour, std::int32_t mode) {
  auto* a = new Afterimage();
  // A count of 0 or below would leave no ring to divide by: at least one image.
  a->length = static_cast<std::uint8_t>(std::clamp(count, 1, kAfterimageImages));
  a->cast_mark = (battle_globals().flags & kFlagSpellCast) != 0 ? 1 : 0;
  a->mode = static_cast<std::uint8_t>(mode);
  a->colour = unpack(colour);
  a->source = source;
  a->images = std::make_unique<BObj[]>(a->length);
  task_add(a, kEffectTaskLayer);
  effect_task_register(a);
  return a;
}

void Afterimage::update() {
  const BattleGlobals& g = battle_globals();
  if (g.cut_in != 0 && cast_mark == 0) return;
  if (images == nullptr || !(g.state <= kStateFight || g.end_timer > 15)) {
    delete this;
    return;
  }
  const int n = std::max<int>(1, length);
  const std::uint8_t blend_byte = mode == 0 ? 0 : (mode == 2 ? 130 : 2);
  for (int i = 0; i < n; ++i) {
    const auto s = static_cast<std::size_t>((i + head + 1) % n);
    if (state[s] == 0) continue;
    BObj& image = images[s];
    image.blend = blend_byte;
    image.tint_kind = 1;
    image.tint = tint_of(colour, level[s]);
    image.project();
    image.draw_sprite(1);
  }
  if (paused_for(cast_mark)) return;

  const std::int32_t fade = stop != 0 ? -128 / n : -4 * g.ticks;
  int alive = 0;
  for (int i = 0; i < n; ++i) {
    const auto s = static_cast<std::size_t>(i);
    if (state[s] == 0) continue;
    const std::int32_t v = level[s] + fade;
    if (v <= 0) {
      level[s] = 0;
      state[s] = 0;
      continue;
    }
    level[s] = static_cast<std::uint8_t>(v);
    ++alive;
    BObj& image = images[s];
    if (state[s] == 2 || state[s] == 4) {
      image.scale_x = wrap_add(image.scale_x, 128 * g.ticks);
      image.scale_y = wrap_add(image.scale_y, 128 * g.ticks);
    }
    if (state[s] == 3 || state[s] == 4) image.angle = static_cast<std::int16_t>((image.angle + 40 * g.ticks) & 0xFFF);
  }
  const bool closing = g.state >= kStateOver && g.end_timer <= 32;
  if (alive > 0) {
    if (closing || stop != 0) return;
  } else {
    if (stop != 0) {
      delete this;
      return;
    }
    if (closing) return;
  }
  if (source == nullptr) return;
  const int s = std::clamp<int>(head, 0, n - 1);
  state[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(capture_kind + 1);
  capture_kind = 0;
  BObj& image = images[static_cast<std::size_t>(s)];
  copy_object_state(image, *source);
  image.depth_bias = -1;
  level[static_cast<std::size_t>(s)] = 128;
  head = static_cast<std::int8_t>(s == 0 ? n - 1 : s - 1);
}

}  // namespace kv::game::battle
