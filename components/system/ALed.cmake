# The LED lamp control: shapes, rotation, bevelled borders, pictures and glow.
if(KELVANE_GUI)
  add_library(kv_led STATIC ${CMAKE_CURRENT_LIST_DIR}/ALed.cpp ${CMAKE_CURRENT_LIST_DIR}/ALed.h)
  set_target_properties(kv_led PROPERTIES AUTOMOC ON)
  target_link_libraries(kv_led PUBLIC Qt6::Widgets)
endif()
