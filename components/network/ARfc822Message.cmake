# Internet-mail helpers: Base64 and the mail date TARfc822DateTime (which reads the clock and
# the time zone of the platform).
add_library(kv_rfc822 STATIC ${CMAKE_CURRENT_LIST_DIR}/ARfc822Message.cpp)
target_link_libraries(kv_rfc822 PUBLIC kv_clock kv_core)
