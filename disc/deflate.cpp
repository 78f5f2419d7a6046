// The system's deflate compressor: greedy LZ77 over a 32 KiB window and per-block dynamic Huffman codes.
#include "disc/deflate.h"

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <utility>

#include "disc/deflate_tables.h"

namespace kv::disc {

namespace {

using namespace deflate_tables;

// Turns a byte span into a zlib stream in two stages. deflate_compress walks the input, finds
// earlier copies through hash chains and gathers literal and match tokens; write_dynamic_block
// then counts those tokens, builds three Huffman codes with build_code_lengths and
// canonical_codes, and sends the block through a BitWriter. The writer appends to the same vector
// that receives the header and checksum directly, so it has to be flushed before the checksum goes
// in.
constexpr std::size_t kWindowSize = 32768;
// Serves both as the hash range and as the position mask of the prev ring, so it has to stay
// kWindowSize - 1, with the window a power of two.
constexpr std::size_t kHashMask = 0x7FFF;
constexpr std::size_t kMaxTokensPerBlock = 65536;
constexpr int kMaxChainCandidates = 96;
constexpr std::size_t kMinMatch = 3;
constexpr std::uint32_t kAdlerModulus = 65521;
// The largest run of bytes whose sums cannot overflow 32 bits before the modulo (RFC 1950's NMAX).
constexpr std::size_t kAdlerRun = 5552;
constexpr int kMaxDepthCounted = 64;

constexpr std::size_t kLitLenSymbols = 286;
constexpr std::size_t kDistSymbols = 30;
constexpr std::size_t kCodeLengthSymbols = 19;

// A length below 3 has no base under it and would wrap the index. Length 12 lies between bases 11
// and 13 and gives index 8, which is symbol 265 with extra value 1.
std::size_t length_code_index(std::size_t length) {
  // Largest base not above the length; 258 has a code of its own.
  auto it = std::upper_bound(kLengthBase.begin(), kLengthBase.end(), length);
  return static_cast<std::size_t>(it - kLengthBase.begin()) - 1;
}

std::size_t distance_code(std::size_t distance) {
  auto it = std::upper_bound(kDistBase.begin(), kDistBase.end(), distance);
  return static_cast<std::size_t>(it - kDistBase.begin()) - 1;
}

// Gives frequency 1 to the first unused symbols until at least two symbols are used, so that every
// alphabet has a complete two-code tree even when a block uses one symbol or none.
void ensure_two_symbols(std::span<std::uint32_t> freq) {
  int used = static_cast<int>(std::count_if(freq.begin(), freq.end(), [](std::uint32_t f) { return f != 0; }));
  for (std::size_t s = 0; s < freq.size() && used < 2; ++s) {
    if (freq[s] == 0) {
      freq[s] = 1;
      ++used;
    }
  }
}

// A symbol of 0..15 is a code length itself; 16 repeats the previous length, 17 and 18 stand for
// runs of zeros. For those three, extra holds the run length minus the shortest run the symbol can
// give.
struct CodeLengthSymbol {
  std::uint8_t symbol;
  std::uint8_t extra;
};

// Run-length codes the joined literal/length and distance lengths into code-length symbols.
std::vector<CodeLengthSymbol> run_length_code(const std::vector<std::uint8_t>& seq) {
  std::vector<CodeLengthSymbol> out;
  std::size_t i = 0;
  while (i < seq.size()) {
    const std::uint8_t v = seq[i];
    std::size_t r = 1;
    while (i + r < seq.size() && seq[i + r] == v) ++r;
    i += r;
    if (v == 0) {
      // Symbol 18 covers 11 to 138 zeros. A run of 140 gives one 18 with extra 127, and the 2 left
      // over are written as plain zeros.
      while (r > 10) {
        const std::size_t c = std::min<std::size_t>(r, 138);
        out.push_back({18, static_cast<std::uint8_t>(c - 11)});
        r -= c;
      }
      if (r > 2) {
        out.push_back({17, static_cast<std::uint8_t>(r - 3)});
      } else {
        for (; r > 0; --r) out.push_back({0, 0});
      }
    } else {
      // Symbol 16 repeats what came before it, so the value has to be written once first. Eight 5s
      // become 5, then 16 with extra 3 for six more, then a plain 5.
      out.push_back({v, 0});
      --r;
      while (r > 2) {
        const std::size_t c = std::min<std::size_t>(r, 6);
        out.push_back({16, static_cast<std::uint8_t>(c - 3)});
        r -= c;
      }
      for (; r > 0; --r) out.push_back({v, 0});
    }
  }
  return out;
}

std::uint32_t hash3(const std::uint8_t* p) {
  // Reads three bytes, so the caller must have them. Different triples can share a hash; the
  // byte-by-byte match count sorts those out.
  return ((static_cast<std::uint32_t>(p[0]) << 10) ^ (static_cast<std::uint32_t>(p[1]) << 5) ^ p[2]) & kHashMask;
}

}  // namespace

void BitWriter::put(std::uint32_t bits, int count) {
  if (count <= 0) return;
  const std::uint64_t mask = (count >= 32) ? 0xFFFFFFFFull : ((1ull << count) - 1);
  // At most 7 bits are pending on entry, so even 32 new ones fit in the 64-bit buffer. New bits go
  // above the pending ones: put(1, 1) and then put(2, 2) leave binary 101.
  buffer_ |= (static_cast<std::uint64_t>(bits) & mask) << count_;
  count_ += count;
  while (count_ >= 8) {
    out_.push_back(static_cast<std::uint8_t>(buffer_));
    buffer_ >>= 8;
    count_ -= 8;
  }
}

void BitWriter::flush() {
  if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(buffer_));
  buffer_ = 0;
  count_ = 0;
}

