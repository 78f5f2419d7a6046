// The harness's diagnostic texts (field, VM and window state; chosen flags and globals; the random generator; the
// leader) and the diagnostics that run without the sweep: the actor line, the watch line and the ending log.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "disc/hash.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "game/field/world/actor_system.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "tools/dev/event_sweep.h"

namespace kv::tools {

namespace field = kv::game::field;

namespace {

// Kinds 0 to 1023 are counted; others are passed over.
constexpr int kKindCount = 1024;
constexpr std::int64_t kGlobalsReach = 2240;  // bytes from the script globals' start to the end of block 9
constexpr int kReturnFramesShown = 8;
constexpr int kSceneShownFrames = 29;  // a kind must show on more frames than this to make its scene line
constexpr std::int32_t kEndingMap = 581;
constexpr std::uint32_t kActorNotCounted = 0x10000000;
// The ending records in the script globals.
constexpr std::size_t kEndingsIndex = 0x344;
// Sixteen 32-bit values take 0x40 bytes, which ends them where the ending bytes begin at 0x388.
constexpr std::size_t kEndingValues = 0x348;
constexpr std::size_t kEndingBytes = 0x388;
constexpr int kEndingSlots = 16;
constexpr std::uint8_t kEndingListEnd = 255;

// printf into a buffer of `size` bytes, cut at size - 1 as the harness's fixed buffers cut.
template <std::size_t Size>
std::string cut_format(const char* format, ...) KV_PRINTF_FORMAT(1, 2);
template <std::size_t Size>
std::string cut_format(const char* format, ...) {
  std::array<char, Size> buffer{};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  return std::string(buffer.data());
}

// Gives -1 when there is no field, so the state line can still be written.
std::int32_t field_state_now() {
  const field::Field* f = field::field_instance();
  return f != nullptr ? f->state : -1;
}

}  // namespace

// Builds the state line from whatever exists: values of a missing VM show as -1, and windows
// without an object are left out.
std::string sweep_state_text() {
  const field::ScriptCtx* vm = field::script_vm();
  const field::BlockView st = field::field_context().state_block;
  long ip = -1;
  int wait = -1, param = -1, depth = -1, trigger = -1, talk = -1;
  if (vm != nullptr) {
    // In 4-byte words, like the entry codes of the playback. It stays -1 while no script is
    // loaded.
    if (!vm->script().empty()) ip = static_cast<long>((vm->code_pos - vm->code_base) / 4);
    wait = vm->wait_state;
    param = vm->wait_arg;
    depth = vm->call_depth;
    trigger = vm->trigger_running;
    talk = vm->talk_active;
  }
  std::string text = cut_format<256>(
      "on map %d field state %d wait_state %d param %d ip %ld depth %d trigger %d "
      "talk %d control %d",
      sweep_current_map(), field_state_now(), wait, param, ip, depth, trigger, talk, sweep_control_slot());
  // A VM has its call stack in the field state block: with the block, " returns" follows, even before any call.
  if (vm != nullptr && st.size() > 0) {
    text += " returns";
    // Takes the smallest of the three, so a call depth larger than the stack really holds cannot
    // lead to a read before its start.
    const int frames = std::min({kReturnFramesShown, vm->call_depth, vm->call_sp / field::kCallFrameBytes});
    for (int k = 0; k < frames; ++k) {
      // Runs from the newest frame to the oldest. The return position sits 12 bytes into a frame
      // and is divided by 4 to match ip.
      const auto at = static_cast<std::size_t>(vm->call_sp - field::kCallFrameBytes * (k + 1));
      text += " w" + std::to_string(st.s32(field::kCallStackOffset + at + 12) / 4);
    }
  }
  for (int i = 0; i < field::kMsgWindowCount; ++i) {
    const field::MsgWindow* w = field::msg_window(i);
    if (w == nullptr) continue;
    text += cut_format<96>(" w%d=%d(raw %d timer %d speed %d pages %d/%d off %d)", i, field::MsgWindow::state(w),
                           w->window_state, w->timer, w->speed_index, static_cast<std::uint8_t>(w->current_line),
                           static_cast<std::uint8_t>(w->slot_count()), w->cursor);
  }
  return text;
}

bool sweep_show_on() {
  SweepState& s = sweep_state();
  // A negative value means that the variable has not been read yet; later calls use the stored
  // answer.
  if (s.show_set < 0) s.show_set = runtime::getenv_utf8("KV_SWEEP_SHOW") ? 1 : 0;
  return s.show_set == 1;
}

// Turns a list of items into " name=value" pairs. "F12" shows flag 12 as 0 or 1; "G2a:2" shows the
// signed 16-bit global at hex offset 2a. Items that do not parse or fall out of range are left out
// without a message.
std::string sweep_show_items(std::string_view items) {
  const field::BlockView globals = field::field_context().script_globals;
  std::string text;
  for (std::string_view item : sweep_list_items(items)) {
    if (item.front() == 'F') {
      std::size_t used = 0;
      const long n = sweep_strtol(item.substr(1), 10, used);
      if (used == 0 || n < 0 || n > kSweepLastFlag) continue;
      text += " F" + std::to_string(n) + "=" + (field::field_flag(static_cast<int>(n)) ? "1" : "0");
    } else if (item.front() == 'G') {
      std::size_t used = 0;
      const std::string_view rest = item.substr(1);
      const long offset = sweep_strtol(rest, 16, used);
      if (used == 0) continue;
      // Width in bytes, 4 unless the item gives another after a colon. The offset is hexadecimal
      // but the width is decimal.
      long width = 4;
      if (used < rest.size() && rest[used] == ':') {
        std::size_t width_used = 0;
        width = sweep_strtol(rest.substr(used + 1), 10, width_used);
      }
      // The whole value must fit, so the last 32-bit global that can be shown is at 2236, or G8bc.
      if (offset < 0 || (width != 1 && width != 2 && width != 4) || offset + width > kGlobalsReach) continue;
      const auto at = static_cast<std::size_t>(offset);
      const std::int32_t value = width == 1 ? globals.s8(at) : width == 2 ? globals.s16(at) : globals.s32(at);
      text += cut_format<16>(" G%lx", static_cast<unsigned long>(offset)) + "=" + std::to_string(value);
    }
  }
  return text;
}

std::string sweep_show_text() {
  if (!sweep_show_on()) return {};
  const auto value = runtime::getenv_utf8("KV_SWEEP_SHOW");
  return value ? sweep_show_items(*value) : std::string();
}

// Condenses the generator to its index, a hash of its 56 words and the number of draws, so two
// runs can be compared from one line.
std::string rng_state_text() {
  std::uint32_t table[56] = {};
  std::int32_t index = 0;
  runtime::rng_save(table, index);
  std::array<std::uint8_t, 224> bytes{};
  for (std::size_t i = 0; i < 56; ++i) {
    // Bytes are laid out low first by hand, so the hash is the same whatever the host's byte
    // order: 0x11223344 becomes 44 33 22 11.
    for (std::size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(table[i] >> (8 * b));
  }
  const std::uint32_t hash = disc::fnv1a32_update(disc::kFnv1a32OffsetBasis, bytes);
  return cut_format<48>("rng %d %08x draws %u", index, hash, runtime::rng_draw_count());
}

std::string leader_text(int slot) {
  const field::WholePoint at = field::to_whole(field::actor_get_position(slot));
  return cut_format<96>("leader %d,%d,%d view %d,%d", at.x.value, at.y.value, at.z.value, field::actor_get_view_x(slot),
                        field::actor_get_view_y(slot));
}

void sweep_watch_step() {
  SweepState& s = sweep_state();
  // The interval is read by sweep_diagnostics_step, so no watch line appears until that has run
  // once. Testing it for more than zero first also avoids a division by zero.
  if (s.watch_every > 0 && s.frames_in_mode % s.watch_every == 0) sweep_log("watch | %s", sweep_state_text().c_str());
}

void sweep_diagnostics_step() {
  SweepState& s = sweep_state();
  // Read before the early return below, because the watch line needs its interval even when both
  // other diagnostics are off.
  if (!s.diag_env_read) {
    s.diag_env_read = true;
    if (const auto v = runtime::getenv_utf8("KV_SWEEP_ACTORS")) s.actors_every = sweep_atoi(*v);
    if (const auto v = runtime::getenv_utf8("KV_EVENT_SWEEP_WATCH")) s.watch_every = sweep_atoi(*v);
    s.ending_log = runtime::getenv_utf8("KV_ENDING_LOG").has_value();
  }
  if (!s.ending_log && s.actors_every <= 0) return;
  const std::int32_t map = sweep_current_map();

  if (s.ending_log) {
    // last_map_seen is updated by sweep_idle_map_line, not here. That call has to come after this
    // one; in the opposite order a new map would already be recorded and no change would be
    // noticed.
    const bool changed = map != s.last_map_seen;
    if (changed) {
      // Skips the summary when no map was seen before, when the map left is the ending map, or
      // when counting had not begun.
      if (s.last_map_seen != -1 && s.last_map_seen != kEndingMap && !s.kind_counters.empty()) {
        std::string shown;
        for (int k = 0; k < kKindCount; ++k) {
          const std::int32_t n = s.kind_counters[static_cast<std::size_t>(k)];
          // The count adds up actors over frames, so two actors of one kind pass the limit after
          // 15 frames.
          if (n > kSceneShownFrames) shown += " " + std::to_string(k) + ":" + std::to_string(n);
        }
        sweep_log("scene on map %d shows%s", s.last_map_seen, shown.c_str());
      }
      // Also what turns counting on: the list is empty until the first map change. The frame of
      // the change itself is not counted.
      s.kind_counters.assign(kKindCount, 0);
    } else if (map != kEndingMap && !s.kind_counters.empty()) {
      for (int slot = 0; slot < field::kActorSlots; ++slot) {
        const field::Actor* a = field::actor_by_slot(slot);
        if (a == nullptr || (a->flags & kActorNotCounted) != 0 || a->layer == 0 || a->packet_count <= 0) continue;
        // Read as signed 16 bits, so a word of 0xFFFF becomes -1 and fails the range check.
        const std::int16_t kind = static_cast<std::int16_t>(a->kind_word);
        if (kind >= 0 && kind < kKindCount) s.kind_counters[static_cast<std::size_t>(kind)] += 1;
      }
    }
    if (changed) {
      const field::BlockView g = field::field_context().script_globals;
      const std::int32_t index = g.s32(kEndingsIndex);
      std::string items;
      for (int i = 0; i < kEndingSlots; ++i) {
        const std::uint8_t b = g.u8(kEndingBytes + static_cast<std::size_t>(i));
        items += " " + std::to_string(b) + "@" + std::to_string(g.s32(kEndingValues + 4 * static_cast<std::size_t>(i)));
        // The end mark is listed with its value before the loop stops.
        if (b == kEndingListEnd) break;
      }
      sweep_log("endings index %d:%s", index, items.c_str());
      // The run ends when the index points at the end mark on the ending map, for example index 3
      // with byte 3 at 255. The limits keep the read inside the sixteen bytes, and index 0 does
      // not end the run. This is tested only on a map change.
      if (index >= 1 && index <= 15 && g.u8(kEndingBytes + static_cast<std::size_t>(index)) == kEndingListEnd &&
          map == kEndingMap) {
        sweep_log("endings done");
        sweep_end_run();
      }
    }
  }

  // Goes by the vblank count and not by calls, so a line is missed when no call falls on a
  // multiple of the interval.
  if (s.actors_every > 0 &&
      runtime::runtime_instance().vblank_count % static_cast<std::uint64_t>(s.actors_every) == 0) {
    std::string items;
    for (int slot = 0; slot < field::kActorSlots; ++slot) {
      const field::Actor* a = field::actor_by_slot(slot);
      if (a == nullptr) continue;
      // Positions have 12 fraction bits, so 8192 shows as 2. The move target gives just its first
      // and third coordinates.
      items += cut_format<128>(" [%d k%d %d,%d,%d mv%d->%d,%d w%d f%x]", slot, static_cast<std::int16_t>(a->kind_word),
                               a->position[0] >> 12, a->position[1] >> 12, a->position[2] >> 12, a->move_kind,
                               a->move_target[0] >> 12, a->move_target[2] >> 12, a->wait_kind, a->flags);
    }
    sweep_log("actors%s", items.c_str());
  }
}

void sweep_idle_map_line() {
  SweepState& s = sweep_state();
  // The flag is set by sweep_diagnostics_step, so this does nothing before its first call. Without
  // the ending log, last_map_seen is left as it is.
  if (!s.ending_log) return;
  const std::int32_t map = sweep_current_map();
  if (map == s.last_map_seen) return;
  sweep_log("now on map %d; %s", map, rng_state_text().c_str());
  s.last_map_seen = map;
}

}  // namespace kv::tools
