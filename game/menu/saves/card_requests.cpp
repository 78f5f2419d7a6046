// Card requests on the memory-card manager's slot records, the title's load screen and direct load of one save,
// the settings every load applies, the last-used card entries and the camp menu's name hook.
#include "game/menu/saves/card_requests.h"

#include <algorithm>
#include <vector>

#include "disc/slz.h"
#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/options_page.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/saves/save_block.h"
#include "game/title/memcard_manager.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/host/controller.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"

namespace kv::game::menu {
namespace {

using title::MemcardChannel;

// A card check issued on an idle slot answers inside the manager's next step; a few steps are plenty.
constexpr int kCardCheckRounds = 8;

// The title's load data: files 3024 (window art), 3025 (page graphics) and 3026 (an extra resource).
constexpr std::int32_t kLoadWindowArtFile = 3024;
constexpr std::int32_t kLoadPageGraphicsFile = 3025;
constexpr std::int32_t kLoadExtraFile = 3026;

bool index_in_range(int value, int count) { return value >= 0 && value < count; }

// The stored length in a summary frame, as the console reads it (signed).
std::int16_t frame_stored_length(const MemcardChannel& ch, int file_slot) {
  return runtime::load_s16le(ch.headers[static_cast<std::size_t>(file_slot)], save::kFrameStoredLength).value_or(0);
}

// The game header as the menu context binds it, or an empty span.
std::span<std::uint8_t> bound_header() {
  std::uint8_t* header = menu_context().header;
  return header != nullptr ? std::span<std::uint8_t>(header, save::kHeaderBytes) : std::span<std::uint8_t>{};
}

// Puts the text mode and the menu file back to 0 when the title's menu ends, however it ends.
struct MenuModeReset {
  ~MenuModeReset() {
    set_menu_text_mode(kMenuTextTitle);
    set_menu_file(0);
  }
};

}  // namespace

// ---- Requests ----

MemcardChannel* card_slot_record(title::MemcardManager& cards, int card_slot) {
  if (!index_in_range(card_slot, title::kCardChannels)) return nullptr;
  return &cards.channels[static_cast<std::size_t>(card_slot)];
}

bool card_slot_ready_to_post(title::MemcardManager& cards, int card_slot) {
  MemcardChannel* ch = card_slot_record(cards, card_slot);
  if (ch == nullptr) return false;
  // The manager checks an idle card every other step and refuses posts while that check waits for its event;
  // the check is this slot's only while the manager works on it.
  for (int round = 0; round < kCardCheckRounds && ch->step == title::kCardStepIdle &&
                      (ch->flags & title::kCardBusy) != 0 && cards.current == card_slot;
       ++round) {
    cards.run_requests();
  }
  return ch->step == title::kCardStepIdle && (ch->flags & (title::kCardRequest | title::kCardBusy)) == 0;
}

int card_read_request(title::MemcardManager& cards, int card_slot, std::span<std::uint8_t> buffer, int file_slot) {
  MemcardChannel* ch = card_slot_record(cards, card_slot);
  if (ch == nullptr || !index_in_range(file_slot, title::kCardListPositions) || buffer.size() < kSaveBlockBytes)
    return -1;
  // The byte count comes from the card file: a negative or over-long one never reaches the manager.
  const std::int16_t length = frame_stored_length(*ch, file_slot);
  if (length < 0 || static_cast<std::size_t>(length) > kSaveBlockBytes) return -1;
  if (!card_slot_ready_to_post(cards, card_slot)) return -1;
  if (!title::memcard_post_read(*ch, file_slot, buffer.first(kSaveBlockBytes))) return -1;
  return length;
}

int card_format_request(title::MemcardManager& cards, int card_slot) {
  MemcardChannel* ch = card_slot_record(cards, card_slot);
  if (ch == nullptr) return title::kCardFormatFailed;
  if (title::memcard_post_format(*ch)) return title::kCardFormatRequested;
  ch->flags |= title::kCardFormatFailed;
  return title::kCardFormatFailed;
}

int card_write_verified(title::MemcardManager& cards, int card_slot) {
  const MemcardChannel* ch = card_slot_record(cards, card_slot);
  if (ch == nullptr || ch->status != title::kCardStatusReady) return -1;
  if ((ch->flags & title::kCardRequest) != 0) return 0;
  const std::int32_t count = cards.write_count;
  if (count < 0 || static_cast<std::size_t>(count) > ch->data.size() ||
      static_cast<std::size_t>(count) > cards.verify_buffer.size())
    return -2;
  const auto n = static_cast<std::ptrdiff_t>(count);
  return std::equal(ch->data.begin(), ch->data.begin() + n, cards.verify_buffer.begin()) ? 1 : -2;
}

bool card_selectable(const title::MemcardManager& cards, int card_slot, bool page_load_pending) {
  if (!index_in_range(card_slot, title::kCardChannels)) return false;
  const MemcardChannel& ch = cards.channels[static_cast<std::size_t>(card_slot)];
  if (ch.status == title::kCardStatusUnformatted) return true;
  if (ch.status != title::kCardStatusReady || page_load_pending) return false;
  const int s = ch.step;
  return (s >= 7 && s <= 11) || s == title::kCardStepIdle || (s >= 22 && s <= 33);
}

// ---- Settings and last-used entries ----

void apply_loaded_settings() {
  const std::span<std::uint8_t> header = bound_header();
  if (header.empty()) return;
  const std::uint32_t minutes = runtime::load_u32le(header, save::kHeaderPlayMinutes).value_or(0);
  play_seconds_set(static_cast<std::int32_t>(minutes * 60u));  // wraps as the console's counter does
  pad_set_actuator(0, header[kHeaderVibration] != 0 ? 1 : 0);
  psyq::snd_set_output_mode(menu_runtime_sound(), header[kHeaderSoundMode]);
}

std::uint32_t last_used_entry(int card_slot) {
  if (!index_in_range(card_slot, title::kCardChannels)) return 0;
  return runtime::load_u32le(bound_header(), kHeaderLastUsed + 4 * static_cast<std::size_t>(card_slot)).value_or(0);
}

void set_last_used_entry(int card_slot, std::uint32_t value) {
  if (!index_in_range(card_slot, title::kCardChannels)) return;
  (void)runtime::store_u32le(bound_header(), kHeaderLastUsed + 4 * static_cast<std::size_t>(card_slot), value);
}

void clear_last_used_entries() {
  for (int card = 0; card < title::kCardChannels; ++card) set_last_used_entry(card, 0);
}

// ---- Loading from the title ----

int menu_slot_load(title::MemcardManager& cards, int card_slot, int file_slot) {
  MenuSession session;
  MenuSessionScope open(session);
  MemcardChannel* ch = card_slot_record(cards, card_slot);
  if (ch == nullptr) return 0;
  for (int round = 0; round < kCardRequestRounds && ch->step != title::kCardStepIdle; ++round) cards.run_requests();
  if (ch->status != title::kCardStatusReady || !index_in_range(file_slot, title::kCardListPositions) ||
      ch->save_list[static_cast<std::size_t>(file_slot)] < 0 || !save_summary_valid_at(cards, card_slot, file_slot))
    return 0;

  // The read's buffer must outlive the request, also when the load gives up while the manager still works on
  // it: one block kept for the run.
  static SaveBlock block;
  block.bytes.fill(0);
  if (card_read_request(cards, card_slot, block.bytes, file_slot) < 0) return 0;
  int result = 0;
  for (int round = 0; round < kCardRequestRounds && result == 0; ++round) {
    cards.run_requests();
    result = save_block_load(cards, card_slot, file_slot);
  }
  if (result != 1) return 0;

  ap::load_sidecar(title::memcard_image_path(card_slot), file_slot);
  clear_last_used_entries();
  set_last_used_entry(card_slot, static_cast<std::uint32_t>(file_slot + 1));
  (void)field::select_member(0);
  field::ItemView view;
  field::party_refresh_counters(view, false);
  field::party_recompute_stats(view);
  apply_loaded_settings();
  session.save_loaded = 1;
  return 1;
}

int menu_load_slot(title::MemcardManager* cards, int card_slot, int file_slot) {
  set_menu_text_mode(kMenuTextTitle);
  if (cards == nullptr) return 0;
  return menu_slot_load(*cards, card_slot, file_slot);
}

int title_load_screen(title::MemcardManager* manager, std::span<std::uint8_t> data) {
  runtime::runtime_instance().trace("load_game_screen");
  MenuModeReset mode_reset;
  set_menu_text_mode(kMenuTextTitle);
  MenuContext& ctx = menu_context();
  ctx.header = static_cast<std::uint8_t*>(menu_runtime_blocks().find(kHandoffGameHeader));

  // Files 3024, 3025 and 3026 lie back to back in the data, at offsets of the archive entry sizes.
  DiscLoader& loader = menu_runtime_files();
  const std::size_t first_size = loader.entry_size(kLoadWindowArtFile);
  const std::size_t second_size = loader.entry_size(kLoadPageGraphicsFile);
  if (auto art = disc::slz_load_entry(data, 0, 0)) ctx.window_art = std::move(*art);
  ctx.page_graphics.clear();
  if (first_size < data.size()) {
    if (auto graphics = disc::slz_load_entry(data, first_size, 0)) ctx.page_graphics = std::move(*graphics);
  }
  if (first_size + second_size < data.size())
    menu_resource_load(data.subspan(first_size + second_size), kLoadExtraFile);

  MenuSession session;
  MenuSessionScope open(session);
  session.file3026_held = 1;
  session.menu_type = kMenuTypeSave;
  session.load_mode = 1;
  clear_last_used_entries();

  MenuRuntime runtime;
  MenuRuntimeScope started(runtime, manager);
  return run_menu(runtime);
}

// ---- Name hook ----

std::span<const std::uint8_t> camp_name_hook(int n, int /*parameter*/, int /*zero*/, TextSprites* /*sprites*/) {
  constexpr int kNames = 12;
  if (!index_in_range(n, kNames)) return {};
  const auto* state = menu_runtime_blocks().find_as<FieldStateBlockBytes>(kHandoffFieldState);
  if (state == nullptr) return {};
  const std::size_t at = field::kLeaderRecordOffset + field::leader::kNameSlots +
                         static_cast<std::size_t>(n) * field::leader::kNameSlotBytes;
  return std::span<const std::uint8_t>(state->bytes).subspan(at, field::leader::kNameSlotBytes);
}

}  // namespace kv::game::menu
