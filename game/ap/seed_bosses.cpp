// The seed's bosses of the hub world: encounters, chamber maps, story views and the asks before a chamber.
#include <algorithm>

#include "game/ap/seed.h"
#include "game/ap/seed_read_util.h"

namespace kv::game::ap {

using seed_detail::fail;
using seed_detail::in_range;
using seed_detail::int_or;
using seed_detail::kInt32Max;
using seed_detail::kMaxMap;
using seed_detail::kMaxScriptFlag;
using seed_detail::low32;
using seed_detail::present;

namespace {

// Script globals a story view may show: from 0xa8 up to (not including) 0x340.
constexpr std::int64_t kFirstViewByte = 0xa8;
constexpr std::int64_t kViewEnd = 0x340;
// An ask's lines and answers fit the message window: at most 3 lines of 34 bytes.
constexpr std::size_t kMaxAskLines = 3;
// The limit counts bytes of the stored string, so a character that takes several bytes uses up
// several of the 34.
constexpr std::size_t kMaxAskLineBytes = 34;

// Reads a place {map 0-1199, x, y, z[, dir]}; false when the map or a coordinate is missing.
bool read_place(const Json& v, SeedPlace& place) {
  std::int64_t map = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
  if (v.kind != Json::Kind::object || !read_int(v.get("map"), map) || !in_range(map, 0, kMaxMap) ||
      !read_int(v.get("x"), x) || !read_int(v.get("y"), y) || !read_int(v.get("z"), z)) {
    return false;
  }
  // Nothing is written to the place until every required member has been read, so a failed read
  // leaves it as it was. Only the map has a range check; the coordinates are just narrowed by
  // low32.
  place.map = static_cast<std::int32_t>(map);
  place.x = low32(x);
  place.y = low32(y);
  place.z = low32(z);
  // A place without a direction gets -1 here instead of being refused.
  place.dir = low32(int_or(v.get("dir"), -1));
  return true;
}

// Appends the maps in list order and stops at the first bad one, leaving those before it in the
// output, so a caller must drop the result on false. An empty list succeeds, and duplicates are
// kept.
bool read_maps(const Json& list, std::vector<std::int32_t>& out) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::int64_t map = 0;
    if (!read_int(list.at(i), map) || !in_range(map, 0, kMaxMap)) return false;
    out.push_back(static_cast<std::int32_t>(map));
  }
  return true;
}

// Tests a text that has to fit on one line, such as an answer or an option: a newline is refused
// here, whereas read_seed_ask splits the ask's own text at newlines.
bool short_text(const std::string& text) {
  return !text.empty() && text.size() <= kMaxAskLineBytes && text.find('\n') == std::string::npos;
}

