// The console graphics library over the emulated GPU it owns: words, environments, state packets,
// ordering tables with a bounded packet walk, transfers and the vertical-blank wait through the console host.
#include "psyq/gpu_library.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "psyq/console_host.h"
#include "psyq/gpu_commands.h"
#include "runtime/base/fault_hook.h"
#include "runtime/base/log.h"

namespace kv::psyq {
namespace {

// The GPU the library draws into, with the display switch and the vblank count of the last wait's return.
struct LibraryState {
  GpuState gpu;
  bool display_enabled = false;
  std::uint64_t last_vsync = 0;
};

LibraryState& library_state() {
  static LibraryState state;
  return state;
}

GpuState& library_gpu() { return library_state().gpu; }

void send(std::uint32_t word) { gpu_gp0(library_gpu(), &word, 1); }

std::uint32_t u16(int v) { return static_cast<std::uint32_t>(v) & 0xFFFFu; }

// ---- Packet memory ----

// Registered ranges by start address; the last range hit is remembered, since consecutive packets of a
// list nearly always share one pool.
struct PacketRanges {
  std::map<std::uintptr_t, std::size_t> ranges;
  std::uintptr_t hit_begin = 0;
  std::uintptr_t hit_end = 0;
};

// Never destroyed: owners of packet memory with static storage (a game program's render context) unregister
// in their destructors, which may run after this file's statics at exit.
PacketRanges& packet_ranges() {
  static PacketRanges* ranges = new PacketRanges;
  return *ranges;
}

}  // namespace

void packet_memory_add(const void* begin, std::size_t bytes) {
  if (begin == nullptr || bytes == 0) return;
  PacketRanges& pr = packet_ranges();
  pr.ranges[reinterpret_cast<std::uintptr_t>(begin)] = bytes;
  pr.hit_begin = pr.hit_end = 0;
}

void packet_memory_remove(const void* begin) {
  PacketRanges& pr = packet_ranges();
  pr.ranges.erase(reinterpret_cast<std::uintptr_t>(begin));
  pr.hit_begin = pr.hit_end = 0;
}

void packet_memory_reset() { packet_ranges() = PacketRanges{}; }

bool packet_memory_contains(const void* p, std::size_t bytes) {
  PacketRanges& pr = packet_ranges();
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (a >= pr.hit_begin && a < pr.hit_end) return bytes <= pr.hit_end - a;
  auto it = pr.ranges.upper_bound(a);
  if (it == pr.ranges.begin()) return false;
  --it;
  const std::uintptr_t end = it->first + it->second;
  if (a >= end) return false;
  pr.hit_begin = it->first;
  pr.hit_end = end;
  return bytes <= end - a;
}

// ---- Words ----

std::uint16_t tpage_word(int depth, int mode, int x, int y) {
  return static_cast<std::uint16_t>(((depth & 3) << 7) | ((mode & 3) << 5) | ((x >> 6) & 15) | ((y >> 4) & 0x10) |
                                    ((y << 2) & 0x800));
}

std::uint16_t clut_word(int x, int y) { return static_cast<std::uint16_t>(((x >> 4) & 63) | (y << 6)); }

std::uint32_t draw_mode_word(int draw_on_display, int dither, int tpage) {
  return 0xE1000000u | (static_cast<std::uint32_t>(tpage) & 0x9FFu) | (dither != 0 ? 1u << 9 : 0u) |
         (draw_on_display != 0 ? 1u << 10 : 0u);
}

std::uint32_t texture_window_word(const GpuRect* tw) {
  if (tw == nullptr || (tw->w == 0 && tw->h == 0)) return 0xE2000000u;
  // The mask comes from the size and the offset from the position, in units of 8 texels.
  return 0xE2000000u | ((static_cast<std::uint32_t>(-tw->w) >> 3) & 31) |
         ((static_cast<std::uint32_t>(-tw->h) >> 3) & 31) << 5 | ((static_cast<std::uint32_t>(tw->x) >> 3) & 31) << 10 |
         ((static_cast<std::uint32_t>(tw->y) >> 3) & 31) << 15;
}

// ---- State ----

int gpu_reset(int mode) {
  for (std::uint32_t code = 0xE1; code <= 0xE6; ++code) send(code << 24);
  if (mode == 0) library_state().display_enabled = false;
  return 0;
}

DrawEnv* make_draw_env(DrawEnv* env, int x, int y, int w, int h) {
  env->clip = GpuRect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                      static_cast<std::int16_t>(h)};
  env->offset[0] = static_cast<std::int16_t>(x);
  env->offset[1] = static_cast<std::int16_t>(y);
  env->tex_window = GpuRect{};
  env->tpage = 10;
  env->dither = 1;
  env->draw_on_display = h == 480 ? 0 : 1;
  env->clear_bg = 0;
  return env;
}

DisplayEnv* make_display_env(DisplayEnv* env, int x, int y, int w, int h) {
  env->disp = GpuRect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                      static_cast<std::int16_t>(h)};
  env->screen = GpuRect{0, 0, 256, 240};
  env->interlace = 0;
  env->rgb24 = 0;
  env->reserved[0] = env->reserved[1] = 0;
  return env;
}

