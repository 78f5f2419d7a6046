// The world-map background task: the world section reader, the block cache with its streaming through the
// LoadQueue, the zone lighting, the KV_WORLD_TICKS replay, and the world entries kept over a battle.
//
// Index:
//   ---- State ----
//   ---- Block entries ----
//   ---- World section ----
//   ---- Task lifecycle ----
//   ---- Per-frame update ----
//   ---- Block selection and streaming ----
//   ---- Zone lighting ----
//   ---- Animated textures ----
//   ---- World entries ----
#include "game/field/world_map/world_bg.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "disc/slz.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_program.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/party/party_data.h"
#include "game/field/world/actor_system.h"
#include "game/field/world_map/world_actors.h"
#include "game/field/world_map/world_camera.h"
#include "game/field/world_map/world_states.h"
#include "psyq/gpu.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/wrap.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::field {

namespace {

// World coordinates wrap after 9 x 7 blocks (units).
constexpr std::int32_t kWorldUnitsX = kWorldBlockUnits * kWorldBlockColumns;  // 0x1B000
// With blocks of 12,288 units the map spans 110,592 by 86,016 units. World_select_blocks adds one
// span to a negative view position and wraps block columns and rows separately.
constexpr std::int32_t kWorldUnitsZ = kWorldBlockUnits * kWorldBlockRows;     // 0x15000
constexpr std::int32_t kBlockHalf = kWorldBlockUnits / 2;
// World map 3 holds only two blocks.
constexpr int kWorld3Blocks = 2;

// World section tags.
constexpr std::uint32_t kTagEnd = 0;
// The section is a run of chunks, each opening with one of these 32-bit tags. The tag fixes the
// chunk's length, except for an animation track, which runs on to its own zero word.
constexpr std::uint32_t kTagTexture = 1;
constexpr std::uint32_t kTagTextureRow507 = 2;
constexpr std::uint32_t kTagAnimTrack = 3;
constexpr std::uint32_t kTagCurve = 4;
constexpr std::uint32_t kTagFirstBlocks = 5;
constexpr std::uint32_t kTagPalette = 6;
constexpr std::uint32_t kTagTextureRow506 = 7;
// Texture and palette chunks hold the tag, two 16-bit destination coordinates and a 32-bit section
// offset. Curve and first-block chunks hold the tag and the offset alone.
constexpr std::size_t kTextureChunkBytes = 12;
constexpr std::size_t kOffsetChunkBytes = 8;
constexpr std::size_t kAnimFrameBytes = 12;
// A palette chunk's colours begin 20 bytes after its offset.
constexpr std::size_t kPaletteSkip = 20;
constexpr int kWorldPaletteColours = 256;
// A texture block is zero-padded to at least this many bytes after unpacking.
constexpr std::size_t kTextureMinBytes = 524;
// Palette rows of the texture chunks: tag 1 from row 480 (darkened copy 12 rows lower), tags 2 and 7 fixed.
constexpr int kTexturePaletteRowFirst = 480;
// Twelve tag 1 palettes fill rows 480 to 491 and their dark copies rows 492 to 503. A thirteenth
// would start at row 492, on top of the first dark copy, so the step and the number of textures
// have to change together.
constexpr int kDarkRowStep = 12;
constexpr int kPaletteDarkRowStep = 5;
constexpr int kTag2PaletteRow = 507;
constexpr int kTag7PaletteRow = 506;
// Darkening: each 5-bit channel minus 9, bit 15 set.
constexpr int kDarken = 9;
constexpr std::uint16_t kColourStp = 0x8000;
// The grid written at world load: 13 x 13 points every 3,072 units from -12,288, y -100.
constexpr int kGridFirst = -12288;
constexpr int kGridStep = 3072;
constexpr std::int16_t kGridY = -100;
// Values the terrain load sets.
constexpr std::array<std::uint8_t, 3> kBaseFog{48, 96, 96};
// Stored as pairs per channel: red 0 and 60, green 24 and 184, blue 255 and 255. Code that walks
// the sky colours indexes 2c and 2c + 1 for channel c.
constexpr std::array<std::uint8_t, 6> kBaseSky{0, 60, 24, 184, 255, 255};
constexpr std::uint16_t kWorldProjection = 512;
constexpr std::uint16_t kWorldSecondView = 100;
// The camera's initial tilt in degrees (the task's pitch starts at its member default).
constexpr std::int16_t kInitialTilt = 21;
// The start button bit of the pad words, and the camera mode the intro asks for.
constexpr std::uint16_t kPadStart = 0x0800;
constexpr int kIntroCameraMode = 10;
constexpr int kOverviewModes = 3;
// Zone lighting: heading weights over 2,048; the warm and cool colours (a with the weight w, b with O).
constexpr std::int32_t kWeightOne = 2048;
constexpr std::array<std::int32_t, 3> kFogWarm{32, 24, 88}, kFogCool{140, 64, 31};
constexpr std::array<std::int32_t, 3> kSkyWarm{48, 24, 96}, kSkyCool{200, 80, 0};
constexpr std::array<std::int32_t, 3> kTintRing{160, 50, 0};
constexpr std::array<std::int32_t, 3> kTintCore{30, 0, 128};
constexpr std::array<std::int32_t, 3> kSkyCore{30, 0, 128};
constexpr std::int16_t kNeutralTint = 128;
// A failed block read waits this many updates before it is asked for again, so a block that cannot be read
// does not hold back the others.
constexpr std::int16_t kBlockRetryWait = 30;
// World entries: the saved list's head (size, count).
constexpr std::size_t kSavedHead = 8;

// Owns the background task and the entry list saved over a battle. It outlives the task:
// world_bg_destroy empties `task` but leaves the overview mode, the replay list and its update
// counter as they are.
struct BgRecords {
  std::unique_ptr<WorldBg> task;
  std::unique_ptr<std::vector<std::uint8_t>> saved;
  std::uint8_t overview_mode = 0;
  // The KV_WORLD_TICKS replay and the trace flag live for the whole run.
  bool ticks_read = false;
  std::vector<std::int32_t> ticks;
  std::uint64_t updates = 0;
  bool traced = false;
};

BgRecords& bg_records() {
  static BgRecords r;
  return r;
}

// The map state is a separate static, not a member of the task, so its address stays valid while
// tasks come and go. The load queue depends on this, because it is handed a pointer to
// `pending_done`.
WorldMapState& state_record() {
  static WorldMapState s;
  return s;
}

const BlockView& leader_view() { return field_context().leader; }

int current_world_map() { return leader_view().u16(leader::kCurrentMap); }

// Little-endian and without a bounds check: callers test the range with `fits` first.
std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(read16(b, at)) | static_cast<std::uint32_t>(read16(b, at + 2)) << 16;
}
// Written as a subtraction so that a huge `at` cannot wrap the sum `at + n` round to a small
// number and pass. An empty range at the very end of the data fits.
bool fits(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  return at <= b.size() && n <= b.size() - at;
}

