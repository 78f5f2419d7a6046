// Doors, banners and the harbour: locked map transfers and trigger routines of the seed, their banners, open
// doors' new targets, and the harbour's ferry choices in the open world.
#include "game/ap/logic/doors.h"

#include <algorithm>
#include <string>

#include "disc/code_module.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/script/script_vm.h"
#include "runtime/base/log.h"

namespace kv::game::ap::logic {

namespace {

namespace fld = kv::game::field;

/// Map-script offsets count from the end of the script data's header.
constexpr std::size_t kScriptHeader = 28;
/// Top bytes of the three map-transfer operation words.
constexpr std::uint8_t kTransferOps[] = {0x7D, 0xA4, 0xDA};
// A door id is its door map times this stride plus the North American offset in 4-byte words.
// kSailCross shows it: 909 * 65536 = 59,572,224, and the remaining 5,950 words put the transfer at
// offset 23,800.
constexpr std::int64_t kDoorIdStride = 65536;
/// The game header's byte holding the current disc number minus 1.
constexpr std::size_t kHeaderDisc = 76;
/// Harbour texts are read up to this many characters.
constexpr int kChoiceReadLimit = 200;
constexpr int kSpeakerLimit = 32;
// Counted in characters, not bytes, so a two-byte code with its arguments is one step.
constexpr std::size_t kPrefixLimit = 8;
// Console text codes.
constexpr std::uint32_t kCodeBreak = 1;
constexpr std::uint32_t kCodeLine = 0x4000;
constexpr std::uint32_t kCodeEnd = 0x4002;
// The sail doors of map 909, by sail index.
constexpr std::int64_t kSailCross = 59'578'174;
constexpr std::int64_t kSail18 = 59'578'036;
constexpr std::int64_t kSail21 = 59'578'440;
constexpr std::int64_t kSailVelmark = 59'578'306;
/// The Bulwark's door on map 444 that holds the Tarsk voyage back.
constexpr std::int64_t kTarskDoor = 29'106'503;
constexpr std::int32_t kVelmarkHarbourMap = 169;
// A North American offset, so ap_harbour_option translates it to the running release before use.
constexpr std::uint32_t kVelmarkSailNa = 0x7CF8;
constexpr std::int32_t kTarskChapter = 27;
constexpr std::int32_t kTarskStep = 7000;

/// Bytes between the end of the script header and the code base of the map loaded last. The VM gives its offsets
/// from the code base; the seed's offsets (like patch lines) count from the end of the header.
std::int64_t& code_base_delta() {
  // Set by ap_doors_on_map_load and read when offsets are converted in either direction. A value
  // left from another map would make VM offsets match the wrong doors.
  static std::int64_t delta = 0;
  return delta;
}

/// The code base's distance from the end of the header, from the block's header word 1 (0 when it is missing or
/// leaves the block).
std::int64_t code_base_delta_of(std::span<const std::uint8_t> block) {
  if (block.size() < 8) return 0;
  const std::uint32_t word = static_cast<std::uint32_t>(block[4]) | (static_cast<std::uint32_t>(block[5]) << 8) |
                             (static_cast<std::uint32_t>(block[6]) << 16) |
                             (static_cast<std::uint32_t>(block[7]) << 24);
  // The header word counts 4-byte units, so a word of 10 gives 40 bytes. The 64-bit product cannot
  // overflow for any 32-bit word.
  const std::int64_t delta = std::int64_t{word} * 4;
  // A base exactly at the block's end still passes: in a 100-byte block a word of 18 gives 28 + 72
  // = 100 and is kept, while 19 falls back to 0.
  return kScriptHeader + static_cast<std::uint64_t>(delta) <= block.size() ? delta : 0;
}

// Chapter and step are the first two 32-bit words of the leader block; harbour_voyage_start writes
// the same two.
std::int32_t story_chapter() { return fld::field_context().leader.s32(0); }
std::int32_t story_step() { return fld::field_context().leader.s32(4); }

// Key locks count only in these two kinds of seed. The flag and encounter conditions of
// door_first_unmet do not ask this.
bool locked_world() {
  const Seed& seed = ap_state().seed;
  return seed.open_world || seed.hub;
}

bool holds(const std::vector<std::int32_t>& list, std::int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Compares with the texts still in the list, so running into the same locked door again does not
// stack copies of one banner.
void push_notice_once(const std::string& text) {
  auto& notices = ap_state().notices;
  if (std::find(notices.begin(), notices.end(), text) == notices.end()) notices.push_back(text);
}

std::string over_width_line(const SeedDoor& door, const std::string& banner, std::int32_t width) {
  return "door " + std::to_string(door.id) + ": banner \"" + banner + "\" is " + std::to_string(width) +
         " px, over the banner's " + std::to_string(kNoticeWidth);
}

/// The doors listed for the current door map, as seed indexes.
const std::vector<std::uint64_t>& current_doors() {
  // Gives the function something lasting to return by reference when the map has no doors.
  static const std::vector<std::uint64_t> none;
  const ApState& st = ap_state();
  const auto it = st.doors_by_map.find(st.door_map);
  return it == st.doors_by_map.end() ? none : it->second;
}

// The map lists hold plain indexes into the seed's door list; one beyond its end gives null, which
// callers skip.
const SeedDoor* door_at(std::uint64_t index) {
  const auto& doors = ap_state().seed.doors;
  return index < doors.size() ? &doors[index] : nullptr;
}

/// The North American offset (from the end of the script header) of an offset the VM gives from its code base,
/// or -1 without a counterpart.
std::int64_t na_offset_of(std::int64_t vm_offset) {
  if (vm_offset < 0) return -1;
  // Moves the offset from the code base to the end of the header: with a delta of 40, VM offset
  // 100 becomes 140.
  const std::int64_t offset = vm_offset + code_base_delta();
  // The lookup takes 32 bits; a larger offset would be cut down by the cast and could match an
  // unrelated place.
  if (offset > 0xFFFFFFFFLL) return -1;
  return disc::module_offset_to_na(ap_state().door_map_id, static_cast<std::uint32_t>(offset));
}

/// Copies the (possibly redirected) target back into the door operation's arguments.
void write_back(std::span<std::int32_t> args, const HubTransfer& target) {
  // Copies only what both sides have, so an operation with fewer arguments than a full transfer is
  // not written past its end.
  const std::size_t n = std::min(args.size(), target.size());
  for (std::size_t i = 0; i < n; ++i) args[i] = target[i];
}

// ---- Console text reading ----

/// One character of console text: its code and the bytes it takes (with its argument bytes); 0 bytes at the end
/// of the data or for a character cut off.
struct TextChar {
  std::uint32_t code = 0;
  std::size_t bytes = 0;
};

TextChar read_char(std::span<const std::uint8_t> text, std::size_t at) {
  if (at >= text.size()) return {};
  const std::uint8_t first = text[at];
  if (first < 0x80) return {first, 1};
  if (at + 1 >= text.size()) return {};
  // The first byte gives the low seven bits and the second is multiplied by 128: bytes 0x82 0x80
  // make 0x80 * 128 + 2 = 0x4002, the end code.
  const std::uint32_t code = static_cast<std::uint32_t>(text[at + 1]) * 128 + (first & 0x7Fu);
  std::size_t extra = 0;
  // These codes carry one argument byte and the two below carry two. They must be counted with the
  // character, or an argument would be read as the next character.
  if (code == 0x4003 || code == 0x4004 || code == 0x4007 || code == 0x4008 || (code >= 0x400C && code <= 0x400F)) {
    extra = 1;
  } else if (code == 0x4006 || code == 0x4009) {
    extra = 2;
  }
  if (at + 2 + extra > text.size()) return {};
  return {code, 2 + extra};
}

// Zero bytes counts as an end too, so a loop that tests this before advancing cannot stand still
// on cut-off data.
bool text_end(const TextChar& c) { return c.bytes == 0 || c.code == 0 || c.code == kCodeEnd; }

// The two-byte form of kCodeLine: 0x80 * 128 + 0 = 0x4000.
void push_line_break(std::vector<std::uint8_t>& out) {
  out.push_back(0x80);
  out.push_back(0x80);
}

/// The sailor's question: the speaker line of the game's text, the question and the fare.
std::vector<std::uint8_t> question_text(std::span<const std::uint8_t> raw) {
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  // Looks for the first break, which closes the speaker line. If the text ends or 32 characters
  // pass without one, nothing is copied and the question stands without a speaker.
  for (int n = 0; n < kSpeakerLimit; ++n) {
    const TextChar c = read_char(raw, at);
    if (text_end(c)) break;
    at += c.bytes;
    if (c.code == kCodeBreak || c.code == kCodeLine) {
      const std::vector<std::uint8_t> space = field_text_bytes(" ");
      // Spaces after the break are passed over here, before the copy, so they stay part of the
      // speaker line and the new question keeps the game's indent. The empty test matters: an
      // empty pattern would match forever without moving on.
      while (!space.empty() && at + space.size() <= raw.size() &&
             std::equal(space.begin(), space.end(), raw.begin() + static_cast<std::ptrdiff_t>(at))) {
        at += space.size();
      }
      out.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    }
  }
  append_field_text(out, "Where to, matey?");
  push_line_break(out);
  append_field_text(out, "Cross is ");
  // Code 0x400E with its argument byte 0 shows the fare.
  out.insert(out.end(), {0x8E, 0x80, 0x00});
  append_field_text(out, " DREN.");
  // A zero byte ends the text, as text_end reads it.
  out.push_back(0);
  return out;
}

/// The choice list: one line per destination and "Not now", each after the game's common line start.
std::vector<std::uint8_t> choice_text(std::span<const std::uint8_t> raw, const std::vector<std::int32_t>& codes) {
  // The game's lines, each as its characters' byte ranges.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> lines(1);
  std::size_t at = 0;
  for (int n = 0; n < kChoiceReadLimit; ++n) {
    const TextChar c = read_char(raw, at);
    if (text_end(c)) break;
    // The break opens a new entry and is not stored itself, so the compared lines hold only their
    // own characters.
    if (c.code == kCodeLine) {
      lines.emplace_back();
    } else {
      lines.back().emplace_back(at, c.bytes);
    }
    at += c.bytes;
  }
  std::vector<std::uint8_t> prefix;
  // What the first two lines share at their start is taken as the layout codes before a choice.
  // With a single line there is nothing to compare and the prefix stays empty.
  if (lines.size() >= 2) {
    const auto& a = lines[0];
    const auto& b = lines[1];
    for (std::size_t i = 0; i < std::min({a.size(), b.size(), kPrefixLimit}); ++i) {
      const auto first = raw.subspan(a[i].first, a[i].second);
      const auto second = raw.subspan(b[i].first, b[i].second);
      // Comparing whole characters, arguments included, keeps a multi-byte code from being split.
      // The first difference ends the prefix.
      if (!std::equal(first.begin(), first.end(), second.begin(), second.end())) break;
      prefix.insert(prefix.end(), first.begin(), first.end());
    }
  }
  std::vector<std::uint8_t> out;
  std::vector<std::int32_t> shown = codes;
  // "Not now" goes last, so the destinations keep the same positions as in the stored list and a
  // choice number can index that list directly.
  shown.push_back(kHarbourNotNow);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) push_line_break(out);
    out.insert(out.end(), prefix.begin(), prefix.end());
    append_field_text(out, harbour_destination_name(shown[i]));
  }
  // The two-byte end code 0x4002, followed by a zero byte.
  out.insert(out.end(), {0x82, 0x80, 0x00});
  return out;
}

const SeedDoor* seed_door_with_id(std::int64_t id) {
  for (const SeedDoor& door : ap_state().seed.doors) {
    if (door.id == id) return &door;
  }
  return nullptr;
}

}  // namespace

