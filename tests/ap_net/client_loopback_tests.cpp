// Tests of the network client against the loopback test server: whole sessions over ws:// and wss://, bare
// addresses that fall back to ws:// only without TLS, refused slots and certificates, game-thread calls that
// never wait for the network, and the room's answers to tagged Connects, Bounces and Sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "ap_net/ap_client.h"
#include "ap_net/client.h"
#include "ap_net/data_package_store.h"
#include "ap_net/ws_transport.h"
#include "runtime/base/log.h"
#include "tests/ap_net/fake_session.h"
#include "tests/support/ap/ap_test_server.h"
#include "tests/support/temp_dir.h"

namespace kv::ap_net {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using test::ApTestServer;
using test::TestServerOptions;

// Waits end as soon as their condition holds; the bound only guards against a hang, generous for a busy machine,
// on which one test also waits out the client's 5 s TLS handshake time-out before it tries ws://.
constexpr milliseconds kTimeout{60000};

// Every logged text, for the checks that secrets stay out of the log.
std::mutex g_log_mutex;
std::string g_log;
void capture_log(kv::runtime::LogLevel /*level*/, const char* text, std::size_t length) {
  std::lock_guard lock(g_log_mutex);
  g_log.append(text, length);
}
std::string captured_log() {
  std::lock_guard lock(g_log_mutex);
  return g_log;
}

TestServerOptions session_options() {
  TestServerOptions o;
  o.password = "pw";
  o.seed = "S-7";
  o.data_package = json::parse(R"({"games":{
      "Aruvell":{"item_name_to_id":{"Potion":77,"Ether":78},"location_name_to_id":{"Chest 1":1001,"Chest 2":1002},
                 "checksum":"c1"},
      "Other":{"item_name_to_id":{"Sword":5},"location_name_to_id":{"Cave":9},"checksum":"c2"}}})");
  o.players = json::parse(R"([{"team":0,"slot":1,"alias":"Hero","name":"Hero"},
                              {"team":0,"slot":2,"alias":"Robin","name":"Rob"}])");
  o.slot_info = json::parse(R"({"1":{"name":"Hero","game":"Aruvell","type":1},
                                "2":{"name":"Rob","game":"Other","type":1}})");
  o.slot_data = json::parse(R"({"b":1,"a":2})");
  o.checked = {1001};
  o.missing = {1002, 1003};
  o.location_items = {{1002, 78}};
  o.items = json::parse(R"([{"item":77,"location":9,"player":2,"flags":1}])");
  return o;
}

ConnectInfo session_info(const std::string& server) {
  ConnectInfo info;
  info.server = server;
  info.slot = "Hero";
  info.password = "pw";
  info.deathlink = true;
  return info;
}

// Gathers the client's events while waiting for a condition on all of them; every wait is bounded.
class EventLog {
 public:
  explicit EventLog(Link& link) : link_(link) {}
  bool wait(const std::function<bool(const std::vector<LinkEvent>&)>& done, milliseconds timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto& e : link_.take_events()) events.push_back(std::move(e));
      if (done(events)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  bool wait_for_kind(std::int32_t kind, std::size_t count = 1, milliseconds timeout = kTimeout) {
    return wait([&](const auto&) { return this->count(kind) >= count; }, timeout);
  }
  bool wait_for_text(const std::string& text, milliseconds timeout = kTimeout) {
    return wait([&](const auto&) { return has_text(text); }, timeout);
  }
  std::size_t count(std::int32_t kind) const {
    std::size_t n = 0;
    for (const auto& e : events) n += e.kind == kind ? 1 : 0;
    return n;
  }
  bool has_text(const std::string& text) const {
    for (const auto& e : events) {
      if (e.text == text) return true;
    }
    return false;
  }
  const LinkEvent* last(std::int32_t kind) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->kind == kind) return &*it;
    }
    return nullptr;
  }
  std::vector<LinkEvent> events;

 private:
  Link& link_;
};

