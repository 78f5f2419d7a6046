// Rising damage numbers, screen-shake requests, the collider hit-box tests, the vector normaliser and the
// party counts.
#include "game/battle/hud/popups.h"

#include <cstdlib>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/unit_shorthand.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

namespace {

using runtime::kFx12One;
constexpr int kPopupLayer = 3;
// Nearer popups land in higher table entries: depth 3200 gives 1566 - 100 = 1466.
constexpr int kPopupOtBase = 1566;
constexpr int kPopupNearDepth = 13;  // depth >> 5 at or below this: too close to draw
constexpr int kPopupLastFrame = 31;
// One pixel less than the glyph width, so neighbouring glyphs overlap by a column.
constexpr int kGlyphStep = 9;
constexpr std::uint32_t kGlyphW = 10, kGlyphH = 12;
constexpr std::uint32_t kGlyphV = 99;
constexpr std::uint32_t kDigitU = 154, kMarkU = 144;
constexpr std::uint16_t kDamageClut = 0x7F80, kHealClut = 0x7F81;
constexpr int kPopupTpage = 47;

std::array<DamagePopup, kDamagePopups>& popups() {
  static std::array<DamagePopup, kDamagePopups> table;
  return table;
}

/// Projects a world point with this frame's battle view (as a battle object is projected, without lift): the
/// screen x, y and the raw depth value.
void project_point(const Vec4& p, std::int32_t& sx, std::int32_t& sy, std::int32_t& depth) {
  // The eye is subtracted in fixed point before whole() drops the fraction, so only the difference
  // is rounded, not each operand.
  const ViewGlobals& view = view_globals();
  const ViewProjection r = project_view_at(whole(wrap_sub(p[0], view.frame_eye.x)), whole(wrap_sub(p[1], view.frame_eye.y)),
                                           whole(wrap_sub(p[2], view.frame_eye.z)));
  sx = r.x;
  sy = r.y;
  depth = r.z;
}

/// Links the packet at the head of the entry of the list's table this frame.
void link_at(const DrawList& list, int entry, psyq::GpuPacket* packet) {
  // The table entry itself is the list head, so the packet linked last to an entry is drawn first
  // among those of that entry.
  psyq::GpuPacket* head = list.ot + entry;
  packet->next = head->next;
  head->next = packet;
}

/// Whether the list has its ordering table of this frame.
bool list_ready(const DrawList* list) {
  // The slot range is tested before it indexes ot_slots. Comparing the table address with the
  // current buffer's rejects a list still pointing at the other frame's table.
  if (list == nullptr || list->ot == nullptr || list->ot_slot < 0 || list->ot_slot >= psyq::kOtSlots) return false;
  auto& fb = psyq::frame_buffers();
  return fb.ot_slots[list->ot_slot].tables[fb.current].data() == list->ot && list->pool_slot >= 0;
}

// Call only after list_ready has accepted the list, because ot_slot is used as an index unchecked.
int table_entries(const DrawList& list) {
  auto& fb = psyq::frame_buffers();
  return static_cast<int>(fb.ot_slots[list.ot_slot].tables[fb.current].size());
}

}  // namespace

// ---- Damage popups ----

DamagePopup* damage_popup_at(int i) {
  if (i < 0 || i >= kDamagePopups) return nullptr;
  return &popups()[static_cast<std::size_t>(i)];
}

void popups_reset() {
  for (DamagePopup& p : popups()) {
    // Only an active popup is in the task table, so the flag is tested before it is cleared.
    if (p.active != 0) task_remove(&p);
    p.active = 0;
    p.mp = 0;
    p.frames = 0;
    p.drift = p.rise = p.ground = p.value = 0;
    p.position = {};
  }
}

