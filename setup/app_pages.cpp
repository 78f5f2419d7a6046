// Setup's Discs, Display, Sound, Gameplay, Controls and Memory cards pages, the file dialogs and the banner.
//
// Index: ---- Discs ---- / ---- Dialogs ---- / ---- Display ---- / ---- Sound and Gameplay ----
//        ---- Controls ---- / ---- Memory cards ---- / ---- Banner ----
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <imgui.h>

#include "game/ap/ap_output_folder.h"
#include "platform/user_folders.h"
#include "settings/child_programs.h"
#include "settings/config_paths.h"
#include "settings/disc_search.h"
#include "settings/disc_status.h"
#include "settings/user_paths.h"
#include "setup/app.h"
#include "setup/setup_text.h"

namespace kv::setup {
namespace fs = std::filesystem;
using settings::DiscKind;

// ---- Discs ----

const settings::DiscIdentity& App::disc_check(const std::string& path) {
  // Answers from the cache when this path was checked before, so the pages can ask on each frame
  // without reading the image again. A path already in the map keeps its first answer here, even
  // if the file changes meanwhile.
  auto found = disc_checks_.find(path);
  if (found != disc_checks_.end()) return found->second;
  settings::DiscIdentity identity;
  // An empty path is not looked up on disk; it is cached with a default-made identity like any
  // other key.
  if (!path.empty()) identity = settings::identify_disc_image(settings::utf8_path(path));
  return disc_checks_.emplace(path, identity).first->second;
}

// Passes two references from disc_check at once. The second call may insert into the cache, so the
// container must keep references to its elements valid across an insert.
StatusTone App::disc_box_tone(int box) {
  return setup::disc_box_tone(box, disc_check(current_.disc1), disc_check(current_.disc2));
}

DiscLookups App::disc_lookups() {
  // The spelled-out return type matters: without it the lambda would return a copy of the identity
  // instead of a reference to the cached one.
  return {[this](const std::string& path) -> const settings::DiscIdentity& { return disc_check(path); },
          [](const std::string& disc1) { return settings::find_disc2_beside(settings::utf8_path(disc1)); }};
}

// Works on a copy of the status line and stores it back afterwards, while current_ is passed in
// directly and can be changed by the detection.
void App::autodetect(bool quiet) {
  DiscsStatus status{discs_status_, discs_status_tone_};
  autodetect_discs(settings::pick_discs(settings::disc_search_folders(settings::config_folder())), quiet,
                   disc_lookups(), current_, status);
  discs_status_ = status.text;
  discs_status_tone_ = status.tone;
}

void App::apply_disc_answer(int kind, const std::string& path) {
  DiscsStatus status{discs_status_, discs_status_tone_};
  // The setup:: prefix is needed: inside the class the plain name finds this two-argument member,
  // which hides the free function that does the work.
  setup::apply_disc_answer(kind, path, disc_lookups(), current_, status);
  discs_status_ = status.text;
  discs_status_tone_ = status.tone;
}

// Draws one disc's path field, Browse button and status line. It edits current_ in place, so the
// status below the field already belongs to the text typed in this frame.
void App::disc_box(int box) {
  // Both boxes use the same labels, such as "##path" and "Browse...", so the box number has to be
  // part of the ImGui ID to keep the two apart.
  ImGui::PushID(box);
  const float fs = ImGui::GetFontSize();
  section_header(fonts_, box == 1 ? "Disc 1" : "Disc 2");
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  help_text(box == 1 ? "(required)" : "(optional)");
  std::string& path = box == 1 ? current_.disc1 : current_.disc2;
  // Width kept free at the right of the path field, so that the button and the gap before it fit
  // on the same line.
  const float reserve = label_button_width("Browse...") + ImGui::GetStyle().ItemSpacing.x;
  if (path_field(
          "##path", path,
          box == 1 ? "Choose your Disc 1 image (.cue, .bin, .iso or .img)" : "Choose your Disc 2 image (optional)",
          reserve)) {
    // The line from the last detection or dialog answer was about the earlier path, so it goes
    // once the field reports true.
    discs_status_.clear();
  }
  ImGui::SameLine();
  // Only one file dialog may be open at a time; open_dialog refuses a second one as well.
  ImGui::BeginDisabled(dialog_pending_);
  if (ImGui::Button("Browse...")) open_dialog(box == 1 ? kDialogDisc1 : kDialogDisc2);
  ImGui::EndDisabled();
  std::string text;
  // For Disc 2 a mismatch with Disc 1 comes before the image's own status, which is used only when
  // disc_mismatch has nothing to say.
  if (box == 2) text = disc_mismatch();
  if (text.empty()) text = settings::disc_status_text(disc_check(path), box);
  status_text(disc_box_tone(box), text);
  (void)fs;
  ImGui::PopID();
}

void App::discs_page() {
  const float fs = ImGui::GetFontSize();
  page_title("Discs");
  if (options_.from_game && !disc1_valid()) {
    // The child window takes its background and padding from these two pushes when it begins; both
    // are popped after EndChild, once each.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(40, 52, 84, 255));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.8f * fs, 0.6f * fs));
    // As tall as its text: one line in a wide window, more where it wraps.
    ImGui::BeginChild("##waiting", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysUseWindowPadding);
    // A wrap position of 0 wraps at the right edge of the window's content, and that gives the
    // automatic height something to follow.
    ImGui::PushTextWrapPos(0.0f);
    info_text("The game needs your Disc 1 image before it can start. Choose it below, then press Save & Play.");
    ImGui::PopTextWrapPos();
    // EndChild is due whatever BeginChild returned, so the result is not tested.
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 0.2f * fs));
  }
  help_text(
      "Korvane plays Aruvell from images of your own discs, the North American, European (English), French or "
      "German release (both discs the same one): cue sheets with their bin files, or iso / img images.");
  disc_box(1);
  disc_box(2);
  if (disc_check(current_.disc2).kind == DiscKind::none) {
    help_text(
        "Without Disc 2 you can play until the story changes discs; the game then asks for it, as the console "
        "did.");
  }
  ImGui::Dummy(ImVec2(0, 0.4f * fs));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 0.2f * fs));
  if (ImGui::Button("Auto-detect")) autodetect(false);
  ImGui::SameLine();
  // Built on each frame the page is drawn, as both the button and its tooltip need the list.
  const std::vector<fs::path> folders = settings::disc_search_folders(settings::config_folder());
  ImGui::BeginDisabled(options_.test_run);
  if (ImGui::Button("Open discs folder") && !folders.empty()) {
    // The first folder that exists is opened. If none does, the last in the list stays the target:
    // with three folders of which only the second exists, the second opens; with none, the third.
    fs::path target = folders.back();
    for (const fs::path& folder : folders) {
      std::error_code ec;
      // With the error_code overload a folder that can't be examined counts as absent instead of
      // throwing out of the page.
      if (fs::is_directory(folder, ec)) {
        target = folder;
        break;
      }
    }
    open_folder(target);
  }
  ImGui::EndDisabled();
  // Asks about the last item, still the button, so no widget may be added in between.
  // AllowWhenDisabled shows the folder list in a test run too, when the button is disabled.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip | ImGuiHoveredFlags_AllowWhenDisabled)) {
    std::string tip = "The game looks for disc images in:";
    for (const fs::path& folder : folders) tip += "\n" + settings::path_utf8(folder);
    // The folder names go through "%s", so a percent sign in a path is not read as a format.
    ImGui::SetTooltip("%s", tip.c_str());
  }
  if (!discs_status_.empty()) status_text(discs_status_tone_, discs_status_);
  help_text("Tip: put your disc images in a folder named \"discs\" next to the game and it finds them by itself.");
}

