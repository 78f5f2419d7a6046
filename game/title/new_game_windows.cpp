// The New Game option windows, the sound screen and hero select loops, the screens' common frame and the title
// music step.
//
// Index: Helpers · Windows · Common frame · Music loading · Sound screen · Hero select
#include "game/title/new_game_windows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>

#include "disc/glyphs.h"
#include "disc/slz.h"
#include "game/title/new_game.h"
#include "game/title/title_program.h"
#include "game/title/title_text.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"

// ---- Helpers ----

namespace kv::game::title {
namespace {

// GPU command codes the screens build (the sprites' in screen_basics.h).
constexpr std::uint32_t kCmdFadeRect = 0x62;    // monochrome rectangle, semi-transparent
constexpr std::uint32_t kCmdGouraudTriSemi = 0x32;

// Texture pages of the New Game pictures beyond screen_basics.h's: blending modes.
constexpr int kTpageAdditive = 32;
constexpr int kTpageSubtract = 64;

// Per-language sprite-table entries (0-based indexes into the language's table).
constexpr int kLangSoundLines = 25;
constexpr int kLangSoundBannerX = 40;

// The sound test's sweep of the track value.
constexpr int kSweepStart = 64;
constexpr int kSweepStep = 2;
constexpr int kSweepMax = 127;

constexpr std::size_t kMusicDataOffset = 4;  // SLZ data of a music entry follows its bank offset word

std::uint32_t grey(int level) {
  const auto g = static_cast<std::uint32_t>(level & 0xFF);
  return g | (g << 8) | (g << 16);
}

std::uint32_t masked_rgb(int r, int g, int b) {
  return static_cast<std::uint32_t>(r & 0xFF) | (static_cast<std::uint32_t>(g & 0xFF) << 8) |
         (static_cast<std::uint32_t>(b & 0xFF) << 16);
}

void push_triangle(DrawList& list, std::array<std::uint32_t, 3> colours, std::array<int, 3> xs, std::array<int, 3> ys) {
  draw_list_emit(
      list, std::array<std::uint32_t, 6>{gpu_command(kCmdGouraudTriSemi, colours[0]), gpu_xy(xs[0], ys[0]), colours[1],
                                         gpu_xy(xs[1], ys[1]), colours[2], gpu_xy(xs[2], ys[2])});
}

}  // namespace

psyq::SoundDriver& title_sound() {
  if (psyq::SoundDriver* sound = title_context().sound; sound != nullptr) return *sound;
  return game_context()->sound;
}

int language_entry(int index) {
  const disc::LanguageUiTable& table = disc::language_sprite_table(disc::release_language());
  return table.fields[static_cast<std::size_t>(index)];
}

void play_title_sfx(std::uint32_t id) { psyq::snd_play_sfx(title_sound(), id, 0, kSfxVolume); }

void push_sprite(DrawList& list, int command, int grey_level, int x, int y, int w, int h, int u, int v, int clut) {
  draw_list_emit(
      list, std::array<std::uint32_t, 4>{gpu_command(static_cast<std::uint32_t>(command), grey(grey_level)),
                                         gpu_xy(x, y), gpu_uv(u, v, static_cast<std::uint16_t>(clut)), gpu_xy(w, h)});
}

void push_choice_icons(DrawList& list, const std::function<bool(int)>& lit) {
  constexpr int kIconSize = 64;
  constexpr int kIconY = 48;
  constexpr int kIconClut = 0x7800;
  for (int i = 0; i < 3; ++i) {
    push_sprite(list, kCmdSprite, kGreyPicture, 40 + 80 * i, kIconY, kIconSize, kIconSize, kIconSize * i,
                lit(i) ? kIconSize : 0, kIconClut);
    draw_list_push_mode(list, 0, 0, kTpagePictures);
  }
}

}  // namespace kv::game::title

// ---- Windows ----

