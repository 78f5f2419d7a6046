// Setup's application core: construction, the frame, the script, Save and Save & Play, the header, the bottom
// bar, the dialogs and the sidebar.
//
// Index: ---- Core ---- / ---- Script ---- / ---- Save ---- / ---- Header ---- / ---- Bottom bar ----
//        ---- Dialogs ---- / ---- Sidebar ----
#include "setup/app.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <imgui.h>

#include "mods/loaded_mods.h"
#include "mods/order_text.h"
#include "runtime/base/log.h"
#include "settings/child_programs.h"
#include "settings/config_paths.h"
#include "settings/disc_status.h"
#include "setup/dialog_programs.h"
#include "setup/setup_text.h"

namespace kv::setup {

// ---- Core ----

App::App(SDL_Window* window, UiFonts fonts, TextureOps textures, SetupOptions options)
    : window_(window), fonts_(fonts), textures_(std::move(textures)), options_(std::move(options)) {
  // Three stages are kept apart: `store_` holds the file's lines as read, `saved_` is their
  // snapshot, and `current_` is what the pages edit. The `sets` pairs go into a copy of the store
  // only, so a pair that changes something makes `current_` differ from `saved_` and counts as an
  // unsaved change.
  store_ = settings::settings_read(settings::settings_path());
  saved_ = load_settings(store_);
  settings::Settings copy = store_;
  for (const auto& [key, value] : options_.sets) settings::settings_set(copy, key, value);
  current_ = load_settings(copy);
  // Page numbers are the sidebar's row numbers, 0 to 7. A number outside is pulled to the nearer
  // end, so 12 opens page 7 and -1 opens page 0.
  page_ = std::clamp(options_.page, 0, 7);
}

// `was_running` is read before `stop()`, because the summary is printed here only for a render
// that this shutdown cuts short. A render that ends while frames are still drawn gets its summary
// from `frame()`.
App::~App() {
  end_open_dialog();
  const bool was_running = tracker_job_.snapshot().running;
  tracker_job_.stop();
  if (was_running) {
    tracker_view_ = tracker_job_.snapshot();
    print_tracker_summary();
  }
  if (banner_texture_ != 0 && textures_.destroy) textures_.destroy(banner_texture_);
}

// Polls every 10 ms and returns on the first of three events: `end_dialog_programs` gives a
// negative count, an answer is in the queue, or the time is up. Does nothing when no dialog is
// pending.
void App::end_open_dialog() {
  if (!dialog_pending_) return;
  // SDL runs zenity from a thread of its own and has no call that closes it: left alone it would stay on the
  // screen after setup has gone. It is ended, and SDL's thread gets a moment to hand over its answer, so
  // that none of it still runs while SDL shuts down. A dialog program still starting is looked for a little
  // while; the desktop portal's dialog, and the system dialogs elsewhere, end with setup itself.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  bool ended = false;
  for (;;) {
    const int count = end_dialog_programs();
    if (count < 0) return;
    ended = ended || count > 0;
    {
      // The inner block frees the mutex before the sleep below, so that a thread which needs it to
      // queue an answer is not held up by this loop.
      std::lock_guard lock(dialog_answers_->mutex);
      if (!dialog_answers_->answers.empty()) return;
    }
    // Both limits count from `start`, not from the moment a program was ended. With nothing ended
    // the loop gives up after 500 ms; if a program is ended at 400 ms, the limit becomes 3000 ms
    // and about 2600 ms remain for the answer.
    if (Clock::now() - start > (ended ? std::chrono::milliseconds(3000) : std::chrono::milliseconds(500))) return;
    SDL_Delay(10);
  }
}

// Only records the wish to end and the exit code; the rest of the frame still runs. When the game
// opened setup, leaving this way gives 1, while `play()` gives 0, so the two endings can be told
// apart.
void App::quit() {
  quit_ = true;
  exit_code_ = options_.from_game ? 1 : 0;
}

// Ends at once when there is nothing to lose. Otherwise it only raises the flag that `draw_modals`
// turns into the "Unsaved changes" dialog, whose buttons then decide.
void App::request_quit() {
  if (snapshots_equal(current_, saved_)) {
    quit();
  } else {
    open_unsaved_ = true;
  }
}

// For use when files may have changed on disk under unchanged paths: the results remembered for
// discs, cards, seeds and the mod catalogue are dropped together. The user's choices in `current_`
// are not touched.
void App::forget_file_checks() {
  disc_checks_.clear();
  card_checks_.clear();
  seed_checks_.clear();
  analysis_.seed_lines.clear();
  catalog_valid_ = false;
}

// There is one message slot: a second call before `draw_modals` has run replaces the first text,
// though both are in the log. The log line has to come before the move, which takes the text out
// of `text`.
void App::show_message(std::string text) {
  // The message box's text goes to the log too, where a script run or a report of a problem can read it.
  runtime::log_error_printf("setup: message: %s\n", text.c_str());
  message_ = std::move(text);
  open_message_ = true;
}

bool App::disc1_valid() { return disc_check(current_.disc1).kind == settings::DiscKind::disc1; }

std::string App::disc_mismatch() {
  return settings::disc2_mismatch_text(disc_check(current_.disc1), disc_check(current_.disc2));
}

// Gathers the facts once for the Save buttons, their tooltips, the bar's status line and the
// "Unsaved changes" note, so that all of them judge the same state. `save()` tests the blocking
// conditions again for itself.
SaveReadiness App::save_readiness() {
  SaveReadiness state;
  state.disc1_valid = disc1_valid();
  state.disc_mismatch = disc_mismatch();
  state.same_cards = same_cards();
  state.unchanged = snapshots_equal(current_, saved_);
  state.saved_note = !save_note_.empty();
  return state;
}

// Two slots that name one file matter only while both cards are inserted; with either one out, the
// result is false whatever the paths are.
bool App::same_cards() {
  return current_.card_inserted[0] && current_.card_inserted[1] &&
         same_file(current_.card_path[0], current_.card_path[1]);
}

void App::first_frame() {
  // Detection runs only when no first disc is stored and no `sets` were given, so a start with
  // explicit settings shows those settings and not a disc found on the way.
  if (current_.disc1.empty() && !disc1_valid() && options_.sets.empty()) autodetect(true);
  const std::string& state = options_.state;
  if (state == "quit-confirm") {
    // Raises the flag directly instead of calling `request_quit()`, which would end setup without
    // a dialog when nothing has changed.
    open_unsaved_ = true;
  } else if (state == "capture-key" || state == "capture-pad") {
    capture_button_ = settings::kCross;
    capture_pad_ = state == "capture-pad";
  } else if (state == "game-missing") {
    show_message(game_missing_text());
  }
}

// One pass of setup. Dialog answers and the tracker snapshot are brought up to date first, because
// the script's wait actions test them; the script runs before drawing, so the effects of an action
// show in the same frame.
void App::frame() {
  ++frame_count_;
  take_dialog_answers();
  // Compares the last frame's snapshot with the new one. The step from running to not running is
  // seen in one frame only, so each render that ends here gets one summary.
  const bool was_running = tracker_view_.running;
  tracker_view_ = tracker_job_.snapshot();
  if (was_running && !tracker_view_.running) print_tracker_summary();
  if (frame_count_ == 1) {
    first_frame();
  } else {
    script_step();
  }
  // The "Saved." note stays only while the snapshots are equal. A change by the script step above
  // clears it in this frame; a change made in a widget below clears it in the next.
  if (!snapshots_equal(current_, saved_)) save_note_.clear();
  update_banner();

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("##setup", nullptr, flags);
  // `Begin` has already taken both values. Popping them here keeps the zero padding and border
  // from reaching the child windows and dialogs opened further down.
  ImGui::PopStyleVar(2);
  draw_header();
  const float fs = ImGui::GetFontSize();
  // Leaves 3.4 font sizes for the bottom bar, but never makes the page lower than 4. With a font
  // size of 20, 600 available pixels give 600 - 68 = 532; 100 would give 32 and is raised to 80.
  const float height = std::max(ImGui::GetContentRegionAvail().y - 3.4f * fs, 4 * fs);

  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(12, 16, 26, 255));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.6f * fs, 0.9f * fs));
  ImGui::BeginChild("##sidebar", ImVec2(11.5f * fs, height), ImGuiChildFlags_AlwaysUseWindowPadding,
                    ImGuiWindowFlags_NoScrollbar);
  draw_sidebar();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();

  ImGui::SameLine(0, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(1.6f * fs, 1.2f * fs));
  ImGui::BeginChild("##page", ImVec2(0, height), ImGuiChildFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar();
  ImGui::PushTextWrapPos(0.0f);
  // The case numbers follow the order of `kNames` in `draw_sidebar`; a new page has to be added in
  // both places and in the constructor's clamp. The default case serves row 7.
  switch (page_) {
    case 0:
      discs_page();
      break;
    case 1:
      display_page();
      break;
    case 2:
      sound_page();
      break;
    case 3:
      controls_page();
      break;
    case 4:
      gameplay_page();
      break;
    case 5:
      memcards_page();
      break;
    case 6:
      mods_page();
      break;
    default:
      draw_archipelago_page();
      break;
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();

  draw_bottom_bar();
  draw_modals();
  ImGui::End();
}

void App::page_title(const char* text) {
  ImGui::PushFont(fonts_.bold, fonts_.base_size * 1.45f);
  ImGui::TextUnformatted(text);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 0.15f * ImGui::GetFontSize()));
}

