// Memory-card devices: ports loaded on first use, events fired inside each request, and the card file calls.
#include "psyq/memory_card_device.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::psyq {
namespace {

constexpr std::uint32_t kPortSelectBit = 0x10;
// Descriptors count up from here, so 0 to 2 are never handed out by card_dev_open.
constexpr std::int32_t kFirstDescriptor = 3;
constexpr std::int32_t kDeviceTransferUnit = 128;
// One less than the 20 bytes of DirEntry::name, so the last byte stays zero and ends the string.
constexpr std::size_t kDirEntryNameChars = 19;

// The directory entry is a copy taken at open. Its size bounds every seek and transfer, so writing
// through a descriptor never makes the file longer.
struct OpenCardFile {
  int port = 0;
  CardFileInfo file;
  std::int64_t position = 0;
  bool asynchronous = false;
};

// The state behind all the calls here. There is one listing and one cursor, so a new
// card_dev_first ends the walk before it. Descriptor numbers are not reused until a reset.
struct CardDevices {
  std::array<CardSlot, kCardPorts> slots{};
  std::map<std::int32_t, OpenCardFile> files;
  std::int32_t next_descriptor = kFirstDescriptor;
  std::vector<CardFileInfo> listing;
  std::size_t listing_cursor = 0;
};

CardDevices& devices() {
  static CardDevices state;
  return state;
}

int port_of_channel(std::uint32_t channel) { return (channel & kPortSelectBit) != 0 ? 1 : 0; }

/// Enabled, with a path, and loaded (loading now, and making a new card file, when it is not).
bool usable(int port) {
  CardSlot& slot = card_slot(port);
  if (!slot.enabled || slot.path.empty()) return false;
  // The card file is read once; later requests work on the image in memory until
  // card_slot_set_path clears the mark.
  if (slot.loaded) return true;
  std::string error;
  // A failed load leaves the mark false, so the next request tries again. With `true` a missing
  // file is created as a formatted card.
  slot.loaded = card_load(slot.image, slot.path, true, &error);
  const std::string shown = kv::runtime::path_to_utf8(slot.path);
  if (!slot.loaded) {
    kv::runtime::warn_once("memcard-load:" + shown, "memory card " + shown + " could not be loaded: " + error);
    return false;
  }
  // A damaged directory is reported once; files with broken chains are not listed.
  const std::vector<std::string> problems = card_check_directory(slot.image);
  // Damage does not make the card unusable: its sound files can still be opened, and only the
  // first problem is put in the message.
  if (!problems.empty())
    kv::runtime::warn_once("memcard-directory:" + shown,
                           "memory card " + shown + " has a damaged directory: " + problems[0]);
  return true;
}

void fill_entry(const CardFileInfo& file, DirEntry& entry) {
  entry = DirEntry{};
  std::memcpy(entry.name, file.name.data(), std::min(file.name.size(), kDirEntryNameChars));
  // Listings hold only files found by their first block, so the attribute is the same for each
  // entry.
  entry.attribute = kCardStateFirst;
  entry.size = static_cast<std::uint32_t>(file.size);
  entry.first_block = static_cast<std::uint32_t>(file.first_block);
}

// The pointer stays good while other files are opened or closed, since map nodes do not move;
// closing this descriptor ends it.
OpenCardFile* open_file(std::int32_t descriptor) {
  auto it = devices().files.find(descriptor);
  return it == devices().files.end() ? nullptr : &it->second;
}

/// The number of bytes a read or write moves: the length rounded down to 128, cut at the end of the file.
/// -1 for a negative length or one longer than the caller's buffer.
std::int64_t transfer_count(const OpenCardFile& f, std::int32_t length, std::size_t buffer_size) {
  if (length < 0 || static_cast<std::size_t>(length) > buffer_size) return -1;
  // With length 300 the count is 300 - 44 = 256. At position 8064 of an 8192-byte file the next
  // line cuts that to 128.
  std::int64_t count = length - length % kDeviceTransferUnit;
  if (f.position + count > f.file.size) count = std::int64_t{f.file.size} - f.position;
  // At the end of the file the count is 0, not a failure. The clamp also keeps a negative size
  // from a damaged directory from turning into the -1 that means a bad length.
  return std::max<std::int64_t>(count, 0);
}

}  // namespace

CardSlot& card_slot(int port) { return devices().slots[port == 1 ? 1 : 0]; }
void card_devices_reset() {
  // Card paths are dropped too, so both ports are without a card until card_slot_set_path is
  // called again.
  devices() = CardDevices{};
  kernel_events_reset();
}

// ---- Port set-up ----

