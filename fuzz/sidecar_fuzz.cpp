// Fuzz target: a sidecar document either fails with one of the reader's messages or gives a record that writes
// out and reads back to the same document.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/ap/json.h"
#include "game/ap/logic/sidecar.h"

namespace {

/// Whether the text is one of the messages `read_sidecar` gives.
bool known_message(const std::string& m) {
  static const char* const kFixed[] = {
      "not an apav2 save sidecar",
      "unsupported sidecar version",
      "stash: a slot 0-7 and 0x130 bytes expected",
      "bench: an array expected",
      "bench: a place 8-11 (each once) expected",
      "bench: 0x130 bytes expected",
      "bench: a member (party id 1-12) expected",
      "bench: a member benched twice",
      "lent: an array expected",
      "lent: a member 1-12 off the bench and an empty bench place 8-11 each expected",
      "pending: a list expected",
      "tournament_kaelor: Kaelor's 0x60 or 0x130 bytes expected",
  };
  for (const char* fixed : kFixed) {
    if (m == fixed) return true;
  }
  // A pending element's own messages begin with its path.
  if (m.rfind("pending[", 0) != 0) return false;
  const std::size_t close = m.find(']');
  if (close == std::string::npos) return false;
  const std::string rest = m.substr(close + 1);
  return rest == ": a location id expected" || rest.rfind(".item", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv::game::ap;
  using namespace kv::game::ap::logic;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json doc;
  if (!Json::parse(text, doc, nullptr)) return 0;
  SidecarState state;
  std::string error;
  if (!read_sidecar(doc, state, &error)) {
    if (!known_message(error)) std::abort();
    return 0;
  }
  // A record read is one the builder can write, and what it writes reads back to the same document.
  const Json written = build_sidecar(state);
  SidecarState back;
  if (!read_sidecar(written, back, &error)) std::abort();
  if (build_sidecar(back).dump(1) != written.dump(1)) std::abort();
  return 0;
}
