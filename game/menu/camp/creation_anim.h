// The creation animation: the small dialog that the item-creation page opens while an item is being made; it
// drives the page's CreationViewer through the morph from the materials into the product and closes itself.
#pragma once

#include <cstdint>

#include "game/menu/framework/dialog.h"

namespace kv::game::menu {

class CreationViewer;
class CreationPage;

/// Steps of the animation.
inline constexpr std::int32_t kCreationAnimWaiting = 0;
inline constexpr std::int32_t kCreationAnimMorphing = 1;
inline constexpr std::int32_t kCreationAnimClosed = 2;

/// The creation viewer's view while the animation plays, and the page's own view given back afterwards.
inline constexpr int kCreationAnimViewX = 156;
inline constexpr int kCreationAnimViewY = 112;
inline constexpr int kCreationAnimViewDepth = 12;
inline constexpr int kCreationPageViewX = 280;
inline constexpr int kCreationPageViewY = 74;
inline constexpr int kCreationPageViewDepth = 24;

/// The four models of a morph: A (first material, or the tool), B (second material), C (the other product) and
/// D (the product that will be made).
struct CreationAnimModels {
  int a = 0;
  int b = 0;
  int c = 0;
  int d = 0;
};
/// The morph's models for the page's choices and result.
[[nodiscard]] CreationAnimModels creation_anim_models(const CreationPage& page);

/// A dialog without a box that takes no input and closes when the morph has ended.
class CreationAnim : public Dialog {
 public:
  /// The dialog part; viewer := the current creation viewer, moved to the animation's view.
  CreationAnim();
  /// Gives the viewer back the page's view.
  ~CreationAnim() override;

  /// Slot 9: waits for the models, starts the blends, closes after the morph; then the dialog tick.
  void tick() override;
  /// Slot 13: silences the pending sound; nothing else.
  void on_confirm(int value) override;
  /// Slot 14: silences the pending sound; nothing else.
  void on_cancel(int value) override;

  // Fields after the Dialog part.
  CreationViewer* viewer = nullptr;  // not owned
  std::int32_t step = kCreationAnimWaiting;
  std::int32_t models_set = 0;
  /// Frames spent waiting on models that no pending read will bring (see kCreationAnimModelWait).
  std::int32_t idle_frames = 0;
};

/// Frames the animation waits for models while the viewer has no read pending; then it goes on without the
/// morph (a model missing from the model table or the disc would otherwise hold the page forever).
inline constexpr std::int32_t kCreationAnimModelWait = 60;

/// CreationPage::start_animation's work: opens the dialog for the page, hands the viewer its four models and
/// makes the page wait for the dialog (tag 1); phase + 1.
CreationAnim* start_creation_anim(CreationPage& page);

}  // namespace kv::game::menu
