// Each seed's own memory card: its file name, and building it once from this seed's saves on the player's card.
#include "game/ap/seed_card.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <system_error>

#include "disc/hash.h"
#include "game/ap/ap_files.h"
#include "runtime/base/bytes.h"
#include "runtime/base/file_write.h"
#include "runtime/base/text_convert.h"
#include "settings/config_paths.h"

namespace kv::game::ap {

using kv::runtime::append_utf8;

namespace {

// A player's card file is usable only as a bare 128 KiB image.
constexpr std::uintmax_t kCardFileBytes = 131072;
// One save block, and the offset of its 16-bit used length.
constexpr std::size_t kSaveBlockBytes = 8192;
constexpr std::size_t kSaveLengthOffset = 538;
// Save numbers a card can hold sidecars for.
constexpr int kFirstSaveNumber = 1;
constexpr int kLastSaveNumber = 15;

int copy_failed(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return -1;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(const std::string& text, std::size_t pos) {
  while (pos < text.size() && is_json_space(text[pos])) ++pos;
  return pos;
}

bool read_hex4(const std::string& text, std::size_t pos, std::uint32_t& value) {
  if (text.size() - pos < 4) return false;
  value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int h = runtime::hex_digit_value(text[pos + i]);
    if (h < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(h);
  }
  return true;
}

// The position just after the first `"key"` that is followed (after white space) by ':', or npos.
std::size_t find_member_colon(const std::string& text, const std::string& key) {
  const std::string quoted = "\"" + key + "\"";
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(quoted, from);
    if (at == std::string::npos) return std::string::npos;
    const std::size_t colon = skip_space(text, at + quoted.size());
    if (colon < text.size() && text[colon] == ':') return colon + 1;
    from = at + 1;
  }
}

// The save number of a save file of this game ("<product code>AV2-ANN"), or -1.
int save_number(const std::string& name, std::span<const std::string> product_codes) {
  for (const std::string& code : product_codes) {
    const std::string prefix = code + "AV2-A";
    if (name.size() != prefix.size() + 2 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const char tens = name[prefix.size()];
    const char ones = name[prefix.size() + 1];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') continue;
    return (tens - '0') * 10 + (ones - '0');
  }
  return -1;
}

// "sha256:" and the digest of the save's used bytes: min(its 16-bit length at offset 538, 8192).
std::string save_hash(std::span<const std::uint8_t> block) {
  std::size_t used = runtime::load_u16le(block, kSaveLengthOffset).value_or(0);
  used = std::min(used, kSaveBlockBytes);
  return "sha256:" + disc::sha256_hex(block.first(used));
}

bool read_text(const std::filesystem::path& path, std::string& text) {
  text.clear();
  return read_whole_file(path, text);
}

// Save numbers 0-99 in two decimal digits, as the sidecar names spell them.
std::string two_digits(int number) {
  return {static_cast<char>('0' + (number / 10) % 10), static_cast<char>('0' + number % 10)};
}

}  // namespace

std::string clean_card_folder_name(const std::string& name) {
  static constexpr std::string_view kUnsafe = "<>:/\\|?*\"";
  std::string cleaned = name;
  for (char& c : cleaned) {
    if (static_cast<unsigned char>(c) < 0x20 || kUnsafe.find(c) != std::string_view::npos) c = '_';
  }
  while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
  return cleaned.empty() ? "_" : cleaned;
}

std::filesystem::path seed_memcard_path(const std::string& seed_id, const std::string& slot_name,
                                        const std::filesystem::path& folder) {
  const std::filesystem::path base = folder.empty() ? settings::config_folder() / "archipelago" : folder;
  return base / runtime::utf8_to_path(clean_card_folder_name(seed_id) + "_" + clean_card_folder_name(slot_name)) /
         "memcard1.mcd";
}

std::filesystem::path seed_card_sidecar_path(const std::filesystem::path& card, int number) {
  std::filesystem::path sidecar = card;
  sidecar.replace_extension();
  sidecar += ".slot" + two_digits(number) + ".ap.json";
  return sidecar;
}

bool sidecar_string_member(const std::string& text, const std::string& key, std::string& value) {
  const std::size_t after_colon = find_member_colon(text, key);
  if (after_colon == std::string::npos) return false;
  std::size_t pos = skip_space(text, after_colon);
  if (pos >= text.size() || text[pos] != '"') return false;
  ++pos;
  std::string out;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '"') {
      value = std::move(out);
      return true;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (pos >= text.size()) return false;
    const char e = text[pos++];
    if (const int byte = kv::runtime::json_escape_byte(e); byte >= 0) {
      out.push_back(static_cast<char>(byte));
      continue;
    }
    switch (e) {
      case 'u': {
        std::uint32_t u = 0;
        // Four characters that are not all hexadecimal digits leave the member without a value.
        if (!read_hex4(text, pos, u)) return false;
        pos += 4;
        std::uint32_t v = 0;
        if (u >= 0xD800 && u <= 0xDBFF && text.size() - pos >= 6 && text[pos] == '\\' && text[pos + 1] == 'u' &&
            read_hex4(text, pos + 2, v)) {
          pos += 6;
          append_utf8(out, 0x10000u + (u - 0xD800u) * 0x400u + (v - 0xDC00u));
        } else {
          append_utf8(out, u);
        }
        break;
      }
      default:
        out.push_back(e);
    }
  }
  return false;
}

std::string rewrite_sidecar_text(const std::string& text, const std::string& hash) {
  const std::size_t brace = skip_space(text, 0);
  if (brace >= text.size() || text[brace] != '{') return {};
  std::string out = text;

  // Replace the first "save_hash" string value, or insert the member after the '{'.
  const std::string key = "\"save_hash\"";
  bool replaced = false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = out.find(key, from);
    if (at == std::string::npos) break;
    std::size_t pos = skip_space(out, at + key.size());
    if (pos < out.size() && out[pos] == ':') {
      pos = skip_space(out, pos + 1);
      if (pos < out.size() && out[pos] == '"') {
        const std::size_t close = out.find('"', pos + 1);
        if (close == std::string::npos) return {};
        out.replace(pos + 1, close - pos - 1, hash);
        replaced = true;
        break;
      }
    }
    from = at + 1;
  }
  if (!replaced) {
    const std::size_t next = skip_space(out, brace + 1);
    const bool empty_object = next < out.size() && out[next] == '}';
    out.insert(brace + 1, "\n \"save_hash\": \"" + hash + "\"" + (empty_object ? "" : ","));
  }

