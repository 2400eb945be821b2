# The service handler: one service installed, controlled and watched through service control.
add_library(kv_servicehandler STATIC ${CMAKE_CURRENT_LIST_DIR}/AServiceHandler.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/AServiceHandler.h)
set_target_properties(kv_servicehandler PROPERTIES AUTOMOC ON)
target_link_libraries(kv_servicehandler PUBLIC Qt6::Core PRIVATE kv_scm kv_registry kv_files)
