// The equipment check and its stat windows: the effect flags of worn items, the automatic equipment of new
// items, the per-member windows (message window 6 with its draw and close callbacks, the label windows 8-19 and
// four text panels), the auxiliary disc-entry buffer, the inventory's new-item flags and the decimal formatter.
//
// Index: Module state | Menu session | Equipment check | Stat window sequence | Draw callback |
//        Auxiliary entry | Inventory and numbers
#include "game/field/text/stat_windows.h"

#include <algorithm>
#include <memory>
#include <string>

#include "disc/glyphs.h"
#include "game/field/core/encounters.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_packets.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_screen.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/fx/callways.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/party/inventory.h"
#include "game/field/party/party_records.h"
#include "game/field/text/field_text.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/msg_window_draw.h"
#include "game/field/text/text_panel.h"
#include "game/field/world_map/world_bg.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/disc_loader.h"

namespace kv::game::field {
namespace {

// ---- Module state ----

constexpr std::uint8_t kNoMember = 255;
constexpr int kSnapshotCount = kPartySlots;

// Equipment effect codes and the flag bit each sets.
struct EffectFlag {
  std::int32_t effect;
  int flag;
};
constexpr std::array<EffectFlag, 5> kEffectFlags = {{{121, kEquipFlagLessEncounters},
                                                     {141, kEquipFlagFarLessEncounters},
                                                     {176, kEquipFlagMoreEncounters},
                                                     {177, kEquipFlagRedrawA},
                                                     {206, kEquipFlagRedrawB}}};
// Equipment effects that set a member's byte of the Callways task: HP regained and EXP gained while walking.
constexpr std::int32_t kEffectRegainHp = 132;
constexpr std::int32_t kEffectGainExp = 139;

// Automatic equipment: the ids that count as items, the types of each slot, and the slots compared.
constexpr int kFirstItemId = 1;
constexpr int kLastItemId = 823;
constexpr int kComparedSlots = 5;
constexpr std::array<std::int32_t, 3> kWeaponTypes = {1, 2, 7};
constexpr std::int32_t kFirstArmourType = 8;  // types 8-11 go in slots 1-4
constexpr std::int32_t kLastArmourType = 11;

// Script globals: the controlled slot (s16 at 16, both bytes set to 255 while the sequence runs), the shared
// argument word 14 (byte 56) and the world-map flag.
constexpr std::size_t kGlobalsControlSlot = 16;
/// Set while the field shows a world map.
constexpr std::size_t kGlobalsWorldMap = 104;
constexpr std::size_t kGlobalsArgWord14 = 56;
constexpr std::uint8_t kSequenceRunning = 255;
// Leader record: the walking leader's slot (a byte; the byte after it says whether a new game began on a field
// map, 1 there, so the two read as one 16-bit value would name slot 256).
constexpr std::size_t kLeaderSlotByte = 36;

// The window of the sequence: sound effect, rectangle, texts of the window text block.
constexpr std::uint32_t kOpenSound = 14;
constexpr int kOpenSoundVolume = 32576;
constexpr int kWindowX = 1;
constexpr int kWindowY = 2;
constexpr int kWindowCells = 38;
constexpr int kWindowLines = 13;
constexpr int kWindowText = 2;
constexpr int kHeaderText = 3;
constexpr int kSubHeaderText = 14;
constexpr int kHeaderWidth = 36;
constexpr int kLabelLines = 1;
constexpr int kLastLabelWindow = 19;

// Offsets inside window 6 (pixels): header lines, item-name rows, totals.
constexpr int kHeaderY = 13;
constexpr int kSubHeaderY = 26;
constexpr int kBeforeNameX = 30;
constexpr int kAfterNameX = 164;
constexpr int kNameRowY = 43;
constexpr int kRowStep = 13;
constexpr int kNameUnchangedColour = 3;
constexpr int kNameChangedColour = 15;
// Item names are the font's texts at item id + 2999.
constexpr int kItemNameKeyBase = 2999;

// Icons beside each compared slot: system sprite descriptors 48-52, palettes before and after.
constexpr int kIconFirstDescriptor = 48;
constexpr int kIconBeforeX = 8;
constexpr int kIconAfterX = 158;
constexpr int kIconRowY = 53;
constexpr std::uint16_t kIconBeforeClut = 0x7F82;
constexpr std::uint16_t kIconAfterClut = 0x7FC0;
constexpr int kIconPage = 22;  // texture page (384, 256), 4-bit
// The console names an entry past the end of the ordering table here; the icons go with the panel texts, which
// draw above window 6 (entries 2064 and 2065) and share its clip.
constexpr int kOtSlotStatIcons = kOtSlotPanelText;

// The totals panels: positions below window 6's corner, labels in the field program image, number layout.
constexpr int kPanelsY = 113;
constexpr std::array<int, kStatPanels> kPanelX = {0, 48, 80, 88};
constexpr std::uint32_t kLabelTextBefore = 0x80072FC0u;
constexpr std::uint32_t kLabelTextAfter = 0x80072FD4u;
constexpr int kTotalsWidth = 4;
constexpr std::int32_t kTotalsLineStep = 12;
constexpr int kColourPlain = 0;
constexpr int kColourHigher = 1;
constexpr int kColourLower = 2;

// The dim behind the windows.
constexpr int kDimGrey = 48;
constexpr int kDimBlend = 2;

// The auxiliary buffer holds one whole disc entry; a larger entry than this is damaged data.
constexpr std::uint32_t kAuxEntryCap = 8u << 20;

using PanelBlock = std::array<TextPanel, kStatPanels>;

struct StatWindowState {
  std::vector<std::uint8_t> aux_buffer;
  std::int32_t aux_id = 0;
  std::uint8_t aux_ready = kLoadPending;
  StatSnapshots snapshots;
  std::uint8_t member = 0;
  std::uint8_t last_opened = kNoMember;
  std::uint8_t last_drawn = kNoMember;
  bool showing = false;
  std::int32_t elapsed = 0;
  std::unique_ptr<PanelBlock> panels;
};

StatWindowState& stat_window_state() {
  static StatWindowState s;
  return s;
}

// ---- Menu session ----

// The menu framework is not part of the field yet: opening a session installs the party blocks of the field
// context, which is what the equipment check needs of it, and the text mode has nothing to choose between.
void set_menu_text_mode(int /*mode*/) {}
void menu_session_open() {
  const FieldContext& c = field_context();
  install_party_data(c.header_block, c.inventory_block, c.member_status, c.member_stats);
}
void menu_session_close() {}

/// Text k of the window text block (the system graphics' second part: i32 offsets, text k at the block plus
/// offset k); empty when it lies outside.
std::span<const std::uint8_t> window_text(int k) {
  const std::span<const std::uint8_t> block = field_system_graphics_part(1);
  const std::optional<std::uint32_t> offset = runtime::load_u32le(block, 4 * static_cast<std::size_t>(k));
  if (!offset || *offset >= block.size()) {
    runtime::warn_once("stat_windows:text", "stat windows: window text " + std::to_string(k) + " is missing");
    return {};
  }
  return block.subspan(*offset);
}

/// A zero-terminated text of the field program image (empty when the address is not mapped).
std::string_view image_text(std::uint32_t address) {
  const std::span<const std::uint8_t> bytes = field_image_span(address);
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin())};
}

