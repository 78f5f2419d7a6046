// World-map actor drawing: the controller's draw slot (characters as sprites standing on the bent terrain with a
// soft shadow on the ground plane, vehicles as 3-D models with a fixed shadow), the extra model slots filled from
// the vehicle model entries, the decoding of vehicle model data, and the KV_WORLD_DBG trace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "psyq/gte_library.h"
#include "runtime/base/fixed_units.h"

namespace kv::game::field {

struct Actor;
struct Field;

// ---- Extra model slots ----

/// Model slots the map loader fills on world maps.
inline constexpr int kModelSlots = 4;
/// The first upload position of a model texture: its CLUT row and its texture x (video memory).
inline constexpr int kModelClutRowStart = 504;
inline constexpr int kModelTextureXStart = 640;
/// Model textures go to this video-memory row; each model after a reset takes the next CLUT row and 64 units.
inline constexpr int kModelTextureY = 256;
inline constexpr int kModelTextureStep = 64;
/// The sprite-pack id a kind-9 record of a model entry is unpacked under.
inline constexpr std::int32_t kModelSpritePackId = 30000;
/// The vehicle model entries and the vehicle kinds (tags) that use them.
inline constexpr std::int32_t kModelEntryKind3 = 4322;
inline constexpr std::int32_t kModelEntryKind1 = 4323;
inline constexpr std::int32_t kModelEntryKind4 = 4324;

/// A face of a vehicle model: a triangle of one of the four drawn sections.
struct ModelFace {
  std::uint8_t section = 0;                // 2 lit, 6 lit textured, 14 vertex-coloured, 16 vertex-coloured textured
  bool semi = false;                       // bit 0 of the first vertex's pad (sections 2, 6 and 16)
  std::uint32_t colour = 0;                // section 2: the colour word (r, g, b, command)
  std::array<std::uint32_t, 3> colours{};  // sections 14 and 16: the three colour words
  std::array<psyq::ShortVector, 3> normals{};
  std::array<psyq::ShortVector, 3> vertices{};
  std::uint16_t uv0 = 0;  // textured sections: texture coordinates, CLUT and page offsets
  std::uint16_t uv1 = 0;
  std::uint16_t uv2 = 0;
  std::int16_t clut_offset = 0;
  std::uint16_t page_offset = 0;
};

/// One object of a vehicle model: the faces of its drawn sections in section order.
struct ModelObject {
  std::vector<ModelFace> faces;
};

/// A decoded vehicle model.
struct VehicleModel {
  std::vector<ModelObject> objects;
};

/// A model slot: the unpacked model data (empty = free), its decoded faces, the vehicle kind that uses it, and
/// the texture-page word and CLUT id of its uploaded texture.
struct ModelSlot {
  std::vector<std::uint8_t> data;
  VehicleModel model;
  std::uint8_t tag = 0;
  std::uint16_t page = 0;
  std::uint16_t clut = 0;
};

/// The four slots and the next upload position.
struct ModelSlots {
  std::array<ModelSlot, kModelSlots> slots{};
  int clut_row = kModelClutRowStart;
  int texture_x = kModelTextureXStart;
};

/// The one model-slot table (lives for the run).
ModelSlots& model_slots();
/// The first slot holding data whose tag equals `kind`, or null.
const ModelSlot* model_slot_for(int kind);
/// Empties every slot's data (memory released; tags and the upload position kept).
void model_slots_clear();
/// `model_slots_clear`, then the upload position back to row 504, x 640.
void model_slots_reset();
/// Loads a model entry into the first free slot with tag `tag` (model data, texture uploads, sprite packs);
/// nothing without the entry's bytes or a free slot.
void world_load_extra_model(Field& field, int entry, int tag);

// ---- Model data ----

/// Record sizes of the twenty sections of a model object, in order.
inline constexpr std::array<std::size_t, 20> kModelSectionRecordBytes{36, 52, 44, 60, 44, 60, 44, 68, 48, 80,
                                                                      52, 76, 28, 36, 40, 48, 36, 48, 48, 60};

/// Steps over a section (u32 count, then count records of `record_bytes`) at `at` of `data`: the offset after
/// it, or nothing when it runs past the data. A non-empty section is reported once under "model:" + `name`.
std::optional<std::size_t> model_section_skip(std::span<const std::uint8_t> data, std::size_t at,
                                              std::size_t record_bytes, const char* name);
/// Decodes vehicle model data: the faces of sections 2, 6, 14 and 16 of every object. Nothing (with `error`
/// set) when a count runs past the data.
std::optional<VehicleModel> vehicle_model_decode(std::span<const std::uint8_t> data, std::string* error = nullptr);

/// One 8-byte record of a model entry's table: kind and byte offset.
struct ModelEntryRecord {
  std::uint32_t kind = 0;
  std::uint32_t offset = 0;
};
/// The table of a model entry, ended by kind 0, by an offset at or past the entry's size, or by the data.
std::vector<ModelEntryRecord> model_entry_table(std::span<const std::uint8_t> entry);

// ---- The draw slot and its pieces ----

/// Draw slot 0 of the controller table: draws a world-map actor (vehicle model or sprite with its shadow) and
/// links its packets straight into the current ordering table. `scaled` 1 lets the sprite use the scaled cache.
void world_controller_draw(Actor* actor, int scaled);
/// Ground update without moving: `ground` and `sink` from the polygon under the actor's x and z.
void world_actor_ground(Actor* actor);
/// Projects the actor's anchor through the globe: `quad_origin`, `screen_pos` and `depth8`.
void world_actor_project(Actor* actor);
/// The world-map pose for the actor's facing against the camera heading, after the turn limit.
void world_actor_pose(Actor* actor, bool moving);
/// The vehicle model of the actor's kind and the shadow of the boardable vehicle.
void vehicle_model_draw(Actor* actor);

/// Where a world sprite's main quad and shadow go in the ordering table: depth_bias - depth8 + 2106, or -1
/// when outside 0..2080.
int world_sprite_ot_index(int depth_bias, std::uint32_t depth8);
/// The depth bias near the map-1 point (57,787, 40,526) for a character at whole-unit (x, z): the new value,
/// or `current` when farther than 349 units.
int world_depth_bias_near_point(runtime::Whole x, runtime::Whole z, int current);
/// The world-map pose index 0-11 for facing `angle` against the camera `heading`.
int world_pose_direction(std::int32_t heading, std::int32_t angle);

// ---- KV_WORLD_DBG ----

/// The four KV_WORLD_DBG lines for the leader's actor in traced frames (standard output).
void world_trace(Actor* actor);
/// The trace period of a KV_WORLD_DBG value: 0 unset (null), else atoi of it, at least 2.
int world_trace_period(const char* value);
/// Forgets the KV_WORLD_DBG value read (tests).
void world_trace_env_reset();

/// The slots back to their start (tests).
void world_actors_reset_for_tests();

}  // namespace kv::game::field
