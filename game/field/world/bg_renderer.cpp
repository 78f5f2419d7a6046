// The field background renderer: creation and the screen hooks, the scroll rule, the tint, the cell and
// colour-cycle animation, the animation services and the saved cells that cross a battle.
#include "game/field/world/bg_renderer.h"

#include <algorithm>
#include <cstring>

#include "game/field/core/field_packets.h"
#include "game/field/core/field_program.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/world/bg_draw.h"
#include "game/field/world/field_world.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::field {

namespace {

// Layer i's draw-mode word: texture page column (i mod 8) + 8, row 1 for layers 8-15.
constexpr std::uint32_t kLayerPageColumnBase = 8;
// Layers 0-7 lie in page row 0 and 8-15 in row 1, both in columns 8 to 15: layer 9 gets column 9,
// row 1.
constexpr int kLayersPerRow = 8;
constexpr unsigned kPageRowShift = 4;
constexpr unsigned kBlendShift = 5;
constexpr unsigned kPageDepthShift = 7;
constexpr std::uint8_t kDepthMask = 0x03;

// The clear colour: channel x factor / 128, a product this large or larger gives full intensity.
constexpr std::int32_t kFactorUnit = 128;
// 32768 is 256 x 128, the first product whose quotient no longer fits a byte; 32767 / 128 still
// gives 255.
constexpr std::int32_t kProductFull = 32768;

// Timers are 16-bit fields in the map data, so every value written back is cut to that width.
constexpr std::uint32_t kTimerMask = 0xFFFF;

// State shared by the free functions below. `current` is a plain pointer that bg_renderer_destroy
// deletes; `saved` owns the cell heads from save_state until bg_take_saved_cells moves them out.
struct RendererState {
  BgRenderer* current = nullptr;
  std::unique_ptr<BgSavedCells> saved;
};

// The function-local static is built on first use, so callers do not depend on the order in which
// globals are initialised.
RendererState& renderer_state() {
  static RendererState s;
  return s;
}

// ---- Records of the map data ----

// Frames a cell or colour cycle plays: a count of 0 or past what its record holds plays one still frame.
struct FrameRange {
  int count = 0;
  bool still = false;
};

// `limit` is the number of frames the record has room for. It keeps frame reads inside the record:
// 16 + 12 x 12 = 160 bytes for a cell, and 136 + 24 x 8 = 328 for a colour cycle, exactly where
// its live colour starts.
FrameRange frame_range(int n, int limit) {
  if (n <= 0 || n > limit) return {1, true};
  return {n, false};
}

// Copies frame k of a cell into the cell's live fields.
void show_cell_frame(BlockView cell, int k) {
  // Frame k starts at 16 + 12 k, so frame 2 is at byte 40. Callers must keep k below
  // bg_cell::kMaxFrames; there is no check here.
  const std::size_t f = bg_cell::kFrameTable + bg_cell::kFrameBytes * static_cast<std::size_t>(k);
  cell.set_u16(bg_cell::kTile, cell.u16(f + bg_cell::kFrameTile));
  cell.set_u16(bg_cell::kLayer, cell.u8(f + bg_cell::kFrameLayer));
  for (std::size_t c = 0; c < 3; ++c) cell.set_u8(bg_cell::kColour + c, cell.u8(f + bg_cell::kFrameColour + c));
  // The offsets are signed but are copied as raw 16-bit words, which keeps their sign bits intact.
  cell.set_u16(bg_cell::kOffsetX, cell.u16(f + bg_cell::kFrameOffsetX));
  cell.set_u16(bg_cell::kOffsetY, cell.u16(f + bg_cell::kFrameOffsetY));
}

std::int32_t cell_duration(BlockView cell, int k) {
  return cell.u16(bg_cell::kFrameTable + bg_cell::kFrameBytes * static_cast<std::size_t>(k) + bg_cell::kFrameDuration);
}

std::int32_t cycle_duration(BlockView cycle, int k) {
  return cycle.u16(bg_cycle::kFrameTable + bg_cycle::kFrameBytes * static_cast<std::size_t>(k) +
                   bg_cycle::kFrameDuration);
}

// Where a timer of `t` stands in a sequence of n frames with durations d(k): the frame shown, or -1 past the
// forward run and (with ping-pong) the way back over frames n-2 .. 1; `total` then gets the length searched.
template <typename Duration>
int find_frame(std::int32_t t, int n, bool ping_pong, Duration d, std::int32_t& total) {
  std::int32_t sum = 0;
  for (int k = 0; k < n; ++k) {
    // The test is strict, so a frame covers the times from its start up to but not including its
    // end. A frame of duration 0 is never picked, because it cannot push the sum past t.
    sum += d(k);
    if (sum > t) return k;
  }
  if (ping_pong) {
    // The way back leaves out the last frame and frame 0, so neither is shown twice in a row when
    // the play turns. With four frames of 10 and t = 45, the forward run ends at 40, frame 2
    // raises the sum to 50 and is returned; the full length is 60.
    for (int k = n - 2; k >= 1; --k) {
      sum += d(k);
      if (sum > t) return k;
    }
  }
  // `total` is written only when the search fails; when a frame is found it keeps the caller's
  // value.
  total = sum;
  return -1;
}

// Shows the frame that belongs to the stored timer and only then advances the timer, so the first
// step after a start shows the start position itself. With `frames` at 0 the same frame is shown
// again.
void step_cell(BlockView cell, int frames) {
  const std::uint8_t flags = cell.u8(bg_cell::kFlags);
  // A held cell keeps its live fields and its timer exactly as they are, until its flags are
  // rewritten without the hold bit.
  if ((flags & bg_cell::kFlagHeld) != 0) return;
  const FrameRange range = frame_range(cell.u8(bg_cell::kFrames), bg_cell::kMaxFrames);
  if (range.still) {
    show_cell_frame(cell, 0);
    return;
  }
  std::int32_t t = cell.u16(bg_cell::kTimer);
  std::int32_t total = 0;
  const bool ping_pong = (flags & bg_cell::kFlagPingPong) != 0;
  const bool once = (flags & bg_cell::kFlagPlayOnce) != 0;
  const int k = find_frame(
      t, range.count, ping_pong, [&](int i) { return cell_duration(cell, i); }, total);
  if (k >= 0) {
    show_cell_frame(cell, k);
    t += frames;
  } else if (once) {
    // A play-once cell stays where its play ended: frame 0 after the way back, else the last frame.
    show_cell_frame(cell, ping_pong ? 0 : range.count - 1);
  } else {
    // Wraps the timer into the next round and keeps the overshoot: with a total of 30, t = 31
    // becomes 1. The total is 0 when all durations are 0, and the modulo would then divide by
    // zero.
    if (total != 0) t %= total;
    show_cell_frame(cell, 0);
    t += frames;
  }
  // In the play-once branch t was not advanced, so the same timer is stored again and the cell
  // remains past its end on later steps.
  cell.set_u16(bg_cell::kTimer, static_cast<std::uint32_t>(t) & kTimerMask);
}

// Same scheme as step_cell, but without held or play-once states: a colour cycle loops for ever,
// and `rate` scales how fast its timer runs.
void step_cycle(BlockView cycle, int frames, std::int32_t rate) {
  const FrameRange range = frame_range(cycle.u16(bg_cycle::kFrames), bg_cycle::kMaxFrames);
  const auto show = [&](int k) {
    const std::size_t f = bg_cycle::kFrameTable + bg_cycle::kFrameBytes * static_cast<std::size_t>(k);
    // The chosen colour goes into the live bytes at the record's end; the frame table itself is
    // not changed.
    for (std::size_t c = 0; c < 3; ++c) cycle.set_u8(bg_cycle::kCurrent + c, cycle.u8(f + bg_cycle::kFrameColour + c));
  };
  if (range.still) {
    show(0);
    return;
  }
  std::int32_t t = cycle.u16(bg_cycle::kTimer);
  std::int32_t total = 0;
  const bool ping_pong = cycle.u8(bg_cycle::kPingPong) == 1;
  const int k = find_frame(
      t, range.count, ping_pong, [&](int i) { return cycle_duration(cycle, i); }, total);
  if (k >= 0) {
    show(k);
  } else {
    if (total != 0) t %= total;
    show(0);
  }
  // The division drops the fraction on each step and carries nothing over: 3 frames at 50 percent
  // advance the timer by 1. A rate of 0 freezes the cycle on its present frame.
  const std::int32_t advance = static_cast<std::int32_t>(runtime::mul64(frames, rate) / kColourRateFull);
  cycle.set_u16(bg_cycle::kTimer, static_cast<std::uint32_t>(runtime::wrap_add(t, advance)) & kTimerMask);
}

// The records of a table that lie inside the map data: the count, cut where the table leaves the block (and
// reported once); an offset outside the block gives none.
int bounded_record_count(BlockView map, std::size_t count_field, std::size_t offset_field, std::size_t record_bytes,
                         const char* what) {
  const int count = map.u16(count_field);
  if (count == 0) return 0;
  // Worked in 64 bits so that a large or negative 32-bit offset from the data cannot overflow the
  // arithmetic below.
  const std::int64_t offset = map.s32(offset_field);
  const auto size = static_cast<std::int64_t>(map.size());
  std::int64_t fit = 0;
  // Whole records only: with 1000 bytes of map data, a table at 500 and 160-byte records, 500 /
  // 160 leaves room for 3. A table that starts exactly at the end fits none.
  if (offset >= 0 && offset <= size) fit = (size - offset) / static_cast<std::int64_t>(record_bytes);
  if (fit < count) {
    runtime::warn_once(std::string("bg_table_") + what,
                       std::string("background: the ") + what + " table runs past the map data; the rest is skipped");
    return static_cast<int>(fit);
  }
  return count;
}

// Gives a view into the map data, not a copy, so writes through it change the live record. Loops
// take their limit from bounded_record_count, which keeps i inside the table.
BlockView record_at(BlockView map, std::size_t offset_field, std::size_t record_bytes, int i) {
  const std::int64_t at = std::int64_t{map.s32(offset_field)} + static_cast<std::int64_t>(record_bytes) * i;
  if (at < 0) return {};
  return map.sub(static_cast<std::size_t>(at), record_bytes);
}

int cell_count(BlockView map) {
  return bounded_record_count(map, bg_head::kCellCount, bg_head::kCells, bg_cell::kBytes, "cell");
}

BlockView cell_at(BlockView map, int i) { return record_at(map, bg_head::kCells, bg_cell::kBytes, i); }

// Calls f on every cell whose id equals `id`, in table order, until f returns false.
template <typename F>
bool for_cells_with_id(BlockView map, int id, F f) {
  bool found = false;
  const int n = cell_count(map);
  for (int i = 0; i < n; ++i) {
    BlockView cell = cell_at(map, i);
    // The id byte is read as signed, so only ids from -128 to 127 can match; a stored byte of 0xFF
    // answers to -1.
    if (cell.s8(bg_cell::kId) != id) continue;
    found = true;
    if (!f(cell)) break;
  }
  return found;
}

// A factor of 128 leaves the value as it is. For example 200 x 64 = 12800 gives 100, while 200 x
// 255 = 51000 passes the limit and gives full intensity.
std::int32_t channel_times_factor(int value, int factor) {
  const std::int32_t product = value * factor;
  if (product >= kProductFull) return kChannelFull;
  return product / kFactorUnit;
}

}  // namespace

