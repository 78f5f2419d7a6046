// Camp menu page 19, the picture page: the page's states, the viewer's plain steps and its own frame loop.
#include "game/menu/camp/picture_page.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "game/field/core/resident_entries.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/text_box.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_blocks.h"

namespace kv::game::menu {
namespace {

// The video memory the viewer overwrites (its frame area and its strip slots), saved and put back.
constexpr std::array<psyq::VramRect, 5> kViewerSavedRects = {{
    {0, 448, 320, 32},
    {320, 256, 320, 224},
    {512, 0, 128, 256},
    {576, 256, 64, 128},
    {512, 384, 128, 96},
}};

// The viewer's display: one interlaced 320 x 480 area for both buffers; the part drawn.
constexpr int kViewerW = 320;
constexpr int kViewerH = 480;
constexpr psyq::VramRect kViewerArea{0, 16, 320, 448};

// The analog value a x 24 / 80 gives the velocity.
constexpr int kStickScale = 24;
constexpr int kStickRange = 80;

// The strips drawn: two rectangles each, 192 and 128 wide, from 15-bit pages at x index 5 and 8.
constexpr int kLeftWidth = 192;
constexpr int kRightWidth = 128;
constexpr int kLeftPageX = 5 * 64;
constexpr int kRightPageX = 8 * 64;
constexpr int kDirectColour = 2;
// Strips resident beyond the first visible one: 28 (E = the strip after the last visible + 28).
constexpr int kViewStrips = 28;

// The entry is read only up to the strips it can fill.
constexpr std::uint32_t kPictureEntryCap = static_cast<std::uint32_t>(kPictureStrips * kPictureStripBytes);

int first_visible(const PictureViewer& v) { return v.top / kPictureStripLines; }
int view_end(const PictureViewer& v) { return (v.top + kPictureStripLines - 1) / kPictureStripLines + kViewStrips; }

std::uint16_t menu_header_button(int word) {
  const std::uint8_t* header = menu_context().header;
  if (header == nullptr) return 0;
  return runtime::load_u16le(std::span<const std::uint8_t>(header, GameHeaderBlock::kSize),
                             static_cast<std::size_t>(word) * 2)
      .value_or(0);
}

// The viewer's packet pool and one-cell ordering table, released when it goes out of scope.
class ViewerDraw {
 public:
  ViewerDraw() {
    if (!psyq::packet_pool_claim_into(record.pool, kPicturePoolBytes) || !psyq::ot_slot_claim_into(record.ot_slot, 1)) {
      // The viewer cannot draw the picture the player asked for: an error, said once.
      if (runtime::warn_once_claim("picture_draw"))
        runtime::log_error("[port] menu: no free packet pool or ordering table for the picture viewer");
    }
  }
  ~ViewerDraw() {
    if (record.pool >= 0) psyq::packet_pool_release(record.pool);
    if (record.ot_slot >= 0) psyq::ot_slot_release(record.ot_slot);
  }
  ViewerDraw(const ViewerDraw&) = delete;
  ViewerDraw& operator=(const ViewerDraw&) = delete;

