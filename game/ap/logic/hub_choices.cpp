// The extra options in map choices: at map load the hub checks the seed's choice places against the map's code
// and hooks those of the expected shape; while the map runs it carries out the three hooked words itself (the
// window one line taller, the choice with one more option, and the extra option's transfer).
#include <algorithm>

#include "disc/code_module.h"
#include "game/ap/ap_hooks.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/field_text.h"
#include "runtime/base/log.h"

namespace kv::game::ap::logic {

namespace fld = kv::game::field;
using kv::runtime::format_text;

namespace {

// The seed's code offsets count from the end of the script header (byte 28 of the block), as the door hooks'
// and the patch lines' do; the VM's own offsets count from its code base, which may lie further in.
constexpr std::size_t kScriptHeaderBytes = 28;
constexpr std::uint32_t kStackForm = 0x00800000;  // bit 23: arguments on the value stack
constexpr std::uint32_t kOpWindowOpen = 0x68000000;
constexpr std::uint32_t kOpChoice = 0xDC000000;
constexpr std::uint32_t kOpUnlockControls = 0x84000000;
constexpr std::uint32_t kOpTransfer = 0xDA000000;
constexpr std::uint32_t kChoiceStoreWord = 0x0B000000;
constexpr std::uint32_t kTextEnd = 0x4002;
// A window text longer than this many codes counts as ending at its start.
constexpr int kMaxTextCodes = 400;

std::uint32_t raw_word(std::span<const std::uint8_t> block, std::uint64_t at) {
  if (at > block.size() || block.size() - at < 4) return 0;
  return static_cast<std::uint32_t>(block[at]) | (static_cast<std::uint32_t>(block[at + 1]) << 8) |
         (static_cast<std::uint32_t>(block[at + 2]) << 16) | (static_cast<std::uint32_t>(block[at + 3]) << 24);
}

// The word at code offset `offset`; 0 outside the block.
std::uint32_t word_at(std::span<const std::uint8_t> block, std::int64_t offset) {
  if (offset < 0) return 0;
  return raw_word(block, kScriptHeaderBytes + static_cast<std::uint64_t>(offset));
}

std::int16_t half(std::uint32_t word, int high) { return static_cast<std::int16_t>(high ? word >> 16 : word & 0xFFFF); }

// One font code of a field text: its value and its length in bytes, control codes with their argument bytes.
struct Code {
  std::uint32_t value = 0;
  std::size_t length = 0;
};

Code code_at(std::span<const std::uint8_t> text, std::size_t at) {
  if (at >= text.size()) return {0, 0};
  const std::uint8_t first = text[at];
  if (first < 0x80) return {first, 1};
  if (at + 1 >= text.size()) return {0, 0};
  const std::uint32_t value = (static_cast<std::uint32_t>(text[at + 1]) << 7) | (first & 0x7Fu);
  std::size_t length = 2;
  if (value >= 0x4003 && value <= 0x400F) {
    switch (value) {
      case 0x4003:
      case 0x4004:
      case 0x4007:
      case 0x4008:
      case 0x400C:
      case 0x400D:
      case 0x400E:
      case 0x400F:
        length = 3;
        break;
      case 0x4006:
      case 0x4009:
        length = 4;
        break;
      default:
        length = 2;
    }
  }
  if (at + length > text.size()) return {0, 0};
  return {value, length};
}

// The hook's chamber applies now: it asks, counts for this game, is not won, and (inside the chamber) only
// within its own unbeaten view.
bool hook_applies(const HubState& h, const ChoiceHook& hook) {
  const SeedBoss& b = h.chambers[hook.chamber];
  if (!b.ask.present || !hub_chamber_counts(b) || ap_encounter_won(b.encounter)) return false;
  if (hub_list_has(b.maps, hub_current_map())) {
    const bool own_view = h.view.on != 0 && h.view.chamber == hook.chamber && h.view.won == 0;
    if (!own_view) return false;
  }
  return true;
}

}  // namespace

void hub_hook_choices(std::int32_t map, std::span<const std::uint8_t> script_block) {
  HubState& h = hub_state();
  h.choice_hooks.clear();
  h.hooked_choice = nullptr;
  h.hooked_text_index = -1;
  kv::game::ap::hub_ask_hook_armed() = 0;
  if (h.hub_on == 0) return;
  for (std::uint64_t c = 0; c < h.chambers.size(); ++c) {
    const std::vector<SeedAskOption>& options = h.chambers[c].ask.options;
    for (std::uint64_t o = 0; o < options.size(); ++o) {
      const SeedAskOption& option = options[o];
      if (option.map != map) continue;
      const std::int64_t window =
          option.window < 0 ? -1 : disc::module_offset_to_release(map, static_cast<std::uint32_t>(option.window));
      const std::int64_t choice =
          option.choice < 0 ? -1 : disc::module_offset_to_release(map, static_cast<std::uint32_t>(option.choice));
      const std::uint32_t window_word = word_at(script_block, window);
      const std::uint32_t choice_word = word_at(script_block, choice);
      const std::uint32_t store_word = choice < 0 ? 0 : word_at(script_block, choice + 4);
      const std::uint32_t local_word = choice < 0 ? 0 : word_at(script_block, choice + 8);
      const std::uint32_t local_op = local_word >> 24;
      const bool shape = window >= 0 && window < choice && (window % 4) == 0 && (choice % 4) == 0 &&
                         (window_word & 0xFF800000u) == kOpWindowOpen && (choice_word & 0xFF80FFF8u) == kOpChoice &&
                         (choice_word & 0xFFFFu) != 0 && store_word == kChoiceStoreWord &&
                         (local_op == 0x01 || local_op == 0x02 || local_op == 0x08 || local_op == 0x22) &&
                         (local_word & kStackForm) != 0;
      if (!shape) {
        ap_log(runtime::LogLevel::kWarning,
               "hub: " +
                   format_text("ask: %s: map %d's choice at %#x (window %#x) is not the shape the seed names (%#010x, "
                               "%#010x); no extra option",
                               hub_chamber_label(c).c_str(), map, static_cast<unsigned>(option.choice),
                               static_cast<unsigned>(option.window), choice_word, window_word));
        continue;
      }
      ChoiceHook hook;
      hook.chamber = c;
      hook.option = o;
      hook.window_word = static_cast<std::int32_t>(window / 4);
      hook.choice_word = static_cast<std::int32_t>(choice / 4);
      hook.resume_word = hook.choice_word + 3;
      hook.count = static_cast<std::int32_t>(choice_word & 0xFFFFu);
      h.choice_hooks.push_back(hook);
    }
  }
  kv::game::ap::hub_ask_hook_armed() = static_cast<int>(h.choice_hooks.size());
}

void hub_asks_on_map_load(std::int32_t map, std::span<const std::uint8_t> script_block) {
  hub_hook_choices(map, script_block);
}

bool hub_ask_choice(fld::ScriptCtx& vm) {
  HubState& h = hub_state();
  if (h.hub_on == 0 || h.choice_hooks.empty()) return false;
  // The word about to run, counted as the seed's offsets are: from the end of the header.
  const std::int64_t rel = vm.code_pos - static_cast<std::int64_t>(kScriptHeaderBytes);
  if (rel < 0 || rel % 4 != 0) return false;
  const auto w = static_cast<std::int32_t>(std::min<std::int64_t>(rel / 4, INT32_MAX));
  ChoiceHook* hook = nullptr;
  for (ChoiceHook& candidate : h.choice_hooks) {
    if (candidate.window_word == w || candidate.choice_word == w || candidate.resume_word == w) {
      hook = &candidate;
      break;
    }
  }
  if (hook == nullptr || !hook_applies(h, *hook)) return false;
  const SeedBoss& b = h.chambers[hook->chamber];
  const SeedAskOption& option = b.ask.options[hook->option];
  const std::string label = hub_chamber_label(hook->chamber);
  const std::int32_t map = hub_current_map();

  if (w == hook->window_word) {
    // The operation's immediate arguments: x in the operation word, then (y, width), (height, unused) and the
    // text index's two halves in the three words after it.
    const std::uint32_t op = vm.code_word_at(vm.code_pos);
    const std::uint32_t a = vm.code_word_at(vm.code_pos + 4);
    const std::uint32_t bw = vm.code_word_at(vm.code_pos + 8);
    const std::uint32_t cw = vm.code_word_at(vm.code_pos + 12);
    vm.code_pos += 16;
    const std::int32_t index =
        static_cast<std::int32_t>((static_cast<std::uint32_t>(half(cw, 1)) << 16) | (cw & 0xFFFFu));
    vm.push_value(half(op, 0));
    vm.push_value(half(a, 0));
    vm.push_value(half(a, 1));
    vm.push_value(half(bw, 0) + 1);
    vm.push_value(index);
    h.hooked_text_index = index;
    h.hooked_choice = hook;
    vm.run_extended_op(kOpWindowOpen | kStackForm);
    h.hooked_text_index = -1;
    h.hooked_choice = nullptr;
    if (hook->added_logged == 0) {
      hook->added_logged = 1;
      hub_log("ask: " + label + ": " +
              format_text("map %d's choice at %#x: option %d", map, static_cast<unsigned>(option.choice), hook->count) +
              " \"" + option.text + "\" added");
    }
    return true;
  }
  if (w == hook->choice_word) {
    vm.code_pos += 4;
    vm.run_extended_op(kOpChoice | static_cast<std::uint32_t>(hook->count + 1));
    return true;
  }
  // The resume word: the script has stored the choice; only the extra option is the hub's.
  if (vm.accumulator() != hook->count) return false;
  fld::msg_window_close(0);
  fld::msg_window_close(1);
  vm.run_extended_op(kOpUnlockControls);
  const bool inside = hub_list_has(b.maps, option.to.map);
  if (inside) {
    h.answered = 1;
    h.answered_chamber = hook->chamber;
    h.answered_yes = 1;
  }
  hub_log("ask: " + label + ": \"" + option.text + "\" chosen" +
          format_text(": to map %d (%d, %d, %d)", option.to.map, option.to.x, option.to.y, option.to.z) +
          (inside ? ", with its story view" : ", out of the chamber"));
  const std::uint64_t chamber = hook->chamber;
  const SeedPlace to = option.to;
  if (!inside) hub_ask_quiet(chamber);
  for (const std::int32_t v : {to.map, 0, to.x, to.y, to.z, std::max(to.dir, 0), 128}) vm.push_value(v);
  vm.run_extended_op(kOpTransfer | kStackForm);
  return true;
}

std::span<const std::uint8_t> hub_ask_window_text(std::int32_t index, std::span<const std::uint8_t> text) {
  HubState& h = hub_state();
  if (h.hub_on == 0 || h.hooked_choice == nullptr || index != h.hooked_text_index || text.empty()) return {};
  // Split the text into lines up to its end code (0 or 0x4002); a runaway text counts as ending at its start.
  std::vector<std::pair<std::size_t, std::size_t>> lines;  // start, end (bytes)
  std::size_t at = 0;
  std::size_t line_start = 0;
  std::size_t end = 0;
  bool ended = false;
  for (int n = 0; n < kMaxTextCodes; ++n) {
    const Code c = code_at(text, at);
    if (c.length == 0 || c.value == 0 || c.value == kTextEnd) {
      lines.emplace_back(line_start, at);
      end = at;
      ended = true;
      break;
    }
    if (c.value == fld::kTextLineBreak) {
      lines.emplace_back(line_start, at);
      line_start = at + c.length;
    }
    at += c.length;
  }
  if (!ended) {
    lines.clear();
    end = 0;
  }
  // The tail: the end code and what follows it up to the first 0, at most eight codes.
  std::size_t tail_end = end;
  for (int n = 0; n < 8; ++n) {
    const Code c = code_at(text, tail_end);
    if (c.length == 0) break;
    tail_end += c.length;
    if (c.value == 0) break;
  }
  // The indent: the common beginning of the first two lines, at most 8 codes.
  std::size_t indent = 0;
  if (lines.size() >= 2) {
    std::size_t p = lines[0].first;
    std::size_t q = lines[1].first;
    for (int n = 0; n < 8 && p < lines[0].second && q < lines[1].second; ++n) {
      const Code cp = code_at(text, p);
      const Code cq = code_at(text, q);
      const bool one_byte = cp.length == 1 && cq.length == 1 && text[p] == text[q];
      const bool two_byte = cp.length > 1 && cp.length == cq.length && cp.value == cq.value;
      if (!one_byte && !two_byte) break;
      p += cp.length;
      q += cq.length;
    }
    indent = p - lines[0].first;
  }
  const SeedAskOption& option = h.chambers[h.hooked_choice->chamber].ask.options[h.hooked_choice->option];
  h.option_text.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end));
  push_font_code(h.option_text, fld::kTextLineBreak);
  if (indent > 0) {
    h.option_text.insert(h.option_text.end(), text.begin() + static_cast<std::ptrdiff_t>(lines[0].first),
                         text.begin() + static_cast<std::ptrdiff_t>(lines[0].first + indent));
  }
  append_field_text(h.option_text, option.text);
  h.option_text.insert(h.option_text.end(), text.begin() + static_cast<std::ptrdiff_t>(end),
                       text.begin() + static_cast<std::ptrdiff_t>(tail_end));
  return h.option_text;
}

std::span<const std::uint8_t> hub_ask_text(std::int32_t index, std::span<const std::uint8_t> text) {
  return hub_ask_window_text(index, text);
}

}  // namespace kv::game::ap::logic