namespace kv::game {
namespace {

constexpr int kOptionPoolUnits = 128;
constexpr int kTitleColour = 4;
constexpr int kLineColour = 0;
constexpr int kLineSpacing = 14;
constexpr int kLinesShown = 6;
constexpr int kIdsPerChoice = 7;

// First text ids of each window's choices (choice v uses ids 7 v + base onward).
constexpr int kSoundTextBase = 0;
constexpr int kVibrationTextBase = 46;
constexpr int kCharacterTextBase = 32;
constexpr int kCombatTextBase = 58;
constexpr int kRankTextBase = 150;
constexpr int kNoticeTextBase = 200;

constexpr int kLangVibrationTitleX = 26;

// The combat-mode marker: signed 32-bit x and y offsets per choice in the title image.
constexpr std::uint32_t kCombatMarkerXAddress = 0x8004D37Cu;
constexpr std::uint32_t kCombatMarkerYAddress = 0x8004D388u;
constexpr int kCombatChoices = 3;

// Character window: the hero's side of the screen.
constexpr int kCharacterLeftX = 8;
constexpr int kCharacterRightEdge = 312;

std::int32_t read_i32(std::span<const std::uint8_t> table, int index) {
  const auto at = static_cast<std::size_t>(index) * 4;
  if (index < 0 || at + 4 > table.size()) return 0;
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(table[at]) | (static_cast<std::uint32_t>(table[at + 1]) << 8) |
      (static_cast<std::uint32_t>(table[at + 2]) << 16) | (static_cast<std::uint32_t>(table[at + 3]) << 24));
}

// The title line and `lines` description lines of one choice.
void draw_choice_texts(Window& window, int title_x, int first_id, int lines, int line_x) {
  window.draw_message(title_x, 0, first_id, kTitleColour);
  for (int i = 1; i <= lines; ++i) window.draw_message(line_x, kLineSpacing * i, first_id + i, kLineColour);
}

}  // namespace

SoundWindow::SoundWindow() : Window(kOptionPoolUnits) {
  value = psyq::snd_status_byte(title::title_sound());
  runtime::runtime_instance().trace("0x8004711c");
}

void SoundWindow::update() {
  push_screen_area();
  int lines = kLinesShown;
  bool title_line = true;
  if (value == 2) {
    // The third mode's description is shorter (one line more in German); the table may also leave it out.
    const int entry = title::language_entry(title::kLangSoundLines);
    lines = std::max(entry - 1, 0);
    title_line = entry >= 1;
  }
  if (title_line) draw_choice_texts(*this, 80, kIdsPerChoice * value + kSoundTextBase, lines, 8);
  push_clip();
  draw_frame();
}

VibrationWindow::VibrationWindow() : Window(kOptionPoolUnits) {
  value = pad_analog_present(0) != 0 ? 0 : 1;
  runtime::runtime_instance().trace("0x80047788");
}

void VibrationWindow::update() {
  push_screen_area();
  draw_choice_texts(*this, title::language_entry(kLangVibrationTitleX), kIdsPerChoice * value + kVibrationTextBase,
                    value == 0 ? kLinesShown : 4, 8);
  push_clip();
  draw_frame();
}

CharacterWindow::CharacterWindow() : Window(kOptionPoolUnits) { runtime::runtime_instance().trace("0x80047690"); }

void CharacterWindow::update() {
  // The window stands on the side of the chosen hero's portrait.
  x = static_cast<std::int16_t>(value == 0 ? kCharacterLeftX : kCharacterRightEdge - width);
  push_screen_area();
  const int first = kIdsPerChoice * value + kCharacterTextBase;
  for (int i = 0; i <= kLinesShown; ++i) draw_message(4, kLineSpacing * i, first + i, i == 0 ? kTitleColour : 0);
  push_clip();
  draw_shade();
}

CombatModeWindow::CombatModeWindow() : Window(kOptionPoolUnits) { runtime::runtime_instance().trace("0x800489dc"); }

void CombatModeWindow::update() {
  push_screen_area();
  draw_choice_texts(*this, 72, kIdsPerChoice * value + kCombatTextBase, kLinesShown, 8);
  push_clip();
  // The marker beside the chosen mode; a missing table leaves it at the content origin.
  const std::span<const std::uint8_t> xs = title::title_table(kCombatMarkerXAddress, kCombatChoices * 4);
  const std::span<const std::uint8_t> ys = title::title_table(kCombatMarkerYAddress, kCombatChoices * 4);
  title::push_sprite(list, 0x65, 0x80, x + 8 + read_i32(xs, value), y + 8 + read_i32(ys, value), 14, 11, 0, 160,
                     0x7809);
  push_mode(0, 0, 7);
  draw_frame();
}

