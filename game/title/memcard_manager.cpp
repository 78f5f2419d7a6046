// The game's memory-card layer over the emulated card events and device calls: channel phases, file steps,
// save lists, requests, the summary merge and the configured card paths.
#include "game/title/memcard_manager.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "disc/release.h"
#include "psyq/kernel_events.h"
#include "psyq/memory_card_device.h"
#include "runtime/base/bytes.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"

namespace kv::game::title {
namespace {

// Card ports of the two channels.
constexpr std::int16_t kChannelPorts[kCardChannels] = {0x00, 0x10};

// Open modes of the device calls (all asynchronous): read, write, and create with one block.
constexpr std::uint32_t kOpenRead = 0x8001;
constexpr std::uint32_t kOpenWrite = 0x8002;
constexpr std::uint32_t kOpenCreateOneBlock = 0x18200;

// Mode of the card events: no handler, the manager polls them.
constexpr std::int32_t kEventModePolled = 0x2000;

// The four event kinds, in the order both event groups keep them and are tested.
enum EventKind : int { kIoEnd = 0, kError = 1, kTimeout = 2, kNewCard = 3, kNone = 4 };
constexpr std::uint32_t kEventSpecs[4] = {psyq::kEventIoEnd, psyq::kEventError, psyq::kEventTimeout,
                                          psyq::kEventNewCard};
constexpr int kSoftwareEvents = 0;
constexpr int kHardwareEvents = 4;

// The emulated port requests fire their event inside the call, so one round finds it; a few more rounds cost
// nothing. The wait is bounded all the same: an event that never fires counts as a time-out.
constexpr int kHardwareEventRounds = 8;

// A directory listing holds at most this many entries.
constexpr int kDirectoryEntries = 16;
// Save list entry of a position that offers neither a save nor a free number.
constexpr std::int16_t kNoSaveNoNumber = -16;
// The device moves whole 128-byte frames.
constexpr std::int32_t kTransferUnit = 128;
// A new card is acknowledged with this frame: two 0xFF bytes, the rest zero.
constexpr std::size_t kResetFrameSize = 128;

constexpr std::string_view kSaveNameTail = "AV2-A";

std::int16_t other_channel(std::int16_t current) { return current == 0 ? 1 : 0; }

/// Takes (clears) the four events of a group.
void take_events(const MemcardManager& m, int group) {
  for (int k = 0; k < 4; ++k) (void)psyq::event_slot_take_fired(m.events[static_cast<std::size_t>(group + k)]);
}

/// Tests the group's events in order and takes the first that fired; kNone when none did.
EventKind first_fired(const MemcardManager& m, int group) {
  for (int k = 0; k < 4; ++k)
    if (psyq::event_slot_take_fired(m.events[static_cast<std::size_t>(group + k)]) != 0) return EventKind(k);
  return kNone;
}

/// Waits for one of the hardware events, a bounded number of rounds; none fired counts as a time-out.
EventKind wait_hardware_event(const MemcardManager& m) {
  for (int round = 0; round < kHardwareEventRounds; ++round) {
    const EventKind fired = first_fired(m, kHardwareEvents);
    if (fired != kNone) return fired;
  }
  return kTimeout;
}

/// The byte count the device moves for `count` requested bytes: the console passes count + 127 and the device
/// rounds down to whole frames, i.e. the count rounded up. Kept within the transfer memory, so a length taken
/// from card data never reaches past it.
std::int32_t transfer_length(std::int32_t count, std::span<std::uint8_t> transfer) {
  const std::int64_t rounded = (std::int64_t{std::max(count, 0)} + kTransferUnit - 1) / kTransferUnit * kTransferUnit;
  const std::int64_t room = static_cast<std::int64_t>(transfer.size()) / kTransferUnit * kTransferUnit;
  return static_cast<std::int32_t>(std::min(rounded, room));
}

/// Lists the files matching `pattern` (at most 16); returns how many and adds each to `sink`.
template <typename Sink>
int list_files(const std::string& pattern, Sink sink) {
  psyq::DirEntry entry;
  if (psyq::card_dev_first(pattern, entry) == nullptr) return 0;
  int found = 1;
  sink(entry);
  while (found < kDirectoryEntries && psyq::card_dev_next(entry) != nullptr) {
    ++found;
    sink(entry);
  }
  return found;
}

void lower_retries(MemcardChannel& ch) {
  if (ch.retries > 0) --ch.retries;
}

/// The two card image paths, empty for no card.
struct MemcardPaths {
  std::string card[kCardChannels];
};

MemcardPaths& memcard_paths() {
  static MemcardPaths paths;
  return paths;
}

}  // namespace

// ---- Check word ----

std::uint32_t header_check_word(std::span<const std::uint8_t, kHeaderHeardTableSize> table) {
  // A multiply-and-fold over the words in order: every word and its place count, and a zero state stays zero,
  // so an all-zero table gives 0.
  constexpr std::uint32_t kMultiplier = 0x9E3779B1u;
  std::uint32_t h = 0;
  for (std::size_t at = 0; at < table.size(); at += 4) {
    const std::uint32_t word = runtime::load_u32le(table, at).value_or(0);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 15;
    h = std::rotl(h, 7);
  }
  return h;
}

void header_store_check_word(std::span<std::uint8_t> header) {
  if (header.size() < kHeaderHeardTable + kHeaderHeardTableSize) return;
  const auto table = header.subspan<kHeaderHeardTable, kHeaderHeardTableSize>();
  (void)runtime::store_u32le(header, kHeaderHeardCheck, header_check_word(table));
}

// ---- Channel listing ----

void MemcardChannel::scan_directory() {
  std::int32_t used_blocks = 0;
  const int found = list_files(memcard_device_name(index) + "*", [&](const psyq::DirEntry& entry) {
    used_blocks += static_cast<std::int32_t>(entry.size / kSaveBlockSize);
  });
  file_count = static_cast<std::int16_t>(found);
  free_blocks = static_cast<std::int16_t>(kCardFileBlocks - (found == 0 ? 0 : used_blocks));
}

void MemcardChannel::build_save_list() {
  const std::string prefix = memcard_save_prefix();
  for (int p = 0; p < kCardListPositions; ++p)
    save_list[static_cast<std::size_t>(p)] = static_cast<std::int16_t>(-(p + 1));
  const int found = list_files(memcard_device_name(index) + prefix + "*", [&](const psyq::DirEntry& entry) {
    // The two characters after the prefix, read as a decimal number; a name too short reads its zero bytes.
    const std::size_t at = prefix.size();
    const char c1 = at < sizeof entry.name ? entry.name[at] : '\0';
    const char c2 = at + 1 < sizeof entry.name ? entry.name[at + 1] : '\0';
    const int n = 10 * (c1 - '0') + (c2 - '0');
    if (n >= 1 && n <= kCardListPositions) save_list[static_cast<std::size_t>(n - 1)] = static_cast<std::int16_t>(n);
  });
  save_count = static_cast<std::int16_t>(found);

  // Offer only as many free numbers as the card has free blocks; past that, saves move up into the free places.
  int budget = free_blocks;
  for (int p = 0; p < kCardListPositions; ++p) {
    std::int16_t& entry = save_list[static_cast<std::size_t>(p)];
    if (entry >= 0) continue;
    if (budget > 0) {
      --budget;
      continue;
    }
    for (int q = p + 1; q < kCardListPositions; ++q) {
      std::int16_t& later = save_list[static_cast<std::size_t>(q)];
      if (later > 0) {
        entry = later;
        later = kNoSaveNoNumber;
        break;
      }
    }
  }
}

// ---- Manager ----

MemcardManagerPtr memcard_manager_create() {
  MemcardManagerPtr m(new MemcardManager{});
  for (int c = 0; c < kCardChannels; ++c) {
    MemcardChannel& ch = m->channels[static_cast<std::size_t>(c)];
    ch.flags = kCardInfoPhase;
    ch.status = kCardStatusUnknown;
    ch.index = static_cast<std::int16_t>(c);
    ch.port = kChannelPorts[c];
    ch.fd = -1;
    m->summaries[static_cast<std::size_t>(c)].buffer.assign(kSummaryBufferSize, 0);
  }
  psyq::mask_interrupts_noop();
  for (int k = 0; k < 4; ++k) {
    m->events[static_cast<std::size_t>(kSoftwareEvents + k)] =
        psyq::event_slot_add(psyq::kEventClassCardSoftware, kEventSpecs[k], kEventModePolled, nullptr);
  }
  for (int k = 0; k < 4; ++k) {
    m->events[static_cast<std::size_t>(kHardwareEvents + k)] =
        psyq::event_slot_add(psyq::kEventClassCardHardware, kEventSpecs[k], kEventModePolled, nullptr);
  }
  for (std::uint32_t id : m->events) (void)psyq::event_slot_arm(id);
  psyq::unmask_interrupts_noop();
  return m;
}

void memcard_manager_free(MemcardManager* manager) {
  if (manager == nullptr) return;
  psyq::mask_interrupts_noop();
  for (std::uint32_t id : manager->events) (void)psyq::event_slot_remove(id);
  psyq::unmask_interrupts_noop();
  delete manager;
}

void MemcardManager::run_requests() {
  MemcardChannel& ch = channels[current == 1 ? 1 : 0];
  bool change_now = false;

  if ((ch.flags & kCardInfoPhase) != 0) {
    ch.step = kCardStepScan;
    if ((ch.flags & kCardBusy) == 0) {
      ch.flags |= kCardBusy;
      take_events(*this, kSoftwareEvents);
      (void)psyq::card_port_request_a(static_cast<std::uint32_t>(ch.port));
    } else {
      switch (first_fired(*this, kSoftwareEvents)) {
        case kIoEnd:
          ch.flags = static_cast<std::uint16_t>((ch.flags & ~(kCardBusy | kCardInfoPhase)) | kCardLoadPhase);
          break;
        case kError:
          ch.flags &= static_cast<std::uint16_t>(~kCardBusy);
          ch.status = kCardStatusError;
          change_now = true;
          break;
        case kTimeout:
          ch.flags &= static_cast<std::uint16_t>(~kCardBusy);
          ch.status = kCardStatusNoCard;
          change_now = true;
          break;
        case kNewCard:
          ch.flags = static_cast<std::uint16_t>((ch.flags & ~(kCardBusy | kCardInfoPhase)) | kCardClearPhase);
          break;
        case kNone:
          break;
      }
    }
  } else if ((ch.flags & kCardClearPhase) != 0) {
    take_events(*this, kHardwareEvents);
    (void)psyq::card_port_request_c(static_cast<std::uint32_t>(ch.port));
    // Whatever the answer (a missing one included), the card is asked again from the info phase.
    (void)wait_hardware_event(*this);
    ch.flags = static_cast<std::uint16_t>((ch.flags & ~(kCardBusy | kCardClearPhase)) | kCardInfoPhase);
    change_now = true;
  } else if ((ch.flags & kCardLoadPhase) != 0) {
    if ((ch.flags & kCardBusy) == 0) {
      ch.flags |= kCardBusy;
      take_events(*this, kSoftwareEvents);
      (void)psyq::card_port_request_b(static_cast<std::uint32_t>(ch.port));
    } else {
      const std::uint16_t back_to_info =
          static_cast<std::uint16_t>((ch.flags & ~(kCardBusy | kCardLoadPhase)) | kCardInfoPhase);
      switch (first_fired(*this, kSoftwareEvents)) {
        case kIoEnd:
          ch.retries = kCardRetries;
          ch.step = kCardStepScan;
          ch.flags = static_cast<std::uint16_t>((ch.flags & ~(kCardBusy | kCardLoadPhase)) | kCardFilesPhase);
          break;
        case kError:
        case kTimeout:
          ch.flags = back_to_info;
          break;
        case kNewCard:
          // The card answers but has no directory: unformatted. A format asked for runs now.
          switch_flag |= 1;
          ch.flags = back_to_info;
          ch.status = kCardStatusUnformatted;
          if ((ch.flags & kCardFormatRequested) != 0) {
            ch.flags &= static_cast<std::uint16_t>(~(kCardFormatRequested | kCardFormatFailed));
            if (psyq::card_dev_format(memcard_device_name(ch.index)) == 0) ch.flags |= kCardFormatFailed;
          }
          break;
        case kNone:
          break;
      }
    }
  } else if ((ch.flags & kCardFilesPhase) != 0) {
    file_step(ch);
  }

  if (change_now) {
    current = other_channel(current);
  } else if ((switch_flag & 1) != 0) {
    switch_flag &= static_cast<std::uint16_t>(~1u);
    current = other_channel(current);
  }
}

void MemcardManager::file_step(MemcardChannel& ch) {
  if ((ch.flags & kCardBusy) != 0) {
    const EventKind fired = first_fired(*this, kSoftwareEvents);
    if (fired == kNone) return;  // still waiting
    ch.flags &= static_cast<std::uint16_t>(~kCardBusy);
    if (fired == kIoEnd) {
      if (ch.step == kCardStepIdle) switch_flag |= 1;
      ch.retries = kCardRetries;
      return;
    }
    // Error, time-out or new card: one retry spent, and the issuing step runs again.
    lower_retries(ch);
    if (ch.step != kCardStepIdle) --ch.step;
    return;
  }

  if (ch.retries == 0) {
    // Ten failures without a completed wait: the channel starts over from the info phase.
    ch.status = kCardStatusUnknown;
    ch.flags = static_cast<std::uint16_t>((ch.flags & ~kCardFilesPhase) | kCardInfoPhase);
    if (ch.fd >= 0) (void)psyq::card_dev_close(ch.fd);  // a transfer cut short leaves its file open
    ch.fd = -1;
    if ((ch.flags & kCardRequest) != 0) {
      // A read or write in progress ends here as failed, so the menu waiting for it sees the end and the error.
      ch.flags = static_cast<std::uint16_t>((ch.flags & ~kCardRequest) | kCardRequestFailed);
      ch.status = kCardStatusError;
      ch.step = kCardStepIdle;
    }
    return;
  }

  for (;;) {
    switch (ch.step) {
      case 0:
        ch.scan_directory();
        ch.build_save_list();
        ch.status = kCardStatusReady;
        ch.step = 1;
        continue;
      case 1:
        ch.position = 0;
        ch.file_position = static_cast<std::int32_t>(kSaveHeaderOffset);
        ch.step = 2;
        continue;
      case 2:
      case 13: {
        // Header scan (2) and summary read (13): the next position holding a save, one empty position a call.
        if (ch.position < 0 || ch.position >= kCardListPositions) {
          ch.step = kCardStepIdle;
          return;
        }
        const std::size_t p = static_cast<std::size_t>(ch.position);
        const std::int16_t number = ch.save_list[p];
        if (number < 0) {
          ++ch.position;
          return;
        }
        ch.save_number = number;
        ch.open_mode = kOpenRead;
        if (ch.step == 2) {
          ch.byte_count = static_cast<std::int32_t>(kSaveHeaderSize);
          ch.transfer = ch.headers[p];
        } else {
          ch.byte_count = static_cast<std::int32_t>(kSaveSummarySize);
          const std::size_t at = p * kSaveSummarySize;
          ch.transfer = at < ch.data.size() ? ch.data.subspan(at, std::min(kSaveSummarySize, ch.data.size() - at))
                                            : std::span<std::uint8_t>{};
        }
        ++ch.step;
        return;
      }
      case 3:
      case 8:
      case 14:
      case 23:
      case 26:
        ch.fd = psyq::card_dev_open(memcard_save_file_name(ch.index, ch.save_number), ch.open_mode);
        if (ch.fd == -1)
          lower_retries(ch);
        else
          ++ch.step;
        return;
      case 4:
      case 9:
      case 15:
      case 31:
        if (psyq::card_dev_seek(ch.fd, ch.file_position, 0) != -1 &&
            psyq::card_dev_read(ch.fd, ch.transfer, transfer_length(ch.byte_count, ch.transfer)) != -1) {
          ch.flags |= kCardBusy;
          ++ch.step;
        } else {
          lower_retries(ch);
        }
        return;
      case 5:
      case 10:
      case 16:
      case 24:
      case 32:
        if (psyq::card_dev_close(ch.fd) == -1)
          lower_retries(ch);
        else
          ++ch.step;
        return;
      case 6:
        ++ch.position;
        ch.step = 2;
        continue;
      case 7:
        ch.save_number = ch.position >= 0 && ch.position < kCardListPositions
                             ? ch.save_list[static_cast<std::size_t>(ch.position)]
                             : std::int16_t{0};
        ch.open_mode = kOpenRead;
        ch.step = 8;
        return;
      case 11:
        ch.flags &= static_cast<std::uint16_t>(~kCardRequest);
        ch.step = kCardStepIdle;
        return;
      case 12:
        ch.position = 0;
        ch.file_position = static_cast<std::int32_t>(kSaveSummaryOffset);
        ch.step = 13;
        continue;
      case 17:
        ++ch.position;
        ch.step = 13;
        continue;
      case kCardStepIdle:
        // Idle: check the card again; each completed check hands over to the other channel.
        take_events(*this, kSoftwareEvents);
        (void)psyq::card_port_request_a(static_cast<std::uint32_t>(ch.port));
        ch.flags |= kCardBusy;
        return;
      case kCardStepNewCardReset: {
        std::array<std::uint8_t, kResetFrameSize> frame{};
        frame[0] = 0xFF;
        frame[1] = 0xFF;
        take_events(*this, kHardwareEvents);
        psyq::card_noop_request();
        (void)psyq::card_port_write_frame(static_cast<std::uint32_t>(ch.port), 0, frame);
        (void)wait_hardware_event(*this);
        ch.step = kCardStepIdle;
        return;
      }
      case kCardStepWrite: {
        const std::int16_t number = ch.position >= 0 && ch.position < kCardListPositions
                                        ? ch.save_list[static_cast<std::size_t>(ch.position)]
                                        : std::int16_t{0};
        if (number < 0) {
          // No file yet: create it with one block, then close it before the write opens it.
          ch.save_number = static_cast<std::int16_t>(-number);
          ch.open_mode = kOpenCreateOneBlock;
          ch.step = 23;
        } else {
          ch.save_number = number;
          ch.step = 25;
        }
        return;
      }
      case 25:
        ch.open_mode = kOpenWrite;
        ch.data = ch.transfer;
        write_count = ch.byte_count;
        ch.step = 26;
        return;
      case 27:
      case 29:
        if (psyq::card_dev_seek(ch.fd, ch.file_position, 0) != -1 &&
            psyq::card_dev_write(ch.fd, ch.transfer, transfer_length(ch.byte_count, ch.transfer)) != -1) {
          ch.flags |= kCardBusy;
          ++ch.step;
        } else {
          lower_retries(ch);
        }
        return;
      case 28:
        // Mark the block as written and put its header record (file bytes 512-639) out again with the mark.
        (void)runtime::store_u8(ch.data, kSaveHeaderOffset + kHeaderRecordMark, kSaveWrittenMark);
        (void)runtime::store_u8(ch.data, kSaveHeaderOffset + kHeaderRecordMark + 1, kSaveWrittenMark);
        ch.transfer = ch.data.size() >= kSaveHeaderOffset + kSaveHeaderSize
                          ? ch.data.subspan(kSaveHeaderOffset, kSaveHeaderSize)
                          : std::span<std::uint8_t>{};
        ch.byte_count = static_cast<std::int32_t>(kSaveHeaderSize);
        ch.file_position = static_cast<std::int32_t>(kSaveHeaderOffset);
        ch.step = 29;
        return;
      case 30:
        // Read the whole written length back for the caller's comparison.
        ch.open_mode = kOpenRead;
        ch.file_position = 0;
        ch.transfer = verify_buffer;
        ch.byte_count = write_count;
        ch.step = 31;
        return;
      case 33:
        if (ch.position >= 0 && ch.position < kCardListPositions &&
            ch.data.size() >= kSaveHeaderOffset + kSaveHeaderSize) {
          std::copy_n(ch.data.begin() + static_cast<std::ptrdiff_t>(kSaveHeaderOffset), kSaveHeaderSize,
                      ch.headers[static_cast<std::size_t>(ch.position)].begin());
        }
        ch.scan_directory();
        ch.build_save_list();
        ch.flags &= static_cast<std::uint16_t>(~kCardRequest);
        ch.step = kCardStepIdle;
        return;
      default:
        return;
    }
  }
}

void MemcardManager::poll() {
  run_requests();
  if (summary_enable == 0) {
    for (MemcardSummary& s : summaries) s.state = 0;
    return;
  }
  for (int c = 0; c < kCardChannels; ++c) {
    MemcardChannel& ch = channels[static_cast<std::size_t>(c)];
    MemcardSummary& s = summaries[static_cast<std::size_t>(c)];
    if (ch.status != kCardStatusReady) {
      s.state = 0;
      continue;
    }
    if (s.state == 0) s.state = 1;
    // Posted like a menu's request: at idle with no check awaited, so a failed check cannot cut it short.
    if (s.state == 1 && ch.step == kCardStepIdle && (ch.flags & (kCardBusy | kCardRequest)) == 0) {
      s.state = 2;
      s.merged = 0;
      ch.position = 0;
      ch.data = s.buffer;
      ch.step = kCardStepSummaryRead;
    }
    if (s.state == 2) {
      summary_status = 1;
      // Positions before the channel's current one have been read.
      s.read = static_cast<std::uint16_t>(std::clamp<int>(ch.position, 0, kCardListPositions));
      if (s.read == kCardListPositions) s.state = 3;
      auto* header = game_context()->handoffs.find_as<GameHeaderBlock>(kHandoffGameHeader);
      if (header != nullptr && s.merged < s.read) {
        const std::span<std::uint8_t> bytes = header->span();
        const auto table = bytes.subspan<kHeaderHeardTable, kHeaderHeardTableSize>();
        // The check word is kept up to date only when it held before: a header already flagged as tampered
        // stays flagged.
        const bool was_valid = runtime::load_u32le(bytes, kHeaderHeardCheck).value_or(0) == header_check_word(table);
        for (std::size_t p = s.merged; p < s.read; ++p)
          for (std::size_t i = 0; i < kSaveSummarySize; ++i) table[i] |= s.buffer[p * kSaveSummarySize + i];
        if (was_valid) header_store_check_word(bytes);
      }
      s.merged = s.read;
    }
    if (s.state == 3) summary_status = -1;
  }
}

// ---- Queries ----

int memcard_title_state(const MemcardManager& m) {
  for (const MemcardChannel& ch : m.channels) {
    if (ch.status != kCardStatusReady) continue;
    const bool any_save = std::any_of(ch.save_list.begin(), ch.save_list.end(), [](std::int16_t e) { return e > 0; });
    return any_save ? 2 : 1;
  }
  const std::int16_t s0 = m.channels[0].status;
  const std::int16_t s1 = m.channels[1].status;
  if (s0 == kCardStatusUnformatted || s1 == kCardStatusUnformatted) return 3;
  if (s0 == kCardStatusNoCard && s1 == kCardStatusNoCard) return 3;
  return 0;
}

int memcard_presence(const MemcardManager& m) {
  const std::int16_t s0 = m.channels[0].status;
  const std::int16_t s1 = m.channels[1].status;
  if (s0 == kCardStatusNoCard && s1 == kCardStatusNoCard) return 1;
  if (s0 == kCardStatusReady || s1 == kCardStatusReady || s0 == kCardStatusUnformatted || s1 == kCardStatusUnformatted)
    return 0;
  return -1;
}

bool memcard_available() { return true; }

void memcard_set_summary_merge(MemcardManager& m, std::int16_t on) { m.summary_enable = on; }

int memcard_take_summary_status(MemcardManager& m) {
  const int status = m.summary_status;
  m.summary_status = 0;
  return status;
}

// ---- Requests ----

namespace {

bool can_post(const MemcardChannel& ch, int position) {
  return ch.step == kCardStepIdle && (ch.flags & (kCardRequest | kCardBusy)) == 0 && position >= 0 &&
         position < kCardListPositions;
}

}  // namespace

bool memcard_post_read(MemcardChannel& ch, int position, std::span<std::uint8_t> block) {
  if (!can_post(ch, position) || ch.save_list[static_cast<std::size_t>(position)] <= 0) return false;
  // The length comes from the card: never more than the caller's block.
  const std::uint16_t length =
      runtime::load_u16le(ch.headers[static_cast<std::size_t>(position)], kHeaderRecordSaveLength).value_or(0);
  ch.position = static_cast<std::int16_t>(position);
  ch.transfer = block;
  ch.byte_count = static_cast<std::int32_t>(std::min<std::size_t>(length, std::min(block.size(), kSaveBlockSize)));
  ch.file_position = 0;
  ch.flags = static_cast<std::uint16_t>((ch.flags & ~kCardRequestFailed) | kCardRequest);
  ch.step = kCardStepRead;
  return true;
}

bool memcard_post_write(MemcardChannel& ch, int position, std::span<std::uint8_t> block, std::int32_t length) {
  if (!can_post(ch, position) || ch.save_list[static_cast<std::size_t>(position)] == kNoSaveNoNumber) return false;
  if (block.size() < kSaveHeaderOffset + kSaveHeaderSize) return false;
  ch.position = static_cast<std::int16_t>(position);
  ch.transfer = block;
  ch.byte_count = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(std::min(block.size(), kSaveBlockSize))));
  ch.file_position = 0;
  ch.flags = static_cast<std::uint16_t>((ch.flags & ~kCardRequestFailed) | kCardRequest);
  ch.step = kCardStepWrite;
  return true;
}