// ---- Dialogs ----

namespace {

// What SDL's dialog callback needs after open_dialog has returned: the queue and the dialog kind. The
// callback frees it.
struct DialogRequest {
  // Shared with the App, so the queue and its mutex outlive whichever of the two goes first.
  std::shared_ptr<DialogAnswerQueue> queue;
  int kind = 0;
  // SDL reads the filters until it calls back.
  std::vector<DialogFilter> filter_texts;
  // These hold bare pointers into the strings of filter_texts, which therefore must not change or
  // move once this list is filled.
  std::vector<SDL_DialogFileFilter> filters;
};

// May run on another thread than the one that opened the dialog, so it touches nothing of the App
// and only adds an answer to the locked queue. take_dialog_answers does the rest.
void SDLCALL dialog_answered(void* userdata, const char* const* files, int /*filter*/) {
  // Takes over the request made by open_dialog, so it is freed on return in all three outcomes.
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(userdata));
  // The text stays empty if the user cancelled; an answer is queued even then, because it is what
  // lets dialog_pending_ be cleared.
  DialogAnswer answer{request->kind, {}};
  // SDL passes a null list for an error and a list that starts with null for a cancelled dialog.
  // Otherwise the first entry is the chosen path.
  if (files == nullptr) {
    // The leading \x01 marks the text as an error message and not a path; take_dialog_answers
    // tests for it and strips it.
    answer.text = std::string("\x01") + SDL_GetError();
  } else if (files[0] != nullptr) {
    answer.text = files[0];
  }
  // Declared after request, so it is destroyed first: the mutex is unlocked before the request
  // drops what may be the last reference to the queue that holds it.
  std::lock_guard lock(request->queue->mutex);
  request->queue->answers.push_back(std::move(answer));
}

}  // namespace

