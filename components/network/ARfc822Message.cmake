# Internet-mail helpers: Base64 (and, with it, the mail date of the same unit).
add_library(kv_rfc822 STATIC ${CMAKE_CURRENT_LIST_DIR}/ARfc822Message.cpp)
