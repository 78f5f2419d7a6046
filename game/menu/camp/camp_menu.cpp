// The camp menu's entry from the field: the request state, the resource set of each kind, the five kinds and
// the two field hooks (the per-frame check and the opener that runs one menu inside a field frame).
//
// Index:
//   ---- Request state ----
//   ---- Resource set ----
//   ---- Field position block ----
//   ---- Pages and hooks ----
//   ---- Kinds ----
//   ---- camp_menu_frame ----
//   ---- camp_menu_open ----
//   ---- Install ----
#include "game/menu/camp/camp_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "disc/archive.h"
#include "disc/slz.h"
#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_requests.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_view.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/fx/callways.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_data.h"
#include "game/field/party/party_records.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/stat_windows.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world/walk_regions.h"
#include "game/field/world_map/world_bg.h"
#include "game/menu/camp/camp_dump.h"
#include "game/menu/camp/camp_root.h"
#include "game/menu/camp/camp_voice.h"
#include "game/menu/camp/creation_variants.h"
#include "game/menu/camp/equip_page.h"
#include "game/menu/camp/event_timer.h"
#include "game/menu/camp/formation_page.h"
#include "game/menu/camp/items_page.h"
#include "game/menu/camp/name_entry_page.h"
#include "game/menu/camp/options_page.h"
#include "game/menu/camp/party_order_page.h"
#include "game/menu/camp/picture_page.h"
#include "game/menu/camp/shop_page.h"
#include "game/menu/camp/skills_page.h"
#include "game/menu/camp/specialty_page.h"
#include "game/menu/camp/status_page.h"
#include "game/menu/camp/super_specialty_page.h"
#include "game/menu/camp/tactics_page.h"
#include "game/menu/framework/dialog.h"
#include "game/menu/framework/menu_records.h"
#include "game/menu/framework/text_sprites.h"
#include "game/menu/saves/card_requests.h"
#include "game/menu/saves/save_page.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/wrap.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_context.h"

