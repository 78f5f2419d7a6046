// The field movie overlay: the movie started by a service and stepped by the field loop (full-screen 24-bit with
// the field's textured quads composited in software, or framed as a translucent picture in the scene), the
// cue-list sequences with their preload, and the exit to the credits program.
//
// Sections: state and tables; the compositor; starting and stepping a movie; the framed picture; preloading
// and playing a sequence; the exit to the credits.
#include "game/field/fx/field_movie.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/battle_handover.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_screen.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_units.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/fx/fx_pool.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world_map/world_bg.h"
#include "game/title/movie.h"
#include "game/title/prologue.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/program_loop.h"

namespace kv::game::field {
namespace {

using kv::game::Movie;
using kv::game::Prologue;

// ---- State and tables ----

// Where the two kinds of movie play: the framed one as 15-bit pixels with the mask bit at (640, 272), the
// full-screen one as 24-bit pixels at (544, 0); 320 wide, 224 rows with the short flag, else 240.
constexpr int kFramedX = 640;
constexpr int kFramedY = 272;
constexpr int kFullX = 544;
constexpr int kFullY = 0;
constexpr int kMovieWidth = 320;
constexpr int kShortRows = 224;
constexpr int kTallRows = 240;
// The decoder's output flag of the framed movie: decoded pixels carry the mask bit.
constexpr std::uint16_t kMaskBitOutput = 2;
// The start service reads two arguments, the sequence eight; the preload one, or two with op code 0x16.
constexpr int kStartArgs = 2;
constexpr int kSequenceArgs = 8;
constexpr std::uint32_t kTwoArgOpCode = 0x16;
constexpr unsigned kOpCodeShift = 16;
constexpr std::uint32_t kOpCodeMask = 0x7F;
// The preload budget: bytes for the resident entries, 16 more per slot in use, and the most preloaded in part.
constexpr std::int64_t kPreloadBudget = 897444;
constexpr std::int64_t kSlotOverhead = 16;
constexpr std::int64_t kPartialPreloadMax = 524288;
constexpr std::int64_t kSectorBytes = 2048;
// Sequences that keep the scene (the rest tear it down).
constexpr std::array<int, 4> kSceneKeepingSequences{4, 8, 9, 10};
// The two video-memory columns a sequence saves and puts back: 32 x 256 each.
constexpr int kSavedColumnW = 32;
constexpr int kSavedColumnH = 256;
constexpr psyq::GpuRect kSavedColumnA{384, 256, kSavedColumnW, kSavedColumnH};
constexpr psyq::GpuRect kSavedColumnB{416, 256, kSavedColumnW, kSavedColumnH};
constexpr int kParkX = 480;
constexpr int kParkYA = 0;
constexpr int kParkYB = 256;
// The vblanks waited once the leader is made again after a sequence that stays on its map.
constexpr int kSequenceSettleVblanks = 4;
// A sound transfer the driver never finishes is given up after this many vblanks (ten seconds).
constexpr int kSoundBusyLimit = 600;
// The section kind of a map that carries a section-6 program.
constexpr std::uint32_t kSection6Program = 1u << 6;

/// The overlay's module state. The movie is owned here; `framed` remembers how it was started, since the
/// framed switch may change while it plays.
struct MovieOverlay {
  std::unique_ptr<Movie> movie;
  bool framed = false;
  std::uint8_t skip = 0;
  std::int16_t second_entry = 0;
  std::int32_t reserve = kSequenceReserve;
};

MovieOverlay& overlay() {
  static MovieOverlay state;
  return state;
}

/// An entry of one of the image's movie tables; -1 (with a one-time report) for an index outside the table or
/// a table the image lacks, which the callers treat as an entry that cannot be read.
std::int32_t table_entry(std::uint32_t table, std::int32_t index, std::int32_t count, bool is_signed,
                         const char* what) {
  if (index < 0 || (count > 0 && index >= count)) {
    runtime::warn_once(std::string("field_movie:index:") + what,
                       runtime::format_text("field movie: %s index %d lies outside the table; nothing is played", what,
                                            static_cast<int>(index)));
    return -1;
  }
  const std::uint8_t* p = field_image_ptr(table + 2u * static_cast<std::uint32_t>(index), 2);
  if (p == nullptr) {
    runtime::warn_once(std::string("field_movie:table:") + what,
                       runtime::format_text("field movie: the field image lacks the %s; nothing is played", what));
    return -1;
  }
  const auto raw = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  return is_signed ? static_cast<std::int16_t>(raw) : raw;
}

std::int32_t movie_entry(std::int32_t number) {
  return table_entry(kMovieEntryTable, number, kMovieTableEntries, false, "movie table");
}
std::int32_t sequence_entry(std::int32_t number) {
  return table_entry(kSequenceEntryTable, number, 0, true, "sequence table");
}

/// Pumps the load queue until it is idle (nothing without a queue). A read finishes at each pump, so the
/// bound only guards a queue that never empties.
void pump_until_idle() {
  LoadQueue* queue = load_queue();
  for (int i = 0; queue != nullptr && queue->busy() && i < 4 * kLoadRequestSlots; ++i) {
    queue->update();
    queue = load_queue();
  }
}

void apply_envs(FieldRenderContext* render) {
  if (render == nullptr || render->current_buffer == nullptr) return;
  psyq::apply_display_env(&render->current_buffer->display_env);
  psyq::apply_draw_env(&render->current_buffer->draw_env);
}

/// Deletes the playing movie; the skip flag belongs to it and goes with it.
void end_movie(bool traced) {
  MovieOverlay& st = overlay();
  if (!st.movie) return;
  st.movie.reset();
  st.skip = 0;
  if (traced) runtime::trace("field_movie_end");
}

// ---- The compositor ----

// 24-bit frames: 320 pixels of 3 bytes; a partial write-back keeps to the first 224 rows.
constexpr int kFramePixels = 320;
constexpr int kFrameRows = 240;
constexpr int kPartialRows = 224;
// Textured quads: commands 0x2C to 0x2F, nine words (kTexturedQuadWords).
constexpr std::uint32_t kTexturedQuadMask = 0xFC;
constexpr std::uint32_t kTexturedQuad = 0x2C;
constexpr std::uint32_t kCmdRaw = 1;   // texture not modulated by the packet colour
constexpr std::uint32_t kCmdSemi = 2;  // semi-transparent
// The walk over a table is bounded: more packets than the table and the primitive area can hold is a loop.
constexpr std::size_t kMaxWalk = FieldRenderBuffer::kMainEntries + FieldRenderBuffer::kPrimAreaBytes / 8;

std::int32_t xy_x(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); }
std::int32_t xy_y(std::uint32_t w) { return static_cast<std::int16_t>(w >> 16); }

/// A texel or palette entry's 8-bit channels, as the console's compositor spreads them.
Rgb texel_channels(std::uint32_t t) {
  return Rgb{static_cast<std::int32_t>((t * 8) & 0xF0), static_cast<std::int32_t>((t >> 2) & 0xF7),
             static_cast<std::int32_t>((t >> 7) & 0xF7)};
}

bool transparent(std::uint32_t t) { return (t & 0x7FFF) == 0; }

/// Video memory as the library reads it (wrapping at its edges).
std::vector<std::uint16_t> read_rect(int x, int y, int w, int h) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)));
  if (out.empty()) return out;
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
  psyq::download_vram_rect(&rect, out.data());
  return out;
}

