// The party voice banks: the front members' battle voice banks and the field voice clips, listed within a
// budget of disc time and streamed into the sound driver's member bank slots one transfer per idle pump.
#include "game/field/core/voice_banks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "game/field/core/load_queue.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"

namespace kv::game::field {
namespace {

constexpr int kFrontSlots = 4;
constexpr int kPairBytes = 4;
constexpr int kCharacterMax = 12;
// Member records: status word 0 (character id, 0 or negative when away), status byte 3 (9 or more selects one
// fixed bank), the four pair bytes of the stats record.
constexpr std::size_t kStatusWord0 = 0;
constexpr std::size_t kStatusByte3 = 3;
constexpr std::size_t kStatsPairBytes = 204;
constexpr std::uint32_t kCharacterMask = 0x7F;
constexpr std::uint8_t kFixedBankByte3 = 9;

// Tables of the field program image.
constexpr std::uint32_t kFixedBankTable = 0x8007BF0E;  // i16 per status byte 3
struct PairTable {
  int character;
  std::uint32_t address;  // i16 entry per pair value
};
constexpr std::array<PairTable, 6> kPairTables{
    {{1, 0x8007BF26}, {4, 0x8007BF3E}, {5, 0x8007BF52}, {7, 0x8007BF66}, {9, 0x8007BF7A}, {10, 0x8007BF8E}}};
// The clip-size lists of characters 1-12 (0-terminated u16 lists), in address order; each list ends at the
// next one, the last at the first-clip table.
constexpr std::array<std::uint32_t, kCharacterMax> kClipSizeLists{0x8007B444, 0x8007B478, 0x8007B498, 0x8007B4B8,
                                                                  0x8007B4F0, 0x8007B530, 0x8007B56C, 0x8007B5A4,
                                                                  0x8007B5C8, 0x8007B604, 0x8007B638, 0x8007B654};
constexpr std::uint32_t kFirstClipTable = 0x8007B692;  // u16 per character

// Characters 6 and 12 take their pair banks from fixed entries; 0 means none.
constexpr int kCharacterFixedA = 6;
constexpr int kCharacterFixedB = 12;
constexpr std::array<std::int16_t, 11> kFixedBanksA{0, 132, 139, 130, 141, 140, 135, 137, 133, 136, 138};
constexpr std::array<std::int16_t, 9> kFixedBanksB{0, 249, 252, 251, 246, 247, 248, 253, 250};
constexpr int kFixedAlternateA3 = 3, kFixedAlternateA8 = 8;  // 131 or 134 when rng_below(2) gives 0
constexpr int kFixedDrawB7 = 7;                              // 253 + rng_below(3)

// The clip choice.
constexpr int kMemberDrawTries = 100;
constexpr std::int32_t kClipSpaceReserve = 10240;
constexpr std::int32_t kClipSizeCeiling = 28672;
constexpr int kClipCandidatesMax = 32;
constexpr int kClipCandidatesWanted = 3;
// No disc entry of the game comes near this; a damaged entry table must not make the field allocate without
// bound.
constexpr std::uint32_t kMaxBankBytes = 16u << 20;

BlockView member_status(int j) {
  return field_context().member_status.sub(static_cast<std::size_t>(j) * kMemberStatusSize, kMemberStatusSize);
}

BlockView member_stats(int j) {
  return field_context().member_stats.sub(static_cast<std::size_t>(j) * kMemberStatsSize, kMemberStatsSize);
}

bool member_present(int j) { return member_status(j).s16(kStatusWord0) > 0; }

bool eligible(int j) {
  const psyq::SoundDriver* d = field_context().sound_state;
  const bool valid = d != nullptr && psyq::snd_bank_flag(*d, j) != 0;
  return !valid && member_present(j);
}

// A u16 of a field program image table; 0 where the image does not reach.
std::uint16_t table_u16(std::uint32_t address) { return static_cast<std::uint16_t>(field_image_s16(address)); }

int list_length() {
  const VoiceBankLists& lists = voice_bank_lists();
  int n = 0;
  while (n < kVoiceListEntries && lists.bank[static_cast<std::size_t>(n)] != 0) ++n;
  return n;
}

// Appends one entry; the last entry always stays 0, so the list keeps its end.
void append_bank(std::int16_t bank, std::uint16_t info) {
  VoiceBankLists& lists = voice_bank_lists();
  const int n = list_length();
  if (n >= kVoiceListEntries - 1) return;
  lists.bank[static_cast<std::size_t>(n)] = bank;
  lists.info[static_cast<std::size_t>(n)] = info;
}

// Ascending by the signed bank value, so copy markers come first; both lists move together.
void sort_lists() {
  VoiceBankLists& lists = voice_bank_lists();
  const auto n = static_cast<std::size_t>(list_length());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t m = i + 1; m < n; ++m) {
      if (lists.bank[m] < lists.bank[i]) {
        std::swap(lists.bank[m], lists.bank[i]);
        std::swap(lists.info[m], lists.info[i]);
      }
    }
  }
}

