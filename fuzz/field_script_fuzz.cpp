// Fuzz target: arbitrary code words as a map script, run for one or two frames by the VM on a field with its
// standing tasks and a small map. The VM's bounds must keep every input safe; a per-frame word limit lower than
// the game's keeps every input short.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "game/field/script/script_vm.h"
#include "fuzz/fuzz_field_digest.h"
#include "fuzz/uncounted_edges.h"
#include "runtime/host/program_loop.h"
#include "tests/support/field/field_harness.h"

namespace {

// The header the fixture builder's ScriptBuilder writes: the message table at body word 0, the code's first
// word, the entry word, the message count, an unused word, and the local variable and flag bases.
constexpr std::uint32_t kLocalBase = 1024;
constexpr std::uint32_t kLocalFlagBase = 320;
// Two short messages, so the window and text operations find texts: offsets 0 and 2 into the texts.
constexpr std::array<std::uint8_t, 8> kMessageBody = {0, 0, 2, 0, 'A', 0, 'B', 0};
constexpr std::uint32_t kMessageCount = 2;
constexpr std::uint32_t kCodeBaseWords = kMessageBody.size() / 4;
// The idle tail's words: ext 0x7A (sleep) with 1 frame, and 0x15 (jump) whose operand is the code word index.
constexpr std::uint32_t kSleepOneFrame = 0x7A000001u;
constexpr std::uint32_t kJump = 0x15000000u;
constexpr std::uint32_t kOperandMask = 0xFFFFFFu;
// Frames run for one input: the first byte's low bit chooses 1 or 2, so a sleep or a wait still sees the next
// frame.
constexpr int kMaxFrames = 2;

// The map data of the fixture map: a 0x100-byte header (step unit, projection, the zone data's offset, the pad
// headings) and a 1 x 1 zone grid whose one cell lists nothing.
constexpr std::size_t kHeaderBytes = 0x100;
constexpr std::size_t kZoneHead = 4;
constexpr std::size_t kZoneCellHeader = 96;

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  if (out.size() < at + 4) out.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::vector<std::uint8_t> fixture_map_data() {
  std::vector<std::uint8_t> record(kHeaderBytes + kZoneHead + kZoneCellHeader, 0);
  put16(record, kv::test::MapEntryBuilder::kStepUnit, kv::test::MapEntryBuilder::kDefaultStepUnit);
  put16(record, kv::test::MapEntryBuilder::kProjection, kv::test::MapEntryBuilder::kDefaultProjection);
  put32(record, kv::test::MapEntryBuilder::kZoneOffset, static_cast<std::uint32_t>(kHeaderBytes));
  for (std::size_t k = 0; k < 8; ++k) {
    put16(record, kv::test::MapEntryBuilder::kHeadings + 2 * k, static_cast<std::uint16_t>(512 * k));
  }
  record[kHeaderBytes] = 1;      // grid width
  record[kHeaderBytes + 1] = 1;  // grid height
  return record;
}

// Words one frame's run may execute here: this many, or four passes over the input's code when that is more. A
// script that never waits runs to the limit every frame, and the run of the limit's words is most of the time an
// input takes. The game's limit (65,536 words, about 0.15 s under the sanitizers) would make such inputs a hundred
// times slower than the rest. An input holds a few dozen code words; what a longer run adds is more passes over
// the same words, on counters that have moved on.
constexpr std::uint32_t kWordsPerFrame = 1024;
constexpr std::uint32_t kPassesPerFrame = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int frames = 1 + (data[0] % kMaxFrames);
  // Bit 1 of the first byte: the entry word is the first code word, instead of the idle word after the code.
  const bool entry_at_start = (data[0] & 2) != 0;
  const std::size_t code_bytes = size - 1;
  const auto code_words = static_cast<std::uint32_t>((code_bytes + 3) / 4) & kOperandMask;

  std::vector<std::uint8_t> block;
  const std::array<std::uint32_t, 7> header{
      0,          kCodeBaseWords, kCodeBaseWords + (entry_at_start ? 0 : code_words), kMessageCount, 0,
      kLocalBase, kLocalFlagBase};
  for (std::size_t i = 0; i < header.size(); ++i) put32(block, 4 * i, header[i]);
  block.insert(block.end(), kMessageBody.begin(), kMessageBody.end());
  block.insert(block.end(), data + 1, data + size);
  block.resize(kv::game::field::kScriptHeaderBytes + kMessageBody.size() + 4 * std::size_t{code_words}, 0);
  // The idle tail the entry points at when the code is not the entry, as ScriptBuilder ends its code: sleep one
  // frame, jump back.
  put32(block, block.size(), kSleepOneFrame);
  put32(block, block.size(), kJump | code_words);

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
    h->set_map_data(fixture_map_data());
    h->vm().max_words_per_frame = std::max(kWordsPerFrame, kPassesPerFrame * code_words);
  }
  h->bind_block(std::move(block));
  try {
    h->run_frames(frames);
  } catch (const kv::game::ProgramSwitch&) {
    // A script may leave the field (a program switch): the input ends there.
  }
  if (kv::fuzz::digest_wanted()) kv::fuzz::last_digest() = kv::fuzz::field_state_digest();
  const kv::fuzz::UncountedEdges uncounted;
  h.reset();
  return 0;
}
