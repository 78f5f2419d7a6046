// Tests of the network client's callbacks and outbound flush, driven over a scripted transport.
#include "ap_net/client.h"

#include <gtest/gtest.h>

#include "ap_net/client_impl.h"
#include "tests/ap_net/fake_session.h"
#include "tests/support/log_capture.h"

namespace kv::ap_net {
namespace {

using nlohmann::json;
using test::FakeSession;

// Flattens each event to its numeric kind, a colon and its text, so one comparison checks the
// count, order and wording of a whole sequence. A kind of 0 with the text "x" becomes "0:x". Other
// fields, such as seed, items or source, are lost here and need checks of their own.
std::vector<std::string> texts(const std::vector<LinkEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(std::to_string(e.kind) + ":" + e.text);
  return out;
}

// Reduces sent commands to their "cmd" values for checks of order. Every element must be an object
// holding a "cmd" string: operator[] on a const json cannot add a missing key, and get throws on
// another type.
std::vector<std::string> names(const std::vector<json>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(c["cmd"].get<std::string>());
  return out;
}

TEST(ClientCallbacks, ShowsEachRunOfIdenticalSocketErrorsOnce) {
  FakeSession s;
  auto& impl = s.impl;
  impl.on_socket_error("");  // empty while nothing was seen: no event
  impl.on_socket_error("refused");
  impl.on_socket_error("refused");
  impl.on_socket_error("refused");
  impl.on_socket_error("timeout");
  // The empty text differs from the "timeout" before it, so it counts as a change and gives an
  // event with nothing after the colon. The same empty text gave no event at the start of the
  // test, when no error had been seen yet.
  impl.on_socket_error("");
  impl.on_socket_connected();
  // "timeout" was shown before but is no longer the latest error text, so it is shown again. Seven
  // error calls thus give four error events.
  impl.on_socket_error("timeout");
  impl.on_socket_disconnected();
  EXPECT_EQ(texts(s.take_events()),
            (std::vector<std::string>{"0:Connection error: refused", "0:Connection error: timeout",
                                      "0:Connection error: ", "0:Connected to ws://127.0.0.1:38281",
                                      "0:Connection error: timeout",
                                      "0:Disconnected from ws://127.0.0.1:38281; trying again"}));
}

TEST(ClientCallbacks, JoinsRefusalReasons) {
  struct Case {
    std::vector<std::string> errors;
    const char* text;
  };
  // The separator depends on whether the joined text is still empty, not on the position in the
  // list. An empty first reason leaves no leading comma, so {"", "B"} gives "B", while an empty
  // last one still adds its separator, so {"A", ""} gives "A, ". An empty list still has to
  // produce one event, with empty text.
  const Case cases[] = {
      {{"A", "B"}, "A, B"}, {{"", "B"}, "B"}, {{}, ""}, {{"A", ""}, "A, "}, {{"InvalidPassword"}, "InvalidPassword"}};
  for (const auto& c : cases) {
    FakeSession s;
    s.impl.on_slot_refused(c.errors);
    const auto events = s.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SlotRefused);
    EXPECT_EQ(events[0].text, c.text);
  }
}

TEST(ClientCallbacks, AnswersRoomInfoWithConnect) {
  for (const bool deathlink : {false, true}) {
    // The settings are changed before the session is built, because the session receives them
    // through its constructor.
    ConnectInfo info = FakeSession::default_info();
    info.deathlink = deathlink;
    info.items_handling = 7;
    FakeSession s(info);
    s.open();
    const auto sent = s.take_sent();
    ASSERT_EQ(sent.size(), 1u);
    // Compares the whole object, so an extra or a missing field fails the test, while key order
    // does not matter. The last piece supplies the tag list and the closing brace: the deathlink
    // flag changes "tags" between ["DeathLink"] and [] and nothing else.
    EXPECT_EQ(sent[0], json::parse(std::string(R"({"cmd":"Connect","game":"Aruvell",
        "uuid":"0123456789abcdef0123456789abcdef","name":"Hero","password":"secret",
        "version":{"major":0,"minor":6,"build":8,"class":"Version"},"items_handling":7,"slot_data":true,"tags":)") +
                                   (deathlink ? R"(["DeathLink"]})" : "[]}")));
    // The server has not accepted the slot at this point, so the socket notice is the one event
    // and no SlotJoined may appear.
    EXPECT_EQ(texts(s.take_events()), (std::vector<std::string>{"0:Connected to ws://127.0.0.1:38281"}));
  }
}

TEST(ClientCallbacks, ReportsTheJoinedSlot) {
  FakeSession s;
  // The seed arrives with the room info and the rest of the join data with the later connected
  // message. The client has to carry the seed from one to the other for both to end up in a single
  // event.
  s.open(test::room_info_message({}, "S-42"));
  // Drops the events from opening the socket, so that the count below covers the connected message
  // alone.
  s.take_events();
  s.deliver(test::connected_message({{"team", 2},
                                     {"slot", 5},
                                     {"checked_locations", {9, 3}},
                                     {"missing_locations", {8, 1}},
                                     {"slot_data", json::parse(R"({"b":1,"a":"\u00e9"})")}}));
  const auto events = s.take_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e.kind, SlotJoined);
  EXPECT_EQ(e.seed, "S-42");
  EXPECT_EQ(e.team, 2);
  EXPECT_EQ(e.slot, 5);
  // Location lists come out in ascending order whatever order the server used: 9, 3 becomes 3, 9.
  EXPECT_EQ(e.checked, (std::vector<std::int64_t>{3, 9}));
  EXPECT_EQ(e.missing, (std::vector<std::int64_t>{1, 8}));
  // The slot data is handed on as compact JSON text with sorted keys, and the escaped letter
  // becomes its two raw UTF-8 bytes.
  EXPECT_EQ(e.slot_data, "{\"a\":\"\xc3\xa9\",\"b\":1}");
  EXPECT_TRUE(e.text.empty());
}

