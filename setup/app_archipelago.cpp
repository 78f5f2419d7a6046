// Setup's Archipelago page: the seed and its own card, the server fields, and the tracker export.
#include <cstdio>
#include <system_error>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "game/ap/seed_card.h"
#include "settings/config_paths.h"
#include "setup/app.h"
#include "setup/setup_text.h"
#include "tools/tracker/tracker_output.h"

namespace kv::setup {
namespace fs = std::filesystem;

// Looks a seed up by path and entry together, since one archive can give a different result for
// each slot. Each pair is inspected once and the result kept, failures included, so drawing code
// can call this every frame. The returned reference outlives later insertions, because std::map
// doesn't move its elements.
const SeedInspection& App::inspect_seed(const std::string& path, const std::string& entry) {
  const std::string key = path + "\n" + entry;
  auto found = seed_checks_.find(key);
  if (found != seed_checks_.end()) return found->second;
  return seed_checks_.emplace(key, inspect_seed_file(path, entry)).first->second;
}

// The folder is made first, so one that doesn't exist yet can still be opened; the error code
// keeps that step from throwing. A test run stops after this and starts no outside program.
void App::open_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (options_.test_run) return;
  const std::string text = settings::path_utf8(folder);
  if (!SDL_OpenURL(folder_url(text).c_str())) {
    show_message("The folder could not be opened:\n\n" + text + "\n\n" + SDL_GetError());
  }
}

// While a render runs, a call changes nothing, because the stored folder and zip texts still
// belong to that job. Otherwise the last start error is dropped, Disc 1 is checked, and both
// output paths are stored before the job starts: the page and print_tracker_summary read them
// later.
void App::start_tracker_render() {
  if (tracker_view_.running) return;
  tracker_start_error_.clear();
  if (!disc1_valid()) {
    tracker_start_error_ = "Choose a valid Disc 1 image first.";
    return;
  }
  const fs::path folder = tools::default_tracker_pack_dir();
  tracker_folder_text_ = settings::path_utf8(folder);
  tools::TrackerRenderOptions options;
  options.dots = false;
  options.ut_zip = tools::default_ut_zip_path(folder);
  // Taken before the start call, which is handed options by std::move; ut_zip can't be relied on
  // after that.
  tracker_zip_text_ = settings::path_utf8(options.ut_zip);
  if (tracker_job_.start(current_.disc1, folder, std::move(options))) {
    // print_tracker_summary subtracts this number: a start at frame 120 and a summary at frame
    // 1020 report 900 frames drawn.
    tracker_start_frame_ = frame_count_;
    std::printf("setup: tracker maps: rendering into %s\n", tracker_folder_text_.c_str());
    std::fflush(stdout);
  }
  // Taken whether or not the job started, so the page, which draws from tracker_view_, shows the
  // new state.
  tracker_view_ = tracker_job_.snapshot();
}

void App::print_tracker_summary() {
  const TrackerJobSnapshot& v = tracker_view_;
  // Results not named here, kJobFailed among them, print as "failed".
  const char* result = v.result == kJobDone      ? "done"
                       : v.result == kJobErrors  ? "done, with errors"
                       : v.result == kJobStopped ? "stopped"
                       : v.result == kJobNoDisc  ? "disc 1 not readable"
                                                 : "failed";
  std::printf("setup: tracker maps: %s (%d of %d images; %d frames drawn while it ran)\n", result, v.done, v.total,
              frame_count_ - tracker_start_frame_);
  // A stage of "zip" without zip_written means the job ended while on the zip, so its partial
  // count is printed. With another stage there is nothing to say about the zip.
  if (v.zip_written) {
    std::printf("setup: tracker maps: the Universal Tracker zip: %s (%d files)\n", tracker_zip_text_.c_str(),
                v.zip_total);
  } else if (v.stage == "zip") {
    std::printf("setup: tracker maps: the Universal Tracker zip not written (%d of %d files)\n", v.zip_done,
                v.zip_total);
  }
  std::fflush(stdout);
}

