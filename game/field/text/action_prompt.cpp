// The action prompt and the choice highlight: GPU packets built straight into the field's primitive area.
#include "game/field/text/action_prompt.h"

#include <algorithm>
#include <string>

#include "game/field/core/field_context.h"
#include "game/field/core/field_packets.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/msg_window_draw.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/runtime.h"

namespace kv::game::field {
namespace {

// On the PlayStation GPU this is the variable-size rectangle with raw texture and
// semi-transparency, so the panel blends with what is already drawn.
constexpr std::uint32_t kRawSemiSprite = 0x67;
constexpr std::uint32_t kLineCommand = 0x40;
constexpr std::uint32_t kDrawMode = 0xE1000216u;
// The draw mode goes with its texture-window word (none), so no texture window left by earlier packets
// crops the glyph, arrow or cursor.
constexpr std::uint32_t kNoTextureWindow = 0xE2000000u;
// The bytes run blue, green, red from the top, with the highest byte clear because emit_line puts
// the command there.
constexpr std::uint32_t kGold = (0x18u << 16) | (0xD8u << 8) | 0xF0u;
constexpr std::uint32_t kBlack = 0;

// These x values are taken before the panel's width w is subtracted, so the group moves left as
// the panel widens. The panel starts at 304 - w, and the 16-pixel glyph at 288 - w ends exactly
// there.
constexpr int kPanelRight = 304;
constexpr int kPanelY = 20;
constexpr int kArrowRight = 291;
constexpr int kArrowY = 11;
constexpr int kArrowBob = 5;
constexpr int kGlyphRight = 288;
constexpr int kGlyphY = 24;
constexpr int kGlyphSize = 16;
constexpr std::uint64_t kArrowPeriod = 48;
constexpr std::uint64_t kArrowDownFrames = 15;  // frames 0-15 of each period sit low
constexpr int kCursorSize = 16;
constexpr int kUnderlineGoldInset = 14;
constexpr int kUnderlineBlackInset = 15;

// The third word packs palette, v and u. The masks keep a large v from spilling into the palette's
// half. False means the packet was not emitted, and callers then stop drawing.
bool emit_sprite(FieldRenderContext& render, int entry, std::uint32_t command, int x, int y, int u, int v, int palette,
                 int w, int h) {
  return emit<4>(render, entry,
                 {(command << 24) | kNeutralColour, xy_word(x, y),
                  (static_cast<std::uint32_t>(palette & 0xFFFF) << 16) | (static_cast<std::uint32_t>(v & 0xFF) << 8) |
                      static_cast<std::uint32_t>(u & 0xFF),
                  xy_word(w, h)});
}

bool emit_line(FieldRenderContext& render, int entry, std::uint32_t colour, int x0, int y0, int x1, int y1) {
  return emit<3>(render, entry, {(kLineCommand << 24) | colour, xy_word(x0, y0), xy_word(x1, y1)});
}

bool emit_prompt_draw_mode(FieldRenderContext& render, int entry) {
  return emit<2>(render, entry, {kDrawMode, kNoTextureWindow});
}

}  // namespace

void draw_action_prompt() {
  FieldRenderContext* render = drawing_context();
  if (render == nullptr) return;
  const FieldContext& ctx = field_context();
  const UiSpriteRecord& ui = ui_sprite_record();
  const int w = ui.panel[2] - ui.panel[0];
  const std::uint64_t frame = runtime::runtime_instance().vblank_count - ctx.vblank_base;
  // Remainders 0 to 15 give 0, with the arrow at y 11. Remainders 16 to 47 give 1, with the arrow
  // at y 16. The glyph changes its picture on the same frame.
  const int up = (frame % kArrowPeriod) > kArrowDownFrames ? 1 : 0;
  // The glyph shows the icon of the button the player assigned to the second action (header button word 3).
  const int glyph_u = (ui.glyph_base[0] & 0xF0) + button_icon_u(ctx.header_block.u16(header::kButtonSecond));
  // The mask rounds down to a 16-texel row: a base of 0x2B gives 0x20, or 0x30 when up is 1.
  const int glyph_v = (ui.glyph_base[1] & 0xF0) + kGlyphSize * up;
  // Each packet goes to the head of the entry: the draw mode is processed first, the panel last.
  if (!emit_sprite(*render, kOtSlotActionPrompt, kRawSemiSprite, kPanelRight - w, kPanelY, ui.panel[0], ui.panel[1],
                   kPromptPanelPalette, w, ui.panel[3] - ui.panel[1])) {
    return;
  }
  if (!emit_sprite(*render, kOtSlotActionPrompt, kRawSprite, kArrowRight - w, kArrowY + kArrowBob * up, ui.arrow[0],
                   ui.arrow[1], kPromptGlyphPalette, ui.arrow[2] - ui.arrow[0], ui.arrow[3] - ui.arrow[1])) {
    return;
  }
  if (!emit_sprite(*render, kOtSlotActionPrompt, kRawSprite, kGlyphRight - w, kGlyphY, glyph_u, glyph_v,
                   kPromptGlyphPalette, kGlyphSize, kGlyphSize)) {
    return;
  }
  emit_prompt_draw_mode(*render, kOtSlotActionPrompt);
}

void draw_choice_highlight(ScriptCtx& ctx) {
  const MsgWindow* window = msg_window(ctx.wait_arg);
  if (window == nullptr) return;
  if (ctx.choice_cursor < 0 || ctx.choice_cursor >= kChoiceLines) {
    runtime::warn_once("choice:cursor", "choice highlight: cursor out of range: " + std::to_string(ctx.choice_cursor));
    return;
  }
  // Each choice_enabled value is an option's line count. With counts 1, 2, 1 and the cursor on
  // option 2, first is 3.
  int first = 0;
  for (int i = 0; i < ctx.choice_cursor; ++i) first += ctx.choice_enabled[static_cast<std::size_t>(i)];
  // An option's lines are cached one per entry: at most the cache's 16.
  const int n = std::clamp<int>(ctx.choice_enabled[static_cast<std::size_t>(ctx.choice_cursor)], 0, kChoiceLines);
  const int line_height = window->line_height;

  MsgLineGeometry line0;
  bool caching = true;
  for (int k = 0; k < n; ++k) {
    MsgLineGeometry g;
    window->line_geometry(ctx.choice_first_line + first + k, g);
    if (k == 0) {
      line0 = g;
      const auto& cached = ctx.choice_highlight[0];
      // Only a change of y starts the delay. An x of -1 marks an empty cache, which is filled at
      // once.
      if (ctx.choice_input_lock == 0 && cached[0] != -1 && cached[1] != g.y) {
        ctx.choice_input_lock = kChoiceSlideFrames;
        caching = false;
      } else if (ctx.choice_input_lock != 0) {
        // At one frame per tick the lock runs 4, 3, 2, 1, 0, and the tick that reaches 0 caches
        // the current line. Moving again meanwhile does not restart the count.
        const int frames = field_context().frames_this_tick;
        ctx.choice_input_lock = frames > ctx.choice_input_lock
                                    ? std::int16_t{0}
                                    : static_cast<std::int16_t>(ctx.choice_input_lock - frames);
        caching = ctx.choice_input_lock == 0;
      }
      if (caching) ctx.choice_cache_count = static_cast<std::int16_t>(n);
    }
    if (!caching) break;
    const auto i = static_cast<std::size_t>(k);
    ctx.choice_highlight[i] = {g.x, g.y};
    ctx.choice_cache_width[i] = static_cast<std::int16_t>(g.width);
    ctx.choice_cache_height[i] = static_cast<std::int16_t>(g.height);
  }

  // The cache and the lock are updated before this test, so the delay also runs down on ticks that
  // draw nothing.
  FieldRenderContext* render = drawing_context();
  if (render == nullptr) return;
  // During the delay this is still the previous option's line count, which can differ from n.
  const int cached_lines = std::clamp<int>(ctx.choice_cache_count, 0, kChoiceLines);
  for (int i = 0; i < cached_lines; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const int x = ctx.choice_highlight[k][0];
    const int y = ctx.choice_highlight[k][1];
    const int w = ctx.choice_cache_width[k];
    // For y 40, height 12 and a line height equal to kMsgLineHeight, under is 52: gold lies on row
    // 51, black on row 52 and one pixel further right, like a shadow.
    const int under = y + ctx.choice_cache_height[k] + (kMsgLineHeight - line_height);
    if (!emit_line(*render, kOtSlotChoiceHighlight, kGold, x + kUnderlineGoldInset, under - 1, x + w, under - 1))
      return;
    if (!emit_line(*render, kOtSlotMessageWindows, kBlack, x + kUnderlineBlackInset, under, x + w + 1, under)) return;
  }
  // With no lines, line0 was never filled, so there is no place for the cursor.
  if (n == 0) return;
  const UiSpriteRecord& ui = ui_sprite_record();
  const int cursor_v = ui.cursor[1] == 1 ? 0 : ui.cursor[1];
  // The cursor uses this tick's geometry, not the cache, so it jumps to the new option while the
  // underlines wait.
  if (!emit_sprite(*render, kOtSlotChoiceHighlight, kRawSprite, line0.x - 2, line0.y + 3, ui.cursor[0], cursor_v,
                   kChoiceCursorPalette, kCursorSize, kCursorSize)) {
    return;
  }
  // Emitted last, it is processed before the cursor sprite in the same entry, which needs its
  // texture page.
  emit_prompt_draw_mode(*render, kOtSlotChoiceHighlight);
}

}  // namespace kv::game::field
