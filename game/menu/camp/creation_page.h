// The item-creation page base (camp-menu pages 15 and 16): its data descriptors, the material lists, the phase
// machine of one creation attempt (materials, prompt, attempt, animation, product, messages, talent discovery),
// the shared attempt rule with its random draws, the inventory changes and the creation-variant item lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/menu/framework/dialog.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/window_list.h"

namespace kv::game::menu {

class TextBox;
class CreationViewer;

// ---- Numbers ----

/// Page numbers of item creation and of the super specialties.
inline constexpr int kCreationPage = 15;
inline constexpr int kSuperSpecialtyPage = 16;

/// Phases of one creation cycle (odd phases wait for a list choice, the prompt, the animation or a message).
inline constexpr std::uint16_t kCreationPhaseNewLists = 0;
inline constexpr std::uint16_t kCreationPhaseFirstList = 1;
inline constexpr std::uint16_t kCreationPhaseSecondStart = 2;
inline constexpr std::uint16_t kCreationPhaseSecondList = 3;
inline constexpr std::uint16_t kCreationPhasePromptStart = 4;
inline constexpr std::uint16_t kCreationPhasePrompt = 5;
inline constexpr std::uint16_t kCreationPhaseAnimStart = 6;
inline constexpr std::uint16_t kCreationPhaseAnim = 7;
inline constexpr std::uint16_t kCreationPhaseMake = 8;
inline constexpr std::uint16_t kCreationPhaseFailure = 10;
inline constexpr std::uint16_t kCreationPhaseLearn = 12;
inline constexpr std::uint16_t kCreationPhaseEnd = 14;

/// Wait tag of every child the page waits for (dialogs and the animation).
inline constexpr int kCreationWaitTag = 1;
/// Wait tag of the inventory-full notice of a refused attempt (its close moves no phase).
inline constexpr int kCreationNoticeTag = 2;

/// `layout` bits.
inline constexpr std::int16_t kCreationNoMaterials = 1;
inline constexpr std::int16_t kCreationFirstFromPageTable = 2;
inline constexpr std::int16_t kCreationFirstIsCharacter = 4;

/// Game header: i32 counters of creation attempts and of successful ones.
inline constexpr std::size_t kHeaderCreationAttempts = 32;
inline constexpr std::size_t kHeaderCreationSuccesses = 40;
/// Stats record: i16 skill points (at most 999) and u32 talent bits (bits 0 to 9).
inline constexpr std::size_t kStatsSkillPoints = 26;
inline constexpr std::size_t kStatsTalentBits = 32;

/// Variant items: list A's element i varies into item kCreationVariantBase + i (up to 1023).
inline constexpr int kCreationVariantBase = 824;
inline constexpr int kCreationVariantLast = 1023;
/// Records of the menu data block that hold the variant lists A, B and C.
inline constexpr int kCreationVariantListA = 3;
inline constexpr int kCreationVariantListB = 4;
inline constexpr int kCreationVariantListC = 5;
/// A variant draw (below 100) at most this changes a product.
inline constexpr int kCreationVariantChanceMax = 29;

/// Sound effects: success message, talent discovered.
inline constexpr int kCreationSuccessSound = 12;
inline constexpr int kCreationTalentSound = 51;

/// The saved video-memory rectangle (x 576, y 256, 192 x 128).
inline constexpr int kCreationVramX = 576;
inline constexpr int kCreationVramY = 256;
inline constexpr int kCreationVramW = 192;
inline constexpr int kCreationVramH = 128;

/// Most entries read from one zero-terminated u16 list of the disc tables.
inline constexpr std::size_t kCreationListMax = 512;

// ---- Records ----

/// Where a creation page's tables and texts lie (all addresses in the image of `menu_file`).
struct CreationDescriptor {
  std::uint32_t menu_file = 0;
  std::uint32_t learn_chances = 0;  // 10 talent-chance bytes per character id (0: no talent discovery)
  std::uint32_t talent_masks = 0;   // u16 talent masks by specialty id (0: no masks)
  std::uint32_t header_text = 0;    // first member-header text
  std::uint32_t level_text = 0;     // second member-header text
  std::uint32_t is_super = 0;       // 1 for super-specialty pages
};

/// The super-specialty pages (page 16).
inline constexpr CreationDescriptor kCreationSuperDescriptor{3010, 0, 0, 0x80082b58u, 0x80082b68u, 1};
/// The numbered specialty variants (page 15).
inline constexpr CreationDescriptor kCreationSpecialtyDescriptor{3008,        0x80083b0au, 0x80083b8au,
                                                                 0x80082a98u, 0x80082aa8u, 0};
/// Customize and Cooking (page 15, files 2990 and 2991).
inline constexpr CreationDescriptor kCreationCookingDescriptor{2990,        0x80081dc6u, 0x80081e46u,
                                                               0x80081788u, 0x80081798u, 0};

/// One row of a material list.
struct CreationRow {
  std::uint16_t row_id = 0;  // position of the candidate in the variant's candidate order
  std::int16_t item = 0;     // 0 in the blank row
  std::int16_t count = 0;    // inventory count, or the variant's own number
};

/// A material list and its candidate counter.
struct CreationList {
  std::vector<CreationRow> rows;
  std::int32_t next_row_id = 0;

