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

// Where the current archive comes from and what it was at the latest request. Kept apart from the images, and
// constant-initialised, so that the image stamp is read with no more than a call of the source.
struct ArchiveSourceState {
  CurrentArchiveSource source = nullptr;
  CurrentArchive last;  // the source's answer at the latest request
  // The image stamp. It only ever grows (a reset moves it on too), so a stamp kept from before a reset never
  // matches again.
  std::uint64_t stamp = 1;
};

ArchiveSourceState& source_state() {
  static constinit ArchiveSourceState state;
  return state;
}

struct FileImageCache {
  // Keyed by (disc number, file number): both discs may carry a file of the same number with other bytes.
  std::map<std::pair<int, std::int32_t>, FileImage> images;
};

FileImageCache& cache() {
  static FileImageCache c;
  return c;
}

// Asks the source for the current archive; an answer other than the previous one moves the stamp on.
CurrentArchive ask_source() {
  ArchiveSourceState& s = source_state();
  const CurrentArchive current = s.source != nullptr ? s.source() : CurrentArchive{};
  if (current.archive != s.last.archive || current.disc != s.last.disc) {
    s.last = current;
    ++s.stamp;
  }
  return current;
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

void set_current_archive_source(CurrentArchiveSource source) noexcept {
  ArchiveSourceState& s = source_state();
  s.source = source;
  ++s.stamp;
}

const FileImage& file_image(std::int32_t file) {
  const CurrentArchive current = ask_source();
  if (current.archive == nullptr) return empty_image();
  FileImageCache& c = cache();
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

std::uint64_t file_image_generation() {
  ask_source();
  return source_state().stamp;
}

void file_image_reset() {
  cache() = FileImageCache{};
  ArchiveSourceState& s = source_state();
  s.source = nullptr;
  s.last = {};
  ++s.stamp;
}

}  // namespace kv::disc