// ---- Background renderer ----

BgRenderer::BgRenderer() = default;

BgRenderer::~BgRenderer() {
  field_task_remove(this);
  // The test keeps a newer current renderer in place if an older one is deleted after it was
  // installed.
  if (renderer_state().current == this) renderer_state().current = nullptr;
}

void BgRenderer::update() {
  const FieldSceneFlags& scene = field_scene_flags();
  if (scene.enabled == 0) return;
  BlockView map = field_map_view();
  if (!map.valid()) return;
  const FieldContext& ctx = field_context();
  // A field movie hides the background unless it plays in a frame over the scene.
  if (field_movie() != nullptr && ctx.movie_frame == 0) return;
  // Stepping has to come before bg_draw, because it refreshes the live fields in the map data that
  // is then handed to the drawing.
  bg_step_cells(map, ctx.frames_this_tick);
  bg_step_colour_cycles(map, ctx.frames_this_tick, scene.colour_rate);
  bg_draw(*this, map);
}

void BgRenderer::setup_layers() {
  const BlockView map = field_map_view();
  shake = 0;
  for (int i = 0; i < kBgLayers; ++i) {
    const std::size_t at = bg_head::kLayerStride * static_cast<std::size_t>(i);
    // A layer marked absent is skipped, so its mode words keep whatever they held before.
    if (map.u8(bg_head::kLayerPresent + at) == 0) continue;
    const std::uint32_t column = static_cast<std::uint32_t>(i % kLayersPerRow) + kLayerPageColumnBase;
    const std::uint32_t row = i >= kLayersPerRow ? 1 : 0;
    const std::uint32_t depth = map.u8(bg_head::kLayerDepth + at) & kDepthMask;
    for (int k = 0; k < kBgBlendModes; ++k) {
      // Packs column in bits 0-3, row in bit 4, blend mode in bits 5-6 and depth from bit 7. Layer
      // 9 with blend 2 and depth 1 gives 9 + 16 + 64 + 128 = 217.
      mode_words[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] =
          column | row << kPageRowShift | static_cast<std::uint32_t>(k) << kBlendShift | depth << kPageDepthShift;
    }
  }
  follow_height = map.s16(bg_head::kFollowHeight);
}

