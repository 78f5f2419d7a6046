// Tests of the normalised MIPS code hash, code-module identity and per-map script offsets.
#include "disc/code_module.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "disc/hash.h"
#include "disc/release.h"

namespace kv::disc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lays each word out least significant byte first, whatever the host's byte order: 0x0007000D
// becomes 0D 00 07 00.
Bytes code(std::initializer_list<std::uint32_t> words) {
  Bytes out;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

constexpr std::uint32_t kNop = 0x00000000u;
// The offset counts from the delay slot at word 1, so the branch lands on word 3, just past the
// break of the three-word divide check.
constexpr std::uint32_t kBne = 0x14400002u;  // bne v0, zero, +2
constexpr std::uint32_t kBreak7 = 0x0007000Du;
constexpr std::uint32_t kBreak6 = 0x0006000Du;
// Opens the overflow half of the nine-word divide check: the divisor is compared with -1, the
// dividend with 0x80000000, and break 6 follows if both match.
constexpr std::uint32_t kMinusOneAt = 0x2401FFFFu;  // addiu at, zero, -1
constexpr std::uint32_t kLwAt = 0x8CA10000u;        // lw at, 0(a1)
// Overwrites the register that lui_at sets, so an addiu after it no longer completes an address.
constexpr std::uint32_t kAddiuPlain = 0x24830005u;  // addiu v1, a0, 5

// With addiu_v0_at this forms a split address: lui_at(0x8005) then addiu_v0_at(0x1234) puts
// 0x80051234 in v0. The low halves used here stay below 0x8000, so sign extension borrows nothing
// from the high half.
constexpr std::uint32_t lui_at(std::uint16_t high) { return 0x3C010000u | high; }
constexpr std::uint32_t addiu_v0_at(std::uint16_t low) { return 0x24220000u | low; }
// The instruction holds bits 2 to 27 of the target, so the low two bits drop out: 0x80012345
// encodes as 0x0C0048D1.
constexpr std::uint32_t jal(std::uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu); }

class CodeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // The known table, mapping tables and current release outlive a single test. The tests below
  // also count on a reset leaving the NA release current.
  static void reset() {
    code_module_reset();
    region_reset();
    release_reset();
  }
};

TEST(NormalisedCodeHash, MatchesWrittenDownValues) {
  EXPECT_EQ(normalised_code_hash({}), kFnv1aOffsetBasis);
  // Three bytes make no whole word, so nothing is hashed and the emitted word count XORed in is 0.
  EXPECT_EQ(normalised_code_hash(Bytes{1, 2, 3}), kFnv1aOffsetBasis);
  // The whole sequence is dropped before hashing, so it counts as no words, just like empty input.
  EXPECT_EQ(normalised_code_hash(code({kBne, kNop, kBreak7})), kFnv1aOffsetBasis);
  // One nop: FNV-1a of four zero bytes, XOR one emitted word.
  EXPECT_EQ(normalised_code_hash(code({kNop})), 0x4d25767f9dce13f4ull);
  EXPECT_EQ(normalised_code_hash(Bytes{0, 0, 0, 0, 0xFF}), 0x4d25767f9dce13f4ull);  // partial word ignored
  // A main-memory address as data becomes 0x80000000.
  EXPECT_EQ(normalised_code_hash(code({0x80123456u})), 0x4d24f67f9dcd3a74ull);
}

TEST(NormalisedCodeHash, RunsOfNopsHashAsTheirBytes) {
  // n nops emit n zero words: FNV-1a of 4n zero bytes, XOR n; a partial word after them is ignored.
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}, std::size_t{262144}}) {
    // The largest case is 262144 words, or 1 MiB of zeros.
    const Bytes zeros(4 * n, 0);
    EXPECT_EQ(normalised_code_hash(zeros), bytes_fnv1a(zeros) ^ n) << n;
    Bytes ragged = zeros;
    ragged.push_back(0x7F);
    EXPECT_EQ(normalised_code_hash(ragged), bytes_fnv1a(zeros) ^ n) << n;
  }
}

