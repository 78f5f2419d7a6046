/*
 * Draws the battle's status display: the party panel, the pause box, and the charge gauge and
 * bottom panel quads that go into the overlay list. Each frame BattleHud::draw settles the pause,
 * moves the shown HP and MP toward the real values in BattleGlobals, then hands over to panel_view
 * or, during target selection, to command_view. The two views share the sprite fields, and each
 * drops sprites that only the other uses. The overlay helpers link at the head of their list, so
 * whatever is emitted last is drawn first. create_battle_hud has to run before the windows can be
 * opened or shown, and destroy_battle_hud releases them.
 */
#include "game/battle/hud/battle_hud.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/effects/burst_fade.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/gpu_words.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/level_rules.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/player_control.h"
#include "game/battle/units/unit_base.h"
#include "game/field/text/stat_windows.h"
#include "game/title/draw_list.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"

namespace kv::game::battle {

namespace {

using game::gpu_command;
using game::gpu_xy;

constexpr std::uint32_t kCmdShadedQuad = 0x38;
constexpr std::uint32_t kCmdRect = 0x60;
constexpr std::uint32_t kCmdPolyLine = 0x48;
constexpr std::uint32_t kCmdPolyLineSemi = 0x4A;
// A poly-line has no vertex count; the GPU reads points until it meets this word, so every
// poly-line packet must end with it.
constexpr std::uint32_t kPolyLineEnd = 0x55555555u;

// Colours, 0xBBGGRR.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); }
// Left-end colour of the HP and MP bars. The right end is computed from the value in draw_bar.
constexpr std::uint32_t kBarStart = rgb(192, 192, 0);
constexpr std::uint32_t kBarRest = rgb(64, 32, 16);
constexpr std::uint32_t kBarShadow = rgb(56, 32, 32);
constexpr std::uint32_t kGaugeFull = rgb(0, 96, 192);
constexpr std::uint32_t kGaugeEmpty = rgb(240, 32, 0);
constexpr std::uint32_t kGaugeGlass = rgb(0, 192, 32);
constexpr std::uint32_t kGaugeShadow = rgb(0, 32, 0);

// Text colours, passed as the last argument of draw_ascii and draw_number.
constexpr int kTextLabel = 7;
constexpr int kTextPlain = 0;
constexpr int kTextMark = 1;
constexpr int kTextZero = 10;
constexpr int kTextLow = 15;

// Scales the colour of the item gauge only. Its height comes from a separate division by 12 in
// panel_view, so a change to one needs a look at the other.
constexpr std::int32_t kCooldownMax = kItemEffectTicks;
// Pixels from one member's column to the next: the four columns start at x 42, 101, 160 and 219.
constexpr std::int32_t kPanelStep = 59;
// Byte offsets into a member's record: the state byte, then two consecutive move bytes where 0
// means an empty entry.
constexpr std::size_t kMemberState = 56;
constexpr std::size_t kMemberKillerMoves = 204;

// The charge gauge and the bottom panel (player control marks in the overlay list).
constexpr std::uint32_t kChargeFrame = rgb(0x40, 0xC0, 0xFF);
constexpr std::uint32_t kChargeFillLeft = rgb(0x80, 0x40, 0x00);
constexpr std::uint32_t kChargeFillRight = rgb(0xE0, 0xC0, 0x00);
constexpr std::uint32_t kChargeEmpty = rgb(0x08, 0x50, 0x20);
constexpr std::uint32_t kPanelTop = rgb(0xFF, 0xFF, 0x60);
constexpr std::uint32_t kPanelBottom = rgb(0xD0, 0x40, 0x00);
constexpr std::uint32_t kPanelLeft = rgb(0x00, 0x20, 0x40);
constexpr std::uint32_t kPanelRight = rgb(0x70, 0xE0, 0xFF);

// Texture-page words of the draw-mode packets: semi-transparency half back plus half front, and back plus front.
constexpr int kTpageHalfBlend = 0x00;
constexpr int kTpageAddBlend = 0x20;

// Sole owner of both windows; battle_hud and debug_window hand out plain pointers that go stale
// once destroy_battle_hud has run.
struct HudWindows {
  std::unique_ptr<BattleHud> hud;
  std::unique_ptr<DebugWindow> debug;
};

// Never destroyed at process exit: a HUD still alive then (a run that quits inside the battle) would give its
// packet pool back after the pools themselves are gone. The battle's clean-up deletes the windows.
HudWindows& windows() {
  // Made at the first call with both pointers null, so callers must expect no window until
  // create_battle_hud has run.
  static auto* w = new HudWindows;
  return *w;
}

// A NUL-ended string of the battle program image, read byte by byte so that the image's end bounds it.
std::string image_string(std::uint32_t address) {
  std::string out;
  // Stops after 32 characters even without a terminator. The pointer is looked up again for each
  // byte, so a string running off the image is cut short, and an address outside it gives an empty
  // string.
  for (std::uint32_t i = 0; i < 32; ++i) {
    const std::uint8_t* p = battle_image_ptr(address + i);
    if (p == nullptr || *p == 0) break;
    out.push_back(static_cast<char>(*p));
  }
  return out;
}

// An enemy's name: its 16 name bytes up to the first zero.
std::string enemy_name(const EnemyUnit& enemy) {
  std::string out;
  for (const std::uint8_t ch : enemy.name) {
    if (ch == 0) break;
    out.push_back(static_cast<char>(ch));
  }
  return out;
}

// The member's name: NUL-ended text from byte 36, bounded by the record.
std::string member_name(const MemberStats& record) {
  std::string out;
  for (std::size_t i = kMemberName; i < record.bytes.size() && record.bytes[i] != 0; ++i) {
    out.push_back(static_cast<char>(record.bytes[i]));
  }
  return out;
}

// Takes the field by reference so that it ends up null. The views read null as "not spawned yet"
// and would otherwise go on using a released sprite.
void drop_sprite(Sprite*& sprite) {
  sprite_release(sprite);
  sprite = nullptr;
}

// Word n of the game header, low byte first: n = 4 joins bytes 8 and 9. Without a header the
// result is 0, which hud_button_icon turns into "no icon".
std::uint16_t header_word(int n) {
  const std::uint8_t* header = battle_globals().game_header;
  if (header == nullptr) return 0;
  return static_cast<std::uint16_t>(header[2 * n] | (header[2 * n + 1] << 8));
}

// Moves shown toward target by t x (max / 64) (t when that is 0) and stops on it.
std::int32_t approach(std::int32_t shown, std::int32_t target, std::int32_t max, std::int32_t t) {
  // A full sweep takes about 64 ticks whatever the maximum. With max 640 and t 2 the step is 20,
  // so 100 falling to 50 shows 80, 60, 50. A maximum below 64 divides to 0 and moves 1 per tick
  // instead, or the bar would never arrive.
  const std::int32_t per_tick = max / 64;
  // 64-bit, so that adding the step to a large value cannot overflow before the clamp to the
  // target.
  const std::int64_t step = static_cast<std::int64_t>(t) * (per_tick != 0 ? per_tick : 1);
  if (shown < target) return static_cast<std::int32_t>(std::min<std::int64_t>(shown + step, target));
  if (shown > target) return static_cast<std::int32_t>(std::max<std::int64_t>(shown - step, target));
  return shown;
}

// One packet of the words at the head of the overlay list's table (skipped without the list or packet memory).
void overlay_emit(std::span<const std::uint32_t> words) {
  DrawList* list = battle_globals().overlay_list;
  if (list == nullptr || list->ot == nullptr || list->pool_slot < 0) return;
  // The packet is its header followed directly by the words, so the size counts both, while the
  // count field below holds the words alone.
  auto* packet = static_cast<psyq::GpuPacket*>(psyq::packet_alloc(
      list->pool_slot, static_cast<int>(sizeof(psyq::GpuPacket) + words.size() * sizeof(std::uint32_t))));
  if (packet == nullptr) return;
  packet->count = static_cast<std::uint32_t>(words.size());
  std::copy(words.begin(), words.end(), psyq::packet_words(packet));
  draw_list_link(*list, packet);
}

// A draw-mode reset (dithering on, texture page 0: semi-transparency half back plus half front) in the overlay list.
void overlay_mode_reset() {
  DrawList* list = battle_globals().overlay_list;
  if (list == nullptr || list->ot == nullptr || list->pool_slot < 0) return;
  auto* packet = static_cast<psyq::GpuPacketOf<2>*>(psyq::packet_alloc(list->pool_slot, sizeof(psyq::GpuPacketOf<2>)));
  if (packet == nullptr) return;
  psyq::make_mode_packet(&packet->head, 0, 1, kTpageHalfBlend, nullptr);
  draw_list_link(*list, &packet->head);
}

}  // namespace

// Draws the gauge beside the member's screen position. Nothing appears during a spell cast, for a
// member who is out, or at a charge of exactly 0; a negative charge still draws the gauge, but
// empty.
void hud_charge_gauge(const Unit* member) {
  const BattleGlobals& g = battle_globals();
  if ((g.flags & kFlagSpellCast) != 0 || member == nullptr || unit_is_out(member)) return;
  if (member->spell_charge == 0) return;
  // Moves 16 pixels to the right, scaled with the member: draw_scale_x is fixed point with 4096 as
  // one, so 4096 gives 16 pixels and 2048 gives 8.
  const std::int32_t x0 = member->screen_x + ((member->draw_scale_x * 16) >> 12);
  const std::int32_t y0 = member->screen_y;
  // The count runs a few ticks below 0 when the cast begins and may start above the gauge's 60 ticks: the filled
  // part stays within the gauge's 16 pixels, so the empty part never gets a negative width.
  const std::int32_t f = std::clamp(member->spell_charge * 16 / kChargeGaugeFull, 0, 16);
  // Linked at the head of the list, so they are drawn in the reverse order: the mode reset first, the empty part
  // last.
  const std::array<std::uint32_t, 3> empty{gpu_command(kCmdRect, kChargeEmpty), gpu_xy(x0 + 1 + f, y0 - 8),
                                           gpu_xy(16 - f, 6)};
  overlay_emit(empty);
  // The gradient always spans all 16 pixels; the empty part, drawn over it, hides the right-hand
  // 16 - f. At half charge f is 8, so the left half of the gradient shows and its colours do not
  // shift as the gauge fills.
  const std::array<std::uint32_t, 8> fill{gpu_command(kCmdShadedQuad, kChargeFillLeft),
                                          gpu_xy(x0 + 1, y0 - 8),
                                          kChargeFillRight,
                                          gpu_xy(x0 + 17, y0 - 8),
                                          kChargeFillLeft,
                                          gpu_xy(x0 + 1, y0 - 2),
                                          kChargeFillRight,
                                          gpu_xy(x0 + 17, y0 - 2)};
  overlay_emit(fill);
  // One pixel larger than the 16 by 6 interior on each side, and drawn before it, so only a border
  // remains visible.
  const std::array<std::uint32_t, 3> frame{gpu_command(kCmdRect, kChargeFrame), gpu_xy(x0, y0 - 9), gpu_xy(18, 8)};
  overlay_emit(frame);
  const std::array<std::uint32_t, 3> shadow{gpu_command(kCmdRectSemi, 0), gpu_xy(x0 + 2, y0 - 7), gpu_xy(18, 8)};
  overlay_emit(shadow);
  overlay_mode_reset();
}

void hud_panel_quads(std::int32_t panel_x) {
  const std::int32_t px = panel_x;
  const std::array<std::uint32_t, 8> left{gpu_command(kCmdShadedQuadSemi, kPanelTop),
                                          gpu_xy(px, 213),
                                          kPanelTop,
                                          gpu_xy(px + 36, 213),
                                          kPanelBottom,
                                          gpu_xy(px, 224),
                                          kPanelBottom,
                                          gpu_xy(px + 47, 224)};
  overlay_emit(left);
  // Drawn before the left quad because it is linked after it. The left quad's slanted edge reaches
  // px + 47 at the bottom and so overlaps this one by two pixels.
  const std::array<std::uint32_t, 8> right{gpu_command(kCmdShadedQuadSemi, kPanelLeft),
                                           gpu_xy(px + 45, 216),
                                           kPanelRight,
                                           gpu_xy(px + 78, 216),
                                           kPanelLeft,
                                           gpu_xy(px + 45, 224),
                                           kPanelRight,
                                           gpu_xy(px + 78, 224)};
  overlay_emit(right);
  // Linked last, so drawn first: the quads blend half and half over what lies below.
  overlay_mode_reset();
}

// The quarter is an integer division: with a maximum of 100, 24 is low and 25 is plain. With a
// maximum below 4 the quarter is 0, so any positive value stays plain.
std::int32_t hud_hp_colour(std::int32_t hp, std::int32_t max_hp) {
  if (hp == 0) return kTextZero;
  if (hp < max_hp / 4) return kTextLow;
  return kTextPlain;
}

// A member with no MP at all would otherwise show the colour for an exhausted value.
std::int32_t hud_mp_colour(std::int32_t mp, std::int32_t max_mp) {
  if (max_mp == 0) return kTextPlain;
  return hud_hp_colour(mp, max_mp);
}

// Expects exactly one button bit. Zero or a combination of bits gives 0, which command_view takes
// as "spawn nothing".
std::int32_t hud_button_icon(std::uint32_t mask) {
  switch (mask) {
    case 0x01:
      return 14;
    case 0x02:
      return 16;
    case 0x04:
      return 13;
    case 0x08:
      return 15;
    case 0x10:
      return 10;
    case 0x20:
      return 9;
    case 0x40:
      return 12;
    case 0x80:
      return 11;
    default:
      return 0;
  }
}

// ---- BattleHud ----

BattleHud::BattleHud() : BWindow(kHudPackets) {}

DebugWindow::DebugWindow() : BWindow(kDebugWindowPackets) {}

// Places the sprite relative to the window's corner. The field is overwritten without a release,
// so callers pass one that is null or has just been dropped.
void BattleHud::spawn_at(Sprite*& sprite, std::int32_t kind, std::int32_t sx, std::int32_t sy) {
  sprite = overlay_sprite_spawn_0(kind, 0, nullptr);
  Sprite::place_on_screen(sprite, x + sx, y + sy);
}

void BattleHud::show() {
  BattleGlobals& g = battle_globals();
  // Kind -1 matches neither indicator kind, 1 or 2, so panel_view replaces this sprite the first
  // time it draws uncovered.
  mode_sprite = overlay_sprite_spawn_0(-1, 0, nullptr);
  cursor_sprite = overlay_sprite_spawn_0(4, 0, nullptr);
  mark_sprite = nullptr;
  button_sprites = {};
  member_sprites = {};
  gauge_sprite = nullptr;
  gauge_empty_sprite = nullptr;
  // The highlight starts dark: the level climbs by 2 per tick from 0 and reaches its cap of 256
  // after 128 ticks.
  pulse_phase = -255;
  pulse_level = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    g.member_values[i] = 0;
    const UnitStats* stats = g.party_stats[i];
    if (stats == nullptr || stats->s16(kStatsType) <= 0) continue;
    // Starts the bars at the current values, so they do not sweep from old ones when the display
    // appears.
    shown_hp[i] = stats->s32(kStatsHpNow);
    shown_mp[i] = stats->s16(kStatsMp);
  }
  visible = 1;
  cover_height = 0;
}

