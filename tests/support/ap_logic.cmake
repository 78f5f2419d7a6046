# Archipelago logic fixtures: the in-memory server link and the state set up with a fixture seed. Their own
# library, since they need the logic library: only the programs that test the logic link them.
if(TARGET kv_game_ap_logic AND TARGET kv_test_field_support)
  add_library(kv_test_ap_logic_support STATIC support/ap/fake_link.cpp support/ap/ap_fixture.cpp)
  target_include_directories(kv_test_ap_logic_support PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kv_test_ap_logic_support PUBLIC kv_test_field_support kv_test_support kv_game_ap_logic)
  # The whole-program Archipelago tests talk to the loopback test server (support/ap_net.cmake).
  if(TARGET kv_ap_test_server)
    target_link_libraries(kv_test_ap_logic_support PUBLIC kv_ap_test_server)
  endif()
endif()
# ap_logic_tests drives the rules on a FieldHarness and checks saves with SaveBlockBuilder: it links the menu
# fixtures (which bring the field harness). Added once every test folder is read, when the program exists.
function(kv_ap_logic_test_fixtures)
  if(TARGET ap_logic_tests AND TARGET kv_test_menu_support)
    target_link_libraries(ap_logic_tests PRIVATE kv_test_menu_support)
  endif()
endfunction()
cmake_language(DEFER CALL kv_ap_logic_test_fixtures)
