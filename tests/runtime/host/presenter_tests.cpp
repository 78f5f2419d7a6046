// Tests of the presenter: window geometry, GL function lookup, keys and gamepad events turned into buttons and
// navigation, and (under a display) presenting, reading back, two windows at once and the quit prompt.
#include "runtime/host/presenter.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psyq/gpu_library.h"
#include "runtime/host/capture.h"
#include "runtime/host/gl_functions.h"
#include "runtime/host/window_icon.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/display_check.h"
#include "tests/support/leak_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace kv::runtime {
namespace {

// Each button is one bit, so buttons held together are combined with OR: cross and circle give
// 0x0060.
constexpr std::uint16_t kTriangle = 0x0010;
constexpr std::uint16_t kCircle = 0x0020;
constexpr std::uint16_t kCross = 0x0040;
constexpr std::uint16_t kStart = 0x0800;
constexpr std::uint16_t kL2 = 0x0001;

// The tighter side decides the size. At 1920 x 1080 the height does, 1080 * 4 / 3 = 1440, leaving
// bars at the sides; at 1280 x 1024 the width does, 1280 * 3 / 4 = 960. A window of height 0 is
// sized from its width alone, so 100 gives 75.
TEST(PresenterGeometry, PicturesKeepTheirAspectWithBars) {
  const struct {
    int w, h, pw, ph;
  } cases[] = {{1920, 1080, 1440, 1080}, {1280, 1024, 1280, 960}, {640, 480, 640, 480}, {100, 0, 100, 75}};
  for (const auto& c : cases) {
    int pw = 0;
    int ph = 0;
    fit_aspect(c.w, c.h, 4.0f / 3.0f, pw, ph);
    EXPECT_EQ(pw, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(ph, c.ph) << c.w << "x" << c.h;
  }
}

// In the first row the height is the tighter limit: 936 / 1920 = 0.4875 against 1824 / 2560 =
// 0.7125. That one factor scales both sides, which keeps the shape. A window that already fits is
// not enlarged.
TEST(PresenterGeometry, WindowsShrinkIntoTheUsableArea) {
  const struct {
    int uw, uh, w, h, want_w, want_h;
  } cases[] = {
      {1920, 1040, 2560, 1920, 1248, 936},  // room 1824 x 936, s = 0.4875
      {1920, 1080, 960, 720, 960, 720},     // fits
      {300, 200, 320, 240, 320, 240},       // never under 320 x 240
      {0, 0, 5000, 5000, 5000, 5000},       // no usable area known
  };
  for (const auto& c : cases) {
    // The function reads the wanted size from these variables and writes the result back, so the
    // table's values are copied first.
    int w = c.w;
    int h = c.h;
    fit_window_to_area(c.uw, c.uh, w, h);
    EXPECT_EQ(w, c.want_w) << c.uw << "x" << c.uh;
    EXPECT_EQ(h, c.want_h) << c.uw << "x" << c.uh;
  }
}

// The application's metadata as SDL keeps it: name, version, identifier, type and the project's web address.
TEST(PresenterMetadata, TheGameIsNamedWithItsVersionTypeAndWebAddress) {
  set_app_metadata("Korvane", "0.03.00", "net.korvane.game", true);
  EXPECT_STREQ(SDL_GetAppMetadataProperty(SDL_PROP_APP_METADATA_NAME_STRING), "Korvane");
  EXPECT_STREQ(SDL_GetAppMetadataProperty(SDL_PROP_APP_METADATA_VERSION_STRING), "0.03.00");
  EXPECT_STREQ(SDL_GetAppMetadataProperty(SDL_PROP_APP_METADATA_IDENTIFIER_STRING), "net.korvane.game");
  EXPECT_STREQ(SDL_GetAppMetadataProperty(SDL_PROP_APP_METADATA_TYPE_STRING), "game");
  const char* url = SDL_GetAppMetadataProperty(SDL_PROP_APP_METADATA_URL_STRING);
  // The check has to stop the test here, because building a std::string from a null pointer is
  // undefined.
  ASSERT_NE(url, nullptr);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(std::string(url).rfind("https://", 0), 0u) << url;
  // A second call replaces the values of the first, so the type changes from game to application.
  set_app_metadata("Korvane Setup", "0.03.00", "net.korvane.setup", false);
  EXPECT_STREQ(SDL_GetAppMetadataProperty(SDL_PROP_APP_METADATA_TYPE_STRING), "application");
}

// The programs' icon: the 64-pixel image with the 128 and 256-pixel ones as its alternates, each a rounded tile
// whose corner pixel is see-through and whose centre is opaque.
TEST(WindowIcon, CarriesItsThreeImagesAsOneSurface) {
  std::string error;
  SDL_Surface* icon = set_window_icon(&error);
  ASSERT_NE(icon, nullptr) << error;
  EXPECT_EQ(icon->w, 64);
  EXPECT_EQ(icon->h, 64);
  int count = 0;
  // SDL lists the surface itself together with its alternates, so two alternates give a count of
  // 3.
  SDL_Surface** images = SDL_GetSurfaceImages(icon, &count);
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < count; ++i) {
    // The sides double with the index: 64, 128, 256. This also fixes the order in which the images
    // are listed.
    const int side = 64 << i;
    EXPECT_EQ(images[i]->w, side);
    EXPECT_EQ(images[i]->h, side);
    Uint8 r = 0, g = 0, b = 0, a = 0;
    ASSERT_TRUE(SDL_ReadSurfacePixel(images[i], 0, 0, &r, &g, &b, &a));
    EXPECT_EQ(a, 0) << side;
    ASSERT_TRUE(SDL_ReadSurfacePixel(images[i], side / 2, side / 2, &r, &g, &b, &a));
    EXPECT_EQ(a, 255) << side;
  }
  // Only the array is freed here. The images it points to belong to the icon and go with it in the
  // next call.
  SDL_free(images);
  SDL_DestroySurface(icon);
}

// Each failing row yields no surface, so there is nothing to destroy. The message names the side
// the image was listed under, not the one found in the PNG: the 64-pixel picture listed as 128 is
// reported as 128.
TEST(WindowIcon, EachFailureIsNamed) {
  // A 64-pixel image listed under another side, and bytes that are no PNG at all.
  const std::span<const std::uint8_t> png64 = kWindowIconImages[0].png;
  const std::uint8_t not_png[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  struct Case {
    std::vector<IconImage> images;
    const char* error;
  };
  // In the last two rows the first image is good, so the error must come from the second one and
  // the partly built icon must not be returned.
  const Case cases[] = {
      {{}, "icon: no images"},
      {{{64, png64}, {128, png64}}, "icon 128 px: wrong size"},
      {{{64, png64}, {128, not_png}}, "icon 128 px: not a PNG file"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(window_icon_from(c.images, &error), nullptr) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(PresenterGl, AMissingFunctionIsNamed) {
  std::size_t count = 0;
  const char* const* names = gl_function_names(count);
  // The count and one name at a fixed index pin the table's length and order, so adding, removing
  // or moving a function means changing these numbers.
  ASSERT_EQ(count, 31u);
  EXPECT_STREQ(names[26], "glGetProgramInfoLog");
  // Its address stands for a function that was found; only being non-null matters. It is static so
  // that the lambda can use it without a capture.
  static int dummy = 0;
  const GlLookup without_vertex_arrays = [](const char* name) -> void* {
    return std::strcmp(name, "glGenVertexArrays") == 0 ? nullptr : &dummy;
  };
  EXPECT_STREQ(load_gl_functions(without_vertex_arrays), "glGenVertexArrays");
}

// The event is built by hand and given straight to the presenter, so no window or SDL event queue
// is involved. Fields not set here, such as the window id, stay zero.
SDL_Event key_event(bool down, SDL_Keycode key, Uint16 mod = 0, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  e.key.key = key;
  e.key.mod = mod;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

// The device id stays 0. Button events are accepted like that even with no gamepad open, unlike
// axis events, which need the active gamepad's id.
SDL_Event pad_button(bool down, Uint8 button) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.button = button;
  return e;
}

// One presenter serves all rows, so each row must release what it pressed. The keypad's Enter
// confirms but does not press start, and Alt+Return gives neither a button nor navigation because
// it switches full screen.
TEST(PresenterInput, KeysGiveButtonsAndNavigation) {
  Presenter p;
  bool running = true;
  PresenterEvent ev;
  const struct {
    SDL_Keycode key;
    Uint16 mod;
    std::uint16_t buttons;
    std::uint8_t nav;
  } cases[] = {
      {SDLK_ESCAPE, 0, 0, kNavCancel},  {SDLK_RETURN, 0, kStart, kNavConfirm}, {SDLK_KP_ENTER, 0, 0, kNavConfirm},
      {SDLK_LEFT, 0, 0x8000, kNavLeft}, {SDLK_RIGHT, 0, 0x2000, kNavRight},    {SDLK_S, 0, kTriangle, kNavNone},
      {SDLK_F11, 0, 0, kNavNone},       {SDLK_RETURN, SDL_KMOD_LALT, 0, kNavNone},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(p.handle_event(key_event(true, c.key, c.mod), running, ev)) << c.key;
    EXPECT_EQ(ev.key, c.key);
    EXPECT_TRUE(ev.down);
    EXPECT_EQ(ev.buttons, c.buttons) << c.key;
    EXPECT_EQ(ev.nav, c.nav) << c.key;
    ASSERT_TRUE(p.handle_event(key_event(false, c.key, c.mod), running, ev));
    EXPECT_FALSE(ev.down);
  }
  EXPECT_TRUE(running);
  EXPECT_EQ(p.buttons(), 0);
  // F11 and Alt+Return each switched full screen once: back to windowed.
  EXPECT_FALSE(p.fullscreen);
  ASSERT_TRUE(p.handle_event(key_event(true, SDLK_F11), running, ev));
  EXPECT_FALSE(p.handle_event(key_event(true, SDLK_F11, 0, true), running, ev));  // a repeat: nothing
  EXPECT_TRUE(p.fullscreen);

  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  // Quit yields no presenter event; the caller learns of it only through the cleared running flag.
  EXPECT_FALSE(p.handle_event(quit, running, ev));
  EXPECT_FALSE(running);
}

TEST(PresenterInput, BindingsEscapeAndHeldKeys) {
  Presenter p;
  settings::InputBindings bindings = settings::input_bindings_defaults();
  // The names from settings are indices into the key table, while the constants of the same name
  // in this file are bit masks. They cannot be exchanged.
  bindings.keys[settings::kCross] = SDLK_Z;
  bindings.keys[settings::kCircle] = SDLK_Z;   // one key, two buttons
  bindings.keys[settings::kL2] = SDLK_ESCAPE;  // Escape never presses a button
  p.apply_bindings(bindings);
  bool running = true;
  PresenterEvent ev;
  p.handle_event(key_event(true, SDLK_Z), running, ev);
  // One key press sets both bits, 0x0040 | 0x0020 = 0x0060, and the single release further down
  // clears both.
  EXPECT_EQ(ev.buttons, kCross | kCircle);
  EXPECT_EQ(p.buttons(), kCross | kCircle);
  p.handle_event(key_event(true, SDLK_ESCAPE), running, ev);
  // Escape is bound to L2 above and still presses nothing, while the buttons already held by Z are
  // left alone.
  EXPECT_EQ(ev.buttons, 0);
  EXPECT_EQ(p.buttons(), kCross | kCircle);
  EXPECT_EQ(p.buttons() & kL2, 0);
  p.handle_event(key_event(false, SDLK_Z), running, ev);
  EXPECT_EQ(p.buttons(), 0);
}

// Without this rule the key that answers a prompt would carry on into the game. A button held
// before the prompt stays down, and one pressed during it counts only after a release and a new
// press.
TEST(PresenterInput, PressesDuringAPromptAreHeldBackUntilReleased) {
  Presenter p;
  bool running = true;
  PresenterEvent ev;
  p.handle_event(key_event(true, SDLK_S), running, ev);  // triangle held before the prompt
  // Besides the rumble, this call tells the presenter that a prompt is open; false ends that
  // state.
  p.stop_rumble(true);
  p.handle_event(key_event(true, SDLK_X), running, ev);  // circle pressed during it
  EXPECT_EQ(ev.buttons, kCircle);                        // the event still says which buttons
  EXPECT_EQ(p.buttons(), kTriangle);
  p.stop_rumble(false);
  // X is physically still down here, yet circle stays hidden, since closing the prompt does not
  // count as a release.
  EXPECT_EQ(p.buttons(), kTriangle);
  p.handle_event(key_event(false, SDLK_X), running, ev);
  p.handle_event(key_event(true, SDLK_X), running, ev);
  EXPECT_EQ(p.buttons(), kTriangle | kCircle);

  // Gamepad buttons follow the same rule.
  p.stop_rumble(true);
  p.handle_event(pad_button(true, SDL_GAMEPAD_BUTTON_SOUTH), running, ev);
  EXPECT_EQ(ev.buttons, kCross);
  EXPECT_EQ(p.buttons() & kCross, 0);
  p.handle_event(pad_button(true, SDL_GAMEPAD_BUTTON_DPAD_LEFT), running, ev);
  // Navigation travels in the event itself, so a press that buttons() holds back can still move
  // the prompt's selection.
  EXPECT_EQ(ev.nav, kNavLeft);
  p.stop_rumble(false);
  p.handle_event(pad_button(false, SDL_GAMEPAD_BUTTON_SOUTH), running, ev);
  p.handle_event(pad_button(true, SDL_GAMEPAD_BUTTON_SOUTH), running, ev);
  EXPECT_EQ(p.buttons() & kCross, kCross);
}

TEST(PresenterInput, NoGamepadMeansNoAnalogAndRumbleIsOnlyRemembered) {
  Presenter p;
  std::uint8_t analog[4];
  EXPECT_FALSE(p.analog_state(analog));
  // With no gamepad to drive, the two strengths are simply stored, and the large one is kept as
  // given, even above 255.
  p.rumble(1, 300);
  EXPECT_EQ(p.rumble_small, 1);
  EXPECT_EQ(p.rumble_large, 300);
  SDL_Event axis{};
  axis.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  axis.gaxis.axis = SDL_GAMEPAD_AXIS_LEFT_TRIGGER;
  // This value is well above the level at which a trigger presses, so only the missing gamepad can
  // explain the 0 below.
  axis.gaxis.value = 30000;
  bool running = true;
  PresenterEvent ev;
  EXPECT_FALSE(p.handle_event(axis, running, ev));
  EXPECT_EQ(p.trigger_buttons, 0);  // axes of no active gamepad are ignored
}

// The system's windowing, input and GL libraries keep a few allocations until exit (and unload the GL driver, so
// those cannot be attributed): the window tests do not hold this program's leak check to them.
using kv::test::ignore_leaks_begin;
using kv::test::ignore_leaks_end;

// A virtual gamepad: SDL opens it like a real one, without a display.
class PresenterGamepad : public ::testing::Test {
 protected:
  // Leaks are ignored before SDL starts, so that allocations made during its start are covered as
  // well. The ids collected here are used by the axis events and by TearDown.
  void SetUp() override {
    ignore_leaks_begin();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    // The macro clears the description and fills in its version, so it has to run before the
    // fields are set.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 15;
    device_ = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(device_, 0u) << SDL_GetError();
    // The arrival is announced by hand instead of being polled from the queue. The presenter opens
    // the gamepad in response but returns false, because there is nothing for the caller to act
    // on.
    SDL_Event added{};
    added.type = SDL_EVENT_GAMEPAD_ADDED;
    added.gdevice.which = device_;
    EXPECT_FALSE(presenter_.handle_event(added, running_, event_));
    ASSERT_NE(presenter_.gamepad, nullptr);
    id_ = SDL_GetGamepadID(presenter_.gamepad);
  }
  // GoogleTest calls this even when an assertion in SetUp failed, hence the check for a device.
  // The presenter closes its gamepad before the device is detached and the subsystem shut down.
  void TearDown() override {
    presenter_.close();
    if (device_ != 0) SDL_DetachVirtualJoystick(device_);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    ignore_leaks_end();
  }

  // Feeds one axis motion from the virtual gamepad and returns whether it produced an event, whose
  // details are then in event_.
  bool axis(Uint8 which_axis, Sint16 value) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.which = id_;
    e.gaxis.axis = which_axis;
    e.gaxis.value = value;
    return presenter_.handle_event(e, running_, event_);
  }

  Presenter presenter_;
  bool running_ = true;
  PresenterEvent event_;
  // Zero is never a valid SDL joystick id, so it marks a device that was not attached.
  SDL_JoystickID device_ = 0;
  SDL_JoystickID id_ = 0;
};

// A trigger presses above 18000 and lets go at 12000 or below; between the two it keeps its state.
// That is why 15000 reads as released at first but as pressed after 20000. The two levels keep a
// trigger resting near one value from flickering.
TEST_F(PresenterGamepad, TriggersPressWithHysteresis) {
  const struct {
    Sint16 value;
    std::uint16_t buttons;
  } steps[] = {{15000, 0}, {20000, kL2}, {15000, kL2}, {12001, kL2}, {12000, 0}, {18000, 0}, {18001, kL2}};
  for (const auto& step : steps) {
    EXPECT_FALSE(axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, step.value));
    EXPECT_EQ(presenter_.buttons(), step.buttons) << step.value;
  }
  // A trigger pressed while a prompt is open is held back until it is let go.
  axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 0);
  presenter_.stop_rumble(true);
  axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 30000);
  presenter_.stop_rumble(false);
  // The trigger is still at 30000 here; it has to fall to the release level before it can press
  // again.
  EXPECT_EQ(presenter_.buttons(), 0);
  axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 0);
  axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 30000);
  EXPECT_EQ(presenter_.buttons(), kL2);
}