void show_popup_at(const std::array<std::int32_t, 3>& position, std::int32_t value, std::int32_t drift,
                   std::int32_t mp) {
  for (DamagePopup& p : popups()) {
    if (p.active != 0) continue;
    const BattleGlobals& g = battle_globals();
    p.active = 1;
    p.mp = static_cast<std::uint8_t>(mp);
    p.value = value;
    p.position = {position[0], position[1], position[2], p.position[3]};
    // An MP number starts 48 to 56 units higher (0x30000 to 0x38000 in 1.12); y grows downwards,
    // hence the subtraction.
    if (mp != 0 && g.state <= kStateOver) p.position[1] = wrap_sub(p.position[1], random_between(0x30000, 0x38000));
    p.drift = drift;
    task_add(&p, kPopupLayer);
    p.rise = -0x9000;
    p.frames = 0;
    // Taken after the MP raise, so the number bounces at its own starting height.
    p.ground = p.position[1];
    return;
  }
}

void Unit::show_popup(std::int32_t value, std::int32_t drift, std::int32_t mp) {
  // A member whose effects turn heals away shows a heal of HP as 0.
  if (value < 0 && mp == 0 && flag_test(3, 8)) value = 0;
  // The start point is four whole units above the unit's y for each unit of height.
  show_popup_at({x, wrap_sub(y, wrap_mul(height, 4 * kFx12One)), z}, value, drift, mp);
}

void DamagePopup::update() {
  BattleGlobals& g = battle_globals();
  std::int32_t sx = 0, sy = 0, depth = 0;
  project_point(position, sx, sy, depth);

  const std::int32_t m = std::abs(value);
  // Zero still gets one digit. At most four are drawn, so a magnitude of 12345 shows as 2345.
  const int t = m >= 1000 ? 4 : m >= 100 ? 3 : m >= 10 ? 2 : 1;
  // Offset of the units digit; the others follow leftwards in steps of 9. For 345 the 5 goes to sx
  // + 9, the 4 to sx and the 3 to sx - 9.
  const int offset = m >= 1000 ? 14 : m >= 100 ? 9 : m >= 10 ? 5 : -5;
  // Returning here also skips the movement and the frame count, so a popup too close to the view
  // stays active and resumes once it is far enough away.
  if ((depth >> 5) <= kPopupNearDepth) return;

  // The first 16 frames draw the texture opaque and unshaded. After that the sprite is
  // semi-transparent and its grey level falls from 128 at frame 16 to 8 at frame 31.
  const std::uint32_t colour =
      frames < 16 ? (0x65u << 24) : (0x66u << 24) | (static_cast<std::uint32_t>((32 - frames) * 8) * 0x010101u);
  const int glyphs = t + (mp != 0 ? 1 : 0);
  // 20 bytes for each glyph (link word and four data words) plus 12 for the mode packet, counted
  // even when the list is not ready.
  scene_packet_bytes() += glyphs * 20 + 12;

  DrawList* list = g.scene_list;
  if (list_ready(list)) {
    // A far popup would index below the table's start: kept at its far end.
    const int entry =
        ot_entry_bounded(std::int64_t{kPopupOtBase} - (depth >> 5), table_entries(*list));
    const std::uint16_t clut = value < 0 ? kHealClut : kDamageClut;
    std::int32_t divisor = 1;
    for (int i = 0; i < glyphs; ++i) {
      const bool mark = i >= t;
      // Digits come out lowest first: 345 gives u 204, 194 and 184. The MP mark has the last
      // index, so it stands left of the number.
      const std::uint32_t u = mark ? kMarkU : kDigitU + 10 * static_cast<std::uint32_t>((m / divisor) % 10);
      if (!mark) divisor *= 10;
      auto* packet =
          static_cast<psyq::GpuPacketOf<4>*>(psyq::packet_alloc(list->pool_slot, sizeof(psyq::GpuPacketOf<4>)));
      // Glyphs already linked stay in the list, and the mode packet is still attempted.
      if (packet == nullptr) break;
      const std::int32_t gx = sx + offset - kGlyphStep * i;
      packet->head.count = 4;
      // x is masked to 16 bits so that a negative one cannot spill into the y half of the word.
      packet->words = {colour, (static_cast<std::uint32_t>(gx) & 0xFFFFu) | (static_cast<std::uint32_t>(sy) << 16),
                       u | (kGlyphV << 8) | (std::uint32_t{clut} << 16), kGlyphW | (kGlyphH << 16)};
      link_at(*list, entry, &packet->head);
    }
    // Linked after the glyphs and therefore drawn before them, which sets the texture page they
    // sample.
    auto* mode = static_cast<psyq::GpuPacketOf<2>*>(psyq::packet_alloc(list->pool_slot, sizeof(psyq::GpuPacketOf<2>)));
    if (mode != nullptr) {
      psyq::make_mode_packet(&mode->head, 0, 1, kPopupTpage, nullptr);
      link_at(*list, entry, &mode->head);
    }
  }

  // A paused or frozen battle keeps drawing the number where it is, without ageing it.
  if ((g.flags & (kFlagPaused | kFlagFrozen)) != 0) return;
  position[0] = wrap_add(position[0], wrap_mul(g.ticks, drift));
  // The old speed moves the number before gravity adds 1.0 per tick. At one tick a frame it climbs
  // 9 + 8 + ... + 1 = 45 units and is back at ground on the 19th frame; the speed, by then 10,
  // becomes -5 for a half-strength bounce.
  position[1] = wrap_add(position[1], wrap_mul(g.ticks, rise));
  rise = wrap_add(rise, wrap_mul(g.ticks, kFx12One));
  if (position[1] >= ground) {
    position[1] = ground;
    rise = -(rise / 2);
  }
  // Counts updates, not ticks, so the lifetime in frames stays fixed while the movement scales
  // with ticks.
  ++frames;
  if (frames > kPopupLastFrame) {
    active = 0;
    task_remove(this);
  }
}

