// Tests of the Archipelago client library over a scripted transport: addresses, session values, resync,
// kept checks, reconnection, names, rendering and damaged server messages.
#include "ap_net/ap_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ap_net/link.h"
#include "tests/ap_net/fake_session.h"

namespace kv::ap_net {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using test::FakeSession;

// Exercises address parsing, delays and log text as plain functions, then drives whole clients
// without a network or real time. A test queues socket events in the fake wire's incoming list,
// and the client handles them on poll; the wire's targets list records the connection attempts.
// Time moves only when a test advances the manual clock, so delays are checked to the millisecond.
// Sent commands are collected with take_sent, which also empties the list, so tests call it after
// the opening exchange to look only at what follows. The last tests cover the package store that
// clients read names from.
TEST(ServerAddress, SplitsIntoTargets) {
  struct Case {
    const char* address;
    std::vector<bool> secure;
    const char* host;
    const char* port;
    const char* resource;
  };
  // A missing port becomes 38281 and a missing path "/". The scheme is matched in any case while
  // the host keeps its own, and the brackets of an IPv6 host are removed. Without a scheme there
  // are two targets, the secure one first.
  const Case cases[] = {
      {"ws://127.0.0.1:38281", {false}, "127.0.0.1", "38281", "/"},
      {"wss://archipelago.gg:51234", {true}, "archipelago.gg", "51234", "/"},
      {"WSS://Example.org/path?x=1", {true}, "Example.org", "38281", "/path?x=1"},
      {"localhost:1234", {true, false}, "localhost", "1234", "/"},
      {"  myhost  ", {true, false}, "myhost", "38281", "/"},
      {"ws://[::1]:99", {false}, "::1", "99", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto targets = parse_server_address(c.address, "certs.pem");
    // Must stop the test on a mismatch, because the loop below indexes c.secure by the target
    // count.
    ASSERT_EQ(targets.size(), c.secure.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(targets[i].secure, c.secure[i]);
      EXPECT_EQ(targets[i].host, c.host);
      EXPECT_EQ(targets[i].port, c.port);
      EXPECT_EQ(targets[i].resource, c.resource);
      EXPECT_EQ(targets[i].cert_file, "certs.pem");
    }
  }
}

TEST(ServerAddress, RefusesAddressesItCannotUse) {
  // Ports 0 and 65536 lie just outside the valid range, and "12ab" must not be read as 12. A colon
  // with nothing after it is an error, although leaving out the port altogether is not.
  for (const char* bad : {"", "   ", "http://host:1", "ws://", "ws://:80", "host:0", "host:65536", "host:12ab",
                          "host:", "a:b:c", "ws://[::1", "ws://ho st:1", "ws://user@host:1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_server_address(bad, ""), std::invalid_argument);
  }
}

TEST(Backoff, DoublesUpToTheCap) {
  Backoff b;
  std::vector<long> seen;
  for (int i = 0; i < 8; ++i) seen.push_back(static_cast<long>(b.next().count()));
  // After 16000 the next doubling would be 32000, so the cap of 30000 takes over and stays.
  EXPECT_EQ(seen, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  b.reset();
  EXPECT_EQ(b.next().count(), 1000);
}

TEST(LogSafe, BlanksControlCharacters) {
  EXPECT_EQ(log_safe("plain text"), "plain text");
  // Each control character turns into one space. Blanking the escape alone is enough: the "[31m"
  // left behind is ordinary text to a terminal.
  EXPECT_EQ(log_safe("a\nb\rc\x1b[31md\x7f"), "a b c [31md ");
  // U+009B (a terminal's one-byte CSI) is blanked; other non-ASCII text stays.
  EXPECT_EQ(log_safe("x\xc2\x9by \xc3\xa9"), "x y \xc3\xa9");
}

TEST(APClient, StartsWithTheFirstPollAndTriesBothSchemesForABareAddress) {
  auto wire = std::make_shared<test::FakeWire>();
  MemoryStore store;
  test::ManualClock clock;
  APClient client("u", "Aruvell", "127.0.0.1:5000", "", &store, true, test::fake_factory(wire), clock.source());
  EXPECT_EQ(client.get_state(), APClient::Disconnected);
  // Constructing the client opens nothing; the first poll makes the first attempt.
  EXPECT_TRUE(wire->targets.empty());
  client.poll();
  ASSERT_EQ(wire->targets.size(), 1u);
  EXPECT_TRUE(wire->targets[0].secure);
  EXPECT_EQ(client.get_state(), APClient::SocketConnecting);

  int errors = 0;
  client.set_socket_error_handler([&](const std::string&) { ++errors; });
  wire->incoming.push_back(WsEvent{WsEvent::Failed, "refused", true});
  client.poll();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(client.get_state(), APClient::Disconnected);
  // The back-off holds the next attempt back for its whole first delay.
  client.poll();
  EXPECT_EQ(wire->targets.size(), 1u);
  // At 999 ms there is still one attempt; the last millisecond brings the second.
  clock.advance(Backoff::kFirst - milliseconds(1));
  client.poll();
  EXPECT_EQ(wire->targets.size(), 1u);
  clock.advance(milliseconds(1));
  client.poll();
  ASSERT_EQ(wire->targets.size(), 2u);
  EXPECT_FALSE(wire->targets[1].secure);
}

TEST(APClient, BareAddressMovesToWsOnlyAfterAServerThatSentNoTls) {
  struct Case {
    const char* name;
    std::vector<WsEvent> first_attempt;
    bool second_secure;
  };
  const std::vector<Case> cases = {
      {"refused, silent or not TLS", {WsEvent{WsEvent::Failed, "refused", true}}, false},
      {"certificate refused", {WsEvent{WsEvent::Failed, "certificate verify failed", false}}, true},
      {"opened over TLS, then lost", {WsEvent{WsEvent::Open, {}}, WsEvent{WsEvent::Failed, "reset", true}}, true},
  };
  // All clients wait out the same back-off on one clock.
  MemoryStore store;
  test::ManualClock clock;
  std::vector<std::shared_ptr<test::FakeWire>> wires;
  std::vector<std::unique_ptr<APClient>> clients;
  for (const Case& c : cases) {
    // One wire per client, so that events and recorded targets do not mix, although the clock is
    // shared.
    wires.push_back(std::make_shared<test::FakeWire>());
    clients.push_back(std::make_unique<APClient>("u", "Aruvell", "127.0.0.1:5000", "", &store, true,
                                                 test::fake_factory(wires.back()), clock.source()));
    clients.back()->poll();
    // Queued after the first poll, which only starts the attempt; the second poll takes in the
    // outcome.
    wires.back()->incoming = c.first_attempt;
    clients.back()->poll();
    EXPECT_EQ(clients.back()->get_state(), APClient::Disconnected) << c.name;
  }
  clock.advance(Backoff::kFirst);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    clients[i]->poll();
    ASSERT_EQ(wires[i]->targets.size(), 2u) << cases[i].name;
    EXPECT_TRUE(wires[i]->targets[0].secure) << cases[i].name;
    EXPECT_EQ(wires[i]->targets[1].secure, cases[i].second_secure) << cases[i].name;
  }
}

TEST(APClient, FollowsTheSessionStates) {
  FakeSession s;
  auto& client = *s.impl.client;
  s.open();
  EXPECT_EQ(client.get_state(), APClient::RoomInfo);
  EXPECT_EQ(client.get_seed(), "seed-1");
  // The lists arrive out of order and are kept as sets, so the order in the message does not
  // matter.
  s.deliver(test::connected_message({{"checked_locations", {30, 10}}, {"missing_locations", {40, 20}}}));
  EXPECT_EQ(client.get_state(), APClient::SlotConnected);
  EXPECT_EQ(client.get_checked_locations(), (std::set<std::int64_t>{10, 30}));
  EXPECT_EQ(client.get_missing_locations(), (std::set<std::int64_t>{20, 40}));
  EXPECT_EQ(client.get_player_alias(2), "Robin");
  // A slot the room did not list gets a placeholder name rather than an error. Slot 0 is the
  // server's own, with the game "Archipelago".
  EXPECT_EQ(client.get_player_alias(7), "Unknown");
  EXPECT_EQ(client.get_player_game(2), "Other");
  EXPECT_EQ(client.get_player_game(0), "Archipelago");

  s.wire->incoming.push_back(WsEvent{WsEvent::Closed, "bye"});
  client.poll();
  EXPECT_EQ(client.get_state(), APClient::Disconnected);
}

// There are two thresholds: Say and Bounce need the room information, while StatusUpdate and Set
// also need a connected slot. A call made too early returns false.
TEST(APClient, SendsOnlyInTheStatesThatAllowIt) {
  FakeSession s;
  auto& client = *s.impl.client;
  s.impl.client->poll();  // connecting, socket not open
  EXPECT_FALSE(client.Say("x"));
  EXPECT_FALSE(client.Bounce(json::object(), {}, {}, {"DeathLink"}));
  s.open();
  // Drops what the client sent while opening, so that the count below covers only this test's
  // calls.
  s.take_sent();
  EXPECT_TRUE(client.Say("x"));
  EXPECT_TRUE(client.Bounce(json::object(), {}, {}, {"DeathLink"}));
  EXPECT_FALSE(client.StatusUpdate(30));
  EXPECT_FALSE(client.Set("k", 1, false, {{"replace", 1}}));
  s.deliver(test::connected_message());
  EXPECT_TRUE(client.StatusUpdate(30));
  EXPECT_TRUE(client.Set("k", 1, false, {{"replace", 1}}));
  const auto sent = s.take_sent();
  // Four, not six: the StatusUpdate and Set refused above were not kept for later, unlike location
  // checks.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], json::parse(R"({"cmd":"Say","text":"x"})"));
  // The empty games and slots lists are left out of the command instead of being sent as empty
  // arrays.
  EXPECT_EQ(sent[1], json::parse(R"({"cmd":"Bounce","data":{},"tags":["DeathLink"]})"));
  EXPECT_EQ(sent[2], json::parse(R"({"cmd":"StatusUpdate","status":30})"));
  EXPECT_EQ(sent[3], json::parse(R"({"cmd":"Set","key":"k","default":1,"want_reply":false,
                            "operations":[{"operation":"replace","value":1}]})"));
}

TEST(APClient, KeepsChecksUntilTheSlotConnects) {
  FakeSession s;
  auto& client = *s.impl.client;
  s.open();
  s.take_sent();
  // False means not sent yet, not lost: the checks are held until Connected arrives. They then go
  // out in one command, with the duplicate 5 merged and in ascending order.
  EXPECT_FALSE(client.LocationChecks({5, 3, 5}));
  EXPECT_TRUE(s.take_sent().empty());
  s.deliver(test::connected_message());
  const auto sent = s.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], json::parse(R"({"cmd":"LocationChecks","locations":[3,5]})"));
}

TEST(APClient, ResyncsWhenTheItemIndexJumps) {
  FakeSession s;
  s.join(test::connected_message({{"checked_locations", {7}}}));
  s.take_sent();
  std::vector<std::vector<std::int32_t>> batches;
  s.impl.client->set_items_received_handler([&](const std::vector<APClient::NetworkItem>& items) {
    std::vector<std::int32_t> indices;
    // The index is an item's place in the slot's whole list: the message's index plus its position
    // in the message.
    for (const auto& i : items) indices.push_back(i.index);
    batches.push_back(indices);
  });
  // Builds a ReceivedItems message of count items whose first one has the given index.
  const auto items = [](int index, int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"item", 100 + i}, {"location", 200 + i}, {"player", 2}});
    return json::array({{{"cmd", "ReceivedItems"}, {"index", index}, {"items", list}}}).dump();
  };
  s.deliver(items(0, 2));
  // Two items from index 0 make 2 the next expected index, so this message fits and triggers
  // nothing.
  s.deliver(items(2, 1));
  EXPECT_TRUE(s.take_sent().empty());
  s.deliver(items(5, 3));  // items 3 and 4 never came
  const auto sent = s.take_sent();
  // Index 5 where 3 was expected is a gap. The client asks for the full list and repeats its known
  // checks, here the 7 from the Connected message, in case the server missed some too.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], json::parse(R"({"cmd":"Sync"})"));
  EXPECT_EQ(sent[1], json::parse(R"({"cmd":"LocationChecks","locations":[7]})"));
  // Every batch still reaches the handler as it came, with its positions.
  EXPECT_EQ(batches, (std::vector<std::vector<std::int32_t>>{{0, 1}, {2}, {5, 6, 7}}));
}