/// What one textured quad does to the movie frame, decoded from its words.
struct QuadJob {
  std::int32_t minx = 0, miny = 0, w = 0, h = 0;
  bool same_size = false;  // 15-bit, drawn at its texture size
  bool scaled4 = false;    // 4-bit, drawn at another size
  bool mirrored = false;
  bool raw = false;
  bool semi = false;
  int mode = 0;
  Rgb k;
  std::vector<std::uint16_t> texels;  // same size: tw x th texels; scaled: the units read
  int texel_w = 0;                    // row length of `texels`
  int tex_h = 0;
  std::int32_t tw = 0, th = 0, first_column = 0;
  std::array<std::uint16_t, 16> palette{};
};

/// The new channels of destination column k of row r, or false to leave the pixel as it is.
bool composite_pixel(const QuadJob& q, int k, int r, std::uint8_t* px) {
  if (q.same_size) {
    const int j = q.mirrored ? q.w - 1 - k : k;
    const std::uint16_t t = q.texels[static_cast<std::size_t>(r) * q.texel_w + j];
    if (transparent(t)) return false;
    const Rgb c = texel_channels(t);
    const std::array<std::int32_t, 3> tc{c.r, c.g, c.b};
    const std::array<std::int32_t, 3> kc{q.k.r, q.k.g, q.k.b};
    for (int ch = 0; ch < 3; ++ch) {
      const std::int32_t d = px[ch];
      const std::int32_t mod = (tc[static_cast<std::size_t>(ch)] * kc[static_cast<std::size_t>(ch)]) >> 7;
      std::int32_t v = d;
      if (!q.semi) {
        v = q.raw ? tc[static_cast<std::size_t>(ch)] : (std::min(255, mod) & ~8);
      } else if (q.mode == 0) {
        v = q.raw ? (d + tc[static_cast<std::size_t>(ch)]) >> 1 : std::min(255, (mod + d) >> 1);
      } else if (q.mode == 1) {
        v = std::min(255, d + (q.raw ? tc[static_cast<std::size_t>(ch)] : mod));
      }
      px[ch] = static_cast<std::uint8_t>(v);
    }
    return true;
  }
  // Scaled 4-bit: texture column (tw x k) / W past the first texel's place in its unit, row (r x th) / H.
  const std::int32_t column = (q.tw * k) / q.w + q.first_column;
  const std::int32_t row = (r * q.th) / q.h;
  const std::uint16_t unit = q.texels[static_cast<std::size_t>(row) * q.texel_w + static_cast<std::size_t>(column / 4)];
  const std::uint16_t t = q.palette[(unit >> (4 * (column & 3))) & 0xF];
  if (transparent(t)) return false;
  const Rgb c = texel_channels(t);
  const std::array<std::int32_t, 3> tc{c.r, c.g, c.b};
  for (int ch = 0; ch < 3; ++ch) {
    const std::int32_t v =
        q.semi ? std::max(0, px[ch] - tc[static_cast<std::size_t>(ch)]) : tc[static_cast<std::size_t>(ch)];
    px[ch] = static_cast<std::uint8_t>(v);
  }
  return true;
}

