# The service program KelvaneSync. kv_service_log is the log alone (it needs no more than the
# clock); kv_service the service module and object, which tests link; KelvaneSync the program.
add_library(kv_service_log STATIC ${CMAKE_CURRENT_LIST_DIR}/KelvaneLog.cpp)
target_link_libraries(kv_service_log PUBLIC kv_clock kv_core)
