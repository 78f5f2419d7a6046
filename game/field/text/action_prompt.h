// Two overlays the script VM draws straight into the field's primitive area: the action prompt at the top
// right while the leader stands in a trigger with an alternate entry, and the choice highlight under the
// selected option of a choice window.
#pragma once

namespace kv::game::field {

class ScriptCtx;

/// Ordering-table entries and palettes the overlays use.
inline constexpr int kPromptPanelPalette = 0x7FC7;
inline constexpr int kPromptGlyphPalette = 0x7FC6;
inline constexpr int kChoiceCursorPalette = 0x7FC4;
/// Frames the underlines of the choice highlight take to follow a change of line.
inline constexpr int kChoiceSlideFrames = 4;

/// Draws the action prompt (panel, bobbing arrow, button glyph and draw mode) into entry 2066.
void draw_action_prompt();
/// Updates the choice highlight's cache from the choice window and draws the underlines and the cursor.
void draw_choice_highlight(ScriptCtx& ctx);

}  // namespace kv::game::field