std::uint32_t adler32_update(std::span<const std::uint8_t> data, std::uint32_t adler) noexcept {
  std::uint32_t a = adler & 0xFFFFu;
  std::uint32_t b = adler >> 16;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t run = std::min(kAdlerRun, data.size() - pos);
    for (std::size_t k = 0; k < run; ++k) {
      a += data[pos + k];
      b += a;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
    pos += run;
  }
  return (b << 16) | a;
}

// The Huffman tree supplies just the number of codes per length; the symbols are matched to
// lengths at the end, by frequency. 2^limit must be no smaller than the number of used symbols.
std::vector<std::uint8_t> build_code_lengths(std::span<const std::uint32_t> frequencies, int limit) {
  std::vector<std::uint8_t> lengths(frequencies.size(), 0);
  std::vector<std::size_t> used;
  for (std::size_t s = 0; s < frequencies.size(); ++s) {
    if (frequencies[s] != 0) used.push_back(s);
  }
  if (used.empty()) return lengths;
  if (used.size() == 1) {
    lengths[used[0]] = 1;
    return lengths;
  }

  // Huffman tree: pairs (weight, node) compare by weight, then node; new nodes are numbered upward.
  using Entry = std::pair<std::uint64_t, std::size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  const std::size_t m = used.size();
  std::vector<std::size_t> parent(2 * m - 1, 0);
  for (std::size_t k = 0; k < m; ++k) heap.push({frequencies[used[k]], k});
  std::size_t next = m;
  while (heap.size() > 1) {
    const Entry a = heap.top();
    heap.pop();
    const Entry b = heap.top();
    heap.pop();
    parent[a.second] = next;
    parent[b.second] = next;
    heap.push({a.first + b.first, next});
    ++next;
  }
  const std::size_t root = next - 1;
  std::vector<int> depth(next, 0);
  std::array<int, kMaxDepthCounted + 1> count{};
  // A parent has a higher number than its children, so walking down from the root finds the
  // parent's depth already set.
  for (std::size_t node = root; node-- > 0;) depth[node] = depth[parent[node]] + 1;
  int deepest = 0;
  for (std::size_t k = 0; k < m; ++k) {
    const int d = std::min(depth[k], kMaxDepthCounted);
    ++count[static_cast<std::size_t>(d)];
    deepest = std::max(deepest, d);
  }

  // Pulling deeper leaves up to the limit overfills the code space, measured here in units of
  // 2^-limit. With limit 3, frequencies 1, 1, 2, 4, 8 have depths 4, 4, 3, 2, 1; clamping gives a
  // sum of 9 against 8, and one step leaves one 1-bit and four 3-bit codes.
  if (deepest > limit) {
    for (int d = limit + 1; d <= kMaxDepthCounted; ++d) {
      count[static_cast<std::size_t>(limit)] += count[static_cast<std::size_t>(d)];
      count[static_cast<std::size_t>(d)] = 0;
    }
    std::uint64_t kraft = 0;
    for (int len = 1; len <= limit; ++len) {
      kraft += static_cast<std::uint64_t>(count[static_cast<std::size_t>(len)]) << (limit - len);
    }
    // Each step moves one code from the longest length up and splits a shorter one: the total drops by 1.
    while (kraft > (1ull << limit)) {
      --count[static_cast<std::size_t>(limit)];
      for (int j = limit - 1; j >= 1; --j) {
        if (count[static_cast<std::size_t>(j)] > 0) {
          --count[static_cast<std::size_t>(j)];
          count[static_cast<std::size_t>(j + 1)] += 2;
          break;
        }
      }
      --kraft;
    }
  }

  std::vector<std::size_t> sorted = used;
  // Ties stay in symbol order, which keeps the output the same for equal input.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](std::size_t x, std::size_t y) { return frequencies[x] > frequencies[y]; });
  std::size_t idx = 0;
  for (int len = 1; len <= limit; ++len) {
    for (int c = 0; c < count[static_cast<std::size_t>(len)] && idx < sorted.size(); ++c) {
      lengths[sorted[idx++]] = static_cast<std::uint8_t>(len);
    }
  }
  return lengths;
}

