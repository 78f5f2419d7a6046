// The tracker-map driver: reads the layout, draws the world, area and room images, writes them and the zip.
#include "tools/tracker/tracker_render.h"

#include <cstdio>
#include <string>
#include <vector>

#include "disc/archive.h"
#include "game/ap/json.h"
#include "runtime/base/text_convert.h"
#include "tools/tracker/tracker_background.h"
#include "tools/tracker/tracker_boards.h"
#include "tools/tracker/tracker_json.h"
#include "tools/tracker/tracker_layout.h"
#include "tools/tracker/tracker_output.h"
#include "tools/tracker/tracker_world.h"

namespace kv::tools {

namespace fs = std::filesystem;
using kv::game::ap::Json;

namespace {

// Largest side allowed for an output image. At this limit a canvas of 32-bit pixels takes 4096 x
// 4096 x 4 bytes, 64 MiB.
constexpr int kMaxImageSide = 4096;
constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;
// Used when a background loaded without an error text but has other dimensions than the layout
// gives for it.
constexpr const char* kSizeDiffers = "the disc's background size differs from the layout's";

// A check's dot on one image. The image string must equal an entry's path exactly for the dot to
// be drawn there.
struct CheckDot {
  std::string image;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct Style {
  std::uint32_t background, label, dot, dot_outline;
  int dot_size;
  std::uint32_t door_fill, door_text, door_outline;
};

// Each inner parse_colour call turns a literal into the default for the outer one, so a layout may
// leave a colour out. The values are positional and must stay in the order in which Style declares
// its fields.
Style read_style(const Json& style) {
  const Json& dot = style.get("dot");
  const Json& door = style.get("door");
  return {parse_colour(style.get("background").as_string(), parse_colour("#1c1c22", 0)),
          parse_colour(style.get("label_colour").as_string(), parse_colour("#e8e8f0", 0)),
          parse_colour(dot.get("colour").as_string(), parse_colour("#ff3030", 0)),
          parse_colour(dot.get("outline").as_string(), parse_colour("#ffffff", 0)),
          layout_int(dot, "size", 12),
          parse_colour(door.get("fill").as_string(), parse_colour("#ffd23c", 0)),
          parse_colour(door.get("text").as_string(), parse_colour("#14141a", 0)),
          parse_colour(door.get("outline").as_string(), parse_colour("#14141a", 0))};
}

// Flushes standard output after each line so that the text appears at once even when the output
// goes to a pipe or a file.
void print_line(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  if (stream == stdout) std::fflush(stdout);
}

bool size_ok(int width, int height) {
  return width >= 1 && width <= kMaxImageSide && height >= 1 && height <= kMaxImageSide;
}

// Both sides must already have passed size_ok: a negative side would turn into a huge unsigned
// count here.
Background make_canvas(int width, int height, std::uint32_t colour) {
  return {width, height,
          std::vector<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), colour)};
}

// State of one render. The archive, folder and options are held by reference and must outlive the
// object. Call go() once per object, because it appends to the dot lists and counts upward without
// resetting them. The entry methods depend on go() having filled the layout, the style and the dot
// list they draw from.
class Run {
 public:
  Run(const kv::disc::Archive& archive, const fs::path& folder, const TrackerRenderOptions& options)
      : archive_(archive), folder_(folder), options_(options) {}

  int go();

 private:
  // Tells the caller's callback which entry comes next and returns its answer, where false means
  // stop. It runs before done_ is raised, so the first call reports 0 done. With no callback the
  // run goes on to the end.
  bool report(const std::string& path, const std::string& stage, const std::string& label) const {
    if (!options_.progress) return true;
    return options_.progress(TrackerRenderProgress{done_, total_, path, stage, label, state_.errors});
  }
  // Records a failure without ending the run; the raised count later makes go() return 1.
  void entry_error(const std::string& text) {
    print_line(stderr, "tracker maps: " + text + "\n");
    ++state_.errors;
  }
  void draw_map_dots(Background& canvas, const std::vector<CheckDot>& dots, const std::string& path, int size,
                     std::uint32_t fill) const {
    for (const CheckDot& dot : dots) {
      if (dot.image == path) draw_dot(canvas, dot.x, dot.y, size, fill, style_.dot_outline);
    }
  }
  bool image_entry(const Json& entry);  // false: stop
  bool room_entry(const Json& entry);   // false: stop
  void draw_area(Background& canvas, const Json& entry, const std::string& path);

