// The field's text panels: the least of them until their drawing is built.
#include "game/field/text_panel.h"

#include <array>
#include <memory>

namespace kv::game::field {
namespace {

constexpr int kPanelPriority = 4;

std::array<std::unique_ptr<TextPanel>, kTextPanelSlots>& panel_slots() {
  static std::array<std::unique_ptr<TextPanel>, kTextPanelSlots> slots;
  return slots;
}

}  // namespace

// The scheduler is handed the raw this pointer, so a panel deleted while shown has to be taken out
// first.
TextPanel::~TextPanel() { hide(); }

void TextPanel::show() {
  if (shown_) return;
  field_task_add(this, kPanelPriority);
  shown_ = true;
}

void TextPanel::hide() {
  if (!shown_) return;
  field_task_remove(this);
  shown_ = false;
}

void text_panels_create() {
  // Assigning over a held panel deletes it, and its destructor unschedules it; the new panel
  // starts hidden, and pointers from earlier text_panel calls dangle.
  for (auto& slot : panel_slots()) slot = std::make_unique<TextPanel>();
}

void text_panels_destroy() {
  for (auto& slot : panel_slots()) slot.reset();
}

TextPanel* text_panel(int index) {
  if (index < 0 || index >= kTextPanelSlots) return nullptr;
  // An index in range still gives null before text_panels_create and after text_panels_destroy.
  return panel_slots()[static_cast<std::size_t>(index)].get();
}

}  // namespace kv::game::field