/// Reads the texture (and palette) a quad needs; false when the compositor does not handle the quad.
bool prepare_texture(QuadJob& q, std::uint32_t page, std::uint32_t clut, std::int32_t minu, std::int32_t minv) {
  const int depth = static_cast<int>((page >> 7) & 3);
  const int tex_y = minv + ((page & 0x10) != 0 ? 256 : 0);
  const int page_x = static_cast<int>(page & 0xF) * 64;
  const int mirror = q.mirrored ? 1 : 0;
  q.same_size = depth == 2 && q.w == q.tw && q.h == q.th;
  q.scaled4 = depth == 0 && !(q.w == q.tw && q.h == q.th) && (!q.semi || q.mode == 2) && q.w != 0 && q.h != 0;
  if (q.same_size) {
    // Blend modes 2 and 3 leave 15-bit quads alone.
    if (q.semi && q.mode >= 2) return false;
    q.texel_w = q.tw;
    q.tex_h = q.th;
    q.texels = read_rect(page_x + (minu - mirror), tex_y, q.tw, q.th);
    return q.w > 0 && q.h > 0;
  }
  if (!q.scaled4) return false;
  // The texture rectangle starts at the unit holding texel minu (less one when mirrored); the columns sampled
  // reach minu & 3 + tw - 1 past its start, so the read spans them all rather than the console's (tw + 3) / 4
  // units, which stop short when minu is not on a unit's start.
  q.first_column = minu & 3;
  q.texel_w = (q.first_column + q.tw + 3) / 4 + 1;
  q.tex_h = std::max<std::int32_t>(q.th, 1);
  q.texels = read_rect(page_x + ((minu - mirror) >> 2), tex_y, q.texel_w, q.tex_h);
  const std::vector<std::uint16_t> pal =
      read_rect(static_cast<int>(clut & 0x3F) * 16, static_cast<int>((clut >> 6) & 0x1FF), 16, 1);
  std::copy(pal.begin(), pal.end(), q.palette.begin());
  return true;
}

/// Writes the quad's pixels into the frame rows [row_first, row_last) and screen columns [col_first, col_last).
void write_quad(const QuadJob& q, int frame_x, int frame_y, int row_first, int row_last, int col_first, int col_last) {
  if (row_first >= row_last || col_first >= col_last) return;
  // The bytes of pixels col_first .. col_last - 1 lie in these 16-bit units of each row.
  const int byte0 = 2 * frame_x + 3 * col_first;
  const int byte1 = 2 * frame_x + 3 * col_last;
  const int unit0 = byte0 / 2;
  const int units = (byte1 + 1) / 2 - unit0;
  const int rows = row_last - row_first;
  std::vector<std::uint16_t> area = read_rect(unit0, frame_y + row_first, units, rows);
  for (int sy = row_first; sy < row_last; ++sy) {
    const int r = sy - q.miny;
    auto* row = reinterpret_cast<std::uint8_t*>(area.data() + static_cast<std::size_t>(sy - row_first) * units);
    for (int sx = col_first; sx < col_last; ++sx) {
      const int k = sx - q.minx;
      std::array<std::uint8_t, 3> px{};
      const int at = 2 * frame_x + 3 * sx - 2 * unit0;
      // Video memory is little-endian 16-bit units: byte n of the row is the low or high half of unit n / 2.
      for (int ch = 0; ch < 3; ++ch) px[static_cast<std::size_t>(ch)] = row[at + ch];
      if (composite_pixel(q, k, r, px.data())) {
        for (int ch = 0; ch < 3; ++ch) row[at + ch] = px[static_cast<std::size_t>(ch)];
      }
    }
  }
  const psyq::GpuRect rect{static_cast<std::int16_t>(unit0), static_cast<std::int16_t>(frame_y + row_first),
                           static_cast<std::int16_t>(units), static_cast<std::int16_t>(rows)};
  psyq::upload_vram_rect(&rect, area.data());
}