TEST(ClientCallbacks, ReportsReceivedItemsWithTheirPositions) {
  FakeSession s;
  s.join();
  s.take_events();
  // An empty item list is not swallowed; it must still give an ItemsReceived event.
  s.deliver(R"([{"cmd":"ReceivedItems","index":0,"items":[]}])");
  s.deliver(R"([{"cmd":"ReceivedItems","index":5,"items":[
      {"item":10,"location":20,"player":2,"flags":1},{"item":11,"location":21,"player":3,"flags":4},
      {"item":12,"location":-2,"player":0}]}])");
  const auto events = s.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, ItemsReceived);
  EXPECT_TRUE(events[0].items.empty());
  ASSERT_EQ(events[1].items.size(), 3u);
  // The last column is the packet's index plus the item's place in the list: 5 + 0, 5 + 1 and 5 +
  // 2. The third item has no flags in its packet and must read as 0, and its negative location
  // must pass through unchanged.
  const ReceivedItem expected[] = {{10, 20, 2, 1, 5}, {11, 21, 3, 4, 6}, {12, -2, 0, 0, 7}};
  for (int i = 0; i < 3; ++i) {
    const auto& got = events[1].items[i];
    EXPECT_EQ(got.item, expected[i].item);
    EXPECT_EQ(got.location, expected[i].location);
    EXPECT_EQ(got.player, expected[i].player);
    EXPECT_EQ(got.flags, expected[i].flags);
    EXPECT_EQ(got.index, expected[i].index);
  }
}

