// item_record_builder.cpp: being written.
