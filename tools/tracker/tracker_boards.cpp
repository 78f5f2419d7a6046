// Boards, the player icon and the Universal Tracker zip of the tracker pack.
#include "tools/tracker/tracker_boards.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "disc/png.h"
#include "disc/zip_writer.h"
#include "game/ap/json.h"
#include "runtime/base/text_convert.h"
#include "tools/tracker/tracker_json.h"
#include "tools/tracker/tracker_layout.h"
#include "tools/tracker/tracker_output.h"

namespace kv::tools {

namespace fs = std::filesystem;
using kv::game::ap::Json;

namespace {

constexpr int kMaxBoardSide = 4096;
constexpr int kMaxIconSide = 1024;
constexpr int kDefaultIconSide = 64;
constexpr std::uint32_t kIconWhite = 0xFFFFFFFFu;
// Pixels keep red in the lowest byte, then green, blue and alpha, so this is red E0, green 30,
// blue 2A.
constexpr std::uint32_t kIconRed = 0xFF2A30E0u;
// Zip entries without zip64 hold at most 4 GiB.
constexpr std::uintmax_t kMaxEntryBytes = 0xFFFFFFFFu;

// Read once from the document and shared by all boards, with the colours already turned into pixel
// values.
struct BoardStyle {
  std::uint32_t background, cell, outline, text, hint;
  int label_x, margin;
};

// Each key falls back on its own when missing or malformed. The inner parse_colour turns the
// default text into a pixel value; its fallback of 0 is not reached, because the literals are well
// formed.
BoardStyle read_board_style(const Json& style) {
  return {parse_colour(style.get("background").as_string(), parse_colour("#1c1c22", 0)),
          parse_colour(style.get("cell").as_string(), parse_colour("#283040", 0)),
          parse_colour(style.get("outline").as_string(), parse_colour("#5a6274", 0)),
          parse_colour(style.get("text").as_string(), parse_colour("#e8e8f0", 0)),
          parse_colour(style.get("hint").as_string(), parse_colour("#8c94a8", 0)),
          layout_int(style, "label_x", 50),
          layout_int(style, "margin", 16)};
}

// A cell is an array of x, y, width, height and label. The label is tried at scale 2 and, if it
// needs more than two lines, wrapped again at scale 1.
void draw_cell(Background& canvas, const Json& cell, const BoardStyle& style) {
  const int x = layout_int(cell.at(0), 0);
  const int y = layout_int(cell.at(1), 0);
  const int w = layout_int(cell.at(2), 0);
  const int h = layout_int(cell.at(3), 0);
  const std::string& label = cell.at(4).as_string();
  draw_rounded_box(canvas, x, y, w, h, 8, style.outline);
  // The outline is what remains visible of the first box: this one is a pixel smaller on every
  // side, with the radius reduced by one so that the corners stay parallel.
  draw_rounded_box(canvas, x + 1, y + 1, w - 2, h - 2, 7, style.cell);
  // Leaves label_x on the left and 10 pixels on the right. A cell 200 wide with label_x 50 has 140
  // pixels, which is 11 characters of 12 pixels, or 23 of 6 at the small scale.
  const int tw = w - style.label_x - 10;
  // The test also keeps a negative width from becoming a huge unsigned limit. With a limit of 1
  // every word gets its own line.
  std::vector<std::string> lines = wrap_text(label, tw >= 24 ? static_cast<unsigned>(tw / 12) : 1u);
  int scale = 2, pitch = 18, allowance = 4;
  if (lines.size() > 2) {
    lines = wrap_text(label, tw >= 12 ? static_cast<unsigned>(tw / 6) : 1u);
    scale = 1;
    pitch = 9;
    allowance = 2;
  }
  const std::int64_t count = static_cast<std::int64_t>(lines.size());
  // The allowance makes up for the blank space counted below the last line, 18 - 14 = 4 at scale
  // 2. Two lines in a height of 60 start at (60 + 4 - 36) / 2 = 14, leaving 14 pixels above and
  // below.
  const auto top = static_cast<int>(y + (std::int64_t{h} + allowance - count * pitch) / 2);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    draw_text_scaled(canvas, x + style.label_x, top + static_cast<int>(k) * pitch, tw, lines[k], style.text, scale);
  }
}

// Paints three discs around the centre: white, red, white. Pixels outside the largest stay 0,
// which is fully transparent.
std::vector<std::uint32_t> draw_icon(int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  const std::int64_t m = std::min(width, height);
  // Radii scale with the shorter side; a side of 64 gives 26, 20 and 8.
  const std::int64_t r1 = 26 * m / 64, r2 = 20 * m / 64, r3 = m / 8;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      // Distances are doubled to measure from pixel centres in whole numbers: at width 64, columns
      // 31 and 32 give -1 and 1. The squared radii are therefore multiplied by 4.
      const std::int64_t dx = 2LL * c + 1 - width;
      const std::int64_t dy = 2LL * r + 1 - height;
      const std::int64_t d = dx * dx + dy * dy;
      std::uint32_t& p =
          pixels[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)];
      // The order matters: each smaller disc paints over the larger one before it.
      if (d <= 4 * r1 * r1) p = kIconWhite;
      if (d <= 4 * r2 * r2) p = kIconRed;
      if (d <= 4 * r3 * r3) p = kIconWhite;
    }
  }
  return pixels;
}

