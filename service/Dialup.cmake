# The dial-up connection of the synchronization cycles (on the platform's dial-up piece).
add_library(kv_service_dialup STATIC ${CMAKE_CURRENT_LIST_DIR}/Dialup.cpp)
target_link_libraries(kv_service_dialup PUBLIC kv_dialup kv_settings)