// ---- Doors ----

std::int32_t door_map_of(std::int32_t map) {
  // Folds variants of a place into the one map under which the seed lists its doors: 345 gives
  // 340, 950 gives 909, 1060 gives 1048, and an unlisted map such as 444 stays itself. Door ids
  // are built from the folded number, so a change here also changes which ids match.
  switch (map) {
    case 0:
    case 2:
    case 3:
    case 826:
      return 1;
    case 345:
    case 346:
    case 352:
    case 353:
    case 354:
    case 356:
      return 340;
    case 1114:
      return 1113;
    default:
      break;
  }
  if (map >= 909 && map <= 980) return 909;
  if (map >= 1049 && map <= 1110) return 1048;
  return map;
}

std::vector<std::int32_t> door_missing_keys(const SeedDoor& door) {
  if (!ap_active() || !locked_world()) return {};
  // From chapter `until` on, the keys are no longer asked for: with 28, chapter 27 still needs
  // them and chapter 28 does not. Zero or less means the keys have no such limit.
  if (door.until > 0 && story_chapter() >= door.until) return {};
  std::vector<std::int32_t> missing;
  for (const std::int32_t key : door.keys) {
    if (!holds(ap_state().progress.keys, key)) missing.push_back(key);
  }
  return missing;
}

// Flags and encounters share one running index, flags first: with two flags, the second encounter
// is index 3. report_locked_door uses the same index to pick the banner, so both must keep this
// order. -1 means every condition is met.
std::int32_t door_first_unmet(const SeedDoor& door) {
  for (std::size_t i = 0; i < door.flags.size(); ++i) {
    if (!script_flag_set(door.flags[i])) return static_cast<std::int32_t>(i);
  }
  for (std::size_t i = 0; i < door.won.size(); ++i) {
    if (!holds(ap_state().progress.goal_won, door.won[i])) return static_cast<std::int32_t>(door.flags.size() + i);
  }
  return -1;
}

