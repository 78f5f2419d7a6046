// The layout and boards texts of a run: a document named in the environment, else the built-in one.
#include "tools/tracker/tracker_layout.h"

#include <fstream>
#include <iterator>

#include "runtime/base/text_convert.h"

namespace kv::tools {

namespace {

// A pack's full document may be a few megabytes; anything far beyond that is not a layout.
constexpr std::uintmax_t kMaxDocumentBytes = 64u << 20;

bool document_text(const char* variable, std::string_view builtin, std::string& text, std::string& error) {
  const auto file = kv::runtime::getenv_utf8(variable);
  if (!file || file->empty()) {
    text.assign(builtin);
    return true;
  }
  const auto path = kv::runtime::utf8_to_path(*file);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || size > kMaxDocumentBytes || !in) {
    error = "cannot read " + *file;
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + *file;
    return false;
  }
  return true;
}

}  // namespace

bool tracker_layout_text(std::string& text, std::string& error) {
  return document_text("KV_TRACKER_LAYOUT", builtin_tracker_layout(), text, error);
}

bool tracker_boards_text(std::string& text, std::string& error) {
  return document_text("KV_TRACKER_BOARDS", builtin_tracker_boards(), text, error);
}

}  // namespace kv::tools
