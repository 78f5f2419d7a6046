// Sidecar files beside the memory-card saves: names, file input and output, hashes and the check before a load.
#include "game/ap/logic/sidecar_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "disc/hash.h"
#include "game/ap/logic/sidecar.h"
#include "game/ap/seed_card.h"
#include "runtime/base/error_text.h"
#include "runtime/base/file_write.h"
#include "runtime/base/text_convert.h"

namespace kv::game::ap::logic {

namespace {

using kv::disc::Sha256;

// Shared by all four hashes, both when they are stored and when verify_save_reason compares them
// as whole strings, so a change here makes every stored hash a mismatch.
constexpr const char* kHashPrefix = "sha256:";

using runtime::fail;

// Ends the digest, so it comes after the last update and is called once per hasher.
std::string tag_of(Sha256& hasher) {
  const Sha256::Digest digest = hasher.finish();
  return kHashPrefix + kv::disc::hex_lower(digest);
}

/// The whole file as text, or false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& text) {
  // Binary mode keeps the bytes as they are on disk, with no line-end translation on Windows.
  std::ifstream in(kv::runtime::utf8_to_path(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  // An empty file inserts nothing, which sets the fail bit of buffer and not of in. It therefore
  // counts as read, with empty text, and the JSON parser has to judge it.
  buffer << in.rdbuf();
  if (in.bad()) return false;
  text = buffer.str();
  return true;
}

}  // namespace

// ---- Names and files ----

std::string sidecar_path(const std::string& card_path, int slot) {
  // Slots are indexed from 0 but file names count from 1, so slot 0 gets number 1.
  return kv::runtime::path_to_utf8(seed_card_sidecar_path(kv::runtime::utf8_to_path(card_path), slot + 1));
}

// On failure the writer's text is recognised by how it begins and reworded. If the writer's
// messages change, these tests stop matching and the last, general message is used.
bool write_sidecar(const std::string& path, const SidecarState& state, std::string* error) {
  const std::string text = build_sidecar(state).dump(1);
  const std::filesystem::path target = kv::runtime::utf8_to_path(path);
  std::string why;
  if (kv::runtime::write_text_file_atomic(target, text, why)) return true;
  // The atomic writer says which step failed; the sidecar's own messages name the sidecar file.
  const std::string temp = path + ".tmp";
  // Searching backwards from position 0 can only match at the very start, so this is a "starts
  // with" test.
  if (why.rfind("cannot create ", 0) == 0) return fail(error, "cannot write " + temp);
  if (why.rfind("cannot write ", 0) == 0) return fail(error, "write failed: " + temp);
  // This must equal the writer's text byte for byte, which is why temp makes the same round trip
  // through a path as target. What follows the prefix is the bare reason: "cannot rename a.tmp to
  // a: denied" becomes "cannot replace a: denied".
  const std::string rename_prefix = "cannot rename " + kv::runtime::path_to_utf8(kv::runtime::utf8_to_path(temp)) +
                                    " to " + kv::runtime::path_to_utf8(target) + ": ";
  if (why.rfind(rename_prefix, 0) == 0) return fail(error, "cannot replace " + path + ": " + why.substr(rename_prefix.size()));
  return fail(error, "cannot replace " + path + ": " + why);
}

// A file that cannot be opened gives "no sidecar"; parse and content errors start with the path
// instead. verify_save_reason puts this text inside its own message.
bool read_sidecar_file(const std::string& path, SidecarState& out, std::string* error) {
  std::string text;
  if (!read_whole_file(path, text)) return fail(error, "no sidecar " + path);
  Json doc;
  std::string why;
  if (!Json::parse(text, doc, &why)) return fail(error, path + ": " + why);
  if (!read_sidecar(doc, out, &why)) return fail(error, path + ": " + why);
  return true;
}

// ---- Hashes ----

std::span<const std::uint8_t> guarded_save_bytes(std::span<const std::uint8_t> block, int size) {
  // The count comes from the caller and the length word from the block: both are held to the bytes really there.
  if (size < 0 || static_cast<std::size_t>(size) < kSaveMinBytes || block.size() < kSaveMinBytes) return {};
  // The length word is stored low byte first: bytes 0x00, 0x10 give 4096. Its second byte is at
  // 539, the last one that the 540-byte minimum guarantees.
  const std::size_t length = static_cast<std::size_t>(block[kSaveLengthOffset]) |
                             (static_cast<std::size_t>(block[kSaveLengthOffset + 1]) << 8);
  // With size 8192, a length word of 4096 and a full block, 4096 bytes are covered; with size 600
  // and a length word of 65535 it is 600. A length word of 0 gives an empty span even for a full
  // block.
  const std::size_t n = std::min({static_cast<std::size_t>(size), length, kSaveBlockBytes, block.size()});
  return block.first(n);
}

// A block without guarded bytes still gives a tag, the digest of no input, so callers that treat a
// missing block differently test for it themselves.
std::string sha256_tag(std::span<const std::uint8_t> block, int size) {
  return kHashPrefix + kv::disc::sha256_hex(guarded_save_bytes(block, size));
}

// The save bytes go in first, so a bench and lent list taken from another save do not match here.
// The order of the lent entries counts too.
std::string save_record_hash(std::span<const std::uint8_t> block, int size, std::span<const std::uint8_t> bench,
                             std::span<const LentEntry> lent) {
  Sha256 hasher;
  hasher.update(guarded_save_bytes(block, size));
  // Always the whole 1,216-byte bench, zero-filled when the table given is shorter.
  std::vector<std::uint8_t> table(kBenchBytes, 0);
  // A longer bench is cut at kBenchBytes, so the lent pairs always follow a table of the same
  // length.
  std::copy_n(bench.begin(), std::min(bench.size(), kBenchBytes), table.begin());
  hasher.update(table);
  for (const LentEntry& e : lent) {
    // One byte each keeps the hash independent of the width and byte order of the fields; a value
    // of -1 goes in as 255.
    const std::uint8_t pair[2] = {static_cast<std::uint8_t>(static_cast<std::uint32_t>(e.member) & 0xff),
                                  static_cast<std::uint8_t>(static_cast<std::uint32_t>(e.place) & 0xff)};
    hasher.update(pair);
  }
  return tag_of(hasher);
}

// The indent is part of what is hashed, so saving and checking must both come through here. The
// text lives until the call below returns.
std::string save_hash_with_json(std::span<const std::uint8_t> block, int size, const Json& value) {
  const std::string text = value.dump(1);
  return save_hash_with_bytes(
      block, size, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Two updates give the same digest as one over the joined bytes, so the order save first, extra
// bytes second is part of the format.
std::string save_hash_with_bytes(std::span<const std::uint8_t> block, int size, std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(guarded_save_bytes(block, size));
  hasher.update(bytes);
  return tag_of(hasher);
}

// ---- The check before a load ----

std::string verify_save_reason(const std::string& card_path, int slot, std::span<const std::uint8_t> block,
                               int size) {
  // An empty answer means the save may load. The checks run from general to particular: a sidecar
  // exists, it is for this seed and slot, the save matches, then each stored part matches.
  if (!ap_active()) return {};
  const std::string not_ours = "this save isn't from this Archipelago seed (";
  const std::string changed = "this save was changed outside the game (";
  if (card_path.empty()) return not_ours + "no Archipelago state beside it: no card file)";
  const std::string path = sidecar_path(card_path, slot);
  SidecarState side;
  std::string why;
  if (!read_sidecar_file(path, side, &why)) return not_ours + "no Archipelago state beside it: " + why + ")";
  const Seed& seed = ap_state().seed;
  // Both must match, because several slots of one multiworld can share a seed.
  if (side.seed != seed.seed || side.slot_name != seed.slot_name) {
    return not_ours + "its state is for seed " + side.seed + ", slot " + side.slot_name + ")";
  }
  // save_sidecar stores an empty hash when it was given no block, and such a save is refused here.
  if (side.save_hash.empty()) return changed + "its Archipelago state holds no hash of it)";
  if (block.empty() || sha256_tag(block, size) != side.save_hash) {
    return changed + "it differs from the one this seed saved)";
  }
  // Either one being present starts the check, so emptying only the items or only the hash still
  // ends in a mismatch. Both empty is what save_sidecar writes when nothing waits.
  if (!side.pending.empty() || !side.pending_hash.empty()) {
    // The pending part is hashed as the file holds it, turned back into text, not as the reader took it in.
    Json pending;
    // The file is read a second time because read_sidecar_file hands back only the decoded state,
    // not the document.
    std::string text;
    Json doc;
    if (read_whole_file(path, text) && Json::parse(text, doc, nullptr)) pending = doc.get("pending");
    if (save_hash_with_json(block, size, pending) != side.pending_hash) {
      return changed + "its waiting items differ from the ones this seed saved)";
    }
  }
  // The same either-or rule as for the waiting items, over the raw bytes and without a JSON step.
  if ((!side.tournament_kaelor.empty() || !side.tournament_kaelor_hash.empty()) &&
      save_hash_with_bytes(block, size, side.tournament_kaelor) != side.tournament_kaelor_hash) {
    return changed + "its Kaelor held for the tournament differs from the one this seed saved)";
  }
  // The condition mirrors save_sidecar, which leaves the bench hash empty when the bench is empty
  // and nobody is lent out. A lent entry alone is enough to need the hash.
  if ((!bench_is_empty(side.bench) || !side.lent.empty() || !side.bench_hash.empty()) &&
      save_record_hash(block, size, side.bench, side.lent) != side.bench_hash) {
    return changed + "its bench differs from the one this seed saved)";
  }
  return {};
}

}  // namespace kv::game::ap::logic
