// The field's text panels: three small windows made with the field's standing tasks. The least of the panels
// until the panels' drawing is built: they exist, can be shown and hidden, and draw nothing.
#pragma once

#include "game/field/field_tasks.h"

namespace kv::game::field {

inline constexpr int kTextPanelSlots = 3;

/// One text panel: a field window added to the scheduler at priority 4 while it is shown.
class TextPanel : public Task {
 public:
  TextPanel() = default;
  ~TextPanel() override;
  void update() override {}
  /// Adds the panel to the scheduler (once).
  void show();
  /// Removes it from the scheduler.
  void hide();
  bool shown() const { return shown_; }

 private:
  bool shown_ = false;
};

/// Makes the three panels (over any that exist).
void text_panels_create();
/// Deletes the three panels and clears their slots.
void text_panels_destroy();
/// Panel `index` (0-2), or null.
TextPanel* text_panel(int index);

}  // namespace kv::game::field
