// walk_data_builder.cpp: being written.
