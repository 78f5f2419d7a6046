// party_records_tests.cpp: being written.
