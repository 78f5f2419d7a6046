// The battle hand-over: Field::start_battle tears the scene down, starts the transition and queues the battle
// program's image; Field::exit_to_battle leaves the blocks that survive the battle in the handoff store, packs
// the encounter and its preloaded data into handoff block 5 and switches to the battle program.
#include "game/field/core/battle_handover.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "game/field/core/encounters.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_program.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/field/party/party_services.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/stat_windows.h"
#include "game/field/world/field_world.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/program_loop.h"

namespace kv::game::field {
namespace {

constexpr int kLoadQueuePriorityAgain = 1;
constexpr std::int32_t kNoImage = -1;
// The battle's start: its sound effect, the music fade and the frame pace of the transition.
constexpr std::uint32_t kBattleStartSfx = 71;
constexpr int kBattleStartVolume = 0x7F40;
constexpr int kBattleMusicFade = 70;
constexpr std::uint8_t kTransitionVblanks = 2;
// The game header's leader-slot byte and the byte the exit clears for a normal encounter.
constexpr std::size_t kHeaderLeaderSlot = 65;
constexpr std::size_t kHeaderExitByte = 385;
// Script-global words: the party ids (words 14-21) and the sprite-pack ids (words 24 and 25).
constexpr std::size_t kPartyIdWords = 56;
constexpr std::size_t kSpritePackWordA = 96;
constexpr std::size_t kSpritePackWordB = 100;
// Level-2 resident entries with this tag survive the battle.
constexpr std::int32_t kBattleKeptTag = 2;
// The camera script's teardown mode at a battle.
constexpr int kCamScriptBattleMode = 3;

// The program image read while the transition plays: the buffer, the LoadQueue's done byte and its entry.
struct ProgramImage {
  std::vector<std::uint8_t> bytes;
  std::uint8_t loaded = kLoadPending;
  std::int32_t entry = kNoImage;
};

ProgramImage& image() {
  static ProgramImage state;
  return state;
}

DiscLoader* disc() {
  FieldContext& c = field_context();
  if (c.disc != nullptr) return c.disc;
  return game_context() != nullptr ? &game_context()->loader : nullptr;
}

// Sizes the image buffer to archive entry `entry` and queues its read on the LoadQueue; without a queue the
// entry is read at once. A read that fails ends the wait all the same: the next program reads its own file image.
void queue_program_image(std::int32_t entry) {
  ProgramImage& img = image();
  DiscLoader* loader = disc();
  const std::uint32_t size = loader != nullptr ? loader->entry_size(entry) : 0;
  img.bytes.assign(size, 0);
  img.entry = entry;
  img.loaded = kLoadPending;
  if (size == 0) {
    runtime::warn_once("program-image-" + std::to_string(entry),
                       "field: program image " + std::to_string(entry) + " is not on the disc; not preloaded");
    img.loaded = kLoadFailed;
    return;
  }
  if (LoadQueue* queue = load_queue()) {
    queue->push(entry, img.bytes, &img.loaded, 0);
    return;
  }
  img.loaded = loader->read_entry(img.bytes, entry, 0) ? kLoadDone : kLoadFailed;
}

bool character_in(const BlockView& status, int slot) {
  const std::int16_t id = status.s16(static_cast<std::size_t>(slot) * kMemberStatusSize + member::kWord0);
  return id >= 1 && id <= kCharacterCount;
}

std::int16_t word0_in(const BlockView& status, int slot) {
  return status.s16(static_cast<std::size_t>(slot) * kMemberStatusSize + member::kWord0);
}

void save_sprite_pack_ids() {
  std::array<SpritePackSlot, kSpritePackSlots>& slots = sprite_pack_slots();
  const BlockView& globals = field_context().script_globals;
  const bool has0 = !slots[0].data.empty();
  const bool has1 = !slots[1].data.empty();
  const std::int32_t id0 = slots[0].id, id1 = slots[1].id;
  if (has0 && has1) {
    if (id0 != 0 || id1 != 0) {
      globals.set_s32(kSpritePackWordA, id0 != 0 ? id0 : -1);
      globals.set_s32(kSpritePackWordB, id1 != 0 ? id1 : -1);
    }
  } else if (has0) {
    if (id0 != 0) {
      globals.set_s32(kSpritePackWordA, id0);
      globals.set_s32(kSpritePackWordB, -1);
    }
  } else if (has1 && id1 != 0) {
    globals.set_s32(kSpritePackWordA, -1);
    globals.set_s32(kSpritePackWordB, id1);
  }
  for (SpritePackSlot& slot : slots) {
    std::vector<std::uint8_t>().swap(slot.data);
    slot.id = 0;
  }
}

// Step 9 of the exit: the bytes of each preloaded group that is resident and landed go into the data buffers of
// the kinds it holds, in load order; a group's first kind gets its group-start byte.
void copy_preloaded_groups(BattleHandoff& handoff) {
  const EncounterLoadPlan& plan = prepared_encounter_list();
  DiscLoader* loader = disc();
  std::uint8_t* group_start = reinterpret_cast<std::uint8_t*>(&handoff.encounter[enc::kGroupStart]);
  std::size_t pos = 0;
  for (int g = 0; g < std::min<int>(plan.group_count, kPreparedEntries); ++g) {
    const auto group = static_cast<std::size_t>(g);
    const std::int32_t count = std::clamp(plan.group_entries[group], 0, kPreparedEntries);
    const std::span<std::uint8_t> bytes = resident_entry_bytes(plan.group_entry[group]);
    if (bytes.empty()) {
      pos += static_cast<std::size_t>(count);
      continue;
    }
    while (pos < static_cast<std::size_t>(kPreparedEntries) && handoff.encounter[enc::kLoadOrder + pos] < 0) ++pos;
    std::size_t offset = 0;
    for (std::int32_t j = 0; j < count && pos + static_cast<std::size_t>(j) < kPreparedEntries; ++j) {
      const int kind = plan.sorted_kind[pos + static_cast<std::size_t>(j)];
      if (kind < 0 || kind >= kBattleDataKinds) continue;
      group_start[kind] = j == 0 ? 1 : 0;
      const std::size_t length =
          loader != nullptr ? loader->entry_size(runtime::wrap_add(plan.group_entry[group], j)) : 0;
      if (offset + length <= bytes.size()) {
        handoff.data[static_cast<std::size_t>(kind)].assign(
            bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
      }
      offset += length;
    }
    pos += static_cast<std::size_t>(count);
  }
}

}  // namespace

bool program_image_ready() { return image().entry != kNoImage && image().loaded != kLoadPending; }

std::int32_t program_image_entry() { return image().entry; }

const std::vector<std::uint8_t>& program_image_buffer() { return image().bytes; }

void title_image_prefetch() { queue_program_image(kProgramTitle); }

void field_teardown_scene(Field& field, bool full) {
  (void)field;
  if (full) std::vector<std::uint8_t>().swap(field_map_data().map_data);
  FieldEntryBuffer& entry_buffer = field_entry_buffer();
  std::vector<std::uint8_t>().swap(entry_buffer.bytes);
  entry_buffer.size = 0;
  aux_entry_cancel();
  stat_snapshots_clear();

  glow_fx_destroy();
  if (CamScript* script = cam_script()) cam_script_destroy(script, kCamScriptBattleMode);
  afterimage_remove_all();
  if (WorldBg* world = world_bg(); world != nullptr && field_context().field_state.u8(fs::kWorldMap) != 0) {
    world_map_free_data(world);
  }
  model_slots_clear();

  save_sprite_pack_ids();

  if (psyq::SoundDriver* driver = field_sound_driver()) {
    // The driver advances only in the per-vblank audio feed and ends a stuck transfer itself.
    while (psyq::snd_is_busy(*driver)) psyq::wait_vblank(0);
  }
  music_block_clear();
}

void front_line_fix() {
  const BlockView& status = field_context().member_status;
  if (!status.valid()) return;
  bool front = false;
  for (int slot = 0; slot < kPartyFrontSlots; ++slot) front = front || character_in(status, slot);
  if (!front) {
    for (int slot = kPartyFrontSlots; slot < kPartySlots; ++slot) {
      if (!character_in(status, slot)) continue;
      move_character_to_slot(word0_in(status, slot) - 1, 0);
      break;
    }
  }
  const BlockView& header_block = field_context().header_block;
  const int leader = header_block.u8(kHeaderLeaderSlot);
  // A value past the eight status records is never stored by the game; it counts as a slot without a front
  // character instead of reading past the records.
  if (leader < kPartySlots && character_in(status, leader)) {
    for (int slot = 0; slot < kPartyFrontSlots; ++slot) {
      if (word0_in(status, slot) == word0_in(status, leader)) return;
    }
  }
  for (int slot = 0; slot < kPartyFrontSlots; ++slot) {
    if (!character_in(status, slot)) continue;
    header_block.set_u8(kHeaderLeaderSlot, static_cast<std::uint32_t>(slot));
    return;
  }
}

void party_ids_save() {
  const FieldContext& c = field_context();
  for (int slot = 0; slot < kPartySlots; ++slot) {
    const std::int16_t id = word0_in(c.member_status, slot);
    c.script_globals.set_s32(kPartyIdWords + 4 * static_cast<std::size_t>(slot), id);
    if (id < 0) c.member_status.set_u16(static_cast<std::size_t>(slot) * kMemberStatusSize + member::kWord0, 0);
  }
}

bool handoff_put_checked(HandoffStore& store, void* block, std::int32_t id, HandoffStore::FreeBlock free_block,
                         const char* what) {
  if (store.put(block, id, free_block)) return true;
  runtime::warn_once("battle-handoff-" + std::to_string(id), std::string("field: the handoff store is full; ") + what +
                                                                 " (block " + std::to_string(id) +
                                                                 ") is not handed to the battle");
  return false;
}

namespace {

// The battle's hand-back: block 12 is the map's entry list (16-bit words, a word below -1 names an entry the
// battle read, word 16 the number of positions), block 10 the bytes of those entries one after the other in
// list order.
constexpr int kHandBackWords = 16;
constexpr std::size_t kHandBackCountWord = 16;
// List positions 0 to 5 are taken in the order of this table of the field program image.
constexpr std::uint32_t kHandBackOrder = 0x800744ccu;
constexpr int kHandBackOrdered = 6;
// On the world map the map cell's entry (position 2) is read from the disc when the battle did not keep it.
constexpr int kHandBackWorldCell = 2;
// The battle keeps at most this many bytes of the map's entries.
constexpr std::size_t kHandBackBudget = 655360;

std::int16_t list_word(const std::uint8_t* list, std::size_t i) {
  return static_cast<std::int16_t>(list[2 * i] | (list[2 * i + 1] << 8));
}

// The list position that walk position k takes; -1 when the table names no position of the list.
int hand_back_position(int k) {
  if (k >= kHandBackOrdered) return k;
  const std::uint8_t* at = field_image_ptr(kHandBackOrder + 4u * static_cast<std::uint32_t>(k), 4);
  if (at == nullptr) return k;  // without the field image the list's own order
  const auto position =
      static_cast<std::int32_t>(runtime::load_u32le(std::span<const std::uint8_t>(at, 4), 0).value_or(0));
  return position >= 0 && position < kHandBackWords ? position : -1;
}

void take_back_entries(std::uint8_t* list, const std::uint8_t* bytes) {
  DiscLoader* loader = disc();
  const int count = std::clamp<int>(list_word(list, kHandBackCountWord), 0, kHandBackWords);
  // Where each kept entry's bytes start in block 10: the battle laid them out in list order.
  std::array<std::size_t, kHandBackWords> offset{};
  std::array<std::size_t, kHandBackWords> size{};
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const std::int16_t word = list_word(list, static_cast<std::size_t>(i));
    if (word >= -1 || loader == nullptr) continue;
    offset[static_cast<std::size_t>(i)] = at;
    size[static_cast<std::size_t>(i)] = loader->entry_size(-word);
    at += size[static_cast<std::size_t>(i)];
  }
  if (at > kHandBackBudget) {
    // More than the battle ever keeps: the list does not describe block 10, whose bytes are not read.
    runtime::warn_once("field:hand-back-size",
                       "field: the battle's list names more bytes than it can hand back; its entries are read again");
    return;
  }
  const bool world = field_context().field_state.u8(fs::kWorldMap) != 0;
  for (int k = 0; k < count; ++k) {
    const int position = hand_back_position(k);
    if (position < 0 || position >= count) continue;
    const auto p = static_cast<std::size_t>(position);
    const std::int16_t word = list_word(list, p);
    std::int32_t entry = 0;
    std::vector<std::uint8_t> data;
    if (word < -1) {
      entry = -word;
      data.assign(bytes + offset[p], bytes + offset[p] + size[p]);
    } else if (world && k == kHandBackWorldCell && word > 0 && loader != nullptr) {
      entry = word;
      data.assign(loader->entry_size(entry), 0);
      // A cell that cannot be read is left to the map load, which reads it again and reports it.
      if (data.empty() || !loader->read_entry(data, entry, static_cast<std::uint32_t>(data.size()))) continue;
      const auto negated = static_cast<std::uint16_t>(-entry);
      list[2 * p] = static_cast<std::uint8_t>(negated & 0xFF);
      list[2 * p + 1] = static_cast<std::uint8_t>(negated >> 8);
    } else {
      continue;
    }
    if (resident_entry(entry, nullptr, nullptr) != nullptr) continue;
    if (!resident_entry_place(entry, kResidentTriggerLevel, std::move(data))) break;  // all twelve slots filled
  }
}

}  // namespace

void field_restore_after_battle() {
  HandoffStore* store = field_context().handoff_store;
  if (store == nullptr) return;
  const auto* bytes = static_cast<const std::uint8_t*>(store->find(kHandoffBattleResult));
  if (bytes == nullptr) return;
  resident_entries_free(kResidentAllLevels);
  // Block 12 stays: the map load takes the music the battle kept from it, then frees it.
  if (auto* list = static_cast<std::uint8_t*>(store->find(kHandoffBattleResult2))) take_back_entries(list, bytes);
  free_handoff_block(*store, kHandoffBattleResult);
}

void battle_handover_reset() {
  battle_transition_delete();
  image() = ProgramImage{};
}

void Field::start_battle(Field& field, int mode) {
  FieldContext& c = field_context();
  front_line_fix();
  field_teardown_scene(field, false);

  if (ScriptCtx* vm = script_vm()) vm->save_state();
  if (BgRenderer* bg = bg_renderer()) {
    bg->save_state();
  } else if (world_bg() != nullptr) {
    world_entries_save();
  }
  std::vector<std::uint8_t>().swap(field_map_data().map_data);

  ActorSystem* system = actor_system();
  // The actors are kept over the battle in the snapshot that the exit hands over as block 11.
  if (system != nullptr) actors_save_snapshot(system);
  if (const Actor* leader_actor = actor_by_slot(c.leader.u8(leader::kSlot))) {
    // The record keeps whole map units.
    const WholePoint at = to_whole(leader_actor->pos());
    c.leader.set_s32(leader::kPosX, at.x.value);
    c.leader.set_s32(leader::kPosY, at.y.value);
    c.leader.set_s32(leader::kPosZ, at.z.value);
    c.leader.set_u16(leader::kFacing, static_cast<std::uint32_t>(leader_actor->angle));
  }
  if (system != nullptr) actor_delete(system, -1);
  if (msg_system() != nullptr) msg_windows_free(-1);
  field_tasks_reset();

  battle_transition_create(mode);
  if (LoadQueue* queue = load_queue()) field_task_add(queue, kLoadQueuePriorityAgain);
  queue_program_image(kProgramBattle);

  if (psyq::SoundDriver* driver = field_sound_driver()) {
    psyq::snd_play_sfx(*driver, kBattleStartSfx, 0, kBattleStartVolume);
    psyq::snd_fade_out(*driver, kBattleMusicFade);
  }
  c.vblank_wait = kTransitionVblanks;
  party_ids_save();
}

void Field::exit_to_battle(Field& field, int argument) {
  FieldContext& c = field_context();
  GameContext* game = field_game_context(field);
  HandoffStore& store = c.handoff_store != nullptr ? *c.handoff_store : game->handoffs;
  c.field_state.set_u8(fs::kExitKind, static_cast<std::uint32_t>(argument));
  if (argument == 0) c.header_block.set_u8(kHeaderExitByte, 0);
  // The battle count grows by one, never past the top of its range.
  const std::int32_t battles = c.header_block.s32(header::kBattleCount);
  if (battles < std::numeric_limits<std::int32_t>::max()) c.header_block.set_s32(header::kBattleCount, battles + 1);

  // A song ends here but its effects stay for the battle, with the modifiers of the members' specialties.
  if (Callways* task = callways()) {
    if (task->music_kind() != 0) task->end_music();
    task->member_effects();
  }
  field_music_sequence_empty();
  c.field_state.set_u8(fs::kAfterBattle, 1);
  field_destroy_subsystems();

  auto handoff = std::make_unique<BattleHandoff>();
  handoff->encounter = c.encounter;
  for (std::size_t k = 0; k < handoff->data.size(); ++k) handoff->data[k] = std::move(c.battle_data[k]);

  if (inventory_stash_state() == 1) {
    if (!inventory_stash_hand_off()) {
      runtime::warn_once("battle-handoff-" + std::to_string(kHandoffInventoryStash),
                         "field: the handoff store is full; the inventory stash (block 17) is not handed to the "
                         "battle");
    }
  }
  // The actor snapshot stays owned by the actor code (no free function): the field's actors_restore reads it.
  if (std::vector<std::uint8_t>* snapshot = actors_snapshot()) {
    handoff_put_checked(store, snapshot, kHandoffKeptActors, nullptr, "the actor snapshot");
  }
  // Block 16: the world entries of a world map, or the background cells of a field map.
  if (!world_entries_hand_off(store, world_entries_take())) {
    runtime::warn_once("battle-handoff-world-entries",
                       "field: the handoff store is full; the world entries (block 16) are not handed to the "
                       "battle");
  }
  if (!bg_saved_cells_hand_off(store, bg_take_saved_cells())) {
    runtime::warn_once("battle-handoff-" + std::to_string(kHandoffWorldEntries),
                       "field: the handoff store is full; the background cells (block 16) are not handed to the "
                       "battle");
  }
  // The holder reports a refused put itself; the battle then runs without the field's saved song.
  (void)bank_holder_store();

  if (psyq::SoundDriver* driver = field_sound_driver()) psyq::snd_stop(*driver);
  psyq::gpu_reset(1);
  psyq::set_display_enabled(0);
  resident_entries_free_other_tags(kBattleKeptTag);
  copy_preloaded_groups(*handoff);
  // The battle reads its own program image; the preloaded copy has done its work.
  image() = ProgramImage{};

  if (handoff_put_checked(
          store, handoff.get(), kHandoffBattle, [](void* block) { delete static_cast<BattleHandoff*>(block); },
          "the encounter")) {
    handoff.release();
  }
  // The Field is owned by the program's entry, which frees it once this exception has left the frames that
  // still use it.
  field_free(&field);
  throw_program_switch(game, kProgramBattle);
}

}  // namespace kv::game::field
