// The battle info windows: spell clash, skill in use, enemy scan.
#include "game/battle/commands/info_windows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "disc/glyphs.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/gpu_words.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/poly_shards.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/units/unit_base.h"
#include "game/field/text/stat_windows.h"
#include "game/title/draw_list.h"
#include "game/title/window.h"

namespace kv::game::battle {

namespace {

// Added as the last mode of the skill notice's frame, after the box quads have been emitted.
constexpr int kTpageAdditive = 0x20;  // texture page word with the additive blend mode

// Base of a table of 32-bit message numbers indexed by a cast's combo value, four bytes each:
// combo 3 is read at the base plus 12.
constexpr std::uint32_t kClashRoleMessages = 0x8007001cu;
constexpr std::uint32_t kHpLabel = 0x8006d0d8u;
constexpr std::uint32_t kSeparator = 0x8006d0dcu;
constexpr std::uint32_t kMpLabel = 0x8006d0e0u;

// A move number is added to this to get its message, so move 5 shows message 7972.
constexpr std::int32_t kSkillMessageBase = 7967;
// Elements 0 to 9 use messages 20 to 29. Messages 30 and 31, appended after the element on the
// scan's last page, follow directly, so an element above 9 would run into them.
constexpr std::int32_t kElementMessageBase = 20;

// A text of the battle program image: at most 16 characters up to a zero byte; empty when unmapped.
std::string image_text(std::uint32_t address) {
  std::string out;
  // Each byte's address is looked up by itself, so a text that reaches the end of the mapped image
  // is cut there instead of being read past it.
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::uint8_t* p = battle_image_ptr(address + i);
    if (p == nullptr || *p == 0) break;
    out.push_back(static_cast<char>(*p));
  }
  return out;
}

// Returns null when no sprite could be spawned. The windows store that null, and code that moves a
// badge later has to test for it.
Sprite* overlay_sprite_on_screen(std::int32_t kind, std::int32_t sx, std::int32_t sy) {
  Sprite* s = overlay_sprite_spawn_0(kind, 0, nullptr);
  if (s != nullptr) Sprite::place_on_screen(s, sx, sy);
  return s;
}

// Takes the pointer by reference and clears it, so the window cannot place or release a sprite it
// has already given back.
void release_sprite(Sprite*& s) {
  sprite_release(s);
  s = nullptr;
}

void bring_overlay_to_front() {
  if (DrawList* list = battle_globals().overlay_list; list != nullptr) window_to_front(list);
}

// Deletes the parked window of a kind and parks `finished` in its place (the current one is cleared).
template <class W>
void park(W*& parked, W*& current, W* finished) {
  // A window finishes inside its own body, where deleting it would destroy the object whose code
  // is still running. It is parked instead, and deleted when the next window of its kind finishes
  // or the battle's windows are closed. The comparison with `finished` guards against deleting the
  // running window when it is already the parked one.
  if (parked != nullptr && parked != finished) delete parked;
  parked = finished;
  if (current == finished) current = nullptr;
}

// An empty cast slot gets the same icon as a cast whose combo is neither 3 nor 4, so the caller
// need not check the slot first.
std::int32_t clash_icon_kind(std::int32_t slot) {
  const SpellCast* cast = spell_cast_in_slot(slot);
  const bool turned = cast != nullptr && (cast->combo == 3 || cast->combo == 4);
  return turned ? 66 : 67;
}

// Reads one byte per element. Without a unit or stats the answer is 0, which the scan treats as
// nothing to show for that element.
std::int32_t resistance(const Unit* unit, std::int32_t element) {
  if (unit == nullptr || unit->stats == nullptr) return 0;
  return unit->stats->u8(kStatsResist + static_cast<std::size_t>(element));
}

// With language 2 the scan starts at page 1, leaving out the name page.
std::int32_t first_scan_page() { return disc::release_language() == 2 ? 1 : 0; }

// Appends the encoded message's bytes (without its closing zero) while the text stays within `limit` bytes.
void append_message(std::vector<std::uint8_t>& out, std::int32_t id, std::size_t limit) {
  // The limit counts what is already in `out`, so two messages appended with limit 63 share those
  // 63 bytes and the closing zero becomes at most the 64th.
  const std::uint8_t* text = battle_message(id);
  if (text == nullptr) return;
  for (; *text != 0 && out.size() < limit; ++text) out.push_back(*text);
}

std::string padded(std::int32_t value) {
  char buffer[32];
  return field::format_decimal(buffer, value, 7, ' ');
}

}  // namespace