// The member's distinct non-zero pair values.
int distinct_pairs(const BlockView& stats) {
  std::array<std::uint8_t, kPairBytes> seen{};
  int count = 0;
  for (int k = 0; k < kPairBytes; ++k) {
    const std::uint8_t value = stats.u8(kStatsPairBytes + static_cast<std::size_t>(k));
    if (value == 0 || std::find(seen.begin(), seen.begin() + count, value) != seen.begin() + count) continue;
    seen[static_cast<std::size_t>(count++)] = value;
  }
  return count;
}

// KV_FIELD_CLIP_RNG: a state file of 57 little-endian words (the index, then the table) presets the generator
// before the first clip choice; a longer file gives its first 57 words. Any failure leaves the generator alone.
bool& clip_rng_read() {
  static bool read = false;
  return read;
}

void preset_clip_rng() {
  if (clip_rng_read()) return;
  clip_rng_read() = true;
  const auto name = runtime::getenv_utf8("KV_FIELD_CLIP_RNG");
  if (!name || name->empty()) return;
  const std::filesystem::path path = runtime::utf8_to_path(*name);
  runtime::RngSnapshot snapshot;
  std::string error;
  if (!runtime::rng_read_state_file(path, snapshot, error)) return;
  runtime::rng_restore(snapshot);
}

// Draws a front slot until one passes `wanted`; -1 after the tries run out.
template <typename Wanted>
int draw_member(Wanted wanted) {
  for (int t = 0; t < kMemberDrawTries; ++t) {
    const int j = static_cast<int>(runtime::rng_below(kFrontSlots));
    if (wanted(j)) return j;
  }
  return -1;
}

// The clip-size list of character c (1-12), bounded by the next list.
std::vector<std::uint16_t> clip_sizes(int c) {
  std::vector<std::uint16_t> sizes;
  const auto i = static_cast<std::size_t>(c - 1);
  const std::uint32_t end = i + 1 < kClipSizeLists.size() ? kClipSizeLists[i + 1] : kFirstClipTable;
  for (std::uint32_t a = kClipSizeLists[i]; a + 2 <= end; a += 2) {
    if (field_image_ptr(a, 2) == nullptr) break;
    const std::uint16_t size = table_u16(a);
    if (size == 0) break;
    sizes.push_back(size);
  }
  return sizes;
}

// The indexes (at most 32, in list order) of the sizes in [low, space].
std::vector<int> clip_candidates(const std::vector<std::uint16_t>& sizes, std::int32_t low, std::int32_t space) {
  std::vector<int> found;
  for (std::size_t i = 0; i < sizes.size() && found.size() < kClipCandidatesMax; ++i) {
    if (sizes[i] >= low && sizes[i] <= space) found.push_back(static_cast<int>(i));
  }
  return found;
}

void trace_transfer(std::int16_t bank, int slot, std::uint16_t info) {
  char line[64];
  std::snprintf(line, sizeof line, "voice bank %d to slot %d (info %04x)", bank, slot, info);
  runtime::trace(line);
}

}  // namespace

VoiceBankState& voice_bank_state() {
  static VoiceBankState state;
  return state;
}

