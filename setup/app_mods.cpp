// Setup's Mods page: the catalog cache, the load order, install and remove, and the patch analysis.
//
// Index: ---- Catalog and order ---- / ---- Install and remove ---- / ---- Patch analysis ---- / ---- Page ----
#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "mods/loaded_mods.h"
#include "mods/order_text.h"
#include "runtime/base/log.h"
#include "settings/config_paths.h"
#include "setup/app.h"
#include "setup/setup_text.h"

namespace kv::setup {
namespace fs = std::filesystem;

// ---- Catalog and order ----

fs::path App::mods_folder_path() {
  // Worked out anew on each call, so an edit of the folder field takes effect at the next use; an
  // empty setting means the "mods" folder beside the settings.
  if (!current_.mods_folder.empty()) return settings::utf8_path(current_.mods_folder);
  return settings::config_folder() / "mods";
}

// Scans the folder only when the cache was marked invalid or the folder changed, so it can be
// called many times a frame. The result refers to catalog_ itself: a rescan replaces its contents
// in place, and package indexes taken earlier no longer hold. Code that changes the folder's
// contents must clear catalog_valid_.
const mods::Catalog& App::mods_catalog() {
  const fs::path folder = mods_folder_path();
  if (!catalog_valid_ || folder != catalog_folder_) {
    catalog_ = mods::scan_mods_folder(folder, kSetupVersion);
    catalog_folder_ = folder;
    // Tells refresh_patch_analysis that the catalog is a new one even when the order text is
    // unchanged. The count starts at 1, so the first scan makes it 2.
    ++catalog_generation_;
    catalog_valid_ = true;
  }
  return catalog_;
}

std::vector<mods::OrderEntry> App::mod_order_entries() {
  return mods::parse_mod_order(mods_catalog(), current_.mod_order);
}

// Compares parsed entries, not texts, so two spellings of the same order count as equal. The text
// in current_ is the only store of the order; entry lists are parsed from it when needed.
void App::set_mod_order(const std::vector<mods::OrderEntry>& entries) {
  const mods::Catalog& catalog = mods_catalog();
  if (mods::parse_mod_order(catalog, saved_.mod_order) == entries) {
    // Moving a mod back where it was leaves no unsaved change.
    current_.mod_order = saved_.mod_order;
  } else {
    current_.mod_order = mods::mod_order_text(catalog, entries);
  }
}

// The selection is kept as an id, which survives a rescan where an index would not. When the id is
// no longer found, the first mod of the load order takes its place and is remembered. Returns -1
// when there are no mods, so callers must test before indexing.
int App::selected_mod() {
  const mods::Catalog& catalog = mods_catalog();
  const int found = catalog.find(selected_mod_id_);
  if (found >= 0) return found;
  const std::vector<mods::OrderEntry> entries = mod_order_entries();
  if (entries.empty()) return -1;
  selected_mod_id_ = catalog.packages[static_cast<std::size_t>(entries.front().index)].id;
  return entries.front().index;
}

void App::move_selected_mod(int delta) {
  std::vector<mods::OrderEntry> entries = mod_order_entries();
  // The order is written back only when move_mod reports a move.
  if (move_mod(entries, selected_mod(), delta)) set_mod_order(entries);
}

// ---- Install and remove ----

void App::begin_mod_install(const std::string& zip) {
  // Cleared before the check and again after a failure, so a rejected zip leaves no half-filled
  // bundle waiting.
  pending_mod_ = mods::ModBundle{};
  std::string error;
  if (!mods::validate_mod_zip(settings::utf8_path(zip), pending_mod_, &error)) {
    show_message("The mod couldn't be installed from\n" + zip + "\n\n" + error);
    pending_mod_ = mods::ModBundle{};
    return;
  }
  pending_mod_zip_ = zip;
  // A new id is installed at once. For an id already in the catalog only a request is raised, and
  // pending_mod_ stays filled until install_pending_mod is called.
  if (mods_catalog().find(pending_mod_.manifest.id) < 0) {
    install_pending_mod(false);
  } else {
    replace_mod_requested_ = true;
  }
}

void App::install_pending_mod(bool replace) {
  // Order and on/off state are remembered by id, because the rescan after the install can give
  // every package another index.
  std::vector<std::pair<std::string, bool>> remembered;
  {
    const mods::Catalog& catalog = mods_catalog();
    for (const mods::OrderEntry& entry : mod_order_entries()) {
      remembered.emplace_back(catalog.packages[static_cast<std::size_t>(entry.index)].id, entry.enabled);
    }
  }
  // Taken now, since pending_mod_ is emptied before the notice is written.
  const std::string name = pending_mod_name(pending_mod_);
  mods::ModInstallResult result;
  std::string error;
  const bool ok = mods::install_mod_package(pending_mod_, mods_catalog(), replace, &result, &error);
  // Emptied on success and failure alike. After a failure the function returns with the order, the
  // selection and the last notice untouched.
  pending_mod_ = mods::ModBundle{};
  if (!ok) {
    show_message("The mod couldn't be installed.\n\n" + error);
    return;
  }
  runtime::log_printf("setup: %s %s %s into %s\n", result.replaced ? "replaced" : "installed", result.id.c_str(),
                      result.version.c_str(), settings::path_utf8(result.folder).c_str());
  // Must come before the next line: the mods_catalog() call there then rescans, and the new order
  // is built from a catalog that reflects the install.
  catalog_valid_ = false;
  set_mod_order(order_after_install(remembered, mods_catalog(), result));
  selected_mod_id_ = result.id;
  mods_notice_ = install_notice(name, result);
  mods_notice_tone_ = kToneOk;
}

void App::remove_selected_mod() {
  const int index = selected_mod();
  if (index < 0) return;
  // A copy, so the log line and the notice can name the mod after its removal, without depending
  // on the catalog.
  const mods::CatalogEntry entry = mods_catalog().packages[static_cast<std::size_t>(index)];
  std::string error;
  if (!mods::remove_mod_package(mods_catalog(), index, &error)) {
    show_message("The mod couldn't be removed.\n\n" + error);
    return;
  }
  runtime::log_printf("setup: removed %s %s from %s\n", entry.id.c_str(), entry.manifest.version.c_str(),
                      settings::path_utf8(entry.folder).c_str());
  // Makes the next mods_catalog() call scan again, so the removed package drops out of the list.
  catalog_valid_ = false;
  selected_mod_id_.clear();
  mods_notice_ = "Removed " + mods::mod_display_name(entry) + " " + entry.manifest.version + ".";
  mods_notice_tone_ = kToneOk;
}

// ---- Patch analysis ----

void App::refresh_patch_analysis() {
  const mods::Catalog& catalog = mods_catalog();
  // The "setup::" is needed: inside the class the plain name finds this member, which takes no
  // arguments. The generation, the order text and the Archipelago values are what the analysis is
  // given to work from.
  setup::refresh_patch_analysis(analysis_, catalog, catalog_generation_, current_.mod_order, current_.ap_enabled,
                                current_.ap_seed, current_.ap_seed_entry);
}

std::string App::patch_source_name(int source) { return setup::patch_source_name(mods_catalog(), source); }

// ---- Page ----

namespace {

constexpr ImU32 kPanelColour = IM_COL32(16, 21, 33, 255);

}  // namespace

// Draws the list on the left and its buttons on the right. Toggles and moves are made in entries
// and written to the settings once, at the end; mods_page must have refreshed analysis_ before, as
// the row marks come from it.
void App::mods_list(const mods::Catalog& catalog, std::vector<mods::OrderEntry>& entries, float height) {
  const float fs = ImGui::GetFontSize();
  const ImGuiStyle& style = ImGui::GetStyle();
  // The widest label sets one width for all four buttons, so they line up.
  const float bw = std::max({label_button_width("Install from .zip..."), label_button_width("Move up"),
                             label_button_width("Move down"), label_button_width("Remove...")}) +
                   0.8f * fs;
  // The list takes what the buttons leave, but at least 12 font sizes. At font size 20 with 200
  // for the buttons and 8 spacing, 900 free gives 692, while 400 free would give 192 and is raised
  // to 240.
  const float lw = std::max(ImGui::GetContentRegionAvail().x - bw - style.ItemSpacing.x, 12 * fs);
  // One mark for each package, by catalog index: 0 none, 1 a conflict, 2 can't be loaded.
  std::vector<int> status(catalog.packages.size(), 0);
  for (const mods::PatchConflict& c : analysis_.table.conflicts) {
    // Kinds below 2 leave no mark on a row; mods_info shows them as information, not as warnings.
    if (c.kind < 2) continue;
    for (const std::uint64_t r : {c.earlier, c.later}) {
      // Both steps are range-checked: the record number first, then its source, which is signed
      // and need not be an index into this catalog.
      if (r < analysis_.records.size()) {
        const int src = analysis_.records[r].source;
        if (src >= 0 && src < static_cast<int>(status.size())) status[static_cast<std::size_t>(src)] = 1;
      }
    }
  }
  // Runs after the conflicts so that a loading problem replaces a conflict mark.
  for (std::size_t i = 0; i < status.size(); ++i) {
    if (!catalog.packages[i].problem.empty()) status[i] = 2;
  }
  // Read before the rows are drawn, so a click on a row moves the highlight and the buttons'
  // target in the next frame.
  const int selected = selected_mod();
  bool changed = false;

  ImGui::BeginGroup();
  if (entries.empty()) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kPanelColour);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.7f * fs, 0.5f * fs));
    ImGui::BeginChild("##nomods", ImVec2(lw, 2.5f * ImGui::GetFrameHeightWithSpacing()),
                      ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding);
    ImGui::PushTextWrapPos(0.0f);
    help_text(
        "No mods installed. Install a mod package from a .zip, or put mod folders and .patch files in the mods "
        "folder.");
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
  } else {
    ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersOuterV |
                            ImGuiTableFlags_PadOuterX;
    // With a height of 0 the table grows with its rows, so it needs no scrolling of its own.
    if (height > 0) flags |= ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("##mods", 3, flags, ImVec2(lw, height))) {
      ImGui::TableSetupColumn("on", ImGuiTableColumnFlags_WidthFixed, 1.32f * fs);
      ImGui::TableSetupColumn("mod", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn("mark", ImGuiTableColumnFlags_WidthFixed, 1.2f * fs);
      const float row = ImGui::GetFrameHeight() + 0.45f * fs;
      // The space left inside the cell padding, used to centre the contents. With a frame height
      // of 28, font size 20 and padding 2, row is 37 and inner 33, so the 26.4 high checkbox
      // starts 3.3 lower.
      const float inner = row - 2 * style.CellPadding.y;
      for (mods::OrderEntry& entry : entries) {
        const auto j = static_cast<std::size_t>(entry.index);
        const mods::CatalogEntry& p = catalog.packages[j];
        // The catalog index keeps the IDs of equal widgets apart, and a row keeps its ID when it
        // moves in the order.
        ImGui::PushID(entry.index);
        ImGui::TableNextRow(0, row);
        ImGui::TableSetColumnIndex(0);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (inner - 1.32f * fs) / 2);
        bool on = entry.enabled;
        if (compact_checkbox("##on", &on)) {
          entry.enabled = on;
          selected_mod_id_ = p.id;
          changed = true;
        }
        ImGui::SetItemTooltip("%s",
                              on ? "Enabled: the game applies it" : "Disabled: installed, but the game leaves it out");
        ImGui::TableSetColumnIndex(1);
        // Measured before the Selectable, which spans all columns: its own rectangle is too wide
        // to place or clip the text of this column.
        const float col_left = ImGui::GetCursorScreenPos().x;
        const float col_right = col_left + ImGui::GetContentRegionAvail().x;
        if (ImGui::Selectable("##row", entry.index == selected, ImGuiSelectableFlags_SpanAllColumns,
                              ImVec2(0, inner))) {
          selected_mod_id_ = p.id;
        }
        const ImVec2 rmin = ImGui::GetItemRectMin();
        const ImVec2 rmax = ImGui::GetItemRectMax();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->PushClipRect(ImVec2(col_left, rmin.y), ImVec2(col_right, rmax.y), true);
        const float y = (rmin.y + rmax.y - fs) / 2;
        // Dimmed when the mod is off, and also when it is on but can't be loaded.
        const bool bright = entry.enabled && p.problem.empty();
        const std::string name = mods::mod_display_name(p);
        ImFont* bold = fonts_.bold;
        draw->AddText(bold, fs, ImVec2(col_left, y), ImGui::GetColorU32(bright ? ImGuiCol_Text : ImGuiCol_TextDisabled),
                      name.c_str());
        std::string details;
        if (p.loose) {
          details = count_text(static_cast<long long>(p.patch_files.size()), "file", "files") + " in the mods folder";
        } else {
          details = p.manifest.version;
          if (!p.manifest.author.empty()) details += "   " + p.manifest.author;
          // At most three tags fit the row; mods_info lists them all. A full line reads like "1.2
          // Author   items, shops".
          for (std::size_t t = 0; t < p.manifest.tags.size() && t < 3; ++t) {
            details += (t == 0 ? "   " : ", ") + p.manifest.tags[t];
          }
        }
        // The bold name's width places the details 0.6 font sizes after it. The huge limit and the
        // 0 mean no cut and no wrapping.
        const float name_w = bold->CalcTextSizeA(fs, 1e9f, 0, name.c_str()).x;
        draw->AddText(fonts_.regular, fs, ImVec2(col_left + name_w + 0.6f * fs, y),
                      ImGui::GetColorU32(ImGuiCol_TextDisabled), details.c_str());
        draw->PopClipRect();
        ImGui::TableSetColumnIndex(2);
        if (status[j] != 0) {
          ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (inner - ImGui::GetTextLineHeight()) / 2);
          status_icon(status[j] == 2 ? kToneError : kToneWarning, 0.9f * fs);
          if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", status[j] == 2 ? "It can't be loaded: select it for the reason"
                                                   : "A conflict: select it for the details");
          }
        }
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::BeginGroup();
  // Worked out after the rows, so it sees a checkbox changed in this frame.
  const ModListActions actions = mod_list_actions(catalog, entries, selected);
  ImGui::BeginDisabled(dialog_pending_);
  if (accent_button("Install from .zip...", ImVec2(bw, 0))) open_dialog(kDialogModPackage);
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip | ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("A mod package: a .zip with mod.json, its .patch files and maybe a README.md");
  }
  ImGui::BeginDisabled(!actions.up);
  // move_mod runs only on a click, and changed is set only if it moved something. The rows are
  // already drawn, so the new order shows in the next frame.
  if (ImGui::Button("Move up", ImVec2(bw, 0)) && move_mod(entries, selected, -1)) changed = true;
  ImGui::EndDisabled();
  ImGui::BeginDisabled(!actions.down);
  if (ImGui::Button("Move down", ImVec2(bw, 0)) && move_mod(entries, selected, 1)) changed = true;
  ImGui::EndDisabled();
  const bool loose = selected >= 0 && catalog.packages[static_cast<std::size_t>(selected)].loose;
  ImGui::BeginDisabled(!actions.remove);
  // Only raises a request; nothing is deleted here.
  if (ImGui::Button("Remove...", ImVec2(bw, 0))) remove_mod_requested_ = true;
  ImGui::EndDisabled();
  // Still refers to the Remove button, the last item drawn, and works when that button is
  // disabled.
  if (loose && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("Loose patches are files in the mods folder: Open folder shows them.");
  }
  ImGui::EndGroup();
  // One write covers the toggles and the moves of this frame.
  if (changed) set_mod_order(entries);
}

