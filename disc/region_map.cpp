// Address mapping between releases: North American console addresses resolved in another release's images.
#include "disc/region_map.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "disc/hash.h"
#include "disc/release.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::disc {

// Translates addresses between the North American release and another one, using a table row per
// image whose ranges each shift offsets by a fixed delta. region_fix_image checks a loaded image
// and rewrites its pointer words to NA addresses, so pointers read from it can go back through
// region_ptr, which finds the matching byte in the release's image. A null row means that
// addresses are the same in both. Injected tables take precedence over the shipped ones; they have
// no lock, so they may change only while no other thread uses them. The warnings and the optional
// read log are shared too, each under its own mutex.
std::span<const ImageMapping> shipped_region_table(std::int32_t release) noexcept;

namespace {

// Addresses listed per image before the one line that says more are not listed.
constexpr std::size_t kMaxListedAddresses = 8;
// Distinct pairs the read log keeps; a long session must not grow it without bound.
constexpr std::size_t kReadLogMaxPairs = 1'000'000;

// Both arrays are indexed by release number. The spans only view the caller's rows, which must
// stay alive until they are replaced or reset.
struct InjectedTables {
  std::array<std::span<const ImageMapping>, 4> rows{};
  std::array<bool, 4> set{};
};

// Built on the first call, so it exists whatever the order of static initialisation.
InjectedTables& injected() {
  static InjectedTables tables;
  return tables;
}

struct MissingWarnings {
  std::mutex lock;
  std::map<std::string, std::pair<std::set<std::uint32_t>, bool>> by_image;  // addresses, overflow flag
};

MissingWarnings& missing_warnings() {
  static MissingWarnings w;
  return w;
}

// Held around warn_once when region_fix_image reports an image that does not match.
std::mutex& report_lock() {
  static std::mutex lock;
  return lock;
}

// `lock` guards every field. `exit_hook` stays set through region_reset, because an atexit handler
// cannot be withdrawn and must not be registered twice.
struct ReadLog {
  std::mutex lock;
  std::optional<std::string> target;  // read once; empty optional while not read yet
  bool enabled = false;
  bool full = false;
  bool exit_hook = false;
  // The set drops repeated reads and keeps the output sorted by image, then address.
  std::set<std::pair<std::string, std::uint32_t>> pairs;
};

ReadLog& read_log() {
  static ReadLog log;
  return log;
}

// Whether the read log is on: 0 not read yet, 1 off, 2 on. Kept apart from the log's lock so that the many
// mapped reads of every frame need no lock once the variable has been read.
std::atomic<int>& read_log_state() {
  static std::atomic<int> state{0};
  return state;
}

// Reads KV_REGION_READ_LOG on first use and registers the writer to run at exit.
bool read_log_enabled() {
  // The acquire pairs with the release store below. Once the state is 1 or 2, this load is the
  // whole cost of a call.
  const int state = read_log_state().load(std::memory_order_acquire);
  if (state != 0) return state == 2;
  ReadLog& log = read_log();
  std::lock_guard<std::mutex> guard(log.lock);
  // Tested again under the lock, as another thread may have read the variable meanwhile. An unset
  // variable is stored as an empty string, so it is not looked up again.
  if (!log.target) {
    log.target = kv::runtime::getenv_utf8("KV_REGION_READ_LOG").value_or("");
    log.enabled = !log.target->empty();
    if (log.enabled && !log.exit_hook) {
      log.exit_hook = true;
      // The log object was constructed before this registration, so at exit the handler runs
      // before the log is destroyed.
      std::atexit([] { region_read_log_write(); });
    }
    read_log_state().store(log.enabled ? 2 : 1, std::memory_order_release);
  }
  return log.enabled;
}

// The range holding NA offset `o`, or null (binary search over ranges sorted by na_offset).
const ImageRange* range_for_na(const ImageMapping& row, std::uint32_t o) {
  auto it = std::upper_bound(row.ranges.begin(), row.ranges.end(), o,
                             [](std::uint32_t v, const ImageRange& r) { return v < r.na_offset; });
  if (it == row.ranges.begin()) return nullptr;
  // The range before the first one starting above `o` is the only candidate. With ranges
  // 0x000-0x0FF and 0x200-0x27F, offset 0x180 steps back to the first, fails its length test and
  // gives null.
  --it;
  if (o - it->na_offset < it->length) return &*it;
  return nullptr;
}

// Signed 64-bit arithmetic, so that a negative delta cannot wrap the sum.
std::int64_t release_start(const ImageRange& r) { return static_cast<std::int64_t>(r.na_offset) + r.delta; }

}  // namespace

std::span<const ImageMapping> region_mapping_table(std::int32_t release) noexcept {
  // The check also keeps the release number within the injected arrays.
  if (release < kReleaseEurope || release > kReleaseGermany) return {};
  const InjectedTables& tables = injected();
  if (tables.set[static_cast<std::size_t>(release)]) return tables.rows[static_cast<std::size_t>(release)];
  return shipped_region_table(release);
}

std::span<const ImageMapping> current_mapping_table() noexcept { return region_mapping_table(current_release().index); }

