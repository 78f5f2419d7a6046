// Fuzz target: any bytes taken as a memory card must list, read, create, delete and check without misbehaving.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "psyq/memory_card_image.h"

using namespace kv::psyq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs shorter than a card become its first bytes and the rest is zero: a short input is a card of as many
  // blocks as it gives (block 0 is the header and directory), so the fuzzer works on the directory and the
  // chains rather than on 128 KiB of bulk. The card buffer and the image are kept from one input to the next
  // (each input overwrites all of them), which spares two 128 KiB allocations and clears per input.
  static std::vector<std::uint8_t> padded(kCardSize, 0);
  static std::size_t dirty = 0;  // bytes of `padded` that the previous short input wrote
  std::span<const std::uint8_t> bytes(data, size);
  if (size < kCardSize) {
    std::copy(data, data + size, padded.begin());
    if (dirty > size) std::fill(padded.begin() + static_cast<std::ptrdiff_t>(size), padded.begin() +
                                static_cast<std::ptrdiff_t>(dirty), std::uint8_t{0});
    dirty = size;
    bytes = padded;
  }
  static CardImage image;
  if (!card_load_bytes(image, bytes)) return 0;
  if (image.bytes.size() != kCardSize) std::abort();

  (void)card_check_directory(image);
  static std::vector<std::uint8_t> buffer(15 * kCardBlockSize);
  for (const CardFileInfo& file : card_list_files(image)) {
    const std::int32_t length = std::clamp<std::int32_t>(file.size, 0, static_cast<std::int32_t>(buffer.size()));
    (void)card_read_file(image, file, 0, buffer, length);
    (void)card_block_of_offset(image, file, static_cast<std::uint32_t>(file.size));
    (void)card_write_file(image, file, 100, buffer, 300);
  }
  const int free_before = card_count_free_blocks(image);
  if (card_create_file(image, "FUZZ", 2) && card_count_free_blocks(image) != free_before - 2) std::abort();
  const auto files = card_list_files(image);
  if (!files.empty()) (void)card_delete_file(image, files.front().name);
  // A name already in the directory, even on a damaged chain, is never created a second time.
  const auto directory = card_list_directory(image);
  if (!directory.empty() && directory.front().name.size() <= kCardFileNameMax &&
      card_create_file(image, directory.front().name, 1))
    std::abort();
  // Every file in the directory can be deleted, damaged ones too: each delete frees a first block.
  for (int round = 0; round < kCardBlocks; ++round) {
    const auto left = card_list_directory(image);
    if (left.empty()) break;
    if (!card_delete_file(image, left.front().name)) std::abort();
  }
  if (!card_list_directory(image).empty()) std::abort();
  std::vector<std::uint8_t> frame(kCardFrameSize);
  (void)card_read_frame(image, size % 1100, frame);
  (void)card_write_frame(image, (size * 7) % 1100, frame);
  return 0;
}
