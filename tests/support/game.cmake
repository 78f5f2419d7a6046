# The fixture game: one two-disc game put together from the title, field, world-map, camp-menu, battle and credits
# builders, for whole-program runs that play it from boot. Its own library, since it needs the menu and battle
# fixtures (and so the game libraries they bring).
if(TARGET kv_test_menu_support AND TARGET kv_test_battle_support)
  add_library(kv_test_game_support STATIC support/game/fixture_game.cpp support/game/fixture_play.cpp
                                          support/game/fixture_seed.cpp)
  target_include_directories(kv_test_game_support PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kv_test_game_support PUBLIC kv_test_menu_support kv_test_battle_support kv_test_support)
endif()
# fixture_disc_writer (tests/CMakeLists.txt) writes the fixture game too, with --game, where the library exists.
# The fixture game's libraries then bring the disc builders the writer otherwise compiles itself: it keeps only its
# own file, or both copies would be linked (the unity build puts each builder in an object with others the game
# needs).
function(kv_fixture_game_writer)
  if(TARGET fixture_disc_writer AND TARGET kv_test_game_support)
    set_property(TARGET fixture_disc_writer PROPERTY SOURCES support/fixture_disc_writer.cpp)
    target_link_libraries(fixture_disc_writer PRIVATE kv_test_game_support)
    target_compile_definitions(fixture_disc_writer PRIVATE KV_FIXTURE_GAME=1)
  endif()
endfunction()
cmake_language(DEFER CALL kv_fixture_game_writer)
