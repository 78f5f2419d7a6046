// Shared set-up of the background renderer tests: a field harness with a background record as the map data, a
// renderer made for it, and the packets of an ordering-table entry read back in drawing order.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/world/bg_draw.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world/field_world.h"
#include "tests/game/field/packet_words.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/tracker_builder.h"

namespace kv::game::field::bg_test {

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

/// A texture page's words: (x mul_x + y mul_y) masked, with `set` ORed in, for `columns` words a row.
inline std::vector<std::uint16_t> page_words(int columns, int mul_x, int mul_y, std::uint16_t mask, std::uint16_t set) {
  std::vector<std::uint16_t> words(static_cast<std::size_t>(columns) * 256);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < columns; ++x) {
      words[static_cast<std::size_t>(y * columns + x)] =
          static_cast<std::uint16_t>(((x * mul_x + y * mul_y) & mask) | set);
    }
  }
  return words;
}

/// A 15-bit console colour as the tracker's 32-bit pixel (0xAABBGGRR, each channel widened to 8 bits).
inline std::uint32_t widen_pixel(std::uint16_t p) {
  const auto widen = [](std::uint32_t c) { return c << 3 | c >> 2; };
  return 0xFF000000u | widen(p >> 10 & 31) << 16 | widen(p >> 5 & 31) << 8 | widen(p & 31);
}

/// The background of the picture tests: static pieces of a 4-bit, an 8-bit and a 15-bit texture layer, one with
/// a cell, one with a colour cycle, one hidden by its scroll box, one at the edge; its three texture pages and
/// two colour tables.
struct TrackerScene {
  kv::test::BackgroundSpec bg;
  std::array<kv::test::TexturePage, 3> pages;
  std::array<kv::test::ColourTableRecord, 2> tables;

  /// The map section 0 holding all of it.
  [[nodiscard]] std::vector<std::uint8_t> section() const {
    return kv::test::BuildBackgroundSection(kv::test::BuildBackgroundRecord(bg), {pages[0], pages[1], pages[2]},
                                            {tables[0], tables[1]});
  }
};

inline TrackerScene tracker_scene() {
  TrackerScene scene;
  kv::test::BackgroundSpec& bg = scene.bg;
  bg.width = 320;
  bg.height = 240;
  bg.colour = {8, 16, 24};
  bg.slots[0] = {1, 0};                            // 4-bit, page 0 (x 512)
  bg.slots[1] = {1, 1};                            // 8-bit, page 1 (x 576)
  bg.slots[4] = {1, 2};                            // 15-bit, page 4 (x 768)
  bg.attributes = {{8, 4, 32, 32, 0, 1, 0, 100},   // 0: 4-bit, colours 16-31 of row 480
                   {16, 8, 40, 24, 0, 0, 1, 100},  // 1: 8-bit, row 481
                   {100, 50, 64, 48, 0, 0, 0, 100}};
  kv::test::BackgroundSprite a = piece(10, 10, 2, 2, 4);
  kv::test::BackgroundSprite b = piece(30, 20, 0, 2, 0);  // drawn first in its slot, so under a
  kv::test::BackgroundSprite c = piece(200, 100, 1, 1, 1);
  kv::test::BackgroundSprite d = piece(250, 150, 0, 3, 0);
  d.cell = 0;
  kv::test::BackgroundSprite e = piece(100, 180, 1, 0, 1);
  e.colour = 0;
  kv::test::BackgroundSprite hidden = piece(150, 60, 0, 5, 0);
  hidden.left = 0;  // the box must hold the scroll strictly
  kv::test::BackgroundSprite edge = piece(300, 200, 2, 4, 4);
  bg.fixed = {a, b, c, d, e, hidden, edge};
  kv::test::BackgroundCell cell;
  cell.frames = {{0, 1, {128, 128, 128}, 0, 5, -3}};
  bg.cells = {kv::test::BuildBackgroundCell(cell)};
  kv::test::BackgroundColourCycle cycle;
  cycle.frames = {{4, {64, 128, 200}}};
  bg.colours = {kv::test::BuildBackgroundColourCycle(cycle)};
  kv::test::TexturePage& p4 = scene.pages[0];
  p4.page = 0;
  p4.size = 0;
  p4.words = page_words(64, 37, 11, 0xFFFF, 0);
  p4.slz_type = 0;
  kv::test::TexturePage& p8 = scene.pages[1];
  p8 = p4;
  p8.page = 1;
  p8.size = 1;
  p8.words = page_words(128, 53, 7, 0xFFFF, 0);
  kv::test::TexturePage& p15 = scene.pages[2];
  p15 = p4;
  p15.page = 4;
  p15.size = 2;
  p15.words = page_words(256, 5, 9, 0x7FFF, 1);
  kv::test::ColourTableRecord& t0 = scene.tables[0];
  kv::test::ColourTableRecord& t1 = scene.tables[1];
  for (int k = 0; k < 256; ++k) {
    t0.colours[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>((k * 97 + 5) & 0x7FFF);
    t1.colours[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>((k * 331 + 17) & 0x7FFF);
  }
  return scene;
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
  BgRenderer& make(const kv::test::BackgroundSpec& recipe, int target_x = 0, int target_y = 0) {
    harness_->set_map_data(kv::test::BuildBackgroundRecord(recipe));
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