// The stick gives an event when it reaches 16000 either way, and is ready to give another once it
// falls below 8000. At 9000 it still counts as right, so the next 20000 is silent, while 7999
// rearms it. Crossing directly from 16000 to -16000 is a new direction and needs no stop in the
// centre.
TEST_F(PresenterGamepad, TheLeftStickNavigatesOnlyWhileAPromptIsOpen) {
  EXPECT_FALSE(axis(SDL_GAMEPAD_AXIS_LEFTX, 20000));  // no prompt: no event
  axis(SDL_GAMEPAD_AXIS_LEFTX, 0);
  presenter_.stop_rumble(true);
  ASSERT_TRUE(axis(SDL_GAMEPAD_AXIS_LEFTX, 20000));
  EXPECT_EQ(event_.nav, kNavRight);
  EXPECT_TRUE(event_.down);
  // No key is behind a stick movement, so the key field is 0.
  EXPECT_EQ(event_.key, 0);
  EXPECT_FALSE(axis(SDL_GAMEPAD_AXIS_LEFTX, 30000));
  EXPECT_FALSE(axis(SDL_GAMEPAD_AXIS_LEFTX, 9000));  // between the bands: still right
  EXPECT_FALSE(axis(SDL_GAMEPAD_AXIS_LEFTX, 20000));
  EXPECT_FALSE(axis(SDL_GAMEPAD_AXIS_LEFTX, 7999));  // back in the centre
  ASSERT_TRUE(axis(SDL_GAMEPAD_AXIS_LEFTX, 16000));
  EXPECT_EQ(event_.nav, kNavRight);
  ASSERT_TRUE(axis(SDL_GAMEPAD_AXIS_LEFTX, -16000));  // straight to the other side
  EXPECT_EQ(event_.nav, kNavLeft);
}

