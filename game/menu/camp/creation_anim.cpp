// The creation animation dialog: hands the page's creation viewer its four models, starts the blends once they
// are loaded and closes when the morph has finished.
#include "game/menu/camp/creation_anim.h"

#include "game/menu/camp/creation_page.h"
#include "game/menu/camp/item_viewer.h"
#include "game/menu/framework/window_list.h"
#include "runtime/base/log.h"

namespace kv::game::menu {
namespace {

/// Creation viewer states the dialog waits for.
constexpr std::int16_t kViewerLoaded = 2;
constexpr std::int16_t kViewerFinished = 4;
/// Mode of CreationViewer::start for a creation morph.
constexpr int kViewerModeCreation = 1;

/// The viewer when it is still the current creation viewer. The page that owns the viewer forgets it when it is
/// destroyed, so a dialog outliving its page (an unwinding menu) never reaches a freed viewer.
CreationViewer* live(CreationViewer* viewer) {
  return viewer != nullptr && viewer == current_creation_viewer() ? viewer : nullptr;
}

}  // namespace

CreationAnimModels creation_anim_models(const CreationPage& page) {
  CreationAnimModels m;
  m.a = page.first_item != 0 ? page.first_item : page.tool_item;
  m.b = page.second_item;
  // D is the item that will be made; C the other product.
  if (page.success != 0) {
    m.c = page.failure_item;
    m.d = page.success_item;
  } else {
    m.c = page.success_item;
    m.d = page.failure_item;
  }
  return m;
}

CreationAnim::CreationAnim() : viewer(current_creation_viewer()) {
  if (viewer != nullptr) viewer->set_view(kCreationAnimViewX, kCreationAnimViewY, kCreationAnimViewDepth);
}

CreationAnim::~CreationAnim() {
  if (CreationViewer* v = live(viewer)) v->set_view(kCreationPageViewX, kCreationPageViewY, kCreationPageViewDepth);
}

void CreationAnim::tick() {
  CreationViewer* v = live(viewer);
  if (step == kCreationAnimWaiting) {
    if (v == nullptr) {
      step = kCreationAnimMorphing;
    } else if (v->state == kViewerLoaded) {
      creation_viewer_blend(*v);
      step = kCreationAnimMorphing;
    } else if (bgload_idle_for(&v->loader) && ++idle_frames > kCreationAnimModelWait) {
      // Nothing is being read and the models are still not there: they never will be.
      runtime::warn_once("menu_creation_models", "menu: the creation models did not load; no morph shown");
      v->free_models();
      v->set_view(kCreationPageViewX, kCreationPageViewY, kCreationPageViewDepth);
      viewer = nullptr;
      step = kCreationAnimMorphing;
    }
  } else if (step == kCreationAnimMorphing) {
    if (v == nullptr || v->state == kViewerFinished) {
      if (v != nullptr) v->free_models();
      close_cancel();
      step = kCreationAnimClosed;
    }
  }
  Dialog::tick();
}

void CreationAnim::on_confirm(int /*value*/) { sound = 0; }

void CreationAnim::on_cancel(int /*value*/) { sound = 0; }

CreationAnim* start_creation_anim(CreationPage& page) {
  // No member switching while the item is made.
  page.guide_bits = static_cast<std::uint16_t>(page.guide_bits & ~kGuideMembers);
  auto* anim = new CreationAnim();
  page.wait_for(anim, kCreationWaitTag);
  const CreationAnimModels m = creation_anim_models(page);
  if (CreationViewer* v = live(anim->viewer)) {
    v->set_model(m.a);
    v->set_model(m.b);
    v->set_model(m.c);
    v->set_model(m.d);
    v->set_model(0);
    anim->models_set = 1;
    v->start(kViewerModeCreation);
    v->set_models(m.a, m.b, m.c, m.d);
  }
  page.phase = static_cast<std::uint16_t>(page.phase + 1);
  return anim;
}

}  // namespace kv::game::menu
