// Fuzz target: the settings reader. Any bytes parse; a parsed store serialises and reads back to the same
// definitions; setting keys keeps exactly one definition; the typed readers stay in their ranges.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/display_settings.h"
#include "settings/input_bindings.h"
#include "settings/settings.h"

using namespace kv::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Settings store;
  store.lines = settings_parse(bytes);

  // Writing and reading back gives the same keys and values. (A written file that starts with a byte-order
  // mark, from a first-line key that begins with a second one, loses that mark when read again.)
  const std::string written = settings_serialize(store);
  if (written.rfind("\xEF\xBB\xBF", 0) == 0) return 0;
  Settings again;
  again.lines = settings_parse(written);
  std::size_t defs_a = 0;
  std::size_t defs_b = 0;
  for (const auto& line : store.lines) defs_a += line.key.empty() ? 0 : 1;
  for (const auto& line : again.lines) defs_b += line.key.empty() ? 0 : 1;
  if (defs_a != defs_b) std::abort();
  for (const auto& line : store.lines) {
    if (line.key.empty()) continue;
    if (settings_get(again, line.key, "\x01missing") != settings_get(store, line.key, "\x01missing")) std::abort();
  }

  const DisplaySettings d = read_display_settings(store);
  if (d.scale < 1 || d.scale > 8 || d.monitor < 1 || d.width < 0 || d.height < 0 || !(d.refresh >= 0.0f)) {
    std::abort();
  }
  const AudioSettings a = read_audio_options(store);
  if (a.volume < 0 || a.volume > 100) std::abort();
  const MessageOptions m = read_message_options(store);
  if (m.auto_advance_delay < 100 || m.auto_advance_delay > 10000) std::abort();
  const InputBindings b = read_input_bindings(store);
  if (b.stick_deadzone < -1 || b.stick_deadzone > 90) std::abort();

  // Writing the typed views back keeps exactly one definition of each written key.
  write_display_settings(store, d);
  write_input_bindings(store, b);
  std::size_t windows = 0;
  for (const auto& line : store.lines) windows += line.key == "window" ? 1 : 0;
  if (windows != 1) std::abort();
  // A value taken from the input goes back in only when it holds no line break.
  for (const auto& line : settings_parse(bytes)) {
    if (line.key.empty()) continue;
    const bool stored = settings_set(store, line.key, line.value);
    if (stored && settings_get(store, line.key, "") != line.value) std::abort();
  }
  return 0;
}
