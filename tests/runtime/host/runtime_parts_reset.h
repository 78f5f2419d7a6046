// Puts every game-wide state of the window, input, controller and game-context code back to its start.
#pragma once

#include <gtest/gtest.h>

#include "runtime/host/controller.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_context.h"
#include "runtime/host/input_events.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "runtime/host/runtime_host.h"

namespace kv::test {

inline void ResetRuntimeParts() {
  kv::runtime::runtime_reset();
  kv::runtime::runtime_host_reset();
  kv::runtime::scripted_keys_reset();
  kv::game::game_context_reset();
  kv::game::pad_reset();
  kv::game::pad_overrides_reset();
  kv::game::program_entries_reset();
  kv::game::disc_registry_reset();
}

/// A test whose game-wide state starts and ends clean.
class RuntimePartsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRuntimeParts(); }
  void TearDown() override { ResetRuntimeParts(); }
};

}  // namespace kv::test
