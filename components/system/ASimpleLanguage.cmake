# Language files: translate a form's captions, hints, items, columns and string tables.
if(KELVANE_GUI)
  add_library(kv_language STATIC ${CMAKE_CURRENT_LIST_DIR}/ASimpleLanguage.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/ASimpleLanguage.h)
  set_target_properties(kv_language PROPERTIES AUTOMOC ON)
  target_link_libraries(kv_language PUBLIC kv_stringtable Qt6::Widgets kv_files kv_registry)
endif()