VoiceBankLists& voice_bank_lists() {
  static VoiceBankLists lists;
  return lists;
}

void voice_banks_enable(LoadQueue* queue, bool on) {
  (void)queue;
  VoiceBankState& state = voice_bank_state();
  if (on) {
    const FieldContext& ctx = field_context();
    const bool wanted = ctx.field_state.u8(fs::kEncounterRate) != 0 || ctx.voice_banks_forced != 0;
    state.enabled = state.load_step <= kVoiceBanksClips && wanted ? 1 : 0;
    return;
  }
  if (state.enabled != 0 && (state.load_step == kVoiceBanksStarted || state.load_step == kVoiceBanksClips)) {
    voice_banks_reset();
  }
  state.enabled = 0;
}

std::int32_t voice_banks_cost() {
  std::int32_t cost = 0;
  bool any = false;
  for (int j = 0; j < kFrontSlots; ++j) {
    if (!eligible(j)) continue;
    any = true;
    if (member_status(j).u8(kStatusByte3) >= kFixedBankByte3) {
      cost += kVoiceFixedBankCost;
    } else {
      cost += kVoiceClipCost + kVoicePairBankCost * distinct_pairs(member_stats(j));
    }
  }
  return any ? cost : kVoiceClipCost;
}

std::int32_t voice_bank_pick() { return voice_banks_cost(); }

void voice_banks_clear_lists() {
  VoiceBankLists& lists = voice_bank_lists();
  std::vector<std::uint8_t>().swap(lists.held_buffer);
  std::vector<std::uint8_t>().swap(lists.read_buffer);
  lists.clip_mode = 0;
  lists.bank.fill(0);
}

std::int32_t voice_bank_prepare(std::int32_t budget) {
  VoiceBankLists& lists = voice_bank_lists();
  lists.clip_mode = 0;
  lists.transfer_pending = 0;
  if (voice_banks_cost() > budget) return -1;
  for (int j = 0; j < kFrontSlots; ++j) {
    if (!eligible(j)) continue;
    if (psyq::SoundDriver* d = field_context().sound_state) psyq::snd_reset_bank(*d, j);
    const BlockView status = member_status(j);
    const BlockView stats = member_stats(j);
    const std::uint8_t byte3 = status.u8(kStatusByte3);
    if (byte3 >= kFixedBankByte3) {
      const std::int16_t bank = field_image_s16(kFixedBankTable + 2u * byte3);
      // An entry of 0 would end the list: a missing table gives no bank (the cost is taken all the same).
      if (bank > 0) append_bank(bank, static_cast<std::uint16_t>(j));
      budget -= kVoicePairBankCost;
      continue;
    }
    for (int k = 0; k < kPairBytes; ++k) {
      const std::uint8_t value = stats.u8(kStatsPairBytes + static_cast<std::size_t>(k));
      if (value == 0) continue;
      const std::int16_t bank = member_voice_bank(status, stats, value);
      if (bank <= 0) continue;
      const auto info = static_cast<std::uint16_t>((k << 4) | j);
      const int n = list_length();
      const auto* begin = lists.bank.data();
      const auto* hit = std::find(begin, begin + n, bank);
      if (hit != begin + n) {
        const std::uint16_t earlier = lists.info[static_cast<std::size_t>(hit - begin)];
        append_bank(kVoiceCopyMarker, static_cast<std::uint16_t>((earlier << 8) | info));
      } else {
        append_bank(bank, info);
        budget -= kVoicePairBankCost;
      }
    }
  }
  sort_lists();
  return budget;
}