BattleInfoWindows& battle_info_windows() {
  // The record outlives a battle because it is a function static; close_battle_info_windows has to
  // reset it, or the next battle would start with stale pointers.
  static BattleInfoWindows record;
  return record;
}

// ---- Spell clash window ----

SpellClashWindow::~SpellClashWindow() {
  // Clears the record only while it still points here: deleting a parked window must not drop a
  // newer current one.
  if (battle_info_windows().clash == this) battle_info_windows().clash = nullptr;
}

// Overrides the base close so that closing through a base pointer also gives the sprites back. The
// destructor releases no sprites, so a window deleted without close leaves them to the pool.
void SpellClashWindow::close() {
  for (Sprite*& icon : icons) release_sprite(icon);
  release_sprite(badge);
  BWindow::close();
  if (battle_info_windows().clash == this) battle_info_windows().clash = nullptr;
}

void SpellClashWindow::body() {
  BattleInfoWindows& w = battle_info_windows();
  const SpellCast* first = spell_cast_in_slot(0);
  // Slot 0 alone decides when the window ends. If slot 1 is empty, just its half of the line is
  // left out below.
  if (first == nullptr) {
    close();
    park(w.parked_clash, w.clash, this);
    return;
  }
  push_mode(0, kTpageText);
  for (std::int32_t s = 0; s < 2; ++s) {
    const SpellCast* cast = spell_cast_in_slot(s);
    if (cast == nullptr) continue;
    // The second cast is drawn 80 pixels to the right of the first. Each half is a side message,
    // 44 or 45 by the caster's is_enemy, followed 16 pixels on by the spell's element. A cast
    // without a caster counts as side 0.
    const std::int32_t px = s * 80;
    const std::int32_t side = cast->caster != nullptr ? cast->caster->is_enemy : 0;
    draw_message(px, 0, 44 + side, 0);
    draw_message(px + 16, 0, kElementMessageBase + spell_element_byte(cast->spell_id), 0);
  }
  // Advances by elapsed ticks and wraps at 32, keeping the remainder: 31 plus 2 ticks gives 1. The
  // message is visible for 20 ticks and hidden for 12.
  blink = (blink + battle_globals().ticks) % 32;
  if (blink <= 19) {
    const std::int32_t message =
        first->combo != 0 ? battle_image_s32(kClashRoleMessages + 4u * first->combo) : shard_burst_last_depth_bias();
    draw_message(42, 0, message, 0);
  }
  push_clip();
}

void open_spell_clash_window() {
  BattleInfoWindows& w = battle_info_windows();
  if (w.clash != nullptr) return;
  auto* window = new SpellClashWindow();
  w.clash = window;
  window->open(192, 202, 128, 28);
  // The sprites are placed from window->x and window->y, so open must run first. The icon kinds
  // are chosen here once and body does not update them, so both casts need their combo set before
  // this call.
  window->icons[0] = overlay_sprite_on_screen(clash_icon_kind(0), window->x + 37, window->y + 8);
  window->icons[1] = overlay_sprite_on_screen(clash_icon_kind(1), window->x + 74, window->y + 8);
  window->badge = overlay_sprite_on_screen(65, window->x + 84, window->y);
  window->blink = 0;
  bring_overlay_to_front();
}

// ---- Skill notice window ----

SkillNoticeWindow::~SkillNoticeWindow() {
  if (battle_info_windows().notice == this) battle_info_windows().notice = nullptr;
}

