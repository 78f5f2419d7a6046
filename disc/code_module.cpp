// Code-module identity: the NA identity of a loaded MIPS module in any release, and per-map script offsets.
#include "disc/code_module.h"

#include <array>
#include <vector>

#include "disc/hash.h"
#include "disc/release.h"

namespace kv::disc {

// Identifies a loaded MIPS module by hashing its code with release-dependent fields masked out,
// and converts script offsets between the NA data and the current release. code_module_id consults
// the mapping rows and the known-module table, and the latter wins; the two offset functions
// search one map's ranges from opposite sides. The tables are the shipped ones declared here
// unless a setter has put others in the single static Tables object, which is used without a lock.
std::span<const KnownCodeModule> shipped_known_code_modules() noexcept;
std::span<const ModuleOffsetMap> shipped_module_offset_table(std::int32_t release) noexcept;

namespace {

// MIPS encodings the normaliser looks for.
constexpr std::uint32_t kBranchMask = 0xFC1FFFFFu;
// Compared after kBranchMask has cleared the rs field, so a divisor in any register matches:
// 0x14400002 tests register 2 and masks to this value.
constexpr std::uint32_t kBneZeroSkip2 = 0x14000002u;    // bne rs, zero, +2
constexpr std::uint32_t kBreakDivZero = 0x0007000Du;    // break 7
constexpr std::uint32_t kBreakOverflow = 0x0006000Du;   // break 6
constexpr std::uint32_t kLoadMinusOneAt = 0x2401FFFFu;  // addiu at, zero, -1
constexpr std::uint32_t kMainMemoryFirst = 0x80010000u;
constexpr std::uint32_t kMainMemoryLast = 0x801FFFFFu;
constexpr unsigned kRegGp = 28;

struct Tables {
  std::span<const KnownCodeModule> known;
  bool known_set = false;
  std::array<std::span<const ModuleOffsetMap>, 4> offsets{};
  std::array<bool, 4> offsets_set{};
};

Tables& tables() noexcept {
  static Tables t;
  return t;
}

const ModuleOffsetMap* offset_row(std::int32_t map) noexcept {
  for (const ModuleOffsetMap& row : module_offset_table(current_release().index)) {
    if (row.map == map) return &row;
  }
  return nullptr;
}

}  // namespace

// Walks the words once in address order, without following branches. One bit in address_regs marks
// each register taken to hold an address, and an immediate is cut only when its base register is
// marked or is gp. Bytes left after the last whole word are ignored.
std::uint64_t normalised_code_hash(std::span<const std::uint8_t> code) noexcept {
  const std::size_t count = code.size() / 4;
  const std::uint8_t* bytes = code.data();
  // Every index read is below `count`, so the four bytes lie inside the span.
  auto word = [bytes](std::size_t i) {
    const std::uint8_t* b = bytes + i * 4;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  };

  constexpr std::uint64_t kPrime2 = kFnv1aPrime * kFnv1aPrime;
  constexpr std::uint64_t kPrime4 = kPrime2 * kPrime2;
  std::uint64_t hash = kFnv1aOffsetBasis;
  std::uint64_t emitted = 0;
  std::uint32_t address_regs = 0;
  auto emit = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
      hash ^= (v >> (8 * k)) & 0xFFu;
      hash *= kFnv1aPrime;
    }
    ++emitted;
  };
  auto add = [&](unsigned r) { address_regs |= 1u << r; };
  auto remove = [&](unsigned r) { address_regs &= ~(1u << r); };
  auto holds = [&](unsigned r) { return (address_regs >> r & 1u) != 0; };

  for (std::size_t i = 0; i < count;) {
    const std::uint32_t w = word(i);
    // A nop (the zero word) is emitted as itself and writes register 0: a run of them (all of a block's zero
    // tail) hashes as one multiply by a power of the prime.
    if (w == 0) {
      const std::size_t run = leading_zero_bytes(code.subspan(i * 4, (count - i) * 4)) / 4;
      hash *= wrapping_power(kPrime4, run);
      emitted += run;
      remove(0);
      i += run;
      continue;
    }
    // The compiler's divide checks: bne/nop/break 7, optionally followed by the overflow check up to break 6.
    if ((w & kBranchMask) == kBneZeroSkip2 && i + 2 < count && word(i + 2) == kBreakDivZero) {
      // The full check is nine words, with the load of -1 at word 3 and break 6 at word 8;
      // otherwise three are skipped. Skipped words are neither hashed nor counted, so code with
      // and without the checks can hash alike.
      const bool full = i + 8 < count && word(i + 8) == kBreakOverflow && word(i + 3) == kLoadMinusOneAt;
      i += full ? 9 : 3;
      continue;
    }
    ++i;
    const std::uint32_t d = w;
    const unsigned op = d >> 26;
    const unsigned rs = (d >> 21) & 31u;
    const unsigned rt = (d >> 16) & 31u;
    const unsigned rd = (d >> 11) & 31u;
    // Must come before the load test: words in this range have opcode 32 and rs 0, so they would
    // be hashed in full as a load.
    if (d >= kMainMemoryFirst && d <= kMainMemoryLast) {
      emit(0x80000000u);
    } else if (op == 2 || op == 3) {
      emit(d & 0xFC000000u);
    } else if (op == 15) {
      // The lui 0x3C028001 is hashed as 0x3C020000 and marks register 2; a following addiu
      // 0x24421234 on that register is then hashed as 0x24420000.
      emit(d & 0xFFFF0000u);
      add(rt);
    } else if (op == 9 || op == 13) {
      if (rs == kRegGp || holds(rs)) {
        emit(d & 0xFFFF0000u);
        add(rt);
      } else {
        emit(d);
        remove(rt);
      }
    } else if ((op >= 32 && op <= 38) || (op >= 40 && op <= 46) || op == 50 || op == 58) {
      emit(rs == kRegGp || holds(rs) ? d & 0xFFFF0000u : d);
      // Loads overwrite rt, so it stops holding an address; stores do not. Opcodes 50 and 58 move
      // coprocessor registers, so the general register keeps its bit.
      if (op < 40) remove(rt);
    } else if (op == 0 && ((d & 0x3Fu) == 0x20 || (d & 0x3Fu) == 0x21)) {
      emit(d);
      if (holds(rs) || holds(rt)) {
        add(rd);
      } else {
        remove(rd);
      }
    } else if (op == 0) {
      emit(d);
      remove(rd);
    } else {
      emit(d);
      if (op >= 8 && op <= 15) remove(rt);
    }
  }
  if (emitted == 0) return kFnv1aOffsetBasis;
  return hash ^ emitted;
}