std::int32_t voice_clip_choose(std::int32_t budget) {
  preset_clip_rng();
  VoiceBankLists& lists = voice_bank_lists();
  lists.transfer_pending = 0;
  lists.clip_mode = 1;
  if (voice_list_nonempty()) return -1;

  std::array<bool, kFrontSlots> chosen{};
  int present_count = 0;
  int chosen_count = 0;
  std::int32_t cost = 0;
  for (int j = 0; j < kFrontSlots; ++j) {
    if (member_present(j)) ++present_count;
    if (!eligible(j)) continue;
    chosen[static_cast<std::size_t>(j)] = true;
    ++chosen_count;
    cost += kVoiceClipCost;
  }
  if (chosen_count == 0) {
    const int j = draw_member(member_present);
    if (j >= 0) {
      chosen[static_cast<std::size_t>(j)] = true;
      chosen_count = 1;
    }
    if (budget < kVoiceClipCost) return -1;
    cost = kVoiceClipCost;
  } else if (cost > budget) {
    return -1;
  }
  budget -= cost;
  while (budget > kVoiceClipCost && present_count > chosen_count) {
    budget -= kVoiceClipCost;
    const int j = draw_member(member_present);
    if (j < 0) continue;
    // A member drawn again is counted again.
    chosen[static_cast<std::size_t>(j)] = true;
    ++chosen_count;
  }

  for (int j = 0; j < kFrontSlots; ++j) {
    if (!chosen[static_cast<std::size_t>(j)]) continue;
    const psyq::SoundDriver* d = field_context().sound_state;
    const std::int32_t space = d != nullptr ? psyq::snd_bank_space(*d, j) : 0;
    const int c = std::abs(static_cast<int>(member_status(j).s16(kStatusWord0)));
    if (c < 1 || c > kCharacterMax) continue;
    const std::vector<std::uint16_t> sizes = clip_sizes(c);
    if (sizes.empty()) continue;
    std::vector<int> found = clip_candidates(sizes, std::min(space - kClipSpaceReserve, kClipSizeCeiling), space);
    if (found.size() < kClipCandidatesWanted) found = clip_candidates(sizes, 0, space);
    if (found.empty()) continue;
    const int index = found[runtime::rng_below(static_cast<std::uint32_t>(found.size()))];
    const std::uint16_t first = table_u16(kFirstClipTable + 2u * static_cast<std::uint32_t>(c));
    if (first == 0) continue;
    const auto clip = static_cast<std::int16_t>(first + index);
    // An entry that would read as the list's end or as a copy marker is not a clip.
    if (clip <= 0) continue;
    append_bank(clip, static_cast<std::uint16_t>(j));
  }
  sort_lists();
  return budget;
}

bool voice_list_nonempty() { return voice_bank_lists().bank[0] != 0; }

bool voice_bank_pending() { return voice_list_nonempty() || !voice_bank_lists().held_buffer.empty(); }

int voice_bank_load_step() {
  VoiceBankLists& lists = voice_bank_lists();
  psyq::SoundDriver* d = field_context().sound_state;
  const bool busy = d != nullptr && psyq::snd_is_busy(*d);
  if (!lists.held_buffer.empty() && !busy) std::vector<std::uint8_t>().swap(lists.held_buffer);

  if (lists.transfer_pending != 0) {
    if (busy) return 1;
    const std::int16_t bank = lists.bank[0];
    const std::uint16_t info = lists.info[0];
    const int slot = info & 0xF;
    if (d != nullptr) {
      if (bank == kVoiceCopyMarker) {
        const int to = 2 * ((info >> 4) & 0xF);
        const int from = (info >> 8) & 0xFF;
        psyq::snd_copy_bank_index(*d, slot, to, from);
        psyq::snd_copy_bank_index(*d, slot, to + 1, from + 1);
      } else if (lists.read_buffer.empty()) {
        // The bank's read failed (reported then): nothing is handed to the driver.
      } else if (lists.clip_mode != 0) {
        psyq::snd_load_effect_bank(*d, lists.read_buffer, false, slot, 0);
      } else {
        psyq::snd_load_effect_row(*d, lists.read_buffer, false, slot, 2 * (info >> 4));
      }
    }
    trace_transfer(bank, slot, info);
    // The driver may still be sending these bytes: they are held until it is idle.
    lists.held_buffer = std::move(lists.read_buffer);
    lists.read_buffer.clear();
    lists.transfer_pending = 0;
    std::move(lists.bank.begin() + 1, lists.bank.end(), lists.bank.begin());
    std::move(lists.info.begin() + 1, lists.info.end(), lists.info.begin());
    lists.bank.back() = 0;
    lists.info.back() = 0;
  }

  const std::int16_t next = lists.bank[0];
  if (next != 0) {
    std::vector<std::uint8_t>().swap(lists.read_buffer);
    lists.transfer_pending = 1;
    if (next != kVoiceCopyMarker) {
      DiscLoader& loader = field_loader();
      const std::uint32_t size = loader.entry_size(next);
      bool ok = size > 0 && size <= kMaxBankBytes;
      if (ok) {
        lists.read_buffer.assign(size, 0);
        loader.select(next);
        ok = loader.read(lists.read_buffer, 0);
      }
      if (!ok) {
        // A bank that cannot be read is skipped: zero bytes are never handed to the driver as a bank.
        runtime::warn_once("voice-bank-read", "voice banks: entry " + std::to_string(next) +
                                                  " could not be read; that member goes without it");
        std::vector<std::uint8_t>().swap(lists.read_buffer);
      }
    }
  } else if (lists.clip_mode != 0 && d != nullptr) {
    for (int j = 0; j < kFrontSlots; ++j) {
      if (member_present(j)) psyq::snd_set_bank_flag(*d, j, 1);
    }
  }
  return 1;
}

