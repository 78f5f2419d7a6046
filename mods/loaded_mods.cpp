// The loaded mods: the seed's patch lines and the enabled packages' lines in load order, built once per run.
#include "mods/loaded_mods.h"

#include <algorithm>
#include <set>

#include "mods/mods_log.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::mods {
namespace {

namespace fs = std::filesystem;

// Builds and keeps one process-wide table of patch lines, the seed's first and then those of the
// enabled packages in load order. The setters store the seed source, folder and order text, and
// must run before the first loaded_mods call, which triggers build. That scans the folder, parses
// the order, reads the patch files, and turns the conflicts found by build_patch_table into marks
// on the entries and log lines. Later calls return the same table until reset_loaded_mods clears
// the state. Table positions serve as indices throughout, so the order in which lines are added
// matters.
struct LoadedState {
  bool built = false;
  std::string folder;  // the mods folder as the start-up set it (UTF-8)
  std::string order;   // the load-order text as the start-up set it
  std::vector<LoadedPatch> table;
  // May be null, which stands for no seed. It is called during the build, not when it is set.
  std::function<std::vector<std::string>()> seed_lines;
};

// A function-local static is constructed on first use, so a setter called early in start-up finds
// it ready.
LoadedState& loaded_state() {
  static LoadedState state;
  return state;
}

std::vector<std::string> seed_patch_lines() {
  const auto& source = loaded_state().seed_lines;
  return source ? source() : std::vector<std::string>{};
}

// Text made up of blanks gives an empty string. For " b " both searches stop at 1, so one
// character is kept.
std::string trim(std::string_view s) {
  const char* blanks = " \t\n\r";
  const std::size_t a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(blanks);
  return std::string(s.substr(a, b - a + 1));
}

void build(LoadedState& state) {
  std::vector<SourcedPatch> patches;
  std::vector<UnparsedPatchLine> unparsed;
  const std::vector<std::string> seed_lines = seed_patch_lines();
  for (std::size_t i = 0; i < seed_lines.size(); ++i) {
    // Seed lines go in before any package line, so they take the lowest indices. Their locations
    // count from 1 ("seed:1"), and source -1 marks them as belonging to no catalog entry.
    add_patch_line(seed_lines[i], "seed:" + std::to_string(i + 1), -1, patches, &unparsed);
  }

  std::string folder_text = state.folder;
  std::string order_text = state.order;
  // The two overrides treat empty values differently: an empty KV_MODS_DIR is ignored, while an
  // empty KV_MOD_ORDER replaces the order text, leaving packages disabled and loose patches
  // enabled.
  if (auto dir = kv::runtime::getenv_utf8("KV_MODS_DIR"); dir && !dir->empty()) folder_text = *dir;
  if (auto order = kv::runtime::getenv_utf8("KV_MOD_ORDER")) order_text = *order;
  const fs::path folder = folder_text.empty() ? fs::path() : kv::runtime::utf8_to_path(folder_text);

  const Catalog catalog = scan_mods_folder(folder, kPortVersion);
  const std::vector<OrderEntry> order = parse_mod_order(catalog, order_text);
  if (any_mod_package(catalog)) log_mod_load_order(catalog, order);
  read_mod_patches(catalog, order, patches, &unparsed);
  for (const UnparsedPatchLine& line : unparsed) {
    log_mods_line(kv::runtime::LogLevel::kWarning, "%s: not understood: %s", line.location.c_str(), line.text.c_str());
  }

  // The result vectors run parallel to patches, and a negative value in them means none. Entries
  // are therefore pushed in the same order, with nothing skipped, so that index i means the same
  // line in both.
  const PatchTable table = build_patch_table(patches);
  state.table.reserve(patches.size());
  for (std::size_t i = 0; i < patches.size(); ++i) {
    LoadedPatch entry;
    // Copies just the record part that both types share; the marks are filled in below.
    static_cast<PatchRecord&>(entry) = patches[i];
    entry.location = patches[i].location;
    entry.source = patches[i].source;
    entry.index = static_cast<std::int32_t>(i);
    // Indices are turned into location text here because patches is local to the build and the
    // table outlives it.
    if (table.overridden_by[i] >= 0)
      entry.overridden_by = patches[static_cast<std::size_t>(table.overridden_by[i])].location;
    if (table.duplicate_of[i] >= 0)
      entry.duplicate_of = patches[static_cast<std::size_t>(table.duplicate_of[i])].location;
    // Lines at the same place share one PatchPlace object instead of each holding a copy of the
    // list.
    if (table.place_of[i] >= 0) entry.place = table.places[static_cast<std::size_t>(table.place_of[i])];
    state.table.push_back(std::move(entry));
  }

  // This loop just reports; the marks were set above. In each pair the target is described from
  // the earlier line.
  for (const PatchConflict& c : table.conflicts) {
    const SourcedPatch& e = patches[c.earlier];
    const SourcedPatch& l = patches[c.later];
    const std::string target = describe_patch(e);
    switch (c.kind) {
      case kConflictOverridden:
        log_mods_line(kv::runtime::LogLevel::kWarning, "conflict: %s: %s is overridden by %s (later in the load order)",
                      target.c_str(), e.location.c_str(), l.location.c_str());
        break;
      case kConflictDifferentExpected:
        log_mods_line(kv::runtime::LogLevel::kWarning,
                      "conflict: %s: %s and %s expect different values (%#x, %#x); at most one applies", target.c_str(),
                      e.location.c_str(), l.location.c_str(), e.old, l.old);
        break;
      case kConflictOverlap:
        log_mods_line(kv::runtime::LogLevel::kWarning, "conflict: %s (%s) and %s (%s) overlap; the first applies first",
                      e.location.c_str(), target.c_str(), l.location.c_str(), describe_patch(l).c_str());
        break;
      case kConflictSeedToo:
        log_mods_line(kv::runtime::LogLevel::kWarning,
                      "conflict: %s: the Archipelago seed changes it too (%s); %s is skipped", target.c_str(),
                      e.location.c_str(), l.location.c_str());
        break;
      default:
        break;
    }
  }

  // With neither a mods folder nor seed lines, the summary is left out.
  if (catalog.folder_present || !seed_lines.empty()) {
    // patch_counts calls loaded_mods again from inside the build. That works because built is
    // already true and the table is complete by this point; moved above the fill loop, it would
    // count nothing.
    const auto counts = patch_counts();
    std::string from;
    if (catalog.folder_present && !seed_lines.empty()) {
      from = "the seed and " + folder_text;
    } else if (catalog.folder_present) {
      from = folder_text;
    } else {
      from = "the seed";
    }
    log_mods_line("%d script, %d item, %d shop, %d enemy patch(es) from %s", counts[0], counts[1], counts[2], counts[3],
                  from.c_str());
  }
}

}  // namespace