const DrawEnv* apply_draw_env(const DrawEnv* env) {
  const GpuRect& c = env->clip;
  send(0xE3000000u | ((static_cast<std::uint32_t>(c.y) << 10) & 0x7FC00u) | (static_cast<std::uint32_t>(c.x) & 0x3FFu));
  const int bottom = std::clamp(c.y + c.h - 1, 0, kVramHeight - 1);
  const int right = std::clamp(c.x + c.w - 1, 0, kVramWidth - 1);
  send(0xE4000000u | static_cast<std::uint32_t>(bottom) << 10 | static_cast<std::uint32_t>(right));
  send(0xE5000000u | ((static_cast<std::uint32_t>(env->offset[1]) << 11) & 0x3FF800u) |
       (static_cast<std::uint32_t>(env->offset[0]) & 0x7FFu));
  send(draw_mode_word(env->draw_on_display, env->dither, env->tpage));
  send(texture_window_word(&env->tex_window));
  if (env->clear_bg) {
    const std::uint32_t fill[3] = {
        0x02000000u | std::uint32_t{env->bg_b} << 16 | std::uint32_t{env->bg_g} << 8 | env->bg_r,
        u16(c.x) | u16(c.y) << 16, u16(c.w) | u16(c.h) << 16};
    gpu_gp0(library_gpu(), fill, 3);
  }
  return env;
}

const DisplayEnv* apply_display_env(const DisplayEnv* env) {
  GpuState& gpu = library_gpu();
  gpu.disp_x = env->disp.x;
  gpu.disp_y = env->disp.y;
  gpu.disp_w = env->disp.w;
  gpu.disp_h = env->disp.h;
  // The screen window counts lines of a 240-line screen; an interlaced display of more than 256 rows shows two
  // of its rows on each line.
  const int rows_per_line = (env->interlace && env->disp.h > 256) ? 2 : 1;
  gpu.visible_h = env->screen.h * rows_per_line;
  gpu.screen_y = env->screen.y * rows_per_line;
  gpu.rgb24 = env->rgb24 != 0 ? 1 : 0;
  return env;
}

void set_display_enabled(int flag) { library_state().display_enabled = flag != 0; }

bool display_enabled() { return library_state().display_enabled; }

GpuState& gpu_state() { return library_state().gpu; }

void gpu_state_reset() { library_state() = LibraryState{}; }

// ---- State packets ----

void make_mode_packet(GpuPacket* packet, int draw_on_display, int dither, int tpage, const GpuRect* tex_window) {
  packet->count = 2;
  packet_words(packet)[0] = draw_mode_word(draw_on_display, dither, tpage);
  packet_words(packet)[1] = texture_window_word(tex_window);
}

void make_tpage_packet(GpuPacket* packet, int draw_on_display, int dither, int tpage) {
  packet->count = 1;
  packet_words(packet)[0] = draw_mode_word(draw_on_display, dither, tpage);
}

void make_offset_packet(GpuPacket* packet, const std::int16_t offset[2]) {
  packet->count = 2;
  packet_words(packet)[0] = 0xE5000000u | ((static_cast<std::uint32_t>(offset[1]) << 11) & 0x3FF800u) |
                            (static_cast<std::uint32_t>(offset[0]) & 0x7FFu);
  packet_words(packet)[1] = 0;
}

void make_texwindow_packet(GpuPacket* packet, const GpuRect* tex_window) {
  packet->count = 2;
  packet_words(packet)[0] = texture_window_word(tex_window);
  packet_words(packet)[1] = 0;
}

void make_move_packet(GpuPacket* packet, const GpuRect* rect, int x, int y) {
  if (rect->w == 0 || rect->h == 0) {
    packet->count = 0;
    return;
  }
  packet->count = 5;
  std::uint32_t* w = packet_words(packet);
  w[0] = 0x01000000u;
  w[1] = 0x80000000u;
  w[2] = u16(rect->x) | u16(rect->y) << 16;
  w[3] = u16(x) | u16(y) << 16;
  w[4] = u16(rect->w) | u16(rect->h) << 16;
}

void make_area_packet(GpuPacket* packet, const GpuRect* rect) {
  const int x1 = std::clamp<int>(rect->x, 0, kVramWidth - 1);
  const int y1 = std::clamp<int>(rect->y, 0, kVramHeight - 1);
  const int x2 = std::clamp(rect->x + rect->w - 1, 0, kVramWidth - 1);
  const int y2 = std::clamp(rect->y + rect->h - 1, 0, kVramHeight - 1);
  packet->count = 2;
  packet_words(packet)[0] = 0xE3000000u | static_cast<std::uint32_t>(y1) << 10 | static_cast<std::uint32_t>(x1);
  packet_words(packet)[1] = 0xE4000000u | static_cast<std::uint32_t>(y2) << 10 | static_cast<std::uint32_t>(x2);
}

// ---- Ordering tables ----

GpuPacket* clear_ot(GpuPacket* table, int n) {
  for (int i = 0; i < n; ++i) {
    table[i].next = i + 1 < n ? &table[i + 1] : nullptr;
    table[i].count = 0;
  }
  return table;
}