// Works the scroll out afresh from the target on each call, in a fixed order: follow and clamp,
// then overrides, then shake. It does not depend on the previous scroll, so shake offsets do not
// add up from call to call.
void BgRenderer::apply_scroll() {
  const BlockView map = field_map_view();
  const std::int32_t width = map.u16(bg_head::kWidth);
  const std::int32_t height = map.u16(bg_head::kHeight);
  const std::int32_t origin_x = map.s32(bg_head::kOriginX);
  const std::int32_t origin_y = map.s32(bg_head::kOriginY);

  if (width > kBgScreenWidth) {
    margin_x = 0;
    std::int64_t a = static_cast<std::int16_t>(runtime::wrap_sub(target_x, origin_x));
    // Proportional mode maps the target's place across the map onto the scroll range; the other
    // mode centres the target. With width 640 and a target 300 pixels in, that is 300 x 320 / 640
    // = 150 against 300 - 160 = 140. The width is above 320 here, so the division is never by
    // zero.
    a = proportional_x != 0 ? a * (width - kBgScreenWidth) / width : a - kBgScreenWidth / 2;
    scroll_x = static_cast<std::int16_t>(std::clamp<std::int64_t>(a, 0, width - kBgScreenWidth));
  } else {
    scroll_x = 0;
    // A background 256 pixels wide gets a margin of 32 on the left; one exactly as wide as the
    // screen gets 0.
    margin_x = static_cast<std::int16_t>((kBgScreenWidth - width) >> 1);
  }

  const std::int32_t view = view_224 != 0 ? kBgView224Height : kBgScreenHeight;
  // The view height decides whether the background scrolls: 232 lines scroll by up to 8 in the
  // 224-line view, but get a margin of 4 in the 240-line one.
  if (height > view) {
    margin_y = 0;
    std::int64_t a = static_cast<std::int16_t>(runtime::wrap_sub(target_y, origin_y));
    a = proportional_y != 0 ? a * (height - view) / height : a - view / 2;
    scroll_y = static_cast<std::int16_t>(std::clamp<std::int64_t>(a, 0, height - view));
  } else {
    scroll_y = 0;
    // Centred in a 240-line screen in both views.
    margin_y = static_cast<std::int16_t>((kBgScreenHeight - height) >> 1);
  }

  // Overrides replace the clamped result, so they may place the view outside the background. The
  // margins are left as computed above.
  if (override_x != kBgNoOverride) scroll_x = override_x;
  if (override_y != kBgNoOverride) scroll_y = override_y;

  // Runs after the overrides, so a fixed scroll shakes too. Testing `shake` also keeps amp from
  // being 0 in the remainder below.
  if (field_context().frames_this_tick != 0 && shake != 0) {
    const std::int32_t amp = shake;
    const auto draw = [&] { return static_cast<std::int32_t>(runtime::rng_next()) % amp; };
    // x draws before y; swapping the two lines would change which random number each axis gets.
    scroll_x = static_cast<std::int16_t>(scroll_x - amp + draw());
    scroll_y = static_cast<std::int16_t>(scroll_y - amp + draw());
  }
}