  /// Examines one candidate: returns its row id and advances next_row_id.
  std::uint16_t examine();
  /// Appends a row.
  void add(std::uint16_t row_id, int item, int count);
  /// Examines `item` and adds it with its inventory count when the player owns it; true when added.
  bool add_owned(int item);
};

// ---- Disc table readers (a missing value reads as 0, a missing list as empty) ----

/// The byte at a console address of archive file `file`'s image (based at the menu program address).
[[nodiscard]] int creation_u8(std::uint32_t file, std::uint32_t address);
/// The u16 at a console address.
[[nodiscard]] int creation_u16(std::uint32_t file, std::uint32_t address);
/// The u32 at a console address.
[[nodiscard]] std::uint32_t creation_u32(std::uint32_t file, std::uint32_t address);
/// The zero-terminated u16 list at a console address (its entries, at most kCreationListMax; a list that runs
/// off the image ends there).
[[nodiscard]] std::vector<std::uint16_t> creation_list(std::uint32_t file, std::uint32_t address);

/// The variant of an item by the menu data block's lists A, B and C (the item itself when it has none).
[[nodiscard]] int creation_variant_of(int item);
/// The base item of a variant (the item itself when it is none).
[[nodiscard]] int creation_base_of(int item);

// ---- Rules (plain functions over the current member) ----

/// Whether the talent requirement is waived: the Callways always-succeed flag or the session's.
[[nodiscard]] bool creation_talent_waived();
/// The success bonus: the Callways success bonus (signed byte) plus the session's.
[[nodiscard]] int creation_bonus_now();
/// Whether the made item fits the inventory after the materials and the tool are taken: the product's slot
/// stays at most 20, or a slot is free (or freed by taking the materials).
[[nodiscard]] bool creation_product_fits(int made_item, int first_item, int second_item, int tool_item);

// ---- The page ----

/// The shared item-creation page: a Panel with eighteen operations of its own (slots 26 to 43) that the
/// specialty and super-specialty pages override.
class CreationPage : public Panel {
 public:
  /// Builds the page (see the construction steps): offset table, item data read when missing, boxes, talent
  /// mask, saved video memory.
  explicit CreationPage(const CreationDescriptor* descriptor);
  /// Puts the saved video memory back, frees the list, forgets the current creation viewer when it is ours.
  ~CreationPage() override;

  // ---- Overridden slots ----
  /// Slot 4: installs or cancels the pending item data, then the widget detach.
  bool detach() override;
  /// Slot 8: one list row.
  void render_row(TextBox& box, int ring_row, int item) override;
  /// Slot 9: the phase machine, then the panel tick.
  void tick() override;
  /// Slot 10: tag 1: phase + 1.
  void child_closed(int tag, int close_kind, int result) override;
  /// Slot 12: show_choice with the item of the row under the cursor.
  void cursor_moved(int value) override;
  /// Slot 13: list choices and the prompt.
  void on_confirm(int value) override;
  /// Slot 14: steps back or closes the page.
  void on_cancel(int value) override;
  /// Slot 21: member header, phase 0.
  void member_changed() override;
  /// Slot 22: string specialty - 1 of string table 5.
  void draw_title() override;
  /// Slot 23: the panel header, then the two header texts and the level.
  void draw_member_header() override;
  /// Slot 25: the able members with the specialty (or the timed menu's member alone).
  void build_member_list() override;

