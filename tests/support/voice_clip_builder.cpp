#include "tests/support/voice_clip_builder.h"
