// An independent writer and reader of the game's save block, from its byte layout alone.
#include "tests/support/menu/save_block_builder.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/byte_writer.h"

namespace kv::test {
namespace {

// Block layout.
constexpr std::size_t kBlockBytes = 8192;
constexpr std::size_t kTitleAt = 4;
constexpr std::size_t kTitleRoom = 92;
constexpr std::size_t kIconAt = 96;
constexpr std::size_t kFrameAt = 512;
constexpr std::size_t kFrameBytes = 128;
// Four fields lie back to back from here: summary sum 528-531, block sum 532-535, marker 536-537
// and length 538-539. The sums' skip ranges therefore end where the next field starts.
constexpr std::size_t kSummarySumAt = 528;
constexpr std::size_t kBlockSumAt = 532;
constexpr std::size_t kMarkerAt = 536;
constexpr std::size_t kLengthAt = 538;
constexpr std::size_t kPlayAt = 540;
constexpr std::size_t kBattlesAt = 544;
constexpr std::size_t kColoursAt = 548;
constexpr std::size_t kPartyAt = 564;
constexpr std::size_t kSerialAt = 596;
constexpr std::size_t kNameAt = 600;
constexpr std::size_t kTemplateAt = 608;
constexpr std::size_t kHeaderTailAt = 640;
// The 672-byte header block is split here: its first 416 bytes go into the packed state, the other
// 256 lie unpacked at 640-895, right up to the packed count.
constexpr std::size_t kHeaderHead = 416;
constexpr std::size_t kCountAt = 896;
constexpr std::size_t kPackedAt = 898;

// Low byte first and without a bounds check: the caller has to make sure that `at + 1` lies inside
// the block.
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Sum of bytes [from, to) read with the bytes of `skip` ranges as zero.
std::uint32_t sum_skipping(std::span<const std::uint8_t> b, std::size_t from, std::size_t to,
                           std::initializer_list<std::pair<std::size_t, std::size_t>> skip) {
  std::uint32_t sum = 0;
  for (std::size_t i = from; i < to && i < b.size(); ++i) {
    const bool skipped =
        std::any_of(skip.begin(), skip.end(), [&](const auto& r) { return i >= r.first && i < r.second; });
    if (!skipped) sum += b[i];
  }
  return sum;
}

// The block sum: bytes [0, length) with the two sums and the marker (528-537) read as zero.
std::uint32_t block_sum_of(std::span<const std::uint8_t> b, std::size_t length) {
  // The sums lie inside the bytes they cover, so they cannot count themselves. Leaving out the
  // marker too lets it change without a new sum.
  return sum_skipping(b, 0, length, {{kSummarySumAt, kLengthAt}});
}
// The summary sum: the frame with its own sum and the marker read as zero.
std::uint32_t summary_sum_of(std::span<const std::uint8_t> b) {
  // Unlike the block sum, this one counts the block sum's own bytes 532-535, so it depends on them
  // being final.
  return sum_skipping(b, kFrameAt, kFrameAt + kFrameBytes, {{kSummarySumAt, kBlockSumAt}, {kMarkerAt, kLengthAt}});
}

template <std::size_t N>
void copy_array(std::span<const std::uint8_t> from, std::size_t at, std::array<std::uint8_t, N>& to) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), N, to.begin());
}

}  // namespace

std::vector<std::uint8_t> ZeroRunPackReference(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  std::size_t zeros = 0;
  // Writes out the pending run of zeros. A run of 300 gives 0, 0, 254 for the first 256, then 0,
  // 0, 42 for the other 44; a run of 257 ends in a single 0.
  const auto flush = [&] {
    while (zeros >= 256) {
      out.insert(out.end(), {0, 0, 254});
      zeros -= 256;
    }
    if (zeros == 1) out.push_back(0);
    if (zeros >= 2) out.insert(out.end(), {0, 0, static_cast<std::uint8_t>(zeros - 2)});
    zeros = 0;
  };
  for (const std::uint8_t b : bytes) {
    if (b == 0) {
      ++zeros;
    } else {
      flush();
      out.push_back(b);
    }
  }
  // A run that reaches the end of the input has no non-zero byte after it to write it out.
  flush();
  return out;
}

std::optional<std::vector<std::uint8_t>> ZeroRunUnpackReference(std::span<const std::uint8_t> packed) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < packed.size()) {
    const std::uint8_t b = packed[i++];
    out.push_back(b);
    // A zero pair is followed by a count of further zeros.
    if (b == 0 && i < packed.size() && packed[i] == 0) {
      out.push_back(0);
      ++i;
      if (i >= packed.size()) return std::nullopt;
      // The count comes on top of the pair already written: 0, 0, 42 gives 44 zeros, and a count
      // of 0 leaves just the pair.
      out.insert(out.end(), packed[i++], 0);
    }
  }
  return out;
}

