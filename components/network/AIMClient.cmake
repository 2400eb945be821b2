# The messenger client (unit AIMClient): sign-in to the notification server, contacts,
# presence and notices, and chat conversations on threads of their own.
add_library(kv_imclient STATIC ${CMAKE_CURRENT_LIST_DIR}/AIMClient.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/AIMContacts.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/AIMSwitchboard.cpp)
target_link_libraries(kv_imclient PUBLIC kv_socket Qt6::Core Threads::Threads)
