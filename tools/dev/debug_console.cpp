// The debug console's command language (where, warp, item, heal, flag, dren, global, battle, noclip and the
// Archipelago commands), its help text and the status line for the window title.
#include "tools/dev/debug_console.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <limits>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/console_gifts.h"
#include "game/ap/logic/deathlink.h"
#include "game/ap/logic/status_line.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/resident_entries.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/party/inventory.h"
#include "game/field/party/party_records.h"
#include "game/field/script/script_vm.h"
#include "game/field/world/actor_system.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/runtime.h"

namespace kv::tools {
namespace {

namespace field = kv::game::field;
namespace ap = kv::game::ap::logic;

constexpr std::int64_t kLastMap = 826;
constexpr std::int64_t kLastFlag = 2943;
// A 32-bit access at the last offset still ends inside the 1,856 bytes of script globals.
constexpr std::int64_t kLastGlobalOffset = 1852;
constexpr std::int64_t kMaxDren = 999'999'999;
constexpr std::uint32_t kDefaultBattleStage = 3;
constexpr std::size_t kStatusLineMax = 159;
constexpr std::size_t kWhereReplyMax = 255;
constexpr std::size_t kMemberStatusBytes = 96;
constexpr std::size_t kStoryGlobalA = 0xa0;
constexpr std::size_t kStoryGlobalB = 0xa4;
// The fade step a map change queues: the same fade out that the script's own door operation asks for.
constexpr int kWarpFadeMode = 3;
constexpr int kWarpFadeFrames = 16;
// The resident disc entries of this level go before a map jump, as the script's door operation frees them.
constexpr std::int32_t kWarpResidentLevel = 1;
// The map-jump request's mode byte for a jump to a given position.
constexpr std::uint8_t kJumpWithPosition = 0x80;
// The leader actor's movement tests walls only while this bit of its flag word is set.
constexpr std::uint32_t kWallTestFlag = 0x200000;

constexpr const char* kNotInField = "not in the field (commands work once a map is loaded)";
constexpr const char* kBusyEvent = "busy (an event or a menu is running); try again in free play";
constexpr const char* kBusy = "busy; try again in free play";
constexpr const char* kApOff = "Archipelago is off (start with --ap-seed FILE)";

void reply(const std::string& text) { runtime::runtime_instance().console_reply(text); }

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])) != 0) ++i;
    const std::size_t start = i;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])) == 0) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// The low 32 bits, as the console's 32-bit fields keep them.
std::int32_t low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
std::uint32_t low16(std::int64_t v) { return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v)); }

