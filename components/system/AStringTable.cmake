# The string table: named texts of a form, replaced by language files.
add_library(kv_stringtable STATIC ${CMAKE_CURRENT_LIST_DIR}/AStringTable.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/AStringTable.h)
set_target_properties(kv_stringtable PROPERTIES AUTOMOC ON)
target_link_libraries(kv_stringtable PUBLIC Qt6::Core)
