# The setup wizard KelvaneWiz: its window, page control and finish in kv_wizard (the tests
# link them too) and the program around them.
if(KELVANE_GUI)
  add_library(kv_wizard STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AWizard.cpp ${CMAKE_CURRENT_LIST_DIR}/AWizard.h
    ${CMAKE_CURRENT_LIST_DIR}/Wizard.cpp ${CMAKE_CURRENT_LIST_DIR}/Wizard.h
    ${CMAKE_CURRENT_LIST_DIR}/WizardImages.cpp ${CMAKE_CURRENT_LIST_DIR}/WizardImages.h
    ${CMAKE_CURRENT_LIST_DIR}/TimeServices.cpp ${CMAKE_CURRENT_LIST_DIR}/TimeServices.h)
  set_target_properties(kv_wizard PROPERTIES AUTOMOC ON)
  target_link_libraries(kv_wizard PUBLIC kv_language kv_stringtable kv_servicehandler kv_settings
                        kv_winmsg kv_scm kv_registry kv_autostart kv_dialup kv_files kv_core Qt6::Widgets)

  add_executable(KelvaneWiz ${CMAKE_CURRENT_LIST_DIR}/KelvaneWiz.cpp)
  target_link_libraries(KelvaneWiz PRIVATE kv_wizard)
  # The host file and the language files are read from beside the program.
  if(TARGET kv_data)
    add_dependencies(KelvaneWiz kv_data)
  endif()
endif()
