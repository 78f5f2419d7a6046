// The mods catalog: mod packages and loose patch files found in the mods folder, with what stops each loading.
#include "mods/catalog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "mods/mods_log.h"
#include "mods/patch.h"
#include "runtime/base/text_convert.h"

namespace kv::mods {
namespace {

namespace fs = std::filesystem;
using kv::runtime::path_to_utf8;

// Files are read in pieces of this size.
constexpr std::size_t kReadChunk = 4096;

struct Listed {
  fs::path path;
  std::string name;  // UTF-8
};

// Lists a folder. A folder that cannot be opened gives nothing and an error while stepping through the listing
// keeps what was read; both are reported, so one bad folder never ends a running game.
std::vector<Listed> list_folder(const fs::path& folder) {
  std::vector<Listed> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    log_mods_line(kv::runtime::LogLevel::kError, "could not list %s: %s", path_to_utf8(folder).c_str(),
                  ec.message().c_str());
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(Listed{it->path(), path_to_utf8(it->path().filename())});
  }
  if (ec)
    log_mods_line(kv::runtime::LogLevel::kError, "could not list all of %s: %s", path_to_utf8(folder).c_str(),
                  ec.message().c_str());
  return out;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string folder_name(const fs::path& p) { return path_to_utf8(p.filename()); }

constexpr std::string_view kInstallingPrefix = ".installing-";
constexpr std::string_view kRemovingPrefix = ".removing-";

bool is_package_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec)) && is_regular(p / "mod.json");
}

// Puts right what an install or replace that stopped part-way left in the mods folder. An install writes the
// new copy as ".installing-<id>" and renames it to <id>; a replace first parks the installed copy as
// ".removing-<id>", and deletes it once the new copy is in place. Each case keeps the last good copy:
// - ".removing-<id>" with nothing named <id> beside it is the old copy of a replace that stopped between its two
//   renames, the only copy left: it is renamed back to <id>.
// - ".removing-<id>" beside a package <id> (a folder with a mod.json) is the replaced copy that was not deleted
//   yet: it is deleted, as the replace would have done.
// - ".removing-<id>" beside an <id> that is not a package is left alone and reported: neither can be told good.
// - ".installing-<id>" is a copy that never reached its place. The zip it came from still holds it, and an
//   install running elsewhere that loses it fails before or without touching the installed copy (it puts its
//   parked copy back), so it is deleted.
// Only folders (not links) named after a valid mod id are touched, the only ones an install makes. Every change
// and every failure is reported with a "[mods] " line. Returns true when anything in the folder changed.
bool recover_unfinished_installs(const fs::path& folder, const std::vector<Listed>& items) {
  bool changed = false;
  auto is_leftover = [](const Listed& item, std::string_view prefix) {
    std::error_code ec;
    return item.name.starts_with(prefix) && is_valid_mod_id(std::string_view(item.name).substr(prefix.size())) &&
           fs::is_directory(fs::symlink_status(item.path, ec));
  };
  for (const Listed& item : items) {
    if (!is_leftover(item, kRemovingPrefix)) continue;
    const std::string id = item.name.substr(kRemovingPrefix.size());
    const fs::path package = folder / kv::runtime::utf8_to_path(id);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(package, ec))) {
      fs::rename(item.path, package, ec);
      if (ec) {
        log_mods_line(kv::runtime::LogLevel::kError, "could not put %s back as %s: %s", item.name.c_str(), id.c_str(),
                      ec.message().c_str());
      } else {
        log_mods_line(kv::runtime::LogLevel::kWarning, "%s put back as %s: replacing it stopped part-way",
                      item.name.c_str(), id.c_str());
        changed = true;
      }
    } else if (is_package_folder(package)) {
      fs::remove_all(item.path, ec);
      if (ec) {
        log_mods_line(kv::runtime::LogLevel::kError, "could not delete %s: %s", item.name.c_str(),
                      ec.message().c_str());
      } else {
        log_mods_line("%s deleted: the copy of %s that was replaced", item.name.c_str(), id.c_str());
      }
      changed = true;
    } else {
      log_mods_line(kv::runtime::LogLevel::kWarning, "%s left alone: %s beside it is not a mod package",
                    item.name.c_str(), id.c_str());
    }
  }
  for (const Listed& item : items) {
    if (!is_leftover(item, kInstallingPrefix)) continue;
    std::error_code ec;
    fs::remove_all(item.path, ec);
    if (ec) {
      log_mods_line(kv::runtime::LogLevel::kError, "could not delete %s: %s", item.name.c_str(), ec.message().c_str());
    } else {
      log_mods_line("%s deleted: an install that stopped part-way", item.name.c_str());
    }
    changed = true;
  }
  return changed;
}

}  // namespace

