// Seed sources: a plain seed file or a zip archive of seeds; choosing the player's entry and importing it.
#include "game/ap/seed_archive.h"

#include <cstdio>
#include <optional>
#include <system_error>

#include "disc/safe_path.h"
#include "disc/zip_reader.h"
#include "game/ap/ap_files.h"
#include "runtime/base/error_text.h"
#include "runtime/base/file_write.h"
#include "runtime/base/text_convert.h"
#include "settings/config_paths.h"

namespace kv::game::ap {

namespace {

using runtime::fail;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (ascii_lower(text[text.size() - suffix.size() + i]) != suffix[i]) return false;
  }
  return true;
}

std::string base_name(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool is_seed_entry(const disc::ZipEntry& entry) {
  return !entry.is_dir && ends_with_ignoring_case(entry.name, ".apav2");
}

std::vector<const disc::ZipEntry*> seed_entries(const disc::ZipReader& reader) {
  std::vector<const disc::ZipEntry*> seeds;
  for (const disc::ZipEntry& entry : reader.entries()) {
    if (is_seed_entry(entry)) seeds.push_back(&entry);
  }
  return seeds;
}

std::string seed_list_text(const std::vector<const disc::ZipEntry*>& seeds) {
  std::string text;
  for (const disc::ZipEntry* entry : seeds) {
    if (!text.empty()) text += ", ";
    text += base_name(entry->name);
  }
  return text;
}

bool open_archive(const std::filesystem::path& source, disc::ZipReader& reader, std::string* error) {
  std::string message;
  if (!reader.open_file(source, &message)) return fail(error, "the archive can't be read: " + message);
  return true;
}

}  // namespace

bool is_zip_path(const std::filesystem::path& path) {
  const std::string name = runtime::path_to_utf8(path.filename());
  const std::size_t dot = name.rfind('.');
  // A file name that only begins with '.' has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = name.substr(dot);
  return extension.size() == 4 && ends_with_ignoring_case(extension, ".zip");
}

bool list_seed_archive(const std::filesystem::path& archive, std::vector<std::string>& names, std::string* error) {
  names.clear();
  disc::ZipReader reader;
  if (!open_archive(archive, reader, error)) return false;
  for (const disc::ZipEntry* entry : seed_entries(reader)) names.push_back(entry->name);
  return true;
}

bool open_seed_archive(const std::filesystem::path& source, const std::string& wanted, std::string& seed_text,
                       std::string* chosen, std::string* error) {
  if (chosen != nullptr) chosen->clear();
  if (!is_zip_path(source)) {
    if (!read_whole_file(source, seed_text)) return fail(error, "cannot open " + runtime::path_to_utf8(source));
    return true;
  }

  disc::ZipReader reader;
  if (!open_archive(source, reader, error)) return false;
  const std::vector<const disc::ZipEntry*> seeds = seed_entries(reader);
  if (seeds.empty()) {
    return fail(error, "the archive holds no Aruvell seed (.apav2): was Aruvell one of the games generated?");
  }

  const disc::ZipEntry* pick = nullptr;
  if (!wanted.empty()) {
    // The full name first, then the base name; the later entry wins when several match.
    for (const disc::ZipEntry* entry : seeds) {
      if (entry->name == wanted) pick = entry;
    }
    const std::string wanted_base = base_name(wanted);
    if (pick == nullptr) {
      for (const disc::ZipEntry* entry : seeds) {
        if (base_name(entry->name) == wanted_base) pick = entry;
      }
    }
    if (pick == nullptr) {
      return fail(error, "the archive has no seed " + wanted_base + " (it holds " + seed_list_text(seeds) + ")");
    }
  } else if (seeds.size() == 1) {
    pick = seeds.front();
  } else {
    return fail(error, "the archive holds " + std::to_string(seeds.size()) + " Aruvell seeds (" +
                           seed_list_text(seeds) +
                           "): choose yours on setup's Archipelago page (or with --ap-seed-entry NAME)");
  }

  std::vector<std::uint8_t> bytes;
  std::string message;
  if (!disc::zip_read_entry(reader, *pick, bytes, &message, kMaxSeedEntryBytes)) {
    return fail(error, "the seed can't be read from the archive: " + message);
  }
  seed_text.assign(bytes.begin(), bytes.end());
  if (chosen != nullptr) *chosen = pick->name;
  return true;
}

bool copy_seed_from_archive(const std::filesystem::path& source, const std::string& wanted,
                            std::filesystem::path& seed_file, std::string* error,
                            const std::filesystem::path& import_folder) {
  if (!is_zip_path(source)) {
    seed_file = source;
    return true;
  }
  std::string text;
  std::string chosen;
  if (!open_seed_archive(source, wanted, text, &chosen, error)) return false;

  // The entry's name comes from the archive: an absolute name, a drive letter or a ".." part must never
  // decide where the seed is written.
  std::string name_error;
  if (!disc::safe_relative_path(chosen, &name_error)) {
    return fail(error, "the seed can't be copied out of the archive: " + name_error);
  }
  const std::filesystem::path folder =
      import_folder.empty() ? settings::config_folder() / "archipelago" : import_folder;
  const std::filesystem::path target = folder / runtime::utf8_to_path(base_name(chosen));

  // Importing the same seed again writes nothing.
  std::string existing;
  if (read_whole_file(target, existing) && existing == text) {
    seed_file = target;
    return true;
  }

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string failure = "the seed can't be copied out of the archive to " + runtime::path_to_utf8(folder);
  // Written through "<target>.tmp", flushed and closed, then renamed: a failed write leaves an earlier import as
  // it was.
  std::filesystem::path temp = target;
  temp += ".tmp";
  std::FILE* file = runtime::open_file(temp, "wb");
  if (file == nullptr) return fail(error, failure);
  bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (!written) return fail(error, failure);
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    // Something the rename can't replace stands at the target (an empty folder, a file another program holds
    // open on some systems): it is removed and the rename tried once more.
    std::filesystem::remove(target, ec);
    std::filesystem::rename(temp, target, ec);
    if (ec) {
      std::filesystem::remove(temp, ec);
      return fail(error, failure);
    }
  }
  seed_file = target;
  return true;
}

}  // namespace kv::game::ap
