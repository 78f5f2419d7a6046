// party_services_tests.cpp: being written.