int Catalog::find(std::string_view id) const {
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (packages[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

bool any_mod_package(const Catalog& catalog) {
  return std::any_of(catalog.packages.begin(), catalog.packages.end(), [](const CatalogEntry& e) { return !e.loose; });
}

std::string mod_display_name(const CatalogEntry& entry) {
  if (entry.loose) return "Loose patches";
  return entry.manifest.name.empty() ? entry.id : entry.manifest.name;
}

bool read_text_file(const fs::path& path, std::size_t limit, std::string& text, bool truncate) {
#ifdef _WIN32
  std::FILE* f = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
  if (f == nullptr) return false;
  text.clear();
  char chunk[kReadChunk];
  while (true) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
    text.append(chunk, got);
    if (text.size() > limit) {
      std::fclose(f);
      if (!truncate) return false;
      text.resize(limit);
      return true;
    }
    if (got < sizeof chunk) break;
  }
  // A short read is the end of the file or an error; an error part-way must not pass for the end, or a cut
  // file would load as if whole.
  const bool failed = std::ferror(f) != 0;
  const int error = errno;
  std::fclose(f);
  if (failed) {
    log_mods_line(kv::runtime::LogLevel::kError, "could not read all of %s: %s", path_to_utf8(path).c_str(),
                  std::error_code(error, std::generic_category()).message().c_str());
    text.clear();
    return false;
  }
  return true;
}

void check_patch_files(CatalogEntry& entry) {
  entry.not_understood = 0;
  for (const fs::path& file : entry.patch_files) {
    std::string text;
    // The files were size-checked when listed; the limit here keeps a file that grew since bounded too.
    if (!read_text_file(file, kPatchFileLimit, text, true)) continue;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (!strip_patch_comment(line)) continue;
      PatchRecord record;
      if (parse_patch_line(line, record)) {
        ++entry.line_counts[static_cast<std::size_t>(record.kind)];
      } else {
        ++entry.not_understood;
      }
    }
  }
}

Catalog scan_mods_folder(const fs::path& folder, std::string_view port_version) {
  Catalog catalog;
  catalog.folder = folder;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return catalog;
  catalog.folder_present = true;

  std::vector<Listed> listed = list_folder(folder);
  if (recover_unfinished_installs(folder, listed)) listed = list_folder(folder);
  std::vector<Listed> loose;
  std::vector<Listed> packages;
  for (Listed& item : listed) {
    if (is_regular(item.path) && item.path.has_extension() && item.path.extension() == ".patch") {
      loose.push_back(std::move(item));
    } else if (fs::is_directory(item.path, ec) && !item.name.starts_with(".") && is_regular(item.path / "mod.json")) {
      packages.push_back(std::move(item));
    }
  }
  auto by_name = [](const Listed& a, const Listed& b) {
    return a.path.filename().native() < b.path.filename().native();
  };
  std::sort(loose.begin(), loose.end(), by_name);
  std::sort(packages.begin(), packages.end(), by_name);

  if (!loose.empty()) {
    CatalogEntry entry;
    entry.loose = true;
    entry.id = "(loose)";
    entry.folder = folder;
    for (const Listed& f : loose) {
      // Loose files get the same size limit as package files; a larger one is left out with a note.
      std::error_code size_ec;
      const auto size = fs::file_size(f.path, size_ec);
      if (size_ec || size > kPatchFileLimit) {
        entry.notes.push_back(f.name + " is larger than 256 KiB (ignored)");
        continue;
      }
      entry.patch_files.push_back(f.path);
    }
    check_patch_files(entry);
    catalog.packages.push_back(std::move(entry));
  }

  for (const Listed& pkg : packages) {
    CatalogEntry entry;
    entry.folder = pkg.path;
    entry.id = pkg.name;
    std::string json;
    if (!read_text_file(pkg.path / "mod.json", kModJsonLimit, json, false)) {
      entry.problem = "mod.json can't be read or is larger than 16 KiB";
    } else {
      std::string error;
      ModManifest manifest;
      if (!validate_mod_json(json, manifest, &error, &entry.notes)) {
        entry.problem = error;
      } else {
        entry.manifest = std::move(manifest);
        entry.id = entry.manifest.id;
        if (pkg.name != entry.id)
          entry.notes.push_back("the folder is named " + pkg.name + ", not after the id " + entry.id);
        if (const int other = catalog.find(entry.id); other >= 0) {
          entry.problem = "another package (folder " +
                          folder_name(catalog.packages[static_cast<std::size_t>(other)].folder) + ") has the same id";
        }
        for (const std::string& name : entry.manifest.patches) {
          const fs::path file = pkg.path / kv::runtime::utf8_to_path(name);
          if (!is_regular(file)) {
            if (entry.problem.empty()) entry.problem = name + " (listed in mod.json) is missing";
            continue;
          }
          std::error_code size_ec;
          const auto size = fs::file_size(file, size_ec);
          if (size_ec || size > kPatchFileLimit) {
            if (entry.problem.empty()) entry.problem = name + " is larger than 256 KiB";
            continue;
          }
          entry.patch_files.push_back(file);
        }
        if (entry.problem.empty() && !entry.manifest.min_port_version.empty() &&
            compare_versions(entry.manifest.min_port_version, port_version) == 1) {
          entry.problem = "needs port version " + entry.manifest.min_port_version + " or newer (this is " +
                          std::string(port_version) + ")";
        }
        for (const Listed& item : list_folder(pkg.path)) {
          if (item.name == "mod.json" || item.name == "README.md") continue;
          if (std::find(entry.manifest.patches.begin(), entry.manifest.patches.end(), item.name) !=
              entry.manifest.patches.end())
            continue;
          if (is_patch_file_name(item.name)) {
            entry.notes.push_back(item.name + " isn't listed in mod.json, so it isn't loaded");
          } else {
            entry.notes.push_back(item.name + " isn't part of a mod package (ignored)");
          }
        }
      }
    }
    if (is_regular(pkg.path / "README.md")) read_text_file(pkg.path / "README.md", kReadmeLimit, entry.readme, true);
    check_patch_files(entry);
    catalog.packages.push_back(std::move(entry));
  }
  return catalog;
}

}  // namespace kv::mods