// Fills the view in place, with chapter and step required and the other members optional. A
// failure leaves it half filled, which does no harm because read_seed_bosses then drops the whole
// boss. The flags must be read before keep, which is checked against them.
bool read_view(const Json& v, SeedStoryView& view, const std::string& path, std::string* error) {
  auto bad = [&](const std::string& text) { return fail(error, path + text); };
  std::int64_t value = 0;
  if (!read_int(v.get("chapter"), value) || !in_range(value, 0, 255)) return bad(": view.chapter (0-255) missing");
  view.chapter = static_cast<std::int32_t>(value);
  if (!read_int(v.get("step"), value) || !in_range(value, 0, 0xffffff)) return bad(": view.step missing");
  view.step = static_cast<std::int32_t>(value);

  if (present(v, "flags")) {
    const Json& flags = v.get("flags");
    if (flags.kind != Json::Kind::object) return bad(": view.flags must be an object");
    // Flags are stored by parsed number, not by key text, so two keys that parse to the same
    // number share one entry and the later one wins.
    for (const auto& [key, flag_value] : flags.members()) {
      std::int64_t flag = 0;
      if (!parse_c_integer(key, flag) || !in_range(flag, 0, kMaxScriptFlag)) {
        return bad(": view.flags: script flags 0-2943 expected ('" + key + "')");
      }
      bool on = false;
      std::int64_t number = 0;
      if (flag_value.kind == Json::Kind::boolean) {
        on = flag_value.bool_value;
      } else if (read_int(flag_value, number) && (number == 0 || number == 1)) {
        on = number == 1;
      } else {
        // A number other than 0 or 1 is refused instead of being taken as true.
        return bad(": view.flags: 0 or 1 expected");
      }
      view.flags[static_cast<std::int32_t>(flag)] = on;
    }
  }

  if (present(v, "globals")) {
    const Json& globals = v.get("globals");
    if (globals.kind != Json::Kind::object) return bad(": view.globals must be an object");
    // A global is either a bare number, written as 4 bytes, or an object with a value and an
    // optional size of 1, 2 or 4. The size is tested before the remainder is taken, so a size of 0
    // is refused without dividing by it.
    for (const auto& [key, word] : globals.members()) {
      std::int64_t offset = 0;
      std::int64_t size = 4;
      std::int64_t word_value = 0;
      bool valid = parse_c_integer(key, offset);
      if (word.kind == Json::Kind::object) {
        size = int_or(word.get("size"), 4);
        valid = valid && read_int(word.get("value"), word_value);
      } else {
        valid = valid && read_int(word, word_value);
      }
      // The offset is range-checked before anything is added to it: a key the reader clamps to the 64-bit
      // maximum must not wrap round to a small offset.
      valid = valid && (size == 1 || size == 2 || size == 4) && offset >= kFirstViewByte && offset <= kViewEnd - size &&
              offset % size == 0;
      // The end limit depends on the size: 4 bytes may start at 0x33c at the latest (0x340 - 4), a
      // single byte at 0x33f. Offset 0xaa passes with size 2 but not with size 4, since 170 leaves
      // a remainder of 2.
      if (!valid) return bad(": view.globals: offsets 0xa8-0x33f (aligned) with values expected ('" + key + "')");
      view.globals.push_back(
          ViewWord{static_cast<std::int32_t>(offset), static_cast<std::int32_t>(size), low32(word_value)});
    }
  }

  if (present(v, "after_maps")) {
    const Json& maps = v.get("after_maps");
    if (maps.kind != Json::Kind::array) return bad(": view.after_maps must be an array");
    if (!read_maps(maps, view.after_maps)) return bad(": view.after_maps: 0-1199 expected");
  }

  if (present(v, "until")) {
    const std::string& until = v.get("until").as_string();
    if (until != "free_play" && until != "transfer") return bad(": view.until: free_play or transfer expected");
    view.until_transfer = until == "transfer";
  }

  if (present(v, "done_flag")) {
    if (!read_int(v.get("done_flag"), value) || !in_range(value, 0, kMaxScriptFlag)) {
      return bad(": view.done_flag: a flag 0-2943 expected");
    }
    view.done_flag = static_cast<std::int32_t>(value);
  }

  if (present(v, "cut_to")) {
    if (!read_place(v.get("cut_to"), view.cut_to)) return bad(": view.cut_to needs map (0-1199), x, y and z");
    view.has_cut_to = true;
  }

  if (present(v, "keep")) {
    const Json& keep = v.get("keep");
    if (keep.kind != Json::Kind::array) return bad(": view.keep must be an array");
    for (std::size_t i = 0; i < keep.size(); ++i) {
      std::int64_t flag = 0;
      // A kept flag must also be set by the view: with only flag 5 in view.flags, keep [5] passes
      // and keep [6] is refused. An empty keep list passes even without flags.
      if (!read_int(keep.at(i), flag) || !in_range(flag, 0, kMaxScriptFlag) ||
          view.flags.find(static_cast<std::int32_t>(flag)) == view.flags.end()) {
        return bad(": view.keep: a flag of view.flags expected");
      }
      view.keep.push_back(static_cast<std::int32_t>(flag));
    }
  }
  return true;
}

bool read_boss(const Json& element, const std::string& path, SeedBoss& boss, std::string* error) {
  auto bad = [&](const std::string& text) { return fail(error, path + text); };
  if (element.kind != Json::Kind::object) return bad(": a boss must be an object");
  std::int64_t value = 0;
  if (!read_int(element.get("encounter"), value) || !in_range(value, 0, kInt32Max)) return bad(": encounter missing");
  boss.encounter = static_cast<std::int32_t>(value);
  boss.name = element.get("name").as_string();
  if (!read_int(element.get("map"), value) || !in_range(value, 0, kMaxMap)) return bad(": map (0-1199) missing");
  boss.map = static_cast<std::int32_t>(value);

  if (present(element, "maps")) {
    const Json& maps = element.get("maps");
    if (maps.kind != Json::Kind::array) return bad(": maps must be an array");
    if (!read_maps(maps, boss.maps)) return bad(": maps: 0-1199 expected");
  }
  // Makes sure the boss's own map is among its maps. Map 12 with maps [30, 31] gives [12, 30, 31],
  // but [30, 12] stays as it is, so the first entry is not always the boss's own map.
  if (std::find(boss.maps.begin(), boss.maps.end(), boss.map) == boss.maps.end()) {
    boss.maps.insert(boss.maps.begin(), boss.map);
  }

  if (present(element, "view")) {
    const Json& view = element.get("view");
    if (view.kind != Json::Kind::object) return bad(": view must be an object");
    boss.has_view = true;
    // read_view has already reported the error under this boss's path, so the failure is passed on
    // without a second message.
    if (!read_view(view, boss.view, path, error)) return false;
  }

  if (present(element, "game")) {
    const std::string& game = element.get("game").as_string();
    if (game == "taven") {
      boss.game = 1;
    } else if (game == "mirra") {
      boss.game = 2;
    } else {
      return bad(": game: taven or mirra expected");
    }
  }
  return read_seed_ask(element.get("ask"), boss.ask, path, error);
}

}  // namespace