GpuPacket* clear_ot_reversed(GpuPacket* table, int n) {
  for (int i = 0; i < n; ++i) {
    table[i].next = i > 0 ? &table[i - 1] : nullptr;
    table[i].count = 0;
  }
  return table;
}

namespace {

constexpr const char* kBadPacketKey = "draw_ot_bad_packet";
constexpr const char* kBadPacketText = "draw_ot: a packet lies outside packet memory; the rest of the list is skipped";

// A packet may be followed when its header and all its words lie in one registered range. The range of the
// last packet is tried first, where nearly every packet of a list lies.
bool packet_ok(const GpuPacket* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (a % alignof(GpuPacket) != 0) return false;
  const PacketRanges& pr = packet_ranges();
  if (a >= pr.hit_begin && a < pr.hit_end && pr.hit_end - a >= sizeof(GpuPacket))
    return sizeof(GpuPacket) + std::size_t{p->count} * sizeof(std::uint32_t) <= pr.hit_end - a;
  if (!packet_memory_contains(p, sizeof(GpuPacket))) return false;
  return packet_memory_contains(p, sizeof(GpuPacket) + std::size_t{p->count} * sizeof(std::uint32_t));
}

// How many packets of the list to run: up to the end, up to a packet outside packet memory, or every
// packet of a loop once (Brent's cycle finding: constant memory, each link followed a few times at most).
std::size_t chain_length(const GpuPacket* first) {
  if (first == nullptr) return 0;
  if (!packet_ok(first)) {
    runtime::warn_once(kBadPacketKey, kBadPacketText);
    return 0;
  }
  std::size_t valid = 1;
  std::size_t power = 1;
  std::size_t lambda = 1;
  const GpuPacket* tortoise = first;
  const GpuPacket* hare = first->next;
  while (hare != tortoise) {
    if (hare == nullptr) return valid;
    if (!packet_ok(hare)) {
      runtime::warn_once(kBadPacketKey, kBadPacketText);
      return valid;
    }
    ++valid;
    if (power == lambda) {
      tortoise = hare;
      power *= 2;
      lambda = 0;
    }
    hare = hare->next;
    ++lambda;
  }
  // A loop of length lambda: find where it starts (mu) and run each packet of the list once.
  const GpuPacket* a = first;
  const GpuPacket* b = first;
  for (std::size_t i = 0; i < lambda; ++i) b = b->next;
  std::size_t mu = 0;
  while (a != b) {
    a = a->next;
    b = b->next;
    ++mu;
  }
  runtime::warn_once("draw_ot_loop", "draw_ot: the packet list loops; each packet is drawn once");
  return mu + lambda;
}

}  // namespace

void gpu_draw_chain(GpuState& gpu, const GpuPacket* first) {
  // The whole list is checked before anything is drawn; drawing writes only video memory, so the checked
  // links stay as they were.
  const std::size_t n = chain_length(first);
  const GpuPacket* p = first;
  for (std::size_t i = 0; i < n; ++i, p = p->next) {
    if (p->count != 0) gpu_run_packets(gpu, packet_words(p), p->count);
  }
}

void draw_ot(const GpuPacket* first) { gpu_draw_chain(library_gpu(), first); }

int gpu_sync(int /*mode*/) { return 0; }

const void* align_down4(const void* p) {
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{3});
}

// ---- Transfers ----

int upload_vram_rect(const GpuRect* rect, const void* pixels) {
  gpu_upload_rect(library_gpu(), *rect, static_cast<const std::uint16_t*>(align_down4(pixels)));
  return 0;
}

int download_vram_rect(const GpuRect* rect, std::uint16_t* out) {
  gpu_download_rect(library_gpu(), *rect, out);
  return 0;
}

int copy_vram_rect(const GpuRect* rect, int x, int y) {
  gpu_copy_rect(library_gpu(), *rect, x, y);
  return 0;
}

int fill_vram_rect(const GpuRect* rect, int r, int g, int b) {
  gpu_fill_rect(library_gpu(), *rect, r, g, b);
  return 0;
}

// ---- Vertical blank ----

int wait_vblank(int mode) {
  ConsoleHost& host = console_host();
  if (mode < 0) return static_cast<int>(static_cast<std::uint32_t>(host.vblank_count()));
  if (mode == 1) return 0;
  const std::uint64_t count = host.vblank_count();
  std::uint64_t& last = library_state().last_vsync;
  if (mode == 0 || count - last >= static_cast<std::uint64_t>(mode)) {
    host.step_vblank();
  } else {
    // Wait until mode vblanks have passed since the previous return.
    const std::uint64_t steps = last + static_cast<std::uint64_t>(mode) - count;
    for (std::uint64_t i = 0; i < steps; ++i) host.step_vblank();
  }
  last = host.vblank_count();
  if constexpr (runtime::kFaultsBuilt) runtime::fault_vblanks(count, last);
  return 0;
}

int set_vblank_callback(void (*callback)()) {
  console_host().set_vblank_callback(callback);
  return 0;
}

}  // namespace kv::psyq