// The bytes come out as right x, right y, left x, left y. Each is (value + 32768) / 256: -32768
// gives 0, 32767 gives 255, 0 gives 128 and 256 gives 129.
TEST_F(PresenterGamepad, SticksReadAsConsoleBytesAndUnpluggingClearsThem) {
  axis(SDL_GAMEPAD_AXIS_RIGHTX, -32768);
  axis(SDL_GAMEPAD_AXIS_RIGHTY, 32767);
  axis(SDL_GAMEPAD_AXIS_LEFTX, 0);
  axis(SDL_GAMEPAD_AXIS_LEFTY, 256);
  std::uint8_t analog[4];
  ASSERT_TRUE(presenter_.analog_state(analog));
  EXPECT_EQ(analog[0], 0);
  EXPECT_EQ(analog[1], 255);
  EXPECT_EQ(analog[2], 128);
  EXPECT_EQ(analog[3], 129);
  presenter_.handle_event(pad_button(true, SDL_GAMEPAD_BUTTON_EAST), running_, event_);
  EXPECT_EQ(presenter_.buttons(), kCircle);

  SDL_Event removed{};
  removed.type = SDL_EVENT_GAMEPAD_REMOVED;
  removed.gdevice.which = id_;
  EXPECT_FALSE(presenter_.handle_event(removed, running_, event_));
  EXPECT_EQ(presenter_.gamepad, nullptr);
  // No button-up event comes from a device that is gone, so removal itself must drop the held
  // circle.
  EXPECT_EQ(presenter_.buttons(), 0);
  EXPECT_EQ(presenter_.left_y, 0);
  EXPECT_FALSE(presenter_.analog_state(analog));
}

