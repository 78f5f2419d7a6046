// Installing mod packages from zip files and removing installed packages (the setup program's Mods page).
#include "mods/install.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "disc/safe_path.h"
#include "disc/zip_reader.h"
#include "runtime/base/file_write.h"
#include "runtime/base/text_convert.h"

namespace kv::mods {
namespace {

namespace fs = std::filesystem;
using kv::runtime::utf8_to_path;

// Turns a package zip into an installed folder in two separate steps. validate_mod_zip reads the
// archive into a ModBundle in memory and refuses it at the first broken rule, without touching the
// mods folder. install_mod_package writes such a bundle to a staging folder and renames it into
// place, parking an installed copy until the new one is there. remove_mod_package deletes a
// package folder after proving where it lies. The Catalog passed in is not updated, so it must be
// scanned again after a change. Refusals return false through fail, with a message for the user;
// the rename hook is the one piece of shared state.
std::function<void()>& before_final_rename() {
  static std::function<void()> hook;
  return hook;
}

// Gives the refusing paths a single return expression. A caller may pass a null error, and the
// message is then dropped.
bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// The package's own path test, plus the shared safe-name check, so no entry could ever land outside the package.
bool unsafe_name(const std::string& name) {
  if (name.empty() || name == ".." || name.starts_with("../") || name.find("/../") != std::string::npos ||
      name.ends_with("/..") || name.starts_with("/") || name.find(':') != std::string::npos)
    return true;
  // An empty optional from the shared check means the name is refused. The tests above it catch
  // forms such as "a/../b", "/a" and "c:a" on their own.
  return !kv::disc::safe_relative_path(name).has_value();
}

// Looks at the link itself rather than its target, so a dangling symbolic link still counts as
// occupying the name. A status that can't be read counts as absent.
bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool write_bytes(const fs::path& path, const std::vector<std::uint8_t>& data) {
  std::FILE* f = runtime::open_file(path, "wb");
  if (f == nullptr) return false;
  // An empty file skips fwrite, since data() may be null for an empty vector.
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // The flush and the close stand on the left of &&, so both run even after a failed write. That
  // releases the handle on each path and still reports an error that shows up late, such as a full
  // disk.
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

void set_install_final_rename_hook(std::function<void()> hook) { before_final_rename() = std::move(hook); }

bool validate_mod_zip(const fs::path& zip, ModBundle& bundle, std::string* error) {
  kv::disc::ZipReader reader;
  std::string reader_error;
  if (!reader.open_mod_package(zip, &reader_error, kModZipLimit)) {
    return fail(error, "It can't be installed: " + reader_error + ".");
  }

  // These pointers refer to the reader's own entries, so the reader must stay open and unchanged
  // until the read loop below is done.
  std::vector<const kv::disc::ZipEntry*> candidates;
  for (const kv::disc::ZipEntry& entry : reader.entries()) {
    const std::string& name = entry.name;
    // Archive clutter from macOS and plain folder entries are dropped before the path check, so
    // they neither cause a refusal nor affect the search for a shared top folder.
    if (name.size() > 8 && name.starts_with("__MACOSX/")) continue;
    const std::size_t slash = name.rfind('/');
    if ((slash == std::string::npos ? name : name.substr(slash + 1)) == ".DS_Store") continue;
    if (name.ends_with("/")) continue;
    if (unsafe_name(name))
      return fail(error, "It can't be installed: it holds a file with an unsafe path (" + name + ").");
    candidates.push_back(&entry);
  }

  const std::string no_top =
      "It isn't a mod package: there is no mod.json at its top. A package is a folder with mod.json, its .patch "
      "files and an optional README.md.";
  if (candidates.empty()) return fail(error, no_top);
  // Stays empty when mod.json is at the top. Otherwise it becomes the one wrapping folder:
  // "cool/mod.json" and "cool/a.patch" give first = "cool" and prefix = "cool/", which is cut from
  // each name below.
  std::string prefix;
  const bool at_top = std::any_of(candidates.begin(), candidates.end(), [](auto* e) { return e->name == "mod.json"; });
  if (!at_top) {
    const std::string first = candidates[0]->name.substr(0, candidates[0]->name.find('/'));
    // A name without a slash is compared whole, so a stray "notes.txt" beside "cool/" makes this
    // false and the zip is refused.
    const bool shared = std::all_of(candidates.begin(), candidates.end(),
                                    [&first](auto* e) { return e->name.substr(0, e->name.find('/')) == first; });
    const bool has_json =
        std::any_of(candidates.begin(), candidates.end(), [&first](auto* e) { return e->name == first + "/mod.json"; });
    if (!shared || !has_json) return fail(error, no_top);
    prefix = first + "/";
  }

  ModBundle result;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (const kv::disc::ZipEntry* entry : candidates) {
    // A file named exactly like the single top folder has no name inside the package.
    if (entry->name.size() <= prefix.size()) {
      return fail(error, "It can't be installed: it holds " + entry->name +
                             ", and a mod package may hold only mod.json, .patch files and README.md.");
    }
    std::string name = entry->name.substr(prefix.size());
    // Packages are flat. With mod.json at the top, "sub/a.patch" is refused here; with the prefix
    // "cool/", "cool/sub/a.patch" is.
    if (name.find('/') != std::string::npos) {
      return fail(error, "It can't be installed: it holds a subfolder (" + name + "); a mod package holds only files.");
    }
    std::uint64_t limit = 0;
    if (name == "mod.json") {
      limit = kModJsonLimit;
    } else if (ascii_lower(name) == "readme.md") {
      // Any letter case of the readme is stored under one spelling, whereas mod.json must be
      // spelled exactly so to be accepted as the manifest.
      name = "README.md";
      limit = kReadmeLimit;
    } else if (is_patch_file_name(name)) {
      limit = kPatchFileLimit;
    } else {
      return fail(error, "It can't be installed: it holds " + name +
                             ", and a mod package may hold only mod.json, .patch files and README.md.");
    }
    // Compared in lower case because "A.patch" and "a.patch" would be the same file on a file
    // system that ignores case, and one would overwrite the other.
    if (!seen.insert(ascii_lower(name)).second)
      return fail(error, "It can't be installed: it holds " + name + " twice.");
    // The size the zip declares is tested before anything is unpacked, and the same limit is
    // handed to the read as well.
    if (entry->size > limit) return fail(error, "It can't be installed: " + name + " is larger than allowed.");
    BundleFile file;
    file.name = name;
    std::string read_error;
    if (!kv::disc::zip_read_entry(reader, *entry, file.data, &read_error, limit)) {
      return fail(error, "It can't be installed: " + read_error + ".");
    }
    // Counts unpacked bytes. Exactly 1048576 passes: four patch files of 262144 bytes reach it,
    // and any further byte, such as those of mod.json, goes over.
    total += file.data.size();
    if (total > kModPackageLimit) return fail(error, "It can't be installed: the package is larger than 1 MiB.");
    // A zero byte is taken as the sign of binary data.
    if (std::find(file.data.begin(), file.data.end(), 0) != file.data.end()) {
      return fail(error, "It can't be installed: " + name + " isn't a text file.");
    }
    result.files.push_back(std::move(file));
  }

  // The search can't come up empty: a mod.json was found among the candidates, and a candidate
  // either ends up in result.files or ends the function.
  const auto json =
      std::find_if(result.files.begin(), result.files.end(), [](const BundleFile& f) { return f.name == "mod.json"; });
  std::string manifest_error;
  const std::string_view text(reinterpret_cast<const char*>(json->data.data()), json->data.size());
  if (!validate_mod_json(text, result.manifest, &manifest_error)) {
    return fail(error, "It can't be installed: " + manifest_error + ".");
  }
  // The manifest and the files must agree in both directions. This pass, which ignores letter
  // case, finds listed patches that are absent; the next finds patch files that aren't listed, and
  // there the spelling must match exactly.
  for (const std::string& listed : result.manifest.patches) {
    const bool present = std::any_of(result.files.begin(), result.files.end(), [&listed](const BundleFile& f) {
      return ascii_lower(f.name) == ascii_lower(listed);
    });
    if (!present) return fail(error, "It can't be installed: " + listed + " (listed in mod.json) isn't in it.");
  }
  for (const BundleFile& f : result.files) {
    if (!is_patch_file_name(f.name)) continue;
    if (std::find(result.manifest.patches.begin(), result.manifest.patches.end(), f.name) ==
        result.manifest.patches.end()) {
      return fail(error, "It can't be installed: " + f.name + " isn't listed in its mod.json.");
    }
  }
  // Assigned last, so a refused zip leaves the caller's bundle as it was.
  bundle = std::move(result);
  return true;
}

bool install_mod_package(const ModBundle& bundle, const Catalog& catalog, bool replace, ModInstallResult* result,
                         std::string* error, bool* installed_already) {
  const std::string& id = bundle.manifest.id;
  // The id names a folder: only an id that passes the manifest rule (no separators, no dots first) is used.
  if (!is_valid_mod_id(id)) return fail(error, "It can't be installed: its id isn't valid.");
  const int installed = catalog.find(id);
  if (installed_already != nullptr) *installed_already = false;
  // The flag is set for this refusal alone, so a caller can tell it from other errors and call
  // again with replace set.
  if (installed >= 0 && !replace) {
    if (installed_already != nullptr) *installed_already = true;
    return fail(error, id + " is installed already.");
  }
  const fs::path& folder = catalog.folder;
  std::error_code ec;
  // The error isn't examined here; if the folder is still absent, creating the staging folder
  // below fails and reports it.
  fs::create_directories(folder, ec);
  // Staging lies inside the mods folder so the final step is a rename within one directory, not a
  // copy that could stop half done.
  const fs::path staging = folder / utf8_to_path(".installing-" + id);
  const fs::path target = folder / utf8_to_path(id);
  const CatalogEntry* old = installed >= 0 ? &catalog.packages[static_cast<std::size_t>(installed)] : nullptr;

  if (old == nullptr && exists_quietly(target)) {
    return fail(error, "A folder named " + id + " is in the mods folder already, and it isn't a mod package.");
  }
  // An installed package's folder need not be named after its id. If id "foo" lives in "foo-old",
  // the new copy goes to "foo", and that name must be free.
  if (old != nullptr && old->folder != target && exists_quietly(target)) {
    return fail(error, "A folder named " + id + " is in the mods folder already.");
  }

  // Clears what a stopped install left under this name, so stale files can't mix with the new
  // ones.
  fs::remove_all(staging, ec);
  // create_directory also returns false, with no error set, when the folder is already there,
  // hence the second message.
  if (!fs::create_directory(staging, ec)) {
    return fail(error, "The mods folder can't be written: " + (ec ? ec.message() : std::string("it exists already")));
  }
  for (const BundleFile& file : bundle.files) {
    // Names were checked when the zip was read; the shared check runs again as the last word before writing.
    const auto safe = kv::disc::safe_relative_path(file.name);
    if (!safe || safe->find('/') != std::string::npos || !write_bytes(staging / utf8_to_path(*safe), file.data)) {
      fs::remove_all(staging, ec);
      return fail(error, "The mods folder can't be written (" + file.name + ").");
    }
  }

  const fs::path parked = folder / utf8_to_path(".removing-" + id);
  if (old == nullptr) {
    if (before_final_rename()) before_final_rename()();
    fs::rename(staging, target, ec);
    if (ec) {
      // The text is taken first because remove_all overwrites ec.
      const std::string why = ec.message();
      fs::remove_all(staging, ec);
      return fail(error, "The package can't be put in place: " + why);
    }
  } else {
    // A leftover parked folder would block the rename below. From that rename until the new copy
    // is in place, the parked folder is the sole installed copy.
    fs::remove_all(parked, ec);
    fs::rename(old->folder, parked, ec);
    if (ec) {
      const std::string why = ec.message();
      fs::remove_all(staging, ec);
      return fail(error, "The installed copy can't be replaced: " + why);
    }
    if (before_final_rename()) before_final_rename()();
    fs::rename(staging, target, ec);
    if (ec) {
      std::string why = ec.message();
      // Separate error codes keep the outcome of putting the old copy back apart from the cleanup,
      // which must run either way.
      std::error_code back;
      fs::rename(parked, old->folder, back);
      // The parked copy is then the only one left: it stays, and a scan of the mods folder puts it back once
      // nothing else holds its name.
      if (back) why += "; the installed copy is kept as .removing-" + id;
      std::error_code cleanup;
      fs::remove_all(staging, cleanup);
      return fail(error, "The package can't be put in place: " + why);
    }
    // The new copy is in place by now, so failing to delete the parked one doesn't fail the
    // install.
    fs::remove_all(parked, ec);
  }
  if (result != nullptr) {
    result->id = id;
    result->version = bundle.manifest.version;
    result->previous_version = old != nullptr ? old->manifest.version : std::string();
    result->folder = target;
    result->replaced = old != nullptr;
  }
  return true;
}

// The index refers to catalog.packages as scanned; a -1 from find is refused here.
bool remove_mod_package(const Catalog& catalog, std::int32_t index, std::string* error) {
  if (index < 0 || static_cast<std::size_t>(index) >= catalog.packages.size()) return fail(error, "No such mod.");
  const CatalogEntry& entry = catalog.packages[static_cast<std::size_t>(index)];
  if (entry.loose) return fail(error, "Loose patches aren't a package: remove the files from the mods folder.");
  std::error_code ec1;
  std::error_code ec2;
  std::error_code ec3;
  // Both sides are resolved to canonical paths, so links or ".." can't make another directory pass
  // as the mods folder. The mod.json test then keeps a folder that is no longer a package from
  // being deleted.
  const fs::path parent = fs::canonical(entry.folder.parent_path(), ec1);
  const fs::path mods = fs::canonical(catalog.folder, ec2);
  if (ec1 || ec2 || parent != mods || !fs::is_regular_file(entry.folder / "mod.json", ec3)) {
    return fail(error, "Only a package folder directly inside the mods folder can be removed.");
  }
  std::error_code ec;
  fs::remove_all(entry.folder, ec);
  if (ec) return fail(error, "The folder can't be deleted: " + ec.message());
  return true;
}

}  // namespace kv::mods