bool door_locked(const SeedDoor& door) { return !door_missing_keys(door).empty() || door_first_unmet(door) >= 0; }

void report_locked_door(const SeedDoor& door, std::string_view purpose_given) {
  const std::string purpose = purpose_given.empty() ? door.purpose : std::string(purpose_given);
  std::string needs;
  // Each missing key gets its own banner, while the log line gathers them all.
  for (const std::int32_t key : door_missing_keys(door)) {
    const std::string name = ap_key_name(key);
    if (!needs.empty()) needs += ", ";
    needs += name;
    std::string banner = name + " needed";
    if (!purpose.empty()) banner += " " + purpose;
    // The purpose is dropped rather than letting the banner run over; the key's name is what the
    // player needs.
    if (field_text_width(banner) > kNoticeWidth) banner = name + " needed";
    push_notice_once(banner);
  }
  // Only the first unmet condition is shown; the next one comes up once this one is met.
  const std::int32_t unmet = door_first_unmet(door);
  if (unmet >= 0) {
    const auto i = static_cast<std::size_t>(unmet);
    const std::string condition = i < door.flags.size()
                                      ? "flag " + std::to_string(door.flags[i])
                                      : "encounter " + std::to_string(door.won[i - door.flags.size()]) + " won";
    std::string banner = i < door.banners.size() ? door.banners[i] : std::string();
    if (banner.empty()) banner = "The way is closed for now";
    if (!needs.empty()) needs += ", ";
    needs += condition + " (\"" + banner + "\")";
    const std::int32_t width = field_text_width(banner);
    // A seed banner that is too wide is still shown; the warning only records it.
    if (width > kNoticeWidth) ap_log(kv::runtime::LogLevel::kWarning, over_width_line(door, banner, width));
    push_notice_once(banner);
  }
  std::string line = "door " + std::to_string(door.id);
  if (!door.name.empty()) line += " (" + door.name + ")";
  ap_log(line + ": locked, needs " + needs);
}