// ---- Tests in a real window (the test script provides a virtual X server) ----

bool have_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// Tests here need a real window and are skipped without a display. GoogleTest still runs TearDown
// after a skip, so leaks_ignored_ records whether SetUp got as far as starting the leak exemption.
class PresenterWindow : public kv::test::RuntimePartsTest {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    RuntimePartsTest::SetUp();
    unsetenv("KV_KEYS");
    ignore_leaks_begin();
    leaks_ignored_ = true;
  }
  void TearDown() override {
    if (leaks_ignored_) ignore_leaks_end();
    unsetenv("KV_KEYS");
    RuntimePartsTest::TearDown();
  }

  bool leaks_ignored_ = false;

  // Opens a window; a display that could not be opened ends the test with a failure that says so.
  static bool open_window(Presenter& presenter, const char* title, const PresenterOptions& options,
                          std::string* error) {
    const bool opened = presenter.open(title, options, error);
    // The error string is read on failure, so callers must pass a valid pointer.
    if (!opened) kv::test::stop_if_display_lost("the presenter", *error);
    return opened;
  }

  static PresenterOptions windowed(int w, int h) {
    PresenterOptions options;
    options.width = w;
    options.height = h;
    // Without vsync, presenting does not wait for the screen's refresh.
    options.vsync = false;
    return options;
  }
};

