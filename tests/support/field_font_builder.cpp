// field_font_builder.cpp: being written.
