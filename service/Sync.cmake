# Synchronization: the client thread with its scheduler, the result handling and clock
# adjustment, and the result record sent to the panel and the tray clock.
add_library(kv_sync STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SyncClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Scheduler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClockAdjust.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientThread.cpp)
target_link_libraries(kv_sync PUBLIC kv_service_log kv_service_dialup kv_timeclient kv_settings
  kv_winmsg kv_net kv_clock kv_core)