// ---- The framed picture ----

constexpr std::uint32_t kFramedDrawMode = 0xE1000240u;  // semi-transparency 2: back minus front
constexpr std::uint32_t kFlatSemiQuad = 0x2B000000u;    // flat semi-transparent quad
constexpr std::uint32_t kDarkGrey = 0x404040u;
constexpr std::uint32_t kTexturedSemiRawQuad = 0x2F000000u;  // textured, semi-transparent, raw
constexpr std::uint32_t kPageLeft = 0x11A;                   // 15-bit pages at x 640 and 768, y 256
constexpr std::uint32_t kPageRight = 0x11C;

}  // namespace

// ---- State ----

kv::game::Movie* field_movie() { return overlay().movie.get(); }

int field_movie_frame_number() { return overlay().movie ? kv::game::movie_current_frame() : 0; }

void set_field_movie_skip(bool skip) { overlay().skip = skip ? 1 : 0; }
bool field_movie_skip() { return overlay().skip != 0; }
std::int32_t field_movie_second_entry() { return overlay().second_entry; }
std::int32_t field_movie_reserve() { return overlay().reserve; }

void field_movie_reset_for_tests() { overlay() = MovieOverlay{}; }

void field_movie_free() { end_movie(false); }

// ---- Compositor ----

std::int64_t movie_composite_quad(std::span<const std::uint32_t> words, int frame_x, int frame_y) {
  if (words.size() < kTexturedQuadWords) return 0;
  const std::int32_t x0 = xy_x(words[1]), y0 = xy_y(words[1]);
  const std::int32_t x1 = xy_x(words[3]), y1 = xy_y(words[3]);
  const std::int32_t x2 = xy_x(words[5]), y2 = xy_y(words[5]);
  const std::int32_t x3 = xy_x(words[7]), y3 = xy_y(words[7]);
  // 1. Only axis-aligned rectangles.
  if (x0 - x1 != x2 - x3 || y0 - y2 != y1 - y3) return 0;
  QuadJob q;
  q.w = std::abs(x0 - x1);
  q.h = std::abs(y0 - y2);
  // 2. Off-screen quads are rejected.
  const std::int32_t cx = (x0 + x1) / 2;
  const std::int32_t cy = (y0 + y2) / 2;
  if (std::abs(cx - kScreenCentreX) > (q.w + 1) / 2 + kScreenCentreX ||
      std::abs(cy - kScreenCentreY) > (q.h + 1) / 2 + kScreenCentreY) {
    return 0;
  }
  const std::int64_t covered = static_cast<std::int64_t>(q.w) * q.h;
  // 3. The texture.
  const std::uint32_t cmd = words[0] >> 24;
  q.k = Rgb{static_cast<std::int32_t>(words[0] & 0xFF), static_cast<std::int32_t>((words[0] >> 8) & 0xFF),
            static_cast<std::int32_t>((words[0] >> 16) & 0xFF)};
  q.raw = (cmd & kCmdRaw) != 0;
  q.semi = (cmd & kCmdSemi) != 0;
  const std::uint32_t clut = words[2] >> 16;
  const std::uint32_t page = words[4] >> 16;
  q.mode = static_cast<int>((page >> 5) & 3);
  const std::int32_t u0 = words[2] & 0xFF, v0 = (words[2] >> 8) & 0xFF;
  const std::int32_t u1 = words[4] & 0xFF;
  const std::int32_t v2 = (words[6] >> 8) & 0xFF;
  q.tw = std::abs(u0 - u1);
  q.th = std::abs(v2 - v0);
  q.mirrored = ((x0 - x1) > 0 && (u0 - u1) < 0) || ((x0 - x1) < 0 && (u0 - u1) > 0);
  q.minx = std::min(x0, x1);
  q.miny = std::min(y0, y2);
  if (!prepare_texture(q, page, clut, std::min(u0, u1), std::min(v0, v2))) return covered;
  // 8. Write-back: a quad wholly inside the 320 columns is written whole (its rows kept to the frame's 240, so
  // that it never reaches the other display area); otherwise only its columns and rows on the screen.
  if (q.minx >= 0 && q.minx + q.w <= kFramePixels) {
    write_quad(q, frame_x, frame_y, std::max(q.miny, 0), std::min(q.miny + q.h, kFrameRows), q.minx, q.minx + q.w);
  } else {
    write_quad(q, frame_x, frame_y, std::max(q.miny, 0), std::min(q.miny + q.h, kPartialRows), std::max(q.minx, 0),
               std::min(q.minx + q.w, kFramePixels));
  }
  return covered;
}