// The SLZ block 0 at a section offset; nothing (reported) when the offset lies outside or the block is damaged.
std::optional<std::vector<std::uint8_t>> section_block(std::span<const std::uint8_t> section, std::int32_t offset,
                                                       const char* what) {
  // The offset comes from section data as a signed word, so the negative case is tested before the
  // cast; after it, -1 would be a huge unsigned value.
  if (offset < 0 || static_cast<std::size_t>(offset) >= section.size()) {
    runtime::warn_once(std::string("world:offset:") + what,
                       std::string("world: a ") + what + " lies outside the world section; it is skipped");
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> out = disc::slz_load_entry(section, static_cast<std::uint64_t>(offset), 0);
  if (!out) {
    runtime::warn_once(std::string("world:unpack:") + what,
                       std::string("world: a ") + what + " of the world section does not unpack");
  }
  return out;
}

// ---- Uploads ----

std::array<std::uint16_t, kWorldPaletteColours> palette_words(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::array<std::uint16_t, kWorldPaletteColours> out{};
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Colours past the end of the data stay 0, so a short block still gives a full 256-colour row.
    if (fits(bytes, at + 2 * k, 2)) out[k] = read16(bytes, at + 2 * k);
  }
  return out;
}

// Takes the palette by value, so the caller's colours stay as they were for the normal upload.
// Example: white 0x7FFF has 31 in each channel, which becomes 22, and the result is 0xDAD6; a
// channel of 9 or less becomes 0.
std::array<std::uint16_t, kWorldPaletteColours> darkened(std::array<std::uint16_t, kWorldPaletteColours> colours) {
  for (std::uint16_t& c : colours) {
    const int r = std::max(0, (c & 0x1F) - kDarken);
    const int g = std::max(0, ((c >> 5) & 0x1F) - kDarken);
    const int b = std::max(0, ((c >> 10) & 0x1F) - kDarken);
    c = static_cast<std::uint16_t>(r | g << 5 | b << 10 | kColourStp);
  }
  return colours;
}

// A palette is one row of 256 words, so the whole width has to lie inside video memory, not just
// its first word.
bool clut_fits(int x, int y) {
  return x >= 0 && y >= 0 && x + kWorldPaletteColours <= psyq::kVramWidth && y < psyq::kVramHeight;
}

void upload_palette(const std::array<std::uint16_t, kWorldPaletteColours>& colours, int x, int y) {
  if (!clut_fits(x, y)) {
    runtime::warn_once("world:clut", "world: a palette outside video memory was skipped");
    return;
  }
  upload_clut(psyq::gpu_state(), colours.data(), x, y);
  psyq::gpu_sync(0);
}

// Uploads the palette at the chunk's own position and a darkened copy five rows lower. All 512
// colour bytes must lie inside the section, otherwise neither row is written.
void load_palette_chunk(std::span<const std::uint8_t> section, std::int16_t x, std::int16_t y, std::int32_t offset) {
  if (offset < 0 || !fits(section, static_cast<std::size_t>(offset) + kPaletteSkip, 2 * kWorldPaletteColours)) {
    runtime::warn_once("world:palette", "world: a palette lies outside the world section; it is skipped");
    return;
  }
  const auto colours = palette_words(section, static_cast<std::size_t>(offset) + kPaletteSkip);
  upload_palette(colours, x, y);
  upload_palette(darkened(colours), x, y + kPaletteDarkRowStep);
}

// Unpacked block: a flags word, the palette colour count n, n colours, the width in video-memory
// words, the height, then the pixels. With n = 256 the size words lie at bytes 516 and 518 and the
// pixels start at 520. `palette_row` is carried from one texture chunk to the next by
// world_map_load.
void load_texture_chunk(std::span<const std::uint8_t> section, std::uint32_t tag, std::int16_t x, std::int16_t y,
                        std::int32_t offset, int& palette_row) {
  std::vector<std::uint8_t> block = section_block(section, offset, "texture").value_or(std::vector<std::uint8_t>{});
  // A block that does not unpack reads as an empty one (flags 0, no palette, zero size).
  if (block.size() < kTextureMinBytes) block.resize(kTextureMinBytes, 0);
  const std::span<const std::uint8_t> b(block);
  // The low two bits choose the pixel depth, and a value of 3 is treated as 2. The same number
  // drives the width conversion at the upload below.
  const int mode = std::min<int>(read16(b, 0) & 3, 2);
  const std::size_t n = read16(b, 2);
  if (n > 0) {
    const auto colours = palette_words(b, 4);
    // Tag 1 textures each take the next palette row and also get a dark copy. The row advances
    // only when the block has a palette, so a texture without one uses up no row. The other two
    // tags write one fixed row and no dark copy.
    if (tag == kTagTexture) {
      upload_palette(colours, 0, palette_row);
      upload_palette(darkened(colours), 0, palette_row + kDarkRowStep);
      ++palette_row;
    } else {
      upload_palette(colours, 0, tag == kTagTextureRow507 ? kTag2PaletteRow : kTag7PaletteRow);
    }
  }
  const std::size_t head = 4 + 2 * n;
  if (!fits(b, head, 4)) {
    runtime::warn_once("world:texture", "world: a texture's size lies past its block; it is skipped");
    return;
  }
  const int units = read16(b, head);
  const int height = read16(b, head + 2);
  // This is also the way out for a block that did not unpack: its zero padding reads as no palette
  // and zero size, so nothing is uploaded.
  if (units == 0 || height == 0) return;
  const std::size_t words = static_cast<std::size_t>(units) * static_cast<std::size_t>(height);
  if (!fits(b, head + 4, 2 * words) || x < 0 || y < 0 || x + units > psyq::kVramWidth ||
      y + height > psyq::kVramHeight) {
    runtime::warn_once("world:texture", "world: a texture outside its block or video memory was skipped");
    return;
  }
  std::vector<std::uint16_t> pixels(words);
  for (std::size_t k = 0; k < words; ++k) pixels[k] = read16(b, head + 4 + 2 * k);
  // `units` counts 16-bit words of video memory while the upload wants pixels: 16 units are 64
  // pixels in mode 0, 32 in mode 1 and 16 in mode 2.
  upload_texture(psyq::gpu_state(), pixels.data(), mode, 0, x, y, units << (2 - mode), height);
  psyq::gpu_sync(0);
}

// ---- Section chunks ----

