// The actor test set-up: a field harness with an actor system, a map header for the actors' view, loaded sprite
// packs and readers of the linked ordering-table entries.
#include "tests/support/field/actor_harness.h"

#include <stdexcept>
#include <utility>

#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"

namespace kv::test {

namespace field = kv::game::field;

namespace {

std::uint32_t as_u32(std::int32_t v) { return static_cast<std::uint32_t>(v); }
std::uint16_t as_u16(std::int16_t v) { return static_cast<std::uint16_t>(v); }

void empty_pack_slots() {
  for (field::SpritePackSlot& slot : field::sprite_pack_slots()) slot = field::SpritePackSlot{};
}

}  // namespace

MapEntryBuilder& ApplyActorView(MapEntryBuilder& map, const ActorViewSpec& view) {
  // Key k is written at 0x9C + 4k. Key 11 ends just before 0xCC, and a key 12 would overwrite the
  // headings that start there.
  if (view.light_keys.size() > actor_head::kMaxLightKeys) {
    throw std::invalid_argument("ApplyActorView: more light keys than the header holds");
  }
  map.step_unit(view.scale).projection(view.projection);
  map.header_u16(actor_head::kScreenWidth, view.screen_width);
  map.header_u16(actor_head::kScreenHeight, view.screen_height);
  for (std::size_t i = 0; i < 3; ++i) {
    map.header_u32(actor_head::kEye + 4 * i, as_u32(view.eye[i]));
    map.header_u32(actor_head::kTarget + 4 * i, as_u32(view.target[i]));
  }
  map.header_u16(actor_head::kAngleX, as_u16(view.angles[0]));
  map.header_u16(actor_head::kAngleY, as_u16(view.angles[1]));
  map.header_u32(actor_head::kAngleZ, static_cast<std::uint32_t>(as_u16(view.angles[2])));
  // The count and the mode share one 16-bit write: count in the low byte.
  const auto count = static_cast<std::uint16_t>(view.light_keys.size());
  // Three keys with the bounce mode give 0x0103, which is stored low byte first: 3 at 0x98 and 1
  // at 0x99.
  map.header_u16(actor_head::kLightCount, static_cast<std::uint16_t>(count | (view.light_bounce ? 0x100 : 0)));
  for (std::size_t k = 0; k < view.light_keys.size(); ++k) {
    const std::array<std::uint8_t, 4>& key = view.light_keys[k];
    // The bytes r, g, b and duration come out in that order in memory, since the word is written
    // low byte first: 0x10, 0x20, 0x30, 5 make 0x05302010. The last byte is widened to unsigned
    // before its shift, as a duration of 128 or more would otherwise reach the sign bit of an int.
    const std::uint32_t word = key[0] | (key[1] << 8) | (key[2] << 16) | (static_cast<std::uint32_t>(key[3]) << 24);
    map.header_u32(actor_head::kLightKeys + 4 * k, word);
  }
  return map;
}

MapEntryBuilder ActorHarness::DefaultMap(const ActorViewSpec& view) {
  MapEntryBuilder map;
  ApplyActorView(map, view);
  return map;
}

ActorHarness::ActorReset::ActorReset() { field::actor_system_reset_for_tests(); }

ActorHarness::ActorHarness(ActorHarnessOptions options) : field_(options.field) {
  empty_pack_slots();
  field::FieldContext& c = field::field_context();
  // The service "set_field_active" switches the actors on in a running field.
  c.field_active = 1;
  // With subsystems the field harness has already made an actor system, so the current one is
  // taken over; otherwise one is created here. system_ is a plain pointer, and the object behind
  // it is released through actor_system_reset_for_tests.
  system_ = options.field.subsystems ? field::actor_system() : field::actor_system_create();
  if (system_ == nullptr) throw std::logic_error("ActorHarness: no actor system");
  if (options.map) {
    field_.set_map_data(DefaultMap(options.view).map_data_bytes());
    // The view is read from the map header, so this runs after set_map_data and is skipped when no
    // map is set, whatever setup_view says.
    if (options.setup_view) field::actor_world_setup_view(system_);
  }
}

// The body runs before the members are destroyed, so the actors are freed while the field harness
// still stands.
ActorHarness::~ActorHarness() {
  field::actor_system_reset_for_tests();
  empty_pack_slots();
}

void ActorHarness::set_map(const MapEntryBuilder& map) {
  field_.set_map_data(map.map_data_bytes());
  field::actor_world_setup_view(system_);
}

int ActorHarness::load_pack(std::vector<std::uint8_t> pack, std::int32_t id) {
  auto& slots = field::sprite_pack_slots();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // A slot counts as taken when it has data or a nonzero id. With the default id of -1 even an
    // empty pack therefore occupies its slot.
    if (!slots[i].data.empty() || slots[i].id != 0) continue;
    slots[i].data = std::move(pack);
    slots[i].id = id;
    return static_cast<int>(i);
  }
  return -1;
}

field::Actor* ActorHarness::spawn(int slot, int model, const field::WholePoint& place, int angle, int layer,
                                  std::uint32_t flags) {
  return field::actor_spawn(system_, slot, model, place, angle, layer, -1, -1, flags);
}

void ActorHarness::set_frames_per_tick(int frames) { field::field_context().frames_this_tick = frames; }

std::vector<LinkedPacket> ActorHarness::entry_packets(int entry) const {
  std::vector<LinkedPacket> out;
  const field::FieldRenderContext* render = field::field_render_context();
  // Without a render context or a current buffer there is no table to read, and the result is
  // empty; the same holds for an entry outside the table.
  if (render == nullptr || render->current_buffer == nullptr) return out;
  const std::vector<psyq::GpuPacket>& table = render->current_buffer->ot_main;
  if (entry < 0 || static_cast<std::size_t>(entry) >= table.size()) return out;
  const psyq::GpuPacket* end =
      entry + 1 < static_cast<int>(table.size()) ? &table[static_cast<std::size_t>(entry) + 1] : nullptr;
  // Ordering tables are cleared as chains from one entry to the next, so an entry's packets are the nodes
  // between its head and the next entry's head. The walk stops at a bound in case a chain is damaged.
  constexpr int kMaxPackets = 100000;
  // The walk starts behind the entry's own head, which is a link in the table and not a drawn
  // packet. The last entry has no following head, so its `end` is null and the walk runs to the
  // end of the chain.
  const psyq::GpuPacket* p = table[static_cast<std::size_t>(entry)].next;
  for (int n = 0; p != nullptr && p != end && n < kMaxPackets; ++n, p = p->next) {
    if (p >= table.data() && p < table.data() + table.size()) break;  // reached another entry's head
    // The words are a view into the packet itself, so a LinkedPacket is good only as long as the
    // buffer's packets are not rebuilt.
    out.push_back(LinkedPacket{entry, p, std::span<const std::uint32_t>(psyq::packet_words(p), p->count)});
  }
  return out;
}

std::vector<LinkedPacket> ActorHarness::linked_packets() const {
  std::vector<LinkedPacket> out;
  const field::FieldRenderContext* render = field::field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return out;
  const int entries = static_cast<int>(render->current_buffer->ot_main.size());
  for (int e = 0; e < entries; ++e) {
    std::vector<LinkedPacket> part = entry_packets(e);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace kv::test