void BattleHud::set_visible(std::int32_t flag) {
  if (flag != 0) {
    show();
    return;
  }
  // Hides only the panel. draw tests this after its pause handling, so the pause box and the music
  // fade work while the HUD is hidden.
  visible = 0;
  drop_sprite(mode_sprite);
  drop_sprite(cursor_sprite);
  drop_sprite(mark_sprite);
  for (Sprite*& s : button_sprites) drop_sprite(s);
  drop_sprite(gauge_sprite);
  drop_sprite(gauge_empty_sprite);
}

void BattleHud::draw_bar(std::int32_t bx, std::int32_t by, std::int32_t bar_width, std::int32_t value,
                         std::int32_t max) {
  // The coloured part is one pixel narrower than bar_width, which leaves the last column to the
  // shadow line.
  const std::int32_t w = bar_width - 1;
  std::int32_t fill = 0;
  std::uint32_t end = rgb(192, 0, 0);
  // A maximum of 0 skips the divisions and leaves an empty bar.
  if (max != 0) {
    // Expects value between 0 and max; a larger one would make the width of the remaining part, w
    // - fill, negative. The product is 64-bit because large HP times the width could overflow.
    fill = static_cast<std::int32_t>(static_cast<std::int64_t>(w) * value / max);
    // k runs from 0 to 192 and shifts the right end from red to green. For a 48-pixel bar at 50 of
    // 100, w is 47, fill is 23, k is 96 and the end colour is (96, 96, 24).
    const auto k = static_cast<std::int32_t>(static_cast<std::int64_t>(value) * 192 / max);
    end = rgb(static_cast<std::uint32_t>(192 - k) & 0xFF, static_cast<std::uint32_t>(k) & 0xFF,
              static_cast<std::uint32_t>(k / 4) & 0xFF);
  }
  const std::int32_t px = x + bx;
  const std::int32_t py = y + by;
  const std::array<std::uint32_t, 8> quad{gpu_command(kCmdShadedQuad, kBarStart),
                                          gpu_xy(px, py),
                                          kBarStart,
                                          gpu_xy(px, py + 4),
                                          end,
                                          gpu_xy(px + fill, py),
                                          end,
                                          gpu_xy(px + fill, py + 4)};
  emit(quad);
  const std::array<std::uint32_t, 3> rest{gpu_command(kCmdRect, kBarRest), gpu_xy(px + fill, py), gpu_xy(w - fill, 4)};
  emit(rest);
  // Runs along the bottom edge and up the right edge, one pixel outside the bar.
  const std::array<std::uint32_t, 5> shadow{gpu_command(kCmdPolyLine, kBarShadow), gpu_xy(px + 1, py + 4),
                                            gpu_xy(px + 1 + w, py + 4), gpu_xy(px + 1 + w, py), kPolyLineEnd};
  emit(shadow);
}

