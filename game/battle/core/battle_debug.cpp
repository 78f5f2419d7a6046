// The developer start of a battle, its environment variables, per-frame traces and exit report.
#include "game/battle/core/battle_debug.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include "disc/hash.h"
#include "disc/slz.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/hud/result_screen.h"
#include "game/battle/scene/camera.h"
#include "game/battle/units/member_status.h"
#include "game/field/core/battle_handover.h"
#include "game/field/core/encounters.h"
#include "game/field/core/field_context.h"
#include "game/field/party/party_services.h"
#include "game/title/new_game.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/base/file_write.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::game::battle {

namespace {

using runtime::log_error_printf;
using runtime::log_printf;
using runtime::log_warning_printf;

/// The variable's value as UTF-8, or none when it is not set (set to "" gives an empty text, on Windows too).
std::optional<std::string> env_value(const char* name) { return runtime::getenv_utf8(name); }

/// Set and not empty.
bool env_filled(const char* name) {
  const std::optional<std::string> v = env_value(name);
  return v.has_value() && !v->empty();
}

/// Splits at every `separator`; an empty text gives one empty item.
std::vector<std::string_view> split(std::string_view text, char separator) {
  // The items are views into `text`, so the caller's string must outlive them. Separators are kept
  // exact: "a,,b" gives "a", "" and "b", and a separator at the end gives one more empty item.
  std::vector<std::string_view> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

/// A whole text as a decimal integer (optional sign), as "%d" reads one.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  // The sign is taken off by hand because the digits are then read as an unsigned number, for
  // which from_chars accepts no minus sign. The digit test that follows refuses an empty text, a
  // lone sign and a second sign such as "+-5".
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, 10);
  // Both tests are needed: `ec` catches a number beyond 64 bits, and `end` catches trailing
  // characters, so "12x" is refused and not read as 12.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // A negative number may reach 2^63, one more than a positive one, since the lowest 64-bit value
  // has no positive counterpart.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  // The negation is done unsigned, where wrapping is defined: 5 becomes 0xFFFFFFFFFFFFFFFB and
  // converts to -5. It also holds for 2^63, whose signed negation would overflow.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// Values outside 32 bits are refused and never wrapped, so "0xFFFFFFFF" (4294967295) fails while
// "-1" passes. An input that already failed to parse stays empty.
std::optional<std::int32_t> to_int32(std::optional<std::int64_t> v) {
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*v);
}

// This form takes the base from the prefix, the next one is plain decimal: "010" is 8 here and 10
// there, and "0x10" is 16 here and refused there.
std::optional<std::int32_t> int32_auto(std::string_view text) { return to_int32(parse_env_integer(text)); }
std::optional<std::int32_t> int32_decimal(std::string_view text) { return to_int32(parse_decimal(text)); }