// ---- Script ----

void App::script_step() {
  // Runs at most one action a frame, so whatever an action opens or changes is drawn before the
  // next one starts. A wait leaves `script_next_` where it is and is tested again in the next
  // frame.
  if (script_next_ >= options_.actions.size()) return;
  const std::string& front = options_.actions[script_next_];
  static constexpr std::string_view kWait = "wait-tracker-render";
  // With no dialog pending the action falls through, is consumed below and does nothing, so a
  // script cannot hang on a dialog that was already answered.
  if (front == "wait-dialog" && dialog_pending_) {
    script_waiting_ = true;
    return;
  }
  if (front.rfind(kWait, 0) == 0 && tracker_view_.running) {
    bool over = false;
    // An optional count follows the colon: "wait-tracker-render:5" holds at `done` 4 and goes on
    // at 5. The size test demands at least one character after the colon. Without a count, or with
    // one that is never reached, the wait lasts until the render stops running.
    if (front.size() > kWait.size() + 1 && front[kWait.size()] == ':') {
      over = std::atoi(front.c_str() + kWait.size() + 1) <= tracker_view_.done;
    }
    if (!over) {
      script_waiting_ = true;
      return;
    }
  }
  script_waiting_ = false;
  // The index moves on before the action runs, so an action is carried out once whatever its
  // outcome.
  const std::string action = options_.actions[script_next_++];
  run_script_action(action);
}

