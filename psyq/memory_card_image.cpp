// Memory-card images: loading and saving card files, formatting, the directory and file block chains.
#include "psyq/memory_card_image.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "runtime/base/bytes.h"
#include "runtime/base/file_write.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::psyq {
namespace {

using kv::runtime::load_u16le;
using kv::runtime::load_u32le;
using kv::runtime::store_u16le;
using kv::runtime::store_u32le;

constexpr std::size_t kStateOffset = 0;
constexpr std::size_t kSizeOffset = 4;
constexpr std::size_t kLinkOffset = 8;
constexpr std::size_t kNameOffset = 10;
constexpr std::size_t kCheckOffset = 127;
constexpr int kFirstDataBlock = 1;
constexpr int kLastDataBlock = 15;
constexpr std::uint32_t kFirstFillFrame = 16;  // frames 16-35 carry the format's fill pattern
constexpr std::uint32_t kLastFillFrame = 35;
constexpr std::uint32_t kHeaderCopyFrame = 63;

bool sized(const CardImage& image) { return image.bytes.size() == kCardSize; }

std::span<std::uint8_t> frame_span(CardImage& image, std::uint32_t frame) {
  return std::span<std::uint8_t>(image.bytes).subspan(frame * kCardFrameSize, kCardFrameSize);
}
std::span<const std::uint8_t> frame_span(const CardImage& image, std::uint32_t frame) {
  return std::span<const std::uint8_t>(image.bytes).subspan(frame * kCardFrameSize, kCardFrameSize);
}

std::uint8_t check_byte(std::span<const std::uint8_t> frame) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < kCheckOffset; ++i) x ^= frame[i];
  return x;
}

std::uint32_t state_of(const CardImage& image, int block) {
  return *load_u32le(frame_span(image, static_cast<std::uint32_t>(block)), kStateOffset);
}
std::uint16_t link_of(const CardImage& image, int block) {
  return *load_u16le(frame_span(image, static_cast<std::uint32_t>(block)), kLinkOffset);
}
bool is_free(std::uint32_t state) { return state >= kCardStateFree && state <= kCardStateFreedLast; }
bool in_data_range(int block) { return block >= kFirstDataBlock && block <= kLastDataBlock; }

/// True when the chain from `first` stays on blocks 1-15, never comes back to a block, and goes only through
/// blocks marked as the middle or last of a file. A card from outside may be damaged; such a file is not listed.
bool chain_sound(const CardImage& image, int first) {
  std::array<bool, kCardBlocks> seen{};
  int block = first;
  for (int step = 0; step < kLastDataBlock; ++step) {
    seen[static_cast<std::size_t>(block)] = true;
    const std::uint16_t link = link_of(image, block);
    if (link == kCardNoLink) return true;
    if (link > kLastDataBlock - 1) return false;
    block = link + 1;
    if (seen[static_cast<std::size_t>(block)]) return false;
    const std::uint32_t state = state_of(image, block);
    if (state != kCardStateMiddle && state != kCardStateLast) return false;
  }
  return false;
}

std::string hex_value(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const unsigned d = (v >> shift) & 15u;
    if (d != 0 || started || shift < 8) {
      out += kDigits[d];
      started = true;
    }
  }
  return out;
}

void set_error(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

/// Block 0 as a format leaves it: header, fifteen free directory frames, the fill frames, the header's copy.
void format_block0(CardImage& image) {
  if (!sized(image)) image.bytes.assign(kCardSize, 0);
  std::fill_n(image.bytes.begin(), kCardBlockSize, 0);
  image.bytes[0] = 'M';
  image.bytes[1] = 'C';
  card_update_check(image, 0);
  for (std::uint32_t f = kFirstDataBlock; f <= kLastDataBlock; ++f) {
    auto frame = frame_span(image, f);
    store_u32le(frame, kStateOffset, kCardStateFree);
    store_u32le(frame, kSizeOffset, 0);
    store_u16le(frame, kLinkOffset, kCardNoLink);
    card_update_check(image, f);
  }
  for (std::uint32_t f = kFirstFillFrame; f <= kLastFillFrame; ++f) {
    auto frame = frame_span(image, f);
    store_u32le(frame, 0, 0xFFFFFFFFu);
    store_u16le(frame, 8, 0xFFFF);
    card_update_check(image, f);
  }
  std::copy_n(image.bytes.begin(), kCardFrameSize,
              image.bytes.begin() + static_cast<std::ptrdiff_t>(kHeaderCopyFrame * kCardFrameSize));
}

}  // namespace

// ---- Files on the host ----