std::vector<std::int32_t> LoadedPatch::overlaps() const {
  std::vector<std::int32_t> out;
  if (!place) return out;
  for (const std::int32_t i : place->lines) {
    if (i != index) out.push_back(i);
  }
  return out;
}

void read_mod_patches(const Catalog& catalog, const std::vector<OrderEntry>& order, std::vector<SourcedPatch>& patches,
                      std::vector<UnparsedPatchLine>* unparsed) {
  for (const OrderEntry& o : order) {
    // Order entries are indices into this very catalog; one out of range is skipped rather than
    // trusted.
    if (!o.enabled || o.index < 0 || static_cast<std::size_t>(o.index) >= catalog.packages.size()) continue;
    const CatalogEntry& entry = catalog.packages[static_cast<std::size_t>(o.index)];
    if (!entry.problem.empty() || entry.patch_files.empty()) continue;
    // Locations read "id/file.patch:3" for a package and "file.patch:3" for a loose file.
    const std::string prefix = entry.loose ? std::string() : entry.id + "/";
    for (const fs::path& file : entry.patch_files) {
      const std::string file_prefix = prefix + kv::runtime::path_to_utf8(file.filename()) + ":";
      std::string text;
      // A file that cannot be opened or read whole contributes nothing; the size cap holds even if the file grew.
      if (!read_text_file(file, kPatchFileLimit, text, false)) continue;
      std::size_t start = 0;
      std::size_t number = 0;
      while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++number;
        add_patch_line(text.substr(start, end - start), file_prefix + std::to_string(number), o.index, patches,
                       unparsed);
        start = end + 1;
      }
    }
  }
}

const std::vector<LoadedPatch>& loaded_mods() {
  LoadedState& state = loaded_state();
  if (!state.built) {
    // Marked first: a call during the build, or after one that failed part-way, sees the table as it stands.
    state.built = true;
    build(state);
  }
  return state.table;
}

