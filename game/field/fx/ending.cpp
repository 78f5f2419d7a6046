// The ending overlay: takes the screen over in 640 x 480 interlaced mode, uploads the closing text, picture and
// music from the disc, then reveals the closing line with a soft pen three pixels a frame, fades the picture in
// and starts the music, and keeps showing that screen until the runtime's quit request unwinds the loop.
#include "game/field/fx/ending.h"

#include <algorithm>
#include <optional>
#include <string>

#include "disc/glyphs.h"
#include "disc/slz.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_tasks.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::field {
namespace {

// The screen: 640 x 480, interlaced.
constexpr std::int16_t kInterlacedWidth = 640;
constexpr std::int16_t kInterlacedHeight = 480;

// Where the text image and its palette go, and how the quads address them: 4-bit page at (640, 0) with
// semi-transparency 1, palette at (0, 507).
constexpr int kTextX = 640;
constexpr int kTextY = 0;
constexpr int kTextPaletteY = 507;
constexpr std::uint16_t kTextPage = 0x2A;
constexpr std::uint16_t kTextPalette = 0x7EC0;
// The closing picture: 15-bit page at (704, 0) with semi-transparency 1.
constexpr int kPictureX = 704;
constexpr int kPictureY = 0;
constexpr std::uint16_t kPicturePage = 0x12B;

// The text image: rows of 22 pixels, 255 pixels of the line each; on screen the line lies at y 220 to 242.
constexpr std::int32_t kRowPixels = 255;
constexpr std::int32_t kRowHeight = 22;
constexpr std::int32_t kLineTop = 220;
constexpr std::int32_t kLineBottom = kLineTop + kRowHeight;
// The pen: 30 pixels wide, bright at its left edge and black at its right; it splits at a row's end from g 225.
constexpr std::int32_t kPenWidth = 30;
constexpr std::int32_t kPenSplit = kRowPixels - kPenWidth;
constexpr std::int32_t kNeutralGrey = 128;
// The picture starts to fade in 150 pixels of reveal past the line's end and is full 60 later; the music starts
// 250 past the end.
constexpr std::int32_t kPictureDelay = 150;
constexpr std::int32_t kPictureFade = 60;
constexpr std::int32_t kMusicDelay = 250;
constexpr int kMusicFadeIn = 360;
// The reveal advances three pixels a frame (two vblanks) and stops counting after a million frames.
constexpr std::int32_t kRevealStep = 3;
constexpr std::int32_t kLastCountedFrame = 999999;

// The closing picture's three quads: screen rectangle and texture rectangle; the last one's right edge and
// width come from the release's language table (entries 59 and 60).
struct PicturePiece {
  std::int32_t x0, y0, x1, y1, u0, v0, u1, v1;
};
constexpr std::array<PicturePiece, 2> kPicturePieces{
    {{68, 120, 315, 200, 8, 0, 255, 80}, {314, 120, 569, 208, 0, 80, 255, 168}}};
constexpr PicturePiece kPictureLastPiece{365, 365, 0, 445, 0, 168, 0, 248};
constexpr std::size_t kPictureRightEntry = 59;
constexpr std::size_t kPictureWidthEntry = 60;

// Entry 4336's closing picture: u16 mode (depth in bits 0-1), two u16 not used, u16 width in 16-bit units, u16
// height, the pixel words from byte 10.
constexpr std::size_t kPictureModeAt = 0;
constexpr std::size_t kPictureWidthAt = 6;
constexpr std::size_t kPictureHeightAt = 8;
constexpr std::size_t kPicturePixelsAt = 10;
// Entry 2675: a u32 offset of the instrument bank, the SLZ-packed sequence from byte 4.
constexpr std::size_t kMusicSequenceAt = 4;

// GPU words.
constexpr std::uint32_t kCmdShadedTexturedQuad = 0x3E000000u;  // semi-transparent, a colour per corner
constexpr int kShadedQuadWords = 12;
constexpr int kFlatQuadWords = 9;

constexpr psyq::GpuRect kScreenRect{0, 0, kInterlacedWidth, kInterlacedHeight};

std::vector<std::uint8_t>& music_buffer() {
  static std::vector<std::uint8_t> buffer;
  return buffer;
}

EndingQuad text_quad(bool shaded, std::int32_t x0, std::int32_t x1, std::int32_t u0, std::int32_t u1, std::int32_t row,
                     std::int32_t left_grey, std::int32_t right_grey) {
  EndingQuad q;
  q.shaded = shaded;
  q.x = {x0, x1, x0, x1};
  q.y = {kLineTop, kLineTop, kLineBottom, kLineBottom};
  q.u = {u0, u1, u0, u1};
  q.v = {kRowHeight * row, kRowHeight * row, kRowHeight * (row + 1), kRowHeight * (row + 1)};
  q.grey = {left_grey, right_grey, left_grey, right_grey};
  q.clut = kTextPalette;
  q.tpage = kTextPage;
  return q;
}

EndingQuad picture_quad(const PicturePiece& p, std::int32_t grey) {
  EndingQuad q;
  q.x = {p.x0, p.x1, p.x0, p.x1};
  q.y = {p.y0, p.y0, p.y1, p.y1};
  q.u = {p.u0, p.u1, p.u0, p.u1};
  q.v = {p.v0, p.v0, p.v1, p.v1};
  q.grey.fill(grey);
  q.tpage = kPicturePage;
  return q;
}

std::uint32_t corner_uv_word(const EndingQuad& q, std::size_t corner) {
  return (static_cast<std::uint32_t>(q.v[corner]) & 0xFFu) << 8 | (static_cast<std::uint32_t>(q.u[corner]) & 0xFFu);
}

/// The quad as a packet from the frame's primitive area, linked at the ending's entry; false when the area is
/// full.
bool link_quad(FieldRenderContext& render, const EndingQuad& q) {
  const int words = q.shaded ? kShadedQuadWords : kFlatQuadWords;
  auto* packet = static_cast<psyq::GpuPacket*>(render.alloc(sizeof(psyq::GpuPacket) + sizeof(std::uint32_t) * words));
  if (packet == nullptr) return false;
  packet->count = static_cast<std::uint32_t>(words);
  std::uint32_t* w = psyq::packet_words(packet);
  const std::uint32_t clut = static_cast<std::uint32_t>(q.clut) << 16;
  const std::uint32_t tpage = static_cast<std::uint32_t>(q.tpage) << 16;
  if (q.shaded) {
    for (std::size_t c = 0; c < 4; ++c) {
      w[3 * c] = grey_word(q.grey[c]);
      w[3 * c + 1] = xy_word(q.x[c], q.y[c]);
      w[3 * c + 2] = corner_uv_word(q, c);
    }
    w[0] |= kCmdShadedTexturedQuad;
    w[2] |= clut;
    w[5] |= tpage;
  } else {
    w[0] = kCmdSemiTexturedQuad | grey_word(q.grey[0]);
    for (std::size_t c = 0; c < 4; ++c) {
      w[1 + 2 * c] = xy_word(q.x[c], q.y[c]);
      w[2 + 2 * c] = corner_uv_word(q, c);
    }
    w[2] |= clut;
    w[4] |= tpage;
  }
  render.link(kOtSlotEnding, packet);
  return true;
}

/// The text image of entry 4335 with its palette; an entry without a readable image leaves it unloaded.
void upload_text_image() {
  const std::vector<std::uint8_t> bytes = ending_load_file(kEndingTextEntry);
  // The reader checks the palette length and the pixel rows against the block before anything is uploaded.
  if (!kv::game::load_image_entry(psyq::gpu_state(), bytes, 0, kTextX, kTextY, kTextPaletteY).ok) {
    runtime::warn_once("ending:text", "ending: entry 4335 holds no readable text image; the closing line stays blank");
  }
}

/// The closing picture of entry 4336; an entry without a readable picture leaves it unloaded.
void upload_picture() {
  const std::vector<std::uint8_t> bytes = ending_load_file(kEndingPictureEntry);
  const std::optional<std::vector<std::uint8_t>> block = disc::slz_load_entry(bytes, 0, 0);
  const std::span<const std::uint8_t> data =
      block ? std::span<const std::uint8_t>(*block) : std::span<const std::uint8_t>();
  const std::optional<std::uint16_t> mode = runtime::load_u16le(data, kPictureModeAt);
  const std::optional<std::uint16_t> width = runtime::load_u16le(data, kPictureWidthAt);
  const std::optional<std::uint16_t> height = runtime::load_u16le(data, kPictureHeightAt);
  // The width and height come from the disc: the pixel words they name must all lie inside the block.
  const std::size_t words = static_cast<std::size_t>(width.value_or(0)) * height.value_or(0);
  if (!mode || !width || !height || !runtime::range_fits(data.size(), kPicturePixelsAt, 2 * words)) {
    runtime::warn_once("ending:picture", "ending: entry 4336 holds no readable picture; the picture stays blank");
    return;
  }
  std::vector<std::uint16_t> pixels(words);
  for (std::size_t i = 0; i < words; ++i) pixels[i] = runtime::load_u16le(data, kPicturePixelsAt + 2 * i).value_or(0);
  // Depth 3 draws as 15-bit, as the texture-page word reads it.
  const int depth = std::min(*mode & 3, 2);
  kv::game::upload_texture(psyq::gpu_state(), pixels.data(), depth, 0, kPictureX, kPictureY, *width << (2 - depth),
                           *height);
}

/// Loads the closing music of entry 2675: its bank into the driver, its sequence into the music buffer. True
/// when a sequence is there to play.
bool load_music(psyq::SoundDriver& driver) {
  const std::vector<std::uint8_t> bytes = ending_load_file(kEndingMusicEntry);
  const std::span<const std::uint8_t> entry(bytes);
  std::vector<std::uint8_t>& buffer = music_buffer();
  buffer.assign(kEndingMusicBytes, 0);
  const std::optional<std::uint32_t> bank = runtime::load_u32le(entry, 0);
  // The bank offset comes from the disc: a bank outside the entry is not loaded.
  if (bank && *bank < entry.size()) {
    psyq::snd_load_bank(driver, entry.subspan(*bank), false);
  } else {
    runtime::warn_once("ending:bank", "ending: entry 2675's instrument bank lies outside it; no bank is loaded");
  }
  const std::optional<std::vector<std::uint8_t>> sequence = disc::slz_load_entry(entry, kMusicSequenceAt, 0);
  if (sequence) {
    std::copy_n(sequence->begin(), std::min(sequence->size(), kEndingMusicBytes), buffer.begin());
  } else {
    runtime::warn_once("ending:music", "ending: entry 2675's sequence does not unpack; the ending stays silent");
  }
  // The driver finishes its transfers inside the per-vblank audio feed, so this wait ends.
  while (psyq::snd_is_busy(driver)) psyq::wait_vblank(0);
  return sequence.has_value();
}

/// Step 2 of the ending: video memory black, the 640 x 480 interlaced screen, the display on.
void take_over_screen(FieldRenderContext* render) {
  psyq::fill_vram_rect(&kScreenRect, 0, 0, 0);
  psyq::DrawEnv draw;
  psyq::make_draw_env(&draw, 0, 0, kInterlacedWidth, kInterlacedHeight);
  draw.clear_bg = 1;
  psyq::DisplayEnv display;
  psyq::make_display_env(&display, 0, 0, kInterlacedWidth, kInterlacedHeight);
  display.screen = psyq::GpuRect{0, 0, 256, 240};
  display.interlace = 1;
  if (render != nullptr) render->set_field_mode(true);
  psyq::apply_draw_env(&draw);
  psyq::apply_display_env(&display);
  psyq::gpu_reset(1);
  psyq::apply_draw_env(&draw);
  psyq::set_display_enabled(1);
}

}  // namespace

