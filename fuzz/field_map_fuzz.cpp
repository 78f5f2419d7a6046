// Fuzz target: arbitrary map entries through map loading (section table, textures and palettes, map data, the
// script and text block handed to the VM and the message system, sprite packs, section kinds), then one frame
// of the field, so whatever the entry gave the VM runs too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "disc/slz.h"
#include "fuzz/fuzz_field_digest.h"
#include "fuzz/uncounted_edges.h"
#include "game/field/script/script_vm.h"
#include "runtime/host/program_loop.h"
#include "tests/support/field/field_harness.h"

namespace {

// Words the map's script may run in the input's frame. A script that never waits runs to this limit, and the run
// of the limit's words is most of the time such an input takes; the game's limit (65,536 words) would make it a
// hundred times slower than the rest. This target is for map loading: the script VM's operations have their own
// target (with the same limit for inputs of a few hundred code words), and what a map's script does first (its
// set-up words) comes well within the limit. (The limit does not grow with the script: a block's claimed size may
// give it hundreds of thousands of zero words.)
constexpr std::uint32_t kWordsPerFrame = 1024;

// The most a type-1 SLZ block of the entry may claim to unpack to. A type-1 stream that ends before its claimed
// size gets a zero tail up to it, so a claim of megabytes costs every input that keeps it milliseconds of fresh
// memory, most of a run's time once the corpus holds a few such inputs, while map loading sets no bound of its own
// below the decoder's limit. At 64 KiB a block stays within the sanitizer allocator's size classes (up to
// 128 KiB), whose memory is reused from input to input; a larger one is mapped afresh and faulted in page by page
// for every input. Claims beyond the decoder's limit stay as they are (it refuses them at once), and so do the
// other block types' (their output stays within what their input can write).
constexpr std::uint32_t kClaimCap = 1u << 16;

// Lowers the claimed size of every type-1 SLZ block header in the entry, wherever its bytes lie, to the cap. No
// coverage counters (with clang): a loop over every byte would give the fuzzer a new feature for every entry
// length.
#if defined(__clang__)
#define KV_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define KV_NO_COVERAGE
#endif
KV_NO_COVERAGE void cap_claims(std::vector<std::uint8_t>& entry) {
  constexpr std::size_t kClaimOffset = 8;
  for (std::size_t at = 0; at + kClaimOffset + 4 <= entry.size(); ++at) {
    std::uint8_t* h = entry.data() + at;
    if (h[0] != 'S' || h[1] != 'L' || h[2] != 'Z' || h[3] != kv::disc::kSlzLz) continue;
    std::uint8_t* claim = h + kClaimOffset;
    const std::uint32_t size = claim[0] | (claim[1] << 8) | (claim[2] << 16) | (std::uint32_t{claim[3]} << 24);
    if (size <= kClaimCap || size > kv::disc::kSlzMaxUnpackedSize) continue;
    for (int k = 0; k < 4; ++k) claim[k] = static_cast<std::uint8_t>(kClaimCap >> (8 * k));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes name the map (the mods' and the door rules' tables look it up); the rest is the entry.
  if (size < 2) return 0;
  const std::int32_t map = data[0] | (data[1] << 8);
  std::vector<std::uint8_t> entry(data + 2, data + size);
  cap_claims(entry);

  kv::test::FieldHarnessOptions options;
  options.subsystems = true;
  options.record_services = false;
  options.reset_runtime = false;
  options.reuse_new_game = true;
  options.trust_last_teardown = true;
  // The set-up and the teardown are not counted as the input's coverage (uncounted_edges.h).
  std::optional<kv::test::FieldHarness> h;
  {
    const kv::fuzz::UncountedEdges uncounted;
    h.emplace(options);
    h->vm().max_words_per_frame = kWordsPerFrame;
  }
  try {
    h->load_map_entry(entry, map);
    h->run_frames(1);
  } catch (const kv::game::ProgramSwitch&) {
    // The map's script may leave the field (a program switch): the input ends there.
  }
  if (kv::fuzz::digest_wanted()) kv::fuzz::last_digest() = kv::fuzz::field_state_digest();
  const kv::fuzz::UncountedEdges uncounted;
  h.reset();
  return 0;
}

// This file's own macros end here: in a unity build the next file follows in the same translation unit.
#undef KV_NO_COVERAGE