/// A handoff id as "%u" reads one, refused when negative.
std::optional<std::int32_t> handoff_id(std::string_view text) {
  const auto v = parse_decimal(text);
  if (!v || *v < 0 || *v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

std::string shown(std::string_view text) { return "\"" + runtime::log_safe(text) + "\""; }

/// "%i:%i"-style pair; nullopt unless both fields parse.
std::optional<FrameWindow> parse_window(const char* name, bool auto_base) {
  // An unset variable returns none silently; a set one that does not fit is reported first.
  // "10:20" gives frames 10 and 20, while "10", "10:" and "1:2:3" are refused because exactly two
  // numeric fields are needed.
  const std::optional<std::string> v = env_value(name);
  if (!v) return std::nullopt;
  const auto fields = split(*v, ':');
  if (fields.size() == 2) {
    const auto a = auto_base ? int32_auto(fields[0]) : int32_decimal(fields[0]);
    const auto b = auto_base ? int32_auto(fields[1]) : int32_decimal(fields[1]);
    if (a && b) return FrameWindow{*a, *b};
  }
  log_warning_printf("[battle] %s %s refused: expected first:last frame numbers\n", name, shown(*v).c_str());
  return std::nullopt;
}

/// A once-read single integer; `fallback` when unset or refused (refusal reported).
std::int32_t parse_single(const char* name, std::int32_t fallback, bool auto_base) {
  // Unset is silent, but a variable set to an empty text counts as refused and is reported,
  // because neither parser accepts an empty text.
  const std::optional<std::string> v = env_value(name);
  if (!v) return fallback;
  const auto n = auto_base ? int32_auto(*v) : int32_decimal(*v);
  if (!n) {
    log_warning_printf("[battle] %s %s refused: not a number\n", name, shown(*v).c_str());
    return fallback;
  }
  return *n;
}

BattleDebugVars read_vars() {
  BattleDebugVars vars;
  // The -1 default switches the trace off: battle_traces prints while the frame number is at most
  // this value, which no frame counted from 0 satisfies.
  vars.units = parse_single("KV_BATTLE_UNITS", -1, true);
  vars.hp1 = parse_single("KV_BATTLE_HP1", -1, true);
  // Refused items are dropped, not stored as 0. An empty list means that battle_traces lets the
  // cheats work in any encounter.
  if (const std::optional<std::string> v = env_value("KV_BATTLE_DEBUG_ENC"); v && !v->empty()) {
    for (std::string_view item : split(*v, ',')) {
      if (const auto n = int32_auto(item)) {
        vars.enc.push_back(*n);
      } else {
        log_warning_printf("[battle] KV_BATTLE_DEBUG_ENC item %s refused: not a number\n", shown(item).c_str());
      }
    }
  }
  // parse_single gives 0 both for a refused text and for a real 0, so the text is parsed a second
  // time to tell them apart. "0" gives 1, "500" gives 500, and "abc" leaves the field at its
  // default after one warning.
  if (const std::optional<std::string> god = env_value("KV_BATTLE_GOD")) {
    const std::int32_t g = parse_single("KV_BATTLE_GOD", 0, true);
    // A refused value leaves the cheat off; a number below 1 counts as 1.
    if (int32_auto(*god)) vars.god = std::max(g, 1);
  }
  // Being set is enough here and for KV_BATTLE_RNG: the text is not looked at, so "0" or an empty
  // value switches the trace on too.
  vars.cam = env_value("KV_BATTLE_CAM").has_value();
  vars.boxes = parse_window("KV_BATTLE_BOXES", false).value_or(FrameWindow{});
  vars.shots = parse_window("KV_BATTLE_SHOTS", false).value_or(FrameWindow{});
  vars.trail = parse_window("KV_BATTLE_TRAIL", true).value_or(FrameWindow{});
  vars.rng = env_value("KV_BATTLE_RNG").has_value();
  // The position in the list is the index that battle_ticks_override looks up. "3,x,4" is stored
  // as 3, 0, 4, so the third item still answers for index 2.
  if (const std::optional<std::string> v = env_value("KV_BATTLE_TICKS")) {
    for (std::string_view item : split(*v, ',')) {
      const auto n = int32_decimal(item);
      // A refused item still holds its frame's place (as the default wait).
      if (!n) log_warning_printf("[battle] KV_BATTLE_TICKS item %s refused: not a number\n", shown(item).c_str());
      vars.ticks.push_back(n.value_or(0));
    }
  }
  if (const std::optional<std::string> v = env_value("KV_BATTLE_TICK_MAP")) {
    for (std::string_view item : split(*v, ',')) {
      const auto fields = split(item, ':');
      std::optional<std::int32_t> key, value;
      if (fields.size() == 2) {
        key = int32_decimal(fields[0]);
        value = int32_decimal(fields[1]);
      }
      if (key && value) {
        // A frame named twice keeps the value of its last item.
        vars.tick_map[*key] = *value;
      } else {
        log_warning_printf("[battle] KV_BATTLE_TICK_MAP item %s refused: expected frame:ticks\n", shown(item).c_str());
      }
    }
  }
  // Negative counts are set to 0 so that battle_rng_skip has a plain draw count; 0 means no extra
  // draws.
  vars.rng_skip = parse_single("KV_BATTLE_RNG_SKIP", 0, false);
  if (vars.rng_skip < 0) {
    log_warning_printf("[battle] KV_BATTLE_RNG_SKIP %d refused: negative\n", vars.rng_skip);
    vars.rng_skip = 0;
  }
  return vars;
}

// One cache for the whole program, filled by the first battle_debug_vars call and emptied by
// battle_debug_reset. Changing an environment variable in between has no effect.
std::optional<BattleDebugVars>& vars_storage() {
  static std::optional<BattleDebugVars> vars;
  return vars;
}

HandoffStore& context_handoffs() { return game_context()->handoffs; }

template <typename Block>
std::span<std::uint8_t> byte_block(std::int32_t id) {
  // The span points straight at the stored block, so writes through it change the game's data.
  // With no such block it is empty, which the edit functions report as "no such handoff block".
  auto* block = context_handoffs().find_as<Block>(id);
  if (block == nullptr) return {};
  return std::span<std::uint8_t>(block->data(), Block::kSize);
}

std::uint64_t vblanks() { return runtime::runtime_instance().vblank_count; }

// A unit without a stats block also gives 0, so 0 in a trace does not by itself mean a defeated
// unit.
std::int32_t stats_hp(const Unit* unit) { return unit->stats != nullptr ? unit->stats->s32(kStatsHpNow) : 0; }

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += " | ";
    out += parts[i];
  }
  return out;
}

void units_line(const BattleGlobals& g) {
  // The generator state goes into the line as its index and a hash of its 56 words, not the words
  // themselves. Two runs whose index or hash differ at the same battle frame have drawn
  // differently before it.
  const runtime::RngSnapshot snapshot = runtime::rng_save();
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < g.party_units.size(); ++i) {
    const Unit* u = g.party_units[i];
    if (u == nullptr) continue;
    // The number after "p" or "e" is the array index, so it stays the same for a unit when others
    // are missing. Positions are printed raw here, while box_line shifts them down by 12 bits.
    parts.push_back(runtime::format_text("p%d %d,%d,%d hp %d", static_cast<int>(i), u->x, u->y, u->z, stats_hp(u)));
  }
  for (std::size_t i = 0; i < g.enemy_units.size(); ++i) {
    const Unit* u = g.enemy_units[i];
    if (u == nullptr) continue;
    parts.push_back(runtime::format_text("e%d %d,%d,%d hp %d", static_cast<int>(i), u->x, u->y, u->z, stats_hp(u)));
  }
  log_printf("[bunits] b %d v %llu rng %d %08x draws %u; %s\n", g.battle_frames,
             static_cast<unsigned long long>(vblanks()), snapshot.index, rng_table_hash(snapshot.words),
             runtime::rng_draw_count(), join(parts).c_str());
}

void camera_lines(const BattleGlobals& g) {
  // The camera may be missing. Its mode and step are then printed as -1 and the other camera
  // values as 0; the view line below comes from the view globals and does not need it.
  const Camera* cam = g.camera;
  log_printf("[battle] cam v%llu f %d ticks %d st %d fl %d cam %d %d rem %d spd %d ct %d res %d %d\n",
             static_cast<unsigned long long>(vblanks()), g.battle_frames, g.ticks, g.state, g.flags,
             cam != nullptr ? cam->mode : -1, cam != nullptr ? cam->step : -1, cam != nullptr ? cam->budget : 0,
             cam != nullptr ? cam->speed : 0, cam != nullptr ? cam->mode_ticks : 0, result_screen_exists() ? 1 : 0,
             g.result_fade_started);
  const ViewGlobals& v = view_globals();
  log_printf("[battle] view f %d m %d eye %d %d %d tgt %d %d %d ceye %d %d %d clook %d %d %d zoom %d\n",
             g.battle_frames, v.look_at_mode, v.frame_eye.x, v.frame_eye.y, v.frame_eye.z, v.frame_look_at.x,
             v.frame_look_at.y, v.frame_look_at.z, v.eye.x, v.eye.y, v.eye.z, v.look_at.x, v.look_at.y, v.look_at.z,
             v.zoom);
}