std::string cut(std::string text, std::size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

field::Actor* leader_actor() { return field::actor_by_slot(field::field_context().leader.u8(field::leader::kSlot)); }

// A script entry runs while the VM's call depth is positive. The map's first code run returns from the frame that
// binding pushed and leaves the depth at -1 until the first event: that is free play, not a running entry.
bool script_entry_running() {
  const field::ScriptCtx* vm = field::script_vm();
  return vm != nullptr && vm->call_depth > 0;
}

void queue_warp_fade() {
  if (field::ScreenFade* fade = field::screen_fade(); fade != nullptr) {
    fade->push(kWarpFadeMode, kWarpFadeFrames, 0, 0);
  }
}

// ---- Commands ----

void command_where() {
  const field::FieldContext& c = field::field_context();
  int view_x = 0;
  int view_y = 0;
  if (const field::Actor* actor = leader_actor(); actor != nullptr) {
    view_x = actor->screen_pos[0];
    view_y = actor->screen_pos[1];
  }
  reply(cut(runtime::format_text("%s | view %d,%d | control %d | G[0xa0]=%d G[0xa4]=%d", debug_status_line().c_str(),
                                 view_x, view_y, c.script_globals.s16(field::fs::kControlSlot),
                                 c.script_globals.s32(kStoryGlobalA), c.script_globals.s32(kStoryGlobalB)),
            kWhereReplyMax));
}

void command_warp(field::Field& f, const std::vector<std::string>& words, const std::vector<std::int64_t>& n) {
  // The caller passes two words, "MAP force", or five and more (the positional form).
  const bool force = words.size() == 3;
  const bool positional = words.size() >= 5;
  const std::int64_t map = n[0];
  if (map < 0 || map > kLastMap) {
    reply("field maps are 0-826");
    return;
  }
  if (f.state != field::kStateWalk || (!force && script_entry_running())) {
    reply(kBusyEvent);
    return;
  }
  if (positional) {
    field::ScriptCtx* vm = field::script_vm();
    // The jump request lives in the script VM; without one there is nowhere to file it.
    if (vm == nullptr) {
      reply(kBusy);
      return;
    }
    const field::FieldContext& c = field::field_context();
    vm->change_param = kJumpWithPosition;
    field::resident_entries_free(kWarpResidentLevel);
    c.leader.set_s32(field::leader::kPosX, low32(n[1]));
    c.leader.set_s32(field::leader::kPosY, low32(n[2]));
    c.leader.set_s32(field::leader::kPosZ, low32(n[3]));
    vm->change_angle = n.size() >= 5 ? low32(n[4]) : 0;
    vm->change_fade = 0;
    vm->change_keep = 0;
    vm->wait_arg = static_cast<std::int32_t>(map);
    vm->wait_state = field::kWaitMapChange;
    queue_warp_fade();
    c.script_globals.set_u16(field::fs::kControlSlot, 0xFFFF);
  } else {
    f.target_map = static_cast<std::int32_t>(map);
    queue_warp_fade();
    f.state = field::kStateLoadMap;
  }
  reply("warping to map " + std::to_string(map));
}

void command_item(const std::vector<std::string>& words, const std::vector<std::int64_t>& n) {
  const std::int32_t id = low32(n[0]);
  const std::int32_t count = n.size() >= 2 ? low32(n[1]) : 1;
  const field::BlockView inventory = field::field_context().inventory_block;
  std::int32_t added = 0;
  // One item per call, marked new as from a chest. The first refusal (a full stack, no free slot, a bad id) ends
  // the loop: every later call would be refused too, and a huge count must not hold the game thread.
  for (std::int32_t i = 0; i < count; ++i) {
    if (field::inventory_add(inventory, id, 1, 1) == 0) break;
    ++added;
  }
  reply("item " + words[1] + ": added " + std::to_string(added));
}

void command_heal() {
  const field::BlockView status = field::field_context().member_status;
  for (int m = 0; m < game::kPartySlots; ++m) {
    const field::BlockView r = status.sub(static_cast<std::size_t>(m) * kMemberStatusBytes, kMemberStatusBytes);
    if (r.s16(field::member::kWord0) <= 0) continue;
    r.set_u32(field::member::kHp, r.u32(field::member::kMaxHp));
    r.set_u16(field::member::kMp, r.u16(field::member::kMaxMp));
  }
  reply("party healed");
}

void command_flag(const std::vector<std::string>& words, const std::vector<std::int64_t>& n) {
  if (n[0] < 0 || n[0] > kLastFlag) {
    reply("flag out of range");
    return;
  }
  const int flag = static_cast<int>(n[0]);
  if (n.size() >= 2) field::set_field_flag(flag, n[1] != 0);
  reply("flag " + words[1] + " = " + (field::field_flag(flag) ? "1" : "0"));
}

void command_dren(const std::vector<std::int64_t>& n) {
  const std::int64_t money = std::clamp<std::int64_t>(n[0], 0, kMaxDren);
  field::field_context().header_block.set_s32(field::header::kMoney, static_cast<std::int32_t>(money));
  reply("Dren " + std::to_string(money));
}

void command_global(const std::vector<std::string>& words, const std::vector<std::int64_t>& n) {
  if (n[0] < 0 || n[0] > kLastGlobalOffset) {
    reply("global offset out of range");
    return;
  }
  const auto offset = static_cast<std::size_t>(n[0]);
  const field::BlockView g = field::field_context().script_globals;
  if (n.size() >= 2) g.set_s32(offset, low32(n[1]));
  reply("G[" + words[1] + "] = " + std::to_string(g.s32(offset)));
}

void command_battle(field::Field& f, const std::vector<std::string>& words, const std::vector<std::int64_t>& n) {
  if (f.state != field::kStateWalk) {
    reply(kBusy);
    return;
  }
  const field::FieldContext& c = field::field_context();
  c.leader.set_u16(field::leader::kForcedEncounter, low16(n[0]));
  c.script_globals.set_u16(field::fs::kEncounterStage, n.size() >= 2 ? low16(n[1]) : kDefaultBattleStage);
  f.state = field::kStateForcedEncounter;
  reply("starting encounter " + words[1]);
}

void command_noclip() {
  field::Actor* actor = leader_actor();
  if (actor == nullptr) {
    reply("no leader");
    return;
  }
  actor->flags ^= kWallTestFlag;
  reply((actor->flags & kWallTestFlag) != 0 ? "walls on" : "noclip on");
}

}  // namespace