bool card_load_bytes(CardImage& image, std::span<const std::uint8_t> file_bytes, std::string* error) {
  if (file_bytes.size() < kCardSize) {
    set_error(error, "card file is shorter than 131072 bytes");
    return false;
  }
  if (file_bytes.size() > kCardFileMaxSize) {
    set_error(error, "card file is larger than 8 MiB");
    return false;
  }
  const auto prefix = static_cast<std::ptrdiff_t>(file_bytes.size() - kCardSize);
  image.file_prefix.assign(file_bytes.begin(), file_bytes.begin() + prefix);
  image.bytes.assign(file_bytes.begin() + prefix, file_bytes.end());
  return true;
}

bool card_load(CardImage& image, const std::filesystem::path& path, bool create, std::string* error) {
  const std::string shown = kv::runtime::path_to_utf8(path);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // Only a card file that is certainly not there is made anew. Any other answer (an I/O error, a link loop, a
  // folder that cannot be searched, a path through a file) leaves the file alone, so a passing problem never
  // replaces the player's card with an empty one.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    set_error(error, "cannot check card file " + shown + ": " + ec.message());
    return false;
  }
  if (ec) {
    if (!create) {
      set_error(error, "no card file " + shown);
      return false;
    }
    // A folder that cannot be made is the standard library's file-system error, passed on to the program loop,
    // which ends the run with its file-or-folder message.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    image.path = path;
    // A new card starts formatted and empty, whatever the image held before.
    image.bytes.assign(kCardSize, 0);
    image.file_prefix.clear();
    format_block0(image);
    return card_save(image, error);
  }
  if (std::filesystem::is_directory(status)) {
    set_error(error, "card file " + shown + " is a folder");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    set_error(error, "cannot open card file " + shown);
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0 || static_cast<std::uintmax_t>(size) > kCardFileMaxSize) {
    set_error(error, "card file " + shown + " is larger than 8 MiB");
    return false;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), size)) {
    set_error(error, "cannot read card file " + shown);
    return false;
  }
  if (!card_load_bytes(image, data, error)) return false;
  image.path = path;
  return true;
}

bool card_save(CardImage& image, std::string* error) {
  if (image.path.empty()) return true;
  if (!sized(image)) {
    set_error(error, "card image is not 131072 bytes");
    return false;
  }
  std::vector<std::uint8_t> data;
  data.reserve(image.file_prefix.size() + kCardSize);
  data.insert(data.end(), image.file_prefix.begin(), image.file_prefix.end());
  data.insert(data.end(), image.bytes.begin(), image.bytes.end());
  // The new file is made with the default mode: the one it replaces had the player's, which it keeps.
  std::error_code ec;
  const std::filesystem::file_status old = std::filesystem::status(image.path, ec);
  const bool replaces_file = !ec && std::filesystem::is_regular_file(old);
  std::string message;
  if (!kv::runtime::write_file_atomic(image.path, data, message, ".tmp")) {
    set_error(error, message);
    return false;
  }
  if (replaces_file) {
    std::filesystem::permissions(image.path, old.permissions(), std::filesystem::perm_options::replace, ec);
    // The card reached the disk; only its mode differs, which is worth a line but not a failed save.
    if (ec) {
      const std::string shown = kv::runtime::path_to_utf8(image.path);
      kv::runtime::warn_once(
          "memcard-mode:" + shown,
          "memory card " + shown + " was saved, but its permissions could not be kept: " + ec.message());
    }
  }
  return true;
}

// ---- Card layout ----

bool card_format(CardImage& image) {
  format_block0(image);
  return card_save(image);
}

bool card_image_valid(const CardImage& image) { return sized(image) && image.bytes[0] == 'M' && image.bytes[1] == 'C'; }

namespace {
/// The files whose directory frame says "first block"; with `sound_only`, those with a sound chain only.
std::vector<CardFileInfo> directory_files(const CardImage& image, bool sound_only) {
  std::vector<CardFileInfo> files;
  if (!card_image_valid(image)) return files;
  for (int block = kFirstDataBlock; block <= kLastDataBlock; ++block) {
    if (state_of(image, block) != kCardStateFirst) continue;
    if (sound_only && !chain_sound(image, block)) continue;
    const auto frame = frame_span(image, static_cast<std::uint32_t>(block));
    CardFileInfo info;
    for (std::size_t i = 0; i < kCardFileNameField && frame[kNameOffset + i] != 0; ++i)
      info.name += static_cast<char>(frame[kNameOffset + i]);
    info.first_block = block;
    info.size = static_cast<std::int32_t>(*load_u32le(frame, kSizeOffset));
    files.push_back(std::move(info));
  }
  return files;
}

/// The blocks of the chain from `first` that belong to its file: the first block, then each linked block while
/// the link stays on blocks 1-15, comes to a block not seen before, and that block is marked as the middle or
/// last of a file. A damaged chain is cut where it would run into a free block or another file's first block.
std::vector<int> chain_blocks(const CardImage& image, int first) {
  std::vector<int> blocks;
  std::array<bool, kCardBlocks> seen{};
  int block = first;
  for (;;) {
    blocks.push_back(block);
    seen[static_cast<std::size_t>(block)] = true;
    const std::uint16_t link = link_of(image, block);
    if (link == kCardNoLink || link > kLastDataBlock - 1) break;
    block = link + 1;
    if (seen[static_cast<std::size_t>(block)]) break;
    const std::uint32_t state = state_of(image, block);
    if (state != kCardStateMiddle && state != kCardStateLast) break;
  }
  return blocks;
}
}  // namespace