void box_line(const BattleGlobals& g, const char* side, int slot, const Unit& u) {
  // Coordinates carry 12 fraction bits, so the shift prints whole units: 20480 shows as 5. It
  // rounds down, not towards 0, so -1 shows as -1.
  std::string line = runtime::format_text("[battle] box v%d %s%d m%x x%d y%d z%d an%d fr%d tl%d te%d lp%d",
                                          g.battle_frames, side, slot, u.box_valid, u.x >> 12, u.y >> 12, u.z >> 12,
                                          u.anim, u.frame, u.frame_timer, u.frame_ticks, u.loops);
  for (int k = 0; k < 4; ++k) {
    // Bit k of `box_valid` says whether box k is filled in. A mask of 5 prints b0 and b2 and
    // leaves out the other two, whose corners may be out of date.
    if ((u.box_valid & (1u << k)) == 0) continue;
    const auto& box = u.boxes[static_cast<std::size_t>(k)];
    line += runtime::format_text(" b%d %d,%d,%d..%d,%d,%d", k, box[0][0] >> 12, box[0][1] >> 12, box[0][2] >> 12,
                                 box[1][0] >> 12, box[1][1] >> 12, box[1][2] >> 12);
  }
  line += '\n';
  runtime::log_write(line);
}

void shots_line(const BattleGlobals& g) {
  std::string list;
  for (int i = 0; i < kShotPoolSize; ++i) {
    const Shot* s = shot_at(i);
    // Slots of kind 0 are left out. The number printed before the colon is the pool index, the
    // same one that trail_trace prints as "src", so both traces can be matched.
    if (s == nullptr || s->kind == 0) continue;
    list += runtime::format_text("%s%d:k%x x%d y%d z%d v%d,%d,%d h%d", list.empty() ? "" : " | ", i,
                                 static_cast<unsigned>(s->kind), s->x >> 12, s->y >> 12, s->z >> 12, s->velocity[0],
                                 s->velocity[1], s->velocity[2], s->hit_landed);
  }
  log_printf("[battle] shots v%d %s\n", g.battle_frames, list.c_str());
}

/// The first kind's archive entry of kinds 0..11 (walk stops at a size word of 0) missing on the current disc.
std::optional<std::int32_t> missing_entry(const field::EncounterRecord& record) {
  // The record holds two lists side by side: entry numbers from kEntries on, and 13 words later
  // the matching sizes. The first size of 0 ends the walk. Entry numbers below 1 are passed over,
  // and a size of 0 from the loader is taken as not on this disc.
  const DiscLoader& loader = game_context()->loader;
  for (std::size_t k = 0; k < 12; ++k) {
    if (record[field::enc::kEntries + 13 + k] == 0) break;
    const std::int32_t entry = record[field::enc::kEntries + k];
    if (entry >= 1 && loader.entry_size(entry) == 0) return entry;
  }
  return std::nullopt;
}

// A slot holds a bank when its instrument table has an entry: the driver lays out every slot's table at its
// start (so a table position alone says nothing) and ends an empty table with the end word at once.
bool bank_loaded(const psyq::SoundDriver& driver) {
  constexpr std::uint32_t kEndOfInstruments = 0xFFFFFFFFu;
  return std::any_of(driver.slots.begin(), driver.slots.end(), [&driver](const psyq::BankSlot& slot) {
    // A negative start means the slot has no table position. A start outside the tables yields no
    // word, which also counts as no bank.
    if (slot.instr_start < 0) return false;
    const auto first = runtime::load_u32le(driver.tables, static_cast<std::size_t>(slot.instr_start));
    return first.has_value() && *first != kEndOfInstruments;
  });
}

std::vector<std::uint8_t> read_whole_entry(std::int32_t id) {
  DiscLoader& loader = game_context()->loader;
  const std::uint32_t size = loader.entry_size(id);
  // A missing entry and a failed read both come back as an empty vector, so callers need to test
  // only empty().
  std::vector<std::uint8_t> bytes(size);
  if (size == 0 || !loader.read_entry(bytes, id, size)) bytes.clear();
  return bytes;
}

/// Step 4 of the start: the battle's instrument bank and sequences when no bank is loaded yet. The driver keeps
/// spans into the sequence block, so the block stays for the run.
void load_sound_bank() {
  psyq::SoundDriver& driver = game_context()->sound;
  if (bank_loaded(driver)) return;
  // Both entries are read before the driver is touched. If either is missing, nothing is
  // installed, so there is never a bank without its music data from this step.
  std::vector<std::uint8_t> bank = read_whole_entry(8);
  std::vector<std::uint8_t> music = read_whole_entry(9);
  if (bank.empty() || music.empty()) return;
  // The load must be finished before the sequences go in, hence the wait on the next line. It also
  // ends before `bank`, a local buffer, is freed on return.
  psyq::snd_load_bank(driver, bank, false);
  while (psyq::snd_is_busy(driver)) psyq::wait_vblank(0);
  static std::vector<std::uint8_t> sequences;
  // The unpacked data is moved into the static vector first and installed from there. Installing
  // from `*block` would leave the driver's spans pointing into a local that ends with this scope.
  // If unpacking fails, no sequences are installed.
  if (auto block = disc::slz_load_entry(music, 0, 0)) {
    sequences = std::move(*block);
    psyq::snd_install_sequences(driver, sequences);
  }
}