// ---- Numbers, help and status ----

std::optional<std::int64_t> console_number(std::string_view word) {
  std::size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
    negative = word[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (word.size() - i >= 2 && word[i] == '0' && (word[i + 1] == 'x' || word[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < word.size() && word[i] == '0') {
    base = 8;
  }
  if (i >= word.size()) return std::nullopt;
  // The magnitude saturates one past the signed limit, which is exactly the negative limit.
  constexpr std::uint64_t kCap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  std::uint64_t magnitude = 0;
  for (; i < word.size(); ++i) {
    const char ch = word[i];
    unsigned digit = 0;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a') + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<unsigned>(ch - 'A') + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    if (magnitude > (kCap - digit) / base) {
      magnitude = kCap;
    } else {
      magnitude = magnitude * base + digit;
    }
  }
  if (negative) {
    return magnitude >= kCap ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  return magnitude >= kCap ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(magnitude);
}

std::string debug_console_help() {
  struct Entry {
    const char* syntax;
    const char* text;
  };
  static constexpr Entry kEntries[] = {
      {"where", "map, field state, leader position, Dren, story globals"},
      {"warp MAP [X Y Z [DIR]]", "go to field map MAP (its default spot, or X Y Z facing DIR)"},
      {"warp MAP force", "the same from inside a scene (debugging: the scene is dropped)"},
      {"dren N", "set the party's Dren"},
      {"item ID [COUNT]", "add an item (new, as from a chest)"},
      {"heal", "every member's HP and MP to full"},
      {"flag N [0|1]", "read / set script flag N"},
      {"global OFF [VALUE]", "read / set script global G[OFF] (s32)"},
      {"battle ENC [STAGE]", "start encounter ENC (stage 3 by default)"},
      {"noclip", "the leader walks through walls (toggle)"},
      {"ap_status", "Archipelago: seed, checks, received items (needs --ap-seed)"},
      {"ap_check ID", "Archipelago: record location ID as checked"},
      {"ap_give ITEM [FROM]",
       "Archipelago: receive ITEM (AP id / name of the seed, or a game\n"
       "                            item id); given in free play with a notice"},
      {"ap_deathlink [FROM]", "Archipelago: a DeathLink as if received (the party falls)"},
  };
  std::string text = "commands (numbers in decimal or 0x hex):";
  for (const Entry& e : kEntries) {
    std::string syntax = e.syntax;
    syntax.resize(std::max<std::size_t>(syntax.size(), 26), ' ');
    text += "\n  " + syntax + e.text;
  }
  return text;
}

std::string debug_status_line() {
  const field::Field* f = field::field_instance();
  if (f == nullptr) return "not in the field";
  const field::FieldContext& c = field::field_context();
  int x = 0;
  int y = 0;
  int z = 0;
  if (const field::Actor* actor = leader_actor(); actor != nullptr) {
    // Whole units of the 1.12 position; the shift keeps the sign.
    x = actor->position[0] >> 12;
    y = actor->position[1] >> 12;
    z = actor->position[2] >> 12;
  }
  return cut(runtime::format_text("map %d | state %d | %d,%d,%d | Dren %d", c.leader.s16(field::leader::kCurrentMap),
                                  f->state, x, y, z, c.header_block.s32(field::header::kMoney)),
             kStatusLineMax);
}

// ---- Archipelago commands ----

bool debug_ap_command(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  const std::string& command = words[0];
  const std::size_t count = words.size();
  if (command == "ap_status" && count == 1) {
    reply(ap::ap_status_line());
    return true;
  }
  if (command == "ap_check" && count == 2) {
    if (!ap::ap_active()) {
      reply(kApOff);
      return true;
    }
    const std::optional<std::int64_t> id = console_number(words[1]);
    if (!id) {
      reply("not a number: " + words[1]);
      return true;
    }
    if (ap::location_checked(*id)) {
      reply("location " + words[1] + " was already checked");
      return true;
    }
    if (!ap::console_check(*id)) {
      reply("location " + words[1] + " is not in this seed");
      return true;
    }
    std::string text = "checked " + words[1];
    if (const auto* location = ap::find_location(*id); location != nullptr && !location->name.empty()) {
      text += " (" + location->name + ")";
    }
    reply(text);
    return true;
  }
  if (command == "ap_give" && (count == 2 || count == 3)) {
    const std::string from = count == 3 ? words[2] : std::string();
    std::string error;
    if (ap::console_give_spec(words[1], from, &error)) {
      reply("queued " + words[1] + " (" + std::to_string(ap::ap_counts()) + " waiting for free play)");
    } else {
      reply(error);
    }
    return true;
  }
  if (command == "ap_deathlink" && (count == 1 || count == 2)) {
    if (!ap::ap_active()) {
      reply(kApOff);
      return true;
    }
    ap::ap_deathlink_received(count == 2 ? words[1] : std::string("the console"), "");
    // Where the logic drops it (the title, the credits, the ending) the reply says so instead of promising a fall.
    reply(ap::ap_state().deathlink_pending ? "DeathLink pending: the party falls at the next safe point"
                                           : "DeathLink dropped: no party can fall here (see the [ap] line)");
    return true;
  }
  return false;
}

// ---- The command line ----

void debug_console_command(const std::string& line) {
  const std::vector<std::string> words = split_words(line);
  if (words.empty()) return;
  const std::string& command = words[0];
  if (command == "help") {
    reply(debug_console_help());
    return;
  }
  if (command.size() > 2 && command.starts_with("ap_") && debug_ap_command(words)) return;
  field::Field* f = field::field_instance();
  if (f == nullptr) {
    reply(kNotInField);
    return;
  }

  // Every argument is a number, except the "force" of "warp MAP force".
  std::vector<std::int64_t> n;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i == 2 && command == "warp" && words[i] == "force") continue;
    const std::optional<std::int64_t> v = console_number(words[i]);
    if (!v) {
      reply("not a number: " + words[i]);
      return;
    }
    n.push_back(*v);
  }

  // The command by its word and word count. "force" takes no position, so "warp MAP force X ..." is no form of
  // warp.
  const std::size_t count = words.size();
  if (command == "where") {
    command_where();
  } else if (command == "warp" &&
             (count == 2 || (count == 3 && words[2] == "force") || (count >= 5 && words[2] != "force"))) {
    command_warp(*f, words, n);
  } else if (command == "item" && (count == 2 || count == 3)) {
    command_item(words, n);
  } else if (command == "heal" && count == 1) {
    command_heal();
  } else if (command == "flag" && (count == 2 || count == 3)) {
    command_flag(words, n);
  } else if (command == "dren" && count == 2) {
    command_dren(n);
  } else if (command == "global" && (count == 2 || count == 3)) {
    command_global(words, n);
  } else if (command == "battle" && (count == 2 || count == 3)) {
    command_battle(*f, words, n);
  } else if (command == "noclip" && count == 1) {
    command_noclip();
  } else {
    reply("unknown command or wrong arguments: " + line + " (try 'help')");
  }
}

void install_debug_console() {
  runtime::Runtime& rt = runtime::runtime_instance();
  rt.console_command = debug_console_command;
  rt.console_status = debug_status_line;
}

}  // namespace kv::tools
