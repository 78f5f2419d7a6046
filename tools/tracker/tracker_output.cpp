// Tracker output files: the layout path rule, the image writer and the default pack folder and zip.
#include "tools/tracker/tracker_output.h"

#include <cstdio>
#include <system_error>

#include "disc/zip_writer.h"
#include "platform/user_folders.h"
#include "runtime/base/text_convert.h"

namespace kv::tools {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

fs::path pack_in(const fs::path& poptracker) { return poptracker / kUserOverrideFolder / kTrackerPackId; }

}  // namespace

std::optional<fs::path> layout_output_path(const fs::path& folder, std::string_view layout_path) {
  constexpr std::string_view kPng = ".png";
  if (layout_path.empty()) return std::nullopt;
  if (layout_path.find("..") != std::string_view::npos) return std::nullopt;
  if (layout_path.find('\\') != std::string_view::npos) return std::nullopt;
  if (layout_path.front() == '/') return std::nullopt;
  if (layout_path.find(':') != std::string_view::npos) return std::nullopt;
  if (layout_path.size() <= kPng.size() || layout_path.substr(layout_path.size() - kPng.size()) != kPng)
    return std::nullopt;
  // A NUL would cut the name short in the system's calls, so it is refused like the other unsafe bytes.
  if (layout_path.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path relative = kv::runtime::utf8_to_path(layout_path);
  // The lexical checks above keep the path inside the folder; this catches anything the conversion could turn
  // into a rooted path (a drive or root name on another platform).
  if (relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
  return folder / relative;
}

void write_tracker_image(TrackerRunState& run, std::string_view layout_path, const fs::path& file,
                         const Background& canvas) {
  std::error_code ec;
  const fs::path parent = file.parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  fs::path part = file;
  part += kv::runtime::utf8_to_path(kPartSuffix);
  std::string reason;
  bool ok = !ec;
  if (!ok) {
    reason = ec.message();
  } else {
    run.error.clear();
    ok = kv::disc::write_png_file(part, canvas.pixels, static_cast<std::uint32_t>(canvas.width),
                                  static_cast<std::uint32_t>(canvas.height), &run.error);
    if (!ok) {
      reason = run.error;
    } else {
      // One rename replaces the old image in a single step: the old file stays whole until the new one is in
      // place, and a failed rename leaves it untouched.
      fs::rename(part, file, ec);
      if (ec) {
        ok = false;
        reason = ec.message();
      }
    }
  }
  if (ok) {
    ++run.written;
    const std::string line = "tracker maps: " + std::string(layout_path) + " (" + std::to_string(canvas.width) + "x" +
                             std::to_string(canvas.height) + ")\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return;
  }
  std::error_code ignored;
  fs::remove(part, ignored);
  const std::string line = "tracker maps: " + std::string(layout_path) + ": " + reason + "\n";
  std::fputs(line.c_str(), stderr);
  ++run.errors;
}

fs::path find_tracker_pack_dir(const fs::path& home, const fs::path& documents) {
  const fs::path h = home.empty() ? fs::path{} : home / kPopTrackerFolder;
  const fs::path d = documents.empty() ? fs::path{} : documents / kPopTrackerFolder;
  if (!h.empty() && is_folder(pack_in(h))) return pack_in(h);
  if (!d.empty() && is_folder(pack_in(d))) return pack_in(d);
  if (!h.empty() && is_folder(h)) return pack_in(h);
  if (!d.empty()) return pack_in(d);
  return pack_in(h);
}

fs::path default_tracker_pack_dir() {
  return find_tracker_pack_dir(kv::platform::user_home_folder(), kv::platform::user_documents_folder());
}

fs::path default_ut_zip_path(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  if (ec) p = folder;
  p = p.lexically_normal();
  if (p.filename().empty() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  fs::path base = p.parent_path();
  if (base.empty() || base == p) base = p;
  return base / kUtZipName;
}

}  // namespace kv::tools
