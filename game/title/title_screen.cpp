// The title screen: menu input and drawing, the title music, the fade-out and the attract movie.
#include "game/title/title_screen.h"

#include <algorithm>
#include <array>
#include <memory>

#include "disc/slz.h"
#include "game/title/boot_opening.h"
#include "game/title/memcard_manager.h"
#include "game/title/movie.h"
#include "game/title/screen_basics.h"
#include "game/title/title_program.h"
#include "psyq/frame_buffers.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::title {
namespace {

// ---- Menu ----
constexpr int kMenuCentreX = 320;
constexpr int kMenuTop = 320;
constexpr int kMenuStep = 32;
constexpr int kUnderlineOffset = 20;
// Level and tint move together at 240 tint units per level unit, in both directions: 3840 / 16 for
// the fade-in and 1920 / 8 for the fade-out. Changing one number of a pair alone would shift the
// underline's hue during the fade.
constexpr int kFadeInLevel = 16;
constexpr int kFadeInTint = 3840;
constexpr int kFadeOutLevel = 8;
constexpr int kFadeOutTint = 1920;
constexpr std::uint16_t kLabelPage = 0x8A;     // labels at VRAM x 640, 8-bit
constexpr std::uint16_t kLabelPageLow = 0x9A;  // the same, from row 256
constexpr int kLabelLowRow = 256;
// A CLUT word holds the row shifted left by 6 plus x / 16, so 481 * 64 gives 0x7840 at x 0. These
// words must follow the CLUT rows the images are loaded to.
constexpr std::uint16_t kClutNormal = 0x7840;     // row 481
constexpr std::uint16_t kClutHighlight = 0x7880;  // row 482
constexpr std::uint16_t kClutDisabled = 0x7900;   // row 484
// Subtracted once per fade frame from a picture that is not cleared, so the steps add up: 16 per
// channel brings even 255 to black within 16 frames.
constexpr std::uint32_t kDarkenColour = 0x101010;

// ---- Images of the title picture ----
constexpr int kPictureClutRow = 480;
constexpr int kLabelX = 640;
constexpr int kLabelClutRow = 481;
constexpr int kHighlightClutRow = 482;
constexpr int kDisabledClutRow = 484;

// The background under the menu, restored each frame before the items are drawn over it.
constexpr psyq::GpuRect kMenuBackground{192, 320, 224, 128};
// Card polls without a vblank before the initial card state waits one vblank per poll.
constexpr int kCardPollsWithoutWait = 64;

// State 0 means the answer is not known yet, so Load stays disabled until a poll yields 1 or 2.
bool card_ready(int card_state) { return card_state == 1 || card_state == 2; }

int card_state_of(const TitleContext& tc) { return tc.memcard != nullptr ? memcard_title_state(*tc.memcard) : 0; }

void poll_card(TitleContext& tc) {
  if (tc.memcard != nullptr) tc.memcard->poll();
}

// The entries `first`, `first + 1`, ... read back to back into one zero-filled vector.
std::vector<std::uint8_t> read_entries(DiscLoader& loader, std::int32_t first, int count) {
  // A missing entry adds no bytes, so the entries after it move down; a failed read keeps its
  // zero-filled length and leaves later offsets intact.
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) {
    const std::vector<std::uint8_t> part = load_entry_into(loader, first + i);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The initial card state: polled until known, so the cursor can start on Load for a card with saves.
int wait_card_state(TitleContext& tc) {
  // Without a card manager the state could never leave 0, so the loop below is not entered.
  if (tc.memcard == nullptr) return 0;
  for (int pass = 0;; ++pass) {
    // One random step per poll makes the sequence's position depend on how long the card took to
    // answer.
    runtime::rng_next();
    tc.memcard->poll();
    const int state = memcard_title_state(*tc.memcard);
    if (state != 0) return state;
    // The emulated card answers inside its calls; past a few passes the wait goes by vblanks, so a frame
    // limit or a quit still ends it.
    if (pass >= kCardPollsWithoutWait) psyq::wait_vblank(0);
  }
}

}  // namespace

// ---- Shared helpers ----

void push_sprite(DrawList& list, int x, int y, int w, int h, int u, int v, std::uint16_t clut, std::uint16_t tpage,
                 int level, int semi) {
  auto* packet = static_cast<psyq::GpuPacket*>(draw_list_alloc(list, kSpriteQuadBytes));
  if (packet == nullptr) return;  // no packet memory: the sprite is skipped
  // The clamp comes before the narrowing to 8 bits; a level of 256 would otherwise wrap to 0 and
  // draw the sprite black.
  make_sprite_quad(packet, x, y, w, h, u, v, clut, tpage, static_cast<std::uint8_t>(std::clamp(level, 0, 255)), semi);
  draw_list_link(list, packet);
}

// The entry starts with a 32-bit little-endian offset to its instrument bank, and the packed
// sequence data begins at byte 4. The result tells only whether the sequence was unpacked; a bank
// may have been loaded even when it is false.
bool music_entry_load(psyq::SoundDriver& driver, std::span<const std::uint8_t> entry,
                      std::span<std::uint8_t> sequence) {
  // Cleared first so that a failed unpack leaves zeros, not the tune of an earlier call.
  std::fill(sequence.begin(), sequence.end(), 0);
  const std::uint32_t bank = runtime::load_u32le(entry, 0).value_or(0);
  if (bank < entry.size()) {
    psyq::snd_load_bank(driver, entry.subspan(bank), false);
  } else if (!entry.empty()) {
    runtime::warn_once("title_music_bank", "title: a music entry's bank offset lies outside the entry");
  }
  if (entry.size() <= 4) return false;
  const std::optional<std::vector<std::uint8_t>> unpacked = disc::slz_load_entry(entry, 4, 0);
  if (!unpacked) return false;
  // A sequence longer than the buffer is cut to fit; a shorter one leaves the zeroed tail in
  // place.
  std::copy_n(unpacked->begin(), std::min(unpacked->size(), sequence.size()), sequence.begin());
  return true;
}

void wait_sound_idle(psyq::SoundDriver& driver) {
  while (psyq::snd_is_busy(driver)) psyq::wait_vblank(0);
}

// The caller must have loaded the music's bank and unpacked its sequence beforehand. Playback ends
// at a button press or as soon as step returns something other than 1.
void play_opening_movie(psyq::SoundDriver& driver, std::span<std::uint8_t> sequence) {
  // The music waits for the movie's tenth frame so the two start together after the stream's seek.
  constexpr int kMusicAfterFrame = 9;
  Movie movie;
  movie.setup(0, 0, 320, 240, 1, 3);
  movie.open(kOpeningMovieEntry);
  // A press latched before the movie would otherwise end it on the first pass.
  pad_clear_latched(0);
  psyq::set_display_enabled(0);
  bool music_started = false;
  for (;;) {
    if (!music_started && movie_current_frame() > kMusicAfterFrame) {
      psyq::snd_play_sequence(driver, sequence);
      music_started = true;
    }
    const std::uint16_t buttons = pad_pressed_latched(0);
    pad_clear_latched(0);
    if (buttons != 0) break;
    if (movie.step() != 1) break;
    movie.flip();
  }
  // Reached on both exits, including one that comes before the music was started.
  psyq::snd_stop(driver);
}

namespace {
std::array<std::vector<std::uint8_t>, static_cast<std::size_t>(KeptBuffer::kCount)>& kept_buffers() {
  static std::array<std::vector<std::uint8_t>, static_cast<std::size_t>(KeptBuffer::kCount)> buffers;
  return buffers;
}
}  // namespace

// The first request with a non-zero size fixes the buffer's length, and later calls keep its
// contents. After a first request of 100 bytes, asking for 300 yields 100 and asking for 60 yields
// the first 60. As the vector is not resized again, earlier spans stay valid until the reset.
std::span<std::uint8_t> kept_sound_buffer(KeptBuffer which, std::size_t size) {
  std::vector<std::uint8_t>& buffer = kept_buffers()[static_cast<std::size_t>(which)];
  if (buffer.empty()) buffer.assign(size, 0);
  return std::span<std::uint8_t>(buffer).first(std::min(size, buffer.size()));
}

// After this, spans handed out earlier must not be used; the next request sizes its buffer anew.
void kept_sound_buffers_reset() {
  for (auto& buffer : kept_buffers()) buffer = {};
}

// ---- Menu ----

std::array<TitleMenuRect, kTitleMenuItems> title_menu_rects() {
  std::array<TitleMenuRect, kTitleMenuItems> rects{};
  const std::span<const std::uint8_t> table =
      title_table(kTitleMenuRectsAddress, kTitleMenuRectSize * static_cast<std::size_t>(kTitleMenuItems));
  // With no table the rectangles stay zero: the labels have no size, but the cursor and the
  // confirm button still work.
  if (table.empty()) return rects;
  for (std::size_t k = 0; k < rects.size(); ++k) {
    // A record is four 16-bit little-endian values: left, top, right, bottom. The x values are
    // read as signed, the y values as unsigned.
    const std::size_t at = k * kTitleMenuRectSize;
    rects[k].left = runtime::load_s16le(table, at).value_or(0);
    rects[k].top = runtime::load_u16le(table, at + 2).value_or(0);
    rects[k].right = runtime::load_s16le(table, at + 4).value_or(0);
    rects[k].bottom = runtime::load_u16le(table, at + 6).value_or(0);
  }
  return rects;
}

std::uint32_t title_underline_colour(int tint, int level) {
  // Packs blue from the tint and green and red from the level. Tint 30720 with level 128 gives
  // 0xF00000 | 0x2000 | 0x10 = 0xF02010, a strong blue; the mask keeps the top byte free for the
  // command code.
  const std::uint32_t value = (static_cast<std::uint32_t>(tint) << 9) | (static_cast<std::uint32_t>(level) << 6) |
                              ((static_cast<std::uint32_t>(level) << 4) >> 7);
  return value & 0xFFFFFFu;
}

TitleMenuAction title_menu_input(TitleMenuState& s, std::uint16_t pressed, std::uint16_t repeat, int card_state) {
  TitleMenuAction action = TitleMenuAction::kNone;
  const bool confirm = (pressed & (pad_button::kCross | pad_button::kStart)) != 0;
  // Confirming Load without a ready card counts as no press at all: control falls to the movement
  // branch, and the cursor can still move in the same frame.
  if (confirm && !(s.cursor == kTitleLoad && !card_ready(card_state))) {
    s.result = s.cursor;
    // Stops the background upload, which would paint a bright block over the picture while it
    // darkens.
    s.restore = false;
    s.fading = true;
    action = TitleMenuAction::kConfirmed;
  } else {
    // Compared after the clamping, so Up on the first item or Down on the last reports no move and
    // plays no sound, yet still restarts the idle count.
    const int before = s.cursor;
    if ((repeat & pad_button::kUp) != 0) {
      s.cursor = std::max(s.cursor - 1, 0);
      s.idle = kTitleIdleFrames;
    }
    if ((repeat & pad_button::kDown) != 0) {
      s.cursor = std::min(s.cursor + 1, kTitleMenuItems - 1);
      s.idle = kTitleIdleFrames;
    }
    if (s.cursor != before) action = TitleMenuAction::kMoved;
  }
  // Also runs in the frame of a confirm. The additions stop once the level reaches kFullLevel, so
  // the tint stops with it.
  if (s.level <= kFullLevel - 1) {
    s.level += kFadeInLevel;
    s.tint += kFadeInTint;
  }
  return action;
}

void title_menu_draw(const TitleMenuState& s, DrawList& list, int card_state) {
  for (int k = 0; k < kTitleMenuItems; ++k) {
    const TitleMenuRect& r = s.rects[static_cast<std::size_t>(k)];
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    const int x = kMenuCentreX - w / 2;
    const int y = kMenuTop + kMenuStep * k;
    // Texture v has only 8 bits, so a label from row 256 down needs the second page: a top of 272
    // becomes v 16 on page 0x9A.
    const bool low = r.top >= kLabelLowRow;
    std::uint16_t clut = k == s.cursor ? kClutHighlight : kClutNormal;
    // Set after the highlight so that it wins: with the cursor on an unavailable Load, the label
    // looks disabled but still gets its underline.
    if (k == kTitleLoad && !card_ready(card_state)) clut = kClutDisabled;
    push_sprite(list, x, y, w, h, r.left, low ? r.top - kLabelLowRow : r.top, clut, low ? kLabelPageLow : kLabelPage,
                s.level, 0);
    if (k == s.cursor) {
      const int line_y = kMenuTop + kUnderlineOffset + kMenuStep * k;
      draw_list_emit(list,
                     std::array<std::uint32_t, 3>{gpu_command(kPlainLine, title_underline_colour(s.tint, s.level)),
                                                  gpu_xy(x, line_y), gpu_xy(x + w, line_y)});
    }
  }
}

// ---- The screen ----

int title_screen(TitleObject& object) {
  TitleContext& tc = title_context();
  GameContext& game = tc.game != nullptr ? *tc.game : *game_context();
  DiscLoader& loader = game.loader;
  psyq::SoundDriver& sound = game.sound;
  runtime::trace("title_screen");

  // 2. Both buffers show and draw the whole 640 x 480 interlaced picture, drawn over without clearing.
  psyq::set_buffer0_envs(0, 0, 640, 480, 0, 0, 0, 0);
  psyq::set_buffer1_envs(0, 0, 640, 480, 0, 0, 0, 0);
  for (int i = 0; i < 2; ++i) {
    psyq::DrawEnv* draw = psyq::buffer_draw_env(i);
    // Both buffers cover the same area and keep their pixels between frames. The menu therefore
    // has to restore its background, and the fade can build on the previous frame.
    draw->clear_bg = 0;
    draw->draw_on_display = 1;
    psyq::buffer_display_env(i)->interlace = 1;
  }

  // 3. Images and the title music.
  psyq::GpuState& gpu = psyq::gpu_state();
  // The picture goes straight into the displayed area. The CLUT rows from 480 on lie just below
  // its 480 lines, where drawing on the screen does not reach them.
  load_image_entry(gpu, tc.title_picture, 0, 0, 0, kPictureClutRow);
  load_image_entry(gpu, tc.title_picture, 1, kLabelX, 0, kLabelClutRow);
  load_clut_entry(gpu, tc.title_picture, 2, kHighlightClutRow);
  load_clut_entry(gpu, tc.title_picture, 3, kDisabledClutRow);
  // Sized for the larger of the two music entries, because the attract mode later reads the
  // opening music into the same buffer.
  std::vector<std::uint8_t> music(std::max(loader.entry_size(kOpeningMusicEntry), loader.entry_size(kTitleMusicEntry)),
                                  0);
  if (!music.empty()) loader.read_entry(music, kTitleMusicEntry, 0);
  std::span<std::uint8_t> sequence = kept_sound_buffer(KeptBuffer::kTitleSequence, kSequenceBytes);

  // 4. The cursor starts on Load when the card holds a save.
  TitleMenuState menu;
  menu.rects = title_menu_rects();
  // This blocks until the card state is known, before the menu's first frame.
  menu.cursor = wait_card_state(tc) == 2 ? kTitleLoad : kTitleNewGame;

  // 5.
  pad_set_ports(3);
  pad_clear_latched(0);
  std::vector<std::uint16_t> background(static_cast<std::size_t>(kMenuBackground.w) * kMenuBackground.h, 0);
  // The copy must be taken after the picture is loaded and before a menu item is drawn, or old
  // labels would become part of the background.
  psyq::download_vram_rect(&kMenuBackground, background.data());
  psyq::frame_apply_envs();
  psyq::gpu_sync(0);

  int disc1_frames = 0;
  // 0: load the bank and sequence; 1: wait for the driver to be idle, then play; 2: started.
  int music_step = 0;
  bool attract_loaded = false;
  bool attract = false;
  int display_countdown = 2;
  for (;;) {
    // 1.
    runtime::rng_next();
    // Read once per frame, ahead of the poll near the end, so input and drawing agree on whether
    // Load is available.
    const int card_state = card_state_of(tc);
    psyq::frame_flip();
    draw_list_begin_frame(object.draw);
    // 2. Port 1 is read and dropped.
    const std::uint16_t pressed = pad_pressed_latched(0);
    const std::uint16_t repeat = pad_pressed_repeat(0);
    // Cleared only after both reads, which take the same latched presses.
    pad_clear_latched(0);
    (void)pad_pressed_latched(1);
    (void)pad_pressed_repeat(1);
    pad_clear_latched(1);
    // 3. Music.
    if (music_step == 0) {
      music_entry_load(sound, music, sequence);
      music_step = 1;
    }
    if (music_step == 1 && !psyq::snd_is_busy(sound)) {
      psyq::snd_play_sequence(sound, sequence);
      music_step = 2;
    }
    // 4-5. The fade-out darkens the whole picture; otherwise the menu.
    bool menu_shown = false;
    if (menu.fading) {
      menu.level -= kFadeOutLevel;
      menu.tint -= kFadeOutTint;
      // From level 128 the fade draws 16 darkening frames, at levels 120 down to 0, and the next
      // pass leaves the loop.
      if (menu.level < 0) break;
      draw_list_emit(object.draw, std::array<std::uint32_t, 3>{gpu_command(kSemiRect, kDarkenColour), gpu_xy(0, 0),
                                                               gpu_xy(640, 480)});
      draw_list_push_mode(object.draw, 0, 0, kSubtractPage);
    } else {
      const TitleMenuAction action = title_menu_input(menu, pressed, repeat, card_state);
      if (action == TitleMenuAction::kMoved) psyq::snd_play_sfx(sound, kSfxMove, 0, kSfxVolume);
      if (action == TitleMenuAction::kConfirmed) {
        psyq::snd_fade_out(sound, 16);
        psyq::snd_play_sfx(sound, kSfxConfirm, 0, kSfxVolume);
        // The chosen item's data is read here, in the confirm frame, so it is in the shared
        // context before the screen returns.
        if (menu.result == kTitleNewGame) {
          tc.new_game_data = read_entries(loader, kNewGameDataEntry, 3);
        } else if (menu.result == kTitleLoad) {
          tc.load_data = read_entries(loader, kLoadDataEntry, 3);
        } else {
          tc.sound_test_data = load_entry_into(loader, kSoundTestDataEntry);
        }
      }
      title_menu_draw(menu, object.draw, card_state);
      menu_shown = true;
    }
    // 6. Attract mode: only with Disc 1 in, after 2,400 such frames and 600 frames without Up or Down.
    if (loader.holds_disc(1) != 0) ++disc1_frames;
    if (!attract_loaded && disc1_frames > kTitleAttractAfter - 1) {
      // Replaces the raw title music while the menu is still up. The title tune was already
      // unpacked into the sequence buffer, which is not refilled until the fade has ended.
      std::fill(music.begin(), music.end(), 0);
      if (!music.empty()) loader.read_entry(music, kOpeningMusicEntry, 0);
      attract_loaded = true;
    }
    // The fading test matters when a confirm came in this same frame: without it the attract mode
    // would take over and the player's choice would be lost.
    if (attract_loaded && menu_shown && menu.idle <= 1 && !menu.fading) {
      attract = true;
      menu.fading = true;
    }
    // 7.
    poll_card(tc);
    psyq::gpu_sync(0);
    psyq::wait_vblank(0);
    // Uploaded before the list is drawn, so the previous frame's labels and underline are erased
    // before the new ones appear.
    if (menu_shown && menu.restore) psyq::upload_vram_rect(&kMenuBackground, background.data());
    draw_list_draw(object.draw);
    // The display comes on at the end of the second frame, once the menu has been drawn twice.
    if (display_countdown > 0 && --display_countdown == 0) psyq::set_display_enabled(1);
    menu.idle = std::max(menu.idle - 1, 0);
  }

  wait_sound_idle(sound);
  psyq::snd_stop(sound);
  if (!attract) {
    psyq::set_display_enabled(0);
    return menu.result;
  }

  // The attract movie: the opening movie with its music; any button ends it.
  music_entry_load(sound, music, sequence);
  wait_sound_idle(sound);
  play_opening_movie(sound, sequence);
  psyq::set_display_enabled(0);
  return kTitleAttractShown;
}

}  // namespace kv::game::title