// The index must be valid for this catalog, since it is used unchecked; mods_page calls this only
// for 0 or more.
void App::mods_info(const mods::Catalog& catalog, int index) {
  const float fs = ImGui::GetFontSize();
  const mods::CatalogEntry& p = catalog.packages[static_cast<std::size_t>(index)];
  ImGui::Dummy(ImVec2(0, 0.2f * fs));
  ImGui::Separator();
  section_header(fonts_, mods::mod_display_name(p).c_str());
  if (!p.loose) {
    if (!p.manifest.version.empty()) {
      ImGui::SameLine(0, 0.6f * fs);
      help_text(p.manifest.version + (p.manifest.author.empty() ? "" : "   by " + p.manifest.author));
    }
    std::string line = "id " + p.id;
    if (!p.manifest.min_port_version.empty())
      line += "   \xC2\xB7   needs port " + p.manifest.min_port_version + " or newer";
    if (!p.manifest.tags.empty()) {
      line += "   \xC2\xB7   ";
      for (std::size_t t = 0; t < p.manifest.tags.size(); ++t) line += (t == 0 ? "" : ", ") + p.manifest.tags[t];
    }
    help_text(line);
    if (!p.manifest.homepage.empty()) {
      // Only a web address is handed to the system: a manifest is outside data and must not start programs.
      if (is_web_address(p.manifest.homepage)) {
        // TextLink stands first so the link is drawn in a test run too; only the opening is left
        // out.
        if (ImGui::TextLink(p.manifest.homepage.c_str()) && !options_.test_run)
          SDL_OpenURL(p.manifest.homepage.c_str());
      } else {
        ImGui::TextDisabled("%s", p.manifest.homepage.c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Only http and https addresses are opened.");
      }
    }
    // Passed through "%s", as a percent sign in the manifest's text would otherwise be read as a
    // format.
    if (!p.manifest.description.empty()) ImGui::TextWrapped("%s", p.manifest.description.c_str());
  } else {
    help_text(
        "The mods folder's own *.patch files, applied in name order. Turn them off here, or move the files out of "
        "the folder (Open folder).");
  }
  if (!p.problem.empty()) status_text(kToneError, "It can't be loaded: " + p.problem + ".");
  for (std::size_t n = 0; n < p.notes.size() && n < 4; ++n) warning_text(p.notes[n]);
  if (!p.patch_files.empty()) {
    std::string files;
    for (std::size_t f = 0; f < p.patch_files.size(); ++f) {
      files += (f == 0 ? "" : ", ") + settings::path_utf8(p.patch_files[f].filename());
    }
    // The positions match those of line_counts, so both must keep the same order.
    static const char* kKinds[4] = {"script", "item", "shop", "enemy"};
    long long total = 0;
    std::string kinds;
    for (std::size_t k = 0; k < 4; ++k) {
      total += p.line_counts[k];
      // Kinds without lines are left out: counts of 3, 0, 1, 0 give "4 lines: 3 script, 1 shop".
      if (p.line_counts[k] != 0)
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(p.line_counts[k]) + " " + kKinds[k];
    }
    help_text("Files: " + files + "  (" + count_text(total, "line", "lines") + (kinds.empty() ? "" : ": " + kinds) +
              ")");
  }
  if (p.not_understood > 0) {
    warning_text(count_text(p.not_understood, "line", "lines") + " the game doesn't understand (it skips them).");
  }
  bool enabled = false;
  // Parsed from the current text and not from the list drawn above, so a toggle made in this frame
  // already counts.
  for (const mods::OrderEntry& e : mods::parse_mod_order(catalog, current_.mod_order)) {
    if (e.index == index) enabled = e.enabled;
  }
  int drawn = 0;
  int rest = 0;
  for (const mods::PatchConflict& c : analysis_.table.conflicts) {
    // A conflict belongs to this mod if either side comes from it. The record numbers are checked
    // before use, and one with both sides in this mod still counts once.
    const bool mine = (c.earlier < analysis_.records.size() && analysis_.records[c.earlier].source == index) ||
                      (c.later < analysis_.records.size() && analysis_.records[c.later].source == index);
    if (!mine) continue;
    // Shows the first six and only counts the others: nine conflicts give six lines and "3 more".
    if (drawn < 6) {
      const std::string text =
          mods::explain_mod_conflict(c, analysis_.records, [this](std::int32_t s) { return patch_source_name(s); });
      status_text(c.kind < 2 ? kToneInfo : kToneWarning, text);
      ++drawn;
    } else {
      ++rest;
    }
  }
  if (rest > 0) help_text("... and " + count_text(rest, "more", "more") + " (the game's log lists every one).");
  // The all-clear needs an enabled, loadable mod with patch files. Since drawn counts information
  // lines too, even a conflict of a kind below 2 holds it back.
  if (enabled && drawn == 0 && p.problem.empty() && !p.patch_files.empty()) {
    status_text(kToneOk, "No conflicts with the other enabled mods.");
  } else if (!enabled && p.problem.empty()) {
    help_text("Enable it to see how it fits with the other enabled mods.");
  }
  if (!p.readme.empty()) {
    section_header(fonts_, "README");
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kPanelColour);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.7f * fs, 0.5f * fs));
    // A fixed height, so a long README scrolls in its own box and doesn't stretch the page.
    ImGui::BeginChild("##readme", ImVec2(0, 8.5f * fs),
                      ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding);
    ImGui::TextWrapped("%s", p.readme.c_str());
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
  }
  if (!p.loose) help_text("Folder: " + settings::path_utf8(p.folder));
}