// Finds the locked door that stops a trigger routine, or null when the routine may run. With
// several locked doors on one routine the last in the list is reported. Routines are compared as
// North American offsets, and as negative ones return early, a door with a negative routine never
// matches.
const SeedDoor* hooked_door(std::int64_t offset) {
  if (!ap_active() || offset < 0) return nullptr;
  const std::int64_t na = na_offset_of(offset);
  if (na < 0) return nullptr;
  const ApState& st = ap_state();
  const SeedDoor* result = nullptr;
  for (const std::uint64_t index : current_doors()) {
    const SeedDoor* door = door_at(index);
    if (door == nullptr || door->routine != na || st.ignored_doors.count(door->id) != 0) continue;
    // One open door on the routine lets the routine run.
    if (!door_locked(*door)) return nullptr;
    result = door;
  }
  return result;
}

// Asks without side effects; ap_door_triggered makes the same test but also reports the lock.
bool ap_door_hooked(std::int64_t code_offset) { return hooked_door(code_offset) != nullptr; }

bool ap_door_triggered(std::int64_t code_offset) {
  const SeedDoor* door = hooked_door(code_offset);
  if (door == nullptr) return false;
  report_locked_door(*door, {});
  return true;
}

// Prepares the state the other door calls rely on, so it must run for a map before its doors are
// used. The folded map has to be set before current_doors is read, and the code base before any VM
// offset is converted.
void ap_doors_on_map_load(int map, std::span<std::uint8_t> script_block) {
  if (!ap_active()) return;
  hub_view_on_map_load(map);
  hub_asks_on_map_load(map, script_block);
  ApState& st = ap_state();
  // Options offered on an earlier map must not decide a choice made on this one.
  st.harbour_options_shown = false;
  st.door_map = door_map_of(map);
  // The real map number is kept beside the folded one, because offsets are translated per actual
  // map while doors are listed per folded map.
  st.door_map_id = map;
  code_base_delta() = code_base_delta_of(script_block);
  for (const std::uint64_t index : current_doors()) {
    const SeedDoor* door = door_at(index);
    if (door == nullptr) continue;
    // Stays 0 when the offset has no counterpart or lies outside the block, and the warning then
    // shows 0.
    std::uint32_t word = 0;
    bool valid = false;
    const std::int64_t release =
        door->offset < 0 ? -1 : disc::module_offset_to_release(map, static_cast<std::uint32_t>(door->offset));
    // All four bytes of the word must lie inside the block. The code base plays no part here,
    // since the seed's offsets already count from the end of the header.
    if (release >= 0 && kScriptHeader + static_cast<std::uint64_t>(release) + 4 <= script_block.size()) {
      const std::size_t at = kScriptHeader + static_cast<std::size_t>(release);
      word = static_cast<std::uint32_t>(script_block[at]) | (static_cast<std::uint32_t>(script_block[at + 1]) << 8) |
             (static_cast<std::uint32_t>(script_block[at + 2]) << 16) |
             (static_cast<std::uint32_t>(script_block[at + 3]) << 24);
      const std::uint8_t op = static_cast<std::uint8_t>(word >> 24);
      valid = std::find(std::begin(kTransferOps), std::end(kTransferOps), op) != std::end(kTransferOps);
    }
    if (valid) {
      // Judged anew on each load: maps sharing one door list have different scripts, so a door
      // ignored on one can be valid on the next.
      st.ignored_doors.erase(door->id);
    } else if (st.ignored_doors.insert(door->id).second) {
      // Logged only when the door newly enters the ignored set, not on each reload.
      ap_log(kv::runtime::LogLevel::kWarning,
             runtime::format_text("door %lld: map %d offset %#x holds %#010x, not a map transfer; ignored",
                                  static_cast<long long>(door->id), map, static_cast<unsigned>(door->offset),
                                  static_cast<unsigned>(word)));
    }
  }
}

