# The DNS component (unit ADnsQuery): one question over UDP through the client socket, and
# the decoded answer with the text of every record type.
add_library(kv_dnsquery STATIC ${CMAKE_CURRENT_LIST_DIR}/ADnsQuery.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/ADnsResponse.cpp)
target_link_libraries(kv_dnsquery PUBLIC kv_socket kv_core Qt6::Core)