// ---- Screen shake ----

void screen_shake_vertical(std::int32_t amplitude, std::int32_t period, std::int32_t duration) {
  BattleGlobals& g = battle_globals();
  // Clearing the horizontal half stops whatever an earlier two-axis request left there.
  g.shake_amp_x = 0;
  g.shake_amp_y = static_cast<std::uint8_t>(amplitude);
  g.shake_period_x = 0;
  g.shake_period_y = static_cast<std::uint8_t>(period);
  g.shake_phase_x = 0;
  g.shake_phase_y = 0;
  g.shake_frames = static_cast<std::uint16_t>(duration);
}

void screen_shake(std::int32_t h_amp, std::int32_t v_amp, std::int32_t h_period, std::int32_t v_period,
                  std::int32_t duration) {
  BattleGlobals& g = battle_globals();
  // Both phases restart, so a new request does not continue from the point the previous shake had
  // reached.
  g.shake_phase_x = 0;
  g.shake_phase_y = 0;
  g.shake_amp_x = static_cast<std::uint8_t>(h_amp);
  g.shake_amp_y = static_cast<std::uint8_t>(v_amp);
  g.shake_period_x = static_cast<std::uint8_t>(h_period);
  g.shake_period_y = static_cast<std::uint8_t>(v_period);
  g.shake_frames = static_cast<std::uint16_t>(duration);
}

// ---- Vector normaliser and party counts ----

Vec4& normalise_vector(Vec4& out, const Vec4& in) {
  // The length is measured in whole units, while the division below keeps the 1.12 fraction. For
  // (3.0, 4.0, 0) the length is 5, and 12288 / 5 = 2457 and 16384 / 5 = 3276 are about 0.6 and
  // 0.8.
  const auto part = [](std::int32_t v) { return std::int32_t{static_cast<std::int16_t>(v >> 12)}; };
  const std::int32_t px = part(in[0]), py = part(in[1]), pz = part(in[2]);
  const std::int32_t sum = wrap_add(wrap_add(wrap_mul(py, py), wrap_mul(px, px)), wrap_mul(pz, pz));
  std::int32_t d = battle_sqrt(sum);
  // Guards the division; a vector whose components are all from 0 to below 1.0 comes back
  // unchanged.
  if (d == 0) d = 1;
  out = {in[0] / d, in[1] / d, in[2] / d, 0};
  return out;
}

int party_active_count() {
  int n = 0;
  for (const Unit* unit : battle_globals().party_units) n += unit_is_out(unit) ? 0 : 1;
  return n;
}

