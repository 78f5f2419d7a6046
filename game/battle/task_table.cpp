#include "game/battle/task_table.h"