std::vector<EndingQuad> ending_frame_quads(int index, std::int32_t e, std::int32_t picture_right,
                                           std::int32_t picture_u) {
  std::vector<EndingQuad> quads;
  if (index < 0 || index >= static_cast<int>(kEndingLines.size())) return quads;
  const EndingLine& line = kEndingLines[static_cast<std::size_t>(index)];
  const std::int32_t d = line.length;
  const std::int32_t c = line.first_row;
  const std::int32_t b = line.screen_x;

  // The pen, while the line is still being written: its 30 pixels of the line, split at the end of a row.
  if (e < d) {
    const std::int32_t g = e % kRowPixels;
    const std::int32_t row = c + e / kRowPixels;
    if (g < kPenSplit) {
      quads.push_back(text_quad(true, b + e, b + e + kPenWidth, g, g + kPenWidth, row, kNeutralGrey, 0));
    } else {
      const std::int32_t k = (g - kPenSplit) * kNeutralGrey / kPenWidth;
      quads.push_back(text_quad(true, b + e, b + e + kRowPixels - g, g, kRowPixels, row, kNeutralGrey, k));
      const std::int32_t s = kRowPixels * (e / kRowPixels + 1);
      const std::int32_t rest = std::min(e + kPenWidth, d) % kRowPixels;
      quads.push_back(text_quad(true, b + s, b + s + rest, 0, rest, row + 1, k, 0));
    }
  }

  // What is written so far, one strip per text row (line 0 spans three rows, the others two).
  const std::int32_t f = std::min(e, d);
  const std::int32_t strips = index == 0 ? 3 : 2;
  for (std::int32_t j = 0; j < strips && f - kRowPixels * j > 0; ++j) {
    const std::int32_t m = std::min(kRowPixels, f - kRowPixels * j);
    quads.push_back(
        text_quad(false, b + kRowPixels * j, b + kRowPixels * j + m, 0, m, c + j, kNeutralGrey, kNeutralGrey));
  }

  // The closing picture fades in over 60 pixels of reveal.
  if (e > d + kPictureDelay) {
    const std::int32_t o = std::min(kPictureFade, e - d - kPictureDelay) * kNeutralGrey / kPictureFade;
    for (const PicturePiece& part : kPicturePieces) quads.push_back(picture_quad(part, o));
    PicturePiece last = kPictureLastPiece;
    last.x1 = picture_right;
    last.u1 = picture_u;
    quads.push_back(picture_quad(last, o));
  }
  return quads;
}