// Joins the live blocks in a fixed order that ReadSaveBlock cuts apart again: header head at 0,
// status at 416, stats at 1184, game state at 2848, position at 5960, end at 7048.
std::vector<std::uint8_t> SaveBlockBuilder::state() const {
  std::vector<std::uint8_t> s;
  s.reserve(kSaveStateBytes);
  s.insert(s.end(), header.begin(), header.begin() + static_cast<std::ptrdiff_t>(kHeaderHead));
  s.insert(s.end(), status.begin(), status.end());
  s.insert(s.end(), stats.begin(), stats.end());
  const std::size_t game_at = s.size();
  s.insert(s.end(), game_state.begin(), game_state.end());
  // Clears the check bytes in the joined copy only; the builder's own game_state keeps its values.
  std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(game_at + kSaveCheckBytesAt), kSaveCheckBytesCount, 0);
  s.insert(s.end(), position.begin(), position.end());
  if (s.size() != kSaveStateBytes) throw std::length_error("SaveBlockBuilder: a live block has the wrong size");
  return s;
}

std::vector<std::uint8_t> SaveBlockBuilder::build() const {
  // A longer title would run into the icon, which starts at 4 + 92 = 96.
  if (title.size() > kTitleRoom) throw std::length_error("SaveBlockBuilder: title longer than 92 bytes");
  std::vector<std::uint8_t> b(kBlockBytes, 0);
  b[0] = 'S';
  b[1] = 'C';
  b[2] = icon_flag;
  b[3] = 1;
  std::copy(title.begin(), title.end(), b.begin() + kTitleAt);
  std::copy(icon.begin(), icon.end(), b.begin() + kIconAt);
  std::copy(identity.begin(), identity.end(), b.begin() + kFrameAt);
  // The summary repeats values from the live blocks, so it agrees with the packed state without
  // being set apart.
  bytes::put32(b, kPlayAt, get32(header, 16));
  bytes::put32(b, kBattlesAt, get32(header, 20));
  std::copy_n(header.begin() + 48, 16, b.begin() + kColoursAt);
  for (std::size_t k = 0; k < 8; ++k) {
    const auto id = static_cast<std::int16_t>(get16(status, 96 * k));
    // The id is read as signed: zero or a negative value is stored as 0, a positive one as its low
    // byte. Slot 2 reads from status byte 192 and fills block bytes 572-575.
    b[kPartyAt + 4 * k] = id > 0 ? static_cast<std::uint8_t>(id) : 0;
    b[kPartyAt + 4 * k + 1] = status[96 * k + 2];
    bytes::put16(b, kPartyAt + 4 * k + 2, get16(status, 96 * k + 38));
  }
  bytes::put32(b, kSerialAt, static_cast<std::uint32_t>(serial));
  std::copy(leader_name.begin(), leader_name.end(), b.begin() + kNameAt);
  std::copy(template_bytes.begin(), template_bytes.end(), b.begin() + kTemplateAt);
  std::copy(header.begin() + static_cast<std::ptrdiff_t>(kHeaderHead), header.end(), b.begin() + kHeaderTailAt);
  const std::vector<std::uint8_t> packed = ZeroRunPackReference(state());
  // Packing can also lengthen the data, since a lone pair of zeros takes three bytes. Only 8192 -
  // 898 = 7294 bytes are free for it.
  if (kPackedAt + packed.size() > kBlockBytes) throw std::length_error("SaveBlockBuilder: state does not fit a block");
  bytes::put16(b, kCountAt, static_cast<std::uint32_t>(packed.size()));
  std::copy(packed.begin(), packed.end(), b.begin() + kPackedAt);
  // Has to be stored before the reseal, which reads it to know how far the block sum goes. 100
  // packed bytes give 998.
  bytes::put16(b, kLengthAt, static_cast<std::uint32_t>(kPackedAt + packed.size()));
  ResealSaveBlock(b);
  // Both sums read the marker as zero, so setting it after the reseal leaves them valid.
  if (written) bytes::put16(b, kMarkerAt, 0x5555);
  return b;
}

CardFileSpec SaveBlockBuilder::card_file(std::string_view card_code, int number) const {
  return CardFileSpec{CardSaveName(card_code, number), 1, build()};
}