void BgRenderer::screen_origin(int& x, int& y) const {
  const BlockView map = field_map_view();
  if (!map.valid()) {
    x = 0;
    y = 0;
    return;
  }
  // The margin is subtracted because the screen's corner lies outside a smaller background: with
  // scroll 0, margin 32 and origin 0 the result is -32.
  x = static_cast<std::int16_t>(runtime::wrap_add(scroll_x - margin_x, map.s32(bg_head::kOriginX)));
  y = static_cast<std::int16_t>(runtime::wrap_add(scroll_y - margin_y, map.s32(bg_head::kOriginY)));
}

void BgRenderer::set_tint_mode(int mode) { tint_mode = static_cast<std::uint8_t>(mode); }

void BgRenderer::set_tint_colour(int red, int green, int blue) {
  // The tint is stored before the render context is looked up, so it is kept even when there is no
  // context to take the clear colour.
  tint = {static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green), static_cast<std::uint8_t>(blue)};
  const BlockView map = field_map_view();
  FieldRenderContext* render = field_render_context();
  if (render == nullptr) return;
  render->set_clear_colour(channel_times_factor(red, map.u8(bg_head::kClearFactors)),
                           channel_times_factor(green, map.u8(bg_head::kClearFactors + 1)),
                           channel_times_factor(blue, map.u8(bg_head::kClearFactors + 2)));
}

