// The field set up for tests, fuzz targets and benchmarks (no GoogleTest here: the fuzz targets compile this file).
#include "tests/support/field/field_harness.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "game/ap/ap_hooks.h"
#include "game/field/core/battle_handover.h"
#include "game/field/core/encounters.h"
#include "game/field/core/field_hooks.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_view.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/party/item_data.h"
#include "game/field/script/script_triggers.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/party_window.h"
#include "game/field/world/actor_motion.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world/cam_script.h"
#include "game/field/world/cel_cache.h"
#include "game/field/world/field_world.h"
#include "game/field/world/sprite_packs.h"
#include "game/title/new_game.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::test {

namespace field = kv::game::field;

namespace {

// The control slot value that leaves a script in control.
constexpr std::uint32_t kScriptHasControl = 0xFFFF;

FieldHarness*& active_harness() {
  static FieldHarness* harness = nullptr;
  return harness;
}

// True from the end of a harness (its parts reset) to the start of the next one.
bool& parts_reset_by_last_harness() {
  static bool reset = false;
  return reset;
}

// Every game-wide part the field touches, back to its start state; without `reset_runtime` the runtime and the
// render context's buffers stay, as they do from one field run to the next in the game.
void reset_field_parts(bool reset_runtime) {
  field::set_service_trace_hook(nullptr);
  if (reset_runtime) field::field_render_context_destroy();
  field::script_block_set({});
  // The world's parts first: the actor system takes its task off the scheduler before the scheduler is emptied.
  // The afterimage trails go before the actors their ghosts are.
  field::glow_fx_destroy();
  field::rainbow_destroy();
  field::scene_renderer_remove();
  field::afterimage_remove_all();
  field::actor_system_reset_for_tests();
  field::bg_renderer_reset_for_tests();
  field::cam_script_globals_reset();
  field::field_view_globals_reset();
  field::leader_control_reset();
  field::sprite_packs_reset();
  field::cel_weight_table_reset();
  field::field_tasks_reset();
  field::field_map_globals_reset();
  field::resident_slots_reset();
  field::field_music_reset();
  field::item_data_reset();
  field::encounters_reset();
  field::battle_handover_reset();
  field::voice_banks_reset_for_tests();
  field::party_window_reset();
  field::door_guard_reset();
  field::talk_zone_queries_reset();
  field::field_world_reset_for_tests();
  field::vm_services_reset_for_tests();
  field::script_vm_reset_for_tests();
  kv::game::ap::ap_hooks_reset_for_tests();
  field::field_hooks() = field::FieldHooks{};
  field::field_program_reset_for_tests();
  field::field_context_reset_for_tests();
  kv::game::game_context_reset();
  if (reset_runtime) kv::runtime::runtime_reset();  // the GPU state and the one-time reports too
  kv::runtime::rng_reset();
}

// The new game's blocks as new_game_blocks leaves them after the generator's reset, kept once a process: the
// store's slots in order with their ids and bytes, and the generator after the draws.
struct NewGameCopy {
  std::array<std::int32_t, kv::game::HandoffStore::kSlots> ids{};
  kv::game::GameHeaderBlock header{};
  kv::game::MemberStatusBlock status{};
  kv::game::MemberStatsBlock stats{};
  kv::game::InventoryBlock inventory{};
  kv::runtime::RngSnapshot rng{};
};

template <typename Block>
void put_copy(kv::game::HandoffStore& store, const Block& block, std::int32_t id) {
  store.put_owned(new Block(block), id);
}

template <typename Block>
void keep_copy(const kv::game::HandoffStore& store, Block& out, std::int32_t id) {
  if (const auto* block = store.find_as<Block>(id)) out = *block;
}

void new_game_blocks_once(kv::game::HandoffStore& store) {
  static std::unique_ptr<NewGameCopy> copy;
  if (!copy) {
    kv::game::title::new_game_blocks(store);
    copy = std::make_unique<NewGameCopy>();
    copy->ids = store.ids;
    keep_copy(store, copy->header, kv::game::kHandoffGameHeader);
    keep_copy(store, copy->status, kv::game::kHandoffMemberStatus);
    keep_copy(store, copy->stats, kv::game::kHandoffMemberStats);
    keep_copy(store, copy->inventory, kv::game::kHandoffInventory);
    copy->rng = kv::runtime::rng_save();
    return;
  }
  for (const std::int32_t id : copy->ids) {
    switch (id) {
      case kv::game::kHandoffGameHeader:
        put_copy(store, copy->header, id);
        break;
      case kv::game::kHandoffMemberStatus:
        put_copy(store, copy->status, id);
        break;
      case kv::game::kHandoffMemberStats:
        put_copy(store, copy->stats, id);
        break;
      case kv::game::kHandoffInventory:
        put_copy(store, copy->inventory, id);
        break;
      default:
        break;
    }
  }
  kv::runtime::rng_restore(copy->rng);
}

}  // namespace

