# Time client: SNTP, Time, Daytime and NIST queries, SNTP broadcast listening.
add_library(kv_timeclient STATIC ${CMAKE_CURRENT_LIST_DIR}/ATimeClient.cpp)
target_link_libraries(kv_timeclient PUBLIC kv_core kv_clock Threads::Threads)