bool memcard_post_format(MemcardChannel& ch) {
  if (ch.status != kCardStatusUnformatted) return false;
  ch.flags |= kCardFormatRequested;
  return true;
}

bool memcard_request_ended(const MemcardChannel& ch) {
  return (ch.flags & kCardRequest) == 0 && ch.step == kCardStepIdle;
}

// ---- Names and paths ----

std::string memcard_device_name(int channel_index) {
  char name[16];
  std::snprintf(name, sizeof name, "bu%d0:", channel_index);
  return name;
}

std::string memcard_save_prefix() {
  return std::string(disc::current_release().card_code) + std::string(kSaveNameTail);
}

std::string memcard_save_file_name(int channel_index, int save_number) {
  char number[16];
  std::snprintf(number, sizeof number, "%02d", save_number);
  return memcard_device_name(channel_index) + memcard_save_prefix() + number;
}

void memcard_set_paths(const char* card1, const char* card2) {
  MemcardPaths& paths = memcard_paths();
  const char* given[kCardChannels] = {card1, card2};
  for (int port = 0; port < kCardChannels; ++port) {
    std::string& kept = paths.card[port];
    kept = given[port] != nullptr ? given[port] : "";
    if (!kept.empty()) psyq::card_slot_set_path(port, runtime::utf8_to_path(kept));
  }
  for (int port = 0; port < kCardChannels; ++port) psyq::card_slot_enable(port, !paths.card[port].empty());
}

const std::string& memcard_image_path(int n) { return memcard_paths().card[n == 1 ? 1 : 0]; }

void memcard_paths_reset() { memcard_paths() = MemcardPaths{}; }

}  // namespace kv::game::title