void App::run_script_action(const std::string& action) {
  auto starts = [&](std::string_view prefix) { return action.rfind(prefix, 0) == 0; };
  // Splits at the first '=', so the value may itself hold one: "set:volume=5" has it at 10, which
  // gives the key `substr(4, 6)` = "volume" and the value "5". Without any '=' the action ends up
  // in the warning below.
  if (starts("set:") && action.find('=') != std::string::npos) {
    const std::size_t eq = action.find('=');
    // The change goes through settings lines and back, so the value is read by the same rules as
    // one from the file. `store_` stays as it is, which leaves the change unsaved until "save" or
    // "play".
    settings::Settings copy = assemble_settings(current_, store_);
    settings::settings_set(copy, action.substr(4, eq - 4), action.substr(eq + 1));
    current_ = load_settings(copy);
  } else if (action == "autodetect") {
    autodetect(false);
    runtime::log_printf("setup: autodetect: %s\n", discs_status_.c_str());
  } else if (action == "save") {
    save();
  } else if (action == "play") {
    play();
  } else if (action == "quit") {
    // Leaves at once and drops unsaved changes; "close" below asks first, as `request_quit` does.
    quit();
  } else if (action == "close") {
    request_quit();
  } else if (starts("mods-install:")) {
    begin_mod_install(action.substr(13));
  } else if (starts("mods-select:")) {
    selected_mod_id_ = action.substr(12);
  } else if (starts("mods-toggle:")) {
    // The whole order is copied, changed and handed back. An id the catalogue does not know gives
    // a negative index; the `index >= 0` test then keeps it from matching any entry, and the order
    // goes back unchanged.
    std::vector<mods::OrderEntry> entries = mod_order_entries();
    const int index = mods_catalog().find(action.substr(12));
    for (mods::OrderEntry& entry : entries) {
      if (index >= 0 && entry.index == index) entry.enabled = !entry.enabled;
    }
    set_mod_order(entries);
  } else if (action == "mods-up" || action == "mods-down") {
    move_selected_mod(action == "mods-up" ? -1 : 1);
  } else if (action == "mods-remove") {
    // Only asks for the dialog, and only with a mod selected. The removal itself is a separate
    // action, "mods-remove-confirm".
    remove_mod_requested_ = selected_mod() >= 0;
  } else if (action == "mods-remove-confirm") {
    // The Remove button of the dialog that "mods-remove" opens.
    if (!options_.test_run && mod_list_actions(mods_catalog(), mod_order_entries(), selected_mod()).remove) {
      // Reached under the same two conditions as in the dialog: the list must allow the removal,
      // and a test run deletes nothing.
      remove_selected_mod();
    }
  } else if (starts("browse:") && dialog_kind_from_name(action.substr(7))) {
    open_dialog(*dialog_kind_from_name(action.substr(7)));
  } else if (action == "wait-dialog") {
    // Nothing more: script_step held the script here until the dialog answered.
  } else if (action == "mods-show-info") {
    show_mod_info_requested_ = true;
  } else if (action == "render-tracker-maps") {
    start_tracker_render();
    scroll_request_ = true;
  } else if (starts("wait-tracker-render")) {
    scroll_request_ = true;
  } else {
    runtime::log_warning_printf("setup: unknown action '%s'\n", action.c_str());
  }
}

