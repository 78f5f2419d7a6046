/*
 * Runs the window shown after a battle, from opening through its pages to its own deletion, and
 * picks the lines members speak on winning. The virtual body dispatches on the battle outcome, and
 * a phase counter selects the step to run. After a victory, rewards are added to the party before
 * the page that shows them is drawn. Page functions draw their lines and then call page_wait,
 * which raises the phase once the page has scrolled away; multi-page steps detect that change and
 * set the phase back while lines remain. One global holder owns the window, so closing it destroys
 * the object whose method is running.
 */
#include "game/battle/hud/result_screen.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "disc/glyphs.h"
#include "game/ap/ap_battle.h"
#include "game/battle/core/battle_data.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/core/task_table.h"
#include "game/battle/hud/battle_windows.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/party_unit.h"
#include "game/battle/units/player_control.h"
#include "game/field/party/inventory.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/stat_windows.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

constexpr int kPoolPackets = 128;
constexpr std::int32_t kLineStep = 14;
// With a step of 14, lines sit at 0 and 14 and a third would sit at 28, past this limit, so a
// resting page shows two lines. The paging code advances by two lines to match.
constexpr std::int32_t kLastLineY = 27;
constexpr std::int32_t kExpCap = 999999999;
constexpr std::int32_t kPromptSpriteKind = 21;
constexpr int kConfirmSound = 2;
constexpr int kLanguageFrench = 1;
constexpr std::uint32_t kVictoryVoiceBase = 0x8008158Cu;    // + 4 c: u16 first entry
constexpr std::uint32_t kVictoryVoiceCounts = 0x8008158Eu;  // + 4 c: u16 counts of grades 0, 1, 2 (8, 4, 4 bits)
constexpr std::uint32_t kLevelUpVoice = 0x800815BEu;        // + 2 c: u16 first entry
constexpr int kCameraFollowMode = 6;
constexpr int kCameraMemberMode = 5;
constexpr int kSpeakerDraws = 99;

// The current screen. A function-local holder is made after the frame buffers its window claims from, so at
// program exit it is destroyed before them.
std::unique_ptr<ResultScreen>& current_screen() {
  static std::unique_ptr<ResultScreen> screen;
  return screen;
}

bool header_bonus() {
  const std::uint8_t* h = battle_globals().game_header;
  return h != nullptr && h[kHeaderBonusFlag] != 0;
}

// The product is taken in 64 bits because a value near the EXP cap times a percentage would
// overflow 32. The division drops the fraction: 15 with 10 percent more gives 16.
std::int32_t percent_more(std::int32_t value, std::int32_t percent) {
  return static_cast<std::int32_t>(value + std::int64_t{value} * percent / 100);
}

// Looks up the two bytes separately and joins them low byte first; if either address has no data
// the result is 0.
std::uint16_t lookup_u16(std::uint32_t address) {
  const std::uint8_t* lo = battle_image_lookup(address);
  const std::uint8_t* hi = battle_image_lookup(address + 1);
  return lo != nullptr && hi != nullptr ? static_cast<std::uint16_t>(*lo | (*hi << 8)) : 0;
}

// A missing stats record counts as out, so callers may read the stats after this test fails.
bool status_out(const UnitStats* s) { return s == nullptr || (s->u8(kStatsStatus) & 0x07) != 0; }

bool french() { return disc::release_language() == kLanguageFrench; }

}  // namespace

ResultScreen::ResultScreen() : BWindow(kPoolPackets) {}

// The page opened here also serves the first page of the outcome, since neither the totals page
// nor the single message page opens one itself.
void ResultScreen::begin() {
  open(160, 96, 0, 16);
  window_to_front(battle_globals().overlay_list);
  open_page();
}

void ResultScreen::open_page() {
  leaving = 0;
  scroll = 0;
  wait_ticks = 0;
  // One prompt at a time: a page opened over another (no drops, the last level page) takes its place.
  sprite_release(prompt_sprite);
  prompt_sprite = overlay_sprite_spawn_0(kPromptSpriteKind, 0, nullptr);
}