bool wait_for_state(Link& link, std::int32_t state, milliseconds timeout = kTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (link.state() != state) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Runs `work` on a thread of its own and tells whether it ended before the hang guard. A test makes whatever
// `work` must not wait for impossible (a frozen server, a clock that stands still), so work that waited for it
// would never end; past the guard `release` makes it possible again, so the thread can still be joined.
bool ends_without_waiting(const std::function<void()>& work, const std::function<void()>& release) {
  std::packaged_task<void()> task(work);
  auto ended = task.get_future();
  std::thread runner(std::move(task));
  const bool in_time = ended.wait_for(kTimeout) == std::future_status::ready;
  if (!in_time) release();
  runner.join();
  return in_time;
}

// The library client over the real transport, polled by the test, recording the target of every attempt; it
// answers RoomInfo with Connect and the password, as the game's client does.
class PolledClient {
 public:
  PolledClient(const std::string& server, const std::string& cert_store)
      : client_("uuid", "Aruvell", server, cert_store, &store_, false, [this](const WsTarget& target) {
          targets.push_back(target);
          return make_ws_transport(target);
        }) {
    client_.set_socket_error_handler([this](const std::string& text) { errors.push_back(text); });
    client_.set_room_info_handler([this] { client_.ConnectSlot("Hero", "pw", 7, {}, {0, 5, 0}, false); });
  }
  bool poll_until(const std::function<bool()>& done, milliseconds timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      client_.poll();
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }
  APClient::State state() const { return client_.get_state(); }

  std::vector<WsTarget> targets;
  std::vector<std::string> errors;

 private:
  MemoryStore store_;
  APClient client_;
};

std::string bare_address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A server and a client whose slot is connected.
class ClientSession : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_memory_store();
    server = std::make_unique<ApTestServer>(session_options());
    client = std::make_unique<Client>(session_info(server->url()), std::string());
    log = std::make_unique<EventLog>(*client);
    ASSERT_TRUE(wait_for_state(*client, SlotConnected));
    ASSERT_TRUE(log->wait_for_kind(ItemsReceived));
  }
  void TearDown() override {
    client.reset();
    server.reset();
  }
  std::unique_ptr<ApTestServer> server;
  std::unique_ptr<Client> client;
  std::unique_ptr<EventLog> log;
};

TEST_F(ClientSession, ConnectsAndJoinsTheSlot) {
  const std::string url = server->url();
  ASSERT_GE(log->events.size(), 4u);
  EXPECT_EQ(log->events[0].text, "Connecting to " + url);
  EXPECT_EQ(log->events[1].text, "Connected to " + url);
  const LinkEvent& joined = log->events[2];
  EXPECT_EQ(joined.kind, SlotJoined);
  EXPECT_EQ(joined.seed, "S-7");
  EXPECT_EQ(joined.slot, 1);
  EXPECT_EQ(joined.team, 0);
  EXPECT_EQ(joined.checked, (std::vector<std::int64_t>{1001}));
  EXPECT_EQ(joined.missing, (std::vector<std::int64_t>{1002, 1003}));
  EXPECT_EQ(joined.slot_data, R"({"a":2,"b":1})");
  const LinkEvent& items = log->events[3];
  ASSERT_EQ(items.kind, ItemsReceived);
  ASSERT_EQ(items.items.size(), 1u);
  EXPECT_EQ(items.items[0].item, 77);
  EXPECT_EQ(items.items[0].player, 2);
  EXPECT_EQ(items.items[0].index, 0);

  const auto packages = server->received("GetDataPackage");
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0]["games"], json::parse(R"(["Aruvell","Other"])"));
  const auto connects = server->received("Connect");
  ASSERT_EQ(connects.size(), 1u);
  json connect = connects[0];
  const std::string uuid = connect["uuid"].get<std::string>();
  EXPECT_EQ(uuid.size(), 32u);
  EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
  connect.erase("uuid");
  EXPECT_EQ(connect, json::parse(R"({"cmd":"Connect","game":"Aruvell","name":"Hero","password":"pw",
      "version":{"major":0,"minor":6,"build":8,"class":"Version"},"items_handling":1,"tags":["DeathLink"],
      "slot_data":true})"));
  EXPECT_NE(server->last_extensions_offer().find("permessage-deflate"), std::string::npos);

  EXPECT_EQ(client->player_name(0), "Server");
  EXPECT_EQ(client->player_name(2), "Robin");
  EXPECT_EQ(client->player_name(9), "Unknown");
  EXPECT_EQ(client->item_name(5, 2), "Sword");
  EXPECT_EQ(client->item_name(77, 1), "Potion");
  EXPECT_EQ(client->item_name(12345, 1), "Unknown");
  EXPECT_EQ(client->location_name(1001, 1), "Chest 1");
  EXPECT_EQ(client->location_name(9, 2), "Cave");
}

