# The panel's settings dialog with its tray-clock preview.
if(KELVANE_GUI)
  add_library(kv_paneloptions STATIC
    ${CMAKE_CURRENT_LIST_DIR}/options.cpp ${CMAKE_CURRENT_LIST_DIR}/options.h
    ${CMAKE_CURRENT_LIST_DIR}/TrayPreview.cpp)
  set_target_properties(kv_paneloptions PROPERTIES AUTOMOC ON)
  target_link_libraries(kv_paneloptions PUBLIC kv_settings Qt6::Widgets
                        PRIVATE kv_language kv_stringtable kv_folderdialog kv_dialup kv_clock kv_core)
endif()