TEST(ClientCallbacks, TurnsBouncesIntoDeathLinks) {
  struct Case {
    const char* packet;
    bool event;
    const char* cause;
    const char* source;
  };
  // The tag may stand anywhere in the list, but its case must match and "tags" must be an array,
  // so "deathlink" and a bare string are both ignored. A bounce without data still counts as a
  // death, with empty cause and source.
  const Case cases[] = {
      {R"({"cmd":"Bounced","tags":["DeathLink"],"data":{"source":"Robin","cause":"Robin fell","time":5.5}})", true,
       "Robin fell", "Robin"},
      // The own slot name with a time this client never sent is someone else's death.
      {R"({"cmd":"Bounced","tags":["DeathLink"],"data":{"source":"Hero","time":99.25}})", true, "", "Hero"},
      // The own echo: the own slot name and a time this client sent.
      {R"({"cmd":"Bounced","tags":["DeathLink"],"data":{"source":"Hero","time":1700000000.125}})", false, "", ""},
      // A whole number is compared as the same double.
      {R"({"cmd":"Bounced","tags":["DeathLink"],"data":{"source":"Hero","time":1700000001}})", false, "", ""},
      {R"({"cmd":"Bounced","tags":["Tracker","DeathLink"]})", true, "", ""},
      {R"({"cmd":"Bounced","tags":["deathlink"],"data":{"source":"Robin"}})", false, "", ""},
      {R"({"cmd":"Bounced","data":{"source":"Robin"}})", false, "", ""},
      {R"({"cmd":"Bounced","tags":"DeathLink","data":{"source":"Robin"}})", false, "", ""},
      // Damaged DeathLinks are reported and dropped.
      {R"({"cmd":"Bounced","tags":["DeathLink"],"data":[1]})", false, "", ""},
      {R"({"cmd":"Bounced","tags":["DeathLink"],"data":{"source":7}})", false, "", ""},
      {R"({"cmd":"Bounced","tags":["DeathLink"],"data":{"cause":{}}})", false, "", ""},
      {R"({"cmd":"Bounced","tags":["DeathLink"],"data":{"time":"now"}})", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packet);
    FakeSession s;
    s.join();
    s.take_events();
    // Stands in for two DeathLinks sent earlier. The fraction .125 has an exact binary form, so
    // the parsed packet time equals the stored double and the echo lookup can match by equality.
    s.impl.sent_deathlink_times = {1700000000.125, 1700000001.0};
    s.deliver("[" + std::string(c.packet) + "]");
    const auto events = s.take_events();
    if (!c.event) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeathLink);
    EXPECT_EQ(events[0].text, c.cause);
    EXPECT_EQ(events[0].source, c.source);
  }
}

TEST(ClientCallbacks, DamagedDeathLinkIsReportedAndTheRestOfItsMessageStillArrives) {
  const char* const damaged[] = {
      R"({"cmd":"Bounced","tags":["DeathLink"],"data":[1]})",
      R"({"cmd":"Bounced","tags":["DeathLink"],"data":{"source":7}})",
      R"({"cmd":"Bounced","tags":["DeathLink"],"data":{"cause":{}}})",
      R"({"cmd":"Bounced","tags":["DeathLink"],"data":{"time":"now"}})",
  };
  // Paired with the damaged packets by index, so both arrays must keep the same order and length
  // as the loop below.
  const char* const lines[] = {
      "[ap] dropped a DeathLink whose data is not an object",
      "[ap] dropped a DeathLink whose source is not a text",
      "[ap] dropped a DeathLink whose cause is not a text",
      "[ap] dropped a DeathLink whose time is not a number",
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(damaged[i]);
    FakeSession s;
    s.join();
    s.take_events();
    kv::test::LogCapture log;
    // The items and the printed message that share the server's message with the damaged bounce are kept.
    s.deliver("[" + std::string(damaged[i]) +
              R"(,{"cmd":"ReceivedItems","index":0,"items":[{"item":10,"location":20,"player":2,"flags":0}]},)"
              R"({"cmd":"PrintJSON","data":[{"text":"after"}]}])");
    const auto events = s.take_events();
    // Exactly two events show both halves of the rule: the damaged bounce gives none, and the
    // commands after it in the same message are still handled.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, ItemsReceived);
    ASSERT_EQ(events[0].items.size(), 1u);
    EXPECT_EQ(events[0].items[0].item, 10);
    EXPECT_EQ(events[1].kind, Print);
    EXPECT_EQ(events[1].text, "after");
    EXPECT_NE(log.text().find(lines[i]), std::string::npos) << log.text();
  }
}

