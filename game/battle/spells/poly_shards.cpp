// Polygon shards: a model broken into flying, fading polygons.
#include "game/battle/spells/poly_shards.h"

#include <algorithm>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/scene/gpu_words.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/units/movement.h"
#include "psyq/gte.h"
#include "runtime/base/bytes.h"

namespace kv::game::battle {

namespace {

// Breaks a model into its polygons and lets each one fly, spin and fade as a task of its own.
// spawn_shard_burst loads the model's placement and lights into the GTE, then walks the primitive
// records, takes a pool slot for each and has build_shard fill it; that step depends on the GTE
// registers and burst settings loaded before it. PolyShard::update then draws a shard, moves it
// and finally frees it. A type of 0 marks a free slot throughout, so setting or clearing type is
// what claims or releases a shard.
constexpr int kShardLayer = 3;
constexpr int kLastSearchIndex = 190;
// Equals the largest byte count in kLooks, that of type 8, so the room check at the top of update
// covers a polygon of any shard type.
constexpr std::int32_t kShardRoom = 52;
// Negative y is up. The lift is added once at build time and kGravityStep once per update, so four
// updates cancel it: 4 * 2048 = 8192.
constexpr std::int32_t kGravityLift = -8192;
constexpr std::int32_t kGravityStep = 2048;
constexpr std::uint32_t kGrey = 0x808080;
constexpr std::uint32_t kSemiCode = 0x02;

// One lit colour of a primitive: a normal offset (-1: the fixed normal (0, 4096, 0)) and a colour offset
// (-1: the neutral grey).
struct Lit {
  int normal;
  int colour;
};

// How one model primitive kind turns into a shard.
struct KindShape {
  int record_bytes;
  int vertices;  // 3 or 4; 0 for the kind without shards
  int vertex_offset;
  // Even types are textured and odd ones are not; 1 to 4 are triangles and 5 to 8 quads; 3, 4, 7
  // and 8 carry a colour per vertex. update and build_shard derive these traits from the number
  // itself.
  std::uint8_t type;  // shard type
  // Has to agree with colour_count for the row's type, because the fade looks at that many colours
  // to decide whether the shard is black.
  int lit_count;
  std::array<Lit, 4> lit;
};

// Row order is the order of the record groups inside a model block, and the walk also switches
// lights by row index, so rows cannot be moved. Vertices lie 8 bytes apart: row 1 reads them at
// 28, 36 and 44 of its 52 bytes.
constexpr std::array<KindShape, 20> kShapes{{
    {36, 3, 12, 1, 1, {{{0, 8}}}},
    {52, 3, 28, 3, 3, {{{4, 0}, {12, 0}, {20, 0}}}},
    {44, 3, 20, 3, 3, {{{12, 0}, {12, 4}, {12, 8}}}},
    {60, 3, 36, 3, 3, {{{12, 0}, {20, 4}, {28, 8}}}},
    {44, 3, 20, 2, 1, {{{12, -1}}}},
    {60, 3, 36, 4, 3, {{{12, -1}, {20, -1}, {28, -1}}}},
    {44, 4, 12, 5, 1, {{{0, 8}}}},
    {68, 4, 36, 7, 4, {{{4, 0}, {12, 0}, {20, 0}, {28, 0}}}},
    {48, 0, 0, 0, 0, {}},
    {80, 4, 48, 7, 4, {{{16, 0}, {24, 4}, {32, 8}, {40, 12}}}},
    {52, 4, 20, 6, 1, {{{12, -1}}}},
    {76, 4, 44, 8, 4, {{{12, -1}, {20, -1}, {28, -1}, {36, -1}}}},
    {28, 3, 4, 1, 1, {{{-1, 0}}}},
    {36, 3, 12, 3, 3, {{{-1, 0}, {-1, 4}, {-1, 8}}}},
    {40, 3, 16, 2, 1, {{{-1, 12}}}},
    {48, 3, 24, 4, 3, {{{-1, 12}, {-1, 16}, {-1, 20}}}},
    {36, 4, 4, 5, 1, {{{-1, 0}}}},
    {48, 4, 16, 7, 4, {{{-1, 0}, {-1, 4}, {-1, 8}, {-1, 12}}}},
    {48, 4, 16, 6, 1, {{{-1, 12}}}},
    {60, 4, 28, 8, 4, {{{-1, 12}, {-1, 16}, {-1, 20}, {-1, 24}}}},
}};

// GPU code, words and counted console bytes of the shard types 1..8.
struct TypeLook {
  std::uint32_t code;
  int words;
  // One word more than the payload, for the packet's link tag: type 4 has 9 words, so (9 + 1) * 4
  // = 40.
  std::int32_t bytes;
};
constexpr std::array<TypeLook, 9> kLooks{{{0, 0, 0},
                                          {0x20, 4, 20},
                                          {0x24, 7, 32},
                                          {0x30, 6, 28},
                                          {0x34, 9, 40},
                                          {0x28, 5, 24},
                                          {0x2C, 9, 40},
                                          {0x38, 8, 36},
                                          {0x3C, 12, 52}}};

// Parameters of the latest burst, overwritten by the next one. Shards copy what they need for
// later frames, so a new burst does not disturb those already flying.
struct BurstSettings {
  std::array<std::int32_t, 3> origin{};
  std::int32_t speed = 0;
  std::int16_t flags = 0;
  std::uint8_t depth_bias = 0;
  std::uint8_t blend = 0;
  std::int16_t fade_speed = 0;
};

BurstSettings& burst_settings() {
  static BurstSettings settings;
  return settings;
}
int& search_index() {
  static int index = 0;
  return index;
}

// Model bytes are little-endian; a field past the end reads 0.
using runtime::u16le_or_zero;
using runtime::u32le_or_zero;
psyq::ShortVector vector_at(std::span<const std::uint8_t> b, std::size_t at) {
  return {static_cast<std::int16_t>(u16le_or_zero(b, at)), static_cast<std::int16_t>(u16le_or_zero(b, at + 2)),
          static_cast<std::int16_t>(u16le_or_zero(b, at + 4)), 0};
}

// H(b) x Y(a): the turn about the vertical axis by a, then by b about the horizontal axis (cos a, 0, -sin a).
psyq::GteMatrix burst_rotation(std::int32_t a, std::int32_t b) {
  psyq::GteMatrix y{};
  matrix_rotate_y(a, y);
  psyq::GteMatrix h{};
  // The second axis is turned by a as well, so b tilts the model about its own sideways axis
  // rather than a fixed world axis.
  axis_rotation_matrix({battle_cos(a), 0, -battle_sin(a)}, b, h);
  psyq::GteMatrix out{};
  psyq::matrix_multiply(h, y, out);
  return out;
}

// The next free shard of the rotating search (slot s itself is skipped); null when none is free.
PolyShard* take_shard() {
  auto& pool = shard_pool();
  int& s = search_index();
  // The start moves on by one per call and wraps after 190, which spreads use over the pool. The
  // two loops then cover the slots after s and those before it.
  s = s >= kLastSearchIndex ? 0 : s + 1;
  for (int i = s + 1; i < kShardPoolSize; ++i) {
    if (pool[static_cast<std::size_t>(i)].type == 0) return &pool[static_cast<std::size_t>(i)];
  }
  for (int i = 0; i < s; ++i) {
    if (pool[static_cast<std::size_t>(i)].type == 0) return &pool[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

void load_light_set_n(int set) {
  const LightSet& l = view_globals().light_sets[static_cast<std::size_t>(set)];
  psyq::gte_set_light_matrix(l.direction);
  psyq::gte_set_colour_matrix(l.colour);
}

// Shape, colours and texture of one primitive record at `at` into the shard.
void build_shard(PolyShard& shard, const KindShape& kind, std::span<const std::uint8_t> model, std::size_t at,
                 std::uint16_t palette_base, std::uint16_t tpage_base) {
  const BurstSettings& b = burst_settings();
  std::array<psyq::LongVector, 4> world{};
  // Summed in 64 bits, since adding up to four 32-bit coordinates could overflow.
  std::array<std::int64_t, 3> sum{};
  for (int v = 0; v < kind.vertices; ++v) {
    std::int32_t flag = 0;
    const auto i = static_cast<std::size_t>(v);
    psyq::gte_transform_vector(vector_at(model, at + static_cast<std::size_t>(kind.vertex_offset + 8 * v)), world[i],
                               flag);
    sum[0] += world[i].x;
    sum[1] += world[i].y;
    sum[2] += world[i].z;
  }
  const std::array<std::int32_t, 3> centre{static_cast<std::int32_t>(sum[0] / kind.vertices),
                                           static_cast<std::int32_t>(sum[1] / kind.vertices),
                                           static_cast<std::int32_t>(sum[2] / kind.vertices)};
  // Positions carry 12 fraction bits. The shift is done unsigned so that negative coordinates keep
  // their bit pattern.
  for (std::size_t k = 0; k < 3; ++k)
    shard.pos[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(centre[k]) << 12);
  for (int v = 0; v < kind.vertices; ++v) {
    const auto i = static_cast<std::size_t>(v);
    // Vertices are stored relative to the centre, so the shard later spins about its own middle
    // and pos alone says where it is.
    shard.vertices[i] = {static_cast<std::int16_t>(world[i].x - centre[0]),
                         static_cast<std::int16_t>(world[i].y - centre[1]),
                         static_cast<std::int16_t>(world[i].z - centre[2]), 0};
  }
  const std::array<std::int32_t, 3> d{centre[0] - b.origin[0], centre[1] - b.origin[1], centre[2] - b.origin[2]};
  psyq::LongVector sq{};
  psyq::gte_square_vector(d, sq);
  const std::int64_t squares = std::int64_t{sq.x} + sq.y + sq.z;
  std::int32_t length = battle_sqrt(static_cast<std::int32_t>(std::min<std::int64_t>(squares, 0x7FFFFFFF)));
  // A polygon centred on the burst origin has no direction; dividing by 1 leaves its velocity at
  // zero instead of dividing by zero.
  if (length == 0) length = 1;
  for (std::size_t k = 0; k < 3; ++k) {
    // Scales the outward direction to speed units per tick with 12 fraction bits. With d = (30, 0,
    // 40), a length of 50 and speed 32, x becomes 30 * 4096 * 32 / 50 = 78643.
    shard.vel[k] = static_cast<std::int32_t>(std::int64_t{d[k]} * 4096 * b.speed / length);
  }
  if ((shard.flags & kShardGravity) != 0) shard.vel[1] += kGravityLift;

  for (int c = 0; c < kind.lit_count; ++c) {
    const Lit& lit = kind.lit[static_cast<std::size_t>(c)];
    const psyq::ShortVector normal =
        lit.normal < 0 ? psyq::ShortVector{0, 4096, 0, 0} : vector_at(model, at + static_cast<std::size_t>(lit.normal));
    const std::uint32_t colour =
        lit.colour < 0 ? kGrey : u32le_or_zero(model, at + static_cast<std::size_t>(lit.colour));
    std::uint32_t out = 0;
    psyq::gte_normal_colour_col(normal, colour, out);
    // The top byte is cleared because update ORs the GPU command code into that place of the first
    // colour, and because the fade tests for a colour of exactly 0.
    shard.colours[static_cast<std::size_t>(c)] = out & 0xFFFFFFu;
  }
  shard.type = kind.type;
  if (kind.type % 2 == 0) {  // textured
    // The mask clears bits 5 and 6, the semi-transparency mode of a texture page word, so that
    // blend can supply them: 32 selects mode 1.
    shard.tpage = static_cast<std::uint16_t>(b.blend | ((tpage_base + u16le_or_zero(model, at + 6)) & 0xFF9F));
    shard.clut = static_cast<std::uint16_t>(palette_base + u16le_or_zero(model, at + 2));
    shard.uv = {u16le_or_zero(model, at), u16le_or_zero(model, at + 4), u16le_or_zero(model, at + 8),
                kind.vertices == 4 ? u16le_or_zero(model, at + 10) : std::uint16_t{0}};
  }
}

int colour_count(std::uint8_t type) {
  if (type == 3 || type == 4) return 3;
  if (type == 7 || type == 8) return 4;
  return 1;
}

// Each channel is lowered separately and stops at 0, so none borrows from its neighbour: 0x0A2030
// with step 16 gives 0x001020.
std::uint32_t faded(std::uint32_t colour, std::int64_t step) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::int64_t c = static_cast<std::int64_t>((colour >> shift) & 0xFFu) - step;
    out |= static_cast<std::uint32_t>(std::clamp<std::int64_t>(c, 0, 255)) << shift;
  }
  return out;
}

}  // namespace

// Draws the current state first and moves afterwards. Without a scene list or enough room it
// returns before both, so the shard also stands still for that frame.
void PolyShard::update() {
  DrawList* list = battle_globals().scene_list;
  if (list == nullptr || !scene_list_has_room(list, kShardRoom)) return;
  const BattleGlobals& g = battle_globals();
  const ViewGlobals& view = view_globals();

  // 1. Rotation V x H(angle_b) x Y(angle_a); translation V x ((pos - eye) >> 12).
  psyq::GteMatrix m{};
  psyq::matrix_multiply(view.view_matrix, burst_rotation(angle_a, angle_b), m);
  const psyq::LongVector rel{static_cast<std::int32_t>((std::int64_t{pos[0]} - view.frame_eye.x) >> 12),
                             static_cast<std::int32_t>((std::int64_t{pos[1]} - view.frame_eye.y) >> 12),
                             static_cast<std::int32_t>((std::int64_t{pos[2]} - view.frame_eye.z) >> 12)};
  psyq::LongVector moved{};
  psyq::gte_rotate_long_vector(view.view_matrix, rel, moved);
  m.t = {moved.x, moved.y, moved.z};
  psyq::gte_set_rotation(m);
  psyq::gte_set_translation(m);

  // 2. Projection.
  psyq::GteState& gte = psyq::gte_state();
  std::array<std::uint32_t, 4> sxy{};
  bool visible = true;
  std::int32_t otz = 0;
  // Bit 31 of the GTE flag register sums up the projection errors, so a negative value means the
  // vertices did not project properly. That only suppresses drawing; motion still runs.
  const auto flag_negative = [&gte] { return static_cast<std::int32_t>(psyq::gte_read_control(gte, kCtrlFlag)) < 0; };
  const bool quad = type >= 5;
  if (quad) {
    effect_write_vertex(gte, 0, vertices[0].x, vertices[0].y, vertices[0].z);
    psyq::gte_execute(gte, psyq::kCmdRtps);
    // The screen coordinate FIFO holds three entries, so this one has to be saved before the
    // triple projection pushes it out. The flag is read here too, as the next command resets it.
    sxy[0] = psyq::gte_read_data(gte, kRegSxy2);
    visible = !flag_negative();
    for (int i = 0; i < 3; ++i) {
      const auto& v = vertices[static_cast<std::size_t>(i + 1)];
      effect_write_vertex(gte, i, v.x, v.y, v.z);
    }
    psyq::gte_execute(gte, psyq::kCmdRtpt);
    for (unsigned i = 0; i < 3; ++i) sxy[i + 1] = psyq::gte_read_data(gte, kRegSxy0 + i);
    visible = visible && !flag_negative();
    psyq::gte_execute(gte, psyq::kCmdAvsz4);
  } else {
    for (int i = 0; i < 3; ++i) {
      const auto& v = vertices[static_cast<std::size_t>(i)];
      effect_write_vertex(gte, i, v.x, v.y, v.z);
    }
    psyq::gte_execute(gte, psyq::kCmdRtpt);
    for (unsigned i = 0; i < 3; ++i) sxy[i] = psyq::gte_read_data(gte, kRegSxy0 + i);
    visible = !flag_negative();
    psyq::gte_execute(gte, psyq::kCmdAvsz3);
  }
  otz = static_cast<std::int32_t>(psyq::gte_read_data(gte, kRegOtz));

  // 3. The primitive.
  const std::int32_t z = otz / 8;
  // Nearer shards get higher entries: with bias 0 and otz 800, z is 100 and the entry 1452. The
  // test below rejects entries over 1568, which a bias above 16 can reach at small z.
  const std::int32_t entry = 1552 + depth_bias - z;
  if (visible && type >= 1 && type <= 8 && z + depth_bias <= 1535 && entry <= 1568) {
    const TypeLook& look = kLooks[type];
    if (psyq::GpuPacket* packet = scene_packet(look.words)) {
      scene_charge(look.bytes);
      const std::uint32_t code = look.code | ((flags & kShardSemi) != 0 ? kSemiCode : 0u);
      const bool textured = type % 2 == 0;
      const bool gouraud = type == 3 || type == 4 || type == 7 || type == 8;
      const int count = quad ? 4 : 3;
      auto* words = psyq::packet_words(packet);
      int w = 0;
      for (int i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (i == 0) {
          // The first word joins command code and colour. Flat shards send no further colours,
          // while gouraud ones put one before each later vertex.
          words[w++] = (code << 24) | colours[0];
        } else if (gouraud) {
          words[w++] = colours[k];
        }
        words[w++] = sxy[k];
        if (textured) {
          std::uint32_t t = uv[k];
          // The palette travels in the upper half of the first texture word and the texture page
          // in that of the second, as the GPU's polygon format demands.
          if (i == 0) t |= std::uint32_t{clut} << 16;
          if (i == 1) t |= std::uint32_t{tpage} << 16;
          words[w++] = t;
        }
      }
      scene_link(packet, entry);
      // Untextured polygons have no texture page word to carry the blend mode, so a separate mode
      // packet goes into the same entry.
      if (!textured) {
        scene_charge(kModeBytes);
        (void)scene_mode_packet((blend >> 5) & 3, entry);
      }
    }
  }

  // 4. Motion.
  if ((g.flags & ~kFlagSpellCast) != 0) return;
  // Flags other than kFlagSpellCast have already stopped the motion above; during a cast only
  // shards marked kShardMovesInCast go on. Held shards are still drawn, but neither age nor fade.
  if ((g.flags & kFlagSpellCast) != 0 && (flags & kShardMovesInCast) == 0) return;
  const std::int32_t ticks = g.ticks;
  for (std::size_t k = 0; k < 3; ++k) {
    pos[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(pos[k]) +
                                       static_cast<std::uint32_t>(vel[k]) * static_cast<std::uint32_t>(ticks));
  }
  // The mask wraps in both directions: angle 10 with spin -20 over one tick becomes 4086.
  angle_a = static_cast<std::int16_t>((angle_a + spin_a * ticks) & 0xFFF);
  angle_b = static_cast<std::int16_t>((angle_b + spin_b * ticks) & 0xFFF);
  if ((flags & kShardGravity) != 0) vel[1] += kGravityStep;
  life = static_cast<std::uint8_t>(std::max(life - ticks, 0));

  // 5. Below the floor, or faded to black: free again.
  if (pos[1] >= 1) {
    // Clearing type returns the slot to take_shard, and leaving the task list stops further
    // updates; a shard has to do both together.
    type = 0;
    task_remove(this);
    return;
  }
  // Fading starts only once life has run out, and the shard keeps flying meanwhile.
  if (life > 0) return;
  const int n = colour_count(type);
  bool black = true;
  for (int i = 0; i < n; ++i) {
    auto& c = colours[static_cast<std::size_t>(i)];
    c = faded(c, std::int64_t{fade_speed} * ticks);
    black = black && c == 0;
  }
  if (black) {
    type = 0;
    task_remove(this);
  }
}

void spawn_shard_burst(std::span<const std::uint8_t> model, const Vec4& position, const Vec4& orientation,
                       const Vec4& scale, std::uint16_t palette_base, std::uint16_t tpage_base, std::int16_t flags,
                       std::uint8_t blend, std::uint8_t depth_bias, std::uint8_t life, std::int32_t speed) {
  if (model.size() < 4) return;
  BurstSettings& b = burst_settings();
  b.origin = {position[0] >> 12, position[1] >> 12, position[2] >> 12};
  b.speed = speed;
  b.flags = flags;
  b.blend = blend;
  b.depth_bias = depth_bias;
  // At least 2, so that even a burst of speed 0 fades out in the end. Speed 32 gives 8 per tick.
  b.fade_speed = static_cast<std::int16_t>(std::max(speed / 4, 2));

  psyq::GteMatrix m = burst_rotation(orientation[1], orientation[2]);
  psyq::scale_matrix_columns(m, {scale[0], scale[1], scale[2]});
  m.t = b.origin;
  psyq::gte_set_rotation(m);
  psyq::gte_set_translation(m);

  // The counts come from the model data: the walk stays inside its bytes and stops where they end.
  const std::size_t end = model.size();
  const std::uint32_t blocks = u32le_or_zero(model, 0);
  std::size_t at = 4;
  for (std::uint32_t block = 0; block < blocks; ++block) {
    // Every advance of at is checked against the remaining bytes first, so at never exceeds end
    // and this unsigned subtraction cannot wrap.
    if (end - at < 4) return;
    at += 4;
    // Reloaded for each block, because the previous block's later groups left light set 1 active.
    load_light_set_n(0);
    set_back_colour();
    for (std::size_t k = 0; k < kShapes.size(); ++k) {
      const KindShape& kind = kShapes[k];
      if (k == 12 || k == 19) load_light_set_n(1);
      if (end - at < 4) return;
      const std::uint32_t records = u32le_or_zero(model, at);
      at += 4;
      const auto size = static_cast<std::size_t>(kind.record_bytes);
      if (kind.vertices == 0) {
        // Multiplied in 64 bits so that a huge record count cannot wrap and slip past the check.
        if (std::uint64_t{records} * size > end - at) return;
        at += records * size;
        continue;
      }
      for (std::uint32_t r = 0; r < records; ++r) {
        if (end - at < size) return;
        PolyShard* shard = take_shard();
        // A full pool ends the whole burst; shards already made keep flying.
        if (shard == nullptr) return;
        shard->life = life;
        shard->fade_speed = b.fade_speed;
        shard->angle_a = 0;
        shard->angle_b = 0;
        shard->spin_a = static_cast<std::int8_t>(random_between(-128, 127));
        shard->spin_b = static_cast<std::int8_t>(random_between(-128, 127));
        // Has to be set before build_shard, which reads the gravity bit to decide on the lift.
        shard->flags = flags;
        shard->depth_bias = depth_bias;
        shard->blend = blend;
        task_add(shard, kShardLayer);
        build_shard(*shard, kind, model, at, palette_base, tpage_base);
        at += size;
      }
    }
  }
}

// Unrotated, full-size burst with gravity: shards live 16 ticks, then lose 8 per channel and tick,
// so a channel of 128 needs 16 more. A null object spawns nothing.
void spawn_shard_burst(std::span<const std::uint8_t> model, const BObj* where, std::uint16_t palette_base,
                       std::uint16_t tpage_base) {
  if (where == nullptr) return;
  spawn_shard_burst(model, {where->x, where->y, where->z, 0}, {0, 0, 0, 0}, {4096, 4096, 4096, 0}, palette_base,
                    tpage_base, kShardGravity, 32, 0, 16, 32);
}

void reset_shard_pool() {
  for (PolyShard& shard : shard_pool()) {
    // Removal has to come before the fields are cleared, since type is what tells a listed shard
    // from a free one.
    if (shard.type != 0) task_remove(&shard);
    static_cast<ShardData&>(shard) = ShardData{};
    shard.idle_update = 0;
  }
  burst_settings() = BurstSettings{};
  search_index() = 0;
}

// Survives the end of the burst; 0 before the first burst and after a reset.
std::int32_t shard_burst_last_depth_bias() { return burst_settings().depth_bias; }

// Tasks refer to shards by address, so the pool is one static array whose slots are reused and
// never move.
std::array<PolyShard, kShardPoolSize>& shard_pool() {
  static std::array<PolyShard, kShardPoolSize> pool;
  return pool;
}

}  // namespace kv::game::battle