// Red follows x, green follows y and blue mixes both, each cut to 8 bits, so a flipped, shifted or
// channel-swapped picture does not match. With seed 7 the pixel at x = 2, y = 1 is 0xFF0D050A.
// Alpha is always full, since whole pixels are compared with what is read back. Different seeds
// give different pictures.
std::vector<std::uint32_t> test_picture(int w, int h, std::uint32_t seed) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      pixels[static_cast<std::size_t>(y * w + x)] =
          0xFF000000u | ((static_cast<std::uint32_t>(x * 3 + seed) & 0xFF) << 16) |
          ((static_cast<std::uint32_t>(y * 5) & 0xFF) << 8) | ((static_cast<std::uint32_t>(x ^ y) + seed) & 0xFF);
    }
  }
  return pixels;
}

// Window and picture have the same size and shape, so nothing is scaled and an exact comparison is
// possible.
TEST_F(PresenterWindow, PresentedFrameIsReadBackPixelForPixel) {
  Presenter p;
  std::string error;
  ASSERT_TRUE(open_window(p, "Korvane test", windowed(320, 240), &error)) << error;
  const std::vector<std::uint32_t> frame = test_picture(320, 240, 7);
  p.present(frame.data(), 320, 240, 4.0f / 3.0f);
  std::vector<std::uint32_t> read;
  int w = 0;
  int h = 0;
  ASSERT_TRUE(p.read_pixels(read, w, h));
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  EXPECT_EQ(read, frame);
  EXPECT_EQ(p.texture_width, 320);

  // A picture of another size reallocates the texture; a wider window gets black bars.
  const std::vector<std::uint32_t> small = test_picture(160, 240, 9);
  p.present(small.data(), 160, 240, 2.0f / 3.0f);
  ASSERT_TRUE(p.read_pixels(read, w, h));
  EXPECT_EQ(p.texture_width, 160);
  EXPECT_EQ(read[0], 0xFF000000u);
  // At an aspect of 2 / 3 the picture is 160 wide in a window of 320, which leaves 80 black
  // columns on each side. Column 80 of row 10 is therefore the picture's first pixel in that row.
  EXPECT_EQ(read[static_cast<std::size_t>(10 * 320 + 80)], small[10 * 160]);
  EXPECT_TRUE(p.set_title("Korvane - status"));
}