BattleRankWindow::BattleRankWindow() : Window(kOptionPoolUnits) { runtime::runtime_instance().trace("0x80048cec"); }

void BattleRankWindow::update() {
  push_screen_area();
  draw_choice_texts(*this, 80, kIdsPerChoice * value + kRankTextBase, kLinesShown, 4);
  push_clip();
  draw_frame();
}

MemcardNoticeWindow::MemcardNoticeWindow() : Window(kOptionPoolUnits) {}

void MemcardNoticeWindow::update() {
  push_screen_area();
  draw_message(4, 0, kNoticeTextBase + (value & 3), kTitleColour);
  const int second = value < 4 ? 205 : 207;
  draw_message(4, kLineSpacing, second - 1, kLineColour);
  draw_message(4, 2 * kLineSpacing, second, kLineColour);
  push_clip();
  draw_frame();
}

}  // namespace kv::game

// ---- Common frame ----

namespace kv::game::title {

void ScreenFade::push(DrawList& list, int grey_offset) const {
  if (level == 0) return;
  // A subtractive full-screen rectangle darkens the screen by the fade level; its mode packet follows it so the
  // mode takes effect first.
  draw_list_emit(list, std::array<std::uint32_t, 3>{gpu_command(kCmdFadeRect, grey((level + grey_offset) & 0xFF)),
                                                    gpu_xy(0, 0), gpu_xy(kScreenWidth, kScreenHeight)});
  draw_list_push_mode(list, 0, 1, kTpageSubtract);
}

bool ScreenFade::advance() {
  if (leaving) {
    level = level == 0 ? step : level + step;
    return level > 255;
  }
  level = std::max(level - step, 0);
  return false;
}

void screen_frame_begin(std::initializer_list<DrawList*> lists) {
  psyq::frame_flip();
  for (DrawList* list : lists) draw_list_begin_frame(*list);
  title_text_begin_frame();
}

void screen_frame_end(NewGameFlow& flow, int wait, std::initializer_list<DrawList*> lists) {
  title_text_upload();
  title_queue_step();
  psyq::gpu_sync(0);
  psyq::wait_vblank(wait);
  psyq::frame_apply_envs();
  for (DrawList* list : lists) draw_list_draw(*list);
  if (flow.display_count != 0) {
    --flow.display_count;
    if (flow.display_count == 0) psyq::set_display_enabled(1);
  }
}

namespace {

// Start or Cross confirms, Circle backs out (handled after confirm, so both together back out).
void handle_confirm_back(const ScreenButtons& buttons, NewGameFlow& flow, ScreenFade& fade) {
  if ((buttons.pressed & kPadConfirm) != 0) {
    flow.backed_out = false;
    play_title_sfx(kSfxConfirm);
    fade.leaving = true;
  }
  if ((buttons.pressed & kPadCircle) != 0) {
    flow.backed_out = true;
    play_title_sfx(kSfxBack);
    fade.leaving = true;
  }
}

}  // namespace

ScreenButtons read_screen_buttons() {
  ScreenButtons buttons{pad_pressed_latched(0), pad_pressed_repeat(0)};
  pad_clear_latched(0);
  return buttons;
}

bool step_choice(const ScreenButtons& buttons, std::int32_t& value, int last) {
  const std::int32_t old = value;
  if ((buttons.repeat & kPadLeft) != 0 && value > 0) --value;
  if ((buttons.repeat & kPadRight) != 0 && value < last) ++value;
  return value != old;
}

// ---- Music loading ----

namespace {

// The bank of a music entry read into `buffer`: from the offset in its first word to the end of the data read;
// empty when the entry was not read or the offset lies outside it.
std::span<const std::uint8_t> music_bank(std::span<const std::uint8_t> buffer, std::int32_t entry) {
  const std::size_t size = std::min<std::size_t>(buffer.size(), game_context()->loader.entry_size(entry));
  if (size < kMusicDataOffset) return {};
  const std::uint32_t offset = static_cast<std::uint32_t>(buffer[0]) | (static_cast<std::uint32_t>(buffer[1]) << 8) |
                               (static_cast<std::uint32_t>(buffer[2]) << 16) |
                               (static_cast<std::uint32_t>(buffer[3]) << 24);
  if (offset < kMusicDataOffset || offset >= size) return {};
  return buffer.subspan(offset, size - offset);
}

// SLZ block 0 of the music data after the bank offset word, at most the sequence buffer's size copied into it;
// the buffer is left as it was when unpacking fails.
void unpack_music_sequence(std::span<const std::uint8_t> buffer, std::span<std::uint8_t> sequence) {
  if (buffer.size() <= kMusicDataOffset) return;
  const auto block = disc::slz_load_entry(buffer.subspan(kMusicDataOffset), 0, 0);
  if (!block) return;
  const std::size_t n = std::min(block->size(), sequence.size());
  std::copy_n(block->begin(), n, sequence.begin());
}

}  // namespace

void title_music_step(std::span<std::uint8_t> load_buffer, std::span<std::uint8_t> sequence) {
  static int busy_frames = 0;
  TitleContext& context = title_context();
  psyq::SoundDriver& sound = title_sound();
  switch (context.new_game_music_step) {
    case 1: {
      if (!title_queue_idle(kEntryNewGameMusic)) return;
      const std::span<const std::uint8_t> bank = music_bank(load_buffer, kEntryNewGameMusic);
      if (bank.empty()) {
        // The entry could not be read: the screens go on without music rather than wait for it.
        runtime::warn_once("newgame-music", "New Game: the New Game music could not be read; playing none");
        context.new_game_music_step = 0;
        return;
      }
      psyq::snd_stop(sound);
      psyq::snd_load_bank(sound, bank, false);
      context.new_game_music_step = 2;
      return;
    }
    case 2:
      unpack_music_sequence(load_buffer, sequence);
      busy_frames = 0;
      context.new_game_music_step = 3;
      return;
    case 3:
      if (psyq::snd_is_busy(sound) && ++busy_frames < kDriverWaitFrames) return;
      context.new_game_music_step = 4;
      return;
    case 4:
      psyq::snd_play_sequence(sound, sequence);
      context.new_game_music_step = 255;
      return;
    default:
      return;
  }
}

// ---- Sound screen ----

namespace {

// The sound test that plays while the sound screen runs: entry 2674's bank and sequence, then a sweep of the
// tracks' value between 0 and 127.
struct SoundTest {
  int state = 1;
  int sweep = kSweepStart;
  int delta = kSweepStep;
  int busy_frames = 0;

