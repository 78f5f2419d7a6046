# Archipelago logic fixtures: the in-memory server link and the state set up with a fixture seed.
list(APPEND KV_TEST_SUPPORT_SOURCES support/fake_link.cpp support/ap_fixture.cpp)
list(APPEND KV_TEST_SUPPORT_LIBS kv_game_ap_logic)