// Both windows are drawn before either is read, so drawing into the wrong context would show up as
// the other picture.
TEST_F(PresenterWindow, TwoWindowsEachDrawInTheirOwnContext) {
  Presenter game;
  Presenter shot;
  std::string error;
  ASSERT_TRUE(open_window(game, "Korvane", windowed(320, 240), &error)) << error;
  ASSERT_TRUE(open_window(shot, "Korvane (KV_SHOT)", windowed(640, 480), &error)) << error;
  EXPECT_EQ(presenter_sdl_users(), 2);
  const std::vector<std::uint32_t> a = test_picture(320, 240, 1);
  const std::vector<std::uint32_t> b = test_picture(320, 240, 100);
  game.present(a.data(), 320, 240, 4.0f / 3.0f);
  shot.present(b.data(), 320, 240, 4.0f / 3.0f);
  std::vector<std::uint32_t> read;
  int w = 0;
  int h = 0;
  ASSERT_TRUE(game.read_pixels(read, w, h));
  EXPECT_EQ(read, a);
  ASSERT_TRUE(shot.read_pixels(read, w, h));
  ASSERT_EQ(w, 640);
  // Each picture pixel covers 2 x 2 window pixels.
  bool same = true;
  // The loops stop at the first difference, so a bad picture gives one failure instead of up to
  // 307200.
  for (int y = 0; y < 480 && same; ++y) {
    for (int x = 0; x < 640 && same; ++x) {
      same = read[static_cast<std::size_t>(y * 640 + x)] == b[static_cast<std::size_t>((y / 2) * 320 + x / 2)];
    }
  }
  EXPECT_TRUE(same);
  shot.close();
  EXPECT_EQ(presenter_sdl_users(), 1);
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);  // the game window still holds SDL
  // The other window's context has just been destroyed, so the game window must make its own
  // current again to draw.
  game.present(a.data(), 320, 240, 4.0f / 3.0f);
  ASSERT_TRUE(game.read_pixels(read, w, h));
  EXPECT_EQ(read, a);
  game.close();
  EXPECT_EQ(presenter_sdl_users(), 0);
}