bool release_tables_present(std::int32_t release) noexcept {
  // North America needs no table, since its addresses are the ones being mapped from.
  return release == kReleaseNorthAmerica || !region_mapping_table(release).empty();
}

void region_set_mapping_table(std::int32_t release, std::span<const ImageMapping> rows) noexcept {
  if (release < kReleaseEurope || release > kReleaseGermany) return;
  InjectedTables& tables = injected();
  tables.rows[static_cast<std::size_t>(release)] = rows;
  // An empty span clears the slot, which brings the shipped table back.
  tables.set[static_cast<std::size_t>(release)] = !rows.empty();
}

// The result points into the current table. Null is also what the mapping functions take to mean
// unchanged addresses.
const ImageMapping* image_mapping_row(std::int32_t file, std::uint32_t sub) noexcept {
  for (const ImageMapping& row : current_mapping_table()) {
    if (row.kind == kMappingFileImage && row.file == file && row.sub == sub) return &row;
  }
  return nullptr;
}

const ImageMapping* boot_mapping_row() noexcept {
  for (const ImageMapping& row : current_mapping_table()) {
    if (row.kind == kMappingBoot) return &row;
  }
  return nullptr;
}

// Works on offsets, not addresses, and gives -1 where there is no counterpart. For a range at
// 0x100 of length 0x40 with delta 0x20, offset 0x110 gives 0x130, while 0x150 gives -1.
std::int64_t mapping_na_to_release(const ImageMapping* row, std::uint32_t o) noexcept {
  if (row == nullptr) return o;
  // The offset just past the image lies in no range, yet end pointers use it, so it maps to the
  // other end directly.
  if (o == row->na_size) return row->release_size;
  const ImageRange* r = range_for_na(*row, o);
  if (r == nullptr) return -1;
  return static_cast<std::int64_t>(o) + r->delta;
}

// Takes and returns full addresses, with 0 for no counterpart. With release base 0x80010000, NA
// base 0x80018000 and a range at NA 0x100 of length 0x40 and delta 0x20, 0x80010130 is offset
// 0x130, which is 0x10 into the range, and becomes 0x80018110.
std::uint32_t mapping_release_to_na(const ImageMapping* row, std::uint32_t w) noexcept {
  if (row == nullptr) return w;
  const std::uint32_t a = w - row->release_base;
  if (a == row->release_size) return row->na_base + row->na_size;
  if (a > row->release_size) return 0;
  // Ranges are sorted by NA offset and do not overlap, so their release starts are sorted as well.
  auto it = std::upper_bound(row->ranges.begin(), row->ranges.end(), static_cast<std::int64_t>(a),
                             [](std::int64_t v, const ImageRange& r) { return v < release_start(r); });
  if (it == row->ranges.begin()) return 0;
  --it;
  // Not negative, because the search settled on a range starting at or below `a`.
  const std::int64_t inside = static_cast<std::int64_t>(a) - release_start(*it);
  if (inside >= static_cast<std::int64_t>(it->length)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(a) - it->delta) + row->na_base;
}

// Meant to run once per freshly loaded image: after words have been rewritten the hash no longer
// matches, and a second call would empty `bytes`. `row` must come from the current table, because
// the fixups refer to other rows by index.
bool region_fix_image(const ImageMapping* row, std::vector<std::uint8_t>& bytes) {
  if (row == nullptr) return true;
  // The size is compared first, so an image of another length is refused without hashing.
  if (bytes.size() == row->release_size && bytes_fnv1a(bytes) == row->release_hash) {
    const std::span<const ImageMapping> table = current_mapping_table();
    for (const ImageFixup& fix : row->fixups) {
      for (std::uint32_t m = 0; m < fix.words; ++m) {
        const std::uint64_t na = static_cast<std::uint64_t>(fix.na_offset) + 4ull * m;
        if (na > UINT32_MAX) break;
        // Each word is mapped on its own, since a run may cross ranges with different deltas or a
        // gap; words in a gap are skipped.
        const std::int64_t at = mapping_na_to_release(row, static_cast<std::uint32_t>(na));
        if (at < 0) continue;
        const std::optional<std::uint32_t> word = kv::runtime::load_u32le(bytes, static_cast<std::size_t>(at));
        if (!word) continue;
        // The low 16 bits are a row index in the table. An index past its end gives a null row,
        // and the word keeps its value.
        const std::uint32_t target = fix.target & 0xFFFFu;
        const ImageMapping* target_row = target < table.size() ? &table[target] : nullptr;
        const std::uint32_t na_address = mapping_release_to_na(target_row, *word);
        // Null pointers and addresses without a counterpart come back as 0 and are left as they
        // were.
        if (na_address != 0) kv::runtime::store_u32le(bytes, static_cast<std::size_t>(at), na_address);
      }
    }
    return true;
  }
  const std::string message = "region: the " + std::string(current_release().adjective) + " disc's image of entry " +
                              std::to_string(row->file) +
                              " is not the one the address map was made from (another revision of the disc?); its "
                              "tables can't be read";
  const std::string key = "region-image-" + std::to_string(row->file) + "-" + std::to_string(row->sub);
  {
    std::lock_guard<std::mutex> guard(report_lock());
    kv::runtime::warn_once(key, message);
  }
  // Emptied so that nothing is read at offsets that belong to a different image.
  bytes.clear();
  bytes.shrink_to_fit();
  return false;
}

