// The disc check at start-up: Disc 1 from the settings or the search, the hand-off to setup when an interactive
// start has none, the Disc 2 choice, the write-back of what was found, and the opening of both discs.
#include <cstdio>

#include "disc/boot_exe.h"
#include "disc/iso9660.h"
#include "disc/release.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/disc_loader.h"
#include "runtime/startup/startup.h"
#include "runtime/startup/startup_state.h"
#include "settings/child_programs.h"
#include "settings/config_paths.h"
#include "settings/console_log.h"
#include "settings/disc_identity.h"
#include "settings/disc_search.h"
#include "settings/disc_status.h"

namespace kv::runtime {
namespace {

std::string run_disc(const StartupState& state, std::string_view key) {
  return settings::settings_get(state.run_copy, key, "");
}

void set_both(StartupState& state, std::string_view key, const std::string& value) {
  settings::settings_set(state.run_copy, key, value);
  settings::settings_set(state.store, key, value);
}

int disc_number(const std::string& path) {
  return path.empty() ? 0 : settings::disc_number_of_image(settings::utf8_path(path));
}

// Ends a start without a usable Disc 1: 1 when setup could have been (or was) started or in a tracker run,
// otherwise the usage too and 2.
int end_without_disc1(const StartupState& state) {
  explain_missing_disc1(run_disc(state, "disc1"));
  if (state.interactive || state.options.tracker) return kExitFailed;
  print_usage(state.program);
  return kExitUsage;
}

// Opens one disc image and its archive; false with the error text.
bool open_disc(const std::string& path, std::unique_ptr<disc::CdImage>& image, disc::Archive& archive,
               std::string& error) {
  image = disc::open_cd_image(settings::utf8_path(path), &error);
  if (image == nullptr) return false;
  return archive.open(*image, &error);
}

}  // namespace

bool check_disc1(const std::string& disc1, bool explicit_choice) {
  const int number = disc_number(disc1);
  return number == 1 || (number == 2 && explicit_choice);
}

std::string missing_disc1_text(const std::string& disc1) {
  std::string text;
  if (!disc1.empty()) {
    const settings::DiscIdentity identity = settings::identify_disc_image(settings::utf8_path(disc1));
    text = "disc 1 image expected, " + disc1;
    if (identity.kind == settings::DiscKind::disc2) {
      text += " is disc 2";
    } else {
      text += ": " + settings::disc_status_text(identity, 1);
    }
    text += "\n";
  }
  text += std::string("No disc image yet: run ") + kSetupProgramName +
          ", put your disc images in a \"discs\" folder next to the game, or\n"
          "run once with --disc1 \"/path/to/Disc 1.cue\" (both are remembered).\n";
  return text;
}

void explain_missing_disc1(const std::string& disc1) { settings::fatal_message_box(missing_disc1_text(disc1)); }

int choose_and_open_discs(StartupState& state) {
  bool store_dirty = false;
  const std::vector<std::filesystem::path> folders = settings::disc_search_folders(settings::config_folder());

  if (!check_disc1(run_disc(state, "disc1"), state.explicit_disc1)) {
    const settings::FoundDiscs found = settings::pick_discs(folders);
    if (!found.disc1.empty()) {
      set_both(state, "disc1", found.disc1);
      store_dirty = true;
      if (!found.disc2.empty() && disc_number(run_disc(state, "disc2")) != 2) set_both(state, "disc2", found.disc2);
    }
  }

  if (!check_disc1(run_disc(state, "disc1"), state.explicit_disc1) && state.interactive) {
    const std::filesystem::path setup = settings::sibling_program(kSetupProgramName);
    if (!setup.empty()) {
      settings::print_message("No usable Disc 1 image yet: opening %s.\n", kSetupProgramName);
      std::string error;
      const int result = settings::run_and_wait(setup, {"--from-game"}, &error);
      if (result < 0) {
        // SDL's reason, or the signal that ended the program, after the program's path.
        settings::print_message(runtime::LogLevel::kError, "%s: %s\n", settings::path_utf8(setup).c_str(),
                                error.c_str());
        explain_missing_disc1(run_disc(state, "disc1"));
        return kExitFailed;
      }
      if (result != 0) {
        explain_missing_disc1(run_disc(state, "disc1"));
        return kExitFailed;
      }
      // Setup saved the player's choice: carry on with the settings as it wrote them.
      state.store = settings::settings_read(settings::settings_path());
      state.run_copy = state.store;
      store_dirty = false;
    }
  }

  if (!check_disc1(run_disc(state, "disc1"), state.explicit_disc1)) return end_without_disc1(state);

  // Disc 2: kept when named explicitly, when Disc 1 is itself a Disc 2, or when it already is a Disc 2 image.
  const std::string disc1 = run_disc(state, "disc1");
  const bool keep_disc2 = getenv_utf8("KV_DISC2").has_value() || state.options.disc2_given || disc_number(disc1) == 2;
  if (!keep_disc2 && disc_number(run_disc(state, "disc2")) != 2) {
    const std::string configured = run_disc(state, "disc2");
    if (!configured.empty()) {
      const settings::DiscIdentity identity = settings::identify_disc_image(settings::utf8_path(configured));
      settings::print_message(runtime::LogLevel::kWarning, "Disc 2 \"%s\": %s\n", configured.c_str(),
                              settings::disc_status_text(identity, 2).c_str());
    }
    std::string found = settings::find_disc2_beside(settings::utf8_path(disc1));
    if (found.empty()) found = settings::pick_discs(folders).disc2;
    settings::settings_set(state.run_copy, "disc2", found);
    if (!found.empty()) {
      settings::settings_set(state.store, "disc2", found);
      store_dirty = true;
    }
  }
  {
    const std::string disc2 = run_disc(state, "disc2");
    const std::string mismatch =
        settings::disc2_mismatch_text(settings::identify_disc_image(settings::utf8_path(disc1)),
                                      settings::identify_disc_image(settings::utf8_path(disc2)));
    if (!mismatch.empty()) {
      settings::print_message(runtime::LogLevel::kWarning, "%s Disc 2 is not used.\n", mismatch.c_str());
      settings::settings_set(state.run_copy, "disc2", settings::find_disc2_beside(settings::utf8_path(disc1)));
    }
  }
  // What the search found is remembered; a failed write is left unreported and the choice still applies to this
  // run (the next start searches again).
  if (store_dirty && state.interactive) (void)settings::settings_write(state.store);

  std::string error;
  if (!open_disc(disc1, state.image1, state.archive1, error)) {
    settings::fatal_message_box(disc1 + ": " + error);
    return kExitFailed;
  }
  int disc_of_boot = 0;
  if (const disc::ReleaseInfo* release =
          disc::find_release_by_boot_id(disc::read_boot_id(*state.image1), &disc_of_boot);
      release != nullptr) {
    disc::set_current_release(release->index);
    // Such a disc is still opened (the tests' fixture discs are of every release), but the player hears once
    // that its program images read as empty.
    if (const std::string why = settings::release_not_playable_text(*release); !why.empty()) {
      settings::print_message(runtime::LogLevel::kWarning, "[port] region: Disc 1 is of the %s release. %s\n",
                              std::string(release->adjective).c_str(), why.c_str());
    }
  }
  if (!disc::load_boot_executable(*state.image1, &error)) {
    settings::print_message(runtime::LogLevel::kWarning, "%s: %s (no sound)\n", disc1.c_str(), error.c_str());
  }
  game::set_disc_archive(1, &state.archive1);
  // The programs read their tables from file images of whichever disc the loader holds, after a swap too.
  game::install_file_image_source();

  const std::string disc2 = run_disc(state, "disc2");
  if (!disc2.empty()) {
    std::string error2;
    if (open_disc(disc2, state.image2, state.archive2, error2)) {
      game::set_disc_archive(2, &state.archive2);
    } else {
      state.image2.reset();
      settings::print_message(runtime::LogLevel::kWarning, "%s: %s (disc 2 not available)\n", disc2.c_str(),
                              error2.c_str());
    }
  }
  return kContinue;
}

}  // namespace kv::runtime