std::int64_t movie_composite_ot() {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr || render->current_buffer->ot_main.empty()) return 0;
  const kv::game::MovieState& st = kv::game::movie_state();
  // The frame shown next: the display area the player does not show now.
  const int frame_x = st.movie_rect.x;
  const int frame_y = st.movie_rect.y + (st.buffer_index != 0 ? kTallRows : 0);
  std::int64_t total = 0;
  const psyq::GpuPacket* p = render->current_buffer->ot_main.data();
  for (std::size_t n = 0; p != nullptr; ++n, p = p->next) {
    // Packets outside the field's packet memory, or a walk longer than any table, end the walk.
    if (n == kMaxWalk || !psyq::packet_memory_contains(p, sizeof(psyq::GpuPacket))) {
      runtime::warn_once("field_movie:ot",
                         "field movie: an ordering-table link leaves packet memory; compositing stops");
      break;
    }
    if (p->count <= 8) continue;
    if (!psyq::packet_memory_contains(p, sizeof(psyq::GpuPacket) + sizeof(std::uint32_t) * p->count)) continue;
    const std::uint32_t* w = psyq::packet_words(p);
    if (((w[0] >> 24) & kTexturedQuadMask) != kTexturedQuad) continue;
    total += movie_composite_quad(std::span<const std::uint32_t>(w, p->count), frame_x, frame_y);
  }
  kv::game::vblank_wait_for(static_cast<double>(total) * kCompositeVblanksPerPixel);
  return total;
}

void movie_frame_to_field(const psyq::GpuRect& frame, int target_row) {
  const int w = std::clamp<int>(frame.w, 0, kFramePixels);
  const int h = std::clamp<int>(frame.h, 0, kFrameRows);
  if (w == 0 || h == 0) return;
  const int units = (3 * w + 1) / 2;
  std::vector<std::uint16_t> src = read_rect(frame.x, frame.y, units, h);
  std::vector<std::uint16_t> out(static_cast<std::size_t>(w) * h);
  const auto channel = [](std::uint32_t c) { return (c < 252 ? c + 4 : 255) >> 3; };
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(src.data() + static_cast<std::size_t>(y) * units);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* px = row + 3 * x;
      out[static_cast<std::size_t>(y) * w + x] =
          static_cast<std::uint16_t>(channel(px[0]) | (channel(px[1]) << 5) | (channel(px[2]) << 10));
    }
  }
  const psyq::GpuRect rect{0, static_cast<std::int16_t>(target_row), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
  psyq::upload_vram_rect(&rect, out.data());
}

// ---- Starting and stepping a movie ----

void field_movie_start_overlay() {
  script_vm_read_args(kStartArgs);
  const std::int32_t number = script_arg(0);
  const bool short_rows = script_arg(1) != 0;
  ScriptCtx* vm = script_vm();
  MovieOverlay& st = overlay();
  if (st.movie) {
    if (vm != nullptr) vm->set_accumulator(0);
    return;
  }
  pump_until_idle();
  FieldContext& c = field_context();
  FieldRenderContext* render = field_render_context();
  const int rows = short_rows ? kShortRows : kTallRows;
  auto movie = std::make_unique<Movie>();
  st.framed = c.movie_frame != 0;
  if (st.framed) {
    movie->setup(kFramedX, kFramedY, kMovieWidth, rows, 0, 2);
    movie->mode_bits = kMaskBitOutput;
    if (render != nullptr) render->flip();
    psyq::wait_vblank(c.vblank_wait);
    apply_envs(render);
  } else {
    movie->setup(kFullX, kFullY, kMovieWidth, rows, 0, 3);
  }
  kv::game::movie_state().extra_wait = kFieldMovieExtraWait;
  movie->open(movie_entry(number));
  runtime::trace("field_movie_start");
  st.movie = std::move(movie);
  if (vm != nullptr) vm->set_accumulator(1);
}