// Works in two stages: while leaving is 0 it waits for a button or a timeout, then it scrolls the
// lines up and raises the phase once. Callers that have more lines compare the phase after this
// call to learn that the page is over.
void ResultScreen::page_wait() {
  BattleGlobals& g = battle_globals();
  const std::int32_t t = g.ticks;
  if (leaving == 0) {
    // A pause stops the wait timer and ignores the button, but a page that is already leaving goes
    // on scrolling.
    if ((g.flags & kFlagPlayerPause) != 0) return;
    // The offsets equal the full window size, so the prompt sits near the lower right corner: the
    // victory window at (44, 75) with 232 by 42 puts it at (252, 95).
    if (prompt_sprite != nullptr) Sprite::place_on_screen(prompt_sprite, x + prompt_dx - 24, y + prompt_dy - 22);
    wait_ticks = static_cast<std::int16_t>(wait_ticks + t);
    // Without a game header the mask is 0, no button can match, and only the timers turn the page.
    const std::uint32_t mask = g.game_header != nullptr ? static_cast<std::uint32_t>(header_s16(0) & 0xFFFF) : 0;
    const PlayerControl* pad = player_control_state();
    const bool confirmed = pad != nullptr && (pad->pressed & mask) != 0;
    const std::int32_t delay = field::text_options().auto_advance_frames;
    // An auto-advance delay of 0 or less is ignored. A delay of 60 turns the page when the count
    // reaches 60; otherwise it turns once the count passes 360.
    if (confirmed || wait_ticks > kResultPageTicks || (delay > 0 && wait_ticks >= delay)) {
      play_battle_se(kConfirmSound, {}, nullptr, 0);
      leaving = 1;
      sprite_release(prompt_sprite);
      // Cleared because open_page, shrink and finish release this pointer again later.
      prompt_sprite = nullptr;
    }
    return;
  }
  // At one tick per call the scroll passes 27 on the seventh call, at 28. That is two line steps,
  // so the next pair of lines has just arrived at 0 and 14 when the following page starts there
  // with scroll 0.
  scroll += 4 * t;
  if (scroll > kLastLineY) ++phase;
}

// Writes the position even when it returns false. Lines that have moved above the top still count
// as visible, with a negative y; only those below the limit are refused. During the scroll this
// lets the next lines enter from below: the third line is at 28 - 4 = 24 after one tick.
bool ResultScreen::line_visible(int line, int first, std::int32_t& line_y) const {
  line_y = kLineStep * (line - first) - scroll;
  return line_y <= kLastLineY;
}

// Widens first, then heightens. The left edge moves 12 for each 24 of width, which keeps the
// centre in place, and the last step snaps to the exact target whatever the tick count. From width
// 0 to 232 at one tick per call, nine steps reach 216 and the tenth call sets 232.
void ResultScreen::grow_to(std::int16_t nx, std::int16_t ny, std::int16_t w, std::int16_t h) {
  const std::int32_t t = battle_globals().ticks;
  if (width < w - 24 * t) {
    x = static_cast<std::int16_t>(x - 12 * t);
    width = static_cast<std::int16_t>(width + 24 * t);
    return;
  }
  x = nx;
  width = w;
  if (height < h - 24 * t) {
    y = static_cast<std::int16_t>(y - 12 * t);
    height = static_cast<std::int16_t>(height + 24 * t);
  } else {
    y = ny;
    height = h;
    ++phase;
  }
}

// Closes in the reverse order of grow_to, height before width, and raises the phase when both have
// reached 16.
void ResultScreen::shrink() {
  const std::int32_t t = battle_globals().ticks;
  // No page is shown while the window closes.
  sprite_release(prompt_sprite);
  prompt_sprite = nullptr;
  // The margin keeps a full step from going below 16: at one tick a height of 42 goes to 30, then
  // 18, and is then set to 16.
  if (height > 12 * t + 15) {
    y = static_cast<std::int16_t>(y + 6 * t);
    height = static_cast<std::int16_t>(height - 12 * t);
    return;
  }
  height = 16;
  y = 96;
  if (width >= 36 * t) {
    x = static_cast<std::int16_t>(x + 12 * t);
    width = static_cast<std::int16_t>(width - 24 * t);
  } else {
    // An x of 152 with width 16 keeps the centre at 160, where the window opened.
    x = 152;
    width = 16;
    ++phase;
  }
}