TEST_F(ClientSession, SendsChecksAndReceivesItemsInOrderWithResync) {
  client->queue_checks({1002, 1002});
  ASSERT_TRUE(server->wait_for("LocationChecks"));
  EXPECT_EQ(server->received("LocationChecks")[0]["locations"], json::parse("[1002,1002]"));
  ASSERT_TRUE(log->wait_for_kind(ItemsReceived, 2));
  const LinkEvent* found = log->last(ItemsReceived);
  ASSERT_EQ(found->items.size(), 1u);
  EXPECT_EQ(found->items[0].item, 78);
  EXPECT_EQ(found->items[0].index, 1);

  // The list jumps from 2 to 5: the client asks for it again and gets the whole list.
  server->send_items(5, json::parse(R"([{"item":5,"location":9,"player":2,"flags":0}])"));
  ASSERT_TRUE(server->wait_for("Sync"));
  ASSERT_TRUE(log->wait_for_kind(ItemsReceived, 4));
  EXPECT_EQ(log->events[log->events.size() - 2].items.at(0).index, 5);
  const LinkEvent* full = log->last(ItemsReceived);
  ASSERT_EQ(full->items.size(), 2u);
  EXPECT_EQ(full->items[0].index, 0);
  EXPECT_EQ(full->items[1].index, 1);
  EXPECT_EQ(full->items[1].item, 78);
}

TEST_F(ClientSession, RecognisesItsOwnDeathLinkAndPassesOthersOn) {
  client->queue_deathlink("Hero's party fell");
  ASSERT_TRUE(server->wait_for("Bounce"));
  const json bounce = server->received("Bounce")[0];
  EXPECT_EQ(bounce["tags"], json::parse(R"(["DeathLink"])"));
  EXPECT_EQ(bounce["data"]["source"], "Hero");
  EXPECT_EQ(bounce["data"]["cause"], "Hero's party fell");

  // A damaged DeathLink is dropped without ending the network thread; a good one follows.
  server->send_raw(R"([{"cmd":"Bounced","tags":["DeathLink"],"data":{"source":"Robin","time":"soon"}}])");
  server->send_all(json::parse(
      R"([{"cmd":"Bounced","tags":["DeathLink"],"data":{"source":"Robin","cause":"Robin fell","time":1.5}}])"));
  ASSERT_TRUE(log->wait_for_kind(DeathLink));
  std::this_thread::sleep_for(milliseconds(100));
  log->wait([](const auto&) { return true; });
  ASSERT_EQ(log->count(DeathLink), 1u);
  EXPECT_EQ(log->last(DeathLink)->source, "Robin");
  EXPECT_EQ(log->last(DeathLink)->text, "Robin fell");
  EXPECT_EQ(client->state(), SlotConnected);
}

TEST_F(ClientSession, SendsGoalChatAndDataStorage) {
  client->queue_say("hello there");
  client->set_data("b", "1");
  client->set_data("a", "2");
  client->set_data("a", "{\"map\": 3}");
  client->set_data("c", "not json");
  client->flag_goal();
  ASSERT_TRUE(server->wait_for("StatusUpdate"));
  ASSERT_TRUE(server->wait_for("Say"));
  EXPECT_EQ(server->received("StatusUpdate")[0]["status"], 30);
  EXPECT_EQ(server->received("Say")[0]["text"], "hello there");
  EXPECT_TRUE(log->wait_for_text("Data storage: c not set (not JSON)"));
  // The network thread may wake between the calls, so only the final values are certain here.
  ASSERT_TRUE(log->wait(
      [&](const auto&) { return server->stored("a") == json::parse(R"({"map":3})") && server->stored("b") == 1; }));
  for (const auto& set : server->received("Set")) {
    EXPECT_EQ(set["operations"].size(), 1u);
    EXPECT_EQ(set["operations"][0]["operation"], "replace");
    EXPECT_EQ(set["default"], set["operations"][0]["value"]);
  }
}