  // Sidecars of versions 0 and 1 carry no save hash; with one they are version 2.
  const std::size_t after_colon = find_member_colon(out, "version");
  if (after_colon != std::string::npos) {
    const std::size_t pos = skip_space(out, after_colon);
    if (pos < out.size() && (out[pos] == '0' || out[pos] == '1') &&
        (pos + 1 >= out.size() || out[pos + 1] < '0' || out[pos + 1] > '9')) {
      out[pos] = '2';
    }
  }
  return out;
}

int copy_seed_saves(const std::filesystem::path& seed_card, const std::vector<std::filesystem::path>& player_cards,
                    const std::string& seed_id, const std::string& slot_name, std::string* error, SeedCardImage& image,
                    std::span<const std::string> product_codes, std::vector<std::string>* without_sidecar) {
  if (without_sidecar != nullptr) without_sidecar->clear();
  std::error_code ec;
  // The seed card is built once: as soon as anything is there, later saves are never carried again.
  const std::filesystem::file_status existing = std::filesystem::status(seed_card, ec);
  if (!ec && std::filesystem::exists(existing)) return 0;
  if (player_cards.empty()) return 0;

  std::filesystem::path temp_card = seed_card;
  temp_card += ".tmp";
  const std::filesystem::path* source_card = nullptr;
  std::set<int> carried;
  std::map<int, std::string> hashes;

  for (const std::filesystem::path& card : player_cards) {
    if (card.empty()) continue;
    if (!std::filesystem::is_regular_file(card, ec) || ec) continue;
    const std::uintmax_t size = std::filesystem::file_size(card, ec);
    if (ec || size != kCardFileBytes) continue;

    std::set<int> matched;
    for (int number = kFirstSaveNumber; number <= kLastSaveNumber; ++number) {
      std::string text;
      read_text(seed_card_sidecar_path(card, number), text);
      std::string seed_value;
      std::string slot_value;
      if (sidecar_string_member(text, "seed", seed_value) && seed_value == seed_id &&
          sidecar_string_member(text, "slot_name", slot_value) && slot_value == slot_name) {
        matched.insert(number);
      }
    }
    if (matched.empty()) continue;

    std::filesystem::create_directories(seed_card.parent_path(), ec);
    std::filesystem::copy_file(card, temp_card, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return copy_failed(error, "can't copy " + runtime::path_to_utf8(card) + ": " + ec.message());

    if (!image.load(temp_card)) {
      std::filesystem::remove(temp_card, ec);
      continue;
    }
    carried.clear();
    hashes.clear();
    for (const std::string& name : image.file_names()) {
      const int number = save_number(name, product_codes);
      if (number > 0 && matched.count(number) != 0) {
        carried.insert(number);
        std::array<std::uint8_t, kSaveBlockBytes> block{};
        if (image.read_file(name, block)) hashes[number] = save_hash(block);
        continue;
      }
      // Other games' files, other saves of this game and saves of other seeds stay on the player's card only;
      // one that cannot be deleted would go to the seed card with the saves, so nothing is built this time.
      if (!image.delete_file(name)) {
        std::filesystem::remove(temp_card, ec);
        return copy_failed(error,
                           "can't delete " + name + " from the seed card's copy of " + runtime::path_to_utf8(card));
      }
    }
    if (carried.empty()) {
      std::filesystem::remove(temp_card, ec);
      continue;
    }
    source_card = &card;
    break;
  }
  if (source_card == nullptr) return 0;

  // The sidecars are written before the card is moved into place: until the card is there, the next start
  // builds it again, so a sidecar that could not be written is retried instead of leaving a save without it.
  std::vector<std::filesystem::path> written;
  const auto undo = [&] {
    for (const std::filesystem::path& path : written) std::filesystem::remove(path, ec);
    std::filesystem::remove(temp_card, ec);
  };
  std::vector<std::string> missing;  // saves carried without their sidecar, with the reason
  for (const int number : carried) {
    const std::filesystem::path target = seed_card_sidecar_path(seed_card, number);
    std::string rewritten;
    std::string reason;
    if (const auto hash = hashes.find(number); hash == hashes.end()) {
      reason = "the save could not be read";
    } else {
      std::string text;
      read_text(seed_card_sidecar_path(*source_card, number), text);
      rewritten = rewrite_sidecar_text(text, hash->second);
      if (rewritten.empty()) reason = "its sidecar on your card is not usable";
    }
    if (!reason.empty()) {
      // A sidecar left there by an earlier start would not belong to this save.
      std::filesystem::remove(target, ec);
      missing.push_back("save " + two_digits(number) + " (" + reason + ")");
      continue;
    }
    std::string write_error;
    if (!runtime::write_text_file_atomic(target, rewritten, write_error, ".tmp")) {
      undo();
      return copy_failed(error, "the sidecar of save " + two_digits(number) +
                                    " can't be written, so nothing was copied: " + write_error);
    }
    written.push_back(target);
  }

  std::filesystem::rename(temp_card, seed_card, ec);
  if (ec) {
    undo();
    return copy_failed(error, "can't write " + runtime::path_to_utf8(seed_card));
  }
  if (without_sidecar != nullptr) *without_sidecar = std::move(missing);
  // Only a save whose sidecar is beside it plays on as this seed's save; the others are named apart.
  return static_cast<int>(written.size());
}

}  // namespace kv::game::ap