void voice_banks_reset() {
  VoiceBankLists& lists = voice_bank_lists();
  std::vector<std::uint8_t>().swap(lists.read_buffer);
  // The driver finishes or gives up its transfers inside the per-vblank audio feed, so the wait always ends.
  if (psyq::SoundDriver* d = field_context().sound_state) {
    while (psyq::snd_is_busy(*d)) psyq::wait_vblank(0);
  }
  std::vector<std::uint8_t>().swap(lists.held_buffer);
  lists.transfer_pending = 0;
}

void voice_slot_release(int slot) {
  if (slot < 0 || slot >= kFrontSlots) return;
  if (psyq::SoundDriver* d = field_context().sound_state) psyq::snd_set_bank_flag(*d, slot, 0);
}

std::int16_t member_voice_bank(BlockView status, BlockView stats, int value) {
  (void)stats;
  if (value == 0) return 0;
  const int character = static_cast<int>(status.u16(kStatusWord0) & kCharacterMask);
  if (character == kCharacterFixedA) {
    if (value < 0 || value >= static_cast<int>(kFixedBanksA.size())) return 0;
    if (value == kFixedAlternateA3 || value == kFixedAlternateA8) {
      const std::int16_t bank = kFixedBanksA[static_cast<std::size_t>(value)];
      return runtime::rng_below(2) == 0 ? static_cast<std::int16_t>(bank + 1) : bank;
    }
    return kFixedBanksA[static_cast<std::size_t>(value)];
  }
  if (character == kCharacterFixedB) {
    if (value < 0 || value >= static_cast<int>(kFixedBanksB.size())) return 0;
    if (value == kFixedDrawB7) {
      return static_cast<std::int16_t>(kFixedBanksB[kFixedDrawB7] + static_cast<int>(runtime::rng_below(3)));
    }
    return kFixedBanksB[static_cast<std::size_t>(value)];
  }
  for (const PairTable& table : kPairTables) {
    if (table.character == character) return field_image_s16(table.address + 2u * static_cast<std::uint32_t>(value));
  }
  return 0;
}

bool voice_banks_loaded() { return voice_bank_state().load_step > kVoiceBanksClips; }

void voice_banks_start_load(std::int32_t raise) {
  VoiceBankState& state = voice_bank_state();
  voice_banks_reset();
  state.load_step = kVoiceBanksStarted;
  state.budget = voice_banks_cost() + raise;
  voice_banks_clear_lists();
  state.budget = voice_bank_prepare(state.budget);
  voice_banks_enable(load_queue(), true);
}

void voice_banks_reset_for_tests() {
  voice_bank_state() = VoiceBankState{};
  voice_bank_lists() = VoiceBankLists{};
  clip_rng_read() = false;
}

}  // namespace kv::game::field
