// mod.json: the mods' own small JSON reader and the format-1 manifest check, with dotted versions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::mods {

struct ModJsonMember;

/// One JSON value of a mod.json; objects keep their members in document order, repeated keys included.
struct ModJsonValue {
  enum Kind : std::int32_t { kNull = 0, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  bool flag = false;
  double number = 0;
  bool is_integer = false;
  std::string text;
  std::vector<ModJsonValue> items;
  std::vector<ModJsonMember> members;
};

/// One member of an object: its key and its value.
struct ModJsonMember {
  std::string key;
  ModJsonValue value;
};

/// The state of one read: the borrowed text, the position, and the first error with its line.
struct ModJsonReader {
  std::string_view text;
  std::uint64_t pos = 0;
  std::string error;
};

void skip_json_space(ModJsonReader& reader);
bool read_json_value(ModJsonReader& reader, ModJsonValue& value, int depth);
bool read_json_string(ModJsonReader& reader, std::string& out);
void json_fail(ModJsonReader& reader, std::string_view message);

/// Reads a whole document (optional UTF-8 byte-order mark, one value, white space only after it).
bool read_mod_json_document(std::string_view text, ModJsonValue& value, std::string& error);

struct DeclaredRisk {
  std::string rule;
  std::string reason;
  std::vector<std::string> lines;
};

/// A checked mod.json of layout format 1.
struct ModManifest {
  std::int32_t format = 0;
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::string min_port_version;
  std::string homepage;
  std::vector<std::string> tags;
  std::vector<std::string> patches;
  std::vector<DeclaredRisk> declared_risks;
};

/// Checks a mod.json text; on success replaces `manifest`. Warnings are appended as found.
bool validate_mod_json(std::string_view text, ModManifest& manifest, std::string* error = nullptr,
                       std::vector<std::string>* warnings = nullptr);

/// Copies a string member (last occurrence) into `field`; false with an error when it is not text.
bool read_text_key(const ModJsonValue& object, std::string_view key, std::string& field, bool wanted,
                   std::string& error, std::vector<std::string>* warnings);

bool is_valid_mod_id(std::string_view text);
bool is_dotted_version(std::string_view text);
bool is_patch_file_name(std::string_view text);

/// The numbers of a dotted version; lenient (parts without digits give 0).
std::vector<std::int64_t> parse_dotted_version(std::string_view text);

/// 1 when a is newer, -1 when b is newer, 0 when equal (missing parts count as 0).
int compare_versions(std::string_view a, std::string_view b);

/// A copy with 'A'-'Z' turned into 'a'-'z'.
std::string ascii_lower(std::string_view text);

}  // namespace kv::mods
