// Test fixtures: sprite packs as the field reads them (sets, entries with id lists and animation tables, animation
// records, set headers with their frame tables and attachment tables A/B/C, graphics blocks with cel tables,
// 4-bit and 8-bit pixels and palette blocks), unpacked or SLZ-packed for an archive entry or a map section.
//
// Typical use:
//   kv::test::SpriteSetSpec set;
//   set.graphics.push_back({});
//   set.graphics[0].colours = kv::test::GreyPalette16();
//   set.graphics[0].cels.push_back(kv::test::SolidCel(8, 4, 1));       // 8 x 4 texels of index 1
//   set.headers.push_back(kv::test::Header(0, {kv::test::Frame(0)}));  // format 0, one frame of cel 0
//   set.entries.push_back(kv::test::Entry(5, 0, 9, {kv::test::Anim(3, {{0, 4}})}));  // anim 3: frame 0, 4 frames
//   kv::test::SpritePackBuilder pack;
//   pack.set(set);
//   std::vector<std::uint8_t> unpacked = pack.bytes();  // what a pack slot holds
//   std::vector<std::uint8_t> entry = pack.packed();    // SLZ block for an archive entry
//   MapEntryBuilder().sprite_pack(pack.bytes());        // a map section (the map builder packs it)
// (The factories exist because g++ 12 warns about designated initializers that leave members out.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kv::test {

/// One step of an animation: frame index and duration in frames.
struct SpriteStepSpec {
  std::uint16_t frame = 0;
  std::uint8_t duration = 0;
};

/// A PackAnim record and the id that the entry's id list gives it.
struct SpriteAnimSpec {
  std::uint8_t id = 0;
  std::uint8_t kind = 0;  // 1 ping-pong, other values loop
  std::uint8_t loop_start = 0;
  std::vector<SpriteStepSpec> steps;
  std::optional<std::uint16_t> step_count;  // written instead of steps.size() (damaged records)
};

/// A PackEntry: sprite id, animation range, the animations (id list and table in this order), and which set
/// header and graphics block of the set it uses.
struct SpriteEntrySpec {
  std::int32_t sprite_id = 0;
  std::int32_t first_anim = 0;
  std::int32_t last_anim = 0;
  std::vector<SpriteAnimSpec> anims;
  std::size_t header = 0;    // index into SpriteSetSpec::headers
  std::size_t graphics = 0;  // index into SpriteSetSpec::graphics
};

/// A PackFrame (4 bytes in frame format 1, else 8 with the attachment bytes).
struct SpriteFrameSpec {
  std::uint8_t cel = 0;
  std::int8_t mirror_width = 0;
  std::int8_t mirror_height = 0;
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 3> attach{};  // A, B, C: 1-based, 0 none
};

/// A PackAttachment (28 bytes).
struct SpriteAttachmentSpec {
  std::array<std::array<std::int16_t, 2>, 4> corners{};  // TL, TR, BL, BR
  std::int16_t origin_x = 0;
  std::int16_t origin_y = 0;
  std::uint8_t cel = 0;
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 3> colour{128, 128, 128};
  std::int8_t rate = 0;
  std::uint8_t behind = 0;
};

/// A PackSetHeader with its frame table and attachment tables A, B, C (an empty table has offset 0).
struct SpriteSetHeaderSpec {
  std::uint8_t format = 0;  // 0 8-byte frames with attachments, 1 4-byte frames, others 8-byte without
  std::vector<SpriteFrameSpec> frames;
  std::array<std::vector<SpriteAttachmentSpec>, 3> attachments;
};

/// A PackCel and its pixels. `texels` holds one palette index per texel, row by row (W x H), packed by the
/// graphics block's depth (4-bit: two a byte, left texel in the low nibble; the width must be even); `raw`
/// replaces the packed bytes when given.
struct SpriteCelSpec {
  std::uint8_t palette = 0;
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::int16_t anchor_x = 0;
  std::int16_t anchor_y = 0;
  std::vector<std::uint8_t> texels;
  std::optional<std::vector<std::uint8_t>> raw;
  std::optional<std::uint32_t> pixel_offset;  // written instead of the placed offset (damaged packs)
};

/// A PackGraphics block: its palette block (the colours in one list, palette i from colour 16 i) and its cels.
/// The cel table sits at +12 when the first entry using the block has a frame-format-1 header, else at +16.
struct SpriteGraphicsSpec {
  bool eight_bit = false;
  std::vector<std::uint16_t> colours;
  std::optional<std::uint16_t> colour_count;  // bits 0-14 of the palette word instead of colours.size()
  std::vector<SpriteCelSpec> cels;
};

/// A PackSet.
struct SpriteSetSpec {
  std::vector<SpriteEntrySpec> entries;
  std::vector<SpriteSetHeaderSpec> headers;
  std::vector<SpriteGraphicsSpec> graphics;
};

