// The party voice banks during camp menus: the background loader's callbacks that go on loading them while the
// disc is idle, the member reload hook, and the KV_MENU_VOICE_TRACE / KV_MENU_SOUND_DUMP developer aids.
#include "game/menu/camp/camp_voice.h"

#include <cstdio>
#include <optional>
#include <string>

#include "game/field/core/field_context.h"
#include "game/field/core/voice_banks.h"
#include "game/menu/camp/camp_menu.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::game::menu {
namespace {

namespace field = kv::game::field;

// Script-globals byte 37: the map has its party voice banks on.
constexpr std::size_t kVoiceBanksOnByte = 37;
// A voice-bank slot of the sound driver holds this many bytes.
constexpr std::int32_t kBankSlotBytes = 0xF400;
constexpr int kBankSlots = 4;

// Read afresh on each call, so a change to the byte takes effect at the next init, shutdown or
// idle callback.
bool voice_banks_on() { return field::field_context().script_globals.u8(kVoiceBanksOnByte) != 0; }

// Caches one environment lookup: `read` tells a switch not yet looked up from one that was looked
// up and is off.
struct TraceSwitch {
  bool read = false;
  bool on = false;
};
TraceSwitch& trace_switch() {
  static TraceSwitch value;
  return value;
}

}  // namespace

// One static instance shared by the callbacks and the reload hook; it outlives a menu, so old
// values stay until something sets them.
MenuVoiceState& menu_voice_state() {
  static MenuVoiceState state;
  return state;
}

const BgLoadCallbacks* menu_voice_callbacks() {
  static const BgLoadCallbacks table{menu_voice_init, menu_voice_shutdown, menu_voice_pause, menu_voice_idle};
  return &table;
}

void menu_voice_init() {
  if (!voice_banks_on()) return;
  MenuVoiceState& s = menu_voice_state();
  const field::VoiceBankState& kept = field::voice_bank_state();
  if ((camp_menu_save_word() & kCampVoiceBanksOn) != 0) {
    s.step = static_cast<std::int16_t>(kept.load_step);
    // Only the kMenuVoiceBanks step reads a budget left by an earlier step; kMenuVoiceNothing
    // works out a new one.
    if (s.step == kMenuVoiceBanks) s.budget = static_cast<std::int16_t>(kept.budget);
  } else {
    // The map did not have its banks loading when the menu opened: nothing to do in this menu.
    s.step = kMenuVoiceDone;
  }
  menu_voice_trace("init");
}

void menu_voice_shutdown() {
  field::voice_banks_reset();
  if (!voice_banks_on()) return;
  const MenuVoiceState& s = menu_voice_state();
  field::VoiceBankState& kept = field::voice_bank_state();
  // A step of 4 or more is not handed back, and the field's load_step then keeps its earlier
  // value.
  if (s.step < 4) kept.load_step = s.step;
  kept.budget = s.budget;
  menu_voice_trace("shutdown");
}

// The menu's step is left alone, so the next working idle call resumes in the same state.
void menu_voice_pause(BgLoadEntry* /*entry*/, int /*one*/, int /*size*/) { field::voice_banks_reset(); }

// Does at most one piece of work per call. A non-zero delay is counted down first: from 3, three
// calls only decrement and the fourth works. A null pointer means no delay.
void menu_voice_idle(std::int32_t* idle_delay) {
  if (!voice_banks_on()) return;
  if (idle_delay != nullptr && *idle_delay != 0) {
    --*idle_delay;
    return;
  }
  MenuVoiceState& s = menu_voice_state();
  switch (s.step) {
    case kMenuVoiceNothing:
      field::voice_banks_clear_lists();
      s.budget = static_cast<std::int16_t>(field::voice_bank_prepare(field::voice_bank_pick()));
      s.step = kMenuVoiceBanks;
      menu_voice_trace("battle banks queued");
      break;
    case kMenuVoiceBanks:
      // The state moves on only in a call that finds nothing pending, so the last load step and
      // the choice of clips fall in separate calls.
      if (field::voice_bank_pending()) {
        field::voice_bank_load_step();
        break;
      }
      // The budget from preparing the banks goes in here, and the result replaces it.
      s.budget = static_cast<std::int16_t>(field::voice_clip_choose(s.budget));
      s.step = kMenuVoiceClips;
      menu_voice_trace("field clips queued");
      break;
    case kMenuVoiceClips:
      if (field::voice_bank_pending()) {
        field::voice_bank_load_step();
        break;
      }
      s.step = kMenuVoiceDone;
      menu_voice_trace("done");
      break;
    default:
      break;
  }
}

// Going back to kMenuVoiceNothing makes the idle callback clear its lists and pick banks again,
// instead of carrying on with a choice made before the reload.
void menu_member_reload(int slot) {
  field::voice_banks_reset();
  field::voice_slot_release(slot);
  menu_voice_state().step = kMenuVoiceNothing;
  bgload_set_retry();
  menu_voice_trace("reload member");
}

// The two aids are independent: the sound dump runs before the trace switch is tested, and its
// variable is looked up on every call with a driver present.
void menu_voice_trace(const char* event) {
  const std::string word = event != nullptr ? event : "";
  const std::uint64_t vblank = runtime::runtime_instance().vblank_count;
  const psyq::SoundDriver* driver = field::field_context().sound_state;
  if (driver != nullptr) {
    if (const std::optional<std::string> prefix = runtime::getenv_utf8("KV_MENU_SOUND_DUMP");
        prefix && !prefix->empty()) {
      // The name is joined straight to the prefix, without a separator: "done" at vblank 1200
      // gives "_1200_d.bin".
      char name[64];
      std::snprintf(name, sizeof(name), "_%llu_%c.bin", static_cast<unsigned long long>(vblank),
                    word.empty() ? '_' : word[0]);
      (void)psyq::snd_dump_bank(*driver, *prefix + name);
    }
  }
  TraceSwitch& sw = trace_switch();
  if (!sw.read) {
    sw.read = true;
    // Being set is enough; even a value of 0 turns the trace on.
    sw.on = runtime::getenv_utf8("KV_MENU_VOICE_TRACE").has_value();
  }
  if (!sw.on) return;
  const MenuVoiceState& s = menu_voice_state();
  const field::VoiceBankState& kept = field::voice_bank_state();
  std::string banks;
  // Without a driver the loop ends at once and the line shows no banks.
  for (int slot = 0; slot < kBankSlots && driver != nullptr; ++slot) {
    char part[32];
    // Prints the flag, then the bytes in use in hex: a space of 0xF000 gives 0xF400 - 0xF000,
    // shown as 400.
    std::snprintf(part, sizeof(part), " %d:%x", psyq::snd_bank_flag(*driver, slot),
                  static_cast<unsigned>(kBankSlotBytes - psyq::snd_bank_space(*driver, slot)));
    banks += part;
  }
  runtime::log_printf("[menu voice] vblank %llu rng %llu %s state %d budget %d (field %d %d) banks%s\n",
                      static_cast<unsigned long long>(vblank),
                      static_cast<unsigned long long>(runtime::rng_draw_count()), word.c_str(), s.step, s.budget,
                      kept.load_step, kept.budget, banks.c_str());
}

void menu_voice_reset_for_tests() {
  menu_voice_state() = MenuVoiceState{};
  // Also drops the cached lookup, so the next trace reads the environment again.
  trace_switch() = TraceSwitch{};
}

}  // namespace kv::game::menu
