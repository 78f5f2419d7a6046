// Builders of mods folders for tests: packages with mod.json and patch files, and loose patch files.
#include "tests/support/mods_builder.h"

#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace kv::test {

// Turns a ModPackageSpec into a package on disk, either as a folder or as a zip, with both forms
// taking their mod.json text from BuildModJson. The spec's strings go into that text unescaped, so
// they must not hold quotes or backslashes, and an empty patch list gives `[]`.
std::string BuildModJson(const ModPackageSpec& fixture) {
  std::string patches;
  for (const auto& [name, text] : fixture.patch_files) {
    if (!patches.empty()) patches += ", ";
    patches += "\"" + name + "\"";
  }
  return "{\n  \"format\": 1,\n  \"id\": \"" + fixture.id + "\",\n  \"name\": \"Mod " + fixture.id +
         "\",\n  \"version\": \"" + fixture.version + "\",\n  \"author\": \"tests\",\n  \"description\": \"\",\n" +
         "  \"min_port_version\": \"" + fixture.min_port_version + "\",\n  \"patches\": [" + patches + "]\n}\n";
}

std::filesystem::path BuildModPackage(const std::filesystem::path& mods_folder, const ModPackageSpec& fixture) {
  // With id "a" and no folder name the package goes to mods_folder/a; a given folder name lets the
  // two differ.
  const std::filesystem::path folder = mods_folder / (fixture.folder.empty() ? fixture.id : fixture.folder);
  write_file(folder / "mod.json", BuildModJson(fixture));
  for (const auto& [name, text] : fixture.patch_files) write_file(folder / name, text);
  return folder;
}

// The spec's `folder` plays no part here, as the entries carry bare file names.
void BuildModZip(const std::filesystem::path& zip, const ModPackageSpec& fixture) {
  std::vector<ZipBuildEntry> entries{StoredEntry("mod.json", BuildModJson(fixture))};
  for (const auto& [name, text] : fixture.patch_files) entries.push_back(StoredEntry(name, text));
  write_file(zip, BuildZip(entries));
}

}  // namespace kv::test
