// A field set up for actor tests: a FieldHarness with an ActorSystem (current, scheduled at priority 2, the
// actors switched on), a map data record with a header for the actors' view, sprite packs in the pack slots,
// and readers of the ordering-table entries the actors' packets were linked into.
//
// Typical use:
//   kv::test::ActorHarness h;                        // the default map: 320 x 240, scale 100, distance 512
//   h.load_pack(kv::test::SpritePackBuilder()...bytes());
//   kv::game::field::Actor* a = h.spawn(3, 7, {10, 0, 20});
//   kv::game::field::actor_push_wait(a, 2);
//   h.run_frames(1);                                 // the ActorSystem steps, draws and links the actors
//   for (const kv::test::LinkedPacket& p : h.linked_packets()) { ... p.entry, p.words ... }
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/field/world/actor_system.h"
#include "psyq/gpu_library.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"

namespace kv::test {

/// The view values of a map header that the actor system reads (whole map units, 12-bit angles).
struct ActorViewSpec {
  std::uint16_t screen_width = 320;
  std::uint16_t screen_height = 240;
  std::uint16_t projection = 512;
  std::uint16_t scale = 100;  // the map scale (100 = 1.0), the header's u16 at 0x68
  std::array<std::int32_t, 3> eye{0, -1000, -2000};
  std::array<std::int32_t, 3> target{0, 0, 0};
  std::array<std::int16_t, 3> angles{0, 0, 0};  // view angles x, y, z
  /// Light cycle keys: r, g, b, duration in frames (at most 24 fit in the header); `light_bounce` is mode 1.
  std::vector<std::array<std::uint8_t, 4>> light_keys;
  bool light_bounce = false;
};

/// Map header offsets the actor system reads (offsets into the map data record).
namespace actor_head {
inline constexpr std::size_t kEye = 0x08;           // s32 x3
inline constexpr std::size_t kTarget = 0x14;        // s32 x3
inline constexpr std::size_t kAngleZ = 0x30;        // s32
inline constexpr std::size_t kScreenWidth = 0x34;   // u16
inline constexpr std::size_t kScreenHeight = 0x36;  // u16
inline constexpr std::size_t kScale = 0x68;         // u16
inline constexpr std::size_t kProjection = 0x6A;    // u16
inline constexpr std::size_t kLightCount = 0x98;    // u8
inline constexpr std::size_t kLightMode = 0x99;     // u8
inline constexpr std::size_t kLightKeys = 0x9C;     // 4 bytes a key
inline constexpr std::size_t kAngleX = 0xDC;        // s16
inline constexpr std::size_t kAngleY = 0xDE;        // s16
inline constexpr std::size_t kMaxLightKeys = 12;    // keys that fit before the headings at 0xCC
}  // namespace actor_head

/// Writes the view values into a map entry's header (after the builder's own header values).
MapEntryBuilder& ApplyActorView(MapEntryBuilder& map, const ActorViewSpec& view);

/// One packet linked into the current main ordering table: its entry and its command words.
struct LinkedPacket {
  int entry = 0;
  const psyq::GpuPacket* packet = nullptr;
  std::span<const std::uint32_t> words;
};

struct ActorHarnessOptions {
  /// The underlying field harness (with `subsystems`, the ActorSystem the field makes is used).
  FieldHarnessOptions field{};
  /// The map data record set at construction: the default map with `view` applied. Off: no map data (no header).
  bool map = true;
  ActorViewSpec view{};
  /// Runs actor_world_setup_view after the map is set.
  bool setup_view = true;
};

/// The actor test set-up. Only one may live at a time (it holds a FieldHarness). Construction and destruction
/// free every actor, the actor system and the snapshot (actor_system_reset_for_tests) and empty the pack slots.
class ActorHarness {
 public:
  explicit ActorHarness(ActorHarnessOptions options = {});
  ~ActorHarness();
  ActorHarness(const ActorHarness&) = delete;
  ActorHarness& operator=(const ActorHarness&) = delete;

  FieldHarness& field() { return field_; }
  kv::game::field::ActorSystem& system() { return *system_; }

  /// Makes a map entry's data record the current map data (as map loading keeps it), then sets up the view.
  void set_map(const MapEntryBuilder& map);
  /// The default map entry of the harness: MapEntryBuilder with `view` applied.
  static MapEntryBuilder DefaultMap(const ActorViewSpec& view = {});
  /// Puts an unpacked sprite pack into the first free pack slot (id `id`); the slot, or -1 when all 16 are full.
  int load_pack(std::vector<std::uint8_t> pack, std::int32_t id = -1);

  /// actor_spawn into the harness's system: place in whole units, angle in degrees, layer -1 the map default.
  kv::game::field::Actor* spawn(int slot, int model, const kv::game::field::WholePoint& place, int angle = 0,
                                int layer = -1, std::uint32_t flags = kv::game::field::actor_flag::kDefaults);
  /// Frames of the next ticks (the field's frames_this_tick, 0-3).
  void set_frames_per_tick(int frames);
  /// Runs n field frames: ordering tables cleared, then the scheduler (the ActorSystem among its tasks).
  void run_frames(int n) { field_.run_frames(n); }

  /// Every packet linked into the current main ordering table, entry by entry from 0 up, within an entry in
  /// the order the GPU draws them.
  std::vector<LinkedPacket> linked_packets() const;
  /// The packets of one entry of the current main table, in draw order.
  std::vector<LinkedPacket> entry_packets(int entry) const;

 private:
  // Frees what an earlier test left of the actors before the field harness (and with it the field's own actor
  // system) is made.
  struct ActorReset {
    ActorReset();
  };
  ActorReset reset_;
  FieldHarness field_;
  kv::game::field::ActorSystem* system_ = nullptr;
};

}  // namespace kv::test
