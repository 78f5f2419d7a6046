# The field harness: a field set up for tests (new-game blocks, the bound field context, scheduler, render
# context, script VM, recorded VM services) and the actor harness over it. Its own library, since it needs the field and title libraries that
# not every test program links; the game's folders are added before tests/, so their targets exist here.
if(TARGET kv_game_field AND TARGET kv_game_title)
  add_library(kv_test_field_support STATIC support/field/field_harness.cpp
                                         support/field/actor_harness.cpp
                                         support/field/korvane_capture.cpp)
  target_include_directories(kv_test_field_support PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kv_test_field_support PUBLIC kv_test_support kv_game_field kv_game_title)
endif()
