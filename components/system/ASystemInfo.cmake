# System information: the operating system's version and the local IPv4 addresses.
add_library(kv_systeminfo STATIC ${CMAKE_CURRENT_LIST_DIR}/ASystemInfo.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/ASystemInfo.h)
set_target_properties(kv_systeminfo PROPERTIES AUTOMOC ON)
target_link_libraries(kv_systeminfo PUBLIC Qt6::Core)