void zero_party_slot(MemberStatusBlock* status, MemberStatsBlock* stats, int slot) {
  // Each block is cleared on its own, so a missing one does not keep the other from being cleared.
  if (status != nullptr) std::ranges::fill(title::member_status(*status, slot), std::uint8_t{0});
  if (stats != nullptr) std::ranges::fill(title::member_stats(*stats, slot), std::uint8_t{0});
}

/// The dump step; true when the dump set up the encounter.
bool apply_ram_dump(const std::string& path, field::BattleHandoff& handoff) {
  const std::vector<std::uint8_t> dump = ram_dump_read(path);
  // Only a full dump is accepted, since the later steps read at fixed console offsets. An
  // unreadable file arrives here as an empty vector, which picks the message.
  if (dump.size() < kRamDumpSize) {
    log_error_printf("[battle] KV_BATTLE_RAM %s: %s\n", runtime::log_safe(path).c_str(),
                     dump.empty() ? "cannot read the file" : "the file is smaller than 2 MiB");
    return false;
  }
  const char* text = "copied";
  const std::array<std::pair<std::int32_t, std::size_t>, 4> blocks{
      {{kHandoffGameHeader, 672}, {kHandoffMemberStatus, 768}, {kHandoffMemberStats, 1664}, {kHandoffInventory, 3112}}};
  for (const auto& [id, count] : blocks) {
    // The copy stops at the first block that fails, but blocks copied before it keep the dump's
    // data. "not found" therefore does not mean that nothing changed, and the encounter step below
    // still runs.
    if (!ram_dump_find_handoff(dump, id, count)) {
      text = "not found";
      break;
    }
  }
  log_printf("[battle] KV_BATTLE_RAM %s: handoffs %s\n", runtime::log_safe(path).c_str(), text);
  const std::span<const std::uint8_t> bytes(dump);
  // The console pointer is masked down to an offset into the dump. An offset of 0 stands for a
  // null pointer and means no encounter is set up.
  const std::size_t r = runtime::load_u32le(bytes, kRamEncounterPointer).value_or(0) & kRamAddressMask;
  if (r == 0 || dump.size() - r < kRamEncounterBytes) return false;
  const std::int32_t number = static_cast<std::int32_t>(runtime::load_u32le(bytes, r).value_or(0));
  // The number is checked before the record is written, so each false return leaves the hand-over
  // as it was. The caller then builds the encounter from the command-line values.
  if (number < 1 || number > 575) return false;
  field::EncounterRecord& record = handoff.encounter;
  record.fill(0);
  for (std::size_t w = 0; w < record.size(); ++w) {
    // Bytes 116 to 167 are words 29 to 41, thirteen words in all. They keep the 0 from the fill
    // above.
    if (w * 4 >= 116 && w * 4 < 168) continue;  // the preparation's own words stay zero
    record[w] = static_cast<std::int32_t>(runtime::load_u32le(bytes, r + 4 * w).value_or(0));
  }
  log_printf("[battle] setup from the dump: encounter %d stage %d\n", record[0], record[1]);
  // The generator continues from the dump's state, so the battle's draws follow on from the moment
  // of the dump. This happens only once the encounter was accepted; otherwise the current state is
  // kept.
  runtime::RngSnapshot snapshot;
  snapshot.index = static_cast<std::int32_t>(runtime::load_u32le(bytes, kRamRngIndex).value_or(0));
  for (std::size_t w = 0; w < snapshot.words.size(); ++w) {
    snapshot.words[w] = runtime::load_u32le(bytes, kRamRngWords + 4 * w).value_or(0);
  }
  runtime::rng_restore(snapshot);
  return true;
}

void disc_check(const field::EncounterRecord& record) {
  const auto missing = missing_entry(record);
  if (!missing) return;
  DiscLoader& loader = game_context()->loader;
  // Entry 7 is the probe for the choice: when the current disc lacks it, disc 2 is asked for,
  // otherwise disc 1.
  const int disc = loader.entry_size(7) == 0 ? 2 : 1;
  const bool switched = loader.insert_disc(disc);
  // The whole record is walked again after the switch, because the new disc may lack a different
  // entry. The log line still names the entry that was missing on the first disc.
  const char* text = switched && !missing_entry(record) ? "inserted" : "does not have it either";
  log_warning_printf("[battle] entry %d is not on this disc: disc %d %s\n", *missing, disc, text);
}

}  // namespace

// ---- Numbers ----

std::optional<std::int64_t> parse_env_integer(std::string_view text) {
  // The prefix chooses the base: "31" is decimal, "0x1F" and "037" give the same 31, and a sign
  // goes before the prefix, as in "-0x10" for -16.
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    // Only the prefix is removed, so a bare "0x" leaves an empty text and is refused below. A lone
    // "0" has one character, takes neither branch and is read as decimal 0.
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // The whole text must be used up in the chosen base, so "08" is refused because 8 is not an
  // octal digit.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// ---- Command-line start ----

void parse_battle_end(const std::string& battle_end) {
  // An empty text leaves the current end settings alone. Any other text sets both: "300:2" gives
  // frame 300 and outcome 2, "300" gives outcome 0, and fields after the second are ignored.
  if (battle_end.empty()) return;
  const auto fields = split(battle_end, ':');
  std::int32_t values[2] = {0, 0};
  for (std::size_t i = 0; i < 2 && i < fields.size(); ++i) {
    if (const auto n = int32_auto(fields[i])) {
      values[i] = *n;
    } else {
      log_warning_printf("[battle] --battle-end %s: field %d is not a number, 0 used\n", shown(battle_end).c_str(),
                         static_cast<int>(i + 1));
    }
  }
  battle_debug_end().frame = values[0];
  // The outcome is stored in one byte, so only the low 8 bits count: 256 becomes 0.
  battle_debug_end().outcome = static_cast<std::uint8_t>(values[1]);
}

std::span<std::uint8_t> handoff_edit_bytes(std::int32_t id) {
  // The one gate through which the copy, poke, dump-read and exit-dump steps reach the blocks. An
  // id without a case here gives an empty span and so cannot be edited.
  switch (id) {
    case kHandoffGameHeader:
      return byte_block<GameHeaderBlock>(id);
    case kHandoffMemberStatus:
      return byte_block<MemberStatusBlock>(id);
    case kHandoffMemberStats:
      return byte_block<MemberStatsBlock>(id);
    case kHandoffInventory:
      return byte_block<InventoryBlock>(id);
    case kHandoffBattle: {
      // Only the record's plain bytes: the rest of the hand-over holds owned buffers.
      auto* handoff = context_handoffs().find_as<field::BattleHandoff>(id);
      if (handoff == nullptr) return {};
      // The record's 32-bit words are seen as raw bytes in the host's order. battle_poke_item
      // writes the low byte first, so a poked word reads back as given on a little-endian host.
      return std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(handoff->encounter.data()), kRamEncounterBytes);
    }
    default:
      return {};
  }
}

