# The POP3 client: fetches and deletes messages and stores each as a file, on the client
# socket's worker thread.
add_library(kv_pop3client STATIC ${CMAKE_CURRENT_LIST_DIR}/APop3Client.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/APop3Client.h)
target_link_libraries(kv_pop3client PUBLIC kv_socket kv_rfc822model kv_rfc822 kv_clock kv_core)
