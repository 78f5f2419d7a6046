// The boot executable (PS-X EXE) named by SYSTEM.CNF: its text, read by North American console address.
#include "disc/boot_exe.h"

#include <algorithm>

#include "disc/iso9660.h"
#include "disc/region_map.h"
#include "disc/release.h"
#include "runtime/base/bytes.h"
#include "runtime/base/error_text.h"

namespace kv::disc {
namespace {

// Holds the process's one boot executable and resolves console addresses in it.
// load_boot_executable finds the file, checks its header, keeps the text and, for releases other
// than the North American one, applies the mapping row; boot_data_ptr then looks addresses up in
// the result. They share the static object here, so a load or reset replaces the bytes that
// earlier pointers referred to.
BootExecutable& boot() noexcept {
  static BootExecutable exe;
  return exe;
}

using runtime::fail;

}  // namespace

const BootExecutable& boot_executable() noexcept { return boot(); }

bool load_boot_executable(CdImage& image, std::string* error) {
  BootExecutable& exe = boot();
  // Clearing first means a failed load leaves an empty executable, not the previous one.
  exe = BootExecutable{};
  std::string id = read_boot_id(image);
  if (id.empty()) id = kDefaultBootId;
  const std::optional<IsoFileLocation> file = iso_find_file(image, id);
  if (!file) return fail(error, "boot executable not found on the disc");
  const std::optional<std::vector<std::uint8_t>> bytes = iso_read_file(image, *file, kExeMaxBytes);
  if (!bytes || bytes->size() < kExeHeaderBytes ||
      std::string_view(reinterpret_cast<const char*>(bytes->data()), 8) != "PS-X EXE") {
    return fail(error, "boot executable is not a PS-X EXE");
  }
  exe.load_address = *kv::runtime::load_u32le(*bytes, kExeLoadAddressOffset);
  const std::uint32_t text_size = *kv::runtime::load_u32le(*bytes, kExeTextSizeOffset);
  // The header's text size may exceed what the file holds, so the smaller length is kept.
  const std::size_t take = std::min<std::size_t>(text_size, bytes->size() - kExeHeaderBytes);
  exe.bytes.assign(bytes->begin() + kExeHeaderBytes,
                   bytes->begin() + static_cast<std::ptrdiff_t>(kExeHeaderBytes + take));
  if (current_release().index != kReleaseNorthAmerica) {
    exe.mapping = boot_mapping_row();
    // A missing row or a failed fix empties the text, and the load still returns true.
    if (exe.mapping == nullptr || !region_fix_image(exe.mapping, exe.bytes)) {
      exe.bytes.clear();
    }
    if (exe.mapping != nullptr) exe.load_address = exe.mapping->na_base;
  }
  return true;
}

const std::uint8_t* boot_data_ptr(std::uint32_t address) {
  const BootExecutable& exe = boot();
  return region_ptr(exe.mapping, exe.bytes, exe.load_address, address, "boot");
}

void boot_executable_reset() noexcept { boot() = BootExecutable{}; }

}  // namespace kv::disc