// Draws first and moves afterwards, so a pause freezes the slide but keeps the notice visible. The
// badge, rule and box all hang on x[0], the header's position, and travel with it.
void SkillNoticeWindow::body() {
  BattleGlobals& g = battle_globals();
  const std::int32_t ticks = g.ticks;
  if (badge != nullptr) Sprite::place_on_screen(badge, x[0] + 17, 54);
  // A one-digit chain has a blank in the tens place, so the rule starts 8 pixels further right,
  // under the visible digit.
  const std::int32_t line_x = chain < 10 ? x[0] + 8 : x[0];
  const std::array<std::uint32_t, 3> line{gpu_command(kCmdLine, 0x4080FF), gpu_xy(line_x, 62), gpu_xy(x[0] + 105, 62)};
  emit(line);
  const std::array<std::uint32_t, 3> shadow{gpu_command(kCmdLine, 0x081020), gpu_xy(line_x + 1, 63),
                                            gpu_xy(x[0] + 106, 63)};
  emit(shadow);

  // The game's best chain, kept in the hand-off header.
  if (std::uint8_t* header = g.game_header; header != nullptr) {
    // The header is a plain byte pointer, so the number at byte 44 is copied in and out with
    // memcpy instead of through a cast pointer. It is only ever raised here.
    std::int32_t best = 0;
    std::memcpy(&best, header + 44, sizeof best);
    if (best < chain) std::memcpy(header + 44, &chain, sizeof chain);
  }

  push_mode(0, kTpageText);
  char digits[3];
  // A chain of 7 gives a blank and 7, a chain of 12 gives 1 and 2. The blank keeps the units digit
  // in the same place.
  digits[0] = chain >= 10 ? static_cast<char>('0' + (chain / 10) % 10) : ' ';
  digits[1] = static_cast<char>('0' + chain % 10);
  digits[2] = '\0';
  draw_ascii(x[0] - 201, 0, digits, 15);
  // Starts at 1 because entry 0 is the header, already drawn as the number. Rows are 14 pixels
  // apart: entries 1 to 4 land at y 11, 25, 39 and 53.
  for (std::int32_t i = 1; i < count; ++i) {
    const auto n = static_cast<std::size_t>(i);
    draw_message(x[n] - 208, 11 + 14 * (i - 1), kSkillMessageBase + names[n], 0);
  }
  push_clip();

  // The box opens 4 pixels per tick up to the height its lines need: 44 for two entries, 86 for
  // five.
  box_height = std::min(count * 14 + 16, box_height + 4 * ticks);
  const std::uint32_t c = scale_colour(0x808080, fade);
  // Inner and outer rectangles of the box. The four edge quads run from the box colour at the
  // inner corners to black at the outer ones, which softens the border. With x[0] at 208 the inner
  // one spans x 210 to 308 and the outer one 202 to 324.
  const std::int32_t ix0 = x[0] + 2, ix1 = x[0] + 100, iy0 = 54, iy1 = box_height + 30;
  const std::int32_t ox0 = x[0] - 6, ox1 = x[0] + 116, oy0 = 46, oy1 = box_height + 46;
  const auto quad = [&](std::uint32_t c0, std::int32_t x0, std::int32_t y0, std::uint32_t c1, std::int32_t x1,
                        std::int32_t y1, std::uint32_t c2, std::int32_t x2, std::int32_t y2, std::uint32_t c3,
                        std::int32_t x3, std::int32_t y3) {
    // Packet of a shaded four-point polygon: the first colour shares its word with the command,
    // the other three have their own. The points go in Z order, top left, top right, bottom left,
    // bottom right; any other order would fold the quad.
    const std::array<std::uint32_t, 8> words{gpu_command(kCmdShadedQuadSemi, c0),
                                             gpu_xy(x0, y0),
                                             c1,
                                             gpu_xy(x1, y1),
                                             c2,
                                             gpu_xy(x2, y2),
                                             c3,
                                             gpu_xy(x3, y3)};
    emit(words);
  };
  quad(c, ix0, iy0, c, ix1, iy0, c, ix0, iy1, c, ix1, iy1);
  quad(0, ox0, oy0, 0, ox1, oy0, c, ix0, iy0, c, ix1, iy0);  // top edge
  quad(c, ix0, iy1, c, ix1, iy1, 0, ox0, oy1, 0, ox1, oy1);  // bottom edge
  quad(0, ox0, oy0, c, ix0, iy0, 0, ox0, oy1, c, ix0, iy1);  // left edge
  quad(c, ix1, iy0, 0, ox1, oy0, c, ix1, iy1, 0, ox1, oy1);  // right edge
  push_mode(0, kTpageAdditive);

  if ((g.flags & kFlagPaused) != 0) return;
  if (leaving != 0) {
    // All lines leave together at 12 pixels per tick. The header needs 112 pixels from 208 to 320,
    // about 10 ticks, and its position alone decides when the window closes.
    for (std::int32_t i = 0; i < count; ++i) x[static_cast<std::size_t>(i)] += 12 * ticks;
    fade = std::max(0, fade - 24 * ticks);
    if (x[0] >= 320) {
      release_sprite(badge);
      close();
      BattleInfoWindows& w = battle_info_windows();
      park(w.parked_notice, w.notice, this);
    }
    return;
  }
  fade = std::min(256, fade + 16 * ticks);
  bool all_rested = true;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto n = static_cast<std::size_t>(i);
    // The header rests at x 208; a move's name rests where its right end touches x 320, so longer
    // names stop further left.
    const std::int32_t resting = i == 0 ? 208 : 320 - battle_message_width(kSkillMessageBase + names[n]);
    x[n] -= speed[n] * ticks;
    // A line that arrives is pinned to its place and gets its speed of 8 back, so it can slide in
    // again if a new move interrupts the leaving. Within 47 pixels of its place it slows by one
    // per tick, but not below 1, or it would stall before arriving.
    if (x[n] <= resting) {
      x[n] = resting;
      speed[n] = 8;
      rest[n] += ticks;
    } else if (x[n] - resting <= 47) {
      speed[n] = std::max(1, speed[n] - ticks);
    }
    if (rest[n] <= 60) all_rested = false;
  }
  if (all_rested) leaving = 1;
}

