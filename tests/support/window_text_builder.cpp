// window_text_builder.cpp: being written.
