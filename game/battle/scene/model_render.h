// Battle model rendering: walks a model's polygon groups through the geometry coprocessor, lights and culls
// them, builds the GPU polygon packets and links them into a battle draw list under the scene packet budget.
#pragma once

#include <cstdint>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "psyq/gte.h"

namespace kv::psyq {
struct GpuPacket;
}

namespace kv::game::battle {

/// Bytes of console packets the scene draw list may hold in one frame (of its 62,000-byte pool).
inline constexpr std::int32_t kScenePacketBudget = 61744;
/// Entries of a battle ordering table; models link at 1552 + bias - depth.
inline constexpr int kModelOtEntries = 1569;
inline constexpr int kModelOtBase = 1552;
/// Largest depth + bias a model polygon may have and still be drawn.
inline constexpr int kModelDepthLimit = 1535;
/// Polygon groups per model object and the neutral colour of the textured groups.
inline constexpr int kModelGroups = 20;
inline constexpr std::uint32_t kModelNeutralColour = 0x808080;

/// One projected polygon: screen positions in packet order (x low half, y high half) and the depth (OTZ >> 3).
struct ModelPolygon {
  std::uint32_t sxy[4]{};
  std::int32_t depth = 0;
};

/// The per-call state of render_model. Fields in the order the renderer keeps them.
class ModelRender {
 public:
  /// Thrown when a projection starts with the budget spent; render_model catches it and returns.
  struct Stop {};

  /// State for one call: t from the view globals' cull_tolerance, the budget from the scene counter when
  /// the list is the scene list (else the largest i32).
  ModelRender(DrawList* list, std::int32_t bias, bool depth_cue, std::uint16_t clut_offset, std::uint16_t tpage_offset);

  DrawList* list = nullptr;
  std::int32_t bias = 0;
  bool depth_cue = false;
  std::int32_t tpage_offset = 0;  // the texture-page offset << 16
  std::int32_t cull = 0;          // t
  std::int32_t neg_cull = 0;      // -t
  std::int32_t budget = 0;
  std::uint16_t clut_offset = 0;
  std::uint32_t neutral_colour = kModelNeutralColour;
  psyq::GteState& gte;

  /// Loads vertex register reg (0..2) from the word pair (a, b) of the record: xy word, z word.
  void load_vertex(int reg, const std::uint8_t* record, int a, int b);
  /// Loads the fixed normal (0, 4096, 0) into vertex register 0.
  void load_fixed_normal();
  /// Charges cost bytes (budget, and the scene counter for the scene list) and takes a packet with room for
  /// words GP0 words from the list's pool; null when the pool is full or the list has no table this frame.
  psyq::GpuPacket* take_packet(int cost, int words);
  /// take_packet for a G3 polygon (cost 28, 6 words).
  psyq::GpuPacket* take_g3();
  /// Charges 12 bytes and links a draw-mode packet (dithering on, no display-area drawing, model_tpage, no
  /// texture window) at the front of the entry; false when no packet could be taken.
  bool add_mode_packet(int entry);
  /// RTPT of vertex pairs v[0..2], budget test, back-face test (MAC0 < -t), error flag and, when asked, the
  /// screen test; AVSZ3 depth. False when the polygon is skipped.
  bool project_triangle(const std::uint8_t* record, const int* v, bool screen_test, ModelPolygon& out);
  /// RTPS of the first pair, budget test, RTPT of the other three, back-face test (MAC0 > t), error flags
  /// (both set skips, or either with both_flags), optional screen test; AVSZ4 depth.
  bool project_quad(const std::uint8_t* record, const int* v, bool both_flags, bool screen_test, ModelPolygon& out);
  /// Group 19's order: RTPT of the first three (triangle back-face rule), then RTPS of the fourth; either
  /// error flag skips; screen test over all four; AVSZ4 depth.
  bool project_quad_last(const std::uint8_t* record, const int* v, ModelPolygon& out);
  /// The ordering-table entry index for a depth: 1552 + bias - depth, kept inside the list's table.
  int ot_index(std::int32_t depth) const;
  /// Links a packet at the front of entry index of the list's table.
  void link(psyq::GpuPacket* packet, int entry);

 private:
  bool budget_spent_check() const;
  int table_entries = kModelOtEntries;
};

/// Draws the model (20 polygon groups per object) into the list with the coprocessor transform the caller
/// loaded. Nothing happens for a null list or an empty model; a model whose counts reach past its bytes is
/// refused whole with a one-time report. Stops quietly when the scene budget runs out.
void render_model(DrawList* list, std::span<const std::uint8_t> model, std::uint16_t clut_offset,
                  std::uint16_t tpage_offset, bool depth_cue, std::int32_t bias);

/// True when every count of the model stays inside its bytes (the check render_model makes first).
bool model_data_fits(std::span<const std::uint8_t> model);

/// Words of one record of polygon group 0..19 (0 for another group).
int model_group_words(int group);

/// The one bounding of a depth-computed ordering-table entry for a table of `entries`: 0..entries-1 as it stands,
/// outside it the nearer end; -1 for an empty table.
int ot_entry_bounded(std::int64_t index, int entries);

/// This frame's count of console packet bytes charged to the scene draw list (the battle loop zeroes it).
std::int32_t& scene_packet_bytes();

/// False only when the list is the battle's scene list and the counter plus bytes would pass 61,744.
bool scene_list_has_room(const DrawList* list, std::int32_t bytes);

}  // namespace kv::game::battle
