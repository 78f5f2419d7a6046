// The game's memory-card layer: two channels driven through the emulated card events and device calls, the
// save list and header records of each ready card, read/write/format requests, the summary merge into the game
// header, and the two configured card image paths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kv::game::title {

// ---- Channel flag bits ----
/// Info phase: ask the card slot whether a card is there and whether it is new.
inline constexpr std::uint16_t kCardInfoPhase = 0x0001;
/// Clear phase: reset the card's new-card state.
inline constexpr std::uint16_t kCardClearPhase = 0x0002;
/// Load phase: check the card's directory (formatted or not).
inline constexpr std::uint16_t kCardLoadPhase = 0x0004;
/// Files phase: the card is ready and the file steps run.
inline constexpr std::uint16_t kCardFilesPhase = 0x0008;
/// The last read or write request ended without completing (set when the channel gave up during it; cleared
/// by the next poster).
inline constexpr std::uint16_t kCardRequestFailed = 0x0800;
/// A read or write request is in progress (set by the poster, cleared when it ends).
inline constexpr std::uint16_t kCardRequest = 0x1000;
/// Format requested (set by the format menu).
inline constexpr std::uint16_t kCardFormatRequested = 0x2000;
/// Format failed.
inline constexpr std::uint16_t kCardFormatFailed = 0x4000;
/// An operation was issued and its event is awaited.
inline constexpr std::uint16_t kCardBusy = 0x8000;

// ---- Card status values ----
inline constexpr std::int16_t kCardStatusUnknown = 0;
inline constexpr std::int16_t kCardStatusError = 0x1140;
inline constexpr std::int16_t kCardStatusNoCard = 0x1141;
inline constexpr std::int16_t kCardStatusUnformatted = 0x2281;
inline constexpr std::int16_t kCardStatusReady = 0x2282;

// ---- File steps ----
inline constexpr std::uint16_t kCardStepScan = 0;
inline constexpr std::uint16_t kCardStepRead = 7;
inline constexpr std::uint16_t kCardStepSummaryRead = 12;
inline constexpr std::uint16_t kCardStepIdle = 20;
inline constexpr std::uint16_t kCardStepNewCardReset = 21;
inline constexpr std::uint16_t kCardStepWrite = 22;

// ---- Sizes and save-file layout ----
inline constexpr int kCardChannels = 2;
/// List positions of a card (save numbers 1 to 15).
inline constexpr int kCardListPositions = 15;
/// Failures allowed in a row before a channel starts over.
inline constexpr std::int16_t kCardRetries = 10;
/// One card block, and the size of a save block.
inline constexpr std::size_t kSaveBlockSize = 8192;
/// Blocks of a card that hold files.
inline constexpr int kCardFileBlocks = 15;
/// Header record of a save: file bytes 512 to 639.
inline constexpr std::size_t kSaveHeaderOffset = 512;
inline constexpr std::size_t kSaveHeaderSize = 128;
/// In the header record: the two written marks (file bytes 536, 537) and the u16 save length (file byte 538).
inline constexpr std::size_t kHeaderRecordMark = 24;
inline constexpr std::size_t kHeaderRecordSaveLength = 26;
inline constexpr std::uint8_t kSaveWrittenMark = 0x55;
/// The summary of a save: file bytes 640 to 895, a copy of the game header's heard-sound table.
inline constexpr std::size_t kSaveSummaryOffset = 640;
inline constexpr std::size_t kSaveSummarySize = 256;
inline constexpr std::size_t kSummaryBufferSize = kCardListPositions * kSaveSummarySize;

// ---- Game header: the heard-sound table and its check word ----
inline constexpr std::size_t kHeaderHeardTable = 416;
inline constexpr std::size_t kHeaderHeardTableSize = 256;
inline constexpr std::size_t kHeaderHeardCheck = 80;

/// The check word of the heard-sound table (its 64 little-endian words): one rule for every reader and writer;
/// an all-zero table gives 0, so a new game's zero-filled header is valid.
[[nodiscard]] std::uint32_t header_check_word(std::span<const std::uint8_t, kHeaderHeardTableSize> table);
/// Stores the check word of a game header's heard-sound table at header bytes 80-83 (a header shorter than
/// the table's end is left alone).
void header_store_check_word(std::span<std::uint8_t> header);

/// One card channel: its phase and request state, the card's save list and the header record of each save.
struct MemcardChannel {
  std::array<std::array<std::uint8_t, kSaveHeaderSize>, kCardListPositions> headers{};
  std::uint16_t flags = 0;
  std::int16_t status = kCardStatusUnknown;
  std::int16_t index = 0;
  std::int16_t port = 0;
  std::uint16_t step = 0;
  std::int16_t file_count = 0;
  std::int16_t free_blocks = 0;
  std::int16_t save_count = 0;
  /// +n: save n shown here; -n: no save, number n free for a new one; -16: neither.
  std::array<std::int16_t, kCardListPositions> save_list{};
  std::int32_t fd = -1;
  std::int16_t save_number = 0;
  std::uint32_t open_mode = 0;
  /// Memory read into or written from by the next transfer; a transfer never goes past its end.
  std::span<std::uint8_t> transfer;
  std::int32_t byte_count = 0;
  std::int32_t file_position = 0;
  std::int16_t retries = 0;
  std::int16_t position = 0;
  /// The request's data: the save block of a write, the summary buffer of a summary read.
  std::span<std::uint8_t> data;