TEST(APClient, ASessionTakenFromAnotherClientActsAsIfItsMessagesHadCome) {
  const auto items = [](int index, int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"item", 100 + i}, {"location", 200 + i}, {"player", 2}});
    return json::array({{{"cmd", "ReceivedItems"}, {"index", index}, {"items", list}}}).dump();
  };
  FakeSession built;
  built.join(test::connected_message({{"checked_locations", {7}}, {"missing_locations", {9}}}));
  // Leaves the first client expecting index 2, which is part of the session handed over below.
  built.deliver(items(0, 2));

  // The second client has only seen its socket open and the room; it takes the first one's session whole.
  FakeSession taken;
  taken.open();
  taken.take_sent();
  auto& client = *taken.impl.client;
  // Moves the client from RoomInfo straight to SlotConnected without a Connected message of its
  // own.
  client.set_session(built.impl.client->session());
  EXPECT_EQ(client.session(), built.impl.client->session());
  EXPECT_EQ(client.get_state(), APClient::SlotConnected);
  EXPECT_EQ(client.get_checked_locations(), (std::set<std::int64_t>{7}));
  EXPECT_EQ(client.get_missing_locations(), (std::set<std::int64_t>{9}));
  EXPECT_EQ(client.get_player_alias(2), "Robin");

  // Connected: a check goes out at once; the item index goes on from the first client's.
  EXPECT_TRUE(client.LocationChecks({9}));
  // Fits the expected index 2 taken from the first client, so the check is the only command sent.
  // Had the index not come along, this would look like a gap and add a Sync.
  taken.deliver(items(2, 1));
  auto sent = taken.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], json::parse(R"({"cmd":"LocationChecks","locations":[9]})"));
  // The expected index is now 3, so 5 is a gap.
  taken.deliver(items(5, 1));
  sent = taken.take_sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], json::parse(R"({"cmd":"Sync"})"));
}

