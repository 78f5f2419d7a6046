// The least of the field world's bg renderer until it is built: no instance exists, every operation does nothing
// and every query answers neutrally.
#include "game/field/bg_renderer.h"

#include "game/field/script_vm.h"

namespace kv::game::field {

// ---- Background renderer ----

void BgRenderer::update() {}
void BgRenderer::restore_state() {}
void BgRenderer::setup_layers() {}
void BgRenderer::apply_scroll() {}
void BgRenderer::set_tint_mode(int /*mode*/) {}
void BgRenderer::screen_origin(int& x, int& y) const {
  x = 0;
  y = 0;
}
BgRenderer* bg_renderer() { return nullptr; }
BgRenderer* bg_renderer_create() { return nullptr; }
void bg_renderer_destroy() {}
int bg_anim_frame(int /*anim*/) { return 0; }
void bg_anim_set_frame_body(int /*anim*/, int /*frame*/) {}
void bg_anim_start(int /*anim*/, int /*value*/) {}
int bg_anim_state(int /*anim*/) { return 0; }

}  // namespace kv::game::field
