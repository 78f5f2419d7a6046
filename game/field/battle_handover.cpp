// The least of the battle hand-over: a transition that is done after one frame, a program-image read that is
// ready once queued (the file images are read on demand), the hand-over blocks and the switch to the battle.
#include "game/field/battle_handover.h"

#include <limits>
#include <memory>

#include "game/field/field_program.h"
#include "game/field/field_world.h"
#include "game/field/item_data.h"
#include "game/field/resident_entries.h"
#include "game/field/script_vm.h"
#include "runtime/base/log.h"
#include "runtime/host/program_loop.h"

namespace kv::game::field {
namespace {

constexpr int kTransitionPriority = 1;
constexpr std::int32_t kNoImage = -1;

struct HandoverState {
  BattleTransition* transition = nullptr;
  std::int32_t image_entry = kNoImage;
};

HandoverState& handover() {
  static HandoverState state;
  return state;
}

void free_handoff_block(HandoffStore& store, std::int32_t id) {
  void* block = store.find(id);
  HandoffStore::FreeBlock free_block = store.free_function(id);
  store.release(id);
  if (block != nullptr && free_block != nullptr) free_block(block);
}

}  // namespace

BattleTransition::BattleTransition() {
  field_task_add(this, kTransitionPriority);
  handover().transition = this;
}

BattleTransition::~BattleTransition() {
  field_task_remove(this);
  if (handover().transition == this) handover().transition = nullptr;
}

void BattleTransition::update() { completion = 1; }

BattleTransition* battle_transition_task() { return handover().transition; }

void battle_transition_delete() { delete handover().transition; }

bool program_image_ready() { return handover().image_entry != kNoImage; }

std::int32_t program_image_entry() { return handover().image_entry; }

void title_image_prefetch() { handover().image_entry = kProgramTitle; }

void field_teardown_scene(Field& field, int mode) {
  (void)field;
  cam_script_destroy(cam_script(), mode);
  afterimage_remove_all();
}

void field_restore_after_battle() {
  HandoffStore* store = field_context().handoff_store;
  if (store == nullptr || store->find(kHandoffBattleResult) == nullptr) return;
  // The handed-back entries are not taken back yet: the resident entries are freed and the blocks dropped.
  resident_entries_free(-1);
  free_handoff_block(*store, kHandoffBattleResult);
  free_handoff_block(*store, kHandoffBattleResult2);
}

void battle_handover_reset() {
  battle_transition_delete();
  handover().image_entry = kNoImage;
}

void Field::start_battle(Field& field, int kind) {
  if (ScriptCtx* vm = script_vm()) vm->save_state();
  field_teardown_scene(field, 0);
  handover().image_entry = kProgramBattle;
  // The leader's position is kept in the leader record for the way back.
  const FieldContext& ctx = field_context();
  if (const Actor* actor = actor_by_slot(ctx.leader.u8(leader::kSlot))) {
    ctx.leader.set_s32(leader::kPosX, actor->pos_x);
    ctx.leader.set_s32(leader::kPosY, actor->pos_y);
    ctx.leader.set_s32(leader::kPosZ, actor->pos_z);
  }
  delete handover().transition;
  auto* transition = new BattleTransition();
  transition->flag = static_cast<std::uint8_t>(kind);
}

void Field::exit_to_battle(Field& field, int kind) {
  FieldContext& ctx = field_context();
  GameContext* game = field.game_ctx != nullptr ? field.game_ctx : game_context();
  ctx.field_state.set_u8(fs::kExitKind, static_cast<std::uint32_t>(kind));
  if (kind == 0) ctx.header_block.set_u16(header::kFieldEntryWord, 0);
  // The battle count grows by one, never past the top of its range.
  const std::int32_t battles = ctx.header_block.s32(header::kBattleCount);
  if (battles < std::numeric_limits<std::int32_t>::max()) ctx.header_block.set_s32(header::kBattleCount, battles + 1);

  auto handoff = std::make_unique<BattleHandoff>();
  handoff->encounter = ctx.encounter;
  for (std::size_t i = 0; i < handoff->data.size(); ++i) handoff->data[i] = std::move(ctx.battle_data[i]);
  if (game->handoffs.put_owned(handoff.get(), kHandoffBattle)) {
    handoff.release();
  } else {
    runtime::warn_once("battle-handoff", "field: the handoff store is full; the battle gets no encounter block");
  }
  // The actor snapshot and the background entries belong to the field world, which keeps none yet.
  inventory_stash_hand_off();
  battle_handover_reset();
  field_destroy_subsystems();
  // The Field is owned by the program's entry, which frees it once this exception has left the frames that
  // still use it.
  field_free(&field);
  throw_program_switch(game, kProgramBattle);
}

}  // namespace kv::game::field