// The size is checked before any memory is taken for the file.
bool read_whole_file(const fs::path& file, std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxEntryBytes) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.resize(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that became shorter after its size was taken gives a short read and counts as a
  // failure.
  return static_cast<std::uintmax_t>(in.gcount()) == size;
}

void print_error(const std::string& text) {
  const std::string line = "tracker maps: the Universal Tracker zip: " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

// A render has a file path and is loaded only when its turn comes; a board has its bytes from the
// start and an empty path. The writing loop tells them apart by that path.
struct ZipEntry {
  std::string name;
  fs::path file;
  std::vector<std::uint8_t> bytes;
};

}  // namespace

// Runs of spaces count as one and never make an empty line, so blank text gives no lines. With a
// limit of 7, "red key door" becomes "red key" (3 + 1 + 3 = 7) and "door".
std::vector<std::string> wrap_text(std::string_view text, unsigned max) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // The last word has no space after it; find then gives npos, which min turns into the end of
    // the text.
    const std::size_t end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, end - i);
    i = end;
    // An empty line takes the next word whatever its length, which is why a long word is never
    // split.
    if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() <= max) {
      line += ' ';
      line += word;
    } else {
      lines.push_back(std::move(line));
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// A failure partway leaves the boards drawn so far in the list, so its content is complete only
// when the result is true.
bool render_boards(std::vector<NamedFile>& out, std::string* error) {
  out.clear();
  std::string text, read_error;
  Json doc;
  std::string parse_error;
  if (!tracker_boards_text(text, read_error)) {
    if (error) *error = "the built-in boards are not readable (" + read_error + ")";
    return false;
  }
  if (!Json::parse(text, doc, &parse_error) || doc.get("boards").kind != Json::Kind::array) {
    if (error) *error = "the built-in boards are not readable (" + parse_error + ")";
    return false;
  }
  const Json& boards = doc.get("boards");
  const BoardStyle style = read_board_style(doc.get("style"));
  for (std::size_t b = 0; b < boards.size(); ++b) {
    const Json& board = boards.at(b);
    const std::string& path = board.get("path").as_string();
    const int width = layout_int(board, "width", 0);
    const int height = layout_int(board, "height", 0);
    // The path is only tested here, against a dummy folder; the result is not kept. The side
    // limits bound the memory of the canvas made next.
    if (!layout_output_path(".", path) || width < 1 || width > kMaxBoardSide || height < 1 || height > kMaxBoardSide) {
      if (error) *error = "bad board entry " + path;
      return false;
    }
    Background canvas{width, height,
                      std::vector<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                                 style.background)};
    const int text_width = width - 2 * style.margin;
    // Scale 4 makes the title 28 pixels tall, so it ends above row 42 and stays clear of the hint
    // at row 50.
    draw_text_scaled(canvas, style.margin, 14, text_width, board.get("title").as_string(), style.text, 4);
    draw_text(canvas, style.margin, 50, text_width, board.get("hint").as_string(), style.hint);
    const Json& cells = board.get("cells");
    for (std::size_t c = 0; c < cells.size(); ++c) draw_cell(canvas, cells.at(c), style);
    out.push_back({path, kv::disc::png_encode_rgb_into(canvas.pixels, static_cast<std::uint32_t>(width),
                                                       static_cast<std::uint32_t>(height))});
  }
  const Json& icon = doc.get("player_icon");
  const std::string& icon_path = icon.get("path").as_string();
  const int icon_width = layout_int(icon, "width", kDefaultIconSide);
  const int icon_height = layout_int(icon, "height", kDefaultIconSide);
  if (!layout_output_path(".", icon_path) || icon_width < 1 || icon_width > kMaxIconSide || icon_height < 1 ||
      icon_height > kMaxIconSide) {
    if (error) *error = "bad player icon entry " + icon_path;
    return false;
  }
  const auto pixels = draw_icon(icon_width, icon_height);
  // Encoded with alpha, unlike the boards, because the area around the discs is transparent.
  out.push_back({icon_path, kv::disc::png_encode_rgba(pixels, static_cast<std::uint32_t>(icon_width),
                                                      static_cast<std::uint32_t>(icon_height))});
  // Comparing bytes when names are equal makes the order depend on content alone.
  std::sort(out.begin(), out.end(), [](const NamedFile& a, const NamedFile& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.bytes < b.bytes;
  });
  return true;
}