// Builds the ask in a local result and moves it out only after every check has passed, so on
// failure the caller's ask is unchanged. The path is put before each message to tell which element
// was wrong.
bool read_seed_ask(const Json& ask, SeedAsk& out, const std::string& path, std::string* error) {
  auto bad = [&](const std::string& text) { return fail(error, path + text); };
  // A null ask is not an error: it returns before anything is written, so the output's present
  // member keeps its value.
  if (ask.kind == Json::Kind::null) return true;
  if (ask.kind != Json::Kind::object) return bad(": ask must be an object");

  SeedAsk result;
  const std::string& text = ask.get("text").as_string();
  std::size_t begin = 0;
  // Splits at each newline and checks every line as it is added, so a long text stops at its
  // fourth line. "Enter?\nSure?" gives end 6, then begin 7, then a last line that runs to the end.
  // An empty text or a trailing newline yields an empty line and is refused.
  for (;;) {
    const std::size_t end = text.find('\n', begin);
    result.lines.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    const std::string& line = result.lines.back();
    if (result.lines.size() > kMaxAskLines || line.empty() || line.size() > kMaxAskLineBytes) {
      return bad(": ask.text: 1-3 lines of 1-34 characters expected");
    }
    if (end == std::string::npos) break;
    begin = end + 1;
  }

  if (present(ask, "answers")) {
    const Json& answers = ask.get("answers");
    // The count is tested before the two answers are looked at, and their order matters: the first
    // is yes, the second no.
    if (answers.kind != Json::Kind::array || answers.size() != 2 || !short_text(answers.at(0).as_string()) ||
        !short_text(answers.at(1).as_string())) {
      return bad(": ask.answers: [yes, no] expected");
    }
    result.yes = answers.at(0).as_string();
    result.no = answers.at(1).as_string();
  }

  if (present(ask, "doors")) {
    const Json& doors = ask.get("doors");
    if (doors.kind != Json::Kind::array) return bad(": ask.doors must be an array");
    // Giving a door list at all turns any_door off, so an empty list leaves an ask that names no
    // door.
    result.any_door = false;
    for (std::size_t i = 0; i < doors.size(); ++i) {
      std::int64_t door = 0;
      if (!read_int(doors.at(i), door) || door < 0) return bad(": ask.doors: door ids expected");
      result.doors.push_back(door);
    }
  }

  if (present(ask, "again")) {
    const std::string& again = ask.get("again").as_string();
    if (again != "visit" && again != "always") return bad(": ask.again: \"visit\" or \"always\" expected");
    result.again_visit = again == "visit";
  }

  if (present(ask, "options")) {
    const Json& options = ask.get("options");
    if (options.kind != Json::Kind::array) return bad(": ask.options must be an array");
    for (std::size_t i = 0; i < options.size(); ++i) {
      const Json& o = options.at(i);
      // A missing number becomes -1, which the range tests below refuse, so absence needs no check
      // of its own.
      const std::int64_t map = int_or(o.get("map"), -1);
      const std::int64_t window = int_or(o.get("window"), -1);
      const std::int64_t choice = int_or(o.get("choice"), -1);
      SeedAskOption option;
      option.text = o.get("text").as_string();
      // The choice is a code offset kept in a 32-bit field: one beyond that range would be cut to another place.
      const bool valid = in_range(map, 0, kMaxMap) && in_range(window, 0, kInt32Max) && window % 4 == 0 &&
                         choice > window && choice <= kInt32Max && choice % 4 == 0 && short_text(option.text) &&
                         read_place(o.get("to"), option.to);
      // Both offsets must be multiples of 4, with the choice after its window: window 0x100 goes
      // with choice 0x140, but not with 0x100 or 0x142. The destination is read last, straight
      // into the option, and only when everything before it holds.
      if (!valid) {
        return bad(": ask.options[" + std::to_string(i) +
                   "]: map, window and choice (code offsets), text and to {map, x, y, z} expected");
      }
      option.map = static_cast<std::int32_t>(map);
      option.window = static_cast<std::int32_t>(window);
      option.choice = static_cast<std::int32_t>(choice);
      result.options.push_back(std::move(option));
    }
  }

  // Set only here, so an ask marked present has passed all the checks above.
  result.present = true;
  out = std::move(result);
  return true;
}

// Appends the bosses in seed order; null means the seed has none. On failure the bosses read
// before the bad one are still in the output, so a caller must not use it after false.
bool read_seed_bosses(const Json& bosses, std::vector<SeedBoss>& out, std::string* error) {
  if (bosses.kind == Json::Kind::null) return true;
  if (bosses.kind != Json::Kind::array) return fail(error, "bosses must be an array");
  for (std::size_t i = 0; i < bosses.size(); ++i) {
    SeedBoss boss;
    // The index becomes the start of every message about this boss, so the third one reports as
    // "bosses[2]: map (0-1199) missing".
    if (!read_boss(bosses.at(i), "bosses[" + std::to_string(i) + "]", boss, error)) return false;
    out.push_back(std::move(boss));
  }
  return true;
}

}  // namespace kv::game::ap
