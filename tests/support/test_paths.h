// Where test data lives: every test reaches its committed data files through here.
#pragma once

#include <filesystem>
#include <string_view>

namespace kv::test {

/// A file under tests/data.
std::filesystem::path test_data_path(std::string_view relative);

/// A built program (korvane, korvane-setup), for whole-program tests.
std::filesystem::path built_program_path(std::string_view name);

}  // namespace kv::test