/// The item in slot k of a snapshot's before or after part.
int snapshot_item(const StatSnapshot& snapshot, int part, int k) {
  return static_cast<std::uint16_t>(snapshot.values[static_cast<std::size_t>(part + k)]);
}

void record_snapshot(const ItemView& view, StatSnapshot& snapshot, int totals_at, int items_at) {
  EquipmentTotals totals{};
  equipment_stat_bonuses(view, totals);
  WornItems items{};
  read_equipment(items);
  std::copy(totals.begin(), totals.end(), snapshot.values.begin() + totals_at);
  for (std::size_t k = 0; k < items.size(); ++k) {
    snapshot.values[static_cast<std::size_t>(items_at) + k] = static_cast<std::int16_t>(items[k]);
  }
}

bool equipment_changed(const StatSnapshot& snapshot, int slots) {
  for (int k = 0; k < slots; ++k) {
    if (snapshot_item(snapshot, StatSnapshot::kItemsBefore, k) != snapshot_item(snapshot, StatSnapshot::kItemsAfter, k))
      return true;
  }
  return false;
}

/// The equipment slot an item type goes in for the automatic equipment (-1: not considered).
int auto_equip_slot(std::int32_t type) {
  if (std::find(kWeaponTypes.begin(), kWeaponTypes.end(), type) != kWeaponTypes.end()) return 0;
  if (type >= kFirstArmourType && type <= kLastArmourType) return type - kFirstArmourType + 1;
  return -1;
}

