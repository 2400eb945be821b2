# The internet message model: encoded words and content values, addresses, header fields and
# trace entries, body parts, the message component with its file loader, and the converter
# shell. Built on the MIME converter and the mail date.
add_library(kv_rfc822model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ARfc822Content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ARfc822Address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ARfc822Header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ARfc822Parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ARfc822MessageModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ARfc822Loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ARfc822Converter.cpp)
target_link_libraries(kv_rfc822model PUBLIC kv_mimeconverter kv_rfc822 Qt6::Core)
