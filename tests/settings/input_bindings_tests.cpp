// Tests of the key and gamepad bindings in the settings file and of their names.
#include "settings/input_bindings.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "tests/settings/parsed_settings.h"

namespace kv::settings {
namespace {

TEST(InputBindings, NoKeysGiveTheDefaults) {
  const InputBindings b = read_input_bindings(Settings{});
  EXPECT_EQ(b, input_bindings_defaults());
  EXPECT_EQ(b.keys[kL2], static_cast<std::uint32_t>('1'));
  EXPECT_EQ(b.keys[kStart], kKeyReturn);
  EXPECT_EQ(b.keys[kL3], 0u);
  EXPECT_EQ(b.pads[kCross], 0);
  EXPECT_EQ(b.pads[kR2], PAD_TRIGGER_RIGHT);
  EXPECT_EQ(b.stick_deadzone, -1);
  EXPECT_EQ(deadzone_units(b), -1);
}

// Key names are SDL's own: a table of keys with the names SDL3 gives them, then every key SDL has a scancode
// for, each compared with SDL's answer and read back.
TEST(InputBindings, KeyNamesAreSdlsOwn) {
  struct Case {
    std::uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {0, "none"},
      {'1', "1"},
      {'q', "Q"},
      {kKeyBackspace, "Backspace"},
      {kKeyReturn, "Return"},
      {kKeyUp, "Up"},
      {kKeyLeft, "Left"},
      {' ', "Space"},
      {0x7F, "Delete"},
      {SDLK_KP_ENTER, "Keypad Enter"},
      {SDLK_LSHIFT, "Left Shift"},
      {0xE9, "\xC3\xA9"},
      // The keys whose names the old hand-written table gave from SDL2's numbering.
      {SDLK_AC_BACK, "AC Back"},
      {SDLK_AC_FORWARD, "AC Forward"},
      {SDLK_MEDIA_PLAY, "MediaPlay"},
      {SDLK_MEDIA_PLAY_PAUSE, "MediaPlayPause"},
      {SDLK_MEDIA_NEXT_TRACK, "MediaTrackNext"},
      {SDLK_SLEEP, "Sleep"},
      {SDLK_CHANNEL_DECREMENT, "ChannelDown"},
      {SDLK_LEFT_TAB, "LeftTab"},
      // No name: the unknown scancode, and a control character, which would break the settings line.
      {0x40000000, "none"},
      {0x0A, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_name(c.code), c.name) << c.code;

  int named = 0;
  for (int scancode = 0; scancode < SDL_SCANCODE_COUNT; ++scancode) {
    const SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode), SDL_KMOD_NONE, false);
    if (key == SDLK_UNKNOWN) continue;
    const std::string sdl = SDL_GetKeyName(key);
    if (sdl.empty()) continue;
    ++named;
    EXPECT_EQ(key_name(key), sdl) << scancode;
    // SDL calls the second Return key "Return" too, which reads as the main one.
    if (key != SDLK_RETURN2) {
      EXPECT_EQ(key_from_name(sdl), key) << sdl;
    }
  }
  EXPECT_GT(named, 200);
}

TEST(InputBindings, KeysFromNames) {
  struct Case {
    std::string_view name;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"", 0},
      {"none", 0},
      {"NoSuchKey", 0},
      {"Q", 'q'},
      {"q", 'q'},
      {"1", '1'},
      {"return", kKeyReturn},
      {"Return", kKeyReturn},
      {"Keypad Enter", SDLK_KP_ENTER},
      {"LEFT SHIFT", SDLK_LSHIFT},
      {"\xC3\xA9", 0xE9},
      {"F12", SDLK_F12},
      // SDL3's own names of the keys the old table numbered as SDL2 did.
      {"MediaPlay", SDLK_MEDIA_PLAY},
      {"MediaPlayPause", SDLK_MEDIA_PLAY_PAUSE},
      {"AC Back", SDLK_AC_BACK},
      {"Sleep", SDLK_SLEEP},
      // A zero byte ends the name SDL reads: "Q" followed by more is no key's name.
      {std::string_view("Q\0x", 3), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(key_from_name(c.name), c.code) << c.name;
}

// A settings file written before SDL3 holds SDL2's key names. Each still binds the key it meant: the key SDL3
// reports when the player presses the key SDL2 reported under that name. The keyboard's play/pause key (X's
// XF86AudioPlay) was SDL2's "AudioPlay" and is SDL3's play/pause key, not its separate play key, whatever SDL's
// list of renamed constants pairs the old constant with; names SDL3 kept read as their key; keys SDL3 dropped (it
// never reports them) leave the button unbound.
TEST(InputBindings, OldNamesLoadAsTheKeysTheyMeant) {
  struct Case {
    const char* name;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"AudioNext", SDLK_MEDIA_NEXT_TRACK},
      {"AudioPrev", SDLK_MEDIA_PREVIOUS_TRACK},
      {"AudioStop", SDLK_MEDIA_STOP},
      {"AudioPlay", SDLK_MEDIA_PLAY_PAUSE},
      {"AudioMute", SDLK_MUTE},
      {"AudioRewind", SDLK_MEDIA_REWIND},
      {"AudioFastForward", SDLK_MEDIA_FAST_FORWARD},
      {"audioplay", SDLK_MEDIA_PLAY_PAUSE},
      {"Eject", SDLK_MEDIA_EJECT},
      {"MediaSelect", SDLK_MEDIA_SELECT},
      {"AC Back", SDLK_AC_BACK},
      {"AC Forward", SDLK_AC_FORWARD},
      {"Sleep", SDLK_SLEEP},
      {"WWW", 0},
      {"KBDIllumUp", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(key_from_name(c.name), c.code) << c.name;

  // Through the settings file: read, then written back under SDL3's names.
  Settings s = parsed("key_cross=AudioPlay\nkey_circle=AC Back\nkey_square=WWW\n");
  const InputBindings b = read_input_bindings(s);
  EXPECT_EQ(b.keys[kCross], static_cast<std::uint32_t>(SDLK_MEDIA_PLAY_PAUSE));
  EXPECT_EQ(b.keys[kCircle], static_cast<std::uint32_t>(SDLK_AC_BACK));
  EXPECT_EQ(b.keys[kSquare], 0u);
  write_input_bindings(s, b);
  EXPECT_EQ(settings_get(s, "key_cross", ""), "MediaPlayPause");
  EXPECT_EQ(settings_get(s, "key_circle", ""), "AC Back");
  EXPECT_EQ(settings_get(s, "key_square", ""), "none");
}

// Gamepad names are SDL's own: every button and both triggers by SDL's name, read back; a stick axis is
// neither trigger nor button.
TEST(InputBindings, PadControlNames) {
  EXPECT_EQ(pad_control_name(PAD_TRIGGER_LEFT), SDL_GetGamepadStringForAxis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
  EXPECT_EQ(pad_control_name(PAD_TRIGGER_RIGHT), SDL_GetGamepadStringForAxis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
  EXPECT_EQ(pad_control_name(PAD_TRIGGER_LEFT), "lefttrigger");
  EXPECT_EQ(pad_control_name(0), "a");
  EXPECT_EQ(pad_control_name(14), "dpright");
  for (const std::int32_t code : {-1, -2, 26, 99, 102, 1000}) EXPECT_EQ(pad_control_name(code), "none") << code;
  for (int code = 0; code < SDL_GAMEPAD_BUTTON_COUNT; ++code) {
    const char* sdl = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(code));
    ASSERT_NE(sdl, nullptr) << code;
    EXPECT_EQ(pad_control_name(code), sdl) << code;
    EXPECT_EQ(pad_control_from_name(sdl), code) << sdl;
  }
  struct Case {
    std::string_view name;
    std::int32_t code;
  };
  const Case cases[] = {
      {"lefttrigger", PAD_TRIGGER_LEFT},
      {"righttrigger", PAD_TRIGGER_RIGHT},
      {"leftshoulder", 9},
      {"LeftShoulder", 9},
      {"paddle1", 16},
      {"misc6", 25},
      {"leftx", -1},
      {"none", -1},
      {"", -1},
      {"bogus", -1},
      {std::string_view("a\0", 2), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(pad_control_from_name(c.name), c.code) << c.name;
}

TEST(InputBindings, PresentButUnknownOrEmptyUnbinds) {
  for (const char* line : {"key_cross=none", "key_cross=", "key_cross=NoSuchKey"}) {
    const InputBindings b = read_input_bindings(parsed(line));
    EXPECT_EQ(b.keys[kCross], 0u) << line;
    EXPECT_EQ(b.pads[kCross], 0) << line;  // the gamepad control keeps its default
  }
  const InputBindings b = read_input_bindings(parsed("pad_l2=righttrigger\npad_r2=leftx"));
  EXPECT_EQ(b.pads[kL2], PAD_TRIGGER_RIGHT);
  EXPECT_EQ(b.pads[kR2], -1);
}

TEST(InputBindings, StickSettings) {
  struct Case {
    const char* line;
    std::int32_t deadzone;
    std::int32_t units;
  };
  const Case cases[] = {{"stick_deadzone=120", 90, 115},
                        {"stick_deadzone=-10", 0, 0},
                        {"stick_deadzone=x", 25, 32},
                        {"stick_deadzone=25", 25, 32}};
  for (const Case& c : cases) {
    const InputBindings b = read_input_bindings(parsed(c.line));
    EXPECT_EQ(b.stick_deadzone, c.deadzone) << c.line;
    EXPECT_EQ(deadzone_units(b), c.units) << c.line;
  }
  EXPECT_FALSE(read_input_bindings(parsed("stick_dpad=0")).stick_dpad);
}

TEST(InputBindings, WritesOnlyWhatDiffersFromTheDefaults) {
  Settings s = parsed("key_cross=A\npad_up=a\nstick_dpad=0\nstick_deadzone=30\nother=1\n");
  write_input_bindings(s, input_bindings_defaults());
  EXPECT_EQ(settings_serialize(s), "other=1\n");

  InputBindings b = input_bindings_defaults();
  b.keys[kCross] = 'c';
  write_input_bindings(s, b);
  EXPECT_EQ(settings_serialize(s), "other=1\nkey_cross=C\n");

  b = input_bindings_defaults();
  b.keys[kL2] = 0;  // unbinding a bound default writes "none"
  b.keys[kL3] = 0;  // an unbound default is never written
  b.pads[kSquare] = PAD_TRIGGER_LEFT;
  b.stick_deadzone = 95;  // written unchanged
  b.stick_dpad = false;
  Settings t;
  write_input_bindings(t, b);
  EXPECT_EQ(settings_serialize(t),
            std::string(settings_header) + "\nkey_l2=none\npad_square=lefttrigger\nstick_deadzone=95\nstick_dpad=0\n");
  EXPECT_EQ(read_input_bindings(t).pads[kSquare], PAD_TRIGGER_LEFT);
}

}  // namespace
}  // namespace kv::settings