bool field_movie_end_overlay(Field& field) {
  MovieOverlay& st = overlay();
  if (!st.movie) return true;
  FieldContext& c = field_context();
  FieldRenderContext* render = field_render_context();
  if (st.skip == 0 && st.movie->step() == 1) {
    if (kv::game::movie_deadline_reached()) {
      if (render != nullptr) {
        render->flip();
        // The framed path clears the tables too: the buffer just flipped to still links the packets of two
        // frames ago, whose primitive area this frame reuses.
        render->clear_ordering_tables();
      }
      field_task_run();
      if (!st.framed) {
        movie_composite_ot();
        st.movie->flip();
      } else {
        field_movie_frame_packets();
        // The frame stays where it was decoded: taken without a flip, so the next one is decoded there too.
        kv::game::MovieState& ms = kv::game::movie_state();
        ms.flip_pending = 0;
        ms.decoding = 0;
        if (render != nullptr && render->current_buffer != nullptr && !render->current_buffer->ot_main.empty()) {
          psyq::draw_ot(render->current_buffer->ot_main.data());
        }
        apply_envs(render);
      }
    }
    c.frames_this_tick = c.vblank_wait != 0 ? c.vblank_wait : 1;
    return false;
  }
  if (st.framed) {
    end_movie(false);
    return true;
  }
  // The last full-screen frame stays on the field's screen: copied into the buffer shown after the flip.
  const kv::game::MovieState& ms = kv::game::movie_state();
  const psyq::DisplayEnv& shown = ms.buffer_index == 0 ? st.movie->display_a : st.movie->display_b;
  if (render != nullptr) {
    const int target = render->current_buffer == &render->render_buffers[1] ? kShortRows : 0;
    movie_frame_to_field(shown.disp, target);
    render->clear_ordering_tables();
    render->flip();
  }
  psyq::wait_vblank(c.vblank_wait);
  apply_envs(render);
  field.envs_pending = 0;
  end_movie(true);
  return false;
}

void field_movie_frame_packets() {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr) return;
  int ox = 0;
  int oy = 0;
  if (const BgRenderer* bg = bg_renderer()) bg->screen_origin(ox, oy);
  const auto xy = [&](int x, int y) { return xy_word(x - ox, y - oy); };
  // Linked in reverse: each link goes to the head of the entry, so the draw mode runs first.
  emit<9>(*render, kOtSlotFramedMovie,
          {kTexturedSemiRawQuad, xy(66, 44), uv_word(0, 16, 0), xy(160, 44), uv_word(160, 16, kPageLeft), xy(80, 164),
           uv_word(0, 240, 0), xy(160, 164), uv_word(160, 240, 0)});
  emit<9>(*render, kOtSlotFramedMovie,
          {kTexturedSemiRawQuad, xy(160, 44), uv_word(32, 16, 0), xy(252, 44), uv_word(192, 16, kPageRight),
           xy(160, 164), uv_word(32, 240, 0), xy(238, 164), uv_word(192, 240, 0)});
  emit<5>(*render, kOtSlotFramedMovie, {kFlatSemiQuad | kDarkGrey, xy(68, 44), xy(252, 44), xy(80, 164), xy(236, 164)});
  emit<1>(*render, kOtSlotFramedMovie, {kFramedDrawMode});
}

// ---- Sequences ----

int field_movie_preload_args(std::uint32_t op_word) {
  return ((op_word >> kOpCodeShift) & kOpCodeMask) == kTwoArgOpCode ? 2 : 1;
}

void field_movie_preload(std::uint32_t op_word) {
  const bool two_args = field_movie_preload_args(op_word) == 2;
  script_vm_read_args(two_args ? 2 : 1);
  const std::int32_t sequence = script_arg(0);
  const std::int32_t second = two_args ? script_arg(1) : 0;
  MovieOverlay& st = overlay();
  ScriptCtx* vm = script_vm();
  resident_entries_free(kResidentAllLevels);
  st.second_entry = 0;
  if (two_args) {
    std::int32_t entry = second;
    if (entry < kSmallEntryNumbers) {
      entry = table_entry(kSmallEntryTable, second, kSmallEntryNumbers, true, "preload number table");
    }
    if (entry > 0) {
      script_preload_entry(vm, entry, true, 0);
      st.second_entry = static_cast<std::int16_t>(entry);
    }
  }
  const std::int32_t cues = sequence_entry(sequence);
  const DiscLoader* disc = field_context().disc;
  if (cues < 0 || disc == nullptr) return;
  const std::int64_t size = disc->entry_size(cues);
  std::int64_t budget = kPreloadBudget;
  for (const ResidentEntry& slot : resident_entries()) {
    if (slot.level != 0) budget -= static_cast<std::int64_t>(slot.data.size()) + kSlotOverhead;
  }
  std::int64_t limit = 0;
  if (size + st.reserve > budget) {
    limit = std::min(budget - st.reserve, kPartialPreloadMax) / kSectorBytes * kSectorBytes;
    // Nothing fits beside the reserve: a limit of 0 would ask for the whole entry, so none is preloaded and
    // the sequence reads its cue list when it starts.
    if (limit <= 0) {
      runtime::warn_once("field_movie:budget",
                         "field movie: no room to preload a cue list; the sequence reads it when it starts");
      return;
    }
  }
  script_preload_entry(vm, cues, false, static_cast<int>(limit));
}