// Decides a map transfer before it happens. False lets it go ahead with the arguments as they now
// stand, true holds it. The hub view comes first, then a door the hub has an answer for, then the
// seed's locks and new targets, and last the hub's own question.
bool ap_door_transfer(std::int64_t word_offset, std::span<std::int32_t> args) {
  ApState& st = ap_state();
  st.door_result = 0;
  if (!ap_active()) return false;
  HubTransfer target{};
  // Arguments the operation does not have stay 0 in the target.
  std::copy_n(args.begin(), std::min(args.size(), target.size()), target.begin());
  if (hub_view_transfer(target)) {
    write_back(args, target);
    return false;
  }
  const std::int64_t na = na_offset_of(word_offset);
  const std::int64_t id = na < 0 ? -1 : std::int64_t{st.door_map} * kDoorIdStride + na / 4;
  // An answered door skips the lock and redirect steps below.
  if (hub_door_answered(id)) {
    const HubTransfer own = target;
    const bool held = hub_door_ask(id, own, target);
    write_back(args, target);
    st.door_result = held ? 1 : 0;
    return held;
  }
  // Keeps the door's own target before a redirect overwrites it, so hub_door_ask receives both.
  const HubTransfer own = target;
  if (id != -1) {
    for (const std::uint64_t index : current_doors()) {
      const SeedDoor* door = door_at(index);
      if (door == nullptr || door->offset != na || st.ignored_doors.count(door->id) != 0) continue;
      if (door_locked(*door)) {
        // Held by a lock, door_result stays 0; it becomes 1 only when hub_door_ask holds the door.
        // That is how ap_door_result tells the two apart.
        report_locked_door(*door, {});
        return true;
      }
      if (door->has_to) {
        // The new target applies only until this encounter is won; a negative number sets no such
        // limit.
        if (door->while_unbeaten >= 0 && holds(st.progress.goal_won, door->while_unbeaten)) {
          ap_log("door " + std::to_string(id) + ": encounter " + std::to_string(door->while_unbeaten) +
                 " won, the door's own target (map " + std::to_string(target[kTransferMap]) + ")");
        } else {
          ap_log(runtime::format_text("door %lld: map %d (%d, %d, %d) -> map %d (%d, %d, %d)",
                                      static_cast<long long>(id), target[kTransferMap], target[kTransferX],
                                      target[kTransferY], target[kTransferZ], door->to.map, door->to.x, door->to.y,
                                      door->to.z));
          target[kTransferMap] = door->to.map;
          target[kTransferX] = door->to.x;
          target[kTransferY] = door->to.y;
          target[kTransferZ] = door->to.z;
          // A negative direction leaves the one the door already had.
          if (door->to.dir >= 0) target[kTransferDir] = door->to.dir;
        }
      }
      // The first usable door at this offset settles it; later entries for the same place are not
      // looked at.
      break;
    }
  }
  const bool held = hub_door_ask(id, own, target);
  write_back(args, target);
  st.door_result = held ? 1 : 0;
  return held;
}