void BattleHud::draw_number(std::int32_t nx, std::int32_t ny, std::int32_t value, std::int32_t clut) {
  // Room for the longest 32-bit value, 11 characters with its sign, and the terminator.
  char text[16];
  game::field::format_decimal(text, value, 4, ' ');
  draw_ascii(nx, ny, text, clut);
}

void BattleHud::draw() {
  BattleGlobals& g = battle_globals();
  const std::int32_t t = g.ticks;

  // The pause box, and the music held while it shows.
  if (g.pause_request != 0) {
    // The pause box borrows this window's own rectangle. restore_rect must follow before anything
    // else is drawn, or the panel would appear at the box's place and size.
    save_rect();
    x = 48;
    y = 112;
    width = 216;
    height = 28;
    push_screen_area();
    draw_message(4, 0, 16, 0);
    push_clip();
    draw_frame();
    restore_rect();
    // The flag is set just below, so the fade-out starts only on the first paused frame and not
    // again on each one after it.
    if ((g.flags & kFlagPlayerPause) == 0 && g.sound != nullptr) psyq::snd_fade_music_to(*g.sound, 0, 0);
    g.flags |= kFlagPaused | kFlagPlayerPause;
  } else if ((g.flags & kFlagPlayerPause) != 0) {
    // Reached only when kFlagPlayerPause is set, so a pause raised by something else through
    // kFlagPaused alone is not lifted here.
    g.flags &= static_cast<std::uint8_t>(~(kFlagPaused | kFlagPlayerPause));
    if (g.sound != nullptr) psyq::snd_fade_music_in(*g.sound, 0);
  }

  if (visible == 0) return;
  // Pairs with the area packet linked at the end of draw: the two bracket everything the views
  // emit, so both depend on the same test.
  if (cover_height != 0) push_screen_area();

  for (std::size_t i = 0; i < 4; ++i) {
    const UnitStats* stats = g.party_stats[i];
    if (stats == nullptr || stats->s16(kStatsType) <= 0) continue;
    // Only the bars use these gliding values. The printed numbers come straight from the stats and
    // jump at once.
    shown_hp[i] = approach(shown_hp[i], stats->s32(kStatsHpNow), stats->s32(kStatsHpMax), t);
    shown_mp[i] = approach(shown_mp[i], stats->s16(kStatsMp), stats->s16(kStatsMpMax), t);
  }

  const PlayerControl* control = player_control_state();
  if (control != nullptr && control->mode == kControlTargetSelect) {
    command_view();
  } else {
    panel_view();
  }

  // Runs after the view has drawn, so a new flash is seen once at full strength. At 16 per tick a
  // value of 255 is gone after 16 ticks. It also fades during target selection, where it is not
  // drawn.
  for (std::int32_t& colour : g.member_values) {
    if (colour != 0) colour = std::max<std::int32_t>(0, colour - 16 * t);
  }

  if (cover_height != 0) {
    if (auto* packet = static_cast<psyq::GpuPacketOf<2>*>(alloc(sizeof(psyq::GpuPacketOf<2>)))) {
      // Cuts the covered rows off the top: with a height of 40 and a cover of 16, drawing is
      // limited to the lower 24 rows. frame_display_y() shifts the area to the frame buffer in
      // use.
      const psyq::GpuRect rect{x, static_cast<std::int16_t>(psyq::frame_display_y() + cover_height), width,
                               static_cast<std::int16_t>(height - cover_height)};
      psyq::make_area_packet(&packet->head, &rect);
      link(&packet->head);
    }
  }
}

