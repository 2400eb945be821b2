# Active ports (unit AActivePorts): the machine's open IPv4 endpoints with their processes
# and the protocol statistics, refreshed on the owner's event loop.
add_library(kv_activeports STATIC ${CMAKE_CURRENT_LIST_DIR}/AActivePorts.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/AActivePortsReaders.cpp)
target_link_libraries(kv_activeports PUBLIC kv_net kv_core Qt6::Core)