// Starts a dialog and returns at once. The choice arrives later through dialog_answered and is
// applied by take_dialog_answers, which also allows the next dialog.
void App::open_dialog(int kind) {
  if (options_.test_run || dialog_pending_) return;
  DialogFolders folders;
  // The Archipelago output folder is looked up only for the seed dialog; for other kinds it keeps
  // its default value.
  if (kind == kDialogSeed) folders.archipelago_output = game::ap::archipelago_output_folder();
  folders.downloads = platform::user_downloads_folder();
  folders.disc_folders = settings::disc_search_folders(settings::config_folder());
  const FileDialogRequest request = dialog_request(kind, current_, folders);
  // The callback holds the queue, never the App: an answer after the App is gone is dropped with the queue.
  auto* pending = new DialogRequest{dialog_answers_, kind, request.filters, {}};
  // Set before SDL is called, so the flag is already in place however soon the answer is queued.
  dialog_pending_ = true;
  // A named string, because its c_str() is handed to SDL further down and the buffer has to last
  // until then.
  const std::string start = request.start.empty() ? std::string() : settings::path_utf8(request.start);
  std::vector<SDL_DialogFileFilter>& filters = pending->filters;
  // Points at the request's own copy of the texts on the heap. The strings in the local request
  // are gone when this function returns, while SDL may still be reading the filters.
  for (const DialogFilter& f : pending->filter_texts) filters.push_back({f.name.c_str(), f.pattern.c_str()});
  // SDL's open-file or open-folder dialog, one path, with the request's title; SDL copies what it keeps.
  const SDL_PropertiesID props = SDL_CreateProperties();
  if (!filters.empty()) {
    SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, filters.data());
    SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, static_cast<Sint64>(filters.size()));
  }
  SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, window_);
  if (!start.empty()) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, start.c_str());
  SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
  SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, request.title.c_str());
  // From here on pending belongs to the callback, which may already have freed it when this call
  // returns. Neither it nor filters, which refers into it, may be used below.
  SDL_ShowFileDialogWithProperties(request.folder ? SDL_FILEDIALOG_OPENFOLDER : SDL_FILEDIALOG_OPENFILE,
                                   dialog_answered, pending, props);
  SDL_DestroyProperties(props);
}

// Applies the queued answers to current_ on the caller's side. It has to be called regularly,
// since in this code nothing else turns the Browse buttons back on after a dialog.
void App::take_dialog_answers() {
  std::vector<DialogAnswer> answers;
  {
    std::lock_guard lock(dialog_answers_->mutex);
    // Swapping empties the queue in one short step, so the callback is not kept waiting on the
    // lock while messages are shown or an installation begins.
    answers.swap(dialog_answers_->answers);
  }
  for (const DialogAnswer& answer : answers) {
    // Cleared before the answer is looked at, so a cancelled or failed dialog also frees the way
    // for the next one.
    dialog_pending_ = false;
    // Cancelled: the setting keeps its earlier value.
    if (answer.text.empty()) continue;
    if (answer.text[0] == '\x01') {
      // Skips the one-byte mark and passes on SDL's message alone.
      show_message(dialog_error_text(std::string_view(answer.text).substr(1)));
      continue;
    }
    switch (answer.kind) {
      case kDialogDisc1:
      case kDialogDisc2:
        // Discs don't just store the path as the cards do: the answer goes through the same
        // lookups as detection and can change the status line.
        apply_disc_answer(answer.kind, answer.text);
        break;
      case kDialogCard1:
        // Slot numbers start at 1 and the array at 0, so card 1 is element 0. Whether the card is
        // inserted is left as it was.
        current_.card_path[0] = answer.text;
        break;
      case kDialogCard2:
        current_.card_path[1] = answer.text;
        break;
      case kDialogModsFolder:
        current_.mods_folder = answer.text;
        break;
      case kDialogSeed:
        current_.ap_seed = answer.text;
        // The entry was picked for the seed file used before, so it must not be carried over to
        // the new one.
        current_.ap_seed_entry.clear();
        break;
      case kDialogModPackage:
        // Unlike the other kinds, a package isn't stored as a setting here; choosing it starts the
        // installation.
        begin_mod_install(answer.text);
        break;
      default:
        break;
    }
  }
}

// ---- Display ----

namespace {

struct DisplayInfo {
  std::string name;
  SDL_Rect usable{};
  // The two flags tell a failed SDL query from real values; while one is false, the matching
  // struct holds only zeros.
  bool has_usable = false;
  bool has_desktop = false;
  SDL_DisplayMode desktop{};
};

// The primary display first, then the others in SDL's order.
std::vector<SDL_DisplayID> display_order() {
  // The position in this list plus one is the number kept in d.monitor. With displays 3, 5 and 7
  // and 5 as primary, the order is 5, 3, 7, so monitor 2 means display 3.
  std::vector<SDL_DisplayID> order;
  const SDL_DisplayID primary = SDL_GetPrimaryDisplay();
  // SDL returns 0 when it can't tell the primary display; the others then keep SDL's order with
  // nothing put in front.
  if (primary != 0) order.push_back(primary);
  int count = 0;
  SDL_DisplayID* ids = SDL_GetDisplays(&count);
  if (ids != nullptr) {
    for (int i = 0; i < count; ++i) {
      if (ids[i] != primary) order.push_back(ids[i]);
    }
    // The array from SDL_GetDisplays belongs to the caller.
    SDL_free(ids);
  }
  return order;
}

}  // namespace