  WidgetDraw record;
};

// One iteration's drawing into the viewer's cell.
void draw_strips(PictureViewer& viewer, WidgetDraw& draw) {
  for (const PictureRect& r : picture_viewer_visible(viewer)) {
    // Linked at the head of the cell: the rectangle first, so that its draw-mode packet comes before it.
    const std::uint32_t words[4] = {kCmdSpriteWord | (r.colour & 0xFFFFFF), pack_xy(r.x, r.y),
                                    static_cast<std::uint32_t>(r.v) << 8, pack_xy(r.w, kPictureStripLines)};
    menu_emit(&draw, 0, words, 4);
    menu_emit_mode(&draw, 0, r.tpage);
  }
  // Added last, drawn first: the drawing area applies to everything in the cell.
  menu_emit_area(&draw, 0, kViewerArea.x, kViewerArea.y, kViewerArea.w, kViewerArea.h);
}

}  // namespace

// ---- The viewer's plain steps ----

PictureViewer::PictureViewer(std::int16_t entry_number) : entry(entry_number) {
  for (int i = 0; i < 6; ++i) wanted[static_cast<std::size_t>(i)] = kStripRequested;
  slot_y.fill(-1);
}

int picture_velocity(int velocity, std::uint16_t held, bool analog, int stick) {
  if (analog) return stick * kStickScale / kStickRange;
  if ((held & kPadUp) != 0) return std::max(velocity - kPictureSpeedStep, -kPictureSpeedMax);
  if ((held & kPadDown) != 0) return std::min(velocity + kPictureSpeedStep, kPictureSpeedMax);
  // Released: back toward 0 by 2 (1 and -1 become 0).
  if (velocity > 0) return std::max(velocity - kPictureSpeedStep, 0);
  if (velocity < 0) return std::min(velocity + kPictureSpeedStep, 0);
  return 0;
}

PictureStep picture_viewer_input(PictureViewer& v, const PictureInput& input) {
  PictureStep step;
  if (v.brightness < 1) {
    step.leave = true;
    return step;
  }
  v.velocity = static_cast<std::int16_t>(picture_velocity(v.velocity, input.held, input.analog, input.stick));
  v.top = static_cast<std::int16_t>(std::clamp(v.top + v.velocity, 0, kPictureTopMax));

  if ((input.held & input.buttons[kButtonPageUp]) != 0) {
    v.top = 0;
    for (int k = 29; k < kPictureStrips; ++k) {
      if (v.wanted[static_cast<std::size_t>(k)] == kStripRequested) v.wanted[static_cast<std::size_t>(k)] = kStripIdle;
    }
  } else if ((input.held & input.buttons[kButtonPageDown]) != 0) {
    v.top = kPictureTopMax;
    for (int k = 0; k <= 46; ++k) {
      if (v.wanted[static_cast<std::size_t>(k)] == kStripRequested) v.wanted[static_cast<std::size_t>(k)] = kStripIdle;
    }
  }

  if ((input.held & input.buttons[kButtonCancel]) != 0 && v.cancelled == 0) {
    step.cancel_sound = true;
    v.cancelled = 1;
  }
  if (v.cancelled != 0) {
    v.brightness = static_cast<std::int16_t>(v.brightness - kPictureFadeOutStep);
    if (v.brightness <= 0) step.leave = true;
  }
  return step;
}

void picture_viewer_stage(PictureViewer& v) {
  // Strips staged in the last iteration are ready now.
  for (int k = 0; k < kPictureStrips; ++k) {
    auto& w = v.wanted[static_cast<std::size_t>(k)];
    auto& r = v.ready[static_cast<std::size_t>(k)];
    if (w == kStripStagedB) {
      w = kStripIdle;
      r = kStripReadyB;
    } else if (w == kStripStagedA) {
      w = kStripIdle;
      r = kStripReadyA;
    }
  }

  // One run of requested strips into an empty staging buffer.
  if (v.staging_b.empty() || v.staging_a.empty()) {
    int first = -1;
    for (int k = 0; k < kPictureStrips; ++k) {
      if (v.wanted[static_cast<std::size_t>(k)] == kStripRequested) {
        first = k;
        break;
      }
    }
    if (first >= 0) {
      int count = 0;
      while (first + count < kPictureStrips && v.wanted[static_cast<std::size_t>(first + count)] == kStripRequested) {
        ++count;
      }
      while (static_cast<std::size_t>(count) * kPictureStripBytes > kPictureStagingBytes) --count;
      const bool use_b = v.staging_b.empty();
      std::vector<std::uint8_t>& buffer = use_b ? v.staging_b : v.staging_a;
      buffer.assign(static_cast<std::size_t>(count) * kPictureStripBytes, 0);
      // Bytes past the entry's end stay 0 (black).
      const std::size_t from = static_cast<std::size_t>(first) * kPictureStripBytes;
      if (from < v.data.size()) {
        const std::size_t n = std::min(v.data.size() - from, buffer.size());
        std::memcpy(buffer.data(), v.data.data() + from, n);
      }
      for (int j = 0; j < count; ++j) {
        const auto k = static_cast<std::size_t>(first + j);
        v.ready[k] = use_b ? kStripJustB : kStripJustA;
        v.wanted[k] = use_b ? kStripStagedB : kStripStagedA;
        v.source[k] = buffer.data() + static_cast<std::size_t>(j) * kPictureStripBytes;
      }
    }
  }

  // A staging buffer that no strip refers to any more is emptied.
  int refer_b = 0;
  int refer_a = 0;
  for (const std::uint8_t r : v.ready) {
    if (r == 0) continue;
    if ((r & 1) != 0) {
      ++refer_b;
    } else {
      ++refer_a;
    }
  }
  if (refer_b == 0) std::vector<std::uint8_t>().swap(v.staging_b);
  if (refer_a == 0) std::vector<std::uint8_t>().swap(v.staging_a);
}

int picture_evict_choice(const PictureViewer& v) {
  const int f = first_visible(v);
  const int e = view_end(v);
  int best = -1;
  int best_distance = 0;
  for (int k = 0; k < kPictureStrips; ++k) {
    const int y = v.slot_y[static_cast<std::size_t>(k)];
    if (y < 0 || (k >= f && k < e)) continue;
    const int distance = std::abs(y - kPictureStripLines * e);
    if (distance > best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

void picture_viewer_upload(PictureViewer& v) {
  for (int j = 0; j < kPictureStrips; ++j) {
    const auto sj = static_cast<std::size_t>(j);
    if (v.ready[sj] <= kStripJustA) continue;
    int y = -1;
    for (int s = 0; s < kPictureSlots; ++s) {
      if (v.slot_used[static_cast<std::size_t>(s)] == 0) {
        v.slot_used[static_cast<std::size_t>(s)] = 1;
        y = kPictureStripLines * s;
        break;
      }
    }
    if (y < 0) {
      const int victim = picture_evict_choice(v);
      // No free slot and nothing to evict: the ready strips wait for a later iteration.
      if (victim < 0) return;
      y = v.slot_y[static_cast<std::size_t>(victim)];
      v.slot_y[static_cast<std::size_t>(victim)] = -1;
    }
    const psyq::VramRect rect{static_cast<std::int16_t>(kPictureSlotX), static_cast<std::int16_t>(y),
                              static_cast<std::int16_t>(kPictureWidth), static_cast<std::int16_t>(kPictureStripLines)};
    if (v.source[sj] != nullptr) psyq::upload_vram_rect(&rect, v.source[sj]);
    v.ready[sj] = kStripNothing;
    v.slot_y[sj] = static_cast<std::int16_t>(y);
    v.fade[sj] = kPictureFadeFirst;
  }
}

std::vector<PictureRect> picture_viewer_visible(PictureViewer& v) {
  std::vector<PictureRect> rects;
  const int f = first_visible(v);
  const int e = view_end(v);
  for (int k = f; k < e && k < kPictureStrips; ++k) {
    const auto sk = static_cast<std::size_t>(k);
    const int y = kPictureStripLines - v.top % kPictureStripLines + kPictureStripLines * (k - f);
    if (v.slot_y[sk] >= 0) {
      const int c = v.brightness * v.fade[sk] / 256;
      const std::uint32_t colour = static_cast<std::uint32_t>(c & 0xFF) * 0x010101u;
      const int slot = v.slot_y[sk];
      const int page_y = slot >= 256 ? 256 : 0;
      const auto v8 = static_cast<std::uint8_t>(slot % 256);
      rects.push_back({0, static_cast<std::int16_t>(y), kLeftWidth, v8,
                       psyq::tpage_word(kDirectColour, 0, kLeftPageX, page_y), colour});
      rects.push_back({kLeftWidth, static_cast<std::int16_t>(y), kRightWidth, v8,
                       psyq::tpage_word(kDirectColour, 0, kRightPageX, page_y), colour});
      if (v.fade[sk] < kPictureFadeFull) v.fade[sk] = static_cast<std::uint8_t>(v.fade[sk] + kPictureFadeStep);
    } else if (v.wanted[sk] == kStripIdle && v.ready[sk] == kStripNothing) {
      v.wanted[sk] = kStripRequested;
    }
  }
  return rects;
}

// ---- PicturePage ----

PicturePage::PicturePage() { flags |= kWidgetInputOff; }

void PicturePage::tick() {
  switch (state) {
    case 0:
      wait = 0;
      state = 1;
      break;
    case 1:
      if (wait + 1 > kPictureWaitFrames) {
        wait = 0;
        run_viewer();
        state = 2;
      } else {
        ++wait;
      }
      break;
    case 2:
      if (++wait > kPictureWaitFrames) {
        close_cancel();
        state = 3;
      }
      break;
    default:
      break;
  }
  Panel::tick();
}

void PicturePage::run_viewer() {
  MenuContext& ctx = menu_context();
  MenuRuntime* runtime = ctx.runtime;
  if (runtime != nullptr) menu_frame_end(*runtime);
  {
    // The video memory and the frame buffers' environments the viewer changes, put back when it ends.
    MenuScreenSave screen(kViewerSavedRects);
    psyq::gpu_sync(0);
    field::resident_entries_free(-1);
    {
      const int argument = ctx.session != nullptr ? ctx.session->argument : 0;
      const std::int32_t entry = kPictureEntryBase + argument;
      PictureViewer viewer(static_cast<std::int16_t>(entry));
      ViewerDraw draw;

      for (int b = 0; b < 2; ++b) {
        if (b == 0) {
          psyq::set_buffer0_envs(0, 0, kViewerW, kViewerH, 0, 0, 0, 0);
        } else {
          psyq::set_buffer1_envs(0, 0, kViewerW, kViewerH, 0, 0, 0, 0);
        }
      }
      for (int b = 0; b < 2; ++b) {
        psyq::DrawEnv* env = psyq::buffer_draw_env(b);
        env->clear_bg = 1;
        env->bg_r = env->bg_g = env->bg_b = 0;
        psyq::buffer_display_env(b)->interlace = 1;
      }

      // The whole entry, but never more than the 75 strips it can fill.
      DiscLoader& loader = menu_runtime_files();
      const std::uint32_t size = loader.entry_size(entry);
      if (size > 0) {
        const std::uint32_t length = std::min(size, kPictureEntryCap);
        viewer.data.assign(length, 0);
        loader.read_entry(viewer.data, entry, length);
      }

      psyq::set_display_enabled(0);
      int display_countdown = 2;
      for (;;) {
        psyq::frame_flip();
        draw.record.ot = psyq::ot_clear(draw.record.ot_slot);
        PictureInput input;
        input.held = pad_current(0);
        for (int i = 0; i < 8; ++i) input.buttons[static_cast<std::size_t>(i)] = menu_header_button(i);
        int a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        input.analog = pad_analog(0, a0, a1, a2, a3);
        input.stick = a3;

        const PictureStep step = picture_viewer_input(viewer, input);
        if (step.cancel_sound) {
          psyq::snd_play_sfx(menu_runtime_sound(), kPictureCancelSound, kMenuSoundPan, kMenuSoundVolume);
        }
        if (step.leave) break;
        picture_viewer_stage(viewer);
        picture_viewer_upload(viewer);
        draw_strips(viewer, draw.record);

        // Each picture is drawn in both fields of the interlaced frame.
        psyq::gpu_sync(0);
        psyq::wait_vblank(0);
        psyq::frame_apply_envs();
        if (display_countdown == 1) {
          psyq::set_display_enabled(1);
          display_countdown = 0;
        } else if (display_countdown == 2) {
          display_countdown = 1;
        }
        psyq::ot_draw(draw.record.ot_slot);
        psyq::wait_vblank(0);
        psyq::frame_apply_envs();
        psyq::ot_draw(draw.record.ot_slot);
      }
    }
    screen.restore();
  }
  if (runtime != nullptr) menu_frame_begin(*runtime);
}

// ---- Page handler ----

void picture_page_handler(MenuPages& pages) {
  switch (pages.phase) {
    case kPagePhaseEnter: {
      pages.note_page();
      auto* page = new PicturePage;
      if (MenuSession* s = menu_context().session) s->release_extra_file();
      pages.push(page);
      break;
    }
    case kPagePhaseLeave:
    case kPagePhaseNext:
      pages.back();
      break;
    default:
      break;
  }
}

}  // namespace kv::game::menu
