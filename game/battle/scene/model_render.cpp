// Battle model rendering: polygon groups through the coprocessor into battle draw lists, and the scene budget.
#include "game/battle/scene/model_render.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <string>

#include "game/battle/core/battle_math.h"
#include "game/battle/scene/gpu_words.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {
using runtime::wrap_add;
using runtime::wrap_sub;
namespace {

// Sits just above the 16-bit z value; the coprocessor reads the low half of that word alone, so
// the flag does not disturb the projection.
constexpr std::uint32_t kSemiTransparentBit = 1u << 16;  // in the first vertex's z word
// Packet costs count four bytes per GPU word plus four for the link word: a draw-mode packet has
// two words, so 2 x 4 + 4 = 12.
constexpr int kModeCost = 12;

// kNone marks a group whose records are measured and stepped over but not drawn.
enum class Prim : std::uint8_t { kNone, kF3, kG3, kFT3, kGT3, kF4, kG4, kFT4, kGT4 };
// Quads differ in how projection errors count: kQuadEither drops the polygon when both projection
// steps failed, kQuadBoth when at least one did. kQuadLast projects the fourth vertex after the
// other three instead of the first before them.
enum class Proj : std::uint8_t { kNone, kTri, kQuadEither, kQuadBoth, kQuadLast };

constexpr int kNeutralColumn = -1;  // colour column: the coprocessor's colour register as groups 4 and 10 left it
constexpr int kPlain = -1;    // normal column: the fixed normal (0, 4096, 0)

// One polygon group's record layout: word indexes of colours, normals, vertex pairs and texture words.
struct GroupRecipe {
  // Record stride in 32-bit words. Both model_data_fits and render_model step by it, so a wrong
  // value shifts the reading of each later group and object.
  int words;
  Prim prim;
  std::uint8_t code;       // 0: the code byte comes from the first colour word
  // Used when code is not 0; with code 0 the record's own colour word decides about transparency.
  std::uint8_t code_semi;  // code when the first vertex's semi-transparency bit is set
  // Flat primitives read the first column alone. Where triple applies, the column of its first
  // vertex supplies the colour of all three.
  std::array<int, 4> colour;
  // Index of the first of two words (xy, then z), as in the vertex columns.
  std::array<int, 4> normal;
  std::array<int, 4> vertex;
  int texture;  // first of the three texture words, or -1
  // Needs three vertices from this index on. Group 7 has 1: vertex 0 is lit alone, then 1, 2 and 3
  // together.
  int triple;   // first vertex lit with the three-normal command (NCDT/NCCT), or -1
  Proj proj;
  // Asks for the on-screen test. project_quad_last makes that test without looking at this field.
  bool screen;
  // Bytes charged to the budget: 4 x packet words + 4, for example 4 x 4 + 4 = 20 for a flat
  // triangle. The host allocation is sized separately in take_packet.
  int cost;
  bool mode;  // semi-transparent polygons add a draw-mode packet
};

// Groups 0..19 in order (see the model layout: words per record, primitive, colours, normals, vertices).
constexpr std::array<GroupRecipe, kModelGroups> kGroups{{
    {9, Prim::kF3, 0x20, 0x22, {2, 2, 2, 2}, {0, 0, 0, 0}, {3, 5, 7, 0}, -1, -1, Proj::kTri, false, 20, true},
    {13, Prim::kG3, 0x30, 0x32, {0, 0, 0, 0}, {1, 3, 5, 0}, {7, 9, 11, 0}, -1, 0, Proj::kTri, false, 28, true},
    {11, Prim::kG3, 0x30, 0x32, {0, 1, 2, 0}, {3, 3, 3, 0}, {5, 7, 9, 0}, -1, -1, Proj::kTri, false, 28, true},
    {15, Prim::kG3, 0x30, 0x32, {0, 1, 2, 0}, {3, 5, 7, 0}, {9, 11, 13, 0}, -1, -1, Proj::kTri, false, 28, true},
    {11,
     Prim::kFT3,
     0x24,
     0x26,
     {kNeutralColumn, 0, 0, 0},
     {3, 0, 0, 0},
     {5, 7, 9, 0},
     0,
     -1,
     Proj::kTri,
     false,
     32,
     false},
    {15,
     Prim::kGT3,
     0x34,
     0x36,
     {kNeutralColumn, kNeutralColumn, kNeutralColumn, 0},
     {3, 5, 7, 0},
     {9, 11, 13, 0},
     0,
     0,
     Proj::kTri,
     true,
     40,
     false},
    {11, Prim::kF4, 0, 0, {2, 2, 2, 2}, {0, 0, 0, 0}, {3, 5, 7, 9}, -1, -1, Proj::kQuadEither, false, 24, false},
    {17, Prim::kG4, 0, 0, {0, 0, 0, 0}, {1, 3, 5, 7}, {9, 11, 13, 15}, -1, 1, Proj::kQuadEither, false, 36, false},
    {12, Prim::kNone, 0, 0, {}, {}, {}, -1, -1, Proj::kNone, false, 0, false},
    {20, Prim::kG4, 0, 0, {0, 1, 2, 3}, {4, 6, 8, 10}, {12, 14, 16, 18}, -1, -1, Proj::kQuadEither, false, 36, false},
    {13,
     Prim::kFT4,
     0x2C,
     0x2E,
     {kNeutralColumn, 0, 0, 0},
     {3, 0, 0, 0},
     {5, 7, 9, 11},
     0,
     -1,
     Proj::kQuadEither,
     true,
     40,
     false},
    {19,
     Prim::kGT4,
     0x3C,
     0x3E,
     {kNeutralColumn, kNeutralColumn, kNeutralColumn, kNeutralColumn},
     {3, 5, 7, 9},
     {11, 13, 15, 17},
     0,
     0,
     Proj::kQuadEither,
     true,
     52,
     false},
    {7, Prim::kF3, 0, 0, {0, 0, 0, 0}, {kPlain, 0, 0, 0}, {1, 3, 5, 0}, -1, -1, Proj::kTri, false, 20, false},
    {9, Prim::kG3, 0, 0, {0, 1, 2, 0}, {kPlain, kPlain, kPlain, 0}, {3, 5, 7, 0}, -1, -1, Proj::kTri, false, 28, false},
    {10, Prim::kFT3, 0x24, 0x26, {3, 0, 0, 0}, {kPlain, 0, 0, 0}, {4, 6, 8, 0}, 0, -1, Proj::kTri, true, 32, false},
    {12,
     Prim::kGT3,
     0x34,
     0x36,
     {3, 4, 5, 0},
     {kPlain, kPlain, kPlain, 0},
     {6, 8, 10, 0},
     0,
     -1,
     Proj::kTri,
     true,
     40,
     false},
    {9,
     Prim::kF4,
     0x28,
     0x2A,
     {0, 0, 0, 0},
     {kPlain, 0, 0, 0},
     {1, 3, 5, 7},
     -1,
     -1,
     Proj::kQuadEither,
     false,
     24,
     false},
    {12,
     Prim::kG4,
     0,
     0,
     {0, 1, 2, 3},
     {kPlain, kPlain, kPlain, kPlain},
     {4, 6, 8, 10},
     -1,
     -1,
     Proj::kQuadEither,
     false,
     36,
     false},
    {12,
     Prim::kFT4,
     0x2C,
     0x2E,
     {3, 0, 0, 0},
     {kPlain, 0, 0, 0},
     {4, 6, 8, 10},
     0,
     -1,
     Proj::kQuadBoth,
     true,
     40,
     false},
    {15,
     Prim::kGT4,
     0x3C,
     0x3E,
     {3, 4, 5, 6},
     {kPlain, kPlain, kPlain, kPlain},
     {7, 9, 11, 13},
     0,
     -1,
     Proj::kQuadLast,
     true,
     52,
     false},
}};

constexpr int vertex_count(Prim p) {
  // kNone also gives 3 here; render_model skips such groups before the number matters.
  return p == Prim::kF4 || p == Prim::kG4 || p == Prim::kFT4 || p == Prim::kGT4 ? 4 : 3;
}
constexpr bool is_gouraud(Prim p) { return p == Prim::kG3 || p == Prim::kGT3 || p == Prim::kG4 || p == Prim::kGT4; }
constexpr bool is_textured(Prim p) { return p == Prim::kFT3 || p == Prim::kGT3 || p == Prim::kFT4 || p == Prim::kGT4; }
// GP0 words of the primitive: one colour word (flat) or one per vertex, a position per vertex, a texture word
// per vertex.
constexpr int packet_word_count(Prim p) {
  const int n = vertex_count(p);
  // A textured Gouraud quad gives 4 + 4 + 4 = 12 words, a flat untextured triangle 1 + 3 + 0 = 4.
  // draw_record must write exactly this many.
  return (is_gouraud(p) ? n : 1) + n + (is_textured(p) ? n : 0);
}

// Record words are read in place: render_model checked the whole model's extent before drawing.
std::uint32_t word_at(const std::uint8_t* record, int index) {
  // Built from single bytes, so the record needs no alignment and the result is little-endian on
  // any host. There is no bounds check here.
  const std::uint8_t* p = record + static_cast<std::size_t>(index) * 4;
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t counted_word(std::span<const std::uint8_t> model, std::size_t offset) {
  // A count that cannot be read becomes 0, which the walk treats as an empty group.
  return runtime::load_u32le(model, offset).value_or(0);
}

// The unsigned 16-bit on-screen tests of the screen-tested groups: some vertex with y + 64 in 0..343 and some
// vertex with x in 0..319.
bool sxy_on_screen(const std::uint32_t* sxy, int n) {
  // The two tests are independent, so one vertex may satisfy y and another x.
  bool y_in = false;
  bool x_in = false;
  for (int i = 0; i < n; ++i) {
    const auto x = static_cast<std::uint16_t>(sxy[i] & 0xFFFFu);
    // Unsigned wrap turns each range into one comparison: y -64 becomes 0 and passes, y -65
    // becomes 65535 and fails, y 279 becomes 343 and still passes.
    const auto y = static_cast<std::uint16_t>((sxy[i] >> 16) + 64u);
    y_in = y_in || y <= 343;
    x_in = x_in || x <= 319;
  }
  return y_in && x_in;
}

bool has_error(std::uint32_t flag) { return (flag & psyq::kGteFlagError) != 0; }

void load_light_set(const LightSet& set) {
  // Replaces both matrices in the coprocessor, so the set stays in force for all lighting until
  // the next call. The back colour does not come from the set.
  psyq::gte_set_light_matrix(set.direction);
  psyq::gte_set_colour_matrix(set.colour);
  set_back_colour();
}

}  // namespace

// ---- Scene budget ----

std::int32_t& scene_packet_bytes() {
  // One counter shared by all callers. It is returned by reference so that take_packet can add to
  // the same value that scene_list_has_room reads.
  static std::int32_t bytes = 0;
  return bytes;
}

bool scene_list_has_room(const DrawList* list, std::int32_t bytes) {
  // The budget covers the scene list alone; other lists, and a null one, are reported as having
  // room.
  if (list == nullptr || list != battle_globals().scene_list) return true;
  // The sum is made in 64 bits so that it cannot overflow, and a request that lands exactly on the
  // budget still fits.
  return std::int64_t{scene_packet_bytes()} + bytes <= kScenePacketBudget;
}

int model_group_words(int group) {
  return group >= 0 && group < kModelGroups ? kGroups[static_cast<std::size_t>(group)].words : 0;
}

// ---- ModelRender ----

ModelRender::ModelRender(DrawList* list_in, std::int32_t bias_in, bool depth_cue_in, std::uint16_t clut_offset_in,
                         std::uint16_t tpage_offset_in)
    : list(list_in),
      bias(bias_in),
      depth_cue(depth_cue_in),
      tpage_offset(static_cast<std::int32_t>(std::uint32_t{tpage_offset_in} << 16)),
      cull(view_globals().cull_tolerance),
      neg_cull(-std::int32_t{view_globals().cull_tolerance}),
      budget(list_in != nullptr && list_in == battle_globals().scene_list
                 ? wrap_sub(kScenePacketBudget, scene_packet_bytes())
                 : std::numeric_limits<std::int32_t>::max()),
      clut_offset(clut_offset_in),
      gte(psyq::gte_state()) {
  // The table the list's entry pointer leads into bounds the ordering-table index (1,569 for battle lists).
  if (list != nullptr && list->ot != nullptr && list->ot_slot >= 0 && list->ot_slot < psyq::kOtSlots) {
    // The slot holds several tables, so the one in use is found by comparing its first entry with
    // the list's entry pointer. Its size, capped at kModelOtEntries, becomes the bound that
    // ot_index applies.
    for (const auto& table : psyq::frame_buffers().ot_slots[static_cast<std::size_t>(list->ot_slot)].tables) {
      if (!table.empty() && table.data() == list->ot) {
        table_entries = std::min(kModelOtEntries, static_cast<int>(table.size()));
      }
    }
  }
}

void ModelRender::load_vertex(int reg, const std::uint8_t* record, int a, int b) {
  // Each of the three vertex slots takes two data registers, xy then z, so reg 2 writes registers
  // 4 and 5. Normals go through here as well, because they have the same layout.
  const auto base = static_cast<unsigned>(kRegVxy0 + 2 * reg);
  psyq::gte_write_data(gte, base, word_at(record, a));
  psyq::gte_write_data(gte, base + 1, word_at(record, b));
}

void ModelRender::load_fixed_normal() {
  // 4096 is 1.0 in the coprocessor's fixed-point format, so this is a unit vector along y.
  psyq::gte_write_data(gte, kRegVxy0, 4096u << 16);  // x 0, y 4096
  psyq::gte_write_data(gte, kRegVxy0 + 1, 0);
}

psyq::GpuPacket* ModelRender::take_packet(int cost, int words) {
  // The budget and the scene counter are charged even when the pool turns out to be full.
  budget = wrap_sub(budget, cost);
  if (list == battle_globals().scene_list) scene_packet_bytes() = wrap_add(scene_packet_bytes(), cost);
  // A null result means no table or no pool space. A caller that gets a packet may therefore rely
  // on list->ot when it calls link.
  if (list->ot == nullptr) return nullptr;
  // The size is the host's packet header plus the GPU words, which need not equal the
  // console-sized cost charged above.
  auto* packet = static_cast<psyq::GpuPacket*>(
      psyq::packet_alloc(list->pool_slot, static_cast<int>(sizeof(psyq::GpuPacket)) + 4 * words));
  if (packet != nullptr) packet->count = static_cast<std::uint32_t>(words);
  return packet;
}

// The same figures as the Gouraud triangle rows of kGroups: three colours and three positions make
// 6 words, charged as 28 bytes.
psyq::GpuPacket* ModelRender::take_g3() { return take_packet(28, 6); }

bool ModelRender::add_mode_packet(int entry) {
  psyq::GpuPacket* packet = take_packet(kModeCost, 2);
  // Nothing is linked on failure; a polygon already linked to the entry stays without its mode
  // packet.
  if (packet == nullptr) return false;
  psyq::make_mode_packet(packet, 0, 1, battle_globals().model_tpage, nullptr);
  link(packet, entry);
  return true;
}

// Zero still counts as room, and the charge comes after this check, so the last polygon may
// overrun. With 10 bytes left a 20-byte triangle is drawn, the budget becomes -10, and the next
// projection stops the model.
bool ModelRender::budget_spent_check() const { return budget < 0; }

// Projects three vertices at once and rejects by facing, projection error and, on request, screen
// position. When it returns false, out may be partly filled and must not be used.
bool ModelRender::project_triangle(const std::uint8_t* record, const int* v, bool screen_test, ModelPolygon& out) {
  for (int i = 0; i < 3; ++i) load_vertex(i, record, v[i], v[i] + 1);
  psyq::gte_execute(gte, psyq::kCmdRtpt);
  // The projection's own error flag (NCLIP starts a new flag word).
  const std::uint32_t flag = psyq::gte_read_control(gte, kCtrlFlag);
  // Tested before culling, so with a spent budget even a polygon that would have been rejected
  // ends the whole model.
  if (budget_spent_check()) throw Stop{};
  psyq::gte_execute(gte, psyq::kCmdNclip);
  // The result is the signed area of the projected triangle. The tolerance lets slightly
  // back-facing polygons through: with a tolerance of 10, -10 is kept and -11 dropped.
  if (static_cast<std::int32_t>(psyq::gte_read_data(gte, kRegMac0)) < neg_cull) return false;
  for (int i = 0; i < 3; ++i) out.sxy[i] = psyq::gte_read_data(gte, kRegSxy0 + static_cast<unsigned>(i));
  if (has_error(flag)) return false;
  if (screen_test && !sxy_on_screen(out.sxy, 3)) return false;
  // Averages the depths that the projection left in the coprocessor's queue, so no other
  // projection may come in between.
  psyq::gte_execute(gte, psyq::kCmdAvsz3);
  // Dividing by 8 brings the average to ordering-table steps: 800 becomes depth 100.
  out.depth = static_cast<std::int32_t>(psyq::gte_read_data(gte, kRegOtz) >> 3);
  return true;
}

// Vertex 0 is projected alone and the other three together. That leaves the last three screen
// positions ready for the facing test and all four depths in the queue for the average.
bool ModelRender::project_quad(const std::uint8_t* record, const int* v, bool both_flags, bool screen_test,
                               ModelPolygon& out) {
  load_vertex(0, record, v[0], v[0] + 1);
  psyq::gte_execute(gte, psyq::kCmdRtps);
  if (budget_spent_check()) throw Stop{};
  // Has to be read now: the screen queue holds three positions, and the next command pushes this
  // one out.
  out.sxy[0] = psyq::gte_read_data(gte, kRegSxy2);
  // Each coprocessor command starts a new flag word, so this must be kept before the other three
  // vertices are projected.
  const bool first_failed = has_error(psyq::gte_read_control(gte, kCtrlFlag));
  for (int i = 0; i < 3; ++i) load_vertex(i, record, v[i + 1], v[i + 1] + 1);
  psyq::gte_execute(gte, psyq::kCmdRtpt);
  const bool rest_failed = has_error(psyq::gte_read_control(gte, kCtrlFlag));
  // The winding of the last three vertices runs the other way, so the back-face test flips.
  psyq::gte_execute(gte, psyq::kCmdNclip);
  if (static_cast<std::int32_t>(psyq::gte_read_data(gte, kRegMac0)) > cull) return false;
  for (int i = 0; i < 3; ++i) out.sxy[i + 1] = psyq::gte_read_data(gte, kRegSxy0 + static_cast<unsigned>(i));
  // If only vertex 0 failed, a kQuadEither group still draws the quad and a kQuadBoth group drops
  // it.
  if (both_flags ? (first_failed || rest_failed) : (first_failed && rest_failed)) return false;
  if (screen_test && !sxy_on_screen(out.sxy, 4)) return false;
  psyq::gte_execute(gte, psyq::kCmdAvsz4);
  out.depth = static_cast<std::int32_t>(psyq::gte_read_data(gte, kRegOtz) >> 3);
  return true;
}

// The mirror order of project_quad: the first three vertices are projected and tested for facing
// before the fourth, so a culled quad costs no fourth projection. The winding is the normal one,
// hence neg_cull.
bool ModelRender::project_quad_last(const std::uint8_t* record, const int* v, ModelPolygon& out) {
  for (int i = 0; i < 3; ++i) load_vertex(i, record, v[i], v[i] + 1);
  psyq::gte_execute(gte, psyq::kCmdRtpt);
  // Read before the facing test, which starts a new flag word.
  const bool first_failed = has_error(psyq::gte_read_control(gte, kCtrlFlag));
  if (budget_spent_check()) throw Stop{};
  psyq::gte_execute(gte, psyq::kCmdNclip);
  if (static_cast<std::int32_t>(psyq::gte_read_data(gte, kRegMac0)) < neg_cull) return false;
  // The three positions are saved before the fourth projection shifts the queue.
  for (int i = 0; i < 3; ++i) out.sxy[i] = psyq::gte_read_data(gte, kRegSxy0 + static_cast<unsigned>(i));
  load_vertex(0, record, v[3], v[3] + 1);
  psyq::gte_execute(gte, psyq::kCmdRtps);
  const bool last_failed = has_error(psyq::gte_read_control(gte, kCtrlFlag));
  // The newest position is at the end of the queue, so vertex 3 is in SXY2.
  out.sxy[3] = psyq::gte_read_data(gte, kRegSxy2);
  if (first_failed || last_failed) return false;
  if (!sxy_on_screen(out.sxy, 4)) return false;
  // The queue now holds the depths of all four vertices, three from the first projection and one
  // from the second.
  psyq::gte_execute(gte, psyq::kCmdAvsz4);
  out.depth = static_cast<std::int32_t>(psyq::gte_read_data(gte, kRegOtz) >> 3);
  return true;
}

int ModelRender::ot_index(std::int32_t depth) const {
  // Callers keep the bias small, but a larger one would leave the table: keep the index inside it.
  return ot_entry_bounded(std::int64_t{kModelOtBase} + bias - depth, table_entries);
}

int ot_entry_bounded(std::int64_t index, int entries) {
  // With no entries there is no valid index, which -1 reports. Otherwise the index is clamped: for
  // 1,569 entries, -5 becomes 0 and 2000 becomes 1568.
  if (entries <= 0) return -1;
  if (index >= 0 && index < entries) return static_cast<int>(index);
  return index < 0 ? 0 : entries - 1;
}

void ModelRender::link(psyq::GpuPacket* packet, int entry) {
  // Inserts directly behind the entry's head, so the packet linked last comes first: linking A and
  // then B gives head, B, A.
  psyq::GpuPacket* head = list->ot + entry;
  packet->next = head->next;
  head->next = packet;
}

// ---- Model walk ----

namespace {

// Lights one vertex colour: normal into V0 (or the fixed normal), colour into RGBC unless neutral, NCDS/NCCS;
// the result is RGB2 with the colour register's code byte passed through.
std::uint32_t light_single(ModelRender& r, const std::uint8_t* record, int colour, int normal) {
  if (normal == kPlain) {
    r.load_fixed_normal();
  } else {
    // Overwriting V0 is harmless here, since the polygon's vertices are already projected and
    // their results read.
    r.load_vertex(0, record, normal, normal + 1);
  }
  // The colour register keeps this value afterwards, which is why render_model reloads the neutral
  // colour before groups 4 and 10.
  if (colour != kNeutralColumn) psyq::gte_write_data(r.gte, kRegRgbc, word_at(record, colour));
  // The depth-cued form blends by the factor left by the latest projection, so lighting must
  // follow the projection of the same polygon.
  psyq::gte_execute(r.gte, r.depth_cue ? psyq::kCmdNcds : psyq::kCmdNccs);
  return psyq::gte_read_data(r.gte, kRegRgb2);
}

// Lights three vertex colours with one colour word and three normals (NCDT/NCCT): RGB0..RGB2 in order.
void light_triple(ModelRender& r, const std::uint8_t* record, int colour, const int* normals, std::uint32_t* out) {
  for (int i = 0; i < 3; ++i) r.load_vertex(i, record, normals[i], normals[i] + 1);
  if (colour != kNeutralColumn) psyq::gte_write_data(r.gte, kRegRgbc, word_at(record, colour));
  psyq::gte_execute(r.gte, r.depth_cue ? psyq::kCmdNcdt : psyq::kCmdNcct);
  // The colour queue holds exactly three results, oldest first, so RGB0 belongs to the first
  // normal.
  for (int i = 0; i < 3; ++i) out[i] = psyq::gte_read_data(r.gte, kRegRgb0 + static_cast<unsigned>(i));
}

// Takes one record through projection, lighting, packet allocation and linking. Rejected polygons
// leave before take_packet and so cost no budget; a failed allocation drops this polygon but lets
// the walk go on.
void draw_record(ModelRender& r, const GroupRecipe& g, const std::uint8_t* record) {
  const int n = vertex_count(g.prim);
  ModelPolygon poly;
  bool drawn = false;
  switch (g.proj) {
    case Proj::kTri:
      drawn = r.project_triangle(record, g.vertex.data(), g.screen, poly);
      break;
    case Proj::kQuadEither:
    case Proj::kQuadBoth:
      drawn = r.project_quad(record, g.vertex.data(), g.proj == Proj::kQuadBoth, g.screen, poly);
      break;
    case Proj::kQuadLast:
      drawn = r.project_quad_last(record, g.vertex.data(), poly);
      break;
    case Proj::kNone:
      return;
  }
  if (!drawn) return;
  // The limit applies to depth plus bias, and a polygon exactly on it is still drawn.
  if (std::int64_t{poly.depth} + r.bias > kModelDepthLimit) return;

  // Vertex colours.
  std::array<std::uint32_t, 4> colours{};
  if (!is_gouraud(g.prim)) {
    colours[0] = light_single(r, record, g.colour[0], g.normal[0]);
  } else {
    // The step is 3 for a lit triple and 1 otherwise. Group 7 goes 0, 1, 4: one single and one
    // triple. Group 9 has no triple and goes through 0, 1, 2, 3 singly.
    for (int i = 0; i < n;) {
      if (i == g.triple) {
        const std::array<int, 3> normals{g.normal[static_cast<std::size_t>(i)],
                                         g.normal[static_cast<std::size_t>(i + 1)],
                                         g.normal[static_cast<std::size_t>(i + 2)]};
        light_triple(r, record, g.colour[static_cast<std::size_t>(i)], normals.data(),
                     &colours[static_cast<std::size_t>(i)]);
        i += 3;
      } else {
        colours[static_cast<std::size_t>(i)] =
            light_single(r, record, g.colour[static_cast<std::size_t>(i)], g.normal[static_cast<std::size_t>(i)]);
        ++i;
      }
    }
  }

  const int words = packet_word_count(g.prim);
  psyq::GpuPacket* packet = r.take_packet(g.cost, words);
  if (packet == nullptr) return;

  // The flag is in the second word of vertex 0, hence the + 1.
  const bool semi = (word_at(record, g.vertex[0] + 1) & kSemiTransparentBit) != 0;
  std::uint32_t first = colours[0];
  // Puts the command code into the top byte and keeps the lit colour: group 0 gets 0x20, or 0x22
  // when semi-transparent. With code 0 the byte from the record's colour word has passed through
  // the lighting unchanged.
  if (g.code != 0) first = (std::uint32_t{semi ? g.code_semi : g.code} << 24) | (first & 0xFFFFFFu);

  std::array<std::uint32_t, 4> uv{};
  if (g.texture >= 0) {
    const std::uint32_t w0 = word_at(record, g.texture);
    const std::uint32_t w1 = word_at(record, g.texture + 1);
    const std::uint32_t w2 = word_at(record, g.texture + 2);
    // The sum is cut to 16 bits, so a carry cannot leave the palette field.
    const auto clut = static_cast<std::uint16_t>((w0 >> 16) + r.clut_offset);
    uv[0] = (w0 & 0xFFFFu) | (std::uint32_t{clut} << 16);
    // The constructor shifted the offset up by 16, so the addition changes the texture page in the
    // high half and leaves u and v alone.
    uv[1] = w1 + static_cast<std::uint32_t>(r.tpage_offset);
    // The third word packs two coordinate pairs, the third vertex in the low half and the fourth
    // in the high half. For triangles the fourth is not written out.
    uv[2] = w2 & 0xFFFFu;
    uv[3] = w2 >> 16;
  }

  std::uint32_t* out = psyq::packet_words(packet);
  int k = 0;
  // The order is the one the GPU expects: colour, position, texture word for each vertex, with the
  // colour given once for flat primitives. A flat textured quad writes 1 + 4 x 2 = 9 words,
  // matching packet_word_count.
  for (int i = 0; i < n; ++i) {
    const auto si = static_cast<std::size_t>(i);
    if (i == 0) {
      out[k++] = first;
    } else if (is_gouraud(g.prim)) {
      out[k++] = colours[si];
    }
    out[k++] = poly.sxy[si];
    if (is_textured(g.prim)) out[k++] = uv[si];
  }

  // Computed once, because the mode packet must go into the same entry as its polygon.
  const int entry = r.ot_index(poly.depth);
  r.link(packet, entry);
  // The mode packet goes in front of the polygon in the same entry, so the GPU takes its page first.
  if (g.mode && semi) r.add_mode_packet(entry);
}

}  // namespace

// Walks the counts just as render_model will, without touching the records, so that drawing can
// read them unchecked. Bytes left over after the last object are accepted.
bool model_data_fits(std::span<const std::uint8_t> model) {
  const auto objects = runtime::load_u32le(model, 0);
  if (!objects) return false;
  // Every object holds at least its unused word and 20 counts.
  constexpr std::size_t kObjectMinimum = 4 + 4 * kModelGroups;
  // Division avoids an overflow with huge counts. The minimum is 4 + 4 x 20 = 84 bytes, so one
  // object needs a model of at least 88. The subtraction cannot wrap because the first four bytes
  // were just read.
  if (*objects > (model.size() - 4) / kObjectMinimum) return false;
  std::size_t offset = 4;
  for (std::uint32_t o = 0; o < *objects; ++o) {
    offset += 4;
    for (const GroupRecipe& g : kGroups) {
      const auto count = runtime::load_u32le(model, offset);
      if (!count) return false;
      offset += 4;
      const std::size_t record_bytes = static_cast<std::size_t>(g.words) * 4;
      // With 170 bytes left, group 0 (36 bytes per record) allows 170 / 36 = 4 records, so a count
      // of 5 fails. Passing this test also keeps the next offset within the model.
      if (*count > (model.size() - offset) / record_bytes) return false;
      offset += *count * record_bytes;
    }
  }
  return true;
}

void render_model(DrawList* list, std::span<const std::uint8_t> model, std::uint16_t clut_offset,
                  std::uint16_t tpage_offset, bool depth_cue, std::int32_t bias) {
  if (list == nullptr || model.empty()) return;
  // The whole model is checked before anything is linked, so short data never leaves a partly
  // drawn model.
  if (!model_data_fits(model)) {
    runtime::warn_once("battle:model_short", "battle: model data of " + std::to_string(model.size()) +
                                                 " bytes is shorter than its counts say; model not drawn");
    return;
  }
  ModelRender r(list, bias, depth_cue, clut_offset, tpage_offset);
  const ViewGlobals& view = view_globals();
  const std::uint32_t objects = counted_word(model, 0);
  std::size_t offset = 4;
  // Stop is thrown inside the projections and leaves the group and object loops at once.
  try {
    for (std::uint32_t o = 0; o < objects; ++o) {
      offset += 4;  // the unused word
      // Loaded again for each object, because group 12 of the previous one switched to the second
      // set.
      load_light_set(view.light_sets[0]);
      for (int group = 0; group < kModelGroups; ++group) {
        const GroupRecipe& g = kGroups[static_cast<std::size_t>(group)];
        // Groups 12 to 19 are those lit with the fixed normal. The switch does not depend on the
        // group having records.
        if (group == 12) load_light_set(view.light_sets[1]);
        // Groups 4, 5, 10 and 11 do not write the colour register, so one load serves each pair.
        // Groups 6, 7 and 9 overwrite it in between, hence the second load at 10.
        if (group == 4 || group == 10) psyq::gte_write_data(r.gte, kRegRgbc, r.neutral_colour);
        const std::uint32_t count = counted_word(model, offset);
        offset += 4;
        const std::size_t record_bytes = static_cast<std::size_t>(g.words) * 4;
        if (g.prim != Prim::kNone) {
          for (std::uint32_t i = 0; i < count; ++i) draw_record(r, g, model.data() + offset + i * record_bytes);
        }
        // Done for undrawn groups too, so the records of group 8 are stepped over and the next
        // count is found.
        offset += count * record_bytes;
      }
    }
  } catch (const ModelRender::Stop&) {
    // The budget ran out: what was linked stays.
  }
}

}  // namespace kv::game::battle