// Edits current_.display directly. Mode and monitor are settled first, because the size and
// resolution rows below depend on both within the same frame.
void App::display_page() {
  const float fs = ImGui::GetFontSize();
  settings::DisplaySettings& d = current_.display;
  page_title("Display");
  section_header(fonts_, "Window mode");
  static const char* kModes[3] = {"Windowed", "Borderless full screen", "Full screen"};
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.16f * fs, 0.16f * fs));
  for (int m = 0; m < 3; ++m) {
    if (m > 0) ImGui::SameLine(0, 1.6f * fs);
    // The stored mode is the index into kModes: 0 window, 1 borderless, 2 full screen. The
    // branches below rely on that order.
    if (ImGui::RadioButton(kModes[m], d.mode == m)) d.mode = m;
  }
  ImGui::PopStyleVar();
  if (d.mode == 0) help_text("A window you can move and resize.");
  if (d.mode == 1) help_text("Covers the screen at the desktop's resolution; switching to other programs is instant.");
  if (d.mode == 2) help_text("Takes over the monitor in the resolution chosen below.");
  ImGui::Dummy(ImVec2(0, 0.2f * fs));

  const std::vector<SDL_DisplayID> order = display_order();
  const int count = static_cast<int>(order.size());
  // A stored number without a matching display is shown as 1, but the setting is left alone. With
  // monitor 3 saved and two connected, the page shows 1 and the 3 stays until the user picks
  // another.
  const int shown = d.monitor >= 1 && d.monitor <= count ? d.monitor : 1;
  // Display names can be missing or empty, so the number always leads: a nameless second display
  // reads "2: Display".
  auto monitor_label = [&](int index) {
    const char* name =
        index >= 1 && index <= count ? SDL_GetDisplayName(order[static_cast<std::size_t>(index - 1)]) : nullptr;
    return std::to_string(index) + ": " + (name != nullptr && *name != 0 ? name : "Display") +
           (index == 1 ? " (main)" : "");
  };
  if (count > 1) {
    row_label("Monitor", 9 * fs);
    ImGui::SetNextItemWidth(18 * fs);
    if (ImGui::BeginCombo("##monitor", monitor_label(shown).c_str())) {
      for (int i = 1; i <= count; ++i) {
        if (ImGui::Selectable(monitor_label(i).c_str(), i == shown)) d.monitor = i;
      }
      ImGui::EndCombo();
    }
  }
  DisplayInfo info;
  if (count > 0) {
    const SDL_DisplayID index = order[static_cast<std::size_t>(shown - 1)];
    // The usable area leaves out parts the desktop reserves, such as a taskbar, which is what a
    // window has to fit into.
    info.has_usable = SDL_GetDisplayUsableBounds(index, &info.usable);
    if (const SDL_DisplayMode* desktop = SDL_GetDesktopDisplayMode(index); desktop != nullptr) {
      info.has_desktop = true;
      info.desktop = *desktop;
    }
  }
  if (d.mode == 0) {
    // Without usable bounds there is nothing to measure against, so sizes up to 8 are offered.
    const int fit = info.has_usable ? largest_fitting_scale(info.usable.w, info.usable.h) : 8;
    row_label("Window size", 9 * fs);
    ImGui::SetNextItemWidth(20 * fs);
    if (ImGui::BeginCombo("##scale", window_size_label(d.scale, fit).c_str())) {
      // Runs past the fitting sizes when a larger one is saved, so the current choice is always in
      // the list: with fit 4 and scale 6, the rows go from 1 to 6.
      for (int n = 1; n <= std::max(fit, d.scale); ++n) {
        if (ImGui::Selectable(window_size_label(n, fit).c_str(), n == d.scale)) d.scale = n;
      }
      ImGui::EndCombo();
    }
  } else if (d.mode == 2) {
    struct Mode {
      int w;
      int h;
      float hz;
    };
    std::vector<Mode> modes;
    if (count > 0) {
      const SDL_DisplayID index = order[static_cast<std::size_t>(shown - 1)];
      int n = 0;
      SDL_DisplayMode** list = SDL_GetFullscreenDisplayModes(index, &n);
      for (int i = 0; list != nullptr && i < n; ++i) {
        const SDL_DisplayMode& mode = *list[i];
        const Mode m{mode.w, mode.h, mode.refresh_rate};
        // SDL can list a size and rate more than once, for instance for different pixel formats.
        // Rates within 0.05 Hz count as the same: 59.94 and 59.95 become one row, 59.94 and 60.00
        // stay two.
        const bool dup = std::any_of(modes.begin(), modes.end(), [&](const Mode& k) {
          return k.w == m.w && k.h == m.h && std::fabs(k.hz - m.hz) <= 0.05f;
        });
        if (!dup) modes.push_back(m);
      }
      // The pointers and the modes they lead to are one allocation, so this single call frees them
      // all; modes has its own copies by now.
      SDL_free(list);
    }
    const std::string desktop_label =
        info.has_desktop
            ? "Desktop  (" + mode_text(info.desktop.w, info.desktop.h, info.desktop.refresh_rate) +
                  ")"
            : std::string("Desktop");
    // A width or height below 1 stands for the desktop's own mode, which is why picking that row
    // writes zeros.
    const bool desktop = d.width < 1 || d.height < 1;
    auto matches = [&](const Mode& m) {
      return m.w == d.width && m.h == d.height && std::fabs(m.hz - d.refresh) <= 0.05f;
    };
    std::string preview = desktop_label;
    if (!desktop) {
      preview = mode_text(d.width, d.height, d.refresh);
      const bool listed = std::any_of(modes.begin(), modes.end(), [&](const Mode& m) {
        // Looser than matches: a saved refresh of 0 or less accepts any rate at that size. So 1920
        // x 1080 at 0 Hz gets no "closest mode" note if the size is listed at some rate.
        return m.w == d.width && m.h == d.height && (d.refresh <= 0 || std::fabs(m.hz - d.refresh) <= 0.05f);
      });
      if (!listed) preview += "  (closest mode is used)";
    }
    row_label("Resolution", 9 * fs);
    ImGui::SetNextItemWidth(20 * fs);
    if (ImGui::BeginCombo("##resolution", preview.c_str())) {
      if (ImGui::Selectable(desktop_label.c_str(), desktop)) {
        d.width = d.height = 0;
        d.refresh = 0;
      }
      for (std::size_t i = 0; i < modes.size(); ++i) {
        // The row number keeps the IDs apart even when two modes come out as the same text.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(mode_text(modes[i].w, modes[i].h, modes[i].hz).c_str(), !desktop && matches(modes[i]))) {
          d.width = modes[i].w;
          d.height = modes[i].h;
          d.refresh = modes[i].hz;
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  } else if (d.mode == 1) {
    row_label("Resolution", 9 * fs);
    const std::string text =
        info.has_desktop ? "The desktop's: " + std::to_string(info.desktop.w) + " x " + std::to_string(info.desktop.h)
                         : std::string("The desktop's");
    ImGui::TextUnformatted(text.c_str());
  }
  section_header(fonts_, "Picture");
  // A square box of one font height with 0.16 of padding on either side is 1.32 font heights wide.
  // Adding ImGui's gap between box and label puts the help text under the label.
  const float indent = 1.32f * fs + ImGui::GetStyle().ItemInnerSpacing.x;
  compact_checkbox("Vertical sync", &d.vsync);
  ImGui::Indent(indent);
  help_text("Shows each frame in step with the monitor's refresh, so the picture never tears.");
  ImGui::Unindent(indent);
  compact_checkbox("Dithering", &d.dither);
  ImGui::Indent(indent);
  help_text("The PlayStation's colour dithering, as on a real console. Off gives smooth, banded gradients.");
  ImGui::Unindent(indent);
  ImGui::Dummy(ImVec2(0, 0.3f * fs));
  info_text("While playing, F11 or Alt+Enter switches between the window and full screen.");
}

// ---- Sound and Gameplay ----

void App::sound_page() {
  const float fs = ImGui::GetFontSize();
  page_title("Sound");
  compact_checkbox("Sound on", &current_.audio_on);
  ImGui::Dummy(ImVec2(0, 0.3f * fs));
  // Turning sound off only greys the slider; the volume is kept for when it is turned on again.
  ImGui::BeginDisabled(!current_.audio_on);
  row_label("Volume", 6 * fs);
  ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, 20 * fs));
  // AlwaysClamp also holds values typed in with Ctrl+click to 0 to 100; a plain slider limits only
  // dragging.
  ImGui::SliderInt("##volume", &current_.volume, 0, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp);
  ImGui::EndDisabled();
  ImGui::Dummy(ImVec2(0, 0.3f * fs));
  help_text("Music, voices and sound effects all follow this volume.");
}

