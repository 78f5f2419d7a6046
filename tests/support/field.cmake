# Field fixtures: map scripts, map entries, the field, overlay and title program images, whole field discs,
# window texts, fonts, party and item records.
list(APPEND KV_TEST_SUPPORT_SOURCES support/field_builder.cpp support/window_text_builder.cpp
     support/field_font_builder.cpp support/party_record_builder.cpp support/item_record_builder.cpp
     support/sprite_pack_builder.cpp support/walk_data_builder.cpp support/overlay_builder.cpp support/fx_packet_check.cpp support/world_builder.cpp)