void BattleHud::panel_view() {
  BattleGlobals& g = battle_globals();
  const std::int32_t t = g.ticks;
  draw_ascii(8, 8, image_string(kHudLabelHp), kTextLabel);
  draw_ascii(8, 16, image_string(kHudLabelMp), kTextLabel);
  // The button icons belong to command_view; dropping them here clears them when target selection
  // ends.
  for (Sprite*& s : button_sprites) drop_sprite(s);

  for (std::size_t i = 0; i < 4; ++i) {
    const UnitStats* stats = g.party_stats[i];
    if (stats == nullptr) continue;
    const std::int32_t px = 42 + kPanelStep * static_cast<std::int32_t>(i);
    const MemberStats* record = g.party_records[i];
    if (record != nullptr) draw_ascii(px - 8, 0, member_name(*record), kTextPlain);
    const std::int32_t max_hp = stats->s32(kStatsHpMax);
    const std::int32_t hp = stats->s32(kStatsHpNow);
    const std::int32_t max_mp = stats->s16(kStatsMpMax);
    const std::int32_t mp = stats->s16(kStatsMp);
    draw_number(px + 12, 8, hp, hud_hp_colour(hp, max_hp));
    draw_number(px + 12, 16, mp, hud_mp_colour(mp, max_mp));

    const std::uint8_t status = stats->u8(kStatsStatus);
    // Where mark C goes depends on the cells already taken. With neither bit 0x04 nor 0x02 it
    // takes the lower row; with one of them that mark has the lower row and C moves to the upper;
    // with both, A is below, B above, and C stands to the right of A.
    std::int32_t next_x = px - 8;
    std::int32_t next_y = 16;
    if ((status & 0x04) != 0) {
      draw_ascii(px - 8, 16, image_string(kHudMarkA), kTextPlain);
      if ((status & 0x02) != 0) {
        draw_ascii(px - 8, 8, image_string(kHudMarkB), kTextPlain);
        next_x = px;
      } else {
        next_y = 8;
      }
    } else if ((status & 0x02) != 0) {
      draw_ascii(px - 8, 16, image_string(kHudMarkB), kTextPlain);
      next_y = 8;
    }
    if ((status & 0x08) != 0) draw_ascii(next_x, next_y, image_string(kHudMarkC), kTextMark);

    draw_bar(px, 19, 48, shown_hp[i], max_hp);
    draw_bar(px, 27, 48, shown_mp[i], max_mp);

    Sprite*& member_sprite = member_sprites[i];
    // Spawned once and kept while the state byte stays 5. Another state, a missing record or a
    // cover over the panel removes it.
    if (record != nullptr && record->bytes[kMemberState] == 5 && cover_height == 0) {
      if (member_sprite == nullptr) spawn_at(member_sprite, 44, px - 9, 32);
    } else {
      drop_sprite(member_sprite);
    }
  }

  // The indicator.
  const std::int32_t indicator = g.flags != 0 ? 1 : (g.hud_indicator == 0 ? 2 : 1);
  // Kind 2 needs both the flags and hud_indicator to be 0; otherwise it is kind 1. The sprite is
  // replaced only when the kind changes, and not while the panel is covered.
  if ((mode_sprite == nullptr || mode_sprite->kind != indicator) && cover_height == 0) {
    drop_sprite(mode_sprite);
    spawn_at(mode_sprite, indicator, 288, 7);
  }

  // The item cooldown gauge.
  if (gauge_sprite == nullptr) spawn_at(gauge_sprite, 59, 270, 28);
  const std::int32_t c = g.item_effect_ticks;
  // The two looks exclude each other: at 0 a sprite stands in for the fill, and any other value
  // drops that sprite and draws the shaded quad.
  if (c == 0) {
    if (gauge_empty_sprite == nullptr) spawn_at(gauge_empty_sprite, 60, 272, 15);
  } else {
    drop_sprite(gauge_empty_sprite);
    // The blend weight is out of 4096 and reaches it when c equals kCooldownMax.
    const std::uint32_t top = colour_lerp(kGaugeFull, kGaugeEmpty, c * 4096 / kCooldownMax);
    // The fill rises from a fixed bottom at y + 28, one pixel per 12 ticks: 120 ticks put the top
    // at y + 18, and 240 fill the 20-pixel glass.
    const std::int32_t top_y = y + 28 - c / 12;
    const std::array<std::uint32_t, 8> quad{gpu_command(kCmdShadedQuad, top),
                                            gpu_xy(x + 271, top_y),
                                            top,
                                            gpu_xy(x + 283, top_y),
                                            kGaugeFull,
                                            gpu_xy(x + 271, y + 28),
                                            kGaugeFull,
                                            gpu_xy(x + 283, y + 28)};
    emit(quad);
  }
  const std::array<std::uint32_t, 3> glass{gpu_command(kCmdRectSemi, kGaugeGlass), gpu_xy(x + 271, y + 8),
                                           gpu_xy(12, 20)};
  emit(glass);
  const std::array<std::uint32_t, 5> edge{gpu_command(kCmdPolyLineSemi, kGaugeShadow), gpu_xy(x + 272, y + 29),
                                          gpu_xy(x + 284, y + 29), gpu_xy(x + 284, y + 8), kPolyLineEnd};
  emit(edge);
  push_mode(1, kTpageHalfBlend);

  // The controlled member: cursor, mark, highlight and the panel flashes.
  if (g.state > kStateOpening) {
    // Shifts the cursor, mark and glow to the controlled member's column: slot 2 moves them 118
    // pixels.
    const std::int32_t m = kPanelStep * g.controlled_slot;
    Sprite::place_on_screen(cursor_sprite, x + 60 + m, y + 32);
    const PlayerControl* control = player_control_state();
    if (control != nullptr && control->mode == kControlCommandInput) {
      // The kind is chosen once, at the spawn, so a change of ring_kind shows only after the mark
      // has gone and come back. It starts at height 0 and grows by 256 per tick to 4096, in 16
      // ticks.
      if (mark_sprite == nullptr) {
        mark_sprite = overlay_sprite_spawn_0(control->ring_kind != 0 ? 35 : 5, 0, nullptr);
        if (mark_sprite != nullptr) mark_sprite->scale_y = 0;
      }
      if (mark_sprite != nullptr) mark_sprite->scale_y = std::min<std::int32_t>(mark_sprite->scale_y + 256 * t, 4096);
      Sprite::place_on_screen(mark_sprite, x + 60 + m, y + 44);
    } else if (mark_sprite != nullptr) {
      // Outside command input the mark shrinks at the rate it grew and is released when nothing is
      // left. If input resumes before that, it grows again from its present height.
      const std::int32_t scale = mark_sprite->scale_y - 256 * t;
      if (scale <= 0) {
        drop_sprite(mark_sprite);
      } else {
        mark_sprite->scale_y = scale;
        Sprite::place_on_screen(mark_sprite, x + 60 + m, y + 44);
      }
    }

    std::array<std::uint32_t, 4> corner_colour{};
    for (std::size_t k = 0; k < 4; ++k) {
      // Each corner runs a quarter of the 512-step cycle ahead of the one before, so the light
      // travels round the panel. At phase 200 the corners get 200, -184, -56 and 72, and the
      // absolute value is the brightness. One subtraction is enough, since the phase never exceeds
      // 255 here.
      std::int32_t u = pulse_phase + 128 * static_cast<std::int32_t>(k);
      if (u > 255) u -= 512;
      // Both factors peak at 256, giving 65536, so the division below yields at most the colour
      // (64, 144, 160).
      const std::int32_t v = std::abs(u) * pulse_level;
      corner_colour[k] = rgb(static_cast<std::uint32_t>(v * 64 / 65536), static_cast<std::uint32_t>(v * 144 / 65536),
                             static_cast<std::uint32_t>(v * 160 / 65536));
    }
    const std::array<std::uint32_t, 8> glow{gpu_command(kCmdShadedQuadSemi, corner_colour[0]),
                                            gpu_xy(x + 39 + m, y + 4),
                                            corner_colour[1],
                                            gpu_xy(x + 88 + m, y + 4),
                                            corner_colour[2],
                                            gpu_xy(x + 39 + m, y + 36),
                                            corner_colour[3],
                                            gpu_xy(x + 88 + m, y + 36)};
    emit(glow);
    // Flashes are drawn for each slot with a value left, not only for the controlled member.
    for (std::size_t i = 0; i < 4; ++i) {
      const auto colour = static_cast<std::uint32_t>(g.member_values[i]);
      if (colour == 0) continue;
      // The mask keeps the colour out of the top byte, which holds the GPU command.
      const std::array<std::uint32_t, 3> flash{gpu_command(kCmdRectSemi, colour & 0xFFFFFF),
                                               gpu_xy(x + 39 + kPanelStep * static_cast<std::int32_t>(i), y + 4),
                                               gpu_xy(52, 32)};
      emit(flash);
    }
    push_mode(1, kTpageAddBlend);
    // The glow is still drawn during a pause but stands still.
    if ((g.flags & kFlagPaused) == 0) {
      pulse_phase = static_cast<std::int16_t>(pulse_phase + 2 * t);
      pulse_level = static_cast<std::int16_t>(pulse_level + 2 * t);
    }
    // Wraps the phase by a full cycle, which takes 256 ticks at 2 per tick.
    if (pulse_phase > 255) pulse_phase = static_cast<std::int16_t>(pulse_phase - 512);
    if (pulse_level > 256) pulse_level = 256;
  }

  draw_frame();
}

