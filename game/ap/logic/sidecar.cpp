#include "game/ap/logic/sidecar.h"