// ---- Save ----

bool App::save() {
  // The conditions are tested here as well as on the buttons, because script actions call `save()`
  // and `play()` directly. This refusal shows no message; the bar and the tooltips give the
  // reason.
  if (same_cards() || !disc1_valid() || !disc_mismatch().empty()) return false;
  // Reads the file again just before writing and assembles onto that, not onto the lines read at
  // start: the game writes this file too, and its changes since then would otherwise be written
  // over with old lines.
  settings::Settings fresh = settings::settings_read(store_.path);
  settings::Settings assembled = assemble_settings(current_, fresh);
  std::string error;
  // On failure `store_`, `saved_` and `current_` keep their values, so the changes still count as
  // unsaved and can be saved again.
  if (!settings::settings_write(assembled, &error)) {
    show_message("The settings could not be saved.\n\n" + error);
    return false;
  }
  store_ = std::move(assembled);
  // Both snapshots come from the lines just written, so they compare equal, Save turns grey and
  // `frame()` lets the note stand.
  saved_ = load_settings(store_);
  current_ = saved_;
  save_note_ = "Saved.";
  return true;
}

void App::play() {
  // Saving comes first in each case; a refused or failed save ends here with setup still open.
  if (!save()) return;
  // The game is already there and waits for the exit code, so no second one is started.
  if (options_.from_game) {
    quit_ = true;
    exit_code_ = 0;
    return;
  }
  const std::filesystem::path game = settings::sibling_program(kGameProgram);
  // The settings are on disk by now; only the start fails, and setup stays open with the message.
  if (game.empty()) {
    show_message(game_missing_text());
    return;
  }
  if (options_.test_run) {
    std::printf("setup: would start %s\n", settings::path_utf8(game).c_str());
    std::fflush(stdout);
    quit_ = true;
    exit_code_ = 0;
    return;
  }
  std::string error;
  // Setup ends only once the game has been started, so an error can still be shown in its window.
  if (settings::start_detached(game, {}, &error)) {
    quit_ = true;
    exit_code_ = 0;
  } else {
    show_message("The game could not be started:\n\n" + error);
  }
}

// ---- Header ----