  void step(NewGameFlow& flow) {
    psyq::SoundDriver& sound = title_sound();
    switch (state) {
      case 1: {
        if (!title_queue_idle(kEntryNewGameSounds)) return;
        const std::span<const std::uint8_t> bank = music_bank(flow.load_buffer, kEntryNewGameSounds);
        if (bank.empty()) {
          runtime::warn_once("newgame-sound-test",
                             "New Game: the sound screen's music could not be read; playing none");
          state = 0;
          return;
        }
        psyq::snd_load_bank(sound, bank, false);
        state = 2;
        return;
      }
      case 2:
        psyq::snd_stop(sound);
        unpack_music_sequence(flow.load_buffer, flow.sequence);
        state = 3;
        return;
      case 3:
        if (psyq::snd_is_busy(sound) && ++busy_frames < kDriverWaitFrames) return;
        state = 4;
        return;
      case 4:
      case 255:
        if (state == 4) psyq::snd_play_sequence(sound, flow.sequence);
        state = 255;
        psyq::snd_set_tracks_value(sound, sweep, 0xFF);
        psyq::snd_noop_option(sound);
        sweep += delta;
        if (sweep >= kSweepMax + 1) {
          sweep = kSweepMax;
          delta = -delta;
        } else if (sweep < 0) {
          sweep = 0;
          delta = -delta;
        }
        return;
      default:
        return;
    }
  }
};

}  // namespace

void run_sound_screen(NewGameFlow& flow) {
  SoundWindow window;
  psyq::SoundDriver& sound = title_sound();
  title_queue_push(kEntryNewGameSounds, flow.load_buffer, 0);
  flow.display_count = 2;
  psyq::snd_set_output_mode(sound, window.value);
  window.set_rect(36, 118, 232, 114);
  ScreenFade fade{240, 16, false};
  SoundTest test;
  bool done = false;
  while (!done) {
    screen_frame_begin({&flow.list, &window.list});
    fade.push(flow.list, 0);
    done = fade.advance();
    const ScreenButtons buttons = read_screen_buttons();
    if (!fade.leaving) {
      const bool confirm_or_back = (buttons.pressed & (kPadConfirm | kPadCircle)) != 0;
      handle_confirm_back(buttons, flow, fade);
      if (confirm_or_back) psyq::snd_fade_out(sound, 30);
      if ((buttons.repeat & (kPadLeft | kPadRight)) != 0) {
        // The mode is set again on every repeat so the player hears it, even at an edge.
        if (step_choice(buttons, window.value, 2)) play_title_sfx(kSfxMove);
        psyq::snd_set_output_mode(sound, window.value);
      }
    }
    push_sprite(flow.list, kCmdSprite, kGreyPicture, 8, 192, 144, 32, 0, 128, 0x7801);
    draw_list_push_mode(flow.list, 0, 0, kTpagePictures);
    push_sprite(flow.list, kCmdSpriteSemi, kGreyHeading, language_entry(kLangSoundBannerX), 28, 216, 16, 0, 192,
                0x7806);
    draw_list_push_mode(flow.list, 0, 0, kTpagePicturesAdd);
    push_choice_icons(flow.list, [&](int i) { return i == window.value; });
    test.step(flow);
    window.update();
    push_backdrop(window.list, BackdropKind::kC);
    screen_frame_end(flow, 0, {&window.list, &flow.list});
  }
  if (GameHeaderBlock* header = title_context().header; header != nullptr) {
    header->bytes[kHeaderSoundMode] = static_cast<std::uint8_t>(window.value);
  }
  title_queue_remove(kEntryNewGameSounds, flow.load_buffer.data());
}

// ---- Hero select ----

namespace {

constexpr int kGlowFull = 256;
constexpr int kGlowStep = 32;
constexpr int kGlowBadBit = 0x800;  // a level with this bit set lights nothing
constexpr std::array<int, 2> kPortraitX{106, 8};
constexpr std::array<int, 2> kPortraitTpage{5 | 0x130, 9 | 0x130};  // 16-bit pictures at (320, 256), (576, 256)
constexpr std::array<int, 4> kBlinkRows{16, 64, 16, 112};
constexpr int kBlinkFrames = 5;  // frames per blink phase
constexpr int kApexY = 40;
constexpr int kEllipseY = 108;

// The cone of light, the hero's figure and its glow disc at column `x` for hero `i` at glow level `level`.
void push_hero_glow(DrawList& list, int i, int level, int x, bool chosen, int blink_phase) {
  const bool dark = (level & kGlowBadBit) != 0;
  const int apex = dark ? 0 : std::min(255, level * 3 / 16);
  const int cx = x + 12;
  auto point = [&](int angle) {
    return std::array<int, 2>{cx + (psyq::fixed_cos(angle) >> 7), kEllipseY + (psyq::fixed_sin(angle) >> 9)};
  };
  for (int j = 0; j < 16; ++j) {
    int g0 = 0;
    int g1 = 0;
    if (j <= 8) {
      g0 = (level * (j + 1) * 8) >> 8;
      g1 = (level * (j == 8 ? 9 : j + 3) * 8) >> 8;
    } else {
      g0 = g1 = (64 * level - 8 * level * (j - 9)) >> 8;
    }
    const auto a = point(128 * j);
    const auto b = point(128 * (j + 1));
    push_triangle(list, {grey(apex), grey(g0), grey(g1)}, {cx, a[0], b[0]}, {kApexY, a[1], b[1]});
  }
  draw_list_push_mode(list, 0, 1, kTpageAdditive);

  const int v = chosen ? kBlinkRows[static_cast<std::size_t>(blink_phase & 3)] : 16;
  const int clut = psyq::clut_word(chosen ? 32 + 16 * i : 64 + 16 * i, 480);
  push_sprite(list, kCmdSprite, kGreyPicture, x, 64, 24, 48, i == 0 ? 192 : 216, v, clut);
  draw_list_push_mode(list, 0, 0, kTpagePictures);
  push_sprite(list, kCmdSprite, kGreyPicture, x, 100, 24, 16, 192, 0, 0x7802);
  draw_list_push_mode(list, 0, 0, kTpagePictures);

  const int rb = dark ? 0 : level / 8;
  const std::uint32_t disc_colour = masked_rgb(rb, apex, rb);
  for (int j = 0; j < 16; ++j) {
    const auto a = point(256 * j);
    const auto b = point(256 * (j + 1));
    push_triangle(list, {disc_colour, disc_colour, disc_colour}, {cx, a[0], b[0]}, {kEllipseY, a[1], b[1]});
  }
  draw_list_push_mode(list, 0, 1, kTpageAdditive);
}

void push_portrait(DrawList& list, int hero, int level) {
  const auto h = static_cast<std::size_t>(hero);
  push_sprite(list, level == kGlowFull ? kCmdSprite : kCmdSpriteSemi, (level * 9) >> 4, kPortraitX[h], 0,
              kPortraitWidths[h], kScreenHeight, 0, 0, 0);
  draw_list_push_mode(list, 0, 0, kPortraitTpage[h]);
}

}  // namespace

void run_hero_select(NewGameFlow& flow) {
  CharacterWindow window;
  flow.backed_out = false;
  window.set_rect(36, 120, 232, 114);
  std::array<int, 2> levels{kGlowFull, 0};
  pad_clear_latched(0);
  ScreenFade fade{240, 32, false};
  int blink_phase = 0;
  int blink_count = 0;
  bool done = false;
  while (!done) {
    screen_frame_begin({&flow.list, &window.list});
    fade.push(window.list, 8);
    done = fade.advance();
    const std::uint16_t held = pad_held_latched(0);
    const ScreenButtons buttons = read_screen_buttons();
    if (!fade.leaving) {
      handle_confirm_back(buttons, flow, fade);
      std::int32_t v = window.value;
      if ((buttons.repeat & kPadLeft) != 0) {
        --v;
        // Left from the first hero while Right is held wraps to the second.
        if (v < 0) v = (held & kPadRight) != 0 ? 1 : 0;
      }
      if ((buttons.repeat & kPadRight) != 0) v = std::min(v + 1, 1);
      if (v != window.value) {
        window.value = v;
        blink_phase = 0;
        blink_count = 0;
        play_title_sfx(kSfxMove);
      }
    }
    if (++blink_count >= kBlinkFrames) {
      blink_count = 0;
      blink_phase = (blink_phase + 1) & 3;
    }
    push_sprite(flow.list, kCmdSprite, kGreyPicture, 8, 192, 128, 32, 0, 160, 0x7801);
    draw_list_push_mode(flow.list, 0, 0, kTpagePictures);
    push_sprite(flow.list, kCmdSpriteSemi, kGreyHeading, language_entry(kLangHeroBannerX), 28, 216, 16, 0, 208, 0x7806);
    draw_list_push_mode(flow.list, 0, 0, kTpagePicturesAdd);

    const auto chosen = static_cast<std::size_t>(window.value);
    levels[chosen] = std::min(levels[chosen] + kGlowStep, kGlowFull);
    levels[1 - chosen] = std::max(levels[1 - chosen] - kGlowStep, 0);
    const int x0 = 192 - ((levels[0] * 9) >> 4);
    for (int i = 0; i < 2; ++i) {
      push_hero_glow(flow.list, i, levels[static_cast<std::size_t>(i)], i == 0 ? x0 : x0 + 48,
                     static_cast<std::size_t>(i) == chosen, blink_phase);
    }
    window.update();
    push_portrait(flow.list, window.value, levels[chosen]);
    if (levels[1 - chosen] > 0) push_portrait(flow.list, 1 - window.value, levels[1 - chosen]);
    push_backdrop(flow.list, BackdropKind::kB);
    title_music_step(flow.load_buffer, flow.sequence);
    screen_frame_end(flow, 2, {&flow.list, &window.list});
  }
  psyq::wait_vblank(2);
  if (GameHeaderBlock* header = title_context().header; header != nullptr) {
    header->bytes[kHeaderHero] = static_cast<std::uint8_t>(window.value);
  }
  if (flow.display_count == 0) psyq::set_display_enabled(1);
}

}  // namespace kv::game::title