bool ap_door_result() { return ap_state().door_result != 0; }

// ---- Banners ----

void banner_width_check(BannerChecker& checker, const SeedDoor& door, const std::string& banner) {
  // Each text is measured once, however many doors share it, so the counts are of distinct
  // banners.
  if (banner.empty() || !checker.seen.insert(banner).second) return;
  ++checker.measured;
  const std::int32_t width = field_text_width(banner);
  const std::string trace =
      "ap banner \"" + banner + "\" " + std::to_string(width) + " px (door " + std::to_string(door.id) + ")";
  runtime::trace(trace.c_str());
  if (width > kNoticeWidth) {
    ++checker.too_wide;
    ap_log(kv::runtime::LogLevel::kWarning, over_width_line(door, banner, width));
  }
}

BannerChecker banner_width_check_all() {
  BannerChecker checker;
  if (!ap_active()) return checker;
  for (const SeedDoor& door : ap_state().seed.doors) {
    for (const std::int32_t key : door.keys) {
      // Measures the full wording with its purpose, even though report_locked_door would shorten a
      // wide one.
      std::string banner = std::string(ap_key_name(key)) + " needed";
      if (!door.purpose.empty()) banner += " " + door.purpose;
      banner_width_check(checker, door, banner);
    }
    for (const std::string& banner : door.banners) banner_width_check(checker, door, banner);
  }
  return checker;
}