void App::draw_header() {
  const float fs = ImGui::GetFontSize();
  // Lengths are in font sizes (`fs`) for layout and in `k` for fine strokes, so the header grows
  // with the text. A font size of 30 on a base size of 20 gives `k` = 1.5, and the 2-pixel line at
  // the bottom becomes 3.
  const float k = fs / fonts_.base_size;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float left = origin.x;
  const float top = origin.y;
  const float width = ImGui::GetContentRegionAvail().x;
  const float H = 5.6f * fs;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilledMultiColor(ImVec2(left, top), ImVec2(left + width, top + H), IM_COL32(10, 22, 52, 255),
                                IM_COL32(34, 20, 66, 255), IM_COL32(26, 14, 50, 255), IM_COL32(8, 16, 38, 255));
  // A fixed seed every frame: the dots never move.
  std::uint32_t x = 1592594996u;
  auto draw_r = [&x]() {
    // The multiplication wraps at 32 bits, which is defined for unsigned numbers. The top 24 bits
    // divided by 2^24 give a value from 0 to just under 1, and a float holds 24 bits exactly.
    x = x * 1664525u + 1013904223u;
    return static_cast<float>(x >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 90; ++i) {
    // Each number is drawn into a variable of its own because the order in which function
    // arguments are evaluated is unspecified; drawing inside the call could move the dots from one
    // compiler to another. An added or removed draw shifts all dots after it.
    const float d1 = draw_r();
    const float d2 = draw_r();
    const float d3 = draw_r();
    const float d4 = draw_r();
    const float d5 = draw_r();
    // The product of two draws favours small dots: 0.5 and 0.5 give 0.25 * 1.4 + 0.5 = 0.85, and
    // the range is 0.5 to just under 1.9, times `k`.
    const float radius = (d4 * d3 * 1.4f + 0.5f) * k;
    draw->AddCircleFilled(ImVec2(left + d2 * width, top + d1 * H), radius,
                          IM_COL32(220, 228, 255, static_cast<int>(d5 * 180) + 50), 8);
  }
  for (int i = 0; i < 4; ++i) {
    const float d1 = draw_r();
    const float d2 = draw_r();
    const ImVec2 at(left + (d2 * 0.6f + 0.35f) * width, top + (d1 * 0.7f + 0.15f) * H);
    draw->AddCircleFilled(at, 4 * k, IM_COL32(150, 180, 255, 40), 12);
    draw->AddCircleFilled(at, 1.6f * k, IM_COL32(240, 245, 255, 235), 8);
  }
  // The height test also guards the division by `banner_height_` below. A texture left from an
  // earlier disc is not shown while the first disc is not valid.
  const bool banner = banner_texture_ != 0 && banner_height_ > 0 && disc1_valid();
  float text_x = left + 1.4f * fs;
  if (banner) {
    const float h = H - 2 * k;
    const float w = h * static_cast<float>(banner_width_) / static_cast<float>(banner_height_);
    const ImTextureID texture = static_cast<ImTextureID>(banner_texture_);
    draw->PushTexture(texture);
    // The banner is 32 strips between 33 columns of two vertices, 6 indices a strip. The writes
    // below must fill exactly these 192 indices and 66 vertices; change the strip count in all
    // places together.
    draw->PrimReserve(32 * 6, 33 * 2);
    auto smooth = [](float v) { return v * v * (3 - 2 * v); };
    for (int i = 0; i <= 32; ++i) {
      const float t = static_cast<float>(i) / 32.0f;
      // Fades in over the left 3% and out smoothly over the right 16%. Column 0 has alpha 0 and
      // column 1, at 0.03125, is past the first fade. Column 31 is at (1 - t) / 0.16 = 0.195,
      // which smooths to about 0.1, or 25 of 255.
      const float alpha = std::min(std::min(1.0f, t / 0.03f), smooth(std::min(1.0f, (1 - t) / 0.16f)));
      const ImU32 colour = IM_COL32(255, 255, 255, static_cast<int>(alpha * 255 + 0.5f));
      draw->PrimWriteVtx(ImVec2(left + t * w, top), ImVec2(t, 0), colour);
      draw->PrimWriteVtx(ImVec2(left + t * w, top + h), ImVec2(t, 1), colour);
    }
    // Each vertex written moved `_VtxCurrentIdx` on by one, so 66 back is the first column's top
    // vertex. Column i then has its top at `base + 2 * i` and its bottom one after.
    const auto base = static_cast<ImDrawIdx>(draw->_VtxCurrentIdx - 66);
    for (int i = 0; i < 32; ++i) {
      const auto a = static_cast<ImDrawIdx>(base + 2 * i);
      draw->PrimWriteIdx(a);
      draw->PrimWriteIdx(static_cast<ImDrawIdx>(a + 1));
      draw->PrimWriteIdx(static_cast<ImDrawIdx>(a + 2));
      draw->PrimWriteIdx(static_cast<ImDrawIdx>(a + 1));
      draw->PrimWriteIdx(static_cast<ImDrawIdx>(a + 3));
      draw->PrimWriteIdx(static_cast<ImDrawIdx>(a + 2));
    }
    draw->PopTexture();
    text_x = left + w + 0.6f * fs;
  }
  draw->AddLine(ImVec2(left, top + H - 1), ImVec2(left + width, top + H - 1),
                ImGui::GetColorU32(ImVec4(0.24f, 0.48f, 0.85f, 1.0f)), 2 * k);
  ImGui::SetCursorScreenPos(ImVec2(text_x, top + fs));
  ImGui::PushFont(fonts_.bold, fonts_.base_size * (banner ? 1.5f : 1.75f));
  ImGui::TextUnformatted("Korvane");
  ImGui::PopFont();
  ImGui::SetCursorScreenPos(ImVec2(text_x, ImGui::GetCursorScreenPos().y - 0.1f * fs));
  const std::string subtitle = header_subtitle(options_.from_game, banner);
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(176, 190, 225, 255));
  ImGui::TextUnformatted(subtitle.c_str());
  ImGui::PopStyleColor();

  ImGui::PushFont(fonts_.regular, fonts_.base_size * 0.8f);
  const std::string full = "Settings: " + settings::path_utf8(store_.path);
  // Beside a banner the path may use the room from the title to the right margin, though at least
  // 6 font sizes; without one it gets 45% of the width.
  const float max_width = banner ? std::max(left + width - text_x - 1.2f * fs, 6 * fs) : 0.45f * width;
  // Measured while the small font is pushed, since `CalcTextSize` uses the current font; outside
  // the push the path would be shortened for the wrong size.
  const std::string shown = shorten_settings_path(
      full, [&](const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x > max_width; });
  const ImVec2 size = ImGui::CalcTextSize(shown.c_str());
  ImGui::SetCursorScreenPos(ImVec2(left + width - 1.2f * fs - size.x, top + H - 0.55f * fs - size.y));
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(150, 160, 190, 200));
  ImGui::TextUnformatted(shown.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // Asks about the last item, so it has to follow the path text before another item is added. It
  // comes after `PopFont`, so the tooltip has the normal size, and "%s" keeps percent signs in a
  // path from being read as formats.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", full.c_str());
  // What is drawn through the draw list takes no layout space, so the cursor is set to the
  // header's lower edge by hand for the sidebar and page that follow.
  ImGui::SetCursorScreenPos(ImVec2(left, top + H));
}