// May delete the object, so nothing may touch a member after this call; the callers return at once
// and skip draw_frame.
void ResultScreen::finish() {
  close();
  sprite_release(prompt_sprite);
  prompt_sprite = nullptr;
  if (current_screen().get() == this) current_screen().reset();  // deletes this window
}

void ResultScreen::body() {
  const std::uint8_t kind = battle_globals().outcome;
  if (kind == kOutcomeFled) {
    finish();
    return;
  }
  if (kind == kOutcomeWon) {
    victory();
    return;
  }
  if (kind <= kOutcomeTimeUp) {
    other_outcome(kind);
    return;
  }
  // For a higher outcome value only the frame is drawn, and the phase stays where it is.
  draw_frame();
}

// Uses the phase numbers with its own meaning: 0 grows, 1 shows the message, 2 shrinks and
// anything higher closes. The kResult names apply to victory only.
void ResultScreen::other_outcome(int kind) {
  switch (phase) {
    case 0:
      prompt_dx = 144;
      prompt_dy = 28;
      grow_to(88, 82, 144, 28);
      break;
    case 1: {
      push_screen_area();
      std::int32_t line_y = 0;
      if (line_visible(0, 0, line_y)) draw_message(8, line_y, kind == 2 ? 3 : kind == 3 ? 18 : 19, 0);
      push_clip();
      page_wait();
      break;
    }
    case 2:
      shrink();
      break;
    default:
      finish();
      return;
  }
  draw_frame();
}

// The tally, drops and levels phases do their work in one call and set the next phase themselves,
// so rewards are given once. The other phases last until grow_to, shrink or the page functions
// move them on.
void ResultScreen::victory() {
  switch (phase) {
    case kResultGrow:
      prompt_dx = 232;
      prompt_dy = 42;
      grow_to(44, 75, 232, 42);
      break;
    case kResultTally:
      tally();
      // Called in the same step as the tally so that the first text frame already has its numbers.
      totals_page();
      break;
    case kResultTotals:
      totals_page();
      break;
    case kResultDrops:
      roll_drops();
      break;
    case kResultDropPages:
      drop_page();
      break;
    case kResultLevels:
      level_ups_apply();
      break;
    case kResultLevelPages:
      level_page();
      break;
    case kResultShrink:
      shrink();
      break;
    default:
      finish();
      return;
  }
  draw_frame();
}