// The shake and the tint mode are not saved; restore_state sets the tint mode to 0.
void BgRenderer::save_state() {
  const BlockView sg = field_context().script_globals;
  sg.set_u16(bg_saved::kOverrideX, static_cast<std::uint16_t>(override_x));
  sg.set_u16(bg_saved::kOverrideY, static_cast<std::uint16_t>(override_y));
  sg.set_u8(bg_saved::kView224, view_224);
  sg.set_u16(bg_saved::kTargetX, target_x);
  sg.set_u16(bg_saved::kTargetY, target_y);
  sg.set_s32(bg_saved::kFollow, follow_height);
  sg.set_u8(bg_saved::kPropX, proportional_x & 0xFF);
  sg.set_u8(bg_saved::kPropY, proportional_y & 0xFF);
  sg.set_u8(bg_saved::kMultiply, tint_multiply);
  for (std::size_t c = 0; c < 3; ++c) sg.set_u8(bg_saved::kTint + c, tint[c]);
  sg.set_u8(bg_saved::kTintOn, field_bg_tint().on ? 1 : 0);

  // Drops any earlier buffer first, so a map without cells ends with no saved cells instead of
  // those of a previous save.
  renderer_state().saved.reset();
  const BlockView map = field_map_view();
  const int n = cell_count(map);
  if (!map.valid() || n == 0) return;
  auto cells = std::make_unique<BgSavedCells>();
  // Layout is a u32 with the total size, then one 16-byte head per cell in table order: 3 cells
  // take 4 + 48 = 52 bytes. Frame tables are left out, since stepping does not change them.
  cells->bytes.assign(sizeof(std::uint32_t) + bg_cell::kHeadBytes * static_cast<std::size_t>(n), 0);
  const BlockView out{std::span<std::uint8_t>(cells->bytes)};
  out.set_u32(0, static_cast<std::uint32_t>(cells->bytes.size()));
  for (int i = 0; i < n; ++i) {
    const BlockView cell = cell_at(map, i);
    std::memcpy(out.data() + sizeof(std::uint32_t) + bg_cell::kHeadBytes * static_cast<std::size_t>(i), cell.data(),
                bg_cell::kHeadBytes);
  }
  renderer_state().saved = std::move(cells);
}

