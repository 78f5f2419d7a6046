// sprite_pack_builder.cpp: being written.
