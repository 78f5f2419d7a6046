// The battle info windows: spell clash, skill in use, enemy scan.
#include "game/battle/commands/info_windows.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