void BgRenderer::restore_state() {
  const BlockView sg = field_context().script_globals;
  override_x = sg.s16(bg_saved::kOverrideX);
  override_y = sg.s16(bg_saved::kOverrideY);
  view_224 = sg.u8(bg_saved::kView224);
  target_x = sg.u16(bg_saved::kTargetX);
  target_y = sg.u16(bg_saved::kTargetY);
  follow_height = sg.s32(bg_saved::kFollow);
  proportional_x = sg.u8(bg_saved::kPropX);
  proportional_y = sg.u8(bg_saved::kPropY);
  tint_multiply = sg.u8(bg_saved::kMultiply);
  for (std::size_t c = 0; c < 3; ++c) tint[c] = sg.u8(bg_saved::kTint + c);
  tint_mode = 0;
  BgTint& field_tint = field_bg_tint();
  field_tint.r = tint[0];
  field_tint.g = tint[1];
  field_tint.b = tint[2];
  field_tint.on = sg.u8(bg_saved::kTintOn) != 0;
  // Must follow the assignments above, as it reads the target, the proportional switches, the view
  // and the overrides.
  apply_scroll();

  HandoffStore* store = field_context().handoff_store;
  // The field context's own store comes first; the game context's store is used only when the
  // field has none.
  if (store == nullptr && game_context() != nullptr) store = &game_context()->handoffs;
  if (store == nullptr) return;
  void* block = store->find(kHandoffWorldEntries);
  if (block == nullptr) return;
  // Fetched before the entry is released, because it is needed both to recognise the block's type
  // and to free it afterwards.
  const HandoffStore::FreeBlock free_block = store->free_function(kHandoffWorldEntries);
  // Block 16 holds saved cells only when they were stored with their own free function; anything else (the
  // world map's entries) is freed unread.
  if (free_block == &bg_saved_cells_free) {
    const auto* cells = static_cast<const BgSavedCells*>(block);
    const BlockView map = field_map_view();
    const std::span<const std::uint8_t> saved(cells->bytes);
    const int n = cell_count(map);
    for (int i = 0; i < n; ++i) {
      const std::size_t at = sizeof(std::uint32_t) + bg_cell::kHeadBytes * static_cast<std::size_t>(i);
      // The limit is the buffer's real length, not the size word at its front. If the map has more
      // cells than were saved, the remaining ones keep their loaded heads.
      if (!runtime::range_fits(saved.size(), at, bg_cell::kHeadBytes)) {
        runtime::warn_once("bg_saved_cells_short", "background: the saved cells hold fewer cells than the map");
        break;
      }
      // Overwrites the whole 16-byte head, including timer, flags and id, so each animation
      // resumes where it was. Cells are matched by table position, not by id.
      std::memcpy(cell_at(map, i).data(), saved.data() + at, bg_cell::kHeadBytes);
    }
  }
  // The store gives up its entry before the block is freed, so it does not keep a pointer to freed
  // memory.
  store->release(kHandoffWorldEntries);
  if (free_block != nullptr) free_block(block);
}

BgRenderer* bg_renderer() { return renderer_state().current; }

// The previous renderer is destroyed before the new one is made, so there is one current renderer
// at most. The caller gets a pointer to use, while deletion goes through bg_renderer_destroy.
BgRenderer* bg_renderer_create() {
  bg_renderer_destroy();
  auto* renderer = new BgRenderer();
  renderer_state().current = renderer;
  field_task_add(renderer, kBgRendererPriority);
  FieldSceneFlags& scene = field_scene_flags();
  scene.enabled = 1;
  scene.box_cull = scene.cells_shown = scene.windows_shown = 1;
  scene.parallax_x = scene.parallax_y = kBgNoOverride;
  scene.colour_rate = kColourRateFull;
  // bg_renderer_destroy leaves this hook installed. That works because the hook looks up the
  // current renderer on each call and does nothing when there is none.
  set_fade_tint_hook(bg_fade_tint_hook);
  return renderer;
}

