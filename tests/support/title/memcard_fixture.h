// A test around one memory-card manager: the card devices, the card paths, the release, the once-only reports and
// the runtime's parts start afresh before and after it, and the manager is freed first, so it never closes a later
// manager's events.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/release.h"
#include "game/title/memcard_manager.h"
#include "psyq/memory_card_device.h"
#include "runtime/base/log.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/temp_dir.h"

namespace kv::test {

class MemcardFixture : public ::testing::Test {
 protected:
  void SetUp() override { reset_cards(); }
  void TearDown() override { reset_cards(); }

  void reset_cards() {
    manager_.reset();
    ResetRuntimeParts();
    psyq::card_devices_reset();
    disc::release_reset();
    game::title::memcard_paths_reset();
    runtime::warn_once_reset();
  }

  /// A card in slot 0 only (written into the test's folder); the manager over it.
  game::title::MemcardManager& insert_slot0(const std::vector<std::uint8_t>& card) {
    slot0_path_ = (dir_ / "slot0.mcd").string();
    write_file(dir_ / "slot0.mcd", card);
    game::title::memcard_set_paths(slot0_path_.c_str(), nullptr);
    manager_ = game::title::memcard_manager_create();
    return *manager_;
  }

  TempDir dir_;
  std::string slot0_path_;
  game::title::MemcardManagerPtr manager_;
};

}  // namespace kv::test
