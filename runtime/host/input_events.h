// The runtime's side of input: the per-vblank event pump with the quit prompt and close requests, the
// scripted keys of KV_KEYS, and the controller buttons and sticks of each vblank.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace kv::runtime {

class Runtime;

/// One scripted key: what it gives an open quit prompt, or a close of the game, or one prompt frame of waiting.
struct ScriptedKey {
  std::uint8_t nav = 0;
  std::uint16_t buttons = 0;
  bool close = false;
  bool wait = false;
  bool operator==(const ScriptedKey&) const = default;
};

/// The key of a scripted key name (exact, lower case); nothing for an unknown name.
std::optional<ScriptedKey> scripted_key_named(std::string_view name);

/// Scripted keys by vblank number, in the order written.
using ScriptedKeySchedule = std::map<std::uint64_t, std::vector<ScriptedKey>>;

/// Reads a KV_KEYS value ("N:name,name;N:name..."): unknown names are reported and skipped; a number not
/// followed by ':' ends the reading.
ScriptedKeySchedule parse_scripted_keys(std::string_view text);

/// The keys that are due and not consumed yet (shared by the event pump and the quit prompt).
std::deque<ScriptedKey>& pending_scripted_keys();

/// Forgets the schedule (read again from KV_KEYS at the next pump) and the pending keys (tests).
void scripted_keys_reset();

/// One vblank of input: due scripted keys, the window's events, the quit prompt on Escape; throws
/// QuitRequested when the run is to end (close request, confirmed prompt, scripted close key).
void runtime_pump_events(Runtime& runtime);

/// The console buttons of this vblank: the runtime's pad source when one is set, else the --input script when one
/// is given, else the window's, else 0.
std::uint16_t runtime_pad_buttons(Runtime& runtime);

/// The window's analog stick bytes (right x, right y, left x, left y); false with a pad source, a button script
/// or no window.
bool runtime_pad_analog(Runtime& runtime, std::uint8_t out[4]);

/// Passes a rumble request to the window when there is one.
void runtime_rumble(Runtime& runtime, int small, int large);

}  // namespace kv::runtime