// ---- Bottom bar ----

void App::draw_bottom_bar() {
  const float fs = ImGui::GetFontSize();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(20, 25, 38, 255));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(1.4f * fs, 0));
  ImGui::BeginChild("##bar", ImVec2(0, 0), ImGuiChildFlags_AlwaysUseWindowPadding, ImGuiWindowFlags_NoScrollbar);
  const ImVec2 bar_pos = ImGui::GetWindowPos();
  const ImVec2 bar_size = ImGui::GetWindowSize();
  ImGui::GetWindowDrawList()->AddLine(bar_pos, ImVec2(bar_pos.x + bar_size.x, bar_pos.y), IM_COL32(44, 52, 72, 255), 1);

  const SaveReadiness readiness = save_readiness();
  const bool unchanged = readiness.unchanged;
  const bool can = can_save(readiness);
  const BarStatus status = bottom_bar_status(readiness);
  // The extra 1.6 font sizes are the width added to "Save & Play" at its button below, and the two
  // spacings are the gaps between three buttons. The sum must match what is drawn, or the group no
  // longer ends at the right margin.
  const float total = 1.6f * fs + label_button_width("Quit") + label_button_width("Save") +
                      label_button_width("Save & Play") + 2 * style.ItemSpacing.x;
  const float frame_h = ImGui::GetFrameHeight();
  ImGui::SetCursorPos(ImVec2(1.4f * fs, style.FramePadding.y + (bar_size.y - frame_h) / 2));
  // Wraps the status one font size before the buttons. In a very narrow window the limit stays one
  // pixel right of the text's start instead of falling left of it.
  ImGui::PushTextWrapPos(std::max(1.4f * fs + 1, bar_size.x - total - fs - 1.4f * fs));
  status_text(status.tone, status.text);
  ImGui::PopTextWrapPos();

  ImGui::SetCursorPos(ImVec2(bar_size.x - 1.4f * fs - total, (bar_size.y - frame_h) / 2));
  if (ImGui::Button("Quit")) {
    if (unchanged) {
      quit();
    } else {
      open_unsaved_ = true;
    }
  }
  const std::string why_not_text = save_refused_tooltip(readiness);
  // Has to be called right after each button, as it asks about the last item. A disabled item
  // reports no hover without the flag. When Save is grey only because nothing changed, no tooltip
  // appears.
  auto why_not = [&]() {
    if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", why_not_text.c_str());
  };
  ImGui::SameLine();
  ImGui::BeginDisabled(unchanged || !can);
  if (ImGui::Button("Save")) save();
  ImGui::EndDisabled();
  why_not();
  ImGui::SameLine();
  // Unlike Save, this stays enabled with nothing changed: playing with the settings as they are is
  // a normal wish.
  ImGui::BeginDisabled(!can);
  if (accent_button("Save & Play", ImVec2(label_button_width("Save & Play") + 1.6f * fs, 0))) play();
  ImGui::EndDisabled();
  why_not();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

// ---- Dialogs ----

