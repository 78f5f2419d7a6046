// Typed views of the display, sound and message keys and of the mods' load order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace kv::settings {

/// 0 windowed, 1 borderless, 2 fullscreen.
using WindowMode = std::int32_t;
inline constexpr WindowMode kWindowed = 0;
inline constexpr WindowMode kBorderless = 1;
inline constexpr WindowMode kFullscreen = 2;

struct DisplaySettings {
  WindowMode mode = kWindowed;
  std::int32_t scale = 3;
  std::int32_t width = 0;  // 0 by 0: the desktop's mode
  std::int32_t height = 0;
  float refresh = 0.0f;  // 0: any
  std::int32_t monitor = 1;
  bool vsync = true;
  bool dither = true;
};

struct AudioSettings {
  bool audio = true;
  std::int32_t volume = 100;
};

struct MessageOptions {
  bool instant_text = false;
  bool auto_advance = false;
  std::int32_t auto_advance_delay = 1000;
};

/// "borderless" for 1, "fullscreen" for 2, "windowed" for anything else.
std::string_view window_mode_name(WindowMode mode);

/// The display keys with defaults and range limits; never fails.
DisplaySettings read_display_settings(const Settings& store);

/// Sets all six display keys (window, window_scale, resolution, monitor, vsync, dither).
void write_display_settings(Settings& store, const DisplaySettings& display);

/// The `audio` and `volume` keys, the volume limited to 0..100.
AudioSettings read_audio_options(const Settings& store);

/// Sets `audio` and `volume`.
void write_audio_options(Settings& store, const AudioSettings& audio);

/// The message keys, the delay limited to 100..10000 ms.
MessageOptions read_message_options(const Settings& store);

/// Sets the message keys that differ from their defaults and removes the others.
void write_message_options(Settings& store, const MessageOptions& options);

/// The auto-advance delay in 60 Hz vblanks, rounded half up; 0 when auto-advance is off.
std::uint32_t auto_advance_vblanks(const MessageOptions& options);

/// The `mod_order` text, empty when absent.
std::string read_mod_order(const Settings& store);

/// Sets `mod_order`, or removes it when empty. False (store unchanged) when the text holds a line break.
bool write_mod_order(Settings& store, std::string_view order, std::string* error = nullptr);

/// The `resolution` value for a mode: "desktop", "WxH" or "WxH@R" (R with at most six significant digits).
std::string resolution_text(std::int32_t width, std::int32_t height, float refresh);

}  // namespace kv::settings
