// The game window: an SDL window with its OpenGL 3.3 core context, the frame texture and blit shader, and the
// window's keyboard and gamepad state that turns into the console's button mask.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/input_bindings.h"

struct SDL_Window;
struct SDL_Gamepad;
struct SDL_GLContextState;
union SDL_Event;
struct SDL_Surface;

namespace kv::runtime {

/// What Presenter::open takes (filled from the display settings).
struct PresenterOptions {
  std::int32_t mode = 0;    // 0 windowed, 1 borderless full screen, 2 exclusive full screen
  std::int32_t width = 0;   // 0 or less: 960
  std::int32_t height = 0;  // 0 or less: 720
  std::int32_t fs_width = 0;
  std::int32_t fs_height = 0;
  float fs_refresh = 0.0f;
  std::int32_t monitor = 0;  // counted from 1 in list_displays order; out of range: the primary display
  bool vsync = true;
};

/// Navigation kinds handed to the quit prompt.
inline constexpr std::uint8_t kNavNone = 0;
inline constexpr std::uint8_t kNavCancel = 1;
inline constexpr std::uint8_t kNavConfirm = 2;
inline constexpr std::uint8_t kNavLeft = 3;
inline constexpr std::uint8_t kNavRight = 4;

/// One key or gamepad event handed to the runtime's event pump.
struct PresenterEvent {
  std::int32_t key = 0;  // SDL key code; 0 for gamepad and stick events
  bool down = false;
  std::uint16_t buttons = 0;  // console buttons bound to the key or gamepad button (not filtered by blocking)
  std::uint8_t nav = kNavNone;
};

/// The window, its GL pipeline and its input state. One per window; not copyable.
class Presenter {
 public:
  Presenter();
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  /// Opens the window and the GL pipeline; false with the reason in `error` (what was made is released by close).
  bool open(const std::string& title, const PresenterOptions& options, std::string* error = nullptr);
  /// Releases the gamepads, the GL objects, the context and the window; the last SDL user quits SDL.
  void close();

  /// Draws one frame of width x height pixels (bytes red, green, blue, alpha) centred at the given aspect, with
  /// black bars, and swaps. Makes this window's context current first.
  void present(const std::uint32_t* pixels, int width, int height, float aspect);
  /// The window's pixels as last presented, row 0 at the top; false without a context or with an empty window.
  bool read_pixels(std::vector<std::uint32_t>& pixels, int& width, int& height);
  /// The size present gives a picture of this aspect in the current window.
  void frame_size(float aspect, int& width, int& height) const;
  /// Sets the window title (UTF-8).
  bool set_title(const std::string& title);
  /// Switches full screen on or off; the cursor is hidden in full screen.
  void toggle_fullscreen(bool on);

  /// Handles queued SDL events until one is to be handed out (true, `event` filled) or none is left (false).
  /// `running` is set to false when the window or the program is asked to close.
  bool poll_events(bool& running, PresenterEvent& event);
  /// Handles one SDL event; true when it is handed out in `event`.
  bool handle_event(const SDL_Event& sdl_event, bool& running, PresenterEvent& event);
  /// Takes the key and gamepad control of each button and forgets every held and blocked input.
  void apply_bindings(const settings::InputBindings& bindings);
  /// Every button whose key binding is `key`; 0 for key 0.
  std::uint16_t buttons_for_key(std::int32_t key) const;
  /// Every button whose gamepad binding is `control`; 0 for -1.
  std::uint16_t buttons_for_pad(std::int32_t control) const;
  /// The console buttons the game sees now.
  std::uint16_t buttons() const;
  /// The active gamepad's sticks as bytes right x, right y, left x, left y (128 at rest); false without one.
  bool analog_state(std::uint8_t out[4]) const;
  /// Remembers a rumble request and applies it when a gamepad is active and no prompt is open.
  void rumble(int small, int large);
  /// Marks a prompt open (motors stop, new presses are held back) or closed (the remembered rumble resumes).
  void stop_rumble(bool prompt_open);

  // ---- Window half ----
  SDL_Window* window = nullptr;
  SDL_Gamepad* gamepad = nullptr;
  SDL_GLContextState* gl_context = nullptr;
  bool owns_sdl = false;
  std::uint32_t texture = 0;
  std::uint32_t program = 0;
  std::uint32_t vertex_array = 0;
  std::int32_t texture_width = 0;
  std::int32_t texture_height = 0;
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;
  bool fullscreen = false;

  // ---- Input half ----
  std::array<std::int32_t, 16> key_bindings{};
  std::array<std::int32_t, 16> pad_bindings{};
  std::vector<std::int32_t> held_keys;
  std::vector<std::int32_t> held_pad_buttons;
  std::uint16_t key_buttons = 0;
  std::uint16_t pad_buttons = 0;
  std::uint16_t trigger_buttons = 0;
  bool prompt_open = false;
  std::vector<std::int32_t> blocked_keys;
  std::vector<std::int32_t> blocked_pad_buttons;
  std::uint16_t blocked_trigger_buttons = 0;
  std::int32_t rumble_small = 0;
  std::int32_t rumble_large = 0;
  std::int32_t stick_nav = 0;

 private:
  void draw_frame(float aspect);
  void make_current();
  void reset_gamepad_state();
  void apply_rumble();
  void set_fullscreen_mode(bool on);

  bool exclusive_mode_ = false;      // the window got an exclusive full-screen mode of its own
  float last_aspect_ = 4.0f / 3.0f;  // aspect of the last presented frame, for the read-back redraw
  std::vector<SDL_Gamepad*> opened_pads_;
};

/// SDL's display ids: the primary display first, then the others in SDL's order.
std::vector<std::uint32_t> list_displays();

/// Names the program to SDL (name, version, identifier; type "game" or "application").
void set_app_metadata(const char* name, const char* version, const char* identifier, bool is_game);

/// The window size after shrinking it, keeping its proportions, into 95 % x 90 % of a usable area (no change
/// when it fits; never under 320 x 240).
void fit_window_to_area(int usable_width, int usable_height, int& width, int& height);

/// The largest picture of `aspect` that fits a window of W x H pixels (32-bit float arithmetic).
void fit_aspect(int window_width, int window_height, float aspect, int& width, int& height);

/// Compiles one shader; 0 with "shader compile failed: " and the log in `error` on failure.
std::uint32_t compile_shader(std::uint32_t type, const char* source, std::string* error);

/// The number of presenters that currently hold SDL (tests).
int presenter_sdl_users();

}  // namespace kv::runtime
