#include "game/battle/voice_streams.h"
