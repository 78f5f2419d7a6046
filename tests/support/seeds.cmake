# Seed fixtures: Archipelago seed documents of every version.
list(APPEND KV_TEST_SUPPORT_SOURCES support/ap/seed_builder.cpp)
list(APPEND KV_TEST_SUPPORT_LIBS kv_game_ap)