std::vector<CardFileInfo> card_list_files(const CardImage& image) { return directory_files(image, true); }

std::vector<CardFileInfo> card_list_directory(const CardImage& image) { return directory_files(image, false); }

std::optional<CardFileInfo> card_find_file(const CardImage& image, std::string_view name) {
  for (CardFileInfo& f : card_list_files(image))
    if (f.name == name) return std::move(f);
  return std::nullopt;
}

int card_block_of_offset(const CardImage& image, const CardFileInfo& file, std::uint32_t offset) {
  if (!sized(image) || !in_data_range(file.first_block)) return -1;
  int block = file.first_block;
  const std::uint32_t steps = offset / kCardBlockSize;
  // A chain never holds more than 15 blocks, so a longer walk could only go round a damaged loop.
  if (steps >= static_cast<std::uint32_t>(kLastDataBlock)) return -1;
  for (std::uint32_t i = 0; i < steps; ++i) {
    const std::uint16_t link = link_of(image, block);
    if (link == kCardNoLink || link > kLastDataBlock - 1) return -1;
    block = link + 1;
  }
  return block;
}

namespace {
/// Walks the file's blocks from `offset` for `length` bytes, calling move(card byte offset, buffer offset, n).
template <typename Move>
bool walk_file(const CardImage& image, const CardFileInfo& file, std::uint32_t offset, std::int32_t length,
               std::size_t buffer_size, Move move) {
  if (length < 0 || static_cast<std::size_t>(length) > buffer_size) return false;
  std::uint64_t at = offset;
  std::size_t done = 0;
  const auto total = static_cast<std::size_t>(length);
  while (done < total) {
    if (at > 0xFFFFFFFFu) return false;
    const int block = card_block_of_offset(image, file, static_cast<std::uint32_t>(at));
    if (block < 0) return false;
    const auto within = static_cast<std::size_t>(at % kCardBlockSize);
    const std::size_t n = std::min(kCardBlockSize - within, total - done);
    move(static_cast<std::size_t>(block) * kCardBlockSize + within, done, n);
    at += n;
    done += n;
  }
  return true;
}
}  // namespace

bool card_read_file(const CardImage& image, const CardFileInfo& file, std::uint32_t offset,
                    std::span<std::uint8_t> destination, std::int32_t length) {
  return walk_file(image, file, offset, length, destination.size(),
                   [&](std::size_t card, std::size_t buf, std::size_t n) {
                     std::copy_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(card), n,
                                 destination.begin() + static_cast<std::ptrdiff_t>(buf));
                   });
}

bool card_write_file(CardImage& image, const CardFileInfo& file, std::uint32_t offset,
                     std::span<const std::uint8_t> source, std::int32_t length) {
  const bool moved =
      walk_file(image, file, offset, length, source.size(), [&](std::size_t card, std::size_t buf, std::size_t n) {
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(buf), n,
                    image.bytes.begin() + static_cast<std::ptrdiff_t>(card));
      });
  if (!moved) return false;
  return card_save(image);
}