void App::gameplay_page() {
  const float fs = ImGui::GetFontSize();
  settings::MessageOptions& m = current_.messages;
  const float indent = 1.32f * fs + ImGui::GetStyle().ItemInnerSpacing.x;
  page_title("Gameplay");
  section_header(fonts_, "Dialogue");
  compact_checkbox("Instant text", &m.instant_text);
  ImGui::Indent(indent);
  help_text(
      "Each message page appears at once instead of letter by letter. Pauses the scenes time themselves still "
      "wait.");
  ImGui::Unindent(indent);
  compact_checkbox("Auto-advance", &m.auto_advance);
  ImGui::Indent(indent);
  help_text(
      "A message waiting for the confirm button moves on by itself, as if you had pressed it. It stops at every "
      "choice (yes / no, shops, inns, names): you always choose.");
  ImGui::Dummy(ImVec2(0, 0.2f * fs));
  ImGui::BeginDisabled(!m.auto_advance);
  row_label("Wait", 4 * fs);
  ImGui::SetNextItemWidth(12 * fs);
  // The preview comes from the stored delay and not from the list, so a value outside the five
  // choices is still shown, with no row marked, and stays until one is picked.
  if (ImGui::BeginCombo("##auto_advance_delay", wait_label(m.auto_advance_delay).c_str())) {
    for (const int choice : {500, 1000, 1500, 2000, 3000}) {
      if (ImGui::Selectable(wait_label(choice).c_str(), choice == m.auto_advance_delay)) m.auto_advance_delay = choice;
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("after the page is complete");
  ImGui::Unindent(indent);
  ImGui::Dummy(ImVec2(0, 0.3f * fs));
  help_text(
      "Both are off by default; with them off the game plays exactly as the original. They never change what "
      "happens, only how long the messages wait, and work in every game, Archipelago seeds included. The game's "
      "own message speed (in the camp menu's options) still applies while instant text is off.");
}

// ---- Controls ----

namespace {

// Indexed by the same button numbers as bindings.keys and bindings.pads, so the order must agree
// with the settings::k... constants used in controls_page.
constexpr const char* kShownNames[16] = {"L2",       "R2",          "L1",         "R1",        "Triangle", "Circle",
                                         "Cross",    "Square",      "Select",     "L3",        "R3",       "Start",
                                         "D-pad Up", "D-pad Right", "D-pad Down", "D-pad Left"};

}  // namespace

// Offers an event to the running capture and returns whether it was used. Without a capture
// (capture_button_ is -1) each event is left to others.
bool App::filter_event(const SDL_Event& event) {
  if (capture_button_ < 0) return false;
  // Writes the new binding straight into current_.bindings; what remains here is to update the
  // capture state.
  const CaptureStep step = capture_binding(event, capture_button_, capture_pad_, current_.bindings);
  // A step without a notice leaves the earlier one standing, so the user can still read it.
  if (step.notice) capture_notice_ = *step.notice;
  if (step.finished) capture_button_ = -1;
  return step.used;
}

// Draws one binding box and starts a capture when clicked. The key or button itself arrives later
// through filter_event, which finds the target in capture_button_ and capture_pad_.
void App::binding_cell(int button, bool pad, float width, bool duplicate) {
  const auto b = static_cast<std::size_t>(button);
  const bool capturing = capture_button_ == button && capture_pad_ == pad;
  // Gives each box its own ID: button 6 uses 12 for the keyboard and 13 for the gamepad.
  ImGui::PushID(2 * button + (pad ? 1 : 0));
  // Counts the colours pushed on the path taken, so that the single pop below matches: 3 while
  // capturing, 1 for a duplicate, otherwise 0.
  int pushed = 0;
  std::string label;
  const char* tip = nullptr;
  if (capturing) {
    label = "Press now";
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.24f, 0.48f, 0.85f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.30f, 0.55f, 0.92f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    pushed = 3;
    tip = "Esc cancels, Delete leaves it unbound";
  } else {
    label = pad ? pad_button_label(current_.bindings.pads[b]) : key_label(current_.bindings.keys[b]);
    if (duplicate) {
      ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(240, 200, 120, 255));
      pushed = 1;
    }
    tip = "Click, then press the key or button for this PlayStation button";
  }
  // The text after ## isn't drawn. A click on the box already capturing changes nothing, while a
  // click on another box moves the capture there.
  if (ImGui::Button((label + "##box").c_str(), ImVec2(width, 0)) && !capturing) {
    capture_button_ = button;
    capture_pad_ = pad;
    capture_notice_.clear();
  }
  ImGui::PopStyleColor(pushed);
  // Refers to the last item, so it must follow the button; the colours are popped first to keep
  // them out of the tooltip.
  ImGui::SetItemTooltip("%s", tip);
  ImGui::PopID();
}

// Finds the duplicates and measures all labels before the table begins, because the column widths
// and the warning colours must be known when the cells are drawn.
void App::controls_page() {
  const float fs = ImGui::GetFontSize();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 start = ImGui::GetCursorPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  page_title("Controls");
  const float after_title = ImGui::GetCursorPosY();
  // Goes back up to put the button at the right end of the title's line; after_title then returns
  // the cursor below the title.
  ImGui::SetCursorPos(ImVec2(start.x + avail - label_button_width("Reset to defaults"), start.y));
  if (ImGui::Button("Reset to defaults")) {
    const settings::InputBindings defaults = settings::input_bindings_defaults();
    current_.bindings.keys = defaults.keys;
    current_.bindings.pads = defaults.pads;
    // -1 means the game's own dead zone, not a size of its own.
    current_.bindings.stick_deadzone = -1;
    current_.bindings.stick_dpad = true;
    // Ends a running capture, which would otherwise overwrite one of the fresh defaults with the
    // next key press.
    capture_button_ = -1;
    capture_notice_.clear();
  }
  ImGui::SetCursorPosY(after_title);
  help_text("Click a box, then press the key or gamepad button for it (Esc cancels, Delete unbinds).");

  settings::InputBindings& bind = current_.bindings;
  std::array<bool, 16> key_dup{};
  std::array<bool, 16> pad_dup{};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 16; ++i) {
    // Starting at i + 1 compares each pair once. Three buttons on one key still give three lines,
    // one for each pair.
    for (std::size_t j = i + 1; j < 16; ++j) {
      // Unbound entries, 0 for a key and -1 for a gamepad button, don't count as duplicates of
      // each other.
      if (bind.keys[i] != 0 && bind.keys[i] == bind.keys[j]) {
        key_dup[i] = key_dup[j] = true;
        lines.push_back("The " + key_label(bind.keys[i]) + " key presses both " + kShownNames[i] + " and " +
                        kShownNames[j] + ".");
      }
      if (bind.pads[i] != -1 && bind.pads[i] == bind.pads[j]) {
        pad_dup[i] = pad_dup[j] = true;
        lines.push_back("The gamepad's " + pad_button_label(bind.pads[i]) + " presses both " + kShownNames[i] +
                        " and " + kShownNames[j] + ".");
      }
    }
  }
  float ps = ImGui::CalcTextSize("PlayStation").x;
  float kb = 4.5f * fs;
  float gp = 5.5f * fs;
  for (std::size_t i = 0; i < 16; ++i) {
    ps = std::max(ps, ImGui::CalcTextSize(kShownNames[i]).x);
    kb = std::max(kb, ImGui::CalcTextSize(key_label(bind.keys[i]).c_str()).x + 0.6f * fs);
    gp = std::max(gp, ImGui::CalcTextSize(pad_button_label(bind.pads[i]).c_str()).x + 0.6f * fs);
  }
  const float gap = 0.8f * fs;
  // What is left for the four binding columns after both name columns, the gap and the cell
  // padding: 7 columns with 0.2 on either side make 2.8 font heights.
  const float spare = ImGui::GetContentRegionAvail().x - 2 * ps - gap - 2.8f * fs;
  // Only ever widens. With kb 4.5, gp 5.5 and 30 to spare, the four columns need 20, so the factor
  // is 1.5 and they become 6.75 and 8.25. In a narrow window the measured widths stay.
  if (spare > 0 && 2 * (kb + gp) < spare) {
    const float factor = spare / (2 * (kb + gp));
    kb *= factor;
    gp *= factor;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0.2f * fs, 0.1f * fs));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.3f * fs, 0.2f * fs));
  if (ImGui::BeginTable("##controls", 7, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX)) {
    const char* heads[7] = {"PlayStation", "Keyboard", "Gamepad", "", "PlayStation", "Keyboard", "Gamepad"};
    const float widths[7] = {ps, kb, gp, gap, ps, kb, gp};
    for (int c = 0; c < 7; ++c) {
      ImGui::TableSetupColumn(c == 3 ? "##gap" : heads[c], ImGuiTableColumnFlags_WidthFixed, widths[c]);
    }
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    for (int c = 0; c < 7; ++c) {
      ImGui::TableSetColumnIndex(c);
      ImGui::TextDisabled("%s", heads[c]);
    }
    // Together the two lists name each of the 16 buttons once; a button left out could not be
    // rebound on this page.
    static const int kLeft[8] = {settings::kUp,    settings::kDown,   settings::kLeft, settings::kRight,
                                 settings::kStart, settings::kSelect, settings::kL3,   settings::kR3};
    static const int kRight[8] = {settings::kCross, settings::kCircle, settings::kSquare, settings::kTriangle,
                                  settings::kL1,    settings::kR1,     settings::kL2,     settings::kR2};
    for (int r = 0; r < 8; ++r) {
      ImGui::TableNextRow();
      for (int side = 0; side < 2; ++side) {
        const int button = side == 0 ? kLeft[r] : kRight[r];
        // Each half takes three columns, and column 3 is the empty gap, so the right half starts
        // at 4.
        const int col = side == 0 ? 0 : 4;
        ImGui::TableSetColumnIndex(col);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(kShownNames[button]);
        ImGui::TableSetColumnIndex(col + 1);
        binding_cell(button, false, kb, key_dup[static_cast<std::size_t>(button)]);
        ImGui::TableSetColumnIndex(col + 2);
        binding_cell(button, true, gp, pad_dup[static_cast<std::size_t>(button)]);
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar(2);
  for (const std::string& line : lines) warning_text(line);
  if (!capture_notice_.empty()) info_text(capture_notice_);
  section_header(fonts_, "Analog stick");
  compact_checkbox("The left stick also works the d-pad (menus, as on the console)", &bind.stick_dpad);
  row_label("Dead zone", 6 * fs);
  ImGui::SetNextItemWidth(14 * fs);
  // Shows the game's own setting as 25 through a local copy. It is stored only when the slider
  // moves, so just opening the page doesn't turn -1 into a fixed 25.
  int zone = bind.stick_deadzone < 0 ? 25 : bind.stick_deadzone;
  if (ImGui::SliderInt("##deadzone", &zone, 0, 60, "%d%%", ImGuiSliderFlags_AlwaysClamp)) bind.stick_deadzone = zone;
  ImGui::SameLine();
  ImGui::BeginDisabled(bind.stick_deadzone < 0);
  if (ImGui::Button("Game's")) bind.stick_deadzone = -1;
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("The game's own: 25%%");
  help_text("How far the stick moves before the game notices: raise it if your character walks by itself.");
  (void)style;
}

// ---- Memory cards ----

const CardCheck& App::card_check(const std::string& path) {
  // Works like disc_check: the file is examined once for each path, and later frames get the
  // stored result.
  auto found = card_checks_.find(path);
  if (found != card_checks_.end()) return found->second;
  return card_checks_.emplace(path, check_card_file(settings::utf8_path(path))).first->second;
}

// Draws one slot and edits its settings in place. Each early return has to pop the ID pushed at
// the top, or the rest of the window would be drawn under it.
void App::card_slot_panel(int slot) {
  const auto s = static_cast<std::size_t>(slot - 1);
  ImGui::PushID(slot);
  section_header(fonts_, slot == 1 ? "Slot 1" : "Slot 2");
  const std::string default_path = settings::path_utf8(settings::default_memcard_path(slot));
  bool inserted = current_.card_inserted[s];
  if (compact_checkbox("Card inserted", &inserted)) {
    current_.card_inserted[s] = inserted;
    // The default is filled in only when there is no path, so taking a card out and putting it
    // back keeps the file chosen before.
    if (inserted && current_.card_path[s].empty()) current_.card_path[s] = default_path;
  }
  if (!current_.card_inserted[s]) {
    info_text("Empty slot.");
    ImGui::PopID();
    return;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  path_field("##card", current_.card_path[s], "A memory card image (.mcd)",
             label_button_width("Browse...") + label_button_width("Default") + 2 * style.ItemSpacing.x);
  ImGui::SameLine();
  ImGui::BeginDisabled(dialog_pending_);
  if (ImGui::Button("Browse...")) open_dialog(slot == 1 ? kDialogCard1 : kDialogCard2);
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Default")) current_.card_path[s] = default_path;
  ImGui::SetItemTooltip("%s", default_path.c_str());
  // A reference to the setting, read after the field and the buttons, so the checks below see what
  // was changed in this frame.
  const std::string& path = current_.card_path[s];
  // Tested for slot 2 only, so a shared file is reported once, and before the card check, whose
  // result would not matter then.
  if (slot == 2 && current_.card_inserted[0] && same_file(current_.card_path[0], path)) {
    status_text(kToneError, "Slot 1 uses this file already. Each slot needs its own card file.");
    ImGui::PopID();
    return;
  }
  if (path.empty()) {
    warning_text("No file chosen: the slot will be empty.");
    ImGui::PopID();
    return;
  }
  // A copy of the cached result; an empty path has been turned away above and never reaches the
  // cache from here.
  const CardCheck check = card_check(path);
  switch (check.kind) {
    case kCardMissing:
      info_text("No card file here yet: the game creates a new, formatted card when it starts.");
      break;
    case kCardNotCard:
      status_text(kToneError, "Not a memory card image (the game uses raw 128 KB cards: .mcd / .mcr).");
      break;
    case kCardGme:
      warning_text("A DexDrive save (.gme), with " + count_text(check.saves, "Aruvell save", "Aruvell saves") +
                   ". The game needs a raw card: make a .mcd copy to use it.");
      if (ImGui::Button("Make a .mcd copy")) {
        std::string error;
        const std::optional<fs::path> copy = make_mcd_copy(settings::utf8_path(path), settings::config_folder(), error);
        // On success the slot switches to the copy, which is then checked under its own path on
        // the next frame. On failure the slot keeps the .gme and the reason is shown.
        if (copy) {
          current_.card_path[s] = settings::path_utf8(*copy);
        } else {
          show_message(error);
        }
      }
      break;
    case kCardUnformatted:
      warning_text("Unformatted card: the game offers to format it.");
      break;
    default:
      status_text(kToneOk, (check.saves == 0 ? std::string("No Aruvell saves yet")
                                             : count_text(check.saves, "Aruvell save", "Aruvell saves")) +
                               ", " + count_text(check.free_blocks, "free block", "free blocks") + ".");
      break;
  }
  ImGui::PopID();
}

void App::memcards_page() {
  page_title("Memory cards");
  help_text(
      "The game saves on memory card images, like a PlayStation's cards: one save takes one of a card's 15 "
      "blocks. The cards are files you can copy and back up. Emulators' raw cards (.mcd / .mcr) work too.");
  // The seed is inspected only when Archipelago is on and a seed is chosen. The note appears only
  // if that seed is usable; the slots stay editable either way.
  if (current_.ap_enabled && !current_.ap_seed.empty() && inspect_seed(current_.ap_seed, current_.ap_seed_entry).ok) {
    info_text(
        "An Archipelago seed is chosen: the game plays on that seed's own memory card (Archipelago page), not on "
        "these. They are used again once the seed is cleared.");
  }
  card_slot_panel(1);
  card_slot_panel(2);
}

// ---- Banner ----

void App::update_banner() {
  // Does nothing until there is a valid Disc 1, a path not tried yet and a way to create textures.
  // Later calls for the same disc end here, so it can be called often.
  if (!disc1_valid() || current_.disc1 == banner_source_ || !textures_.create) return;
  // Noted before the image is read, so a disc whose banner can't be read is not read again on each
  // call; only a different path brings a new attempt.
  banner_source_ = current_.disc1;
  const std::optional<BannerImage> image = read_banner_image(settings::utf8_path(current_.disc1));
  if (!image) return;
  const BannerImage banner = crop_banner(*image, 20, 106, 600, 110);
  if (banner.width < 1 || banner.height < 1) return;
  const std::uint64_t handle = textures_.create(banner.pixels.data(), banner.width, banner.height);
  if (handle == 0) return;
  // The old texture goes only after the new one exists. Any failure above leaves the earlier
  // banner and its size in place.
  if (banner_texture_ != 0 && textures_.destroy) textures_.destroy(banner_texture_);
  banner_texture_ = handle;
  banner_width_ = banner.width;
  banner_height_ = banner.height;
}

}  // namespace kv::setup