bool battle_copy_item(std::string_view item) {
  const auto fields = split(item, ':');
  // Example: "4:0x10:0x20:8" copies bytes 0x10 to 0x17 of block 4 to 0x20 to 0x27. Numbers take
  // any base except the id, which is decimal.
  std::optional<std::int32_t> id, from, to, count;
  if (fields.size() == 4) {
    id = handoff_id(fields[0]);
    from = int32_auto(fields[1]);
    to = int32_auto(fields[2]);
    count = int32_auto(fields[3]);
  }
  const char* reason = nullptr;
  std::span<std::uint8_t> bytes;
  if (!id || !from || !to || !count) {
    reason = "expected id:from:to:count";
  } else if (bytes = handoff_edit_bytes(*id); bytes.empty()) {
    reason = "no such handoff block";
  } else if (*from < 0 || *to < 0 || *count <= 0) {
    // This test has to come before the one for the block's end, which works unsigned. An offset of
    // -1 with a count of 4 would wrap to 3 there and pass.
    reason = "negative offset or empty count";
  } else if (static_cast<std::size_t>(*from) + static_cast<std::size_t>(*count) > bytes.size() ||
             static_cast<std::size_t>(*to) + static_cast<std::size_t>(*count) > bytes.size()) {
    reason = "reaches past the block";
  }
  if (reason != nullptr) {
    log_warning_printf("[battle] KV_BATTLE_COPY item %s refused: %s\n", shown(item).c_str(), reason);
    return false;
  }
  // Source and target lie in the same block and may overlap, which memcpy does not allow.
  std::memmove(bytes.data() + *to, bytes.data() + *from, static_cast<std::size_t>(*count));
  log_printf("[battle] copy handoff %u +0x%x -> +0x%x (0x%x bytes)\n", static_cast<unsigned>(*id),
             static_cast<unsigned>(*from), static_cast<unsigned>(*to), static_cast<unsigned>(*count));
  return true;
}

bool battle_poke_item(std::string_view item) {
  std::optional<std::int32_t> id, offset;
  std::optional<std::int64_t> value;
  std::optional<std::int64_t> width;
  // The three separators are searched in order, each from the one before. In "3:0x14=500/2" they
  // cut out id 3, offset 0x14, value 500 and width 2. If one is missing, no field is parsed and
  // the first check below refuses the item.
  const std::size_t colon = item.find(':');
  const std::size_t equals = item.find('=', colon == std::string_view::npos ? 0 : colon);
  const std::size_t slash = item.find('/', equals == std::string_view::npos ? 0 : equals);
  if (colon != std::string_view::npos && equals != std::string_view::npos && slash != std::string_view::npos) {
    id = handoff_id(item.substr(0, colon));
    offset = int32_auto(item.substr(colon + 1, equals - colon - 1));
    value = parse_env_integer(item.substr(equals + 1, slash - equals - 1));
    width = parse_decimal(item.substr(slash + 1));
  }
  const char* reason = nullptr;
  std::span<std::uint8_t> bytes;
  if (!id || !offset || !value || !width) {
    reason = "expected id:offset=value/width";
  } else if (*width != 1 && *width != 2 && *width != 4) {
    reason = "width is not 1, 2 or 4";
  } else if (bytes = handoff_edit_bytes(*id); bytes.empty()) {
    reason = "no such handoff block";
  } else if (*offset < 0) {
    reason = "negative offset";
  } else if (static_cast<std::size_t>(*offset) + static_cast<std::size_t>(*width) > bytes.size()) {
    reason = "reaches past the block";
  }
  if (reason != nullptr) {
    log_warning_printf("[battle] KV_BATTLE_POKE item %s refused: %s\n", shown(item).c_str(), reason);
    return false;
  }
  // The value is written low byte first: 500 (0x1F4) with width 2 stores F4, then 01. Bits beyond
  // the width are dropped without a report, so 0x12345 with width 2 stores 45 23. A negative value
  // works the same way: -1 fills the width with FF.
  const auto raw = static_cast<std::uint64_t>(*value);
  for (std::int64_t i = 0; i < *width; ++i) {
    bytes[static_cast<std::size_t>(*offset + i)] = static_cast<std::uint8_t>(raw >> (8 * i));
  }
  log_printf("[battle] poke handoff %u +0x%x = 0x%x (%u bytes)\n", static_cast<unsigned>(*id),
             static_cast<unsigned>(*offset), static_cast<unsigned>(raw & 0xFFFFFFFFu), static_cast<unsigned>(*width));
  return true;
}