TEST(APClient, FetchesOnlyDataPackagesTheStoreLacks) {
  MemoryStore store;
  // Three situations meet the room's checksums: Aruvell is stored and matches, Other is stored
  // with an outdated checksum, and Third is not stored at all.
  store.save("Aruvell", json{{"checksum", "aaa"}, {"item_name_to_id", {{"Potion", 1}}}});
  store.save("Other", json{{"checksum", "old"}});
  FakeSession s(FakeSession::default_info(), &store);
  s.open(test::room_info_message({{"Aruvell", "aaa"}, {"Other", "new"}, {"Third", "t"}}));
  const auto sent = s.take_sent();
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0], json::parse(R"({"cmd":"GetDataPackage","games":["Other","Third"]})"));
  // Answered from the stored package; nothing has been downloaded yet.
  EXPECT_EQ(s.impl.client->get_item_name(1, "Aruvell"), "Potion");

  s.deliver(
      json::array({{{"cmd", "DataPackage"},
                    {"data", {{"games", {{"Other", {{"checksum", "new"}, {"item_name_to_id", {{"Sword", 9}}}}}}}}}}})
          .dump());
  EXPECT_EQ(s.impl.client->get_item_name(9, "Other"), "Sword");
  json out;
  // The download also went into the store under its new checksum, so a later client need not fetch
  // it again.
  EXPECT_TRUE(store.load("Other", "new", out));
}