// Reads one animated-texture track at `pos` (after its 8-byte head); returns the position after its 0 word, or
// nothing when the track runs past the section.
std::optional<std::size_t> read_anim_track(std::span<const std::uint8_t> s, std::size_t pos, int track, int& frame) {
  // The caller has already checked that the 8-byte head fits. A track past the table is still read
  // to its end, because the chunk's length is known only from its terminating zero word and the
  // following chunk starts there.
  WorldMapState& st = state_record();
  const auto dest_x = static_cast<std::int16_t>(read16(s, pos + 4));
  const auto dest_y = static_cast<std::int16_t>(read16(s, pos + 6));
  const auto ti = static_cast<std::size_t>(track);
  if (track < kWorldAnimTracks) {
    st.anim_dest[ti] = {dest_x, dest_y};
    // Frame numbers past 255 cannot be stored in the byte fields; the track then starts at the byte's value.
    st.anim_first[ti] = st.anim_current[ti] = static_cast<std::uint8_t>(std::min(frame, kWorldAnimFrames));
  }
  pos += 8;
  while (true) {
    if (!fits(s, pos, 4)) return std::nullopt;
    // The first word of a frame record is its time, so a zero time doubles as the end mark and
    // cannot belong to a frame.
    if (read32(s, pos) == 0) break;
    if (!fits(s, pos, kAnimFrameBytes)) return std::nullopt;
    if (frame < kWorldAnimFrames) {
      const auto fi = static_cast<std::size_t>(frame);
      const auto x1 = static_cast<std::int16_t>(read16(s, pos + 4)), y1 = static_cast<std::int16_t>(read16(s, pos + 6));
      const auto x2 = static_cast<std::int16_t>(read16(s, pos + 8)),
                 y2 = static_cast<std::int16_t>(read16(s, pos + 10));
      // Only the low byte of the time is stored. The record gives two corners, kept here as
      // position and size: (640, 0) and (656, 32) become a 16 by 32 rectangle at (640, 0).
      st.anim_frame_time[fi] = static_cast<std::uint8_t>(read32(s, pos));
      st.anim_frames[fi] = {static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y1),
                            static_cast<std::uint16_t>(x2 - x1), static_cast<std::uint16_t>(y2 - y1)};
    }
    // Frame numbers run on across tracks, since all tracks share one frame table. A first track of
    // four frames and a second of three get the ranges 0 to 4 and 4 to 7, the end being exclusive.
    // Frames too many for the table still count.
    ++frame;
    pos += kAnimFrameBytes;
  }
  if (track < kWorldAnimTracks) {
    const auto ti2 = static_cast<std::size_t>(track);
    // A countdown of 0 makes the first call of world_anim_textures_step advance and copy at once.
    st.anim_countdown[ti2] = 0;
    st.anim_end[ti2] = static_cast<std::uint8_t>(std::min(frame, kWorldAnimFrames));
    // Frames beyond the stored ones are not kept: a track that reaches past them keeps only its stored frames,
    // and a track with none stored is unused.
    if (frame > kWorldAnimFrames) {
      runtime::warn_once("world:frames", "world: animated-texture frames past 131 were dropped");
      if (st.anim_first[ti2] >= st.anim_end[ti2]) st.anim_first[ti2] = kWorldAnimUnused;
    }
  } else {
    runtime::warn_once("world:tracks", "world: animated-texture tracks past 24 were dropped");
  }
  // Steps over the zero word, so the result is the position of the next chunk's tag.
  return pos + 4;
}

// Fills the block slots from the list in the section, so terrain stands ready before any
// streaming, and puts the grid, base colours and view values at their starting state. The list
// holds pairs of block number and section offset; pair k belongs to slot k, and -1 ends it.
void load_first_blocks(std::span<const std::uint8_t> s, std::int32_t offset) {
  WorldMapState& st = state_record();
  if (field_flag(kFlagRidesVehicle) == false) music_release(true);
  WorldBg* bg = world_bg();
  if (bg != nullptr) {
    for (int i = 0; i < kWorldGridSide; ++i) {
      for (int j = 0; j < kWorldGridSide; ++j) {
        WorldGridPoint& p = bg->grid[static_cast<std::size_t>(i * kWorldGridSide + j)];
        // Both axes run from -12,288 to -12,288 + 12 x 3,072 = 24,576, which still fits the 16-bit
        // coordinates.
        p.x = static_cast<std::int16_t>(kGridFirst + kGridStep * j);
        p.y = kGridY;
        p.z = static_cast<std::int16_t>(kGridFirst + kGridStep * i);
      }
    }
    bg->intro_camera = 1;
  }
  // A read still queued for the cache would land in a slot that now holds another block.
  world_map_release_entry();
  st.block_buffer.assign(kWorldBlockSlots * kWorldBlockBytes, 0);
  const int map = current_world_map();
  bool ended = false;
  for (int k = 0; k < kWorldBlockSlots; ++k) {
    const auto sk = static_cast<std::size_t>(k);
    st.loaded_blocks[sk] = -1;
    // The loop runs on after the list has ended so that the remaining slots are still marked
    // empty; leaving it here would keep their old block numbers over zeroed data.
    if (ended) continue;
    const std::size_t at = static_cast<std::size_t>(offset) + 8 * sk;
    if (offset < 0 || !fits(s, at, 8)) {
      runtime::warn_once("world:blocks", "world: the first-block list runs past the world section");
      ended = true;
      continue;
    }
    const auto number = static_cast<std::int32_t>(read32(s, at));
    if (number == -1) {
      ended = true;
      continue;
    }
    const int count = map == 3 ? kWorld3Blocks : kWorldBlockColumns * kWorldBlockRows;
    if (number < 0 || number >= count) {
      runtime::warn_once("world:block-number", "world: a first block's number lies outside the map; it is skipped");
      continue;
    }
    // Numbers count row by row, nine to a row: number 20 is column 2, row 2. Going through
    // world_block_entry also applies the progress-dependent swap, so the stored entry matches what
    // world_select_blocks will ask for.
    const std::int32_t entry = map == 3 ? kWorld3BlockBase + number
                                        : world_block_entry(number % kWorldBlockColumns, number / kWorldBlockColumns);
    st.loaded_blocks[sk] = static_cast<std::int16_t>(entry);
    const std::optional<std::vector<std::uint8_t>> block =
        section_block(s, static_cast<std::int32_t>(read32(s, at + 4)), "terrain block");
    if (!block) continue;  // the slot keeps the entry with zero data
    if (block->size() > kWorldBlockBytes) {
      runtime::warn_once("world:block-size", "world: a terrain block longer than its slot was cut to 53,248 bytes");
    }
    // The copy is limited to one slot's size, as the next slot's block follows directly. A shorter
    // block leaves the rest of its slot at the zeros written above.
    std::copy_n(block->begin(), std::min(block->size(), kWorldBlockBytes),
                st.block_buffer.begin() + sk * kWorldBlockBytes);
  }
  st.base_fog_colour = kBaseFog;
  st.base_sky_colours = kBaseSky;
  // The release above leaves a read alone once it has finished. Without this reset,
  // world_stream_blocks would later enter that block in its old slot, over the one just loaded
  // from the section.
  st.pending_entry = -1;
  st.pending_done = 0;
  st.block_retry = {};
  FieldMapData& data = field_map_data();
  data.value_6a = kWorldProjection;
  data.step_unit = kWorldSecondView;
  st.screen_dx = 0;
  st.screen_dy = 0;
  st.move_frames = 0;
  world_view_reset();
}

// ---- Fade hooks ----

// The world map's tint hook: the fade's levels become the state's tint.
void set_world_tint(std::int16_t r, std::int16_t g, std::int16_t b, bool on) {
  // A call with `on` false leaves the tint as it is. A tint set here lasts until the next update,
  // where world_zone_lighting rebuilds it and the fade is applied from field_bg_tint.
  if (!on) return;
  state_record().tint = {r, g, b};
}

// The fade's current levels (128 = unchanged).
std::array<std::int32_t, 3> fade_levels() {
  const BgTint& t = field_bg_tint();
  if (!t.on) return {kNeutralTint, kNeutralTint, kNeutralTint};
  return {t.r, t.g, t.b};
}

