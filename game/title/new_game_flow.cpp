// The New Game flow: set-up, pictures and texts, the card notice, the seed's rules, the row of screens with going
// back one screen on Circle, the vibration, combat-mode and battle-rank screens, and the clean-up.
//
// Index: Helpers · Set-up · Card notice · Option screens · Seed rules · The row
#include "game/title/new_game_flow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "disc/glyphs.h"
#include "disc/slz.h"
#include "game/ap/ap_hooks.h"
#include "game/title/character_select.h"
#include "game/title/memcard_manager.h"
#include "game/title/naming_screen.h"
#include "game/title/new_game.h"
#include "game/title/new_game_windows.h"
#include "game/title/title_text.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::title {

// ---- Helpers ----

namespace {

constexpr int kFlowPoolBytes = 5760;
constexpr std::uint8_t kRepeatDelay = 12;

// Where the New Game pictures go in video memory.
constexpr int kBorderClutRow = 510;
constexpr int kBorderX = 960;
constexpr int kTextClutRow = 505;
constexpr int kPicturesX = 320;
constexpr int kPicturesClutRow = 480;
constexpr int kPortraitY = 256;
constexpr std::array<int, 2> kPortraitVramX{320, 576};
constexpr std::array<int, 2> kPortraitClutRow{484, 485};
constexpr std::size_t kClutColours = 256;

// Per-language sprite-table entries (0-based).
constexpr int kLangVibrationHeadingX = 41;
constexpr int kLangCombatBannerWidth = 45;
constexpr int kLangCombatHeadingX = 46;
constexpr int kLangRankBannerWidth = 47;
constexpr int kLangRankHeadingX = 48;
constexpr int kLangRankLitTruth = 49;

// Bounded waits: the card state and the sound driver (kDriverWaitFrames) are asked once a vblank; past these
// counts the flow goes on as if the state had settled (no card notice) or the driver were idle, so a card or
// driver that never answers cannot hang the title.
constexpr int kCardStateWaitFrames = 300;

constexpr int kRumbleFrames = 7;
constexpr int kRumbleStrength = 144;
constexpr int kMusicFadeTime = 30;
constexpr int kRanks = 3;

GameHeaderBlock* header() { return title_context().header; }

void set_header_byte(std::size_t at, int value) {
  if (GameHeaderBlock* h = header(); h != nullptr) h->bytes[at] = static_cast<std::uint8_t>(value);
}

DiscLoader& title_loader() {
  if (DiscLoader* loader = title_context().loader; loader != nullptr) return *loader;
  return game_context()->loader;
}

std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
  if (at > data.size() || data.size() - at < 4) return 0;
  return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
         (static_cast<std::uint32_t>(data[at + 2]) << 16) | (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

std::uint16_t read_u16(std::span<const std::uint8_t> data, std::size_t at) {
  if (at > data.size() || data.size() - at < 2) return 0;
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

std::vector<std::uint8_t> slz_block(std::span<const std::uint8_t> data, std::uint32_t n) {
  auto block = disc::slz_load_entry(data, 0, n);
  return block ? std::move(*block) : std::vector<std::uint8_t>{};
}

void display_off_and_wait() {
  psyq::set_display_enabled(0);
  psyq::wait_vblank(2);
}

// Waits while the sound driver is busy, one vblank a look, at most kDriverWaitFrames.
void wait_driver_idle() {
  for (int i = 0; i < kDriverWaitFrames && psyq::snd_is_busy(title_sound()); ++i) psyq::wait_vblank(0);
}

// ---- Set-up ----

// The border texture and its colours from entry 15's block 0: a record whose first two words are offsets (from
// the record) of a 256-colour table and of a 4-bit picture (u16 width, u16 height, pixels).
void upload_border(std::span<const std::uint8_t> entry15) {
  const std::vector<std::uint8_t> block = slz_block(entry15, 0);
  const std::span<const std::uint8_t> data(block);
  const std::size_t record = read_u32(data, 12);
  if (record >= data.size()) return;
  psyq::GpuState& gpu = psyq::gpu_state();
  const std::size_t colours_at = record + read_u32(data, record);
  if (colours_at < data.size()) {
    std::array<std::uint16_t, kClutColours> colours{};
    for (std::size_t i = 0; i < kClutColours; ++i) colours[i] = read_u16(data, colours_at + 2 * i);
    upload_clut(gpu, colours.data(), 0, kBorderClutRow);
  }
  const std::size_t image_at = record + read_u32(data, record + 4);
  const int width = read_u16(data, image_at);
  const int height = read_u16(data, image_at + 2);
  // Four pixels to a 16-bit word; a picture whose pixels are not all there is not uploaded.
  const std::size_t words = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 4;
  if (width == 0 || height == 0 || image_at + 4 > data.size() || data.size() - (image_at + 4) < words * 2) return;
  std::vector<std::uint16_t> pixels(words);
  for (std::size_t i = 0; i < words; ++i) pixels[i] = read_u16(data, image_at + 4 + 2 * i);
  upload_texture(gpu, pixels.data(), 0, 0, kBorderX, 0, width, height);
}

// Step 2 of the flow: the pictures and texts of the New Game data (entries 14, 15 and 16 back to back), then the
// data is released and the buffers the screens fill are made.
void load_new_game_data(NewGameFlow& flow) {
  TitleContext& context = title_context();
  DiscLoader& loader = title_loader();
  const std::span<const std::uint8_t> data(context.new_game_data);
  const std::size_t size14 = std::min<std::size_t>(loader.entry_size(kEntryNewGameTexts), data.size());
  const std::size_t size15 = std::min<std::size_t>(loader.entry_size(kEntryNewGameFont), data.size() - size14);
  const std::span<const std::uint8_t> entry14 = data.first(size14);
  const std::span<const std::uint8_t> entry15 = data.subspan(size14, size15);
  const std::span<const std::uint8_t> entry16 = data.subspan(size14 + size15);

  upload_border(entry15);
  TitleText& text = title_text();
  text.text_table = slz_block(entry14, 0);
  text.font = slz_block(entry14, 1);
  psyq::GpuState& gpu = psyq::gpu_state();
  load_clut_entry(gpu, entry14, 2, kTextClutRow);
  load_image_entry(gpu, entry14, 3, kPicturesX, 0, kPicturesClutRow);
  for (std::size_t i = 0; i < 2; ++i) {
    load_image_entry(gpu, entry16, static_cast<std::uint32_t>(i), kPortraitVramX[i], kPortraitY, kPortraitClutRow[i]);
  }
  context.new_game_data.clear();
  context.new_game_data.shrink_to_fit();
  context.prologue_music.assign(kPrologueMusicSize, 0);
  text.glyphs.assign(kGlyphCacheBytes, 0);
  flow.sequence = new_game_sequence_buffer();
  std::fill(flow.sequence.begin(), flow.sequence.end(), std::uint8_t{0});
}

void set_up_screens(NewGameFlow& flow) {
  pad_set_ports(1);
  pad_set_repeat_delay(kRepeatDelay);
  title_screen_buffers(false);
  draw_list_claim(flow.list, kFlowPoolBytes, 1);
  flow.load_buffer.assign(kNewGameLoadBufferSize, 0);
  title_queue_clear();
}

// Releases the flow's draw list and clears the caller's pointer however the flow ends (a quit unwinds it too).
struct FlowListGuard {
  NewGameFlow& flow;
  DrawList** out;
  ~FlowListGuard() {
    draw_list_release(flow.list);
    if (out != nullptr) *out = nullptr;
  }
};

// ---- Option screens ----

// One option screen on the common frame: `input` handles the buttons while not leaving, `pictures` adds the
// screen's pictures to the flow's list; the window's list holds the window over its backdrop.
template <typename Input, typename Pictures>
void run_option_screen(NewGameFlow& flow, Window& window, Input input, Pictures pictures) {
  ScreenFade fade{240, 16, false};
  bool done = false;
  while (!done) {
    screen_frame_begin({&flow.list, &window.list});
    fade.push(flow.list, 0);
    done = fade.advance();
    const ScreenButtons buttons = read_screen_buttons();
    if (!fade.leaving) input(buttons, fade);
    pictures();
    window.update();
    push_backdrop(window.list, BackdropKind::kC);
    title_music_step(flow.load_buffer, flow.sequence);
    screen_frame_end(flow, 2, {&window.list, &flow.list});
  }
}

// Left and Right of the repeating buttons within 0..2, with the move sound when the value changes.
void step_rank_choice(const ScreenButtons& buttons, std::int32_t& value) {
  if (step_choice(buttons, value, kRanks - 1)) play_title_sfx(kSfxMove);
}

void leave(NewGameFlow& flow, ScreenFade& fade, bool back) {
  flow.backed_out = back;
  play_title_sfx(back ? kSfxBack : kSfxConfirm);
  fade.leaving = true;
}

}  // namespace

std::span<std::uint8_t> new_game_sequence_buffer() {
  static std::vector<std::uint8_t> storage(kNewGameSequenceSize);
  return storage;
}

std::array<std::uint8_t, 3> combat_mode_bytes(int choice) {
  switch (choice) {
    case 1:
      return {0, 1, 0};
    case 2:
      return {2, 1, 1};
    default:
      return {1, 0, 0};
  }
}

const char* battle_rank_name(int rank) {
  static constexpr std::array<const char*, kRanks> kNames{"Earth", "Galaxy", "Universe"};
  return kNames[static_cast<std::size_t>(std::clamp(rank, 0, kRanks - 1))];
}

// ---- Card notice ----

void run_memcard_notice(NewGameFlow& flow) {
  flow.backed_out = false;
  MemcardManager* manager = title_context().memcard;
  if (manager == nullptr) return;
  int presence = -1;
  for (int i = 0; i < kCardStateWaitFrames; ++i) {
    manager->poll();
    presence = memcard_presence(*manager);
    if (presence != -1) break;
    psyq::wait_vblank(0);
  }
  if (presence == -1) {
    runtime::warn_once("newgame-card-state", "New Game: the card state did not settle; going on without the notice");
    return;
  }
  if (presence != 1) return;
  pad_clear_latched(0);
  MemcardNoticeWindow window;
  window.value = 0;
  window.set_rect(12, 80, 292, 58);
  int blink = 0;
  run_option_screen(
      flow, window,
      [&](const ScreenButtons& buttons, ScreenFade& fade) {
        manager->poll();
        // A card put in closes the notice as Start would.
        if ((buttons.pressed & kPadConfirm) != 0 || memcard_presence(*manager) == 0) leave(flow, fade, false);
        if ((buttons.pressed & kPadCircle) != 0) leave(flow, fade, true);
      },
      [&] {
        push_sprite(flow.list, kCmdSprite, kGreyPicture, 280, 129, 16, 16, 16 * (blink / 4), 224, 0x780A);
        draw_list_push_mode(flow.list, 0, 0, kTpagePictures);
        blink = (blink + 1) % 56;
      });
}

// ---- Option screens ----

void run_vibration_screen(NewGameFlow& flow) {
  VibrationWindow window;
  window.set_rect(36, 118, 232, 114);
  flow.backed_out = false;
  int rumble = 0;
  run_option_screen(
      flow, window,
      [&](const ScreenButtons& buttons, ScreenFade& fade) {
        if ((buttons.repeat & kPadLeft) != 0 && window.value == 1) {
          // Vibration on: a short rumble lets the player feel it.
          window.value = 0;
          play_title_sfx(kSfxMove);
          pad_set_actuator(0, 1);
          pad_rumble(0, 1, kRumbleStrength);
          rumble = kRumbleFrames;
        } else if ((buttons.repeat & kPadRight) != 0 && window.value == 0) {
          window.value = 1;
          play_title_sfx(kSfxMove);
        }
        if ((buttons.pressed & kPadConfirm) != 0) leave(flow, fade, false);
        if ((buttons.pressed & kPadCircle) != 0) {
          psyq::snd_fade_out(title_sound(), kMusicFadeTime);
          leave(flow, fade, true);
        }
      },
      [&] {
        if (rumble > 0 && --rumble == 0) pad_rumble(0, 0, 0);
        push_sprite(flow.list, kCmdSpriteSemi, kGreyHeading, language_entry(kLangVibrationHeadingX), 28, 216, 16, 0,
                    192, 0x7806);
        draw_list_push_mode(flow.list, 0, 0, kTpagePicturesAdd);
      });
  pad_rumble(0, 0, 0);
  const int on = 1 - window.value;
  set_header_byte(kHeaderVibration, on);
  pad_set_actuator(0, static_cast<std::uint8_t>(on != 0 ? 1 : 0));
}

void run_combat_mode_screen(NewGameFlow& flow, bool rank_follows) {
  CombatModeWindow window;
  window.set_rect(36, 118, 232, 114);
  flow.backed_out = false;
  run_option_screen(
      flow, window,
      [&](const ScreenButtons& buttons, ScreenFade& fade) {
        step_rank_choice(buttons, window.value);
        if ((buttons.pressed & kPadConfirm) != 0) {
          // The music fades out here unless the battle-rank screen still follows.
          if (!rank_follows) psyq::snd_fade_out(title_sound(), kMusicFadeTime);
          leave(flow, fade, false);
        }
        if ((buttons.pressed & kPadCircle) != 0) leave(flow, fade, true);
      },
      [&] {
        push_sprite(flow.list, kCmdSprite, kGreyPicture, 8, 12, language_entry(kLangCombatBannerWidth), 32, 0, 128,
                    0x7801);
        draw_list_push_mode(flow.list, 0, 0, kTpagePictures);
        push_sprite(flow.list, kCmdSpriteSemi, kGreyHeading, language_entry(kLangCombatHeadingX), 16, 220, 32, 0, 184,
                    0x7806);
        draw_list_push_mode(flow.list, 0, 0, kTpagePicturesAdd);
        push_choice_icons(flow.list, [&](int i) { return i == window.value; });
      });
  const std::array<std::uint8_t, 3> bytes = combat_mode_bytes(window.value);
  for (std::size_t i = 0; i < bytes.size(); ++i) set_header_byte(kHeaderCombatMode + i, bytes[i]);
  set_header_byte(kHeaderBattleRank, 0);
}

void run_battle_rank_screen(NewGameFlow& flow) {
  BattleRankWindow window;
  window.set_rect(36, 118, 232, 114);
  flow.backed_out = false;
  run_option_screen(
      flow, window,
      [&](const ScreenButtons& buttons, ScreenFade& fade) {
        step_rank_choice(buttons, window.value);
        if ((buttons.pressed & kPadConfirm) != 0) {
          psyq::snd_fade_out(title_sound(), kMusicFadeTime);
          leave(flow, fade, false);
        }
        if ((buttons.pressed & kPadCircle) != 0) leave(flow, fade, true);
      },
      [&] {
        push_sprite(flow.list, kCmdSprite, kGreyPicture, 8, 12, language_entry(kLangRankBannerWidth), 32, 0, 128,
                    0x7801);
        draw_list_push_mode(flow.list, 0, 0, kTpagePictures);
        push_sprite(flow.list, kCmdSpriteSemi, kGreyHeading, language_entry(kLangRankHeadingX), 28, 220, 32, 0, 184,
                    0x7806);
        draw_list_push_mode(flow.list, 0, 0, kTpagePicturesAdd);
        // The lit row follows the language's truth value: icon i is lit when "i is the chosen one" equals it.
        const int truth = language_entry(kLangRankLitTruth) & 0xFF;
        push_choice_icons(flow.list, [&](int i) { return (i == window.value ? 1 : 0) == truth; });
      });
  set_header_byte(kHeaderBattleRank, window.value);
}

// ---- Seed rules ----

NewGameSeedRules new_game_seed_rules() {
  NewGameSeedRules rules;
  rules.story = ap::ap_story_route();
  ap::ap_starting_candidates(rules.candidates);
  rules.fixed = ap::ap_starting_character();
  if (!rules.candidates.empty()) ap::ap_set_starting_character(0);
  rules.difficulty = ap::ap_difficulty();
  return rules;
}

// ---- The row ----

namespace {

enum class Screen { kSound, kVibration, kHero, kNaming, kCharacter, kCombat, kRank, kDone, kBackOut };

int hero_byte() {
  const GameHeaderBlock* h = header();
  return h != nullptr ? h->bytes[kHeaderHero] : 0;
}

std::uint16_t prologue_music_entry(int hero) {
  return static_cast<std::uint16_t>(hero == 1 ? kEntryPrologueMusicHero2 : kEntryPrologueMusicHero1);
}

void remove_prologue_music() {
  TitleContext& context = title_context();
  title_queue_remove(prologue_music_entry(hero_byte()), context.prologue_music.data());
}

// Step 8 with a story route: the seed's hero with its default name and prologue music.
void take_story_route(NewGameFlow& flow, int story) {
  const int hero = story - 1;
  set_header_byte(kHeaderHero, hero);
  const std::string name = hero_default_name(hero);
  std::fill(flow.name.begin(), flow.name.end(), std::uint8_t{0});
  if (!flow.name.empty()) {
    std::copy_n(name.begin(), std::min(name.size(), flow.name.size() - 1), flow.name.begin());
  }
  title_queue_push(prologue_music_entry(hero), title_context().prologue_music, -1);
  runtime::log_printf("[ap] story route %s (the seed's): New Game skips the hero select and the naming screen (%s)\n",
                      story == 1 ? "Taven" : "Mirra", name.c_str());
}

// The row of screens from the sound screen on; the result of the flow.
int run_row(NewGameFlow& flow, const NewGameSeedRules& rules) {
  const bool story = rules.story != 0;
  const bool rank_offered = rules.difficulty == 3 || (rules.difficulty < 0 && title_context().rank_unlocked != 0);
  bool character_shown = false;
  int previous_pick = 0;
  Screen screen = Screen::kSound;
  // Where a screen after the character select goes back to when that screen was not shown.
  auto back_before_character = [&] {
    remove_prologue_music();
    return story ? Screen::kVibration : Screen::kNaming;
  };
  while (screen != Screen::kDone && screen != Screen::kBackOut) {
    switch (screen) {
      case Screen::kSound:
        run_sound_screen(flow);
        if (flow.backed_out) {
          screen = Screen::kBackOut;
          break;
        }
        display_off_and_wait();
        title_context().new_game_music_step = 1;
        title_queue_push(kEntryNewGameMusic, flow.load_buffer, 0);
        flow.display_count = 2;
        screen = Screen::kVibration;
        break;
      case Screen::kVibration:
        run_vibration_screen(flow);
        if (flow.backed_out) {
          title_queue_remove(kEntryNewGameMusic, flow.load_buffer.data());
          screen = Screen::kSound;
          break;
        }
        display_off_and_wait();
        if (story) {
          take_story_route(flow, rules.story);
          screen = Screen::kCharacter;
        } else {
          screen = Screen::kHero;
        }
        break;
      case Screen::kHero:
        run_hero_select(flow);
        screen = flow.backed_out ? Screen::kVibration : Screen::kNaming;
        break;
      case Screen::kNaming:
        run_naming_screen(flow);
        screen = flow.backed_out ? Screen::kHero : Screen::kCharacter;
        break;
      case Screen::kCharacter: {
        const int hero = hero_byte() + 1;
        const bool offered = !rules.candidates.empty();
        character_shown = offered || (rules.fixed != 0 && rules.fixed != hero);
        if (!character_shown) {
          screen = Screen::kCombat;
          break;
        }
        const int pick = run_character_select(flow, hero, offered ? 0 : rules.fixed, rules.candidates, previous_pick);
        previous_pick = pick;
        if (offered) ap::ap_set_starting_character(pick == hero ? 0 : pick);
        if (flow.backed_out) {
          // The naming screen queues the prologue music again when it opens.
          screen = back_before_character();
          break;
        }
        display_off_and_wait();
        screen = Screen::kCombat;
        break;
      }
      case Screen::kCombat:
        run_combat_mode_screen(flow, rank_offered);
        if (flow.backed_out) {
          screen = character_shown ? Screen::kCharacter : back_before_character();
          break;
        }
        screen = Screen::kRank;
        break;
      case Screen::kRank:
        if (rules.difficulty >= 0 && rules.difficulty <= 2) {
          set_header_byte(kHeaderBattleRank, rules.difficulty);
          runtime::log_printf("[ap] difficulty %s (the seed's): New Game skips the Battle Rank screen\n",
                              battle_rank_name(rules.difficulty));
          screen = Screen::kDone;
          break;
        }
        if (rules.difficulty == 3)
          runtime::log_printf("[ap] difficulty any (the seed's): New Game offers the Battle Rank screen\n");
        if (!rank_offered) {
          screen = Screen::kDone;
          break;
        }
        run_battle_rank_screen(flow);
        if (flow.backed_out) {
          screen = Screen::kCombat;
          break;
        }
        if (rules.difficulty == 3) {
          const GameHeaderBlock* h = header();
          runtime::log_printf("[ap] difficulty: %s picked\n",
                              battle_rank_name(h != nullptr ? h->bytes[kHeaderBattleRank] : 0));
        }
        screen = Screen::kDone;
        break;
      default:
        break;
    }
  }
  return screen == Screen::kDone ? 0 : 1;
}

// Step 14: what the flow leaves behind is only the queued prologue music.
void end_flow(NewGameFlow& flow) {
  title_queue_remove(kEntryNewGameSounds, flow.load_buffer.data());
  title_queue_remove(kEntryNewGameMusic, flow.load_buffer.data());
  wait_driver_idle();
  psyq::snd_stop(title_sound());
}

}  // namespace

int new_game_flow(DrawList** list_out, std::span<std::uint8_t> name) {
  return new_game_flow(list_out, name, new_game_seed_rules());
}

int new_game_flow(DrawList** list_out, std::span<std::uint8_t> name, const NewGameSeedRules& rules) {
  NewGameFlow flow;
  flow.title = &title_context();
  flow.name = name;
  int result = 1;
  {
    FlowListGuard guard{flow, list_out};
    set_up_screens(flow);
    if (list_out != nullptr) *list_out = &flow.list;
    load_new_game_data(flow);
    run_memcard_notice(flow);
    if (!flow.backed_out) result = run_row(flow, rules);
    end_flow(flow);
  }
  title_text_reset();
  psyq::set_display_enabled(0);
  psyq::gpu_reset(1);
  return result;
}

}  // namespace kv::game::title