bool card_create_file(CardImage& image, std::string_view name, std::int32_t blocks) {
  if (!card_image_valid(image) || blocks <= 0) return false;
  // The name is checked against every file in the directory, damaged ones too, as it will be stored.
  const std::string_view stored = name.substr(0, std::min(name.size(), kCardFileNameMax));
  for (const CardFileInfo& f : card_list_directory(image))
    if (f.name == stored) return false;
  if (card_count_free_blocks(image) < blocks) return false;
  std::vector<int> chosen;
  for (int block = kFirstDataBlock; block <= kLastDataBlock && static_cast<int>(chosen.size()) < blocks; ++block)
    if (is_free(state_of(image, block))) chosen.push_back(block);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const int block = chosen[i];
    auto frame = frame_span(image, static_cast<std::uint32_t>(block));
    std::fill(frame.begin(), frame.end(), 0);
    std::uint32_t state = kCardStateMiddle;
    if (i == 0) {
      state = kCardStateFirst;
      store_u32le(frame, kSizeOffset, static_cast<std::uint32_t>(blocks) * kCardBlockSize);
      std::copy_n(name.begin(), std::min(name.size(), kCardFileNameMax), frame.begin() + kNameOffset);
    } else if (i + 1 == chosen.size()) {
      state = kCardStateLast;
    }
    store_u32le(frame, kStateOffset, state);
    store_u16le(frame, kLinkOffset,
                i + 1 < chosen.size() ? static_cast<std::uint16_t>(chosen[i + 1] - 1) : kCardNoLink);
    card_update_check(image, static_cast<std::uint32_t>(block));
    std::fill_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(block) * kCardBlockSize),
                kCardBlockSize, 0);
  }
  return card_save(image);
}

bool card_delete_file(CardImage& image, std::string_view name) {
  // Found through the directory, not the listing, so a file with a damaged chain can still be deleted.
  const std::vector<CardFileInfo> files = card_list_directory(image);
  const auto file = std::find_if(files.begin(), files.end(), [&](const CardFileInfo& f) { return f.name == name; });
  if (file == files.end()) return false;
  // A damaged chain may run into a block of another file: that block and what follows stay with that file.
  std::array<bool, kCardBlocks> others{};
  if (!chain_sound(image, file->first_block)) {
    for (const CardFileInfo& other : files) {
      if (other.first_block == file->first_block) continue;
      for (const int block : chain_blocks(image, other.first_block)) others[static_cast<std::size_t>(block)] = true;
    }
  }
  for (const int block : chain_blocks(image, file->first_block)) {
    if (others[static_cast<std::size_t>(block)]) break;
    auto frame = frame_span(image, static_cast<std::uint32_t>(block));
    const std::uint32_t state = *load_u32le(frame, kStateOffset);
    const std::uint32_t freed = state == kCardStateFirst  ? kCardStateFreedFirst
                                : state == kCardStateLast ? kCardStateFreedLast
                                                          : kCardStateFreedMiddle;
    store_u32le(frame, kStateOffset, freed);
    card_update_check(image, static_cast<std::uint32_t>(block));
  }
  return card_save(image);
}

bool card_read_frame(const CardImage& image, std::uint32_t frame, std::span<std::uint8_t> destination) {
  if (frame >= kCardFrames || !sized(image) || destination.size() < kCardFrameSize) return false;
  const auto src = frame_span(image, frame);
  std::copy(src.begin(), src.end(), destination.begin());
  return true;
}

bool card_write_frame(CardImage& image, std::uint32_t frame, std::span<const std::uint8_t> source) {
  if (frame >= kCardFrames || !sized(image) || source.size() < kCardFrameSize) return false;
  std::copy_n(source.begin(), kCardFrameSize, frame_span(image, frame).begin());
  return card_save(image);
}

int card_count_free_blocks(const CardImage& image) {
  if (!sized(image)) return 0;
  int count = 0;
  for (int block = kFirstDataBlock; block <= kLastDataBlock; ++block)
    if (is_free(state_of(image, block))) ++count;
  return count;
}

std::uint32_t card_frame_state(const CardImage& image, std::uint32_t frame) {
  if (frame >= kCardFrames || !sized(image)) return 0;
  return *load_u32le(frame_span(image, frame), kStateOffset);
}

void card_update_check(CardImage& image, std::uint32_t frame) {
  if (frame >= kCardFrames || !sized(image)) return;
  auto span = frame_span(image, frame);
  span[kCheckOffset] = check_byte(span);
}

std::vector<std::string> card_check_directory(const CardImage& image) {
  if (!sized(image)) return {"card image is not 131072 bytes"};
  std::vector<std::string> problems;
  if (!card_image_valid(image)) problems.emplace_back("the header frame does not start with \"MC\"");
  for (int block = kFirstDataBlock; block <= kLastDataBlock; ++block) {
    const auto frame = frame_span(image, static_cast<std::uint32_t>(block));
    const std::string where = "directory frame " + std::to_string(block);
    const std::uint32_t state = state_of(image, block);
    const bool known =
        is_free(state) || state == kCardStateFirst || state == kCardStateMiddle || state == kCardStateLast;
    if (!known) problems.push_back(where + " has an unknown state " + hex_value(state));
    if (frame[kCheckOffset] != check_byte(frame)) problems.push_back(where + " has a wrong check byte");
    if (state == kCardStateFirst && !chain_sound(image, block))
      problems.push_back(where + " starts a file whose block chain is broken");
  }
  return problems;
}

}  // namespace kv::psyq