// ---- Harbour ----

const char* harbour_destination_name(std::int32_t code) {
  switch (code) {
    case kHarbourCross:
      return "Cross";
    case kHarbourVelmark:
      return "Velmark Ruins";
    case kHarbourTarsk:
      return "Tarsk";
    default:
      return "Not now";
  }
}

std::vector<std::int32_t> harbour_destinations_now() {
  // Cross is always present and first, so choice 0 means Cross with or without the extra
  // destinations.
  std::vector<std::int32_t> codes{kHarbourCross};
  if (!ap_active() || !ap_state().seed.open_world) return codes;
  const std::int32_t chapter = story_chapter();
  if (chapter >= 23 && chapter <= 59) codes.push_back(kHarbourVelmark);
  const auto& header = fld::field_context().header_block;
  // The byte holds the disc number minus 1, so 0 is disc 1. A header that is not valid counts as
  // disc 1 here.
  const bool first_disc = !header.valid() || header.u8(kHeaderDisc) == 0;
  if (first_disc && chapter == kTarskChapter && story_step() == kTarskStep) codes.push_back(kHarbourTarsk);
  return codes;
}

// Called before the question is shown: it fixes the list and the two message numbers that
// harbour_ask and ap_harbour_option use later. The result counts "Not now" as well, so Cross alone
// gives 2 and all three destinations give 4.
std::int32_t harbour_options(std::int32_t v, std::int32_t next) {
  ApState& st = ap_state();
  st.harbour_destinations = harbour_destinations_now();
  st.harbour_question_message = v;
  st.harbour_choice_message = next;
  // With Cross alone the game's own two lines already fit, so its texts are left as they are.
  st.harbour_options_shown = st.harbour_destinations.size() > 1;
  const auto count = static_cast<std::int32_t>(st.harbour_destinations.size()) + 1;
  if (!ap_active()) return count;
  std::string line = "harbour: ";
  for (const std::int32_t code : st.harbour_destinations) line += std::string(harbour_destination_name(code)) + ", ";
  line += "Not now" + runtime::format_text(" (chapter %d step %d)", story_chapter(), story_step());
  if (!st.harbour_options_shown) line += ": the sailor's own Cross / Don't cross";
  ap_log(line);
  return count;
}

// Gives the replacement for a message, or an empty span when there is none. The hub's text is
// asked for first.
std::span<const std::uint8_t> harbour_ask(int index, std::span<const std::uint8_t> raw_text) {
  if (!ap_active()) return {};
  const std::span<const std::uint8_t> hub = hub_ask_text(index, raw_text);
  if (!hub.empty()) return hub;
  ApState& st = ap_state();
  if (!st.harbour_options_shown || index < 0) return {};
  if (index == st.harbour_question_message) {
    // The bytes are kept in the state because the returned span only points at them; a local would
    // be gone by the time they are read.
    st.harbour_question_text = question_text(raw_text);
    return st.harbour_question_text;
  }
  if (index == st.harbour_choice_message) {
    st.harbour_choice_text = choice_text(raw_text, st.harbour_destinations);
    return st.harbour_choice_text;
  }
  return {};
}