// Video memory does not change during the loop, so one reading of the display afterwards serves as
// the reference for both captures and the shot.
TEST_F(PresenterWindow, CapturesAndShotsMatchTheDisplay) {
  kv::test::TempDir dir;
  Presenter game;
  Presenter shot;
  std::string error;
  ASSERT_TRUE(open_window(game, "Korvane", windowed(320, 240), &error)) << error;
  ASSERT_TRUE(open_window(shot, "Korvane (KV_SHOT)", windowed(640, 480), &error)) << error;
  Runtime& rt = runtime_instance();
  runtime_presenter(rt) = &game;
  runtime_shot_presenter(rt) = &shot;
  psyq::set_display_enabled(1);
  psyq::gpu_state().disp_w = 320;
  psyq::gpu_state().disp_h = 240;
  std::vector<std::uint16_t>& vram = psyq::gpu_state().vram;
  // The mask keeps 15 bits and leaves the top bit clear. Neighbouring words differ, so a wrong
  // offset would be noticed: word 1000 holds 37000 & 0x7FFF = 4232.
  for (std::size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<std::uint16_t>(i * 37 & 0x7FFF);
  rt.capture_dir = dir / "captures";
  rt.capture_frames = {1, 5};
  rt.shots = {{5, dir / "shots" / "title.png"}};
  // The runtime's own counter drives the loop because captures and shots are chosen by it. Vblanks
  // 0 to 5 are presented, so both listed captures and the shot at 5 come due.
  for (rt.vblank_count = 0; rt.vblank_count < 6; ++rt.vblank_count) runtime_present_frame(rt);

  std::vector<std::uint32_t> display;
  int w = 0;
  int h = 0;
  rt.display_pixels(display, w, h);
  for (const char* name : {"frame00001.png", "frame00005.png"}) {
    const auto png = kv::test::decode_png(kv::test::read_file(dir / "captures" / name));
    ASSERT_TRUE(png.has_value()) << name;
    EXPECT_EQ(png->pixels, display) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "captures" / "frame00002.png"));
  const auto shot_png = kv::test::decode_png(kv::test::read_file(dir / "shots" / "title.png"));
  ASSERT_TRUE(shot_png.has_value());
  EXPECT_EQ(shot_png->width, 640u);
  // The shot window doubles the 320 x 240 display, so its pixel at x = 5, y = 3 comes from x = 5 /
  // 2 = 2, y = 3 / 2 = 1.
  EXPECT_EQ(shot_png->pixels[static_cast<std::size_t>(3 * 640 + 5)], display[static_cast<std::size_t>(1 * 320 + 2)]);
  std::vector<std::uint32_t> read;
  ASSERT_TRUE(game.read_pixels(read, w, h));
  EXPECT_EQ(read, display);
}

