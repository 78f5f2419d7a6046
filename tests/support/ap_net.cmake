# The loopback Archipelago test server (websocketpp's server role), shared by the network client's tests and the
# game-level and whole-program Archipelago tests. It includes websocketpp, so it is built as C++17 on its own
# (see ap_net/CMakeLists.txt).
find_package(nlohmann_json REQUIRED)
add_library(kv_ap_test_server STATIC ${CMAKE_CURRENT_LIST_DIR}/ap/ap_test_server.cpp)
set_target_properties(kv_ap_test_server PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
target_include_directories(kv_ap_test_server PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_ap_test_server PUBLIC kv_ap_net_ws nlohmann_json::nlohmann_json)
# The test server is scaffolding made almost wholly of websocketpp and asio templates: built plainly (no
# sanitizers, no fuzzer coverage, no optimisation) it compiles in a fifth of the time. The client it talks to
# stays instrumented.
target_compile_options(kv_ap_test_server PRIVATE -O0 -fno-sanitize=all)