void open_skill_notice_window(std::int32_t move) {
  BattleInfoWindows& w = battle_info_windows();
  SkillNoticeWindow* window = w.notice;
  if (window == nullptr) {
    window = new SkillNoticeWindow();
    w.notice = window;
    window->open(192, 46, 128, 80);
    window->badge = overlay_sprite_on_screen(52, 320 + 17, 54);
    // The first move fills both the header entry and the first listed line, which is why two
    // entries go with a chain of 1.
    window->names[0] = window->names[1] = move;
    window->x[0] = window->x[1] = 320;
    window->speed[0] = window->speed[1] = 8;
    window->count = 2;
    window->chain = 1;
    bring_overlay_to_front();
    return;
  }
  // A new move cancels a departure in progress: the lines slide back from where they are.
  window->leaving = 0;
  if (window->count == 5) {
    // Drops the oldest listed move. Entries 2 to 4 shift to 1 to 3 and the header stays, so the
    // new move takes entry 4. The rest times need no shift, as they are all cleared below, while
    // the chain keeps counting beyond the four names shown.
    for (std::size_t i = 1; i < 4; ++i) {
      window->names[i] = window->names[i + 1];
      window->x[i] = window->x[i + 1];
      window->speed[i] = window->speed[i + 1];
    }
    window->count = 4;
  }
  const auto n = static_cast<std::size_t>(window->count);
  window->names[n] = move;
  window->x[n] = 320;
  window->speed[n] = 8;
  window->count += 1;
  window->chain += 1;
  // Restarts the 60 tick wait for every line, so the notice stays up until the newest move has
  // been readable for long enough.
  window->rest.fill(0);
}

// ---- Scan window ----

ScanWindow::~ScanWindow() {
  if (battle_info_windows().scan == this) battle_info_windows().scan = nullptr;
}

