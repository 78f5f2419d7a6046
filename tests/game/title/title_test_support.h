// The title tests' common ground: every game-wide state reset around each test, and a title program image
// handed to the file images as archive file 1 of a disc in the game context's loader.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "disc/file_image.h"
#include "disc/release.h"
#include "game/title/title_program.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/rng.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/disc_builder.h"

namespace kv::game::title {

/// Log text captured while a test runs.
inline std::string& captured_log() {
  static std::string text;
  return text;
}

inline void capture_log(kv::runtime::LogLevel /*level*/, const char* text, std::size_t length) {
  captured_log().append(text, length);
}

/// How often `needle` occurs in `text`.
inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

class TitleTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  void reset() {
    kv::test::ResetRuntimeParts();
    disc::file_image_reset();
    disc::release_reset();
    runtime::rng_reset();
    runtime::warn_once_reset();
    runtime::log_set_sink(nullptr);
    title_reset_for_tests();
    captured_log().clear();
    disc_.reset();
  }

  /// Puts a disc whose archive file 1 is `image` into the loader, read through the game's own source.
  void use_title_image(const kv::test::ConsoleImageBuilder& image) {
    kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, 1);
    fixture.entries[kTitleProgramFile] = image.entry(0);  // stored: large mostly-zero images pack quickly
    disc_ = kv::test::OpenBuiltDisc(fixture);
    ASSERT_TRUE(disc_->archive_open);
    game_context()->loader.archive = &disc_->archive;
    install_file_image_source();
  }

  /// Puts the disc `fixture` describes into the loader (file images read from it too).
  void use_disc(const kv::test::DiscRecipe& fixture) {
    disc_ = kv::test::OpenBuiltDisc(fixture);
    ASSERT_TRUE(disc_->archive_open);
    game_context()->loader.archive = &disc_->archive;
    install_file_image_source();
  }

  /// A zeroed title image from the program base up to (not including) `end`.
  static kv::test::ConsoleImageBuilder title_image(std::uint32_t end) {
    return kv::test::ConsoleImageBuilder(disc::kProgramImageBase, end - disc::kProgramImageBase);
  }

  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

}  // namespace kv::game::title