int party_fled_count() {
  int n = 0;
  // Empty slots are skipped, and units out of action for another reason do not count.
  for (const Unit* unit : battle_globals().party_units) n += (unit != nullptr && unit->removed == 2) ? 1 : 0;
  return n;
}

// ---- Collider hit boxes ----

void Collider::set_box_around(std::int32_t a, std::int32_t b, std::int32_t c) {
  // a, b and c are half extents in whole units: a = 10 makes a box 20 units wide centred on x.
  const std::int32_t ha = wrap_mul(a, kFx12One), hb = wrap_mul(b, kFx12One), hc = wrap_mul(c, kFx12One);
  boxes[2][0] = {wrap_sub(x, ha), wrap_sub(y, hb), wrap_sub(z, hc), boxes[2][0][3]};
  boxes[2][1] = {wrap_add(x, ha), wrap_add(y, hb), wrap_add(z, hc), boxes[2][1][3]};
  // Bit 2 marks boxes[2], an attack box, as usable by overlap_units; the other bits are kept.
  box_valid = static_cast<std::uint8_t>(box_valid | 0x4);
}

namespace {

/// One axis of the attack box s0..s1 against the body box b0..b1.
bool axis_overlaps(std::int32_t s0, std::int32_t s1, std::int32_t b0, std::int32_t b1) {
  // The attack starts inside the body, ends inside it, or covers it. Touching edges do not count:
  // against a body 10..20, 0..10 and 20..30 miss while 5..25 hits. Both ranges must be given low
  // end first.
  return (b0 <= s0 && s0 < b1) || (b0 < s1 && s1 < b1) || (s0 <= b0 && s1 >= b1);
}

/// The two boxes overlap on x, z and y (tested in that order).
bool boxes_overlap(const std::array<Vec4, 2>& attack, const std::array<Vec4, 2>& body) {
  return axis_overlaps(attack[0][0], attack[1][0], body[0][0], body[1][0]) &&
         axis_overlaps(attack[0][2], attack[1][2], body[0][2], body[1][2]) &&
         axis_overlaps(attack[0][1], attack[1][1], body[0][1], body[1][1]);
}

// Adding half the difference avoids the overflow that lo + hi could cause.
std::int32_t centre(std::int32_t lo, std::int32_t hi) { return wrap_add(lo, wrap_sub(hi, lo) / 2); }

}  // namespace

// Bits 0 and 1 of box_valid mark body boxes, bits 2 and 3 attack boxes. Both output arrays need
// room for every candidate; entries from the returned count on are left untouched.
std::int32_t Collider::overlap_units(Unit** targets, Vec4* points, std::int32_t party) {
  if ((box_valid & 0xC) == 0) return 0;
  BattleGlobals& bg = battle_globals();
  const std::span<Unit* const> candidates =
      party != 0 ? std::span<Unit* const>(bg.party_units) : std::span<Unit* const>(bg.enemy_units);
  std::int32_t n = 0;
  for (Unit* u : candidates) {
    if (unit_is_out(u)) continue;
    // Ends both box loops at the first overlapping pair, so a unit is listed once however many of
    // its boxes are hit.
    bool recorded = false;
    for (int body = 0; body < 2 && !recorded; ++body) {
      if ((u->box_valid & (1u << body)) == 0) continue;
      for (int attack = 2; attack < 4 && !recorded; ++attack) {
        if ((box_valid & (1u << attack)) == 0) continue;
        const auto& bb = u->boxes[static_cast<std::size_t>(body)];
        const auto& ab = boxes[static_cast<std::size_t>(attack)];
        if (!boxes_overlap(ab, bb)) continue;
        targets[n] = u;
        // The hit point lies midway between the two box centres: body 0..20 and attack 10..40 have
        // centres 10 and 25, giving 17. Its z is the attacker's own, and the fourth word is not
        // written.
        points[n][0] = centre(centre(bb[0][0], bb[1][0]), centre(ab[0][0], ab[1][0]));
        points[n][1] = centre(centre(bb[0][1], bb[1][1]), centre(ab[0][1], ab[1][1]));
        points[n][2] = z;
        ++n;
        recorded = true;
      }
    }
  }
  return n;
}

}  // namespace kv::game::battle
