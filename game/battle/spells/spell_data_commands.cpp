// The spell data commands: the command stream of a spell data block, one command per frame.
#include "game/battle/spells/spell_cast.h"

namespace kv::game::battle {

void SpellCast::run_data_commands() { data_commands.reset(); }

}  // namespace kv::game::battle