// Id 77 is an item in both games, so a name can only be found through the game of the part's
// player: "Sword" for player 2, "Potion" for player 1.
TEST(APClient, RendersMessagePartsWithNames) {
  FakeSession s;
  s.open(test::room_info_message({{"Aruvell", "a"}, {"Other", "b"}}));
  s.deliver(
      json::array(
          {{{"cmd", "DataPackage"},
            {"data",
             {{"games",
               {{"Aruvell", {{"item_name_to_id", {{"Potion", 77}}}, {"location_name_to_id", {{"Chest 1", 1001}}}}},
                {"Other", {{"item_name_to_id", {{"Sword", 77}}}}}}}}}}})
          .dump());
  s.deliver(test::connected_message());
  // Ids may be text or numbers. Unknown item 5 becomes "Unknown", player 0 "Server" and location
  // -1 "Cheat Console". An id that is not a number, "x9", is shown as it stands, the number 42 is
  // skipped, and the bare string "!" is taken as text.
  const auto parts = json::parse(R"([
    {"type":"player_id","text":"2"},{"text":" sent "},{"type":"item_id","text":"77","player":2,"flags":1},
    {"text":" and "},{"type":"item_id","text":77,"player":1},{"text":" to "},{"type":"player_id","text":"1"},
    {"text":" ("},{"type":"location_id","text":"1001","player":1},{"text":") "},
    {"type":"color","text":"red","color":"red"},{"type":"item_id","text":"5","player":1},
    {"type":"player_id","text":"0"},{"type":"location_id","text":"-1","player":0},
    {"type":"player_name","text":"Someone"},{"type":"player_id","text":"x9"},42,"!"])");
  EXPECT_EQ(s.impl.client->render_json(std::vector<json>(parts.begin(), parts.end())),
            "Robin sent Sword and Potion to Hero (Chest 1) redUnknownServerCheat ConsoleSomeonex9!");
}

