# The window saver (a form's placement in the registry) and the single-instance guard.
if(KELVANE_GUI)
  add_library(kv_windowsaver STATIC ${CMAKE_CURRENT_LIST_DIR}/AWindowSaver.cpp)
  target_link_libraries(kv_windowsaver PUBLIC Qt6::Widgets kv_registry)
  add_library(kv_singleinstance STATIC ${CMAKE_CURRENT_LIST_DIR}/ASingleInstance.cpp)
  target_link_libraries(kv_singleinstance PUBLIC Qt6::Widgets kv_winmsg)
endif()
