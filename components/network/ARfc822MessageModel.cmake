# The internet message model: encoded words and content values, built on the MIME converter.
add_library(kv_rfc822model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ARfc822Content.cpp)
target_link_libraries(kv_rfc822model PUBLIC kv_mimeconverter kv_rfc822 Qt6::Core)
