// The console graphics library over the emulated GPU it owns: page and CLUT words, drawing and display
// environments, state packets, ordering tables, transfers and the vertical-blank wait.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "psyq/gpu.h"

namespace kv::psyq {

/// A rectangle of four signed 16-bit values.
using GpuRect = VramRect;

/// The unit of an ordering table: a link, the number of GP0 words that follow the header, 4 reserved bytes.
struct GpuPacket {
  GpuPacket* next = nullptr;
  std::uint32_t count = 0;
  std::uint32_t reserved = 0;
};

/// A packet header with room for N command words right behind it.
template <std::size_t N>
struct GpuPacketOf {
  GpuPacket head;
  std::array<std::uint32_t, N> words{};
};
static_assert(sizeof(GpuPacket) % alignof(std::uint32_t) == 0);

/// The command words that follow a packet header.
inline std::uint32_t* packet_words(GpuPacket* packet) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(packet) + sizeof(GpuPacket));
}
inline const std::uint32_t* packet_words(const GpuPacket* packet) {
  return reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const unsigned char*>(packet) + sizeof(GpuPacket));
}

/// A drawing environment.
struct DrawEnv {
  GpuRect clip;
  std::int16_t offset[2] = {0, 0};
  GpuRect tex_window;
  std::uint16_t tpage = 0;
  std::uint8_t dither = 0;
  std::uint8_t draw_on_display = 0;
  std::uint8_t clear_bg = 0;
  std::uint8_t bg_r = 0;
  std::uint8_t bg_g = 0;
  std::uint8_t bg_b = 0;
  GpuPacketOf<15> packet;  // reserved: the calls here neither fill nor read it
};

/// A display environment.
struct DisplayEnv {
  GpuRect disp;    // the video-memory area shown
  GpuRect screen;  // the screen window, y the first line shown of a 240-line screen; w 256, h 240: full screen
  std::uint8_t interlace = 0;
  std::uint8_t rgb24 = 0;
  std::uint8_t reserved[2] = {0, 0};
};

// ---- Words ----

/// The texture-page word for a colour depth, semi-transparency mode and page position.
std::uint16_t tpage_word(int depth, int mode, int x, int y);

/// The CLUT id of a colour table at (x, y).
std::uint16_t clut_word(int x, int y);

/// The E1 word for draw-on-display, dither and a page word.
std::uint32_t draw_mode_word(int draw_on_display, int dither, int tpage);

/// The E2 word for a texture window (null or zero size: none).
std::uint32_t texture_window_word(const GpuRect* tex_window);

// ---- State ----

/// Sends the six reset state words (E1-E6); mode 0 also turns the display off. Returns 0.
int gpu_reset(int mode);

/// Fills a drawing environment for the area (x, y, w, h); returns env.
DrawEnv* make_draw_env(DrawEnv* env, int x, int y, int w, int h);

/// Fills a display environment showing (x, y, w, h) on the full screen; returns env.
DisplayEnv* make_display_env(DisplayEnv* env, int x, int y, int w, int h);

/// Sends the environment's state words (and its background fill) to the GPU; returns env.
const DrawEnv* apply_draw_env(const DrawEnv* env);

/// Sets the GPU's display area from the environment, with the shown height (screen.h) and the row where the
/// picture starts on the screen (screen.y), both doubled for an interlaced display of more than 256 rows;
/// returns env.
const DisplayEnv* apply_display_env(const DisplayEnv* env);

/// Turns the presented display on (flag != 0) or off.
void set_display_enabled(int flag);

/// True while the display is on (set_display_enabled; gpu_reset(0) turns it off).
bool display_enabled();

/// The emulated GPU the library draws into, made on first use in its initial state.
GpuState& gpu_state();

/// Puts the GPU back to its initial state, the display off and the vblank wait's count at 0 (tests, new runs).
void gpu_state_reset();

// ---- State packets (each writes count and words; the link belongs to whoever links the packet) ----

/// E1 and E2 words: draw mode and texture window (null: none).
void make_mode_packet(GpuPacket* packet, int draw_on_display, int dither, int tpage, const GpuRect* tex_window);

/// The E1 word alone.
void make_tpage_packet(GpuPacket* packet, int draw_on_display, int dither, int tpage);

/// The E5 drawing-offset word, then a zero word.
void make_offset_packet(GpuPacket* packet, const std::int16_t offset[2]);

/// The E2 texture-window word (null: none), then a zero word.
void make_texwindow_packet(GpuPacket* packet, const GpuRect* tex_window);

/// A video-memory copy of rect to (x, y); count 0 when rect has no width or height.
void make_move_packet(GpuPacket* packet, const GpuRect* rect, int x, int y);

/// E3 and E4 words for a draw area, clamped to video memory.
void make_area_packet(GpuPacket* packet, const GpuRect* rect);

// ---- Ordering tables ----

/// Links entry i to entry i + 1 (the last to null), every count 0; returns table.
GpuPacket* clear_ot(GpuPacket* table, int n);

/// Links entry i to entry i - 1 (entry 0 to null), every count 0; returns table.
GpuPacket* clear_ot_reversed(GpuPacket* table, int n);

/// Runs every packet from first to the end of its links on the runtime's GPU. The walk only follows packets
/// inside registered packet memory and ends, with a one-time report, at a packet outside it or at a loop.
void draw_ot(const GpuPacket* first);

/// The same walk on a given GPU.
void gpu_draw_chain(GpuState& gpu, const GpuPacket* first);

/// Returns at once: drawing is immediate. Returns 0.
int gpu_sync(int mode);

/// The pointer with its two low bits cleared.
const void* align_down4(const void* p);

// ---- Packet memory ----

/// Registers bytes at begin as memory that packets and ordering tables may live in.
void packet_memory_add(const void* begin, std::size_t bytes);

/// Forgets the registered range that starts at begin.
void packet_memory_remove(const void* begin);

/// Forgets every registered range (tests).
void packet_memory_reset();

/// True when bytes at p lie wholly inside one registered range.
bool packet_memory_contains(const void* p, std::size_t bytes);

/// Registers a range for the lifetime of the object.
class PacketMemory {
 public:
  PacketMemory(const void* begin, std::size_t bytes) : begin_(begin) { packet_memory_add(begin, bytes); }
  ~PacketMemory() { packet_memory_remove(begin_); }
  PacketMemory(const PacketMemory&) = delete;
  PacketMemory& operator=(const PacketMemory&) = delete;

 private:
  const void* begin_;
};

// ---- Transfers on the runtime's GPU (each returns 0) ----

/// Uploads w x h pixels, the source pointer first rounded down to a multiple of 4 bytes.
int upload_vram_rect(const GpuRect* rect, const void* pixels);

/// Downloads w x h pixels.
int download_vram_rect(const GpuRect* rect, std::uint16_t* out);

/// Copies the rectangle to (x, y); w 0 and h 0 mean 1,024 and 512.
int copy_vram_rect(const GpuRect* rect, int x, int y);

/// Fills the rectangle with a colour of 8-bit channels.
int fill_vram_rect(const GpuRect* rect, int r, int g, int b);

// ---- Vertical blank ----

/// mode < 0: the vblank count; 1: returns; 0: one vblank; n: until n vblanks since the last return. The
/// vblanks are the console host's.
int wait_vblank(int mode);

/// Hands the console host the function its per-vblank step calls as its controller callback. Returns 0.
int set_vblank_callback(void (*callback)());

}  // namespace kv::psyq