TEST_F(ClientSession, RendersPrintedMessagesWithNames) {
  server->send_all(json::parse(R"J([{"cmd":"PrintJSON","type":"ItemSend","data":[
      {"type":"player_id","text":"2"},{"text":" found "},{"type":"item_id","text":"77","player":1},
      {"text":" ("},{"type":"location_id","text":"9","player":2},{"text":")"}]}])J"));
  // The server's own Join message about this connection comes before it.
  EXPECT_TRUE(log->wait_for_text("Robin found Potion (Cave)"));
}

TEST_F(ClientSession, ReconnectsAfterALossAndReportsTheGoalAgain) {
  client->flag_goal();
  ASSERT_TRUE(server->wait_for("StatusUpdate"));
  server->drop_connections();
  ASSERT_TRUE(log->wait_for_text("Disconnected from " + server->url() + "; trying again"));
  ASSERT_TRUE(log->wait_for_kind(SlotJoined, 2));
  ASSERT_TRUE(server->wait_for("StatusUpdate", 2));
  EXPECT_EQ(server->connections_opened(), 2);
  // The data packages came from the process-wide store the second time.
  EXPECT_EQ(server->received("GetDataPackage").size(), 1u);
}

// ---- The room's own commands: tags on Connect, Bounce, Set ----

