// A digest of the state a fuzz input leaves, for the replay driver's determinism check: a target that makes its
// state once a process and resets only what an input changes must give an input the same digest whether it runs
// alone, after another input or twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::fuzz {

/// Set by the replay driver: the target then keeps the digest of the state each input left (off in fuzzing runs).
inline bool& digest_wanted() {
  static bool wanted = false;
  return wanted;
}

/// The digest of the state the last input left.
inline std::uint64_t& last_digest() {
  static std::uint64_t digest = 0;
  return digest;
}

/// FNV-1a over bytes, then their count.
class Digest {
 public:
  void add(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) mix(b);
    add_value(bytes.size());
  }
  void add_value(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) mix(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  std::uint64_t value() const { return hash_; }

 private:
  void mix(std::uint8_t b) {
    hash_ ^= b;
    hash_ *= 0x100000001b3ull;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

}  // namespace kv::fuzz