// Must run once per victory, because it adds to the stored money and EXP and heals the members.
void ResultScreen::tally() {
  BattleGlobals& g = battle_globals();
  exp = 0;
  money = 0;
  for (Unit* unit : g.enemy_units) {
    if (unit == nullptr) continue;
    if (unit->stats != nullptr) exp += unit->stats->s32(kStatusExp);
    if (const auto* enemy = dynamic_cast<const EnemyUnit*>(unit)) money += enemy->reward;
  }
  // Placed before the bonuses, so this call is given the plain sums.
  ap::ap_battle_rewards(exp, money);
  if ((g.item_bonus_bits & 0x01) != 0) money *= 2;
  if ((g.item_bonus_bits & 0x04) != 0) exp *= 2;
  // Applied after the doubling and before the split: 100 EXP doubled with a 10 percent bonus makes
  // 220.
  if (header_bonus()) exp = percent_more(exp, header_s16(kHeaderExpBonus));
  if (std::uint8_t* h = g.game_header) {
    const auto now =
        static_cast<std::int32_t>(runtime::u32le_or_zero(std::span<const std::uint8_t>(h + kHeaderMoney, 4), 0));
    // Adding in 64 bits lets the cap work even when the 32-bit sum would overflow. The page still
    // shows the full amount won, not the part that fitted under the cap.
    const auto total = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{now} + money, kExpCap));
    runtime::store_u32le(std::span<std::uint8_t>(h + kHeaderMoney, 4), 0, static_cast<std::uint32_t>(total));
  }
  // Members who are out neither receive EXP nor reduce the share of the others.
  int standing = 0;
  for (Unit* unit : g.party_units) {
    if (unit != nullptr && !status_out(unit->stats)) ++standing;
  }
  // Guards against division by zero when nobody stands; otherwise the remainder is lost, so 100
  // among three gives 33.
  exp = standing > 0 ? exp / standing : 0;
  for (std::size_t slot = 0; slot < 4; ++slot) {
    Unit* unit = g.party_units[slot];
    if (unit == nullptr || status_out(unit->stats)) continue;
    exp = percent_more(exp, member_s16(g.party_records[slot], kMemberExpBonus));
    const auto total =
        static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{unit->stats->s32(kStatusExp)} + exp, kExpCap));
    unit->stats->set_s32(kStatusExp, total);
  }
  // Set here so that the next call draws the page without awarding again.
  phase = kResultTotals;
  for (std::size_t slot = 0; slot < 4; ++slot) {
    Unit* unit = g.party_units[slot];
    if (unit_is_out(unit)) continue;
    // The recovery percentage is an eighth of the member's value, so anything from 0 to 7 gives
    // nothing. A value of 40 gives 5 percent, and 5 percent of 300 is passed on as -15, recovery
    // being a negative amount.
    const std::int32_t k = member_s16(g.party_records[slot], kMemberRecovery) / 8;
    const std::int32_t hp = -(unit->stats->s32(24) * k / 100);
    const std::int32_t mp = -(unit->stats->s16(34) * k / 100);
    if (hp != 0) {
      unit->show_popup(hp, -8192, 0);
      unit->change_hp(hp);
    }
    if (mp != 0) {
      unit->show_popup(mp, 8192, 1);
      unit->change_mp(mp);
    }
  }
}

namespace {

// The number as an encoded text: `width` characters right-aligned with blanks, or the digits alone for 0.
std::vector<std::uint8_t> number_text(std::int32_t value, int width) {
  char digits[32] = {};
  field::format_decimal(digits, value, width, ' ');
  std::vector<std::uint8_t> out;
  encode_battle_text(digits, out);
  return out;
}

// The low 16 bits of a draw result are the x where the text ended; the cast restores the sign.
std::int32_t end_x(std::int32_t drawn) { return static_cast<std::int16_t>(drawn & 0xFFFF); }

// A message and a fixed word on one line, `gap` pixels apart: the word first in French, after it otherwise.
void draw_with_word(BWindow& window, std::int32_t x, std::int32_t y, std::int32_t message, std::int32_t word,
                    std::int32_t gap) {
  const std::int32_t first = french() ? word : message;
  const std::int32_t second = french() ? message : word;
  // The inner draw has to run first because its end position places the second text: an end of 60
  // with a gap of 4 puts it at 64.
  window.draw_message(end_x(window.draw_message(x, y, first, 0)) + gap, y, second, 0);
}

}  // namespace

void ResultScreen::totals_page() {
  push_screen_area();
  std::int32_t line_y = 0;
  if (line_visible(0, 0, line_y)) {
    draw_message(0, line_y, 0, 0);
    draw_message(64, line_y, 1, 0);
    // The temporary vector lives until the end of the full expression, so its data stays valid for
    // the whole draw call.
    draw_text(160, line_y, number_text(exp, 7).data(), 0);
  }
  if (line_visible(1, 0, line_y)) {
    draw_message(64, line_y, 2, 0);
    draw_text(160, line_y, number_text(money, 7).data(), 0);
  }
  push_clip();
  page_wait();
}

