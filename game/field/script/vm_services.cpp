// The mechanism shared by the field VM services: the trace line and its hook, the not-wired report with its
// counter and last name, the guards that tell whether a service's subsystem exists, and the fallback actor
// table that answers for the actors while no actor system exists.
#include "game/field/script/vm_services.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/script/script_vm.h"
#include "runtime/base/log.h"

namespace kv::game::field {

namespace {

// The formatted argument text of one trace line is cut at this size (terminator included).
constexpr std::size_t kTraceTextBytes = 256;

// The services whose trace line also goes to the runtime trace.
constexpr const char* kRuntimeTracedServices[] = {
    "fade_push", "msg_window_open", "msg_window_open_default", "msg_window_close", "notice_show", "field_load_map",
};

struct ServiceState {
  ServiceTraceHook hook = nullptr;
  std::uint32_t not_wired = 0;
  const char* last_not_wired = nullptr;
  std::uint8_t text_panel_overlay_fallback = 0;
};

ServiceState& service_state() {
  static ServiceState state;
  return state;
}

std::array<FallbackActor, kActorSlots> fresh_fallback_table() {
  std::array<FallbackActor, kActorSlots> table{};
  for (FallbackActor& entry : table) {
    entry[fallback_word::kTalkEntry] = -1;
    entry[fallback_word::kPickpocketEntry] = -1;
  }
  return table;
}

void format_into(char (&text)[kTraceTextBytes], const char* format, va_list args) {
  // An empty or missing format gives an empty text; vsnprintf cuts a long text at the buffer's end.
  if (!format) {
    text[0] = '\0';
    return;
  }
  std::vsnprintf(text, sizeof text, format, args);
}

bool runtime_traced(const char* name) {
  for (const char* listed : kRuntimeTracedServices) {
    if (std::strcmp(listed, name) == 0) return true;
  }
  return false;
}

void count_not_wired(const char* name) {
  ServiceState& state = service_state();
  ++state.not_wired;
  state.last_not_wired = name;
  kv::runtime::warn_once_joined("vm_svc:", name,
                                 [&] { return std::string("field VM: service not wired yet: ") + name; });
}

}  // namespace

// ---- Trace and report ----

void service_trace(const char* name, const char* format, ...) {
  if (!name) return;
  // The text is made only for a reader: the hook, or the trace lines of the services they list.
  const ServiceTraceHook hook = service_state().hook;
  const bool traced = kv::runtime::trace_on() && runtime_traced(name);
  if (!hook && !traced) return;
  char text[kTraceTextBytes];
  va_list args;
  va_start(args, format);
  format_into(text, format, args);
  va_end(args);
  if (hook) hook(name, text);
  if (traced) {
    const std::string line = std::string("vm ") + name + "(" + text + ")";
    kv::runtime::trace(line.c_str());
  }
}

void service_not_wired(const char* name, const char* format, ...) {
  if (!name) return;
  count_not_wired(name);
  ServiceTraceHook hook = service_state().hook;
  if (!hook) return;
  char text[kTraceTextBytes];
  va_list args;
  va_start(args, format);
  format_into(text, format, args);
  va_end(args);
  hook(name, text);
}

void report_service_not_wired(const char* name) {
  if (name) count_not_wired(name);
}

void set_service_trace_hook(ServiceTraceHook hook) { service_state().hook = hook; }
ServiceTraceHook service_trace_hook() { return service_state().hook; }
std::uint32_t service_not_wired_count() { return service_state().not_wired; }
const char* service_last_not_wired() { return service_state().last_not_wired; }

long service_text_offset(ScriptText text) {
  const ScriptCtx* ctx = script_vm();
  if (!ctx || ctx->message_text <= 0 || !text.data()) return -1;
  const std::span<std::uint8_t> script = ctx->script();
  if (script.empty()) return -1;
  // Compare as addresses: the text must lie inside the bound script block to have an offset in it.
  const auto base = reinterpret_cast<std::uintptr_t>(script.data());
  const auto at = reinterpret_cast<std::uintptr_t>(text.data());
  if (at < base || at >= base + script.size()) return -1;
  return static_cast<long>(static_cast<std::int64_t>(at - base) - ctx->message_text);
}

bool service_index_ok(const char* name, int index, int count) {
  if (index >= 0 && index < count) return true;
  const std::string_view label = name ? name : "?";
  kv::runtime::warn_once_joined("vm_svc_range:", label,
                                [&] { return "field VM: index out of range in " + std::string(label); });
  return false;
}

// ---- Guards ----

bool service_guard_field() { return field_instance() != nullptr; }
bool service_guard_loader() { return load_queue() != nullptr; }
bool service_guard_actors() { return actor_system() != nullptr; }
bool service_guard_map_data() { return !field_map_data().map_data.empty(); }
bool service_guard_render() { return field_render_context() != nullptr; }
bool service_guard_scene() { return scene_renderer() != nullptr; }
bool service_guard_sound() { return field_context().sound_state != nullptr; }

// ---- Fallback actor table ----

std::array<FallbackActor, kActorSlots>& fallback_actors() {
  static std::array<FallbackActor, kActorSlots> table = fresh_fallback_table();
  return table;
}

std::uint8_t& text_panel_overlay_fallback() { return service_state().text_panel_overlay_fallback; }

void vm_services_reset_for_tests() {
  service_state() = ServiceState{};
  fallback_actors() = fresh_fallback_table();
}

}  // namespace kv::game::field
