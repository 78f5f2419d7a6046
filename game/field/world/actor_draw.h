// Actor sprite drawing: the draw operation of the default actor kind, which turns an actor's animation frame into
// GPU packets in the actor's own packet list, and the actor system's draw pass, which sorts the actors and links
// their lists into the field's ordering tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "game/field/world/actor_system.h"
#include "game/field/world/field_world_types.h"
#include "psyq/gpu_library.h"

namespace kv::game::field {

/// Bytes of a textured quad node (packet header and 9 words) and a textured triangle node (header and 7 words)
/// taken from the field render context's primitive area.
inline constexpr std::size_t kSpriteQuadBytes = 56;
inline constexpr std::size_t kSpriteTriangleBytes = 48;
/// Word counts of the two packet kinds.
inline constexpr std::uint32_t kSpriteQuadWords = 9;
inline constexpr std::uint32_t kSpriteTriangleWords = 7;
using SpriteQuadNode = psyq::GpuPacketOf<kSpriteQuadWords>;

/// Words of a textured quad or triangle after its packet header.
namespace quad_word {
inline constexpr std::size_t kColour = 0;
inline constexpr std::size_t kVertex0 = 1;
inline constexpr std::size_t kUv0 = 2;  // u0, v0 and the CLUT word
inline constexpr std::size_t kUv1 = 4;  // u1, v1 and the texture-page word
inline constexpr std::size_t kUv2 = 6;  // bottom-left u, v
inline constexpr std::size_t kUv3 = 8;
inline constexpr std::size_t kPerVertex = 2;
}  // namespace quad_word

/// GPU command bytes of sprite packets (the top byte of the colour word).
namespace sprite_cmd {
inline constexpr std::uint8_t kTriangleOpaque = 0x24;
inline constexpr std::uint8_t kTriangleSemi = 0x26;
inline constexpr std::uint8_t kQuadOpaque = 0x2C;
inline constexpr std::uint8_t kQuadSemi = 0x2E;
inline constexpr std::uint8_t kQuadSemiRaw = 0x2F;  // shadows: semi-transparent, texels unshaded
}  // namespace sprite_cmd

/// Texture pages and the shadow CLUT of the sprite packets.
namespace sprite_page {
inline constexpr std::uint16_t kPalette4 = 0x15;     // palette cache, 4-bit (x 320, y 256)
inline constexpr std::uint16_t kPalette8Bit = 0x80;  // added for an 8-bit cel of the palette cache
inline constexpr std::uint16_t kScaled = 0x105;      // scaled cache, 15-bit (x 320, y 0)
inline constexpr std::uint16_t kShadow = 0x56;       // shadow texture, 4-bit, subtractive (x 384, y 256)
inline constexpr std::uint16_t kShadowClut = 0x7FCD;
inline constexpr int kBlendShift = 5;  // semi-transparency mode (blend - 1) in bits 5-6
}  // namespace sprite_page

/// A sprite quad's four corners, in packet order: top-left, top-right, bottom-left, bottom-right.
inline constexpr int kSpriteCorners = 4;
struct SpriteCorners {
  std::array<int, kSpriteCorners> x{};
  std::array<int, kSpriteCorners> y{};
};
/// A sprite quad's texture rectangle and its CLUT and texture-page words.
struct SpriteTexture {
  int u0 = 0;
  int v0 = 0;
  int u1 = 0;
  int v1 = 0;
  std::uint16_t clut = 0;
  std::uint16_t page = 0;
};

/// Sprite poses: twelve compass poses of 342 angle units (171 halved units), then the standing and running sets
/// of twelve each; the pose tables reach pose 35.
inline constexpr int kPoseSpan = 171;
inline constexpr int kPosesPerSet = 12;
inline constexpr int kStandingPoses = 12;
inline constexpr int kRunningPoses = 24;
inline constexpr int kLastTablePose = 35;
/// The visibility box of a sprite: on screen while its centre lies within half its size plus half this span of
/// the screen centre.
inline constexpr int kScreenSpanX = 321;
inline constexpr int kScreenSpanY = 241;
/// The scaled cel cache holds nothing wider than this (1.12 pixels).
inline constexpr std::int32_t kMaxScaledWidth = 0x3F000;
/// A cel's texel count shifted by this is compared with its 1.12 drawn size (W x 2^24).
inline constexpr unsigned kTexelsToFixed = 24;
/// A shadow is drawn over a grid of this many points a side.
inline constexpr int kShadowGrid = 3;

/// Fills a sprite quad: its colour word (command and colour), then each corner's vertex and texture words.
void fill_sprite_quad(SpriteQuadNode& q, std::uint32_t colour, const SpriteCorners& c, const SpriteTexture& t);
/// The texel rule at the quad's far edges: the last texel column (row) is left out unless the quad is drawn at
/// exactly its texture's size; a quad drawn mirrored moves its first column too when exact. A sub-sprite never
/// moves u0 or v0 below 0, and with its edge rule also moves u0 of a mirrored quad that is not exact.
void sprite_edge_texels(const SpriteCorners& c, SpriteTexture& t, bool sub_sprite, bool edge_rule);
/// A sprite's drawn size (sx, sy in 1.12 pixels) in whole pixels, or false when the cel of W x H is too small
/// for it (W x 2^24 below sx).
bool sprite_whole_size(int w, int h, std::int32_t sx, std::int32_t sy, int& dw, int& dh);

/// The ordering-table entry of a packet layer in the main table: layer + 16.
inline constexpr int kActorLayerOtBase = 16;
/// The scene (effect-layer) table: packets go after the first packet of entry 2,080 - view_depth / 2, when
/// view_depth / 2 lies in -14..2,047.
inline constexpr int kSceneOtDepthBase = 2080;
inline constexpr int kSceneOtDepthMin = -14;
inline constexpr int kSceneOtDepthMax = 2047;

/// The draw slot of the default actor kind: builds the actor's packet list for this frame (its sprite quad,
/// shadow, reflection, mask pieces, sub-sprites), places and draws its child and, in the overlay leader mode, its
/// companions. `scaled` 1 lets the sprite go through the scaled cel cache. A null actor is ignored. Packets come
/// from the field render context's primitive area; a piece whose allocation fails is left out (a failed main
/// quad ends the draw), and a list kept from the last frame whose copy cannot be made leaves the sprite out for
/// this frame: no packet of another frame's area is ever kept in the list.
void actor_draw(Actor* actor, int scaled);

/// The pose (0-11 compass, +12 standing, +24 running) for the actor's facing relative to the camera.
/// Standing restarts the animation at step 0 in the forward direction; moving halves `anim_step` when the last
/// pose was a running one and running is off.
int actor_pose_from_facing(Actor* actor, bool moving);

/// Adds the colour of the first tint region (zone list kind 8) under the actor to its packet colour, each
/// channel kept in 0..255 (the region's colour minus the map's default colour).
void actor_tint_from_regions(Actor* actor);

/// Places, scales and draws the actor's child at `position` (the sprite's drawing point) with projection
/// distance `distance`; nothing without a child.
void actor_place_child(Actor* actor, const FxPoint& position, int distance);

/// The actor system's draw pass for one frame: ages both cel caches, runs the light cycle, calls every listed
/// actor's draw operation (slots 130-193, then 0-129), sorts them by depth (or by screen height when script
/// byte 128 is set; equal keys keep slot order) and links their packets, through the effect layers' tables when
/// the actor layer hook reports them in use. A null system is ignored.
void actors_draw_frame(ActorSystem* system);

/// Links one actor's packets into the current ordering tables: pass 0 the actor and its chain of children (with
/// the scene tint and colour scale applied to the packet colours), pass 1 its two companions. Packets whose layer
/// equals `scene_layer` go into `scene_table` by depth, the others into the main table at their layer + 16.
/// Only packets made in the current frame's primitive area are linked. Nothing for a null actor, an actor on
/// layer 0, or without a render context.
void actor_link_packets(Actor* actor, int pass, int scene_layer, psyq::GpuPacket* scene_table);

/// The actor layer hook: returns non-zero while the effect layers' ordering tables are in use. The scene
/// renderer installs it; null while none is installed.
using ActorLayerHook = int (*)();
ActorLayerHook& actor_layer_hook();

}  // namespace kv::game::field