  /// Counts the card's files and free blocks.
  void scan_directory();
  /// Rebuilds `save_list` and `save_count` from the card's save files and free blocks.
  void build_save_list();
};

/// Summary read and merge state of one channel.
struct MemcardSummary {
  std::vector<std::uint8_t> buffer;  // kSummaryBufferSize bytes, one 256-byte summary per list position
  std::uint16_t state = 0;           // 0 off, 1 waiting for idle, 2 reading, 3 all read
  std::uint16_t merged = 0;
  std::uint16_t read = 0;
};

/// The card manager: both channels, the eight card events and the summary merge.
class MemcardManager {
 public:
  std::array<MemcardChannel, kCardChannels> channels{};
  /// The channel the next run_requests call works on.
  std::int16_t current = 0;
  /// Bit 0: change to the other channel at the end of this call.
  std::uint16_t switch_flag = 0;
  /// Buffer a written save is read back into (installed by the save menu); empty otherwise.
  std::span<std::uint8_t> verify_buffer;
  std::int32_t write_count = 0;
  /// [0..3] software card events, [4..7] hardware card events: end of I/O, error, time-out, new card.
  std::array<std::uint32_t, 8> events{};
  std::array<MemcardSummary, kCardChannels> summaries{};
  std::int16_t summary_enable = 0;
  /// 1 progress, -1 all summaries read, 0 nothing new.
  std::int16_t summary_status = 0;

  /// Advances the current channel by one step.
  void run_requests();
  /// run_requests once, then the summary merge.
  void poll();
  /// One file step of a channel in the files phase.
  void file_step(MemcardChannel& channel);
};

/// Frees a manager (null: nothing): closes its events.
void memcard_manager_free(MemcardManager* manager);
struct MemcardManagerFree {
  void operator()(MemcardManager* manager) const { memcard_manager_free(manager); }
};
using MemcardManagerPtr = std::unique_ptr<MemcardManager, MemcardManagerFree>;

/// A new manager: both channels at the info phase, the eight card events opened and armed, summary buffers
/// zeroed.
[[nodiscard]] MemcardManagerPtr memcard_manager_create();

/// 2: the first ready channel (0 before 1) holds a save; 1: it holds none; else 3 when either card is
/// unformatted or both slots are empty; else 0 (not known yet).
[[nodiscard]] int memcard_title_state(const MemcardManager& manager);
/// 1 when both slots are empty; 0 when either card is ready or unformatted; else -1.
[[nodiscard]] int memcard_presence(const MemcardManager& manager);
/// Always true: the title waits for memcard_title_state only when this answers true.
[[nodiscard]] bool memcard_available();
/// Switches the summary merge of poll on (non-zero) or off.
void memcard_set_summary_merge(MemcardManager& manager, std::int16_t on);
/// The summary status (1, -1 or 0), which is then cleared.
[[nodiscard]] int memcard_take_summary_status(MemcardManager& manager);

// ---- Requests (the save and load menus post them; a channel takes one only while idle: step 20 with no card
// check awaited and no request in progress) ----

/// Posts a read of the save at list position `position` into `block`: the save length from its header record,
/// bounded by the block. False (nothing posted) when the channel is not idle, a request is in progress or the
/// position holds no save.
bool memcard_post_read(MemcardChannel& channel, int position, std::span<std::uint8_t> block);
/// Posts a write of `length` bytes (bounded by the block) of `block` at list position `position`; the caller
/// installs the manager's verify_buffer first. False when the channel is not idle or a request is in progress.
bool memcard_post_write(MemcardChannel& channel, int position, std::span<std::uint8_t> block, std::int32_t length);
/// Asks for a format at the next load phase; false unless the card is unformatted.
bool memcard_post_format(MemcardChannel& channel);
/// True when no request is in progress and the channel is idle again.
[[nodiscard]] bool memcard_request_ended(const MemcardChannel& channel);

// ---- Names and paths ----

/// "bu00:" for channel 0, "bu10:" for channel 1.
[[nodiscard]] std::string memcard_device_name(int channel_index);
/// The running release's card product code followed by "AV2-A".
[[nodiscard]] std::string memcard_save_prefix();
/// Device name, prefix and the two-digit save number.
[[nodiscard]] std::string memcard_save_file_name(int channel_index, int save_number);

/// Keeps the two card image paths (null: none) and hands the non-empty ones to the card slots; a slot without
/// a path is disabled.
void memcard_set_paths(const char* card1, const char* card2);
/// The kept path of card 2 when n is 1, else of card 1 (empty: no card).
[[nodiscard]] const std::string& memcard_image_path(int n);
/// Forgets the kept paths (tests, and the end of the run).
void memcard_paths_reset();

}  // namespace kv::game::title
