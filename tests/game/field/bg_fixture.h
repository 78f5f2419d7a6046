// Shared set-up of the background renderer tests: a field harness with a background record as the map data, a
// renderer made for it, and the packets of an ordering-table entry read back in drawing order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/field/bg_draw.h"
#include "game/field/bg_renderer.h"
#include "game/field/field_tasks.h"
#include "game/field/field_world.h"
#include "game/field/map_loading.h"
#include "tests/support/field_harness.h"
#include "tests/support/tracker_builder.h"

namespace kv::game::field::bg_test {

/// One packet's words.
using Packet = std::vector<std::uint32_t>;

/// The packets of main ordering-table entry `entry` of the current buffer, in drawing order.
inline std::vector<Packet> entry_packets(int entry) {
  std::vector<Packet> out;
  const FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return out;
  const auto& table = render->current_buffer->ot_main;
  const psyq::GpuPacket* end = &table[static_cast<std::size_t>(entry) + 1];
  for (const psyq::GpuPacket* p = table[static_cast<std::size_t>(entry)].next; p != nullptr && p != end; p = p->next) {
    const std::uint32_t* words = psyq::packet_words(p);
    out.emplace_back(words, words + p->count);
  }
  return out;
}

/// Every packet of the entries of the background (17 to 17 + 255), in drawing order.
inline std::vector<Packet> all_background_packets() {
  std::vector<Packet> out;
  for (int e = kBgOtBase; e < kBgOtBase + 256; ++e) {
    for (Packet& p : entry_packets(e)) out.push_back(std::move(p));
  }
  return out;
}

/// Only the rectangles (commands 0x64 and 0x66) among `packets`.
inline std::vector<Packet> rects_of(const std::vector<Packet>& packets) {
  std::vector<Packet> out;
  for (const Packet& p : packets) {
    if (p.size() == 4 && ((p[0] >> 24) == 0x64 || (p[0] >> 24) == 0x66)) out.push_back(p);
  }
  return out;
}

inline int word_x(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); }
inline int word_y(std::uint32_t w) { return static_cast<std::int16_t>(w >> 16); }

/// A tile of `w` x `h` texels at (u, v), drawn 1:1.
inline kv::test::BackgroundAttribute tile(std::uint8_t u, std::uint8_t v, std::uint8_t w, std::uint8_t h,
                                          std::uint8_t flags = 0, std::uint8_t scale = 100) {
  return {u, v, w, h, flags, 0, 0, scale};
}

/// A piece at (x, y) drawing tile `t` from texture layer `layer` into slot `slot`, in view at every scroll.
inline kv::test::BackgroundSprite piece(std::int16_t x, std::int16_t y, std::uint16_t t, std::uint8_t slot = 0,
                                        std::uint8_t layer = 0) {
  kv::test::BackgroundSprite s;
  s.x = x;
  s.y = y;
  s.attribute = t;
  s.slot = layer;  // the builder's "slot" is the texture layer, its "layer" the ordering slot
  s.layer = slot;
  return s;
}

/// A harness whose map data is a background record, with a renderer made for it; everything is put back after.
class BgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<kv::test::FieldHarness>();
    bg_renderer_reset_for_tests();
  }
  void TearDown() override {
    bg_renderer_reset_for_tests();
    harness_.reset();
  }

  /// The record becomes the map data; a new renderer with its layers set up, scrolled to `target`.
  BgRenderer& make(const kv::test::BackgroundSpec& spec, int target_x = 0, int target_y = 0) {
    harness_->set_map_data(kv::test::BuildBackgroundRecord(spec));
    BgRenderer* r = bg_renderer_create();
    r->setup_layers();
    r->target_x = static_cast<std::uint16_t>(target_x);
    r->target_y = static_cast<std::uint16_t>(target_y);
    r->apply_scroll();
    return *r;
  }
  BlockView map() { return BlockView{std::span<std::uint8_t>(field_map_data().map_data)}; }
  kv::test::FieldHarness& harness() { return *harness_; }

 private:
  std::unique_ptr<kv::test::FieldHarness> harness_;
};

}  // namespace kv::game::field::bg_test