namespace kv::game::menu {
namespace {

namespace field = kv::game::field;

// Menu sounds: pan 0, volume word 0x7f40.
constexpr int kSfxVolume = 0x7f40;
constexpr int kSfxSavePoint = 12;
constexpr int kSfxMenuOpen = 2;

// Script-global bytes the entry reads and writes.
constexpr std::size_t kGlobalShopResult = 0;     // s32
constexpr std::size_t kGlobalControlSlot = 16;   // s16: kept while the menu runs
constexpr std::size_t kGlobalVoiceBanks = 37;    // u8: the map's voice banks are on
constexpr std::size_t kGlobalRefuseB = 38;       // u8
constexpr std::size_t kGlobalCounter = 56;       // s32
constexpr std::size_t kGlobalCreationChar = 60;  // s32: character of the timed creation; aux entry id
constexpr std::size_t kGlobalMenuClosed = 132;   // s8: Callways' menu-closed value
constexpr std::size_t kGlobalRefuseA = 147;      // u8: no menu at all
constexpr std::size_t kGlobalsCleared = 160;     // bytes 0-159 cleared after a load

// Leader-record offsets used here (bytes into the 672-byte record).
constexpr std::size_t kLeaderPos = 8;        // x, y, z as i32
constexpr std::size_t kLeaderPosExtra = 20;  // i32
constexpr std::size_t kLeaderFacing = 24;    // u16
constexpr std::size_t kLeaderMap = 26;       // u16
constexpr std::size_t kLeaderLocation = 28;  // u16, 0xFFFF none
constexpr std::size_t kLeaderLayer = 33;     // u8
constexpr std::size_t kLeaderSlot = 36;      // u8
// The two saved-position sets (the vehicle positions the world maps place their vehicle at): x, z, y and the
// i16 that takes the byte value of the leader's byte 33.
constexpr std::size_t kLeaderSet1X = 0x26c, kLeaderSet1Z = 0x270, kLeaderSet1Y = 0x28c, kLeaderSet1Byte = 0x27c;
constexpr std::size_t kLeaderSet2X = 0x274, kLeaderSet2Z = 0x278, kLeaderSet2Y = 0x290, kLeaderSet2Byte = 0x27e;
constexpr std::size_t kLeaderErrand = 648;     // u8
constexpr std::size_t kLeaderEncounter = 612;  // u16
constexpr std::size_t kLeaderFamiliar = 660;   // i32

// Flag bytes.
constexpr std::uint8_t kFlag1Bit4 = 0x10;
constexpr std::uint8_t kFlag1Bit6 = 0x40;
constexpr std::uint8_t kFlag2Bit4 = 0x10;
constexpr std::uint8_t kFlag4Bit4 = 0x10;
constexpr std::uint8_t kFlag4Bit6 = 0x40;

// The menu button is the header's third u16 word.
constexpr std::size_t kHeaderMenuButton = 4;

// Fades of the opening and closing.
constexpr int kFadeOutToBlack = 3;
constexpr int kFadeInFromBlack = 1;
constexpr int kFadeFrames = 15;

// Follow-ups after the menu.
constexpr std::int32_t kFamiliarEntryBase = 4035;
constexpr std::int32_t kWorldReturnEntry = 2706;
constexpr int kStateFamiliar = 27;
constexpr int kStateWorldReturn = 17;
constexpr int kWorldReturnFade = 60;
constexpr int kMoveMap = 704;

// The bench's member sprites: characters 1-12 as mask bits 0-11; the packs of members 3-7 (bits 2-6) and of
// members 8-12 (bits 7-11) are archive entries numbered by those bits.
constexpr int kBenchCharacters = 12;
constexpr std::uint32_t kBenchLowMembers = 0x07C;
constexpr std::uint32_t kBenchHighMembers = 0xF80;
constexpr std::int32_t kBenchLowPacks = 3111;
constexpr std::int32_t kBenchHighPacks = 3175;

// The read of a resource set gives up after this many failed attempts (the menu is then not opened).
constexpr int kLoadMaxAttempts = 5;
// No resource set is anywhere near this large; a bigger total is damaged archive data.
constexpr std::int64_t kLoadMaxTotal = 8 * 1024 * 1024;
// The location table is read up to its -1 end or this many entries.
constexpr int kLocationTableCap = 1024;

field::FieldContext& fctx() { return field::field_context(); }

int load_attempts = 0;

}  // namespace

// ---- Request state ----

CampMenuRequest& camp_menu_request() {
  static CampMenuRequest request;
  return request;
}

void set_camp_menu_kind(int kind) { camp_menu_request().kind = static_cast<std::int16_t>(kind); }
void set_camp_menu_arg(int argument) { camp_menu_request().argument = static_cast<std::int16_t>(argument); }
int camp_menu_kind() { return camp_menu_request().kind; }
int camp_menu_save_word() { return camp_menu_request().save_word; }
void set_camp_menu_save_word(int word) { camp_menu_request().save_word = static_cast<std::uint16_t>(word); }
void set_camp_menu_word2(int word) { camp_menu_request().word2 = static_cast<std::uint16_t>(word); }
int camp_menu_word2() { return camp_menu_request().word2; }

// ---- Resource set ----

std::int32_t camp_menu_base_for_kind(int kind) {
  switch (kind) {
    case kCampKindMain:
    case kCampKindMainButton:
      return kCampBaseMain;
    case kCampKindShop:
      return kCampBaseShop;
    case kCampKindCreation:
      return kCampBaseCreation;
    case kCampKindStatus:
      return kCampBaseStatus;
    case kCampKindSave:
      return kCampBaseSave;
    default:
      return 0;
  }
}

std::unique_ptr<CampMenuLoad> camp_menu_load_new() {
  MenuContext& c = menu_context();
  std::vector<std::uint8_t>().swap(c.window_art);
  std::vector<std::uint8_t>().swap(c.page_graphics);
  auto load = std::make_unique<CampMenuLoad>();
  load->step = 1;
  return load;
}

void camp_menu_load_free(std::unique_ptr<CampMenuLoad>& load) { load.reset(); }

void camp_menu_load_set_kind(CampMenuLoad& load, int kind) {
  load.base = camp_menu_base_for_kind(kind);
  load.step = 1;
}

void camp_menu_load_step(CampMenuLoad& load) {
  switch (load.step) {
    case 1:
      load.step = 2;
      break;
    case 2: {
      std::int64_t total = 0;
      if (load.base > 0) {
        for (int i = 0; i < kCampSetEntries; ++i) {
          const auto size = static_cast<std::int32_t>(menu_runtime_files().entry_size(load.base + i));
          load.sizes[static_cast<std::size_t>(i)] = size;
          total += size;
        }
      }
      if (total > kLoadMaxTotal) {
        runtime::warn_once("camp_load_size", "menu: the camp menu's resource set " + std::to_string(load.base) +
                                                 " is too large; not read");
        load.sizes.fill(0);
        total = 0;
      }
      load.total = static_cast<std::int32_t>(total);
      load.buffer.assign(static_cast<std::size_t>(total), 0);
      load_attempts = 0;
      load.step = 3;
      break;
    }
    case 3: {
      // A set without bytes (kind without a set, entries missing) has nothing to read; a zero length would
      // mean "the whole entry" to the loader.
      if (load.total <= 0) {
        load.step = 4;
        break;
      }
      DiscLoader& disc = menu_runtime_files();
      if (disc.select(load.base) &&
          disc.read(std::span<std::uint8_t>(load.buffer), static_cast<std::uint32_t>(load.total))) {
        load.step = 4;
        break;
      }
      // Refused: tried again next frame, but not for ever (the set is then left zero-filled).
      if (++load_attempts >= kLoadMaxAttempts) {
        runtime::warn_once("camp_load_read", "menu: the camp menu's resource set " + std::to_string(load.base) +
                                                 " cannot be read; the menu opens without it");
        std::fill(load.buffer.begin(), load.buffer.end(), 0);
        load.step = 4;
      }
      break;
    }
    case 4:
      load.step = 5;
      break;
    default:
      break;
  }
}

bool camp_menu_load_finish(CampMenuLoad& load) {
  // Each step moves on except a refused read, which gives up after kLoadMaxAttempts: the loop ends.
  for (int guard = 0; load.step >= 1 && load.step < 5 && guard < 4 + kLoadMaxAttempts; ++guard) {
    camp_menu_load_step(load);
  }
  return load.step == 5;
}

void camp_menu_load_install(const CampMenuLoad& load) {
  MenuContext& c = menu_context();
  const std::span<const std::uint8_t> bytes(load.buffer);
  std::vector<std::uint8_t>().swap(c.window_art);
  std::vector<std::uint8_t>().swap(c.page_graphics);
  if (!bytes.empty()) {
    if (auto art = disc::slz_load_entry(bytes, 0, 0)) c.window_art = std::move(*art);
    const std::uint64_t graphics_at = static_cast<std::uint64_t>(load.sizes[0]) +
                                      static_cast<std::uint64_t>(load.sizes[1]) +
                                      static_cast<std::uint64_t>(load.sizes[2]);
    if (graphics_at < bytes.size()) {
      if (auto graphics = disc::slz_load_entry(bytes, graphics_at, 0)) c.page_graphics = std::move(*graphics);
    }
  }
  set_menu_file(load.base > 0 ? load.base + 2 : 0);
}

// ---- Field position block ----

void camp_make_position_block() {
  HandoffStore& store = menu_runtime_blocks();
  const field::FieldContext& c = fctx();
  auto block = std::make_unique<field::FieldPositionBlock>();
  if (c.leader.valid()) {
    std::memcpy(block->data(), c.leader.data(), std::min(kFieldPositionLeaderBytes, c.leader.size()));
  }
  if (c.flag_bits.valid()) {
    std::memcpy(block->data() + kFieldPositionFlagsOffset, c.flag_bits.data(),
                std::min(kFieldPositionFlagBytes, c.flag_bits.size()));
  }
  // One block 14 at a time: an older one (from a menu that did not close) is freed first.
  if (void* old = store.find(kHandoffFieldPosition)) {
    HandoffStore::FreeBlock free_block = store.free_function(kHandoffFieldPosition);
    store.release(kHandoffFieldPosition);
    if (free_block != nullptr) free_block(old);
  }
  if (store.put_owned(block.get(), kHandoffFieldPosition)) {
    (void)block.release();
  } else {
    runtime::warn_once("camp_block14", "menu: no free handoff slot for the field position block");
  }
}

namespace {

// The location table of the field program as a span of u16 entries (empty when unmapped).
std::span<const std::uint8_t> location_table() { return field::field_image_span(kCampLocationTable); }

}  // namespace

int camp_location_index(int map) {
  const std::span<const std::uint8_t> table = location_table();
  for (int k = 0; k < kLocationTableCap; ++k) {
    const auto entry = runtime::load_u16le(table, 2 * static_cast<std::size_t>(k));
    if (!entry || *entry == 0xFFFF) return 0;
    if (*entry == static_cast<std::uint16_t>(map)) return k + 1;
  }
  return 0;
}

// The field reads a save's number back by the same rule when the title loads it.
int camp_location_map(int index) { return field::saved_music_entry(index); }

// ---- Pages and hooks ----

std::vector<std::pair<int, MenuPageHandler>> camp_page_handlers() {
  // Every page of the camp menu has its handler; a page without one would be reported once as not ported.
  return {
      {1, camp_root_page_handler},
      {kSpecialtyPage, specialty_page_handler},
      {3, items_page_handler},
      {4, equipment_page_handler},
      {5, skills_page_handler},
      {6, status_page_handler},
      {kTacticsPage, tactics_page_handler},
      {kPartyOrderPage, party_order_page_handler},
      {kOptionsPageNumber, options_page_handler},
      {kPicturePageNumber, picture_page_handler},
      {kNameEntryPageNumber, name_entry_page_handler},
      {kFormationPage, formation_page_handler},
      {11, shop_page_handler},
      {kCreationPage, creation_page_handler}, {kSuperSpecialtyPage, super_specialty_page_handler},
      {kMenuPageSave, camp_save_page_handler},
  };
}

void camp_save_page_handler(MenuPages& pages) {
  switch (pages.phase) {
    case kPagePhaseEnter:
      pages.note_page();
      pages.push(new SaveMenu);
      break;
    case kPagePhaseLeave:
      pages.back();
      break;
    case kPagePhaseNext:
      // Leaves the save page and the page below it (from the root's Data command: the menu ends).
      pages.top = static_cast<std::int16_t>(pages.top - 1);
      pages.back();
      break;
    default:
      break;
  }
}

void camp_menu_frame_hook() {
  if (field::Callways* task = field::callways()) task->update();
  CampMenuRequest& request = camp_menu_request();
  if (const std::optional<std::string> frame = runtime::getenv_utf8("KV_MENU_DUMP_FRAME")) {
    request.menu_frames = runtime::wrap_add(request.menu_frames, 1);
    if (request.menu_frames == static_cast<std::int32_t>(camp_parse_c_number(*frame))) camp_menu_dump("KV_MENU_DUMP");
  }
  // The developer tools' event sweep (inert until the tools install it).
  if (const auto press = field::field_hooks().event_sweep_press; press != nullptr) press();
}

void camp_callways_stop() {
  field::Callways* task = field::callways();
  if (task != nullptr && task->music_kind() != 0) task->stop_music(true);
}

MenuSlotRef camp_slot_provider(int index) {
  if (index < 0 || index >= field::kSpritePackSlots) return {};
  field::SpritePackSlot& slot = field::sprite_pack_slots()[static_cast<std::size_t>(index)];
  return MenuSlotRef{&slot.data, &slot.id};
}

void camp_menu_reset_pages() {
  menu_pages_unregister_all();
  set_panel_frame_hook(nullptr);
  set_menu_name_hook(nullptr);
  set_save_page_music_hook(nullptr);
  set_menu_slot_provider(nullptr);
  set_bgload_callbacks(nullptr);
  set_menu_file(0);
  set_menu_text_mode(kMenuTextTitle);
}

std::vector<std::vector<std::uint8_t>> camp_bench_sprites() {
  std::vector<std::vector<std::uint8_t>> packs;
  // The bench exists only with an Archipelago seed whose bench option is on.
  const std::span<std::uint8_t> bench = ap::ap_bench();
  const field::FieldContext& c = fctx();
  if (bench.empty() || !c.member_status.valid()) return packs;

  // Every member of the party and of the bench, as bit (character id - 1).
  std::uint32_t mask = 0;
  const auto add = [&mask](int id) {
    if (id >= 1 && id <= kBenchCharacters) mask |= 1u << (id - 1);
  };
  for (int slot = 0; slot < kv::game::kPartySlots; ++slot) {
    add(c.member_status.s16(static_cast<std::size_t>(slot) * kv::game::kMemberStatusSize));
  }
  for (int place = 0; place < static_cast<int>(ap::kApBenchPlaces); ++place) add(ap::party_member_at(bench, place));
  // Members whose sprites a resource slot (the field's sprite packs) or an extra range already holds need none.
  for (int i = 0; i < kBenchCharacters; ++i) {
    if ((mask & (1u << i)) != 0 && menu_resource_contains(i)) mask &= ~(1u << i);
  }
  if (mask == 0) return packs;

  // Members 3-7 share a pack per combination of their five bits, members 8-12 likewise.
  std::vector<std::int32_t> entries;
  if ((mask & kBenchLowMembers) != 0)
    entries.push_back(kBenchLowPacks + 2 * static_cast<std::int32_t>((mask >> 2) & 31));
  if ((mask & kBenchHighMembers) != 0) entries.push_back(kBenchHighPacks + static_cast<std::int32_t>(mask >> 7));
  const disc::Archive* archive = menu_runtime_files().archive;
  for (const std::int32_t entry : entries) {
    // A pack that cannot be read or unpacked is left out.
    if (archive == nullptr) break;
    const std::optional<std::vector<std::uint8_t>> bytes = archive->read_entry(static_cast<std::uint32_t>(entry));
    if (!bytes) continue;
    std::optional<std::vector<std::uint8_t>> pack = disc::slz_load_entry(*bytes, 0, 0);
    if (pack && pack->size() > 3) packs.push_back(std::move(*pack));
  }
  runtime::log_printf("[menu] bench: member sprites 0x%03x from the disc (%zu packs)\n", static_cast<unsigned>(mask),
                      packs.size());
  return packs;
}

// ---- Kinds ----

namespace {

// Puts every page handler and hook of a kind back on the way out, also when an exception leaves the kind.
class CampPagesScope {
 public:
  CampPagesScope() {
    set_menu_text_mode(kMenuTextField);
    set_save_page_music_hook(camp_callways_stop);
    set_menu_slot_provider(camp_slot_provider);
    set_bgload_callbacks(menu_voice_callbacks());
    set_menu_frame_hook(camp_menu_frame_hook);
    for (const auto& [page, handler] : camp_page_handlers()) register_menu_page(page, handler);
    set_panel_frame_hook(event_timer_overlay);
    set_menu_name_hook(camp_name_hook);
  }
  ~CampPagesScope() { camp_menu_reset_pages(); }
  CampPagesScope(const CampPagesScope&) = delete;
  CampPagesScope& operator=(const CampPagesScope&) = delete;
};

// The pending resource set, read to its end and put into the context; its buffer is freed.
void install_pending_set() {
  CampMenuRequest& request = camp_menu_request();
  if (request.load == nullptr) return;
  camp_menu_load_finish(*request.load);
  camp_menu_load_install(*request.load);
  std::vector<std::uint8_t>().swap(request.load->buffer);
}

// Removes the extra resource ranges and the bench table however the main kind ends.
class MainExtrasScope {
 public:
  explicit MainExtrasScope(const MenuResourceRanges* ranges) {
    if (ranges != nullptr && !ranges->empty()) set_menu_extra_resources(ranges);
  }
  ~MainExtrasScope() {
    set_menu_extra_resources(nullptr);
    if (bench_installed_) field::install_bench_records(nullptr);
  }
  // Slots 8-11 reach the four places of the Archipelago bench record while the menu runs.
  void install_bench(std::span<std::uint8_t> bench) {
    if (bench.size() < ap::kApBenchBytes) return;
    field::BenchRecords table;
    for (std::size_t i = 0; i < ap::kApBenchPlaces; ++i) {
      const std::span<std::uint8_t> place = bench.subspan(i * ap::kApBenchPlaceBytes, ap::kApBenchPlaceBytes);
      table.status[i] = field::BlockView{place.first(ap::kApBenchStatusBytes)};
      table.stats[i] = field::BlockView{place.subspan(ap::kApBenchStatusBytes)};
    }
    field::install_bench_records(&table);
    bench_installed_ = true;
  }
  MainExtrasScope(const MainExtrasScope&) = delete;
  MainExtrasScope& operator=(const MainExtrasScope&) = delete;