std::uint8_t scaled(std::int32_t value, std::int32_t level) {
  // Level 128 leaves a value unchanged and 64 halves it: 160 x 64 / 128 = 80. The result is cut to
  // a byte.
  return static_cast<std::uint8_t>(runtime::console_div(runtime::wrap_mul(value, level), 128));
}

// ---- KV_WORLD_TICKS ----

void read_world_ticks(BgRecords& r) {
  // Set before anything can return, so a missing variable or an unreadable file is not tried again
  // on every update.
  r.ticks_read = true;
  const std::optional<std::string> path = runtime::getenv_utf8("KV_WORLD_TICKS");
  if (!path || path->empty()) return;
  std::ifstream in(runtime::utf8_to_path(*path), std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const char* p = text.data();
  const char* end = p + text.size();
  while (true) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) ++p;
    if (p >= end) break;
    const char* start = p;
    if (*p == '+') ++p;  // a leading plus reads as decimal too
    std::int32_t value = 0;
    // The parser accepts neither leading blanks nor a plus sign, hence the two skips above. Text
    // that is not a number, or a number too large for 32 bits, ends the list; the values before it
    // are kept.
    const auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc{} || next == start) break;
    r.ticks.push_back(value);
    p = next;
  }
}

}  // namespace

// Called at the start of each WorldBg update, so value i of the replay applies to update i. The
// counter belongs to the run and not to the task: a new task carries on where the last one
// stopped.
void world_ticks_apply() {
  BgRecords& r = bg_records();
  if (!r.ticks_read) read_world_ticks(r);
  const std::uint64_t n = r.updates++;
  if (r.ticks.empty()) return;
  // After the end of the list the last value repeats: a file with 2 3 4 gives 2, 3, 4, 4 and so
  // on. The clamp keeps the wait at 1 or more and inside its byte.
  const std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(n, r.ticks.size() - 1));
  const std::int32_t value = std::clamp<std::int32_t>(r.ticks[i], 1, 255);
  field_context().vblank_wait = static_cast<std::uint8_t>(value);
}

namespace {

// True when the read with done byte `done` still waits in the queue or is being read.
bool queue_holds(const LoadQueue* queue, const std::uint8_t* done) {
  // A request is recognised by the address of its done byte, not by its entry number. The request
  // being read is tested apart from the ring, and equal read and write indexes mean an empty ring.
  if (queue == nullptr) return false;
  if (queue->reading != 0 && queue->current_done == done) return true;
  for (std::uint32_t i = queue->read_index; i != queue->write_index; i = (i + 1) % kLoadRequestSlots) {
    const LoadRequest& q = queue->requests[i];
    if (q.valid != 0 && q.done == done) return true;
  }
  return false;
}

// Reuses the record of the same entry, or takes the first free one, so an entry that fails again
// restarts its wait. When all records belong to other entries the first is overwritten, which ends
// that entry's wait early.
void retry_later(WorldMapState& st, std::int16_t entry) {
  for (WorldBlockRetry& r : st.block_retry) {
    if (r.entry == entry || r.entry == -1) {
      r = {entry, kBlockRetryWait};
      return;
    }
  }
  st.block_retry[0] = {entry, kBlockRetryWait};
}

bool waiting_retry(const WorldMapState& st, std::int16_t entry) {
  // A record whose wait has run out stays in the table but no longer blocks its entry.
  return std::any_of(st.block_retry.begin(), st.block_retry.end(),
                     [&](const WorldBlockRetry& r) { return r.entry == entry && r.wait > 0; });
}

}  // namespace

// ---- State ----

WorldMapState& world_map_state() { return state_record(); }

// Reads three little-endian signed 16-bit values, x, y and z, from 6 bytes; a null pointer gives a
// default vertex.
WorldVertex world_vertex_at(const std::uint8_t* p) {
  if (p == nullptr) return {};
  const auto s16 = [p](int at) { return static_cast<std::int16_t>(p[at] | p[at + 1] << 8); };
  return {s16(0), s16(2), s16(4)};
}

// Returns a reference into the run-long records, so callers can write the mode and it survives the
// destruction of the task.
std::uint8_t& world_overview_mode() { return bg_records().overview_mode; }

// ---- Block entries ----

std::int32_t world_block_swap(std::int32_t entry) {
  // Replaces one entry of map 1 by another while the story progress lies in a range whose two ends
  // both count. Any other entry, map or progress gives the entry back unchanged.
  if (entry != kWorld1SwappedEntry || current_world_map() != 1) return entry;
  const std::int32_t progress = leader_view().s32(leader::kProgress);
  return progress >= kSwapProgressLow && progress <= kSwapProgressHigh ? kWorld1SwapEntry : entry;
}

std::int32_t world_block_entry(int column, int row) {
  // Every map other than 2 gets the map 1 base here. Map 3 has its own base and two blocks, so the
  // callers in this file deal with it before they come here. Column 4, row 2 is base + 22.
  const std::int32_t base = current_world_map() == 2 ? kWorld2BlockBase : kWorld1BlockBase;
  return world_block_swap(base + row * kWorldBlockColumns + column);
}

// ---- World section ----

void world_map_load(WorldBg& bg, std::span<const std::uint8_t> s) {
  // Walks the chunks in order and applies each as it is read. On a truncated chunk or an unknown
  // tag it stops, and whatever earlier chunks uploaded or stored stays in place.
  WorldMapState& st = state_record();
  bg.view_x = -1;
  // Marks all tracks unused first, so tracks of an earlier section that this one does not redefine
  // stop animating.
  st.anim_first.fill(kWorldAnimUnused);
  int track = 0;
  int frame = 0;
  int palette_row = kTexturePaletteRowFirst;
  std::size_t pos = 0;
  const auto truncated = [] {
    runtime::warn_once("world:section", "world: the world section ends inside a chunk; the rest is skipped");
  };
  while (true) {
    if (!fits(s, pos, 4)) {
      truncated();
      return;
    }
    const std::uint32_t tag = read32(s, pos);
    switch (tag) {
      case kTagEnd:
        return;
      case kTagTexture:
      case kTagTextureRow507:
      case kTagTextureRow506:
      case kTagPalette: {
        if (!fits(s, pos, kTextureChunkBytes)) {
          truncated();
          return;
        }
        const auto x = static_cast<std::int16_t>(read16(s, pos + 4));
        const auto y = static_cast<std::int16_t>(read16(s, pos + 6));
        const auto offset = static_cast<std::int32_t>(read32(s, pos + 8));
        if (tag == kTagPalette) {
          load_palette_chunk(s, x, y, offset);
        } else {
          load_texture_chunk(s, tag, x, y, offset, palette_row);
        }
        // The position moves on by the chunk's fixed length even when its texture or palette was
        // skipped, so one damaged block does not stop the chunks after it.
        pos += kTextureChunkBytes;
        break;
      }
      case kTagAnimTrack: {
        if (!fits(s, pos, 8)) {
          truncated();
          return;
        }
        const std::optional<std::size_t> next = read_anim_track(s, pos, track, frame);
        if (!next) {
          truncated();
          return;
        }
        ++track;
        pos = *next;
        break;
      }
      case kTagCurve:
      case kTagFirstBlocks: {
        if (!fits(s, pos, kOffsetChunkBytes)) {
          truncated();
          return;
        }
        const auto offset = static_cast<std::int32_t>(read32(s, pos + 4));
        if (tag == kTagCurve) {
          // A table that does not unpack leaves an empty one, not the table of the previous map.
          st.curve_table = section_block(s, offset, "curvature table").value_or(std::vector<std::uint8_t>{});
        } else {
          load_first_blocks(s, offset);
        }
        pos += kOffsetChunkBytes;
        break;
      }
      // An unknown tag has an unknown length, so there is no way to find the next chunk.
      default:
        runtime::warn_once("world:tag", "world: unknown section 3 tag");
        return;
    }
  }
}