void card_slot_set_path(int port, const std::filesystem::path& path) {
  // Needed because card_slot would turn a wrong number into port 0 and change that port's card.
  if (port < 0 || port >= kCardPorts) return;
  CardSlot& slot = card_slot(port);
  slot.path = path;
  slot.loaded = false;
}

void card_slot_enable(int port, bool on) {
  if (port < 0 || port >= kCardPorts) return;
  // The image stays loaded while the port is off, so switching it on again does not reread the
  // card file.
  card_slot(port).enabled = on;
}

// ---- Port requests ----

int card_port_request_a(std::uint32_t channel) {
  const int port = port_of_channel(channel);
  if (!usable(port))
    event_fire(kEventClassCardSoftware, kEventTimeout);
  else
    event_fire(kEventClassCardSoftware, card_slot(port).new_card ? kEventNewCard : kEventIoEnd);
  // The return value is 1 even after a time-out; the outcome is told only by the event, which has
  // fired before the call returns.
  return 1;
}

int card_port_request_b(std::uint32_t channel) {
  const int port = port_of_channel(channel);
  // Unlike request a, this looks at the image's header and not at the new-card mark, so an
  // acknowledged card without a header still reports as new.
  if (!usable(port))
    event_fire(kEventClassCardSoftware, kEventTimeout);
  else
    event_fire(kEventClassCardSoftware, card_image_valid(card_slot(port).image) ? kEventIoEnd : kEventNewCard);
  return 1;
}

int card_port_request_c(std::uint32_t channel) {
  const int port = port_of_channel(channel);
  if (!usable(port)) {
    event_fire(kEventClassCardHardware, kEventTimeout);
    return 1;
  }
  // From here on card_port_request_a answers I/O end for this port instead of new card.
  card_slot(port).new_card = false;
  event_fire(kEventClassCardHardware, kEventIoEnd);
  return 1;
}

int card_port_write_frame(std::uint32_t channel, std::uint32_t frame, std::span<const std::uint8_t> source) {
  const int port = port_of_channel(channel);
  if (!usable(port)) {
    event_fire(kEventClassCardHardware, kEventTimeout);
    return 0;
  }
  CardSlot& slot = card_slot(port);
  // Frame 0 is how the card manager acknowledges a new card: it never changes the image.
  if (frame != 0 && frame < kCardFrames && !card_write_frame(slot.image, frame, source)) {
    // The frame did not reach the card file (or the caller's buffer was short): report an error.
    event_fire(kEventClassCardHardware, kEventError);
    // The new-card mark is kept. When only the save failed, the image in memory already holds the
    // new frame.
    return 0;
  }
  slot.new_card = false;
  event_fire(kEventClassCardHardware, kEventIoEnd);
  return 1;
}

int card_port_read_frame(std::uint32_t channel, std::uint32_t frame, std::span<std::uint8_t> destination) {
  const int port = port_of_channel(channel);
  if (!usable(port)) {
    event_fire(kEventClassCardHardware, kEventTimeout);
    return 0;
  }
  (void)card_read_frame(card_slot(port).image, frame, destination);
  event_fire(kEventClassCardHardware, kEventIoEnd);
  return 1;
}

void card_noop_request() {}

// ---- Device calls ----

bool parse_card_device_name(std::string_view name, int& port, std::string& file) {
  // The length test comes first so the indexing stays in range. "bu10:SAVE" gives port 1 and
  // "SAVE"; "bu00:" gives an empty file name, which is enough for a format.
  if (name.size() < 5 || name[0] != 'b' || name[1] != 'u' || (name[2] != '0' && name[2] != '1') || name[4] != ':')
    return false;
  port = name[2] - '0';
  file = std::string(name.substr(5));
  return true;
}

bool card_name_matches(std::string_view pattern, std::string_view name) {
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    // Tested before the name's length, so "AB*" also matches "AB". Whatever follows the star in
    // the pattern is ignored.
    if (pattern[i] == '*') return true;
    if (i >= name.size()) return false;
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  // Without a star both must end together: "A?" matches "AB" but not "ABC".
  return i == name.size();
}

std::int32_t card_dev_open(std::string_view name, std::uint32_t flags) {
  int port = 0;
  std::string file;
  if (!parse_card_device_name(name, port, file) || !usable(port)) return -1;
  CardImage& image = card_slot(port).image;
  if ((flags & kCardOpenCreate) != 0) {
    // The upper half of the flags is the size in blocks: 0x00020200 asks for two, plain 0x0200 for
    // one. Creating a name that already exists fails the open.
    const auto blocks = static_cast<std::int32_t>(flags > 0xFFFF ? flags >> 16 : 1);
    if (!card_create_file(image, file, blocks)) return -1;
  }
  std::optional<CardFileInfo> info = card_find_file(image, file);
  if (!info) return -1;
  CardDevices& d = devices();
  // Taken only after every check has passed, so a failed open uses up no number.
  const std::int32_t descriptor = d.next_descriptor++;
  d.files[descriptor] = OpenCardFile{port, std::move(*info), 0, (flags & kCardOpenAsync) != 0};
  return descriptor;
}

