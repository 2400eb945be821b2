# The spin edit, its pair of up/down buttons and the repeating button.
if(KELVANE_GUI)
  add_library(kv_spinedit STATIC ${CMAKE_CURRENT_LIST_DIR}/ASpinEdit.cpp
              ${CMAKE_CURRENT_LIST_DIR}/ASpinEdit.h)
  set_target_properties(kv_spinedit PROPERTIES AUTOMOC ON)
  target_link_libraries(kv_spinedit PUBLIC Qt6::Widgets)
endif()
