#include "game/ap/logic/skillsanity.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
bool ap_shop_list(int /*shop*/, int /*index*/, int /*item*/, std::string& /*name*/, std::int32_t& /*price*/) { return false; }
bool ap_skill_listed(int /*skill*/) { return false; }
int skillsanity_learn_point_open(int /*character*/, int /*point*/) { return -1; }
bool skillsanity_learn_point_reached(int /*character_plus_one*/, int /*move*/) { return false; }
void skillsanity_learn_point_used(int /*character*/, int /*point*/) {  }
bool skillsanity_skills_on() { return false; }

}  // namespace kv::game::ap::logic