void run_ending(int index) {
  // Three closing lines exist; another argument would read past their tables.
  if (index < 0 || index >= static_cast<int>(kEndingLines.size())) {
    runtime::warn_once("ending:index", "ending: closing line " + std::to_string(index) +
                                           " does not exist (0 to 2); the ending is not shown");
    return;
  }
  runtime::trace("the_end");
  psyq::SoundDriver* driver = field_context().sound_state;
  if (driver != nullptr) psyq::snd_stop(*driver);

  FieldRenderContext* render = field_render_context();
  take_over_screen(render);
  upload_text_image();
  upload_picture();
  const bool music = driver != nullptr && load_music(*driver);

  const EndingLine& line = kEndingLines[static_cast<std::size_t>(index)];
  const disc::LanguageUiTable& layout = disc::language_sprite_table(disc::release_language());
  const std::int32_t picture_right = layout.fields[kPictureRightEntry];
  const std::int32_t picture_u = layout.fields[kPictureWidthEntry];
  std::int32_t e = 0;
  std::int32_t frame = 0;
  bool music_started = false;
  // No exit: the frame limit, the quit prompt or a closed window throws the quit request from a vblank wait.
  for (;;) {
    if (render != nullptr) {
      render->flip();
      render->clear_ordering_tables();
      for (const EndingQuad& q : ending_frame_quads(index, e, picture_right, picture_u)) {
        if (!link_quad(*render, q)) break;
      }
    }
    if (e > line.length + kMusicDelay && !music_started) {
      music_started = true;
      if (music) psyq::snd_play_sequence_fade(*driver, music_buffer(), kMusicFadeIn, false);
    }
    for (int pass = 0; pass < 2; ++pass) {
      psyq::wait_vblank(0);
      psyq::fill_vram_rect(&kScreenRect, 0, 0, 0);
      if (render != nullptr && render->current_buffer != nullptr && !render->current_buffer->ot_main.empty()) {
        psyq::draw_ot(render->current_buffer->ot_main.data());
      }
      if (pass == 0) psyq::gpu_sync(0);
    }
    if (frame <= kLastCountedFrame) {
      e += kRevealStep;
      ++frame;
    }
  }
}

std::vector<std::uint8_t> ending_load_file(std::int32_t entry) {
  DiscLoader* loader = field_context().disc;
  if (loader == nullptr) return {};
  const std::uint32_t size = loader->entry_size(entry);
  if (size == 0) return {};
  std::vector<std::uint8_t> bytes(size, 0);
  // A failed read hands out nothing rather than zeros posing as the entry (the loader prints the failure).
  if (!loader->read_entry(bytes, entry, 0)) return {};
  return bytes;
}

std::span<const std::uint8_t> ending_music_buffer() { return music_buffer(); }

}  // namespace kv::game::field
