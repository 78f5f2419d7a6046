// party_records.cpp: being written.