std::int32_t card_dev_seek(std::int32_t descriptor, std::int32_t offset, int whence) {
  OpenCardFile* f = open_file(descriptor);
  if (f == nullptr) return -1;
  // Worked out in 64 bits so the sum cannot overflow before the range check. With size 8192,
  // whence 2 and offset -128 give 8064; a position equal to the size is allowed.
  std::int64_t position = offset;
  if (whence == 1)
    position = f->position + offset;
  else if (whence != 0)
    position = std::int64_t{f->file.size} + offset;
  if (position < 0 || position > f->file.size) return -1;
  f->position = position;
  return static_cast<std::int32_t>(position);
}

std::int32_t card_dev_read(std::int32_t descriptor, std::span<std::uint8_t> buffer, std::int32_t length) {
  OpenCardFile* f = open_file(descriptor);
  // The port is checked again because it may have been switched off or given another card file
  // since the open.
  if (f == nullptr || !usable(f->port)) return -1;
  const std::int64_t count = transfer_count(*f, length, buffer.size());
  if (count < 0) return -1;
  if (!card_read_file(card_slot(f->port).image, f->file, static_cast<std::uint32_t>(f->position), buffer,
                      static_cast<std::int32_t>(count)))
    return -1;
  f->position += count;
  // The data is already in the buffer when this fires; a failed read returns earlier and fires
  // nothing.
  if (f->asynchronous) event_fire(kEventClassCardSoftware, kEventIoEnd);
  return static_cast<std::int32_t>(count);
}

std::int32_t card_dev_write(std::int32_t descriptor, std::span<const std::uint8_t> buffer, std::int32_t length) {
  OpenCardFile* f = open_file(descriptor);
  if (f == nullptr || !usable(f->port)) return -1;
  const std::int64_t count = transfer_count(*f, length, buffer.size());
  if (count < 0) return -1;
  // A write that did not reach the card file is a failure, even though the image in memory holds it.
  if (!card_write_file(card_slot(f->port).image, f->file, static_cast<std::uint32_t>(f->position), buffer,
                       static_cast<std::int32_t>(count)))
    return -1;
  // Reached only after a successful save, so a failed write can be repeated at the same position.
  f->position += count;
  if (f->asynchronous) event_fire(kEventClassCardSoftware, kEventIoEnd);
  return static_cast<std::int32_t>(count);
}

std::int32_t card_dev_close(std::int32_t descriptor) {
  // Nothing is left to save here, as each write has already saved the card.
  return devices().files.erase(descriptor) != 0 ? descriptor : -1;
}

DirEntry* card_dev_first(std::string_view pattern_name, DirEntry& entry) {
  CardDevices& d = devices();
  // Cleared before the name is checked, so after a failed call card_dev_next returns null instead
  // of old matches.
  d.listing.clear();
  d.listing_cursor = 0;
  int port = 0;
  std::string pattern;
  if (!parse_card_device_name(pattern_name, port, pattern) || !usable(port)) return nullptr;
  for (CardFileInfo& f : card_list_files(card_slot(port).image))
    if (card_name_matches(pattern, f.name)) d.listing.push_back(std::move(f));
  return card_dev_next(entry);
}

DirEntry* card_dev_next(DirEntry& entry) {
  CardDevices& d = devices();
  if (d.listing_cursor >= d.listing.size()) return nullptr;
  // Entries come from the list made by card_dev_first, so files created or deleted during the walk
  // do not change it.
  fill_entry(d.listing[d.listing_cursor++], entry);
  return &entry;
}

int card_dev_delete(std::string_view name) {
  int port = 0;
  std::string file;
  if (!parse_card_device_name(name, port, file) || !usable(port)) return 0;
  // The name must match exactly, without wildcards. A failed save also gives 0, though the blocks
  // are already marked freed in memory.
  return card_delete_file(card_slot(port).image, file) ? 1 : 0;
}

int card_dev_format(std::string_view name) {
  int port = 0;
  std::string ignored;
  if (!parse_card_device_name(name, port, ignored) || !usable(port)) return 0;
  CardSlot& slot = card_slot(port);
  if (!card_format(slot.image)) return 0;
  // A freshly formatted card counts as acknowledged; after a failed save the mark is left as it
  // was.
  slot.new_card = false;
  return 1;
}

}  // namespace kv::psyq
