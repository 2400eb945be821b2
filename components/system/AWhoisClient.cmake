# The whois client: one query over TCP, the answer's lines.
add_library(kv_whois STATIC ${CMAKE_CURRENT_LIST_DIR}/AWhoisClient.cpp)
target_link_libraries(kv_whois PUBLIC kv_socket Qt6::Core)