SaveBlockBuilder SeededSaveBlock(std::uint8_t seed) {
  SaveBlockBuilder save;
  save.identity = kFixtureSaveIdentity;
  std::uint8_t v = seed;
  for (auto* block : {&save.header, &save.status, &save.stats, &save.game_state, &save.position}) {
    // `v` runs on from block to block. With seed 1 the header takes the values 1 to 96, and status
    // starts at 97.
    for (std::size_t i = 0; i < block->size(); i += 7) (*block)[i] = v++;
  }
  const auto put_u32 = [&save](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) save.header[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put_u32(16, 90);
  put_u32(408, 0);
  // The loop above also wrote byte 413 (7 * 59), so this word has to be cleared after it.
  put_u32(412, 0);
  return save;
}

void ResealSaveBlock(std::vector<std::uint8_t>& block) {
  if (block.size() < kBlockBytes) throw std::length_error("ResealSaveBlock: not a whole block");
  // A test may have stored a length beyond the block; the sum then stops at 8192.
  const std::size_t length = std::min<std::size_t>(get16(block, kLengthAt), kBlockBytes);
  // The block sum goes first because the summary sum counts its bytes. It skips the summary sum
  // itself, so the next write does not upset it.
  bytes::put32(block, kBlockSumAt, block_sum_of(block, length));
  bytes::put32(block, kSummarySumAt, summary_sum_of(block));
}

SaveBlockContents ReadSaveBlock(std::span<const std::uint8_t> b) {
  SaveBlockContents c;
  // Returns at once, as the fixed offsets below are read without further checks.
  if (b.size() != kBlockBytes) {
    c.error = "block is not 8192 bytes";
    return c;
  }
  // Does not return yet: the plain fields are still filled in, so a test can look at them despite
  // the error.
  if (b[0] != 'S' || b[1] != 'C') c.error = "no SC magic";
  c.icon_flag = b[2];
  c.block_count = b[3];
  // Only a pair of zero bytes ends the title, so a code with one zero byte is kept. The last pair
  // read is 94-95.
  for (std::size_t i = kTitleAt; i + 1 < kTitleAt + kTitleRoom && (b[i] != 0 || b[i + 1] != 0); i += 2)
    c.title.insert(c.title.end(), {b[i], b[i + 1]});
  copy_array(b, kIconAt, c.icon);
  copy_array(b, kFrameAt, c.identity);
  c.marker = get16(b, kMarkerAt);
  c.stored_length = get16(b, kLengthAt);
  c.play_minutes = get32(b, kPlayAt);
  c.battles = get32(b, kBattlesAt);
  copy_array(b, kColoursAt, c.colours);
  copy_array(b, kPartyAt, c.party);
  c.serial = static_cast<std::int32_t>(get32(b, kSerialAt));
  copy_array(b, kNameAt, c.leader_name);
  copy_array(b, kTemplateAt, c.template_bytes);
  c.packed_count = get16(b, kCountAt);
  if (!c.error.empty()) return c;
  if (c.stored_length < kPackedAt || c.stored_length > kBlockBytes) {
    c.error = "stored length outside the block";
    return c;
  }
  // Together with the range check above, this keeps the packed bytes inside the block for the
  // subspan below.
  if (kPackedAt + c.packed_count != c.stored_length) {
    c.error = "stored length is not 898 + packed count";
    return c;
  }
  if (block_sum_of(b, c.stored_length) != get32(b, kBlockSumAt)) {
    c.error = "block sum differs";
    return c;
  }
  if (summary_sum_of(b) != get32(b, kSummarySumAt)) {
    c.error = "summary sum differs";
    return c;
  }
  const auto state = ZeroRunUnpackReference(b.subspan(kPackedAt, c.packed_count));
  if (!state || state->size() != kSaveStateBytes) {
    c.error = "packed state does not unpack to 7048 bytes";
    return c;
  }
  const auto part = [&](std::size_t at, std::size_t n) {
    return std::vector<std::uint8_t>(state->begin() + static_cast<std::ptrdiff_t>(at),
                                     state->begin() + static_cast<std::ptrdiff_t>(at + n));
  };
  c.header = part(0, kHeaderHead);
  // Puts the header together again: 416 bytes from the state and 256 from the block make 672.
  c.header.insert(c.header.end(), b.begin() + kHeaderTailAt, b.begin() + kCountAt);
  c.status = part(416, kSaveStatusBytes);
  c.stats = part(1184, kSaveStatsBytes);
  c.game_state = part(2848, kSaveGameStateBytes);
  c.position = part(5960, kSavePositionBytes);
  return c;
}

}  // namespace kv::test
