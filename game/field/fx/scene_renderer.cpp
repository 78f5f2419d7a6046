// The scene renderer task and the splicing of the effect layers into the field's main ordering table.
#include "game/field/fx/scene_renderer.h"

#include "game/field/fx/fx_pool.h"
#include "game/field/world/actor_draw.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world/field_world.h"
#include "psyq/gte_library.h"

namespace kv::game::field {

namespace {

/// The current renderer. At program exit a renderer still held is deleted; its destructor then leaves the
/// holder alone.
struct RendererHolder {
  SceneRenderer* current = nullptr;
  bool exiting = false;
  RendererHolder() = default;
  RendererHolder(const RendererHolder&) = delete;
  RendererHolder& operator=(const RendererHolder&) = delete;
  ~RendererHolder() {
    exiting = true;
    SceneRenderer* held = current;
    current = nullptr;
    delete held;
  }
};

RendererHolder& holder() {
  static RendererHolder h;
  return h;
}

/// While a field movie plays the layers' tables still hold the packets of the last frame before it, in a
/// primitive area the movie has reused since: they count as not drawn, so nothing splices them.
bool layers_frozen() { return field_movie() != nullptr; }

}  // namespace

SceneRenderer::~SceneRenderer() {
  RendererHolder& h = holder();
  if (!h.exiting && h.current == this) h.current = nullptr;
}

void SceneRenderer::update() {
  EffectPool& pool = effect_pool();
  if (layers_frozen() || pool.record_count == 0 || !pool.records) return;
  for (const std::unique_ptr<EffectLayer>& layer : pool.layers) {
    if (!layer) continue;
    layer->drawn = 0;
    layer->current ^= 1u;
    psyq::clear_ot(layer->current_table(), kFxLayerEntries);
  }
  psyq::gte_save_matrix();
  int x = 0;
  int y = 0;
  if (const BgRenderer* bg = bg_renderer()) bg->screen_origin(x, y);
  pool.screen_origin_x = static_cast<std::int16_t>(x);
  pool.screen_origin_y = static_cast<std::int16_t>(y);
  for (int i = 0; i < kEffectRecords && i < pool.record_count; ++i) {
    EffectRecord& record = pool.records[static_cast<std::size_t>(i)];
    if (record.kind != fx_kind::kFree && record.layer != nullptr) fx_step(record);
  }
  psyq::gte_restore_matrix();
}

void scene_renderer_install(SceneRenderer* renderer) {
  RendererHolder& h = holder();
  if (h.current != nullptr && h.current != renderer) {
    SceneRenderer* old = h.current;
    h.current = nullptr;
    field_task_remove(old);
    delete old;
  }
  // The same renderer installed again is scheduled once.
  if (renderer != nullptr) field_task_remove(renderer);
  h.current = renderer;
  if (renderer != nullptr) field_task_add(renderer, kSceneRendererPriority);
  actor_layer_hook() = fx_pool_count;
}

void scene_renderer_remove() {
  RendererHolder& h = holder();
  SceneRenderer* old = h.current;
  if (old == nullptr) return;
  h.current = nullptr;
  field_task_remove(old);
  delete old;
}

SceneRenderer* scene_renderer() { return holder().current; }

void fx_link_layers() {
  if (layers_frozen()) return;
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return;
  std::vector<psyq::GpuPacket>& main = render->current_buffer->ot_main;
  EffectPool& pool = effect_pool();
  for (std::size_t slot = 0; slot < pool.layers.size(); ++slot) {
    EffectLayer* layer = pool.layers[slot].get();
    if (layer == nullptr || layer->drawn == 0) continue;
    const auto entry = static_cast<std::size_t>(pool.layer_ids[slot] & 0xFF) + kFxMainEntryBase;
    if (entry >= main.size()) continue;
    psyq::GpuPacket* table = layer->current_table();
    // The main entry now runs through the whole layer table; the layer's last drawn entry goes on to what the
    // main entry linked to before (entry 2,095 is left out).
    table[kFxLayerTailEntry].next = main[entry].next;
    main[entry].next = &table[0];
  }
}

psyq::GpuPacket* fx_layer_current_ot(int layer_id) {
  if (layers_frozen()) return nullptr;
  EffectPool& pool = effect_pool();
  for (std::size_t slot = 0; slot < pool.layers.size(); ++slot) {
    EffectLayer* layer = pool.layers[slot].get();
    if (layer == nullptr || layer->drawn == 0) continue;
    if (static_cast<std::int16_t>(pool.layer_ids[slot]) == static_cast<std::int16_t>(layer_id)) {
      return layer->current_table();
    }
  }
  return nullptr;
}

void fx_notify_actors_drawn() {}

}  // namespace kv::game::field