// The text is built anew each frame from page and element, then the phase machine moves the line,
// and only then is it drawn. Each line goes through phases 0 to 3 and the return to 0 picks the
// next line.
void ScanWindow::body() {
  BattleGlobals& g = battle_globals();
  const std::int32_t ticks = g.ticks;
  const std::int32_t first = first_scan_page();
  page = std::max(page, first);

  std::vector<std::uint8_t> text;
  const UnitStats* stats = unit != nullptr ? unit->stats : nullptr;
  if (page == 3) {
    append_message(text, kElementMessageBase + element, 63);
    const std::int32_t r = resistance(unit, element);
    // A resistance of 1 appends message 30 and any other value 31. Zero does not normally reach
    // this point, since the paging step passes over such elements.
    append_message(text, r == 1 ? 30 : 31, 63);
    text.push_back(0);
  } else {
    std::string plain;
    if (page == 0) {
      if (const auto* enemy = dynamic_cast<const EnemyUnit*>(unit); enemy != nullptr) {
        for (std::uint8_t ch : enemy->name) {
          if (ch == 0) break;
          plain.push_back(static_cast<char>(ch));
        }
      }
    } else if (page == 1) {
      plain = image_text(kHpLabel) + padded(stats != nullptr ? stats->s32(kStatsHpBase + 8) : 0) +
              image_text(kSeparator) + padded(stats != nullptr ? stats->s32(kStatsHpBase + 4) : 0);
    } else {
      plain = image_text(kMpLabel) + padded(stats != nullptr ? stats->s16(kStatsMpBase + 4) : 0) +
              image_text(kSeparator) + padded(stats != nullptr ? stats->s16(kStatsMpBase + 2) : 0);
    }
    encode_battle_text(plain, text);
  }

  // The end is only noted in the phase step. Closing waits until the last frame has been drawn,
  // because the drawing below still uses the window and its badge.
  bool ended = false;
  if ((g.flags & kFlagPaused) == 0) {
    if (phase == 0) {
      text_width = battle_text_width(text.data());
      // For a text 60 wide the window becomes 80 wide and starts at x -80, just outside the left
      // edge.
      width = static_cast<std::int16_t>(text_width + 20);
      phase = 1;
      hold = 0;
      speed = 16;
      x = static_cast<std::int16_t>(-text_width - 20);
    }
    if (phase == 1) {
      x = static_cast<std::int16_t>(x + speed * ticks / 2);
      if (x >= -48) speed = std::max(8, speed - ticks);
      if (x > 7) {
        x = 8;
        phase = 2;
        if (page == first) play_battle_se(14, nullptr);
      }
    } else if (phase == 2) {
      hold += ticks;
      // Once the battle state has gone past the fight, the line leaves without waiting out its 60
      // ticks.
      if (hold > 60 || g.state > kStateFight) phase = 3;
    } else if (phase == 3) {
      x = static_cast<std::int16_t>(x - 10 * ticks);
      if (x <= -text_width - 28) {
        phase = 0;
        if (page < 2) {
          ++page;
        } else {
          // Coming from the MP page, element is still 0 and the search starts there; coming from
          // an element page it starts one further on. Elements with resistance 0 are skipped, so a
          // unit with none ends straight after its MP.
          if (page == 3) ++element;
          page = 3;
          while (element <= 9 && resistance(unit, element) == 0) ++element;
          ended = element > 9;
        }
        if (g.state > kStateFight) ended = true;
      }
    }
  }

  push_mode(0, kTpageText);
  draw_text(4, 0, text.data(), 0);
  push_clip();
  if (badge != nullptr) Sprite::place_on_screen(badge, text_width + x - 27, y + 23);
  draw_frame();

  if (!ended) return;
  release_sprite(badge);
  close();
  BattleInfoWindows& w = battle_info_windows();
  // park clears w.scan, which must happen before open_scan_window below; otherwise the next unit
  // would be put back into the queue instead of shown.
  park(w.parked_scan, w.scan, this);
  if (w.scan_queue_count > 0) {
    Unit* next = w.scan_queue[0];
    for (std::size_t i = 1; i < w.scan_queue.size(); ++i) w.scan_queue[i - 1] = w.scan_queue[i];
    w.scan_queue.back() = nullptr;
    --w.scan_queue_count;
    open_scan_window(next);
  }
}

void open_scan_window(Unit* unit) {
  BattleGlobals& g = battle_globals();
  if (g.state > kStateFight || unit == nullptr) return;
  BattleInfoWindows& w = battle_info_windows();
  if (w.scan != nullptr) {
    if (w.scan_queue_count >= 4) {
      play_battle_se(7, nullptr);
      return;
    }
    w.scan_queue[static_cast<std::size_t>(w.scan_queue_count++)] = unit;
    return;
  }
  auto* window = new ScanWindow();
  w.scan = window;
  // The x and width given here last only until phase 0 measures the text and sets both.
  window->open(-96, 44, 16, 28);
  bring_overlay_to_front();
  window->badge = overlay_sprite_on_screen(61, window->x, window->y);
  window->unit = unit;
  window->page = 0;
  window->element = 0;
  window->phase = 0;
}

void close_battle_info_windows() {
  BattleInfoWindows& w = battle_info_windows();
  // The sprite pool is reset with the battle, so the windows' sprites are left to it.
  const auto drop = [](auto*& window) {
    // The record's pointer is cleared before the delete, so the destructor finds nothing of its
    // own left in the record.
    auto* doomed = window;
    window = nullptr;
    delete doomed;  // an open window leaves the task and window tables in its destructor
  };
  drop(w.scan);
  drop(w.parked_scan);
  drop(w.notice);
  drop(w.parked_notice);
  drop(w.clash);
  drop(w.parked_clash);
  // Also resets the queue and its count, whose units belong to the battle that is ending.
  w = BattleInfoWindows{};
}

}  // namespace kv::game::battle
