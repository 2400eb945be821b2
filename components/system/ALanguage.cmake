# Language profiles: a form translated from binary or XML profile files, their conversion,
# parameters and registry choice, and the edit mode with its dialog.
if(KELVANE_GUI)
  add_library(kv_langprofile STATIC
              ${CMAKE_CURRENT_LIST_DIR}/ALanguage.cpp
              ${CMAKE_CURRENT_LIST_DIR}/ALanguageBinary.cpp
              ${CMAKE_CURRENT_LIST_DIR}/ALanguageXml.cpp
              ${CMAKE_CURRENT_LIST_DIR}/ALanguageEdit.cpp
              ${CMAKE_CURRENT_LIST_DIR}/ALanguageForm.cpp
              ${CMAKE_CURRENT_LIST_DIR}/ALanguage.h)
  set_target_properties(kv_langprofile PROPERTIES AUTOMOC ON)
  target_link_libraries(kv_langprofile PUBLIC kv_xml kv_language kv_stringtable kv_registry
                        kv_files Qt6::Widgets)
endif()