// The table starts with 32-bit offsets, counted from the table's own start. Packs are unpacked
// under negative ids: -2 for the leader, -3 for the pack at 2 + (leader ^ 1), then -4 downwards
// for the party members in the mask other than the leader, by rising character number.
void world_load_party_sprites(std::span<const std::uint8_t> table) {
  FieldContext& ctx = field_context();
  // The leader's character: the character id (1-12) in word 0 of the first party slot.
  int leader = (ctx.member_status.u16(0) & 0x7F) - 1;
  if (leader < 0 || leader > 11) leader = 0;
  const auto unpack = [&](int index, std::int32_t id) {
    const std::size_t at = 4 * static_cast<std::size_t>(index);
    if (!fits(table, at, 4)) {
      runtime::warn_once("world:sprites", "world: the party sprite table is shorter than its packs; one is skipped");
      return;
    }
    const auto offset = static_cast<std::int32_t>(read32(table, at));
    if (offset < 0 || static_cast<std::size_t>(offset) >= table.size()) {
      runtime::warn_once("world:sprites", "world: the party sprite table is shorter than its packs; one is skipped");
      return;
    }
    if (!sprite_pack_unpack(table.subspan(static_cast<std::size_t>(offset)), id, 2)) {
      runtime::warn_once("world:sprite-slots", "world: the sprite-pack slots are full; a party sprite was skipped");
    }
  };
  unpack(leader, -2);
  unpack(2 + (leader ^ 1), -3);
  const std::uint32_t mask = party_character_mask();
  std::int32_t id = -4;
  for (int k = 0; k < 12; ++k) {
    if (k == leader || (mask & (1u << k)) == 0) continue;
    // The id counts down even when the pack is skipped, so the packs after it keep their ids. With
    // leader 0 and characters 0, 1 and 3 in the mask, character 1 gets -4 and character 3 gets -5.
    unpack(2 + k, id--);
  }
}

// ---- Task lifecycle ----

WorldBg::WorldBg() = default;
WorldBg::~WorldBg() = default;

WorldBg* world_bg() { return bg_records().task.get(); }

// Destroys any earlier task first, so there is one at a time. The returned pointer stays owned by
// the records, and the task list gets a plain pointer to it, which is why world_bg_destroy has to
// take it out of that list. Terrain storage starts empty and is filled by a section or by
// streaming.
WorldBg* world_bg_create() {
  world_bg_destroy();
  BgRecords& r = bg_records();
  r.task = std::make_unique<WorldBg>();
  field_task_add(r.task.get(), kWorldBgPriority);
  WorldMapState& st = state_record();
  // A read still queued would land in storage that is about to be emptied.
  world_map_release_entry();
  st.block_buffer.clear();
  st.curve_table.clear();
  // No slot holds a block until a section or the streaming fills one.
  st.loaded_blocks.fill(-1);
  st.block_retry = {};
  st.tilt_degrees = kInitialTilt;
  world_camera_create();
  set_fade_tint_hook(&set_world_tint);
  return r.task.get();
}

// The order matters: the pending read is cancelled before its buffer is freed, and the task leaves
// the task list before it is deleted. Without a task nothing happens, so repeated calls are
// harmless. The tint hook is removed only if it is still this map's own.
void world_bg_destroy() {
  BgRecords& r = bg_records();
  if (!r.task) return;
  world_map_free_data(r.task.get());
  field_task_remove(r.task.get());
  r.task.reset();
  world_camera_destroy();
  if (fade_tint_hook() == &set_world_tint) set_fade_tint_hook(nullptr);
}

// Must run before the block buffer is emptied or refilled, because a pending read holds a span
// into it. A read that has already finished is left for world_stream_blocks to collect.
void world_map_release_entry() {
  WorldMapState& st = state_record();
  if (st.pending_entry != -1 && st.pending_done == kLoadPending) {
    if (LoadQueue* queue = load_queue()) {
      queue->cancel(st.pending_entry);
      queue->cancel_flag(&st.pending_done);
    }
    st.pending_entry = -1;
  }
}

void world_map_free_data(WorldBg* /*bg*/) {
  WorldMapState& st = state_record();
  world_map_release_entry();
  // Swapping with an empty vector gives the memory back, which `clear` alone would not do.
  // World_stream_blocks allocates the buffer again when it next needs it.
  std::vector<std::uint8_t>().swap(st.block_buffer);
  st.curve_table.clear();
  st.loaded_blocks.fill(-1);
}

// The heading is kept with 12 fraction bits: an angle of 1024 is stored as 4,194,304.
// World_entries_save shifts it back by the same 12 bits.
void WorldBg::set_heading(int angle) { heading = runtime::wrap_shl(angle, 12); }

void WorldBg::set_position(std::int32_t x, std::int32_t z) {
  view_x = x;
  view_z = z;
}

// Rounds the view position to a block corner by integer division: 30,000 / 12,288 is 2, giving
// 24,576. The division truncates toward zero, so -100 gives 0 and not the corner of the block
// before.
void WorldBg::block_origin(std::int16_t& x, std::int16_t& z) const {
  x = static_cast<std::int16_t>(view_x / kWorldBlockUnits * kWorldBlockUnits);
  z = static_cast<std::int16_t>(view_z / kWorldBlockUnits * kWorldBlockUnits);
}

// ---- Per-frame update ----

void WorldBg::update() {
  world_ticks_apply();
  BgRecords& r = bg_records();
  if (!r.traced) {
    r.traced = true;
    runtime::trace("world map (WorldBg update)");
  }
  WorldMapState& st = state_record();
  // The lighting rebuilds tint, fog and sky from their base values on every update. The fade below
  // therefore scales fresh values; without the rebuild it would multiply again each time and run
  // down to black.
  world_zone_lighting(*this);
  // Keeps the zone's tint as it is before the fade is multiplied in.
  for (std::size_t c = 0; c < 3; ++c) tint_before_fade[c] = static_cast<std::uint8_t>(st.tint[c]);
  const std::array<std::int32_t, 3> levels = fade_levels();
  for (std::size_t c = 0; c < 3; ++c) {
    st.tint[c] = scaled(st.tint[c], levels[c]);
    st.fog_colour[c] = scaled(st.fog_colour[c], levels[c]);
    st.sky_colours[2 * c] = scaled(st.sky_colours[2 * c], levels[c]);
    st.sky_colours[2 * c + 1] = scaled(st.sky_colours[2 * c + 1], levels[c]);
  }
  FieldContext& ctx = field_context();
  if (actor_by_slot(leader_view().u8(leader::kSlot)) == nullptr) free_follow();
  // Each press steps through modes 0, 1, 2 and back to 0, and mode 0 draws no overview.
  if ((ctx.pad_latched[0] & kPadStart) != 0)
    r.overview_mode = static_cast<std::uint8_t>((r.overview_mode + 1) % kOverviewModes);
  if (r.overview_mode != 0) draw_overview_map(r.overview_mode);
  // Acts once after load_first_blocks has raised the flag, and is then cleared so that later
  // camera modes are not overridden.
  if (intro_camera != 0) {
    camera_request_mode(kIntroCameraMode);
    intro_camera = 0;
  }
  std::array<std::int16_t, kWorldBlockSlots> order{};
  // Selection comes first because streaming reads `wanted_blocks` to decide which slots may be
  // replaced. Drawing comes last, so a block whose read has just finished is already entered in
  // its slot.
  world_select_blocks(*this, order);
  world_stream_blocks(order);
  draw();
}