void bg_renderer_destroy() {
  BgRenderer* renderer = renderer_state().current;
  if (renderer == nullptr) return;
  // Cleared before the delete, so bg_renderer() already answers null while the destructor runs.
  renderer_state().current = nullptr;
  delete renderer;
}

void bg_view_origin_hook(std::int16_t& x, std::int16_t& y) {
  const BgRenderer* renderer = bg_renderer();
  if (renderer == nullptr || field_map_data().map_data.empty()) return;
  int ox = 0;
  int oy = 0;
  renderer->screen_origin(ox, oy);
  x = static_cast<std::int16_t>(ox);
  y = static_cast<std::int16_t>(oy);
}

void bg_tint_mode_hook(int mode) {
  if (BgRenderer* renderer = bg_renderer()) renderer->set_tint_mode(mode);
}

void bg_tint_colour_hook(int red, int green, int blue) {
  if (BgRenderer* renderer = bg_renderer()) renderer->set_tint_colour(red, green, blue);
}

void bg_fade_tint_hook(std::int16_t r, std::int16_t g, std::int16_t b, bool on) {
  bg_tint_mode_hook(on ? 1 : 0);
  // When the fade turns off, only the mode changes; the last tint colour and the clear colour stay
  // as they were.
  if (on) bg_tint_colour_hook(r, g, b);
}

// ---- Animation services ----

int bg_anim_frame(const BgRenderer* renderer, int id) {
  if (renderer == nullptr) return 0;
  int frame = -1;
  for_cells_with_id(field_map_view(), id, [&](BlockView cell) {
    // A cell held by bg_anim_set_frame_body at frame 5 has flags 0x85, and masking off the hold
    // bit gives 5. Returning false ends the search at the first match.
    frame = cell.u8(bg_cell::kFlags) & bg_cell::kHeldFrameMask;
    return false;
  });
  return frame;
}

// For example f = 5 stores 0x85 and holds the cell, f = -1 stores 0x00 and lets it loop forward,
// and f = -2 stores 0x01 for a ping-pong loop. The timer is not touched, so a released cell goes
// on from its old time.
void bg_anim_set_frame_body(BgRenderer* renderer, int id, int f) {
  if (renderer == nullptr) return;
  const std::uint32_t flags =
      f > 0 ? static_cast<std::uint32_t>(f) | bg_cell::kFlagHeld : ~static_cast<std::uint32_t>(f);
  for_cells_with_id(field_map_view(), id, [&](BlockView cell) {
    cell.set_u8(bg_cell::kFlags, flags & 0xFF);
    // A frame number the cell does not have still changes the flags, but the live fields keep
    // their last picture.
    if (f >= 0 && f < frame_range(cell.u8(bg_cell::kFrames), bg_cell::kMaxFrames).count) show_cell_frame(cell, f);
    return true;
  });
}

// Sets only timer and flags; the picture changes at the next step_cell. Overwriting the flags also
// ends a hold. With four frames of 10 the sum is 40 and the way back 20, so kinds 0 to 3 start the
// timer at 59, 39, 40 and 0.
void bg_anim_start(BgRenderer* renderer, int id, int kind) {
  if (renderer == nullptr || kind < 0 || kind > 3) return;
  for_cells_with_id(field_map_view(), id, [&](BlockView cell) {
    // A still cell (no frames, or more than its record holds) has no timing: its sums are 0.
    const FrameRange range = frame_range(cell.u8(bg_cell::kFrames), bg_cell::kMaxFrames);
    const int n = range.still ? 0 : range.count;
    std::uint32_t sum = 0;
    for (int k = 0; k < n; ++k) sum += static_cast<std::uint32_t>(cell_duration(cell, k));
    std::uint32_t back = 0;
    for (int k = n - 2; k >= 1; --k) back += static_cast<std::uint32_t>(cell_duration(cell, k));
    sum &= kTimerMask;
    std::uint32_t timer = 0;
    std::uint8_t flags = 0;
    switch (kind) {
      case 0:  // to the end of the way back
        // One tick before the end: at 59 of 60 the next step shows frame 1, the last of the way
        // back, and later steps settle on frame 0.
        timer = sum + back - 1;
        flags = bg_cell::kFlagToEnd | bg_cell::kFlagPlayOnce | bg_cell::kFlagPingPong;
        break;
      case 1:  // to the last frame
        timer = sum - 1;
        flags = bg_cell::kFlagToEnd | bg_cell::kFlagPlayOnce;
        break;
      case 2:  // the way back once
        // Starting at the end of the forward run makes find_frame pick frame n-2 first. With two
        // frames there is no way back, so the cell goes straight to frame 0.
        timer = sum;
        flags = bg_cell::kFlagPlayOnce | bg_cell::kFlagPingPong;
        break;
      default:  // once from the start
        timer = 0;
        flags = bg_cell::kFlagPlayOnce;
        break;
    }
    cell.set_u16(bg_cell::kTimer, timer & kTimerMask);
    cell.set_u8(bg_cell::kFlags, flags);
    return true;
  });
}

