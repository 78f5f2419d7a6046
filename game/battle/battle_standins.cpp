// Stand-ins of the later battle services: each does the least that lets a battle run from start to exit and
// reports once where it stands in for real behaviour.
#include "game/battle/battle_standins.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/core/battle_startup.h"
#include "game/battle/scene/camera.h"
#include "game/battle/enemies/enemy_bark.h"
#include "game/battle/enemies/enemy_sorvald.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/tex_cache.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::battle {

void report_not_ported(const char* name) {
  runtime::warn_once(std::string("battle-not-ported-") + name, std::string("battle: ") + name + " not ported yet");
}


bool enemy_kind_known(int) { return false; }







// ---- Shots, sprites and effects the stage hazards use ----









// PartyUnit slots whose bodies come with the spell code and the voices.
Sprite* overlay_sprite_spawn_32(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag) {
  return scene_sprite_spawn_32(kind, count, done_flag);
}

// ---- Command ring, battle menus, orders and AI ----


}  // namespace kv::game::battle
