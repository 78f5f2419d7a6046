# Menu fixtures: the menu files' images and resource sets, independent save-block writer and reader, item model
# files, the camp menu's fixture disc, and the menu harness over the field harness. Its own library, since the
# harness needs the menu library.
if(TARGET kv_game_menu AND TARGET kv_test_field_support)
  add_library(kv_test_menu_support STATIC support/menu/menu_builder.cpp
                                        support/menu/save_block_builder.cpp
                                        support/menu/graphics_block_builder.cpp
                                        support/menu/item_model_builder.cpp
                                        support/menu/menu_harness.cpp
                                        support/menu/camp_builder.cpp
                                        support/menu/camp_tables_builder.cpp
                                        support/menu/menu_test_fixtures.cpp)
  target_include_directories(kv_test_menu_support PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kv_test_menu_support PUBLIC kv_test_field_support kv_game_menu)
endif()