TEST(APClient, DropsDamagedServerMessagesAndKeepsGoing) {
  FakeSession s;
  s.open();
  int refused = 0;
  int items = 0;
  s.impl.client->set_slot_refused_handler([&](const std::vector<std::string>&) { ++refused; });
  s.impl.client->set_items_received_handler([&](const std::vector<APClient::NetworkItem>&) { ++items; });
  // Nesting this deep would exhaust the stack of a parser that recurses once per bracket.
  const std::string deep(100000, '[');
  // Covers broken JSON, wrong shapes and numbers out of range. Index 2147483647 with two items
  // would push the second index past 32 bits, 1.5 is not a whole id, and 18446744073709551615 does
  // not fit a signed 64-bit one.
  for (const std::string& bad : std::vector<std::string>{
           "", "not json", "{\"cmd\":\"RoomInfo\"}", "[1, \"x\", null, {}]", deep,
           R"([{"cmd":"Connected","team":"zero","slot":1}])",
           R"([{"cmd":"Connected","team":0,"slot":1,"slot_info":{"x":{}}}])",
           R"([{"cmd":"ReceivedItems","index":2147483647,"items":[{"item":1,"location":1,"player":1},
               {"item":1,"location":1,"player":1}]}])",
           R"([{"cmd":"ReceivedItems","index":0,"items":[{"item":1.5,"location":1,"player":1}]}])",
           R"([{"cmd":"ReceivedItems","index":0,"items":[{"item":18446744073709551615,"location":1,"player":1}]}])",
           R"([{"cmd":"ConnectionRefused","errors":[1]}])", R"([{"cmd":"PrintJSON","data":{}}])",
           R"([{"cmd":"DataPackage","data":[]}])", "[{\"cmd\":\"RoomUpdate\",\"checked_locations\":7}]"}) {
    // Cut to 80 characters because the nested case is 100000 long.
    SCOPED_TRACE(bad.substr(0, 80));
    EXPECT_NO_THROW(s.impl.client->handle_message(bad));
    // A damaged Connected must change nothing: the client may not end up half joined.
    EXPECT_EQ(s.impl.client->get_state(), APClient::RoomInfo);
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(items, 0);
  // A damaged command does not take the good one beside it down.
  s.impl.client->handle_message(R"([{"cmd":"ConnectionRefused","errors":[1]},{"cmd":"ConnectionRefused"}])");
  // The first command has a number where an error text belongs and is dropped. The second has no
  // errors list at all, which is allowed, so the handler runs once.
  EXPECT_EQ(refused, 1);
}

