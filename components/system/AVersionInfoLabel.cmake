# A label showing one field of the program's compiled-in version information.
if(KELVANE_GUI)
  add_library(kv_versionlabel STATIC ${CMAKE_CURRENT_LIST_DIR}/AVersionInfoLabel.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/AVersionInfoLabel.h)
  set_target_properties(kv_versionlabel PROPERTIES AUTOMOC ON)
  target_link_libraries(kv_versionlabel PUBLIC Qt6::Widgets PRIVATE kv_registry kv_core)
endif()
