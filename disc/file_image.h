// File images: archive files unpacked once per run and read by North American console address.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::disc {

class Archive;
struct ImageMapping;

/// Where the title, field, battle and credits programs (files 1, 3100, 2129, 3107) start in NA memory.
inline constexpr std::uint32_t kProgramImageBase = 0x8002F810u;

/// The unpacked block 0 of one archive file, in the loaded release's layout.
struct FileImage {
  std::vector<std::uint8_t> bytes;        // empty when unreadable, not SLZ data or without a usable mapping
  const ImageMapping* mapping = nullptr;  // null on the NA release
  std::string name;
};

/// The disc loader's current archive and the number of the disc it belongs to (1 or 2).
struct CurrentArchive {
  const Archive* archive = nullptr;
  int disc = 0;
};

/// Asked on every file-image request for the disc loader's current archive; installed by the disc loader.
using CurrentArchiveSource = CurrentArchive (*)();

/// Installs the source of the current archive (null: no disc open).
void set_current_archive_source(CurrentArchiveSource source) noexcept;

/// The cached image of an archive file of the current disc, loaded on first request; the static empty image
/// while no archive is open. Images are kept per disc and file, so a disc swap never serves the other
/// disc's bytes; a reference stays valid for the whole run.
[[nodiscard]] const FileImage& file_image(std::int32_t file);

/// A stamp that changes whenever file_image may give another image for a file than before: the cached images were
/// dropped, another archive source was installed, or the source now names another archive or disc than at the
/// previous request or stamp. Whoever keeps something worked out from an image keeps the stamp with it and works it
/// out again when the stamp differs. Asks the archive source once, as file_image does.
[[nodiscard]] std::uint64_t file_image_generation();

/// A pointer to the byte at NA address `address` of a program image (based at kProgramImageBase), or null.
[[nodiscard]] const std::uint8_t* program_image_ptr(std::int32_t file, std::uint32_t address);

/// A pointer to the byte at NA address `address` of a file image based at NA address `base`, or null.
[[nodiscard]] const std::uint8_t* image_ptr(std::int32_t file, std::uint32_t base, std::uint32_t address);

/// The bytes from NA address `address` to the end of the image, or an empty span.
[[nodiscard]] std::span<const std::uint8_t> image_span(std::int32_t file, std::uint32_t base, std::uint32_t address);

/// Drops every cached image and the archive source (tests).
void file_image_reset();

}  // namespace kv::disc