void BattleHud::command_view() {
  BattleGlobals& g = battle_globals();
  // Keeps the index within the four party slots.
  const std::size_t s = g.controlled_slot & 3u;

  drop_sprite(mode_sprite);
  drop_sprite(cursor_sprite);
  drop_sprite(mark_sprite);
  // Puts the placeholder back, so that panel_view sees a kind other than 1 or 2 and spawns the
  // right indicator on return.
  mode_sprite = overlay_sprite_spawn_0(-1, 0, nullptr);
  drop_sprite(gauge_sprite);
  drop_sprite(gauge_empty_sprite);
  // panel_view moves the cursor but never spawns it, so one must exist when target selection ends.
  cursor_sprite = overlay_sprite_spawn_0(4, 0, nullptr);
  for (Sprite*& sprite : member_sprites) drop_sprite(sprite);

  // The enemy under the player's target cursor, by name, while it is in the fight.
  if (g.target_slot != 255) {
    // Slot 255 means no target and has to be ruled out first: masked with 7 it would pass for slot
    // 7.
    const Unit* enemy = g.enemy_units[g.target_slot & 7u];
    // The cast gives null for an empty slot as well as for a unit of another class, so the one
    // test below covers both.
    const auto* target = dynamic_cast<const EnemyUnit*>(enemy);
    if (target != nullptr && !unit_is_out(enemy)) draw_ascii(0, 4, enemy_name(*target), kTextPlain);
  }

  const UnitStats* stats = g.party_stats[s];
  const MemberStats* record = g.party_records[s];
  if (stats != nullptr && record != nullptr) {
    const std::int32_t max_hp = stats->s32(kStatsHpMax);
    const std::int32_t hp = stats->s32(kStatsHpNow);
    const std::int32_t max_mp = stats->s16(kStatsMpMax);
    const std::int32_t mp = stats->s16(kStatsMp);
    draw_ascii(120, 0, member_name(*record), kTextPlain);
    draw_ascii(98, 8, image_string(kHudLabelHp), kTextLabel);
    draw_ascii(98, 16, image_string(kHudLabelMp), kTextLabel);
    draw_number(124, 8, hp, hud_hp_colour(hp, max_hp));
    draw_number(124, 16, mp, hud_mp_colour(mp, max_mp));
    const std::string slash = image_string(kHudSlash);
    draw_ascii(152, 8, slash, kTextPlain);
    draw_ascii(152, 16, slash, kTextPlain);
    draw_number(164, 8, max_hp, kTextPlain);
    draw_number(164, 16, max_mp, kTextPlain);
    draw_bar(128, 19, 72, shown_hp[s], max_hp);
    draw_bar(128, 27, 72, shown_mp[s], max_mp);
    push_mode(1, kTpageAddBlend);
    // A button with no icon takes no sprite: a sprite of kind 0 is a free pool slot that another spawn would
    // take while the HUD still held it.
    const std::array<std::int32_t, 2> icons{hud_button_icon(header_word(4)), hud_button_icon(header_word(5))};
    for (std::size_t k = 0; k < 2; ++k) {
      // Icons already spawned are kept from frame to frame, so a changed button assignment appears
      // only after panel_view has dropped them.
      if (button_sprites[k] == nullptr && icons[k] != 0) {
        spawn_at(button_sprites[k], icons[k], 214, k == 0 ? 6 : 22);
      }
    }
    // With a cover, draw has already pushed the screen area, so it is pushed here only without
    // one, and the clip after the messages follows the same test.
    if (cover_height == 0) push_screen_area();
    const std::int32_t type = stats->s16(kStatsType);
    Unit* unit = g.party_units[s];
    auto* member = dynamic_cast<PartyUnit*>(unit);
    for (std::int32_t k = 0; k < 2; ++k) {
      const std::uint8_t b = record->bytes[kMemberKillerMoves + static_cast<std::size_t>(k)];
      // 0 marks an empty entry; its line is left blank and the other entry does not move up.
      if (b == 0) continue;
      bool grey = false;
      if (unit != nullptr) {
        // Grey when the unit's flag test succeeds or its MP is below the move's cost. The cost is
        // known only for a PartyUnit, so for another kind of unit the flag alone decides.
        grey = unit->flag_test(2, 0x80000000u) || (member != nullptr && mp < member->killer_set_cost(k));
      } else {
        grey = mp < 0;
      }
      // Message numbers come in blocks of 50 per member type, with entries counted from 1: type 1
      // with b = 1 gives 5000, type 2 with b = 3 gives 5052.
      draw_message(222, 16 * k - 2, b + 4999 + (type - 1) * 50, grey ? 1 : 0);
    }
    if (cover_height == 0) push_clip();
  }

  save_rect();
  // Three frames side by side, 96 + 112 + 112 = 320 pixels, fill the width the window was opened
  // with. Each x is taken from saved_x, because x itself changes on the way.
  width = 96;
  draw_frame();
  x = static_cast<std::int16_t>(saved_x + 96);
  width = 112;
  draw_frame();
  x = static_cast<std::int16_t>(saved_x + 208);
  width = 112;
  draw_frame();
  restore_rect();
}

