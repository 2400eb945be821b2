# The SMTP sender: one message file to one recipient, with authentication.
add_library(kv_smtpsender STATIC ${CMAKE_CURRENT_LIST_DIR}/ASmtpSender.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/ASmtpSender.h)
target_link_libraries(kv_smtpsender PUBLIC kv_rfc822)