// Takes entries in the order the text names them, then places the rest. With loose patches, a, b
// and c in the catalog, "b,-a" gives loose on, b on, a off, c off.
std::vector<OrderEntry> parse_mod_order(const Catalog& catalog, std::string_view text) {
  std::vector<OrderEntry> order;
  std::vector<bool> placed(catalog.packages.size(), false);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string item = trim(text.substr(start, end - start));
    start = end + 1;
    bool enabled = true;
    if (!item.empty() && item[0] == '-') {
      enabled = false;
      // Trimmed again so that "- a" names the same entry as "-a".
      item = trim(std::string_view(item).substr(1));
    }
    if (item.empty()) continue;
    const int index = catalog.find(item);
    // Ids not in the catalog are ignored, and the first mention wins: "a,-a" leaves a enabled.
    if (index < 0 || placed[static_cast<std::size_t>(index)]) continue;
    placed[static_cast<std::size_t>(index)] = true;
    order.push_back(OrderEntry{index, enabled});
  }
  std::vector<std::int32_t> rest;
  for (std::size_t i = 0; i < catalog.packages.size(); ++i) {
    if (placed[i]) continue;
    if (catalog.packages[i].loose) {
      // Loose patches not named in the text are enabled and go to the front, so lines from
      // packages come later in the load order.
      order.insert(order.begin(), OrderEntry{static_cast<std::int32_t>(i), true});
    } else {
      rest.push_back(static_cast<std::int32_t>(i));
    }
  }
  // Sorted by id so the tail doesn't depend on folder names, which set the catalog's order.
  std::sort(rest.begin(), rest.end(), [&catalog](std::int32_t a, std::int32_t b) {
    return catalog.packages[static_cast<std::size_t>(a)].id < catalog.packages[static_cast<std::size_t>(b)].id;
  });
  // A package the text doesn't name stays disabled, so copying one into the folder doesn't load
  // it.
  for (std::int32_t i : rest) order.push_back(OrderEntry{i, false});
  return order;
}

// Makes two passes. The first joins the enabled entries into one line, including those with a
// problem; the second says which packages are disabled and which enabled ones won't load, and why.
void log_mod_load_order(const Catalog& catalog, const std::vector<OrderEntry>& order) {
  std::string description;
  for (const OrderEntry& o : order) {
    if (!o.enabled || o.index < 0 || static_cast<std::size_t>(o.index) >= catalog.packages.size()) continue;
    const CatalogEntry& e = catalog.packages[static_cast<std::size_t>(o.index)];
    if (!description.empty()) description += ", ";
    if (e.loose) {
      description += "(loose) " + std::to_string(e.patch_files.size()) + " file(s)";
    } else {
      description += e.id + " " + e.manifest.version;
    }
  }
  if (description.empty()) description = "(nothing enabled)";
  log_mods_line("load order: %s", description.c_str());
  for (const OrderEntry& o : order) {
    if (o.index < 0 || static_cast<std::size_t>(o.index) >= catalog.packages.size()) continue;
    const CatalogEntry& e = catalog.packages[static_cast<std::size_t>(o.index)];
    if (e.loose) continue;
    if (!o.enabled) {
      log_mods_line("%s %s is installed but not enabled (setup's Mods page enables it)", e.id.c_str(),
                    e.manifest.version.c_str());
    } else if (!e.problem.empty()) {
      log_mods_line(kv::runtime::LogLevel::kError, "%s: %s; not loaded", e.id.c_str(), e.problem.c_str());
    }
  }
}

// Builds the table if that hasn't happened yet. The kind is used as the array index, and kinds
// outside 0 to 3 are left out of the counts.
std::array<std::int32_t, 4> patch_counts() {
  std::array<std::int32_t, 4> counts{};
  for (const LoadedPatch& p : loaded_mods()) {
    if (p.kind >= 0 && p.kind < 4) ++counts[static_cast<std::size_t>(p.kind)];
  }
  return counts;
}

// Has no effect on a table that is already built; the source is read at the next build after a
// reset.
void set_seed_patch_lines_source(std::function<std::vector<std::string>()> source) {
  loaded_state().seed_lines = std::move(source);
}

// Stores the texts without reading the folder, so a wrong path shows up at the build, not here.
void set_mods_source(std::string folder, std::string order) {
  LoadedState& state = loaded_state();
  state.folder = std::move(folder);
  state.order = std::move(order);
}

// Also drops the seed source, folder and order, so they must be set again before the next
// loaded_mods call. References to entries of the old table become invalid.
void reset_loaded_mods() { loaded_state() = LoadedState{}; }

}  // namespace kv::mods