// ---- Creation and deletion ----

void create_battle_hud() {
  // Releases the old windows before new ones are built; assigning over them would keep both sets,
  // and their packet pools, alive for a moment.
  destroy_battle_hud();
  windows().hud = std::make_unique<BattleHud>();
  windows().debug = std::make_unique<DebugWindow>();
}

void open_battle_hud() {
  // The HUD takes the top 40 rows and the debug window starts right below. Without a preceding
  // create_battle_hud nothing is opened.
  if (BattleHud* hud = windows().hud.get()) hud->open(0, 0, 320, 40);
  if (DebugWindow* debug = windows().debug.get()) debug->open(0, 40, 16, 16);
}

void destroy_battle_hud() {
  // The message window is not held in HudWindows, so it has to be ended separately.
  destroy_message_window();
  windows().debug.reset();
  windows().hud.reset();
}

// Null before create_battle_hud and after destroy_battle_hud.
BattleHud* battle_hud() { return windows().hud.get(); }

DebugWindow* debug_window() { return windows().debug.get(); }

void battle_windows_create() { create_battle_hud(); }

void battle_windows_destroy() { destroy_battle_hud(); }

void battle_hud_start() {
  // show clears these too, but only when a HUD exists; here they are cleared either way. show also
  // copies HP and MP, so the party's stats should be in place by now.
  battle_globals().member_values = {};
  if (BattleHud* hud = battle_hud()) hud->show();
}

void battle_windows_open() {
  open_battle_hud();
  // The burst effect is created along with the opening of the windows, not with their creation.
  create_burst_fx();
}

}  // namespace kv::game::battle
