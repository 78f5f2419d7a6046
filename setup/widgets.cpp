// Setup's page widgets: titles, section headers, help and status lines, checkbox, buttons, rows, path field.
#include "setup/widgets.h"

#include <algorithm>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "setup/setup_text.h"

namespace kv::setup {
namespace {

// Builds the pages' controls from immediate-mode ImGui calls, so callers invoke them again on
// every frame, inside a window. The text helpers push a font, colour or wrap position and pop it
// before returning, which leaves the caller's style as it was. Coloured lines share one path: the
// two shortcuts choose a tone, status_text lays out the line and status_icon paints the disc.
// Values belong to the caller; only path_field remembers something between frames, two flags in
// the window's ImGui storage.
ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

// Style colours are floats from 0 to 1, unlike the packed bytes the draw list takes: rgbf(150,
// 225, 185) is about (0.59, 0.88, 0.73), opaque.
ImVec4 rgbf(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

}  // namespace

void section_header(const UiFonts& fonts, const char* text) {
  const float fs = ImGui::GetFontSize();
  ImGui::Dummy(ImVec2(0, 0.35f * fs));
  // The size goes in unscaled, 17 x 1.08 = 18.36 by default, because ImGui applies the scale
  // itself; passing the current font size would scale twice.
  ImGui::PushFont(fonts.bold, fonts.base_size * 1.08f);
  ImGui::TextUnformatted(text);
  ImGui::PopFont();
}

void help_text(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  // A wrap position of 0 wraps at the right edge of the content region.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Draw-list calls take no layout space, so the shapes are painted first and the Dummy at the end
// reserves their room.
void status_icon(StatusTone tone, float s) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float r = s / 2;
  const float line = ImGui::GetTextLineHeight();
  const float cx = pos.x + r;
  const float cy = pos.y + line / 2;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  static const ImU32 kDisc[4] = {rgb(76, 195, 138), rgb(110, 150, 220), rgb(232, 176, 74), rgb(229, 83, 75)};
  // StatusTone is a plain int, so the range is checked before it indexes kDisc. An unknown tone
  // gets the info disc without a sign on it.
  const bool known = tone >= 0 && tone <= 3;
  draw->AddCircleFilled(ImVec2(cx, cy), r, known ? kDisc[tone] : kDisc[1], 20);
  // The stroke never gets thinner than 1.5 px: s = 10 would give 1.3 and is raised, s = 20 gives
  // 2.6.
  const float t = std::max(1.5f, 0.13f * s);
  const ImU32 ink = rgb(16, 20, 30);
  switch (known ? tone : -1) {
    case kToneOk:
      draw->AddLine(ImVec2(cx - 0.45f * r, cy + 0.02f * r), ImVec2(cx - 0.1f * r, cy + 0.38f * r), ink, t);
      draw->AddLine(ImVec2(cx - 0.1f * r, cy + 0.38f * r), ImVec2(cx + 0.5f * r, cy - 0.35f * r), ink, t);
      break;
    case kToneInfo:
      draw->AddLine(ImVec2(cx, cy - 0.1f * r), ImVec2(cx, cy + 0.5f * r), ink, t);
      draw->AddCircleFilled(ImVec2(cx, cy - 0.45f * r), 0.6f * t, ink);
      break;
    case kToneWarning:
      draw->AddLine(ImVec2(cx, cy - 0.5f * r), ImVec2(cx, cy + 0.12f * r), ink, t);
      draw->AddCircleFilled(ImVec2(cx, cy + 0.45f * r), 0.6f * t, ink);
      break;
    case kToneError:
      draw->AddLine(ImVec2(cx - 0.38f * r, cy - 0.38f * r), ImVec2(cx + 0.38f * r, cy + 0.38f * r), ink, t);
      draw->AddLine(ImVec2(cx + 0.38f * r, cy - 0.38f * r), ImVec2(cx - 0.38f * r, cy + 0.38f * r), ink, t);
      break;
    default:
      break;
  }
  // As high as a text line, so text placed after it with SameLine lines up with the disc's centre.
  ImGui::Dummy(ImVec2(s, line));
}

void status_text(StatusTone tone, const std::string& text) {
  const float fs = ImGui::GetFontSize();
  status_icon(tone, 0.95f * fs);
  ImGui::SameLine(0.0f, 0.5f * fs);
  // Info and unknown tones keep the normal text colour.
  ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  if (tone == kToneOk) colour = rgbf(150, 225, 185);
  if (tone == kToneWarning) colour = rgbf(240, 200, 120);
  if (tone == kToneError) colour = rgbf(240, 140, 132);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void warning_text(const std::string& text) { status_text(kToneWarning, text); }

void info_text(const std::string& text) { status_text(kToneInfo, text); }

bool compact_checkbox(const char* label, bool* value) {
  const float fs = ImGui::GetFontSize();
  // ImGui makes the box as high as the font plus twice this padding: 1.32 x the font size.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.16f * fs, 0.16f * fs));
  const bool changed = ImGui::Checkbox(label, value);
  ImGui::PopStyleVar();
  return changed;
}

bool accent_button(const char* label, const ImVec2& size) {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.24f, 0.48f, 0.85f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.30f, 0.55f, 0.92f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.19f, 0.41f, 0.76f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
  const bool pressed = ImGui::Button(label, size);
  // The count must match the four pushes above, or the colours leak into later widgets.
  ImGui::PopStyleColor(4);
  return pressed;
}

float label_button_width(const char* label) {
  // The true argument leaves out anything after "##", as the button itself does. Measure with the
  // same font and style that will draw the button.
  return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

void row_label(const char* label, float min_width) {
  const float x = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  // The spacing keeps a long label off its widget. From x = 8 with min_width 120, a 90 px label
  // and 8 px spacing put the widget at 128; a 150 px label pushes it to 166.
  const float width = ImGui::CalcTextSize(label).x + ImGui::GetStyle().ItemSpacing.x;
  ImGui::SameLine(x + std::max(width, min_width));
}

bool path_field(const char* id, std::string& text, const char* hint, float reserve_right) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float fs = ImGui::GetFontSize();
  // At least 8 font sizes wide, even if that runs into the space reserved on the right.
  const float w = std::max(ImGui::GetContentRegionAvail().x - reserve_right, 8 * fs);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID edit_id = ImGui::GetID(id);
  const ImGuiID focus_id = ImGui::GetID((std::string(id) + "#focus").c_str());
  if (storage->GetBool(edit_id, false)) {
    if (storage->GetBool(focus_id, false)) {
      // Focus goes to the next item, so this must precede the input. The flag is cleared at once;
      // asking on each frame would keep pulling focus back.
      ImGui::SetKeyboardFocusHere();
      storage->SetBool(focus_id, false);
    }
    ImGui::SetNextItemWidth(w);
    // ImGui edits a copy, so the caller's text only ever receives the cleaned form.
    std::string copy = text;
    const bool changed = ImGui::InputTextWithHint(id, hint, &copy, ImGuiInputTextFlags_AutoSelectAll);
    if (changed) text = clean_typed_text(copy);
    // Refers to the last item, so it must directly follow the input. Leaving the field brings the
    // box back on the next frame.
    if (ImGui::IsItemDeactivated()) storage->SetBool(edit_id, false);
    return changed;
  }
  const ImVec2 size(w, ImGui::GetFrameHeight());
  // Reserves the box's space and takes the click; the input replaces it from the next frame on,
  // since this one still draws the box.
  if (ImGui::InvisibleButton(id, size)) {
    storage->SetBool(edit_id, true);
    storage->SetBool(focus_id, true);
  }
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, ImGui::GetColorU32(hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg),
                      style.FrameRounding);
  if (style.FrameBorderSize > 0) {
    draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding, 0, style.FrameBorderSize);
  }
  const float room = w - 2 * style.FramePadding.x;
  std::string shown = text.empty() ? std::string(hint) : text;
  bool shortened = false;
  if (!text.empty()) {
    // The callback answers whether a candidate is still too wide for the room between the
    // paddings.
    shown = shorten_left(text,
                         [&](const std::string& candidate) { return ImGui::CalcTextSize(candidate.c_str()).x > room; });
    shortened = shown != text;
  }
  const ImVec2 at(min.x + style.FramePadding.x, min.y + style.FramePadding.y);
  draw->PushClipRect(min, max, true);
  draw->AddText(at, ImGui::GetColorU32(text.empty() ? ImGuiCol_TextDisabled : ImGuiCol_Text), shown.c_str());
  draw->PopClipRect();
  // The "%s" keeps percent signs in a path from being read as format codes.
  if (shortened && hovered) ImGui::SetTooltip("%s", text.c_str());
  return false;
}

}  // namespace kv::setup