void App::draw_tracker_hint() {
  status_text(kToneOk, "For Universal Tracker: " + tracker_zip_text_);
  help_text("Choose this file when Universal Tracker asks for the pack.");
  if (ImGui::Button("Copy path")) ImGui::SetClipboardText(tracker_zip_text_.c_str());
}

// The widgets edit current_ directly, so a change counts for everything drawn below it in the same
// frame. Nothing here writes the settings file.
void App::draw_archipelago_page() {
  const float fs = ImGui::GetFontSize();
  const ImGuiStyle& style = ImGui::GetStyle();
  // A lambda, because the free width depends on where the cursor stands when a field is drawn. At
  // font size 20 the cap is 440 pixels: 600 free gives 440, 300 free gives 300.
  auto field_width = [&]() { return std::min(ImGui::GetContentRegionAvail().x, 22 * fs); };
  page_title("Archipelago");
  if (!current_.ap_enabled) {
    warning_text(
        "Archipelago is off (the switch beside Archipelago on the left): the game plays as the original, on "
        "your own memory cards. The seed and server below are kept for when you turn it on again.");
  }
  help_text(
      "Archipelago is a multiworld randomizer: items are shuffled across games, and players find each other's. "
      "Choose the archive the generator made (AP_<number>.zip, in Archipelago's output folder) or your .apav2 "
      "seed file; with a server, the game sends your checks and receives your items as you play.");
  section_header(fonts_, "Seed");
  path_field("##seed", current_.ap_seed, "The Archipelago generator's archive (.zip) or a seed file (.apav2)",
             label_button_width("Browse...") + label_button_width("Clear") + 2 * style.ItemSpacing.x);
  ImGui::SameLine();
  // Off while a dialog's answer is awaited, so a second one can't be opened from here.
  ImGui::BeginDisabled(dialog_pending_);
  if (ImGui::Button("Browse...")) open_dialog(kDialogSeed);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(current_.ap_seed.empty());
  if (ImGui::Button("Clear")) {
    current_.ap_seed.clear();
    // The entry names a file inside this seed's archive, so it goes with the path; left behind, it
    // would be looked up in the next archive chosen.
    current_.ap_seed_entry.clear();
  }
  ImGui::EndDisabled();

  bool seed_ok = false;
  std::string seed_slot;
  if (current_.ap_seed.empty()) {
    info_text("No seed: the game plays as the original.");
  } else {
    // Inspected before the slot list, which needs the entries. The copy stays as it was while a
    // pick below changes ap_seed_entry.
    const SeedInspection first = inspect_seed(current_.ap_seed, current_.ap_seed_entry);
    if (!first.entries.empty()) {
      row_label("Your slot", 7 * fs);
      ImGui::SetNextItemWidth(field_width());
      // Stays "Choose..." when chosen_entry matches none of the entries.
      std::string preview = "Choose...";
      for (const SeedEntryChoice& choice : first.entries) {
        if (choice.name == first.chosen_entry) preview = choice.label;
      }
      if (ImGui::BeginCombo("##seed-entry", preview.c_str())) {
        for (const SeedEntryChoice& choice : first.entries) {
          // Shows only the last part of the entry's path: "out/one.apav2" appears as
          // "(one.apav2)". The item text is also its ImGui ID, so the file name keeps two slots
          // with the same label apart.
          const std::string item =
              choice.label + "   (" + settings::path_utf8(settings::utf8_path(choice.name).filename()) + ")";
          if (ImGui::Selectable(item.c_str(), choice.name == first.chosen_entry)) current_.ap_seed_entry = choice.name;
        }
        ImGui::EndCombo();
      }
    }
    // Asked again with the entry that may just have been picked, so the status and the card below
    // belong to the new slot at once. Without a pick this is the cached result.
    const SeedInspection seed = inspect_seed(current_.ap_seed, current_.ap_seed_entry);
    if (!seed.ok) {
      // An archive with slots but none picked is a step still to do, hence a warning; other
      // failures are errors.
      status_text(!seed.entries.empty() && current_.ap_seed_entry.empty() ? kToneWarning : kToneError, seed.message);
    } else {
      seed_ok = true;
      seed_slot = seed.slot;
      status_text(kToneOk, "Seed " + seed.seed + ", slot " + seed.slot + ": " +
                               count_text(seed.locations, "location", "locations") + ".");
      if (seed.hell_seed) {
        warning_text(
            "Hell Seed: no random battles. Killer-move levels and learn points are trained in the Gala Town "
            "arena, which is free on this seed. Expect a very long grind.");
      }
      section_header(fonts_, "Saves");
      help_text(
          "This seed saves on its own memory card, so a finished or ordinary game can't be loaded into it and it "
          "never writes your memory cards (the Memory cards page). Each seed and slot gets its own.");
      // The local float fs doesn't get in the way: before "::" C++ looks up only namespaces, types
      // and templates, so this is still the std::filesystem alias.
      const fs::path card = game::ap::seed_memcard_path(seed.seed, seed.slot, {});
      const std::string card_text = settings::path_utf8(card);
      const CardCheck check = card_check(card_text);
      if (check.kind == kCardMissing) {
        info_text(
            "No saves yet: the card is made when the game starts (saves this seed made on your own card with an "
            "earlier version are copied to it then).");
      } else if (check.kind == kCardRaw) {
        status_text(kToneOk, count_text(check.saves, "save", "saves") + " on this seed's card.");
      } else {
        status_text(kToneError, "This seed's card can't be read: " + card_text);
      }
      ImGui::BeginDisabled(check.kind == kCardMissing);
      if (ImGui::Button("Open folder##card")) open_folder(card.parent_path());
      ImGui::EndDisabled();
      // Tests the button above. Disabled items count as hovered too, so the card's path can be
      // read before the card exists.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", card_text.c_str());
    }
  }

  section_header(fonts_, "Server");
  ImGui::BeginDisabled(current_.ap_seed.empty());
  row_label("Address", 7 * fs);
  ImGui::SetNextItemWidth(field_width());
  // Edited through a copy, so the cleaning runs only when the text is edited; a stored address
  // stays as it is until then.
  std::string server = current_.ap_server;
  if (ImGui::InputTextWithHint("##server", "archipelago.gg:38281 (empty: play offline)", &server)) {
    current_.ap_server = clean_typed_text(server);
  }
  row_label("Slot name", 7 * fs);
  ImGui::SetNextItemWidth(field_width());
  // ImGui draws the hint only while ap_slot is empty, so a typed name hides the seed's own.
  const std::string slot_hint = seed_ok ? "From the seed: " + seed_slot : std::string("Your slot name");
  ImGui::InputTextWithHint("##slot", slot_hint.c_str(), &current_.ap_slot);
  row_label("Password", 7 * fs);
  // Keeps five font sizes free on the right for the Show box on the same line.
  ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x - 5 * fs, 22 * fs));
  // The password is masked unless the player asks to see it, and is never written to any log line.
  ImGui::InputTextWithHint("##password", "If the room has one", &current_.ap_password,
                           show_password_ ? 0 : ImGuiInputTextFlags_Password);
  ImGui::SameLine();
  compact_checkbox("Show", &show_password_);
  ImGui::EndDisabled();
  ImGui::Dummy(ImVec2(0, 0.2f * fs));
  if (!current_.ap_seed.empty()) {
    help_text(current_.ap_server.empty()
                  ? "Offline: your checks are kept in your save and sent when you play with a server."
                  : "The game connects when it starts. Checks found while it can't reach the server are sent later.");
  }

  section_header(fonts_, "Trackers");
  // A request is used once. Without the reset the page would jump back to this section every
  // frame.
  if (scroll_request_) {
    ImGui::SetScrollHereY(0.0f);
    scroll_request_ = false;
  }
  help_text(
      "PopTracker can follow your run (map and checks) from your own disc's artwork: this renders it once, into "
      "PopTracker's own folder, from this disc only, with a copy in a zip for Universal Tracker. Nothing is "
      "shared or published.");
  const bool valid = disc1_valid();
  // A reference, not a copy: when the button below starts a job, the status lines further down
  // already show its new snapshot.
  const TrackerJobSnapshot& v = tracker_view_;
  ImGui::BeginDisabled(!valid || v.running);
  if (ImGui::Button("Render tracker maps for PopTracker")) start_tracker_render();
  ImGui::EndDisabled();
  if (!valid && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("Choose a valid Disc 1 image first.");
  }
  auto progress = [&](float fraction, const std::string& overlay) {
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, IM_COL32(80, 135, 225, 255));
    ImGui::ProgressBar(fraction, ImVec2(field_width(), 0), overlay.c_str());
    ImGui::PopStyleColor();
  };
  const char* meanwhile =
      "Setup can be used meanwhile. Closing it stops the render; the images written by then are kept.";
  // The order matters. A refused start hides the previous job's result, and the zip stage is
  // tested before plain running because running is true for both. When nothing matches, no status
  // is drawn.
  if (!tracker_start_error_.empty()) {
    status_text(kToneError, tracker_start_error_);
  } else if (v.running && v.stage == "zip") {
    progress(v.zip_total > 0 ? static_cast<float>(v.zip_done) / static_cast<float>(v.zip_total) : 0.0f,
             std::to_string(v.zip_done) + " of " + std::to_string(v.zip_total) + " files");
    info_text("Writing the zip for Universal Tracker...");
    help_text(meanwhile);
  } else if (v.running) {
    // The total can be 0 at first, so the division is guarded and the bar stays empty under
    // "Starting..."; later 30 of 120 images fills it to 0.25.
    progress(v.total > 0 ? static_cast<float>(v.done) / static_cast<float>(v.total) : 0.0f,
             v.total < 1 ? std::string("Starting...")
                         : std::to_string(v.done) + " of " + std::to_string(v.total) + " images");
    if (!v.label.empty()) {
      const std::string what = v.stage == "room"    ? "room " + v.label
                               : v.stage == "world" ? "the world map of " + v.label
                                                    : "the area map of " + v.label;
      info_text("Rendering " + what + "...");
    } else {
      info_text("Rendering the tracker maps...");
    }
    help_text(meanwhile);
  } else if (v.result == kJobDone) {
    status_text(kToneOk, "Done: " + std::to_string(v.total) + " tracker map images were written to " +
                             tracker_folder_text_ + ".");
    if (ImGui::Button("Open folder##tracker")) open_folder(settings::utf8_path(tracker_folder_text_));
    draw_tracker_hint();
  } else if (v.result == kJobErrors) {
    status_text(kToneError, tracker_errors_text(v));
    if (v.zip_written) draw_tracker_hint();
  } else if (v.result == kJobStopped) {
    // The stage tells what is left to do: at "zip" the images are complete and only the zip is
    // lacking.
    warning_text(v.stage == "zip" ? "Stopped while writing the zip for Universal Tracker: the images are all written, "
                                    "the zip is not. Render again for the zip."
                                  : "Stopped after " + std::to_string(v.done) + " of " + std::to_string(v.total) +
                                        " images. Render again for the rest.");
  } else if (v.result == kJobNoDisc) {
    status_text(kToneError, v.message.empty() ? "Your Disc 1 image could not be read." : v.message);
  } else if (v.result == kJobFailed) {
    status_text(kToneError, "The tracker maps could not be rendered: " + v.message);
  }
}

}  // namespace kv::setup
