// Whole korvane runs against the loopback Archipelago test server: the items the server lists for the slot and
// the variables that point a headless run at the server.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/ap/ap_test_server.h"
#include "tests/support/shell.h"

namespace kv::test {

/// An item the server lists for the slot (a NetworkItem): `item` found by `player` at its location `location`.
inline nlohmann::json ServerItem(std::int64_t item, std::int32_t player = 2, std::int64_t location = 1) {
  return {{"item", item}, {"location", location}, {"player", player}, {"flags", 0}};
}

/// The variables of a headless run against the server: its address; pacing at 60 vblanks a second, so that the
/// network has time between frames; and the party rules' variables of the test's own environment left out.
inline std::string ApServerEnv(const kv::ap_net::test::ApTestServer& server) {
  return "KV_AP_SERVER=" + ShellQuote(server.url()) + " KV_PACE=1 KV_HEROSLOT_ORDER= KV_BENCH=";
}

}  // namespace kv::test
