# Ping and trace route (unit APing): ICMP echo requests on the owner's event loop, through
# a raw socket or the unprivileged ICMP datagram socket.
add_library(kv_ping STATIC ${CMAKE_CURRENT_LIST_DIR}/APing.cpp)
target_link_libraries(kv_ping PUBLIC kv_core Qt6::Core)
