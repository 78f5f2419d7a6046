// The one Archipelago state of the run with its accessors, the Archipelago log line, the script-flag and
// story-window tests and the field text encoding.
#include "game/ap/logic/ap_state.h"

#include <utility>

#include "disc/glyphs.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/link_poll.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/text/field_text.h"
#include "runtime/base/log.h"
#include "runtime/host/runtime.h"

namespace kv::game::ap::logic {

namespace {

// The story position: signed 32-bit script globals at these byte offsets.
constexpr std::size_t kStoryChapterGlobal = 0xa0;
constexpr std::size_t kStoryStepGlobal = 0xa4;
// The script flag that tells the two story routes apart.
constexpr std::int32_t kRouteFlag = 1;
// Messages in the chest/gift window are held to this many bytes; a longer one keeps its first 33 and a ".".
constexpr std::size_t kBannerMessageBytes = 34;
// Window bytes around and between the messages of the chest/gift window.
constexpr std::uint8_t kBannerStart[] = {131, 128, 1};
constexpr std::uint8_t kBannerBetween[] = {129, 128};
constexpr std::uint8_t kBannerEnd[] = {131, 128, 0, 130, 128, 0};
// Glyph codes above this are not in the font's width table.
constexpr int kLastGlyphCode = 0x3FFF;

// The glyph code of one text byte, or -1 for a byte the field text leaves out. Bytes of 0x80 and above are not
// field text and show as "?"; control bytes would act as window commands, so they are dropped.
int glyph_code_of(std::uint8_t byte) {
  if (byte >= 0x80) byte = '?';
  if (byte < 0x20 || byte == 0x7f) return -1;
  const int european = kv::disc::european_punctuation_glyph(kv::disc::release_language(), byte);
  if (european >= 0) return european;
  std::uint32_t c = byte;
  kv::game::field::font_code_of(c, 0, 1);
  return static_cast<int>(c);
}

}  // namespace

// ---- The state and its accessors ----

ApState& ap_state() {
  static ApState state;
  return state;
}

bool ap_active() { return ap_state().active; }

const Seed* active_seed() {
  const ApState& s = ap_state();
  return s.active ? &s.seed : nullptr;
}

const std::vector<std::string>& ap_seed_patch_lines() {
  static const std::vector<std::string> none;
  const ApState& s = ap_state();
  return s.active ? s.seed.patches : none;
}

const SeedLocation* find_location(std::int64_t id) {
  const ApState& s = ap_state();
  const auto it = s.location_by_id.find(id);
  if (it == s.location_by_id.end() || it->second >= s.seed.locations.size()) return nullptr;
  return &s.seed.locations[it->second];
}

bool location_checked(std::int64_t id) { return ap_state().checked_set.count(id) != 0; }

std::string location_player_name(const SeedLocation& location) {
  if (!location.player_name.empty()) return location.player_name;
  ApState& s = ap_state();
  if (s.link) {
    std::string name = s.link->player_name(location.player);
    if (!name.empty()) return name;
  }
  return "player " + std::to_string(location.player);
}

std::uint64_t ap_counts() {
  const ApState& s = ap_state();
  // Unsigned sums wrap instead of overflowing; a negative ambush count is added as it stands.
  std::uint64_t count = s.give_queue.size();
  count += s.progress.characters_waiting.size();
  count += static_cast<std::uint64_t>(static_cast<std::int64_t>(s.progress.ambushes));
  const auto index = static_cast<std::uint64_t>(s.progress.received_index);
  if (index < s.received.size()) count += s.received.size() - index;
  return count;
}

const char* ap_key_name(std::int32_t key) {
  static std::string text;
  const ApState& s = ap_state();
  // Seed::items is ordered by AP item id, so the first match is the one of the lowest id.
  for (const auto& [id, item] : s.seed.items) {
    if (item.kind == "key" && item.key == key) {
      text = seed_item_text(item);
      return text.c_str();
    }
  }
  text = "Key " + std::to_string(key);
  return text.c_str();
}

bool ap_take_new_game_flag() {
  ApState& s = ap_state();
  const bool applied = s.hub_new_game_applied;
  s.hub_new_game_applied = false;
  return applied;
}

bool ap_new_game_flag() { return ap_state().hub_new_game_applied; }

std::span<const std::uint8_t> ap_show_banner_text() {
  ApState& s = ap_state();
  if (s.deferred_messages.empty() || kv::runtime::runtime_instance().vblank_count != s.deferred_vblank) return {};
  std::vector<std::uint8_t> out(std::begin(kBannerStart), std::end(kBannerStart));
  bool first = true;
  for (const std::string& message : s.deferred_messages) {
    if (!first) out.insert(out.end(), std::begin(kBannerBetween), std::end(kBannerBetween));
    first = false;
    if (message.size() > kBannerMessageBytes) {
      append_field_text(out, std::string_view(message).substr(0, kBannerMessageBytes - 1));
      append_field_text(out, ".");
    } else {
      append_field_text(out, message);
    }
  }
  out.insert(out.end(), std::begin(kBannerEnd), std::end(kBannerEnd));
  s.banner_text = std::move(out);
  s.deferred_messages.clear();
  return s.banner_text;
}

bool ap_deathlink_wanted() {
  const ApState& s = ap_state();
  return s.active && s.seed.deathlink;
}

// ---- Shared helpers ----

void ap_log(std::string_view text) { kv::runtime::log_line(text_with_prefix("[ap] ", text)); }

void ap_log(kv::runtime::LogLevel level, std::string_view text) {
  kv::runtime::log_line(level, text_with_prefix("[ap] ", text));
}

std::string text_with_prefix(const char* prefix, std::string_view text) {
  std::string out(prefix != nullptr ? prefix : "");
  out.append(text);
  return out;
}

bool script_flag_set(std::int32_t n) {
  if (n < 0) return false;
  const auto& flags = kv::game::field::field_context().flag_bits;
  const auto byte = static_cast<std::size_t>(n) / 8;
  if (!flags.fits(byte, 1)) return false;
  return ((flags.u8(byte) >> (static_cast<unsigned>(n) % 8)) & 1) != 0;
}

bool story_window_open(const StoryWindow& window) {
  const bool route_flag = script_flag_set(kRouteFlag);
  if ((window.route == 1 && !route_flag) || (window.route == 2 && route_flag)) return false;
  if (window.flag >= 0) return script_flag_set(window.flag);
  // chapter * 65536 + step as the console computes it: wrapping 32-bit arithmetic.
  auto position = [](std::int32_t chapter, std::int32_t step) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(chapter) * 65536u + static_cast<std::uint32_t>(step));
  };
  const auto& globals = kv::game::field::field_context().script_globals;
  const std::int32_t now =
      globals.valid() ? position(globals.s32(kStoryChapterGlobal), globals.s32(kStoryStepGlobal)) : 0;
  return position(window.from_chapter, window.from_step) <= now && now <= position(window.to_chapter, window.to_step);
}