 private:
  bool bench_installed_ = false;
};

// What a kind sets in the session before the runtime starts.
struct KindSettings {
  std::uint8_t menu_type = 0;
  int argument = 0;
  bool set_argument = false;
  bool select_argument = false;
  bool single_member = false;
  bool timed = false;
  std::uint8_t specialty = 0;
  bool main_extras = false;  // the main kind's bench sprites and bench table
};

// What a run of a kind leaves for its caller.
struct KindOutcome {
  int loaded = 0;
  std::uint8_t shop_result = 0;
  std::uint8_t move_request = 0;
  std::uint8_t creation_done = 0;
  std::uint8_t game_over_request = 0;
};

KindOutcome run_kind(const KindSettings& settings) {
  CampPagesScope pages;
  install_pending_set();
  // The main menu's bench sprites and bench table, once the field's sprite packs are the resource slots and
  // before the session opens; both go again when the menu ends, however it ends.
  std::vector<std::vector<std::uint8_t>> bench_packs;
  MenuResourceRanges ranges;
  std::optional<MainExtrasScope> extras;
  if (settings.main_extras) {
    bench_packs = camp_bench_sprites();
    for (const std::vector<std::uint8_t>& pack : bench_packs) ranges.emplace_back(pack);
    extras.emplace(&ranges);
    extras->install_bench(ap::ap_bench());
  }
  MenuSession session;
  MenuSessionScope open(session);
  session.menu_type = settings.menu_type;
  if (settings.set_argument) session.argument = static_cast<std::int16_t>(settings.argument);
  if (settings.single_member) session.single_member = 1;
  if (settings.timed) session.timed_menu = 1;
  if (settings.specialty != 0) session.specialty = settings.specialty;
  MenuRuntime runtime;
  MenuRuntimeScope started(runtime, nullptr);
  if (settings.select_argument && settings.argument >= 0) (void)field::select_member(settings.argument);
  EventTimerOverlayScope overlay(session.timed_menu != 0);
  KindOutcome outcome;
  outcome.loaded = run_menu(runtime);
  outcome.shop_result = session.shop_result;
  outcome.move_request = session.move_request;
  outcome.creation_done = session.creation_done;
  outcome.game_over_request = session.game_over_request;
  return outcome;
}

// Callways' menu-closed value: script-globals byte 132 = 10 x (flag byte 4 bit 4 - flag byte 4 bit 6).
void callways_menu_closed() {
  const field::FieldContext& c = fctx();
  const std::uint8_t flags = c.flag_bits.u8(4);
  const int value = 10 * (((flags & kFlag4Bit4) != 0 ? 1 : 0) - ((flags & kFlag4Bit6) != 0 ? 1 : 0));
  c.script_globals.set_u8(kGlobalMenuClosed, static_cast<std::uint32_t>(value));
}

}  // namespace

int camp_menu_main() {
  KindSettings settings;
  settings.menu_type = kMenuTypeMain;
  settings.main_extras = true;
  const KindOutcome outcome = run_kind(settings);
  if (field::callways() != nullptr) callways_menu_closed();

  const field::BlockView leader = fctx().leader;
  int result = kCampResultNone;
  const std::int32_t familiar = leader.s32(kLeaderFamiliar);
  if (outcome.loaded != 0) {
    leader.set_u16(kLeaderEncounter, 0);
    result = kCampResultLoaded;
  } else if (outcome.move_request != 0) {
    result = kCampResultMove;
  } else if (outcome.creation_done != 0) {
    result = kCampResultCreation;
  } else if (familiar < 0) {
    result = kCampResultFamiliar;
  } else if (leader.u16(kLeaderEncounter) != 0) {
    result = kCampResultEncounter;
  } else if (outcome.game_over_request != 0) {
    result = kCampResultGameOver;
  }
  if (familiar < 0) leader.set_s32(kLeaderFamiliar, runtime::wrap_neg(familiar));
  return result;
}

int camp_menu_shop(int argument) {
  KindSettings settings;
  settings.menu_type = kMenuTypeShop;
  settings.argument = argument;
  settings.set_argument = true;
  return run_kind(settings).shop_result;
}

int camp_menu_creation(int argument) {
  KindSettings settings;
  settings.menu_type = kMenuTypeCreation;
  settings.specialty = 11;
  settings.timed = true;
  settings.argument = argument;
  settings.select_argument = true;
  run_kind(settings);
  return 0;
}

int camp_menu_status(int argument) {
  KindSettings settings;
  settings.menu_type = kMenuTypeStatus;
  settings.single_member = true;
  settings.argument = argument;
  settings.select_argument = true;
  run_kind(settings);
  return 0;
}

int camp_menu_save() {
  KindSettings settings;
  settings.menu_type = kMenuTypeSave;
  run_kind(settings);
  return 0;
}

// ---- camp_menu_frame ----

namespace {

void play_field_sfx(int id) {
  if (psyq::SoundDriver* driver = fctx().sound_state) psyq::snd_play_sfx(*driver, id, 0, kSfxVolume);
}

// The leader actor's position into the leader record (and into a saved-position set when flag byte 1 bit 4).
void keep_leader_position() {
  const field::FieldContext& c = fctx();
  const field::Actor* actor = field::actor_by_slot(c.leader.u8(kLeaderSlot));
  if (actor == nullptr) return;
  const std::int32_t x = runtime::sra(actor->position[0], 12);
  const std::int32_t y = runtime::sra(actor->position[1], 12);
  const std::int32_t z = runtime::sra(actor->position[2], 12);
  c.leader.set_s32(kLeaderPos, x);
  c.leader.set_s32(kLeaderPos + 4, y);
  c.leader.set_s32(kLeaderPos + 8, z);
  c.leader.set_s32(kLeaderPosExtra, actor->position[3]);
  c.leader.set_u16(kLeaderFacing, static_cast<std::uint16_t>(actor->angle));
  const auto byte_value = static_cast<std::uint8_t>(actor->layer);
  c.leader.set_u8(kLeaderLayer, byte_value);
  if ((c.flag_bits.u8(1) & kFlag1Bit4) != 0) {
    const bool first = c.script_globals.u8(kGlobalWorldMap) == 1;
    c.leader.set_s32(first ? kLeaderSet1X : kLeaderSet2X, x);
    c.leader.set_s32(first ? kLeaderSet1Y : kLeaderSet2Y, y);
    c.leader.set_s32(first ? kLeaderSet1Z : kLeaderSet2Z, z);
    c.leader.set_u16(first ? kLeaderSet1Byte : kLeaderSet2Byte, byte_value);
  }
}

// True when the script VM or the flags keep the menu button from opening a menu now.
bool button_refused() {
  const field::FieldContext& c = fctx();
  if (const field::ScriptCtx* vm = field::script_vm()) {
    if (vm->wait_state == field::kWaitMapChange || vm->wait_state == field::kWaitFade ||
        vm->wait_state == field::kWaitMusic) {
      return true;
    }
    if (vm->trigger_running != -1) return true;
  }
  if ((c.flag_bits.u8(1) & (kFlag1Bit4 | kFlag1Bit6)) != 0) return true;
  if (c.script_globals.s16(kGlobalControlSlot) == -1) return true;
  return c.script_globals.u8(kGlobalRefuseB) != 0;
}

}  // namespace

void camp_menu_frame(field::Field& field) {
  CampMenuRequest& request = camp_menu_request();
  field::FieldContext& c = fctx();
  // 1. The delayed dump.
  if (request.dump_countdown > 0 && --request.dump_countdown == 0) camp_menu_dump("KV_MENU_DUMP");
  if (field.state != field::kStateWalk) return;

  // 3. The save-point marker's range.
  const field::Actor* leader_actor = field::actor_by_slot(c.leader.u8(kLeaderSlot));
  if (leader_actor != nullptr && field::actor_in_marker_range(leader_actor)) {
    if (request.marker == 0) play_field_sfx(kSfxSavePoint);
    request.marker = 1;
  } else {
    request.marker = 0;
  }
  if (field.state != field::kStateWalk) return;

  // 5. The menu button or a script's request.
  if ((c.pad_latched[0] & c.header_block.u16(kHeaderMenuButton)) != 0) {
    camp_menu_poke();
  } else if (request.kind == 0) {
    return;
  }
  // 6. Refusals: the request stays.
  if (c.script_globals.u8(kGlobalRefuseA) != 0) return;
  if (button_refused() && request.kind == 0) return;

  // 7. The button path.
  if (request.kind == 0) ap::ap_restore_hero_slot();
  if (request.kind == 0) {
    play_field_sfx(kSfxMenuOpen);
    if ((c.flag_bits.u8(2) & kFlag2Bit4) != 0 && field::script_vm() != nullptr) {
      request.kind = kCampKindCreation;
      request.argument = static_cast<std::int16_t>(field::party_slot_of(c.script_globals.s32(kGlobalCreationChar)));
    }
  }

  // 8. Open: fade out, voice banks off, the field's requests and loads stopped; the world map lets go of the
  // terrain block it was reading until the menu closes.
  if (field::ScreenFade* fade = field::screen_fade()) fade->push(kFadeOutToBlack, kFadeFrames, 0, 0);
  field::voice_banks_enable(field::load_queue(), false);
  field::field_reset_request_list();
  if (c.script_globals.u8(kGlobalWorldMap) != 0) {
    field::world_map_release_entry();
    field::world_map_state().entry_held = 0;
  }
  if (field::LoadQueue* queue = field::load_queue()) queue->clear();
  field::resident_entries_snapshot();
  field::resident_entries_drop_unloaded();

  // 9. The control slot is kept while the menu runs.
  request.saved_global16 = c.script_globals.s16(kGlobalControlSlot);
  c.script_globals.set_u16(kGlobalControlSlot, 0xFFFF);
  field.state = field::kStateCampMenu;

  // 10. The leader's position (not for a save point: the position the save keeps is the record's own).
  if (request.kind != kCampKindSave) keep_leader_position();

  // 11. The world map's entries or the background's state.
  if (c.script_globals.u8(kGlobalWorldMap) != 0) {
    field::world_entries_save();
    (void)field::world_entries_take();
  } else if (field::BgRenderer* bg = field::bg_renderer()) {
    bg->save_state();
    (void)field::bg_take_saved_cells();
  }

  // 12-13. The generator preset and the opening dump.
  camp_menu_rng_preset();
  request.menu_frames = 0;
  camp_menu_dump("KV_MENU_DUMP_OPEN");

  // 14. The resource set of the kind.
  request.load = camp_menu_load_new();
  camp_menu_load_set_kind(*request.load, request.kind);
  runtime::trace("camp_menu_request");
}

// ---- camp_menu_open ----

namespace {

// After a load: the field takes the loaded leader record and flags and reloads the saved map.
void reload_after_load(field::Field& field) {
  field::FieldContext& c = fctx();
  HandoffStore& store = menu_runtime_blocks();
  if (psyq::SoundDriver* driver = c.sound_state) {
    for (int channel = 1; channel <= 8; ++channel) psyq::snd_release_channel(*driver, channel);
  }
  for (std::size_t i = 0; i < kGlobalsCleared; ++i) c.script_globals.set_u8(i, 0);
  if (const auto* block = static_cast<const std::uint8_t*>(store.find(kHandoffFieldPosition))) {
    if (c.leader.valid()) {
      std::memcpy(c.leader.data(), block, std::min(kFieldPositionLeaderBytes, c.leader.size()));
    }
    if (c.flag_bits.valid()) {
      std::memcpy(c.flag_bits.data(), block + kFieldPositionFlagsOffset,
                  std::min(kFieldPositionFlagBytes, c.flag_bits.size()));
    }
  }
  // The saved position index back to a map number (positions 1-90 only).
  const int location = c.leader.u16(kLeaderLocation);
  c.leader.set_u16(kLeaderLocation, static_cast<std::uint16_t>(camp_location_map(location)));
  if (void* block = store.find(kHandoffFieldPosition)) {
    HandoffStore::FreeBlock free_block = store.free_function(kHandoffFieldPosition);
    store.release(kHandoffFieldPosition);
    if (free_block != nullptr) free_block(block);
  }
  if (psyq::SoundDriver* driver = c.sound_state) psyq::snd_stop(*driver);
  field.state = field::kStateWalk;
  c.loaded_save = 1;
  field.target_map = c.leader.u16(kLeaderMap);
  if (field::ActorSystem* system = field::actor_system()) {
    field::actor_world_setup_view(system);
    field::actor_world_reset(system);
    field::actors_invalidate_sprites(system);
  }
  field::voice_banks_enable(field::load_queue(), false);
  field::resident_entries_load();
  if (field::LoadQueue* queue = field::load_queue()) queue->clear();
  field::resident_entries_free(-1);
  field::inventory_stash_set_state(0);
  runtime::trace("camp_menu_reload");
  field::Field::load_map(field, field.target_map, true, 1);
}

// Result 4: the familiar's errand entry into the auxiliary buffer, state 27.
void followup_familiar(field::Field& field) {
  field::FieldContext& c = fctx();
  (void)field::aux_entry_load(kFamiliarEntryBase + c.leader.u8(kLeaderErrand));
  c.script_globals.set_s32(kGlobalCreationChar, field::aux_entry_id());
  c.script_globals.set_u16(kGlobalControlSlot, 0xFFFF);
  c.script_globals.set_s32(kGlobalCounter, 0);
  field.state = kStateFamiliar;
}

// Result 5: on the world map (unless flag byte 1 bit 6) the return entry and a music fade, state 17.
void followup_world_return(field::Field& field) {
  field::FieldContext& c = fctx();
  if (c.script_globals.u8(kGlobalWorldMap) == 0 || (c.flag_bits.u8(1) & kFlag1Bit6) != 0) return;
  (void)field::aux_entry_load(kWorldReturnEntry);
  c.script_globals.set_u16(kGlobalControlSlot, 0xFFFF);
  if (psyq::SoundDriver* driver = c.sound_state) psyq::snd_fade_out(*driver, kWorldReturnFade);
  field.state = kStateWorldReturn;
}

}  // namespace

void camp_menu_restore_field(field::Field& field, int kind, int result, std::uint16_t location) {
  field::FieldContext& c = fctx();
  CampMenuRequest& request = camp_menu_request();
  if (field::FieldRenderContext* render = field::field_render_context()) {
    const std::vector<std::uint8_t>& map = field::field_map_data().map_data;
    if (c.script_globals.u8(kGlobalWorldMap) != 0 || map.size() <= field::map_head::kClearBlue) {
      render->set_clear_colour(0, 0, 0);
    } else {
      render->set_clear_colour(map[field::map_head::kClearRed], map[field::map_head::kClearGreen],
                               map[field::map_head::kClearBlue]);
    }
  }
  c.menu_closed = 1;
  c.leader.set_u16(kLeaderLocation, location);
  field::voice_banks_enable(field::load_queue(), true);
  field::resident_entries_load();
  field::world_map_state().entry_held = 1;
  if (field::ActorSystem* system = field::actor_system()) {
    // The view is set up again from the map, but its zoom and view distance stay as the field left them, so
    // a view a script had changed is the same after the menu.
    const std::int32_t zoom = field::field_view().zoom;
    const std::int16_t distance = field::field_view().distance;
    field::actor_world_setup_view(system);
    field::field_view().zoom = zoom;
    field::field_view().distance = distance;
    field::actor_world_reset(system);
    field::actors_invalidate_sprites(system);
  }
  c.script_globals.set_u16(kGlobalControlSlot, static_cast<std::uint16_t>(request.saved_global16));
  field.state = field::kStateWalk;
  if (kind == kCampKindMain || kind == kCampKindMainButton) ap::ap_camp_closed();
  if (field::ScriptCtx* vm = field::script_vm(); vm != nullptr && vm->menu_return_entry >= 0) {
    vm->call_entry(static_cast<std::uint16_t>(vm->menu_return_entry));
  }
  request.kind = 0;
  if (result != kCampResultCreation && result != kCampResultMove) {
    if (field::ScreenFade* fade = field::screen_fade()) fade->push(kFadeInFromBlack, kFadeFrames, 0, 0);
    if (result == kCampResultFamiliar) {
      followup_familiar(field);
    } else if (result == kCampResultGameOver) {
      field::field_begin_game_over(field);
    } else if (result == kCampResultEncounter) {
      // The encounter gives control back to the member steered before the menu, as the field's other forced
      // encounters do.
      field.forced_return_slot = request.saved_global16;
      c.script_globals.set_u16(kGlobalControlSlot, 0xFFFF);
      field.state = field::kStateForcedEncounter;
    }
  } else if (result == kCampResultMove) {
    c.leader.set_s32(kLeaderPos, -319);
    c.leader.set_s32(kLeaderPos + 4, 0);
    c.leader.set_s32(kLeaderPos + 8, 21);
    c.leader.set_u16(kLeaderFacing, 0);
    c.leader.set_u8(kLeaderLayer, 118);
    field::Field::load_map(field, kMoveMap, true, 1);
  } else {
    followup_world_return(field);
  }
}

void camp_menu_open(field::Field& field) {
  CampMenuRequest& request = camp_menu_request();
  field::FieldContext& c = fctx();
  // 1. A state without a pending set goes back to walking.
  if (request.load == nullptr) {
    field.state = field::kStateWalk;
    return;
  }
  // 2-3. One load step, then wait for the fade.
  camp_menu_load_step(*request.load);
  if (const field::ScreenFade* fade = field::screen_fade(); fade != nullptr && fade->busy(-1)) return;

  // 4. Save word and second word.
  std::uint16_t save_word = 0;
  if (c.script_globals.u8(kGlobalWorldMap) != 0 || request.marker != 0) save_word |= kCampSaveAllowed;
  if (c.script_globals.u8(kGlobalVoiceBanks) != 0) save_word |= kCampVoiceBanksOn;
  if (const std::optional<std::string> anywhere = runtime::getenv_utf8("KV_SAVE_ANYWHERE");
      anywhere && anywhere->starts_with("1")) {
    save_word |= kCampSaveAllowed;
  }
  request.save_word = save_word;
  request.word2 = 0;

  // 5. GPU reset and the field position block.
  psyq::gpu_reset(1);
  camp_make_position_block();

  // 6. The location word becomes its position in the location table while the menu runs.
  const std::uint16_t location = c.leader.u16(kLeaderLocation);
  if (location != 0xFFFF) {
    const int index = camp_location_index(location);
    if (index != 0) c.leader.set_u16(kLeaderLocation, static_cast<std::uint16_t>(index));
  }

  // 7. The kind.
  const int kind = request.kind;
  int result = kCampResultNone;
  const std::string opened = "camp_menu_open kind " + std::to_string(kind);
  runtime::trace(opened.c_str());
  switch (kind) {
    case kCampKindMain:
    case kCampKindMainButton:
      result = camp_menu_main();
      break;
    case kCampKindShop:
      c.script_globals.set_s32(kGlobalShopResult, camp_menu_shop(request.argument));
      break;
    case kCampKindCreation:
      camp_menu_creation(request.argument);
      break;
    case kCampKindStatus:
      camp_menu_status(request.argument);
      break;
    case kCampKindSave:
      camp_menu_save();
      break;
    default:
      runtime::warn_once("camp_kind" + std::to_string(kind),
                         "menu: camp menu kind " + std::to_string(kind) + " has no menu; nothing opens");
      break;
  }
  runtime::trace("camp_menu_closed");

  // 8. The set is freed; the field's screen comes back.
  camp_menu_load_free(request.load);
  field::field_set_screen_areas();
  if (field::FieldRenderContext* render = field::field_render_context()) {
    if (render->current_buffer != nullptr) {
      psyq::apply_display_env(&render->current_buffer->display_env);
      psyq::apply_draw_env(&render->current_buffer->draw_env);
    }
    render->flip();
    render->clear_ordering_tables();
  }

  // 9-10. A loaded save reloads its map; otherwise the field goes on where it was.
  if (result == kCampResultLoaded && menu_runtime_blocks().find(kHandoffFieldPosition) != nullptr) {
    reload_after_load(field);
  } else {
    camp_menu_restore_field(field, kind, result, location);
  }

  // 11. The dump after the menu, now or after the delay.
  request.dump_countdown = 0;
  if (const std::optional<std::string> delay = runtime::getenv_utf8("KV_MENU_DUMP_DELAY")) {
    request.dump_countdown = static_cast<std::int32_t>(camp_parse_c_number(*delay));
    if (request.dump_countdown > 0) return;
  }
  camp_menu_dump("KV_MENU_DUMP");
}

// ---- Install ----

void install_camp_menu() {
  field::FieldHooks& hooks = field::field_hooks();
  hooks.camp_menu_frame = camp_menu_frame;
  hooks.camp_menu_open = camp_menu_open;
  hooks.camp_menu_kind = camp_menu_kind;
  hooks.set_camp_menu_kind = set_camp_menu_kind;
  hooks.set_camp_menu_arg = set_camp_menu_arg;
  field::set_member_change_callback(menu_member_reload);
  set_party_change_hook(menu_member_reload);
}

void camp_menu_state_reset() {
  CampMenuRequest& request = camp_menu_request();
  request = CampMenuRequest{};
  load_attempts = 0;
  menu_voice_reset_for_tests();
}

}  // namespace kv::game::menu