void battle_strong_apply(const std::string& value) {
  // Factors for three value groups. They are read only when the text has a colon, so "5" or an
  // empty text uses 10, 8 and 1. "20:4" changes the first two and keeps the last at 1.
  std::array<std::int32_t, 3> factors{10, 8, 1};
  if (value.find(':') != std::string::npos) {
    const auto fields = split(value, ':');
    for (std::size_t i = 0; i < factors.size() && i < fields.size(); ++i) {
      if (const auto n = int32_auto(fields[i])) {
        factors[i] = *n;
      } else {
        log_warning_printf("[battle] KV_BATTLE_STRONG %s: field %d is not a number, the default kept\n",
                           shown(value).c_str(), static_cast<int>(i + 1));
      }
    }
  }
  auto* status = context_handoffs().find_as<MemberStatusBlock>(kHandoffMemberStatus);
  if (status == nullptr) return;
  for (int slot = 0; slot < 4; ++slot) {
    const field::BlockView record{title::member_status(*status, slot)};
    // A first word of 0 or less marks an empty party slot, which is left alone.
    if (record.s16(0) <= 0) continue;
    for (std::size_t off : {20u, 24u, 28u}) {
      // The product is made in 64 bits so that a large factor cannot overflow before the clamp.
      // With factor 10, 1200 gives 12000 and is stored as 9999.
      const std::int64_t v = std::clamp<std::int64_t>(std::int64_t{record.s32(off)} * factors[0],
                                                      std::numeric_limits<std::int32_t>::min(), 9999);
      record.set_s32(off, static_cast<std::int32_t>(v));
    }
    for (std::size_t i = 0; i < 6; ++i) {
      // Six 16-bit values at offsets 42 to 52: the first three (42, 44, 46) take the second
      // factor, the last three (48, 50, 52) the third. With factor 8, 5000 would be 40000 and is
      // held at 32767.
      const std::size_t off = 42 + 2 * i;
      const std::int64_t v =
          std::clamp<std::int64_t>(std::int64_t{record.s16(off)} * factors[i < 3 ? 1 : 2], -32768, 0x7FFF);
      // The step through the unsigned 16-bit type keeps the upper half clear: -1 is passed as
      // 0xFFFF and not as 0xFFFFFFFF.
      record.set_u16(off, static_cast<std::uint32_t>(static_cast<std::uint16_t>(v)));
    }
  }
}

void battle_party_apply(const std::string& value) {
  std::array<std::int32_t, 4> ids{};
  // Counts the leading items that parsed. The first bad item ends the list, so "1,x,3" counts one
  // and the 3 is not used.
  int d = 0;
  const auto items = split(value, ',');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i >= ids.size()) {
      log_warning_printf("[battle] KV_BATTLE_PARTY %s: items after the fourth ignored\n", shown(value).c_str());
      break;
    }
    const auto n = int32_auto(items[i]);
    if (!n) {
      log_warning_printf("[battle] KV_BATTLE_PARTY item %s refused: not a number\n", shown(items[i]).c_str());
      break;
    }
    ids[i] = *n;
    ++d;
  }
  auto* status = context_handoffs().find_as<MemberStatusBlock>(kHandoffMemberStatus);
  auto* stats = context_handoffs().find_as<MemberStatsBlock>(kHandoffMemberStats);
  if (d >= 1) {
    for (int slot = 0; slot < 4; ++slot) {
      const std::int32_t id = ids[static_cast<std::size_t>(slot)];
      // Slots past the list and ids outside 1 to 12 are cleared. "1,0,5" therefore fills slots 0
      // and 2 and empties slot 1. Both blocks must exist for a member to be set up.
      if (slot < d && id >= 1 && id <= 12 && status != nullptr && stats != nullptr) {
        field::party_member_init(field::MemberStatus{title::member_status(*status, slot)},
                                 field::MemberStats{title::member_stats(*stats, slot)}, id);
      } else {
        zero_party_slot(status, stats, slot);
      }
    }
  } else {
    // With no usable item, slot 0 keeps the member it already has and only the other three are
    // emptied.
    for (int slot = 1; slot < 4; ++slot) zero_party_slot(status, stats, slot);
  }
  log_printf("[battle] party %d %d %d %d\n", ids[0], ids[1], ids[2], ids[3]);
}