TEST(APClient, ReconnectsAfterALossWithAGrowingDelay) {
  FakeSession s;
  auto& client = *s.impl.client;
  s.join();
  int lost = 0;
  client.set_socket_disconnected_handler([&] { ++lost; });
  s.wire->incoming.push_back(WsEvent{WsEvent::Closed, ""});
  client.poll();
  EXPECT_EQ(lost, 1);
  // The poll that notices the loss does not reconnect at once; the delay applies first.
  EXPECT_EQ(s.wire->targets.size(), 1u);
  // Attempt n + 1 waits for its whole delay: 1 s after the loss, doubled after each attempt that fails.
  const auto attempt_after = [&](milliseconds delay) {
    const std::size_t made = s.wire->targets.size();
    s.clock.advance(delay - milliseconds(1));
    client.poll();
    EXPECT_EQ(s.wire->targets.size(), made) << "an attempt before " << delay.count() << " ms";
    s.clock.advance(milliseconds(1));
    client.poll();
    EXPECT_EQ(s.wire->targets.size(), made + 1) << "no attempt after " << delay.count() << " ms";
    EXPECT_EQ(client.get_state(), APClient::SocketConnecting);
  };
  // Each round waits, connects and fails, which doubles the next delay; after 1, 2 and 4 s the
  // following wait is 8 s.
  for (const int ms : {1000, 2000, 4000}) {
    attempt_after(milliseconds(ms));
    s.wire->incoming.push_back(WsEvent{WsEvent::Failed, "refused"});
    client.poll();
  }
  attempt_after(milliseconds(8000));
  // A server that answered with its room information starts the delays again from 1 s.
  s.open();
  s.wire->incoming.push_back(WsEvent{WsEvent::Closed, ""});
  client.poll();
  // Two, although three attempts failed in between: only losing an opened connection calls this
  // handler, not failing to make one.
  EXPECT_EQ(lost, 2);
  attempt_after(milliseconds(1000));
}

TEST(MemoryStore, LoadsAndSavesByGameAndChecksum) {
  MemoryStore store;
  json out;
  EXPECT_FALSE(store.load("G", "", out));
  store.save("G", json{{"checksum", "one"}, {"v", 1}});
  EXPECT_TRUE(store.load("G", "", out));
  EXPECT_EQ(out["v"], 1);
  EXPECT_TRUE(store.load("G", "one", out));
  // A stored package with another checksum counts as missing, which is what makes a client fetch
  // the new one.
  EXPECT_FALSE(store.load("G", "two", out));
  // Saving the same game again replaces its package.
  store.save("G", json{{"checksum", "two"}, {"v", 2}});
  EXPECT_TRUE(store.load("G", "two", out));
  EXPECT_EQ(out["v"], 2);
  store.save("H", json{{"v", 3}});
  EXPECT_FALSE(store.load("H", "any", out));  // no checksum member
  store.save("I", json::array());
  // A package that is not a JSON object has no members to look up, and the JSON library's
  // exception reaches the caller.
  EXPECT_THROW(store.load("I", "c", out), json::type_error);
}

TEST(MemoryStore, IsSharedAcrossTheProcessUntilReset) {
  // The store outlives single tests, so packages left by earlier ones are cleared first.
  reset_memory_store();
  memory_store().save("G", json::object());
  json out;
  EXPECT_TRUE(memory_store().load("G", "", out));
  reset_memory_store();
  EXPECT_FALSE(memory_store().load("G", "", out));
}

}  // namespace
}  // namespace kv::ap_net