std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths) {
  std::array<std::uint32_t, 17> bl_count{};
  for (std::uint8_t len : lengths) {
    if (len > 0 && len <= 16) ++bl_count[len];
  }
  std::array<std::uint32_t, 17> next_code{};
  std::uint32_t code = 0;
  for (std::size_t bits = 1; bits <= 16; ++bits) {
    // Each length's first code follows on from the shorter ones. Lengths 1, 3, 3, 3, 3 give first
    // codes 0 for one bit and 4 for three, so the codes are 0, 100, 101, 110, 111.
    code = (code + bl_count[bits - 1]) << 1;
    next_code[bits] = code;
  }
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const std::uint8_t len = lengths[s];
    if (len == 0 || len > 16) continue;
    const std::uint32_t c = next_code[len]++;
    std::uint32_t reversed = 0;
    // BitWriter sends the low bit first while a decoder reads a Huffman code from its top bit, so
    // the code is mirrored: 110 is stored as 011.
    for (int b = 0; b < len; ++b) reversed |= ((c >> b) & 1u) << (len - 1 - b);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
  return codes;
}

void write_dynamic_block(BitWriter& writer, std::span<const DeflateToken> tokens, bool final) {
  std::array<std::uint32_t, kLitLenSymbols> lit_freq{};
  std::array<std::uint32_t, kDistSymbols> dist_freq{};
  for (const DeflateToken& t : tokens) {
    if (t.dist == 0) {
      ++lit_freq[t.litlen & 0xFFu];
    } else {
      ++lit_freq[257 + length_code_index(t.litlen)];
      ++dist_freq[distance_code(t.dist)];
    }
  }
  // The end-of-block code is written once per block; without this count it would have length 0 and
  // put would write nothing.
  lit_freq[kEndOfBlock] = 1;
  ensure_two_symbols(lit_freq);
  ensure_two_symbols(dist_freq);
  const std::vector<std::uint8_t> lit_len = build_code_lengths(lit_freq, 15);
  const std::vector<std::uint8_t> dist_len = build_code_lengths(dist_freq, 15);

  std::size_t hlit = kLitLenSymbols;
  while (hlit > 257 && lit_len[hlit - 1] == 0) --hlit;
  std::size_t hdist = kDistSymbols;
  while (hdist > 1 && dist_len[hdist - 1] == 0) --hdist;

  std::vector<std::uint8_t> seq(lit_len.begin(), lit_len.begin() + static_cast<std::ptrdiff_t>(hlit));
  // The lists are joined because a repeat run may cross from the literal/length codes into the
  // distance codes.
  seq.insert(seq.end(), dist_len.begin(), dist_len.begin() + static_cast<std::ptrdiff_t>(hdist));
  const std::vector<CodeLengthSymbol> rle = run_length_code(seq);

  std::array<std::uint32_t, kCodeLengthSymbols> cl_freq{};
  for (const CodeLengthSymbol& s : rle) ++cl_freq[s.symbol];
  ensure_two_symbols(cl_freq);
  const std::vector<std::uint8_t> cl_len = build_code_lengths(cl_freq, 7);
  // Trimming follows the transmission order, not the symbol order; the 4-bit count field stores
  // hclen - 4, so at least four lengths are sent.
  std::size_t hclen = kCodeLengthSymbols;
  while (hclen > 4 && cl_len[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

  const std::vector<std::uint16_t> lit_code = canonical_codes(lit_len);
  const std::vector<std::uint16_t> dist_code = canonical_codes(dist_len);
  const std::vector<std::uint16_t> cl_code = canonical_codes(cl_len);

  writer.put(final ? 1u : 0u, 1);
  writer.put(2, 2);
  writer.put(static_cast<std::uint32_t>(hlit - 257), 5);
  writer.put(static_cast<std::uint32_t>(hdist - 1), 5);
  writer.put(static_cast<std::uint32_t>(hclen - 4), 4);
  for (std::size_t k = 0; k < hclen; ++k) writer.put(cl_len[kCodeLengthOrder[k]], 3);
  for (const CodeLengthSymbol& s : rle) {
    writer.put(cl_code[s.symbol], cl_len[s.symbol]);
    if (s.symbol == 16) writer.put(s.extra, 2);
    if (s.symbol == 17) writer.put(s.extra, 3);
    if (s.symbol == 18) writer.put(s.extra, 7);
  }
  // The counting pass used the same index functions, so every symbol met here has a code.
  for (const DeflateToken& t : tokens) {
    if (t.dist == 0) {
      const std::size_t sym = t.litlen & 0xFFu;
      writer.put(lit_code[sym], lit_len[sym]);
      continue;
    }
    const std::size_t li = length_code_index(t.litlen);
    writer.put(lit_code[257 + li], lit_len[257 + li]);
    writer.put(static_cast<std::uint32_t>(t.litlen - kLengthBase[li]), kLengthExtra[li]);
    const std::size_t di = distance_code(t.dist);
    writer.put(dist_code[di], dist_len[di]);
    writer.put(static_cast<std::uint32_t>(t.dist - kDistBase[di]), kDistExtra[di]);
  }
  writer.put(lit_code[kEndOfBlock], lit_len[kEndOfBlock]);
}

std::vector<std::uint8_t> deflate_compress(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  const std::uint8_t* b = bytes.data();
  std::vector<std::uint8_t> out;
  out.reserve(n / 2 + 64);
  out.push_back(0x78);
  out.push_back(0x9C);
  BitWriter writer(out);

  // The match tables and the token list are kept per thread from one call to the next: small inputs (PNG rows,
  // zip members, fuzz inputs) then pay for resetting 256 KiB, not for allocating it and 512 KiB of tokens anew.
  struct Scratch {
    std::vector<std::int32_t> head;
    std::vector<std::int32_t> prev;
    std::vector<DeflateToken> tokens;
  };
  thread_local Scratch scratch;
  std::vector<std::int32_t>& head = scratch.head;
  std::vector<std::int32_t>& prev = scratch.prev;
  std::vector<DeflateToken>& tokens = scratch.tokens;
  // Positions left from an earlier call would point into another input, so both tables start at
  // -1, meaning no position.
  head.assign(kWindowSize, -1);
  prev.assign(kWindowSize, -1);
  tokens.clear();
  tokens.reserve(kMaxTokensPerBlock);

  auto insert = [&](std::size_t j) {
    const std::uint32_t h = hash3(b + j);
    // The old head has to be saved before it is replaced. prev is a ring: a slot is reused 32768
    // positions later, which is how chains come to hold stale links.
    prev[j & kHashMask] = head[h];
    head[h] = static_cast<std::int32_t>(j);
  };

  std::size_t i = 0;
  while (i < n) {
    if (i + kMinMatch > n) {
      tokens.push_back({b[i], 0});
      ++i;
    } else {
      std::size_t best = 0;
      std::size_t best_dist = 0;
      const std::size_t max_len = std::min(n - i, kMaxMatch);
      std::int64_t cand = head[hash3(b + i)];
      int visited = 0;
      // Position i is inserted after the search, so it cannot match itself, and the slot of a
      // candidate exactly 32768 back still holds its link.
      while (cand >= 0 && i - static_cast<std::size_t>(cand) <= kWindowSize) {
        const std::size_t c = static_cast<std::size_t>(cand);
        ++visited;
        // Quick test at the current best length before counting the whole match.
        if (best == 0 || b[c + best] == b[i + best]) {
          // The copy may overlap the current position: in aaaaa, position 1 matches position 0 for
          // 4 bytes at distance 1.
          std::size_t len = 0;
          while (len < max_len && b[c + len] == b[i + len]) ++len;
          if (len > best) {
            best = len;
            best_dist = i - c;
            // Besides saving time, stopping here keeps best below max_len for later candidates, so
            // the quick test's b[i + best] stays inside the input.
            if (len == max_len) break;
          }
        }
        const std::int64_t next = prev[c & kHashMask];
        // A stale entry (not older than this candidate) ends the chain, as does the candidate limit.
        if (next >= cand || next < 0 || visited >= kMaxChainCandidates) break;
        cand = next;
      }
      if (best >= kMinMatch) {
        tokens.push_back({static_cast<std::uint16_t>(best), static_cast<std::uint16_t>(best_dist)});
        for (std::size_t j = i; j < i + best && j + kMinMatch <= n; ++j) insert(j);
        i += best;
      } else {
        tokens.push_back({b[i], 0});
        insert(i);
        ++i;
      }
    }
    // When the input ends exactly with a full block, that block is marked final here and the check
    // after the loop writes no second one.
    if (tokens.size() == kMaxTokensPerBlock) {
      write_dynamic_block(writer, tokens, i >= n);
      tokens.clear();
    }
  }
  // Empty input still gets one block, holding just the end-of-block code.
  if (!tokens.empty() || n == 0) write_dynamic_block(writer, tokens, true);
  writer.flush();

  const std::uint32_t adler = adler32_update(bytes);
  out.push_back(static_cast<std::uint8_t>(adler >> 24));
  out.push_back(static_cast<std::uint8_t>(adler >> 16));
  out.push_back(static_cast<std::uint8_t>(adler >> 8));
  out.push_back(static_cast<std::uint8_t>(adler));
  return out;
}

}  // namespace kv::disc
