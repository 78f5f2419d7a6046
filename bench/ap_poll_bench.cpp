// Benchmark of the per-vblank server link poll with no events and unchanged tracker values: what every vblank of
// a connected game costs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ap_net/link.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/link_poll.h"
#include "game/ap/logic/seed_apply.h"
#include "game/ap/seed.h"
#include "game/field/core/field_context.h"
#include "runtime/host/runtime.h"

namespace {

namespace logic = kv::game::ap::logic;

// A connected link with nothing to hand out; writes are dropped.
class QuietLink final : public kv::ap_net::Link {
 public:
  void queue_checks(const std::vector<std::int64_t>&) override {}
  void flag_goal() override {}
  void queue_deathlink(const std::string&) override {}
  void queue_say(const std::string&) override {}
  void set_data(const std::string&, const std::string&) override {}
  std::vector<kv::ap_net::LinkEvent> take_events() override { return {}; }
  std::int32_t state() override { return kv::ap_net::SlotConnected; }
  std::string player_name(std::int32_t) override { return "Friend"; }
  std::string item_name(std::int64_t, std::int32_t) override { return "Item"; }
  std::string location_name(std::int64_t, std::int32_t) override { return "Location"; }
};

void BM_PollLinkNoEvents(benchmark::State& state) {
  kv::game::ap::Seed seed;
  const std::string text = R"({"format": "apav2", "version": 2, "seed": "48151623",)"
                           R"( "slot": {"name": "Player1", "id": 1}, "game": "Aruvell", "locations": []})";
  std::string error;
  if (!kv::game::ap::read_seed(text, seed, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  logic::apply_seed(std::move(seed));
  logic::attach_link(std::make_unique<QuietLink>());
  logic::ApState& ap = logic::ap_state();
  ap.connected = true;
  // A leader on a world map, so both tracker values are built every vblank (and found unchanged).
  auto block = std::make_unique<kv::game::field::FieldStateBlock>();
  kv::game::field::bind_field_state_views(*block);
  kv::game::field::field_context().leader.set_u16(kv::game::field::leader::kCurrentMap, 2);
  kv::runtime::Runtime& runtime = kv::runtime::runtime_instance();
  logic::poll_link();  // the first values go out here
  for (auto _ : state) {
    ++runtime.vblank_count;
    logic::poll_link();
  }
  kv::game::field::unbind_field_state_views();
  logic::ap_reset();
}
BENCHMARK(BM_PollLinkNoEvents);

}  // namespace