void App::mods_page() {
  const float fs = ImGui::GetFontSize();
  const ImGuiStyle& style = ImGui::GetStyle();
  page_title("Mods");
  help_text(std::string(kModsPageHelp));
  section_header(fonts_, "Mods folder");
  const float reserve = label_button_width("Browse...") + label_button_width("Default") +
                        label_button_width("Open folder") + 3 * style.ItemSpacing.x;
  path_field("##mods", current_.mods_folder, "The folder with your mods", reserve);
  ImGui::SameLine();
  ImGui::BeginDisabled(dialog_pending_);
  if (ImGui::Button("Browse...")) open_dialog(kDialogModsFolder);
  ImGui::EndDisabled();
  ImGui::SameLine();
  const std::string default_text = settings::path_utf8(settings::config_folder() / "mods");
  // Writes the full default path into the field instead of emptying it, which also keeps Open
  // folder usable.
  if (ImGui::Button("Default")) current_.mods_folder = default_text;
  ImGui::SetItemTooltip("%s", default_text.c_str());
  ImGui::SameLine();
  ImGui::BeginDisabled(options_.test_run || current_.mods_folder.empty());
  if (ImGui::Button("Open folder")) open_folder(mods_folder_path());
  ImGui::EndDisabled();

  // Asked for after the folder controls, so a path changed in this frame is scanned at once. The
  // analysis comes next, as both the list and the details read it.
  const mods::Catalog& catalog = mods_catalog();
  refresh_patch_analysis();
  if (!catalog.folder_present) {
    info_text("The folder doesn't exist yet (Open folder or Install from .zip makes it). No mods are used.");
  }
  section_header(fonts_, "Installed mods");
  ImGui::SameLine(0, 0.6f * fs);
  help_text("applied top to bottom; a later one wins a conflict");
  std::vector<mods::OrderEntry> entries = mod_order_entries();
  // Up to six mods the list takes its natural height. Beyond that it is fixed and scrolls: font
  // size 20 and frame height 28 give 6.5 x 46 = 299 pixels.
  const float height = entries.size() <= 6 ? 0.0f : 6.5f * (0.9f * fs + ImGui::GetFrameHeight());
  mods_list(catalog, entries, height);
  // Read again because mods_list may have changed the order or a switch; the count below must
  // match the current settings.
  entries = mod_order_entries();
  if (!mods_notice_.empty()) status_text(mods_notice_tone_, mods_notice_);
  const long enabled =
      std::count_if(entries.begin(), entries.end(), [](const mods::OrderEntry& e) { return e.enabled; });
  if (catalog.packages.empty()) {
    if (catalog.folder_present) info_text("No mods in this folder: the game plays unmodified.");
  } else if (enabled == 0) {
    info_text("No mods enabled: the game plays unmodified.");
  } else if (analysis_.unloadable_mod) {
    status_text(kToneError, "An enabled mod can't be loaded (marked in red): select it for the reason.");
  } else if (analysis_.conflict_count <= 0) {
    status_text(kToneOk, count_text(enabled, "mod", "mods") + " enabled, no conflicts.");
  } else {
    warning_text(count_text(analysis_.conflict_count, "conflict", "conflicts") +
                 " among the enabled mods (marked in yellow): select one for the details.");
  }
  // A one-time request to bring the details to the top of the view, reset so the player can scroll
  // away again.
  if (show_mod_info_requested_) {
    ImGui::SetScrollHereY(0.0f);
    show_mod_info_requested_ = false;
  }
  // Asked again, since a click in the list may have changed the selection; -1 means no mods and no
  // details.
  const int selected = selected_mod();
  if (selected >= 0) mods_info(mods_catalog(), selected);
}

}  // namespace kv::setup