int battle_debug_start(const std::string& battle, const std::string& battle_end) {
  // Values used when a field is missing or refused: "7" starts encounter 7 on stage 3, and ":4"
  // reports the empty first field and starts encounter 1 on stage 4.
  std::array<std::int32_t, 2> values{1, 3};  // encounter, stage
  const auto fields = split(battle, ':');
  for (std::size_t i = 0; i < values.size() && i < fields.size(); ++i) {
    if (const auto n = int32_auto(fields[i])) {
      values[i] = *n;
    } else {
      log_warning_printf("[battle] --battle %s: field %d is not a number, %d used\n", shown(battle).c_str(),
                         static_cast<int>(i + 1), values[i]);
    }
  }
  const std::int32_t encounter = values[0];
  const std::int32_t stage = values[1];
  if (!battle_end.empty()) parse_battle_end(battle_end);
  HandoffStore& handoffs = context_handoffs();
  // The blocks must exist before the steps below, which look them up and edit them in place. Later
  // steps overwrite earlier ones: start data for slot 0, then the chosen party, the dump, the
  // strength factors, and last the copies and pokes.
  title::new_game_blocks(handoffs);
  load_sound_bank();
  auto* status = handoffs.find_as<MemberStatusBlock>(kHandoffMemberStatus);
  auto* stats = handoffs.find_as<MemberStatsBlock>(kHandoffMemberStats);
  if (status != nullptr && stats != nullptr) {
    title::hero_start_data(title::member_status(*status, 0), title::member_stats(*stats, 0), 1);
  }
  if (env_filled("KV_BATTLE_PARTY")) battle_party_apply(*env_value("KV_BATTLE_PARTY"));

  auto handoff = std::make_unique<field::BattleHandoff>();
  bool dump_used = false;
  if (env_filled("KV_BATTLE_RAM")) dump_used = apply_ram_dump(*env_value("KV_BATTLE_RAM"), *handoff);
  if (!dump_used) {
    // Reached without a dump and also when the dump gave no usable encounter. The field context is
    // bound before the encounter is built, and the disc check needs the finished record.
    field::bind_field_context(*game_context());
    field::encounter_build(handoff->encounter, encounter, stage);
    disc_check(handoff->encounter);
  }
  // Applied after the party and dump steps so that it scales the values the battle will really
  // start with, including those copied from a dump.
  if (const std::optional<std::string> v = env_value("KV_BATTLE_STRONG")) battle_strong_apply(*v);

  // Block 5 goes in first so KV_BATTLE_COPY and KV_BATTLE_POKE can reach its record too.
  field::BattleHandoff* block = handoff.get();
  // The store owns the hand-over only when this succeeds, so the pointer is released only then. On
  // failure the unique_ptr still owns it and frees it on return.
  if (handoffs.put_owned(block, kHandoffBattle)) {
    handoff.release();
  } else {
    log_error_printf("[battle] debug start: the handoff store is full, the battle hand-over is lost\n");
  }
  if (const std::optional<std::string> v = env_value("KV_BATTLE_COPY")) {
    for (std::string_view item : split(*v, ',')) battle_copy_item(item);
  }
  // Pokes run after all copies: a poked value cannot be overwritten by a copy, and copies move the
  // values from before the poke. Items run from left to right, so a later one sees the effect of
  // an earlier one.
  if (const std::optional<std::string> v = env_value("KV_BATTLE_POKE")) {
    for (std::string_view item : split(*v, ',')) battle_poke_item(item);
  }
  runtime::runtime_instance().trace("battle debug start");
  return kBattleProgram;
}

// ---- Console RAM dump ----