// Decides the drops once, puts them in the inventory and records them for drop_page to list.
void ResultScreen::roll_drops() {
  BattleGlobals& g = battle_globals();
  std::int32_t sum = 0;
  std::int32_t count = 0;
  for (std::size_t slot = 0; slot < 4; ++slot) {
    if (unit_is_out(g.party_units[slot])) continue;
    sum += member_s16(g.party_records[slot], 4);
    ++count;
  }
  // Members averaging 120 give 120 / 16 - 7 = 0, an average of 160 gives +3, and with no member
  // standing the bonus is -7.
  const std::int32_t bonus = (count > 0 ? sum / count : 0) / 16 - 7;
  const bool doubled = (g.item_bonus_bits & 0x02) != 0;
  // The chance is out of 256. The bonus comes before the doubling, so a chance of 16 with bonus 3
  // becomes 38 when doubled. An empty item or a chance of 0 or less fails without drawing a random
  // number.
  const auto rolls = [&](std::int32_t item, std::int32_t chance) {
    if (item == 0) return false;
    chance += bonus;
    if (doubled) chance *= 2;
    return chance > 0 && static_cast<std::int32_t>(runtime::rng_below(256)) < chance;
  };
  drop_count = 0;
  for (Unit* unit : g.enemy_units) {
    const auto* enemy = dynamic_cast<const EnemyUnit*>(unit);
    if (enemy == nullptr) continue;
    const auto first = static_cast<std::int16_t>(enemy->record_values[0]);
    const auto other = static_cast<std::int16_t>(enemy->record_values[1]);
    std::int32_t item = 0;
    if (rolls(first, enemy->record_bytes[0])) {
      item = first;
    } else if (rolls(other, enemy->record_bytes[1])) {
      item = other;
    }
    if (item == 0) continue;
    const std::int32_t type = enemy->stats != nullptr ? enemy->stats->s16(0) : 0;
    // A refused drop is neither listed nor added to the inventory.
    if (!ap::ap_first_drop(type, item)) continue;
    // The display list has room for eight; the inventory call below stands outside this test, so a
    // ninth drop is still received.
    if (drop_count < drops.size()) drops[drop_count++] = static_cast<std::int16_t>(item);
    if (g.inventory != nullptr) {
      field::inventory_add(field::BlockView{std::span<std::uint8_t>(g.inventory, field::inv::kBlockBytes)}, item, 1, 1);
    }
  }
  drop_line = 0;
  // Needed because the previous page left its leaving flag and scroll set; without the reset the
  // first drop page would end at once.
  open_page();
  phase = kResultDropPages;
}

void ResultScreen::drop_page() {
  if (drop_count == 0) {
    phase = kResultLevels;
    level_ups_apply();
    return;
  }
  push_screen_area();
  for (int line = drop_line; line < drop_count; ++line) {
    std::int32_t line_y = 0;
    if (!line_visible(line, drop_line, line_y)) break;
    // Item names start at message 3000 for item 1.
    const std::int32_t name = drops[static_cast<std::size_t>(line)] + 2999;
    draw_with_word(*this, 8, line_y, name, 5, 4);
  }
  push_clip();
  page_wait();
  if (phase != kResultDropPages) {
    drop_line = static_cast<std::uint8_t>(drop_line + 2);
    if (drop_line < drop_count) {
      phase = kResultDropPages;
      open_page();
    }
  }
}

// Applies the level-ups once and stores what level_page will show, then starts its first page.
void ResultScreen::level_ups_apply() {
  BattleGlobals& g = battle_globals();
  LevelUpWork work;
  build_exp_table(work.exp_table);
  level_ups = {};
  // Zeroing matters because level_page takes the first 0 in a row as the end of the learned moves.
  learned = {};
  for (std::size_t slot = 0; slot < 4; ++slot) {
    Unit* unit = g.party_units[slot];
    if (unit_is_out(unit)) continue;
    UnitStats* status = unit->stats;
    MemberStats* stats = g.party_records[slot];
    if (status->s16(kStatusLevel) == kMaxLevel || status->s16(kStatusLevelCounter) == kMaxLevel) {
      level_ups[slot] = 0;
      sp_gained[slot] = 0;
      continue;
    }
    level_ups[slot] = result_member_levels(work, status, stats);
    // Read straight after this member's calculation, since the work tables are shared by the whole
    // loop.
    sp_gained[slot] = static_cast<std::int16_t>(work.exp_table[0]);
    if (level_ups[slot] > 0) {
      const std::int16_t* list = result_member_tables(work, status, stats);
      auto& row = learned[slot];
      // Copied into the screen because the work tables end with this function. Copying stops at a
      // 0 or when the row's 24 entries are full.
      for (std::size_t i = 0; i < row.size() && list[i] != 0; ++i) row[i] = list[i];
    }
  }
  member = 0;
  member_line = 0;
  open_page();
  phase = kResultLevelPages;
}

