// Animated menu pictures (AnimGraphic) read from the graphics records of loaded menu files, and the graphics
// cache that packs the sprite images on screen into shared regions of video memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "psyq/gpu_library.h"

namespace kv::game::menu {

struct WidgetDraw;
struct AnimGraphic;

// ---- Graphics cache ----

inline constexpr int kGraphicsCacheSlots = 8;
inline constexpr int kGraphicsCacheImages = 48;
/// Placement attempts per image before it is given up for the frame.
inline constexpr int kGraphicsCacheAttempts = 16;
/// The key of a free image entry; no image key equals it.
inline constexpr std::uint64_t kGraphicsImageFree = 0xFFFF;
/// The cache region text boxes draw their pictures through.
inline constexpr std::int16_t kTextBoxCacheX0 = 449;
inline constexpr std::int16_t kTextBoxCacheY0 = 1;
inline constexpr std::int16_t kTextBoxCacheX1 = 511;
inline constexpr std::int16_t kTextBoxCacheY1 = 192;

/// An image's place in a cache slot, in texture coordinates relative to the page of (x0, y0).
struct GraphicsImageRect {
  std::int16_t left = 0;
  std::int16_t top = 0;
  std::int16_t right = 0;
  std::int16_t bottom = 0;
};

/// One slot of the cache: a video-memory region and the images packed into it.
struct GraphicsCacheSlot {
  std::int16_t x0 = 0;
  std::int16_t y0 = 0;
  std::int16_t x1 = 0;
  std::int16_t y1 = 0;
  std::int16_t cursor_x = 0;
  std::int16_t cursor_y = 0;
  std::array<GraphicsImageRect, kGraphicsCacheImages> rects{};
  std::array<std::uint64_t, kGraphicsCacheImages> keys{};  // the image's pixel location with a marker bit
  std::array<std::uint8_t, kGraphicsCacheImages> used{};   // used in this frame
  std::uint8_t row_height = 0;
  std::uint8_t evict = 0;
  std::int32_t refs = 0;  // 0: the slot is free
};

/// The cache's state: the slots, the frame shared by animations below 12, and the colour-table marks.
struct GraphicsCache {
  std::array<GraphicsCacheSlot, kGraphicsCacheSlots> slots{};
  std::uint8_t frame_open = 0;  // a graphic may still publish in this menu frame
  std::int16_t published_animation = 0;
  std::int16_t published_ticks = -1;
  std::int16_t published_frame = 0;
  std::uint8_t published_forward = 0;
  std::array<std::uint8_t, 12> clut_uploaded{};  // graphics numbers 0 to 11 whose colours are up this menu
};

/// The one cache.
GraphicsCache& graphics_cache();

/// The slot for the region (x0, y0)-(x1, y1), with one more reference. When all 8 slots are in use,
/// "Cache overflow\n" goes to the error stream and slot 1 is returned without a reference.
GraphicsCacheSlot* graphics_cache_lookup(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1);

/// Drops the graphic's reference to its slot (never below 0) and forgets the slot.
void graphics_cache_release(AnimGraphic& graphic);

/// Zeroes the 8 slots (a menu's page runtime starts).
void graphics_cache_clear();

/// Zeroes the slots and the colour-table marks (run_menu starts; tests).
void graphics_cache_reset();

/// Opens the shared frame and clears every slot's used-this-frame marks (every menu frame start).
void graphics_cache_frame_start();

// ---- Graphics resources ----

/// Extra byte ranges searched after the 16 resource slots.
using MenuResourceRanges = std::vector<std::span<const std::uint8_t>>;

/// Installs the extra ranges (null: none). The list is held by pointer and must outlive its installation.
void set_menu_extra_resources(const MenuResourceRanges* ranges);

/// The installed extra ranges, or null.
[[nodiscard]] const MenuResourceRanges* menu_extra_resources();

/// A record found in a graphics block: the bytes from the record to the end of the block (empty: none).
using GraphicsRecord = std::span<const std::uint8_t>;

/// The first record of the block with an entry for the graphics number whose pattern range holds the
/// pattern; empty when none (or the block is too short to hold one).
[[nodiscard]] GraphicsRecord find_graphics_record(std::span<const std::uint8_t> block, std::uint32_t pattern,
                                                  std::int32_t graphics_number);

/// True when a record of the block has an entry for the graphics number.
[[nodiscard]] bool graphics_record_exists(std::span<const std::uint8_t> block, std::int32_t graphics_number);

/// True when a loaded resource slot or an extra range holds a record with an entry for the graphics number.
[[nodiscard]] bool menu_resource_contains(std::int32_t graphics_number);

/// The pattern an animation number selects: below 36 from the menu's table of twelve values plus
/// 7 x (animation / 12), from 36 on the animation number itself.
[[nodiscard]] std::uint32_t graphics_pattern(std::int32_t animation);

// ---- Animated graphics ----

/// Frame modes of a sequence.
inline constexpr std::uint8_t kSequenceBackAndForth = 1;
/// Cell flag bits.
inline constexpr std::uint8_t kCellMirrorX = 0x01;
inline constexpr std::uint8_t kCellMirrorY = 0x02;
/// First word of the graphic's quad: a textured four-point polygon.
inline constexpr std::uint32_t kAnimQuadCommand = 0x2C000000;
/// Bytes taken from the packet pool per quad.
inline constexpr int kAnimQuadBytes = 56;
/// Animations below this number share their frame within a menu frame.
inline constexpr std::int16_t kSharedAnimations = 12;

/// An animated menu picture, owned by its user (a text box entry or the formation preview).
struct AnimGraphic {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t scale = 4096;  // 4096 = 1.0
  std::int16_t palette_column = 0;
  std::uint32_t colour = 0;
  std::int16_t animation = 3;
  std::int16_t graphics_number = 1;
  std::int16_t ticks = 0;
  std::int16_t frame = 0;
  std::uint8_t forward = 1;
  std::int16_t resolved = -1;  // animation last looked up, -1: look up again
  // The record found and the pieces of its entry: each runs from its start to the end of the resource (empty
  // when not found). They point into the resource and are not owned.
  GraphicsRecord record;
  std::span<const std::uint8_t> cells;
  std::span<const std::uint8_t> header;
  std::span<const std::uint8_t> sprites;
  std::span<const std::uint8_t> pixels;
  std::span<const std::uint8_t> clut;
  std::span<const std::uint8_t> sequence;
  std::uint16_t cell = 0;
  GraphicsCacheSlot* cache_slot = nullptr;  // a counted reference

  /// Stores position, what to show, scale, colour and palette column; a new animation restarts at frame 0;
  /// the next draw looks the record up again.
  void set(int new_x, int new_y, int new_graphics_number, int new_animation, int new_scale, std::uint32_t new_colour,
           int new_palette_column);
  /// Takes over the ticks, frame and direction published in this menu frame for the same animation.
  void sync_frame();
  /// Looks the record up when needed and steps the animation.
  void select();
  /// Advances a tick, selects, and links one textured quad into cell `ot_cell` of the draw record's table.
  void draw(WidgetDraw& draw, int ot_cell);
  /// The same with an explicit packet pool and ordering table of `cells` cells (null table or a cell outside
  /// it: nothing is linked).
  void draw_into(int pool, psyq::GpuPacket* table, int cells, int ot_cell);
};

/// x, y, palette column, ticks and frame 0; animation 3; graphics number 1; forward 1; resolved -1; no record,
/// no cache slot.
void anim_graphic_init(AnimGraphic& graphic);

/// The menu's table of twelve pattern values (console addresses of the title's and the field's copy).
inline constexpr std::uint32_t kPatternTableTitle = 0x80074b7c;
inline constexpr std::uint32_t kPatternTableField = 0x800e119c;

}  // namespace kv::game::menu