// Collects the render paths, draws the boards in memory and checks the names before the zip is
// opened, so a bad board or a name clash creates no file.
int write_ut_zip(const Json& layout, const fs::path& folder, const TrackerRenderOptions& options, int errors) {
  std::vector<ZipEntry> entries;
  int missing = 0;
  for (const char* key : {"images", "rooms"}) {
    const Json& list = layout.get(key);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string& path = list.at(i).get("path").as_string();
      const auto file = layout_output_path(folder, path);
      std::error_code ec;
      // A refused path or an image not yet on disk is counted and left out, not treated as an
      // error, so a zip can be made from a partial render.
      if (!file || !fs::is_regular_file(fs::status(*file, ec))) {
        ++missing;
        continue;
      }
      entries.push_back({path, *file, {}});
    }
  }
  std::vector<NamedFile> boards;
  std::string error;
  if (!render_boards(boards, &error)) {
    print_error(error);
    return 1;
  }
  for (NamedFile& board : boards) {
    // Boards join the list one at a time, so two boards with the same name are caught here as well
    // as a board that matches a render.
    const bool taken =
        std::any_of(entries.begin(), entries.end(), [&](const ZipEntry& entry) { return entry.name == board.name; });
    if (taken) {
      print_error(board.name + " is a render and a board");
      return 1;
    }
    entries.push_back({board.name, {}, std::move(board.bytes)});
  }
  boards.clear();
  // Entries are written in name order whatever the layout's order; equal names keep the order in
  // which they were listed.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });

  const fs::path& zip_path = options.ut_zip;
  if (zip_path.has_parent_path()) {
    std::error_code ignored;
    // The result is ignored because a folder that cannot be used shows up when the zip is opened.
    fs::create_directories(zip_path.parent_path(), ignored);
  }
  kv::disc::ZipWriter zip;
  if (!zip.open(zip_path, &error)) {
    print_error(error);
    return 1;
  }
  const std::string zip_text = kv::runtime::path_to_utf8(zip_path);
  const auto n = static_cast<std::int32_t>(entries.size());
  std::uint64_t total_bytes = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry& entry = entries[static_cast<std::size_t>(i)];
    // Called before each entry with the number already done. A false return drops the zip and
    // gives 2, which callers can tell from a failure.
    if (options.progress && !options.progress(TrackerRenderProgress{i, n, zip_text, "zip", entry.name, errors})) {
      zip.abort();
      std::fputs("tracker maps: stopped while writing the Universal Tracker zip (no zip written)\n", stdout);
      std::fflush(stdout);
      return 2;
    }
    if (!entry.file.empty() && !read_whole_file(entry.file, entry.bytes)) {
      zip.abort();
      print_error("could not read " + entry.name);
      return 1;
    }
    if (!zip.add(entry.name, entry.bytes, &error)) {
      zip.abort();
      print_error(error);
      return 1;
    }
    total_bytes += entry.bytes.size();
    entry.bytes.clear();
    // clear alone keeps the allocation; shrinking asks for it to be given back, so the image data
    // does not pile up while the zip is written.
    entry.bytes.shrink_to_fit();
  }
  if (!zip.finish(&error)) {
    zip.abort();
    print_error(error);
    return 1;
  }
  // The count now equals the total and the entry name is empty. The return value is ignored
  // because the zip is already complete.
  if (options.progress) options.progress(TrackerRenderProgress{n, n, zip_text, "zip", "", errors});
  char megabytes[32];
  // Adds no terminating zero, so the text is built from the returned end pointer. The figure
  // counts entry bytes before they go into the zip, in millions: 2,345,678 prints as 2.3.
  const auto result = std::to_chars(megabytes, megabytes + sizeof megabytes,
                                    static_cast<double>(total_bytes) / 1000000.0, std::chars_format::fixed, 1);
  std::string line = "tracker maps: the Universal Tracker zip: " + zip_text + " (" + std::to_string(n) + " files, " +
                     std::string(megabytes, result.ptr) + " MB";
  if (missing > 0) line += ", " + std::to_string(missing) + " of the layout's images not rendered yet";
  line += ")\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace kv::tools