  const kv::disc::Archive& archive_;
  const fs::path& folder_;
  const TrackerRenderOptions& options_;
  Json layout_;
  Style style_{};
  std::vector<CheckDot> map_dots_;
  std::vector<CheckDot> room_dots_;
  // Shared with write_tracker_image, which receives it for each finished canvas; its counters
  // supply the summary line and the return code.
  TrackerRunState state_;
  std::int32_t done_ = 0;
  std::int32_t total_ = 0;
};

// Draws the labelled maps of one area side by side on a canvas. A map that fails costs only its
// own rectangle, and the rest of the area is still drawn and written.
void Run::draw_area(Background& canvas, const Json& entry, const std::string& path) {
  const Json& maps = entry.get("maps");
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const Json& map = maps.at(i);
    const int x = layout_int(map, "x", 0);
    const int y = layout_int(map, "y", 0);
    const int w = layout_int(map, "w", 0);
    const int h = layout_int(map, "h", 0);
    // The label goes on before the background is loaded, so a map that fails to load still carries
    // its name.
    draw_text(canvas, x, layout_int(map, "label_y", 0) + 1, w, map.get("label").as_string(), style_.label);
    Background background;
    std::string error;
    const bool loaded = load_map_background(archive_, layout_int(map, "map", 0), background, error);
    // A background of the wrong size is handled like a failed load. In that case error is still
    // empty and the fixed size message takes its place.
    if (loaded && background.width == layout_int(map, "bg_w", 0) && background.height == layout_int(map, "bg_h", 0)) {
      blit_resampled(canvas, x, y, w, h, background);
    } else {
      entry_error(path + ": " + (error.empty() ? std::string(kSizeDiffers) : error));
      fill_rect(canvas, x, y, w, h, kOpaqueBlack);
    }
  }
}

// Returns false only when the progress callback asks to stop. Entries that are not selected,
// malformed or failed return true so that the loop in go() moves on to the next.
bool Run::image_entry(const Json& entry) {
  const std::string& path = entry.get("path").as_string();
  if (!path_selected(path, options_)) return true;
  const std::string& kind = entry.get("kind").as_string();
  const bool world = kind == "world";
  if (!report(path, world ? "world" : "area", world ? entry.get("name").as_string() : entry.get("area").as_string())) {
    return false;
  }
  // Counted before the entry is checked, so a bad entry still advances the progress towards
  // total_.
  ++done_;
  const auto file = layout_output_path(folder_, path);
  const int width = layout_int(entry, "width", 0);
  const int height = layout_int(entry, "height", 0);
  if (!file || !size_ok(width, height)) {
    entry_error("bad image entry " + path);
    return true;
  }
  if (kind != "area" && !world) return true;  // other kinds draw nothing
  Background canvas = make_canvas(width, height, style_.background);
  if (world) {
    Background render;
    std::string error;
    if (!render_world_map(archive_, layout_int(entry, "world_map", 0), entry, render, error)) {
      entry_error(path + ": " + error);
      return true;
    }
    blit_resampled(canvas, 0, 0, width, height, render);
    // Gives up the world picture's pixels before the canvas is written, as both can be large.
    render = Background{};
    if (options_.dots) {
      const Json& dots = entry.get("dots");
      for (std::size_t i = 0; i < dots.size(); ++i) {
        draw_dot(canvas, layout_int(dots.at(i), "x", 0), layout_int(dots.at(i), "y", 0), style_.dot_size, style_.dot,
                 style_.dot_outline);
      }
    }
  } else {
    draw_area(canvas, entry, path);
  }
  // Check dots come after the entry's own dots and therefore lie over them where they overlap.
  if (options_.dots) draw_map_dots(canvas, map_dots_, path, style_.dot_size, style_.dot);
  write_tracker_image(state_, path, *file, canvas);
  return true;
}

// Draws one room: the label box on top, the background from row bg_y down, then the doors and
// dots. Unlike an area, a room whose background fails is not written at all.
bool Run::room_entry(const Json& entry) {
  const std::string& path = entry.get("path").as_string();
  if (!path_selected(path, options_)) return true;
  const std::string& label = entry.get("label").as_string();
  if (!report(path, "room", label)) return false;
  ++done_;
  const auto file = layout_output_path(folder_, path);
  const int width = layout_int(entry, "width", 0);
  const int height = layout_int(entry, "height", 0);
  const int bg_y = layout_int(entry, "bg_y", 0);
  const int scale = std::clamp(layout_int(entry, "font_scale", 1), 1, kMaxTextScale);
  // Keeping bg_y below height leaves at least one row for the background.
  if (!file || !size_ok(width, height) || bg_y < 0 || bg_y >= height) {
    entry_error("bad room entry " + path);
    return true;
  }
  Background canvas = make_canvas(width, height, style_.background);
  draw_label_box(canvas, entry.get("label_box"), label, style_.background, style_.label, std::nullopt, scale);
  Background background;
  std::string error;
  const bool loaded = load_map_background(archive_, layout_int(entry, "map", 0), background, error);
  // The background must fill the rest of the canvas exactly: with height 260 and bg_y 20 it has to
  // be 240 rows tall. The blit below therefore copies between areas of equal size.
  if (!loaded || background.width != width || background.height != height - bg_y) {
    entry_error(path + ": " + (error.empty() ? std::string(kSizeDiffers) : error));
    return true;
  }
  blit_resampled(canvas, 0, bg_y, width, height - bg_y, background);
  background = Background{};
  const Json& doors = entry.get("doors");
  for (std::size_t i = 0; i < doors.size(); ++i) {
    const Json& door = doors.at(i);
    draw_label_box(canvas, door.get("box"), door.get("letter").as_string(), style_.door_fill, style_.door_text,
                   style_.door_outline, scale);
  }
  if (options_.dots) {
    // Room dots are half the location size, rounded down: the default 12 gives 6 and 13 also gives
    // 6.
    const int size = layout_int(entry, "location_size", 12) / 2;
    // A second pass over the doors, so that no door's box can cover another door's dot. The check
    // dots follow and end up on top.
    for (std::size_t i = 0; i < doors.size(); ++i) {
      draw_dot(canvas, layout_int(doors.at(i), "x", 0), layout_int(doors.at(i), "y", 0), size, style_.door_fill,
               style_.dot_outline);
    }
    draw_map_dots(canvas, room_dots_, path, size, style_.dot);
  }
  write_tracker_image(state_, path, *file, canvas);
  return true;
}

