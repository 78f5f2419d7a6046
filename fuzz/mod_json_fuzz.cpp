// Fuzz target: any text through the mod.json reader and the manifest check.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kv::mods::ModManifest manifest;
  std::string error;
  std::vector<std::string> warnings;
  kv::mods::validate_mod_json(text, manifest, &error, &warnings);
  (void)kv::mods::compare_versions(text.substr(0, size / 2), text.substr(size / 2));
  return 0;
}