/// The value compared for slot k: the atk bonus in slot 0, the def bonus in the others.
std::int32_t compared_value(const ItemView& view, int item, int k) {
  return item_view_field(view, item, k == 0 ? kItemIndexAtk : kItemIndexDef);
}

/// Equips the best new item of slot k, giving the old one back to the inventory as new.
void swap_in(const BlockView& inventory, int k, int best) {
  const int old = equipped_item(k);
  // The console lost the old item when the inventory could not take it back; it stays equipped instead.
  if (old != 0 && inventory_add(inventory, old, 1, 1) == 0) {
    // A full inventory is a normal state of play: said once, as information.
    if (runtime::warn_once_claim("stat_windows:no-room")) {
      runtime::log_line("equipment check: the inventory cannot take item " + std::to_string(old) +
                        " back; it stays equipped");
    }
    return;
  }
  set_equipped_item(k, best);
  const int index = inventory_find(inventory, best);
  if (index >= 0) inventory_take_at(inventory, index, 1);
}

void sequence_close_hook(MsgWindow& /*window*/) { stat_windows_close(); }
void sequence_draw_hook(MsgWindow& /*window*/, int x, int y, int /*slots*/) { stat_window_draw(x, y); }

/// A window that shows one fixed label inside window 6: no frame, background or prompt, kept open.
void make_label_window(int n, std::span<const std::uint8_t> text, int x, int y, int width, int colour) {
  MsgSystem* system = msg_system();
  if (system == nullptr || text.empty()) return;
  // A label shows one text: whatever the window showed before goes with it.
  msg_windows_free(n);
  msg_window_queue_text(system, -x, -y, width, kLabelLines, text, n, 1);
  if (MsgWindow* window = msg_window(n)) {
    window->frame_flag = 0;
    window->background_flag = 0;
    window->prompt_arrow = 0;
    window->text_colour = colour;
  }
}

bool emit_icon_area(FieldRenderContext& render, const psyq::GpuRect& rect) {
  auto* packet = static_cast<psyq::GpuPacketOf<2>*>(render.alloc(sizeof(psyq::GpuPacketOf<2>)));
  if (packet == nullptr) return false;
  psyq::make_area_packet(&packet->head, &rect);
  render.link(kOtSlotStatIcons, &packet->head);
  return true;
}

/// The icon sprites of the five compared slots and the texture page they need.
void draw_icons(FieldRenderContext& render, int x, int y) {
  const psyq::GpuRect& buffer = render.current_buffer->draw_env.clip;
  if (!emit_icon_area(render, psyq::GpuRect{buffer.x, buffer.y, kScreenWidth, kScreenHeight})) return;
  for (int row = 0; row < kComparedSlots; ++row) {
    const std::optional<SystemSprite> sprite = field_system_sprite(kIconFirstDescriptor + row);
    if (!sprite) continue;
    const int w = sprite->u1 - sprite->u0;
    const int h = sprite->v1 - sprite->v0;
    const int iy = y + kIconRowY + kRowStep * row;
    for (const auto& [ix, clut] :
         {std::pair{x + kIconBeforeX, kIconBeforeClut}, std::pair{x + kIconAfterX, kIconAfterClut}}) {
      const std::array<std::uint32_t, 4> words = {
          (kRawSprite << 24) | kNeutralColour, xy_word(ix, iy),
          (static_cast<std::uint32_t>(clut) << 16) | (static_cast<std::uint32_t>(sprite->v0) << 8) | sprite->u0,
          xy_word(w, h)};
      if (!emit(render, kOtSlotStatIcons, words)) return;
    }
  }
  auto* mode = static_cast<psyq::GpuPacketOf<2>*>(render.alloc(sizeof(psyq::GpuPacketOf<2>)));
  if (mode == nullptr) return;
  psyq::make_mode_packet(&mode->head, 0, 1, kIconPage, nullptr);
  render.link(kOtSlotStatIcons, &mode->head);
}