// Shows the members who gained a level one after another, two lines to a page, and skips those who
// gained none.
void ResultScreen::level_page() {
  BattleGlobals& g = battle_globals();
  while (member < 4 && level_ups[member] <= 0) ++member;
  if (member >= 4) {
    phase = kResultShrink;
    return;
  }
  auto* unit = dynamic_cast<PartyUnit*>(g.party_units[member]);
  if (g.camera != nullptr && unit != nullptr) {
    if (g.camera->mode == kCameraFollowMode) g.camera->clear_mode();
    g.camera->request_mode(kCameraMemberMode, unit);
  }
  // This function runs again for each frame and page of a member, so the flag keeps the voice line
  // to one request.
  if (voice_done[member] == 0) {
    level_up_voice(unit);
    voice_done[member] = 1;
  }
  const auto& row = learned[member];
  // A full row has no 0, in which case find returns the end and the count is 24. The two extra
  // lines are the level heading and the SP gained.
  const int entries = static_cast<int>(std::find(row.begin(), row.end(), 0) - row.begin());
  const int lines = 2 + entries;
  push_screen_area();
  for (int line = member_line; line < lines; ++line) {
    std::int32_t line_y = 0;
    if (!line_visible(line, member_line, line_y)) break;
    if (line == 0) {
      // The name field of the stats record, cut at its end when it has no ending zero.
      std::array<std::uint8_t, kMemberLearned - kMemberName + 1> name{};
      if (const MemberStats* stats = g.party_records[member]) {
        std::copy(stats->bytes.begin() + kMemberName, stats->bytes.begin() + kMemberLearned, name.begin());
      }
      std::int32_t at = end_x(draw_text(0, line_y, name.data(), 0)) + 6;
      at = end_x(draw_message(at, line_y, 6, 0));
      // The count is inserted only for a gain of two or more levels; a single level reads without
      // a number.
      if (level_ups[member] > 1) at = end_x(draw_text(at + 6, line_y, number_text(level_ups[member], 0).data(), 0));
      draw_message(at + 6, line_y, 7, 0);
    } else if (line == 1) {
      const std::int32_t at = end_x(draw_text(0, line_y, number_text(sp_gained[member], 0).data(), 0));
      draw_message(at + 6, line_y, 50, 0);
    } else {
      draw_with_word(*this, 0, line_y, row[static_cast<std::size_t>(line - 2)], 8, 6);
    }
  }
  push_clip();
  page_wait();
  if (phase == kResultLevelPages) return;
  member_line = static_cast<std::uint8_t>(member_line + 2);
  open_page();
  phase = kResultLevelPages;
  if (member_line >= lines) {
    member_line = 0;
    ++member;
    // Only the slot limit is tested here; when the remaining members have no level-up, the skip at
    // the top of the next call ends the pages.
    if (member >= 4) phase = kResultShrink;
  }
}

void create_result_screen() {
  // Assigning to the holder also deletes a screen that is still there. It is made current before
  // begin opens it.
  current_screen() = std::make_unique<ResultScreen>();
  current_screen()->begin();
}

ResultScreen* result_screen() { return current_screen().get(); }

void destroy_result_screen() {
  // The prompt is a plain pointer that deleting the window leaves alone, so it is released first.
  if (current_screen()) sprite_release(current_screen()->prompt_sprite);
  current_screen().reset();
}

void result_screen_create() { create_result_screen(); }
bool result_screen_exists() { return current_screen() != nullptr; }
// A screen that is still growing also reports 0, so only result_screen_exists tells the two cases
// apart.
int result_screen_phase() { return current_screen() ? current_screen()->phase : 0; }
void result_screen_destroy() { destroy_result_screen(); }