// A bare WebSocket connection to the test server that sends and reads raw commands, for what the library client
// never sends (a Connect without a version, a Set that asks for a reply).
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) {
    WsTarget target;
    target.host = "127.0.0.1";
    target.port = std::to_string(port);
    target.resource = "/";
    transport_ = make_ws_transport(target);
    transport_->start();
  }
  bool send(const json& command) {
    if (!wait_for("RoomInfo")) return false;
    return transport_->send(json::array({command}).dump());
  }
  // Waits until `count` commands named `cmd` have arrived; every command is kept in `received`.
  bool wait_for(const std::string& cmd, std::size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (named(cmd).size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::vector<WsEvent> events;
      transport_->poll(events);
      for (const auto& e : events) {
        if (e.kind != WsEvent::Message) continue;
        for (const auto& command : json::parse(e.text)) received.push_back(command);
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }
  std::vector<json> named(const std::string& cmd) const {
    std::vector<json> out;
    for (const auto& c : received) {
      if (c.value("cmd", std::string()) == cmd) out.push_back(c);
    }
    return out;
  }
  std::vector<json> received;

 private:
  std::unique_ptr<WsTransport> transport_;
};

json connect_command(const json& game, const json& tags, bool version, const std::string& password = "pw") {
  json c{{"cmd", "Connect"},    {"name", "Hero"}, {"password", password}, {"uuid", "u"},
         {"items_handling", 7}, {"tags", tags},   {"slot_data", false}};
  if (!game.is_null()) c["game"] = game;
  if (version) c["version"] = {{"major", 0}, {"minor", 5}, {"build", 0}, {"class", "Version"}};
  return c;
}

// The library client on the real transport, logging into the slot with its own game and tags once the room
// information arrives; it keeps the data of every Bounced it receives and the errors of a refusal.
class SlotClient {
 public:
  SlotClient(const std::string& url, const std::string& game, std::vector<std::string> tags)
      : client_("uuid-" + game, game, url, std::string(), &store_, false) {
    client_.set_room_info_handler([this, tags = std::move(tags)] {
      client_.ConnectSlot("Hero", "pw", 7, tags, {0, 5, 0}, false);
    });
    client_.set_slot_refused_handler([this](const std::vector<std::string>& e) { refused = e; });
    client_.set_bounced_handler([this](const json& command) { bounced.push_back(command.value("data", json())); });
  }
  APClient& client() { return client_; }
  std::vector<json> bounced;
  std::optional<std::vector<std::string>> refused;

 private:
  MemoryStore store_;
  APClient client_;
};

bool poll_clients(const std::vector<SlotClient*>& clients, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    for (SlotClient* c : clients) c->client().poll();
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Connect checks the game and the version only for a client that plays: the HintGame, Tracker and TextOnly tags
// need neither. The name and password are checked whatever the tags.
TEST(ClientLoopback, TheServerSkipsTheGameAndVersionChecksForClientsThatPlayNoGame) {
  struct Case {
    const char* what;
    json game;
    json tags;
    bool version;
    const char* password;
    std::vector<std::string> errors;  // empty: Connected
  };
  const Case cases[] = {
      {"a player", "Aruvell", json::array(), true, "pw", {}},
      {"a player without a game", "", json::array(), true, "pw", {"InvalidGame"}},
      {"a player naming no game", nullptr, json::array(), true, "pw", {"InvalidGame"}},
      {"a player without a version", "Aruvell", json::array(), false, "pw", {"IncompatibleVersion"}},
      {"a DeathLink player without either",
       "",
       json::array({"DeathLink"}),
       false,
       "pw",
       {"InvalidGame", "IncompatibleVersion"}},
      {"a tracker", "", json::array({"Tracker"}), false, "pw", {}},
      {"a hint game naming no game", nullptr, json::array({"HintGame"}), false, "pw", {}},
      {"a text client naming another game", "Other", json::array({"DeathLink", "TextOnly"}), false, "pw", {}},
      {"a tracker with a wrong password", "", json::array({"Tracker"}), false, "no", {"InvalidPassword"}},
  };
  ApTestServer server(session_options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection raw(server.port());
    ASSERT_TRUE(raw.send(connect_command(c.game, c.tags, c.version, c.password)));
    if (c.errors.empty()) {
      ASSERT_TRUE(raw.wait_for("Connected"));
      EXPECT_TRUE(raw.named("ConnectionRefused").empty());
    } else {
      ASSERT_TRUE(raw.wait_for("ConnectionRefused"));
      EXPECT_EQ(raw.named("ConnectionRefused")[0]["errors"], json(c.errors));
    }
  }

  // The library client as a tracker: it names no game and joins the slot; without the tag it is refused.
  SlotClient tracker(server.url(), "", {"Tracker"});
  SlotClient gameless(server.url(), "", {});
  ASSERT_TRUE(poll_clients({&tracker, &gameless}, [&] {
    return tracker.client().get_state() == APClient::SlotConnected && gameless.refused.has_value();
  }));
  EXPECT_EQ(*gameless.refused, (std::vector<std::string>{"InvalidGame"}));
}

// A Bounce reaches every logged-in client that matches any of its games, slots or tags, the sender among them.
// Three library clients share the slot (slot 1): a player of "Aruvell" with the DeathLink tag, a tracker and a
// text client (neither names a game).
TEST(ClientLoopback, ABounceReachesTheClientsOfAnyOfItsGamesSlotsAndTags) {
  reset_memory_store();
  ApTestServer server(session_options());
  SlotClient player(server.url(), "Aruvell", {"DeathLink"});
  SlotClient tracker(server.url(), "", {"Tracker"});
  SlotClient text(server.url(), "", {"TextOnly"});
  const std::vector<SlotClient*> all{&player, &tracker, &text};
  ASSERT_TRUE(poll_clients(all, [&] {
    return std::all_of(all.begin(), all.end(),
                       [](SlotClient* c) { return c->client().get_state() == APClient::SlotConnected; });
  }));

  struct Case {
    std::vector<std::string> games;
    std::vector<int> slots;
    std::vector<std::string> tags;
    std::array<bool, 3> reaches;  // player, tracker, text
  };
  const Case cases[] = {
      {{"Aruvell"}, {}, {}, {true, false, false}},
      {{"Other"}, {}, {}, {false, false, false}},
      {{}, {1}, {}, {true, true, true}},
      {{}, {2}, {}, {false, false, false}},
      {{}, {}, {"Tracker"}, {false, true, false}},
      {{}, {}, {"DeathLink"}, {true, false, false}},
      {{"Other"}, {2}, {"TextOnly", "Tracker"}, {false, true, true}},
      {{"Aruvell"}, {}, {"TextOnly"}, {true, false, true}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(player.client().Bounce(json{{"case", i}}, c.games, c.slots, c.tags));
  }
  // The server answers each connection in order: once the last bounce, sent to the whole slot, has reached every
  // client, every earlier one that was to reach it has too.
  ASSERT_TRUE(player.client().Bounce(json{{"case", "end"}}, {}, {1}, {}));
  ASSERT_TRUE(poll_clients(all, [&] {
    return std::all_of(all.begin(), all.end(), [](SlotClient* c) {
      return !c->bounced.empty() && c->bounced.back() == json{{"case", "end"}};
    });
  }));
  for (std::size_t k = 0; k < all.size(); ++k) {
    SCOPED_TRACE("client " + std::to_string(k));
    std::vector<json> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      if (cases[i].reaches[k]) expected.push_back(json{{"case", i}});
    }
    expected.push_back(json{{"case", "end"}});
    EXPECT_EQ(all[k]->bounced, expected);
  }
}

// A Set that asks for a reply gets a SetReply with the new value, the old one (the default while the key had
// none), the slot that set it and the Set's own further fields, also when the value did not change; a Set that
// does not ask gets none.
TEST(ClientLoopback, ASetThatAsksForAReplyGetsTheNewAndOldValue) {
  ApTestServer server(session_options());
  RawConnection raw(server.port());
  ASSERT_TRUE(raw.send(connect_command("Aruvell", json::array(), true)));
  ASSERT_TRUE(raw.wait_for("Connected"));
  const auto set = [&raw](const json& value, bool want_reply) {
    return raw.send(json{{"cmd", "Set"},
                         {"key", "k"},
                         {"default", 0},
                         {"want_reply", want_reply},
                         {"operations", json::array({{{"operation", "replace"}, {"value", value}}})},
                         {"tag", "mine"}});
  };
  ASSERT_TRUE(set(5, true));
  ASSERT_TRUE(raw.wait_for("SetReply"));
  EXPECT_EQ(raw.named("SetReply")[0], json::parse(R"({"cmd":"SetReply","key":"k","value":5,"original_value":0,
      "slot":1,"tag":"mine"})"));
  ASSERT_TRUE(set(7, false));
  ASSERT_TRUE(set(7, true));
  ASSERT_TRUE(raw.wait_for("SetReply", 2));
  EXPECT_EQ(raw.named("SetReply").size(), 2u);
  EXPECT_EQ(raw.named("SetReply")[1]["value"], 7);
  EXPECT_EQ(raw.named("SetReply")[1]["original_value"], 7);
  EXPECT_EQ(server.stored("k"), 7);
}

TEST(ClientLoopback, ReportsARefusedSlotAndKeepsThePasswordOutOfTheLog) {
  {
    std::lock_guard lock(g_log_mutex);
    g_log.clear();
  }
  runtime::log_set_sink(capture_log);
  TestServerOptions options = session_options();
  ApTestServer server(options);
  ConnectInfo info = session_info(server.url());
  info.password = "wrong-secret-words";
  info.items_handling = 2;
  info.uuid = "given-client-id";
  Client client(info, std::string());
  EventLog log(client);
  ASSERT_TRUE(log.wait_for_kind(SlotRefused));
  EXPECT_EQ(log.last(SlotRefused)->text, "InvalidPassword, InvalidItemsHandling");
  EXPECT_EQ(client.state(), Connected);
  ASSERT_EQ(server.received("Connect").size(), 1u);
  EXPECT_EQ(server.received("Connect")[0]["uuid"], "given-client-id");
  runtime::log_set_sink(nullptr);
  for (const auto& e : log.events) EXPECT_EQ(e.text.find("wrong-secret"), std::string::npos);
  EXPECT_EQ(captured_log().find("wrong-secret"), std::string::npos);
}

TEST(ClientLoopback, BareAddressReachesAPlainServerOverWs) {
  reset_memory_store();
  ApTestServer server(session_options());
  PolledClient client(bare_address(server.port()), std::string());
  // The TLS attempt gets no TLS back from the plain server (which stays silent until the TLS handshake times out
  // after 5 s), so the next attempt is ws://.
  ASSERT_TRUE(client.poll_until([&] { return client.state() == APClient::SlotConnected; }));
  ASSERT_EQ(client.targets.size(), 2u);
  EXPECT_TRUE(client.targets[0].secure);
  EXPECT_FALSE(client.targets[1].secure);
  EXPECT_EQ(client.errors.size(), 1u);
  ASSERT_EQ(server.received("Connect").size(), 1u);
  EXPECT_EQ(server.received("Connect")[0]["password"], "pw");
}

TEST(ClientLoopback, StartsConnectingAndStopsQuicklyWhenTheServerIsGone) {
  // A port held without a listener refuses every connection, and no other program can take it meanwhile.
  ApTestServer gone(TestServerOptions{});
  ASSERT_TRUE(gone.go_offline());
  const std::string url = gone.url();
  // The clock stands still, so the back-off after the refusal never ends by itself: only the stop can end it.
  test::ManualClock clock;
  auto client = std::make_unique<Client>(session_info(url), std::string(), clock.source());
  EXPECT_EQ(client->state(), Connecting);
  EventLog log(*client);
  ASSERT_TRUE(log.wait([](const auto& all) {
    for (const auto& e : all) {
      if (e.text.rfind("Connection error: ", 0) == 0) return true;
    }
    return false;
  }));
  EXPECT_EQ(log.events[0].text, "Connecting to " + url);
  EXPECT_TRUE(ends_without_waiting([&] { client.reset(); }, [&] { clock.advance(Backoff::kMax); }))
      << "the end waited out the back-off";
}

TEST(ClientLoopback, ReportsAClientThatCannotBeMadeAndGoesOffline) {
  test::ManualClock clock;
  auto owned = std::make_unique<Client>(session_info("http://127.0.0.1:1"), std::string(), clock.source());
  Client& client = *owned;
  EventLog log(client);
  ASSERT_TRUE(wait_for_state(client, Offline));
  ASSERT_TRUE(log.wait_for_kind(Text));
  // The network thread reads the clock once for the end of its back-off and then on every pass of the wait; after
  // two reads it is waiting.
  ASSERT_TRUE(clock.wait_for_reads(2, kTimeout));
  // The same failure on the retries is not repeated. After each move past the back-off, the thread's next read ends
  // the wait and the one after it starts the next back-off, so the retry has failed between them.
  for (int retry = 0; retry < 3; ++retry) {
    const std::size_t reads = clock.advance(Backoff::kMax);
    ASSERT_TRUE(clock.wait_for_reads(reads + 2, kTimeout)) << "retry " << retry;
  }
  log.wait([](const auto&) { return true; });
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].text,
            "Cannot connect to http://127.0.0.1:1: the server address must begin with ws:// or wss://");
  EXPECT_EQ(client.player_name(0), "");
  EXPECT_EQ(client.item_name(1, 1), "");
  EXPECT_EQ(client.state(), Offline);
  // The clock stands still, so the back-off the thread is in never ends by itself: only the stop can end it.
  EXPECT_TRUE(ends_without_waiting([&] { owned.reset(); }, [&] { clock.advance(Backoff::kMax); }))
      << "the end waited out the back-off";
}