/// Five totals on their own lines of a panel: four characters each, right-aligned with spaces.
void add_totals(TextPanel& panel, const StatSnapshot& snapshot, int part, bool compare) {
  for (int n = 0; n < kEquipmentTotals; ++n) {
    const std::int32_t value = snapshot.values[static_cast<std::size_t>(part + n)];
    int colour = kColourPlain;
    if (compare) {
      const std::int32_t before = snapshot.values[static_cast<std::size_t>(StatSnapshot::kTotalsBefore + n)];
      if (value > before) colour = kColourHigher;
      if (value < before) colour = kColourLower;
    }
    std::array<char, 16> text{};
    panel.add_line(format_decimal(text.data(), value, kTotalsWidth, ' '), colour);
    panel.line_y += kTotalsLineStep;
    panel.pen_x = 0;
  }
}

}  // namespace

// ---- Equipment check ----

int scan_equipment_effects() {
  set_menu_text_mode(1);
  ItemView view;
  party_refresh_counters(view, true);
  menu_session_open();
  int flags = 0;
  // The Callways task's per-member bytes are found again with the party-wide flags.
  Callways* callways_task = callways();
  if (callways_task != nullptr) callways_task->member_flags.fill(0);
  const int previous = current_slot();
  for (int slot = 0; slot < kPartySlots; ++slot) {
    select_member(slot);
    if (current_character_id() == 0) continue;
    for (int k = 0; k < kWornSlots; ++k) {
      const std::int32_t effect = item_view_field(view, equipped_item(k), kItemIndexEffect);
      for (const EffectFlag& e : kEffectFlags) {
        if (effect == e.effect) flags |= e.flag;
      }
      if (callways_task != nullptr) {
        std::uint8_t& member = callways_task->member_flags[static_cast<std::size_t>(slot)];
        if (effect == kEffectRegainHp) member |= kMemberRegainsHp;
        if (effect == kEffectGainExp) member |= kMemberGainsExp;
      }
    }
  }
  select_member(previous);
  menu_session_close();
  party_recompute_stats(view);
  return flags;
}

int equipment_effect_flags() { return static_cast<int>(party_equipment_flags()); }

int auto_equip_new_items(StatSnapshots& snapshots) {
  set_menu_text_mode(1);
  ItemView view;
  party_refresh_counters(view, true);
  menu_session_open();
  snapshots.assign(kSnapshotCount, StatSnapshot{});
  const BlockView& inventory = field_context().inventory_block;
  const int previous = current_slot();
  bool changed = false;
  for (int slot = 0; slot < kSnapshotCount; ++slot) {
    const MemberStats stats = select_member(slot);
    if (current_character_id() == 0 || (stats.u8(member::kStatsFlags) & kStatsFlagNoAutoEquip) != 0) continue;
    StatSnapshot& snapshot = snapshots[static_cast<std::size_t>(slot)];
    recompute_member_stats(view);
    record_snapshot(view, snapshot, StatSnapshot::kTotalsBefore, StatSnapshot::kItemsBefore);
    std::array<std::int32_t, kComparedSlots> best{};
    std::array<int, kComparedSlots> best_item{};
    for (int k = 0; k < kComparedSlots; ++k)
      best[static_cast<std::size_t>(k)] = compared_value(view, equipped_item(k), k);
    const std::uint32_t mask = character_mask();
    for (int e = 0; e < kInventoryEntries; ++e) {
      const std::uint16_t entry = inventory.u16(inv::kEntries + 2 * static_cast<std::size_t>(e));
      const int id = inventory_entry_id(entry);
      if ((entry & kEntryMarkBit) == 0 || id < kFirstItemId || id > kLastItemId) continue;
      if ((static_cast<std::uint32_t>(item_view_field(view, id, kItemIndexMask)) & mask) == 0) continue;
      const int k = auto_equip_slot(item_view_field(view, id, kItemIndexType));
      if (k < 0) continue;
      const std::int32_t value = compared_value(view, id, k);
      if (value > best[static_cast<std::size_t>(k)]) {
        best[static_cast<std::size_t>(k)] = value;
        best_item[static_cast<std::size_t>(k)] = id;
      }
    }
    for (int k = 0; k < kComparedSlots; ++k) {
      if (best_item[static_cast<std::size_t>(k)] != 0) swap_in(inventory, k, best_item[static_cast<std::size_t>(k)]);
    }
    recompute_member_stats(view);
    record_snapshot(view, snapshot, StatSnapshot::kTotalsAfter, StatSnapshot::kItemsAfter);
    changed = changed || equipment_changed(snapshot, kWornSlots);
  }
  inventory_clear_new_flags();
  select_member(previous);
  menu_session_close();
  return changed ? 1 : 0;
}