// Reads the layout, draws the images, then the rooms, and last writes the zip. Returns 0 when
// done, 1 after an unreadable layout, an entry error or a failed zip, and 2 when stopped.
int Run::go() {
  std::string text, error;
  const bool have_text = tracker_layout_text(text, error);
  // The parse runs only if the text was obtained, and the format number is looked at only after a
  // successful parse.
  if (!have_text || !Json::parse(text, layout_, &error) || layout_.get("format").as_int(0) != 1) {
    print_line(stderr, "tracker maps: the built-in layout is not readable (" + error + ")\n");
    return 1;
  }
  text.clear();
  text.shrink_to_fit();
  style_ = read_style(layout_.get("style"));
  const Json::Members& checks = layout_.get("checks").members();
  for (const auto& [name, check] : checks) {
    map_dots_.push_back({check.get("image").as_string(), layout_int(check, "x", 0), layout_int(check, "y", 0)});
  }
  const Json& images = layout_.get("images");
  const Json& rooms = layout_.get("rooms");
  // Counts with the same path filter that the entry methods apply, so done_ equals total_ after a
  // run that was not stopped.
  for (const Json* list : {&images, &rooms}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (path_selected(list->at(i).get("path").as_string(), options_)) ++total_;
    }
  }
  bool stopped = false;
  for (std::size_t i = 0; i < images.size() && !stopped; ++i) stopped = !image_entry(images.at(i));
  // A check without a room has a dot on its map image only. This list must be complete before the
  // first room is drawn.
  for (const auto& [name, check] : checks) {
    if (!check.contains("room")) continue;
    const Json& room = check.get("room");
    room_dots_.push_back({room.get("image").as_string(), layout_int(room, "x", 0), layout_int(room, "y", 0)});
  }
  for (std::size_t i = 0; i < rooms.size() && !stopped; ++i) stopped = !room_entry(rooms.at(i));
  const std::string folder_text = kv::runtime::path_to_utf8(folder_);
  // Stopping returns before the zip step; images already written stay in the folder.
  if (stopped) {
    print_line(stdout, "tracker maps: stopped after " + std::to_string(done_) + " of " + std::to_string(total_) +
                           " image(s); " + std::to_string(state_.written) + " written to " + folder_text + "\n");
    return 2;
  }
  bool zip_failed = false;
  // The zip is attempted even after entry errors, and the error count is handed to the writer. Its
  // result 2 means stopped and 1 means failed.
  if (!options_.ut_zip.empty()) {
    const int zip = write_ut_zip(layout_, folder_, options_, state_.errors);
    if (zip == 2) return 2;
    zip_failed = zip == 1;
  }
  // A last report with empty path, stage and label marks the end. Its answer is ignored since
  // nothing is left to stop.
  if (options_.progress) options_.progress(TrackerRenderProgress{done_, total_, "", "", "", state_.errors});
  std::string suffix;
  // Entry errors take precedence in the message, so a zip failure is named only when there were
  // none; the return value is 1 in both cases.
  if (state_.errors > 0)
    suffix = ", with errors";
  else if (zip_failed)
    suffix = "; the Universal Tracker zip failed";
  print_line(stdout,
             "tracker maps: " + std::to_string(state_.written) + " image(s) written to " + folder_text + suffix + "\n");
  return state_.errors > 0 || zip_failed ? 1 : 0;
}

}  // namespace

int render_tracker_maps(const kv::disc::Archive& archive, const fs::path& output_folder,
                        const TrackerRenderOptions& options) {
  Run run(archive, output_folder, options);
  return run.go();
}

}  // namespace kv::tools