  // ---- Own slots 26 to 43 ----
  /// Slot 26: the first list (list_first), shown and phase + 1, or phase + 2 without one.
  virtual void begin_first_list();
  /// Slot 27: the second list (list_second), shown and phase + 1, or phase + 2 without one.
  virtual void begin_second_list();
  /// Slot 28: the prompt's two answers with a two-row cursor; phase + 1.
  virtual void show_prompt();
  /// Slot 29: opens the creation animation; phase + 1.
  virtual void start_animation();
  /// Slot 30: make_item, then the result message (phase + 1) or phase + 2.
  virtual void finish();
  /// Slot 31: the failure message (phase + 1) or phase + 2.
  virtual void show_failure();
  /// Slot 32: the talent discovery (phase + 1 with a message) or phase + 2.
  virtual void try_learn();
  /// Slot 33: phase 0.
  virtual void end_cycle();
  /// Slot 34: the row under the cursor becomes the first choice; whether it holds an item.
  virtual bool take_first_row();
  /// Slot 35: the row under the cursor becomes the second choice; whether it holds an item.
  virtual bool take_second_row();
  /// Slot 36: the attempt; false (nothing changed) when the tool is missing, or when its product could not be
  /// stored (`refused` set): the attempt is then undone whole, the counters and the generator included.
  virtual bool attempt();
  /// Slot 37: fills `list` with the first candidates; the base has none (has_first_list := 0).
  virtual void list_first();
  /// Slot 38: fills `list` with the second candidates; the base has none (has_second_list := 0).
  virtual void list_second();
  /// Slot 39: the variant's success draw and products; nothing in the base.
  virtual void roll();
  /// Slot 40: the help line.
  virtual void draw_help();
  /// Slot 41: the materials and the tool in the left box.
  virtual void draw_materials();
  /// Slot 42: the viewer model of an item, or the specialty description during the prompt.
  virtual void show_choice(int item);
  /// Slot 43: takes the materials and the tool and adds the product; refused (nothing taken, made_item 0)
  /// when the product would not fit the inventory.
  virtual void make_item();
  /// Whether the product of the attempt just made (by `success`) fits the inventory once make_item has taken
  /// what it takes; pages whose make_item takes other things say so here.
  [[nodiscard]] virtual bool product_fits() const;

  // ---- Non-virtual operations ----
  /// The specialty description of the prompt in the details box (the viewer is left as it is).
  void show_description();
  /// Shows `list` in the right box (a blank row when empty) with a scrolling one-column cursor.
  void show_list();
  /// Shows the list and moves on to choosing from it, or skips the choosing phase when there is no list.
  void enter_list(bool has_list);
  /// Installs the loaded item data into the menu context and the session (the read has finished).
  void install_item_data();
  /// Makes the page's CreationViewer when the menu data block is there and the panel has no viewer.
  void attach_viewer();
  /// Opens a confirm dialog with message `message` of string table `table` as the waited child (tag 1).
  void open_message(int table, int message);
  /// The confirm step of the prompt's first answer: the attempt, with the confirm sound when it took place and
  /// the inventory-full notice when it was refused (a missing tool leaves the default sound); whether it took
  /// place.
  bool confirm_attempt(int value);

  // ---- Fields after the Panel part, in order ----
  const CreationDescriptor* descriptor = nullptr;
  std::int16_t cursor_index = 0;
  std::int16_t is_super = 0;
  std::int16_t specialty = 0;
  std::int16_t tool_item = 0;
  std::int32_t talent_mask = 0;
  std::int16_t bonus = 0;
  std::int16_t character = 0;
  std::int16_t level = 0;
  std::uint16_t first_row_id = 0;
  std::int16_t first_item = 0;
  std::uint16_t second_row_id = 0;
  std::int16_t second_item = 0;
  std::int16_t success = 0;
  std::int16_t failure_item = 0;
  std::int16_t success_item = 0;
  std::int16_t made_item = 0;
  std::uint8_t no_rescue = 0;
  std::unique_ptr<CreationList> list;
  TextBox* left_box = nullptr;
  TextBox* right_box = nullptr;
  TextBox* help_box = nullptr;
  std::uint16_t phase = 0;
  std::int16_t shown_phase = -1;
  std::int16_t layout = 0;
  std::int16_t has_first_list = 0;
  std::int16_t has_second_list = 0;
  std::int16_t variation_on = 1;
  std::int16_t varied = 0;
  std::int16_t first_scroll = 0;
  std::int16_t first_index = 0;
  std::int16_t second_scroll = 0;
  std::int16_t second_index = 0;
  std::int16_t sound_id = 0;
  std::int16_t sound_channel = 0;
  std::vector<std::uint16_t> saved_vram;
  BgLoadClient loader;
  std::array<std::int32_t, kItemDataEntries> entry_sizes{};
  std::vector<std::uint8_t> item_data_bytes;
  /// Background read of entries 3000-3003 (0: none queued).
  int item_data_handle = 0;
  /// Set when the attempt (or make_item) was refused because the product would not fit: nothing changed and the
  /// inventory-full notice shows.
  std::uint8_t refused = 0;
};

/// The current creation viewer (set when a page makes its viewer), or null.
[[nodiscard]] CreationViewer* current_creation_viewer();
/// Sets the current creation viewer (null clears it).
void set_current_creation_viewer(CreationViewer* viewer);

}  // namespace kv::game::menu
