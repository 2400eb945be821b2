# The XML document model with its reader and writer, and the character entities they share.
add_library(kv_xml STATIC ${CMAKE_CURRENT_LIST_DIR}/AXmlParser.cpp
            ${CMAKE_CURRENT_LIST_DIR}/Acharset.cpp)
set_target_properties(kv_xml PROPERTIES AUTOMOC ON)
target_link_libraries(kv_xml PUBLIC Qt6::Core kv_files)