TEST(NormalisedCodeHash, IgnoresWhatMovesBetweenReleases) {
  struct Case {
    const char* name;
    Bytes a;
    Bytes b;
    bool equal;
  };
  // Each pair differs in one respect. In "not an address" the words would hash alike if 0x80000004
  // were also replaced by 0x80000000, so the expected difference shows it is kept. In "break 7
  // alone stays" the break lacks the bne before it, so it is not taken for a divide check.
  const Case cases[] = {
      {"jump target", code({jal(0x80012345u), kNop}), code({jal(0x80054320u), kNop}), true},
      {"lui/addiu pair", code({lui_at(0x8005), addiu_v0_at(0x1234)}), code({lui_at(0x8006), addiu_v0_at(0x0010)}),
       true},
      {"data address", code({0x80012345u}), code({0x801F0000u}), true},
      {"gp-relative load", code({0x8F820010u}), code({0x8F820524u}), true},
      {"plain addiu keeps its immediate", code({kAddiuPlain}), code({kAddiuPlain + 1}), false},
      {"addiu after the register was loaded", code({lui_at(0x8005), kLwAt, addiu_v0_at(0x1234)}),
       code({lui_at(0x8005), kLwAt, addiu_v0_at(0x1238)}), false},
      {"not an address", code({0x80000000u}), code({0x80000004u}), false},
      {"address register kept across nops", code({lui_at(0x8005), kNop, kNop, addiu_v0_at(0x1234)}),
       code({lui_at(0x8006), kNop, kNop, addiu_v0_at(0x0010)}), true},
      // lui zero marks register 0; a nop (sll zero, zero, 0) writes it, so a later addiu from it is plain.
      {"a nop clears register 0", code({0x3C008005u, kNop, 0x24020005u}), code({0x3C008005u, kNop, 0x24020006u}),
       false},
      {"register 0 kept without the nop", code({0x3C008005u, 0x24020005u}), code({0x3C008005u, 0x24020006u}),
       true},
      {"3-word divide check dropped", code({kBne, kNop, kBreak7, kAddiuPlain}), code({kAddiuPlain}), true},
      {"9-word divide check dropped",
       code({kBne, kNop, kBreak7, kMinusOneAt, 0x14A10004u, 0x3C018000u, 0x14610002u, kNop, kBreak6, kAddiuPlain}),
       code({kAddiuPlain}), true},
      {"break 7 alone stays", code({kNop, kNop, kBreak7, kAddiuPlain}), code({kAddiuPlain}), false},
      {"divide check cut by the end stays", code({kAddiuPlain, kBne, kNop}), code({kAddiuPlain}), false},
  };
  for (const Case& c : cases) {
    // Comparing the equality itself with the expected flag catches both a difference that should
    // be ignored and one that should count.
    EXPECT_EQ(normalised_code_hash(c.a) == normalised_code_hash(c.b), c.equal) << c.name;
  }
}

TEST_F(CodeModuleTest, IdentifiesNorthAmericanModulesByTheKnownTable) {
  const Bytes module = code({lui_at(0x8005), addiu_v0_at(0x1234), kNop});
  EXPECT_EQ(code_module_id(2, module), 0u);  // the shipped table is empty
  // The rows share hash and size (three words, 12 bytes), so only the first field can tell them
  // apart. A lookup that skipped it would return 0xAAAA for both 2 and 3.
  const KnownCodeModule known[] = {{3, 0xAAAA, normalised_code_hash(module), 12},
                                   {2, 0xBBBB, normalised_code_hash(module), 12}};
  set_known_code_modules(known);
  // A non-null marker that is not dereferenced: the null check below can pass only if the call
  // wrote to row.
  const ImageMapping* row = reinterpret_cast<const ImageMapping*>(1);
  EXPECT_EQ(code_module_id(2, module, &row), 0xBBBBu);
  EXPECT_EQ(row, nullptr);
  EXPECT_EQ(code_module_id(3, module), 0xAAAAu);
  EXPECT_EQ(code_module_id(2, code({kNop})), 0u);
}

