# Archipelago network client: arbitrary server messages fed to the message handling and the callbacks.
find_package(nlohmann_json REQUIRED)
# The C++ library is named first so that its symbols are never taken from another library's objects.
set(KV_AP_NET_FUZZ_STDLIB)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32)
  set(KV_AP_NET_FUZZ_STDLIB stdc++)
endif()
kv_fuzz(fuzz_ap_net SOURCES ap_net_fuzz.cpp LIBS ${KV_AP_NET_FUZZ_STDLIB} kv_ap_net)
