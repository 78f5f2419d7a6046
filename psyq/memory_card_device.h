// Memory-card devices: the two card ports, the port requests and the "bu%d0:" device calls; the card events go
// to the kernel event table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "psyq/kernel_events.h"
#include "psyq/memory_card_image.h"

namespace kv::psyq {

inline constexpr int kCardPorts = 2;

// Open flags of card_dev_open.
inline constexpr std::uint32_t kCardOpenCreate = 0x0200;
inline constexpr std::uint32_t kCardOpenAsync = 0x8000;

/// One card port and its card.
struct CardSlot {
  std::filesystem::path path;  // empty: no card
  CardImage image;
  bool enabled = true;
  bool loaded = false;
  bool new_card = true;  // not yet acknowledged
};

/// The record the listing calls fill, fields in the console's order.
struct DirEntry {
  char name[20] = {};
  std::uint32_t attribute = 0;
  std::uint32_t size = 0;
  DirEntry* next = nullptr;  // always null
  std::uint32_t first_block = 0;
  std::uint8_t reserved[4] = {};
};

/// The slot of a port (0 or 1; other numbers give port 0's slot).
CardSlot& card_slot(int port);
/// Puts the ports, the kernel events, open files and listing back to their start values (tests).
void card_devices_reset();

// ---- Port set-up ----

/// Sets a port's card file and forgets the loaded card, so the next request loads the new file.
void card_slot_set_path(int port, const std::filesystem::path& path);
/// Switches a port on or off.
void card_slot_enable(int port, bool on);

// ---- Port requests (channel bit 0x10 selects port 1) ----

/// Card information: new card (0x2000), I/O end, or time-out, as software events; returns 1.
int card_port_request_a(std::uint32_t channel);
/// Card check: I/O end when the card starts with "MC", else new card; time-out without a card; returns 1.
int card_port_request_b(std::uint32_t channel);
/// Acknowledge: clears the new-card mark; hardware I/O end or time-out; returns 1.
int card_port_request_c(std::uint32_t channel);
/// Writes a raw frame (frame 0 only acknowledges); 1, or 0 without a usable card or when the card file could
/// not be saved (then the hardware error kind fires).
int card_port_write_frame(std::uint32_t channel, std::uint32_t frame, std::span<const std::uint8_t> source);
/// Reads a raw frame; 1, or 0 without a usable card.
int card_port_read_frame(std::uint32_t channel, std::uint32_t frame, std::span<std::uint8_t> destination);
void card_noop_request();

// ---- Device calls ----

/// Splits "bu<port><any>:<file>"; false for any other name.
bool parse_card_device_name(std::string_view name, int& port, std::string& file);
/// True when the file name matches the pattern ("?" one character, "*" the rest).
bool card_name_matches(std::string_view pattern, std::string_view name);

/// A descriptor (3 and up), or -1.
std::int32_t card_dev_open(std::string_view name, std::uint32_t flags);
/// The new position, or -1.
std::int32_t card_dev_seek(std::int32_t descriptor, std::int32_t offset, int whence);
/// Bytes read (the length rounded down to 128, cut at the end of the file), or -1 (also for a negative length
/// or one longer than the buffer).
std::int32_t card_dev_read(std::int32_t descriptor, std::span<std::uint8_t> buffer, std::int32_t length);
/// Bytes written, or -1 (also when the card file could not be saved).
std::int32_t card_dev_write(std::int32_t descriptor, std::span<const std::uint8_t> buffer, std::int32_t length);
/// The descriptor, or -1 when unknown.
std::int32_t card_dev_close(std::int32_t descriptor);
/// The first file matching the pattern, filled into `entry`, or null.
DirEntry* card_dev_first(std::string_view pattern_name, DirEntry& entry);
/// The next match, or null after the last.
DirEntry* card_dev_next(DirEntry& entry);
/// 1 when the file existed and was deleted (and saved), else 0.
int card_dev_delete(std::string_view name);
/// Formats the port's card; 1, or 0 without a usable card or when the card file could not be saved.
int card_dev_format(std::string_view name);

}  // namespace kv::psyq
