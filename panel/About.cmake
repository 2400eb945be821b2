# The panel's About box.
if(KELVANE_GUI)
  add_library(kv_panelabout STATIC ${CMAKE_CURRENT_LIST_DIR}/About.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/About.h)
  set_target_properties(kv_panelabout PROPERTIES AUTOMOC ON)
  # kv_panel for the skin pack and the product's web address.
  target_link_libraries(kv_panelabout PUBLIC kv_panel kv_versionlabel kv_language kv_settings
                        kv_registry Qt6::Widgets)
endif()