TEST(ClientLoopback, GameThreadCallsNeverWaitForAServerThatStopsAnswering) {
  reset_memory_store();
  ApTestServer server(session_options());
  auto client = std::make_unique<Client>(session_info(server.url()), std::string());
  ASSERT_TRUE(wait_for_state(*client, SlotConnected));
  server.freeze();
  // The server stays frozen until every call and the end have returned: a call that waited for its answer would
  // never return. Past the hang guard the server thaws so that such a call can end and the test report it.
  const std::string big(60000, 'x');  // keeps the network thread sending to a server that reads nothing
  EXPECT_TRUE(ends_without_waiting(
      [&] {
        for (int round = 0; round < 50; ++round) {
          client->queue_say(big);
          client->queue_checks({1003});
          client->set_data("k", "1");
          client->flag_goal();
          client->queue_deathlink("fell");
          client->take_events();
          client->state();
          client->player_name(2);
          std::this_thread::sleep_for(milliseconds(2));
        }
        client.reset();
      },
      [&] { server.thaw(); }))
      << "a game-thread call or the end waited for the server";
}

TEST(ClientLoopback, DestroysQuicklyWhileTheHandshakeHangs) {
  ApTestServer server(session_options());
  server.freeze();
  auto client = std::make_unique<Client>(session_info(server.url()), std::string());
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(client->state(), Connecting);
  // The frozen server never answers the handshake, so an end that waited for its answer would not return until
  // the hang guard thaws the server. The guard only catches that hang: an end that waited out the transport's 5 s
  // handshake time-out instead would pass it.
  EXPECT_TRUE(ends_without_waiting([&] { client.reset(); }, [&] { server.thaw(); }))
      << "the end waited for the handshake";
}

