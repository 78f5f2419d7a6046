// The console game's random generator: a 55-word subtractive generator with a draw counter and call-site trace.
#include "runtime/host/rng.h"
#include "runtime/base/log.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "runtime/base/bytes.h"
#include "runtime/base/file_write.h"
#include "runtime/base/text_convert.h"

namespace kv::runtime {
namespace {

struct RngState {
  std::uint32_t trace_first = 1;
  std::uint32_t trace_last = 0;  // below trace_first: nothing is traced
  const void* site = nullptr;
  std::uint32_t draws = 0;
  std::int32_t index = 0;
  RngTable table{};
};

// Reads "%u:%u" from KV_RNG_SITES; fields that do not scan keep their values.
void read_trace_window(RngState& state) {
  state.trace_first = 1;
  state.trace_last = 0;
  if (auto value = getenv_utf8("KV_RNG_SITES")) {
    unsigned first = state.trace_first;
    unsigned last = state.trace_last;
    std::sscanf(value->c_str(), "%u:%u", &first, &last);
    state.trace_first = first;
    state.trace_last = last;
  }
}

RngState& rng_state() {
  static RngState state = [] {
    RngState s;
    read_trace_window(s);
    return s;
  }();
  return state;
}

// One pass in increasing order: entries 25 to 55 subtract values already updated in this pass.
void update_pass(RngTable& t) {
  for (int i = 1; i <= 55; ++i) t[i] -= t[1 + (i + 30) % 55];
}

std::uint32_t draw(const void* caller) {
  RngState& s = rng_state();
  ++s.draws;
  if (s.trace_first <= s.draws && s.draws <= s.trace_last) {
    log_printf("[rngc] %u %p\n", s.draws, s.site != nullptr ? s.site : caller);
  }
  s.site = nullptr;
  ++s.index;
  // A restored state from a file may carry any index; one outside 1..55 starts a new pass, never a wild read.
  if (s.index > 55 || s.index < 1) {
    update_pass(s.table);
    s.index = 1;
  }
  return s.table[static_cast<std::size_t>(s.index)];
}

}  // namespace

void rng_seed(std::uint32_t seed) {
  RngState& s = rng_state();
  s.table[55] = seed;
  std::uint32_t mj = seed;
  std::uint32_t mk = 1;
  for (int i = 1; i <= 54; ++i) {
    const int ii = (21 * i) % 55;
    s.table[ii] = mk;
    mk = mj - mk;
    mj = s.table[ii];
  }
  for (int pass = 0; pass < 3; ++pass) update_pass(s.table);
  s.index = 55;
}

void rng_refill() { update_pass(rng_state().table); }

__attribute__((noinline)) std::uint32_t rng_next() { return draw(__builtin_return_address(0)); }

__attribute__((noinline)) std::uint32_t rng_below(std::uint32_t n) {
  if (n == 0) return 0;
  return draw(__builtin_return_address(0)) % n;
}

std::uint32_t rng_draw_count() { return rng_state().draws; }

void rng_save(std::uint32_t (&out)[56], std::int32_t& index) {
  const RngState& s = rng_state();
  for (std::size_t i = 0; i < 56; ++i) out[i] = s.table[i];
  index = s.index;
}

RngSnapshot rng_save() {
  const RngState& s = rng_state();
  return RngSnapshot{s.table, s.index};
}

void rng_restore(const std::uint32_t (&words)[56], std::int32_t index) {
  RngState& s = rng_state();
  for (std::size_t i = 0; i < 56; ++i) s.table[i] = words[i];
  s.index = index;
}

void rng_restore(const RngSnapshot& snapshot) {
  RngState& s = rng_state();
  s.table = snapshot.words;
  s.index = snapshot.index;
}

void rng_set_site(const void* site) { rng_state().site = site; }

void rng_set_trace_window(std::uint32_t first, std::uint32_t last) {
  rng_state().trace_first = first;
  rng_state().trace_last = last;
}

void rng_reset() {
  RngState& s = rng_state();
  s = RngState{};
  read_trace_window(s);
}

bool rng_write_state_file(const std::filesystem::path& path, const RngSnapshot& snapshot, std::string& error) {
  std::vector<std::uint8_t> bytes(57 * 4);
  store_u32le(bytes, 0, static_cast<std::uint32_t>(snapshot.index));
  for (std::size_t i = 0; i < 56; ++i) store_u32le(bytes, 4 + i * 4, snapshot.words[i]);
  return write_file_atomic(path, bytes, error);
}

bool rng_read_state_file(const std::filesystem::path& path, RngSnapshot& snapshot, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path_to_utf8(path);
    return false;
  }
  // The first 57 words are the state; whatever follows them is not read.
  std::vector<std::uint8_t> bytes(57 * 4);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != 57 * 4) {
    error = path_to_utf8(path) + " holds fewer than 57 words";
    return false;
  }
  snapshot.index = static_cast<std::int32_t>(*load_u32le(bytes, 0));
  for (std::size_t i = 0; i < 56; ++i) snapshot.words[i] = *load_u32le(bytes, 4 + i * 4);
  return true;
}

}  // namespace kv::runtime