TEST_F(PresenterWindow, EscapeOpensThePromptAndScriptedKeysAnswerIt) {
  Presenter game;
  std::string error;
  ASSERT_TRUE(open_window(game, "Korvane", windowed(320, 240), &error)) << error;
  Runtime& rt = runtime_instance();
  runtime_presenter(rt) = &game;
  // Opening a window queues events of its own. Pumping first brings in those still waiting in the
  // system, so that the flush removes them too and the pushed Escape is the first one handled.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);

  // Escape from the keyboard; the prompt takes right in its first frame and enter in its second.
  setenv("KV_KEYS", "3:right,enter", 1);
  rt.vblank_count = 3;
  SDL_Event escape = key_event(true, SDLK_ESCAPE);
  // The event names the game's window, as one from the real keyboard would.
  escape.key.windowID = SDL_GetWindowID(game.window);
  ASSERT_TRUE(SDL_PushEvent(&escape));
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(runtime_pump_events(rt), QuitRequested);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[port] quit prompt: quit\n"), std::string::npos) << log;
  // The prompt is left by an exception here, and its open state must be cleared on that path too.
  EXPECT_FALSE(game.prompt_open);
}

// At vblank 2 the prompt opens and enter takes its first choice, so the loop carries on until
// close ends it at 6. Had nothing been thrown, ended_at would still be 0.
TEST_F(PresenterWindow, ScriptedEscapeAndEnterKeepPlayingThenCloseEndsTheRun) {
  Presenter game;
  std::string error;
  ASSERT_TRUE(open_window(game, "Korvane", windowed(320, 240), &error)) << error;
  Runtime& rt = runtime_instance();
  runtime_presenter(rt) = &game;
  setenv("KV_KEYS", "2:escape,wait,enter;6:close", 1);
  ::testing::internal::CaptureStderr();
  std::uint64_t ended_at = 0;
  try {
    for (rt.vblank_count = 0; rt.vblank_count < 10; ++rt.vblank_count) runtime_pump_events(rt);
  } catch (const QuitRequested&) {
    ended_at = rt.vblank_count;
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ended_at, 6u);
  EXPECT_NE(log.find("[port] quit prompt: keep playing\n"), std::string::npos) << log;
}

TEST_F(PresenterWindow, PromptFramesAreWrittenBesideTheShotNumberedFromZero) {
  kv::test::TempDir dir;
  Presenter shot;
  std::string error;
  ASSERT_TRUE(open_window(shot, "Korvane (KV_SHOT)", windowed(640, 480), &error)) << error;
  Runtime& rt = runtime_instance();
  // No game presenter is set, so the prompt has only the shot window to draw in.
  runtime_shot_presenter(rt) = &shot;  // a headless run with screenshots
  rt.shots = {{3, dir / "title.png"}};
  setenv("KV_KEYS", "3:escape,right,enter", 1);
  // The count matches both the shot and the key entry, so the prompt opens at the vblank whose
  // shot gives the frames their name: title.png leads to title-prompt0.png.
  rt.vblank_count = 3;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(runtime_pump_events(rt), QuitRequested);
  ::testing::internal::GetCapturedStderr();
  // Frame 0 takes right, frame 1 takes enter and decides.
  for (const char* name : {"title-prompt0.png", "title-prompt1.png"}) {
    const auto png = kv::test::decode_png(kv::test::read_file(dir / name));
    ASSERT_TRUE(png.has_value()) << name;
    EXPECT_EQ(png->width, 640u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "title-prompt2.png"));
  // Frame 0 shows "Keep playing" selected, frame 1 "Quit": the pictures differ.
  EXPECT_NE(kv::test::read_file(dir / "title-prompt0.png"), kv::test::read_file(dir / "title-prompt1.png"));
}

// Escape asks first, but a quit event from the window system ends the run at once, so the log must
// not mention a prompt.
TEST_F(PresenterWindow, ClosingTheWindowEndsTheRunWithoutThePrompt) {
  Presenter game;
  std::string error;
  ASSERT_TRUE(open_window(game, "Korvane", windowed(320, 240), &error)) << error;
  Runtime& rt = runtime_instance();
  runtime_presenter(rt) = &game;
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  ASSERT_TRUE(SDL_PushEvent(&quit));
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(runtime_pump_events(rt), QuitRequested);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("quit prompt"), std::string::npos);
}

}  // namespace
}  // namespace kv::runtime
