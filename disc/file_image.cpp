// File images: archive files unpacked once per run and read by North American console address.
#include "disc/file_image.h"

#include <map>
#include <utility>

#include "disc/archive.h"
#include "disc/region_map.h"
#include "disc/release.h"
#include "disc/slz.h"

namespace kv::disc {
namespace {

struct FileImageCache {
  CurrentArchiveSource source = nullptr;
  // Keyed by (disc number, file number): both discs may carry a file of the same number with other bytes.
  std::map<std::pair<int, std::int32_t>, FileImage> images;
};

FileImageCache& cache() {
  static FileImageCache c;
  return c;
}

const FileImage& empty_image() {
  static const FileImage empty;
  return empty;
}

FileImage load_image(const Archive& archive, std::int32_t file) {
  FileImage image;
  if (file >= 0) {
    if (auto entry = archive.read_entry(static_cast<std::uint32_t>(file))) {
      if (auto block = slz_load_entry(*entry, 0, 0)) image.bytes = std::move(*block);
    }
  }
  if (current_release().index != kReleaseNorthAmerica) {
    image.mapping = image_mapping_row(file, 0);
    if (image.mapping != nullptr) {
      region_fix_image(image.mapping, image.bytes);
    } else {
      image.bytes.clear();
    }
  }
  image.name = image_name(file, 0);
  return image;
}

// The static empty image has no name and is left out of the read log.
const char* name_of(const FileImage& image) { return image.name.empty() ? nullptr : image.name.c_str(); }

}  // namespace

void set_current_archive_source(CurrentArchiveSource source) noexcept { cache().source = source; }

const FileImage& file_image(std::int32_t file) {
  FileImageCache& c = cache();
  const CurrentArchive current = c.source != nullptr ? c.source() : CurrentArchive{};
  if (current.archive == nullptr) return empty_image();
  const auto key = std::make_pair(current.disc, file);
  auto it = c.images.find(key);
  if (it != c.images.end()) return it->second;
  return c.images.emplace(key, load_image(*current.archive, file)).first->second;
}

const std::uint8_t* program_image_ptr(std::int32_t file, std::uint32_t address) {
  return image_ptr(file, kProgramImageBase, address);
}

const std::uint8_t* image_ptr(std::int32_t file, std::uint32_t base, std::uint32_t address) {
  const FileImage& image = file_image(file);
  return region_ptr(image.mapping, image.bytes, base, address, name_of(image));
}

std::span<const std::uint8_t> image_span(std::int32_t file, std::uint32_t base, std::uint32_t address) {
  const FileImage& image = file_image(file);
  const std::uint8_t* p = region_ptr(image.mapping, image.bytes, base, address, name_of(image));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(image.bytes.data() + image.bytes.size() - p)};
}

void file_image_reset() { cache() = FileImageCache{}; }

}  // namespace kv::disc
