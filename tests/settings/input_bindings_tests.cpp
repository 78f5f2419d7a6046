// Tests of the key and gamepad bindings in the settings file and of their names.
#include "settings/input_bindings.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

namespace kv::settings {
namespace {

Settings parsed(std::string_view text) {
  Settings s;
  s.lines = settings_parse(text);
  return s;
}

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

TEST(InputBindings, KeyNames) {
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
      {0x40000058, "Keypad Enter"},
      {0x400000E1, "Left Shift"},
      {0xE9, "\xC3\xA9"},
      {0x40000000, "none"},
      {0x0A, "none"},
      {0x110000, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_name(c.code), c.name) << c.code;
}

TEST(InputBindings, KeysFromNames) {
  struct Case {
    const char* name;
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
      {"Keypad Enter", 0x40000058},
      {"LEFT SHIFT", 0x400000E1},
      {"\xC3\xA9", 0xE9},
      {"F12", 0x40000045},
  };
  for (const Case& c : cases) EXPECT_EQ(key_from_name(c.name), c.code) << c.name;
}

TEST(InputBindings, EveryTableNameReadsBackAsItsKey) {
  for (std::uint32_t code : {0x40000039u, 0x4000003Au, 0x40000054u, 0x40000101u, 0x40000122u, 0x1Bu, 0x09u}) {
    EXPECT_EQ(key_from_name(key_name(code)), code) << code;
  }
}

TEST(InputBindings, PadControlNames) {
  EXPECT_EQ(pad_control_name(PAD_TRIGGER_LEFT), "lefttrigger");
  EXPECT_EQ(pad_control_name(PAD_TRIGGER_RIGHT), "righttrigger");
  EXPECT_EQ(pad_control_name(0), "a");
  EXPECT_EQ(pad_control_name(14), "dpright");
  EXPECT_EQ(pad_control_name(-1), "none");
  EXPECT_EQ(pad_control_name(26), "none");
  // Every button SDL names, the further misc buttons included, is stored by SDL's own name and reads back.
  for (int code = 0; code < SDL_GAMEPAD_BUTTON_COUNT; ++code) {
    const char* sdl = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(code));
    ASSERT_NE(sdl, nullptr) << code;
    EXPECT_EQ(pad_control_name(code), sdl) << code;
    EXPECT_EQ(pad_control_from_name(sdl), code) << sdl;
  }
  EXPECT_EQ(pad_control_from_name("righttrigger"), PAD_TRIGGER_RIGHT);
  EXPECT_EQ(pad_control_from_name("leftshoulder"), 9);
  EXPECT_EQ(pad_control_from_name("leftx"), -1);  // a stick axis is neither trigger nor button
  EXPECT_EQ(pad_control_from_name("none"), -1);
  EXPECT_EQ(pad_control_from_name(""), -1);
  EXPECT_EQ(pad_control_from_name("bogus"), -1);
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
