# Network resources (unit ANetResourceList): a depth-first walk of what the machine's
# network providers offer, on the owner's event loop.
add_library(kv_netresources STATIC ${CMAKE_CURRENT_LIST_DIR}/ANetResourceList.cpp)
target_link_libraries(kv_netresources PUBLIC kv_net kv_core Qt6::Core)