int bg_anim_state(const BgRenderer* renderer, int id) {
  if (renderer == nullptr) return 0;
  int answer = -1;
  for_cells_with_id(field_map_view(), id, [&](BlockView cell) {
    const std::uint8_t flags = cell.u8(bg_cell::kFlags);
    constexpr std::uint8_t kOnceMask = bg_cell::kFlagPingPong | bg_cell::kFlagPlayOnce;
    // Rebuilds the kind from the flags: the to-end bit separates 0 and 1 from 2 and 3, and
    // play-once without ping-pong adds 1. Flags 0x13 give 0, 0x12 give 1, 0x03 give 2 and 0x02
    // give 3. A plain loop with flags 0 also answers 2.
    answer = ((flags & bg_cell::kFlagToEnd) != 0 ? 0 : 2) + ((flags & kOnceMask) == bg_cell::kFlagPlayOnce ? 1 : 0);
    return false;
  });
  return answer;
}

// ---- Saved cells ----

std::unique_ptr<BgSavedCells> bg_take_saved_cells() { return std::move(renderer_state().saved); }

const BgSavedCells* bg_saved_cells() { return renderer_state().saved.get(); }

// Besides freeing the block, this function's address is the mark by which restore_state recognises
// saved cells. Storing them with another free function would make it discard them unread.
void bg_saved_cells_free(void* block) { delete static_cast<BgSavedCells*>(block); }

bool bg_saved_cells_hand_off(HandoffStore& store, std::unique_ptr<BgSavedCells> cells) {
  if (cells == nullptr) return true;
  if (!store.put(cells.get(), kHandoffWorldEntries, &bg_saved_cells_free)) return false;
  // Ownership passes to the store only after put has succeeded. On failure the unique_ptr still
  // owns the cells and frees them on return; a null input counts as success and leaves the store
  // alone.
  cells.release();
  return true;
}

// ---- Pieces of the per-frame work ----

void bg_step_cells(BlockView map, int frames) {
  const int n = cell_count(map);
  for (int i = 0; i < n; ++i) step_cell(cell_at(map, i), frames);
}

// Even with `frames` or `rate` at 0 each cycle's live colour is written again from its present
// frame.
void bg_step_colour_cycles(BlockView map, int frames, std::int32_t rate) {
  const int n = bounded_record_count(map, bg_head::kCycleCount, bg_head::kCycles, bg_cycle::kBytes, "colour cycle");
  for (int i = 0; i < n; ++i) step_cycle(record_at(map, bg_head::kCycles, bg_cycle::kBytes, i), frames, rate);
}

void bg_renderer_reset_for_tests() {
  bg_renderer_destroy();
  // The hook is removed only if it is still this renderer's own, so one installed by other code
  // stays in place.
  if (fade_tint_hook() == &bg_fade_tint_hook) set_fade_tint_hook(nullptr);
  renderer_state().saved.reset();
  field_scene_flags() = FieldSceneFlags{};
}

}  // namespace kv::game::field
