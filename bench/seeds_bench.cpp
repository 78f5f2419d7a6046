// Benchmarks of the seed reader on a 20 MB synthetic seed, beside nlohmann-json parsing the same text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "bench/bench_smoke.h"
#include "game/ap/json.h"
#include "game/ap/seed.h"

namespace {

// A lower bound, not an exact length: the generator stops at the first whole location that reaches
// it.
constexpr std::size_t kSeedBytes = 20u * 1024u * 1024u;
constexpr std::size_t kSmokeSeedBytes = 1024u * 1024u;  // the smoke run only shows the benchmarks work

// A seed of at least `bytes` bytes: many locations of every check kind, an item table, doors and patch lines,
// drawn from a seeded generator so every run reads the same text.
std::string build_large_seed(std::size_t bytes) {
  std::mt19937 rng(0x5EED5EED);
  // Draws a value from 0 to n - 1, so n must be above zero; 1 + pick(1023), for example, gives 1
  // to 1023. Adding, removing or reordering a call shifts every later draw and so changes the rest
  // of the text.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string text = R"({"format": "apav2", "version": 4, "seed": "48151623", "slot": {"name": "Player1", "id": 1},)"
                     R"( "game": "Aruvell", "options": {"world_mode": "open_world", "party_rules": "open",)"
                     R"( "exp_multiplier": 3, "bench": true}, "items": {)";
  // The item keys run from 7340000 to 7341999, each used once and all below the first location id.
  for (int i = 0; i < 2000; ++i) {
    if (i) text += ", ";
    text += "\"" + std::to_string(7340000 + i) + "\": {\"kind\": \"item\", \"name\": \"Item " + std::to_string(i) +
            "\", \"game_id\": " + std::to_string(1 + pick(1023)) + ", \"count\": " + std::to_string(1 + pick(20)) + "}";
  }
  text += "}, \"doors\": [";
  for (int i = 0; i < 500; ++i) {
    if (i) text += ", ";
    text += "{\"map\": " + std::to_string(i) + ", \"offset\": " + std::to_string(4 * pick(65536)) + ", \"keys\": [" +
            std::to_string(1 + pick(255)) + "], \"name\": \"Door " + std::to_string(i) +
            "\", \"banners\": [\"The door is shut.\"]}";
  }
  text += "], \"patches\": [\"item 1 price 10 20\"], \"locations\": [";
  // Counts up by one per location, so no id repeats however long the text grows.
  std::int64_t id = 7350000;
  bool first = true;
  // The size is tested only between locations, so the JSON is never cut inside a record. The
  // result passes `bytes` by less than one record and its separator, plus the two closing
  // brackets.
  while (text.size() < bytes) {
    if (!first) text += ",\n";
    first = false;
    std::string check;
    switch (pick(5)) {
      case 0:
        check = "{\"type\": \"chest\", \"map\": " + std::to_string(pick(1200)) +
                ", \"flag\": " + std::to_string(pick(2944)) + "}";
        break;
      case 1:
        check = "{\"type\": \"gift\", \"map\": " + std::to_string(pick(1200)) +
                ", \"offset\": " + std::to_string(4 * pick(4096)) + "}";
        break;
      case 2:
        check = "{\"type\": \"boss\", \"map\": 40, \"encounter\": " + std::to_string(pick(600)) + "}";
        break;
      case 3:
        check = "{\"type\": \"shop\", \"shop\": " + std::to_string(pick(256)) +
                ", \"index\": " + std::to_string(pick(256)) + ", \"item\": 30}";
        break;
      // Takes the fifth value, 4, so the five check kinds are equally likely.
      default:
        check = "{\"type\": \"killer_move\", \"character\": \"Velda\", \"move\": " + std::to_string(1 + pick(15)) +
                ", \"uses\": 50}";
        break;
    }
    // About half of the items belong to player 1, the id in the slot object above; the others go
    // to player 2 and carry different members, so both item shapes are read.
    const bool own = pick(2) == 0;
    const std::string item = own ? "{\"kind\": \"item\", \"game_id\": " + std::to_string(1 + pick(1023)) +
                                       ", \"count\": 1, \"player\": 1, \"classification\": \"filler\"}"
                                 : "{\"player\": 2, \"player_name\": \"Friend\", \"name\": \"Hookshot\", \"ap_id\": " +
                                       std::to_string(pick(1 << 30)) + ", \"classification\": \"progression\"}";
    // The doubled backslash puts the six characters of a JSON escape into the text, so a parser
    // has to decode one in every location name.
    text += "{\"id\": " + std::to_string(id) + ", \"name\": \"Location " + std::to_string(id) +
            " \\u00e9\", \"check\": " + check + ", \"item\": " + item + "}";
    ++id;
  }
  text += "]}";
  return text;
}

// The text is built on the first call and then shared by all the benchmarks. Each of them calls
// this before its loop, which keeps the building out of the measured time.
const std::string& large_seed() {
  static const std::string text = build_large_seed(kv::bench::smoke_run() ? kSmokeSeedBytes : kSeedBytes);
  return text;
}

// Seconds that nlohmann-json takes to parse the text once: the reference each benchmark's ratio is taken against.
double nlohmann_parse_seconds(const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  nlohmann::json value = nlohmann::json::parse(text);
  benchmark::DoNotOptimize(value.size());
  // Frees the parsed tree before the clock is read. The bodies measured against this destroy their
  // own result before they return, so both sides include the cost of freeing.
  value = nlohmann::json();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `body` once per iteration beside one nlohmann-json parse of the same text, reports the body's time and the
// counter vs_nlohmann: the body's time over the reference's time in the same run (below 1 is faster).
template <typename Body>
void run_against_nlohmann(benchmark::State& state, const std::string& text, Body body) {
  // Sums over all iterations, so the ratio compares totals: 2 s against 4 s gives 0.5.
  double ours = 0.0;
  double reference = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Only the body's time is reported, which needs UseManualTime on the registration; the
    // reference parse below stays out of it.
    state.SetIterationTime(seconds);
    ours += seconds;
    reference += nlohmann_parse_seconds(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["vs_nlohmann"] = reference > 0.0 ? ours / reference : 0.0;
}

void BM_SeedReadAndCheck(benchmark::State& state) {
  const std::string& text = large_seed();
  run_against_nlohmann(state, text, [&] {
    kv::game::ap::Seed seed;
    std::string error;
    if (!kv::game::ap::read_seed(text, seed, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(seed.locations.data());
  });
}
// Without manual time the reference parse in each iteration would count as part of the result.
BENCHMARK(BM_SeedReadAndCheck)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JsonParse(benchmark::State& state) {
  const std::string& text = large_seed();
  run_against_nlohmann(state, text, [&] {
    kv::game::ap::Json value;
    if (!kv::game::ap::Json::parse(text, value, nullptr)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value.member_map.get());
  });
}
BENCHMARK(BM_JsonParse)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = large_seed();
  for (auto _ : state) {
    // Declared inside the loop, so freeing the tree is timed too, as in the reference parse.
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
