// Builders of mods folders for tests: packages with mod.json and patch files, and loose patch files.
#include "tests/support/mods_builder.h"

#include "tests/support/temp_dir.h"

namespace kv::test {

std::string BuildModJson(const ModPackageSpec& spec) {
  std::string patches;
  for (const auto& [name, text] : spec.patch_files) {
    if (!patches.empty()) patches += ", ";
    patches += "\"" + name + "\"";
  }
  return "{\n  \"format\": 1,\n  \"id\": \"" + spec.id + "\",\n  \"name\": \"Mod " + spec.id +
         "\",\n  \"version\": \"" + spec.version + "\",\n  \"author\": \"tests\",\n  \"description\": \"\",\n" +
         "  \"min_port_version\": \"" + spec.min_port_version + "\",\n  \"patches\": [" + patches + "]\n}\n";
}

std::filesystem::path BuildModPackage(const std::filesystem::path& mods_folder, const ModPackageSpec& spec) {
  const std::filesystem::path folder = mods_folder / (spec.folder.empty() ? spec.id : spec.folder);
  write_file(folder / "mod.json", BuildModJson(spec));
  for (const auto& [name, text] : spec.patch_files) write_file(folder / name, text);
  return folder;
}

}  // namespace kv::test
