# The folder picker: the toolkit's folder dialog with the shell browser's interface.
if(KELVANE_GUI)
  add_library(kv_folderdialog STATIC ${CMAKE_CURRENT_LIST_DIR}/AFolderDialog.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/AFolderDialog.h)
  set_target_properties(kv_folderdialog PROPERTIES AUTOMOC ON)
  target_link_libraries(kv_folderdialog PUBLIC Qt6::Widgets)
endif()