// ---- Block selection and streaming ----

void world_select_blocks(const WorldBg& bg, std::array<std::int16_t, kWorldBlockSlots>& order) {
  // Picks the blocks around the view. `wanted_blocks` keeps them in grid order, row by row from
  // the lower neighbours, while `order` receives the same entries sorted by key for the loader.
  WorldMapState& st = state_record();
  if (current_world_map() == 3) {
    st.wanted_blocks.fill(-1);
    st.wanted_blocks[0] = kWorld3BlockBase;
    st.wanted_blocks[1] = kWorld3BlockBase + 1;
    order = st.wanted_blocks;
    return;
  }
  std::int32_t vx = bg.view_x;
  std::int32_t vz = bg.view_z;
  if (vx < 0) vx += kWorldUnitsX;
  if (vz < 0) vz += kWorldUnitsZ;
  const std::int32_t col = vx / kWorldBlockUnits;
  const std::int32_t row = vz / kWorldBlockUnits;
  std::array<std::int64_t, kWorldBlockSlots> keys{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // The second addition handles the remainder of a negative number: in column 0 the left
      // neighbour is -1, which becomes (-1 + 9) % 9 = 8.
      const int c = ((col - 1 + j) % kWorldBlockColumns + kWorldBlockColumns) % kWorldBlockColumns;
      const int rr = ((row - 1 + i) % kWorldBlockRows + kWorldBlockRows) % kWorldBlockRows;
      const auto k = static_cast<std::size_t>(i * 3 + j);
      st.wanted_blocks[k] = static_cast<std::int16_t>(world_block_entry(c, rr));
      // The key is the product of the squared distances, as the console computed it.
      const std::int64_t dx = (std::int64_t{vx} - ((col - 1 + j) * std::int64_t{kWorldBlockUnits} + kBlockHalf)) >> 8;
      const std::int64_t dz = (std::int64_t{vz} - ((row - 1 + i) * std::int64_t{kWorldBlockUnits} + kBlockHalf)) >> 8;
      // Being a product, the key is 0 as soon as either distance is 0: with the view in the middle
      // of a block, its whole row and whole column share key 0.
      keys[k] = dz * dz * dx * dx;
    }
  }
  // Selection sort on a copy: the first minimum wins, so equal keys keep the row-major order.
  order = st.wanted_blocks;
  for (std::size_t a = 0; a < order.size(); ++a) {
    std::size_t best = a;
    for (std::size_t b = a + 1; b < order.size(); ++b) {
      if (keys[b] < keys[best]) best = b;
    }
    std::swap(order[a], order[best]);
    std::swap(keys[a], keys[best]);
  }
}

// Runs one read at a time. While the queue holds the read, the call ends early; a finished read is
// entered in its slot, a lost one may be asked for again at once, and a failed one has to wait.
// Then the first entry of `order` that is neither loaded nor waiting is requested.
void world_stream_blocks(const std::array<std::int16_t, kWorldBlockSlots>& order) {
  WorldMapState& st = state_record();
  for (WorldBlockRetry& r : st.block_retry) {
    // Counts down on every call, even while another read is pending. An entry that fails now gets
    // a wait of 30, is passed over in the next 29 calls and can be asked for again in the
    // thirtieth.
    if (r.wait > 0) --r.wait;
  }
  if (st.pending_entry != -1) {
    if (st.pending_done == kLoadPending) {
      // A read the queue forgot (its ring was cleared) would never finish: ask for the block again.
      if (queue_holds(load_queue(), &st.pending_done)) return;
      runtime::warn_once("world:block-dropped", "world: the read of terrain block " + std::to_string(st.pending_entry) +
                                                    " was dropped by the load queue; it is requested again");
    } else if (st.pending_done == kLoadDone) {
      st.loaded_blocks[static_cast<std::size_t>(st.pending_slot)] = st.pending_entry;
    } else {
      // A failed or refused read leaves the slot empty: whatever the read left there is not terrain.
      runtime::warn_once("world:block-failed", "world: terrain block " + std::to_string(st.pending_entry) +
                                                   " could not be read; it is requested again later");
      retry_later(st, st.pending_entry);
    }
    st.pending_entry = -1;
  }
  std::int16_t entry = -1;
  for (const std::int16_t e : order) {
    if (e == -1 || waiting_retry(st, e)) continue;
    if (std::find(st.loaded_blocks.begin(), st.loaded_blocks.end(), e) != st.loaded_blocks.end()) continue;
    entry = e;
    break;
  }
  if (entry == -1) return;
  int slot = -1;
  for (int k = 0; k < kWorldBlockSlots; ++k) {
    const std::int16_t held = st.loaded_blocks[static_cast<std::size_t>(k)];
    // A slot may be reused when it is empty or its block is no longer wanted, so terrain around
    // the view is never overwritten.
    if (held == -1 || std::find(st.wanted_blocks.begin(), st.wanted_blocks.end(), held) == st.wanted_blocks.end()) {
      slot = k;
      break;
    }
  }
  if (slot == -1) return;
  LoadQueue* queue = load_queue();
  if (queue == nullptr) return;
  const auto sk = static_cast<std::size_t>(slot);
  // The slot is emptied before the read starts, since the read writes over the old block; its new
  // entry is set only once the read is done.
  st.loaded_blocks[sk] = -1;
  st.pending_entry = entry;
  st.pending_slot = static_cast<std::int16_t>(slot);
  st.pending_done = kLoadPending;
  // Allocates the buffer if a release or a new task left it empty. This can happen only here, with
  // no read pending, because moving the buffer would leave the queue writing to freed memory.
  if (st.block_buffer.size() != kWorldBlockSlots * kWorldBlockBytes) {
    st.block_buffer.assign(kWorldBlockSlots * kWorldBlockBytes, 0);
  }
  const std::span<std::uint8_t> target(st.block_buffer.data() + sk * kWorldBlockBytes, kWorldBlockBytes);
  queue->push(entry, target, &st.pending_done, 0);
}

// ---- Zone lighting ----

