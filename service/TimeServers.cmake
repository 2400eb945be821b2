# The time servers (SNTP, Time, Daytime), the broadcast sender and the broadcast thread. They
# reach the service through TKelvaneServerHost only, so they build and test on their own.
add_library(kv_timeservers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TimeServers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MulticastThread.cpp)
target_link_libraries(kv_timeservers PUBLIC kv_socket kv_timeclient kv_clock kv_core)

# The service object runs them: the part of it that the servers see lives here.
if(TARGET kv_service)
  target_sources(kv_service PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TimeServersHost.cpp)
  target_link_libraries(kv_service PUBLIC kv_timeservers)
endif()