TEST(ClientCallbacks, RendersEveryPrintedMessageInOrder) {
  FakeSession s;
  s.join();
  s.take_events();
  s.deliver(R"([{"cmd":"PrintJSON","type":"Chat","data":[{"text":"one"}]},
                {"cmd":"PrintJSON","data":[{"type":"player_id","text":"2"},{"text":" joined"}]},
                {"cmd":"PrintJSON","type":"Whatever","data":[]}])");
  // Each printed message gives one event of its own, whether its type is known, missing or
  // unknown, and even when its data is empty. The player number 2 is replaced by that player's
  // name.
  EXPECT_EQ(texts(s.take_events()), (std::vector<std::string>{"5:one", "5:Robin joined", "5:"}));
}

TEST(ClientFlush, SendsQueuedRequestsInOrderWhenTheSlotIsConnected) {
  FakeSession s;
  s.join();
  // Clears the Connect sent while joining, so that sent[0] is the first command of the flush.
  s.take_sent();
  s.take_events();
  auto& impl = s.impl;
  impl.pending_checks = {4, 4, 2};
  impl.goal_pending = true;
  impl.deathlink_causes = {"Hero's party fell", ""};
  impl.say_texts = {"hello", "again"};
  impl.data_writes = {{"b", "{\"x\": [1, 2]}"}, {"a", "12"}, {"c", "bare word"}};
  s.pass();
  const auto sent = s.take_sent();
  // The queues go out in a fixed order: checks, goal, deaths, chat, storage. Checks share one
  // command with duplicates kept, while deaths, chat lines and storage writes take one command
  // each.
  EXPECT_EQ(names(sent), (std::vector<std::string>{"LocationChecks", "StatusUpdate", "Bounce", "Bounce", "Say", "Say",
                                                   "Set", "Set"}));
  EXPECT_EQ(sent[0]["locations"], json::parse("[4,4,2]"));
  EXPECT_EQ(sent[1]["status"], 30);
  EXPECT_EQ(sent[2]["tags"], json::parse(R"(["DeathLink"])"));
  EXPECT_FALSE(sent[2].contains("games"));
  EXPECT_FALSE(sent[2].contains("slots"));
  EXPECT_EQ(sent[2]["data"]["source"], "Hero");
  EXPECT_EQ(sent[2]["data"]["cause"], "Hero's party fell");
  EXPECT_EQ(sent[3]["data"].size(), 2u);  // time and source only for an empty cause
  EXPECT_FALSE(sent[3]["data"].contains("cause"));
  // Both times are remembered exactly as sent, for the echo test.
  EXPECT_EQ(impl.sent_deathlink_times.count(sent[2]["data"]["time"].get<double>()), 1u);
  EXPECT_EQ(impl.sent_deathlink_times.count(sent[3]["data"]["time"].get<double>()), 1u);
  // A wall clock counting seconds since the Unix epoch lies above this bound; a clock that starts
  // near zero would not.
  EXPECT_GT(sent[2]["data"]["time"].get<double>(), 1.6e9);
  EXPECT_EQ(sent[4]["text"], "hello");
  EXPECT_EQ(sent[5]["text"], "again");
  // Storage writes leave in key order, so "a" precedes "b" although it was queued second. The
  // queued text is parsed first, so 12 is sent as a number, and it serves as both default and
  // replacement value.
  EXPECT_EQ(sent[6], json::parse(R"({"cmd":"Set","key":"a","default":12,"want_reply":false,
                                     "operations":[{"operation":"replace","value":12}]})"));
  EXPECT_EQ(sent[7]["key"], "b");
  EXPECT_EQ(sent[7]["operations"][0]["value"], json::parse(R"({"x":[1,2]})"));
  EXPECT_EQ(texts(s.take_events()), (std::vector<std::string>{"0:Data storage: c not set (not JSON)"}));
  // The goal stays recorded after it is sent, which lets a later slot connection report it again.
  EXPECT_TRUE(impl.goal_reached);
  // The unparsable write "c" leaves the queue too: it is reported once and not retried.
  EXPECT_TRUE(impl.pending_checks.empty() && impl.deathlink_causes.empty() && impl.say_texts.empty() &&
              impl.data_writes.empty());
}