namespace {

std::int32_t mix(std::int32_t a, std::int32_t wa, std::int32_t b, std::int32_t wb, std::int32_t divisor) {
  // The sum is made in 64 bits and the quotient truncates toward zero. A zero divisor is replaced
  // by 1; in the calls below the branch conditions already keep every divisor above zero.
  const std::int64_t v = std::int64_t{a} * wa + std::int64_t{b} * wb;
  return static_cast<std::int32_t>(v / (divisor == 0 ? 1 : divisor));
}

}  // namespace

// Starts from neutral tint and the base colours, then lets the first zone containing the view
// position change them. Inside a zone the tint follows fixed radii, while the fog and sky radii
// shift with the camera heading. `zone_state` becomes 0 outside, 1 inside and 2 in a core.
void world_zone_lighting(const WorldBg& bg) {
  WorldMapState& st = state_record();
  std::array<std::int32_t, 3> tint{kNeutralTint, kNeutralTint, kNeutralTint};
  st.zone_state = 0;
  std::array<std::int32_t, 3> fog{st.base_fog_colour[0], st.base_fog_colour[1], st.base_fog_colour[2]};
  std::array<std::int32_t, 6> sky{};
  for (std::size_t k = 0; k < 6; ++k) sky[k] = st.base_sky_colours[k];
  const int count = std::clamp<int>(st.entry_count, 0, kWorldEntryMax);
  for (int e = 0; e < count; ++e) {
    const auto ei = static_cast<std::size_t>(e);
    const auto& d = st.entry_data[ei];
    const std::int32_t d0 = d[0];
    const std::int64_t dx = std::int64_t{st.entry_pos[ei].x} - bg.view_x;
    const std::int64_t dz = std::int64_t{st.entry_pos[ei].z} - bg.view_z;
    // This box test must come before the squares. With both distances at most 32,767 the sum is at
    // most 2,147,352,578, which still fits 32 bits; across the whole map it would not.
    if (dx > d0 || -dx > d0 || dz > d0 || -dz > d0) continue;
    const std::int32_t dist = field_sqrt(static_cast<std::int32_t>(dx * dx + dz * dz));
    if (dist >= d0) continue;
    st.zone_state = 1;
    std::int32_t n = world_view_heading() % 4096;
    if (n < 0) n += 4096;
    // A triangle wave over the turn: 1024 at heading 0, 2048 at 1024, 0 at 3072. At heading 0 both
    // weights are 1024 and the fog red is (32 + 140) / 2 = 86; at heading 1024 the cool colours
    // apply alone.
    const std::int32_t o = n < 1024 ? n + 1024 : (n < 3072 ? 3072 - n : n - 3072);
    const std::int32_t w = kWeightOne - o;
    std::array<std::int32_t, 3> fog_wc{}, sky_wc{};
    for (std::size_t c = 0; c < 3; ++c) {
      fog_wc[c] = mix(kFogWarm[c], w, kFogCool[c], o, kWeightOne);
      sky_wc[c] = mix(kSkyWarm[c], w, kSkyCool[c], o, kWeightOne);
    }
    // The three fog and sky radii move between two sets of the entry's values: d[9] to d[11] at
    // heading 3072, d[5] to d[7] at heading 1024.
    const std::int32_t ra = mix(d[9], w, d[5], o, kWeightOne);
    const std::int32_t rb = mix(d[10], w, d[6], o, kWeightOne);
    const std::int32_t rc = mix(d[11], w, d[7], o, kWeightOne);
    const std::int32_t d1 = d[1], d2 = d[2], d3 = d[3];
    // Tint.
    if (dist > d1) {
      // Neutral at the outer radius, full ring colour at d1. With d0 = 4,000, d1 = 3,000 and a
      // distance of 3,500, red is (128 x 500 + 160 x 500) / 1,000 = 144.
      for (std::size_t c = 0; c < 3; ++c) tint[c] = mix(tint[c], dist - d1, kTintRing[c], d0 - dist, d0 - d1);
    } else if (dist > d2) {
      tint = kTintRing;
    } else if (dist > d3) {
      for (std::size_t c = 0; c < 3; ++c) tint[c] = mix(kTintRing[c], dist - d3, kTintCore[c], d2 - dist, d2 - d3);
    } else {
      tint = kTintCore;
      st.zone_state = 2;
    }
    // Fog and sky (both sky rows alike).
    std::array<std::int32_t, 3> sky_one{};
    if (dist > ra) {
      for (std::size_t c = 0; c < 3; ++c) {
        // At `ra` the fog has the heading's colour, and it returns to the base fog at d0, so the
        // zone has no visible edge in the fog.
        fog[c] = mix(fog_wc[c], d0 - dist, fog[c], dist - ra, d0 - ra);
        sky_one[c] = mix(sky_wc[c], d0 - dist, sky[2 * c], dist - ra, d0 - ra);
      }
    } else if (dist > rb) {
      fog = fog_wc;
      sky_one = sky_wc;
    } else if (dist > rc) {
      for (std::size_t c = 0; c < 3; ++c) {
        // Between `rb` and `rc` the fog runs down to black and the sky to its core colour, meeting
        // the fixed core values of the last branch.
        fog[c] = mix(fog_wc[c], dist - rc, 0, rb - dist, rb - rc);
        sky_one[c] = mix(sky_wc[c], dist - rc, kSkyCore[c], rb - dist, rb - rc);
      }
    } else {
      fog = {0, 0, 0};
      sky_one = kSkyCore;
      st.zone_state = 2;
    }
    for (std::size_t c = 0; c < 3; ++c) sky[2 * c] = sky[2 * c + 1] = sky_one[c];
    // The first matching zone decides alone, so where zones overlap the order in which they were
    // added matters.
    break;
  }
  for (std::size_t c = 0; c < 3; ++c) {
    st.tint[c] = static_cast<std::int16_t>(tint[c]);
    // The bytes cannot overflow: the weights of each blend are not negative and add up to its
    // divisor, so every result lies between two colours already in range.
    st.fog_colour[c] = static_cast<std::uint8_t>(fog[c]);
  }
  for (std::size_t k = 0; k < 6; ++k) st.sky_colours[k] = static_cast<std::uint8_t>(sky[k]);
}

// ---- Animated textures ----

void world_anim_textures_step(int frames) {
  // Advances each track by `frames` and copies a new picture to the track's destination when its
  // countdown has run out. When several frames are passed in one call, only the last is copied.
  WorldMapState& st = state_record();
  for (std::size_t t = 0; t < static_cast<std::size_t>(kWorldAnimTracks); ++t) {
    const std::uint8_t first = st.anim_first[t];
    if (first == kWorldAnimUnused) continue;
    const std::uint8_t end = st.anim_end[t];
    // A track with no stored frame, or one whose bytes point past the frame table, has nothing to show.
    if (first >= end || end > kWorldAnimFrames) continue;
    if (st.anim_countdown[t] <= 0) {
      std::int32_t countdown = st.anim_countdown[t];
      std::uint8_t current = st.anim_current[t];
      // Every frame of the track adds its time; a track of zero times only advances once.
      for (int guard = 0; guard <= end - first && countdown <= 0; ++guard) {
        // The end is exclusive, so in a track from 4 to 7 frame 6 is followed by 4. The advance
        // comes before the copy: a fresh track of several frames shows its second frame first.
        current = static_cast<std::uint8_t>(current + 1 >= end ? first : current + 1);
        // Adding the time to what is left carries an overrun into the next frame: at -2, a frame
        // of time 4 starts with 2, so the animation keeps its pace.
        countdown += st.anim_frame_time[current];
      }
      st.anim_current[t] = current;
      // Clamped because the field is a signed byte: 200 stored directly would read back as -56 and
      // end the frame at once.
      st.anim_countdown[t] = static_cast<std::int8_t>(std::clamp<std::int32_t>(countdown, -128, 127));
      const WorldAnimFrame& f = st.anim_frames[current];
      const psyq::GpuRect rect{static_cast<std::int16_t>(f.x), static_cast<std::int16_t>(f.y),
                               static_cast<std::int16_t>(f.w), static_cast<std::int16_t>(f.h)};
      psyq::copy_vram_rect(&rect, st.anim_dest[t][0], st.anim_dest[t][1]);
    }
    st.anim_countdown[t] = static_cast<std::int8_t>(std::clamp<std::int32_t>(st.anim_countdown[t] - frames, -128, 127));
  }
}

