# The panel's notification window.
if(KELVANE_GUI)
  add_library(kv_panelpopup STATIC ${CMAKE_CURRENT_LIST_DIR}/Popup.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/Popup.h)
  set_target_properties(kv_panelpopup PROPERTIES AUTOMOC ON)
  target_link_libraries(kv_panelpopup PUBLIC Qt6::Widgets)
endif()
