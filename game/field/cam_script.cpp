// The least of the field world's cam script until it is built: no instance exists, every operation does nothing
// and every query answers neutrally.
#include "game/field/cam_script.h"

#include "game/field/script_vm.h"

namespace kv::game::field {

// ---- Camera script ----

void CamScript::update() {}
bool CamScript::busy() const { return false; }
CamScript* cam_script() { return nullptr; }
CamScript* cam_script_create() { return nullptr; }
void cam_script_destroy(CamScript* /*script*/, int /*mode*/) {}
void cam_script_push_bg(int /*a*/, int /*b*/, int /*c*/, int /*d*/, int /*e*/, int /*f*/, int /*g*/) {}
void cam_script_push_point(int /*a*/, int /*b*/, int /*c*/, int /*d*/, int /*e*/, int /*f*/, int /*g*/, int /*h*/) {}
void cam_script_push_actor(int /*a*/, int /*b*/, int /*c*/, int /*d*/, int /*e*/, int /*f*/) {}

}  // namespace kv::game::field