// ---- World entries ----

void world_entries_clear() {
  // Setting the count to 0 is enough, as the readers stop at the count; the old values stay in the
  // arrays until overwritten.
  WorldMapState& st = state_record();
  st.entry_count = 0;
  st.last_ground = GroundRecord{};
  model_slots_reset();
}

// Takes x and z as 32-bit values and the rest cut to 16 bits. Values missing from a short list
// become 0, and an entry beyond the table's capacity is ignored.
void world_add_entry(std::span<const std::int32_t> entry) {
  WorldMapState& st = state_record();
  if (st.entry_count >= kWorldEntryMax) return;
  const auto value = [&](std::size_t k) { return k < entry.size() ? entry[k] : 0; };
  const auto e = static_cast<std::size_t>(st.entry_count);
  st.entry_pos[e] = {value(0), value(1)};
  for (std::size_t k = 0; k < kWorldEntryValues; ++k) st.entry_data[e][k] = static_cast<std::int16_t>(value(2 + k));
  ++st.entry_count;
}

// Packs the entries into one block for world_entries_take and world_entries_hand_off, which
// world_entries_restore reads back. The layout is total size, count, then per entry x and z as
// 32-bit words and the values as 16-bit words; both functions must agree on it.
void world_entries_save() {
  BgRecords& r = bg_records();
  if (WorldBg* bg = world_bg())
    leader_view().set_u16(leader::kWorldView, static_cast<std::uint32_t>(runtime::sra(bg->heading, 12)));
  // Dropped before the count is tested, so a map without entries leaves no older list behind to be
  // taken.
  r.saved.reset();
  const WorldMapState& st = state_record();
  const int count = std::clamp<int>(st.entry_count, 0, kWorldEntryMax);
  if (count == 0) return;
  auto list =
      std::make_unique<std::vector<std::uint8_t>>(kSavedHead + kWorldEntryBytes * static_cast<std::size_t>(count), 0);
  const BlockView v{std::span<std::uint8_t>(*list)};
  v.set_s32(0, static_cast<std::int32_t>(list->size()));
  v.set_s32(4, count);
  for (int e = 0; e < count; ++e) {
    const auto ei = static_cast<std::size_t>(e);
    const std::size_t at = kSavedHead + kWorldEntryBytes * ei;
    v.set_s32(at, st.entry_pos[ei].x);
    v.set_s32(at + 4, st.entry_pos[ei].z);
    for (std::size_t k = 0; k < kWorldEntryValues; ++k) {
      v.set_u16(at + 8 + 2 * k, static_cast<std::uint16_t>(st.entry_data[ei][k]));
    }
  }
  r.saved = std::move(list);
}

// Moves the list out, so a second call returns null until the next save.
std::unique_ptr<std::vector<std::uint8_t>> world_entries_take() { return std::move(bg_records().saved); }

// Serves as the stored block's free function and, by its address, as the mark by which
// world_entries_restore knows the block's type.
void world_entries_free(void* block) { delete static_cast<std::vector<std::uint8_t>*>(block); }

// Ownership passes to the store only when it accepts the block: `release` then stops the pointer
// from freeing it too. If the store refuses, the list is freed on return. A null list counts as
// success.
bool world_entries_hand_off(HandoffStore& store, std::unique_ptr<std::vector<std::uint8_t>> list) {
  if (list == nullptr) return true;
  if (!store.put(list.get(), kHandoffWorldEntries, &world_entries_free)) return false;
  list.release();
  return true;
}

void world_entries_restore() {
  FieldContext& ctx = field_context();
  HandoffStore* store = ctx.handoff_store != nullptr ? ctx.handoff_store : &game_context()->handoffs;
  void* block = store->find(kHandoffWorldEntries);
  if (block == nullptr) return;
  // The free function is fetched while the store still has the block. After the release the block
  // belongs to this function, which frees it on both paths below.
  const HandoffStore::FreeBlock free_block = store->free_function(kHandoffWorldEntries);
  store->release(kHandoffWorldEntries);
  if (free_block != &world_entries_free) {
    // Block 16 of a field map (background cells) means nothing here; it is freed by its own function.
    runtime::warn_once("world:block16", "world: handoff block 16 does not hold world entries; it is dropped");
    if (free_block != nullptr) free_block(block);
    return;
  }
  // The cast relies on the check above: blocks with this free function were made as byte vectors
  // by world_entries_save.
  std::unique_ptr<std::vector<std::uint8_t>> list(static_cast<std::vector<std::uint8_t>*>(block));
  const BlockView v{std::span<std::uint8_t>(*list)};
  std::int64_t count = v.s32(4);
  const std::int64_t present =
      list->size() >= kSavedHead ? static_cast<std::int64_t>((list->size() - kSavedHead) / kWorldEntryBytes) : 0;
  // The count in the block is limited to the records that really follow the head, so the loop
  // below cannot read past the list; the table's capacity limits it again.
  if (count < 0 || count > present) {
    runtime::warn_once("world:block16-count", "world: the kept world entries are fewer than their count says");
    count = std::clamp<std::int64_t>(count, 0, present);
  }
  WorldMapState& st = state_record();
  st.entry_count = static_cast<std::int16_t>(std::min<std::int64_t>(count, kWorldEntryMax));
  for (int e = 0; e < st.entry_count; ++e) {
    const auto ei = static_cast<std::size_t>(e);
    const std::size_t at = kSavedHead + kWorldEntryBytes * ei;
    st.entry_pos[ei] = {v.s32(at), v.s32(at + 4)};
    for (std::size_t k = 0; k < kWorldEntryValues; ++k) st.entry_data[ei][k] = v.s16(at + 8 + 2 * k);
  }
}

// Takes the task out of the task list before deleting it, then puts both statics back to their
// defaults. That also forgets the replay list and its counter, so KV_WORLD_TICKS is read anew on
// the next update.
void world_bg_reset_for_tests() {
  BgRecords& r = bg_records();
  if (r.task) {
    field_task_remove(r.task.get());
    r.task.reset();
  }
  if (fade_tint_hook() == &set_world_tint) set_fade_tint_hook(nullptr);
  r = BgRecords{};
  state_record() = WorldMapState{};
}

}  // namespace kv::game::field
