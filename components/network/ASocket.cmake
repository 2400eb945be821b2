# The socket family (unit ASocket): base, connected-socket operations, server socket and
# datagram sender. Non-blocking mode delivers its notifications on a Qt event loop.
add_library(kv_socket STATIC ${CMAKE_CURRENT_LIST_DIR}/ASocket.cpp)
target_link_libraries(kv_socket PUBLIC Threads::Threads Qt6::Core)