// ---- Stat window sequence ----

int stat_windows_begin() {
  FieldContext& c = field_context();
  if (c.party_window_request == 0) return 0;
  party_equipment_flags_set(static_cast<std::uint32_t>(scan_equipment_effects()));
  StatWindowState& s = stat_window_state();
  s.snapshots.assign(kSnapshotCount, StatSnapshot{});
  if (auto_equip_new_items(s.snapshots) == 0) {
    c.party_window_request = 0;
    s.snapshots.clear();
    return 0;
  }
  s.last_opened = kNoMember;
  s.last_drawn = kNoMember;
  // The controlled slot reads -1 until the sequence ends, so free play does not come back here meanwhile.
  c.script_globals.set_u8(kGlobalsControlSlot, kSequenceRunning);
  c.script_globals.set_u8(kGlobalsControlSlot + 1, kSequenceRunning);
  s.showing = false;
  s.member = 0;
  aux_entry_load(kItemNameFontEntry);
  field_font_clear();
  c.party_window_request = 0;
  auto panels = std::make_unique<PanelBlock>();
  for (TextPanel& panel : *panels) panel.frame_on = 0;
  s.panels = std::move(panels);
  return 1;
}

void stat_windows_step(Field& field) {
  FieldContext& c = field_context();
  StatWindowState& s = stat_window_state();
  int start = s.member;
  bool search = true;
  if (s.showing) {
    if (s.last_opened == kNoMember) {
      if (psyq::SoundDriver* sound = c.sound_state) psyq::snd_play_sfx(*sound, kOpenSound, 0, kOpenSoundVolume);
      if (MsgSystem* system = msg_system()) {
        msg_window_queue_text(system, kWindowX, kWindowY, kWindowCells, kWindowLines, window_text(kWindowText),
                              kStatWindow, 1);
        system->realloc_cells(kStatWindow, kWindowCells, 1);
      }
      if (MsgWindow* window = msg_window(kStatWindow)) {
        // The sequence ends the window itself (stat_windows_finish); its own text never closes it.
        window->keep_open = 1;
        window->draw_hook = sequence_draw_hook;
        window->close_hook = sequence_close_hook;
      }
      s.last_opened = s.member;
    }
    s.elapsed = runtime::wrap_add(s.elapsed, c.frames_this_tick);
    const auto advance_buttons = static_cast<std::uint16_t>(game_header_word(0));
    const std::int32_t auto_frames = text_options().auto_advance_frames;
    if ((c.pad_latched[0] & advance_buttons) != 0 || (auto_frames > 0 && s.elapsed >= auto_frames)) {
      s.showing = false;
      c.pad_latched.fill(0);
      start = s.member + 1;
    } else {
      search = false;
    }
  }
  if (search) {
    int found = -1;
    for (int m = start; m < kSnapshotCount && m < static_cast<int>(s.snapshots.size()); ++m) {
      if (select_member_id(m) > 0 && equipment_changed(s.snapshots[static_cast<std::size_t>(m)], kComparedSlots)) {
        found = m;
        break;
      }
    }
    if (found >= 0) {
      s.showing = true;
      s.elapsed = 0;
      s.member = static_cast<std::uint8_t>(found);
    } else {
      field.state = kStatePartyWindowClose;
      s.member = static_cast<std::uint8_t>(start - 1);
    }
  }
  ScreenFade::draw_tile(kDimGrey, true, kDimBlend, kOtSlotFieldRect);
}

void stat_windows_finish(Field& field) {
  if (MsgWindow* window = msg_window(kStatWindow)) {
    const int st = MsgWindow::state(window);
    if (st != kMsgClosing && st != kMsgDead && st != kMsgNoWindow) window->close();
    return;
  }
  stat_windows_close();
  const FieldContext& c = field_context();
  c.script_globals.set_u16(kGlobalsControlSlot, c.leader.u8(kLeaderSlotByte));
  resident_entries_load();
  field.state = kStateWalk;
}

