// Where test data lives: every test reaches its committed data files through here.
#include "tests/support/test_paths.h"

#include <string>


namespace kv::test {

std::filesystem::path test_data_path(std::string_view relative) {
  return std::filesystem::path(KV_TEST_DATA_DIR) / std::string(relative);
}

std::filesystem::path built_program_path(std::string_view name) {
  return std::filesystem::path(KV_PROGRAM_DIR) / std::string(name);
}

}  // namespace kv::test