// The exact pass covers the whole table first, so a row with the exact hash wins over an earlier
// one that matches only by normalised hash.
const ImageMapping* find_code_module_row(std::uint8_t kind, std::span<const std::uint8_t> module) {
  const std::span<const ImageMapping> table = current_mapping_table();
  if (table.empty()) return nullptr;
  const std::uint64_t exact = bytes_fnv1a(module);
  for (const ImageMapping& row : table) {
    if (row.kind == kind && row.release_size == module.size() && row.release_hash == exact) return &row;
  }
  const std::uint64_t normalised = normalised_code_hash(module);
  for (const ImageMapping& row : table) {
    if (row.kind == kind && row.release_size == module.size() && row.normalised_hash == normalised) return &row;
  }
  return nullptr;
}

std::uint64_t code_module_id(std::uint8_t kind, std::span<const std::uint8_t> module, const ImageMapping** row) {
  const std::int32_t release = current_release().index;
  const ImageMapping* found = release >= 1 && release <= 4 ? find_code_module_row(kind, module) : nullptr;
  // Set before the known-module search, so the caller gets the row, or null, whichever way the
  // identity is found.
  if (row != nullptr) *row = found;
  const std::uint64_t n = normalised_code_hash(module);
  // Size is not compared here, because the skipped divide checks let modules with equal hashes
  // differ in length.
  for (const KnownCodeModule& known : known_code_modules()) {
    if (known.kind == kind && known.normalised_hash == n) return known.id;
  }
  return found != nullptr ? found->na_hash : 0;
}

std::int64_t module_offset_to_release(std::int32_t map, std::uint32_t offset) noexcept {
  const ModuleOffsetMap* row = offset_row(map);
  if (row == nullptr) return offset;
  // With na_offset 0x100, length 0x40 and delta 0x10, offset 0x120 gives 0x130 and 0x140 gives -1.
  // The first comparison keeps the unsigned subtraction from wrapping.
  for (const ImageRange& r : row->ranges) {
    if (offset >= r.na_offset && offset - r.na_offset < r.length) return static_cast<std::int64_t>(offset) + r.delta;
  }
  return -1;
}

std::int64_t module_offset_to_na(std::int32_t map, std::uint32_t offset) noexcept {
  const ModuleOffsetMap* row = offset_row(map);
  if (row == nullptr) return offset;
  for (const ImageRange& r : row->ranges) {
    // That same range starts at 0x110 on this side, so 0x130 gives back 0x120.
    const std::int64_t start = static_cast<std::int64_t>(r.na_offset) + r.delta;
    const std::int64_t o = offset;
    if (o >= start && o - start < static_cast<std::int64_t>(r.length)) return o - r.delta;
  }
  return -1;
}

std::span<const KnownCodeModule> known_code_modules() noexcept {
  return tables().known_set ? tables().known : shipped_known_code_modules();
}

std::span<const ModuleOffsetMap> module_offset_table(std::int32_t release) noexcept {
  if (release < kReleaseEurope || release > kReleaseGermany) return {};
  const auto i = static_cast<std::size_t>(release);
  return tables().offsets_set[i] ? tables().offsets[i] : shipped_module_offset_table(release);
}

// Keeps only the span, so the rows must outlive their use here.
void set_known_code_modules(std::span<const KnownCodeModule> rows) noexcept {
  tables().known = rows;
  tables().known_set = !rows.empty();
}

void set_module_offset_table(std::int32_t release, std::span<const ModuleOffsetMap> rows) noexcept {
  if (release < kReleaseEurope || release > kReleaseGermany) return;
  const auto i = static_cast<std::size_t>(release);
  tables().offsets[i] = rows;
  tables().offsets_set[i] = !rows.empty();
}

void code_module_reset() noexcept { tables() = Tables{}; }

}  // namespace kv::disc
