# The event-driven SMTP client: sends a message of the message model, verifies and expands
# addresses, on the client socket's worker thread.
add_library(kv_smtpclient STATIC ${CMAKE_CURRENT_LIST_DIR}/ASmtpClient.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/ASmtpClient.h)
target_link_libraries(kv_smtpclient PUBLIC kv_socket kv_smtpsender kv_rfc822model kv_rfc822 kv_core)