bool field_movie_sequence_overlay() {
  script_vm_read_args(kSequenceArgs);
  std::array<std::int32_t, kSequenceArgs> a{};
  for (int i = 0; i < kSequenceArgs; ++i) a[static_cast<std::size_t>(i)] = script_arg(i);
  const std::int32_t sequence = a[0];
  const std::int32_t map = a[1];
  MovieOverlay& st = overlay();
  FieldContext& c = field_context();
  Field* field = field_instance();
  // Two movies never share the one stream: a movie from the start service still playing ends first.
  if (st.movie) end_movie(true);

  // 1. The scene goes unless the sequence keeps it; actors and windows go in every case.
  pump_until_idle();
  const std::int32_t cue_entry = sequence_entry(sequence);
  const bool keeps_scene =
      std::find(kSceneKeepingSequences.begin(), kSceneKeepingSequences.end(), sequence) != kSceneKeepingSequences.end();
  if (!keeps_scene) {
    if (field != nullptr) field_teardown_scene(*field, true);
    fx_free_layer_buffers();
    bg_renderer_destroy();
    world_bg_destroy();
  }
  actor_delete(actor_system(), -1);
  msg_windows_free(-1);

  // 2. Two video-memory columns the prologue overwrites are parked.
  psyq::copy_vram_rect(&kSavedColumnA, kParkX, kParkYA);
  psyq::copy_vram_rect(&kSavedColumnB, kParkX, kParkYB);

  // 3. The cue list: resident in full, resident in part (the rest read now), or read now.
  std::vector<std::uint8_t> cues;
  bool partial = false;
  bool finished = false;
  std::uint32_t asked = 0;
  std::vector<std::uint8_t>* resident = cue_entry >= 0 ? resident_entry(cue_entry, &finished, &asked) : nullptr;
  if (resident == nullptr || !finished || resident_entry_failed(cue_entry)) {
    runtime::log_warning_printf("[field_movie] sequence %d: cue list %d was not preloaded; reading it\n",
                                static_cast<int>(sequence), static_cast<int>(cue_entry));
    if (cue_entry >= 0) cues = load_entry_bytes(cue_entry);
  } else if (asked == 0) {
    cues = *resident;
  } else {
    partial = true;
    cues.assign(resident->begin(), resident->begin() + std::min<std::size_t>(asked, resident->size()));
    resident_entry_release(cue_entry);
    const std::vector<std::uint8_t> whole = load_entry_bytes(cue_entry);
    if (whole.size() > cues.size())
      cues.insert(cues.end(), whole.begin() + static_cast<std::ptrdiff_t>(cues.size()), whole.end());
  }

  // 4-5. The prologue: its music from the second entry on the partial path, its cue list, its keep-music flag.
  auto prologue = std::make_unique<Prologue>();
  prologue->init();
  if (partial && st.second_entry != 0) {
    bool second_done = false;
    std::vector<std::uint8_t>* music = resident_entry(st.second_entry, &second_done, nullptr);
    if (music != nullptr && second_done && !resident_entry_failed(st.second_entry)) {
      std::vector<std::uint8_t> bytes = *music;
      prologue->load_music(bytes);
      // The slots holding the music entry are emptied and freed; the queue is idle, so no read targets them.
      for (ResidentEntry& slot : resident_entries()) {
        if (slot.level == 0 || slot.entry != st.second_entry) continue;
        slot.level = 0;
        std::vector<std::uint8_t>().swap(slot.data);
      }
    }
  }
  prologue->set_cues(cues);
  prologue->keep_music = a[7] != 0 ? 1 : 0;
  const BlockView& lr = c.leader;
  const std::int32_t current_map = lr.u16(leader::kCurrentMap);
  lr.set_u16(leader::kCurrentMap, static_cast<std::uint32_t>(map));
  lr.set_s32(leader::kPosX, a[2]);
  lr.set_s32(leader::kPosY, a[3]);
  lr.set_s32(leader::kPosZ, a[4]);
  lr.set_u16(leader::kFacing, static_cast<std::uint32_t>(a[5] * kFullTurn / kDegreesPerTurn));
  lr.set_u8(leader::kBrightness, static_cast<std::uint32_t>(a[6]));

  // 6. The prologue runs to its end as the field movie; an exception (the end of the run) frees it on the way.
  runtime::trace("field_movie_sequence");
  Prologue* playing = prologue.get();
  st.movie = std::move(prologue);
  st.framed = false;
  {
    struct EndsMovie {
      ~EndsMovie() { end_movie(false); }
    } ends_movie;
    while (playing->run(false) == kv::game::kPrologueRunning) playing->flip();
  }
  if (!partial) resident_entries_free(kResidentAllLevels);

  // 7. The field's screen again.
  FieldRenderContext* render = field_render_context();
  if (render != nullptr) render->init();
  const psyq::GpuRect parked_a{kParkX, kParkYA, kSavedColumnW, kSavedColumnH};
  const psyq::GpuRect parked_b{kParkX, kParkYB, kSavedColumnW, kSavedColumnH};
  psyq::copy_vram_rect(&parked_a, kSavedColumnA.x, kSavedColumnA.y);
  psyq::copy_vram_rect(&parked_b, kSavedColumnB.x, kSavedColumnB.y);
  field_set_screen_areas();
  apply_envs(render);
  if (render != nullptr) {
    render->flip();
    render->clear_ordering_tables();
  }

  // 8. Another place: the field loads it. The same map: the leader comes back where the sequence left it.
  if (map != current_map || !keeps_scene) return true;
  const int slot = field_flag(kFlagLeaderSlot) ? 0 : 1;
  const int direction = lr.u16(leader::kFacing) * kDegreesPerTurn / kFullTurn;
  Actor* leader_actor = actor_spawn(actor_system(), slot, slot, whole_point(a[2], a[3], a[4]), direction,
                                    lr.u8(leader::kBrightness), -1, -1, kLeaderSpawnFlags);
  actor_flags_or(leader_actor, 0, kLeaderPlacedFlags);
  const BlockView& g = c.script_globals;
  g.set_u8(fs::kControlLock, 0);
  g.set_u16(fs::kCameraSlot, static_cast<std::uint32_t>(slot));
  g.set_u16(fs::kControlSlot, static_cast<std::uint32_t>(slot));
  if (ScriptCtx* vm = script_vm()) {
    vm->bind_map_script();
    vm->rebound = 1;
  }
  actors_reset_world();
  if (psyq::SoundDriver* driver = field_sound_driver()) {
    for (int waited = 0; psyq::snd_is_busy(*driver) && waited < kSoundBusyLimit; ++waited) psyq::wait_vblank(0);
  }
  for (int i = 0; i < kSequenceSettleVblanks; ++i) psyq::wait_vblank(0);
  st.reserve = kSequenceReserve;
  return false;
}

