# Mailslots (unit AMailSlot): one-way messages to a named slot of this computer, as Unix
# datagram sockets in the runtime folder; messages arrive on the component's event loop.
add_library(kv_mailslot STATIC ${CMAKE_CURRENT_LIST_DIR}/AMailSlot.cpp)
target_link_libraries(kv_mailslot PUBLIC kv_core Qt6::Core Threads::Threads)
