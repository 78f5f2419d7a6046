// Setup's page widgets: titles, section headers, help and status lines, checkbox, buttons, rows, path field.
#pragma once
#include <string>

#include <imgui.h>

namespace kv::setup {

/// 0 ok, 1 info, 2 warning, 3 error.
using StatusTone = int;
inline constexpr StatusTone kToneOk = 0;
inline constexpr StatusTone kToneInfo = 1;
inline constexpr StatusTone kToneWarning = 2;
inline constexpr StatusTone kToneError = 3;

/// The user-interface fonts, regular and bold, and the base size in pixels before the window's scale. ImGui sizes
/// a font when it is pushed: titles and notes push one of the two at a multiple of the base size.
struct UiFonts {
  ImFont* regular = nullptr;
  ImFont* bold = nullptr;
  float base_size = 17.0f;
};

/// A heading inside a page, in the bold font at 1.08 x the base size, with a small gap above.
void section_header(const UiFonts& fonts, const char* text);
/// Dimmed, wrapped text.
void help_text(const std::string& text);
/// The round coloured icon of a tone.
void status_icon(StatusTone tone, float size);
/// Icon and wrapped text in the tone's colour.
void status_text(StatusTone tone, const std::string& text);
void warning_text(const std::string& text);
void info_text(const std::string& text);
/// A checkbox with a small frame; true when toggled.
bool compact_checkbox(const char* label, bool* value);
/// The blue accent button.
bool accent_button(const char* label, const ImVec2& size = ImVec2(0, 0));
/// The width ImGui gives a button with this label.
float label_button_width(const char* label);
/// A label in the row's label column; the widget follows on the same line.
void row_label(const char* label, float min_width);
/// A read-only path box that becomes a text input when clicked; true when the text changed.
bool path_field(const char* id, std::string& text, const char* hint, float reserve_right);

}  // namespace kv::setup
