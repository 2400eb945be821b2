# The service program KelvaneSync. kv_service_log is the log alone (it needs no more than the
# clock); kv_service the service module and object, which tests link; KelvaneSync the program.
add_library(kv_service_log STATIC ${CMAKE_CURRENT_LIST_DIR}/KelvaneLog.cpp)
target_link_libraries(kv_service_log PUBLIC kv_timeclient kv_clock kv_core)

add_library(kv_service STATIC
  ${CMAKE_CURRENT_LIST_DIR}/KelvaneServ.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServMain.cpp)
target_link_libraries(kv_service PUBLIC kv_sync kv_service_log kv_settings kv_servicefw
  kv_registry kv_files Qt6::Core)

add_executable(KelvaneSync ${CMAKE_CURRENT_LIST_DIR}/KelvaneSync.cpp)
target_link_libraries(KelvaneSync PRIVATE kv_service)
