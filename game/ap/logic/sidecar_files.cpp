#include "game/ap/logic/sidecar_files.h"
