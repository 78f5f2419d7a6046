#include "game/ap/logic/bench_table.h"