std::vector<std::uint8_t> ram_dump_read(const std::string& path) {
  std::ifstream file(runtime::utf8_to_path(path), std::ios::binary);
  if (!file) return {};
  // At most kRamDumpSize bytes are read, so the rest of a longer file is ignored. A shorter file
  // is cut to what was really read, and the caller tells it by its size.
  std::vector<std::uint8_t> bytes(kRamDumpSize);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

bool ram_dump_find_handoff(std::span<const std::uint8_t> dump, std::int32_t id, std::size_t count) {
  // The context pointer gives the base of two parallel tables of 16 words, ids and block pointers.
  // For slot 3 both words lie 12 bytes into their table. Masking turns each console address into
  // an offset into the dump.
  const std::uint32_t base =
      dump.size() >= kRamContextPointer + 4 ? runtime::load_u32le(dump, kRamContextPointer).value_or(0) : 0;
  for (std::uint32_t k = 0; k < 16; ++k) {
    const std::size_t id_at = (base + static_cast<std::uint32_t>(kRamHandoffIds) + 4 * k) & kRamAddressMask;
    const auto slot_id = runtime::load_u32le(dump, id_at);
    if (!slot_id || static_cast<std::int32_t>(*slot_id) != id) continue;
    const std::size_t pointer_at = (base + static_cast<std::uint32_t>(kRamHandoffBlocks) + 4 * k) & kRamAddressMask;
    const std::size_t source = runtime::load_u32le(dump, pointer_at).value_or(0) & kRamAddressMask;
    const std::span<std::uint8_t> target = handoff_edit_bytes(id);
    // The first slot with the id decides: if its data does not fit, the search ends with false and
    // later slots are not tried. The target block must already be in the store, as nothing is
    // created here.
    if (target.empty() || count > target.size()) return false;
    // The first test keeps the subtraction in the second from wrapping below 0.
    if (source > dump.size() || dump.size() - source < count) return false;
    std::copy_n(dump.begin() + static_cast<std::ptrdiff_t>(source), count, target.begin());
    return true;
  }
  return false;
}

// ---- Per-frame traces and cheats ----

const BattleDebugVars& battle_debug_vars() {
  auto& vars = vars_storage();
  // Read on first use, so refusals are logged once and not each frame. The returned reference is
  // good until battle_debug_reset.
  if (!vars) vars = read_vars();
  return *vars;
}

void battle_debug_reset() { vars_storage().reset(); }

std::uint32_t rng_table_hash(const std::array<std::uint32_t, 56>& words) {
  std::uint32_t hash = disc::kFnv1a32OffsetBasis;
  for (std::uint32_t w : words) {
    // The words are split low byte first by hand, so the hash does not depend on the host's byte
    // order. It covers 56 * 4 = 224 bytes.
    const std::array<std::uint8_t, 4> b{static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                                        static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
    hash = disc::fnv1a32_update(hash, b);
  }
  return hash;
}

void battle_traces() {
  const BattleDebugVars& vars = battle_debug_vars();
  BattleGlobals& g = battle_globals();
  // Printed before the cheats change anything, so these hit points are the ones the battle itself
  // left. With a value of 10, the last line is that of frame 10.
  if (g.battle_frames <= vars.units) units_line(g);
  const bool cheats = vars.enc.empty() || std::ranges::find(vars.enc, g.encounter) != vars.enc.end();
  if (cheats && vars.hp1 >= 0 && g.battle_frames >= vars.hp1) {
    for (Unit* u : g.enemy_units) {
      // Runs again on each call from the given frame on, so healing does not last. Enemies at 0
      // are not brought back, and those at 1 are left alone.
      if (u != nullptr && u->stats != nullptr && u->stats->s32(kStatsHpNow) > 1) u->stats->set_s32(kStatsHpNow, 1);
    }
  }
  if (cheats && vars.god >= 1) {
    for (Unit* u : g.party_units) {
      // Members at 0 or below are skipped, so the cheat refills the living but revives no one.
      if (u == nullptr || u->stats == nullptr || u->stats->s32(kStatsHpNow) <= 0) continue;
      // A value of 1 refills to the member's own maximum. From 2 on, the value becomes the
      // maximum, and this must come first because the next line copies the maximum into the
      // current points.
      if (vars.god >= 2) u->stats->set_s32(kStatsHpMax, vars.god);
      u->stats->set_s32(kStatsHpNow, u->stats->s32(kStatsHpMax));
    }
  }
  if (vars.cam) camera_lines(g);
  if (vars.boxes.active(g.battle_frames)) {
    for (std::size_t i = 0; i < g.enemy_units.size(); ++i) {
      if (g.enemy_units[i] != nullptr) box_line(g, "e", static_cast<int>(i), *g.enemy_units[i]);
    }
    for (std::size_t i = 0; i < g.party_units.size(); ++i) {
      if (g.party_units[i] != nullptr) box_line(g, "p", static_cast<int>(i), *g.party_units[i]);
    }
  }
  if (vars.shots.active(g.battle_frames)) shots_line(g);
  if (vars.rng) {
    log_printf("[battle] vblank %llu state %d rng %u\n", static_cast<unsigned long long>(vblanks()), g.state,
               runtime::rng_draw_count());
  }
}

int battle_ticks_override(int n) {
  const auto& ticks = battle_debug_vars().ticks;
  // A stored 0 or negative item, a refused one and an index outside the list all fall through to
  // the default of 2. With "3,0,4", indices 0 to 3 give 3, 2, 4 and 2.
  if (n >= 0 && static_cast<std::size_t>(n) < ticks.size() && ticks[static_cast<std::size_t>(n)] > 0) {
    return ticks[static_cast<std::size_t>(n)];
  }
  return 2;
}

int battle_tick_map(int battle_frames) {
  const auto& map = battle_debug_vars().tick_map;
  const auto it = map.find(battle_frames);
  // 0 stands for a frame without an entry, so an entry that maps a frame to 0 looks the same to
  // the caller.
  return it != map.end() ? it->second : 0;
}

void battle_rng_skip() {
  const std::int32_t n = battle_debug_vars().rng_skip;
  // The drawn values are thrown away; the aim is the generator's new position, which shifts each
  // later draw of the battle.
  for (std::int32_t i = 0; i < n; ++i) runtime::rng_next();
  if (n != 0) log_printf("[battle] loaded: %d extra rng draws (KV_BATTLE_RNG_SKIP)\n", n);
}

void battle_exit_dump() {
  const BattleGlobals& g = battle_globals();
  log_printf("[battle] exit: rng draws %u\n", runtime::rng_draw_count());
  log_printf("[battle] exit: encounter %d outcome %d battle frames %d fight frames %d\n", g.encounter, g.outcome,
             g.battle_frames, g.fight_frames);
  if (env_filled("KV_BATTLE_DUMP")) {
    const std::string path = *env_value("KV_BATTLE_DUMP");
    std::vector<std::uint8_t> bytes;
    for (std::int32_t id : {kHandoffGameHeader, kHandoffMemberStatus, kHandoffMemberStats, kHandoffInventory}) {
      const std::span<const std::uint8_t> block = handoff_edit_bytes(id);
      // The blocks follow each other without headers. A missing block adds no bytes, so those
      // after it move forward in the file.
      bytes.insert(bytes.end(), block.begin(), block.end());
    }
    std::string error;
    if (runtime::write_file_atomic(runtime::utf8_to_path(path), bytes, error, ".tmp", runtime::FileSync::kNone)) {
      log_printf("[battle] handoffs 2/3/4/6 written to %s\n", runtime::log_safe(path).c_str());
    } else {
      log_error_printf("[battle] KV_BATTLE_DUMP %s: not written (%s)\n", runtime::log_safe(path).c_str(),
                       runtime::log_safe(error).c_str());
    }
  }
  // Must stay the last step: the exception leaves the function at once, and the report and the
  // dump are done by then. Setting the variable is enough, even to an empty text.
  if (env_value("KV_BATTLE_QUIT_AT_EXIT").has_value()) throw runtime::QuitRequested{};
}

void trail_trace(const TrailTraceView& trail) {
  const BattleGlobals& g = battle_globals();
  if (!battle_debug_vars().trail.active(g.battle_frames)) return;
  // Finds the pool slot of the shot that the trail follows by comparing object addresses. It stays
  // -1 when nothing is followed or the followed object is not a shot; the kind is then -1 too, but
  // a followed object's width and height are still printed.
  int source = -1;
  for (int i = 0; i < kShotPoolSize; ++i) {
    const Shot* s = shot_at(i);
    if (s != nullptr && trail.followed != nullptr && static_cast<const BObj*>(s) == trail.followed) source = i;
  }
  const Shot* shot = source >= 0 ? shot_at(source) : nullptr;
  // The trail is a ring of 32 entries and the mask wraps the index: head 5 picks entry 6, head 31
  // picks entry 0. Values and points are each checked against their own size and print 0 when the
  // index lies beyond it.
  const std::size_t i = static_cast<std::size_t>((trail.head + 1) & 31);
  const std::int32_t value = i < trail.values.size() ? trail.values[i] : 0;
  const Vec4 point = i < trail.points.size() ? trail.points[i] : Vec4{};
  log_printf("[trail] b%05d %p len %d head %d stop %d src %d kind %d w %d h %d a1 %d p1 %d %d %d\n", g.battle_frames,
             trail.address, trail.length, trail.head, trail.stop, source,
             shot != nullptr ? static_cast<int>(shot->kind) : -1,
             trail.followed != nullptr ? trail.followed->half_width : 0,
             trail.followed != nullptr ? trail.followed->height : 0, value, point[0], point[1], point[2]);
}

}  // namespace kv::game::battle