/// Where the builder put each record (byte offsets from the pack's first byte).
struct SpritePackLayout {
  struct Graphics {
    std::size_t block = 0;
    std::size_t palette_block = 0;
    std::size_t pixels = 0;
    std::size_t cel_table = 0;
    std::vector<std::size_t> cel_pixels;  // each cel's pixels
  };
  struct Entry {
    std::size_t record = 0;
    std::size_t id_list = 0;
    std::size_t anim_table = 0;
    std::vector<std::size_t> anims;
  };
  struct Header {
    std::size_t header = 0;
    std::size_t frame_table = 0;
    std::array<std::size_t, 3> attachments{};  // 0 for an empty table
  };
  struct Set {
    std::size_t set = 0;
    std::vector<Entry> entries;
    std::vector<Header> headers;
    std::vector<Graphics> graphics;
  };
  std::vector<Set> sets;
};

/// Builds a sprite pack from its sets.
class SpritePackBuilder {
 public:
  /// Appends a set. Entries naming a header or graphics block the set does not hold throw
  /// std::invalid_argument when the pack is built.
  SpritePackBuilder& set(SpriteSetSpec recipe);
  /// Writes `value` at `offset` of the built pack (grown with zeros when needed), for damaged packs.
  SpritePackBuilder& patch_u8(std::size_t offset, std::uint8_t value);
  SpritePackBuilder& patch_u16(std::size_t offset, std::uint16_t value);
  SpritePackBuilder& patch_u32(std::size_t offset, std::uint32_t value);

  /// The unpacked pack, as a pack slot holds it.
  [[nodiscard]] std::vector<std::uint8_t> bytes() const;
  /// The pack as one SLZ block (archive entry or map section), packed with `slz_type`.
  [[nodiscard]] std::vector<std::uint8_t> packed(std::uint8_t slz_type = 1) const;
  /// The record offsets of the pack bytes() builds.
  [[nodiscard]] SpritePackLayout layout() const;

 private:
  struct Patch {
    std::size_t offset;
    std::size_t width;
    std::uint32_t value;
  };
  std::vector<std::uint8_t> build(SpritePackLayout* layout) const;

  std::vector<SpriteSetSpec> sets_;
  std::vector<Patch> patches_;
};

/// An animation record with its id, steps (frame, duration), kind and loop start.
[[nodiscard]] SpriteAnimSpec Anim(std::uint8_t id, std::vector<SpriteStepSpec> steps, std::uint8_t kind = 0,
                                  std::uint8_t loop_start = 0);
/// An entry of `sprite_id` for animations first..last using header `header` and graphics block `graphics`.
[[nodiscard]] SpriteEntrySpec Entry(std::int32_t sprite_id, std::int32_t first_anim, std::int32_t last_anim,
                                    std::vector<SpriteAnimSpec> anims, std::size_t header = 0,
                                    std::size_t graphics = 0);
/// A frame.
[[nodiscard]] SpriteFrameSpec Frame(std::uint8_t cel, std::int8_t mirror_width = 0, std::int8_t mirror_height = 0,
                                    std::uint8_t flags = 0, std::array<std::uint8_t, 3> attach = {});
/// A set header of a frame format with its frames (no attachments).
[[nodiscard]] SpriteSetHeaderSpec Header(std::uint8_t format, std::vector<SpriteFrameSpec> frames);
/// A W x H cel with one palette index per texel, row by row.
[[nodiscard]] SpriteCelSpec Cel(std::uint8_t width, std::uint8_t height, std::vector<std::uint8_t> texels,
                                std::uint8_t palette = 0);
/// A W x H cel whose texels all hold `index`.
[[nodiscard]] SpriteCelSpec SolidCel(std::uint8_t width, std::uint8_t height, std::uint8_t index,
                                     std::uint8_t palette = 0);
/// 16 colours: index 0 black (transparent), index k a grey of level 2k - 1 (5-bit channels).
[[nodiscard]] std::vector<std::uint16_t> GreyPalette16();
/// A console colour from 5-bit channels and the semi-transparency bit.
[[nodiscard]] constexpr std::uint16_t Colour15(int r, int g, int b, bool semi = false) {
  return static_cast<std::uint16_t>((r & 31) | ((g & 31) << 5) | ((b & 31) << 10) | (semi ? 0x8000 : 0));
}
/// A set of one sprite: one entry (sprite id, range first..last) with one animation per id, each of one step
/// showing frame 0 for `duration` frames; one format-0 header with one frame of cel 0; one graphics block with
/// a grey palette and one solid W x H cel of index 1.
[[nodiscard]] SpriteSetSpec SimpleSpriteSet(std::int32_t sprite_id, std::int32_t first_anim, std::int32_t last_anim,
                                            const std::vector<std::uint8_t>& anim_ids, std::uint8_t width = 8,
                                            std::uint8_t height = 8, std::uint8_t duration = 4);

}  // namespace kv::test