FieldHarness::FieldHarness(FieldHarnessOptions options) : options_(options) {
  if (active_harness() != nullptr) throw std::logic_error("FieldHarness: only one harness may live at a time");
  if (!options_.trust_last_teardown || !parts_reset_by_last_harness()) reset_field_parts(options_.reset_runtime);
  parts_reset_by_last_harness() = false;
  active_harness() = this;

  kv::game::GameContext& g = game();
  if (!options_.reset_runtime) {
    // The runtime stays, but video memory starts black, as after its reset: what one run uploaded or drew must
    // not reach the next.
    std::vector<std::uint16_t>& vram = kv::psyq::gpu_state().vram;
    std::memset(vram.data(), 0, vram.size() * sizeof(std::uint16_t));
  }
  if (options_.reuse_new_game) {
    new_game_blocks_once(g.handoffs);
  } else {
    kv::game::title::new_game_blocks(g.handoffs);
  }
  field::bind_field_context(g);
  field::field_state_block_create();
  field::bind_field_state_views(field::field_state_block_or_spare());
  field::FieldContext& c = field::field_context();
  c.frames_this_tick = 1;
  c.pad_held = {};
  c.pad_latched = {};
  c.pad_repeat = {};
  c.menu_closed = 0;
  c.ot_enabled = 1;
  globals().set_u16(field::fs::kControlSlot, kScriptHasControl);

  field_ = std::make_unique<field::Field>();
  field_->game_ctx = &g;
  if (options_.subsystems) {
    field::field_create_subsystems(*field_);
  } else {
    field::field_tasks_reset();
    if (options_.render) {
      field::field_render_context_create();
    } else {
      field::field_render_context_destroy();
    }
    own_vm_ = std::make_unique<field::ScriptCtx>();
    // What the subsystems' script hook does: a loaded map's script is bound to the VM.
    field::field_map_hooks().on_script = [] {
      field::script_block_set(field::field_map_data().script_block);
      if (field::ScriptCtx* vm = field::script_vm()) vm->bind_map_script();
    };
  }
  if (field::FieldRenderContext* render = field::field_render_context()) {
    render->init();
    render->set_field_mode(true);
  }

  if (options_.record_services) field::set_service_trace_hook(record_service);
  not_wired_base_ = field::service_not_wired_count();
}

FieldHarness::~FieldHarness() {
  field::set_service_trace_hook(nullptr);
  if (options_.subsystems) field::field_destroy_subsystems();
  own_vm_.reset();
  field_.reset();
  reset_field_parts(options_.reset_runtime);
  active_harness() = nullptr;
  parts_reset_by_last_harness() = true;
}

void FieldHarness::bind_block(std::vector<std::uint8_t> block) {
  script_ = std::move(block);
  field::script_block_set(script_);
  vm().bind_map_script();
}

void FieldHarness::load_map_entry(std::span<const std::uint8_t> entry, std::int32_t map) {
  field::map_scene_setup_bytes(*field_, entry, map);
}

void FieldHarness::set_map_data(std::vector<std::uint8_t> record) {
  field::FieldMapData& data = field::field_map_data();
  data.map_data = std::move(record);
  const field::BlockView md{data.map_data};
  data.step_unit = md.u16(field::map_head::kStepUnit);
  data.value_6a = md.u16(field::map_head::kValue6a);
  data.zone_offset = -1;
  data.walk_offset = -1;
  const std::int64_t zone = md.s32(field::map_head::kZoneOffset);
  if (!data.map_data.empty() && zone >= 0 && zone + 4 <= static_cast<std::int64_t>(data.map_data.size())) {
    data.zone_offset = zone;
    data.walk_offset = zone + 4;
  }
}

void FieldHarness::run_frames(int n) {
  for (int frame = 0; frame < n; ++frame) {
    if (field::FieldRenderContext* render = field::field_render_context()) {
      render->flip();
      render->clear_ordering_tables();
    }
    if (options_.state_machine) field::field_update(*field_);
    field::field_task_run();
  }
}

field::ScriptCtx& FieldHarness::vm() {
  if (own_vm_) return *own_vm_;
  field::ScriptCtx* vm = field::script_vm();
  if (vm == nullptr) throw std::logic_error("FieldHarness: the field has no script VM");
  return *vm;
}

kv::game::GameContext& FieldHarness::game() { return *kv::game::game_context(); }

kv::game::HandoffStore& FieldHarness::store() { return game().handoffs; }

bool FieldHarness::flag(int n) {
  if (n < 0) return false;
  return ((flags().u8(static_cast<std::size_t>(n >> 3)) >> (n & 7)) & 1) != 0;
}

int FieldHarness::service_count(std::string_view name) const {
  int count = 0;
  for (const ServiceCall& call : services_) count += call.name == name ? 1 : 0;
  return count;
}

std::string FieldHarness::last_service_text(std::string_view name) const {
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) {
    if (it->name == name) return it->text;
  }
  return {};
}

std::uint32_t FieldHarness::not_wired() const { return field::service_not_wired_count() - not_wired_base_; }

void FieldHarness::clear_services() {
  services_.clear();
  not_wired_base_ = field::service_not_wired_count();
}

void FieldHarness::record_service(const char* name, const char* text) {
  if (FieldHarness* h = active_harness())
    h->services_.push_back({name != nullptr ? name : "", text != nullptr ? text : ""});
}

}  // namespace kv::test
