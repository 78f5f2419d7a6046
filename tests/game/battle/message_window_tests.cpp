#include "game/battle/message_window.h"
