#include "game/battle/camera.h"
