// party_services.cpp: being written.
