// The key names older settings files hold that SDL3 names differently, with the keys they meant.
#include "settings/input_names_data.h"

#include <SDL3/SDL_keycode.h>

namespace kv::settings {

// SDL3 renamed the media keys: each old name binds the key SDL3 reports for the key SDL2 reported under it.
// SDL2's "AudioPlay" was the keyboard's play/pause key (X's XF86AudioPlay), which SDL3 reports as its play/pause
// key; SDL's own list of old names pairs the old constant with SDL3's separate play key, which that key never
// gives. The other keys SDL2
// named and SDL3 does not (WWW, Mail, Calculator, Computer, the brightness and keyboard-light keys, DisplaySwitch,
// App1, App2) are keys SDL3 never reports, so they have no row: such a name unbinds its button, as any unknown
// name does.
const std::array<OldKeyName, 7> kOldKeyNames = {{
    {"AudioNext", SDLK_MEDIA_NEXT_TRACK},
    {"AudioPrev", SDLK_MEDIA_PREVIOUS_TRACK},
    {"AudioStop", SDLK_MEDIA_STOP},
    {"AudioPlay", SDLK_MEDIA_PLAY_PAUSE},
    {"AudioMute", SDLK_MUTE},
    {"AudioRewind", SDLK_MEDIA_REWIND},
    {"AudioFastForward", SDLK_MEDIA_FAST_FORWARD},
}};

}  // namespace kv::settings
