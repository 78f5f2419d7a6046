// The least of the battle hand-over that the field program needs until the battle is built: the transition
// task, the program-image read, the exit to the battle program and the scene teardown around it.
#pragma once

#include <cstdint>

#include "game/field/field_context.h"
#include "game/field/field_tasks.h"

namespace kv::game::field {

struct Field;

/// The screen transition into a battle (priority 1): done after its first frame.
class BattleTransition : public Task {
 public:
  BattleTransition();
  ~BattleTransition() override;
  void update() override;

  /// Non-zero once the transition is done.
  std::int32_t completion = 0;
  std::uint8_t flag = 0;
};

/// The transition task, or null.
BattleTransition* battle_transition_task();
/// Removes and deletes the transition task (nothing when none).
void battle_transition_delete();

/// Handoff block 5: the prepared encounter and its battle data, for the battle program. The encounter record
/// comes first: the battle reads the encounter number from the block's first word.
struct BattleHandoff {
  EncounterRecord encounter{};
  std::array<std::vector<std::uint8_t>, kBattleDataKinds> data;
};

/// Whether the queued program-image read (the title 1 or the battle 2129) is done.
bool program_image_ready();
/// The archive entry of the queued program image, or -1.
std::int32_t program_image_entry();
/// Queues the read of the title program image (archive entry 1).
void title_image_prefetch();
/// Tears the map's scene down (lists, effects, camera script).
void field_teardown_scene(Field& field, int mode);
/// Takes back the resident entries that a battle returned (handoff blocks 10 and 12); nothing without block 10.
void field_restore_after_battle();
/// The transition task deleted and no program image queued (field entry; tests).
void battle_handover_reset();

}  // namespace kv::game::field