void stat_windows_close() {
  StatWindowState& s = stat_window_state();
  s.snapshots.clear();
  aux_entry_cancel();
  field_font_clear();
  s.panels.reset();
  for (int n = kStatHeaderWindow; n <= kLastLabelWindow; ++n) msg_windows_free(n);
  voice_banks_enable(load_queue(), true);
}

void stat_windows_reset() {
  StatWindowState& s = stat_window_state();
  party_equipment_flags_set(0);
  aux_entry_cancel();
  s.snapshots.clear();
  s.panels.reset();
}

void stat_panels_free() { stat_window_state().panels.reset(); }

void stat_snapshots_clear() { stat_window_state().snapshots.clear(); }

const StatSnapshots& stat_snapshots() { return stat_window_state().snapshots; }

TextPanel* stat_panel(int index) {
  StatWindowState& s = stat_window_state();
  if (!s.panels || index < 0 || index >= kStatPanels) return nullptr;
  return &(*s.panels)[static_cast<std::size_t>(index)];
}

// ---- Draw callback ----

void stat_window_draw(int x, int y) {
  StatWindowState& s = stat_window_state();
  if (s.snapshots.empty()) return;
  // 1. The item-name font comes in once its read has landed.
  if (!field_alt_font_installed() && aux_entry_ready()) {
    field_font_install(s.aux_buffer);
    std::vector<std::uint8_t>().swap(s.aux_buffer);
  }
  // 2. Window 6's clip: its own when set, else the screen area of the current buffer.
  FieldRenderContext* render = field_render_context();
  if (render != nullptr && render->current_buffer == nullptr) render = nullptr;
  const MsgWindow* window6 = msg_window(kStatWindow);
  std::optional<MsgRect> clip;
  if (window6 != nullptr) {
    if (window6->clip_override != 0) {
      clip = window6->clip_override_rect;
    } else {
      const std::int16_t top = render != nullptr ? render->current_buffer->draw_env.clip.y : 0;
      clip = MsgRect{0, top, kScreenWidth, kScreenHeight};
    }
  }
  if (!s.panels) return;
  const StatSnapshot& snapshot = s.snapshots[std::min<std::size_t>(s.member, s.snapshots.size() - 1)];
  // 3. The member's header and, once the font has glyphs, the item names before and after.
  if (s.member != s.last_drawn) {
    field_context().script_globals.set_s32(kGlobalsArgWord14, select_member_id(s.member) - 1);
    const disc::LanguageUiTable& table = disc::language_sprite_table(disc::release_language());
    make_label_window(kStatHeaderWindow, window_text(kHeaderText), x, y + kHeaderY, kHeaderWidth, kNameUnchangedColour);
    make_label_window(kStatSubWindow, window_text(kSubHeaderText), x, y + kSubHeaderY, table.fields[0],
                      kNameUnchangedColour);
    if (!field_alt_font().glyphs().empty()) {
      for (int k = 0; k < kComparedSlots; ++k) {
        const int before = snapshot_item(snapshot, StatSnapshot::kItemsBefore, k);
        const int after = snapshot_item(snapshot, StatSnapshot::kItemsAfter, k);
        const int row_y = y + kNameRowY + kRowStep * k;
        make_label_window(kStatBeforeItemWindow + k, entry_text_by_key(before + kItemNameKeyBase),
                          x + kBeforeNameX + table.fields[1], row_y, table.fields[2], kNameUnchangedColour);
        make_label_window(kStatAfterItemWindow + k, entry_text_by_key(after + kItemNameKeyBase), x + kAfterNameX, row_y,
                          table.fields[2], before == after ? kNameUnchangedColour : kNameChangedColour);
      }
      s.last_drawn = s.member;
    }
  }
  // 4. The label windows draw inside window 6.
  for (int n = kStatHeaderWindow; n <= kLastLabelWindow; ++n) {
    MsgWindow* window = msg_window(n);
    if (window == nullptr) continue;
    if (clip) {
      window->set_clip_rect(*clip);
    } else {
      window->clip_override = 0;
    }
  }
  // 5. The slot icons.
  if (render != nullptr) draw_icons(*render, x, y);
  // 6. The totals panels.
  std::array<TextPanel, kStatPanels>& panels = *s.panels;
  for (std::size_t i = 0; i < panels.size(); ++i) {
    panels[i].show(x + kPanelX[i], y + kPanelsY, 0, 0);
    panels[i].reset_lines();
  }
  panels[0].add_line(image_text(kLabelTextBefore), kPanelLabelColour);
  add_totals(panels[1], snapshot, StatSnapshot::kTotalsBefore, false);
  panels[2].add_line(image_text(kLabelTextAfter), kColourPlain);
  add_totals(panels[3], snapshot, StatSnapshot::kTotalsAfter, true);
  // 7. Window 6's clip closes the list (linked last, so it is drawn first and applies to what follows).
  if (render != nullptr && clip) emit_icon_area(*render, psyq::GpuRect{clip->x, clip->y, clip->w, clip->h});
}

