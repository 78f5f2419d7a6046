// Setup's one application object: the settings, the page values, the file checks, the mods state, the tracker
// job, the script queue and the dialogs; drawn once per frame by App::frame.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "mods/catalog.h"
#include "mods/install.h"
#include "mods/patch.h"
#include "mods/patch_table.h"
#include "settings/disc_identity.h"
#include "settings/settings.h"
#include "setup/file_checks.h"
#include "setup/page_rules.h"
#include "setup/patch_analysis.h"
#include "setup/setup_options.h"
#include "setup/snapshot.h"
#include "setup/tracker_job.h"
#include "setup/widgets.h"

namespace kv::setup {

/// The renderer's texture operations: create from RGBA pixels (0 on failure) and destroy.
struct TextureOps {
  std::function<std::uint64_t(const std::uint32_t* pixels, int width, int height)> create;
  std::function<void(std::uint64_t handle)> destroy;
};

/// One answer of a dialog: the chosen path, "" when cancelled, or byte 0x01 + the error text.
struct DialogAnswer {
  int kind = 0;
  std::string text;
};

/// The answers of open dialogs. The dialog's callback holds it by shared pointer, so an answer that arrives
/// after the App is gone lands here and is dropped with it, never touching the App.
struct DialogAnswerQueue {
  std::mutex mutex;
  std::vector<DialogAnswer> answers;
};

class App {
 public:
  App(SDL_Window* window, UiFonts fonts, TextureOps textures, SetupOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /// Draws one frame and performs at most one script action (between NewFrame and Render).
  void frame();
  /// The window's close button: quits, or asks about unsaved changes.
  void request_quit();
  /// Ends the run: exit code 1 in a --from-game run, else 0.
  void quit();
  /// Drops every cached file check (window focus gained).
  void forget_file_checks();
  /// Sees every SDL event first; true when a binding capture used it.
  bool filter_event(const SDL_Event& event);

  [[nodiscard]] bool quit_requested() const { return quit_; }
  [[nodiscard]] int exit_code() const { return exit_code_; }
  [[nodiscard]] bool tracker_running() const { return tracker_view_.running; }
  [[nodiscard]] bool script_waiting() const { return script_waiting_; }

  // ---- Used by tests and the script ----
  /// Writes the current values into the settings file; false when refused or failed.
  bool save();
  /// Save & Play.
  void play();
  void run_script_action(const std::string& action);
  [[nodiscard]] const SettingsSnapshot& current() const { return current_; }
  [[nodiscard]] const SettingsSnapshot& saved() const { return saved_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] int page() const { return page_; }

 private:
  // Core and chrome.
  void script_step();
  void first_frame();
  void draw_header();
  void draw_bottom_bar();
  void draw_modals();
  void draw_sidebar();
  void page_title(const char* text);
  void show_message(std::string text);
  bool disc1_valid();
  std::string disc_mismatch();
  bool same_cards();
  SaveReadiness save_readiness();

  // Discs.
  const settings::DiscIdentity& disc_check(const std::string& path);
  StatusTone disc_box_tone(int box);
  DiscLookups disc_lookups();
  void autodetect(bool quiet);
  void take_dialog_answers();
  void apply_disc_answer(int kind, const std::string& path);
  void disc_box(int box);
  void discs_page();
  void open_dialog(int kind);
  /// Ends the file dialog still open when setup quits (its zenity), and waits a little for its answer.
  void end_open_dialog();

  // Other pages.
  void display_page();
  void sound_page();
  void gameplay_page();
  void controls_page();
  void binding_cell(int button, bool pad, float width, bool duplicate);
  const CardCheck& card_check(const std::string& path);
  void card_slot_panel(int slot);
  void memcards_page();
  void update_banner();

  // Mods.
  std::filesystem::path mods_folder_path();
  const mods::Catalog& mods_catalog();
  std::vector<mods::OrderEntry> mod_order_entries();
  void set_mod_order(const std::vector<mods::OrderEntry>& entries);
  int selected_mod();
  void move_selected_mod(int delta);
  void begin_mod_install(const std::string& zip);
  void install_pending_mod(bool replace);
  void remove_selected_mod();
  void refresh_patch_analysis();
  std::string patch_source_name(int source);
  void mods_page();
  void mods_list(const mods::Catalog& catalog, std::vector<mods::OrderEntry>& entries, float height);
  void mods_info(const mods::Catalog& catalog, int index);

  // Archipelago.
  const SeedInspection& inspect_seed(const std::string& path, const std::string& entry);
  void draw_archipelago_page();
  void start_tracker_render();
  void print_tracker_summary();
  void draw_tracker_hint();
  void open_folder(const std::filesystem::path& folder);

  SDL_Window* window_;
  UiFonts fonts_;
  TextureOps textures_;
  std::uint64_t banner_texture_ = 0;
  int banner_width_ = 0;
  int banner_height_ = 0;
  std::string banner_source_;
  SetupOptions options_;
  std::size_t script_next_ = 0;
  settings::Settings store_;
  SettingsSnapshot current_;
  SettingsSnapshot saved_;
  int page_ = 0;
  bool quit_ = false;
  int exit_code_ = 0;
  int frame_count_ = 0;
  std::string discs_status_;
  StatusTone discs_status_tone_ = kToneInfo;
  std::string save_note_;
  std::string message_;
  bool open_unsaved_ = false;
  bool open_message_ = false;
  int capture_button_ = -1;
  bool capture_pad_ = false;
  std::string capture_notice_;
  std::map<std::string, settings::DiscIdentity> disc_checks_;
  std::map<std::string, CardCheck> card_checks_;
  std::map<std::string, SeedInspection> seed_checks_;
  bool show_password_ = false;
  TrackerRenderJob tracker_job_;
  TrackerJobSnapshot tracker_view_;
  std::string tracker_folder_text_;
  std::string tracker_zip_text_;
  std::string tracker_start_error_;
  int tracker_start_frame_ = 0;
  bool script_waiting_ = false;
  bool scroll_request_ = false;

  mods::Catalog catalog_;
  std::filesystem::path catalog_folder_;
  bool catalog_valid_ = false;
  int catalog_generation_ = 1;
  std::string selected_mod_id_;
  mods::ModBundle pending_mod_;
  std::string pending_mod_zip_;
  std::string mods_notice_;
  StatusTone mods_notice_tone_ = kToneOk;
  PatchAnalysis analysis_;
  bool replace_mod_requested_ = false;
  bool remove_mod_requested_ = false;
  bool show_mod_info_requested_ = false;

  std::shared_ptr<DialogAnswerQueue> dialog_answers_ = std::make_shared<DialogAnswerQueue>();
  bool dialog_pending_ = false;
};

}  // namespace kv::setup