HarbourOption ap_harbour_option(int choice) {
  constexpr std::int32_t kNoValue = -1;
  // Outside the open world this is the plain two-way choice: the first line gives 1, any other
  // gives 0.
  if (!ap_active() || !ap_state().seed.open_world) return {choice == 0 ? 1 : 0, kNoValue};
  ApState& st = ap_state();
  // Uses the list the player actually saw, since the story state could give another one now. The
  // flag is cleared below, so a list serves one choice.
  const std::vector<std::int32_t> codes =
      st.harbour_options_shown ? st.harbour_destinations : harbour_destinations_now();
  st.harbour_options_shown = false;
  // "Not now" sits one past the last destination, so it gets code 0 here, as does a negative
  // choice.
  const std::int32_t code =
      choice >= 0 && static_cast<std::size_t>(choice) < codes.size() ? codes[static_cast<std::size_t>(choice)] : 0;
  ap_log("harbour: option " + std::to_string(choice) + ", " + harbour_destination_name(code));
  switch (code) {
    case kHarbourVelmark: {
      if (st.door_map != kVelmarkHarbourMap || ap_harbour_sail_door(22) == 0) return {0, kNoValue};
      // The VM continues at its code base + the value.
      const std::int64_t release = disc::module_offset_to_release(st.door_map_id, kVelmarkSailNa);
      // The reverse of na_offset_of: if the release offset were 31,992 and the delta 40, the VM
      // would be given 31,952.
      const std::int64_t at = release - code_base_delta();
      // A missing counterpart, a place before the code base or a value too large for 32 bits is
      // refused, as the VM would otherwise jump to a wrong address.
      if (release >= 0 && at >= 0 && at <= 0x7FFFFFFF) return {2, static_cast<std::int32_t>(at)};
      ap_log(kv::runtime::LogLevel::kWarning, "harbour: this release's map 169 has no Velmark sail at NA 0x7cf8");
      return {0, kNoValue};
    }
    case kHarbourCross:
      return {ap_harbour_sail_door(17) != 0 ? 1 : 0, kNoValue};
    case kHarbourTarsk: {
      const auto& header = fld::field_context().header_block;
      if (header.u8(kHeaderDisc) != 0 || story_chapter() != kTarskChapter || story_step() != kTarskStep) {
        return {0, kNoValue};
      }
      const SeedDoor* door = seed_door_with_id(kTarskDoor);
      if (door != nullptr && door_locked(*door)) {
        report_locked_door(*door, {});
        return {0, kNoValue};
      }
      return {3, kNoValue};
    }
    default:
      return {0, kNoValue};
  }
}

// Gives 1 for an open sail door and 0 for a locked one, reporting the lock itself, so callers need
// no message of their own.
std::uint8_t ap_harbour_sail_door(int index) {
  if (!ap_active() || !ap_state().seed.open_world) return 1;
  std::int64_t id = 0;
  switch (index) {
    case 17:
      id = kSailCross;
      break;
    case 18:
      id = kSail18;
      break;
    case 21:
      id = kSail21;
      break;
    case 22:
      id = kSailVelmark;
      break;
    default:
      return 1;
  }
  const SeedDoor* door = seed_door_with_id(id);
  // A seed that does not list this door puts no lock on it.
  if (door == nullptr) return 1;
  if (door_locked(*door)) {
    // Replaces the door's own purpose, so the banner reads as the key's name followed by "needed
    // to sail".
    report_locked_door(*door, "to sail");
    return 0;
  }
  return 1;
}

void harbour_voyage_start(std::array<std::int32_t, 7>& out) {
  // Without an active session the caller gets seven zeros and the story is left alone.
  out.fill(0);
  if (!ap_active()) return;
  const auto& leader = fld::field_context().leader;
  if (leader.valid()) {
    // Moves the story to chapter 28 step 0. Tarsk is offered only at chapter 27 step 7000, so it
    // drops out of the harbour's list from here on.
    leader.set_s32(0, 28);
    leader.set_s32(4, 0);
  }
  // To Castrell Castle as from the Bulwark: map, transition, x, y, z, direction and the transfer's last value.
  out = {422, 130, -215, 0, 0, 180, 128};
  ap_log("harbour: the Tarsk voyage (chapter 28 step 0, to Castrell Castle as from the Bulwark)");
}

}  // namespace kv::game::ap::logic