// ---- The exit to the credits ----

bool run_section6_program(Field& field) {
  if (field_instance() != &field || field_marked_freed() || (map_section_kinds() & kSection6Program) == 0) {
    return false;
  }
  runtime::trace("field_run_section6_program");
  GameContext* game = field.game_ctx != nullptr ? field.game_ctx : game_context();
  resident_entries_free(kResidentAllLevels);
  if (psyq::SoundDriver* driver = field_sound_driver()) psyq::snd_stop(*driver);
  field_teardown_scene(field, false);
  fx_free_layer_buffers();
  bg_renderer_destroy();
  world_bg_destroy();
  actor_delete(actor_system(), -1);
  msg_windows_free(-1);
  field_music_sequence_empty();
  end_movie(false);
  field_destroy_subsystems();
  psyq::gpu_reset(1);
  psyq::set_display_enabled(0);
  // Nothing stays in the handoff store: the field state block goes too, so the title after the credits starts
  // from a clean store.
  if (HandoffStore* store = field_context().handoff_store; store != nullptr) {
    unbind_field_state_views();
    void* block = store->find(kHandoffFieldState);
    HandoffStore::FreeBlock free_block = store->free_function(kHandoffFieldState);
    store->release(kHandoffFieldState);
    if (block != nullptr && free_block != nullptr) free_block(block);
  }
  // The Field is owned by the program's entry, which frees it once this exception has left the frames using it.
  field_free(&field);
  throw_program_switch(game, kProgramCredits);
}

}  // namespace kv::game::field