// ---- wss:// ----

class ClientTls : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX-only: makes the test certificates with the openssl command through a POSIX shell";
#endif
    cert = (dir / "server.pem").string();
    key = (dir / "server.key").string();
    ASSERT_TRUE(test::make_test_certificate(cert, key));
    reset_memory_store();
  }
  TestServerOptions tls_options() {
    TestServerOptions o = session_options();
    o.tls = true;
    o.cert_file = cert;
    o.key_file = key;
    return o;
  }
  kv::test::TempDir dir;
  std::string cert;
  std::string key;
};

TEST_F(ClientTls, ConnectsToAServerWhoseCertificateIsTrusted) {
  ApTestServer server(tls_options());
  ASSERT_EQ(server.url().rfind("wss://", 0), 0u);
  Client client(session_info(server.url()), cert);
  EventLog log(client);
  ASSERT_TRUE(wait_for_state(client, SlotConnected));
  client.queue_checks({1002});
  ASSERT_TRUE(server.wait_for("LocationChecks"));
  ASSERT_TRUE(log.wait_for_kind(ItemsReceived, 2));
}

// The two ways a server's certificate fails the check: not trusted, or made for another address.
struct CertificateFailure {
  const char* name;
  const char* subject;  // address the server's certificate is made for
  bool trust_server_cert;
  const char* reason;
};
constexpr CertificateFailure kCertificateFailures[] = {
    {"untrusted", "127.0.0.1", false, "certificate verify failed"},
    {"other host", "127.0.0.2", true, "does not match the host name"},
};