void App::draw_modals() {
  const float fs = ImGui::GetFontSize();
  // Pages, script and buttons only raise flags; the popups are opened here, in the same window
  // that draws them, because ImGui ties a popup's name to the ID stack. Each name must equal the
  // one given to `BeginPopupModal`.
  if (open_unsaved_) ImGui::OpenPopup("Unsaved changes");
  if (open_message_) ImGui::OpenPopup("Korvane Setup");
  if (replace_mod_requested_) ImGui::OpenPopup("Replace mod");
  if (remove_mod_requested_) ImGui::OpenPopup("Remove mod");
  // Cleared in the frame they are used, so a dialog that is closed does not open again by itself.
  open_unsaved_ = open_message_ = replace_mod_requested_ = remove_mod_requested_ = false;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  auto place = [&](float width) {
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(width, 0));
  };
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize;
  auto escape = []() { return ImGui::IsKeyPressed(ImGuiKey_Escape, true); };
  auto gap = [&]() { ImGui::Dummy(ImVec2(0, 0.6f * fs)); };

  place(26 * fs);
  if (ImGui::BeginPopupModal("Unsaved changes", nullptr, flags)) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted("You changed some settings without saving them.");
    const std::string note = unsaved_changes_note(save_readiness());
    if (!note.empty()) help_text(note);
    ImGui::PopTextWrapPos();
    gap();
    ImGui::BeginDisabled(!note.empty());
    if (accent_button("Save and quit")) {
      ImGui::CloseCurrentPopup();
      // Quits only after a successful save. If writing fails, `show_message` raises its flag after
      // the flags were read above, so the message opens in the next frame.
      if (save()) quit();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Quit without saving")) {
      ImGui::CloseCurrentPopup();
      quit();
    }
    ImGui::SameLine();
    // The button stands first in the `||`, so it is drawn in the frame in which Escape is pressed
    // too.
    if (ImGui::Button("Cancel") || escape()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }

  place(28 * fs);
  if (ImGui::BeginPopupModal("Korvane Setup", nullptr, flags)) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(message_.c_str());
    ImGui::PopTextWrapPos();
    gap();
    if (accent_button("OK", ImVec2(6 * fs, 0)) || escape()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }

  place(28 * fs);
  if (ImGui::BeginPopupModal("Replace mod", nullptr, flags)) {
    const mods::Catalog& catalog = mods_catalog();
    // The catalogue is asked in each frame while the dialog is open; if the mod is no longer in
    // it, the version is left empty instead of indexing with a negative number.
    const int index = catalog.find(pending_mod_.manifest.id);
    const std::string installed =
        index >= 0 ? catalog.packages[static_cast<std::size_t>(index)].manifest.version : std::string();
    const std::string name = pending_mod_name(pending_mod_);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::Text("%s is installed already (version %s).", name.c_str(), installed.c_str());
    ImGui::Text("Replace it with version %s from %s?", pending_mod_.manifest.version.c_str(),
                settings::path_utf8(settings::utf8_path(pending_mod_zip_).filename()).c_str());
    ImGui::PopTextWrapPos();
    gap();
    if (accent_button("Replace")) {
      ImGui::CloseCurrentPopup();
      install_pending_mod(true);
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || escape()) {
      ImGui::CloseCurrentPopup();
      pending_mod_ = mods::ModBundle{};
    }
    ImGui::EndPopup();
  }

  place(28 * fs);
  if (ImGui::BeginPopupModal("Remove mod", nullptr, flags)) {
    const int index = selected_mod();
    const mods::Catalog& catalog = mods_catalog();
    // Checked again in each frame, since the selection or the catalogue can change while the
    // dialog is open. The dialog then closes, and `index` is used only when removal is allowed.
    if (!mod_list_actions(catalog, mod_order_entries(), index).remove) {
      ImGui::CloseCurrentPopup();
    } else {
      const mods::CatalogEntry& entry = catalog.packages[static_cast<std::size_t>(index)];
      ImGui::PushTextWrapPos(0.0f);
      ImGui::Text("Remove %s %s?", mods::mod_display_name(entry).c_str(), entry.manifest.version.c_str());
      help_text("Its folder is deleted: " + settings::path_utf8(entry.folder));
      ImGui::PopTextWrapPos();
      gap();
      if (accent_button("Remove")) {
        ImGui::CloseCurrentPopup();
        // Comes after the last use of `entry`, which refers into the catalogue that the removal is
        // about to change.
        if (!options_.test_run) remove_selected_mod();
      }
      ImGui::SameLine();
      if (ImGui::Button("Cancel") || escape()) ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

// ---- Sidebar ----

void App::draw_sidebar() {
  static const char* kNames[8] = {"Discs",    "Display",      "Sound", "Controls",
                                  "Gameplay", "Memory cards", "Mods",  "Archipelago"};
  const float fs = ImGui::GetFontSize();
  const ImU32 green = IM_COL32(76, 195, 138, 255);
  const ImU32 amber = IM_COL32(232, 176, 74, 255);
  const ImU32 red = IM_COL32(229, 83, 75, 255);
  const ImU32 accent = ImGui::GetColorU32(ImVec4(0.24f, 0.48f, 0.85f, 1.0f));
  for (int i = 0; i < 8; ++i) {
    ImGui::PushID(i);
    const std::string label = std::string("    ") + kNames[i];
    ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(40, 70, 130, 150));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(40, 60, 100, 140));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(50, 80, 140, 180));
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.0f, 0.5f));
    const ImVec2 row_min = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    const float row_h = 2.2f * fs;
    // The Archipelago row's switch lies over its selectable.
    if (ImGui::Selectable(label.c_str(), page_ == i, ImGuiSelectableFlags_AllowOverlap, ImVec2(0, row_h))) page_ = i;
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    // The rectangle of the selectable just drawn; it must be read before the switch of row 7
    // becomes the last item.
    const ImVec2 row_max = ImGui::GetItemRectMax();
    const float row_right = row_min.x + row_w;
    const float cy = (row_min.y + row_max.y) / 2;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (page_ == i) draw->AddRectFilled(row_min, ImVec2(row_min.x + 0.22f * fs, row_max.y), accent, 2.0f);

    // 0 means no dot. Rows 1 to 4 never get one; the others go by what their page's checks say.
    ImU32 dot = 0;
    if (i == 0) {
      const StatusTone tone2 = disc_box_tone(2);
      if (!disc1_valid() || tone2 == kToneError) {
        dot = red;
      } else {
        dot = tone2 == kToneWarning ? amber : green;
      }
    } else if (i == 5) {
      // A slot without a card or without a path is not a problem and gives no dot. The test for
      // one file in both slots follows and overrides amber with red.
      auto unusable = [&](int slot) {
        const std::string& path = current_.card_path[static_cast<std::size_t>(slot)];
        if (!current_.card_inserted[static_cast<std::size_t>(slot)] || path.empty()) return false;
        const int kind = card_check(path).kind;
        return kind == kCardNotCard || kind == kCardGme;
      };
      if (unusable(0) || unusable(1)) dot = amber;
      if (same_cards()) dot = red;
    } else if (i == 6) {
      // Refreshed before its results are read, so the dot is right even when the Mods page has not
      // been opened. A mod that cannot be loaded outranks conflicts.
      refresh_patch_analysis();
      if (analysis_.unloadable_mod) {
        dot = red;
      } else if (analysis_.conflict_count >= 1) {
        dot = amber;
      }
    } else if (i == 7 && !current_.ap_seed.empty() && current_.ap_enabled) {
      const SeedInspection& seed = inspect_seed(current_.ap_seed, current_.ap_seed_entry);
      if (seed.ok) {
        dot = green;
      } else {
        // Amber means the choice is still open: the file holds entries and none has been picked.
        // Any other failure is red.
        dot = !seed.entries.empty() && current_.ap_seed_entry.empty() ? amber : red;
      }
    }
    float dot_x = row_right - 0.8f * fs;
    if (i == 7) {
      const float sw = 1.9f * fs;
      const float sh = fs;
      const ImVec2 smin(row_right - 0.55f * fs - sw, cy - sh / 2);
      ImGui::SetCursorScreenPos(smin);
      // The switch flips before it is drawn, so track and knob show the new state in the same
      // frame.
      if (ImGui::InvisibleButton("##ap-switch", ImVec2(sw, sh))) current_.ap_enabled = !current_.ap_enabled;
      const bool hovered = ImGui::IsItemHovered();
      if (hovered) {
        ImGui::SetTooltip("%s", current_.ap_enabled
                                    ? "Archipelago on: the game plays the chosen seed. Click to play the original "
                                      "game; the seed and server settings are kept."
                                    : "Archipelago off: the game plays as the original. Click to play the seed again.");
      }
      const ImU32 track = current_.ap_enabled ? ImGui::GetColorU32(ImVec4(0.24f, 0.48f, 0.85f, hovered ? 0.8f : 1.0f))
                                              : (hovered ? IM_COL32(88, 95, 116, 255) : IM_COL32(70, 76, 94, 255));
      draw->AddRectFilled(smin, ImVec2(smin.x + sw, smin.y + sh), track, sh / 2);
      const float knob = sh / 2 - 2.5f;
      const float kx = current_.ap_enabled ? smin.x + sw - sh / 2 : smin.x + sh / 2;
      draw->AddCircleFilled(ImVec2(kx, cy), knob, IM_COL32(235, 238, 245, 255), 16);
      // Moves the dot to the left of the switch. With a font size of 20 the switch is 38 wide and
      // ends 11 before the row's right edge, so the dot sits 11 + 38 + 11 = 60 from that edge
      // instead of 16.
      dot_x = smin.x - 0.55f * fs;
      // The switch moved the cursor into the row, so it is put back to the left edge, one item
      // spacing below the selectable.
      ImGui::SetCursorScreenPos(ImVec2(row_min.x, row_max.y + ImGui::GetStyle().ItemSpacing.y));
      ImGui::Dummy(ImVec2(0, 0));  // the row's end, as an item, so the sidebar grows to hold it
    }
    if (dot != 0) draw->AddCircleFilled(ImVec2(dot_x, cy), 0.26f * fs, dot, 12);
    ImGui::PopID();
  }
}

}  // namespace kv::setup
