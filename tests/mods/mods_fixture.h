// A test fixture that points the loaded mods at a temporary mods folder and captures the log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "mods/loaded_mods.h"
#include "runtime/base/log.h"
#include "tests/support/mods_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::mods {

class LoadedModsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KV_MODS_DIR");
    ::unsetenv("KV_MOD_ORDER");
    kv::runtime::warn_once_reset();
    reset_loaded_mods();
  }
  void TearDown() override {
    ::unsetenv("KV_MODS_DIR");
    ::unsetenv("KV_MOD_ORDER");
    kv::runtime::warn_once_reset();
    reset_loaded_mods();
  }

  /// Uses the temporary folder as the mods folder with this order text.
  void UseFolder(const std::string& order = "") { set_mods_source(dir_.path().string(), order); }

  void Seed(std::vector<std::string> lines) {
    set_seed_patch_lines_source([lines] { return lines; });
  }

  /// Builds the table and returns what the build logged.
  std::string Load() {
    ::testing::internal::CaptureStderr();
    loaded_mods();
    return ::testing::internal::GetCapturedStderr();
  }

  kv::test::TempDir dir_;
};

}  // namespace kv::mods
