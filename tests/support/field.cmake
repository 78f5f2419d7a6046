# Field fixtures: map scripts, map entries, the field, overlay and title program images, whole field discs,
# window texts, fonts, party and item records.
list(APPEND KV_TEST_SUPPORT_SOURCES support/field/field_builder.cpp
                                    support/field/window_text_builder.cpp
                                    support/field/field_font_builder.cpp
                                    support/field/party_record_builder.cpp
                                    support/field/item_record_builder.cpp
                                    support/field/sprite_pack_builder.cpp
                                    support/field/walk_data_builder.cpp
                                    support/field/overlay_builder.cpp
                                    support/field/fx_packet_check.cpp
                                    support/field/world_builder.cpp)
