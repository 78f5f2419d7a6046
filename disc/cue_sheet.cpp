// The system's one cue-sheet parser: finds the track file that a cue sheet names first.
#include "disc/cue_sheet.h"

#include <fstream>
#include <vector>

#include "runtime/base/text_convert.h"

namespace kv::disc {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The line's track name when it is a FILE line; `is_file_line` tells whether the keyword was there at all.
std::optional<std::string> file_line_name(std::string_view line, bool& is_file_line) {
  is_file_line = false;
  std::size_t pos = 0;
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  constexpr std::string_view kKeyword = "FILE";
  if (line.substr(pos, kKeyword.size()) != kKeyword) return std::nullopt;
  pos += kKeyword.size();
  // The keyword is a whole word: "FILES" or "FILENAME" at the start of a line is not a FILE line.
  if (pos < line.size() && !is_blank(line[pos]) && line[pos] != '"') return std::nullopt;
  is_file_line = true;
  const std::size_t open = line.find('"', pos);
  if (open == std::string_view::npos || open + 1 >= line.size()) return std::nullopt;
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  return std::string(line.substr(open + 1, close - open - 1));
}

}  // namespace

std::optional<std::string> cue_track_name(std::string_view text) {
  // Sheets saved by some Windows editors begin with a UTF-8 byte-order mark, often right before FILE.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    bool is_file_line = false;
    std::optional<std::string> name = file_line_name(line, is_file_line);
    // The first FILE line names the track that holds LBA 0; a later one never stands in for it.
    if (is_file_line) return name;
  }
  return std::nullopt;
}

std::optional<std::string> read_cue_track_name(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> buffer(kCueSheetMaxBytes);
  in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (in.bad()) return std::nullopt;
  return cue_track_name(std::string_view(buffer.data(), got));
}

std::filesystem::path cue_track_path(const std::filesystem::path& cue_path, std::string_view track_name) {
  return cue_path.parent_path() / kv::runtime::utf8_to_path(track_name);
}

bool is_cue_sheet_path(const std::filesystem::path& path) {
  std::string ext = kv::runtime::path_to_utf8(path.extension());
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == ".cue";
}

}  // namespace kv::disc
