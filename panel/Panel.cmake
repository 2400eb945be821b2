# The configuration panel KelvaneCfg: its windows in kv_panel (the tests link them too) and
# the program around them.
if(KELVANE_GUI)
  add_library(kv_panel STATIC
    ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/main.h
    ${CMAKE_CURRENT_LIST_DIR}/Display.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceControl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Views.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SyncResult.cpp ${CMAKE_CURRENT_LIST_DIR}/SyncResult.h
    ${CMAKE_CURRENT_LIST_DIR}/SoundPlayer.cpp ${CMAKE_CURRENT_LIST_DIR}/SoundPlayer.h
    ${CMAKE_CURRENT_LIST_DIR}/SkinPack.cpp ${CMAKE_CURRENT_LIST_DIR}/SkinPack.h
    ${CMAKE_CURRENT_LIST_DIR}/PanelTexts.cpp ${CMAKE_CURRENT_LIST_DIR}/PanelTexts.h)
  set_target_properties(kv_panel PROPERTIES AUTOMOC ON)
  target_link_libraries(kv_panel PUBLIC kv_language kv_stringtable kv_digitaldisplay kv_panelpopup
                        kv_servicehandler kv_systeminfo kv_settings kv_winmsg kv_autostart
                        kv_registry kv_clock kv_files kv_core Qt6::Widgets Qt6::Multimedia)

  add_executable(KelvaneCfg ${CMAKE_CURRENT_LIST_DIR}/KelvaneCfg.cpp)
  target_link_libraries(KelvaneCfg PRIVATE kv_panel kv_panelhosts kv_paneloptions kv_panelabout)
endif()

# The files the programs find beside themselves (Language/, Skins/, config/, ...), copied from
# data/ into the programs' folder. One step for all programs; a fragment that needs it depends
# on kv_data.
if(NOT TARGET kv_data)
  file(GLOB_RECURSE kv_data_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/*)
  set(kv_data_stamp ${CMAKE_BINARY_DIR}/kv_data.stamp)
  add_custom_command(OUTPUT ${kv_data_stamp}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/data
            ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -E touch ${kv_data_stamp}
    DEPENDS ${kv_data_files}
    COMMENT "Copying data/ beside the programs")
  add_custom_target(kv_data ALL DEPENDS ${kv_data_stamp})
endif()
if(TARGET KelvaneCfg)
  add_dependencies(KelvaneCfg kv_data)
endif()