// ---- Auxiliary entry ----

bool aux_entry_load(std::int32_t id) {
  StatWindowState& s = stat_window_state();
  FieldEntryBuffer& entry_buffer = field_entry_buffer();
  std::vector<std::uint8_t>().swap(entry_buffer.bytes);
  entry_buffer.size = 0;
  s.aux_id = id;
  LoadQueue* queue = load_queue();
  voice_banks_enable(queue, false);
  resident_entries_snapshot();
  // On a world map its terrain block read still waiting is withdrawn first, so the world map asks for the block
  // again instead of waiting for a read the emptied queue will never make.
  if (field_context().script_globals.u8(kGlobalsWorldMap) != 0) world_map_release_entry();
  if (queue != nullptr) queue->clear();
  resident_entries_free(-1);
  std::uint32_t size = field_context().disc != nullptr ? field_context().disc->entry_size(id) : 0;
  if (size > kAuxEntryCap) {
    runtime::warn_once("stat_windows:aux-size", "auxiliary entry " + std::to_string(id) + " is larger than " +
                                                    std::to_string(kAuxEntryCap) + " bytes; not read");
    size = 0;
  }
  s.aux_buffer.assign(size, 0);
  s.aux_ready = kLoadPending;
  if (queue == nullptr || size == 0) {
    s.aux_ready = kLoadFailed;
    return false;
  }
  return queue->push(id, s.aux_buffer, &s.aux_ready, 0);
}

bool aux_entry_ready() { return stat_window_state().aux_ready == kLoadDone; }

std::vector<std::uint8_t>& aux_entry_buffer() { return stat_window_state().aux_buffer; }

std::int32_t aux_entry_id() { return stat_window_state().aux_id; }

void aux_entry_clear_ready() { stat_window_state().aux_ready = kLoadPending; }

void aux_entry_cancel() {
  StatWindowState& s = stat_window_state();
  if (s.aux_buffer.empty()) return;
  // The queue keeps a span of the buffer: every request that writes into it goes before the buffer does.
  if (s.aux_ready == kLoadPending) {
    if (LoadQueue* queue = load_queue()) queue->cancel_flag(&s.aux_ready);
  }
  std::vector<std::uint8_t>().swap(s.aux_buffer);
}

// ---- Inventory and numbers ----

void inventory_clear_new_flags() {
  const BlockView& inventory = field_context().inventory_block;
  for (int e = 0; e < kInventoryEntries; ++e) {
    const std::size_t at = inv::kEntries + 2 * static_cast<std::size_t>(e);
    const std::uint16_t entry = inventory.u16(at);
    // The check byte covers bits 0-14 only, so clearing the flag keeps it valid.
    if (inventory_entry_id(entry) != 0) inventory.set_u16(at, entry & static_cast<std::uint16_t>(~kEntryMarkBit));
  }
}

char* format_decimal(char* out, std::int32_t value, int width, char fill) {
  char* p = out;
  auto magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    *p++ = '-';
    magnitude = 0u - magnitude;
  }
  if (width <= 0) {
    std::array<char, 10> digits{};
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0) *p++ = digits[--n];
    *p = '\0';
    return out;
  }
  // Digits from the right; a number longer than the width keeps its lowest digits.
  for (int i = width - 1; i >= 0; --i) {
    if (magnitude != 0 || i == width - 1) {
      p[i] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } else {
      p[i] = fill;
    }
  }
  p[width] = '\0';
  return out;
}

void stat_windows_reset_for_tests() {
  StatWindowState& s = stat_window_state();
  if (s.aux_ready == kLoadPending) {
    if (LoadQueue* queue = load_queue()) queue->cancel_flag(&s.aux_ready);
  }
  s = StatWindowState{};
  party_equipment_flags_set(0);
}

}  // namespace kv::game::field
