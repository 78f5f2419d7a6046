# Archipelago network client: arbitrary server messages fed to the message handling and the callbacks.
find_package(nlohmann_json REQUIRED)
kv_fuzz(fuzz_ap_net SOURCES ap_net_fuzz.cpp LIBS kv_ap_net)
