# Segment digits: the label that draws its caption as clock-display digits.
if(KELVANE_GUI)
  add_library(kv_digitaldisplay STATIC ${CMAKE_CURRENT_LIST_DIR}/ADigitalDisplay.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/ADigitalDisplay.h)
  set_target_properties(kv_digitaldisplay PROPERTIES AUTOMOC ON)
  target_link_libraries(kv_digitaldisplay PUBLIC Qt6::Widgets)
endif()
