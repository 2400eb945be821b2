# The panel's server list with its server tests, and the Edit Host dialog.
if(KELVANE_GUI)
  add_library(kv_panelhosts STATIC
    ${CMAKE_CURRENT_LIST_DIR}/selecthost.cpp ${CMAKE_CURRENT_LIST_DIR}/selecthost.h
    ${CMAKE_CURRENT_LIST_DIR}/EditHost.cpp ${CMAKE_CURRENT_LIST_DIR}/EditHost.h)
  set_target_properties(kv_panelhosts PROPERTIES AUTOMOC ON)
  # kv_panel for the skin pack the dialogs draw with.
  target_link_libraries(kv_panelhosts PUBLIC kv_panel kv_language kv_stringtable kv_timeclient
                        kv_files kv_core Qt6::Widgets)
endif()