TEST(ClientFlush, HoldsDropsOrDefersRequestsWhileTheSlotIsNotConnected) {
  FakeSession s;
  // Opens the socket without joining the slot, the state in which each queue has its own rule.
  s.open();
  s.take_sent();
  s.take_events();
  auto& impl = s.impl;
  impl.pending_checks = {9};
  impl.goal_pending = true;
  impl.deathlink_causes = {"a", "b"};
  impl.say_texts = {"first", "second"};
  impl.data_writes = {{"k", "1"}};
  s.pass();
  EXPECT_TRUE(s.take_sent().empty());
  // One notice per dropped death. The dropped storage write gives no notice.
  EXPECT_EQ(texts(s.take_events()),
            (std::vector<std::string>{"0:DeathLink not sent: not connected", "0:DeathLink not sent: not connected"}));
  EXPECT_TRUE(impl.goal_reached);
  EXPECT_EQ(impl.say_texts.size(), 2u);   // chat waits
  EXPECT_TRUE(impl.data_writes.empty());  // storage writes are gone

  // The slot connects: the kept check, the goal again, then the waiting chat at the next pass.
  s.deliver(test::connected_message());
  // Both go out on the connected message itself, before another pass, and here the goal precedes
  // the checks, the reverse of the flush order.
  EXPECT_EQ(names(s.take_sent()), (std::vector<std::string>{"StatusUpdate", "LocationChecks"}));
  s.pass();
  const auto sent = s.take_sent();
  ASSERT_EQ(names(sent), (std::vector<std::string>{"Say", "Say"}));
  EXPECT_EQ(sent[0]["text"], "first");
  EXPECT_EQ(sent[1]["text"], "second");
}

TEST(ClientFlush, ReportsTheGoalAgainOnEveryNewSlotConnection) {
  FakeSession s;
  s.join();
  s.take_sent();
  s.impl.goal_pending = true;
  s.pass();
  EXPECT_EQ(names(s.take_sent()), (std::vector<std::string>{"StatusUpdate"}));
  // The close is only queued on the scripted transport; the client notices it in the poll that
  // follows.
  s.wire->incoming.push_back(WsEvent{WsEvent::Closed, ""});
  s.impl.client->poll();
  // Moves the test clock past the first reconnect wait, so the client may open the socket again
  // without real sleeping.
  s.clock.advance(Backoff::kFirst);
  s.join();
  const auto sent = s.take_sent();
  // Nothing set goal_pending again, so this StatusUpdate comes from the remembered goal.
  ASSERT_EQ(names(sent), (std::vector<std::string>{"Connect", "StatusUpdate"}));
  EXPECT_EQ(sent[1]["status"], 30);
  const auto events = s.take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, SlotJoined);
}

TEST(ClientFlush, EndsTheChatAtTheFirstRefusal) {
  FakeSession s;
  s.join();
  s.take_sent();
  s.wire->open = false;  // the socket went away between the state check and the send
  s.impl.say_texts = {"x", "y"};
  s.pass();
  EXPECT_TRUE(s.take_sent().empty());
  // Both lines are gone although neither was sent. This differs from chat queued before the slot
  // connects, which waits for a later pass.
  EXPECT_TRUE(s.impl.say_texts.empty());
}

TEST(ClientUuid, IsThirtyTwoLowerCaseHexDigits) {
  const std::string a = make_client_uuid();
  const std::string b = make_client_uuid();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls must differ, which rules out a constant id.
  EXPECT_NE(a, b);
}

TEST(ClientState, MapsLibraryStates) {
  EXPECT_EQ(link_state_for(0), Offline);
  EXPECT_EQ(link_state_for(1), Connecting);
  // States 2 and 3 share one result, so callers cannot tell them apart; 4 alone means the slot is
  // joined.
  EXPECT_EQ(link_state_for(2), Connected);
  EXPECT_EQ(link_state_for(3), Connected);
  EXPECT_EQ(link_state_for(4), SlotConnected);
  // Values outside 0 to 4, on either side, fall back to Offline.
  EXPECT_EQ(link_state_for(5), Offline);
  EXPECT_EQ(link_state_for(-1), Offline);
}

}  // namespace
}  // namespace kv::ap_net