// The result points into `bytes` and holds only while that storage does; just the addressed byte
// is known to lie inside. A null `name` skips the read log and appears as "?" in warnings.
const std::uint8_t* region_ptr(const ImageMapping* row, std::span<const std::uint8_t> bytes, std::uint32_t base,
                               std::uint32_t address, const char* name) {
  if (name != nullptr && read_log_enabled()) region_read_log_add(name, address);
  const std::uint32_t o = address - base;  // an address below the base wraps to a large offset
  if (row == nullptr) return o < bytes.size() ? bytes.data() + o : nullptr;
  // An end address gives a pointer only when the buffer reaches beyond the image; otherwise it is
  // null without a warning.
  if (o == row->na_size) return row->release_size < bytes.size() ? bytes.data() + row->release_size : nullptr;
  if (const ImageRange* r = range_for_na(*row, o)) {
    const std::int64_t at = static_cast<std::int64_t>(o) + r->delta;
    if (at >= 0 && static_cast<std::uint64_t>(at) < bytes.size()) return bytes.data() + at;
  }
  // Addresses outside the NA image return quietly; the warnings are for those inside it that have
  // no counterpart.
  if (o >= row->na_size) return nullptr;

  MissingWarnings& w = missing_warnings();
  const std::string image = name != nullptr ? name : "?";
  std::lock_guard<std::mutex> guard(w.lock);
  auto& [reported, overflow] = w.by_image[image];
  if (overflow || reported.count(address) != 0) return nullptr;
  // Eight distinct addresses are listed per image, the ninth prints the closing line, and later
  // ones are silent.
  if (reported.size() >= kMaxListedAddresses) {
    overflow = true;
    kv::runtime::log_warning_printf("[port] region: more NA addresses of image %s have no counterpart (not listed)\n",
                                    image.c_str());
    return nullptr;
  }
  reported.insert(address);
  kv::runtime::log_warning_printf("[port] region: NA address %08x of image %s has no counterpart\n", address,
                                  image.c_str());
  return nullptr;
}

// Labels without a case of their own are the file number in lower-case hex, so 2000 gives "7d0".
// `sub` matters only for 1984.
std::string image_name(std::int32_t file, std::uint32_t sub) {
  switch (file) {
    case 1:
      return "title";
    case 3100:
      return "field";
    case 2129:
      return "battle";
    case 3107:
      return "credits";
    case -1:
      return "boot";
    case 1981:
      return "7bd";
    case 1984:
      return "7c0." + std::to_string(sub);
    default:
      break;
  }
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(file));
  return std::string(text, static_cast<std::size_t>(n));
}

void region_read_log_add(std::string_view name, std::uint32_t address) {
  ReadLog& log = read_log();
  std::lock_guard<std::mutex> guard(log.lock);
  // Checked again under the lock, as region_reset may have switched the log off since the caller
  // looked.
  if (!log.enabled) return;
  if (log.pairs.size() >= kReadLogMaxPairs) {
    if (!log.full) {
      log.full = true;
      kv::runtime::log_write(runtime::LogLevel::kWarning,
                             "[port] region: KV_REGION_READ_LOG is full; further reads are not logged\n");
    }
    return;
  }
  log.pairs.emplace(std::string(name), address);
}

// Appends the whole set and keeps it, so calling this again writes the same pairs once more.
void region_read_log_write() {
  ReadLog& log = read_log();
  std::lock_guard<std::mutex> guard(log.lock);
  if (!log.enabled || log.pairs.empty() || !log.target) return;
  std::string file = *log.target;
  // A target ending in a separator is a directory; the random number gives separate runs their own
  // files there. An enabled log has a non-empty target, so back() is valid.
  if (file.back() == '/' || file.back() == '\\') {
    std::random_device device;
    file += "reads." + std::to_string(static_cast<std::uint32_t>(device())) + ".txt";
  }
  std::ofstream out(kv::runtime::utf8_to_path(file), std::ios::binary | std::ios::app);
  if (!out) return;
  char line[32];
  for (const auto& [image, address] : log.pairs) {
    const int n = std::snprintf(line, sizeof line, " %08x\n", address);
    out << image;
    out.write(line, n);
  }
}

void region_reset() {
  {
    std::lock_guard<std::mutex> guard(missing_warnings().lock);
    missing_warnings().by_image.clear();
  }
  {
    ReadLog& log = read_log();
    std::lock_guard<std::mutex> guard(log.lock);
    // Forgetting the target makes the next logged read look up the variable again. Pairs not yet
    // written are dropped.
    log.target.reset();
    log.enabled = false;
    read_log_state().store(0, std::memory_order_release);
    log.full = false;
    log.pairs.clear();
  }
  // Every release goes back to its shipped table.
  injected() = InjectedTables{};
}

}  // namespace kv::disc