TEST_F(ClientTls, BareAddressNeverFallsBackToWsAfterACertificateFailure) {
  // Whoever answers the TLS attempt with a certificate that fails the check must not get a plain ws:// attempt,
  // which would carry Connect and the password in the clear.
  for (const auto& c : kCertificateFailures) {
    SCOPED_TRACE(c.name);
    const std::string server_cert = (dir / (std::string(c.name) + ".pem")).string();
    const std::string server_key = (dir / (std::string(c.name) + ".key")).string();
    ASSERT_TRUE(test::make_test_certificate(server_cert, server_key, c.subject));
    TestServerOptions o = tls_options();
    o.cert_file = server_cert;
    o.key_file = server_key;
    ApTestServer server(o);
    // Trusts either the server's own certificate or the fixture's, which the server does not use.
    PolledClient client(bare_address(server.port()), c.trust_server_cert ? server_cert : cert);
    // Two failed attempts: the second one comes after the back-off, where the fallback used to be.
    ASSERT_TRUE(client.poll_until([&] { return client.errors.size() >= 2; }));
    ASSERT_GE(client.targets.size(), 2u);
    for (const auto& target : client.targets) EXPECT_TRUE(target.secure);
    for (const auto& error : client.errors) EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(client.state(), APClient::SlotConnected);
    EXPECT_EQ(server.connections_opened(), 0);
    EXPECT_TRUE(server.received("Connect").empty());
  }
}

TEST_F(ClientTls, RefusesCertificatesItCannotTrust) {
  for (const auto& c : kCertificateFailures) {
    SCOPED_TRACE(c.name);
    std::string server_cert = cert;
    std::string server_key = key;
    if (std::string(c.subject) != "127.0.0.1") {
      server_cert = (dir / "other.pem").string();
      server_key = (dir / "other.key").string();
      ASSERT_TRUE(test::make_test_certificate(server_cert, server_key, c.subject));
    }
    std::string trusted = server_cert;
    if (!c.trust_server_cert) {
      trusted = (dir / "stranger.pem").string();
      ASSERT_TRUE(test::make_test_certificate(trusted, (dir / "stranger.key").string()));
    }
    TestServerOptions o = tls_options();
    o.cert_file = server_cert;
    o.key_file = server_key;
    ApTestServer server(o);
    Client client(session_info(server.url()), trusted);
    EventLog log(client);
    ASSERT_TRUE(log.wait([](const auto& all) {
      for (const auto& e : all) {
        if (e.text.rfind("Connection error: ", 0) == 0) return true;
      }
      return false;
    }));
    bool explained = false;
    for (const auto& e : log.events) explained |= e.text.find(c.reason) != std::string::npos;
    EXPECT_TRUE(explained) << log.events.back().text;
    EXPECT_NE(client.state(), SlotConnected);
    EXPECT_EQ(server.received("Connect").size(), 0u);
  }
}

}  // namespace
}  // namespace kv::ap_net