// Grades the fight by its length and the fallen members, then prepares a line of that grade for
// one standing member and, where permitted, a second.
void choose_victory_voices() {
  BattleGlobals& g = battle_globals();
  voice_streams_stop();
  std::int32_t fallen = 0;
  for (Unit* unit : g.party_units) {
    // The null test keeps empty party slots from counting as fallen.
    if (unit != nullptr && unit_is_out(unit)) ++fallen;
  }
  const std::int32_t frames = g.battle_frames;
  // A fight of 2000 frames with one member fallen scores 2 * (10 - 3) = 14, which is grade 1. With
  // nobody fallen, fewer than 900 frames score 24, which is grade 0.
  const std::int32_t score = 2 * (-3 * fallen + (frames > 7199   ? 7
                                                 : frames > 3599 ? 9
                                                 : frames > 1799 ? 10
                                                 : frames > 899  ? 11
                                                                 : 12));
  // Stands for scores of 7 or less, such as three fallen in 1000 frames: 2 * (11 - 9) = 4.
  std::int32_t grade = 2;
  if (score > 22) {
    grade = 0;
  } else if (score > 17) {
    grade = random_between(0, 2);
  } else if (score > 12) {
    grade = 1;
  } else if (score > 7) {
    grade = random_between(1, 3);
  }
  g.victory_grade = static_cast<std::uint8_t>(grade);

  const auto say = [&](std::uint32_t slot) {
    auto* unit = dynamic_cast<PartyUnit*>(g.party_units[slot]);
    if (unit == nullptr) return;
    const auto c = static_cast<std::uint32_t>(unit->stats != nullptr ? unit->stats->s16(0) : 0);
    const std::int32_t b = lookup_u16(kVictoryVoiceBase + 4 * c);
    const std::int32_t w = lookup_u16(kVictoryVoiceCounts + 4 * c);
    // The three grades use consecutive runs of ids. With a first entry of 100 and counts 4, 2 and
    // 3, the runs start at 100, 104 and 106.
    const std::int32_t lo1 = b + (w >> 8);
    const std::int32_t lo2 = lo1 + ((w >> 4) & 15);
    std::int32_t id = 0;
    if (grade == 0) {
      id = random_between(b, lo1);
    } else if (grade == 1) {
      id = random_between(lo1, lo2);
    } else {
      id = random_between(lo2, lo2 + (w & 15));
    }
    unit->pose_voice = static_cast<std::int16_t>(id);
    voice_stream_prepare(id);
  };

  // Both searches share this budget of 99 draws, so they end even when no suitable member exists.
  int draws = 0;
  std::uint32_t first = g.closing_member;
  // The range test comes first because it protects the array index. A stored member who is out is
  // replaced by a random standing one.
  if (first > 3 || unit_is_out(g.party_units[first])) {
    first = 4;
    while (draws < kSpeakerDraws) {
      ++draws;
      const std::uint32_t s = runtime::rng_below(4);
      if (!unit_is_out(g.party_units[s])) {
        first = s;
        break;
      }
    }
    if (first > 3) return;
  }
  say(first);
  if (g.single_voice != 0) return;
  // Looks for a different standing member; with only one standing, the draws run out and no second
  // line is prepared.
  while (draws < kSpeakerDraws) {
    ++draws;
    const std::uint32_t s = runtime::rng_below(4);
    if (s != first && !unit_is_out(g.party_units[s])) {
      say(s);
      return;
    }
  }
}

std::int32_t level_up_voice(PartyUnit* unit) {
  if (unit_is_out(unit)) return -1;
  const std::int32_t level = unit->stats->s16(kStatusLevel);
  // Higher levels widen the choice: up to level 5 only the first entry can come, while level 20
  // draws from three.
  const std::uint32_t n = level <= 5 ? 1 : level < 16 ? 2 : level < 37 ? 3 : level <= 60 ? 4 : 5;
  const auto c = static_cast<std::uint32_t>(unit->stats->s16(0));
  const auto id = static_cast<std::int32_t>(lookup_u16(kLevelUpVoice + 2 * c) + runtime::rng_below(n));
  voice_stream_request(id, unit, 0);
  return id;
}

void closing_pose_start() {
  // Each member takes its victory pose in its own control step once the fight is won, and says the line chosen
  // here. No closing pose task steps `closing_phase`: it stays 0, the phase in which the member classes take
  // their plain victory pose.
  choose_victory_voices();
}

}  // namespace kv::game::battle
