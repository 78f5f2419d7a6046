// Sidecar files beside the memory-card saves: names, writing through a temporary file, reading with messages
// that name the file, the four "sha256:" hashes that tie a sidecar to its save, and the check before a load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "game/ap/json.h"
#include "game/ap/logic/ap_state.h"

namespace kv::game::ap::logic {

/// Bytes of a card save block; the hashes cover at most this many.
inline constexpr std::size_t kSaveBlockBytes = 8192;
/// A block shorter than this has no guarded bytes: the length word sits at kSaveLengthOffset.
inline constexpr std::size_t kSaveMinBytes = 540;
inline constexpr std::size_t kSaveLengthOffset = 538;

/// The sidecar of slot index `slot` of a card file: the card path without extension + ".slotNN.ap.json".
std::string sidecar_path(const std::string& card_path, int slot);
/// Writes the record's document through path + ".tmp" and a rename; false with the reason in *error.
bool write_sidecar(const std::string& path, const SidecarState& state, std::string* error);
/// Reads, parses and checks a sidecar file; `out` changes only on success.
bool read_sidecar_file(const std::string& path, SidecarState& out, std::string* error);

/// The guarded bytes of a save block: the first min(size, length word, 8192) bytes; none below 540 bytes.
std::span<const std::uint8_t> guarded_save_bytes(std::span<const std::uint8_t> block, int size);
/// "sha256:" + the digest of the guarded save bytes.
std::string sha256_tag(std::span<const std::uint8_t> block, int size);
/// "sha256:" + the digest of the guarded save bytes, the 1,216 bench bytes and each lent entry's member and
/// place (low bytes).
std::string save_record_hash(std::span<const std::uint8_t> block, int size, std::span<const std::uint8_t> bench,
                             std::span<const LentEntry> lent);
/// "sha256:" + the digest of the guarded save bytes followed by the value's text at indent 1.
std::string save_hash_with_json(std::span<const std::uint8_t> block, int size, const Json& value);
/// "sha256:" + the digest of the guarded save bytes followed by the bytes.
std::string save_hash_with_bytes(std::span<const std::uint8_t> block, int size, std::span<const std::uint8_t> bytes);

/// Why a save may not be loaded under the active seed; empty when it may (always empty without a seed).
std::string verify_save_reason(const std::string& card_path, int slot, std::span<const std::uint8_t> block, int size);

}  // namespace kv::game::ap::logic