std::int32_t field_text_width(std::string_view text) {
  const kv::game::field::FieldFont font = kv::game::field::field_font();
  if (font.empty()) return 0;
  std::int32_t width = 0;
  for (const char ch : text) {
    const int code = glyph_code_of(static_cast<std::uint8_t>(ch));
    if (code < 0 || code > kLastGlyphCode) continue;
    width += font.width(code) + 1;
  }
  return width;
}

void append_field_text(std::vector<std::uint8_t>& out, std::string_view text) {
  for (const char ch : text) {
    const int code = glyph_code_of(static_cast<std::uint8_t>(ch));
    if (code < 0) continue;
    if (code < 128) {
      out.push_back(static_cast<std::uint8_t>(code));
    } else {
      out.push_back(static_cast<std::uint8_t>((code & 0x7f) | 0x80));
      out.push_back(static_cast<std::uint8_t>((code >> 7) & 0xff));
    }
  }
}

std::vector<std::uint8_t> field_text_bytes(std::string_view text) {
  std::vector<std::uint8_t> out;
  append_field_text(out, text);
  return out;
}

// ---- Link and reset ----

void attach_link(std::unique_ptr<kv::ap_net::Link> link) {
  ApState& s = ap_state();
  const bool attached = link != nullptr;
  // The old link is deleted here, through its virtual destructor.
  s.link = std::move(link);
  s.connected = false;
  s.wrong_seed = false;
  kv::runtime::runtime_instance().ap_poll = attached ? &poll_link : nullptr;
  if (attached) ap_log("connecting to the server");
}

void ap_reset() {
  ApState fresh;
  ap_state() = std::move(fresh);
  hub_state_apply(nullptr);
  kv::runtime::runtime_instance().ap_poll = nullptr;
  remove_logic_hooks();
}

}  // namespace kv::game::ap::logic