TEST_F(CodeModuleTest, FindsTheReleasesRowByExactThenNormalisedHash) {
  const Bytes module = code({lui_at(0x8006), addiu_v0_at(0x0010), kAddiuPlain});
  // Only the address halves differ from module, so the normalised hash is equal while the exact
  // byte hash is not.
  const Bytes moved = code({lui_at(0x8007), addiu_v0_at(0x0020), kAddiuPlain});
  // The lookups return pointers into this vector, so it must outlive them and must not be resized
  // once registered.
  const std::vector<ImageMapping> rows = {
      ImageMapping{kMappingSpellModule, -1, 0, 0, 0, 12, 12, 0x1111, bytes_fnv1a(module), 0, {}, {}},
      ImageMapping{kMappingEnemyModule, -1, 0, 0, 0, 12, 16, 0x2222, 0, normalised_code_hash(module), {}, {}},
      ImageMapping{kMappingEnemyModule, -1, 0, 0, 0, 12, 12, 0x3333, 0, normalised_code_hash(module), {}, {}},
      ImageMapping{kMappingEnemyModule, -1, 0, 0, 0, 12, 12, 0x4444, bytes_fnv1a(module), 0, {}, {}},
  };
  region_set_mapping_table(kReleaseEurope, rows);
  EXPECT_EQ(find_code_module_row(2, module), nullptr);  // the NA release has no rows
  set_current_release(kReleaseEurope);
  // rows[0] carries the same exact hash but is of another module kind, so it is passed over.
  EXPECT_EQ(find_code_module_row(2, module), &rows[3]);  // an exact hash wins over an earlier normalised match
  // rows[1] has the matching normalised hash and comes first, but its second size is 16, not 12.
  EXPECT_EQ(find_code_module_row(2, moved), &rows[2]);   // sizes must agree
  EXPECT_EQ(find_code_module_row(3, moved), nullptr);
  const ImageMapping* row = nullptr;
  EXPECT_EQ(code_module_id(2, moved, &row), 0x3333u);  // unknown module, described by a row
  EXPECT_EQ(row, &rows[2]);
  // row still points at rows[2] from the call above, so the null that follows shows a miss clears
  // it.
  EXPECT_EQ(code_module_id(3, code({kNop}), &row), 0u);
  EXPECT_EQ(row, nullptr);
  // The known table still comes first.
  const KnownCodeModule known[] = {{2, 0x9999, normalised_code_hash(module), 12}};
  set_known_code_modules(known);
  EXPECT_EQ(code_module_id(2, moved), 0x9999u);
}

TEST_F(CodeModuleTest, MapsScriptOffsetsPerMap) {
  // Each range is start, length and shift, with the end excluded. Offsets 100 to 149 move to 108
  // to 157, and 200 to 219 move to 160 to 179.
  static const ImageRange shared[] = {{0, 100, 0}, {100, 50, 8}, {200, 20, -40}};
  // Map 12 is listed with no ranges, so its offsets have no counterpart and give -1. Map 77 is not
  // listed at all, so its offsets pass through unchanged.
  const ModuleOffsetMap maps[] = {{0, shared}, {826, shared}, {12, {}}};
  set_module_offset_table(kReleaseFrance, maps);
  EXPECT_EQ(module_offset_to_release(826, 120), 120);  // the NA release needs no table
  set_current_release(kReleaseFrance);
  struct Case {
    std::int32_t map;
    std::uint32_t na;
    // Wide enough for every 32-bit offset as well as the -1 that marks no counterpart.
    std::int64_t release;
  };
  // For map 0, offset 150 is the first past the second range and gives -1, while 210 lies in the
  // third and gives 210 - 40 = 170.
  for (const Case& c :
       {Case{826, 120, 128}, Case{0, 99, 99}, Case{0, 150, -1}, Case{0, 210, 170}, Case{12, 5, -1}, Case{77, 5, 5}}) {
    EXPECT_EQ(module_offset_to_release(c.map, c.na), c.release) << c.map << " " << c.na;
  }
  // Only cases with a counterpart can be mapped back; the cast below would turn -1 into
  // 0xFFFFFFFF.
  for (const Case& c : {Case{826, 120, 128}, Case{0, 210, 170}, Case{77, 5, 5}}) {
    EXPECT_EQ(module_offset_to_na(c.map, static_cast<std::uint32_t>(c.release)), c.na);
  }
  // The first range ends at 100 and the second starts at 108 on the release side, so 100 to 107
  // come from no NA offset.
  EXPECT_EQ(module_offset_to_na(0, 104), -1);  // the release's inserted bytes
  set_current_release(kReleaseEurope);
  // The same offset gave -1 while France was current.
  EXPECT_EQ(module_offset_to_release(0, 150), 150);  // another release's table
}

}  // namespace
}  // namespace kv::disc
